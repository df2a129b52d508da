// The top built with its decisive events fixed, and the probabilities of the gates below it
// whichever way they are evaluated: the decisive events of small trees by hand, the top's
// diagram against the plain translation, and every gate's value against enumeration.
#include "QuantityOracles.h"
#include "TreeFixtures.h"

#include "analysis/BddEncoder.h"
#include "analysis/DecisiveEvents.h"
#include "analysis/FaultTreeDocument.h"
#include "analysis/GatesBelowTop.h"
#include "analysis/ProbabilityEvaluator.h"
#include "analysis/VariableOrder.h"
#include "kernel/Manager.h"

#include <QJsonDocument>
#include <QTest>

#include <cmath>

using namespace oracle;

namespace {

// A document loaded, with an encoder whose events are registered in an order that is not
// the first-meeting one, as a race would leave them.
struct Encoded
{
    // Loads the document and finds its top. When no top is found, `top` stays null and no event is
    // registered, so a test has to check `top` before using the encoder.
    explicit Encoded(const QString &document)
    {
        tree.load(QJsonDocument::fromJson(document.toUtf8()));
        top = tree.findTopEvent();
        if (top)
            encoder.registerEvents(
                variable_order::eventOrder(top, variable_order::Heuristic::Reversed));
    }
    FaultTreeDocument tree;
    FaultTreeNode *top = nullptr;
    // Declared before the encoder, which is constructed from it. Members are destroyed in reverse
    // order, so the manager also outlives the encoder.
    qdd::Manager manager;
    BddEncoder encoder{manager};
};

} // namespace

// The slots go from small to large: which events count as decisive, whether fixing them leaves the
// top's function unchanged, then whether the gates below get the right probability on each
// evaluation path.
class tst_GatesBelowTop : public QObject
{
    Q_OBJECT

private slots:
    void decisiveEvents_data();
    void decisiveEvents();
    void topKeepsItsFunction();
    void gateProbabilities_data();
    void gateProbabilities();
    void gatesOfOneInputUnderTheTop();
};

void tst_GatesBelowTop::decisiveEvents_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<bool>("disjunctive");
    // Written in sorted order, because the test sorts the names it collects before comparing.
    QTest::addColumn<QStringList>("expected");

    // As thresholds of a vote over two inputs, 1 makes the gate an or and 2 makes it an and. The
    // rows use this to check that votes are judged by their threshold, not by their type.
    QJsonObject k1{{"k", 1}};
    QJsonObject k2{{"k", 2}};
    // Under an or top, an event is decisive if its occurrence alone makes the top true. That
    // passes through or1, through the 1-of-2 vote and through the single-input and. It stops at
    // and1, where d needs e as well, so d and e are missing from the list.
    QTest::newRow("or top") << TreeDocument()
                                   .events({"a", "b", "c", "d", "e", "f", "g", "h"})
                                   .gateOver("top", "or-gate",
                                             {"a", "or1", "and1", "vote1", "single"})
                                   .gateOver("or1", "or-gate", {"b", "c"})
                                   .gateOver("and1", "and-gate", {"d", "e"})
                                   .gateOver("vote1", "vote-gate", {"f", "g"}, k1)
                                   .gateOver("single", "and-gate", {"h"})
                                   .text()
                            << true << QStringList{"a", "b", "c", "f", "g", "h"};
    // The dual case: an event is decisive if its absence alone makes the top false. The inhibit
    // gate counts as an and, the 2-of-2 vote too, and the single-input or passes d on. In or1
    // either g or h can stand in for the other, so neither is listed.
    QTest::newRow("and top") << TreeDocument()
                                    .events({"a", "b", "c", "d", "e", "f", "g", "h"})
                                    .gateOver("top", "and-gate",
                                              {"a", "and1", "single", "all", "or1"})
                                    .gateOver("and1", "inhibit-gate", {"b", "c"})
                                    .gateOver("single", "or-gate", {"d"})
                                    .gateOver("all", "vote-gate", {"e", "f"}, k2)
                                    .gateOver("or1", "or-gate", {"g", "h"})
                                    .text()
                             << false << QStringList{"a", "b", "c", "d", "e", "f"};
    // Twins of one eventSn count once; a shared gate is walked once.
    QTest::newRow("twins and sharing") << TreeDocument()
                                              .event("a")
                                              .event("a2", "a")
                                              .events({"b", "c"})
                                              .gateOver("top", "or-gate", {"a", "or1", "or2"})
                                              .gateOver("or1", "or-gate", {"a2", "shared"})
                                              .gateOver("or2", "or-gate", {"shared", "b"})
                                              .gateOver("shared", "and-gate", {"b", "c"})
                                              .text()
                                       << true << QStringList{"a", "b"};
    // With 2 of 3 needed, no single event settles the top either way, so the list is empty. The
    // flag in this row is not compared.
    QTest::newRow("vote top") << TreeDocument()
                                     .events({"a", "b", "c"})
                                     .gateOver("top", "vote-gate", {"a", "b", "c"}, k2)
                                     .text()
                              << true << QStringList{};
}

