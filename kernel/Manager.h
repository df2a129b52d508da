// Manager: owner of one node store shared by all BDDs and ZDDs it creates, with its unique
// table, computed cache and memory budget. Variables are plain indices (the order is the
// index order, never changed) and cost nothing while no node refers to them.
// Single-threaded (managers on different threads are independent); every handle must be released
// before its manager is destroyed. Every failure is a std::logic_error with one of the kernel's
// fixed messages, and the manager stays usable after it. Memory: the store grows while operations
// need it and shrinks back at collectGarbage() and trim(), down to its start-up size when no handle
// is alive; the budget covers every allocation of the kernel.
#pragma once

#include "kernel/Bdd.h"
#include "kernel/Limits.h"
#include "kernel/Zdd.h"

#include <cstddef>
#include <functional>
#include <memory>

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
    // Appends a new variable, last in the order; its index is varCount() before the call.
    Bdd bddVar();
    // The projection of an existing variable; "Invalid argument." for index >= varCount().
    Bdd bddVar(unsigned index);
    // Appends count variables without creating nodes and returns the index of the first.
    unsigned addVars(unsigned count);
    unsigned varCount() const;

    Zdd zddEmpty(); // {}
    Zdd zddBase();  // {{}}
    // lo ∪ { S ∪ {var} : S ∈ hi }; var must be smaller than the top variable of lo and of
    // hi, else "Invalid argument.". An empty hi gives lo (zero suppression).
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

    // Runs check after every `everyNodes` nodes that operations make (an empty check: never),
    // so that a caller can give up inside a long operation: an exception check throws leaves
    // the operation as a failed one does, its nodes garbage for the next collection.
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

} // namespace qdd
