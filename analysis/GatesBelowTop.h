// GatesBelowTop: the probabilities of the gates below a top event that BddEncoder::buildTop
// built with its decisive events fixed, so that only the gates above none of those events
// have a translation yet. The run's variable order suits the top and can still make a
// sub-tree's diagram thousands of times larger than the order its own walk meets the
// events in (and the reverse holds on other trees), so when the plan says so, each
// sub-tree under the top is first built again in a scratch manager in its own first-meeting
// order, for a bounded time; whatever that leaves is translated in the run's manager, a
// gate with decisive events of its own split at them as the top was, so that its diagram
// too is built without them. A gate that takes longer than a moment there is built (split)
// instead in a scratch manager in the order that first finishes a race over its own
// sub-tree, the races of all gates together bounded in time and size; the gates below it are
// evaluated in the same manager. Large gates go first, parents before children, so that one
// race serves a gate and those below it.
// Invariants: a value is the exact probability of the gate up to rounding, whichever way
// gave it; the run's records decide every event's probability; every gate is evaluated
// once; the scratch diagrams are gone when probability() returns. A gate reached from the
// top through gates of one input each is the top's own function and takes its value.
#pragma once

#include "analysis/FaultTreeNode.h"
#include "kernel/Bdd.h"

#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class BddEncoder;
struct DecisiveEvents;

class GatesBelowTop
{
public:
    struct Plan
    {
        bool subTreesFirst = false; // try the scratch sub-trees before the run's order
        qint64 subTreesMs = 0;      // time the scratch sub-trees may take
        bool splitGates = true;     // split gates at their own decisive events
        qint64 racesMs = 0;         // time the gates' own-order races may take together
        // Time a gate may take in the run's order before its own order is raced (0: raced
        // at once).
        qint64 runOrderMs = 0;
        // Gates over at least this many gates (themselves included) are evaluated parents
        // first, so that one race serves a gate and those below it.
        std::size_t largeGate = 64;
    };

    // topValue is the top's diagram in the run's manager.
    GatesBelowTop(BddEncoder &encoder, FaultTreeNode *top, const qdd::Bdd &topValue, Plan plan);

    // True for the gates reachable from the top, the top excluded.
    bool contains(const FaultTreeNode *gate) const { return m_gates.count(gate) != 0; }

    // The probability of a gate below the top; runProbability evaluates a diagram of the
    // run's manager (through the run's memo).
    using RunProbability = std::function<double(const qdd::Bdd &)>;
    double probability(FaultTreeNode *gate, const RunProbability &runProbability);

private:
    void evaluateSubTrees();
    void evaluateLargeGates(const RunProbability &runProbability);
    double evaluate(FaultTreeNode *gate, const RunProbability &runProbability);
    // The gate's value from its diagram (split) in the run's order; nothing when the bound
    // on walks ran out, or, with abandoned set, when it took longer than boundMs (>= 0).
    std::optional<double> inRunOrder(FaultTreeNode *gate, const DecisiveEvents &decisive,
                                     const RunProbability &runProbability, qint64 boundMs,
                                     bool &abandoned);
    std::optional<double> raceOwnOrder(FaultTreeNode *gate, const DecisiveEvents &decisive);
    double joined(const DecisiveEvents &decisive, double restProbability) const;
    // Registers the run's records of order's events in local, in that order.
    void addEvents(BddEncoder &local, const std::vector<FaultTreeNode *> &order) const;

    BddEncoder &m_encoder;
    FaultTreeNode *m_top;
    qdd::Bdd m_topValue;
    Plan m_plan;
    bool m_subTreesDone = false;
    bool m_largeGatesDone = false;
    std::size_t m_walkLeft = 0; // gates the gates' own decisive splits may still walk
    qint64 m_racesMsLeft = 0;
    std::size_t m_raceGatesLeft = 0;             // gates the races may still set up
    std::vector<FaultTreeNode *> m_gatesInOrder; // below the top, children before parents
    std::unordered_set<const FaultTreeNode *> m_gates;
    std::unordered_set<const FaultTreeNode *> m_topItself; // single-input gates down from it
    std::unordered_map<const FaultTreeNode *, double> m_subTreeValues;
};
