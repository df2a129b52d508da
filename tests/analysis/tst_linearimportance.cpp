// Linear-time structural and Birnbaum importance of monotone functions, against the
// per-event Boolean-difference evaluation (bit-exact Shannon expansion), enumeration of all
// assignments and closed forms on wide flat models.
#include "QuantityOracles.h"
#include "TreeFixtures.h"

#include "analysis/FaultTreeAnalyzer.h"
#include "analysis/LinearImportance.h"
#include "kernel/Manager.h"

#include <QTest>

#include <cmath>
#include <vector>

using oracle::RandomFaultTree;

namespace {

// Feeds decision diagrams to `linear_importance::importanceOfAll` and compares the structural and
// Birnbaum values it returns with values obtained another way. Two tests go through the analyzer:
// a generated tree becomes JSON, then `loadGraph`, `findTopEvent` and `buildBdd` run in that
// order, and `linearValues` turns variable indices back into event names. The remaining tests
// build their diagrams directly in a `qdd::Manager`, which lets them control the size, the shape
// and the memory budget. Most comparisons are relative, because importances can be many orders of
// magnitude below one; there an expected zero must be met by an exact zero.
bool relativelyClose(double actual, double expected, double tolerance = 1e-12)
{
    if (expected == 0.0)
        return actual == 0.0;
    return std::fabs(actual - expected) <= tolerance * std::fabs(expected);
}

// Linear values of the analyzer's current top, by eventSn; absent events read as 0.
struct ByEvent
{
    std::map<QString, double> structural;
    std::map<QString, double> birnbaum;
};

// Empty maps mean that `importanceOfAll` returned no value, so callers must check for that before
// using `at`. Call it after `buildBdd`: a diagram variable that is missing from `eventVariables`
// makes `names.at` throw.
ByEvent linearValues(FaultTreeAnalyzer &analyzer, const qdd::Bdd &top)
{
    // The linear pass knows only variable indices, so this reverse map serves both the probability
    // lookup and the naming of the results.
    std::map<unsigned, QString> names;
    for (const auto &entry : analyzer.eventVariables())
        names[entry.second.topVar()] = QString::fromStdString(entry.first);
    const auto values = linear_importance::importanceOfAll(top, [&](unsigned var) {
        return analyzer.eventRecords().value(names.at(var)).probability;
    });
    ByEvent result;
    if (!values)
        return result;
    // Every recorded event starts at zero because the result holds entries only for variables it
    // reports. An event without an entry thus reads as 0 instead of making a later `at` throw.
    for (const auto &[sn, unused] : analyzer.eventRecords().toStdMap()) {
        result.structural[sn] = 0.0;
        result.birnbaum[sn] = 0.0;
    }
    for (const auto &[var, v] : *values) {
        result.structural[names.at(var)] = v.structural;
        result.birnbaum[names.at(var)] = v.birnbaum;
    }
    return result;
}

} // namespace

// Qt Test runs each `_data` slot first and then calls the slot of the same name once per row.
// `QFETCH` finds a column by its name and type, so both must agree with `addColumn`.
class tst_LinearImportance : public QObject
{
    Q_OBJECT

private slots:
    void matchesDifferenceEvaluation_data();
    void matchesDifferenceEvaluation();
    void matchesEnumeration_data();
    void matchesEnumeration();
    void closedForms_data();
    void closedForms();
    void complementedSharingIsRefused();
    void tablesCountAgainstTheBudget();
};

void tst_LinearImportance::matchesDifferenceEvaluation_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("events");
    QTest::addColumn<int>("gates");
    QTest::addColumn<double>("scale");
    // Events shared across branches; probabilities from 0.01·(e + 1), scaled to rare events,
    // to the middle and close to one (where probabilities of a function near 1 would lose
    // their difference if it were formed as 1 − x).
    const struct
    {
        const char *name;
        double scale;
    } ranges[] = {{"rare", 0.01}, {"middle", 1.0}};
    for (const auto &range : ranges)
        for (quint32 seed = 1; seed <= 12; ++seed)
            QTest::addRow("%s seed %u", range.name, seed)
                << seed << int(12 + seed * 3) << int(20 + seed * 4) << range.scale;
}

