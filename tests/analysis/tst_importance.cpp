// The four importance lists: values against their definitions computed by enumeration and,
// bit for bit, against the plain recursion on each Boolean difference; the order of the
// lists with ties; the empty lists at P(top) = 0; events registered late; clean reruns.
#include "QuantityOracles.h"
#include "analysis/VariableOrder.h"

#include "analysis/FaultTreeAnalyzer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace oracle;

namespace {

const QStringList kLists{"structuralImportance", "probabilityImportance", "criticalityImportance",
                         "fussellVeselyImportance"};

QJsonObject basicEvent(const QString &id, double p)
{
    return {{"id", id}, {"type", "basic-event"}, {"data", QJsonObject{{"unavailability", p}}}};
}

QJsonObject gate(const QString &id, const QString &type)
{
    return {{"id", id}, {"type", type}};
}

QString document(const QJsonArray &nodes, const QList<QPair<QString, QString>> &edges)
{
    QJsonArray edgeArray;
    for (const auto &edge : edges)
        edgeArray.append(QJsonObject{{"source", edge.first}, {"target", edge.second}});
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"nodes", nodes}, {"edges", edgeArray}}).toJson());
}

// "A=0.5,B=0.25": the expected list, in order.
using ExpectedList = QList<QPair<QString, double>>;

void compareList(const QVariantList &actual, const ExpectedList &expected, const QString &name)
{
    QStringList names;
    for (const auto &e : expected)
        names << e.first;
    QCOMPARE(eventSequence(actual), names);
    for (qsizetype i = 0; i < actual.size(); ++i) {
        const double value = actual.at(i).toMap().value("importance").toDouble();
        QVERIFY2(close(value, expected.at(i).second, 1.0),
                 qPrintable(QString("%1, %2: %3 instead of %4")
                                .arg(name, expected.at(i).first)
                                .arg(value, 0, 'g', 17)
                                .arg(expected.at(i).second, 0, 'g', 17)));
    }
}

// Minimal cut sets of a coherent tree by enumeration: true assignments none of whose
// one-event-smaller subsets is true.
std::vector<quint32> minimalCutSets(const RandomFaultTree &tree)
{
    std::vector<quint32> sets;
    for (quint32 a = 0; a < tree.assignments(); ++a) {
        if (!tree.value(0, a))
            continue;
        bool minimal = true;
        for (std::size_t i = 0; i < tree.events.size() && minimal; ++i)
            if ((a >> i) & 1u)
                minimal = !tree.value(0, a & ~(1u << i));
        if (minimal)
            sets.push_back(a);
    }
    return sets;
}

// A tree of two- and three-input gates over more events than an enumeration could take,
// each gate reaching further gates or events: diagrams of tens to thousands of nodes.
RandomFaultTree layeredTree(QRandomGenerator &rng, bool coherent, int eventCount, int gateCount)
{
    RandomFaultTree tree;
    for (int i = 0; i < eventCount; ++i)
        tree.events.push_back({QStringLiteral("E%1").arg(i), rng.generateDouble(), false});
    const QStringList kinds = coherent ? QStringList{"and-gate", "or-gate", "vote-gate"}
                                       : QStringList{"and-gate", "or-gate", "xor-gate"};
    tree.gates.resize(std::size_t(gateCount));
    for (int g = 0; g < gateCount; ++g) {
        RandomFaultTree::Gate &gate = tree.gates[std::size_t(g)];
        gate.kind = kinds.at(int(rng.bounded(kinds.size())));
        gate.k = 2;
        const int childCount = int(rng.bounded(2, 4));
        for (int c = 0; c < childCount; ++c) {
            if (g + 1 < gateCount && rng.bounded(2) == 0)
                gate.children.push_back(int(rng.bounded(g + 1, gateCount)));
            else
                gate.children.push_back(~int(rng.bounded(eventCount)));
        }
    }
    tree.adoptOrphanGates(rng);
    return tree;
}

} // namespace

class tst_Importance : public QObject
{
    Q_OBJECT

private slots:
    void examples_data();
    void examples();
    void randomTrees_data();
    void randomTrees();
    void differencesBitForBit_data();
    void differencesBitForBit();
    void tiesKeepByteOrder();
    void eventsRegisteredByGateWalk();
    void fussellVeselyOfGivenList();
    void rerunIsClean();
};

