// The command line on the sample models that SCRAM ships, against SCRAM itself run side by
// side: the same product family, the same top-event probability and the same importance
// factors to the six digits SCRAM prints. The samples that hold what this analysis cannot
// represent are refused with the element and the line where it stands.
#include "ReportReading.h"
#include "ReportSchema.h"
#include "tests/support/ToolRun.h"

#include <QtTest>

namespace {

// Runs two command-line programs on the same model files and compares the reports they write. Data
// functions name the models, taken from this directory or written into a temporary directory
// shared by the whole class, and the test methods turn those names into paths, start both programs
// and read the reports back. The peer's executable is looked up once before the tests; the three
// comparisons with it skip when it is not found. The refusal test runs the analysis alone and
// needs only the installed samples. Reports go to files named after the data row, so rows do not
// overwrite one another.
const QString kSamples = QStringLiteral("/usr/share/scram/input/");

// The large samples take the peer minutes on a loaded machine.
ToolRun run(const QString &program, const QStringList &arguments)
{
    return runProgram(program, arguments, {}, 300000);
}

// Paths of the samples, or the test's own models (absolute paths).
QStringList samplePaths(const QString &files)
{
    QStringList paths;
    // The list is one string cut at single spaces, so no path in it may hold a space. That goes
    // for the test's own models too, whose absolute paths pass through here unchanged.
    for (const QString &file : files.split(QLatin1Char(' ')))
        paths << (file.startsWith(QLatin1Char('/')) ? file : kSamples + file);
    return paths;
}

// A model of the test's own with one common-cause group of `members` events: a vote of two
// of them beside an independent event, the group's factors given by `factors`.
QByteArray ccfModel(const char *model, int members, const QByteArray &factors)
{
    QByteArray events, memberList;
    // Each member is named twice, once as an argument of the vote and once in the group's member
    // list. The two must agree, or the group would not cover the events the gate uses. Three
    // members give M1, M2 and M3.
    for (int i = 0; i < members; ++i) {
        const QByteArray name = "M" + QByteArray::number(i + 1);
        events += "<basic-event name=\"" + name + "\"/>";
        memberList += "<basic-event name=\"" + name + "\"/>";
    }
    // M1 stands in both branches of the top gate, so the group also meets the independent X. With
    // three members and no expansion the minimal products are M1 M2, M1 M3, M2 M3 and X M1. The
    // members have no definition of their own: their probability comes from the group's
    // distribution, while X gets its 0.03 in the model data.
    return "<?xml version=\"1.0\"?>\n<opsa-mef><define-fault-tree name=\"ft\">"
           "<define-gate name=\"top\"><or><atleast min=\"2\">" +
           events +
           "</atleast><and><basic-event name=\"X\"/><basic-event name=\"M1\"/></and></or>"
           "</define-gate>"
           "<define-CCF-group name=\"G\" model=\"" +
           QByteArray(model) + "\"><members>" + memberList +
           "</members><distribution><exponential><float value=\"2e-5\"/>"
           "<system-mission-time/></exponential></distribution>" +
           factors +
           "</define-CCF-group></define-fault-tree><model-data><define-basic-event name=\"X\">"
           "<float value=\"0.03\"/></define-basic-event></model-data></opsa-mef>\n";
}

QByteArray factors(std::initializer_list<std::pair<int, double>> levels)
{
    // Levels are written in the order given and nothing is checked here, so a row can leave levels
    // out.
    QByteArray text = "<factors>";
    // Seventeen significant digits bring a double back exactly when it is read: 0.1 is written as
    // 0.10000000000000001, and both programs start from the same number.
    for (const auto &[level, value] : levels)
        text += "<factor level=\"" + QByteArray::number(level) + "\"><float value=\"" +
                QByteArray::number(value, 'g', 17) + "\"/></factor>";
    return text + "</factors>";
}

} // namespace

// QtTest calls initTestCase first and each _data function just before its test, so the models that
// rows write find the temporary directory already checked. The models and reports last as long as
// this object.
class tst_ScramSamples : public QObject
{
    Q_OBJECT

private:
    // Empty when no executable was found, which the comparing tests take as the signal to skip.
    QString m_scram;
    // Holds the written models and both programs' reports, and is removed with its content when
    // the object is destroyed. Two tests share row names such as BSCU, so the suffixes of their
    // report files must stay different.
    QTemporaryDir m_dir;

