// Zdd operations: argument checks, then one top-level kernel operation or walk each.
#include "kernel/Zdd.h"

#include "kernel/DagWalks.h"
#include "kernel/Kernel.h"
#include "kernel/Manager.h"
#include "kernel/ZddOps.h"

namespace qdd {

using detail::Edge;
using detail::Kernel;

namespace zddops = detail::zddops;

bool Zdd::isEmpty() const noexcept
{
    return manager_ && edge_ == detail::kZddEmpty;
}

bool Zdd::isBase() const noexcept
{
    return manager_ && edge_ == detail::kZddBase;
}

unsigned Zdd::topVar() const
{
    return kernel().store().var(edge_);
}

Zdd Zdd::low() const
{
    const detail::Node &n = kernel().store().node(detail::indexOf(edge_));
    return detail::indexOf(edge_) == 1 ? *this : Zdd(manager_, n.lo);
}

Zdd Zdd::high() const
{
    const detail::Node &n = kernel().store().node(detail::indexOf(edge_));
    return Zdd(manager_, detail::indexOf(edge_) == 1 ? detail::kZddEmpty : n.hi);
}

Zdd Zdd::operator|(const Zdd &other) const
{
    Kernel &k = kernel(other);
    const Edge p = edge_, q = other.edge_;
    return Zdd(manager_, k.run([&] { return zddops::unite(k, p, q); }));
}

Zdd Zdd::without(const Zdd &other) const
{
    Kernel &k = kernel(other);
    const Edge p = edge_, q = other.edge_;
    return Zdd(manager_, k.run([&] { return zddops::without(k, p, q); }));
}

std::uint64_t Zdd::count() const
{
    Kernel &k = kernel();
    return detail::guardMemory([&] { return detail::walks::familySize(k.store(), edge_).sets; });
}

std::uint64_t Zdd::literalCount() const
{
    Kernel &k = kernel();
    return detail::guardMemory(
        [&] { return detail::walks::familySize(k.store(), edge_).literals; });
}

std::size_t Zdd::nodeCount() const
{
    Kernel &k = kernel();
    return detail::guardMemory([&] { return detail::walks::nodeCount(k.store(), edge_, true); });
}

void Zdd::visitSets(SetCallback callback, void *context) const
{
    Kernel &k = kernel();
    detail::guardMemory([&] { detail::walks::forEachSet(k.store(), edge_, callback, context); });
}

} // namespace qdd
