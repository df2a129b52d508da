// Kernel: sizing of the store, cache and stack, growth within the budget, the safe point,
// the shrinking collection and the entry points of reordering.
#include "kernel/Kernel.h"

#include "kernel/PowerOfTwo.h"
#include "kernel/Reordering.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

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

// A cache that is overwritten again and again while its results are mostly nodes that
// already exist is losing memos that operations need again: it grows, up to one slot per
// node of the store or this many slots (64 MiB), whichever is more. Operations on small
// diagrams may need far more memo entries than the diagrams have nodes (a ZDD difference
// of two families visits pairs of their nodes), and a memo lost deep inside one costs
// exponential time. Where most results are new nodes the store grows, and the cache with
// it.
constexpr std::uint32_t kBusyCacheSlots = 1u << 22;

// Below this size a store's growth briefly holds little beside the rest of the process; the
// budgets of small managers (scratch builds, tests) would otherwise be halved for nothing.
constexpr std::size_t kCountedResize = std::size_t(64) << 20;

std::size_t bytesFor(std::uint32_t capacity)
{
    return NodeStore::bytesFor(capacity) + ComputedCache::bytesFor(cacheSlotsFor(capacity)) +
           OpStack::bytesFor(OpStack::kInitialFrames);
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
    : m_budget(maxMemoryBytes), m_initialCapacity(initialCapacity(maxMemoryBytes)),
      m_store(m_initialCapacity, &Kernel::onStoreFull, this),
      m_cache(cacheSlotsFor(m_initialCapacity), &Kernel::onCacheBusy, this),
      m_stack(&Kernel::onStackGrow, this), m_order(*this),
      m_nextReorder(m_reorderOptions.firstThreshold)
{
}

bool Kernel::fits(std::size_t storeBytes, std::size_t cacheBytes, std::size_t stackBytes) const
{
    return m_budget == 0 || storeBytes + cacheBytes + stackBytes + m_scratch <= m_budget;
}

void Kernel::charge(std::size_t bytes)
{
    if (!fits(m_store.memoryInUse(), m_cache.memoryInUse(), m_stack.memoryInUse() + bytes)) {
        fail(kMaxMemoryExceeded);
    }
    m_scratch += bytes;
}

void chargeScratch(Kernel &kernel, std::size_t bytes)
{
    kernel.charge(bytes);
}

void refundScratch(Kernel &kernel, std::size_t bytes) noexcept
{
    kernel.refund(bytes);
}

std::size_t Kernel::countLive()
{
    ScratchVector<std::uint32_t> stack{ScratchAllocator<std::uint32_t>(*this)};
    return m_store.countLive(stack);
}

void Kernel::onStoreFull(void *self)
{
    Kernel &k = *static_cast<Kernel *>(self);
    if (k.m_progressCheck && k.m_store.startNextInterval()) {
        k.m_progressCheck();
        return;
    }
    if (k.m_store.atNodeLimit()) {
        throw NeedCollection{kNodeLimitExceeded};
    }
    if (const char *limit = k.grow()) {
        throw NeedCollection{limit};
    }
}

void Kernel::onCacheBusy(void *self)
{
    Kernel &k = *static_cast<Kernel *>(self);
    const std::uint32_t slots = k.m_cache.size();
    const std::uint64_t made = k.m_store.made() - k.m_madeAtBusy;
    k.m_madeAtBusy = k.m_store.made();
    if (made * 8 > std::uint64_t(slots) * ComputedCache::kBusyFactor) {
        return;
    }
    const std::size_t most = std::max<std::size_t>(kBusyCacheSlots, k.m_store.capacity());
    if (slots >= kMaxNodes || std::size_t(slots) * 2 > most ||
        !k.fits(k.m_store.memoryInUse(), ComputedCache::bytesFor(slots * 2),
                k.m_stack.memoryInUse())) {
        return;
    }
    // A cache that could not grow only costs hits.
    try {
        k.m_cache.resize(slots * 2);
    } catch (const std::bad_alloc &) {
    }
}

const char *Kernel::onStackGrow(void *self, std::size_t bytes)
{
    const Kernel &k = *static_cast<const Kernel *>(self);
    return k.fits(k.m_store.memoryInUse(), k.m_cache.memoryInUse(), bytes) ? nullptr
                                                                           : kMaxMemoryExceeded;
}

const char *Kernel::grow()
{
    const std::uint32_t capacity = m_store.capacity();
    if (capacity >= kMaxNodes) {
        return kTooManyNodes;
    }
    // Nodes come before the room a busy cache took: where the store would not fit beside
    // it, the cache goes back to its ratio to the store.
    const auto cacheBytesFor = [](std::uint32_t target) {
        return ComputedCache::bytesFor(cacheSlotsFor(target));
    };
    std::uint32_t target = capacity <= kMaxNodes / 2 ? capacity * 2 : kMaxNodes;
    // The old arrays stay beside the new ones until they are copied. Where the store is
    // large that is counted too, so that the process's peak stays within the budget.
    const std::size_t oldStore =
        m_store.memoryInUse() >= kCountedResize ? m_store.memoryInUse() : 0;
    // When doubling does not fit the budget, take what is left of it, as long as that is
    // still a step worth a rehash (an eighth or more).
    while (!fits(NodeStore::bytesFor(target) + oldStore, cacheBytesFor(target),
                 m_stack.memoryInUse())) {
        target = capacity + (target - capacity) / 2;
        if (target - capacity < std::max<std::uint32_t>(1, capacity / 8)) {
            return kMaxMemoryExceeded;
        }
    }
    if (!fits(NodeStore::bytesFor(target) + oldStore, m_cache.memoryInUse(),
              m_stack.memoryInUse())) {
        m_cache.resize(cacheSlotsFor(capacity));
    }
    try {
        m_store.resize(target);
    } catch (const std::bad_alloc &) {
        return kOutOfMemory;
    }
    // A cache that could not grow only costs hits.
    try {
        const std::uint32_t slots = cacheSlotsFor(target);
        if (slots > m_cache.size()) {
            m_cache.resize(slots);
        }
    } catch (const std::bad_alloc &) {
    }
    return nullptr;
}

bool Kernel::reorderDue() const
{
    // Allocated nodes count garbage too: the reordering collects first and looks again.
    // Checks are spaced by the nodes made since the last, so that one whose collection finds
    // mostly garbage is not repeated at every operation.
    if (m_store.usedCount() < m_nextReorder) {
        return false;
    }
    const std::uint64_t since = m_store.made() - m_madeAtReorderCheck;
    return since >= std::max<std::uint64_t>(m_nextReorder / 4, m_store.capacity() / 16);
}

void Kernel::safePoint(bool bddOperation)
{
    if (bddOperation && m_autoReorder && reorderDue()) {
        reorder(true);
    }
    // Collect when less than an eighth is free (of the store, or below the node limit), and
    // a sixteenth of it has been made since the last collection; grow afterwards when that
    // left the store more than five eighths full, so that the next collection does not come
    // too soon.
    const std::uint32_t capacity = m_store.capacity();
    const std::uint32_t limit = m_store.nodeLimit();
    const bool nearLimit = limit != 0 && m_store.usedCount() > limit - limit / 8;
    if (m_store.freeCount() >= capacity / 8 && !nearLimit) {
        return;
    }
    const std::uint32_t room = limit != 0 ? std::min(capacity, limit) : capacity;
    if (m_store.made() - m_madeAtCollection < room / 16) {
        return;
    }
    collect(true);
    if (m_store.freeCount() < capacity * 3 / 8) {
        grow();
    }
}

void Kernel::collect(bool keepCache)
{
    m_madeAtCollection = m_store.made();
    m_store.mark();
    if (keepCache) {
        m_cache.purge(m_store);
    } else {
        m_cache.clear();
    }
    m_store.sweep();
}

void Kernel::trim(bool always)
{
    collect(false);
    m_stack.reset();
    // Trimming forgets an order no BDD node follows any more (the identity costs nothing).
    if (always && m_order.begin() != m_order.end()) {
        bool used = false;
        for (std::uint32_t i = 2; i < m_store.capacity() && !used; ++i) {
            const std::uint32_t var = m_store.node(i).var;
            used = isBddVar(var) && var >= m_order.begin() && var < m_order.end();
        }
        if (!used) {
            m_order.reset();
        }
    }
    // Live nodes fill at most half of the store kept, and none is cut off.
    const std::uint32_t capacity = m_store.capacity();
    const std::size_t needed =
        std::max<std::size_t>(m_store.endOfUsed(), std::size_t(m_store.usedCount()) * 2 + 2);
    const auto target = std::uint32_t(std::min<std::size_t>(
        capacity, std::max<std::size_t>(m_initialCapacity, ceilPowerOfTwo(needed))));
    if (target < capacity && (always || std::size_t(target) * 4 <= capacity)) {
        try {
            m_store.resize(target);
        } catch (const std::bad_alloc &) {
        }
    }
    try {
        const std::uint32_t slots = cacheSlotsFor(m_store.capacity());
        if (slots != m_cache.size()) {
            m_cache.resize(slots);
        }
    } catch (const std::bad_alloc &) {
    }
}

void Kernel::setReorderOptions(const ReorderOptions &options)
{
    if (!(options.maxGrowth >= 1.0) || !(options.nextFactor > 1.0)) {
        fail(kInvalidArgument);
    }
    m_reorderOptions = options;
    m_nextReorder = std::max(m_nextReorder, options.firstThreshold);
    if (m_reorderings == 0) {
        m_nextReorder = options.firstThreshold;
    }
}

const char *Kernel::reorder(bool automatic)
{
    m_madeAtReorderCheck = m_store.made();
    m_stack.truncate(0);
    // The cache keeps what stays valid unless a reordering follows: swaps free nodes whose
    // slots new nodes take.
    collect(true);
    std::size_t bddNodes = 0;
    for (std::uint32_t i = 2; i < m_store.capacity(); ++i) {
        bddNodes += isBddVar(m_store.node(i).var) ? 1 : 0;
    }
    const auto nextAfter = [&](std::size_t live) {
        const double next = double(live) * m_reorderOptions.nextFactor * m_reorderBackoff;
        const double most = double(std::numeric_limits<std::size_t>::max() / 2);
        return std::max(m_reorderOptions.firstThreshold, std::size_t(std::min(next, most)));
    };
    if (automatic && bddNodes < m_nextReorder) {
        return nullptr;
    }
    m_cache.clear();
    // Only building the subtables can fail before the first swap; the progress check's
    // exceptions, from the swaps, pass through.
    const char *stopped = nullptr;
    std::size_t live = bddNodes;
    std::optional<Reordering> reordering;
    try {
        reordering.emplace(*this, 0, 0, true);
    } catch (const std::bad_alloc &) {
        stopped = kOutOfMemory;
    } catch (const std::logic_error &e) {
        stopped = std::strcmp(e.what(), kOutOfMemory) == 0 ? kOutOfMemory : kMaxMemoryExceeded;
    }
    if (reordering) {
        stopped = reordering->sift(m_reorderOptions);
        live = reordering->size();
        m_reorderSwaps += reordering->swaps();
        reordering.reset();
        ++m_reorderings;
        // Automatic reorderings that hardly pay come less and less often.
        if (automatic && double(live) > 0.9 * double(bddNodes)) {
            m_reorderBackoff = std::min(m_reorderBackoff * 2, 1024.0);
        } else {
            m_reorderBackoff = 1.0;
        }
    }
    m_nextReorder = nextAfter(live);
    return automatic ? nullptr : stopped;
}

const char *Kernel::setOrder(const std::vector<unsigned> &varsByLevel)
{
    m_stack.truncate(0);
    unsigned first = 0, last = 0;
    for (unsigned l = 0; l < varsByLevel.size(); ++l) {
        if (varsByLevel[l] != m_order.varAt(l)) {
            first = first < last ? first : l;
            last = l + 1;
        }
    }
    if (first >= last) {
        return nullptr;
    }
    collect(false);
    Reordering reordering(*this, first, last, false);
    return reordering.arrange(varsByLevel, first, last);
}

} // namespace qdd::detail
