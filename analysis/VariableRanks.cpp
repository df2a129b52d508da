#include "analysis/VariableRanks.h"

#include "kernel/Manager.h"

#include <algorithm>
#include <stdexcept>

VariableRanks::VariableRanks(const qdd::Manager &manager, unsigned first) : m_first(first)
{
    const unsigned count = manager.varCount() > first ? manager.varCount() - first : 0;
    m_offsets.resize(count);
    for (unsigned v = 0; v < count; ++v)
        m_offsets[v] = v;
    std::stable_sort(m_offsets.begin(), m_offsets.end(), [&](unsigned a, unsigned b) {
        return manager.levelOf(first + a) < manager.levelOf(first + b);
    });
    m_ranks.resize(count);
    for (unsigned r = 0; r < count; ++r)
        m_ranks[m_offsets[r]] = r;
}

unsigned VariableRanks::rankOf(unsigned index) const
{
    // A diagram of an earlier run: its variables are none of this one's.
    if (index < m_first || index - m_first >= m_ranks.size())
        throw std::logic_error("Invalid argument.");
    return m_ranks[index - m_first];
}
