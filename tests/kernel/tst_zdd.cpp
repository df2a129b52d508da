// ZDD set families against brute-force families of explicit sets: construction, union,
// without, counts, enumeration order, and minimal cut sets derived from BDDs.
#include "KernelTestSupport.h"
#include "TruthTable.h"

#include "kernel/Manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

using qdd::Bdd;
using qdd::Manager;
using qdd::Zdd;

namespace {

using Set = std::vector<unsigned>; // ascending
using Family = std::set<Set>;      // std::vector's order: lexicographic, prefix first

// Built from zddNode alone, splitting on the smallest variable.
Zdd zddOf(Manager &m, const Family &f)
{
    if (f.empty()) {
        return m.zddEmpty();
    }
    if (f.size() == 1 && f.begin()->empty()) {
        return m.zddBase();
    }
    unsigned top = UINT32_MAX;
    for (const Set &s : f) {
        if (!s.empty()) {
            top = std::min(top, s.front());
        }
    }
    Family without, with;
    for (const Set &s : f) {
        if (!s.empty() && s.front() == top) {
            with.insert(Set(s.begin() + 1, s.end()));
        } else {
            without.insert(s);
        }
    }
    return m.zddNode(top, zddOf(m, without), zddOf(m, with));
}

std::vector<Set> setsOf(const Zdd &z)
{
    std::vector<Set> sets;
    z.forEachSet([&](const unsigned *vars, std::size_t n) { sets.emplace_back(vars, vars + n); });
    return sets;
}

bool isSubset(const Set &a, const Set &b)
{
    return std::includes(b.begin(), b.end(), a.begin(), a.end());
}

Family bruteWithout(const Family &p, const Family &q)
{
    Family r;
    for (const Set &s : p) {
        if (std::none_of(q.begin(), q.end(), [&](const Set &t) { return isSubset(t, s); })) {
            r.insert(s);
        }
    }
    return r;
}

Family randomFamily(std::mt19937 &rng, unsigned vars, unsigned maxSize, unsigned sets)
{
    Family f;
    for (unsigned i = 0; i < sets; ++i) {
        Set s;
        for (unsigned v = 0; v < vars; ++v) {
            if (rng() % vars < maxSize) {
                s.push_back(v);
            }
        }
        f.insert(s);
    }
    return f;
}

void expectSameFamily(const Zdd &z, const Family &f)
{
    const std::vector<Set> sets = setsOf(z);
    EXPECT_EQ(sets, std::vector<Set>(f.begin(), f.end())); // contents and order
    std::uint64_t literals = 0;
    for (const Set &s : f) {
        literals += s.size();
    }
    EXPECT_EQ(z.count(), f.size());
    EXPECT_EQ(z.literalCount(), literals);
}

struct FamilyCase
{
    const char *name;
    unsigned vars;
    unsigned maxSize; // expected set size of the random sets
    unsigned sets;
};

class RandomFamilies : public ::testing::TestWithParam<FamilyCase>
{
};

TEST_P(RandomFamilies, OperationsMatchBruteForce)
{
    const FamilyCase c = GetParam();
    std::mt19937 rng(c.vars * 131 + c.sets);
    Manager m;
    for (int round = 0; round < 40; ++round) {
        const Family a = randomFamily(rng, c.vars, c.maxSize, c.sets);
        const Family b = randomFamily(rng, c.vars, c.maxSize, 1 + round % c.sets);
        const Zdd za = zddOf(m, a), zb = zddOf(m, b);
        expectSameFamily(za, a);

        Family both = a;
        both.insert(b.begin(), b.end());
        const Zdd u = za | zb;
        EXPECT_TRUE(u == zddOf(m, both));
        EXPECT_TRUE(u == (zb | za));
        expectSameFamily(u, both);

        const Family w = bruteWithout(a, b);
        const Zdd zw = za.without(zb);
        EXPECT_TRUE(zw == zddOf(m, w));
        expectSameFamily(zw, w);
        EXPECT_TRUE(za.without(za).isEmpty());

        if (!za.isEmpty() && !za.isBase()) {
            const unsigned top = za.topVar();
            Family lo, hi;
            for (const Set &s : a) {
                if (!s.empty() && s.front() == top) {
                    hi.insert(Set(s.begin() + 1, s.end()));
                } else {
                    lo.insert(s);
                }
            }
            EXPECT_TRUE(za.low() == zddOf(m, lo));
            EXPECT_TRUE(za.high() == zddOf(m, hi));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RandomFamilies,
                         ::testing::Values(FamilyCase{"sparse", 8, 2, 12},
                                           FamilyCase{"dense", 6, 3, 40},
                                           FamilyCase{"small_sets", 8, 1, 30},
                                           FamilyCase{"large_sets", 7, 5, 20}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ZddTerminals, EmptyAndBaseFamilies)
{
    Manager m;
    const Zdd empty = m.zddEmpty(), base = m.zddBase();
    EXPECT_TRUE(empty.isEmpty() && !empty.isBase());
    EXPECT_TRUE(base.isBase() && !base.isEmpty());
    expectSameFamily(empty, {});
    expectSameFamily(base, {Set{}});
    for (const Zdd &t : {empty, base}) {
        EXPECT_EQ(t.topVar(), qdd::kConstIndex);
        EXPECT_TRUE(t.low() == t);
        EXPECT_TRUE(t.high().isEmpty());
        EXPECT_EQ(t.nodeCount(), 1u);
    }
    EXPECT_TRUE(base.without(empty) == base);
    EXPECT_TRUE(base.without(base).isEmpty());
    EXPECT_TRUE(empty.without(base).isEmpty());
    EXPECT_TRUE((empty | base) == base);

    const Zdd single = m.zddNode(4, empty, base); // {{4}}
    EXPECT_EQ(single.nodeCount(), 3u);            // the node and both terminals
    EXPECT_TRUE(m.zddNode(2, single, empty) == single);
    EXPECT_TRUE(single.without(base).isEmpty());
    EXPECT_TRUE((single | base).without(single) == base);
}

TEST(ZddArguments, InvalidArgumentsAreRejected)
{
    Manager m, other;
    const Zdd base = m.zddBase(), empty = m.zddEmpty();
    const Zdd five = m.zddNode(5, empty, base);
    const char *invalid = "Invalid argument.";
    EXPECT_KERNEL_ERROR(m.zddNode(5, empty, five), invalid);
    EXPECT_KERNEL_ERROR(m.zddNode(6, five, base), invalid);
    EXPECT_KERNEL_ERROR(m.zddNode(qdd::kConstIndex, empty, base), invalid);
    EXPECT_KERNEL_ERROR(m.zddNode(qdd::kMaxZddVars, empty, base), invalid);
    EXPECT_KERNEL_ERROR(m.zddNode(1, other.zddBase(), base), invalid);
    EXPECT_KERNEL_ERROR(m.zddNode(1, Zdd(), base), invalid);
    EXPECT_KERNEL_ERROR(five | other.zddBase(), invalid);
    EXPECT_KERNEL_ERROR(five.without(Zdd()), invalid);
    EXPECT_KERNEL_ERROR(Zdd().count(), invalid);
    const Zdd last = m.zddNode(qdd::kMaxZddVars - 1, empty, base);
    EXPECT_EQ(last.topVar(), qdd::kMaxZddVars - 1);
    EXPECT_EQ(m.zddNode(0, last, base).topVar(), 0u);
    std::vector<unsigned> sets;
    last.forEachSet([&](const unsigned *vars, std::size_t n) { sets.assign(vars, vars + n); });
    EXPECT_EQ(sets, std::vector<unsigned>{qdd::kMaxZddVars - 1});
    EXPECT_EQ(Zdd().getNode(), 0u);
}

TEST(ZddCounts, CountsSaturateInsteadOfWrapping)
{
    // All subsets of n variables: n nodes, 2^n sets, n * 2^(n-1) literals. Counting is
    // linear in the nodes, so this also fails (by hanging) if counting is not memoised.
    struct Row
    {
        unsigned vars;
        std::uint64_t sets;
        std::uint64_t literals;
    };
    const Row rows[] = {
        {1, 2, 1},
        {50, std::uint64_t(1) << 50, 50 * (std::uint64_t(1) << 49)},
        {60, std::uint64_t(1) << 60, UINT64_MAX},
        {64, UINT64_MAX, UINT64_MAX},
        {200, UINT64_MAX, UINT64_MAX},
    };
    Manager m;
    for (const Row &row : rows) {
        Zdd all = m.zddBase();
        for (unsigned v = row.vars; v-- > 0;) {
            all = m.zddNode(v, all, all);
        }
        EXPECT_EQ(all.count(), row.sets) << row.vars;
        EXPECT_EQ(all.literalCount(), row.literals) << row.vars;
        EXPECT_EQ(all.nodeCount(), row.vars + 1);
    }
}

TEST(ZddEnumeration, VisitorMayUseTheManager)
{
    Manager m;
    std::mt19937 rng(7);
    const Family f = randomFamily(rng, 8, 3, 40);
    const Zdd z = zddOf(m, f);
    std::vector<Set> seen;
    z.forEachSet([&](const unsigned *vars, std::size_t n) {
        seen.emplace_back(vars, vars + n);
        // Garbage and collections between two visits must not disturb the walk.
        for (int i = 0; i < 50; ++i) {
            zddOf(m, randomFamily(rng, 10, 4, 20));
        }
        m.collectGarbage();
    });
    EXPECT_EQ(seen, std::vector<Set>(f.begin(), f.end()));
}

// The cut-set recursion used by the analysis: Z(f) = node(x, Z(f0), Z(f1) without Z(f0)),
// checked against the minimal true points of random monotone functions.
Zdd minimalCutSets(Manager &m, const Bdd &f, std::map<std::uintptr_t, Zdd> &memo)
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
    const Bdd x = m.bddVar(f.topVar());
    const Zdd high = minimalCutSets(m, f.cofactor(x), memo);
    const Zdd low = minimalCutSets(m, f.cofactor(!x), memo);
    const Zdd r = m.zddNode(f.topVar(), low, high.without(low));
    memo.emplace(f.getNode(), r);
    return r;
}

TEST(ZddCutSets, MinimalCutSetsOfMonotoneFunctions)
{
    const unsigned vars = 8;
    Manager m;
    m.addVars(vars);
    std::mt19937 rng(23);
    for (int round = 0; round < 30; ++round) {
        Bdd f = m.bddZero();
        qddtest::Table table;
        const unsigned terms = 1 + rng() % 6;
        for (unsigned term = 0; term < terms; ++term) {
            Bdd product = m.bddOne();
            qddtest::Table t = qddtest::fullTable(vars);
            for (unsigned v = 0; v < vars; ++v) {
                if (rng() % 3 == 0) {
                    product &= m.bddVar(v);
                    t &= qddtest::varTable(vars, v);
                }
            }
            f |= product;
            table |= t;
        }
        Family expected; // true points none of whose proper subsets is true
        for (unsigned a = 0; a < (1u << vars); ++a) {
            bool minimal = table.test(a);
            for (unsigned v = 0; minimal && v < vars; ++v) {
                minimal = !(qddtest::bit(a, v) && table.test(a & ~(1u << v)));
            }
            if (minimal) {
                Set s;
                for (unsigned v = 0; v < vars; ++v) {
                    if (qddtest::bit(a, v)) {
                        s.push_back(v);
                    }
                }
                expected.insert(s);
            }
        }
        std::map<std::uintptr_t, Zdd> memo;
        const Zdd cuts = minimalCutSets(m, f, memo);
        expectSameFamily(cuts, expected);
        EXPECT_TRUE(cuts == zddOf(m, expected));
    }
}

// k-of-n vote families: the minimal cut sets of "at least k of n" are the C(n, k) sets of
// k events, in a ZDD of k (n - k + 1) nodes. With k near n / 2 the difference steps of the
// cut-set recursion visit many pairs of nodes of small diagrams; losing their memos costs
// exponential time, so these complete only if the memos are kept.
struct Vote
{
    unsigned n;
    unsigned k;
};

class VoteFamilies : public ::testing::TestWithParam<Vote>
{
};

// C(n, k) and k C(n, k), saturating at UINT64_MAX as the kernel's counts do.
std::uint64_t saturatingBinomial(unsigned n, unsigned k)
{
    std::vector<std::uint64_t> row(k + 1, 0);
    row[0] = 1;
    for (unsigned i = 1; i <= n; ++i) {
        for (unsigned j = std::min(i, k); j > 0; --j) {
            row[j] = row[j] > UINT64_MAX - row[j - 1] ? UINT64_MAX : row[j] + row[j - 1];
        }
    }
    return row[k];
}

TEST_P(VoteFamilies, CutSetsOfAVoteGate)
{
    const Vote vote = GetParam();
    Manager m;
    m.addVars(vote.n);
    // atLeast[j]: at least j of x_i .. x_{n-1}, built from the last variable up.
    std::vector<Bdd> atLeast(vote.k + 1, m.bddZero());
    atLeast[0] = m.bddOne();
    for (unsigned i = vote.n; i-- > 0;) {
        for (unsigned j = vote.k; j > 0; --j) {
            atLeast[j] = m.bddVar(i).ite(atLeast[j - 1], atLeast[j]);
        }
    }
    std::map<std::uintptr_t, Zdd> memo;
    const Zdd cuts = minimalCutSets(m, atLeast[vote.k], memo);
    const std::uint64_t sets = saturatingBinomial(vote.n, vote.k);
    EXPECT_EQ(cuts.count(), sets);
    EXPECT_EQ(cuts.literalCount(), sets > UINT64_MAX / vote.k ? UINT64_MAX : sets * vote.k);
    EXPECT_EQ(cuts.nodeCount(), std::size_t(vote.k) * (vote.n - vote.k + 1) + 2);
    // Every set has exactly k events: below the top, the family splits into the sets with
    // and without the first event.
    EXPECT_EQ(cuts.topVar(), 0u);
    EXPECT_EQ(cuts.high().count(), saturatingBinomial(vote.n - 1, vote.k - 1));
}

INSTANTIATE_TEST_SUITE_P(Sizes, VoteFamilies,
                         ::testing::Values(Vote{12, 5}, Vote{60, 30}, Vote{68, 34}, Vote{200, 100}),
                         [](const ::testing::TestParamInfo<Vote> &info) {
                             return std::to_string(info.param.k) + "of" +
                                    std::to_string(info.param.n);
                         });

} // namespace
