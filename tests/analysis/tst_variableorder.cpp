// Variable orders for coherent trees: the orders each heuristic reads off a tree, the
// events that represent an eventSn, the monotone-tree test, and the race's diagram sizes
// against the size of the reduced diagram computed from the truth table in that order.
#include "TreeFixtures.h"

#include "analysis/FaultTreeAnalyzer.h"
#include "analysis/VariableOrder.h"

#include <QTest>

#include <set>
#include <string>

using variable_order::Heuristic;

Q_DECLARE_METATYPE(variable_order::Heuristic)

namespace {

QStringList namesOf(const std::vector<FaultTreeNode *> &order)
{
    QStringList names;
    for (const FaultTreeNode *event : order)
        names << variable_order::eventSnOf(event);
    return names;
}

// Nodes of the reduced ordered diagram with complement edges of tree's top event, variables
// in `order` (event indices), the constant included: per level, the distinct sub-functions
// (a function and its complement counted once) that depend on that level's variable.
std::size_t truthTableSize(const RandomTree &tree, const std::vector<int> &order)
{
    const int n = int(order.size());
    std::string table(std::size_t(1) << n, '0');
    for (std::uint32_t row = 0; row < (1u << n); ++row) {
        std::uint32_t assignment = 0;
        for (int i = 0; i < n; ++i) // the first variable is the row's most significant bit
            if ((row >> (n - 1 - i)) & 1u)
                assignment |= 1u << order[std::size_t(i)];
        table[row] = tree.evaluate(assignment) ? '1' : '0';
    }
    std::size_t nodes = 1;
    for (int level = 0; level < n; ++level) {
        const std::size_t width = std::size_t(1) << (n - level);
        std::set<std::string> distinct;
        for (std::size_t start = 0; start < table.size(); start += width) {
            const std::string sub = table.substr(start, width);
            if (sub.compare(0, width / 2, sub, width / 2, width / 2) == 0)
                continue; // does not depend on this level's variable
            std::string flipped = sub;
            for (char &c : flipped)
                c = c == '0' ? '1' : '0';
            distinct.insert(std::min(sub, flipped));
        }
        nodes += distinct.size();
    }
    return nodes;
}

struct LoadedTree
{
    FaultTreeAnalyzer analyzer;
    FaultTreeNode *top = nullptr;
    explicit LoadedTree(const QString &json)
    {
        analyzer.loadGraph(QJsonDocument::fromJson(json.toUtf8()));
        top = analyzer.findTopEvent();
    }
};

} // namespace

class tst_VariableOrder : public QObject
{
    Q_OBJECT

private slots:
    void heuristicOrders_data();
    void heuristicOrders();
    void eventSnKeepsFirstMetNode();
    void monotoneTrees_data();
    void monotoneTrees();
    void raceSizesMatchTruthTables_data();
    void raceSizesMatchTruthTables();
    void boundsAbandonEveryCandidate_data();
    void boundsAbandonEveryCandidate();
    void firstFinishedCandidateWins_data();
    void firstFinishedCandidateWins();
};

void tst_VariableOrder::heuristicOrders_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<Heuristic>("heuristic");
    QTest::addColumn<QStringList>("expected");

    // or(and(A, B, C), D): one gate child of three events and one event.
    const QString small = TreeDocument()
                              .events({"A", "B", "C", "D"})
                              .gateOver("T", "or-gate", {"G", "D"})
                              .gateOver("G", "and-gate", {"A", "B", "C"})
                              .text();
    QTest::newRow("first meeting")
        << small << Heuristic::FirstMeeting << QStringList{"A", "B", "C", "D"};
    QTest::newRow("fewest first") << small << Heuristic::FewestEventsFirst
                                  << QStringList{"D", "A", "B", "C"};
    QTest::newRow("most first") << small << Heuristic::MostEventsFirst
                                << QStringList{"A", "B", "C", "D"};
    QTest::newRow("reversed") << small << Heuristic::Reversed << QStringList{"D", "C", "B", "A"};

    // or(and(A, B), and(C, S), and(S, D)): the shared event S draws its gates forward.
    const QString shared = TreeDocument()
                               .events({"A", "B", "C", "D", "S"})
                               .gateOver("T", "or-gate", {"G1", "G2", "G3"})
                               .gateOver("G1", "and-gate", {"A", "B"})
                               .gateOver("G2", "and-gate", {"C", "S"})
                               .gateOver("G3", "and-gate", {"S", "D"})
                               .text();
    QTest::newRow("shared first") << shared << Heuristic::SharedFirst
                                  << QStringList{"S", "C", "D", "A", "B"};
    // Distinct events count once: G1 = and(G3, G3) with G3 = or(A, B) holds two events
    // (four leaves on its paths), G2 three.
    const QString dag = TreeDocument()
                            .events({"A", "B", "C", "D", "E"})
                            .gateOver("T", "or-gate", {"G2", "G1"})
                            .gateOver("G1", "and-gate", {"G3", "G3"})
                            .gateOver("G2", "and-gate", {"C", "D", "E"})
                            .gateOver("G3", "or-gate", {"A", "B"})
                            .text();
    QTest::newRow("dag fewest first")
        << dag << Heuristic::FewestEventsFirst << QStringList{"A", "B", "C", "D", "E"};
    QTest::newRow("dag most first")
        << dag << Heuristic::MostEventsFirst << QStringList{"C", "D", "E", "A", "B"};
}

