// Exact BDD probabilities and the "eventProbabilities" list: values against enumeration of
// all assignments and, bit for bit, against the plain Shannon recursion; the list's entries;
// diagrams far deeper than any stack.
#include "QuantityOracles.h"

#include "analysis/BddEncoder.h"
#include "analysis/FaultTreeAnalyzer.h"
#include "analysis/ProbabilityEvaluator.h"
#include "kernel/Manager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <functional>

using namespace oracle;

namespace {

QJsonObject basicEvent(const QString &id, double p)
{
    return {{"id", id}, {"type", "basic-event"}, {"data", QJsonObject{{"unavailability", p}}}};
}

QJsonObject gate(const QString &id, const QString &type, const QJsonObject &data = {})
{
    return {{"id", id}, {"type", type}, {"data", data}};
}

QString document(const QJsonArray &nodes, const QList<QPair<QString, QString>> &edges)
{
    QJsonArray edgeArray;
    for (const auto &edge : edges)
        edgeArray.append(QJsonObject{{"source", edge.first}, {"target", edge.second}});
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"nodes", nodes}, {"edges", edgeArray}}).toJson());
}

QVariantMap entryOf(const QVariantMap &result, const QString &eventSn)
{
    for (const QVariant &item : result.value("eventProbabilities").toList())
        if (item.toMap().value("eventSn").toString() == eventSn)
            return item.toMap();
    return {};
}

} // namespace

class tst_Probabilities : public QObject
{
    Q_OBJECT

private slots:
    void topProbability_data();
    void topProbability();
    void randomTrees_data();
    void randomTrees();
    void listEntries();
    void deepDiagram();
    void releasedDiagramsLeaveNoValues();
    void variableWithoutEvent();
};

void tst_Probabilities::topProbability_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<double>("expected");

    QTest::newRow("and-gate without inputs is true")
        << document({gate("T", "and-gate")}, {}) << 1.0;
    QTest::newRow("or-gate without inputs is false") << document({gate("T", "or-gate")}, {}) << 0.0;
    const QJsonArray pair{basicEvent("A", 0.1), basicEvent("B", 0.2)};
    QJsonArray orPair = pair;
    orPair.append(gate("T", "or-gate"));
    QTest::newRow("or of 0.1 and 0.2") << document(orPair, {{"T", "A"}, {"T", "B"}}) << 0.28;
    QJsonArray andPair = pair;
    andPair.append(gate("T", "and-gate"));
    QTest::newRow("and of 0.1 and 0.2") << document(andPair, {{"T", "A"}, {"T", "B"}}) << 0.02;
    const QJsonArray outOfRange{basicEvent("A", 1.5), basicEvent("B", 0.5), gate("T", "or-gate")};
    QTest::newRow("1.5 passes through, A first")
        << document(outOfRange, {{"T", "A"}, {"T", "B"}}) << 1.25;
    QTest::newRow("1.5 passes through, B first")
        << document(outOfRange, {{"T", "B"}, {"T", "A"}}) << 1.25;
    QTest::newRow("not-gate") << document({basicEvent("A", 0.3), gate("T", "not-gate")},
                                          {{"T", "A"}})
                              << 0.7;
    QTest::newRow("2-out-of-3 vote")
        << document({basicEvent("A", 0.1), basicEvent("B", 0.2), basicEvent("C", 0.3),
                     gate("T", "vote-gate", {{"k", 2}})},
                    {{"T", "A"}, {"T", "B"}, {"T", "C"}})
        << 0.098;
}

void tst_Probabilities::topProbability()
{
    QFETCH(QString, json);
    QFETCH(double, expected);

    FaultTreeAnalyzer analyzer;
    const QVariantMap result = analyzer.analyze(json);
    QVERIFY2(!result.contains("error"), qPrintable(result.value("error").toString()));
    const QVariantMap top = entryOf(result, "T");
    QVERIFY(!top.isEmpty());
    QVERIFY2(close(top.value("probability").toDouble(), expected, 1.0),
             qPrintable(QString::number(top.value("probability").toDouble(), 'g', 17)));

    const qdd::Bdd bdd = analyzer.buildBdd(analyzer.topNode());
    QVERIFY(sameBits(analyzer.bddProbability(bdd), top.value("probability").toDouble()));
}

void tst_Probabilities::randomTrees_data()
{
    QTest::addColumn<bool>("coherent");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<quint32>("seed");

    QTest::newRow("coherent") << true << 0.0 << 1.0 << 11u;
    QTest::newRow("non-coherent") << false << 0.0 << 1.0 << 12u;
    QTest::newRow("outside [0, 1]") << false << -0.5 << 1.5 << 13u;
}

