// The preprocessed graph: the normal form every node is made in, each rewriting step
// keeping the root's function (truth tables of random graphs with shared variables and
// gates, constants and votes), module detection against its definition, and rewrites that
// the steps must find.
#include "analysis/BooleanGraph.h"
#include "analysis/Preprocessor.h"

#include <QRandomGenerator>
#include <QTest>

#include <functional>
#include <set>

using Id = BooleanGraph::Id;
using Kind = BooleanGraph::Kind;

namespace {

// The node's value on an assignment of the events (bit i: event i occurs), evaluated from
// the graph's definition alone.
bool evaluate(const BooleanGraph &graph, Id id, std::uint32_t assignment)
{
    switch (graph.kind(id)) {
    case Kind::Constant:
        return id == BooleanGraph::kTrue;
    case Kind::Variable:
        return (assignment >> graph.value(id)) & 1u;
    default:
        break;
    }
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < graph.argCount(id); ++i)
        count += evaluate(graph, graph.arg(id, i), assignment) ? 1 : 0;
    const std::uint32_t n = graph.argCount(id);
    if (graph.kind(id) == Kind::And)
        return count == n;
    if (graph.kind(id) == Kind::Or)
        return count > 0;
    return count >= graph.value(id);
}

bool sameFunction(const BooleanGraph &graph, Id a, Id b, int events)
{
    for (std::uint32_t x = 0; x < (1u << events); ++x)
        if (evaluate(graph, a, x) != evaluate(graph, b, x))
            return false;
    return true;
}

// A random graph over `events` variables: gates over variables, earlier gates (shared) and
// now and then a constant; the root is an or- or and-gate over the gates nothing uses.
Id randomGraph(BooleanGraph &graph, QRandomGenerator &random, int events, int gates)
{
    std::vector<Id> made;
    std::vector<bool> used;
    for (int g = 0; g < gates; ++g) {
        std::vector<Id> args;
        const int n = 1 + int(random.bounded(4));
        for (int i = 0; i < n; ++i) {
            const quint32 pick = random.bounded(10);
            if (pick == 0) {
                args.push_back(random.bounded(2) ? BooleanGraph::kTrue : BooleanGraph::kFalse);
            } else if (pick < 4 && !made.empty()) {
                const auto child = std::size_t(random.bounded(int(made.size())));
                used[child] = true;
                args.push_back(made[child]);
            } else {
                args.push_back(graph.variable(random.bounded(events)));
            }
        }
        const quint32 kind = random.bounded(3);
        made.push_back(graph.gate(kind == 0 ? Kind::And : kind == 1 ? Kind::Or : Kind::Vote, args,
                                  int(random.bounded(-1, n + 2))));
        used.push_back(false);
    }
    std::vector<Id> free;
    for (std::size_t g = 0; g < made.size(); ++g)
        if (!used[g])
            free.push_back(made[g]);
    return graph.gate(random.bounded(2) ? Kind::Or : Kind::And, free);
}

// The nodes reachable from `from`, not entering `avoid`.
std::set<Id> reachable(const BooleanGraph &graph, Id from, Id avoid)
{
    std::set<Id> seen;
    std::function<void(Id)> walk = [&](Id id) {
        if (id == avoid || !seen.insert(id).second)
            return;
        if (graph.isGate(id))
            for (std::uint32_t i = 0; i < graph.argCount(id); ++i)
                walk(graph.arg(id, i));
    };
    walk(from);
    return seen;
}

} // namespace

class tst_Preprocessor : public QObject
{
    Q_OBJECT

private slots:
    void normalForm();
    void stepsKeepTheFunction_data();
    void stepsKeepTheFunction();
    void modulesAsDefined_data();
    void modulesAsDefined();
    void coalescingFlattensChains();
    void optimisationRemovesRedundantOccurrences();
};

void tst_Preprocessor::normalForm()
{
    BooleanGraph g;
    const Id a = g.variable(0), b = g.variable(1), c = g.variable(2);
    const Id t = BooleanGraph::kTrue, f = BooleanGraph::kFalse;
    QCOMPARE(g.gate(Kind::And, {a, f, b}), f);
    QCOMPARE(g.gate(Kind::Or, {a, t}), t);
    QCOMPARE(g.gate(Kind::And, {a, t}), a); // the neutral constant drops out
    QCOMPARE(g.gate(Kind::And, {}), t);
    QCOMPARE(g.gate(Kind::Or, {}), f);
    QCOMPARE(g.gate(Kind::Or, {a, a}), a);
    const Id ab = g.gate(Kind::And, {a, b});
    QCOMPARE(g.gate(Kind::And, {b, a, b}), ab); // same gate, any order, repeats gone
    QCOMPARE(g.argCount(ab), 2u);
    QVERIFY(g.gate(Kind::Or, {a, b}) != ab);
    // Votes: constants count, thresholds at the ends become or / and.
    QCOMPARE(g.gate(Kind::Vote, {a, b, c}, 0), t);
    QCOMPARE(g.gate(Kind::Vote, {a, b, c}, 4), f);
    QCOMPARE(g.gate(Kind::Vote, {a, b, c}, 1), g.gate(Kind::Or, {a, b, c}));
    QCOMPARE(g.gate(Kind::Vote, {a, b, c}, 3), g.gate(Kind::And, {a, b, c}));
    QCOMPARE(g.gate(Kind::Vote, {a, t, c}, 2), g.gate(Kind::Or, {a, c}));
    QCOMPARE(g.gate(Kind::Vote, {a, f, c}, 2), g.gate(Kind::And, {a, c}));
    // A repeated argument counts once per occurrence.
    const Id twice = g.gate(Kind::Vote, {a, a, b}, 2);
    QCOMPARE(g.kind(twice), Kind::Vote);
    QVERIFY(sameFunction(g, twice, a, 2));
    QCOMPARE(g.gate(Kind::Vote, {a, a, a}, 2), a);
}