    QString write(const QString &name, const QByteArray &content)
    {
        // The file is a local object, so leaving the method closes it and flushes its buffer
        // before another process opens the path.
        QFile file(m_dir.filePath(name));
        // A failed open or a short write gives an empty path instead of a test failure, because
        // this also runs inside data functions.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return {};
        return file.fileName();
    }

private slots:
    void initTestCase()
    {
        // Searches the PATH. A missing program is no error at this point: each test decides for
        // itself whether it needs the peer.
        m_scram = QStandardPaths::findExecutable(QStringLiteral("scram"));
        QVERIFY(m_dir.isValid());
    }

    void sameAsScram_data()
    {
        QTest::addColumn<QString>("files");
        QTest::addColumn<bool>("ccf");
        // Common causes are off unless a row asks for them, so a model with groups is expanded
        // only where the last argument is true.
        const auto row = [](const char *name, const QString &files, bool ccf = false) {
            QTest::newRow(name) << files << ccf;
        };
        row("BSCU", "BSCU/BSCU.xml");
        row("HIPPS", "HIPPS/HIPPS.xml");
        // Here the fault tree and its basic-event data are separate files, and both programs
        // receive them in this order.
        row("baobab1", "Baobab/baobab1.xml Baobab/baobab1-basic-events.xml");
        row("baobab2", "Baobab/baobab2.xml Baobab/baobab2-basic-events.xml");
        row("chinese", "Chinese/chinese.xml Chinese/chinese-basic-events.xml");
        // The same tree as the row above with another data file, so a difference that shows up
        // only here points to how the data is read and not to the tree.
        row("chinese, normal deviates", "Chinese/chinese.xml Chinese/mcs_prob.xml");
        row("chinese, mixed data", "Chinese/chinese.xml Chinese/mixed_mcs_prob.xml");
        row("lift", "Lift/lift.xml");
        row("small tree", "SmallTree/SmallTree.xml");
        row("theatre", "Theatre/theatre.xml");
        row("three motor", "ThreeMotor/three_motor.xml");
        row("two train", "TwoTrain/two_train.xml");
        row("ne574", "ne574/ne574.xml");
        // This row and the next read one file with the expansion on and then off, so the groups
        // must change the result only when the option is given.
        row("two train, common causes", "TwoTrain/common_cause.xml", true);
        row("two train, common causes not expanded", "TwoTrain/common_cause.xml");
        // The beta factor has a single level, equal to the number of members: 3 for a group of 3.
        row("beta factor of 3", write("beta.xml", ccfModel("beta-factor", 3, factors({{3, 0.1}}))),
            true);
        // MGL factors start at level 2, so a group of 4 has at most three of them.
        row("MGL of 4",
            write("mgl.xml", ccfModel("MGL", 4, factors({{2, 0.2}, {3, 0.4}, {4, 0.5}}))), true);
        // Level 4 is left out, which checks that both programs treat a group whose factors stop
        // below its size in the same way.
        row("MGL of 4 up to 3",
            write("mgl3.xml", ccfModel("MGL", 4, factors({{2, 0.2}, {3, 0.4}}))), true);
        // Unlike MGL, these factors start at level 1, and they add up to one: 0.9 + 0.07 + 0.03.
        row("alpha factor of 3",
            write("alpha.xml",
                  ccfModel("alpha-factor", 3, factors({{1, 0.9}, {2, 0.07}, {3, 0.03}}))),
            true);
        // One factor for each level from 1 to the group's size, again with a sum of one: 0.85 +
        // 0.1 + 0.04 + 0.01.
        row("phi factor of 4",
            write("phi.xml",
                  ccfModel("phi-factor", 4, factors({{1, 0.85}, {2, 0.1}, {3, 0.04}, {4, 0.01}}))),
            true);
    }

