// quorvane-analyze as a user runs it: output, exit codes, standard input.
#include "analysis/AnalysisPayload.h"
#include "analysis/FaultTreeAnalyzer.h"
#include "quorvane/BuildSettings.h"
#include "tests/support/ToolRun.h"

#include <QtTest>

#include <algorithm>

namespace {

QByteArray sample()
{
    QFile file(QStringLiteral(QUORVANE_SAMPLE_PATH));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QByteArray expectedOutput(const QByteArray &document, bool pathSets)
{
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    FaultTreeAnalyzer analyzer;
    const QVariantMap result = analyzer.analyze(QString::fromUtf8(document), pathSets);
    qInstallMessageHandler(previous);
    return QJsonDocument(AnalysisPayload::analysisData(result)).toJson(QJsonDocument::Indented);
}

} // namespace

class tst_AnalyzeCli : public QObject
{
    Q_OBJECT

private slots:
    void success_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("fromStdin");
        QTest::addColumn<bool>("pathSets");
        QTest::newRow("file") << QStringList{QStringLiteral(QUORVANE_SAMPLE_PATH)} << false
                              << false;
        QTest::newRow("file with path sets")
            << QStringList{QStringLiteral("--path-sets"), QStringLiteral(QUORVANE_SAMPLE_PATH)}
            << false << true;
        QTest::newRow("standard input") << QStringList{QStringLiteral("-")} << true << false;
    }

    void success()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, fromStdin);
        QFETCH(bool, pathSets);
        const ToolRun run = runTool(arguments, fromStdin ? sample() : QByteArray());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, expectedOutput(sample(), pathSets));
        QVERIFY(run.out.contains("\"pathSetStatus\": \"OK\"") == pathSets);
        QCOMPARE(run.err, QByteArray());
    }

    // The cut-set options reach the analysis; progress goes to standard error only when asked
    // for (standard error is no terminal here) and never into the answer.
    void cutSetOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("limitOrder"); // -1: none
        QTest::addColumn<double>("cutOff");  // -1: none
        QTest::addColumn<bool>("noCutSets");
        QTest::addColumn<bool>("progress");
        QTest::newRow("-l") << QStringList{"-l", "1"} << 1 << -1.0 << false << false;
        QTest::newRow("cut-off and progress")
            << QStringList{"--cut-off=1e-3", "--progress"} << -1 << 1e-3 << false << true;
        QTest::newRow("without the list, quiet")
            << QStringList{"--no-cut-sets", "--limit-order=3", "--quiet"} << 3 << -1.0 << true
            << false;
    }

    void cutSetOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, limitOrder);
        QFETCH(double, cutOff);
        QFETCH(bool, noCutSets);
        QFETCH(bool, progress);
        const ToolRun run = runTool(arguments << QStringLiteral(QUORVANE_SAMPLE_PATH));
        QCOMPARE(run.exitCode, 0);

        AnalysisOptions options;
        if (limitOrder >= 0)
            options.truncation.limitOrder = limitOrder;
        if (cutOff >= 0)
            options.truncation.cutOff = cutOff;
        if (noCutSets)
            options.includeCutSets = false;
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        FaultTreeAnalyzer analyzer;
        const QVariantMap result = analyzer.analyze(QString::fromUtf8(sample()), options);
        qInstallMessageHandler(previous);
        QCOMPARE(run.out,
                 QJsonDocument(AnalysisPayload::analysisData(result)).toJson(QJsonDocument::Indented));
        QVERIFY(run.out.contains("\"cutSetSummary\": {"));
        if (progress) {
            const QList<QByteArray> lines = run.err.trimmed().split('\n');
            QVERIFY2(lines.size() >= 4, run.err.constData());
            QVERIFY2(lines.first().contains(" reading "), run.err.constData());
            QVERIFY2(run.err.contains(" encoding "), run.err.constData());
            QVERIFY2(lines.last().contains(" done "), run.err.constData());
            QVERIFY2(lines.last().contains(" nodes"), run.err.constData());
            // The family's size and the products listed, each on its phase's last line,
            // however quickly the phase went by.
            const QByteArray counted =
                "  " + QByteArray::number(result.value("minimalCutSets").toList().size()) +
                " products";
            for (const char *phase : {" cut sets ", " listing "}) {
                const auto last =
                    std::find_if(lines.rbegin(), lines.rend(),
                                 [&](const QByteArray &l) { return l.contains(phase); });
                QVERIFY2(last != lines.rend() && last->endsWith(counted), run.err.constData());
            }
        } else {
            QCOMPARE(run.err, QByteArray());
        }
    }

    // --help and --version answer on standard output and analyse nothing.
    void helpAndVersion_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("outStart");
        QTest::newRow("help") << QStringList{QStringLiteral("--help")}
                              << QByteArray("usage: quorvane-analyze ");
        QTest::newRow("-h beside a file")
            << QStringList{QStringLiteral("-h"), QStringLiteral(QUORVANE_SAMPLE_PATH)}
            << QByteArray("usage: quorvane-analyze ");
        QTest::newRow("version") << QStringList{QStringLiteral("--version")}
                                 << QByteArray("quorvane-analyze " QUORVANE_VERSION "\n");
    }

    void helpAndVersion()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, outStart);
        const ToolRun run = runTool(arguments);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.startsWith(outStart), run.out.constData());
        QCOMPARE(run.err, QByteArray());
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("errorStart");
        QTest::newRow("analysis error")
            << QStringList{QStringLiteral("-")} << QByteArray("{\"nodes\":[]}") << 1
            << QByteArray("Analysis failed: Fault tree contains no nodes.\n");
        QTest::newRow("not JSON") << QStringList{QStringLiteral("-")} << QByteArray("nodes") << 1
                                  << QByteArray("Analysis failed: JSON parsing failed: ");
        QTest::newRow("no argument")
            << QStringList{} << QByteArray() << 2 << QByteArray("usage: quorvane-analyze");
        QTest::newRow("two files") << QStringList{QStringLiteral("a"), QStringLiteral("b")}
                                   << QByteArray() << 2 << QByteArray("usage: quorvane-analyze");
        QTest::newRow("unknown option")
            << QStringList{QStringLiteral("--cut-sets"), QStringLiteral("a")} << QByteArray() << 2
            << QByteArray("usage: quorvane-analyze");
        QTest::newRow("missing file")
            << QStringList{QStringLiteral("/nonexistent/tree.json")} << QByteArray() << 2
            << QByteArray("quorvane-analyze: cannot read");
    }

    void failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, errorStart);
        const ToolRun run = runTool(arguments, input);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.err.startsWith(errorStart), run.err.constData());
        QCOMPARE(run.out, QByteArray());
    }
};

QTEST_GUILESS_MAIN(tst_AnalyzeCli)
#include "tst_analyzecli.moc"