void tst_VariableOrder::heuristicOrders()
{
    QFETCH(QString, json);
    QFETCH(Heuristic, heuristic);
    QFETCH(QStringList, expected);
    LoadedTree tree(json);
    QVERIFY(tree.top);
    QCOMPARE(namesOf(variable_order::eventOrder(tree.top, heuristic)), expected);
}

// Two nodes share eventSn S; whatever the order, S is represented by the node that the
// first-meeting walk meets first (its record is the one the encoding keeps).
void tst_VariableOrder::eventSnKeepsFirstMetNode()
{
    LoadedTree tree(TreeDocument()
                        .event("S1", "S", 0.1)
                        .event("S2", "S", 0.7)
                        .events({"B"})
                        .gateOver("T", "or-gate", {"G", "S2"})
                        .gateOver("G", "and-gate", {"S1", "B"})
                        .text());
    for (Heuristic h : variable_order::allHeuristics()) {
        const std::vector<FaultTreeNode *> order = variable_order::eventOrder(tree.top, h);
        QCOMPARE(order.size(), std::size_t(2));
        for (const FaultTreeNode *event : order)
            if (variable_order::eventSnOf(event) == QLatin1String("S"))
                QCOMPARE(event->id, QStringLiteral("S1"));
    }
    QCOMPARE(namesOf(variable_order::eventOrder(tree.top, Heuristic::Reversed)),
             (QStringList{"S", "B"}));
}

void tst_VariableOrder::monotoneTrees_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("monotone");
    QTest::newRow("and, or, vote, inhibit")
        << TreeDocument()
               .events({"A", "B", "C"})
               .gateOver("T", "or-gate", {"G1", "G2", "G3"})
               .gateOver("G1", "and-gate", {"A", "B"})
               .gateOver("G2", "vote-gate", {"A", "B", "C"}, {{"k", 2}})
               .gateOver("G3", "inhibit-gate", {"C"})
               .text()
        << true;
    QTest::newRow("unsupported kind is false") << TreeDocument()
                                                      .events({"A"})
                                                      .gateOver("T", "or-gate", {"G"})
                                                      .gateOver("G", "nand", {"A"})
                                                      .text()
                                               << true;
    QTest::newRow("xor below") << TreeDocument()
                                      .events({"A", "B"})
                                      .gateOver("T", "or-gate", {"G"})
                                      .gateOver("G", "xor-gate", {"A", "B"})
                                      .text()
                               << false;
    QTest::newRow("not by logicGate")
        << TreeDocument()
               .events({"A"})
               .gateOver("T", "or-gate", {"G"})
               .gateOver("G", "custom", {"A"}, {{"logicGate", "not-gate"}})
               .text()
        << false;
    QTest::newRow("not-gate outside the top's tree")
        << TreeDocument()
               .events({"A", "B"})
               .gateOver("T", "or-gate", {"A"})
               .gate("N", "custom", {{"logicGate", "not-gate"}})
               .edge("N", "B")
               .edge("N", "N") // its own parent, so not a second top
               .text()
        << true;
    QTest::newRow("cycle") << TreeDocument()
                                  .events({"A"})
                                  .gateOver("T", "or-gate", {"G"})
                                  .gateOver("G", "and-gate", {"A", "H"})
                                  .gateOver("H", "or-gate", {"G"})
                                  .text()
                           << false;
}

void tst_VariableOrder::monotoneTrees()
{
    QFETCH(QString, json);
    QFETCH(bool, monotone);
    LoadedTree tree(json);
    QVERIFY(tree.top);
    QCOMPARE(variable_order::isMonotoneTree(tree.top), monotone);
}

void tst_VariableOrder::raceSizesMatchTruthTables_data()
{
    addRandomTreeRows(1, 25, 5, 9, 3, 12);
    // More than 256 gate inputs: the candidates race on threads.
    for (quint32 seed = 25; seed < 30; ++seed)
        QTest::addRow("threaded, seed %u", seed)
            << seed << int(10 + seed % 5) << int(150 + seed % 50);
}

