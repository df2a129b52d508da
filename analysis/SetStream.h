// The sorted set list in its compact form: every literal of the family once, and the sets in
// list order as a front-coded byte stream: per set, how many leading literal ids it shares
// with the set before, how many follow, and those ids, each a variable-length number (7 bits
// a byte). Sorted lists share long prefixes, so a set of nine literals takes a few bytes. A
// literal is one variable of the family in one polarity: two literals may share a text (an
// event named like another's negation), so the literal's event and polarity (events[id], -1
// for a negated literal) and never its text identify it; only a stream made from a list of
// texts, whose literals carry kByText, is read by text.
// The bytes live in blocks of about a megabyte, so that a growing stream never copies itself.
// Invariants: sets are read in the order they were appended; a set's bytes lie in one block;
// a stream is not changed once it is shared (the result map holds it as const).
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class SetStream
{
public:
    static constexpr qint32 kByText = -2;

    std::vector<QString> literals;
    // Run offset of the event of a positive literal, -1 for a negated one, kByText for a
    // literal known by its text alone.
    std::vector<qint32> events;

    std::size_t setCount() const { return m_sets; }
    std::uint64_t literalCount() const { return m_literals; }
    // Bytes the stream holds, its literals' texts aside.
    std::size_t bytes() const;

    // Appends the set of these literal ids (the prefix's, then the rest's) as the next set.
    void append(const quint32 *ids, std::size_t n) { append(ids, n, nullptr, 0); }
    void append(const quint32 *prefix, std::size_t prefixSize, const quint32 *rest,
                std::size_t restSize);
    // Gives back the room reserved for appending.
    void finish();

    // Reads the sets in order: next() makes the following one current.
    class Reader
    {
    public:
        explicit Reader(const SetStream &stream) : m_stream(&stream) {}
        bool next();
        const quint32 *ids() const { return m_set.data(); }
        std::size_t size() const { return m_set.size(); }

    private:
        const SetStream *m_stream;
        std::size_t m_block = 0;
        std::size_t m_at = 0; // within the block
        std::vector<quint32> m_set;
    };

private:
    struct Block
    {
        std::unique_ptr<quint8[]> data;
        std::size_t capacity;
        std::size_t used;
    };

    std::vector<Block> m_blocks;
    std::vector<quint32> m_last; // the last set appended
    std::vector<quint8> m_scratch; // one set's bytes
    std::size_t m_sets = 0;
    std::uint64_t m_literals = 0;
};
