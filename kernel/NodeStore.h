// NodeStore: the flat array of every node of one manager (BDD and ZDD alike), the unique
// table over all of them (chained buckets linked through Node::next), the reference counts,
// the free list and the node limit.
// A node's var field is its level for a BDD node (its variable's position in the order, so
// that operations compare levels), kZddBit | variable for a ZDD node (ZDD variables keep
// their own order, by value), kConstIndex for the terminal: a BDD node and a ZDD node are
// never one node, and reordering can move the BDD nodes without touching a family.
// Invariants: an edge is a node index shifted left by one with the complement bit below;
// index 0 is "no node", index 1 is the only terminal; a stored node's hi edge is regular
// (canonical complement form for BDDs, zero suppression for ZDDs), and no two stored
// nodes have the same (var, hi, lo). Nodes outside the free list stay put until a
// collection, so edges stay valid during an operation even when the arrays grow; the
// arrays shrink only between operations, and only by cutting off free nodes at the end.
// Free nodes have var kFreeVar; outside a collection no other var carries kMarkBit.
// m_headroom is how many nodes may still be allocated before the full handler must run:
// the free count, or less when the node limit or the end of a check interval is nearer.
// While detached (during a reordering) the unique table is not kept: the reordering chains
// the BDD nodes through Node::next in its own per-level tables, allocates and frees with
// takeNode()/giveNode(), and the reference counts also count parents; attach() rebuilds the
// table.
#pragma once

#include "kernel/LargeArray.h"
#include "kernel/ScratchAllocator.h"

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
constexpr std::uint32_t kZddBit = 0x40000000u;  // in the var of every ZDD node

// Whether a node's var is a BDD node's level (not a ZDD node, the terminal or a free node).
inline bool isBddVar(std::uint32_t var)
{
    return var < kZddBit;
}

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

// Thrown from inside an operation when the store is full and may not grow (or the node
// limit is reached); the operation is abandoned, the manager collects garbage and runs it
// once more.
struct NeedCollection
{
    const char *message;
};

class NodeStore
{
public:
    // Called when a node is needed and the headroom is used up: grows the store or throws.
    using FullHandler = void (*)(void *context);

    NodeStore(std::uint32_t capacity, FullHandler onFull, void *context);

    const Node &node(std::uint32_t index) const { return m_nodes[index]; }
    Node &node(std::uint32_t index) { return m_nodes[index]; }
    std::uint32_t var(Edge e) const { return m_nodes[indexOf(e)].var; }
    void prefetch(Edge e) const { __builtin_prefetch(&m_nodes[indexOf(e)]); }

    // The regular edge of the node (var, hi, lo), created if absent. hi must be regular.
    Edge findOrAdd(std::uint32_t var, Edge hi, Edge lo)
    {
        std::uint32_t bucket = bucketOf(var, hi, lo);
        for (std::uint32_t i = m_buckets[bucket]; i != 0;) {
            const Node &n = m_nodes[i];
            if (n.var == var && n.hi == hi && n.lo == lo) {
                return i << 1;
            }
            i = n.next;
        }
        if (m_headroom == 0) {
            m_onFull(m_context);
            bucket = bucketOf(var, hi, lo);
        }
        const std::uint32_t i = m_free;
        Node &n = m_nodes[i];
        m_free = n.next;
        --m_freeCount;
        --m_headroom;
        ++m_made;
        n.var = var;
        n.hi = hi;
        n.lo = lo;
        n.next = m_buckets[bucket];
        m_buckets[bucket] = i;
        const std::size_t used = usedCount();
        if (used > m_peak) {
            m_peak = used;
        }
        return i << 1;
    }

    void ref(Edge e)
    {
        std::uint32_t &r = m_refs[indexOf(e)];
        if (r != UINT32_MAX) {
            ++r;
        }
    }
    void deref(Edge e)
    {
        std::uint32_t &r = m_refs[indexOf(e)];
        if (r != UINT32_MAX) {
            --r;
        }
    }

    // Reference count of a node (handles; while detached, parents as well).
    std::uint32_t &refs(std::uint32_t index) { return m_refs[index]; }

