// XmlTextWriter: the streaming XML writer of reports. It owns the layout: the UTF-8
// declaration, each element on a line of its own indented by two spaces per level, an
// element without content closed as <name/>, a text element on one line, and a final
// newline. Element and attribute names are ASCII as the caller spells them; values and
// texts are escaped (&, <, >, " and, in attributes, tab, newline and carriage return).
// The text collects in a buffer that goes to the device in large pieces, since a report
// may hold millions of elements; after the device refuses a piece the rest is dropped and
// finish() says so (the device keeps its own error).
#pragma once

#include <QByteArray>
#include <QStringView>

#include <vector>

class QIODevice;

class XmlTextWriter
{
public:
    explicit XmlTextWriter(QIODevice &device);

    void startElement(const char *name);
    void emptyElement(const char *name); // takes attributes, no content
    void attribute(const char *name, QStringView value);
    // A value that needs no escaping (numbers, names already made XML names), as UTF-8.
    void plainAttribute(const char *name, const char *value, qsizetype size);
    void plainAttribute(const char *name, const QByteArray &value)
    {
        plainAttribute(name, value.constData(), value.size());
    }
    // A number with six significant digits; infinities and NaN as XML Schema spells them.
    void numberAttribute(const char *name, double value);
    void textElement(const char *name, QStringView text);
    void endElement();

    // Closes every open element and writes out the rest; false when the device refused.
    bool finish();

    // The UTF-8 text of a value as an attribute holds it, escaped.
    static QByteArray escaped(QStringView value);

private:
    void closeStartTag();
    void newLine();
    void append(const char *text, qsizetype size) { m_buffer.append(text, size); }
    void append(const char *text);
    void appendEscaped(QStringView value, bool attribute);
    void writeOut(qsizetype least);

    QIODevice &m_device;
    QByteArray m_buffer;
    std::vector<const char *> m_open; // the names of the open elements, outermost first
    bool m_inStartTag = false;        // the last start tag still takes attributes
    bool m_empty = false;             // and closes with />
    bool m_written = true;
};
