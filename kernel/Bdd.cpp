#include "kernel/Bdd.h"

#include "kernel/BddOps.h"
#include "kernel/DagWalks.h"
#include "kernel/Kernel.h"
#include "kernel/Manager.h"

#include <utility>

namespace qdd {

using detail::Edge;
using detail::fail;
using detail::kInvalidArgument;

namespace bddops = detail::bddops;

Bdd::Bdd(Manager *manager, std::uint32_t edge) noexcept : manager_(manager), edge_(edge)
{
    manager_->kernel_->store().ref(edge_);
}

Bdd::Bdd(const Bdd &other) noexcept : manager_(other.manager_), edge_(other.edge_)
{
    if (manager_) {
        manager_->kernel_->store().ref(edge_);
    }
}

Bdd::Bdd(Bdd &&other) noexcept : manager_(other.manager_), edge_(other.edge_)
{
    other.manager_ = nullptr;
    other.edge_ = 0;
}

Bdd &Bdd::operator=(const Bdd &other) noexcept
{
    Bdd copy(other);
    std::swap(manager_, copy.manager_);
    std::swap(edge_, copy.edge_);
    return *this;
}

Bdd &Bdd::operator=(Bdd &&other) noexcept
{
    Bdd moved(std::move(other));
    std::swap(manager_, moved.manager_);
    std::swap(edge_, moved.edge_);
    return *this;
}

Bdd::~Bdd()
{
    if (manager_) {
        manager_->kernel_->store().deref(edge_);
    }
}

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

namespace {

void requireSameManager(const Manager *a, const Manager *b)
{
    if (a == nullptr || a != b) {
        fail(kInvalidArgument);
    }
}

} // namespace

Bdd Bdd::operator!() const
{
    requireSameManager(manager_, manager_);
    return Bdd(manager_, edge_ ^ 1);
}

Bdd Bdd::operator&(const Bdd &other) const
{
    requireSameManager(manager_, other.manager_);
    detail::Kernel &k = *manager_->kernel_;
    const Edge f = edge_, g = other.edge_;
    return Bdd(manager_, k.run([&] { return bddops::conjunction(k, f, g); }));
}

Bdd Bdd::operator|(const Bdd &other) const
{
    requireSameManager(manager_, other.manager_);
    detail::Kernel &k = *manager_->kernel_;
    const Edge f = edge_ ^ 1, g = other.edge_ ^ 1;
    return Bdd(manager_, k.run([&] { return bddops::conjunction(k, f, g) ^ 1; }));
}

Bdd Bdd::operator^(const Bdd &other) const
{
    requireSameManager(manager_, other.manager_);
    detail::Kernel &k = *manager_->kernel_;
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

Bdd Bdd::Ite(const Bdd &g, const Bdd &h) const
{
    requireSameManager(manager_, g.manager_);
    requireSameManager(manager_, h.manager_);
    detail::Kernel &k = *manager_->kernel_;
    const Edge fe = edge_, ge = g.edge_, he = h.edge_;
    return Bdd(manager_, k.run([&] { return bddops::ifThenElse(k, fe, ge, he); }));
}

Bdd Bdd::Cofactor(const Bdd &literal) const
{
    requireSameManager(manager_, literal.manager_);
    detail::Kernel &k = *manager_->kernel_;
    const Edge lit = literal.edge_;
    const detail::Node &n = k.store().node(detail::indexOf(lit));
    if (detail::indexOf(lit) == 1 || n.hi != detail::kOne || n.lo != detail::kZero) {
        fail(kInvalidArgument);
    }
    const Edge f = edge_;
    return Bdd(manager_, k.run([&] { return bddops::cofactor(k, f, lit); }));
}

unsigned Bdd::NodeReadIndex() const
{
    requireSameManager(manager_, manager_);
    return manager_->kernel_->store().var(edge_);
}

Bdd Bdd::Then() const
{
    requireSameManager(manager_, manager_);
    if (isConstant()) {
        return *this;
    }
    const detail::Node &n = manager_->kernel_->store().node(detail::indexOf(edge_));
    return Bdd(manager_, n.hi ^ (edge_ & 1));
}

Bdd Bdd::Else() const
{
    requireSameManager(manager_, manager_);
    if (isConstant()) {
        return *this;
    }
    const detail::Node &n = manager_->kernel_->store().node(detail::indexOf(edge_));
    return Bdd(manager_, n.lo ^ (edge_ & 1));
}

std::size_t Bdd::nodeCount() const
{
    requireSameManager(manager_, manager_);
    try {
        return detail::walks::nodeCount(manager_->kernel_->store(), edge_, false);
    } catch (const std::bad_alloc &) {
        fail(detail::kOutOfMemory);
    }
}

} // namespace qdd
