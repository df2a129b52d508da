#include "analysis/JsonStreamWriter.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QStringList>

#include <cmath>
#include <cstring>

namespace {

char hexDigit(unsigned value)
{
    return char(value < 10 ? '0' + value : 'a' + value - 10);
}

} // namespace

JsonStreamWriter::JsonStreamWriter(Sink sink, qsizetype chunkSize) : sink(std::move(sink))
{
    buffer.resize(std::size_t(chunkSize));
}

char *JsonStreamWriter::reserveSlow(qsizetype n)
{
    flush();
    if (n > qsizetype(buffer.size()))
        buffer.resize(std::size_t(n));
    return buffer.data();
}

bool JsonStreamWriter::flush()
{
    if (good && used > 0)
        good = sink(buffer.data(), used);
    used = 0;
    return good;
}

void JsonStreamWriter::writeRaw(const char *text, qsizetype size)
{
    put(text, size);
}

void JsonStreamWriter::writeIndent(int indent)
{
    const qsizetype n = qsizetype(4) * indent;
    std::memset(reserve(n), ' ', std::size_t(n));
    used += n;
}

void JsonStreamWriter::writeString(QStringView text)
{
    // At most six bytes per UTF-16 code unit (an escape), plus the quotes.
    char *out = reserve(6 * text.size() + 2);
    char *const begin = out;
    *out++ = '"';
    const char16_t *src = text.utf16();
    const char16_t *const end = src + text.size();
    auto escape = [&out](char16_t u) {
        *out++ = '\\';
        *out++ = 'u';
        *out++ = hexDigit((u >> 12) & 0xf);
        *out++ = hexDigit((u >> 8) & 0xf);
        *out++ = hexDigit((u >> 4) & 0xf);
        *out++ = hexDigit(u & 0xf);
    };
    while (src != end) {
        const char16_t u = *src++;
        if (u < 0x80) {
            if (u >= 0x20 && u != u'"' && u != u'\\') {
                *out++ = char(u);
                continue;
            }
            switch (u) {
            case u'"':
                *out++ = '\\';
                *out++ = '"';
                break;
            case u'\\':
                *out++ = '\\';
                *out++ = '\\';
                break;
            case 0x8:
                *out++ = '\\';
                *out++ = 'b';
                break;
            case 0xc:
                *out++ = '\\';
                *out++ = 'f';
                break;
            case 0xa:
                *out++ = '\\';
                *out++ = 'n';
                break;
            case 0xd:
                *out++ = '\\';
                *out++ = 'r';
                break;
            case 0x9:
                *out++ = '\\';
                *out++ = 't';
                break;
            default:
                escape(u);
            }
        } else if (u < 0x800) {
            *out++ = char(0xc0 | (u >> 6));
            *out++ = char(0x80 | (u & 0x3f));
        } else if (!QChar::isSurrogate(u)) {
            *out++ = char(0xe0 | (u >> 12));
            *out++ = char(0x80 | ((u >> 6) & 0x3f));
            *out++ = char(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u) && src != end && QChar::isLowSurrogate(*src)) {
            const char32_t c = QChar::surrogateToUcs4(u, *src++);
            *out++ = char(0xf0 | (c >> 18));
            *out++ = char(0x80 | ((c >> 12) & 0x3f));
            *out++ = char(0x80 | ((c >> 6) & 0x3f));
            *out++ = char(0x80 | (c & 0x3f));
        } else {
            // A lone surrogate has no UTF-8 form; it is written as an escape.
            escape(u);
        }
    }
    *out++ = '"';
    used += out - begin;
}

void JsonStreamWriter::writeDouble(double value)
{
    // A QJsonValue holds a whole double of magnitude up to 2^53 as an integer, which the
    // document writes in plain digits (1e15 as 1000000000000000, -0.0 as 0); any other
    // finite value in the shortest form that reads back to the same double.
    constexpr double kExactIntegerLimit = 9007199254740992.0; // 2^53
    if (!std::isfinite(value)) {
        put("null", 4);
    } else if (std::fabs(value) <= kExactIntegerLimit && std::trunc(value) == value) {
        writeInteger(qint64(value));
    } else {
        const QByteArray text = QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
        put(text.constData(), text.size());
    }
}

void JsonStreamWriter::writeInteger(qint64 value)
{
    const QByteArray text = QByteArray::number(value);
    put(text.constData(), text.size());
}

