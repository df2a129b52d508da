// quorvane-analyze run on Open-PSA models as a user runs it: from files, several files and
// standard input, with --top, --mission-time and --output, and the ways it refuses.
#include "MefFixtures.h"
#include "ReportReading.h"
#include "ReportSchema.h"
#include "analysis/AnalysisPayload.h"
#include "tests/support/ToolRun.h"

#include <QtTest>

#include <cmath>

namespace {

const QByteArray kTree = faultTree(
    "<define-gate name=\"g1\"><and><event name=\"a\"/><event name=\"b\"/></and></define-gate>"
    "\n<define-gate name=\"g2\"><or><gate name=\"g1\"/><event name=\"b\"/></or>"
    "</define-gate>");
const QByteArray kData = "<opsa-mef><model-data><define-basic-event name=\"a\"><exponential>"
                         "<float value=\"1e-3\"/><system-mission-time/></exponential>"
                         "</define-basic-event><define-basic-event name=\"b\">"
                         "<float value=\"0.2\"/></define-basic-event></model-data></opsa-mef>";

QByteArray expectedOutput(const QList<MefInput> &inputs, const MefOptions &options)
{
    const MefTranslation translation = MefTranslator::translate(inputs, options);
    return QJsonDocument(AnalysisPayload::analysisData(analyzeDocument(translation.document)))
        .toJson(QJsonDocument::Indented);
}

} // namespace