// Every gate's entry equals the enumerated probability and the plain recursion on the gate's
// own BDD (bit for bit for non-coherent trees); every event's entry is its probability, or
// 0 when unused.
void tst_Probabilities::randomTrees()
{
    QFETCH(bool, coherent);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(quint32, seed);

    QRandomGenerator rng(seed);
    FaultTreeAnalyzer analyzer; // one analyzer for all trees: runs must not leak into each other
    for (int round = 0; round < 60; ++round) {
        const RandomFaultTree tree = RandomFaultTree::generate(rng, coherent, low, high);
        const QVariantMap result = analyzer.analyze(tree.document(rng));
        QVERIFY2(!result.contains("error"), qPrintable(result.value("error").toString()));

        const QVariantList list = result.value("eventProbabilities").toList();
        QStringList expectedOrder;
        for (const auto &e : tree.events)
            expectedOrder << e.sn;
        for (std::size_t g = 0; g < tree.gates.size(); ++g)
            expectedOrder << RandomFaultTree::gateId(int(g));
        std::sort(expectedOrder.begin(), expectedOrder.end());
        QCOMPARE(eventSequence(list), expectedOrder);

        const quint32 used = tree.usedEvents();
        for (std::size_t i = 0; i < tree.events.size(); ++i) {
            const double expected = ((used >> i) & 1u) ? tree.events[i].p : 0.0;
            QCOMPARE(entryOf(result, tree.events[i].sn).value("probability").toDouble(), expected);
        }
        for (std::size_t g = 0; g < tree.gates.size(); ++g) {
            const QString id = RandomFaultTree::gateId(int(g));
            const double actual = entryOf(result, id).value("probability").toDouble();
            double scale = 0.0;
            const double expected = enumeratedProbability(tree, int(g), &scale);
            QVERIFY2(close(actual, expected, scale),
                     qPrintable(QString("round %1, %2: %3 instead of %4")
                                    .arg(round)
                                    .arg(id)
                                    .arg(actual, 0, 'g', 17)
                                    .arg(expected, 0, 'g', 17)));
            // A coherent tree's gates may be evaluated in another variable order than the
            // run's, which moves a value by rounding only.
            const double plain =
                plainProbability(analyzer, analyzer.buildBdd(analyzer.nodes()[id]));
            QVERIFY2(coherent ? std::fabs(actual - plain) <= 1e-12 * std::fabs(plain)
                              : sameBits(actual, plain),
                     qPrintable(QString("round %1, %2").arg(round).arg(id)));
        }
    }
}

// Entry fields, the first node by id deciding, and the walk order: an event first met by the
// gate walk keeps its probability only when its own node comes after the registering node.
void tst_Probabilities::listEntries()
{
    const QJsonArray nodes{
        gate("T", "or-gate"),
        QJsonObject{
            {"id", "A"},
            {"type", "basic-event"},
            {"data", QJsonObject{{"eventDescription", "Valve A"}, {"unavailability", 0.1}}}},
        QJsonObject{{"id", "0dup"},
                    {"type", "undeveloped-event"},
                    {"data", QJsonObject{{"eventSn", "A"},
                                         {"eventDescription", "first by id"},
                                         {"unavailability", 0.9}}}},
        gate(
            "G1", "custom",
            {{"eventSn", "GATE-1"}, {"eventDescription", "Pump fails"}, {"logicGate", "and-gate"}}),
        basicEvent("B", 0.2),
        basicEvent("C", 0.5),
        gate("G2", "or-gate", {{"logicGate", ""}}),
        basicEvent("D", 0.3),
        basicEvent("Z", 0.7),
        gate("W", "transfer"),
        basicEvent("X", 0.4),
        gate("N", "transfer"),
        basicEvent("M", 0.6),
    };
    const QString json = document(nodes, {{"T", "A"},
                                          {"T", "G1"},
                                          {"T", "G2"},
                                          {"G1", "B"},
                                          {"G1", "C"},
                                          {"G2", "D"},
                                          {"W", "X"},
                                          {"N", "M"}});
    FaultTreeAnalyzer analyzer;
    QTest::ignoreMessage(QtWarningMsg, "Unsupported gate type: \"transfer\"");
    QTest::ignoreMessage(QtWarningMsg, "Unsupported gate type: \"transfer\"");
    const QVariantMap result = analyzer.analyze(json);
    QVERIFY2(!result.contains("error"), qPrintable(result.value("error").toString()));
    const QVariantList list = result.value("eventProbabilities").toList();

    struct Expected
    {
        const char *eventSn;
        const char *description;
        const char *type;
        double probability;
    };
    const Expected expected[] = {
        {"A", "first by id", "undeveloped-event", 0.1},
        {"B", "", "basic-event", 0.2},
        {"C", "", "basic-event", 0.5},
        {"D", "", "basic-event", 0.3},
        {"G2", "", "or-gate", 0.3},
        {"GATE-1", "Pump fails", "and-gate", 0.1},
        {"M", "", "basic-event", 0.0}, // its node sorts before N, which registers it
        {"N", "", "transfer", 0.0},
        {"T", "", "or-gate", 1.0 - 0.9 * 0.9 * 0.7},
        {"W", "", "transfer", 0.0},
        {"X", "", "basic-event", 0.4}, // registered by W, which sorts before it
        {"Z", "", "basic-event", 0.0}, // connected to nothing
    };
    QCOMPARE(list.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QVariantMap entry = list.at(i).toMap();
        const Expected &e = expected[i];
        QCOMPARE(entry.keys(),
                 (QStringList{"eventDescription", "eventSn", "eventType", "probability"}));
        QCOMPARE(entry.value("eventSn").toString(), QString(e.eventSn));
        QCOMPARE(entry.value("eventDescription").toString(), QString(e.description));
        QCOMPARE(entry.value("eventType").toString(), QString(e.type));
        QVERIFY2(close(entry.value("probability").toDouble(), e.probability, 1.0), e.eventSn);
    }
}

