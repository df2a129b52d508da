// LinearImportance: structural and Birnbaum importance of every variable of a monotone
// function at once, in time about linear in its diagram, exact to a few units in the last
// place of a double whatever the order.
// For a monotone f the Boolean difference f|x XOR f|!x is f|x AND NOT f|!x, so its
// probability is P(f|x) - P(f|!x), the derivative of P(f) by p_x. One pass from the root
// gives every node's reaching weight (the probability of the assignments that lead to it)
// and one pass from the leaves every node's probability; the derivative by p_x is the sum,
// over the nodes labelled x, of the reaching weight times the probability that the node's
// then child holds and its else child does not. Levels skipped by an edge contribute
// nothing. Structural importance is the same with every probability one half.
// Exactness: every sum has non-negative terms only, except one difference per node (then
// child minus else child), taken on the side where the two values are small. Each node's
// values carry a bound on their rounding error (running error analysis, long double
// arithmetic); where that bound is not far below the difference, the difference is instead
// computed as the probability of (then AND NOT else) by a recursion over pairs of nodes,
// again a sum of non-negative terms, so no cancellation can cost digits.
// Complement edges: in a monotone function every node below the root is met with one
// polarity only (a function and its complement are both monotone only when constant), so
// each node is evaluated in the polarity its paths see; the values of a node and of its
// complement are kept apart, so no probability is formed as one minus another. Meeting a
// node in both polarities shows the function is not monotone, and no values are returned.
// Levels are read off the manager's order, paused for the walk.
#pragma once

#include "kernel/Bdd.h"

#include <functional>
#include <optional>
#include <unordered_map>

namespace linear_importance {

struct Values
{
    double structural; // every event at probability 0.5
    double birnbaum;   // every event at its probability
};

// probability(i): the probability of the event of variable index i. Variables that label no
// node of top are absent from the result (their importance is 0). Tables that would pass
// the manager's memory budget fail with "Maximum memory exceeded." before they are built.
std::optional<std::unordered_map<unsigned, Values>>
importanceOfAll(const qdd::Bdd &top, const std::function<double(unsigned)> &probability);

} // namespace linear_importance
