// Minimal path sets: against a brute-force oracle, the set limit, and the terminal cases.
#include "TreeFixtures.h"
#include "analysis/FaultTreeAnalyzer.h"

#include <QtTest>

namespace {

QVariantMap analyzeQuietly(const QString &document)
{
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    FaultTreeAnalyzer analyzer;
    QVariantMap result = analyzer.analyze(document, true);
    qInstallMessageHandler(previous);
    return result;
}

// An or-gate over and-gates of the given sizes: its path sets pick one event of each.
QString orOfAnds(const QList<int> &sizes)
{
    TreeDocument doc;
    QStringList gates;
    for (qsizetype g = 0; g < sizes.size(); ++g) {
        QStringList members;
        for (int i = 0; i < sizes.at(g); ++i)
            members.append(QStringLiteral("g%1e%2").arg(g).arg(i));
        doc.events(members).gateOver(QStringLiteral("and%1").arg(g), QStringLiteral("and-gate"),
                                     members);
        gates.append(QStringLiteral("and%1").arg(g));
    }
    doc.gateOver(QStringLiteral("top"), QStringLiteral("or-gate"), gates);
    return doc.text();
}

} // namespace

class tst_PathSets : public QObject
{
    Q_OBJECT

private slots:
    void randomCoherentTrees_data() { addRandomTreeRows(1, 51, 4, 7, 3, 9); }

    void randomCoherentTrees()
    {
        const RandomTree tree = fetchRandomTree(true);
        const int events = tree.eventCount;
        const QVariantMap result = analyzeQuietly(tree.document());
        QCOMPARE(result.value(QStringLiteral("pathSetStatus")).toString(), QStringLiteral("OK"));
        const auto f = [&](std::uint32_t m) { return tree.evaluate(m); };
        QCOMPARE(result.value(QStringLiteral("minimalPathSets")).toList(),
                 sortedList(minimalPathSets(f, events)));
    }

    void limit_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<int>("count"); // -1: over the limit
        QTest::addColumn<int>("setSize");
        QTest::newRow("exactly 10000") << orOfAnds({10, 10, 10, 10}) << 10000 << 4;
        QTest::newRow("10001") << orOfAnds({73, 137}) << -1 << 0;
        QList<int> pairs13(13, 2), pairs14(14, 2);
        QTest::newRow("13 and-gates") << orOfAnds(pairs13) << 8192 << 13;
        QTest::newRow("14 and-gates") << orOfAnds(pairs14) << -1 << 0;
        QTest::newRow("and over two events")
            << TreeDocument()
                   .events({QStringLiteral("A"), QStringLiteral("B")})
                   .gateOver(QStringLiteral("t"), QStringLiteral("and-gate"),
                             {QStringLiteral("A"), QStringLiteral("B")})
                   .text()
            << 2 << 1;
        QTest::newRow("or over two events")
            << TreeDocument()
                   .events({QStringLiteral("A"), QStringLiteral("B")})
                   .gateOver(QStringLiteral("t"), QStringLiteral("or-gate"),
                             {QStringLiteral("A"), QStringLiteral("B")})
                   .text()
            << 1 << 2;
        QTest::newRow("constant false: one empty set")
            << TreeDocument().gate(QStringLiteral("t"), QStringLiteral("or-gate")).text() << 1 << 0;
        QTest::newRow("constant true: no set")
            << TreeDocument().gate(QStringLiteral("t"), QStringLiteral("and-gate")).text() << 0
            << 0;
    }

    void limit()
    {
        QFETCH(QString, document);
        QFETCH(int, count);
        QFETCH(int, setSize);
        const QVariantMap result = analyzeQuietly(document);
        QVERIFY(result.contains(QStringLiteral("minimalCutSets")));
        if (count < 0) {
            QCOMPARE(result.value(QStringLiteral("pathSetStatus")).toString(),
                     QStringLiteral("TOO_MANY"));
            QVERIFY(!result.contains(QStringLiteral("minimalPathSets")));
            return;
        }
        QCOMPARE(result.value(QStringLiteral("pathSetStatus")).toString(), QStringLiteral("OK"));
        const QVariantList list = result.value(QStringLiteral("minimalPathSets")).toList();
        QCOMPARE(list.size(), count);
        for (const QVariant &set : list)
            QCOMPARE(set.toStringList().size(), setSize);
        QCOMPARE(list, sortedList(familyOf(list)));
    }

    void nonCoherentIsNotComputed()
    {
        const QVariantMap result = analyzeQuietly(
            TreeDocument()
                .events({QStringLiteral("A")})
                .gateOver(QStringLiteral("n"), QStringLiteral("not-gate"), {QStringLiteral("A")})
                .text());
        QCOMPARE(result.value(QStringLiteral("pathSetStatus")).toString(),
                 QStringLiteral("NOT_SUPPORTED_NONCOHERENT"));
        QVERIFY(!result.contains(QStringLiteral("minimalPathSets")));
    }

    void overflowFlag()
    {
        // Called directly, the step reports the overflow through its flag and an empty list,
        // and the analyzer goes on working.
        FaultTreeAnalyzer analyzer;
        bool overflow = false;
        analyzer.loadGraph(QJsonDocument::fromJson(orOfAnds(QList<int>(14, 2)).toUtf8()));
        QVERIFY(analyzer.computePathSets(analyzer.buildBdd(analyzer.findTopEvent()), overflow)
                    .isEmpty());
        QVERIFY(overflow);

        analyzer.resetRunState();
        analyzer.loadGraph(QJsonDocument::fromJson(orOfAnds({2, 3}).toUtf8()));
        const QVariantList list =
            analyzer.computePathSets(analyzer.buildBdd(analyzer.findTopEvent()), overflow);
        QVERIFY(!overflow);
        QCOMPARE(list.size(), 6);
    }
};

QTEST_GUILESS_MAIN(tst_PathSets)
#include "tst_pathsets.moc"