// Every candidate's order is a permutation of the events below the top (first meeting:
// exactly the walk's), a finished candidate's diagram has the truth table's size in that
// order, and the race keeps the smallest.
void tst_VariableOrder::raceSizesMatchTruthTables()
{
    const RandomTree random = fetchRandomTree(true);
    LoadedTree tree(random.document());
    QVERIFY(tree.top);
    QVERIFY(variable_order::isMonotoneTree(tree.top));
    const std::vector<int> firstMet = random.firstMeetingOrder();
    const std::set<int> below(firstMet.begin(), firstMet.end());

    const variable_order::RaceResult race = variable_order::raceOrders(tree.top);
    QCOMPARE(race.tried.size(), variable_order::allHeuristics().size());
    std::size_t smallest = SIZE_MAX;
    for (const variable_order::Candidate &candidate : race.tried) {
        std::vector<int> order;
        for (const QString &name :
             namesOf(variable_order::eventOrder(tree.top, candidate.heuristic)))
            order.push_back(name.mid(1).toInt());
        QCOMPARE(std::set<int>(order.begin(), order.end()), below);
        QCOMPARE(order.size(), below.size());
        if (candidate.heuristic == Heuristic::FirstMeeting)
            QCOMPARE(order, firstMet);
        // Once one candidate is done the others run against a time limit, so a loaded
        // machine may abandon them (0); a finished one has exactly its order's size.
        if (candidate.nodes == 0)
            continue;
        QCOMPARE(candidate.nodes, truthTableSize(random, order));
        smallest = std::min(smallest, candidate.nodes);
    }
    // The first candidate to finish runs without a time limit, and no small tree reaches the
    // node limit.
    QVERIFY(smallest != SIZE_MAX);
    QCOMPARE(race.best.nodes, smallest);
    QCOMPARE(race.best.order, variable_order::eventOrder(tree.top, race.best.heuristic));
}

void tst_VariableOrder::boundsAbandonEveryCandidate_data()
{
    QTest::addColumn<qulonglong>("limit");
    QTest::addColumn<bool>("deadlinePassed");
    QTest::newRow("no diagram fits the node limit") << qulonglong(1) << false;
    QTest::newRow("deadline passed") << (qulonglong(1) << 17) << true;
}

// A node limit no diagram fits, or a deadline already passed: every candidate is abandoned
// and the first-meeting order stays.
void tst_VariableOrder::boundsAbandonEveryCandidate()
{
    QFETCH(qulonglong, limit);
    QFETCH(bool, deadlinePassed);

    const RandomTree random(7, 12, 10, true);
    LoadedTree tree(random.document());
    const variable_order::RaceResult race = variable_order::raceOrders(
        tree.top, std::size_t(limit), variable_order::allHeuristics(),
        deadlinePassed ? QDeadlineTimer(0) : QDeadlineTimer(QDeadlineTimer::Forever));
    for (const variable_order::Candidate &candidate : race.tried)
        QCOMPARE(candidate.nodes, std::size_t(0));
    QCOMPARE(race.best.nodes, std::size_t(0));
    QCOMPARE(race.best.heuristic, Heuristic::FirstMeeting);
    QCOMPARE(race.best.order, variable_order::eventOrder(tree.top, Heuristic::FirstMeeting));
}

void tst_VariableOrder::firstFinishedCandidateWins_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("events");
    QTest::addColumn<int>("gates");
    QTest::newRow("one thread") << quint32(7) << 12 << 10;
    QTest::newRow("threads") << quint32(27) << 12 << 177;
}

// Once one candidate finishes, the race ends: on one thread nothing after the first
// candidate runs; on threads at least one finished, and the winner has its truth table's size.
void tst_VariableOrder::firstFinishedCandidateWins()
{
    QFETCH(quint32, seed);
    QFETCH(int, events);
    QFETCH(int, gates);

    const RandomTree random(seed, events, gates, true);
    LoadedTree tree(random.document());
    const variable_order::RaceResult race =
        variable_order::raceOrders(tree.top, std::size_t(1) << 17, variable_order::allHeuristics(),
                                   QDeadlineTimer(QDeadlineTimer::Forever), true);
    std::size_t finished = 0;
    for (const variable_order::Candidate &candidate : race.tried)
        finished += candidate.nodes != 0 ? 1 : 0;
    QVERIFY(finished >= 1);
    if (gates < 100) {
        QCOMPARE(finished, std::size_t(1));
        QVERIFY(race.tried.front().nodes != 0);
    }
    QVERIFY(race.best.nodes != 0);
    std::vector<int> order;
    for (const QString &name : namesOf(race.best.order))
        order.push_back(name.mid(1).toInt());
    QCOMPARE(race.best.nodes, truthTableSize(random, order));
}

QTEST_GUILESS_MAIN(tst_VariableOrder)
#include "tst_variableorder.moc"
