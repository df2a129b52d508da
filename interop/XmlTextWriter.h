// XmlTextWriter: the streaming XML writer of reports. It owns the layout: the UTF-8
// declaration, each element on a line of its own indented by two spaces per level, an
// element without content closed as <name/>, a text element on one line, and a final
// newline. Element and attribute names are ASCII literals as the caller spells them; values and
// texts are escaped (&, <, >, " and, in attributes, tab, newline and carriage return).
// The text collects in a buffer that goes to the device in large pieces, since a report
// may hold millions of elements; after the device refuses a piece the rest is dropped and
// finish() says so (the device keeps its own error).
#pragma once

#include <QByteArray>
#include <QStringView>

#include <string>
#include <string_view>
#include <vector>

class QIODevice;

class XmlTextWriter
{
public:
    explicit XmlTextWriter(QIODevice &device);

    void startElement(std::string_view name);
    void emptyElement(std::string_view name); // takes attributes, no content
    void attribute(std::string_view name, QStringView value);
    // A value that needs no escaping (numbers, names already made XML names), as UTF-8.
    void plainAttribute(std::string_view name, std::string_view value);
    void plainAttribute(std::string_view name, const QByteArray &value)
    {
        plainAttribute(name, std::string_view(value.constData(), std::size_t(value.size())));
    }
    // A number with six significant digits; infinities and NaN as XML Schema spells them.
    void numberAttribute(std::string_view name, double value);
    void textElement(std::string_view name, QStringView text);
    void endElement();

    // Closes every open element and writes out the rest; false when the device refused.
    bool finish();

    // The UTF-8 text of a value as an attribute holds it, escaped.
    static QByteArray escaped(QStringView value);

private:
    void closeStartTag();
    void newLine();
    void append(std::string_view text) { m_buffer.append(text); }
    void appendEscaped(QStringView value, bool attribute);
    void writeOut(qsizetype least);

    QIODevice &m_device;
    std::string m_buffer;
    // The names of the open elements, outermost first: names are literals, which outlive it.
    std::vector<std::string_view> m_open;
    bool m_inStartTag = false; // the last start tag still takes attributes
    bool m_empty = false;      // and closes with />
    bool m_written = true;
};
