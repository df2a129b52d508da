// EventProbabilitySource: where the probabilities of an analysed document's events come
// from when they are evaluated again: at other mission times (time steps) or with their
// deviates drawn at random (uncertainty trials). An Open-PSA model is one (MefQuantities);
// an editor document, whose events are plain numbers, has none.
#pragma once

#include <QString>

#include <vector>

class RandomDeviates;

class EventProbabilitySource
{
public:
    virtual ~EventProbabilitySource() = default;

    // The index of the document's event `name` in the values evaluate() fills; -1 when its
    // probability is a plain number of the document.
    virtual int indexOf(const QString &name) const = 0;
    virtual std::size_t size() const = 0;
    // Every event's probability with system-mission-time = missionTime; deviates at their
    // means, or drawn from `deviates` when it is given (each deviate once per call).
    // Throws MefError for a value that is no probability.
    virtual void evaluate(double missionTime, RandomDeviates *deviates,
                          std::vector<double> &values) = 0;
};
