// Order: widening and resetting the stored window.
#include "kernel/Order.h"

#include <algorithm>
#include <utility>

namespace qdd::detail {

Order::Order(Kernel &kernel)
    : m_varAt(ScratchAllocator<std::uint32_t>(kernel)),
      m_levelOf(ScratchAllocator<std::uint32_t>(kernel))
{
}

void Order::widen(unsigned first, unsigned last)
{
    if (m_varAt.empty()) {
        m_begin = first;
    }
    const unsigned begin = std::min(first, m_begin);
    const unsigned end = std::max(last, this->end());
    if (begin == m_begin && end == this->end()) {
        return;
    }
    ScratchVector<std::uint32_t> newVarAt(end - begin, 0, m_varAt.get_allocator());
    ScratchVector<std::uint32_t> newLevelOf(end - begin, 0, m_levelOf.get_allocator());
    for (unsigned i = 0; i < end - begin; ++i) {
        newVarAt[i] = varAt(begin + i) - begin;
        newLevelOf[i] = levelOf(begin + i) - begin;
    }
    m_begin = begin;
    m_varAt.swap(newVarAt);
    m_levelOf.swap(newLevelOf);
}

void Order::reset() noexcept
{
    m_begin = 0;
    ScratchVector<std::uint32_t>(m_varAt.get_allocator()).swap(m_varAt);
    ScratchVector<std::uint32_t>(m_levelOf.get_allocator()).swap(m_levelOf);
}

} // namespace qdd::detail
