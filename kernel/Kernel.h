// Kernel: the state behind one Manager (node store, computed cache, operation stack,
// variable count and order, memory budget, node limit, reordering settings) and the rules
// for top-level operations: garbage is collected only at the safe point before an
// operation starts, or between two attempts of the same operation when the first ran out
// of room; never while an operation is under way. A safe point collects only once some
// nodes have been made since the last collection (a sixteenth of the store, or of the node
// limit), so that its cost is amortised over the nodes made however full the store stays.
// Automatic reordering runs only at the safe point of a BDD operation (never in a ZDD
// operation, a variable's creation or a walk), when the BDD nodes have grown past the
// threshold the last reordering set (farther each time one gains less than a tenth). The store, the
// cache and the stack grow by themselves in the middle of an operation as long as the budget
// allows; the store and the cache shrink back only at collectGarbage() and trim(). Invariant:
// memoryInUse() <= budget whenever a budget is set, where memoryInUse() counts every allocation of
// the kernel: store, unique table, cache, operation stack and the scratch memory of the walks under
// way; a store of 64 MiB or more grows only where its old and new arrays fit the budget side by
// side.
#pragma once

#include "kernel/ComputedCache.h"
#include "kernel/Errors.h"
#include "kernel/NodeStore.h"
#include "kernel/OpStack.h"
#include "kernel/Order.h"
#include "kernel/ReorderOptions.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <new>
#include <vector>

namespace qdd::detail {

class Kernel
{
public:
    explicit Kernel(std::size_t maxMemoryBytes);

    NodeStore &store() { return m_store; }
    ComputedCache &cache() { return m_cache; }
    OpStack &stack() { return m_stack; }

    // Runs op (which returns an edge) as one top-level operation: safe point first (where
    // bddOperation, with automatic reordering if it is due), then op; if op ran out of
    // room, a collection and a second attempt. Every failure leaves as std::logic_error
    // with the kernel's message. The caller references the result before anything else
    // can collect; op reads its operands' nodes only once it runs (a reordering moves
    // nodes, though an edge keeps its function).
    template <class Op> Edge run(Op &&op, bool bddOperation = false)
    {
        // A stack grown by a deep or failed operation is given back when it ends, so that it
        // does not hold budget the store may need.
        struct StackRelease
        {
            OpStack &stack;
            int exceptions = std::uncaught_exceptions();
            ~StackRelease()
            {
                if (std::uncaught_exceptions() > exceptions) {
                    stack.reset();
                } else {
                    stack.release();
                }
            }
        } release{m_stack};
        try {
            safePoint(bddOperation);
            try {
                m_stack.truncate(0);
                return op();
            } catch (const NeedCollection &) {
            }
            collect(true);
            try {
                m_stack.truncate(0);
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
    // Collects (clearing the cache) and gives back the store and cache memory the live
    // nodes do not need. always: shrink to the smallest fitting size; otherwise only when
    // the live nodes would fill no more than a quarter of the store.
    void trim(bool always);
    std::size_t memoryInUse() const
    {
        return m_store.memoryInUse() + m_cache.memoryInUse() + m_stack.memoryInUse() + m_scratch;
    }
    std::size_t maxMemory() const { return m_budget; }
    void setNodeLimit(std::uint32_t limit) { m_store.setNodeLimit(limit); }
    // check runs after every `everyNodes` nodes made inside operations and may throw.
    void setProgressCheck(std::function<void()> check, std::uint32_t everyNodes)
    {
        m_progressCheck = std::move(check);
        m_checkInterval = m_progressCheck ? std::max<std::uint32_t>(everyNodes, 1) : 0;
        m_store.setCheckInterval(m_checkInterval);
    }
    const std::function<void()> &progressCheck() const { return m_progressCheck; }
    std::uint32_t progressInterval() const { return m_checkInterval; }

    // Scratch memory of walks (memos, stacks): charged before it is allocated, refunded
    // after it is freed. charge() throws "Maximum memory exceeded." past the budget.
    void charge(std::size_t bytes);
    void refund(std::size_t bytes) { m_scratch -= bytes; }

    // Nodes reachable from a handle, the terminal included when reached.
    std::size_t countLive();

    unsigned varCount() const { return m_varCount; }
    void addVars(unsigned count) { m_varCount += count; }
    Order &order() { return m_order; }
    const Order &order() const { return m_order; }

    // Sifting now, as one top-level operation (automatic: only if the BDD nodes reached
    // the threshold, and memory shortage is no failure). Returns nullptr or the message of
    // the memory limit that ended it early; the order reached is kept either way. The
    // progress check's exceptions pass through, the manager valid.
    const char *reorder(bool automatic);
    // Moves the variables to the levels varsByLevel (a permutation of all variables) gives.
    const char *setOrder(const std::vector<unsigned> &varsByLevel);
    void setAutoReorder(bool on) { m_autoReorder = on; }
    bool autoReorder() const { return m_autoReorder; }
    void setReorderOptions(const ReorderOptions &options);
    const ReorderOptions &reorderOptions() const { return m_reorderOptions; }
    std::size_t reorderings() const { return m_reorderings; }
    std::size_t reorderSwaps() const { return m_reorderSwaps; }

private:
    friend class Reordering;
    static void onStoreFull(void *self);
    static void onCacheBusy(void *self);
    static const char *onStackGrow(void *self, std::size_t bytes);
    void safePoint(bool bddOperation);
    bool reorderDue() const;
    // Whether the kernel's memory fits the budget with the store, cache and stack at these
    // sizes (in bytes).
    bool fits(std::size_t storeBytes, std::size_t cacheBytes, std::size_t stackBytes) const;
    // Grows the store (and the cache with it) within the budget. Returns the message of
    // the limit that forbids growing, or nullptr on success.
    const char *grow();

    std::size_t m_budget;
    std::uint32_t m_initialCapacity;
    std::size_t m_scratch = 0;
    std::uint64_t m_madeAtBusy = 0; // the store's made() when the cache last reported busy
    std::uint64_t m_madeAtCollection = 0;
    unsigned m_varCount = 0;
    NodeStore m_store;
    ComputedCache m_cache;
    OpStack m_stack;
    Order m_order;
    std::function<void()> m_progressCheck;
    std::uint32_t m_checkInterval = 0;
    bool m_autoReorder = false;
    ReorderOptions m_reorderOptions;
    std::size_t m_nextReorder; // live BDD nodes that call for the next automatic reordering
    std::uint64_t m_madeAtReorderCheck = 0;
    std::size_t m_reorderings = 0;
    std::size_t m_reorderSwaps = 0;
    double m_reorderBackoff = 1.0; // doubles after each automatic reordering that gained little
};

} // namespace qdd::detail
