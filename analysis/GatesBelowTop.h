// GatesBelowTop: the probabilities of the gates below a top event that BddEncoder::buildTop
// built with its decisive events fixed, so that only the gates above none of those events
// have a translation yet. The run's variable order suits the top and can still make a
// sub-tree's diagram thousands of times larger than the order its own walk meets the
// events in (and the reverse holds on other trees), so when the plan says so, each
// sub-tree under the top is first built again in a scratch manager in its own first-meeting
// order, for a bounded time; whatever that leaves is translated in the run's manager, a
// gate with decisive events of its own split at them as the top was, so that its diagram
// too is built without them.
// Invariants: a value is the exact probability of the gate up to rounding, whichever way
// gave it; the run's records decide every event's probability; every gate is evaluated
// once; the scratch diagrams are gone when probability() returns.
#pragma once

#include "analysis/FaultTreeNode.h"
#include "kernel/Bdd.h"

#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <unordered_set>

class BddEncoder;

class GatesBelowTop
{
public:
    struct Plan
    {
        bool subTreesFirst = false; // try the scratch sub-trees before the run's order
        qint64 subTreesMs = 0;      // time the scratch sub-trees may take
        bool splitGates = true;     // split gates at their own decisive events
    };

    GatesBelowTop(BddEncoder &encoder, FaultTreeNode *top, Plan plan);

    // True for the gates reachable from the top, the top excluded.
    bool contains(const FaultTreeNode *gate) const { return m_gates.count(gate) != 0; }

    // The probability of a gate below the top; runProbability evaluates a diagram of the
    // run's manager (through the run's memo).
    double probability(FaultTreeNode *gate,
                       const std::function<double(const qdd::Bdd &)> &runProbability);

private:
    void evaluateSubTrees();

    BddEncoder &m_encoder;
    FaultTreeNode *m_top;
    Plan m_plan;
    bool m_subTreesDone = false;
    std::size_t m_walkLeft = 0; // gates the gates' own decisive splits may still walk
    std::unordered_set<const FaultTreeNode *> m_gates;
    std::unordered_map<const FaultTreeNode *, double> m_subTreeValues;
};
