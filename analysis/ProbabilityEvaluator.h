// ProbabilityEvaluator: exact probabilities of one run's diagrams. Every value is the plain
// Shannon expansion's, bit for bit: ((1 - p) * P0) + (P1 * p) with p the probability of the
// node's variable; the memo only spares work. A variable's probability is an event's, from
// the source given, or that of the module it stands for, set before any diagram over it is
// evaluated; since neither changes within a run, a node's probability depends on the node
// alone and one memo serves every diagram of the run. reset() forgets everything.
#pragma once

#include "analysis/ProbabilityMemo.h"
#include "kernel/Bdd.h"

#include <functional>
#include <unordered_map>
#include <vector>

class ProbabilityEvaluator
{
public:
    // eventProbability(i): the probability of the event of variable index i; it fails for a
    // variable that is no event's.
    explicit ProbabilityEvaluator(std::function<double(unsigned)> eventProbability);

    void reset();

    // The probability of a module's variable (the module's own).
    void setVariableProbability(unsigned index, double probability);
    double variableProbability(unsigned index);

    // P(f) with every variable at its probability, through the run's memo.
    double bddProbability(const qdd::Bdd &f);
    double evaluateProbability(const qdd::Bdd &f, ProbabilityMemo &memo);
    // The share of assignments that satisfy f: every variable at 0.5.
    static double evaluateHalfProbability(const qdd::Bdd &f, ProbabilityMemo &memo);

private:
    std::function<double(unsigned)> m_eventProbability;
    std::unordered_map<unsigned, double> m_set;  // module variables
    std::vector<double> m_table;                 // by index - m_base, a cache of both kinds
    std::vector<bool> m_known;
    unsigned m_base = 0;
    ProbabilityMemo m_runProbabilities; // every diagram evaluated by bddProbability
};
