// Writes JSON values in exactly the bytes of QJsonDocument's indented serialisation, in
// chunks to a sink, so that a large document never exists in memory as a whole. Variants are
// written as QJsonValue::fromVariant would convert them; the common shapes (lists, string
// lists, maps, strings, numbers, booleans, compact set lists) are written directly without
// conversion.
#pragma once

#include "analysis/CompactSetList.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QVariant>

#include <cstring>
#include <functional>
#include <vector>

class JsonStreamWriter
{
public:
    // Receives consecutive chunks of the output; returns false to stop writing.
    using Sink = std::function<bool(const char *data, qsizetype size)>;

    // Bytes gathered before they are handed to the sink in one chunk.
    static constexpr qsizetype DefaultChunkSize = qsizetype(1) << 20;

    explicit JsonStreamWriter(Sink sink, qsizetype chunkSize = DefaultChunkSize);

    // `indent` is the nesting level of the value: its members start at indent + 1 and its
    // closing bracket is indented to `indent`.
    void writeVariant(const QVariant &value, int indent);
    void writeJsonValue(const QJsonValue &value, int indent);
    void writeString(QStringView text);
    void writeDouble(double value);
    void writeInteger(qint64 value);
    void writeIndent(int indent);
    void writeRaw(const char *text, qsizetype size);
    // The lines of each literal of a set list inside a set nested `indent` levels deep: its
    // indentation, its JSON string and the line's end, with a comma (inner) or without (last).
    struct SetLines
    {
        int indent = 0;
        std::vector<QByteArray> inner, last;
    };
    static SetLines setLines(const SetStream &sets, int indent);
    // The set of these literal ids as the string list it stands for; `lines` are for its
    // indent.
    void writeSet(const quint32 *ids, std::size_t n, const SetLines &lines);
    void writeSetList(const CompactSetList &list, int indent);
    template <qsizetype N> void writeRaw(const char (&text)[N]) { writeRaw(text, N - 1); }

    // Hands the buffered bytes to the sink; false once the sink has refused a chunk.
    bool flush();
    bool ok() const { return good; }
    // Bytes written since the last flush, not yet handed to the sink.
    qsizetype pending() const { return used; }

private:
    // The elements of `list` one a line, each written by `writeItem`, inside brackets.
    template <typename List, typename WriteItem>
    void writeArray(const List &list, int indent, WriteItem writeItem);
    void writeVariantMap(const QVariantMap &map, int indent);
    // Room for n more bytes at buffer.data() + used, flushing first when the chunk is full.
    char *reserve(qsizetype n)
    {
        return used + n <= qsizetype(buffer.size()) ? buffer.data() + used : reserveSlow(n);
    }
    char *reserveSlow(qsizetype n);
    void put(const char *text, qsizetype n)
    {
        std::memcpy(reserve(n), text, std::size_t(n));
        used += n;
    }
    void put(char c)
    {
        *reserve(1) = c;
        ++used;
    }

    Sink sink;
    std::vector<char> buffer; // its size is the capacity; `used` bytes of it are pending
    qsizetype used = 0;
    bool good = true;
};
