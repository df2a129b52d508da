// Manager: owner of one node store shared by all BDDs and ZDDs it creates, with its unique
// table, computed cache and memory budget, and of the BDD variable order.
// Variables: a BDD variable's index is its identity (what bddVar(), topVar() and cofactor()
// speak of); its level is its position in the order (0 at the top), which operations
// follow. Until a reordering the order is the index order; variables cost nothing while no
// node refers to them, and creating one costs amortised constant time.
// Reordering (sifting: each variable moved through the levels by in-place swaps of adjacent
// levels and left where the BDDs were smallest) keeps every function: a handle keeps its
// node and its function, equal functions keep equal handles; only the structure below a
// node (topVar(), high(), low(), node counts) follows the new order. It runs when asked
// (reorder(), setOrder()) or, when switched on, automatically: at the start of a BDD
// operation (&, |, ^, ite, cofactor) once the live BDD nodes have grown past a threshold
// (ReorderOptions), never inside an operation and never in bddVar(), ZDD operations or
// walks. Everything it decides counts nodes and swaps, never time: the same calls give the
// same order and the same nodes on any machine.
// ZDDs and reordering: ZDD nodes are never moved. A ZDD variable is the caller's own
// number, ordered by value whatever the BDD order, so families stay valid across
// reorderings and a reordering may run while they are alive. To build a family from a BDD
// bottom-up (a ZDD variable per BDD level, increasing downwards), take ZDD variable
// topLevel() (or an increasing function of it) and walk with automatic reordering paused
// (ReorderPause), so that the levels cannot change under the walk; order() then maps the
// ZDD variables back to BDD variables.
// Single-threaded (managers on different threads are independent); every handle must be released
// before its manager is destroyed. Every failure is a std::logic_error with one of the kernel's
// fixed messages, and the manager stays usable after it. Memory: the store grows while operations
// need it and shrinks back at collectGarbage() and trim(), down to its start-up size when no handle
// is alive; the budget covers every allocation of the kernel.
#pragma once

#include "kernel/Bdd.h"
#include "kernel/Limits.h"
#include "kernel/ReorderOptions.h"
#include "kernel/Zdd.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace qdd {

namespace detail {
class Handle;
class Kernel;
} // namespace detail

class Manager
{
public:
    // maxMemoryBytes: budget for the node store, unique table and caches; 0 = no budget.
    explicit Manager(std::size_t maxMemoryBytes = 0);
    ~Manager();
    Manager(const Manager &) = delete;
    Manager &operator=(const Manager &) = delete;

    Bdd bddOne();
    Bdd bddZero();
    // Appends a new variable, last in the order (its level is its index); its index is
    // varCount() before the call.
    Bdd bddVar();
    // The projection of an existing variable; "Invalid argument." for index >= varCount().
    Bdd bddVar(unsigned index);
    // Appends count variables without creating nodes and returns the index of the first.
    unsigned addVars(unsigned count);
    unsigned varCount() const;

    // The order. levelOf and varAtLevel: "Invalid argument." past varCount().
    unsigned levelOf(unsigned var) const;
    unsigned varAtLevel(unsigned level) const;
    // The variable at each level, level 0 first (varCount() entries).
    std::vector<unsigned> order() const;
    // Moves every variable to the level varsByLevel gives it (a permutation of all
    // variables, else "Invalid argument."), by adjacent swaps: quadratic in the levels
    // between the first and last that change, in the worst case. A memory or node limit
    // that stops it is its failure ("Maximum memory exceeded.", qdd::NodeLimitExceeded,
    // ...), every function intact, in the order reached.
    void setOrder(const std::vector<unsigned> &varsByLevel);
    // Sifting now, within the options' bounds and the node limit. A memory shortage that
    // ends it early is its failure, every function intact, in the order reached (the
    // variable it was moving stays where it stopped, so the BDDs may be larger than before).
    void reorder();
    // Automatic reordering (off by default); see above for where it runs. A memory
    // shortage or the node limit only ends it early (the operation then goes on in the
    // order reached); the progress check's exceptions leave as they do from the operation.
    void setAutoReorder(bool on);
    bool autoReorder() const;
    // "Invalid argument." for maxGrowth < 1 or nextFactor <= 1.
    void setReorderOptions(const ReorderOptions &options);
    ReorderOptions reorderOptions() const;
    // Reorderings run so far (explicit and automatic, setOrder() not included), and the
    // swaps of adjacent levels they made.
    std::size_t reorderings() const;
    std::size_t reorderSwaps() const;

    Zdd zddEmpty(); // {}
    Zdd zddBase();  // {{}}
    // lo ∪ { S ∪ {var} : S ∈ hi }; var must be below kMaxZddVars and smaller than the top
    // variable of lo and of hi, else "Invalid argument.". An empty hi gives lo (zero
    // suppression).
    Zdd zddNode(unsigned var, const Zdd &lo, const Zdd &hi);

    // Frees dead nodes, clears the caches, and shrinks the store when the live nodes would
    // fill no more than a quarter of it.
    void collectGarbage();
    // The same, shrinking the store to the smallest size that holds the live nodes with
    // room to spare (the start-up size when no handle is alive).
    void trim();

    // Most nodes allocated at once, garbage included (0 = no limit, the default). An
    // operation that needs more, even after collecting, throws qdd::NodeLimitExceeded and
    // leaves the manager as it was; releasing the handles of the abandoned work and calling
    // collectGarbage() or trim() then frees its nodes.
    void setNodeLimit(std::size_t limit);
    std::size_t nodeLimit() const;

    // Runs check after every `everyNodes` nodes that operations and reorderings make (an
    // empty check: never), so that a caller can give up inside a long operation: an
    // exception check throws leaves the operation as a failed one does, its nodes garbage
    // for the next collection (a reordering stops between two swaps, every function intact).
    // The check must not use the manager.
    void setProgressCheck(std::function<void()> check, std::size_t everyNodes);

    // Counts bytes the caller holds outside the kernel (a run's lists and memos) against the
    // budget: "Maximum memory exceeded." when they do not fit beside what the kernel holds;
    // they are part of memoryInUse() until releaseMemory gives them back.
    void reserveMemory(std::size_t bytes);
    void releaseMemory(std::size_t bytes) noexcept;

    std::size_t liveNodes() const;      // nodes reachable from a handle, constants included
    std::size_t allocatedNodes() const; // nodes allocated now, garbage included, no terminal
    std::size_t peakNodes() const;      // most nodes allocated at once since construction
    std::size_t memoryInUse() const;    // bytes held by the kernel: store, tables, caches, stacks
    std::size_t maxMemory() const;

private:
    friend class Bdd;
    friend class Zdd;
    friend class detail::Handle;
    std::unique_ptr<detail::Kernel> m_kernel;
};

// Switches automatic reordering off for its lifetime, then back to what it was: for walks
// over a diagram's nodes (topVar(), high(), low()) that run BDD operations on the way.
class ReorderPause
{
public:
    explicit ReorderPause(Manager &manager) : m_manager(manager), m_was(manager.autoReorder())
    {
        m_manager.setAutoReorder(false);
    }
    ~ReorderPause() { m_manager.setAutoReorder(m_was); }
    ReorderPause(const ReorderPause &) = delete;
    ReorderPause &operator=(const ReorderPause &) = delete;

private:
    Manager &m_manager;
    bool m_was;
};

} // namespace qdd
