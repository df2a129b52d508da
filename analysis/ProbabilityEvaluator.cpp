#include "analysis/ProbabilityEvaluator.h"

#include <algorithm>

ProbabilityEvaluator::ProbabilityEvaluator(std::function<double(unsigned)> eventProbability)
    : m_eventProbability(std::move(eventProbability))
{
}

void ProbabilityEvaluator::reset()
{
    m_set.clear();
    m_table.clear();
    m_table.shrink_to_fit();
    m_known.clear();
    m_known.shrink_to_fit();
    m_base = 0;
    m_runProbabilities.clear();
}

void ProbabilityEvaluator::setVariableProbability(unsigned index, double probability)
{
    m_set[index] = probability;
    if (index >= m_base && index - m_base < m_known.size())
        m_known[index - m_base] = false;
}

double ProbabilityEvaluator::variableProbability(unsigned index)
{
    if (index >= m_base && index - m_base < m_known.size() && m_known[index - m_base])
        return m_table[index - m_base];
    const auto set = m_set.find(index);
    const double p = set != m_set.end() ? set->second : m_eventProbability(index);
    // The cache covers the indices asked for so far: a run's variables are contiguous up to
    // a few, so it stays about as long as the run has variables.
    if (m_known.empty()) {
        m_base = index;
    } else if (index < m_base) {
        // Grown downwards by at least its own size, so that a walk from the deepest
        // variable up costs linear time.
        const unsigned want = std::max(m_base - index, unsigned(m_known.size()));
        const unsigned base = m_base > want ? m_base - want : 0;
        const unsigned shift = m_base - base;
        m_table.insert(m_table.begin(), shift, 0.0);
        m_known.insert(m_known.begin(), shift, false);
        m_base = base;
    }
    if (index - m_base >= m_known.size()) {
        m_table.resize(index - m_base + 1, 0.0);
        m_known.resize(index - m_base + 1, false);
    }
    m_table[index - m_base] = p;
    m_known[index - m_base] = true;
    return p;
}

double ProbabilityEvaluator::evaluateProbability(const qdd::Bdd &f, ProbabilityMemo &memo)
{
    return memo.evaluate(f, 1.0, 0.0, [this](unsigned index, double p0, double p1) {
        const double p = variableProbability(index);
        return ((1.0 - p) * p0) + (p1 * p);
    });
}

double ProbabilityEvaluator::evaluateHalfProbability(const qdd::Bdd &f, ProbabilityMemo &memo)
{
    return memo.evaluate(f, 1.0, 0.0,
                         [](unsigned, double p0, double p1) { return (p0 * 0.5) + (p1 * 0.5); });
}

double ProbabilityEvaluator::bddProbability(const qdd::Bdd &f)
{
    return evaluateProbability(f, m_runProbabilities);
}