// A parity chain of 200000 variables: its BDD is as deep as it has variables. Every event is
// certain except the first, so the parity is that of the first event plus an odd count. The
// evaluator works here on its own, over an encoder that only holds the events.
void tst_Probabilities::deepDiagram()
{
    qdd::Manager manager;
    BddEncoder encoder(manager);
    ProbabilityEvaluator evaluator([&](unsigned i) { return encoder.probabilityOf(i); });
    const int n = 200000;
    std::vector<qdd::Bdd> variables;
    variables.reserve(n);
    for (int i = 0; i < n; ++i) {
        const QString sn = QStringLiteral("e%1").arg(i, 6, 10, QLatin1Char('0'));
        variables.push_back(
            encoder.addEvent(EventRecord{sn, sn, "basic-event", i == 0 ? 0.25 : 1.0}));
    }
    // Built from the last variable upwards, so that every operation stays shallow.
    qdd::Bdd parity = variables.back();
    for (int i = n - 2; i >= 0; --i)
        parity = variables[std::size_t(i)] ^ parity;
    variables.clear();

    QCOMPARE(evaluator.bddProbability(parity), 0.75); // n - 1 certain events: odd count
    ProbabilityMemo memo;
    QCOMPARE(ProbabilityEvaluator::evaluateHalfProbability(parity, memo), 0.5);
}

// Diagrams evaluated into the run memo and then dropped by the caller: once the manager has
// collected garbage, new functions take over freed nodes, and none may inherit a value.
void tst_Probabilities::releasedDiagramsLeaveNoValues()
{
    qdd::Manager manager;
    BddEncoder encoder(manager);
    ProbabilityEvaluator evaluator([&](unsigned i) { return encoder.probabilityOf(i); });
    std::vector<qdd::Bdd> x;
    const double p[] = {0.1, 0.2, 0.3};
    for (int i = 0; i < 3; ++i) {
        const QString sn = QStringLiteral("x%1").arg(i);
        x.push_back(encoder.addEvent(EventRecord{sn, sn, "basic-event", p[i]}));
    }
    const std::function<qdd::Bdd()> functions[] = {
        [&] { return x[0] & (x[1] | x[2]); }, [&] { return x[0] | (x[1] & x[2]); },
        [&] { return x[0] ^ x[1] ^ x[2]; },   [&] { return x[0] & !x[1] & x[2]; },
        [&] { return x[1].ite(x[2], x[0]); }, [&] { return (!x[0]) | (x[1] ^ x[2]); },
    };
    const std::size_t count = std::size(functions);
    for (std::size_t round = 0; round < count; ++round) {
        for (std::size_t i = 0; i < count; ++i) {
            const qdd::Bdd f = functions[(i + round) % count]();
            QVERIFY(sameBits(evaluator.bddProbability(f), plainProbability(encoder, f)));
        }
        manager.collectGarbage();
    }
}

void tst_Probabilities::variableWithoutEvent()
{
    qdd::Manager manager;
    BddEncoder encoder(manager);
    ProbabilityEvaluator evaluator([&](unsigned i) { return encoder.probabilityOf(i); });
    const qdd::Bdd stray = manager.bddVar();
    QVERIFY_THROWS_EXCEPTION(std::logic_error, evaluator.bddProbability(stray));
    // Also once the variable table holds an event, and the evaluator has its probability.
    const qdd::Bdd a = encoder.addEvent(EventRecord{"a", "a", "basic-event", 0.5});
    QCOMPARE(evaluator.bddProbability(a), 0.5);
    QVERIFY_THROWS_EXCEPTION(std::logic_error, evaluator.bddProbability(stray & a));
}

QTEST_GUILESS_MAIN(tst_Probabilities)
#include "tst_probabilities.moc"
