// BDD operations against truth tables: results, canonical form, node counts, the
// special cases of every operation, handles and variables.
#include "KernelTestSupport.h"
#include "TruthTable.h"

#include "kernel/Manager.h"

#include <gtest/gtest.h>

#include <vector>

using namespace qddtest;
using qdd::Bdd;
using qdd::Manager;

namespace {

// The smallest variable the function depends on, from its table; vars if none.
unsigned firstSupportVar(unsigned vars, const Table &t)
{
    for (unsigned v = 0; v < vars; ++v) {
        if (cofactorTable(vars, t, v, false) != cofactorTable(vars, t, v, true)) {
            return v;
        }
    }
    return vars;
}

struct RandomCase
{
    unsigned vars;
    unsigned seed;
};

class RandomBdd : public ::testing::TestWithParam<RandomCase>
{
};

TEST_P(RandomBdd, ResultsAreCanonicalAndMatchTruthTables)
{
    const unsigned vars = GetParam().vars;
    Manager m;
    m.addVars(vars);
    RandomFunctions gen(m, vars, GetParam().seed);
    for (int i = 0; i < 150; ++i) {
        const Function f = gen.make(6);
        ASSERT_EQ(tableOf(vars, f.bdd), f.table) << "expression " << i;

        const Bdd same = bddFromTable(m, vars, f.table);
        EXPECT_TRUE(same == f.bdd);
        EXPECT_EQ(same.getNode(), f.bdd.getNode());
        EXPECT_NE((!f.bdd).getNode(), f.bdd.getNode());
        EXPECT_TRUE((!(!f.bdd)) == f.bdd);
        EXPECT_EQ(f.bdd.nodeCount(), nodeCountOf(vars, f.table));

        const unsigned top = firstSupportVar(vars, f.table);
        if (top == vars) {
            EXPECT_TRUE(f.bdd.isConstant());
            continue;
        }
        EXPECT_EQ(f.bdd.topVar(), top);
        EXPECT_EQ(tableOf(vars, f.bdd.high()), cofactorTable(vars, f.table, top, true));
        EXPECT_EQ(tableOf(vars, f.bdd.low()), cofactorTable(vars, f.table, top, false));
        for (unsigned v = 0; v < vars; ++v) {
            EXPECT_EQ(tableOf(vars, f.bdd.cofactor(m.bddVar(v))),
                      cofactorTable(vars, f.table, v, true));
            EXPECT_EQ(tableOf(vars, f.bdd.cofactor(!m.bddVar(v))),
                      cofactorTable(vars, f.table, v, false));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomBdd,
                         ::testing::Values(RandomCase{3, 1}, RandomCase{5, 2}, RandomCase{7, 3},
                                           RandomCase{8, 4}, RandomCase{8, 5}),
                         [](const auto &info) {
                             return "vars" + std::to_string(info.param.vars) + "_seed" +
                                    std::to_string(info.param.seed);
                         });

// Operands drawn from {f, !f, g, !g, h, !h, 1, 0} reach every terminal rule and every
// normalisation of the binary operations and of if-then-else.
TEST(BddSpecialCases, AllOperandCombinations)
{
    const unsigned vars = 6;
    Manager m;
    m.addVars(vars);
    RandomFunctions gen(m, vars, 11);
    for (int round = 0; round < 6; ++round) {
        const Function f = gen.make(5), g = gen.make(5), h = gen.make(5);
        std::vector<Function> pool = {f, g, h, {m.bddOne(), fullTable(vars)}, {m.bddZero(), {}}};
        for (const Function &x : {f, g, h}) {
            pool.push_back({!x.bdd, notTable(vars, x.table)});
        }
        for (const Function &a : pool) {
            for (const Function &b : pool) {
                ASSERT_EQ(tableOf(vars, a.bdd & b.bdd), a.table & b.table);
                ASSERT_EQ(tableOf(vars, a.bdd | b.bdd), a.table | b.table);
                ASSERT_EQ(tableOf(vars, a.bdd ^ b.bdd), a.table ^ b.table);
                for (const Function &c : pool) {
                    ASSERT_EQ(tableOf(vars, a.bdd.ite(b.bdd, c.bdd)),
                              iteTable(vars, a.table, b.table, c.table));
                }
            }
        }
    }
}

TEST(BddSpecialCases, AssigningOperatorsFoldInPlace)
{
    Manager m;
    const Bdd a = m.bddVar(), b = m.bddVar(), c = m.bddVar();
    Bdd f = a;
    f &= b;
    f |= c;
    f ^= a;
    EXPECT_TRUE(f == (((a & b) | c) ^ a));
    Bdd self = a;
    const Bdd &same = self; // an operand aliasing the target
    self ^= same;
    EXPECT_TRUE(self.isZero());
}

TEST(BddConstants, ConstantsAreTheirOwnCofactors)
{
    Manager m;
    const Bdd one = m.bddOne(), zero = m.bddZero();
    EXPECT_TRUE(one.isOne() && one.isConstant() && !one.isZero());
    EXPECT_TRUE(zero.isZero() && zero.isConstant() && !zero.isOne());
    EXPECT_TRUE((!one) == zero);
    EXPECT_NE(one.getNode(), zero.getNode());
    for (const Bdd &c : {one, zero}) {
        EXPECT_EQ(c.topVar(), qdd::kConstIndex);
        EXPECT_TRUE(c.high() == c);
        EXPECT_TRUE(c.low() == c);
        EXPECT_EQ(c.nodeCount(), 1u);
    }
    const Bdd x = m.bddVar();
    EXPECT_TRUE(one.cofactor(x) == one);
    EXPECT_EQ(x.nodeCount(), 2u);
}

TEST(BddArguments, InvalidArgumentsAreRejected)
{
    Manager m, other;
    const Bdd x = m.bddVar(), y = m.bddVar();
    const Bdd foreign = other.bddVar();
    const Bdd null;
    const char *invalid = "Invalid argument.";

    EXPECT_KERNEL_ERROR(x.cofactor(m.bddOne()), invalid);
    EXPECT_KERNEL_ERROR(x.cofactor(m.bddZero()), invalid);
    EXPECT_KERNEL_ERROR(x.cofactor(x & y), invalid);
    EXPECT_KERNEL_ERROR(x.cofactor((!x) | y), invalid);
    EXPECT_KERNEL_ERROR(x.cofactor(null), invalid);
    EXPECT_KERNEL_ERROR(x & foreign, invalid);
    EXPECT_KERNEL_ERROR(x.ite(y, foreign), invalid);
    EXPECT_KERNEL_ERROR(x | null, invalid);
    EXPECT_KERNEL_ERROR(!null, invalid);
    EXPECT_KERNEL_ERROR(null.topVar(), invalid);
    EXPECT_KERNEL_ERROR(null.high(), invalid);
    EXPECT_KERNEL_ERROR(m.bddVar(2), invalid);

    EXPECT_TRUE(null.isNull() && !null.isOne() && !null.isZero() && !null.isConstant());
    EXPECT_EQ(null.getNode(), 0u);
    EXPECT_EQ(null.manager(), nullptr);
    EXPECT_EQ(x.manager(), &m);
    EXPECT_TRUE(Bdd() == null);
    EXPECT_TRUE(x != foreign);
}

TEST(BddHandles, CopiesAndMovesKeepExactlyTheirReferences)
{
    Manager m;
    {
        Bdd x = m.bddVar();
        EXPECT_EQ(m.liveNodes(), 2u); // the variable and the terminal
        Bdd copy = x;
        Bdd moved = std::move(x);
        EXPECT_TRUE(x.isNull());
        EXPECT_TRUE(copy == moved);
        copy = m.bddOne();
        EXPECT_EQ(m.liveNodes(), 2u);
        moved = std::move(copy);
        EXPECT_EQ(m.liveNodes(), 1u);
        Bdd &alias = moved;
        moved = alias;
        EXPECT_TRUE(moved.isOne());
    }
    EXPECT_EQ(m.liveNodes(), 0u);
}

TEST(BddVariables, IndicesFollowCreationAndOrder)
{
    Manager m;
    EXPECT_EQ(m.addVars(24), 0u);
    const Bdd first = m.bddVar();
    EXPECT_EQ(first.topVar(), 24u);
    EXPECT_EQ(m.varCount(), 25u);
    EXPECT_TRUE(m.bddVar(24) == first);
    const Bdd early = m.bddVar(3);
    EXPECT_EQ((first & early).topVar(), 3u);
    EXPECT_EQ(first.high().isOne(), true);
    EXPECT_EQ(first.low().isZero(), true);
}

TEST(BddVariables, VariableCountIsBounded)
{
    Manager m;
    m.addVars(qdd::kMaxVars - 1);
    const Bdd last = m.bddVar();
    EXPECT_EQ(last.topVar(), qdd::kMaxVars - 1);
    EXPECT_LT(last.topVar(), qdd::kConstIndex);
    EXPECT_EQ(m.varCount(), qdd::kMaxVars);
    EXPECT_KERNEL_ERROR(m.bddVar(), "Invalid argument.");
    EXPECT_KERNEL_ERROR(m.addVars(1), "Invalid argument.");
    EXPECT_EQ(m.varCount(), qdd::kMaxVars);
    const Bdd f = last & !m.bddVar(0);
    EXPECT_EQ(f.topVar(), 0u);
    EXPECT_TRUE(f.high().isZero());
    EXPECT_TRUE(f.low() == last);
}

} // namespace
