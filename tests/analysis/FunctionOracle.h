// Random Boolean functions of a few variables built twice: as a BDD of the kernel and as a
// truth table by plain bit operations, so that the table is an oracle independent of the
// diagram. A function's probability and its cofactors' come from the table by enumeration
// in long double.
#pragma once

#include "kernel/Bdd.h"
#include "kernel/Manager.h"

#include <QRandomGenerator>

#include <bitset>
#include <vector>

namespace function_oracle {

constexpr int kMaxVariables = 8;
using Table = std::bitset<1 << kMaxVariables>; // bit m: the value at assignment m

struct Function
{
    qdd::Bdd bdd;
    Table table;
};

// The projection of variable i as a table: true where bit i of the assignment is set.
inline Table projection(int i)
{
    Table table;
    for (int m = 0; m < (1 << kMaxVariables); ++m)
        table[std::size_t(m)] = (m >> i) & 1;
    return table;
}

// A random formula of and, or, xor and not over variables firstVariable + 0 .. n - 1.
inline Function random(qdd::Manager &manager, unsigned firstVariable, int n, QRandomGenerator &rng,
                       int depth = 4)
{
    if (depth == 0 || rng.bounded(4) == 0) {
        const int i = int(rng.bounded(n));
        Function f{manager.bddVar(firstVariable + unsigned(i)), projection(i)};
        if (rng.bounded(3) == 0)
            f = {!f.bdd, ~f.table};
        return f;
    }
    const Function a = random(manager, firstVariable, n, rng, depth - 1);
    const Function b = random(manager, firstVariable, n, rng, depth - 1);
    switch (rng.bounded(4)) {
    case 0:
        return {a.bdd & b.bdd, a.table & b.table};
    case 1:
        return {a.bdd | b.bdd, a.table | b.table};
    case 2:
        return {a.bdd ^ b.bdd, a.table ^ b.table};
    default:
        return {!(a.bdd & b.bdd), ~(a.table & b.table)};
    }
}

// Moves the manager's variables into a random order (the diagrams follow it).
inline void shuffleOrder(qdd::Manager &manager, QRandomGenerator &rng)
{
    std::vector<unsigned> order = manager.order();
    for (std::size_t i = order.size(); i > 1; --i)
        std::swap(order[i - 1], order[rng.bounded(quint32(i))]);
    manager.setOrder(order);
}

// P(f) over variables 0 .. n - 1 with probabilities p; fixed >= 0 holds variable `fixed`
// at `value`.
inline long double probability(const Table &table, const std::vector<double> &p, int fixed = -1,
                               bool value = false)
{
    const int n = int(p.size());
    long double total = 0;
    for (int m = 0; m < (1 << n); ++m) {
        if (fixed >= 0 && (((m >> fixed) & 1) != 0) != value)
            continue;
        if (!table[std::size_t(m)])
            continue;
        long double weight = 1;
        for (int i = 0; i < n; ++i)
            if (i != fixed)
                weight *= ((m >> i) & 1) ? p[std::size_t(i)] : 1 - (long double)p[std::size_t(i)];
        total += weight;
    }
    return total;
}

} // namespace function_oracle
