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
        QTest::newRow("cut-off apart, quiet")
            << QStringList{"--cut-off", "1e-10", "--quiet", "a"} << -1 << 1e-10 << false
            << false << P::Off;
        QTest::newRow("cut-off with =, both ends")
            << QStringList{"--cut-off=1", "--limit-order", "8", "a"} << 8 << 1.0 << false
            << false << P::Auto;
        QTest::newRow("no cut sets, report only, progress")
            << QStringList{"--no-cut-sets", "--output", "r.xml", "--report-only", "--progress",
                           "a"}
            << -1 << -1.0 << true << true << P::On;
        QTest::newRow("the last of quiet and progress")
            << QStringList{"--progress", "--quiet", "a"} << -1 << -1.0 << false << false
            << P::Off;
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
        QTest::newRow("value missing after =") << QStringList{"--top=", "a"}
                                               << "--top needs a value";
        QTest::newRow("-l missing its value") << QStringList{"a", "-l"} << "-l needs a value";
        QTest::newRow("negative order") << QStringList{"-l", "-1", "a"}
                                        << "--limit-order takes a whole number >= 0, not -1";
        QTest::newRow("fractional order")
            << QStringList{"--limit-order=2.5", "a"}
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
