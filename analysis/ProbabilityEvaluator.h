// Probabilities of a run's diagrams and the list of event probabilities. Every value is the
// plain Shannon expansion's, bit for bit: ((1 - p) * P0) + (P1 * p) with p the probability
// of the node's event; the caches only spare work. A node's probability depends on the node
// alone (event records are written once per run), so one memo serves every diagram of a
// run. The variable-to-probability table follows the encoder's variable table, rebuilt when
// a variable it does not know is asked for; reset() drops both caches.
// When the top was built with its decisive events fixed (setTop), its entry takes that
// diagram and the gates below it come from GatesBelowTop.
#pragma once

#include "analysis/FaultTreeNode.h"
#include "analysis/GatesBelowTop.h"
#include "analysis/ProbabilityMemo.h"
#include "kernel/Bdd.h"

#include <QMap>
#include <QString>
#include <QVariantList>

#include <memory>
#include <vector>

class BddEncoder;

class ProbabilityEvaluator
{
public:
    // The encoder supplies the events and translates gates; it must outlive this object.
    explicit ProbabilityEvaluator(BddEncoder &encoder);

    void reset();

    // P(f) with every event at its probability, through the run's memo.
    double bddProbability(const qdd::Bdd &f);
    double evaluateProbability(const qdd::Bdd &f, ProbabilityMemo &memo);
    // The share of assignments that satisfy f: every event at 0.5.
    static double evaluateHalfProbability(const qdd::Bdd &f, ProbabilityMemo &memo);
    // The probability of the event of the run's variable `index`; fails when it has none.
    double variableProbability(unsigned index);

    // One entry per distinct eventSn of the nodes, the first node in id order deciding:
    // events with their record's probability (0 without one), gates with the probability of
    // their translation, which may register further events. Sorted by eventSn.
    QVariantList eventProbabilities(const QMap<QString, FaultTreeNode *> &nodes);

    // The run's top event and its diagram from BddEncoder::buildTop; reset() forgets them.
    void setTop(FaultTreeNode *top, const qdd::Bdd &value, GatesBelowTop::Plan plan);

private:
    BddEncoder &m_encoder;
    ProbabilityMemo m_runProbabilities; // every diagram of the run evaluated by bddProbability
    std::vector<double> m_variableProbabilities; // by variable index - m_variableBase
    std::vector<bool> m_variableKnown;
    unsigned m_variableBase = 0;
    FaultTreeNode *m_top = nullptr;
    qdd::Bdd m_topValue;
    std::unique_ptr<GatesBelowTop> m_belowTop;
};
