// Truncated cut-set families and quantities without the list: the families the analyzer
// builds under an order limit and a probability cut-off against the complete family, found
// by enumerating every assignment, filtered afterwards; the summary the answer carries; the
// quantities without the list against those of the complete analysis.
#include "TreeFixtures.h"
#include "analysis/AnalysisPayload.h"
#include "analysis/FaultTreeAnalyzer.h"

#include <QtTest>

#include <cmath>
#include <optional>

namespace {

const QChar kNot(0x00AC);

template <class F> auto quietly(F run)
{
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    auto result = run();
    qInstallMessageHandler(previous);
    return result;
}

QVariantMap analyzeWith(FaultTreeAnalyzer &analyzer, const QString &document,
                        std::optional<int> limitOrder, std::optional<double> cutOff,
                        std::optional<bool> includeCutSets = std::nullopt)
{
    AnalysisOptions options;
    options.truncation.limitOrder = limitOrder;
    options.truncation.cutOff = cutOff;
    options.includeCutSets = includeCutSets;
    return quietly([&] { return analyzer.analyze(document, options); });
}

// The probability of a product of the random trees' events, E<e> at 0.01 (e + 1).
double productProbability(const NameSet &set)
{
    double p = 1.0;
    for (const QString &literal : set) {
        const bool negated = literal.startsWith(kNot);
        const double q = 0.01 * (literal.mid(negated ? 2 : 1).toInt() + 1);
        p *= negated ? 1 - q : q;
    }
    return p;
}

NameFamily filtered(const NameFamily &family, std::optional<int> limitOrder,
                    std::optional<double> cutOff)
{
    NameFamily kept;
    for (const NameSet &set : family)
        if ((!limitOrder || int(set.size()) <= *limitOrder) &&
            (!cutOff || productProbability(set) >= *cutOff))
            kept.insert(set);
    return kept;
}

// Cut-offs that fall between products, never on one, and the two edges: 0 and above all.
std::vector<double> cutOffsFor(const NameFamily &family)
{
    std::vector<double> products;
    for (const NameSet &set : family)
        products.push_back(productProbability(set));
    std::sort(products.begin(), products.end());
    products.erase(std::unique(products.begin(), products.end(),
                               [](double a, double b) { return b <= a * (1 + 1e-9); }),
                   products.end());
    std::vector<double> cuts{0.0};
    if (!products.empty())
        cuts.push_back(std::min(1.0, products.back() * 1.5));
    for (std::size_t i = 1; i < products.size(); i += std::max<std::size_t>(1, products.size() / 4))
        cuts.push_back(std::sqrt(products[i - 1] * products[i]));
    return cuts;
}

// Every limit from 0 past the longest set, every cut-off of cutOffsFor, and some of both.
void checkTruncations(const RandomTree &tree, const NameFamily &complete)
{
    std::size_t longest = 0;
    for (const NameSet &set : complete)
        longest = std::max(longest, set.size());
    const std::vector<double> cuts = cutOffsFor(complete);
    std::vector<std::pair<std::optional<int>, std::optional<double>>> cases;
    for (int limit = 0; limit <= int(longest) + 1; ++limit)
        cases.emplace_back(limit, std::nullopt);
    for (double cut : cuts) {
        cases.emplace_back(std::nullopt, cut);
        cases.emplace_back(std::max(1, int(longest) - 1), cut);
    }
    FaultTreeAnalyzer analyzer;
    for (const auto &[limit, cut] : cases) {
        const QVariantMap result = analyzeWith(analyzer, tree.document(), limit, cut);
        const QString what = QStringLiteral("limit %1, cut-off %2")
                                 .arg(limit.value_or(-1))
                                 .arg(cut.value_or(-1), 0, 'g', 17);
        QVERIFY2(!result.contains(QStringLiteral("error")),
                 qPrintable(what + ": " + result.value(QStringLiteral("error")).toString()));
        const NameFamily expected = filtered(complete, limit, cut);
        QCOMPARE(result.value(QStringLiteral("minimalCutSets")).toList(), sortedList(expected));

        const QVariantMap summary = result.value(QStringLiteral("cutSetSummary")).toMap();
        QCOMPARE(summary.value(QStringLiteral("status")).toString(), QStringLiteral("OK"));
        QCOMPARE(summary.value(QStringLiteral("products")).toLongLong(), qint64(expected.size()));
        QCOMPARE(summary.contains(QStringLiteral("limitOrder")), limit.has_value());
        QCOMPARE(summary.contains(QStringLiteral("cutOff")), cut.has_value());
        if (limit)
            QCOMPARE(summary.value(QStringLiteral("limitOrder")).toInt(), *limit);
        if (cut)
            QCOMPARE(summary.value(QStringLiteral("cutOff")).toDouble(), *cut);
        QVariantList distribution;
        std::size_t longestKept = 0;
        for (const NameSet &set : expected)
            longestKept = std::max(longestKept, set.size());
        for (std::size_t order = 1; order <= longestKept; ++order)
            distribution.append(qint64(std::count_if(expected.begin(), expected.end(),
                                                     [&](const NameSet &s) {
                                                         return s.size() == order;
                                                     })));
        QCOMPARE(summary.value(QStringLiteral("distribution")).toList(), distribution);
        double rareEvent = 0, complements = 1;
        for (const NameSet &set : expected) {
            rareEvent += productProbability(set);
            complements *= 1 - productProbability(set);
        }
        QVERIFY(std::fabs(summary.value(QStringLiteral("rareEvent")).toDouble() - rareEvent) <=
                1e-12 * rareEvent);
        QVERIFY(std::fabs(summary.value(QStringLiteral("minCutUpperBound")).toDouble() -
                          (1 - complements)) <= 1e-12);
    }
}

// The lists that come from the diagram, equal in both answers.
const char *const kExactLists[] = {"structuralImportance", "probabilityImportance",
                                   "criticalityImportance", "eventProbabilities"};

// The Fussell-Vesely lists of two answers: the same events with values equal up to the
// rounding of different summation orders.
void compareFussellVesely(const QVariantList &actual, const QVariantList &expected)
{
    QCOMPARE(actual.size(), expected.size());
    QHash<QString, double> byEvent;
    for (const QVariant &entry : expected)
        byEvent.insert(entry.toMap().value(QStringLiteral("eventSn")).toString(),
                       entry.toMap().value(QStringLiteral("importance")).toDouble());
    for (const QVariant &entry : actual) {
        const QString sn = entry.toMap().value(QStringLiteral("eventSn")).toString();
        QVERIFY2(byEvent.contains(sn), qPrintable(sn));
        const double value = entry.toMap().value(QStringLiteral("importance")).toDouble();
        QVERIFY2(std::fabs(value - byEvent.value(sn)) <= 1e-12 * std::fabs(byEvent.value(sn)),
                 qPrintable(QStringLiteral("%1: %2 against %3")
                                .arg(sn)
                                .arg(value, 0, 'g', 17)
                                .arg(byEvent.value(sn), 0, 'g', 17)));
    }
}

QString orOfAnds(int gates, int width)
{
    TreeDocument doc;
    QStringList ands;
    for (int g = 0; g < gates; ++g) {
        QStringList inputs;
        for (int i = 0; i < width; ++i) {
            const QString e = QStringLiteral("E%1_%2").arg(g).arg(i);
            doc.event(e, {}, 0.001 * (1 + (g * width + i) % 7));
            inputs << e;
        }
        doc.gateOver(QStringLiteral("G%1").arg(g), QStringLiteral("or-gate"), inputs);
        ands << QStringLiteral("G%1").arg(g);
    }
    doc.gateOver(QStringLiteral("TOP"), QStringLiteral("and-gate"), ands);
    return doc.text();
}

} // namespace