    // Compares from coarse to fine: exit codes, readable reports, the top event, the products, the
    // probability, then each event's factors. The first failure ends the row, so later checks can
    // rely on the earlier ones.
    void sameAsScram()
    {
        QFETCH(QString, files);
        QFETCH(bool, ccf);
        if (m_scram.isEmpty())
            QSKIP("scram is not installed");
        const QStringList inputs = samplePaths(files);
        // The first file stands for the whole installation. For a model written by the test it is
        // the absolute path that write returned.
        if (!QFile::exists(inputs.front()))
            QSKIP("the SCRAM samples are not installed");
        // Row names hold spaces, which become underscores in the file names: "small tree" gives
        // small_tree-scram.xml and small_tree-ours.xml.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
        const QString theirs = m_dir.filePath(tag + "-scram.xml");
        const QString ours = m_dir.filePath(tag + "-ours.xml");

        // The peer takes a value after --ccf, so the option is passed for both cases; the analysis
        // takes a bare switch, added only when it is wanted.
        const ToolRun scram =
            run(m_scram, QStringList{"--probability", "true", "--importance", "true", "--ccf",
                                     ccf ? "true" : "false", "-o", theirs} +
                             inputs);
        QVERIFY2(scram.exitCode == 0, scram.err.constData());
        const ToolRun analyze = run(QStringLiteral(QUORVANE_ANALYZE_PATH),
                                    QStringList{"--output", ours} +
                                        (ccf ? QStringList{"--ccf"} : QStringList()) + inputs);
        QVERIFY2(analyze.exitCode == 0, analyze.err.constData());

        const ReportContent expected = readReportFile(theirs);
        const ReportContent actual = readReportFile(ours);
        // Both reports must have been read without error before their content is compared, since
        // two unreadable reports could otherwise look alike.
        QVERIFY2(expected.error.isEmpty(), qPrintable(expected.error));
        QVERIFY2(actual.error.isEmpty(), qPrintable(actual.error));
        QCOMPARE(actual.top, expected.top);
        // Without this, two empty families would compare equal and the row would pass with nothing
        // tested.
        QVERIFY(!expected.products.isEmpty());
        // The sizes are compared first because QCOMPARE prints both counts, while the check of the
        // families below can only say that they differ.
        QCOMPARE(actual.products.size(), expected.products.size());
        QVERIFY(actual.products == expected.products);
        QCOMPARE(actual.distribution, expected.distribution);
        // The peer's figure stays text, so that the comparison can go by the digits it printed;
        // only our figure becomes a number.
        QVERIFY2(matchesPrinted(actual.probability.toDouble(), expected.probability),
                 qPrintable(actual.probability + " against " + expected.probability));

        // Equal sizes are needed because the loop walks the peer's events only and would not
        // notice an extra one on our side.
        QCOMPARE(actual.importance.size(), expected.importance.size());
        for (auto it = expected.importance.cbegin(); it != expected.importance.cend(); ++it) {
            // An event that our report lacks gives empty attributes here; its factors then read as
            // 0 and its occurrence as empty, so the checks below fail instead of passing over it.
            const QXmlStreamAttributes mine = actual.importance.value(it.key());
            for (const char *factor : {"probability", "MIF", "CIF", "DIF", "RAW", "RRW"}) {
                const QString printed = it.value().value(QLatin1String(factor)).toString();
                const QString value = mine.value(QLatin1String(factor)).toString();
                // SCRAM prints a reduction worth of 0 where P(top | not e) = 0, that is
                // where the worth is infinite.
                if (QLatin1String(factor) == QLatin1String("RRW") && printed == "0") {
                    // The row moves on to the next factor after this, since the numeric comparison
                    // would set an infinite value against the printed 0.
                    QCOMPARE(value, QStringLiteral("INF"));
                    continue;
                }
                QVERIFY2(matchesPrinted(value.toDouble(), printed),
                         qPrintable(QStringLiteral("%1 %2: %3 against %4")
                                        .arg(it.key(), factor, value, printed)));
            }
            // Compared as exact text, with no allowance for rounding.
            QCOMPARE(mine.value("occurrence"), it.value().value("occurrence"));
        }
        // Only our own report is held to the schema, and only after its figures have agreed.
        QVERIFY_VALID_REPORT_FILE(ours);
    }

