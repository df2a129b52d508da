// Order: the level of every BDD variable (its position in the order, 0 at the top) and the
// variable at every level. The order is the identity (level = index) outside one window of
// levels [begin(), end()), which maps onto itself; only the window is stored, in two arrays
// charged to the kernel's budget, so that variables outside it (all of them until a
// reordering, and every variable appended since) cost nothing. Only reorderings change
// the window, and only between operations.
#pragma once

#include "kernel/ScratchAllocator.h"

#include <cstddef>
#include <cstdint>

namespace qdd::detail {

class Order
{
public:
    explicit Order(Kernel &kernel);

    unsigned levelOf(unsigned var) const
    {
        const std::size_t i = std::size_t(var) - m_begin;
        return i < m_levelOf.size() ? m_begin + m_levelOf[i] : var;
    }
    unsigned varAt(unsigned level) const
    {
        const std::size_t i = std::size_t(level) - m_begin;
        return i < m_varAt.size() ? m_begin + m_varAt[i] : level;
    }
    unsigned begin() const { return m_begin; }
    unsigned end() const { return m_begin + unsigned(m_varAt.size()); }

    // Widens the window to hold [first, last), the new part in index order. Charges its
    // memory first; on failure nothing changed.
    void widen(unsigned first, unsigned last);
    // Back to the identity, giving the window's memory back. Only where no BDD node lies
    // at a level of the window.
    void reset() noexcept;
    // Exchanges the variables at level and level + 1, both inside the window.
    void swapLevels(unsigned level)
    {
        const unsigned i = level - m_begin;
        const std::uint32_t x = m_varAt[i], y = m_varAt[i + 1];
        m_varAt[i] = y;
        m_varAt[i + 1] = x;
        m_levelOf[y] = i;
        m_levelOf[x] = i + 1;
    }

private:
    unsigned m_begin = 0;
    // Offsets from m_begin: the variable at level m_begin + i, the level of variable
    // m_begin + i.
    ScratchVector<std::uint32_t> m_varAt;
    ScratchVector<std::uint32_t> m_levelOf;
};

} // namespace qdd::detail
