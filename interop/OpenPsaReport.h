// Writes an analysis result as an Open-PSA report: the sum of products of the top event
// (minimal cut sets, or for a non-coherent tree the analyzer's implicants with their negated
// events) with each product's probability and contribution, the top-event probability, and
// the importance table.
// All values come from the analyzer's result map. The importance factors follow the usual
// definitions over P(top | e) and P(top | not e), which the Shannon decomposition gives
// from the Birnbaum importance; for a non-coherent tree the analyzer's Birnbaum value is
// the probability of the Boolean difference instead, so only MIF and CIF are written then.
// The table lists the events that some product holds, by name.
#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

class QIODevice;

struct ReportContext
{
    QString software;
    QString version;
    QString top;                       // event name of the top gate in the result
    std::optional<double> missionTime; // hours; none for a document without time
    int gates = 0;
    int basicEvents = 0;
    int faultTrees = 1;
};

class OpenPsaReport
{
public:
    // Returns false when the device refused the text.
    static bool write(const QVariantMap &result, const ReportContext &context, QIODevice &device);
};