    // Models with negations: the top-event probability against SCRAM's, which validates
    // the translation of each connective that both read.
    void negationsAsScram_data()
    {
        QTest::addColumn<QByteArray>("formula");
        const QByteArray a = "<basic-event name=\"a\"/>", b = "<basic-event name=\"b\"/>",
                         c = "<basic-event name=\"c\"/>";
        // With the values 0.11, 0.23 and 0.37 that the test gives a, b and c, the exact results
        // are easy to work out: 0.89 for not, 0.11 × 0.77 + 0.23 × 0.89 = 0.2894 for xor, 1 -
        // 0.009361 = 0.990639 for nand and 0.89 × 0.77 = 0.6853 for nor.
        QTest::newRow("not") << "<not>" + a + "</not>";
        QTest::newRow("xor") << "<xor>" + a + b + "</xor>";
        QTest::newRow("nand") << "<nand>" + a + b + c + "</nand>";
        QTest::newRow("nor") << "<nor>" + a + b + "</nor>";
        QTest::newRow("nested") << "<or><and>" + a + "<not>" + b + "</not></and><nor><xor>" + b +
                                       c + "</xor>" + a + "</nor><atleast min=\"2\">" + a +
                                       "<not>" + c + "</not>" + b + "</atleast></or>";
        // The two branches imply a third prime implicant, b c, that is written nowhere in the
        // formula. A result made of the written terms alone would still give the right
        // probability, 0.0253 + 0.3293 = 0.3546, and is told apart only by the comparison of
        // primes.
        QTest::newRow("consensus")
            << "<or><and>" + a + b + "</and><and><not>" + a + "</not>" + c + "</and></or>";
    }

    // Runs each program twice on one written model, first for the probability and then for the
    // prime implicants, with separate report files for the two passes.
    void negationsAsScram()
    {
        QFETCH(QByteArray, formula);
        if (m_scram.isEmpty())
            QSKIP("scram is not installed");
        // These row names hold no spaces, so they serve as file names unchanged.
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
        // The file object lives on to the end of the test, so it is closed here to get the
        // buffered text onto the disk before the programs read it.
        file.close();
        const QString theirs = m_dir.filePath(tag + "-scram.xml");
        const QString ours = m_dir.filePath(tag + "-ours.xml");
        const ToolRun scram = run(m_scram, {"--probability", "true", "-o", theirs, model});
        QVERIFY2(scram.exitCode == 0, scram.err.constData());
        // No option asks for the probability here: our report has to carry it by default, while
        // the peer needs --probability.
        const ToolRun analyze =
            run(QStringLiteral(QUORVANE_ANALYZE_PATH), {"--output", ours, model});
        QVERIFY2(analyze.exitCode == 0, analyze.err.constData());
        const ReportContent expected = readReportFile(theirs);
        const ReportContent actual = readReportFile(ours);
        QVERIFY2(matchesPrinted(actual.probability.toDouble(), expected.probability),
                 qPrintable(actual.probability + " against " + expected.probability));
        QVERIFY_VALID_REPORT_FILE(ours);

        // The true prime implicants, the same family as SCRAM's.
        const QString theirPrimes = m_dir.filePath(tag + "-scram-primes.xml");
        const QString ourPrimes = m_dir.filePath(tag + "-ours-primes.xml");
        QCOMPARE(run(m_scram, {"--prime-implicants", "-o", theirPrimes, model}).exitCode, 0);
        QCOMPARE(run(QStringLiteral(QUORVANE_ANALYZE_PATH),
                     {"--prime-implicants", "--output", ourPrimes, model})
                     .exitCode,
                 0);
        const ReportContent expectedPrimes = readReportFile(theirPrimes);
        const ReportContent actualPrimes = readReportFile(ourPrimes);
        // Guards the next line against two empty families, which would be equal.
        QVERIFY(!expectedPrimes.products.isEmpty());
        QVERIFY(actualPrimes.products == expectedPrimes.products);
        QVERIFY_VALID_REPORT_FILE(ourPrimes);
    }

