// Test oracle: Boolean functions of up to kMaxTableVars variables as explicit truth tables,
// with the operations computed bit by bit, plus the bridge to the kernel's BDDs (evaluate
// a BDD on every assignment, build one from its minterms) and a seeded generator of random
// expressions that builds the same function both ways.
#pragma once

#include "kernel/Manager.h"

#include <bitset>
#include <cstddef>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace qddtest {

constexpr unsigned kMaxTableVars = 8;
using Table = std::bitset<(1u << kMaxTableVars)>;

// Assignment a gives variable i the value of bit i of a.
inline bool bit(unsigned a, unsigned var)
{
    return (a >> var) & 1u;
}

inline Table fullTable(unsigned vars)
{
    Table t;
    for (unsigned a = 0; a < (1u << vars); ++a) {
        t.set(a);
    }
    return t;
}

inline Table varTable(unsigned vars, unsigned var)
{
    Table t;
    for (unsigned a = 0; a < (1u << vars); ++a) {
        t.set(a, bit(a, var));
    }
    return t;
}

inline Table notTable(unsigned vars, const Table &t)
{
    return ~t & fullTable(vars);
}

inline Table iteTable(unsigned vars, const Table &f, const Table &g, const Table &h)
{
    return (f & g) | (notTable(vars, f) & h);
}

inline Table cofactorTable(unsigned vars, const Table &t, unsigned var, bool value)
{
    Table r;
    for (unsigned a = 0; a < (1u << vars); ++a) {
        const unsigned fixed = value ? (a | (1u << var)) : (a & ~(1u << var));
        r.set(a, t.test(fixed));
    }
    return r;
}

// Walks the BDD for every assignment, using only topVar, high and low.
inline Table tableOf(unsigned vars, const qdd::Bdd &f)
{
    Table t;
    for (unsigned a = 0; a < (1u << vars); ++a) {
        qdd::Bdd g = f;
        while (!g.isConstant()) {
            g = bit(a, g.topVar()) ? g.high() : g.low();
        }
        t.set(a, g.isOne());
    }
    return t;
}

// The disjunction of the table's minterms: shares no structure with how t was computed.
inline qdd::Bdd bddFromTable(qdd::Manager &m, unsigned vars, const Table &t)
{
    qdd::Bdd r = m.bddZero();
    for (unsigned a = 0; a < (1u << vars); ++a) {
        if (!t.test(a)) {
            continue;
        }
        qdd::Bdd minterm = m.bddOne();
        for (unsigned v = 0; v < vars; ++v) {
            minterm &= bit(a, v) ? m.bddVar(v) : !m.bddVar(v);
        }
        r |= minterm;
    }
    return r;
}

// Nodes of the reduced BDD with complement edges, from the table alone: for each variable,
// the distinct (up to complement) cofactors by all values of the earlier variables that
// depend on it, plus the one terminal.
inline std::size_t nodeCountOf(unsigned vars, const Table &t)
{
    std::size_t count = 1;
    for (unsigned level = 0; level < vars; ++level) {
        std::set<std::string> classes;
        const unsigned rest = vars - level;
        for (unsigned prefix = 0; prefix < (1u << level); ++prefix) {
            std::string sub(1u << rest, '0');
            for (unsigned s = 0; s < (1u << rest); ++s) {
                sub[s] = t.test(prefix | (s << level)) ? '1' : '0';
            }
            bool depends = false;
            for (unsigned s = 0; s < (1u << rest); s += 2) {
                depends = depends || sub[s] != sub[s + 1];
            }
            if (!depends) {
                continue;
            }
            if (sub[0] == '1') {
                for (char &c : sub) {
                    c = c == '1' ? '0' : '1';
                }
            }
            classes.insert(sub);
        }
        count += classes.size();
    }
    return count;
}

struct Function
{
    qdd::Bdd bdd;
    Table table;
};

// Random expressions over the first `vars` variables of m, each built as a BDD through
// the kernel's operations and as a truth table through the operations above.
class RandomFunctions
{
public:
    RandomFunctions(qdd::Manager &m, unsigned vars, unsigned seed)
        : m_manager(m), m_vars(vars), m_rng(seed)
    {
    }

    Function make(unsigned depth)
    {
        if (depth == 0 || pick(5) == 0) {
            return leaf();
        }
        switch (pick(7)) {
        case 0: {
            Function f = make(depth - 1);
            return {!f.bdd, notTable(m_vars, f.table)};
        }
        case 1: {
            Function f = make(depth - 1), g = make(depth - 1);
            return {f.bdd & g.bdd, f.table & g.table};
        }
        case 2: {
            Function f = make(depth - 1), g = make(depth - 1);
            return {f.bdd | g.bdd, f.table | g.table};
        }
        case 3: {
            Function f = make(depth - 1), g = make(depth - 1);
            return {f.bdd ^ g.bdd, f.table ^ g.table};
        }
        case 4: {
            Function f = make(depth - 1), g = make(depth - 1), h = make(depth - 1);
            return {f.bdd.ite(g.bdd, h.bdd), iteTable(m_vars, f.table, g.table, h.table)};
        }
        case 5: {
            Function f = make(depth - 1);
            const unsigned v = pick(m_vars);
            const bool value = pick(2) == 0;
            const qdd::Bdd literal = value ? m_manager.bddVar(v) : !m_manager.bddVar(v);
            return {f.bdd.cofactor(literal), cofactorTable(m_vars, f.table, v, value)};
        }
        default: {
            Function f = make(depth - 1), g = make(depth - 1);
            f.bdd &= !g.bdd;
            return {f.bdd, f.table & notTable(m_vars, g.table)};
        }
        }
    }

    unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(m_rng); }

private:
    Function leaf()
    {
        const unsigned k = pick(m_vars + 2);
        if (k == m_vars) {
            return {m_manager.bddOne(), fullTable(m_vars)};
        }
        if (k == m_vars + 1) {
            return {m_manager.bddZero(), Table()};
        }
        return {m_manager.bddVar(k), varTable(m_vars, k)};
    }

    qdd::Manager &m_manager;
    unsigned m_vars;
    std::mt19937 m_rng;
};

} // namespace qddtest
