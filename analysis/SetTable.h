// Flat form of a sorted part of a set list, as SetListBuilder sorts it: every literal of the
// family once, each set as a run of literal ids. Set s holds ids[offsets[s]] ..
// ids[offsets[s + 1] - 1], in the set's final order; the sets are in the list's final order;
// offsets has one entry more than there are sets. Literals as SetStream has them.
#pragma once

#include <QString>

#include <vector>

struct SetTable
{
    std::vector<QString> literals;
    std::vector<qint32> events;
    std::vector<quint32> offsets;
    std::vector<quint32> ids;

    std::size_t setCount() const { return offsets.empty() ? 0 : offsets.size() - 1; }
};