    // The probability over time steps and the safety integrity levels, against SCRAM's.
    void timeAndSilAsScram_data()
    {
        // Step and mission time are kept as text because they go to both command lines unchanged.
        QTest::addColumn<QString>("files");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("mission");
        QTest::addColumn<bool>("ccf");
        // The mission is not a multiple of the step here: eight steps of 1000 reach 8000 and leave
        // 760 to the end at 8760. In the other rows the step divides the mission evenly, as 500
        // does 3000.
        QTest::newRow("two train, common causes") << "TwoTrain/common_cause.xml"
                                                  << "1000"
                                                  << "8760" << true;
        QTest::newRow("small tree") << "SmallTree/SmallTree.xml"
                                    << "500"
                                    << "3000" << false;
        QTest::newRow("BSCU") << "BSCU/BSCU.xml"
                              << "730"
                              << "8760" << false;
        QTest::newRow("HIPPS, periodic tests") << "HIPPS/HIPPS.xml"
                                               << "120"
                                               << "8760" << false;
        // Renewed at each test, repaired at a rate, repaired at the rate it fails.
        QTest::newRow("periodic tests")
            << write("periodic.xml",
                     "<?xml version=\"1.0\"?>\n<opsa-mef><define-fault-tree name=\"ft\">"
                     "<define-gate name=\"top\"><or><atleast min=\"2\">"
                     "<basic-event name=\"p1\"/><basic-event name=\"p2\"/>"
                     "<basic-event name=\"r1\"/></atleast><and><basic-event name=\"r2\"/>"
                     "<basic-event name=\"p1\"/></and></or></define-gate>"
                     "</define-fault-tree><model-data><define-basic-event name=\"p1\">"
                     "<periodic-test><float value=\"2e-5\"/><float value=\"720\"/>"
                     "<float value=\"100\"/><system-mission-time/></periodic-test>"
                     "</define-basic-event><define-basic-event name=\"p2\"><periodic-test>"
                     "<float value=\"5e-5\"/><float value=\"2160\"/><float value=\"0\"/>"
                     "<system-mission-time/></periodic-test></define-basic-event>"
                     "<define-basic-event name=\"r1\"><periodic-test><float value=\"1e-4\"/>"
                     "<float value=\"0.05\"/><float value=\"1000\"/><float value=\"500\"/>"
                     "<system-mission-time/></periodic-test></define-basic-event>"
                     "<define-basic-event name=\"r2\"><periodic-test><float value=\"3e-4\"/>"
                     "<float value=\"3e-4\"/><float value=\"400\"/><float value=\"0\"/>"
                     "<system-mission-time/></periodic-test></define-basic-event>"
                     "</model-data></opsa-mef>\n")
            << "50"
            << "10000" << false;
        // The top event is e, or g and w together. By the end of the mission e alone contributes
        // about 2e-7 × 2000 = 4e-4.
        QTest::newRow("failure models")
            << write("models.xml",
                     "<?xml version=\"1.0\"?>\n<opsa-mef><define-fault-tree name=\"ft\">"
                     "<define-gate name=\"top\"><or><and><basic-event name=\"g\"/>"
                     "<basic-event name=\"w\"/></and><basic-event name=\"e\"/></or>"
                     "</define-gate></define-fault-tree><model-data>"
                     "<define-basic-event name=\"g\"><GLM><float value=\"0.01\"/>"
                     "<float value=\"1e-4\"/><float value=\"0.05\"/><system-mission-time/>"
                     "</GLM></define-basic-event><define-basic-event name=\"w\"><Weibull>"
                     "<float value=\"5000\"/><float value=\"1.5\"/><float value=\"100\"/>"
                     "<system-mission-time/></Weibull></define-basic-event>"
                     "<define-basic-event name=\"e\"><exponential><float value=\"2e-7\"/>"
                     "<system-mission-time/></exponential></define-basic-event>"
                     "</model-data></opsa-mef>\n")
            << "250"
            << "2000" << false;
    }

