// ComputedCache: construction, resizing, clearing and purging.
#include "kernel/ComputedCache.h"

#include "kernel/PowerOfTwo.h"

#include <cstring>

namespace qdd::detail {

ComputedCache::ComputedCache(std::uint32_t slots)
    : slots_(slots, true), size_(slots), shift_(indexShift(slots))
{
}

void ComputedCache::resize(std::uint32_t slots)
{
    LargeArray<Slot> fresh(slots, true);
    LargeArray<Slot> old = std::move(slots_);
    const std::uint32_t oldSize = size_;
    slots_ = std::move(fresh);
    size_ = slots;
    shift_ = indexShift(slots);
    for (std::uint32_t i = 0; i < oldSize; ++i) {
        const Slot &s = old[i];
        if (s.a != 0) {
            insert(s.a, s.b, s.c, s.r);
        }
    }
}

void ComputedCache::clear()
{
    std::memset(static_cast<void *>(slots_.data()), 0, sizeof(Slot) * size_);
}

void ComputedCache::purge(const NodeStore &store)
{
    for (std::uint32_t i = 0; i < size_; ++i) {
        Slot &s = slots_[i];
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