void tst_Importance::examples_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<ExpectedList>("structural");
    QTest::addColumn<ExpectedList>("birnbaum");
    QTest::addColumn<ExpectedList>("criticality");
    QTest::addColumn<ExpectedList>("fussellVesely");

    QTest::newRow("or over one event")
        << document({basicEvent("E", 0.1), gate("T", "or-gate")}, {{"T", "E"}})
        << ExpectedList{{"E", 1.0}} << ExpectedList{{"E", 1.0}} << ExpectedList{{"E", 1.0}}
        << ExpectedList{{"E", 1.0}};
    QTest::newRow("and of A and B")
        << document({basicEvent("A", 0.1), basicEvent("B", 0.2), gate("T", "and-gate")},
                    {{"T", "A"}, {"T", "B"}})
        << ExpectedList{{"A", 0.5}, {"B", 0.5}} << ExpectedList{{"A", 0.2}, {"B", 0.1}}
        << ExpectedList{{"A", 1.0}, {"B", 1.0}} << ExpectedList{{"A", 1.0}, {"B", 1.0}};
    QTest::newRow("or of A and B")
        << document({basicEvent("A", 0.1), basicEvent("B", 0.2), gate("T", "or-gate")},
                    {{"T", "A"}, {"T", "B"}})
        << ExpectedList{{"A", 0.5}, {"B", 0.5}} << ExpectedList{{"B", 0.9}, {"A", 0.8}}
        << ExpectedList{{"B", 0.18 / 0.28}, {"A", 0.08 / 0.28}}
        << ExpectedList{{"B", 0.2 / 0.28}, {"A", 0.1 / 0.28}};
    QTest::newRow("not-gate") << document({basicEvent("A", 0.3), gate("T", "not-gate")},
                                          {{"T", "A"}})
                              << ExpectedList{{"A", 1.0}} << ExpectedList{{"A", 1.0}}
                              << ExpectedList{{"A", 0.3 / 0.7}} << ExpectedList{{"A", 0.0}};
    QTest::newRow("all probabilities 0")
        << document({basicEvent("A", 0.0), basicEvent("B", 0.0), gate("T", "or-gate")},
                    {{"T", "A"}, {"T", "B"}})
        << ExpectedList{{"A", 0.5}, {"B", 0.5}} << ExpectedList{} << ExpectedList{}
        << ExpectedList{};
    QTest::newRow("P(top) = 0 through one impossible event")
        << document({basicEvent("A", 0.4), basicEvent("B", 0.0), gate("T", "and-gate")},
                    {{"T", "A"}, {"T", "B"}})
        << ExpectedList{{"A", 0.5}, {"B", 0.5}} << ExpectedList{} << ExpectedList{}
        << ExpectedList{};
}

void tst_Importance::examples()
{
    QFETCH(QString, json);
    FaultTreeAnalyzer analyzer;
    const QVariantMap result = analyzer.analyze(json);
    QVERIFY2(!result.contains("error"), qPrintable(result.value("error").toString()));

    QFETCH(ExpectedList, structural);
    QFETCH(ExpectedList, birnbaum);
    QFETCH(ExpectedList, criticality);
    QFETCH(ExpectedList, fussellVesely);
    compareList(result.value("structuralImportance").toList(), structural, "structural");
    compareList(result.value("probabilityImportance").toList(), birnbaum, "probability");
    compareList(result.value("criticalityImportance").toList(), criticality, "criticality");
    compareList(result.value("fussellVeselyImportance").toList(), fussellVesely, "Fussell-Vesely");
    for (const QString &list : kLists)
        for (const QVariant &item : result.value(list).toList())
            QCOMPARE(item.toMap().keys(),
                     (QStringList{"eventDescription", "eventSn", "importance"}));
}

void tst_Importance::randomTrees_data()
{
    QTest::addColumn<bool>("coherent");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("maxEvents");
    QTest::addColumn<int>("rounds");

    QTest::newRow("coherent") << true << 0.0 << 1.0 << 21u << 7 << 60;
    QTest::newRow("non-coherent") << false << 0.0 << 1.0 << 22u << 7 << 60;
    QTest::newRow("outside [0, 1]") << false << -0.5 << 1.5 << 23u << 7 << 60;
    // Deeper diagrams, where a difference that missed a reduction would round differently.
    QTest::newRow("larger coherent") << true << 0.0 << 1.0 << 24u << 14 << 12;
    QTest::newRow("larger non-coherent") << false << 0.0 << 1.0 << 25u << 14 << 12;
}

