// The kernel's limits: the memory budget, the node limit and allocation failure must
// surface as the documented failures and leave the manager usable with every live handle
// intact; operations as deep as the number of variables (hundreds of thousands) must
// complete, on a small call stack, with results checked against closed forms.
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
// Every allocation also carries a header with its size, so that the bytes held by
// allocations of at least kCountedSize (the kernel's tables, stacks and memos) can be
// compared with what the kernel reports.
namespace {
bool failLargeAllocations = false;
constexpr std::size_t kFailingSize = 64 * 1024;
constexpr std::size_t kCountedSize = 4 * 1024;
std::size_t largeBytesHeld = 0;
std::size_t largeBytesPeak = 0; // the most largeBytesHeld has been

struct Header
{
    std::size_t size;
    std::size_t offset; // from the start of the block to the caller's pointer
};

void *allocate(std::size_t size, std::size_t alignment = 0)
{
    if (failLargeAllocations && size >= kFailingSize) {
        throw std::bad_alloc();
    }
    const std::size_t offset = std::max<std::size_t>(alignment, 2 * sizeof(Header));
    const std::size_t total = offset + (size ? size : 1);
    void *block =
        alignment ? std::aligned_alloc(alignment, (total + alignment - 1) / alignment * alignment)
                  : std::malloc(total);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    char *p = static_cast<char *>(block) + offset;
    reinterpret_cast<Header *>(p)[-1] = Header{size, offset};
    if (size >= kCountedSize) {
        largeBytesHeld += size;
        largeBytesPeak = std::max(largeBytesPeak, largeBytesHeld);
    }
    return p;
}

void release(void *p) noexcept
{
    if (p == nullptr) {
        return;
    }
    const Header h = static_cast<Header *>(p)[-1];
    if (h.size >= kCountedSize) {
        largeBytesHeld -= h.size;
    }
    std::free(static_cast<char *>(p) - h.offset);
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
    release(p);
}
void operator delete[](void *p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void *p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept
{
    release(p);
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
    release(p);
}
void operator delete[](void *p) noexcept
{
    release(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    release(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    release(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    release(p);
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

TEST(MemoryBudget, ReorderingWithoutMemoryFailsAndChangesNothing)
{
    Manager m;
    m.addVars(30);
    // Levels of 2^14 nodes: their subtables are large allocations.
    const Bdd f = pairedDisjunction(m, 15);
    const std::size_t nodes = f.nodeCount();
    const std::uintptr_t key = f.getNode();
    EXPECT_EQ(failureWithoutMemory([&] { m.reorder(); }), "Out of memory.");
    EXPECT_EQ(m.reorderings(), 0u);
    EXPECT_EQ(f.getNode(), key);
    EXPECT_EQ(f.nodeCount(), nodes);
    EXPECT_EQ(m.levelOf(15), 15u);
    EXPECT_TRUE(f.cofactor(m.bddVar(14)).cofactor(m.bddVar(29)).isOne());
    // With memory the same call sifts the pairs together.
    m.reorder();
    EXPECT_EQ(f.nodeCount(), 31u);
    EXPECT_TRUE(pairedDisjunction(m, 15) == f);
}

TEST(NodeLimit, ExcessThrowsItsOwnTypeAndLeavesTheManagerUsable)
{
    Manager m;
    m.addVars(48);
    const Bdd small = pairedDisjunction(m, 4);
    m.collectGarbage();
    const std::size_t live = m.liveNodes();
    m.setNodeLimit(20000);
    EXPECT_EQ(m.nodeLimit(), 20000u);
    // About 2^17 nodes: far past the limit however much garbage is collected.
    try {
        pairedDisjunction(m, 16);
        ADD_FAILURE() << "no exception";
    } catch (const qdd::NodeLimitExceeded &e) {
        EXPECT_STREQ(e.what(), "Node limit exceeded.");
    }
    // Callers that know only the kernel's usual failures see a std::logic_error.
    EXPECT_KERNEL_ERROR(pairedDisjunction(m, 16), "Node limit exceeded.");
    EXPECT_LE(m.allocatedNodes(), 20000u);
    EXPECT_EQ(tableOf(8, small), pairedDisjunctionTable(4));

    // The abandoned attempts left only garbage behind.
    m.collectGarbage();
    EXPECT_EQ(m.liveNodes(), live);
    EXPECT_EQ(m.allocatedNodes() + 1, live);

    // Garbage does not count: builds of a few thousand nodes each, far more in all.
    Bdd last;
    for (unsigned round = 0; round < 20; ++round) {
        last = pairedDisjunction(m, 11) ^ m.bddVar(40 + round % 8);
        ASSERT_LE(m.allocatedNodes(), 20000u);
    }
    // The last round added x_43 by exclusive or to a function that x_0 and x_11 make true.
    EXPECT_TRUE(last.cofactor(m.bddVar(0)).cofactor(m.bddVar(11)) == !m.bddVar(43));

    m.setNodeLimit(0);
    const Bdd big = pairedDisjunction(m, 16);
    EXPECT_GT(m.allocatedNodes(), 20000u);
    EXPECT_TRUE(big.cofactor(m.bddVar(15)).cofactor(m.bddVar(31)).isOne());
}

TEST(ProgressCheck, RunsInsideAnOperationAndCanAbandonIt)
{
    Manager m;
    m.addVars(48);
    const Bdd f = pairedDisjunction(m, 15); // about 2^16 nodes
    const std::size_t size = f.nodeCount();
    ASSERT_GT(size, 60000u);
    // One operation: f's copy with x_40 joined below every path remakes all of f's nodes.
    std::size_t calls = 0;
    m.setProgressCheck([&] { ++calls; }, 1000);
    const Bdd g = f ^ m.bddVar(40);
    EXPECT_GE(calls, size / 1000 - 1);
    EXPECT_TRUE(g.cofactor(m.bddVar(0)).cofactor(m.bddVar(15)) == !m.bddVar(40));

    struct GiveUp
    {
    };
    calls = 0;
    m.setProgressCheck(
        [&] {
            if (++calls == 3)
                throw GiveUp{};
        },
        1000);
    EXPECT_THROW(f ^ m.bddVar(41), GiveUp);
    EXPECT_EQ(calls, 3u);

    // The manager goes on as after any failed operation; without a check nothing is called.
    m.setProgressCheck({}, 1000);
    const Bdd h = f ^ m.bddVar(41);
    EXPECT_EQ(calls, 3u);
    EXPECT_TRUE(h.cofactor(m.bddVar(1)).cofactor(m.bddVar(16)) == !m.bddVar(41));
    EXPECT_TRUE((h ^ m.bddVar(41)) == f);
}

// Functions over x_0 .. x_{n-1} whose operations descend through every variable: the
// parity of all of them and their conjunction, both built with shallow steps.
struct DeepPair
{
    Bdd parity;
    Bdd conjunction;
};

DeepPair deepPair(Manager &m, unsigned first, unsigned last)
{
    Bdd parity = m.bddVar(last), conjunction = m.bddVar(last);
    for (unsigned v = last; v-- > first;) {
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

// The family {{first, first + step, ..., <= last}}, built bottom-up.
Zdd chain(Manager &m, unsigned first, unsigned last, unsigned step = 1)
{
    Zdd z = m.zddBase();
    for (unsigned v = first + (last - first) / step * step;; v -= step) {
        z = m.zddNode(v, m.zddEmpty(), z);
        if (v < first + step) {
            break;
        }
    }
    return z;
}

// { {i} : i < n } and { {i, i + 1} : i + 1 < n }.
Zdd singletons(Manager &m, unsigned n)
{
    Zdd z = m.zddEmpty();
    for (unsigned v = n; v-- > 0;) {
        z = m.zddNode(v, z, m.zddBase());
    }
    return z;
}

Zdd neighbourPairs(Manager &m, unsigned n)
{
    Zdd z = m.zddEmpty();
    for (unsigned v = n - 1; v-- > 0;) {
        z = m.zddNode(v, z, m.zddNode(v + 1, m.zddEmpty(), m.zddBase()));
    }
    return z;
}

class DeepOperations : public ::testing::TestWithParam<unsigned>
{
};

TEST_P(DeepOperations, BddOperationsThroughEveryVariable)
{
    const unsigned n = GetParam();
    const bool odd = n % 2 == 1;
    Manager m;
    m.addVars(n + 1);
    const DeepPair d = deepPair(m, 0, n - 1);
    const DeepPair below = deepPair(m, 0, n - 2);
    const Bdd extra = m.bddVar(n);
    ASSERT_EQ(d.parity.nodeCount(), n + 1);
    ASSERT_EQ(d.conjunction.nodeCount(), n + 1);

    // Where all n variables hold, the parity is the conjunction when n is odd, and its
    // complement when n is even; everywhere else the conjunction is false.
    EXPECT_TRUE((d.parity & d.conjunction) == (odd ? d.conjunction : m.bddZero()));
    EXPECT_TRUE((d.parity | d.conjunction) == (odd ? d.parity : d.parity ^ d.conjunction));
    EXPECT_TRUE(((!d.parity) | (!d.conjunction)) == !(d.parity & d.conjunction));
    const Bdd exclusive = d.parity ^ d.conjunction;
    EXPECT_TRUE(d.parity.ite(d.conjunction, extra) ==
                ((d.parity & d.conjunction) | ((!d.parity) & extra)));
    EXPECT_TRUE(d.parity.ite(!d.parity, d.conjunction) == ((!d.parity) & d.conjunction));
    // Fixing the last variable leaves the parity (or its complement) of the others.
    EXPECT_TRUE(d.parity.cofactor(m.bddVar(n - 1)) == !below.parity);
    EXPECT_TRUE(d.parity.cofactor(!m.bddVar(n - 1)) == below.parity);
    EXPECT_TRUE(d.conjunction.cofactor(m.bddVar(n - 1)) == below.conjunction);
    EXPECT_TRUE(d.conjunction.cofactor(!m.bddVar(n - 1)).isZero());

    std::vector<bool> ones(n + 1, true), mixed(n + 1, true), zeros(n + 1, false);
    mixed[n / 2] = false;
    EXPECT_EQ(valueAt(exclusive, ones), !odd);
    EXPECT_EQ(valueAt(exclusive, mixed), !odd);
    EXPECT_FALSE(valueAt(exclusive, zeros));
    EXPECT_EQ(valueAt(d.parity.ite(d.conjunction, extra), mixed), odd);
}

TEST_P(DeepOperations, ZddOperationsThroughEveryVariable)
{
    const unsigned n = GetParam();
    Manager m;
    const Zdd all = chain(m, 0, n - 1), allButLast = chain(m, 0, n - 2);
    const Zdd evens = chain(m, 0, n - 1, 2), odds = chain(m, 1, n - 1, 2);
    const Zdd ones = singletons(m, n), pairs = neighbourPairs(m, n);

    const Zdd both = all | allButLast;
    EXPECT_EQ(both.count(), 2u);
    EXPECT_EQ(both.literalCount(), 2u * n - 1);
    EXPECT_TRUE((allButLast | all) == both);
    const Zdd alternating = evens | odds;
    EXPECT_EQ(alternating.count(), 2u);
    EXPECT_EQ(alternating.literalCount(), n);
    const Zdd wide = ones | pairs | all;
    EXPECT_EQ(wide.count(), 2u * n);
    EXPECT_EQ(wide.literalCount(), n + 2u * (n - 1) + n);

    // The longer chain has the shorter one as a subset; no chain has a neighbour pair
    // (but all); every pair and every chain has a singleton.
    EXPECT_TRUE(both.without(allButLast).isEmpty());
    EXPECT_TRUE(both.without(all) == allButLast);
    EXPECT_TRUE((pairs | all).without(all) == pairs);
    EXPECT_TRUE((pairs | all).without(pairs) == pairs.without(pairs));
    EXPECT_TRUE(alternating.without(pairs) == alternating);
    EXPECT_TRUE(wide.without(ones).isEmpty());
    EXPECT_TRUE(wide.without(pairs) == ones);
    EXPECT_TRUE(all.without(allButLast | m.zddNode(n, m.zddEmpty(), m.zddBase())).isEmpty());

    std::size_t sets = 0, largest = 0;
    both.forEachSet([&](const unsigned *vars, std::size_t size) {
        ++sets;
        largest = std::max(largest, size);
        EXPECT_EQ(vars[size - 1], size - 1);
    });
    EXPECT_EQ(sets, 2u);
    EXPECT_EQ(largest, n);
}

INSTANTIATE_TEST_SUITE_P(Variables, DeepOperations, ::testing::Values(200000u, 200001u));

// The deep operations on a thread with a small call stack: they must not recurse.
constexpr std::size_t kSmallStack = 256u << 10;

struct DeepRun
{
    unsigned n;
    bool ok = false;
};

void *runDeep(void *arg)
{
    DeepRun &run = *static_cast<DeepRun *>(arg);
    Manager m;
    m.addVars(run.n);
    const DeepPair d = deepPair(m, 0, run.n - 1);
    const DeepPair below = deepPair(m, 0, run.n - 2);
    const Zdd all = chain(m, 0, run.n - 1), allButLast = chain(m, 0, run.n - 2);
    run.ok = (d.parity & d.conjunction).isZero() == (run.n % 2 == 0) &&
             !(d.parity ^ d.conjunction).isConstant() &&
             d.parity.ite(d.conjunction, !d.parity) == ((!d.parity) | d.conjunction) &&
             d.parity.cofactor(m.bddVar(run.n - 1)) == !below.parity &&
             (all | allButLast).count() == 2 && (all | allButLast).without(all) == allButLast;
    return nullptr;
}

TEST(DeepOperationsStack, DeepOperationsRunOnASmallCallStack)
{
    DeepRun run{100000};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kSmallStack);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, &runDeep, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(run.ok);
}

// A without() as deep as its operands that creates no node: all the room it needs is on
// the operation stack. Under a budget that holds the operands but not that stack it fails
// with the budget's message, and so do walks whose memos do not fit; the manager carries
// on with work that fits.
struct StackOnlyWork
{
    Zdd all;
    Zdd other; // {0, ..., n - 2, n}: no subset of all, so all.without(other) == all
};

StackOnlyWork stackOnlyWork(Manager &m, unsigned n)
{
    Zdd other = m.zddNode(n, m.zddEmpty(), m.zddBase());
    for (unsigned v = n - 1; v-- > 0;) {
        other = m.zddNode(v, m.zddEmpty(), other);
    }
    return {chain(m, 0, n - 1), other};
}

TEST(MemoryBudget, StacksAndMemosCountAgainstTheBudget)
{
    const unsigned n = 100000;
    std::size_t before = 0;
    {
        Manager unlimited;
        const StackOnlyWork w = stackOnlyWork(unlimited, n);
        before = unlimited.memoryInUse();
        // The operation's stack was counted while it ran (seen from a walk's visitor, which
        // runs between the steps of its walk, the walk's buffers are counted too).
        EXPECT_TRUE(w.all.without(w.other) == w.all);
        EXPECT_EQ(unlimited.memoryInUse(), before);
        std::size_t during = 0;
        w.all.forEachSet([&](const unsigned *, std::size_t) { during = unlimited.memoryInUse(); });
        // The set being visited holds n variables.
        EXPECT_GE(during, before + std::size_t(n) * sizeof(unsigned));
        EXPECT_EQ(w.all.count(), 1u);
        EXPECT_EQ(unlimited.memoryInUse(), before);
    }
    // Room for a few thousand pending steps or memo entries only.
    Manager m(before + 64 * 1024);
    const StackOnlyWork w = stackOnlyWork(m, n);
    ASSERT_EQ(m.memoryInUse(), before);
    EXPECT_KERNEL_ERROR(w.all.without(w.other), "Maximum memory exceeded.");
    EXPECT_KERNEL_ERROR(w.all.count(), "Maximum memory exceeded.");
    EXPECT_KERNEL_ERROR(w.other.nodeCount(), "Maximum memory exceeded.");
    EXPECT_LE(m.memoryInUse(), m.maxMemory());
    const Zdd shallow = chain(m, n + 1, n + 9);
    EXPECT_EQ((shallow | m.zddBase()).count(), 2u);
    EXPECT_TRUE((shallow | m.zddBase()).without(m.zddBase()).isEmpty());
    EXPECT_EQ(m.memoryInUse(), before);
    EXPECT_TRUE(w.all.high().high().topVar() == 2);
}

// A store that grows holds its old arrays beside the new ones until they are copied; past
// 64 MiB that peak, not only the steady size, must fit the budget.
TEST(MemoryBudget, ALargeStoreGrowsWithinTheBudget)
{
    const std::size_t budget = std::size_t(256) << 20;
    const std::size_t before = largeBytesHeld;
    largeBytesPeak = largeBytesHeld;
    {
        Manager m(budget);
        m.addVars(44);
        try {
            // About 2^23 nodes, 200 MB of store: more than fits.
            const Bdd f = pairedDisjunction(m, 22);
            EXPECT_TRUE(f.cofactor(m.bddVar(21)).cofactor(m.bddVar(43)).isOne());
        } catch (const std::logic_error &e) {
            EXPECT_STREQ(e.what(), "Maximum memory exceeded.");
        }
        // The store did grow past the size where its growth is counted.
        EXPECT_GT(m.peakNodes(), std::size_t(4) << 20);
    }
    EXPECT_LE(largeBytesPeak - before, budget);
}

TEST(MemoryBudget, MemoryInUseIsWhatTheKernelHolds)
{
    const std::size_t before = largeBytesHeld;
    const auto held = [&] { return largeBytesHeld - before; };
    {
        Manager m;
        EXPECT_EQ(held(), m.memoryInUse());
        m.addVars(40);
        Bdd big = pairedDisjunction(m, 14);
        EXPECT_EQ(held(), m.memoryInUse());
        Zdd deep = m.zddBase();
        for (unsigned v = 60000; v-- > 0;) {
            deep = m.zddNode(v, deep, deep);
        }
        // All subsets of 60,000 variables: counting saturates after a deep walk.
        EXPECT_EQ(deep.count(), UINT64_MAX);
        EXPECT_TRUE((deep | deep.high()).without(m.zddBase()).isEmpty());
        EXPECT_EQ(held(), m.memoryInUse());
        // While a walk runs its buffers are counted too (blocks below the tracked size
        // only are not seen here).
        const Zdd chainFamily = chain(m, 0, 59999);
        chainFamily.forEachSet([&](const unsigned *, std::size_t) {
            EXPECT_GE(m.memoryInUse(), held());
            EXPECT_LE(m.memoryInUse() - held(), 16u * 1024);
        });
        big = Bdd();
        deep = Zdd();
        m.trim();
        EXPECT_EQ(held(), m.memoryInUse());
    }
    EXPECT_EQ(held(), 0u);
}

} // namespace
