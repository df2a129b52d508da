// Failures at the kernel's limits: the memory budget, the recursion bound and allocation
// failure. Each must surface as the documented message and leave the manager usable with
// every live handle intact.
#include "KernelTestSupport.h"
#include "TruthTable.h"

#include "kernel/Manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <pthread.h>
#include <vector>

using namespace qddtest;
using qdd::Bdd;
using qdd::Manager;
using qdd::Zdd;

// Allocation failure on demand: while armed, every allocation of at least
// kFailingSize bytes throws, as a large allocation does when memory runs out (the kernel's
// tables and per-call memos are large; exception objects and test bookkeeping are not).
namespace {
bool failLargeAllocations = false;
constexpr std::size_t kFailingSize = 64 * 1024;

void *allocate(std::size_t size, std::size_t alignment = 0)
{
    if (failLargeAllocations && size >= kFailingSize) {
        throw std::bad_alloc();
    }
    size = size ? size : 1;
    void *p = alignment
                  ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                  : std::malloc(size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
} // namespace

void *operator new(std::size_t size, std::align_val_t alignment)
{
    return allocate(size, std::size_t(alignment));
}
void *operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocate(size, std::size_t(alignment));
}
void operator delete(void *p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

void *operator new(std::size_t size)
{
    return allocate(size);
}
void *operator new[](std::size_t size)
{
    return allocate(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return operator new(size, std::nothrow);
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

namespace {

// What statement threw (as the kernel's message), with allocation failure armed while it
// runs; "" if it did not throw.
template <class F> std::string failureWithoutMemory(F &&statement)
{
    std::string message;
    failLargeAllocations = true;
    try {
        statement();
    } catch (const std::logic_error &e) {
        failLargeAllocations = false;
        message = e.what();
    }
    failLargeAllocations = false;
    return message;
}

// OR over i < n of (x_i AND x_{n+i}) in the order x_0 .. x_{2n-1}: about 2^(n+1) nodes.
Bdd pairedDisjunction(Manager &m, unsigned n)
{
    Bdd f = m.bddZero();
    for (unsigned i = 0; i < n; ++i) {
        f |= m.bddVar(i) & m.bddVar(n + i);
    }
    return f;
}

Table pairedDisjunctionTable(unsigned n)
{
    Table t;
    for (unsigned i = 0; i < n; ++i) {
        t |= varTable(2 * n, i) & varTable(2 * n, n + i);
    }
    return t;
}

TEST(MemoryBudget, ExceedingTheBudgetFailsAndLeavesTheManagerUsable)
{
    Manager m(2 * 1024 * 1024);
    EXPECT_EQ(m.maxMemory(), 2u * 1024 * 1024);
    m.addVars(48);
    const Bdd small = pairedDisjunction(m, 4);
    EXPECT_KERNEL_ERROR(pairedDisjunction(m, 24), "Maximum memory exceeded.");
    EXPECT_LE(m.memoryInUse(), m.maxMemory());
    EXPECT_EQ(tableOf(8, small), pairedDisjunctionTable(4));
    // After the failure the kernel can still use all the room the budget gives.
    const Bdd medium = pairedDisjunction(m, 12);
    EXPECT_EQ(medium.nodeCount(), pairedDisjunction(m, 12).nodeCount());
    EXPECT_TRUE(medium.cofactor(m.bddVar(0)).cofactor(m.bddVar(12)).isOne());
    EXPECT_TRUE(pairedDisjunction(m, 4) == small);
    EXPECT_LE(m.memoryInUse(), m.maxMemory());
}

TEST(MemoryBudget, BudgetBelowTheSmallestStoreIsRefused)
{
    EXPECT_KERNEL_ERROR(Manager(1000), "Maximum memory exceeded.");
    Manager unlimited;
    EXPECT_EQ(unlimited.maxMemory(), 0u);
}

TEST(MemoryBudget, AllocationFailureBecomesOutOfMemory)
{
    Manager m;
    m.addVars(40);
    const Bdd small = pairedDisjunction(m, 4);
    // Large enough for the walks' tables and the enumeration's buffer to be large.
    Bdd large = pairedDisjunction(m, 13);
    Zdd all = m.zddBase();
    for (unsigned v = 20000; v-- > 0;) {
        all = m.zddNode(v, m.zddEmpty(), all);
    }

    // Growing the store fails, in the middle of an operation and again after collecting.
    EXPECT_EQ(failureWithoutMemory([&] { pairedDisjunction(m, 20); }), "Out of memory.");
    EXPECT_EQ(failureWithoutMemory([&] { large.nodeCount(); }), "Out of memory.");
    EXPECT_EQ(failureWithoutMemory([&] { all.count(); }), "Out of memory.");
    EXPECT_EQ(failureWithoutMemory([&] { all.forEachSet([](const unsigned *, std::size_t) {}); }),
              "Out of memory.");

    EXPECT_EQ(tableOf(8, small), pairedDisjunctionTable(4));
    EXPECT_TRUE(pairedDisjunction(m, 13) == large);
    EXPECT_EQ(all.count(), 1u);
    EXPECT_EQ(all.literalCount(), 20000u);
    const Bdd big = pairedDisjunction(m, 18);
    EXPECT_TRUE(big.cofactor(m.bddVar(17)).cofactor(m.bddVar(35)).isOne());
}

// Functions over x_0 .. x_{n-1} whose operations descend through every variable:
// the parity of all of them and their conjunction, both built with shallow steps.
struct DeepPair
{
    Bdd parity;
    Bdd conjunction;
};

DeepPair deepPair(Manager &m, unsigned n)
{
    Bdd parity = m.bddVar(n - 1), conjunction = m.bddVar(n - 1);
    for (unsigned v = n - 1; v-- > 0;) {
        parity = m.bddVar(v) ^ parity;
        conjunction = m.bddVar(v) & conjunction;
    }
    return {parity, conjunction};
}

// Evaluates f under an assignment of all its variables.
bool valueAt(Bdd f, const std::vector<bool> &assignment)
{
    while (!f.isConstant()) {
        f = assignment[f.topVar()] ? f.high() : f.low();
    }
    return f.isOne();
}

// A chain family {{first, ..., last}}.
Zdd chain(Manager &m, unsigned first, unsigned last)
{
    Zdd z = m.zddBase();
    for (unsigned v = last + 1; v-- > first;) {
        z = m.zddNode(v, m.zddEmpty(), z);
    }
    return z;
}

TEST(RecursionDepth, DeepOperationsFailCleanly)
{
    const unsigned n = qdd::kMaxDepth + 64;
    Manager m;
    m.addVars(n + 1);
    const DeepPair d = deepPair(m, n);
    const Bdd extra = m.bddVar(n);
    const Zdd full = chain(m, 0, n - 1), shorter = chain(m, 0, n - 2);
    const char *depth = "Maximum recursion depth exceeded.";

    EXPECT_KERNEL_ERROR(d.parity & d.conjunction, depth);
    EXPECT_KERNEL_ERROR(d.parity | d.conjunction, depth);
    EXPECT_KERNEL_ERROR(d.parity ^ d.conjunction, depth);
    EXPECT_KERNEL_ERROR(d.parity.ite(d.conjunction, extra), depth);
    EXPECT_KERNEL_ERROR(d.parity.cofactor(m.bddVar(n - 1)), depth);
    EXPECT_KERNEL_ERROR(full | shorter, depth);
    EXPECT_KERNEL_ERROR(full.without(shorter | m.zddNode(n, m.zddEmpty(), m.zddBase())), depth);

    // Walks are iterative, and the manager carries on.
    EXPECT_EQ(d.parity.nodeCount(), n + 1);
    EXPECT_EQ(full.count(), 1u);
    EXPECT_EQ(full.literalCount(), n);
    EXPECT_EQ((full | m.zddBase()).count(), 2u);
    std::vector<bool> ones(n + 1, true);
    EXPECT_EQ(valueAt(d.parity, ones), n % 2 == 1);
    EXPECT_TRUE(valueAt(d.conjunction, ones));
    const Bdd x = m.bddVar(0), y = m.bddVar(1);
    EXPECT_TRUE(((x & y) | (x & !y)) == x);
}

// The deepest allowed operations, run on a thread with a 1 MiB stack (the smallest
// default among the supported platforms). Sanitizers enlarge every frame, so there the
// thread gets 8 MiB.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kStack = 8u << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kStack = 8u << 20;
#else
constexpr std::size_t kStack = 1u << 20;
#endif
#else
constexpr std::size_t kStack = 1u << 20;
#endif

struct DeepRun
{
    Manager *m;
    const DeepPair *d;
    const Bdd *extra;
    Bdd results[4];
};

void *runDeep(void *arg)
{
    DeepRun &run = *static_cast<DeepRun *>(arg);
    run.results[0] = run.d->parity & run.d->conjunction;
    run.results[1] = run.d->parity ^ run.d->conjunction;
    run.results[2] = run.d->parity.ite(run.d->conjunction, *run.extra);
    run.results[3] = run.d->parity.cofactor(run.m->bddVar(qdd::kMaxDepth - 1));
    return nullptr;
}

TEST(RecursionDepth, DeepestAllowedOperationsFitInASmallStack)
{
    const unsigned n = qdd::kMaxDepth - 1;
    Manager m;
    m.addVars(n + 1);
    const DeepPair d = deepPair(m, n);
    const Bdd extra = m.bddVar(n);
    DeepRun run{&m, &d, &extra, {}};

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStack);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, &runDeep, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);

    std::vector<bool> ones(n + 1, true), mixed(n + 1, true);
    mixed[n / 2] = false;
    const bool odd = n % 2 == 1;
    EXPECT_EQ(valueAt(run.results[0], ones), odd);
    EXPECT_FALSE(valueAt(run.results[0], mixed));
    EXPECT_EQ(valueAt(run.results[1], ones), !odd);
    EXPECT_EQ(valueAt(run.results[1], mixed), !odd);
    EXPECT_EQ(valueAt(run.results[2], ones), odd);
    EXPECT_EQ(valueAt(run.results[2], mixed), true);
    EXPECT_EQ(valueAt(run.results[3], mixed), !odd);
}

} // namespace
