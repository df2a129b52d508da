// order_bench TREE.json...: races the variable-order heuristics on each tree and prints one
// Markdown row per tree with every candidate's diagram size (0: abandoned at its node
// limit), the winner and the time of the whole race.
#include "analysis/FaultTreeAnalyzer.h"
#include "analysis/VariableOrder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const QStringList files = app.arguments().mid(1);
    std::printf("| tree | monotone |");
    for (variable_order::Heuristic h : variable_order::allHeuristics())
        std::printf(" %s |", variable_order::heuristicName(h));
    std::printf(" best | race ms |\n|---|---|");
    for (std::size_t i = 0; i < variable_order::allHeuristics().size(); ++i)
        std::printf("---|");
    std::printf("---|---|\n");
    for (const QString &file : files) {
        QFile input(file);
        if (!input.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qUtf8Printable(file));
            return 1;
        }
        FaultTreeAnalyzer analyzer;
        analyzer.loadGraph(QJsonDocument::fromJson(input.readAll()));
        FaultTreeNode *top = analyzer.findTopEvent();
        if (!top)
            continue;
        const bool monotone = variable_order::isMonotoneTree(top);
        QElapsedTimer timer;
        timer.start();
        const variable_order::RaceResult race = variable_order::raceOrders(top);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        std::printf("| %s | %s |", qUtf8Printable(QFileInfo(file).completeBaseName()),
                    monotone ? "yes" : "no");
        for (const variable_order::Candidate &c : race.tried)
            std::printf(" %zu |", c.nodes);
        std::printf(" %s | %.1f |\n", variable_order::heuristicName(race.best.heuristic), ms);
        std::fflush(stdout);
    }
    return 0;
}
