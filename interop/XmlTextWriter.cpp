#include "interop/XmlTextWriter.h"

#include <QIODevice>

#include <charconv>
#include <cmath>

namespace {

constexpr qsizetype kPiece = 1 << 16;

} // namespace

XmlTextWriter::XmlTextWriter(QIODevice &device) : m_device(device)
{
    m_buffer.reserve(2 * kPiece);
    append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
}

void XmlTextWriter::newLine()
{
    m_buffer += '\n';
    m_buffer.append(2 * m_open.size(), ' ');
}

void XmlTextWriter::closeStartTag()
{
    if (!m_inStartTag)
        return;
    append(m_empty ? "/>" : ">");
    m_inStartTag = false;
}

void XmlTextWriter::startElement(std::string_view name)
{
    emptyElement(name);
    m_empty = false;
    m_open.push_back(name);
}

void XmlTextWriter::emptyElement(std::string_view name)
{
    closeStartTag();
    writeOut(kPiece);
    newLine();
    m_buffer += '<';
    append(name);
    m_inStartTag = true;
    m_empty = true;
}

void XmlTextWriter::attribute(std::string_view name, QStringView value)
{
    m_buffer += ' ';
    append(name);
    append("=\"");
    appendEscaped(value, true);
    m_buffer += '"';
}

void XmlTextWriter::plainAttribute(std::string_view name, std::string_view value)
{
    m_buffer += ' ';
    append(name);
    append("=\"");
    append(value);
    m_buffer += '"';
}

void XmlTextWriter::numberAttribute(std::string_view name, double value)
{
    if (std::isnan(value))
        return plainAttribute(name, std::string_view("NaN"));
    if (std::isinf(value))
        return plainAttribute(name, std::string_view(value > 0 ? "INF" : "-INF"));
    // As printf's %.6g writes it.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    plainAttribute(name, std::string_view(text, std::size_t(end.ptr - text)));
}

void XmlTextWriter::textElement(std::string_view name, QStringView text)
{
    closeStartTag();
    newLine();
    m_buffer += '<';
    append(name);
    m_buffer += '>';
    appendEscaped(text, false);
    append("</");
    append(name);
    m_buffer += '>';
}

void XmlTextWriter::endElement()
{
    if (m_open.empty())
        return;
    const std::string_view name = m_open.back();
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
    m_buffer += '>';
}

bool XmlTextWriter::finish()
{
    closeStartTag();
    while (!m_open.empty())
        endElement();
    m_buffer += '\n';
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
        const QByteArray text = escaped(value);
        m_buffer.append(text.constData(), std::size_t(text.size()));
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
            m_buffer += c;
        }
    }
}

void XmlTextWriter::writeOut(qsizetype least)
{
    const auto size = qint64(m_buffer.size());
    if (size < least)
        return;
    if (m_written && m_device.write(m_buffer.data(), size) != size)
        m_written = false;
    m_buffer.clear(); // keeps its capacity
}