// Structural: share of assignments of the other events in which the event decides the top.
// Birnbaum: probability of those assignments. Criticality: Birnbaum × p ÷ P(top).
// Fussell-Vesely (coherent trees): the enumerated minimal cut sets' rare-event sum ÷ P(top).
void tst_Importance::randomTrees()
{
    QFETCH(bool, coherent);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(quint32, seed);
    QFETCH(int, maxEvents);
    QFETCH(int, rounds);

    QRandomGenerator rng(seed);
    FaultTreeAnalyzer analyzer;
    for (int round = 0; round < rounds; ++round) {
        const RandomFaultTree tree =
            RandomFaultTree::generate(rng, coherent, low, high, maxEvents, maxEvents);
        const QVariantMap result = analyzer.analyze(tree.document(rng));
        QVERIFY2(!result.contains("error"), qPrintable(result.value("error").toString()));
        const qdd::Bdd top = analyzer.buildBdd(analyzer.topNode());
        const double total = analyzer.bddProbability(top);
        double scale = 0.0;
        QVERIFY(close(total, enumeratedProbability(tree, 0, &scale), scale));

        const quint32 used = tree.usedEvents();
        std::map<QString, double> structural, birnbaum, criticality, fussellVesely;
        const std::vector<quint32> cutSets =
            coherent ? minimalCutSets(tree) : std::vector<quint32>{};
        for (std::size_t i = 0; i < tree.events.size(); ++i) {
            if (!((used >> i) & 1u))
                continue;
            const quint32 bit = 1u << i;
            double critical = 0.0;
            int criticalCount = 0;
            for (quint32 a = 0; a < tree.assignments(); ++a) {
                if (a & bit || tree.value(0, a | bit) == tree.value(0, a))
                    continue;
                critical += tree.weight(a, bit);
                ++criticalCount;
            }
            const QString sn = tree.events[i].sn;
            structural[sn] = double(criticalCount) / double(tree.assignments() / 2);
            birnbaum[sn] = critical;
            criticality[sn] = critical * tree.events[i].p / total;
            double sum = 0.0;
            for (quint32 set : cutSets)
                if (set & bit)
                    sum += tree.weight(set, ~set); // product of the set's probabilities
            fussellVesely[sn] = sum / total;
        }

        const QString where = QString("round %1").arg(round);
        const std::map<QString, double> *expected[] = {&structural, &birnbaum, &criticality,
                                                       &fussellVesely};
        for (int l = 0; l < kLists.size(); ++l) {
            const QVariantList list = result.value(kLists[l]).toList();
            if (l > 0 && total == 0.0) {
                QVERIFY(list.isEmpty());
                continue;
            }
            QVERIFY2(orderedAsSpecified(list), qPrintable(where + " " + kLists[l]));
            const std::map<QString, double> actual = importanceByEvent(list);
            QCOMPARE(qsizetype(actual.size()), list.size());
            QCOMPARE(actual.size(), expected[l]->size());
            if (l == 3 && !coherent)
                continue;
            // Relative to the magnitudes that enter the division by P(top).
            const double relative = l >= 2 ? scale / std::fabs(total) : scale;
            for (const auto &[sn, value] : *expected[l])
                QVERIFY2(close(actual.at(sn), value, relative * 4),
                         qPrintable(QString("%1 %2 %3: %4 instead of %5")
                                        .arg(where, kLists[l], sn)
                                        .arg(actual.at(sn), 0, 'g', 17)
                                        .arg(value, 0, 'g', 17)));
        }

        // Bit for bit against the plain recursion on each Boolean difference, and against the
        // rare-event sums taken in the order of the returned cut-set list.
        const auto structuralValues = importanceByEvent(result.value(kLists[0]).toList());
        const auto birnbaumValues = importanceByEvent(result.value(kLists[1]).toList());
        const auto criticalityValues = importanceByEvent(result.value(kLists[2]).toList());
        const auto fussellVeselyValues = importanceByEvent(result.value(kLists[3]).toList());
        std::map<QString, double> sums;
        for (const QVariant &item : result.value("minimalCutSets").toList()) {
            const QStringList set = item.toStringList();
            double product = 1.0;
            for (const QString &literal : set)
                if (analyzer.eventRecords().contains(literal))
                    product *= analyzer.eventRecords().value(literal).probability;
            for (const QString &literal : set)
                if (analyzer.eventRecords().contains(literal))
                    sums[literal] += product;
        }
        // A monotone top's structural and Birnbaum values come from one linear pass and
        // agree with the differences to a relative 1e-12; all others bit for bit.
        const bool linear = variable_order::isMonotoneTree(analyzer.topNode());
        auto agrees = [&](double actual, double exact) {
            if (!linear)
                return sameBits(actual, exact);
            return actual == exact || std::fabs(actual - exact) <= 1e-12 * std::fabs(exact);
        };
        const double plainTotal = plainProbability(analyzer, top);
        for (const auto &[key, variable] : analyzer.eventVariables()) {
            const qdd::Bdd difference = top.cofactor(variable) ^ top.cofactor(!variable);
            const QString sn = QString::fromStdString(key);
            QVERIFY(agrees(structuralValues.at(sn), plainProbability(analyzer, difference, true)));
            if (total == 0.0)
                continue;
            const double plainBirnbaum = plainProbability(analyzer, difference);
            QVERIFY2(agrees(birnbaumValues.at(sn), plainBirnbaum),
                     qPrintable(QStringLiteral("%1: %2 vs %3")
                                    .arg(sn)
                                    .arg(birnbaumValues.at(sn), 0, 'g', 17)
                                    .arg(plainBirnbaum, 0, 'g', 17)));
            QVERIFY(agrees(criticalityValues.at(sn),
                           (plainBirnbaum * analyzer.eventRecords().value(sn).probability) /
                               plainTotal));
            const auto sum = sums.find(sn);
            QVERIFY(sameBits(fussellVeselyValues.at(sn),
                             sum == sums.end() ? 0.0 : sum->second / plainTotal));
        }
    }
}

