// Bdd: reference-counted handle of one Boolean function of a Manager. A handle holds one
// reference to its root node; nodes that no handle reaches are reclaimed by the manager's
// garbage collection. Equal functions of one manager have equal handles (canonical form
// with complement edges), so operator== and getNode() compare functions in constant time.
#pragma once

#include "kernel/Handle.h"
#include "kernel/Limits.h"

#include <cstddef>
#include <cstdint>

namespace qdd {

class Manager;

class Bdd : private detail::Handle
{
public:
    Bdd() noexcept = default; // null handle
    Bdd(const Bdd &other) noexcept = default;
    Bdd(Bdd &&other) noexcept = default;
    Bdd &operator=(const Bdd &other) noexcept = default;
    Bdd &operator=(Bdd &&other) noexcept = default;
    ~Bdd() = default;

    bool isNull() const noexcept { return m_manager == nullptr; }
    bool isOne() const noexcept;
    bool isZero() const noexcept;
    bool isConstant() const noexcept;

    bool operator==(const Bdd &other) const noexcept
    {
        return m_manager == other.m_manager && m_edge == other.m_edge;
    }
    bool operator!=(const Bdd &other) const noexcept { return !(*this == other); }

    // Complement: flips the complement bit of the root edge, creates no node.
    Bdd operator!() const;
    Bdd operator&(const Bdd &other) const;
    Bdd operator|(const Bdd &other) const;
    Bdd operator^(const Bdd &other) const;
    Bdd &operator&=(const Bdd &other);
    Bdd &operator|=(const Bdd &other);
    Bdd &operator^=(const Bdd &other);

    // this ? g : h
    Bdd ite(const Bdd &g, const Bdd &h) const;
    // literal is a variable (gives f with x = 1) or its complement (f with x = 0);
    // anything else throws "Invalid argument.".
    Bdd cofactor(const Bdd &literal) const;

    // Variable index of the root; kConstIndex for a constant.
    unsigned topVar() const;
    // Level of the root's variable in the current order; kConstIndex for a constant.
    unsigned topLevel() const;
    // Cofactors by the root's own variable, complement bit applied; a constant gives itself.
    Bdd high() const;
    Bdd low() const;

    // Memo key: equal functions give equal keys, f and !f different ones; 0 for a null
    // handle. Stable while some handle keeps the function alive.
    std::uintptr_t getNode() const noexcept { return m_edge; }
    // Nodes of the DAG, the constant included.
    std::size_t nodeCount() const;
    Manager *manager() const noexcept { return m_manager; }

private:
    friend class Manager;
    Bdd(Manager *manager, std::uint32_t edge) noexcept : Handle(manager, edge) {}
};

} // namespace qdd