void tst_LinearImportance::matchesDifferenceEvaluation()
{
    QFETCH(quint32, seed);
    QFETCH(int, events);
    QFETCH(int, gates);
    QFETCH(double, scale);
    const RandomTree tree(seed, events, gates, true);
    TreeDocument doc;
    // Event 0 gets 0.01 in the middle range and 0.0001 in the rare one, and each further event
    // adds the same step again, so the events have different probabilities.
    for (int e = 0; e < events; ++e)
        doc.event(RandomTree::eventName(e), {}, std::min(0.999, scale * 0.01 * (e + 1)));
    for (std::size_t g = 0; g < tree.gates.size(); ++g) {
        QJsonObject data;
        // Only vote gates carry a threshold; other kinds get an empty data object.
        if (tree.gates[g].kind == QLatin1String("vote-gate"))
            data.insert(QStringLiteral("k"), tree.gates[g].k);
        doc.gate(RandomTree::gateId(int(g)), tree.gates[g].kind, data);
        // A child index below zero denotes an event, encoded as -1 - index: -1 is event 0 and -3
        // is event 2. Zero and above is a gate index.
        for (int c : tree.gates[g].children)
            doc.edge(RandomTree::gateId(int(g)),
                     c < 0 ? RandomTree::eventName(-1 - c) : RandomTree::gateId(c));
    }

    FaultTreeAnalyzer analyzer;
    analyzer.loadGraph(QJsonDocument::fromJson(doc.text().toUtf8()));
    FaultTreeNode *const topNode = analyzer.findTopEvent();
    const qdd::Bdd top = analyzer.buildBdd(topNode);
    const auto structural = oracle::importanceByEvent(analyzer.computeStructuralImportance(top));
    const auto birnbaum = oracle::importanceByEvent(analyzer.computeProbabilityImportance(top));
    const ByEvent linear = linearValues(analyzer, top);
    // Rejects a refused diagram here with a clear failure; otherwise the first `at` below would
    // throw on the empty map.
    QVERIFY(!linear.structural.empty());
    for (const auto &[sn, value] : structural)
        QVERIFY2(relativelyClose(linear.structural.at(sn), value),
                 qPrintable(QStringLiteral("%1: %2 vs %3")
                                .arg(sn)
                                .arg(linear.structural.at(sn), 0, 'g', 17)
                                .arg(value, 0, 'g', 17)));
    for (const auto &[sn, value] : birnbaum)
        QVERIFY2(relativelyClose(linear.birnbaum.at(sn), value),
                 qPrintable(QStringLiteral("%1: %2 vs %3")
                                .arg(sn)
                                .arg(linear.birnbaum.at(sn), 0, 'g', 17)
                                .arg(value, 0, 'g', 17)));
}

void tst_LinearImportance::matchesEnumeration_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::newRow("[0, 1]") << 41u << 0.0 << 1.0;
    QTest::newRow("[0.9, 1]") << 42u << 0.9 << 1.0;
    QTest::newRow("[0, 0.001]") << 43u << 0.0 << 0.001;
}

