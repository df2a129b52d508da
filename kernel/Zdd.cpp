#include "kernel/Zdd.h"

#include "kernel/DagWalks.h"
#include "kernel/Kernel.h"
#include "kernel/Manager.h"
#include "kernel/ZddOps.h"

#include <utility>

namespace qdd {

using detail::Edge;
using detail::fail;
using detail::kInvalidArgument;

namespace zddops = detail::zddops;

Zdd::Zdd(Manager *manager, std::uint32_t edge) noexcept : manager_(manager), edge_(edge)
{
    manager_->kernel_->store().ref(edge_);
}

Zdd::Zdd(const Zdd &other) noexcept : manager_(other.manager_), edge_(other.edge_)
{
    if (manager_) {
        manager_->kernel_->store().ref(edge_);
    }
}

Zdd::Zdd(Zdd &&other) noexcept : manager_(other.manager_), edge_(other.edge_)
{
    other.manager_ = nullptr;
    other.edge_ = 0;
}

Zdd &Zdd::operator=(const Zdd &other) noexcept
{
    Zdd copy(other);
    std::swap(manager_, copy.manager_);
    std::swap(edge_, copy.edge_);
    return *this;
}

Zdd &Zdd::operator=(Zdd &&other) noexcept
{
    Zdd moved(std::move(other));
    std::swap(manager_, moved.manager_);
    std::swap(edge_, moved.edge_);
    return *this;
}

Zdd::~Zdd()
{
    if (manager_) {
        manager_->kernel_->store().deref(edge_);
    }
}

bool Zdd::isEmpty() const noexcept
{
    return manager_ && edge_ == detail::kZddEmpty;
}

bool Zdd::isBase() const noexcept
{
    return manager_ && edge_ == detail::kZddBase;
}

namespace {

void requireSameManager(const Manager *a, const Manager *b)
{
    if (a == nullptr || a != b) {
        fail(kInvalidArgument);
    }
}

} // namespace

unsigned Zdd::topVar() const
{
    requireSameManager(manager_, manager_);
    return manager_->kernel_->store().var(edge_);
}

Zdd Zdd::lo() const
{
    requireSameManager(manager_, manager_);
    if (detail::indexOf(edge_) == 1) {
        return *this;
    }
    return Zdd(manager_, manager_->kernel_->store().node(detail::indexOf(edge_)).lo);
}

Zdd Zdd::hi() const
{
    requireSameManager(manager_, manager_);
    if (detail::indexOf(edge_) == 1) {
        return Zdd(manager_, detail::kZddEmpty);
    }
    return Zdd(manager_, manager_->kernel_->store().node(detail::indexOf(edge_)).hi);
}

Zdd Zdd::operator|(const Zdd &other) const
{
    requireSameManager(manager_, other.manager_);
    detail::Kernel &k = *manager_->kernel_;
    const Edge p = edge_, q = other.edge_;
    return Zdd(manager_, k.run([&] { return zddops::unite(k, p, q); }));
}

Zdd Zdd::without(const Zdd &other) const
{
    requireSameManager(manager_, other.manager_);
    detail::Kernel &k = *manager_->kernel_;
    const Edge p = edge_, q = other.edge_;
    return Zdd(manager_, k.run([&] { return zddops::without(k, p, q); }));
}

std::uint64_t Zdd::count() const
{
    requireSameManager(manager_, manager_);
    try {
        return detail::walks::familySize(manager_->kernel_->store(), edge_).sets;
    } catch (const std::bad_alloc &) {
        fail(detail::kOutOfMemory);
    }
}

std::uint64_t Zdd::literalCount() const
{
    requireSameManager(manager_, manager_);
    try {
        return detail::walks::familySize(manager_->kernel_->store(), edge_).literals;
    } catch (const std::bad_alloc &) {
        fail(detail::kOutOfMemory);
    }
}

std::size_t Zdd::nodeCount() const
{
    requireSameManager(manager_, manager_);
    try {
        return detail::walks::nodeCount(manager_->kernel_->store(), edge_, true);
    } catch (const std::bad_alloc &) {
        fail(detail::kOutOfMemory);
    }
}

void Zdd::visitSets(SetCallback callback, void *context) const
{
    requireSameManager(manager_, manager_);
    try {
        detail::walks::forEachSet(manager_->kernel_->store(), edge_, callback, context);
    } catch (const std::bad_alloc &) {
        fail(detail::kOutOfMemory);
    }
}

} // namespace qdd
