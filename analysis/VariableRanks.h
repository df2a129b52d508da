// VariableRanks: a run's variables ranked by their levels in the manager's order as it
// stands. A set family's ZDD variable is the rank of its BDD variable, which grows
// downwards along every path of the run's diagrams whatever the order. Invariant: the order
// does not change while the ranks are in use (automatic reordering paused); without any
// reordering a variable's rank is its run offset.
#pragma once

#include <vector>

namespace qdd {
class Manager;
}

class VariableRanks
{
public:
    // The variables from index `first` on.
    VariableRanks(const qdd::Manager &manager, unsigned first);
    // Fails with "Invalid argument." for a variable before `first` (of an earlier run).
    unsigned rankOf(unsigned index) const;
    // The run offset (index - first) of the variable of a rank.
    unsigned offsetOf(unsigned rank) const { return m_offsets[rank]; }
    unsigned count() const { return unsigned(m_offsets.size()); }

private:
    unsigned m_first;
    std::vector<unsigned> m_offsets; // by rank
    std::vector<unsigned> m_ranks;   // by run offset
};

