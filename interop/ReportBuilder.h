// ReportBuilder: what an Open-PSA report says about one analysis, gathered from the
// analyzer's answer and from the analyzer's run (which must have kept its top diagram):
// - the products: the answer's cut sets or implicants, or the true prime implicants of a
//   non-coherent top from its diagram when they are asked for;
// - every event's P(top | e) and P(top | not e) from the cofactors of the diagram
//   (TopQuantification), the answer's own probabilities, and the events' occurrences;
// - with a source of event probabilities (an Open-PSA model): the top's probability at
//   each time step up to the mission time, the safety integrity figures of that curve, and
//   a Monte Carlo analysis, all on the same diagram with only the probabilities changed.
// A sampled probability outside [0, 1] (a normal deviate's tail) is taken as the nearer
// bound, and the report says how often that happened.
#pragma once

#include "interop/OpenPsaReport.h"

#include <QHash>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>

class EventProbabilitySource;
class FaultTreeAnalyzer;

struct ReportSettings
{
    QString top;                       // event name of the top gate in the answer
    std::optional<double> missionTime; // hours; none for a document without time
    int gates = 0;
    int basicEvents = 0;
    int houseEvents = 0;
    int ccfGroups = 0;
    int faultTrees = 1;
    QHash<QString, OpenPsaReportData::CcfEvent> ccfEvents; // by event name

    bool primeImplicants = false;
    std::optional<double> timeStep; // hours
    bool sil = false;               // needs timeStep
    struct Uncertainty
    {
        int trials = 1000;
        int quantiles = 20;
        int bins = 20;
        std::uint64_t seed = 0;
    };
    std::optional<Uncertainty> uncertainty;
};

class ReportBuilder
{
public:
    // Throws std::exception (the kernel's, or MefError from the source) on failure.
    static OpenPsaReportData build(FaultTreeAnalyzer &analyzer, const QVariantMap &answer,
                                   const ReportSettings &settings,
                                   EventProbabilitySource *source = nullptr);

    // When the report says it was made: SOURCE_DATE_EPOCH (seconds since 1970) where it is
    // set, so that a report can be made again byte for byte, else the clock; UTC, ISO 8601.
    static QString reportTime();
};
