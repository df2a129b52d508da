// Turns a set family held as a ZDD into the engine's sorted set list and its flat table.
// Literals inside a set are sorted by QString order and the sets by their literals joined
// with ","; both orders are computed on literal ranks, with a character-wise comparison of
// the joined texts only when a name is a proper prefix of another followed by a character
// that sorts at or before the comma. Every QString in the list shares the table's literal.
#pragma once

#include "analysis/SetTable.h"

#include <QString>
#include <QVariantList>

#include <cstdint>
#include <vector>

namespace qdd {
class Zdd;
}

class SetListBuilder
{
public:
    // names[v] is the literal of ZDD variable v.
    explicit SetListBuilder(const std::vector<QString> &names);

    // Bytes the list and its table take for a family of that size.
    static std::uint64_t estimatedBytes(std::uint64_t sets, std::uint64_t literals);

    // Fails with "Maximum memory exceeded." before enumerating anything when the estimate
    // exceeds memoryAvailable.
    QVariantList build(const qdd::Zdd &family, std::size_t memoryAvailable, SetTable &table);

private:
    bool lessJoined(const SetTable &table, quint32 a, quint32 b) const;

    std::vector<QString> m_literals;  // distinct names in QString order
    std::vector<quint32> m_rankOfVar; // ZDD variable -> index into literals
    bool m_joinedCompareNeeded = false;
};