    // Compares the two reports figure by figure as flat lists, so a missing or additional point
    // shows up as a difference in length before any value is looked at.
    void timeAndSilAsScram()
    {
        QFETCH(QString, files);
        QFETCH(QString, step);
        QFETCH(QString, mission);
        QFETCH(bool, ccf);
        if (m_scram.isEmpty())
            QSKIP("scram is not installed");
        const QStringList inputs = samplePaths(files);
        if (!QFile::exists(inputs.front()))
            QSKIP("the SCRAM samples are not installed");
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
        const QString theirs = m_dir.filePath(tag + "-scram-sil.xml");
        const QString ours = m_dir.filePath(tag + "-ours-sil.xml");
        const ToolRun scram =
            run(m_scram, QStringList{"--sil", "true", "--time-step", step, "--mission-time",
                                     mission, "--ccf", ccf ? "true" : "false", "-o", theirs} +
                             inputs);
        QVERIFY2(scram.exitCode == 0, scram.err.constData());
        const ToolRun analyze = run(
            QStringLiteral(QUORVANE_ANALYZE_PATH),
            QStringList{"--sil", "--time-step", step, "--mission-time", mission, "--output", ours} +
                (ccf ? QStringList{"--ccf"} : QStringList()) + inputs);
        QVERIFY2(analyze.exitCode == 0, analyze.err.constData());
        // Every number of the curve and the levels, in document order.
        const auto figures = [](const QString &path) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            QXmlStreamReader xml(&file);
            QStringList values;
            bool inside = false;
            while (!xml.atEnd()) {
                xml.readNext();
                const auto name = xml.name();
                if (xml.isStartElement() && (name == QLatin1String("curve") ||
                                             name == QLatin1String("safety-integrity-levels")))
                    inside = true;
                if (xml.isEndElement() && (name == QLatin1String("curve") ||
                                           name == QLatin1String("safety-integrity-levels")))
                    inside = false;
                if (!xml.isStartElement() || !inside)
                    continue;
                for (const char *attribute :
                     {"X", "Y", "PFD-avg", "PFH-avg", "value", "lower-bound", "upper-bound"})
                    if (xml.attributes().hasAttribute(QLatin1String(attribute)))
                        values << QLatin1String(attribute) + QLatin1Char('=') +
                                      xml.attributes().value(QLatin1String(attribute)).toString();
            }
            return values;
        };
        const QStringList expected = figures(theirs), actual = figures(ours);
        // Makes sure that the curve was really found, since two empty lists would agree.
        QVERIFY(expected.size() > 20);
        QCOMPARE(actual.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const QStringList e = expected[i].split('='), a = actual[i].split('=');
            // The names are compared first, so a shift between the lists is reported as such and
            // not as a wrong number.
            QCOMPARE(a[0], e[0]);
            // A band's fraction of time is a difference of times, so it is compared within
            // the printed digits of the mission time.
            const double value = a[1].toDouble(), printed = e[1].toDouble();
            // The absolute allowance applies to entries called "value" and to no others: 4e-10
            // against a printed 0 passes there, but gets no such allowance as a Y or a PFD-avg.
            QVERIFY2(matchesPrinted(value, e[1]) ||
                         (e[0] == "value" && std::fabs(value - printed) < 1e-9),
                     qPrintable(QStringLiteral("%1: %2 against %3").arg(e[0], a[1], e[1])));
        }
        QVERIFY_VALID_REPORT_FILE(ours);
    }

    void refused_data()
    {
        QTest::addColumn<QString>("files");
        QTest::addColumn<QString>("element");
        QTest::newRow("substitution") << "TwoTrain/substitutions.xml"
                                      << "define-substitution";
        // The file with the unsupported element has to come last, because the test searches the
        // last file and expects the message to name it.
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
        // Lines count from 1, as in the message. The search text has no closing bracket, so a
        // start tag with attributes is found as well.
        for (int number = 1; !file.atEnd(); ++number)
            if (file.readLine().contains("<" + element.toUtf8())) {
                line = number;
                break;
            }
        // The count stays 0 when the element is not in the file; stopping here keeps that from
        // looking like a wrong line in the message.
        QVERIFY(line > 0);
        const ToolRun analyze = run(QStringLiteral(QUORVANE_ANALYZE_PATH), inputs);
        // Refusal has its own expected exit code, 2, so a crash or a successful run does not pass
        // for it.
        QCOMPARE(analyze.exitCode, 2);
        const QString prefix =
            QStringLiteral("quorvane-analyze: %1:%2: unsupported ").arg(inputs.back()).arg(line);
        // The message must open the error output, with path, line and reason in this order; the
        // element's name may follow anywhere after that.
        QVERIFY2(analyze.err.startsWith(prefix.toUtf8()), analyze.err.constData());
        QVERIFY2(analyze.err.contains("<" + element.toUtf8() + ">"), analyze.err.constData());
    }
};

// Starts the tests without a GUI application, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_ScramSamples)
#include "tst_scramsamples.moc"