// Structural: share of assignments of the other events in which the event decides the top;
// Birnbaum: their probability.
void tst_LinearImportance::matchesEnumeration()
{
    QFETCH(quint32, seed);
    QFETCH(double, low);
    QFETCH(double, high);
    QRandomGenerator rng(seed);
    FaultTreeAnalyzer analyzer;
    // One generator and one analyzer serve all rounds. Both the tree and its document draw from
    // `rng`, so an added or removed draw changes every later round, and `resetRunState` has to
    // precede each `loadGraph`.
    for (int round = 0; round < 80; ++round) {
        const RandomFaultTree tree = RandomFaultTree::generate(rng, true, low, high, 9, 8);
        analyzer.resetRunState();
        analyzer.loadGraph(QJsonDocument::fromJson(tree.document(rng).toUtf8()));
        FaultTreeNode *const topNode = analyzer.findTopEvent();
        const qdd::Bdd top = analyzer.buildBdd(topNode);
        const ByEvent linear = linearValues(analyzer, top);
        if (top.isConstant()) {
            // A constant top depends on no event. Accepted are empty maps or a zero for every
            // event; anything else would credit an event with influence it cannot have.
            QVERIFY(linear.birnbaum.empty() ||
                    std::all_of(linear.birnbaum.begin(), linear.birnbaum.end(),
                                [](const auto &e) { return e.second == 0.0; }));
            continue;
        }
        for (std::size_t i = 0; i < tree.events.size(); ++i) {
            const QString sn = tree.events[i].sn;
            if (!linear.birnbaum.count(sn))
                continue; // not below the top
            const quint32 bit = 1u << i;
            double critical = 0.0;
            double scale = 0.0;
            int count = 0;
            for (quint32 a = 0; a < tree.assignments(); ++a) {
                // Only assignments with the event false are visited, and each is paired with its
                // twin that has the bit set. This covers every state of the other events once.
                if (a & bit)
                    continue;
                // The second argument of `weight` leaves the event's own probability out of the
                // product. Summed over all states of the others, this gives the magnitude against
                // which rounding in `critical` is judged.
                scale += tree.weight(a, bit);
                if (tree.value(0, a | bit) != tree.value(0, a)) {
                    critical += tree.weight(a, bit);
                    ++count;
                }
            }
            // Half of the assignments have the event false. For an `and` of two events that is 2
            // of 4, and the event decides the top in one of them, giving 0.5.
            const double structural = double(count) / double(tree.assignments() / 2);
            QVERIFY2(oracle::close(linear.structural.at(sn), structural, 1.0),
                     qPrintable(QStringLiteral("round %1 %2").arg(round).arg(sn)));
            QVERIFY2(oracle::close(linear.birnbaum.at(sn), critical, scale),
                     qPrintable(QStringLiteral("round %1 %2: %3 vs %4")
                                    .arg(round)
                                    .arg(sn)
                                    .arg(linear.birnbaum.at(sn))
                                    .arg(critical)));
        }
    }
}

void tst_LinearImportance::closedForms_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<int>("n");
    for (int n : {1, 2, 1000, 20000}) {
        QTest::addRow("or over %d events", n) << "or" << n;
        QTest::addRow("and over %d events", n) << "and" << n;
        QTest::addRow("or over %d two-event ands", n) << "or-of-ands" << n;
    }
}

// With independent events: or, Birnbaum of e = Π over the others of (1 − p); and, Π over
// the others of p; or over ands (a_i b_i), Birnbaum of a_i = p(b_i) Π over j ≠ i of
// (1 − p(a_j) p(b_j)). Structural: the same with p = 1/2.
void tst_LinearImportance::closedForms()
{
    QFETCH(QString, shape);
    QFETCH(int, n);
    qdd::Manager manager;
    const bool pairs = shape == QLatin1String("or-of-ands");
    const int events = pairs ? 2 * n : n;
    std::vector<double> p(static_cast<std::size_t>(events));
    std::vector<qdd::Bdd> vars;
    // The manager may already hold variables, so `p` is indexed by the variable's distance from
    // this first new one. That relies on `bddVar` handing out consecutive indices.
    const unsigned first = manager.varCount();
    for (int e = 0; e < events; ++e) {
        // Spreads the probabilities between 0.001 and 0.1009 without a random generator; event 1
        // gets 0.0929. They stay strictly between 0 and 1, so no factor used as a divisor below is
        // zero. With at most 40000 events the product stays below 2^31.
        p[std::size_t(e)] = 0.001 + 0.1 * double((e * 7919) % 1000) / 1000.0;
        vars.push_back(manager.bddVar());
    }
    qdd::Bdd top = shape == QLatin1String("and") ? manager.bddOne() : manager.bddZero();
    // Folded from the last term so that each step adds one node on top.
    for (int t = n; t-- > 0;) {
        if (shape == QLatin1String("and"))
            top &= vars[std::size_t(t)];
        else if (shape == QLatin1String("or"))
            top |= vars[std::size_t(t)];
        else
            top |= vars[std::size_t(2 * t)] & vars[std::size_t(2 * t + 1)];
    }
    const auto values =
        linear_importance::importanceOfAll(top, [&](unsigned var) { return p[var - first]; });
    QVERIFY(values.has_value());
    QCOMPARE(int(values->size()), events);

    // The factor one term contributes to the importance of events in other terms. For `and` this
    // is the probability that the term is true, despite the name; for the other shapes it is the
    // probability that the term is false. At one half, a two-event term gives 1 - 0.25 = 0.75.
    auto termFalse = [&](int t, bool half) -> long double {
        if (shape == QLatin1String("or"))
            return half ? 0.5L : 1.0L - p[std::size_t(t)];
        if (shape == QLatin1String("and"))
            return half ? 0.5L : (long double)p[std::size_t(t)];
        return half ? 0.75L : 1.0L - (long double)p[std::size_t(2 * t)] * p[std::size_t(2 * t + 1)];
    };
    for (int half = 0; half < 2; ++half) {
        long double all = 1.0L;
        for (int t = 0; t < n; ++t)
            all *= termFalse(t, half);
        for (int e = 0; e < events; ++e) {
            const int t = pairs ? e / 2 : e;
            // Dividing the full product by the event's own factor leaves the product over the
            // others, so the check stays linear in the number of events. For `or` over two events,
            // event 0 expects 1 - 0.0929 = 0.9071.
            long double expected = all / termFalse(t, half);
            // Within a pair the partner must be true for the event to matter. Flipping the lowest
            // bit finds it: 6 and 7 are partners.
            if (pairs)
                expected *= half ? 0.5L : (long double)p[std::size_t(e ^ 1)];
            const linear_importance::Values v = values->at(first + unsigned(e));
            const double actual = half ? v.structural : v.birnbaum;
            // Underflow to zero is exact only when the closed form underflows too.
            if (expected < 1e-290L) {
                // An `and` over 1000 events at one half lands here: 0.5^999 is about 1.9e-301,
                // close to the end of the normal `double` range.
                QVERIFY(actual < 1e-280);
                continue;
            }
            // The tolerance is wider than the default because rounding accumulates over up to
            // 20000 factors.
            QVERIFY2(relativelyClose(actual, double(expected), 1e-9),
                     qPrintable(QStringLiteral("event %1: %2 vs %3")
                                    .arg(e)
                                    .arg(actual, 0, 'g', 17)
                                    .arg(double(expected), 0, 'g', 17)));
        }
    }
}

