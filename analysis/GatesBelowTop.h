// GatesBelowTop: the probabilities of the gates below a top event that BddEncoder::buildTop
// built with its decisive events fixed, so that only the gates above none of those events
// have a translation yet. The run's variable order suits the top and can still make a
// sub-tree's diagram thousands of times larger than the order its own walk meets the
// events in, and the reverse holds too, so two ways are tried, each for a bounded time:
// translating the gates in the run's manager, and building each sub-tree under the top
// again in a scratch manager in its own first-meeting order. Whatever neither finishes is
// translated in the run's manager without a bound.
// Invariants: a value is the exact probability of the gate up to rounding, whichever way
// gave it; the run's records decide every event's probability; every gate is evaluated
// once; the scratch diagrams are gone when probability() returns.
#pragma once

#include "analysis/FaultTreeNode.h"
#include "kernel/Bdd.h"

#include <QElapsedTimer>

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
        qint64 runOrderMs = 0;      // time the run's order may take while bounded
        qint64 subTreesMs = 0;      // time the scratch sub-trees may take
        bool subTreesFirst = false; // try the scratch sub-trees before the run's order
    };

    GatesBelowTop(BddEncoder &encoder, FaultTreeNode *top, const qdd::Bdd &topValue, Plan plan);

    // True for the gates reachable from the top, the top excluded.
    bool contains(const FaultTreeNode *gate) const { return m_gates.count(gate) != 0; }

    // The probability of a gate below the top; runProbability evaluates a diagram of the
    // run's manager (through the run's memo).
    double probability(FaultTreeNode *gate,
                       const std::function<double(const qdd::Bdd &)> &runProbability);

private:
    enum class Stage
    {
        RunOrderBounded,
        SubTreesBounded,
        Unbounded,
    };
    double inRunOrder(FaultTreeNode *gate,
                      const std::function<double(const qdd::Bdd &)> &runProbability);
    void evaluateSubTrees();

    BddEncoder &m_encoder;
    FaultTreeNode *m_top;
    Plan m_plan;
    Stage m_stage;
    std::unordered_set<const FaultTreeNode *> m_gates;
    std::unordered_map<const FaultTreeNode *, double> m_subTreeValues;
    std::size_t m_allowance;     // nodes the run's order may add before it gives up
    std::size_t m_liveBound = 0; // 0 until the run's order starts
    std::size_t m_allocatedBound = 0;
    QElapsedTimer m_runOrderTimer;
};
