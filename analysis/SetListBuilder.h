// Turns a set family held as a ZDD into the engine's sorted set list, as a SetStream.
// Literals inside a set are sorted by QString order and the sets by their literals joined
// with ","; both orders are computed on literal ranks, with a character-wise comparison of
// the joined texts only when a name is a proper prefix of another followed by a character
// that sorts at or before the comma, or two literals share a text. Every variable of the
// family is a literal of its own, whatever its text. A family whose table would be large is
// sorted in parts, split off by the ranks of their leading literals with ZDD operations,
// so that the list costs the stream and one part, not a table of the whole.
#pragma once

#include "analysis/SetStream.h"
#include "analysis/SetTable.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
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

    // Bytes the list takes at most while it is built for a family of that size.
    std::uint64_t estimatedBytes(std::uint64_t sets, std::uint64_t literals) const;

    // Fails with "Maximum memory exceeded." before enumerating anything when the estimate
    // exceeds memoryAvailable.
    std::shared_ptr<SetStream> build(const qdd::Zdd &family, std::size_t memoryAvailable) const;
    // The flat table of the family's sorted sets, the whole family at once.
    void sortTable(const qdd::Zdd &family, SetTable &table) const;

    // Test hook: the largest table sorted at once, in bytes (0, the default: 8 or 32 MB, as
    // the family's diagram is small or large beside its list).
    void setPartBytes(std::uint64_t bytes) { m_partBytes = bytes; }
    // Called with the sets listed so far after each part of a list built in parts.
    void setProgress(std::function<void(std::uint64_t listed)> progress)
    {
        m_progress = std::move(progress);
    }

    // The ZDD variable of each literal id of the tables built.
    const std::vector<quint32> &variableOfLiteral() const { return m_varOfRank; }

private:
    // The table of a family whose sets each fit into one 64-bit key of `bits` per rank:
    // the sets are enumerated as keys and sorted as such.
    void buildPacked(const qdd::Zdd &family, unsigned bits, std::uint64_t setCount,
                     std::uint64_t literalCount, SetTable &table) const;
    bool lessJoined(const SetTable &table, quint32 a, quint32 b) const;

    std::vector<QString> m_literals;  // one per variable, in QString order
    std::vector<qint32> m_events;     // parallel to literals
    std::vector<quint32> m_rankOfVar; // ZDD variable -> index into literals
    std::vector<quint32> m_varOfRank; // and back
    bool m_joinedCompareNeeded = false;
    std::uint64_t m_partBytes;
    std::function<void(std::uint64_t)> m_progress;
};
