// Kernel: the state behind one Manager (node store, computed cache, variable count, memory
// budget) and the rules for top-level operations: garbage is collected only at the safe
// point before an operation starts, or between two attempts of the same operation when the
// first ran out of room; never while a recursive operation is under way. The store grows
// by itself in the middle of an operation as long as the budget allows.
// Invariant: memoryInUse() <= budget whenever a budget is set.
#pragma once

#include "kernel/ComputedCache.h"
#include "kernel/Errors.h"
#include "kernel/NodeStore.h"

#include <cstddef>
#include <new>

namespace qdd::detail {

class Kernel
{
public:
    explicit Kernel(std::size_t maxMemoryBytes);

    NodeStore &store() { return store_; }
    ComputedCache &cache() { return cache_; }

    // Runs op (which returns an edge) as one top-level operation: safe point first, then
    // op; if op ran out of room, a collection and a second attempt. Every failure leaves
    // as std::logic_error with the kernel's message. The caller references the result
    // before anything else can collect.
    template <class Op> Edge run(Op &&op)
    {
        try {
            safePoint();
            try {
                return op();
            } catch (const NeedCollection &) {
            }
            collect(true);
            try {
                return op();
            } catch (const NeedCollection &e) {
                fail(e.message);
            }
        } catch (const std::bad_alloc &) {
            fail(kOutOfMemory);
        }
    }

    // keepCache: purge only the slots that refer to freed nodes instead of clearing all.
    void collect(bool keepCache);
    std::size_t memoryInUse() const { return store_.memoryInUse() + cache_.memoryInUse(); }
    std::size_t maxMemory() const { return budget_; }

    unsigned varCount = 0;

private:
    static void onStoreFull(void *self);
    void safePoint();
    // Grows the store (and the cache with it) within the budget. Returns the message of
    // the limit that forbids growing, or nullptr on success.
    const char *grow();

    std::size_t budget_;
    NodeStore store_;
    ComputedCache cache_;
};

} // namespace qdd::detail