class tst_Truncation : public QObject
{
    Q_OBJECT

private slots:
    void randomCoherentTrees_data() { addRandomTreeRows(1, 25, 4, 6, 3, 7); }

    void randomCoherentTrees()
    {
        const RandomTree tree = fetchRandomTree(true);
        const auto f = [&](std::uint32_t m) { return tree.evaluate(m); };
        checkTruncations(tree, minimalCutSets(f, tree.eventCount));
    }

    // Implicants take the same limits: the family is the BDD's paths in the first-meeting
    // order, filtered.
    void randomNonCoherentTrees_data() { addRandomTreeRows(200, 225, 3, 5, 3, 7); }

    void randomNonCoherentTrees()
    {
        const RandomTree tree = fetchRandomTree(false);
        FaultTreeAnalyzer analyzer;
        const bool monotonic = quietly([&] { return analyzer.analyze(tree.document()); })
                                   .value(QStringLiteral("monotonic"))
                                   .toBool();
        const auto f = [&](std::uint32_t m) { return tree.evaluate(m); };
        checkTruncations(tree, monotonic ? minimalCutSets(f, tree.eventCount)
                                         : implicantRecursion(f, tree.eventCount,
                                                              tree.firstMeetingOrder()));
    }

    // Constant tops and a limit of 0: only the empty product has no literal.
    void edges_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<int>("limit"); // -1: none
        QTest::addColumn<double>("cutOff"); // -1: none
        QTest::addColumn<QVariantList>("expected");
        TreeDocument always;
        always.gate(QStringLiteral("T"), QStringLiteral("and-gate"));
        TreeDocument never;
        never.gate(QStringLiteral("T"), QStringLiteral("or-gate"));
        TreeDocument tree;
        tree.events({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
            .gateOver(QStringLiteral("BC"), QStringLiteral("and-gate"),
                      {QStringLiteral("B"), QStringLiteral("C")})
            .gateOver(QStringLiteral("T"), QStringLiteral("or-gate"),
                      {QStringLiteral("A"), QStringLiteral("BC")});
        const QVariantList emptySet{QStringList{}};
        QTest::newRow("true top, limit 0") << always.text() << 0 << -1.0 << emptySet;
        QTest::newRow("true top, cut-off 1") << always.text() << -1 << 1.0 << emptySet;
        QTest::newRow("false top, limit 3") << never.text() << 3 << -1.0 << QVariantList();
        QTest::newRow("limit 0") << tree.text() << 0 << -1.0 << QVariantList();
        QTest::newRow("limit 1") << tree.text() << 1 << -1.0 << QVariantList{QStringList{"A"}};
        QTest::newRow("cut-off between the products")
            << tree.text() << -1 << 0.05 << QVariantList{QStringList{"A"}};
        QTest::newRow("cut-off of 1") << tree.text() << -1 << 1.0 << QVariantList();
        QTest::newRow("cut-off of 0")
            << tree.text() << -1 << 0.0
            << QVariantList{QStringList{"A"}, QStringList{"B", "C"}};
    }

    void edges()
    {
        QFETCH(QString, document);
        QFETCH(int, limit);
        QFETCH(double, cutOff);
        FaultTreeAnalyzer analyzer;
        const QVariantMap result =
            analyzeWith(analyzer, document, limit < 0 ? std::nullopt : std::optional<int>(limit),
                        cutOff < 0 ? std::nullopt : std::optional<double>(cutOff));
        QVERIFY2(!result.contains(QStringLiteral("error")),
                 qPrintable(result.value(QStringLiteral("error")).toString()));
        QTEST(result.value(QStringLiteral("minimalCutSets")).toList(), "expected");
    }

    // Without the list: every quantity of the complete analysis, the family still counted,
    // and Fussell-Vesely over the whole family.
    void quantitiesWithoutTheList_data() { addRandomTreeRows(300, 316, 4, 6, 3, 7); }

    void quantitiesWithoutTheList()
    {
        // Even seeds draw coherent trees, odd ones trees with not and xor gates.
        const bool coherent =
            QString::fromLatin1(QTest::currentDataTag()).section(u' ', 1).toUInt() % 2 == 0;
        const RandomTree tree = fetchRandomTree(coherent);
        FaultTreeAnalyzer analyzer;
        const QVariantMap full = quietly([&] { return analyzer.analyze(tree.document()); });
        const QVariantMap alone =
            analyzeWith(analyzer, tree.document(), std::nullopt, std::nullopt, false);
        QVERIFY2(!alone.contains(QStringLiteral("error")),
                 qPrintable(alone.value(QStringLiteral("error")).toString()));
        for (const char *key : kExactLists)
            QCOMPARE(alone.value(QLatin1String(key)), full.value(QLatin1String(key)));
        QCOMPARE(alone.value(QStringLiteral("monotonic")), full.value(QStringLiteral("monotonic")));
        compareFussellVesely(alone.value(QStringLiteral("fussellVeselyImportance")).toList(),
                             full.value(QStringLiteral("fussellVeselyImportance")).toList());
        QCOMPARE(alone.value(QStringLiteral("minimalCutSets")).toList(), QVariantList());
        const QVariantMap summary = alone.value(QStringLiteral("cutSetSummary")).toMap();
        QCOMPARE(summary.value(QStringLiteral("status")).toString(),
                 QStringLiteral("NOT_REQUESTED"));
        QCOMPARE(summary.value(QStringLiteral("products")).toLongLong(),
                 qint64(full.value(QStringLiteral("minimalCutSets")).toList().size()));
        QVERIFY(!summary.contains(QStringLiteral("rareEvent")));
    }

    // A list that does not fit the budget: the default answer fails as ever, one that asks
    // for the cut sets explicitly gets the quantities and the reason.
    void listTooLargeForTheBudget()
    {
        const QString document = orOfAnds(16, 2); // 65536 cut sets of 16 events
        FaultTreeAnalyzer roomy;
        const QVariantMap full = quietly([&] { return roomy.analyze(document); });
        QCOMPARE(full.value(QStringLiteral("minimalCutSets")).toList().size(), 65536);

        FaultTreeAnalyzer tight(std::size_t(6) << 20, nullptr);
        const QVariantMap failed = quietly([&] { return tight.analyze(document); });
        QCOMPARE(failed.value(QStringLiteral("error")).toString(),
                 QStringLiteral("Analysis failed: Maximum memory exceeded."));

        const QVariantMap stated =
            analyzeWith(tight, document, std::nullopt, std::nullopt, true);
        QVERIFY2(!stated.contains(QStringLiteral("error")),
                 qPrintable(stated.value(QStringLiteral("error")).toString()));
        const QVariantMap summary = stated.value(QStringLiteral("cutSetSummary")).toMap();
        QCOMPARE(summary.value(QStringLiteral("status")).toString(), QStringLiteral("TOO_LARGE"));
        QVERIFY2(summary.value(QStringLiteral("reason"))
                     .toString()
                     .startsWith(QStringLiteral("The list of 65536 products needs about ")),
                 qPrintable(summary.value(QStringLiteral("reason")).toString()));
        QCOMPARE(summary.value(QStringLiteral("products")).toLongLong(), qint64(65536));
        QCOMPARE(stated.value(QStringLiteral("minimalCutSets")).toList(), QVariantList());
        for (const char *key : kExactLists)
            QCOMPARE(stated.value(QLatin1String(key)), full.value(QLatin1String(key)));
        compareFussellVesely(stated.value(QStringLiteral("fussellVeselyImportance")).toList(),
                             full.value(QStringLiteral("fussellVeselyImportance")).toList());

        // The same budget holds the products of up to 8 events of 16: none.
        const QVariantMap truncated = analyzeWith(tight, document, 8, std::nullopt);
        QCOMPARE(truncated.value(QStringLiteral("cutSetSummary"))
                     .toMap()
                     .value(QStringLiteral("status"))
                     .toString(),
                 QStringLiteral("OK"));
        QCOMPARE(truncated.value(QStringLiteral("minimalCutSets")).toList(), QVariantList());
    }

    // No option, no new key: the answer of the default options is byte for byte the old one.
    void defaultOptionsChangeNothing()
    {
        const RandomTree tree(7, 8, 9, false);
        FaultTreeAnalyzer analyzer;
        for (bool pathSets : {false, true}) {
            AnalysisOptions options;
            options.includePathSets = pathSets;
            const QVariantMap viaOptions =
                quietly([&] { return analyzer.analyze(tree.document(), options); });
            const QVariantMap plain =
                quietly([&] { return analyzer.analyze(tree.document(), pathSets); });
            QCOMPARE(viaOptions.keys(), plain.keys());
            QCOMPARE(QJsonDocument(AnalysisPayload::analysisData(viaOptions)).toJson(),
                     QJsonDocument(AnalysisPayload::analysisData(plain)).toJson());
        }
    }

    // Families beyond any list are still counted: exactly below 2^53, as doubles above.
    void countsBeyondAList_data()
    {
        QTest::addColumn<int>("k");
        QTest::addColumn<int>("n");
        QTest::newRow("20 of 40, exact") << 20 << 40;   // 137846528820
        QTest::newRow("30 of 60, a double") << 30 << 60; // about 1.18e17
    }

    void countsBeyondAList()
    {
        QFETCH(int, k);
        QFETCH(int, n);
        TreeDocument doc;
        QStringList events;
        for (int e = 0; e < n; ++e) {
            events << QStringLiteral("E%1").arg(e);
            doc.event(events.back(), {}, 0.5);
        }
        doc.gateOver(QStringLiteral("T"), QStringLiteral("vote-gate"), events,
                     QJsonObject{{QStringLiteral("k"), k}});
        FaultTreeAnalyzer analyzer;
        const QVariantMap result =
            analyzeWith(analyzer, doc.text(), std::nullopt, std::nullopt, false);
        QVERIFY2(!result.contains(QStringLiteral("error")),
                 qPrintable(result.value(QStringLiteral("error")).toString()));
        long double binomial = 1;
        for (int i = 1; i <= k; ++i)
            binomial = binomial * (n - k + i) / i;
        const QVariantMap summary = result.value(QStringLiteral("cutSetSummary")).toMap();
        const QVariant products = summary.value(QStringLiteral("products"));
        QCOMPARE(products.metaType().id(),
                 binomial < 9007199254740992.0L ? QMetaType::LongLong : QMetaType::Double);
        QVERIFY(std::fabs(products.toDouble() - double(binomial)) <= 1e-15 * double(binomial));
        const QVariantList distribution = summary.value(QStringLiteral("distribution")).toList();
        QCOMPARE(distribution.size(), k);
        QCOMPARE(distribution.last(), products);
        // Every event is in k / n of the sets: FV = k / n C(n, k) 0.5^k / P(top), with
        // P(top) = P(at least k of n).
        long double top = 0, choose = 1; // C(n, j), from j = 0
        for (int j = 0; j <= n; ++j) {
            if (j >= k)
                top += choose * std::pow(0.5L, n);
            choose = choose * (n - j) / (j + 1);
        }
        const double expected = double(binomial * k / n * std::pow(0.5L, k) / top);
        const QVariantList fv = result.value(QStringLiteral("fussellVeselyImportance")).toList();
        QCOMPARE(fv.size(), n);
        for (const QVariant &entry : fv)
            QVERIFY(std::fabs(entry.toMap().value(QStringLiteral("importance")).toDouble() -
                              expected) <= 1e-12 * expected);
    }

    // A cut-off reads products as probabilities: events outside [0, 1] make it meaningless.
    void cutOffRefusesImpossibleProbabilities()
    {
        TreeDocument doc;
        doc.event(QStringLiteral("A"), {}, 1.5)
            .event(QStringLiteral("B"), {}, 0.2)
            .gateOver(QStringLiteral("T"), QStringLiteral("or-gate"),
                      {QStringLiteral("A"), QStringLiteral("B")});
        FaultTreeAnalyzer analyzer;
        const QVariantMap result = analyzeWith(analyzer, doc.text(), std::nullopt, 0.1);
        QCOMPARE(result.value(QStringLiteral("error")).toString(),
                 QStringLiteral("Analysis failed: A probability cut-off needs every event's "
                                "probability within [0, 1]; event \"A\" has 1.5."));
        QCOMPARE(analyzeWith(analyzer, doc.text(), 1, std::nullopt)
                     .value(QStringLiteral("minimalCutSets"))
                     .toList()
                     .size(),
                 2);
    }
};

QTEST_GUILESS_MAIN(tst_Truncation)
#include "tst_truncation.moc"
