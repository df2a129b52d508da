// NodeStore: the flat array of every node of one manager (BDD and ZDD alike), the unique
// table over all variables (chained buckets linked through Node::next), the external
// reference counts and the free list.
// Invariants: an edge is a node index shifted left by one with the complement bit below;
// index 0 is "no node", index 1 is the only terminal; a stored node's hi edge is regular
// (canonical complement form for BDDs, zero suppression for ZDDs), and no two stored
// nodes have the same (var, hi, lo). Nodes outside the free list stay put until a
// collection, so edges stay valid during an operation even when the arrays grow. Free
// nodes have var kFreeVar; outside a collection no other var carries kMarkBit.
#pragma once

#include "kernel/LargeArray.h"

#include <cstddef>
#include <cstdint>

namespace qdd::detail {

using Edge = std::uint32_t;

// BDD constants; read as ZDDs the same edges are the base family {{}} and the empty family.
constexpr Edge kOne = 2;
constexpr Edge kZero = 3;
constexpr Edge kZddBase = kOne;
constexpr Edge kZddEmpty = kZero;

// Node indices stay below 2^30, so an edge never has its top bit set; the computed cache
// uses that bit to tell operation codes from edges.
constexpr std::uint32_t kMaxNodes = 1u << 30;
constexpr std::uint32_t kMarkBit = 0x80000000u;
constexpr std::uint32_t kFreeVar = 0xFFFFFFFFu; // var of a node on the free list

inline std::uint32_t indexOf(Edge e)
{
    return e >> 1;
}

struct Node
{
    std::uint32_t var;
    Edge hi;
    Edge lo;
    std::uint32_t next; // unique-table chain, free list, or mark stack during a collection
};

// Thrown from inside an operation when the store is full and may not grow; the operation
// is abandoned, the manager collects garbage and runs it once more.
struct NeedCollection
{
    const char *message;
};

class NodeStore
{
public:
    // Called when a node is needed and the free list is empty: grows the store or throws.
    using FullHandler = void (*)(void *context);

    NodeStore(std::uint32_t capacity, FullHandler onFull, void *context);

    const Node &node(std::uint32_t index) const { return nodes_[index]; }
    std::uint32_t var(Edge e) const { return nodes_[indexOf(e)].var; }
    void prefetch(Edge e) const { __builtin_prefetch(&nodes_[indexOf(e)]); }

    // The regular edge of the node (var, hi, lo), created if absent. hi must be regular.
    Edge findOrAdd(std::uint32_t var, Edge hi, Edge lo)
    {
        std::uint32_t bucket = bucketOf(var, hi, lo);
        for (std::uint32_t i = buckets_[bucket]; i != 0;) {
            const Node &n = nodes_[i];
            if (n.var == var && n.hi == hi && n.lo == lo) {
                return i << 1;
            }
            i = n.next;
        }
        if (free_ == 0) {
            onFull_(context_);
            bucket = bucketOf(var, hi, lo);
        }
        const std::uint32_t i = free_;
        Node &n = nodes_[i];
        free_ = n.next;
        --freeCount_;
        n.var = var;
        n.hi = hi;
        n.lo = lo;
        n.next = buckets_[bucket];
        buckets_[bucket] = i;
        const std::size_t used = capacity_ - 2 - freeCount_;
        if (used > peak_) {
            peak_ = used;
        }
        return i << 1;
    }

    void ref(Edge e)
    {
        std::uint32_t &r = refs_[indexOf(e)];
        if (r != UINT32_MAX) {
            ++r;
        }
    }
    void deref(Edge e)
    {
        std::uint32_t &r = refs_[indexOf(e)];
        if (r != UINT32_MAX) {
            --r;
        }
    }

    std::uint32_t capacity() const { return capacity_; }
    std::uint32_t freeCount() const { return freeCount_; }
    std::size_t peak() const { return peak_; }
    std::size_t memoryInUse() const { return bytesFor(capacity_); }
    static std::size_t bytesFor(std::uint32_t capacity);

    // Grows to newCapacity (> capacity()). Strong guarantee: on std::bad_alloc nothing
    // changed.
    void resize(std::uint32_t newCapacity);

    // Collection in three steps, none of which allocates: mark() marks every node reachable
    // from a referenced one (the unique table is unusable until sweep()), isLive() asks
    // about an edge meanwhile, sweep() frees the rest and rebuilds the table.
    void mark();
    bool isLive(Edge e) const { return indexOf(e) == 1 || (nodes_[indexOf(e)].var & kMarkBit); }
    void sweep();

    // Nodes reachable from a referenced node, the terminal included when reached.
    std::size_t countLive();

private:
    std::uint32_t bucketOf(std::uint32_t var, Edge hi, Edge lo) const
    {
        std::uint64_t x = ((std::uint64_t(lo) << 32) | hi) * 0x9E3779B97F4A7C15ull;
        x ^= std::uint64_t(var) * 0xC2B2AE3D27D4EB4Full;
        x ^= x >> 29;
        return std::uint32_t((x * 0xBF58476D1CE4E5B9ull) >> shift_);
    }
    static std::uint32_t bucketCountFor(std::uint32_t capacity);
    void setBuckets(LargeArray<std::uint32_t> buckets);

    LargeArray<Node> nodes_;
    LargeArray<std::uint32_t> refs_;
    LargeArray<std::uint32_t> buckets_;
    std::uint32_t capacity_ = 0;
    std::uint32_t bucketCount_ = 0;
    unsigned shift_ = 64;
    std::uint32_t free_ = 0;
    std::uint32_t freeCount_ = 0;
    std::size_t peak_ = 0;
    FullHandler onFull_;
    void *context_;
};

} // namespace qdd::detail
