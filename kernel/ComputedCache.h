// ComputedCache: the lossy, direct-mapped memo of operation results shared by all BDD and
// ZDD operations of a manager. A slot holds (a, b, c) -> r, where a and r are edges, b is an
// edge and c is either an edge (if-then-else) or an operation code (top bit set, which no
// edge has). Invariant: every edge in a filled slot refers to a node that is allocated;
// collections purge or clear the slots before nodes are freed. Slot key a == 0 means empty.
// The cache counts its insertions: once they reach a multiple of its size since the last
// resize, it calls its owner, which may let it grow (a cache that is overwritten over and
// over loses results that operations need again, and a memo lost deep inside a ZDD
// operation costs exponential time).
#pragma once

#include "kernel/LargeArray.h"
#include "kernel/NodeStore.h"

#include <cstddef>
#include <cstdint>

namespace qdd::detail {

enum OpCode : std::uint32_t
{
    kOpAnd = 0x80000001u,
    kOpXor = 0x80000002u,
    kOpCofactor = 0x80000003u,
    kOpZddUnion = 0x80000004u,
    kOpZddWithout = 0x80000005u,
};

class ComputedCache
{
public:
    // Called when the insertions since the last resize reach busyFactor times the size.
    using BusyHandler = void (*)(void *context);
    static constexpr std::uint32_t kBusyFactor = 4;

    ComputedCache(std::uint32_t slots, BusyHandler onBusy, void *context);

    bool lookup(Edge a, Edge b, std::uint32_t c, Edge &result) const
    {
        const Slot &s = m_slots[slotOf(a, b, c)];
        if (s.a == a && s.b == b && s.c == c) {
            result = s.r;
            return true;
        }
        return false;
    }
    // Starts loading the slot of a lookup that is coming soon.
    void prefetch(Edge a, Edge b, std::uint32_t c) const
    {
        __builtin_prefetch(&m_slots[slotOf(a, b, c)]);
    }
    void insert(Edge a, Edge b, std::uint32_t c, Edge result)
    {
        m_slots[slotOf(a, b, c)] = Slot{a, b, c, result};
        if (--m_untilBusy == 0) {
            m_untilBusy = std::uint64_t(m_size) * kBusyFactor;
            m_onBusy(m_context);
        }
    }

    std::uint32_t size() const { return m_size; }
    std::size_t memoryInUse() const { return bytesFor(m_size); }
    static std::size_t bytesFor(std::uint32_t slots) { return LargeArray<Slot>::bytesFor(slots); }

    // Changes the number of slots (a power of two), keeping what fits. On std::bad_alloc
    // nothing changed.
    void resize(std::uint32_t slots);
    void clear();
    // Empties every slot that refers to a node the store has not marked live.
    void purge(const NodeStore &store);

private:
    struct Slot
    {
        Edge a;
        Edge b;
        std::uint32_t c;
        Edge r;
    };
    std::uint32_t slotOf(Edge a, Edge b, std::uint32_t c) const
    {
        std::uint64_t x = ((std::uint64_t(b) << 32) | a) * 0x9E3779B97F4A7C15ull;
        x ^= std::uint64_t(c) * 0xD6E8FEB86659FD93ull;
        x ^= x >> 32;
        return std::uint32_t((x * 0x94D049BB133111EBull) >> m_shift);
    }

    LargeArray<Slot> m_slots;
    std::uint32_t m_size = 0;
    unsigned m_shift = 64;
    std::uint64_t m_untilBusy = 0;
    BusyHandler m_onBusy;
    void *m_context;
};

} // namespace qdd::detail
