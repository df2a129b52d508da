// The command line on the sample models that SCRAM ships, against SCRAM itself run side by
// side: the same product family, the same top-event probability and the same importance
// factors to the six digits SCRAM prints. The samples that hold what this analysis cannot
// represent are refused with the element and the line where it stands.
#include "ReportReading.h"
#include "ReportSchema.h"
#include "tests/support/ToolRun.h"

#include <QtTest>

namespace {

const QString kSamples = QStringLiteral("/usr/share/scram/input/");

// The large samples take the peer minutes on a loaded machine.
ToolRun run(const QString &program, const QStringList &arguments)
{
    return runProgram(program, arguments, {}, 300000);
}

QStringList samplePaths(const QString &files)
{
    QStringList paths;
    for (const QString &file : files.split(QLatin1Char(' ')))
        paths << kSamples + file;
    return paths;
}

} // namespace

class tst_ScramSamples : public QObject
{
    Q_OBJECT

private:
    QString m_scram;
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        m_scram = QStandardPaths::findExecutable(QStringLiteral("scram"));
        QVERIFY(m_dir.isValid());
    }

    void sameAsScram_data()
    {
        QTest::addColumn<QString>("files");
        QTest::newRow("BSCU") << "BSCU/BSCU.xml";
        QTest::newRow("baobab1") << "Baobab/baobab1.xml Baobab/baobab1-basic-events.xml";
        QTest::newRow("baobab2") << "Baobab/baobab2.xml Baobab/baobab2-basic-events.xml";
        QTest::newRow("chinese") << "Chinese/chinese.xml Chinese/chinese-basic-events.xml";
        QTest::newRow("chinese, normal deviates") << "Chinese/chinese.xml Chinese/mcs_prob.xml";
        QTest::newRow("chinese, mixed data") << "Chinese/chinese.xml Chinese/mixed_mcs_prob.xml";
        QTest::newRow("lift") << "Lift/lift.xml";
        QTest::newRow("small tree") << "SmallTree/SmallTree.xml";
        QTest::newRow("theatre") << "Theatre/theatre.xml";
        QTest::newRow("three motor") << "ThreeMotor/three_motor.xml";
        QTest::newRow("two train") << "TwoTrain/two_train.xml";
        QTest::newRow("ne574") << "ne574/ne574.xml";
    }

    void sameAsScram()
    {
        QFETCH(QString, files);
        if (m_scram.isEmpty())
            QSKIP("scram is not installed");
        const QStringList inputs = samplePaths(files);
        if (!QFile::exists(inputs.front()))
            QSKIP("the SCRAM samples are not installed");
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
        const QString theirs = m_dir.filePath(tag + "-scram.xml");
        const QString ours = m_dir.filePath(tag + "-ours.xml");

        const ToolRun scram = run(
            m_scram,
            QStringList{"--probability", "true", "--importance", "true", "-o", theirs} + inputs);
        QVERIFY2(scram.exitCode == 0, scram.err.constData());
        const ToolRun analyze =
            run(QStringLiteral(QUORVANE_ANALYZE_PATH), QStringList{"--output", ours} + inputs);
        QVERIFY2(analyze.exitCode == 0, analyze.err.constData());

        const ReportContent expected = readReportFile(theirs);
        const ReportContent actual = readReportFile(ours);
        QVERIFY2(expected.error.isEmpty(), qPrintable(expected.error));
        QVERIFY2(actual.error.isEmpty(), qPrintable(actual.error));
        QCOMPARE(actual.top, expected.top);
        QVERIFY(!expected.products.isEmpty());
        QCOMPARE(actual.products.size(), expected.products.size());
        QVERIFY(actual.products == expected.products);
        QCOMPARE(actual.distribution, expected.distribution);
        QVERIFY2(matchesPrinted(actual.probability.toDouble(), expected.probability),
                 qPrintable(actual.probability + " against " + expected.probability));

        QCOMPARE(actual.importance.size(), expected.importance.size());
        for (auto it = expected.importance.cbegin(); it != expected.importance.cend(); ++it) {
            const QXmlStreamAttributes mine = actual.importance.value(it.key());
            for (const char *factor : {"probability", "MIF", "CIF", "DIF", "RAW", "RRW"}) {
                const QString printed = it.value().value(QLatin1String(factor)).toString();
                const QString value = mine.value(QLatin1String(factor)).toString();
                // SCRAM prints a reduction worth of 0 where P(top | not e) = 0, that is
                // where the worth is infinite.
                if (QLatin1String(factor) == QLatin1String("RRW") && printed == "0") {
                    QCOMPARE(value, QStringLiteral("INF"));
                    continue;
                }
                QVERIFY2(matchesPrinted(value.toDouble(), printed),
                         qPrintable(QStringLiteral("%1 %2: %3 against %4")
                                        .arg(it.key(), factor, value, printed)));
            }
            QCOMPARE(mine.value("occurrence"), it.value().value("occurrence"));
        }
        QVERIFY_VALID_REPORT_FILE(ours);
    }

    // Models with negations: the top-event probability against SCRAM's, which validates
    // the translation of each connective that both read.
    void negationsAsScram_data()
    {
        QTest::addColumn<QByteArray>("formula");
        const QByteArray a = "<basic-event name=\"a\"/>", b = "<basic-event name=\"b\"/>",
                         c = "<basic-event name=\"c\"/>";
        QTest::newRow("not") << "<not>" + a + "</not>";
        QTest::newRow("xor") << "<xor>" + a + b + "</xor>";
        QTest::newRow("nand") << "<nand>" + a + b + c + "</nand>";
        QTest::newRow("nor") << "<nor>" + a + b + "</nor>";
        QTest::newRow("nested") << "<or><and>" + a + "<not>" + b + "</not></and><nor><xor>" + b +
                                       c + "</xor>" + a + "</nor><atleast min=\"2\">" + a +
                                       "<not>" + c + "</not>" + b + "</atleast></or>";
    }

    void negationsAsScram()
    {
        QFETCH(QByteArray, formula);
        if (m_scram.isEmpty())
            QSKIP("scram is not installed");
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        const QString model = m_dir.filePath(tag + ".xml");
        QFile file(model);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\"?>\n<opsa-mef><define-fault-tree name=\"ft\">"
                   "<define-gate name=\"top\">" +
                   formula +
                   "</define-gate></define-fault-tree><model-data>"
                   "<define-basic-event name=\"a\"><float value=\"0.11\"/></define-basic-event>"
                   "<define-basic-event name=\"b\"><float value=\"0.23\"/></define-basic-event>"
                   "<define-basic-event name=\"c\"><float value=\"0.37\"/></define-basic-event>"
                   "</model-data></opsa-mef>\n");
        file.close();
        const QString theirs = m_dir.filePath(tag + "-scram.xml");
        const QString ours = m_dir.filePath(tag + "-ours.xml");
        const ToolRun scram = run(m_scram, {"--probability", "true", "-o", theirs, model});
        QVERIFY2(scram.exitCode == 0, scram.err.constData());
        const ToolRun analyze =
            run(QStringLiteral(QUORVANE_ANALYZE_PATH), {"--output", ours, model});
        QVERIFY2(analyze.exitCode == 0, analyze.err.constData());
        const ReportContent expected = readReportFile(theirs);
        const ReportContent actual = readReportFile(ours);
        QVERIFY2(matchesPrinted(actual.probability.toDouble(), expected.probability),
                 qPrintable(actual.probability + " against " + expected.probability));
        QVERIFY_VALID_REPORT_FILE(ours);
    }

    void refused_data()
    {
        QTest::addColumn<QString>("files");
        QTest::addColumn<QString>("element");
        QTest::newRow("periodic test") << "HIPPS/HIPPS.xml"
                                       << "periodic-test";
        QTest::newRow("common-cause group") << "TwoTrain/common_cause.xml"
                                            << "define-CCF-group";
        QTest::newRow("substitution") << "TwoTrain/substitutions.xml"
                                      << "define-substitution";
        QTest::newRow("event tree") << "TwoTrain/two_train.xml TwoTrain/event_tree.xml"
                                    << "define-initiating-event";
    }

    void refused()
    {
        QFETCH(QString, files);
        QFETCH(QString, element);
        const QStringList inputs = samplePaths(files);
        if (!QFile::exists(inputs.back()))
            QSKIP("the SCRAM samples are not installed");
        // The line where the element first appears, read from the file itself.
        QFile file(inputs.back());
        QVERIFY(file.open(QIODevice::ReadOnly));
        int line = 0;
        for (int number = 1; !file.atEnd(); ++number)
            if (file.readLine().contains("<" + element.toUtf8())) {
                line = number;
                break;
            }
        QVERIFY(line > 0);
        const ToolRun analyze = run(QStringLiteral(QUORVANE_ANALYZE_PATH), inputs);
        QCOMPARE(analyze.exitCode, 2);
        const QString prefix =
            QStringLiteral("quorvane-analyze: %1:%2: unsupported ").arg(inputs.back()).arg(line);
        QVERIFY2(analyze.err.startsWith(prefix.toUtf8()), analyze.err.constData());
        QVERIFY2(analyze.err.contains("<" + element.toUtf8() + ">"), analyze.err.constData());
    }
};

QTEST_GUILESS_MAIN(tst_ScramSamples)
#include "tst_scramsamples.moc"