void tst_Importance::differencesBitForBit_data()
{
    QTest::addColumn<QStringList>("documents");

    // A xor (X and B) in the order A, X, B: the difference for X is B, which the top's
    // root A does not test; expanding it at A would round 0.3 to 0.30000000000000004.
    QTest::newRow("difference free of a variable above the event")
        << QStringList{document({basicEvent("A", 0.1), basicEvent("X", 0.6), basicEvent("B", 0.3),
                                 gate("T", "xor-gate"), gate("G", "and-gate")},
                                {{"T", "A"}, {"T", "G"}, {"G", "X"}, {"G", "B"}})};
    // (X and C) xor (not X and (C xor B)) in the order X, C, B: the difference for X is
    // C xor (C xor B) = B, although both of X's cofactors test C.
    QTest::newRow("difference free of a variable below the event") << QStringList{
        document({basicEvent("X", 0.6), basicEvent("C", 0.1), basicEvent("B", 0.3),
                  gate("T", "xor-gate"), gate("G1", "and-gate"), gate("G2", "and-gate"),
                  gate("N", "not-gate"), gate("K", "xor-gate")},
                 {{"T", "G1"},
                  {"T", "G2"},
                  {"G1", "X"},
                  {"G1", "C"},
                  {"G2", "N"},
                  {"G2", "K"},
                  {"N", "X"},
                  {"K", "C"},
                  {"K", "B"}})};
    // Differences that merge and reduce at many levels above and below the event.
    for (const bool coherent : {true, false}) {
        QRandomGenerator rng(coherent ? 31u : 32u);
        QStringList documents;
        for (int round = 0; round < 10; ++round)
            documents << layeredTree(rng, coherent, 60, 50).document(rng);
        QTest::newRow(coherent ? "coherent, 60 events" : "non-coherent, 60 events") << documents;
    }
}

// Structural and Birnbaum values bit for bit against the plain recursion on the manager's
// own Boolean difference of every event.
void tst_Importance::differencesBitForBit()
{
    QFETCH(QStringList, documents);
    for (const QString &json : documents) {
        FaultTreeAnalyzer analyzer;
        analyzer.resetRunState();
        analyzer.loadGraph(QJsonDocument::fromJson(json.toUtf8()));
        FaultTreeNode *const topNode = analyzer.findTopEvent();
        QVERIFY(topNode);
        const qdd::Bdd top = analyzer.buildBdd(topNode);
        const auto structural = importanceByEvent(analyzer.computeStructuralImportance(top));
        const auto birnbaum = importanceByEvent(analyzer.computeProbabilityImportance(top));
        QCOMPARE(structural.size(), analyzer.eventVariables().size());
        for (const auto &[key, variable] : analyzer.eventVariables()) {
            const qdd::Bdd difference = top.cofactor(variable) ^ top.cofactor(!variable);
            const QString sn = QString::fromStdString(key);
            QVERIFY2(sameBits(structural.at(sn), plainProbability(analyzer, difference, true)),
                     qPrintable(sn));
            if (!birnbaum.empty())
                QVERIFY2(sameBits(birnbaum.at(sn), plainProbability(analyzer, difference)),
                         qPrintable(sn));
        }
    }
}

