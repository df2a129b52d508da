// The four importance lists of a run: structural, probability (Birnbaum), criticality and
// Fussell-Vesely, one entry per event of the variable table, sorted by importance descending
// with ties in table order. Each event's Boolean difference is evaluated once and gives both
// its structural and its Birnbaum value: for a monotone top all at once by one linear pass
// over its diagram (LinearImportance, exact to a few units in the last place whatever the
// order), otherwise per event by the Shannon expansion of the difference
// (DifferenceEvaluator, bit for bit). Measures that are probabilities stay within [0, 1]
// against rounding: structural importance always, Birnbaum importance when every event's
// probability lies in [0, 1], the criticality of a monotone top likewise. P(top) comes from
// the evaluator's run memo. The cached differences belong to the last top asked about;
// reset() drops them.
#pragma once

#include "analysis/DifferenceEvaluator.h"
#include "analysis/SetStream.h"
#include "kernel/Bdd.h"

#include <QVariantList>

#include <functional>
#include <optional>
#include <unordered_map>

class BddEncoder;
class ProbabilityEvaluator;

class ImportanceMeasures
{
public:
    // Both must outlive this object.
    ImportanceMeasures(const BddEncoder &encoder, ProbabilityEvaluator &evaluator);

    void reset();
    // Whether the tops asked about next are monotone functions (every gate of the tree and,
    // or, vote or inhibit): their structural and Birnbaum values then come from one linear
    // pass over the diagram (LinearImportance) instead of one difference per event.
    void setMonotone(bool monotone) { m_monotone = monotone; }

    QVariantList structural(const qdd::Bdd &top);
    // Empty when P(top) is 0, as are the two below.
    QVariantList probability(const qdd::Bdd &top);
    QVariantList criticality(const qdd::Bdd &top);
    // Rare-event sums over the sets that hold each event's positive literal, in the
    // stream's order, divided by P(top).
    QVariantList fussellVesely(const qdd::Bdd &top, const SetStream &sets);
    // The same from sums made elsewhere: sumOf(v) for the run's variable v, none when no set
    // holds its positive literal.
    QVariantList fussellVesely(const qdd::Bdd &top,
                               const std::function<std::optional<double>(unsigned)> &sumOf);

private:
    // Whether every event's probability lies in [0, 1].
    bool probabilitiesInRange() const;
    void snapNearTies(double DifferenceEvaluator::Values::*field);
    const DifferenceEvaluator::Values &differenceValues(const qdd::Bdd &top,
                                                        const qdd::Bdd &variable);

    const BddEncoder &m_encoder;
    ProbabilityEvaluator &m_evaluator;
    std::optional<DifferenceEvaluator> m_differenceEvaluator; // for the last top asked about
    std::unordered_map<unsigned, DifferenceEvaluator::Values> m_differences; // by variable index
    bool m_monotone = false;
    qdd::Bdd m_linearTop; // the top m_differences holds linear values of
};
