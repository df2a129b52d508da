// The structural variable order of a preprocessed graph (gate arguments first, fewer
// variables first, modules as blocks, each variable where the walk first meets it), the
// weights it sorts by, and the test for the trees the preprocessed encoding is for.
#include "TreeFixtures.h"

#include "analysis/BooleanGraph.h"
#include "analysis/FaultTreeDocument.h"
#include "analysis/Preprocessor.h"
#include "analysis/VariableOrder.h"

#include <QJsonDocument>
#include <QTest>

#include <algorithm>

using Id = BooleanGraph::Id;
using Kind = BooleanGraph::Kind;

class tst_VariableOrder : public QObject
{
    Q_OBJECT

private slots:
    void monotoneTree_data();
    void monotoneTree();
    void walks_data();
    void walks();
    void sharedVariablesWhereFirstMet();
};

void tst_VariableOrder::monotoneTree_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<bool>("monotone");
    auto tree = [](const QString &kind, const QJsonObject &data = {}) {
        return TreeDocument()
            .events({"a", "b"})
            .gateOver("top", "or-gate", {"g", "a"})
            .gateOver("g", kind, {"a", "b"}, data)
            .text();
    };
    QTest::newRow("and") << tree("and-gate") << true;
    QTest::newRow("vote") << tree("vote-gate", {{"k", 2}}) << true;
    QTest::newRow("inhibit") << tree("inhibit-gate") << true;
    QTest::newRow("unsupported") << tree("transfer-gate") << true;
    QTest::newRow("xor") << tree("xor-gate") << false;
    QTest::newRow("not") << tree("not-gate") << false;
    QTest::newRow("not by logicGate") << tree("and-gate", {{"logicGate", "not-gate"}}) << false;
    QTest::newRow("cycle") << TreeDocument()
                                  .events({"a"})
                                  .gateOver("top", "or-gate", {"g", "a"})
                                  .gateOver("g", "and-gate", {"h"})
                                  .gateOver("h", "and-gate", {"g", "a"})
                                  .text()
                           << false;
    QTest::newRow("not outside the top") << TreeDocument()
                                                .events({"a", "b"})
                                                .gateOver("top", "or-gate", {"a", "b"})
                                                .gateOver("n", "not-gate", {"a"})
                                                .edge("n", "n")
                                                .text()
                                         << true;
}

void tst_VariableOrder::monotoneTree()
{
    QFETCH(QString, document);
    FaultTreeDocument tree;
    tree.load(QJsonDocument::fromJson(document.toUtf8()));
    FaultTreeNode *top = tree.nodes().value("top");
    QVERIFY(top);
    QTEST(variable_order::isMonotoneTree(top), "monotone");
}

void tst_VariableOrder::walks_data()
{
    // root = or(g1, e1, g2), g1 = and(e2, e3, e4), g2 = and(e5, e6): both are modules, each
    // variable right after its module's; as positions: 0 = e1, 1 = g1, 2..4 = e2..e4,
    // 5 = g2, 6..7 = e5, e6. No variable is shared, so SharedFirst keeps argument order.
    QTest::addColumn<int>("walk");
    QTest::addColumn<QList<int>>("expected");
    using variable_order::Walk;
    QTest::addRow("variables first") << int(Walk::VariablesFirst)
                                     << QList<int>{0, 1, 2, 3, 4, 5, 6, 7};
    QTest::addRow("smallest first") << int(Walk::SmallestFirst)
                                    << QList<int>{0, 5, 6, 7, 1, 2, 3, 4};
    QTest::addRow("largest gates first") << int(Walk::LargestGatesFirst)
                                         << QList<int>{1, 2, 3, 4, 5, 6, 7, 0};
    QTest::addRow("reversed") << int(Walk::Reversed) << QList<int>{5, 7, 6, 0, 1, 4, 3, 2};
    QTest::addRow("shared first") << int(Walk::SharedFirst)
                                  << QList<int>{1, 2, 3, 4, 0, 5, 6, 7};
}

void tst_VariableOrder::walks()
{
    QFETCH(int, walk);
    QFETCH(QList<int>, expected);
    BooleanGraph graph;
    std::vector<Id> e;
    for (std::uint32_t i = 0; i <= 6; ++i)
        e.push_back(graph.variable(i));
    const Id g1 = graph.gate(Kind::And, {e[2], e[3], e[4]});
    const Id g2 = graph.gate(Kind::And, {e[5], e[6]});
    const Id root = graph.gate(Kind::Or, {g1, e[1], g2});
    const std::vector<Id> nodes{e[1], g1, e[2], e[3], e[4], g2, e[5], e[6]};
    Preprocessor preprocessor(graph);
    preprocessor.findModules(root);
    const std::vector<Id> order = variable_order::structuralOrder(
        graph, root, preprocessor.modules(), variable_order::Walk(walk));
    QList<int> positions;
    for (const Id id : order)
        positions.append(int(std::find(nodes.begin(), nodes.end(), id) - nodes.begin()));
    QCOMPARE(positions, expected);
}

void tst_VariableOrder::sharedVariablesWhereFirstMet()
{
    // root = and(g1, g2, e0), g1 = or(e1, e2), g2 = or(e2, e3, e4): e2 is shared, so no
    // gate but the root is a module; e0 comes first, e2 where g2 (the first gate) meets it.
    BooleanGraph graph;
    std::vector<Id> e;
    for (std::uint32_t i = 0; i <= 4; ++i)
        e.push_back(graph.variable(i));
    const Id g1 = graph.gate(Kind::Or, {e[1], e[2]});
    const Id g2 = graph.gate(Kind::Or, {e[2], e[3], e[4]});
    const Id root = graph.gate(Kind::And, {g2, e[0], g1});
    Preprocessor preprocessor(graph);
    preprocessor.findModules(root);
    QVERIFY(!preprocessor.modules()[g1]);
    QVERIFY(!preprocessor.modules()[g2]);
    const std::vector<Id> order =
        variable_order::structuralOrder(graph, root, preprocessor.modules());
    const std::vector<Id> expected{e[0], e[2], e[3], e[4], e[1]};
    QCOMPARE(order, expected);
    // Shared first: both gates hold e2, e0 none; e2 leads g2's arguments.
    const std::vector<Id> shared = variable_order::structuralOrder(
        graph, root, preprocessor.modules(), variable_order::Walk::SharedFirst);
    const std::vector<Id> sharedExpected{e[2], e[3], e[4], e[1], e[0]};
    QCOMPARE(shared, sharedExpected);
}

QTEST_GUILESS_MAIN(tst_VariableOrder)
#include "tst_variableorder.moc"