// 30 events of equal importance: the lists keep the byte order of the UTF-8 eventSn, which
// puts U+FF5A before U+1F600 although UTF-16 order puts the surrogate first.
void tst_Importance::tiesKeepByteOrder()
{
    QStringList names;
    for (int i = 0; i < 28; ++i)
        names << QStringLiteral("E%1").arg(i, 2, 10, QLatin1Char('0'));
    names << QString::fromUtf8("\xef\xbd\x9a") << QString::fromUtf8("\xf0\x9f\x98\x80");
    std::reverse(names.begin(), names.end()); // document order must not matter
    QJsonArray nodes{gate("T", "or-gate")};
    QList<QPair<QString, QString>> edges;
    for (const QString &name : names) {
        nodes.append(basicEvent(name, 0.01));
        edges.append({"T", name});
    }
    FaultTreeAnalyzer analyzer;
    const QVariantMap result = analyzer.analyze(document(nodes, edges));

    QStringList expected = names;
    std::sort(expected.begin(), expected.end(),
              [](const QString &a, const QString &b) { return a.toStdString() < b.toStdString(); });
    QCOMPARE(expected.at(28), QString::fromUtf8("\xef\xbd\x9a"));
    for (const QString &list : kLists)
        QCOMPARE(eventSequence(result.value(list).toList()), expected);
}

// Events that only the event-probability walk registers come after structural importance:
// they are missing there and appear with 0 in the three later lists. Descriptions default to
// the eventSn.
void tst_Importance::eventsRegisteredByGateWalk()
{
    const QString json = document(
        {basicEvent("A", 0.1), gate("T", "or-gate"), gate("W", "transfer"), basicEvent("X", 0.4)},
        {{"T", "A"}, {"W", "X"}});
    FaultTreeAnalyzer analyzer;
    QTest::ignoreMessage(QtWarningMsg, "Unsupported gate type: \"transfer\"");
    const QVariantMap result = analyzer.analyze(json);
    QVERIFY2(!result.contains("error"), qPrintable(result.value("error").toString()));

    compareList(result.value("structuralImportance").toList(), {{"A", 1.0}}, "structural");
    for (const QString &list : kLists.mid(1)) {
        compareList(result.value(list).toList(), {{"A", 1.0}, {"X", 0.0}}, list);
        QCOMPARE(eventSequence(result.value(list).toList(), "eventDescription"),
                 (QStringList{"A", "X"}));
    }
}

// A list other than the last cut-set result is summed as given, negative literals adding no
// factor; a list of the same length must not be mistaken for the cut sets.
void tst_Importance::fussellVeselyOfGivenList()
{
    FaultTreeAnalyzer analyzer;
    const QVariantMap result = analyzer.analyze(
        document({basicEvent("A", 0.1), basicEvent("B", 0.2), gate("T", "or-gate")},
                 {{"T", "A"}, {"T", "B"}}));
    QCOMPARE(result.value("minimalCutSets").toList().size(), 2);
    const qdd::Bdd top = analyzer.buildBdd(analyzer.topNode());
    const double total = 0.28;

    const QVariantList sameLength{QStringList{"A", "B"}, QStringList{"B"}};
    compareList(analyzer.computeFussellVeselyImportance(top, sameLength),
                {{"B", (0.02 + 0.2) / total}, {"A", 0.02 / total}}, "same length");

    const QVariantList withNegation{QStringList{"B", QString::fromUtf8("\xc2\xac") + "A"}};
    compareList(analyzer.computeFussellVeselyImportance(top, withNegation),
                {{"B", 0.2 / total}, {"A", 0.0}}, "negative literal");
}

// A second run on the same analyzer gives what a fresh analyzer gives: no cached value of
// the first run survives, although its diagrams' nodes may have been reused.
void tst_Importance::rerunIsClean()
{
    const QJsonArray first{basicEvent("A", 0.1), basicEvent("B", 0.2), basicEvent("C", 0.3),
                           gate("T", "or-gate"), gate("G", "and-gate")};
    const QJsonArray second{basicEvent("A", 0.6), basicEvent("B", 0.7), basicEvent("C", 0.8),
                            gate("T", "or-gate"), gate("G", "and-gate")};
    const QList<QPair<QString, QString>> edges{{"T", "A"}, {"T", "G"}, {"G", "B"}, {"G", "C"}};

    FaultTreeAnalyzer reused;
    reused.analyze(document(first, edges));
    const QVariantMap again = reused.analyze(document(second, edges));
    FaultTreeAnalyzer fresh;
    QCOMPARE(again, fresh.analyze(document(second, edges)));
}

QTEST_GUILESS_MAIN(tst_Importance)
#include "tst_importance.moc"
