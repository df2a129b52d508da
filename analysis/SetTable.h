// Flat form of a sorted set list: every literal of the family once, each set as a run of
// literal ids. Set s holds ids[offsets[s]] .. ids[offsets[s + 1] - 1], in the set's final
// order; the sets are in the list's final order; offsets has one entry more than there are
// sets. A literal is one variable of the family in one polarity: two literals may share a
// text (an event named like another's negation), so the literal's event and polarity
// (events[id], -1 for a negated literal) and never its text identify it; only a table made
// from a list of texts, whose literals carry kByText, is read by text.
#pragma once

#include <QString>

#include <vector>

struct SetTable
{
    std::vector<QString> literals;
    static constexpr qint32 kByText = -2;
    // Run offset of the event of a positive literal, -1 for a negated one, kByText for a
    // literal known by its text alone.
    std::vector<qint32> events;
    std::vector<quint32> offsets;
    std::vector<quint32> ids;

    std::size_t setCount() const { return offsets.empty() ? 0 : offsets.size() - 1; }
    // Empties the table and gives its memory back: a table can hold gigabytes.
    void clear() { *this = SetTable(); }
};
