// Times what one POST /api/analyze does apart from the HTTP path: the analysis of a tree and
// the serialisation of its answer envelope, repeated in one process. Prints the median and
// the 99th percentile in milliseconds.
//
// Usage: quorvane-bench-server-inprocess TREE.json [REPEATS]
#include "analysis/FaultTreeAnalyzer.h"
#include "server/ApiEnvelope.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: %s TREE.json [REPEATS]\n", argv[0]);
        return 2;
    }
    QFile file(args[1]);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args[1]));
        return 2;
    }
    // The server hands the body on as text.
    const QString body = QString::fromUtf8(file.readAll());
    const int repeats = args.size() > 2 ? args[2].toInt() : 100;
    qSetMessagePattern(QString());
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    FaultTreeAnalyzer analyzer;
    std::vector<double> ms;
    qsizetype bytes = 0;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        const ApiEnvelope::Body answer =
            ApiEnvelope::analysis([&] { return analyzer.analyze(body, false); });
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        bytes = answer.json.size();
        if (answer.status != 200) {
            std::fprintf(stderr, "analysis failed: %s\n", answer.json.constData());
            return 1;
        }
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        return ms[std::min(ms.size() - 1, std::size_t(q * ms.size()))];
    };
    std::printf("repeats %d  answer %lld bytes  median %.3f ms  p99 %.3f ms\n", repeats,
                static_cast<long long>(bytes), at(0.5), at(0.99));
    return 0;
}
