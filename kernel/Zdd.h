// Zdd: reference-counted handle of a family of sets of plain unsigned variables, as a
// zero-suppressed decision diagram of its Manager (in the BDDs' node store, but never one
// node with a BDD; variables independent of the BDD variables, ordered by value, never
// moved by a reordering). Equal families of one manager have equal handles.
#pragma once

#include "kernel/Handle.h"
#include "kernel/Limits.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace qdd {

class Manager;

class Zdd : private detail::Handle
{
public:
    Zdd() noexcept = default; // null handle
    Zdd(const Zdd &other) noexcept = default;
    Zdd(Zdd &&other) noexcept = default;
    Zdd &operator=(const Zdd &other) noexcept = default;
    Zdd &operator=(Zdd &&other) noexcept = default;
    ~Zdd() = default;

    bool isNull() const noexcept { return m_manager == nullptr; }
    bool isEmpty() const noexcept; // {}
    bool isBase() const noexcept;  // {{}}

    bool operator==(const Zdd &other) const noexcept
    {
        return m_manager == other.m_manager && m_edge == other.m_edge;
    }
    bool operator!=(const Zdd &other) const noexcept { return !(*this == other); }

    // Smallest variable occurring in a set; kConstIndex for the two terminals.
    unsigned topVar() const;
    // The sets without topVar, and the sets with it (topVar removed). For a terminal low()
    // is the terminal itself and high() the empty family.
    Zdd low() const;
    Zdd high() const;

    Zdd operator|(const Zdd &other) const; // union
    // { S in this : no T in other with T a subset of S }
    Zdd without(const Zdd &other) const;
    // Number of sets and sum of the set sizes, both saturating at UINT64_MAX.
    std::uint64_t count() const;
    std::uint64_t literalCount() const;

    std::uintptr_t getNode() const noexcept { return m_edge; }
    // Nodes of the DAG, each terminal reached counted once.
    std::size_t nodeCount() const;
    Manager *manager() const noexcept { return m_manager; }

    // Calls visit(const unsigned *vars, std::size_t n) once per set, vars ascending. Sets
    // come in lexicographic order of their ascending variable sequences, a proper prefix
    // first (so the empty set, if present, comes first). Iterative: no depth limit. The
    // visitor may use the manager; the family stays alive through this handle.
    template <class F> void forEachSet(F &&visit) const
    {
        using Fn = std::remove_reference_t<F>;
        visitSets([](void *context, const unsigned *vars,
                     std::size_t n) { (*static_cast<Fn *>(context))(vars, n); },
                  const_cast<void *>(static_cast<const void *>(std::addressof(visit))));
    }

private:
    friend class Manager;
    using SetCallback = void (*)(void *context, const unsigned *vars, std::size_t n);
    Zdd(Manager *manager, std::uint32_t edge) noexcept : Handle(manager, edge) {}
    void visitSets(SetCallback callback, void *context) const;
};

} // namespace qdd
