// GateCombiner: the one place where a gate's function is made from its inputs' functions,
// for every builder of the engine. Conjunction and disjunction fold their inputs (wide
// gates from the input whose top variable lies deepest, see foldInputs), exclusive-or folds
// in input order, a vote is the bottom-up Shannon expansion over its inputs.
// Results, by kind, with n inputs: and/inhibit true when n = 0; or, xor false when n = 0;
// not: the complement of its one input, false with any other count; vote: at least k of the
// inputs, a repeated input counting once per occurrence (true for k <= 0, false for k > n);
// an unsupported kind: false.
#pragma once

#include "analysis/FaultTreeNode.h"
#include "kernel/Bdd.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace qdd {
class Manager;
}

namespace gate_combiner {

// afterEach, if set, runs after every step of a fold (it may throw to abandon the work).
qdd::Bdd combine(qdd::Manager &manager, GateKind kind, int k, std::vector<qdd::Bdd> inputs,
                 const std::function<void()> &afterEach = {});

// The conjunction or disjunction of inputs. A gate of more than kSortedFoldInputs inputs is
// folded from the input whose top variable lies deepest in the order (constants first): where supports are
// disjoint, each step then puts one operand above the other and costs next to nothing,
// where folding in edge order would walk the whole value each time, quadratic in the width.
// Narrower gates fold in edge order, whose intermediate results the tree's author shaped.
constexpr std::size_t kSortedFoldInputs = 64;
qdd::Bdd fold(qdd::Manager &manager, std::vector<qdd::Bdd> inputs, bool conjunction,
              const std::function<void()> &afterEach = {});

// The k-out-of-n function of inputs, in n * k if-then-else steps.
qdd::Bdd vote(qdd::Manager &manager, const std::vector<qdd::Bdd> &inputs, int k);

} // namespace gate_combiner