// x XOR y: y is met under x in both polarities, so the function is not monotone.
void tst_LinearImportance::complementedSharingIsRefused()
{
    qdd::Manager manager;
    const qdd::Bdd x = manager.bddVar();
    const qdd::Bdd y = manager.bddVar();
    QVERIFY(!linear_importance::importanceOfAll(x ^ y, [](unsigned) { return 0.3; }));
    const auto constant =
        linear_importance::importanceOfAll(manager.bddOne(), [](unsigned) { return 0.3; });
    // A constant yields a present but empty result, unlike the absent result for a refused
    // function. Callers can tell the two apart.
    QVERIFY(constant && constant->empty());
}

// The passes hold a few hundred bytes per diagram node, several times what the kernel holds
// for the node itself: a diagram that fits the budget may still leave no room for them.
void tst_LinearImportance::tablesCountAgainstTheBudget()
{
    const auto build = [](qdd::Manager &manager) {
        std::vector<qdd::Bdd> vars;
        for (int e = 0; e < 100000; ++e)
            vars.push_back(manager.bddVar());
        qdd::Bdd top = manager.bddZero();
        for (int t = 50000; t-- > 0;)
            top |= vars[std::size_t(2 * t)] & vars[std::size_t(2 * t + 1)];
        return top;
    };
    qdd::Manager unlimited;
    const qdd::Bdd wide = build(unlimited);
    // Measured before the passes run, so the figure covers the diagram without their tables.
    const std::size_t diagramBytes = unlimited.memoryInUse();
    // Shows that this function is accepted when memory allows, so the exception below cannot stem
    // from its shape.
    QVERIFY(linear_importance::importanceOfAll(wide, [](unsigned) { return 0.1; }).has_value());

    // Half as much again as the diagram needs: enough to build it, which the next check confirms,
    // but too little for the tables.
    qdd::Manager limited(diagramBytes + diagramBytes / 2);
    const qdd::Bdd top = build(limited);
    QVERIFY(limited.memoryInUse() <= limited.maxMemory());
    try {
        linear_importance::importanceOfAll(top, [](unsigned) { return 0.1; });
        QFAIL("the tables were built past the budget");
    } catch (const std::logic_error &e) {
        // Other errors could share the type `std::logic_error`, so the message is compared to make
        // sure the budget was the cause.
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Maximum memory exceeded."));
    }
}

QTEST_GUILESS_MAIN(tst_LinearImportance)
#include "tst_linearimportance.moc"