    std::uint32_t capacity() const { return m_capacity; }
    std::uint32_t freeCount() const { return m_freeCount; }
    // Nodes allocated (live or garbage), the terminal not included.
    std::uint32_t usedCount() const { return m_capacity - 2 - m_freeCount; }
    std::size_t peak() const { return m_peak; }
    // Nodes created since construction.
    std::uint64_t made() const { return m_made; }
    std::size_t memoryInUse() const { return bytesFor(m_capacity); }
    static std::size_t bytesFor(std::uint32_t capacity);

    // Most nodes allocated at once; 0 = no limit. Reaching it calls the full handler.
    void setNodeLimit(std::uint32_t limit);
    std::uint32_t nodeLimit() const { return m_nodeLimit; }
    bool atNodeLimit() const { return m_nodeLimit != 0 && usedCount() >= m_nodeLimit; }
    // The full handler also runs after every `interval` nodes made (0 = only when full).
    void setCheckInterval(std::uint32_t interval);
    // Whether a node can be made without growing or collecting; if so, the handler's call
    // was the end of a check interval and the next one starts.
    bool startNextInterval();

    // Grows, or shrinks to no fewer than endOfUsed() nodes. Strong guarantee: on
    // std::bad_alloc nothing changed.
    void resize(std::uint32_t newCapacity);
    // One past the highest allocated index: the smallest capacity a shrink may keep.
    std::uint32_t endOfUsed() const;
    // No node is referenced from outside (every handle is gone).
    bool unreferenced() const;

    // Reordering: detach() stops keeping the unique table (resize() then keeps the links of
    // the nodes); takeNode() allocates a node with neither the table nor the full handler
    // (a free node must exist), giveNode() frees one; attach() rebuilds the table and the
    // free list from the node array.
    void detach() { m_detached = true; }
    void attach();
    bool detached() const { return m_detached; }
    std::uint32_t takeNode(std::uint32_t var, Edge hi, Edge lo)
    {
        const std::uint32_t i = m_free;
        Node &n = m_nodes[i];
        m_free = n.next;
        --m_freeCount;
        ++m_made;
        n = Node{var, hi, lo, 0};
        const std::size_t used = usedCount();
        if (used > m_peak) {
            m_peak = used;
        }
        return i;
    }
    void giveNode(std::uint32_t i)
    {
        m_nodes[i] = Node{kFreeVar, 0, 0, m_free};
        m_free = i;
        ++m_freeCount;
    }

    // Collection in three steps, none of which allocates: mark() marks every node reachable
    // from a referenced one (the unique table is unusable until sweep()), isLive() asks
    // about an edge meanwhile, sweep() frees the rest and rebuilds the table. The free list
    // runs from low indices to high, so that live nodes gather at the start and a later
    // shrink can give the end back.
    void mark();
    bool isLive(Edge e) const { return indexOf(e) == 1 || (m_nodes[indexOf(e)].var & kMarkBit); }
    void sweep();

    // Nodes reachable from a referenced node, the terminal included when reached; stack is
    // the (empty) walk stack to use.
    std::size_t countLive(ScratchVector<std::uint32_t> &stack);

private:
    std::uint32_t bucketOf(std::uint32_t var, Edge hi, Edge lo) const
    {
        std::uint64_t x = ((std::uint64_t(lo) << 32) | hi) * 0x9E3779B97F4A7C15ull;
        x ^= std::uint64_t(var) * 0xC2B2AE3D27D4EB4Full;
        x ^= x >> 29;
        return std::uint32_t((x * 0xBF58476D1CE4E5B9ull) >> m_shift);
    }
    static std::uint32_t bucketCountFor(std::uint32_t capacity);
    void setBuckets(LargeArray<std::uint32_t> buckets);
    // Rebuilds the unique table and the free list from the node array.
    void rebuild();
    void updateHeadroom();

    LargeArray<Node> m_nodes;
    LargeArray<std::uint32_t> m_refs;
    LargeArray<std::uint32_t> m_buckets;
    std::uint32_t m_capacity = 0;
    std::uint32_t m_bucketCount = 0;
    unsigned m_shift = 64;
    std::uint32_t m_free = 0;
    std::uint32_t m_freeCount = 0;
    std::uint32_t m_headroom = 0;
    std::uint32_t m_nodeLimit = 0;
    std::uint32_t m_checkInterval = 0;
    bool m_detached = false;
    std::size_t m_peak = 0;
    std::uint64_t m_made = 0;
    FullHandler m_onFull;
    void *m_context;
};

} // namespace qdd::detail
