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
    return manager_ && edge_ == detail::kOne;
}

bool Bdd::isZero() const noexcept
{
    return manager_ && edge_ == detail::kZero;
}

bool Bdd::isConstant() const noexcept
{
    return manager_ && detail::indexOf(edge_) == 1;
}

Bdd Bdd::operator!() const
{
    kernel();
    return Bdd(manager_, edge_ ^ 1);
}

Bdd Bdd::operator&(const Bdd &other) const
{
    Kernel &k = kernel(other);
    const Edge f = edge_, g = other.edge_;
    return Bdd(manager_, k.run([&] { return bddops::conjunction(k, f, g); }));
}

Bdd Bdd::operator|(const Bdd &other) const
{
    // f | g = !(!f & !g)
    Kernel &k = kernel(other);
    const Edge f = edge_ ^ 1, g = other.edge_ ^ 1;
    return Bdd(manager_, k.run([&] { return bddops::conjunction(k, f, g) ^ 1; }));
}

Bdd Bdd::operator^(const Bdd &other) const
{
    Kernel &k = kernel(other);
    const Edge f = edge_, g = other.edge_;
    return Bdd(manager_, k.run([&] { return bddops::exclusiveOr(k, f, g); }));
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
    const Edge fe = edge_, ge = g.edge_, he = h.edge_;
    return Bdd(manager_, k.run([&] { return bddops::ifThenElse(k, fe, ge, he); }));
}

Bdd Bdd::cofactor(const Bdd &literal) const
{
    Kernel &k = kernel(literal);
    const Edge lit = literal.edge_;
    const detail::Node &n = k.store().node(detail::indexOf(lit));
    if (detail::indexOf(lit) == 1 || n.hi != detail::kOne || n.lo != detail::kZero) {
        detail::fail(detail::kInvalidArgument);
    }
    const Edge f = edge_;
    return Bdd(manager_, k.run([&] { return bddops::cofactor(k, f, lit); }));
}

unsigned Bdd::topVar() const
{
    return kernel().store().var(edge_);
}

Bdd Bdd::high() const
{
    const detail::Node &n = kernel().store().node(detail::indexOf(edge_));
    return isConstant() ? *this : Bdd(manager_, n.hi ^ (edge_ & 1));
}

Bdd Bdd::low() const
{
    const detail::Node &n = kernel().store().node(detail::indexOf(edge_));
    return isConstant() ? *this : Bdd(manager_, n.lo ^ (edge_ & 1));
}

std::size_t Bdd::nodeCount() const
{
    Kernel &k = kernel();
    return detail::guardMemory([&] { return detail::walks::nodeCount(k.store(), edge_, false); });
}

} // namespace qdd
