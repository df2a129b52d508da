// Kernel: sizing of the store and cache, growth within the budget, the safe point.
#include "kernel/Kernel.h"

#include "kernel/PowerOfTwo.h"

#include <algorithm>
#include <new>

namespace qdd::detail {

namespace {

constexpr std::uint32_t kInitialNodes = 1u << 14;
constexpr std::uint32_t kMinimumNodes = 1u << 8;

// About one cache slot per four nodes: a larger cache hits more often but misses the
// processor's caches more; this ratio measured best on the benchmark workloads.
std::uint32_t cacheSlotsFor(std::uint32_t capacity)
{
    return std::uint32_t(std::max<std::size_t>(4, ceilPowerOfTwo(capacity)) / 4);
}

std::size_t bytesFor(std::uint32_t capacity)
{
    return NodeStore::bytesFor(capacity) + ComputedCache::bytesFor(cacheSlotsFor(capacity));
}

std::uint32_t initialCapacity(std::size_t budget)
{
    std::uint32_t capacity = kInitialNodes;
    while (budget != 0 && capacity > kMinimumNodes && bytesFor(capacity) > budget) {
        capacity >>= 1;
    }
    if (budget != 0 && bytesFor(capacity) > budget) {
        fail(kMaxMemoryExceeded);
    }
    return capacity;
}

} // namespace

Kernel::Kernel(std::size_t maxMemoryBytes)
    : budget_(maxMemoryBytes), store_(initialCapacity(maxMemoryBytes), &Kernel::onStoreFull, this),
      cache_(cacheSlotsFor(store_.capacity()))
{
}

void Kernel::onStoreFull(void *self)
{
    if (const char *limit = static_cast<Kernel *>(self)->grow()) {
        throw NeedCollection{limit};
    }
}

const char *Kernel::grow()
{
    const std::uint32_t capacity = store_.capacity();
    if (capacity >= kMaxNodes) {
        return kTooManyNodes;
    }
    std::uint32_t target = capacity <= kMaxNodes / 2 ? capacity * 2 : kMaxNodes;
    // When doubling does not fit the budget, take what is left of it, as long as that is
    // still a step worth a rehash (an eighth or more).
    while (budget_ != 0 && bytesFor(target) > budget_) {
        target = capacity + (target - capacity) / 2;
        if (target - capacity < std::max<std::uint32_t>(1, capacity / 8)) {
            return kMaxMemoryExceeded;
        }
    }
    try {
        store_.resize(target);
    } catch (const std::bad_alloc &) {
        return kOutOfMemory;
    }
    // A cache that could not grow only costs hits.
    try {
        const std::uint32_t slots = cacheSlotsFor(target);
        if (slots != cache_.size()) {
            cache_.resize(slots);
        }
    } catch (const std::bad_alloc &) {
    }
    return nullptr;
}

void Kernel::safePoint()
{
    // Collect when less than an eighth is free; grow afterwards when that left the store
    // more than five eighths full, so that the next collection does not come too soon.
    const std::uint32_t capacity = store_.capacity();
    if (store_.freeCount() >= capacity / 8) {
        return;
    }
    collect(true);
    if (store_.freeCount() < capacity * 3 / 8) {
        grow();
    }
}

void Kernel::collect(bool keepCache)
{
    store_.mark();
    if (keepCache) {
        cache_.purge(store_);
    } else {
        cache_.clear();
    }
    store_.sweep();
}

} // namespace qdd::detail
