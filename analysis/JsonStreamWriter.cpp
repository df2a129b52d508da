#include "analysis/JsonStreamWriter.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QStringList>

#include <cmath>

namespace {

constexpr qsizetype kChunkSize = 1 << 20;

char hexDigit(unsigned value)
{
    return char(value < 10 ? '0' + value : 'a' + value - 10);
}

} // namespace

JsonStreamWriter::JsonStreamWriter(Sink sink) : sink(std::move(sink))
{
    buffer.reserve(kChunkSize + 4096);
}

void JsonStreamWriter::flushIfFull()
{
    if (buffer.size() >= kChunkSize)
        flush();
}

bool JsonStreamWriter::flush()
{
    if (good && !buffer.isEmpty())
        good = sink(buffer.constData(), buffer.size());
    buffer.resize(0);
    return good;
}

void JsonStreamWriter::writeRaw(const char *text, qsizetype size)
{
    buffer.append(text, size);
    flushIfFull();
}

void JsonStreamWriter::writeIndent(int indent)
{
    buffer.append(qsizetype(4) * indent, ' ');
}

void JsonStreamWriter::writeString(QStringView text)
{
    buffer.append('"');
    const char16_t *src = text.utf16();
    const char16_t *const end = src + text.size();
    while (src != end) {
        const char16_t u = *src++;
        if (u < 0x80) {
            if (u >= 0x20 && u != u'"' && u != u'\\') {
                buffer.append(char(u));
                continue;
            }
            buffer.append('\\');
            switch (u) {
            case u'"':
                buffer.append('"');
                break;
            case u'\\':
                buffer.append('\\');
                break;
            case 0x8:
                buffer.append('b');
                break;
            case 0xc:
                buffer.append('f');
                break;
            case 0xa:
                buffer.append('n');
                break;
            case 0xd:
                buffer.append('r');
                break;
            case 0x9:
                buffer.append('t');
                break;
            default: {
                const char escape[] = {'u', '0', '0', hexDigit(u >> 4), hexDigit(u & 0xf)};
                buffer.append(escape, sizeof escape);
            }
            }
        } else if (u < 0x800) {
            const char bytes[] = {char(0xc0 | (u >> 6)), char(0x80 | (u & 0x3f))};
            buffer.append(bytes, sizeof bytes);
        } else if (!QChar::isSurrogate(u)) {
            const char bytes[] = {char(0xe0 | (u >> 12)), char(0x80 | ((u >> 6) & 0x3f)),
                                  char(0x80 | (u & 0x3f))};
            buffer.append(bytes, sizeof bytes);
        } else if (QChar::isHighSurrogate(u) && src != end && QChar::isLowSurrogate(*src)) {
            const char32_t c = QChar::surrogateToUcs4(u, *src++);
            const char bytes[] = {char(0xf0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3f)),
                                  char(0x80 | ((c >> 6) & 0x3f)), char(0x80 | (c & 0x3f))};
            buffer.append(bytes, sizeof bytes);
        } else {
            // A lone surrogate has no UTF-8 form; it is written as an escape.
            const char escape[] = {'\\',
                                   'u',
                                   hexDigit((u >> 12) & 0xf),
                                   hexDigit((u >> 8) & 0xf),
                                   hexDigit((u >> 4) & 0xf),
                                   hexDigit(u & 0xf)};
            buffer.append(escape, sizeof escape);
        }
    }
    buffer.append('"');
    flushIfFull();
}

void JsonStreamWriter::writeDouble(double value)
{
    if (std::isfinite(value))
        buffer.append(QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
    else
        buffer.append("null", 4);
}

void JsonStreamWriter::writeInteger(qint64 value)
{
    buffer.append(QByteArray::number(value));
}

void JsonStreamWriter::writeVariantList(const QVariantList &list, int indent)
{
    buffer.append("[\n", 2);
    for (qsizetype i = 0; i < list.size(); ++i) {
        writeIndent(indent + 1);
        writeVariant(list.at(i), indent + 1);
        buffer.append(i + 1 < list.size() ? ",\n" : "\n", i + 1 < list.size() ? 2 : 1);
    }
    writeIndent(indent);
    buffer.append(']');
    flushIfFull();
}

void JsonStreamWriter::writeStringList(const QStringList &list, int indent)
{
    buffer.append("[\n", 2);
    for (qsizetype i = 0; i < list.size(); ++i) {
        writeIndent(indent + 1);
        writeString(list.at(i));
        buffer.append(i + 1 < list.size() ? ",\n" : "\n", i + 1 < list.size() ? 2 : 1);
    }
    writeIndent(indent);
    buffer.append(']');
    flushIfFull();
}

void JsonStreamWriter::writeVariantMap(const QVariantMap &map, int indent)
{
    buffer.append("{\n", 2);
    for (auto it = map.cbegin(); it != map.cend();) {
        writeIndent(indent + 1);
        writeString(it.key());
        buffer.append(": ", 2);
        writeVariant(it.value(), indent + 1);
        ++it;
        buffer.append(it != map.cend() ? ",\n" : "\n", it != map.cend() ? 2 : 1);
    }
    writeIndent(indent);
    buffer.append('}');
    flushIfFull();
}

void JsonStreamWriter::writeVariant(const QVariant &value, int indent)
{
    switch (value.metaType().id()) {
    case QMetaType::QVariantList:
        writeVariantList(*static_cast<const QVariantList *>(value.constData()), indent);
        return;
    case QMetaType::QStringList:
        writeStringList(*static_cast<const QStringList *>(value.constData()), indent);
        return;
    case QMetaType::QVariantMap:
        writeVariantMap(*static_cast<const QVariantMap *>(value.constData()), indent);
        return;
    case QMetaType::QString:
        writeString(*static_cast<const QString *>(value.constData()));
        return;
    case QMetaType::Double:
        writeDouble(*static_cast<const double *>(value.constData()));
        return;
    case QMetaType::Bool:
        if (*static_cast<const bool *>(value.constData()))
            buffer.append("true", 4);
        else
            buffer.append("false", 5);
        return;
    default:
        writeJsonValue(QJsonValue::fromVariant(value), indent);
    }
}

void JsonStreamWriter::writeJsonValue(const QJsonValue &value, int indent)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        if (value.toBool())
            buffer.append("true", 4);
        else
            buffer.append("false", 5);
        break;
    case QJsonValue::Double: {
        const QCborValue stored = QCborValue::fromJsonValue(value);
        if (stored.isInteger())
            writeInteger(stored.toInteger());
        else
            writeDouble(stored.toDouble());
        break;
    }
    case QJsonValue::String:
        writeString(value.toString());
        break;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        buffer.append("[\n", 2);
        for (qsizetype i = 0; i < array.size(); ++i) {
            writeIndent(indent + 1);
            writeJsonValue(array.at(i), indent + 1);
            buffer.append(i + 1 < array.size() ? ",\n" : "\n", i + 1 < array.size() ? 2 : 1);
        }
        writeIndent(indent);
        buffer.append(']');
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        buffer.append("{\n", 2);
        for (auto it = object.constBegin(); it != object.constEnd();) {
            writeIndent(indent + 1);
            writeString(it.key());
            buffer.append(": ", 2);
            writeJsonValue(it.value(), indent + 1);
            ++it;
            buffer.append(it != object.constEnd() ? ",\n" : "\n", it != object.constEnd() ? 2 : 1);
        }
        writeIndent(indent);
        buffer.append('}');
        break;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        buffer.append("null", 4);
        break;
    }
    flushIfFull();
}
