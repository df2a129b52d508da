// Document shapes, node table rules, top-event choice and the coherence test.
#include "TreeFixtures.h"
#include "analysis/FaultTreeAnalyzer.h"

#include <QtTest>

class tst_Document : public QObject
{
    Q_OBJECT

private:
    static QJsonDocument parse(const QString &text)
    {
        return QJsonDocument::fromJson(text.toUtf8());
    }
    // "id:child,child" per node, in table order.
    static QStringList describe(const FaultTreeAnalyzer &analyzer)
    {
        QStringList lines;
        for (const FaultTreeNode *node : analyzer.nodes()) {
            QStringList children;
            for (const FaultTreeNode *child : node->children)
                children.append(child->id);
            lines.append(node->id + QLatin1Char(':') + node->type + QLatin1Char(':') +
                         children.join(QLatin1Char(',')));
        }
        return lines;
    }

private slots:
    void loadGraph_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QStringList>("table");

        const QString graph =
            TreeDocument()
                .gateOver(QStringLiteral("g"), QStringLiteral("or-gate"), {QStringLiteral("a")})
                .events({QStringLiteral("a")})
                .text();
        QJsonObject embedded{{QStringLiteral("data"), graph}};
        QTest::newRow("embedded text")
            << QString::fromUtf8(QJsonDocument(embedded).toJson())
            << QStringList{QStringLiteral("a:basic-event:"), QStringLiteral("g:or-gate:a")};
        QTest::newRow("direct") << graph
                                << QStringList{QStringLiteral("a:basic-event:"),
                                               QStringLiteral("g:or-gate:a")};

        QJsonObject dataObject = QJsonDocument::fromJson(graph.toUtf8()).object();
        QTest::newRow("data object is not looked into")
            << QString::fromUtf8(
                   QJsonDocument(QJsonObject{{QStringLiteral("data"), dataObject}}).toJson())
            << QStringList{};

        QJsonObject both = QJsonDocument::fromJson(graph.toUtf8()).object();
        both.insert(QStringLiteral("data"), TreeDocument().events({QStringLiteral("z")}).text());
        QTest::newRow("embedded text wins over top-level nodes")
            << QString::fromUtf8(QJsonDocument(both).toJson())
            << QStringList{QStringLiteral("z:basic-event:")};
        both.insert(QStringLiteral("data"), QStringLiteral("{not json"));
        QTest::newRow("embedded text that does not parse")
            << QString::fromUtf8(QJsonDocument(both).toJson()) << QStringList{};
        both.insert(QStringLiteral("data"), QStringLiteral("[1, 2]"));
        QTest::newRow("embedded array")
            << QString::fromUtf8(QJsonDocument(both).toJson()) << QStringList{};

