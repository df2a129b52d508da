// The command line of quorvane-analyze as parsed, and the format read off an input.
#include "interop/AnalyzeOptions.h"

#include <QtTest>

using Format = AnalyzeOptions::Format;
Q_DECLARE_METATYPE(AnalyzeOptions::Format)
Q_DECLARE_METATYPE(AnalyzeOptions::Progress)

class tst_AnalyzeOptions : public QObject
{
    Q_OBJECT

private slots:
    void accepted_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("pathSets");
        QTest::addColumn<Format>("format");
        QTest::addColumn<QString>("top");
        QTest::addColumn<double>("missionTime"); // -1: not given
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("one file") << QStringList{"t.json"} << false << Format::Detect << "" << -1.0
                                  << "" << QStringList{"t.json"};
        QTest::newRow("path sets and standard input")
            << QStringList{"--path-sets", "-"} << true << Format::Detect << "" << -1.0 << ""
            << QStringList{"-"};
        QTest::newRow("all options after the files")
            << QStringList{"a.xml",    "b.xml", "--top",    "g1",  "--mission-time", "100.5",
                           "--output", "r.xml", "--format", "mef", "--path-sets"}
            << true << Format::Mef << "g1" << 100.5 << "r.xml" << QStringList{"a.xml", "b.xml"};
        QTest::newRow("json named") << QStringList{"--format", "json", "-"} << false << Format::Json
                                    << "" << -1.0 << "" << QStringList{"-"};
        QTest::newRow("file after --") << QStringList{"--", "--top"} << false << Format::Detect
                                       << "" << -1.0 << "" << QStringList{"--top"};
        QTest::newRow("values after =")
            << QStringList{"--top=g=1", "--format=mef", "--mission-time=24", "--output=r.xml",
                           "a.xml"}
            << false << Format::Mef << "g=1" << 24.0 << "r.xml" << QStringList{"a.xml"};
    }

    void accepted()
    {
        QFETCH(QStringList, arguments);
        AnalyzeOptions options;
        const QString error = parseAnalyzeArguments(arguments, options);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QTEST(options.pathSets, "pathSets");
        QTEST(options.format, "format");
        QTEST(options.top, "top");
        QTEST(options.missionTime.value_or(-1.0), "missionTime");
        QTEST(options.output, "output");
        QTEST(options.files, "files");
    }

    // The options beyond the input's reading, each given every way it can be spelt.
    void analysisOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("limitOrder"); // -1: not given
        QTest::addColumn<double>("cutOff");  // -1: not given
        QTest::addColumn<bool>("noCutSets");
        QTest::addColumn<bool>("reportOnly");
        QTest::addColumn<AnalyzeOptions::Progress>("progress");
        using P = AnalyzeOptions::Progress;
        QTest::newRow("none") << QStringList{"a"} << -1 << -1.0 << false << false << P::Auto;
        QTest::newRow("-l apart") << QStringList{"-l", "6", "a"} << 6 << -1.0 << false << false
                                  << P::Auto;
        QTest::newRow("-l attached")
            << QStringList{"a", "-l4"} << 4 << -1.0 << false << false << P::Auto;
        QTest::newRow("limit order with =, zero")
            << QStringList{"--limit-order=0", "a"} << 0 << -1.0 << false << false << P::Auto;
        QTest::newRow("cut-off apart, quiet") << QStringList{"--cut-off", "1e-10", "--quiet", "a"}
                                              << -1 << 1e-10 << false << false << P::Off;
        QTest::newRow("cut-off with =, both ends")
            << QStringList{"--cut-off=1", "--limit-order", "8", "a"} << 8 << 1.0 << false << false
            << P::Auto;
        QTest::newRow("no cut sets, report only, progress")
            << QStringList{"--no-cut-sets", "--output", "r.xml", "--report-only", "--progress", "a"}
            << -1 << -1.0 << true << true << P::On;
        QTest::newRow("the last of quiet and progress")
            << QStringList{"--progress", "--quiet", "a"} << -1 << -1.0 << false << false << P::Off;
    }

    void analysisOptions()
    {
        QFETCH(QStringList, arguments);
        AnalyzeOptions options;
        const QString error = parseAnalyzeArguments(arguments, options);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QTEST(options.limitOrder.value_or(-1), "limitOrder");
        QTEST(options.cutOff.value_or(-1.0), "cutOff");
        QTEST(options.noCutSets, "noCutSets");
        QTEST(options.reportOnly, "reportOnly");
        QTEST(options.progress, "progress");
        QVERIFY(!options.help && !options.version);
    }

    // The Open-PSA analyses that go into the report, named as SCRAM names them.
    void openPsaOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected"); // the fields that are set, as "name=value"
        QTest::newRow("ccf and prime implicants")
            << QStringList{"--ccf", "--prime-implicants", "--output", "r.xml", "a"}
            << "ccf primeImplicants";
        QTest::newRow("uncertainty with its settings, both spellings")
            << QStringList{"--uncertainty",
                           "--num-trials",
                           "10000",
                           "--num-quantiles=10",
                           "--num-bins",
                           "5",
                           "--seed=18446744073709551615",
                           "--output",
                           "r.xml",
                           "a"}
            << "uncertainty trials=10000 quantiles=10 bins=5 seed=18446744073709551615";
        QTest::newRow("time steps and SIL")
            << QStringList{"--time-step", "100", "--sil", "--output", "r.xml", "a"}
            << "timeStep=100 sil";
        QTest::newRow("validate") << QStringList{"--validate", "--ccf", "a"} << "ccf validate";
    }

    void openPsaOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        AnalyzeOptions options;
        const QString error = parseAnalyzeArguments(arguments, options);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList set;
        if (options.ccf)
            set << "ccf";
        if (options.primeImplicants)
            set << "primeImplicants";
        if (options.uncertainty)
            set << "uncertainty";
        if (options.trials)
            set << QStringLiteral("trials=%1").arg(*options.trials);
        if (options.quantiles)
            set << QStringLiteral("quantiles=%1").arg(*options.quantiles);
        if (options.bins)
            set << QStringLiteral("bins=%1").arg(*options.bins);
        if (options.seed)
            set << QStringLiteral("seed=%1").arg(*options.seed);
        if (options.timeStep)
            set << QStringLiteral("timeStep=%1").arg(*options.timeStep);
        if (options.sil)
            set << "sil";
        if (options.validate)
            set << "validate";
        QCOMPARE(set.join(' '), expected);
    }

    // --help and --version need no file and answer whatever else is wrong on the line.
    void helpAndVersion_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("help");
        QTest::addColumn<bool>("version");
        QTest::newRow("help") << QStringList{"--help"} << true << false;
        QTest::newRow("-h with a file") << QStringList{"a", "-h"} << true << false;
        QTest::newRow("version") << QStringList{"--version"} << false << true;
        QTest::newRow("version despite stdin twice")
            << QStringList{"-", "-", "--version"} << false << true;
    }

    void helpAndVersion()
    {
        QFETCH(QStringList, arguments);
        AnalyzeOptions options;
        QCOMPARE(parseAnalyzeArguments(arguments, options), QString());
        QTEST(options.help, "help");
        QTEST(options.version, "version");
    }

    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing") << QStringList{} << "no input file";
        QTest::newRow("unknown option")
            << QStringList{"--cut-sets", "a"} << "unknown option --cut-sets";
        QTest::newRow("value missing") << QStringList{"a.xml", "--top"} << "--top needs a value";
        QTest::newRow("bad format")
            << QStringList{"--format", "xml", "a"} << "--format takes mef or json, not xml";
        QTest::newRow("negative mission time") << QStringList{"--mission-time", "-1", "a"}
                                               << "--mission-time takes a number of hours >= "
                                                  "0, not -1";
        QTest::newRow("mission time not a number")
            << QStringList{"--mission-time", "1y", "a"}
            << "--mission-time takes a number of hours >= 0, not 1y";
        QTest::newRow("standard input twice")
            << QStringList{"-", "-"} << "standard input can be read only once";
        QTest::newRow("several json files") << QStringList{"--format", "json", "a", "b"}
                                            << "several files make one Open-PSA model, not "
                                               "JSON";
        QTest::newRow("value missing after =")
            << QStringList{"--top=", "a"} << "--top needs a value";
        QTest::newRow("-l missing its value") << QStringList{"a", "-l"} << "-l needs a value";
        QTest::newRow("negative order")
            << QStringList{"-l", "-1", "a"} << "--limit-order takes a whole number >= 0, not -1";
        QTest::newRow("fractional order") << QStringList{"--limit-order=2.5", "a"}
                                          << "--limit-order takes a whole number >= 0, not 2.5";
        QTest::newRow("cut-off above one") << QStringList{"--cut-off", "1.5", "a"}
                                           << "--cut-off takes a probability from 0 to 1, not 1.5";
        QTest::newRow("cut-off not a number")
            << QStringList{"--cut-off=nan", "a"}
            << "--cut-off takes a probability from 0 to 1, not nan";
        QTest::newRow("report only without a report")
            << QStringList{"--report-only", "a"} << "--report-only needs --output";
        QTest::newRow("unknown option with =")
            << QStringList{"--cut-sets=1", "a"} << "unknown option --cut-sets=1";
        QTest::newRow("top for json") << QStringList{"--format", "json", "--top", "g", "a"}
                                      << "--top and --mission-time apply to Open-PSA models";
        QTest::newRow("ccf for json")
            << QStringList{"--format", "json", "--ccf", "a"} << "--ccf applies to Open-PSA models";
        QTest::newRow("uncertainty without a report")
            << QStringList{"--uncertainty", "a"}
            << "--prime-implicants, --uncertainty, --time-step and --sil write into the report: "
               "give --output";
        QTest::newRow("trials without uncertainty")
            << QStringList{"--num-trials", "10", "--output", "r.xml", "a"}
            << "--num-trials, --num-quantiles, --num-bins and --seed apply to --uncertainty";
        QTest::newRow("no trials") << QStringList{"--uncertainty", "--num-trials", "0", "a"}
                                   << "--num-trials takes a whole number from 1 to 100000000, "
                                      "not 0";
        QTest::newRow("negative seed") << QStringList{"--uncertainty", "--seed", "-1", "a"}
                                       << "--seed takes a whole number >= 0, not -1";
        QTest::newRow("sil without steps")
            << QStringList{"--sil", "--output", "r.xml", "a"} << "--sil needs --time-step";
        QTest::newRow("time step of zero") << QStringList{"--time-step", "0", "a"}
                                           << "--time-step takes a number of hours > 0, not 0";
        QTest::newRow("too many time steps")
            << QStringList{"--time-step", "0.001", "--output", "r.xml", "a"}
            << "--time-step 0.001 makes more than 1000000 steps up to the mission time";
        QTest::newRow("validate with a report")
            << QStringList{"--validate", "--output", "r.xml", "a"}
            << "--validate analyses nothing and writes no report";
    }

    void refused()
    {
        QFETCH(QStringList, arguments);
        AnalyzeOptions options;
        QTEST(parseAnalyzeArguments(arguments, options), "error");
    }

    void format_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<Format>("format");
        QTest::newRow("xml declaration")
            << QByteArray("<?xml version=\"1.0\"?><opsa-mef/>") << Format::Mef;
        QTest::newRow("byte-order mark and blank lines")
            << QByteArray("\xEF\xBB\xBF\r\n\t <opsa-mef/>") << Format::Mef;
        QTest::newRow("json object") << QByteArray(" {\"nodes\": []}") << Format::Json;
        QTest::newRow("empty") << QByteArray() << Format::Json;
    }

    void format()
    {
        QFETCH(QByteArray, content);
        QTEST(detectFormat(content), "format");
    }
};

QTEST_GUILESS_MAIN(tst_AnalyzeOptions)
#include "tst_analyzeoptions.moc"
