// The command line of quorvane-analyze as parsed, and the format read off an input.
#include "interop/AnalyzeOptions.h"

#include <QtTest>

using Format = AnalyzeOptions::Format;
Q_DECLARE_METATYPE(AnalyzeOptions::Format)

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
