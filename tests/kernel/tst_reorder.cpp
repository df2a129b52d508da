// Variable order and reordering: sifting and any sequence of swaps keep every function
// (truth tables, handles, canonical form, node counts of the reduced diagram in the new
// order), sifting never leaves more nodes than it found, builds that cross the automatic
// trigger give the same functions as builds that do not, reordering under a tight budget,
// the node limit or a progress check that gives up stops cleanly, and ZDD families are never
// moved.
#include "KernelTestSupport.h"
#include "TruthTable.h"

#include "kernel/Manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <vector>

using namespace qddtest;
using qdd::Bdd;
using qdd::Manager;
using qdd::Zdd;

namespace {

// The table of t with the variable at level l moved to bit l, so that nodeCountOf counts
// the reduced diagram in that order.
Table tableInOrder(unsigned vars, const Table &t, const std::vector<unsigned> &order)
{
    Table r;
    for (unsigned a = 0; a < (1u << vars); ++a) {
        unsigned original = 0;
        for (unsigned l = 0; l < vars; ++l) {
            original |= unsigned(bit(a, l)) << order[l];
        }
        r.set(a, t.test(original));
    }
    return r;
}

// Every edge goes down the order: a node's children sit at greater levels.
bool levelsDescend(const Bdd &f)
{
    std::vector<Bdd> stack{f};
    std::set<std::uintptr_t> seen;
    while (!stack.empty()) {
        const Bdd g = stack.back();
        stack.pop_back();
        if (g.isConstant() || !seen.insert(g.getNode() & ~std::uintptr_t(1)).second) {
            continue;
        }
        for (const Bdd &child : {g.high(), g.low()}) {
            if (child.topLevel() <= g.topLevel()) {
                return false;
            }
            stack.push_back(child);
        }
    }
    return true;
}

struct Kept
{
    Function f;
    std::uintptr_t node;
};

// Checks every kept function against its table, its handle, a rebuild from its minterms
// and the node count of its reduced diagram in the manager's order.
void expectIntact(Manager &m, unsigned vars, const std::vector<Kept> &kept)
{
    const std::vector<unsigned> order = m.order();
    for (unsigned l = 0; l < m.varCount(); ++l) {
        ASSERT_EQ(m.levelOf(order[l]), l);
        ASSERT_EQ(m.varAtLevel(l), order[l]);
    }
    for (const Kept &k : kept) {
        ASSERT_EQ(k.f.bdd.getNode(), k.node);
        ASSERT_EQ(tableOf(vars, k.f.bdd), k.f.table);
        ASSERT_TRUE(bddFromTable(m, vars, k.f.table) == k.f.bdd);
        ASSERT_EQ(k.f.bdd.nodeCount(), nodeCountOf(vars, tableInOrder(vars, k.f.table, order)));
        ASSERT_TRUE(levelsDescend(k.f.bdd));
    }
}

std::vector<Kept> randomFunctions(RandomFunctions &gen, unsigned count, unsigned depth)
{
    std::vector<Kept> kept;
    for (unsigned i = 0; i < count; ++i) {
        Function f = gen.make(depth);
        const std::uintptr_t node = f.bdd.getNode();
        kept.push_back({std::move(f), node});
    }
    return kept;
}

class RandomOrders : public ::testing::TestWithParam<unsigned>
{
};

TEST_P(RandomOrders, SiftingKeepsEveryFunctionAndNeverGrows)
{
    const unsigned vars = 8;
    Manager m;
    m.addVars(vars);
    RandomFunctions gen(m, vars, GetParam());
    std::vector<Kept> kept = randomFunctions(gen, 40, 7);
    m.collectGarbage();
    const std::size_t before = m.liveNodes();
    m.reorder();
    EXPECT_EQ(m.reorderings(), 1u);
    EXPECT_LE(m.liveNodes(), before);
    expectIntact(m, vars, kept);
    // Operations go on in the new order, on old and new functions alike.
    std::vector<Kept> more = randomFunctions(gen, 40, 7);
    kept.insert(kept.end(), more.begin(), more.end());
    for (std::size_t i = 0; i + 1 < kept.size(); i += 2) {
        Function f{kept[i].f.bdd ^ kept[i + 1].f.bdd, kept[i].f.table ^ kept[i + 1].f.table};
        const std::uintptr_t node = f.bdd.getNode();
        kept.push_back({std::move(f), node});
    }
    expectIntact(m, vars, kept);
    // A second sifting from the sifted order changes nothing for the worse.
    m.collectGarbage();
    const std::size_t sifted = m.liveNodes();
    m.reorder();
    EXPECT_LE(m.liveNodes(), sifted);
    expectIntact(m, vars, kept);
}

TEST_P(RandomOrders, AnySequenceOfSwapsKeepsEveryFunction)
{
    const unsigned vars = 8;
    Manager m;
    m.addVars(vars);
    RandomFunctions gen(m, vars, GetParam() + 100);
    std::vector<Kept> kept = randomFunctions(gen, 30, 7);
    std::mt19937 rng(GetParam());
    std::vector<unsigned> order(vars);
    std::iota(order.begin(), order.end(), 0u);
    for (int round = 0; round < 12; ++round) {
        std::shuffle(order.begin(), order.end(), rng);
        m.setOrder(order);
        ASSERT_EQ(m.order(), order);
        expectIntact(m, vars, kept);
        // New functions in this order join the kept ones.
        std::vector<Kept> more = randomFunctions(gen, 3, 6);
        kept.insert(kept.end(), more.begin(), more.end());
    }
    std::iota(order.begin(), order.end(), 0u);
    m.setOrder(order);
    expectIntact(m, vars, kept);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomOrders, ::testing::Values(1u, 2u, 3u, 4u));

// x_0 y_0 | x_1 y_1 | ... with all x first: 2^(n+1) nodes; interleaved, 2n + 1.
Bdd separatedPairs(Manager &m, unsigned n)
{
    Bdd f = m.bddZero();
    for (unsigned i = 0; i < n; ++i) {
        f |= m.bddVar(i) & m.bddVar(n + i);
    }
    return f;
}

// A k-of-n vote over the variables.
Bdd vote(Manager &m, unsigned first, unsigned n, unsigned k)
{
    std::vector<Bdd> atLeast(k + 1, m.bddZero());
    atLeast[0] = m.bddOne();
    for (unsigned i = 0; i < n; ++i) {
        const Bdd x = m.bddVar(first + i);
        for (unsigned j = k; j >= 1; --j) {
            atLeast[j] = x.ite(atLeast[j - 1], atLeast[j]);
        }
    }
    return atLeast[k];
}

// Shapes whose sifted size is known or bounded by the size they start with.
TEST(Sifting, FindsTheLinearOrderOfSeparatedPairs)
{
    const unsigned n = 10;
    Manager m;
    m.addVars(2 * n);
    const Bdd f = separatedPairs(m, n);
    EXPECT_EQ(f.nodeCount(), (std::size_t(1) << (n + 1)) - 1);
    m.reorder();
    EXPECT_EQ(f.nodeCount(), 2 * n + 1);
    // The pairs sit next to each other.
    for (unsigned i = 0; i < n; ++i) {
        const unsigned a = m.levelOf(i), b = m.levelOf(n + i);
        EXPECT_EQ(std::max(a, b) - std::min(a, b), 1u) << "pair " << i;
    }
    // The same function built anew in the sifted order is the same handle.
    EXPECT_TRUE(separatedPairs(m, n) == f);
    EXPECT_TRUE(f.cofactor(m.bddVar(3)).cofactor(m.bddVar(n + 3)).isOne());
}

TEST(Sifting, NeverLeavesMoreNodesThanItFound)
{
    const unsigned vars = 24;
    std::mt19937 rng(7);
    for (int shape = 0; shape < 6; ++shape) {
        Manager m;
        m.addVars(vars);
        std::vector<Bdd> kept;
        // Random monotone DAGs, votes and parities over shuffled variables.
        std::vector<unsigned> vs(vars);
        std::iota(vs.begin(), vs.end(), 0u);
        std::shuffle(vs.begin(), vs.end(), rng);
        std::vector<Bdd> nodes;
        for (unsigned v : vs) {
            nodes.push_back(m.bddVar(v));
        }
        for (int g = 0; g < 60; ++g) {
            Bdd r = rng() % 2 ? m.bddOne() : m.bddZero();
            const bool conj = r.isOne();
            for (int i = 0; i < 3; ++i) {
                const Bdd &x = nodes[rng() % nodes.size()];
                r = conj ? r & x : r | x;
            }
            nodes.push_back(r);
        }
        kept.assign(nodes.end() - 5, nodes.end());
        kept.push_back(vote(m, shape, 12, 5));
        nodes.clear();
        m.collectGarbage();
        const std::size_t before = m.liveNodes();
        m.reorder();
        EXPECT_LE(m.liveNodes(), before) << "shape " << shape;
        for (const Bdd &f : kept) {
            EXPECT_TRUE(levelsDescend(f));
        }
    }
}

// Evaluates f under an assignment of all its variables, by variable index.
bool evaluate(Bdd f, const std::vector<bool> &values)
{
    while (!f.isConstant()) {
        f = values[f.topVar()] ? f.high() : f.low();
    }
    return f.isOne();
}

// A fault-tree shaped build over 16 variables: gates over shared events, every gate kept.
std::vector<Bdd> sharedEventForest(Manager &m, unsigned vars, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<Bdd> nodes;
    for (unsigned v = 0; v < vars; ++v) {
        nodes.push_back(m.bddVar(v));
    }
    for (int g = 0; g < 400; ++g) {
        const unsigned kind = rng() % 3;
        const unsigned fanIn = 2 + rng() % 3;
        std::vector<Bdd> in;
        for (unsigned i = 0; i < fanIn; ++i) {
            in.push_back(nodes[rng() % nodes.size()]);
        }
        Bdd r;
        if (kind == 0) {
            r = m.bddOne();
            for (const Bdd &x : in) {
                r &= x;
            }
        } else if (kind == 1) {
            r = m.bddZero();
            for (const Bdd &x : in) {
                r |= x;
            }
        } else {
            // 2-of-n vote
            r = m.bddZero();
            for (std::size_t i = 0; i < in.size(); ++i) {
                for (std::size_t j = i + 1; j < in.size(); ++j) {
                    r |= in[i] & in[j];
                }
            }
        }
        nodes.push_back(r);
    }
    return nodes;
}

TEST(AutomaticReordering, CrossingTheTriggerGivesTheSameFunctions)
{
    const unsigned vars = 16;
    for (unsigned seed : {1u, 2u, 3u}) {
        Manager plain, automatic, again;
        for (Manager *m : {&plain, &automatic, &again}) {
            m->addVars(vars);
        }
        qdd::ReorderOptions options;
        options.firstThreshold = 64;
        options.nextFactor = 1.25;
        for (Manager *m : {&automatic, &again}) {
            m->setReorderOptions(options);
            m->setAutoReorder(true);
        }
        const std::vector<Bdd> expected = sharedEventForest(plain, vars, seed);
        const std::vector<Bdd> got = sharedEventForest(automatic, vars, seed);
        EXPECT_EQ(plain.reorderings(), 0u);
        EXPECT_GT(automatic.reorderings(), 1u) << "seed " << seed;
        // Every gate's function, on random assignments.
        std::mt19937 rng(seed);
        for (int a = 0; a < 500; ++a) {
            std::vector<bool> values(vars);
            for (unsigned v = 0; v < vars; ++v) {
                values[v] = rng() % 2 == 0;
            }
            for (std::size_t g = vars; g < expected.size(); ++g) {
                ASSERT_EQ(evaluate(got[g], values), evaluate(expected[g], values))
                    << "seed " << seed << " gate " << g;
            }
        }
        // Deterministic: the same calls give the same order and the same nodes.
        const std::vector<Bdd> repeated = sharedEventForest(again, vars, seed);
        EXPECT_EQ(again.reorderings(), automatic.reorderings());
        EXPECT_EQ(again.order(), automatic.order());
        for (std::size_t g = 0; g < got.size(); ++g) {
            ASSERT_EQ(repeated[g].getNode(), got[g].getNode());
        }
    }
}

TEST(AutomaticReordering, RandomOperationsMatchTruthTables)
{
    const unsigned vars = 8;
    Manager m;
    m.addVars(vars);
    qdd::ReorderOptions options;
    options.firstThreshold = 16;
    options.nextFactor = 1.1;
    m.setReorderOptions(options);
    m.setAutoReorder(true);
    RandomFunctions gen(m, vars, 11);
    std::vector<Kept> kept;
    for (int i = 0; i < 400; ++i) {
        Function f = gen.make(6);
        ASSERT_EQ(tableOf(vars, f.bdd), f.table) << "expression " << i;
        if (i % 5 == 0) {
            const std::uintptr_t node = f.bdd.getNode();
            kept.push_back({std::move(f), node});
        }
    }
    EXPECT_GT(m.reorderings(), 1u);
    m.setAutoReorder(false);
    expectIntact(m, vars, kept);
}

TEST(AutomaticReordering, RunsOnlyAtBddOperations)
{
    Manager m;
    m.addVars(20);
    qdd::ReorderOptions options;
    options.firstThreshold = 8;
    m.setReorderOptions(options);
    const Bdd f = separatedPairs(m, 10);
    m.setAutoReorder(true);
    EXPECT_TRUE(m.autoReorder());
    {
        qdd::ReorderPause pause(m);
        EXPECT_FALSE(m.autoReorder());
        EXPECT_TRUE((f & m.bddVar(3)).cofactor(m.bddVar(3)) == f.cofactor(m.bddVar(3)));
    }
    EXPECT_TRUE(m.autoReorder());
    EXPECT_EQ(m.reorderings(), 0u);
    // Variables, ZDD nodes and ZDD operations far past the threshold: no reordering.
    Zdd z = m.zddBase();
    for (unsigned v = 2000; v-- > 0;) {
        z = m.zddNode(v, z, z) | m.zddNode(v, m.zddEmpty(), m.zddBase());
        m.bddVar();
    }
    EXPECT_EQ(m.reorderings(), 0u);
    EXPECT_EQ(m.order()[25], 25u);
    // The next BDD operation does.
    const Bdd g = f | m.bddVar(25);
    EXPECT_EQ(m.reorderings(), 1u);
    EXPECT_EQ(f.nodeCount(), 21u);
    EXPECT_TRUE(g.cofactor(!m.bddVar(25)) == f);
}

TEST(VariableOrder, QueriesAndNewVariables)
{
    Manager m;
    EXPECT_TRUE(m.order().empty());
    m.addVars(6);
    EXPECT_EQ(m.order(), (std::vector<unsigned>{0, 1, 2, 3, 4, 5}));
    EXPECT_KERNEL_ERROR(m.levelOf(6), "Invalid argument.");
    EXPECT_KERNEL_ERROR(m.varAtLevel(6), "Invalid argument.");
    EXPECT_KERNEL_ERROR(m.setOrder({0, 1, 2}), "Invalid argument.");
    EXPECT_KERNEL_ERROR(m.setOrder({0, 1, 2, 3, 4, 4}), "Invalid argument.");
    EXPECT_KERNEL_ERROR(m.setOrder({0, 1, 2, 3, 4, 6}), "Invalid argument.");
    qdd::ReorderOptions bad;
    bad.maxGrowth = 0.5;
    EXPECT_KERNEL_ERROR(m.setReorderOptions(bad), "Invalid argument.");
    bad = qdd::ReorderOptions();
    bad.nextFactor = 1.0;
    EXPECT_KERNEL_ERROR(m.setReorderOptions(bad), "Invalid argument.");

    const Bdd f = m.bddVar(1) & !m.bddVar(4);
    m.setOrder({5, 4, 3, 2, 1, 0});
    EXPECT_EQ(m.levelOf(4), 1u);
    EXPECT_EQ(f.topVar(), 4u);
    EXPECT_EQ(f.topLevel(), 1u);
    EXPECT_TRUE(f.high().isZero());
    EXPECT_TRUE(f.low() == m.bddVar(1));
    EXPECT_EQ(m.bddOne().topLevel(), qdd::kConstIndex);
    // A new variable comes last, whatever the order.
    const Bdd x6 = m.bddVar();
    EXPECT_EQ(x6.topVar(), 6u);
    EXPECT_EQ(m.levelOf(6), 6u);
    EXPECT_EQ((x6 & m.bddVar(0)).topVar(), 0u);
    EXPECT_EQ((x6 & m.bddVar(5)).topVar(), 5u);
}

TEST(VariableOrder, SetOrderMovesOnlyWhatDiffers)
{
    Manager m;
    m.addVars(30);
    std::vector<unsigned> order(30);
    std::iota(order.begin(), order.end(), 0u);
    std::reverse(order.begin(), order.begin() + 10);
    m.setOrder(order);
    EXPECT_EQ(m.order(), order);
    const Bdd f = m.bddVar(21) & !m.bddVar(27);
    std::reverse(order.begin() + 20, order.end());
    m.setOrder(order);
    EXPECT_EQ(m.order(), order);
    EXPECT_EQ(f.topVar(), 27u);
    EXPECT_TRUE(f.high().isZero());
    EXPECT_TRUE(f.low() == m.bddVar(21));
}

// Once nothing lives at the levels a reordering changed, trim() forgets the order there and
// the manager is back at its start-up size; collectGarbage() keeps it.
TEST(VariableOrder, TrimForgetsAnOrderNoNodeUses)
{
    const std::size_t startUp = Manager().memoryInUse();
    Manager m;
    m.addVars(2000);
    std::vector<unsigned> reversed(2000);
    std::iota(reversed.rbegin(), reversed.rend(), 0u);
    {
        // x_0 x_1 | x_2 x_3 | ...: as small in the reversed order.
        Bdd f = m.bddZero();
        for (unsigned i = 0; i < 2000; i += 2) {
            f |= m.bddVar(i) & m.bddVar(i + 1);
        }
        m.setOrder(reversed);
        EXPECT_EQ(f.nodeCount(), 2001u);
        EXPECT_EQ(f.topVar(), 1999u);
    }
    m.collectGarbage();
    EXPECT_EQ(m.order(), reversed);
    m.trim();
    EXPECT_EQ(m.memoryInUse(), startUp);
    EXPECT_EQ(m.levelOf(0), 0u);
    EXPECT_EQ(m.varAtLevel(1999), 1999u);
}

// Under budgets from far too small to enough, reordering either completes or fails with the
// budget's message; the functions stay intact and the budget holds either way.
TEST(ReorderingLimits, TightBudgetsFailCleanly)
{
    const unsigned n = 11;
    bool failed = false, completed = false;
    for (std::size_t spare = 0; spare <= 320 * 1024; spare += 16 * 1024) {
        Manager m(4 * 1024 * 1024);
        m.addVars(2 * n);
        const Bdd f = separatedPairs(m, n);
        const Bdd g = vote(m, 0, 2 * n, 3);
        m.collectGarbage();
        const std::size_t before = m.liveNodes();
        const std::size_t free = m.maxMemory() - m.memoryInUse();
        m.reserveMemory(free > spare ? free - spare : 0);
        try {
            m.reorder();
            completed = true;
        } catch (const std::logic_error &e) {
            failed = true;
            EXPECT_STREQ(e.what(), "Maximum memory exceeded.");
        }
        EXPECT_LE(m.memoryInUse(), m.maxMemory());
        m.releaseMemory(free > spare ? free - spare : 0);
        // Stopped early, sifting may leave the variable it was moving where the diagrams
        // are somewhat larger; every function is intact: each pair satisfies f, any three
        // events the vote.
        EXPECT_LE(m.liveNodes(), 2 * before);
        EXPECT_TRUE(levelsDescend(f) && levelsDescend(g));
        for (unsigned i = 0; i < n; ++i) {
            EXPECT_TRUE(f.cofactor(m.bddVar(i)).cofactor(m.bddVar(n + i)).isOne());
        }
        EXPECT_TRUE(g.cofactor(m.bddVar(1)).cofactor(m.bddVar(5)).cofactor(m.bddVar(9)).isOne());
        // The manager goes on: the same functions built again are the same handles.
        EXPECT_TRUE(separatedPairs(m, n) == f);
        EXPECT_TRUE(vote(m, 0, 2 * n, 3) == g);
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(completed);
}

TEST(ReorderingLimits, NodeLimitBoundsSifting)
{
    const unsigned n = 10;
    Manager m;
    m.addVars(2 * n);
    const Bdd f = separatedPairs(m, n);
    m.collectGarbage();
    const std::size_t live = m.allocatedNodes();
    // Sifting stays within the limit: with room for few new nodes it may find nothing to
    // move; with room for the largest level's swap it already gains.
    for (const std::size_t room : {std::size_t(64), std::size_t(1100)}) {
        m.setNodeLimit(live + room);
        m.reorder();
        EXPECT_LE(m.allocatedNodes(), live + room);
        EXPECT_LE(f.nodeCount(), (std::size_t(1) << (n + 1)) - 1);
        EXPECT_TRUE(levelsDescend(f));
    }
    EXPECT_LT(f.nodeCount(), (std::size_t(1) << (n + 1)) - 1);
    m.setNodeLimit(0);
    EXPECT_TRUE(f == separatedPairs(m, n));
    m.reorder();
    EXPECT_EQ(f.nodeCount(), 2 * n + 1);
}

TEST(ReorderingLimits, ProgressCheckCanAbandonAReordering)
{
    const unsigned n = 10;
    Manager m;
    m.addVars(2 * n);
    const Bdd f = separatedPairs(m, n);
    struct GiveUp
    {
    };
    int calls = 0;
    m.setProgressCheck(
        [&] {
            if (++calls == 2) {
                throw GiveUp{};
            }
        },
        100);
    EXPECT_THROW(m.reorder(), GiveUp);
    EXPECT_EQ(calls, 2);
    m.setProgressCheck({}, 0);
    // Stopped between two swaps: every function intact, the manager usable.
    EXPECT_TRUE(f == separatedPairs(m, n));
    EXPECT_TRUE(levelsDescend(f));
    EXPECT_TRUE(f.cofactor(m.bddVar(2)).cofactor(m.bddVar(n + 2)).isOne());
    m.reorder();
    EXPECT_EQ(f.nodeCount(), 2 * n + 1);

    // From an automatic reordering the exception leaves as from the operation.
    Manager a;
    a.addVars(2 * n);
    qdd::ReorderOptions options;
    options.firstThreshold = 256;
    a.setReorderOptions(options);
    a.setAutoReorder(true);
    calls = 0;
    a.setProgressCheck(
        [&] {
            if (++calls == 20) {
                throw GiveUp{};
            }
        },
        50);
    bool thrown = false;
    try {
        separatedPairs(a, n);
    } catch (const GiveUp &) {
        thrown = true;
    }
    EXPECT_TRUE(thrown);
    a.setProgressCheck({}, 0);
    const Bdd g = separatedPairs(a, n);
    EXPECT_TRUE(g.cofactor(a.bddVar(4)).cofactor(a.bddVar(n + 4)).isOne());
    EXPECT_TRUE(g.cofactor(!a.bddVar(4)) == g.cofactor(!a.bddVar(n + 4)).cofactor(!a.bddVar(4)));
}

// The sets of a family, each ascending.
std::set<std::vector<unsigned>> setsOf(const Zdd &z)
{
    std::set<std::vector<unsigned>> sets;
    z.forEachSet([&](const unsigned *vars, std::size_t n) { sets.emplace(vars, vars + n); });
    return sets;
}

// Minimal cut sets of a monotone function, by brute force over its table.
std::set<std::vector<unsigned>> minimalCutSets(unsigned vars, const Table &t)
{
    std::set<std::vector<unsigned>> sets;
    for (unsigned a = 0; a < (1u << vars); ++a) {
        bool minimal = t.test(a);
        for (unsigned v = 0; v < vars && minimal; ++v) {
            minimal = !(bit(a, v) && t.test(a & ~(1u << v)));
        }
        if (minimal) {
            std::vector<unsigned> s;
            for (unsigned v = 0; v < vars; ++v) {
                if (bit(a, v)) {
                    s.push_back(v);
                }
            }
            sets.insert(s);
        }
    }
    return sets;
}

// Minimal cut sets as a ZDD built bottom-up from the BDD, ZDD variable = BDD level.
Zdd cutSetsByLevel(Manager &m, const Bdd &f, std::map<std::uintptr_t, Zdd> &memo)
{
    if (f.isOne()) {
        return m.zddBase();
    }
    if (f.isZero()) {
        return m.zddEmpty();
    }
    const auto found = memo.find(f.getNode());
    if (found != memo.end()) {
        return found->second;
    }
    const Zdd low = cutSetsByLevel(m, f.low(), memo);
    const Zdd high = cutSetsByLevel(m, f.high(), memo);
    const Zdd z = m.zddNode(f.topLevel(), low, high.without(low));
    memo.emplace(f.getNode(), z);
    return z;
}

TEST(ZddFamilies, NeverMoveAndFollowTheLevels)
{
    const unsigned vars = 8;
    Manager m;
    m.addVars(vars);
    // A monotone function and its cut sets built in the index order.
    const Bdd f = (m.bddVar(0) & m.bddVar(5)) | (m.bddVar(1) & m.bddVar(6) & m.bddVar(2)) |
                  (m.bddVar(3) & m.bddVar(7)) | m.bddVar(4);
    Table t = (varTable(vars, 0) & varTable(vars, 5)) |
              (varTable(vars, 1) & varTable(vars, 6) & varTable(vars, 2)) |
              (varTable(vars, 3) & varTable(vars, 7)) | varTable(vars, 4);
    ASSERT_EQ(tableOf(vars, f), t);
    const std::set<std::vector<unsigned>> expected = minimalCutSets(vars, t);
    std::map<std::uintptr_t, Zdd> memo;
    const Zdd inIndexOrder = cutSetsByLevel(m, f, memo);
    memo.clear();
    ASSERT_EQ(setsOf(inIndexOrder), expected);
    const std::uintptr_t node = inIndexOrder.getNode();
    const std::size_t zddNodes = inIndexOrder.nodeCount();

    for (const std::vector<unsigned> &order : {std::vector<unsigned>{7, 6, 5, 4, 3, 2, 1, 0},
                                               std::vector<unsigned>{3, 0, 6, 1, 5, 7, 2, 4}}) {
        m.setOrder(order);
        m.reorder();
        // The family built before is untouched, node for node.
        EXPECT_EQ(inIndexOrder.getNode(), node);
        EXPECT_EQ(inIndexOrder.nodeCount(), zddNodes);
        EXPECT_EQ(setsOf(inIndexOrder), expected);
        // Built in the current order, with ZDD variable = level, mapped back by order().
        const std::vector<unsigned> now = m.order();
        const Zdd byLevel = cutSetsByLevel(m, f, memo);
        memo.clear();
        std::set<std::vector<unsigned>> mapped;
        for (const std::vector<unsigned> &s : setsOf(byLevel)) {
            std::vector<unsigned> vs;
            for (unsigned level : s) {
                vs.push_back(now[level]);
            }
            std::sort(vs.begin(), vs.end());
            mapped.insert(vs);
        }
        EXPECT_EQ(mapped, expected);
    }
}

} // namespace
