// quantities-bench [--differences] TREE.json...: runs the analysis steps of each tree one by
// one, in the driver's order, on one analyzer, and prints one table row per tree with the
// size of the tree's BDD and the time of every step. With --differences it also builds every
// event's Boolean difference at once and reports their summed and their shared node counts
// (how much a memo shared between the differences could reuse).
#include "analysis/FaultTreeAnalyzer.h"
#include "kernel/Manager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cstdio>

namespace {

void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qUtf8Printable(message));
}

double millis(QElapsedTimer &timer)
{
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    QStringList files = app.arguments().mid(1);
    const bool differences = files.removeAll(QStringLiteral("--differences")) > 0;

    std::printf("| tree | events | BDD nodes | cut sets | BDD ms | cut sets ms | structural ms | "
                "probabilities ms | Birnbaum ms | criticality ms | Fussell-Vesely ms | "
                "importance ns per event×node |%s\n",
                differences ? " Σ difference nodes | shared difference nodes |" : "");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|%s\n",
                differences ? "---|---|" : "");
    for (const QString &file : files) {
        QFile input(file);
        if (!input.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qUtf8Printable(file));
            return 2;
        }
        const QJsonDocument document = QJsonDocument::fromJson(input.readAll());
        FaultTreeAnalyzer analyzer;
        analyzer.resetRunState();
        analyzer.loadGraph(document);
        FaultTreeNode *const topNode = analyzer.findTopEvent();
        if (!topNode) {
            std::fprintf(stderr, "%s: no top event\n", qUtf8Printable(file));
            return 1;
        }
        QElapsedTimer timer;
        timer.start();
        const qdd::Bdd top = analyzer.buildBdd(topNode);
        const double bddMs = millis(timer);
        const QVariantList cutSets = analyzer.computeCutSets(top, !analyzer.isMonotonic(document));
        const double cutSetMs = millis(timer);
        analyzer.computeStructuralImportance(top);
        const double structuralMs = millis(timer);
        analyzer.computeEventProbabilities();
        const double probabilityMs = millis(timer);
        analyzer.computeProbabilityImportance(top);
        const double birnbaumMs = millis(timer);
        analyzer.computeCriticalityImportance(top);
        const double criticalityMs = millis(timer);
        analyzer.computeFussellVeselyImportance(top, cutSets);
        const double fussellVeselyMs = millis(timer);

        const std::size_t events = analyzer.eventVariables().size();
        const std::size_t nodes = top.nodeCount();
        QString extra;
        if (differences) {
            const std::size_t before = analyzer.manager().liveNodes();
            std::vector<qdd::Bdd> all;
            std::size_t summed = 0;
            for (const auto &entry : analyzer.eventVariables()) {
                all.push_back(top.cofactor(entry.second) ^ top.cofactor(!entry.second));
                summed += all.back().nodeCount();
            }
            extra = QStringLiteral(" %1 | %2 |")
                        .arg(summed)
                        .arg(analyzer.manager().liveNodes() - before);
        }
        std::printf("| %s | %zu | %zu | %lld | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | "
                    "%.2f |%s\n",
                    qUtf8Printable(QFileInfo(file).completeBaseName()), events, nodes,
                    static_cast<long long>(cutSets.size()), bddMs, cutSetMs, structuralMs,
                    probabilityMs, birnbaumMs, criticalityMs, fussellVeselyMs,
                    structuralMs * 1e6 / double(std::max<std::size_t>(1, events * nodes)),
                    qUtf8Printable(extra));
        std::fflush(stdout);
    }
    return 0;
}
