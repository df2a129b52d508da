// Point values of Open-PSA expressions, as the analysis takes them: constants, parameters,
// the system mission time, arithmetic, the failure models (exponential, GLM, Weibull) and
// the deviates by their means. Each parameter is evaluated once; a parameter that depends
// on itself is an error, as is a value that is not a finite number.
#pragma once

#include "interop/MefModel.h"

#include <QHash>
#include <QStringList>

#include <functional>

class MefEvaluator
{
public:
    // Finds the definition a parameter reference names, or throws MefError.
    using ParameterLookup = std::function<const MefParameter &(const MefExpression &reference)>;

    MefEvaluator(ParameterLookup lookup, double missionTime);

    // Throws MefError naming the element at fault.
    double value(const MefExpression &expression);

private:
    double parameterValue(const MefExpression &reference);
    double compute(const MefExpression &expression, const std::vector<double> &args) const;

    ParameterLookup m_lookup;
    double m_missionTime;
    QHash<const MefParameter *, double> m_values;
    QList<const MefParameter *> m_evaluating; // the chain of parameters being evaluated
};