class tst_AnalyzeCommand : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_tree, m_data, m_json;

    QString write(const QString &name, const QByteArray &content)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return {};
        return file.fileName();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_tree = write("tree.xml", kTree);
        m_data = write("data.xml", kData);
        m_json = write("tree.json", "{\"nodes\": []}");
        QVERIFY(!m_tree.isEmpty() && !m_data.isEmpty() && !m_json.isEmpty());
    }

    void models_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("treeOnStdin");
        QTest::addColumn<QString>("top");
        QTest::addColumn<double>("missionTime");
        QTest::newRow("two files, the top found")
            << QStringList{m_tree, m_data} << false << "" << 8760.0;
        QTest::newRow("data first, other top")
            << QStringList{"--top", "g1", m_data, m_tree} << false << "g1" << 8760.0;
        QTest::newRow("standard input and a file")
            << QStringList{"--top", "g2", "-", m_data} << true << "g2" << 8760.0;
        QTest::newRow("top after =")
            << QStringList{"--top=g1", m_data, m_tree} << false << "g1" << 8760.0;
        QTest::newRow("format named, mission time")
            << QStringList{"--format", "mef", "--mission-time", "100",
                           "--top",    "g2",  m_tree,           m_data}
            << false << "g2" << 100.0;
    }

    void models()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, treeOnStdin);
        QFETCH(QString, top);
        QFETCH(double, missionTime);
        const ToolRun run = runTool(arguments, treeOnStdin ? kTree : QByteArray());
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(run.err, QByteArray());
        MefOptions options;
        options.top = top;
        options.missionTime = missionTime;
        QCOMPARE(run.out, expectedOutput({{"tree.xml", kTree}, {"data.xml", kData}}, options));
        // a's probability follows the mission time.
        const QVariantMap data = QJsonDocument::fromJson(run.out).object().toVariantMap();
        double a = qQNaN();
        for (const QVariant &entry : data.value("eventProbabilities").toList())
            if (entry.toMap().value("eventSn") == "a")
                a = entry.toMap().value("probability").toDouble();
        QVERIFY(std::fabs(a - (1 - std::exp(-1e-3 * missionTime))) < 1e-15);
    }

    void reportBesideTheAnswer()
    {
        const QString report = m_dir.filePath("report.xml");
        const ToolRun plain = runTool({m_tree, m_data, "--top", "g2"});
        const ToolRun run = runTool({m_tree, m_data, "--top", "g2", "--output", report});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(run.out, plain.out);
        const ReportContent content = readReportFile(report);
        QVERIFY2(content.error.isEmpty(), qPrintable(content.error));
        QCOMPARE(content.top, QStringLiteral("g2"));
        QCOMPARE(content.products, (QSet<QStringList>{{"b"}}));
        QVERIFY(matchesPrinted(0.2, content.probability));
        QVERIFY_VALID_REPORT_FILE(report);
    }

    // --report-only writes the same report and nothing on standard output.
    void reportAlone()
    {
        const QString full = m_dir.filePath("full.xml");
        const QString alone = m_dir.filePath("alone.xml");
        QCOMPARE(runTool({m_tree, m_data, "--output", full}).exitCode, 0);
        const ToolRun run = runTool({m_tree, m_data, "--report-only", "--output=" + alone});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, QByteArray());
        const ReportContent fullContent = readReportFile(full);
        const ReportContent aloneContent = readReportFile(alone);
        QVERIFY2(aloneContent.error.isEmpty(), qPrintable(aloneContent.error));
        QCOMPARE(aloneContent.products, fullContent.products);
        QCOMPARE(aloneContent.probability, fullContent.probability);
    }

    // An editor document gets its report too; the answer on standard output stays the same.
    void reportOfAnEditorDocument()
    {
        const QString sample = QStringLiteral(QUORVANE_SAMPLE_PATH);
        const QString report = m_dir.filePath("editor-report.xml");
        const ToolRun plain = runTool({sample});
        const ToolRun run = runTool({"--output", report, sample});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(run.out, plain.out);
        double top = qQNaN();
        const QVariantMap data = QJsonDocument::fromJson(run.out).object().toVariantMap();
        for (const QVariant &entry : data.value("eventProbabilities").toList())
            if (entry.toMap().value("eventSn") == "TOP")
                top = entry.toMap().value("probability").toDouble();
        const ReportContent content = readReportFile(report);
        QVERIFY2(content.error.isEmpty(), qPrintable(content.error));
        QCOMPARE(content.top, QStringLiteral("TOP"));
        QVERIFY(matchesPrinted(top, content.probability));
        QCOMPARE(content.products.size(), data.value("minimalCutSets").toList().size());
        QVERIFY_VALID_REPORT_FILE(report);
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("errorStart");
        QTest::newRow("ambiguous top")
            << QStringList{"-", m_data}
            << faultTree("<define-gate name=\"g1\"><event name=\"a\"/></define-gate>"
                         "<define-gate name=\"g3\"><event name=\"b\"/></define-gate>")
            << 2
            << QByteArray("quorvane-analyze: several gates are referenced by no other gate, so "
                          "the top event is ambiguous: g1, g3;");
        QTest::newRow("refused element on standard input")
            << QStringList{"-"}
            << faultTree("<define-gate name=\"t\"><basic-event name=\"x\"/></define-gate>\n"
                         "<define-substitution name=\"c\"/>",
                         "<define-basic-event name=\"x\">"
                         "<float value=\"0.1\"/></define-basic-event>")
            << 2
            << QByteArray("quorvane-analyze: <stdin>:5: unsupported element <define-substitution>");
        QTest::newRow("invalid UTF-8 on line 3")
            << QStringList{"-"}
            << QByteArray("<opsa-mef>\n<model-data>\n<!-- \xFF -->\n</model-data>") << 2
            << QByteArray(
                   "quorvane-analyze: <stdin>:3: the text is not UTF-8 (byte 0xFF at column 6)\n");
        QTest::newRow("uncertainty of an editor document")
            << QStringList{"--uncertainty", "--output", "r.xml", m_json} << QByteArray() << 2
            << QByteArray("usage: ");
        QTest::newRow("json among several files")
            << QStringList{m_tree, m_json} << QByteArray() << 2 << QByteArray("usage: ");
        QTest::newRow("top for json")
            << QStringList{"--top", "g", m_json} << QByteArray() << 2 << QByteArray("usage: ");
        QTest::newRow("model read as json")
            << QStringList{"--format", "json", m_tree} << QByteArray() << 1
            << QByteArray("Analysis failed: JSON parsing failed: ");
        QTest::newRow("missing part, format named")
            << QStringList{"--format", "mef", m_tree, "/nonexistent/data.xml"} << QByteArray() << 2
            << QByteArray("quorvane-analyze: cannot read /nonexistent/data.xml");
        // An editor document may give any number; a report holds probabilities only.
        QTest::newRow("report of a probability above 1")
            << QStringList{"--output", "-", "-"}
            << QByteArray(R"({"nodes": [{"id": "T", "type": "or-gate"},
                 {"id": "E", "type": "undeveloped-event", "data": {"unavailability": 1e12}},
                 {"id": "F", "type": "basic-event", "data": {"unavailability": 0.1}}],
                 "edges": [{"source": "T", "target": "E"}, {"source": "T", "target": "F"}]})")
            << 1
            << QByteArray("quorvane-analyze: event \"E\" has probability 1000000000000, "
                          "outside [0, 1]: no report is written\n");
        QTest::newRow("report not writable")
            << QStringList{m_tree, m_data, "--top", "g1", "--output", "/nonexistent/r.xml"}
            << QByteArray() << 1 << QByteArray("quorvane-analyze: cannot write /nonexistent/r.xml");
    }

    // --validate analyses nothing: a summary of a sound model, or every problem with its
    // file and line, each on a line of its own.
    void validate()
    {
        const ToolRun sound = runTool({"--validate", m_tree, m_data});
        QCOMPARE(sound.exitCode, 0);
        QCOMPARE(sound.err, QByteArray());
        QCOMPARE(sound.out,
                 QByteArray("The model is valid. Fault trees: 1, gates: 2, basic events: "
                            "2, house events: 0, parameters: 0, common-cause groups: "
                            "0.\n"));
        const QByteArray faulty =
            faultTree("<define-gate name=\"g\"><and><event name=\"a\"/><event name=\"z\"/>"
                      "</and></define-gate>\n<define-gate name=\"g\"><event name=\"a\"/>"
                      "</define-gate>\n<define-basic-event name=\"u\"><float value=\"-1\"/>"
                      "</define-basic-event>");
        const ToolRun run = runTool({"--validate", "--top", "nowhere", "-", m_data}, faulty);
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(QString::fromUtf8(run.err).split('\n', Qt::SkipEmptyParts),
                 (QStringList{"quorvane-analyze: <stdin>:5: event \"g\" is defined twice (first at "
                              "<stdin>:4)",
                              "quorvane-analyze: <stdin>:4: <event name=\"z\">: no event of that "
                              "name is defined",
                              "quorvane-analyze: --top nowhere: the model has no gate of that name",
                              "quorvane-analyze: <stdin>:6: basic event \"u\" has probability -1, "
                              "outside [0, 1]"}));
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

QTEST_GUILESS_MAIN(tst_AnalyzeCommand)
#include "tst_analyzecommand.moc"
