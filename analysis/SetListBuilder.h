// Turns a set family held as a ZDD into the engine's sorted set list and its flat table.
// Literals inside a set are sorted by QString order and the sets by their literals joined
// with ","; both orders are computed on literal ranks, with a character-wise comparison of
// the joined texts only when a name is a proper prefix of another followed by a character
// that sorts at or before the comma, or two literals share a text. Every variable of the
// family is a literal of its own, whatever its text. Every QString in the list shares the
// table's literal.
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
    // names[v] is the text of ZDD variable v; positiveEvents[v] the run offset of the event
    // whose positive literal it is, or -1 for a negated literal. Without positiveEvents,
    // variable v is the positive literal of event v.
    explicit SetListBuilder(const std::vector<QString> &names,
                            std::vector<qint32> positiveEvents = {});

    // Bytes the list and its table take for a family of that size.
    static std::uint64_t estimatedBytes(std::uint64_t sets, std::uint64_t literals);

    // Fails with "Maximum memory exceeded." before enumerating anything when the estimate
    // exceeds memoryAvailable.
    QVariantList build(const qdd::Zdd &family, std::size_t memoryAvailable, SetTable &table);

private:
    bool lessJoined(const SetTable &table, quint32 a, quint32 b) const;

    std::vector<QString> m_literals;  // one per variable, in QString order
    std::vector<qint32> m_events;     // parallel to literals
    std::vector<quint32> m_rankOfVar; // ZDD variable -> index into literals
    bool m_joinedCompareNeeded = false;
};
