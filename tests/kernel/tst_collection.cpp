// Garbage collection: live handles survive any number of automatic and explicit
// collections under memory pressure, results computed after collections stay right (no
// stale cache entries), unreferenced nodes and variables cost nothing afterwards, and the
// store gives memory back once its nodes die.
#include "TruthTable.h"

#include "kernel/Manager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace qddtest;
using qdd::Bdd;
using qdd::Manager;

namespace {

struct Kept
{
    Function f;
    std::uintptr_t key;
};

// A budget that holds the smallest store the kernel starts with but no more, so that the
// store is full again and again and every operation may start with a collection or
// restart after one.
constexpr std::size_t kTightBudget = 400 * 1024;

TEST(Collection, LiveHandlesSurvivePressure)
{
    const unsigned vars = 8;
    for (const bool explicitCollections : {false, true}) {
        Manager m(kTightBudget);
        m.addVars(vars);
        RandomFunctions gen(m, vars, explicitCollections ? 5 : 6);
        std::vector<Kept> kept;
        for (int i = 0; i < 3000; ++i) {
            Function f = gen.make(7);
            ASSERT_EQ(tableOf(vars, f.bdd), f.table) << "expression " << i;
            ASSERT_LE(m.memoryInUse(), m.maxMemory());
            if (i % 40 == 0) {
                const std::uintptr_t key = f.bdd.getNode();
                kept.push_back({std::move(f), key});
            }
            if (kept.size() > 40) {
                kept.erase(kept.begin() + gen.pick(kept.size()));
            }
            if (explicitCollections && i % 25 == 0) {
                m.collectGarbage();
            }
        }
        for (const Kept &k : kept) {
            EXPECT_EQ(k.f.bdd.getNode(), k.key);
            EXPECT_EQ(tableOf(vars, k.f.bdd), k.f.table);
            EXPECT_TRUE(bddFromTable(m, vars, k.f.table) == k.f.bdd);
        }
    }
}

// OR over i < n of (x_i AND x_{n + (i + shift) % n}): thousands of nodes whatever the
// shift, and a different function for each shift.
Bdd shiftedPairs(Manager &m, unsigned n, unsigned shift)
{
    Bdd f = m.bddZero();
    for (unsigned i = 0; i < n; ++i) {
        f |= m.bddVar(i) & m.bddVar(n + (i + shift) % n);
    }
    return f;
}

TEST(Collection, OperationRestartsWhenTheStoreFillsMidway)
{
    // Each build needs a large share of the store in its last steps, more than the free
    // share at which the safe point collects; so some steps run out of nodes in the middle,
    // collect, and run again.
    const unsigned n = 11;
    Manager m(kTightBudget);
    m.addVars(2 * n);
    std::mt19937 rng(3);
    for (unsigned shift = 0; shift < 3 * n; ++shift) {
        const Bdd f = shiftedPairs(m, n, shift % n);
        ASSERT_LE(m.memoryInUse(), m.maxMemory());
        for (int probe = 0; probe < 64; ++probe) {
            std::vector<bool> value(2 * n);
            bool expected = false;
            for (unsigned v = 0; v < 2 * n; ++v) {
                value[v] = rng() % 2 == 0;
            }
            for (unsigned i = 0; i < n; ++i) {
                expected = expected || (value[i] && value[n + (i + shift) % n]);
            }
            Bdd g = f;
            while (!g.isConstant()) {
                g = value[g.topVar()] ? g.high() : g.low();
            }
            ASSERT_EQ(g.isOne(), expected) << "shift " << shift;
        }
    }
}

TEST(Collection, LiveNodesCountWhatHandlesReach)
{
    Manager m;
    const Bdd x = m.bddVar(), y = m.bddVar();
    {
        Bdd both = x & y; // (x, y, 0) above y's projection
        EXPECT_EQ(m.liveNodes(), 4u);
        Bdd other = both ^ y;
        EXPECT_GT(m.liveNodes(), 4u);
        m.collectGarbage();
        EXPECT_TRUE(other == (x.ite(m.bddZero(), y)));
    }
    EXPECT_EQ(m.liveNodes(), 3u);
    m.collectGarbage();
    EXPECT_EQ(m.liveNodes(), 3u);
    EXPECT_TRUE((x & y).high() == y);
}

TEST(Collection, ReleasedVariablesCostNothing)
{
    // A long-running service creates variables for every run and never deletes them.
    Manager m;
    std::size_t settled = 0;
    for (unsigned run = 0; run < 3000; ++run) {
        std::vector<Bdd> events;
        Bdd top = m.bddZero();
        for (int e = 0; e < 100; ++e) {
            events.push_back(m.bddVar());
            top |= events.back();
        }
        ASSERT_EQ(top.nodeCount(), 101u);
        if (run == 100) {
            settled = m.memoryInUse();
        }
    }
    EXPECT_EQ(m.varCount(), 300000u);
    EXPECT_EQ(m.memoryInUse(), settled);
    EXPECT_EQ(m.liveNodes(), 0u);
    EXPECT_LE(m.peakNodes(), 20000u);
}

// How the store is asked to give memory back: collectGarbage() or trim().
class StoreShrinks : public ::testing::TestWithParam<bool>
{
protected:
    static void shrink(Manager &m)
    {
        if (GetParam()) {
            m.trim();
        } else {
            m.collectGarbage();
        }
    }
};

TEST_P(StoreShrinks, BackToStartUpSizeWhenFewNodesLive)
{
    const std::size_t startUp = Manager().memoryInUse();
    const unsigned n = 16;
    Manager m;
    EXPECT_EQ(m.memoryInUse(), startUp);
    m.addVars(2 * n);
    const Bdd early = m.bddVar(0) & m.bddVar(1); // among the first nodes made
    std::size_t nodes = 0;
    {
        const Bdd big = shiftedPairs(m, n, 3);
        nodes = big.nodeCount();
        ASSERT_GT(m.memoryInUse(), 8 * startUp);
        // Live nodes that need the room keep it.
        shrink(m);
        EXPECT_GT(m.memoryInUse(), 2 * startUp);
        EXPECT_EQ(big.nodeCount(), nodes);
        EXPECT_TRUE(big.cofactor(m.bddVar(0)).cofactor(m.bddVar(n + 3)).isOne());
    }
    shrink(m);
    EXPECT_EQ(m.memoryInUse(), startUp);
    EXPECT_EQ(m.liveNodes(), 3u); // early, the projection of x_1, the terminal
    EXPECT_TRUE(early.high() == m.bddVar(1));
    // The store grows again as before, with the results as before.
    const Bdd again = shiftedPairs(m, n, 3);
    EXPECT_EQ(again.nodeCount(), nodes);
    EXPECT_TRUE(
        again.cofactor(!m.bddVar(0)).cofactor(m.bddVar(1)).cofactor(m.bddVar(n + 4)).isOne());
}

TEST_P(StoreShrinks, NothingLiveGivesTheStartUpSizeUnderABudget)
{
    Manager m(kTightBudget * 8);
    const std::size_t startUp = m.memoryInUse();
    m.addVars(28);
    for (unsigned shift = 0; shift < 4; ++shift) {
        const Bdd f = shiftedPairs(m, 14, shift);
        ASSERT_LE(m.memoryInUse(), m.maxMemory());
    }
    ASSERT_GT(m.memoryInUse(), startUp);
    shrink(m);
    EXPECT_EQ(m.memoryInUse(), startUp);
    EXPECT_EQ(m.liveNodes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, StoreShrinks, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "Trim" : "CollectGarbage";
                         });

} // namespace
