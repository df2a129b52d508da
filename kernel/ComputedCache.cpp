// ComputedCache: construction, resizing, clearing and purging.
#include "kernel/ComputedCache.h"

#include "kernel/PowerOfTwo.h"

#include <cstring>

namespace qdd::detail {

ComputedCache::ComputedCache(std::uint32_t slots, BusyHandler onBusy, void *context)
    : m_slots(slots, true), m_size(slots), m_shift(indexShift(slots)),
      m_untilBusy(std::uint64_t(slots) * kBusyFactor), m_onBusy(onBusy), m_context(context)
{
}

void ComputedCache::resize(std::uint32_t slots)
{
    LargeArray<Slot> fresh(slots, true);
    LargeArray<Slot> old = std::move(m_slots);
    const std::uint32_t oldSize = m_size;
    m_slots = std::move(fresh);
    m_size = slots;
    m_shift = indexShift(slots);
    for (std::uint32_t i = 0; i < oldSize; ++i) {
        const Slot &s = old[i];
        if (s.a != 0) {
            m_slots[slotOf(s.a, s.b, s.c)] = s;
        }
    }
    m_untilBusy = std::uint64_t(slots) * kBusyFactor;
}

void ComputedCache::clear()
{
    std::memset(static_cast<void *>(m_slots.data()), 0, sizeof(Slot) * m_size);
}

void ComputedCache::purge(const NodeStore &store)
{
    for (std::uint32_t i = 0; i < m_size; ++i) {
        Slot &s = m_slots[i];
        if (s.a == 0) {
            continue;
        }
        const bool live = store.isLive(s.a) && store.isLive(s.b) && store.isLive(s.r) &&
                          ((s.c & kMarkBit) || store.isLive(s.c));
        if (!live) {
            s = Slot{0, 0, 0, 0};
        }
    }
}

} // namespace qdd::detail
