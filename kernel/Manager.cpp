// Manager: constants, variables and their order, reordering, ZDD nodes, the node limit and
// the collection and memory queries.
#include "kernel/Manager.h"

#include "kernel/Kernel.h"
#include "kernel/ZddOps.h"

#include <algorithm>

namespace qdd {

using detail::Edge;
using detail::fail;
using detail::kInvalidArgument;

namespace {

Edge projection(detail::Kernel &kernel, unsigned index)
{
    detail::NodeStore &store = kernel.store();
    return kernel.run([&] {
        return store.findOrAdd(kernel.order().levelOf(index), detail::kOne, detail::kZero);
    });
}

} // namespace

Manager::Manager(std::size_t maxMemoryBytes)
{
    m_kernel =
        detail::guardMemory([&] { return std::make_unique<detail::Kernel>(maxMemoryBytes); });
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
    if (m_kernel->varCount() >= kMaxVars) {
        fail(kInvalidArgument);
    }
    // The count goes up only once the projection exists, so a failure adds no variable.
    Bdd var(this, projection(*m_kernel, m_kernel->varCount()));
    m_kernel->addVars(1);
    return var;
}

Bdd Manager::bddVar(unsigned index)
{
    if (index >= m_kernel->varCount()) {
        fail(kInvalidArgument);
    }
    return Bdd(this, projection(*m_kernel, index));
}

unsigned Manager::addVars(unsigned count)
{
    if (count > kMaxVars - m_kernel->varCount()) {
        fail(kInvalidArgument);
    }
    const unsigned first = m_kernel->varCount();
    m_kernel->addVars(count);
    return first;
}

unsigned Manager::varCount() const
{
    return m_kernel->varCount();
}

unsigned Manager::levelOf(unsigned var) const
{
    if (var >= m_kernel->varCount()) {
        fail(kInvalidArgument);
    }
    return m_kernel->order().levelOf(var);
}

unsigned Manager::varAtLevel(unsigned level) const
{
    if (level >= m_kernel->varCount()) {
        fail(kInvalidArgument);
    }
    return m_kernel->order().varAt(level);
}

std::vector<unsigned> Manager::order() const
{
    const unsigned count = m_kernel->varCount();
    return detail::guardMemory([&] {
        std::vector<unsigned> vars(count);
        for (unsigned l = 0; l < count; ++l) {
            vars[l] = m_kernel->order().varAt(l);
        }
        return vars;
    });
}

void Manager::setOrder(const std::vector<unsigned> &varsByLevel)
{
    const unsigned count = m_kernel->varCount();
    if (varsByLevel.size() != count) {
        fail(kInvalidArgument);
    }
    detail::guardMemory([&] {
        {
            detail::ScratchVector<std::uint8_t> seen(
                count, 0, detail::ScratchAllocator<std::uint8_t>(*m_kernel));
            for (const unsigned var : varsByLevel) {
                if (var >= count || seen[var]) {
                    fail(kInvalidArgument);
                }
                seen[var] = 1;
            }
        }
        if (const char *stopped = m_kernel->setOrder(varsByLevel)) {
            fail(stopped);
        }
    });
}

void Manager::reorder()
{
    detail::guardMemory([&] {
        if (const char *stopped = m_kernel->reorder(false)) {
            fail(stopped);
        }
    });
}

void Manager::setAutoReorder(bool on)
{
    m_kernel->setAutoReorder(on);
}

bool Manager::autoReorder() const
{
    return m_kernel->autoReorder();
}

void Manager::setReorderOptions(const ReorderOptions &options)
{
    m_kernel->setReorderOptions(options);
}

ReorderOptions Manager::reorderOptions() const
{
    return m_kernel->reorderOptions();
}

std::size_t Manager::reorderings() const
{
    return m_kernel->reorderings();
}

std::size_t Manager::reorderSwaps() const
{
    return m_kernel->reorderSwaps();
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
    if (lo.m_manager != this || hi.m_manager != this || var >= kMaxZddVars || var >= lo.topVar() ||
        var >= hi.topVar()) {
        fail(kInvalidArgument);
    }
    detail::NodeStore &store = m_kernel->store();
    const Edge e = m_kernel->run(
        [&] { return detail::zddops::make(store, detail::kZddBit | var, hi.m_edge, lo.m_edge); });
    return Zdd(this, e);
}

void Manager::collectGarbage()
{
    detail::guardMemory([&] { m_kernel->trim(false); });
}

void Manager::trim()
{
    detail::guardMemory([&] { m_kernel->trim(true); });
}

void Manager::setNodeLimit(std::size_t limit)
{
    m_kernel->setNodeLimit(std::uint32_t(std::min<std::size_t>(limit, detail::kMaxNodes)));
}

void Manager::setProgressCheck(std::function<void()> check, std::size_t everyNodes)
{
    m_kernel->setProgressCheck(std::move(check),
                               std::uint32_t(std::min<std::size_t>(everyNodes, detail::kMaxNodes)));
}

void Manager::reserveMemory(std::size_t bytes)
{
    m_kernel->charge(bytes);
}

void Manager::releaseMemory(std::size_t bytes) noexcept
{
    m_kernel->refund(bytes);
}

std::size_t Manager::nodeLimit() const
{
    return m_kernel->store().nodeLimit();
}

std::size_t Manager::allocatedNodes() const
{
    return m_kernel->store().usedCount();
}

std::size_t Manager::liveNodes() const
{
    return detail::guardMemory([&] { return m_kernel->countLive(); });
}

std::size_t Manager::peakNodes() const
{
    return m_kernel->store().peak();
}

std::size_t Manager::memoryInUse() const
{
    return m_kernel->memoryInUse();
}

std::size_t Manager::maxMemory() const
{
    return m_kernel->maxMemory();
}

} // namespace qdd
