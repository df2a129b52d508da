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
    return m_manager && m_edge == detail::kZddEmpty;
}

bool Zdd::isBase() const noexcept
{
    return m_manager && m_edge == detail::kZddBase;
}

unsigned Zdd::topVar() const
{
    const unsigned var = kernel().store().var(m_edge);
    return detail::indexOf(m_edge) == 1 ? kConstIndex : var & ~detail::kZddBit;
}

Zdd Zdd::low() const
{
    const detail::Node &n = kernel().store().node(detail::indexOf(m_edge));
    return detail::indexOf(m_edge) == 1 ? *this : Zdd(m_manager, n.lo);
}

Zdd Zdd::high() const
{
    const detail::Node &n = kernel().store().node(detail::indexOf(m_edge));
    return Zdd(m_manager, detail::indexOf(m_edge) == 1 ? detail::kZddEmpty : n.hi);
}

Zdd Zdd::operator|(const Zdd &other) const
{
    Kernel &k = kernel(other);
    const Edge p = m_edge, q = other.m_edge;
    return Zdd(m_manager, k.run([&] { return zddops::unite(k, p, q); }));
}

Zdd Zdd::without(const Zdd &other) const
{
    Kernel &k = kernel(other);
    const Edge p = m_edge, q = other.m_edge;
    return Zdd(m_manager, k.run([&] { return zddops::without(k, p, q); }));
}

std::uint64_t Zdd::count() const
{
    Kernel &k = kernel();
    return detail::guardMemory([&] { return detail::walks::familySize(k, m_edge).sets; });
}

std::uint64_t Zdd::literalCount() const
{
    Kernel &k = kernel();
    return detail::guardMemory([&] { return detail::walks::familySize(k, m_edge).literals; });
}

std::size_t Zdd::nodeCount() const
{
    Kernel &k = kernel();
    return detail::guardMemory([&] { return detail::walks::nodeCount(k, m_edge, true); });
}

void Zdd::visitSets(SetCallback callback, void *context) const
{
    Kernel &k = kernel();
    detail::guardMemory([&] { detail::walks::forEachSet(k, m_edge, callback, context); });
}

} // namespace qdd
