// Values of Open-PSA expressions: constants, parameters, the system mission time,
// arithmetic, the failure models (exponential, GLM, Weibull, periodic tests of 4 and 5
// arguments) and the deviates (uniform, normal, log-normal by mean, error factor and level
// or by its parameters, gamma, beta, histogram), which give their means, or a random draw
// when deviates are given.
// Within one round (until newRound()) every parameter is evaluated once, so a deviate
// inside a parameter is one quantity wherever the parameter is used; a parameter that
// depends on itself is an error, as is a value that is not a finite number. A draw uses
// the deviate's own arguments as evaluated in that round.
#pragma once

#include "interop/MefModel.h"

#include <QHash>
#include <QList>

#include <functional>
#include <vector>

class RandomDeviates;

class MefEvaluator
{
public:
    // Finds the definition a parameter reference names, or throws MefError.
    using ParameterLookup = std::function<const MefParameter &(const MefExpression &reference)>;

    MefEvaluator(ParameterLookup lookup, double missionTime);

    // Starts a round: parameters are evaluated afresh, with this mission time and these
    // deviates (none: their means).
    void newRound(double missionTime, RandomDeviates *deviates = nullptr);

    // Throws MefError naming the element at fault.
    double value(const MefExpression &expression);

private:
    double parameterValue(const MefExpression &reference);
    double compute(const MefExpression &expression, const double *args, std::size_t count) const;
    double draw(const MefExpression &expression, const double *args, std::size_t count) const;

    ParameterLookup m_lookup;
    double m_missionTime;
    RandomDeviates *m_deviates = nullptr;
    QHash<const MefExpression *, const MefParameter *> m_references; // resolved once
    QHash<const MefParameter *, double> m_values;                    // of this round
    QList<const MefParameter *> m_evaluating; // the chain of parameters being evaluated
    std::vector<double> m_arguments; // of the expressions being evaluated, frame after frame
};
