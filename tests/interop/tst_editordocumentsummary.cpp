// The top event and node counts that a report of an editor document names, in both shapes
// of the document.
#include "interop/EditorDocumentSummary.h"

#include <QtTest>

// Feeds small editor documents to EditorDocumentSummary::of and checks the top name and the gate
// and event counts it returns. summary_data() lays out one row per document with the expected
// values, and summary() runs once per row, fetching the document and comparing through the same
// column names. A document that cannot be read is expected to give an empty summary rather than an
// error.
class tst_EditorDocumentSummary : public QObject
{
    Q_OBJECT

private slots:
    void summary_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("top");
        QTest::addColumn<int>("gates");
        QTest::addColumn<int>("events");
        // Two gates and three events: the house event e2 and the unconnected "lone" both count.
        // The edge from "x", which is no node, must not cost "t" its place as top.
        const QByteArray graph =
            R"({"nodes": [{"id": "t", "type": "or-gate", "data": {"eventSn": "TOP"}},
                          {"id": "g", "type": "and-gate"},
                          {"id": "e1", "type": "basic-event"},
                          {"id": "e2", "type": "house-event"},
                          {"id": "lone", "type": "basic-event"}],
                "edges": [{"source": "t", "target": "g"}, {"source": "g", "target": "e1"},
                          {"source": "t", "target": "e2"}, {"source": "x", "target": "t"}]})";
        QTest::newRow("direct") << graph << "TOP" << 2 << 3;
        // Compact JSON of a one-string array is ["..."]; dropping its first and last character
        // leaves the graph as one quoted, escaped string.
        QTest::newRow("embedded") << "{\"data\": " +
                                         QJsonDocument(QJsonArray{QString::fromUtf8(graph)})
                                             .toJson(QJsonDocument::Compact)
                                             .mid(1)
                                             .chopped(1) +
                                         "}"
                                  << "TOP" << 2 << 3;
        QTest::newRow("numeric eventSn falls back to the id")
            << QByteArray(R"({"nodes": [{"id": "t", "type": "and-gate", "data": {"eventSn": 7}}]})")
            << "t" << 1 << 0;
        QTest::newRow("gate by logicGate")
            << QByteArray(
                   R"({"nodes": [{"id": "t", "type": "node", "data": {"logicGate": "or-gate"}},
                                        {"id": "e", "type": "basic-event"}],
                              "edges": [{"source": "t", "target": "e"}]})")
            << "t" << 1 << 1;
        // Neither gate feeds the other, so no single top exists: the name stays empty while both
        // gates count.
        QTest::newRow("two tops")
            << QByteArray(
                   R"({"nodes": [{"id": "a", "type": "and-gate"}, {"id": "b", "type": "or-gate"}]})")
            << "" << 2 << 0;
        QTest::newRow("not JSON") << QByteArray("nodes") << "" << 0 << 0;
    }

    void summary()
    {
        QFETCH(QByteArray, document);
        const EditorDocumentSummary summary = EditorDocumentSummary::of(document);
        QTEST(summary.top, "top");
        QTEST(summary.gates, "gates");
        QTEST(summary.basicEvents, "events");
    }
};

QTEST_GUILESS_MAIN(tst_EditorDocumentSummary)
#include "tst_editordocumentsummary.moc"
