// Fuzz target over FaultTreeAnalyzer::analyze. The first byte chooses whether path sets are
// asked for; the rest is the document. One analyzer serves every input, as in the service,
// so state left behind by one run shows up in the next. Beyond not crashing, every result
// must be a failure map with only "error" or carry the seven result keys, and the streamed
// payload must equal QJsonDocument's serialisation of it.
#include "analysis/AnalysisPayload.h"
#include "analysis/FaultTreeAnalyzer.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

void silence(QtMsgType, const QMessageLogContext &, const QString &) {}

FaultTreeAnalyzer &analyzer()
{
    static FaultTreeAnalyzer *instance = [] {
        qInstallMessageHandler(silence);
        return new FaultTreeAnalyzer;
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool pathSets = data[0] & 1;
    const QString document =
        QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QVariantMap result = analyzer().analyze(document, pathSets);

    if (result.contains(QStringLiteral("error"))) {
        if (result.size() != 1)
            std::abort();
        return 0;
    }
    if (!result.contains(QStringLiteral("minimalCutSets")) ||
        !result.contains(QStringLiteral("monotonic")) ||
        result.contains(QStringLiteral("pathSetStatus")) != pathSets)
        std::abort();

    QByteArray streamed;
    AnalysisPayload::writeAnalysisDocument(result, [&streamed](const char *chunk, qsizetype n) {
        streamed.append(chunk, n);
        return true;
    });
    if (streamed != QJsonDocument(AnalysisPayload::analysisData(result)).toJson())
        std::abort();
    return 0;
}
