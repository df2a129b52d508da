#include "interop/XmlTextWriter.h"

#include <QIODevice>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

constexpr qsizetype kPiece = 1 << 16;

} // namespace

XmlTextWriter::XmlTextWriter(QIODevice &device) : m_device(device)
{
    m_buffer.reserve(2 * kPiece);
    append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
}

void XmlTextWriter::append(const char *text)
{
    m_buffer.append(text, qsizetype(std::strlen(text)));
}

void XmlTextWriter::newLine()
{
    static const char kIndent[] = "\n                                                        ";
    qsizetype spaces = qsizetype(2 * m_open.size());
    const qsizetype most = qsizetype(sizeof kIndent) - 2;
    append(kIndent, std::min(spaces, most) + 1);
    for (spaces -= most; spaces > 0; spaces -= most)
        append(kIndent + 1, std::min(spaces, most));
}

void XmlTextWriter::closeStartTag()
{
    if (!m_inStartTag)
        return;
    append(m_empty ? "/>" : ">");
    m_inStartTag = false;
}

void XmlTextWriter::startElement(const char *name)
{
    emptyElement(name);
    m_empty = false;
    m_open.push_back(name);
}

void XmlTextWriter::emptyElement(const char *name)
{
    closeStartTag();
    writeOut(kPiece);
    newLine();
    m_buffer.append('<');
    append(name);
    m_inStartTag = true;
    m_empty = true;
}

void XmlTextWriter::attribute(const char *name, QStringView value)
{
    m_buffer.append(' ');
    append(name);
    append("=\"");
    appendEscaped(value, true);
    m_buffer.append('"');
}

void XmlTextWriter::plainAttribute(const char *name, const char *value, qsizetype size)
{
    m_buffer.append(' ');
    append(name);
    append("=\"");
    append(value, size);
    m_buffer.append('"');
}

void XmlTextWriter::numberAttribute(const char *name, double value)
{
    if (std::isnan(value))
        return plainAttribute(name, "NaN", 3);
    if (std::isinf(value))
        return value > 0 ? plainAttribute(name, "INF", 3) : plainAttribute(name, "-INF", 4);
    // As printf's %.6g writes it.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    plainAttribute(name, text, end.ptr - text);
}

void XmlTextWriter::textElement(const char *name, QStringView text)
{
    closeStartTag();
    newLine();
    m_buffer.append('<');
    append(name);
    m_buffer.append('>');
    appendEscaped(text, false);
    append("</");
    append(name);
    m_buffer.append('>');
}

void XmlTextWriter::endElement()
{
    if (m_open.empty())
        return;
    const char *name = m_open.back();
    m_open.pop_back();
    if (m_inStartTag && !m_empty) { // its own start tag: no content
        append("/>");
        m_inStartTag = false;
        return;
    }
    closeStartTag();
    newLine();
    append("</");
    append(name);
    m_buffer.append('>');
}

bool XmlTextWriter::finish()
{
    closeStartTag();
    while (!m_open.empty())
        endElement();
    m_buffer.append('\n');
    writeOut(0);
    return m_written;
}

QByteArray XmlTextWriter::escaped(QStringView value)
{
    const QByteArray utf8 = value.toUtf8();
    QByteArray text;
    text.reserve(utf8.size());
    for (const char c : utf8) {
        switch (c) {
        case '&':
            text.append("&amp;");
            break;
        case '<':
            text.append("&lt;");
            break;
        case '>':
            text.append("&gt;");
            break;
        case '"':
            text.append("&quot;");
            break;
        case '\t':
            text.append("&#9;");
            break;
        case '\n':
            text.append("&#10;");
            break;
        case '\r':
            text.append("&#13;");
            break;
        default:
            text.append(c);
        }
    }
    return text;
}

void XmlTextWriter::appendEscaped(QStringView value, bool attribute)
{
    if (attribute) {
        m_buffer.append(escaped(value));
        return;
    }
    // Text keeps its white space.
    for (const char c : value.toUtf8()) {
        switch (c) {
        case '&':
            append("&amp;");
            break;
        case '<':
            append("&lt;");
            break;
        case '>':
            append("&gt;");
            break;
        case '"':
            append("&quot;");
            break;
        default:
            m_buffer.append(c);
        }
    }
}

void XmlTextWriter::writeOut(qsizetype least)
{
    if (m_buffer.size() < least)
        return;
    if (m_written && m_device.write(m_buffer) != m_buffer.size())
        m_written = false;
    m_buffer.resize(0);
}