void tst_GatesBelowTop::decisiveEvents()
{
    QFETCH(QString, document);
    QFETCH(bool, disjunctive);
    QFETCH(QStringList, expected);

    FaultTreeDocument tree;
    tree.load(QJsonDocument::fromJson(document.toUtf8()));
    FaultTreeNode *top = tree.findTopEvent();
    QVERIFY(top);
    // The leading :: is needed: inside this class the plain name finds the test slot, which hides
    // the free function.
    const DecisiveEvents decisive = ::decisiveEvents(top);
    QStringList names;
    for (const FaultTreeNode *event : decisive.events)
        names << event->eventSn();
    names.sort();
    QCOMPARE(names, expected);
    // The set of eventSns has to match the event list in size, so a twin such as a2, which shares
    // eventSn a, may not add an entry to either.
    QCOMPARE(QStringList(decisive.eventSns.cbegin(), decisive.eventSns.cend()).size(),
             expected.size());
    // Without decisive events the direction has no meaning, so it is checked only for a non-empty
    // list.
    if (!expected.isEmpty())
        QCOMPARE(decisive.disjunctive, disjunctive);
}

// In one order the reduced diagram is unique, so the top built with its decisive events
// fixed is the very handle of the plain translation.
void tst_GatesBelowTop::topKeepsItsFunction()
{
    // A fixed seed repeats the same trees on every run, so the round number in a failure message
    // is enough to find the tree again.
    QRandomGenerator rng(41);
    int withDecisive = 0;
    for (int round = 0; round < 200; ++round) {
        const RandomFaultTree random = RandomFaultTree::generate(rng, true, 0.0, 1.0, 10, 12);
        Encoded run(random.document(rng));
        FaultTreeNode *top = run.top;
        QVERIFY(top);
        BddEncoder &encoder = run.encoder;
        const DecisiveEvents decisive = ::decisiveEvents(top);
        withDecisive += decisive.isEmpty() ? 0 : 1;
        const qdd::Bdd fixed = encoder.buildTop(top, decisive);
        // Comparing handles is meaningful only because both diagrams come from the same encoder
        // and so live in one manager.
        QVERIFY2(fixed == encoder.buildBdd(top), qPrintable(QString("round %1").arg(round)));
    }
    // Without decisive events the comparison has nothing special to show, so more than 50 of the
    // 200 rounds must have some.
    QVERIFY(withDecisive > 50);
}

void tst_GatesBelowTop::gateProbabilities_data()
{
    QTest::addColumn<bool>("subTreesFirst");
    QTest::addColumn<qint64>("subTreesMs");
    QTest::addColumn<bool>("splitGates");
    QTest::addColumn<qint64>("racesMs");
    QTest::addColumn<qint64>("runOrderMs");
    QTest::addColumn<int>("largeGate");
    // The last two columns go to the tree generator as the range of event probabilities; the six
    // before them become the options of GatesBelowTop.
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");

    // A bound of -1 ms gives up at the first step; an hour never does here. No time in the
    // run's order races every gate not translated yet; a large gate of 1 takes every gate
    // parents first.
    const qint64 hour = 3600000;
    const qint64 none = 0;
    QTest::newRow("run order") << false << hour << false << none << none << 1000 << 0.0 << 1.0;
    QTest::newRow("run order, split")
        << false << hour << true << none << none << 1000 << 0.0 << 1.0;
    // 1 - (1 - p)... at such values would keep only a few digits.
    QTest::newRow("run order, split, rare events")
        << false << hour << true << none << none << 1000 << 1e-12 << 1e-9;
    QTest::newRow("raced") << false << hour << true << hour << none << 1000 << 0.0 << 1.0;
    QTest::newRow("raced, parents first")
        << false << hour << true << hour << none << 1 << 0.0 << 1.0;
    QTest::newRow("raced, parents first, rare events")
        << false << hour << true << hour << none << 1 << 1e-12 << 1e-9;
    // With 1 ms in the run's order, which gates end up raced depends on the machine's speed. The
    // expected values do not, so the row holds either way.
    QTest::newRow("raced when slow, parents first")
        << false << hour << true << hour << qint64(1) << 1 << 0.0 << 1.0;
    QTest::newRow("sub-trees") << true << hour << true << hour << none << 1000 << 0.0 << 1.0;
    QTest::newRow("sub-trees given up for run order")
        << true << qint64(-1) << true << none << none << 1000 << 0.0 << 1.0;
}

