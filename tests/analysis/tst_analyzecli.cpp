// quorvane-analyze as a user runs it: output, exit codes, standard input.
#include "analysis/AnalysisPayload.h"
#include "analysis/FaultTreeAnalyzer.h"
#include "quorvane/BuildSettings.h"
#include "tests/support/ToolRun.h"

#include <QtTest>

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