void tst_Preprocessor::stepsKeepTheFunction_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed = 1; seed <= 60; ++seed)
        QTest::addRow("seed %u", seed) << seed;
}

void tst_Preprocessor::stepsKeepTheFunction()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    const int events = 3 + int(seed % 8);
    BooleanGraph graph;
    const Id root = randomGraph(graph, random, events, 4 + int(seed % 14));
    Preprocessor preprocessor(graph);
    const Id coalesced = preprocessor.coalesce(root);
    QVERIFY(sameFunction(graph, root, coalesced, events));
    const Id optimised = preprocessor.optimise(coalesced);
    QVERIFY(sameFunction(graph, root, optimised, events));
    const Id all = preprocessor.run(root);
    QVERIFY(sameFunction(graph, root, all, events));
    // No node was changed on the way: the root keeps its own function too.
    QVERIFY(sameFunction(graph, root, coalesced, events));
}

void tst_Preprocessor::modulesAsDefined_data()
{
    stepsKeepTheFunction_data();
}

// A gate is a module exactly when nothing below it can be reached from the root but
// through it.
void tst_Preprocessor::modulesAsDefined()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    BooleanGraph graph;
    const Id root = randomGraph(graph, random, 4 + int(seed % 10), 4 + int(seed % 16));
    Preprocessor preprocessor(graph);
    preprocessor.findModules(root);
    const std::set<Id> all = reachable(graph, root, ~Id(0));
    for (const Id gate : all) {
        if (!graph.isGate(gate))
            continue;
        std::set<Id> below = reachable(graph, gate, ~Id(0));
        below.erase(gate);
        const std::set<Id> outside = gate == root ? std::set<Id>{} : reachable(graph, root, gate);
        bool shared = false;
        for (const Id id : below)
            shared = shared || outside.count(id);
        QCOMPARE(bool(preprocessor.modules()[gate]), !shared);
    }
}

void tst_Preprocessor::coalescingFlattensChains()
{
    // or(e0, or(e1, or(e2, ... or(e9, e10)))): one or over all of them; a nested or that
    // another gate shares stays.
    BooleanGraph graph;
    Id chain = graph.variable(10);
    for (int i = 9; i >= 0; --i)
        chain = graph.gate(Kind::Or, {graph.variable(std::uint32_t(i)), chain});
    Preprocessor preprocessor(graph);
    const Id flat = preprocessor.coalesce(chain);
    QCOMPARE(graph.kind(flat), Kind::Or);
    QCOMPARE(graph.argCount(flat), 11u);

    const Id shared = graph.gate(Kind::Or, {graph.variable(11), graph.variable(12)});
    const Id top = graph.gate(Kind::And, {graph.gate(Kind::Or, {graph.variable(13), shared}),
                                          graph.gate(Kind::Or, {graph.variable(14), shared})});
    const Id kept = preprocessor.coalesce(top);
    QCOMPARE(kept, top);
}

void tst_Preprocessor::optimisationRemovesRedundantOccurrences()
{
    // top = or(x, and(x, y), and(z, or(x, w))): x alone makes top true, so its other
    // occurrences are redundant: top = or(x, and(z, w)).
    BooleanGraph graph;
    const Id x = graph.variable(0), y = graph.variable(1), z = graph.variable(2),
             w = graph.variable(3);
    const Id top = graph.gate(Kind::Or, {x, graph.gate(Kind::And, {x, y}),
                                         graph.gate(Kind::And, {z, graph.gate(Kind::Or, {x, w})})});
    Preprocessor preprocessor(graph);
    const Id optimised = preprocessor.run(top);
    QVERIFY(sameFunction(graph, top, optimised, 4));
    QCOMPARE(optimised, graph.gate(Kind::Or, {x, graph.gate(Kind::And, {z, w})}));

    // Dually: top = and(x, or(x, y), or(z, and(x, w))) = and(x, or(z, w)).
    const Id dual = graph.gate(Kind::And, {x, graph.gate(Kind::Or, {x, y}),
                                           graph.gate(Kind::Or, {z, graph.gate(Kind::And, {x, w})})});
    const Id dualOptimised = preprocessor.run(dual);
    QVERIFY(sameFunction(graph, dual, dualOptimised, 4));
    QCOMPARE(dualOptimised, graph.gate(Kind::And, {x, graph.gate(Kind::Or, {z, w})}));
}

QTEST_GUILESS_MAIN(tst_Preprocessor)
#include "tst_preprocessor.moc"
