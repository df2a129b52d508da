// Bdd operations: argument checks, then one top-level kernel operation each.
#include "kernel/Bdd.h"

#include "kernel/BddOps.h"
#include "kernel/DagWalks.h"
#include "kernel/Kernel.h"
#include "kernel/Manager.h"

namespace qdd {

using detail::Edge;
using detail::Kernel;

namespace bddops = detail::bddops;

bool Bdd::isOne() const noexcept
{
    return m_manager && m_edge == detail::kOne;
}

bool Bdd::isZero() const noexcept
{
    return m_manager && m_edge == detail::kZero;
}

bool Bdd::isConstant() const noexcept
{
    return m_manager && detail::indexOf(m_edge) == 1;
}

Bdd Bdd::operator!() const
{
    kernel();
    return Bdd(m_manager, m_edge ^ 1);
}

Bdd Bdd::operator&(const Bdd &other) const
{
    Kernel &k = kernel(other);
    const Edge f = m_edge, g = other.m_edge;
    return Bdd(m_manager, k.run([&] { return bddops::conjunction(k, f, g); }, true));
}

Bdd Bdd::operator|(const Bdd &other) const
{
    // f | g = !(!f & !g)
    Kernel &k = kernel(other);
    const Edge f = m_edge ^ 1, g = other.m_edge ^ 1;
    return Bdd(m_manager, k.run([&] { return bddops::conjunction(k, f, g) ^ 1; }, true));
}

Bdd Bdd::operator^(const Bdd &other) const
{
    Kernel &k = kernel(other);
    const Edge f = m_edge, g = other.m_edge;
    return Bdd(m_manager, k.run([&] { return bddops::exclusiveOr(k, f, g); }, true));
}

Bdd &Bdd::operator&=(const Bdd &other)
{
    return *this = *this & other;
}

Bdd &Bdd::operator|=(const Bdd &other)
{
    return *this = *this | other;
}

Bdd &Bdd::operator^=(const Bdd &other)
{
    return *this = *this ^ other;
}

Bdd Bdd::ite(const Bdd &g, const Bdd &h) const
{
    Kernel &k = kernel(g, h);
    const Edge fe = m_edge, ge = g.m_edge, he = h.m_edge;
    return Bdd(m_manager, k.run([&] { return bddops::ifThenElse(k, fe, ge, he); }, true));
}

Bdd Bdd::cofactor(const Bdd &literal) const
{
    Kernel &k = kernel(literal);
    const Edge lit = literal.m_edge;
    const detail::Node &n = k.store().node(detail::indexOf(lit));
    if (detail::indexOf(lit) == 1 || n.hi != detail::kOne || n.lo != detail::kZero) {
        detail::fail(detail::kInvalidArgument);
    }
    const Edge f = m_edge;
    return Bdd(m_manager, k.run([&] { return bddops::cofactor(k, f, lit); }, true));
}

unsigned Bdd::topVar() const
{
    Kernel &k = kernel();
    const unsigned level = k.store().var(m_edge);
    return detail::indexOf(m_edge) == 1 ? kConstIndex : k.order().varAt(level);
}

unsigned Bdd::topLevel() const
{
    return kernel().store().var(m_edge);
}

Bdd Bdd::high() const
{
    const detail::Node &n = kernel().store().node(detail::indexOf(m_edge));
    return isConstant() ? *this : Bdd(m_manager, n.hi ^ (m_edge & 1));
}

Bdd Bdd::low() const
{
    const detail::Node &n = kernel().store().node(detail::indexOf(m_edge));
    return isConstant() ? *this : Bdd(m_manager, n.lo ^ (m_edge & 1));
}

std::size_t Bdd::nodeCount() const
{
    Kernel &k = kernel();
    return detail::guardMemory([&] { return detail::walks::nodeCount(k, m_edge, false); });
}

} // namespace qdd
