// The "data" object of a successful analysis answer, built from the analyzer's result map.
// analysisData() is the reference form; the writers produce exactly the bytes that
// QJsonDocument's indented serialisation of that object gives, without building it, so an
// answer of several gigabytes needs no second copy in memory.
#pragma once

#include <QJsonObject>
#include <QVariantMap>

#include <functional>

class QIODevice;

class AnalysisPayload
{
public:
    // Receives consecutive chunks of the output; returns false to stop writing.
    using Sink = std::function<bool(const char *data, qsizetype size)>;

    static QJsonObject analysisData(const QVariantMap &result);

    // The object from its '{' to its '}' as it appears nested `indent` levels deep in an
    // indented document (no line break after the closing brace). Returns false when the sink
    // refused a chunk.
    static bool writeAnalysisData(const QVariantMap &result, const Sink &sink, int indent = 0);

    // The complete document: equal to
    // QJsonDocument(analysisData(result)).toJson(QJsonDocument::Indented).
    static bool writeAnalysisDocument(const QVariantMap &result, const Sink &sink);
    static bool writeAnalysisDocument(const QVariantMap &result, QIODevice &device);
};