// Each gate below the top has its enumerated probability, and the run order's value up to
// rounding, whichever way gave it.
void tst_GatesBelowTop::gateProbabilities()
{
    QFETCH(bool, subTreesFirst);
    QFETCH(qint64, subTreesMs);
    QFETCH(bool, splitGates);
    QFETCH(qint64, racesMs);
    QFETCH(qint64, runOrderMs);
    QFETCH(int, largeGate);
    QFETCH(double, low);
    QFETCH(double, high);

    QRandomGenerator rng(43);
    int gatesChecked = 0;
    for (int round = 0; round < 120; ++round) {
        const RandomFaultTree random = RandomFaultTree::generate(rng, true, low, high, 10, 12);
        Encoded run(random.document(rng));
        FaultTreeNode *top = run.top;
        BddEncoder &encoder = run.encoder;
        const qdd::Bdd topValue = encoder.buildTop(top, ::decisiveEvents(top));
        ProbabilityEvaluator evaluator(encoder);
        // The options are filled by position. racesMs and runOrderMs are neighbours of the same
        // type, so swapping them would still compile and quietly test another path.
        GatesBelowTop gates(
            encoder, top, topValue,
            {subTreesFirst, subTreesMs, splitGates, racesMs, runOrderMs, std::size_t(largeGate)});
        // Starts at 1 because gate 0 is the top, which the check after this loop expects not to be
        // contained.
        for (std::size_t g = 1; g < random.gates.size(); ++g) {
            FaultTreeNode *gate = run.tree.nodes().value(RandomFaultTree::gateId(int(g)));
            QVERIFY(gates.contains(gate));
            const double actual = gates.probability(
                gate, [&](const qdd::Bdd &f) { return evaluator.bddProbability(f); });
            double scale = 0.0;
            const double expected = enumeratedProbability(random, int(g), &scale);
            // Built only after the actual value is taken: races are for gates not translated yet,
            // so translating this one first could bypass the path under test.
            const double plain = plainProbability(encoder, encoder.buildBdd(gate));
            const QString where = QString("round %1, G%2: %3 instead of %4")
                                      .arg(round)
                                      .arg(g)
                                      .arg(actual, 0, 'g', 17)
                                      .arg(expected, 0, 'g', 17);
            QVERIFY2(close(actual, expected, scale), qPrintable(where));
            // The bound is purely relative, with no absolute floor. An and of two events at 1e-12
            // has probability 1e-24 and may be off by only 1e-36, which exposes digits lost
            // through 1 - (1 - p). A plain value of zero has to be met exactly.
            QVERIFY2(std::fabs(actual - plain) <= 1e-12 * std::fabs(plain), qPrintable(where));
            ++gatesChecked;
        }
        QVERIFY(!gates.contains(top));
    }
    // Guards against passing with hardly any gates: 120 rounds have to yield more than 300 checks.
    QVERIFY(gatesChecked > 300);
}

// Gates of one input each down from the top are the top's own function, which no gate
// below them is.
void tst_GatesBelowTop::gatesOfOneInputUnderTheTop()
{
    Encoded run(TreeDocument()
                    .event("a", {}, 0.1)
                    .event("b", {}, 0.2)
                    .event("c", {}, 0.3)
                    .event("d", {}, 0.4)
                    .gateOver("top", "or-gate", {"one"})
                    .gateOver("one", "inhibit-gate", {"two"})
                    .gateOver("two", "or-gate", {"a", "b", "cd"})
                    .gateOver("cd", "and-gate", {"c", "d"})
                    .text());
    QVERIFY(run.top);
    const qdd::Bdd topValue = run.encoder.buildTop(run.top, ::decisiveEvents(run.top));
    ProbabilityEvaluator evaluator(run.encoder);
    GatesBelowTop gates(run.encoder, run.top, topValue, {});
    auto probability = [&](const char *id) {
        return gates.probability(run.tree.nodes().value(QString::fromLatin1(id)),
                                 [&](const qdd::Bdd &f) { return evaluator.bddProbability(f); });
    };
    // cd has 0.3 * 0.4 = 0.12, so the top is 1 - 0.9 * 0.8 * 0.88 = 0.3664. The gates one and two
    // only pass this function on and must give the same number.
    const double top = 1.0 - 0.9 * 0.8 * (1.0 - 0.3 * 0.4);
    QVERIFY(std::fabs(probability("one") - top) <= 1e-15);
    QVERIFY(std::fabs(probability("two") - top) <= 1e-15);
    // cd is a function of its own, so it must not be given the top's value.
    QVERIFY(std::fabs(probability("cd") - 0.12) <= 1e-15);
}

QTEST_GUILESS_MAIN(tst_GatesBelowTop)
#include "tst_gatesbelowtop.moc"