        QTest::newRow("numeric id ignored with its edges")
            << QStringLiteral(
                   R"({"nodes":[{"id":"g","type":"or-gate"},{"id":7,"type":"basic-event"},"x",
                  {"type":"basic-event"}],"edges":[{"source":"g","target":7},{"source":"g","target":"7"}]})")
            << QStringList{QStringLiteral("g:or-gate:")};
        QTest::newRow("edge to unknown id ignored")
            << QStringLiteral(
                   R"({"nodes":[{"id":"g","type":"or-gate"},{"id":"a","type":"basic-event"}],
                  "edges":[{"source":"g","target":"b"},{"source":"q","target":"a"},{"source":"g","target":"a"}]})")
            << QStringList{QStringLiteral("a:basic-event:"), QStringLiteral("g:or-gate:a")};
        QTest::newRow("later duplicate id wins, edges attach to it")
            << QStringLiteral(
                   R"({"nodes":[{"id":"g","type":"or-gate"},{"id":"a","type":"basic-event"},
                  {"id":"g","type":"and-gate"}],"edges":[{"source":"g","target":"a"}]})")
            << QStringList{QStringLiteral("a:basic-event:"), QStringLiteral("g:and-gate:a")};
        QTest::newRow("repeated and self edges kept")
            << QStringLiteral(
                   R"({"nodes":[{"id":"g","type":"xor-gate"},{"id":"a","type":"basic-event"}],
                  "edges":[{"source":"g","target":"a"},{"source":"g","target":"a"},{"source":"a","target":"a"}]})")
            << QStringList{QStringLiteral("a:basic-event:a"), QStringLiteral("g:xor-gate:a,a")};
        QTest::newRow("mistyped arrays count as empty")
            << QStringLiteral(R"({"nodes":{"id":"g"},"edges":3})") << QStringList{};
        QTest::newRow("top-level array") << QStringLiteral("[1]") << QStringList{};
    }

    void loadGraph()
    {
        QFETCH(QString, document);
        QFETCH(QStringList, table);
        FaultTreeAnalyzer analyzer;
        analyzer.loadGraph(parse(document));
        QCOMPARE(describe(analyzer), table);
    }

    void findTopEvent_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("top"); // empty: none; "!": fails

        QTest::newRow("gate among parentless events")
            << TreeDocument()
                   .events({QStringLiteral("a"), QStringLiteral("b")})
                   .gateOver(QStringLiteral("g"), QStringLiteral("and-gate"), {QStringLiteral("a")})
                   .text()
            << QStringLiteral("g");
        QTest::newRow("logicGate makes any node a candidate")
            << TreeDocument()
                   .events({QStringLiteral("a")})
                   .gateOver(QStringLiteral("x"), QStringLiteral("widget"), {QStringLiteral("a")},
                             {{QStringLiteral("logicGate"), QStringLiteral("or-gate")}})
                   .text()
            << QStringLiteral("x");
        QTest::newRow("capitals are not a gate")
            << TreeDocument()
                   .events({QStringLiteral("a")})
                   .gateOver(QStringLiteral("g"), QStringLiteral("AND-GATE"), {QStringLiteral("a")})
                   .text()
            << QString();
        QTest::newRow("unconnected gate is a candidate too")
            << TreeDocument()
                   .events({QStringLiteral("a")})
                   .gateOver(QStringLiteral("g"), QStringLiteral("or-gate"), {QStringLiteral("a")})
                   .gate(QStringLiteral("h"), QStringLiteral("and-gate"))
                   .text()
            << QStringLiteral("!");
        QTest::newRow("gate whose only parent is itself")
            << TreeDocument()
                   .gateOver(QStringLiteral("g"), QStringLiteral("or-gate"), {QStringLiteral("g")})
                   .text()
            << QString();
        QTest::newRow("child gate is not a candidate")
            << TreeDocument()
                   .events({QStringLiteral("a")})
                   .gateOver(QStringLiteral("h"), QStringLiteral("or-gate"), {QStringLiteral("a")})
                   .gateOver(QStringLiteral("g"), QStringLiteral("and-gate"), {QStringLiteral("h")})
                   .text()
            << QStringLiteral("g");
    }

    void findTopEvent()
    {
        QFETCH(QString, document);
        QFETCH(QString, top);
        FaultTreeAnalyzer analyzer;
        analyzer.loadGraph(parse(document));
        if (top == QLatin1String("!")) {
            try {
                analyzer.findTopEvent();
                QFAIL("two candidates accepted");
            } catch (const std::exception &e) {
                QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Multiple top events found."));
            }
            return;
        }
        FaultTreeNode *found = analyzer.findTopEvent();
        QCOMPARE(found ? found->id : QString(), top);
    }

    void isMonotonic_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<bool>("monotonic");
        QTest::newRow("and/or/vote")
            << TreeDocument()
                   .events({QStringLiteral("a")})
                   .gateOver(QStringLiteral("g"), QStringLiteral("vote-gate"),
                             {QStringLiteral("a")})
                   .text()
            << true;
        QTest::newRow("unconnected not-gate")
            << TreeDocument()
                   .events({QStringLiteral("a")})
                   .gateOver(QStringLiteral("g"), QStringLiteral("or-gate"), {QStringLiteral("a")})
                   .gate(QStringLiteral("n"), QStringLiteral("not-gate"))
                   .text()
            << false;
        QTest::newRow("xor-gate without id")
            << QStringLiteral(
                   R"({"nodes":[{"id":"g","type":"or-gate"},{"type":"xor-gate"}],"edges":[]})")
            << false;
        QTest::newRow("logicGate not-gate does not count")
            << TreeDocument()
                   .gate(QStringLiteral("g"), QStringLiteral("or-gate"),
                         {{QStringLiteral("logicGate"), QStringLiteral("not-gate")}})
                   .text()
            << true;
        QTest::newRow("embedded not-gate")
            << QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("data"),
                                                            TreeDocument()
                                                                .gate(QStringLiteral("n"),
                                                                      QStringLiteral("not-gate"))
                                                                .text()}})
                                     .toJson())
            << false;
    }

    void isMonotonic()
    {
        QFETCH(QString, document);
        QFETCH(bool, monotonic);
        FaultTreeAnalyzer analyzer;
        QCOMPARE(analyzer.isMonotonic(parse(document)), monotonic);
    }
};

QTEST_GUILESS_MAIN(tst_Document)
#include "tst_document.moc"
