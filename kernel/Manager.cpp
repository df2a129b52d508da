// Manager: constants, variables, ZDD nodes and the collection and memory queries.
#include "kernel/Manager.h"

#include "kernel/Kernel.h"
#include "kernel/ZddOps.h"

namespace qdd {

using detail::Edge;
using detail::fail;
using detail::kInvalidArgument;

namespace {

Edge projection(detail::Kernel &kernel, unsigned index)
{
    detail::NodeStore &store = kernel.store();
    return kernel.run([&] { return store.findOrAdd(index, detail::kOne, detail::kZero); });
}

} // namespace

Manager::Manager(std::size_t maxMemoryBytes)
{
    kernel_ = detail::guardMemory([&] { return std::make_unique<detail::Kernel>(maxMemoryBytes); });
}

Manager::~Manager() = default;

Bdd Manager::bddOne()
{
    return Bdd(this, detail::kOne);
}

Bdd Manager::bddZero()
{
    return Bdd(this, detail::kZero);
}

Bdd Manager::bddVar()
{
    if (kernel_->varCount >= kMaxVars) {
        fail(kInvalidArgument);
    }
    // The count goes up only once the projection exists, so a failure adds no variable.
    Bdd var(this, projection(*kernel_, kernel_->varCount));
    ++kernel_->varCount;
    return var;
}

Bdd Manager::bddVar(unsigned index)
{
    if (index >= kernel_->varCount) {
        fail(kInvalidArgument);
    }
    return Bdd(this, projection(*kernel_, index));
}

unsigned Manager::addVars(unsigned count)
{
    if (count > kMaxVars - kernel_->varCount) {
        fail(kInvalidArgument);
    }
    const unsigned first = kernel_->varCount;
    kernel_->varCount += count;
    return first;
}

unsigned Manager::varCount() const
{
    return kernel_->varCount;
}

Zdd Manager::zddEmpty()
{
    return Zdd(this, detail::kZddEmpty);
}

Zdd Manager::zddBase()
{
    return Zdd(this, detail::kZddBase);
}

Zdd Manager::zddNode(unsigned var, const Zdd &lo, const Zdd &hi)
{
    if (lo.manager_ != this || hi.manager_ != this || var >= lo.topVar() || var >= hi.topVar()) {
        fail(kInvalidArgument);
    }
    detail::NodeStore &store = kernel_->store();
    const Edge e =
        kernel_->run([&] { return detail::zddops::make(store, var, hi.edge_, lo.edge_); });
    return Zdd(this, e);
}

void Manager::collectGarbage()
{
    kernel_->collect(false);
}

std::size_t Manager::liveNodes() const
{
    return detail::guardMemory([&] { return kernel_->store().countLive(); });
}

std::size_t Manager::peakNodes() const
{
    return kernel_->store().peak();
}

std::size_t Manager::memoryInUse() const
{
    return kernel_->memoryInUse();
}

std::size_t Manager::maxMemory() const
{
    return kernel_->maxMemory();
}

} // namespace qdd
