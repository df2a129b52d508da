// TopQuantification: the probabilities of one encoded top event under any probabilities of
// its events, on one copy of its diagram, for the report side of an analysis: the
// conditional probabilities P(top | x) and P(top | not x) of every event at once, and the
// top's probability re-evaluated as often as needed (Monte Carlo trials, time steps)
// without encoding anything again.
// The copy is a flat table, children before parents, of the functions the diagram's edges
// stand for, complement edges resolved: a node and its complement are two entries where both
// are used (a monotone function uses each node in one polarity only), and the two constants
// are entries of their own. A node's probability is then p P(high) + (1 - p) P(low), a sum
// of non-negative terms: no probability is ever formed as one minus another, so a
// probability near 1 costs no precision of its complement, and one value per entry is all
// an evaluation computes.
// P(top | x = b) is the probability of the cofactor: the assignments reach x's level with
// some weight at a node labelled x (which then takes its b-child) or on an edge that skips
// the level. The weights of the skipping edges are summed exactly (the sum is exact, only
// its terms are rounded), so a cofactor that is constantly false has probability 0, not a
// rounding leftover, and a reduction worth is infinite exactly where it should be.
// Cost: one pass over the nodes and edges per call, plus a fixed small cost per variable.
// The table is charged to the manager's memory budget ("Maximum memory exceeded."), which
// must outlive this object; the manager's diagram itself is not kept.
#pragma once

#include "analysis/BudgetShare.h"
#include "kernel/Bdd.h"

#include <cstdint>
#include <vector>

class TopQuantification
{
public:
    explicit TopQuantification(const qdd::Bdd &top);

    // The BDD variable indices the top depends on, in the diagram's order (top first), as
    // the manager's order stood when the copy was made.
    const std::vector<unsigned> &variables() const { return m_variables; }
    std::size_t nodeCount() const { return m_nodes.size(); }

    // P(top), probabilities[i] being the probability of variables()[i].
    double probability(const std::vector<double> &probabilities);

    struct Conditional
    {
        double whenTrue;  // P(top | x = 1)
        double whenFalse; // P(top | x = 0)
    };
    // The conditional probabilities of every variable, in the order of variables().
    std::vector<Conditional> conditionals(const std::vector<double> &probabilities);

private:
    struct Node
    {
        std::uint32_t level; // index into m_variables: the rank of its level
        std::uint32_t high;  // entries of the two cofactors
        std::uint32_t low;
    };
    static constexpr std::uint32_t kZero = 0, kOne = 1; // the constants' entries

    void evaluate(const std::vector<double> &probabilities);

    std::vector<unsigned> m_variables;
    std::vector<Node> m_nodes;    // the constants first, then children before parents
    std::uint32_t m_root = 0;     // the top's entry
    std::vector<double> m_values; // probability of each entry's function
    BudgetShare m_budget;
};
