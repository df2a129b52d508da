// Flat form of a sorted set list: every distinct literal once, each set as a run of literal
// ids. Set s holds ids[offsets[s]] .. ids[offsets[s + 1] - 1], in the set's final order;
// the sets are in the list's final order; offsets has one entry more than there are sets.
#pragma once

#include <QString>

#include <vector>

struct SetTable
{
    std::vector<QString> literals;
    std::vector<quint32> offsets;
    std::vector<quint32> ids;

    std::size_t setCount() const { return offsets.empty() ? 0 : offsets.size() - 1; }
    void clear()
    {
        literals.clear();
        offsets.clear();
        ids.clear();
    }
};