JsonStreamWriter::SetLines JsonStreamWriter::setLines(const SetStream &sets, int indent)
{
    SetLines lines;
    lines.indent = indent;
    lines.inner.reserve(sets.literals.size());
    lines.last.reserve(sets.literals.size());
    QByteArray line;
    JsonStreamWriter writer(
        [&line](const char *data, qsizetype size) {
            line.append(data, size);
            return true;
        },
        256);
    for (const QString &literal : sets.literals) {
        line.clear();
        writer.writeIndent(indent + 1);
        writer.writeString(literal);
        writer.flush();
        lines.inner.push_back(line + ",\n");
        lines.last.push_back(line + "\n");
    }
    return lines;
}

void JsonStreamWriter::writeSet(const quint32 *ids, std::size_t n, const SetLines &lines)
{
    put("[\n", 2);
    for (std::size_t k = 0; k < n; ++k) {
        const QByteArray &text = k + 1 < n ? lines.inner[ids[k]] : lines.last[ids[k]];
        put(text.constData(), text.size());
    }
    writeIndent(lines.indent);
    put(']');
}

void JsonStreamWriter::writeSetList(const CompactSetList &list, int indent)
{
    const SetStream &sets = list.stream();
    const SetLines lines = setLines(sets, indent + 1);
    put("[\n", 2);
    const std::size_t count = sets.setCount();
    SetStream::Reader reader(sets);
    for (std::size_t s = 0; s < count && reader.next(); ++s) {
        writeIndent(indent + 1);
        writeSet(reader.ids(), reader.size(), lines);
        if (s + 1 < count)
            put(",\n", 2);
        else
            put('\n');
    }
    writeIndent(indent);
    put(']');
}

template <typename List, typename WriteItem>
void JsonStreamWriter::writeArray(const List &list, int indent, WriteItem writeItem)
{
    put("[\n", 2);
    for (qsizetype i = 0; i < list.size(); ++i) {
        writeIndent(indent + 1);
        writeItem(list.at(i));
        if (i + 1 < list.size())
            put(",\n", 2);
        else
            put('\n');
    }
    writeIndent(indent);
    put(']');
}

void JsonStreamWriter::writeVariantMap(const QVariantMap &map, int indent)
{
    put("{\n", 2);
    for (auto it = map.cbegin(); it != map.cend();) {
        writeIndent(indent + 1);
        writeString(it.key());
        put(": ", 2);
        writeVariant(it.value(), indent + 1);
        ++it;
        if (it != map.cend())
            put(",\n", 2);
        else
            put('\n');
    }
    writeIndent(indent);
    put('}');
}

void JsonStreamWriter::writeVariant(const QVariant &value, int indent)
{
    switch (value.metaType().id()) {
    case QMetaType::QVariantList:
        writeArray(*static_cast<const QVariantList *>(value.constData()), indent,
                   [this, indent](const QVariant &item) { writeVariant(item, indent + 1); });
        return;
    case QMetaType::QStringList:
        writeArray(*static_cast<const QStringList *>(value.constData()), indent,
                   [this](const QString &item) { writeString(item); });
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
            put("true", 4);
        else
            put("false", 5);
        return;
    default:
        if (const CompactSetList *list = CompactSetList::of(value))
            writeSetList(*list, indent);
        else
            writeJsonValue(QJsonValue::fromVariant(value), indent);
    }
}

void JsonStreamWriter::writeJsonValue(const QJsonValue &value, int indent)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        if (value.toBool())
            put("true", 4);
        else
            put("false", 5);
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
        put("[\n", 2);
        for (qsizetype i = 0; i < array.size(); ++i) {
            writeIndent(indent + 1);
            writeJsonValue(array.at(i), indent + 1);
            put(i + 1 < array.size() ? ",\n" : "\n", i + 1 < array.size() ? 2 : 1);
        }
        writeIndent(indent);
        put(']');
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        put("{\n", 2);
        for (auto it = object.constBegin(); it != object.constEnd();) {
            writeIndent(indent + 1);
            writeString(it.key());
            put(": ", 2);
            writeJsonValue(it.value(), indent + 1);
            ++it;
            put(it != object.constEnd() ? ",\n" : "\n", it != object.constEnd() ? 2 : 1);
        }
        writeIndent(indent);
        put('}');
        break;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        put("null", 4);
        break;
    }
}
