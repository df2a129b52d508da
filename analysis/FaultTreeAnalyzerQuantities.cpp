#include "analysis/FaultTreeAnalyzer.h"

double FaultTreeAnalyzer::bddProbability(const qdd::Bdd &)
{
    return 0.0;
}

QVariantList FaultTreeAnalyzer::computeEventProbabilities()
{
    return {};
}

QVariantList FaultTreeAnalyzer::computeStructuralImportance(const qdd::Bdd &)
{
    return {};
}

QVariantList FaultTreeAnalyzer::computeProbabilityImportance(const qdd::Bdd &)
{
    return {};
}

QVariantList FaultTreeAnalyzer::computeCriticalityImportance(const qdd::Bdd &)
{
    return {};
}

QVariantList FaultTreeAnalyzer::computeFussellVeselyImportance(const qdd::Bdd &, const QVariantList &)
{
    return {};
}

void FaultTreeAnalyzer::resetQuantities() {}
