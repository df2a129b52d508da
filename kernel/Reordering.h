// Reordering: one change of the BDD variable order, made of in-place swaps of adjacent
// levels: sifting (each variable, those with the most nodes first, moved through the levels
// and left where the diagram was smallest), or moving the variables to a given order.
// It runs between operations, on a collected store: while it lasts the store is detached,
// the BDD nodes of the window (the levels it may change) sit in per-level subtables chained
// through Node::next, a BDD node's var holds its variable instead of its level (so that a
// swap touches only the nodes it changes), and the store's reference counts count every
// BDD parent beside the handles, so that a node is freed as soon as its last parent lets
// go of it.
// Invariants between two swaps: every BDD node is in the subtable of its level and is
// referenced; every node that existed at the start and is still referenced keeps its index
// and its function (a swap rewrites nodes in place), so the edges held by handles stay
// valid; ZDD nodes are never touched. A swap allocates nothing: its nodes are reserved
// before it starts, within the budget and the node limit, and a subtable grows only
// between swaps. Its end (normal or by an exception) restores the handles' reference counts
// and the unique table, and leaves a valid manager in the order reached.
#pragma once

#include "kernel/NodeStore.h"
#include "kernel/ReorderOptions.h"
#include "kernel/ScratchAllocator.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qdd::detail {

class Kernel;
class Order;

class Reordering
{
public:
    // Starts a reordering of the levels that hold BDD nodes and of [first, last) (the store
    // must be collected). forget: an order window that no node lies in goes back to the
    // identity first. Throws the kernel's memory failures before changing any node.
    Reordering(Kernel &kernel, unsigned first, unsigned last, bool forget);
    ~Reordering();
    Reordering(const Reordering &) = delete;
    Reordering &operator=(const Reordering &) = delete;

    // Live BDD nodes.
    std::size_t size() const { return m_live; }
    std::size_t swaps() const { return m_swaps; }

    // Sifting within the options' bounds (the node limit, if any, is one more). Returns
    // nullptr, or the message of the memory limit that ended it early.
    const char *sift(const ReorderOptions &options);
    // Moves every variable to the level varsByLevel gives it (a permutation of all
    // variables; levels outside [first, last) must already hold theirs). Returns nullptr or
    // the message of the limit that stopped it.
    const char *arrange(const std::vector<unsigned> &varsByLevel, unsigned first, unsigned last);

private:
    // A level's subtable: buckets of nodes chained through Node::next, keyed by (hi, lo).
    struct Level
    {
        std::uint32_t *heap = nullptr; // the buckets when mask > 0
        std::uint32_t single = 0;      // the one bucket when mask == 0
        std::uint32_t mask = 0;
        std::uint32_t count = 0;
        std::uint32_t *buckets() { return mask != 0 ? heap : &single; }
    };
    // Owner of the subtables' memory, so that it is given back however the reordering ends.
    class Levels
    {
    public:
        explicit Levels(Kernel &kernel);
        ~Levels();
        void resize(std::size_t count) { m_levels.resize(count); }
        Level &operator[](std::size_t i) { return m_levels[i]; }
        std::size_t size() const { return m_levels.size(); }
        // Gives t 2^bits buckets (filled from its nodes); nullptr, or the message of the
        // memory limit that refused them (t unchanged).
        const char *rehash(Level &t, unsigned bits);

    private:
        Kernel &m_kernel;
        ScratchVector<Level> m_levels;
    };

    enum class Room
    {
        kYes,
        kNodeLimit,
        kMemory
    };

    Level &level(unsigned l) { return m_levels[l - m_begin]; }
    // While a reordering runs, a BDD node's var is its variable (not its level).
    std::uint32_t varOf(Edge e) const { return m_store.node(indexOf(e)).var; }
    void insert(Level &t, std::uint32_t i);
    std::uint32_t find(Level &t, Edge hi, Edge lo);
    void addRef(Edge e);
    void dropRef(Edge e);
    // The node (var, hi, lo) of subtable t, reduced and in canonical form, referenced once
    // more.
    Edge makeNode(Level &t, std::uint32_t var, Edge hi, Edge lo);

    // Exchanges the variables of levels l and l + 1, unless there is no room for the nodes
    // it may make (then nothing changed).
    Room swap(unsigned l);
    // The nodes' part of a swap of the non-empty subtables of x (above) and y.
    Room exchange(Level &upper, Level &lower, std::uint32_t x, std::uint32_t y);
    // Room for needed new nodes, growing the store if need be.
    Room reserve(std::size_t needed);
    // Grows the subtables of l and l + 1 that are over full; nullptr, or the message of the
    // memory limit that refused one (which then keeps its buckets).
    const char *fitTables(unsigned l);
    // Moves the variable at level `from` one level down or up. A memory shortage sets
    // m_failure; where !tablesMatter a subtable that cannot grow is no shortage.
    Room step(unsigned from, bool down, bool tablesMatter);
    void checkProgress();
    void siftVariable(unsigned var, const ReorderOptions &options);

    Kernel &m_kernel;
    NodeStore &m_store;
    Order &m_order;
    unsigned m_begin = 0;
    unsigned m_end = 0;
    Levels m_levels;
    std::size_t m_live = 0;
    std::size_t m_swaps = 0;
    std::uint64_t m_madeAtCheck = 0;
    const char *m_failure = nullptr;
    bool m_started = false;
};

} // namespace qdd::detail
