// Translation of gates and events into BDDs, checked on every assignment against the gate
// definitions; event records, variable numbering and names.
#include "TreeFixtures.h"
#include "analysis/FaultTreeAnalyzer.h"

#include "kernel/Manager.h"

#include <QtTest>

namespace {

// Value of f when the event with eventSn names[i] takes bit i of assignment.
bool evaluateBdd(FaultTreeAnalyzer &analyzer, qdd::Bdd f, const QStringList &names,
                 std::uint32_t assignment)
{
    while (!f.isConstant()) {
        const QString name = analyzer.variableName(f.topVar());
        const int bit = int(names.indexOf(name));
        if (bit < 0)
            throw std::runtime_error("variable of an unknown event");
        f = (assignment >> bit) & 1u ? f.high() : f.low();
    }
    return f.isOne();
}

} // namespace

class tst_Encoding : public QObject
{
    Q_OBJECT

private slots:
    void gateKinds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<QStringList>("children");
        QTest::addColumn<int>("truthTable"); // bit a|b<<1|c<<2 holds f(a, b, c)

        const QString A = QStringLiteral("A"), B = QStringLiteral("B"), C = QStringLiteral("C");
        auto table = [](const std::function<bool(bool, bool, bool)> &f) {
            int bits = 0;
            for (int m = 0; m < 8; ++m)
                if (f(m & 1, m & 2, m & 4))
                    bits |= 1 << m;
            return bits;
        };
        const int T = 0xff, F = 0;
        auto k = [](const QJsonValue &v) { return QJsonObject{{QStringLiteral("k"), v}}; };

        QTest::newRow("and, no inputs")
            << QStringLiteral("and-gate") << QJsonObject() << QStringList{} << T;
        QTest::newRow("or, no inputs")
            << QStringLiteral("or-gate") << QJsonObject() << QStringList{} << F;
        QTest::newRow("xor, no inputs")
            << QStringLiteral("xor-gate") << QJsonObject() << QStringList{} << F;
        QTest::newRow("not, no inputs")
            << QStringLiteral("not-gate") << QJsonObject() << QStringList{} << F;
        QTest::newRow("not, two inputs")
            << QStringLiteral("not-gate") << QJsonObject() << QStringList{A, B} << F;
        QTest::newRow("not") << QStringLiteral("not-gate") << QJsonObject() << QStringList{A}
                             << table([](bool a, bool, bool) { return !a; });
        QTest::newRow("and") << QStringLiteral("and-gate") << QJsonObject() << QStringList{A, B, C}
                             << table([](bool a, bool b, bool c) { return a && b && c; });
        QTest::newRow("inhibit is a conjunction")
            << QStringLiteral("inhibit-gate") << QJsonObject() << QStringList{A, B}
            << table([](bool a, bool b, bool) { return a && b; });
        QTest::newRow("or") << QStringLiteral("or-gate") << QJsonObject() << QStringList{A, C}
                            << table([](bool a, bool, bool c) { return a || c; });
        QTest::newRow("xor, parity")
            << QStringLiteral("xor-gate") << QJsonObject() << QStringList{A, B, C}
            << table([](bool a, bool b, bool c) { return a ^ b ^ c; });
        QTest::newRow("xor, repeated input cancels")
            << QStringLiteral("xor-gate") << QJsonObject() << QStringList{A, A} << F;
        QTest::newRow("vote, no k is or")
            << QStringLiteral("vote-gate") << QJsonObject() << QStringList{A, B, C}
            << table([](bool a, bool b, bool c) { return a || b || c; });
        QTest::newRow("vote 2 of 3")
            << QStringLiteral("vote-gate") << k(2) << QStringList{A, B, C}
            << table([](bool a, bool b, bool c) { return a + b + c >= 2; });
        QTest::newRow("vote k = n is and")
            << QStringLiteral("vote-gate") << k(3) << QStringList{A, B, C}
            << table([](bool a, bool b, bool c) { return a && b && c; });
        QTest::newRow("vote k > n")
            << QStringLiteral("vote-gate") << k(4) << QStringList{A, B, C} << F;
        QTest::newRow("vote k = 0")
            << QStringLiteral("vote-gate") << k(0) << QStringList{A, B} << T;
        QTest::newRow("vote k < 0, no inputs")
            << QStringLiteral("vote-gate") << k(-3) << QStringList{} << T;
        QTest::newRow("vote, no inputs")
            << QStringLiteral("vote-gate") << QJsonObject() << QStringList{} << F;
        QTest::newRow("vote, fractional k reads 1")
            << QStringLiteral("vote-gate") << k(2.5) << QStringList{A, B}
            << table([](bool a, bool b, bool) { return a || b; });
        QTest::newRow("vote, text k reads 1")
            << QStringLiteral("vote-gate") << k(QStringLiteral("2")) << QStringList{A, B}
            << table([](bool a, bool b, bool) { return a || b; });
        QTest::newRow("vote, k beyond 32 bits reads 1")
            << QStringLiteral("vote-gate") << k(4294967298.0) << QStringList{A, B}
            << table([](bool a, bool b, bool) { return a || b; });
        QTest::newRow("vote, repeated input counts twice")
            << QStringLiteral("vote-gate") << k(2) << QStringList{A, A, B}
            << table([](bool a, bool, bool) { return a; });
        QTest::newRow("logicGate overrides type")
            << QStringLiteral("widget")
            << QJsonObject{{QStringLiteral("logicGate"), QStringLiteral("and-gate")}}
            << QStringList{A, B} << table([](bool a, bool b, bool) { return a && b; });
        QTest::newRow("empty logicGate keeps type")
            << QStringLiteral("or-gate") << QJsonObject{{QStringLiteral("logicGate"), QString()}}
            << QStringList{A, B} << table([](bool a, bool b, bool) { return a || b; });
    }

    void gateKinds()
    {
        QFETCH(QString, kind);
        QFETCH(QJsonObject, data);
        QFETCH(QStringList, children);
        QFETCH(int, truthTable);

        TreeDocument doc;
        doc.events({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
        doc.gateOver(QStringLiteral("top"), kind, children, data);
        FaultTreeAnalyzer analyzer;
        analyzer.loadGraph(QJsonDocument::fromJson(doc.text().toUtf8()));
        const qdd::Bdd f = analyzer.buildBdd(analyzer.nodes().value(QStringLiteral("top")));
        const QStringList names{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
        for (std::uint32_t m = 0; m < 8; ++m)
            QVERIFY2(evaluateBdd(analyzer, f, names, m) == bool(truthTable >> m & 1),
                     qPrintable(QStringLiteral("assignment %1").arg(m)));
    }

    void unsupportedGate_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("empty type") << QString();
        QTest::newRow("capitals") << QStringLiteral("AND-GATE");
    }

    void unsupportedGate()
    {
        QFETCH(QString, type);
        TreeDocument doc;
        doc.events({QStringLiteral("A")})
            .gateOver(QStringLiteral("g"), type, {QStringLiteral("A")});
        FaultTreeAnalyzer analyzer;
        analyzer.loadGraph(QJsonDocument::fromJson(doc.text().toUtf8()));
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Unsupported gate type: \"%1\"").arg(type)));
        const qdd::Bdd f = analyzer.buildBdd(analyzer.nodes().value(QStringLiteral("g")));
        QVERIFY(f.isZero());
        QVERIFY(analyzer.eventRecords().contains(QStringLiteral("A")));
    }

    void voteMatchesCounting()
    {
        // 16 inputs, 5 of them repeated: the threshold counts occurrences.
        TreeDocument doc;
        QStringList names, children;
        for (int i = 0; i < 11; ++i)
            names.append(QStringLiteral("V%1").arg(i));
        doc.events(names);
        children = names;
        children << names.mid(0, 5);
        doc.gateOver(QStringLiteral("top"), QStringLiteral("vote-gate"), children,
                     {{QStringLiteral("k"), 7}});
        FaultTreeAnalyzer analyzer;
        analyzer.loadGraph(QJsonDocument::fromJson(doc.text().toUtf8()));
        const qdd::Bdd f = analyzer.buildBdd(analyzer.nodes().value(QStringLiteral("top")));
        for (std::uint32_t m = 0; m < (1u << names.size()); ++m) {
            int occurrences = 0;
            for (const QString &child : children)
                occurrences += (m >> names.indexOf(child)) & 1u;
            QCOMPARE(evaluateBdd(analyzer, f, names, m), occurrences >= 7);
        }
    }

    void eventRecords()
    {
        const QString text = QStringLiteral(R"({"nodes":[
            {"id":"top","type":"and-gate"},
            {"id":"x1","type":"house-event","data":{"eventSn":"S","eventDescription":"first","unavailability":1.5}},
            {"id":"x2","type":"basic-event","data":{"eventSn":"S","eventDescription":"second","unavailability":0.3}},
            {"id":"plain","type":"undeveloped-event","data":{"unavailability":"0.4"}},
            {"id":"numbered","type":"conditional-event","data":{"eventSn":12,"unavailability":-0.2}},
            {"id":"gatey","type":"basic-event","data":{"logicGate":"or-gate","eventDescription":"d"}}],
          "edges":[{"source":"top","target":"x1"},{"source":"top","target":"x2"},
                   {"source":"top","target":"plain"},{"source":"top","target":"numbered"},
                   {"source":"top","target":"gatey"},{"source":"gatey","target":"plain"}]})");
        FaultTreeAnalyzer analyzer;
        analyzer.loadGraph(QJsonDocument::fromJson(text.toUtf8()));
        const qdd::Bdd f = analyzer.buildBdd(analyzer.nodes().value(QStringLiteral("top")));

        QCOMPARE(analyzer.eventRecords().keys(),
                 (QStringList{QStringLiteral("S"), QStringLiteral("gatey"),
                              QStringLiteral("numbered"), QStringLiteral("plain")}));
        QCOMPARE(analyzer.eventVariables().size(), std::size_t(4));
        const EventRecord s = analyzer.eventRecords().value(QStringLiteral("S"));
        QCOMPARE(s.eventDescription, QStringLiteral("first"));
        QCOMPARE(s.nodeType, QStringLiteral("house-event"));
        QCOMPARE(s.probability, 1.5);
        const EventRecord plain = analyzer.eventRecords().value(QStringLiteral("plain"));
        QCOMPARE(plain.eventDescription, QStringLiteral("plain"));
        QCOMPARE(plain.probability, 0.0);
        QCOMPARE(analyzer.eventRecords().value(QStringLiteral("numbered")).probability, -0.2);
        QCOMPARE(analyzer.eventRecords().value(QStringLiteral("gatey")).nodeType,
                 QStringLiteral("basic-event"));

        // One shared variable: the conjunction has four variables, in first-meeting order.
        QCOMPARE(f.nodeCount(), std::size_t(5));
        QCOMPARE(analyzer.variableName(24), QStringLiteral("S"));
        QCOMPARE(analyzer.variableName(25), QStringLiteral("plain"));
        QCOMPARE(analyzer.variableName(26), QStringLiteral("numbered"));
        QCOMPARE(analyzer.variableName(27), QStringLiteral("gatey"));
        QCOMPARE(analyzer.variableName(0), QStringLiteral("var_0"));
        QCOMPARE(analyzer.variableName(28), QStringLiteral("var_28"));
        for (const auto &[key, variable] : analyzer.eventVariables())
            QCOMPARE(analyzer.variableName(variable.topVar()), QString::fromStdString(key));
    }

    void variablesKeepGrowingAcrossRuns()
    {
        const QString text = TreeDocument()
                                 .events({QStringLiteral("A"), QStringLiteral("B")})
                                 .gateOver(QStringLiteral("g"), QStringLiteral("or-gate"),
                                           {QStringLiteral("A"), QStringLiteral("B")})
                                 .text();
        FaultTreeAnalyzer analyzer;
        analyzer.analyze(text);
        QCOMPARE(analyzer.variableName(24), QStringLiteral("A"));
        analyzer.analyze(text);
        QCOMPARE(analyzer.variableName(24), QStringLiteral("var_24"));
        const unsigned first = analyzer.eventVariables().at("A").topVar();
        QVERIFY(first >= 26);
        QCOMPARE(analyzer.variableName(first), QStringLiteral("A"));
    }

    void sharedSubtreesAreTranslatedOnce()
    {
        // Forty levels of diamonds: translated per visit this would take 2^40 steps.
        TreeDocument doc;
        doc.events({QStringLiteral("A"), QStringLiteral("B")});
        doc.gateOver(QStringLiteral("L0"), QStringLiteral("or-gate"),
                     {QStringLiteral("A"), QStringLiteral("B")});
        for (int i = 1; i <= 40; ++i) {
            const QString below = QStringLiteral("L%1").arg(i - 1);
            doc.gateOver(QStringLiteral("L%1").arg(i),
                         i % 2 ? QStringLiteral("and-gate") : QStringLiteral("or-gate"),
                         {below, below});
        }
        FaultTreeAnalyzer analyzer;
        analyzer.loadGraph(QJsonDocument::fromJson(doc.text().toUtf8()));
        const qdd::Bdd f = analyzer.buildBdd(analyzer.findTopEvent());
        const QStringList names{QStringLiteral("A"), QStringLiteral("B")};
        for (std::uint32_t m = 0; m < 4; ++m)
            QCOMPARE(evaluateBdd(analyzer, f, names, m), m != 0);
    }

    void cycles_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("node");
        QTest::newRow("two gates")
            << TreeDocument()
                   .events({QStringLiteral("e")})
                   .gateOver(QStringLiteral("top"), QStringLiteral("or-gate"),
                             {QStringLiteral("a")})
                   .gateOver(QStringLiteral("a"), QStringLiteral("and-gate"),
                             {QStringLiteral("e"), QStringLiteral("b")})
                   .gateOver(QStringLiteral("b"), QStringLiteral("or-gate"), {QStringLiteral("a")})
                   .text()
            << QStringLiteral("a");
        QTest::newRow("self edge below the top")
            << TreeDocument()
                   .gateOver(QStringLiteral("top"), QStringLiteral("or-gate"),
                             {QStringLiteral("s")})
                   .gateOver(QStringLiteral("s"), QStringLiteral("and-gate"), {QStringLiteral("s")})
                   .text()
            << QStringLiteral("s");
    }

    void cycles()
    {
        QFETCH(QString, document);
        QFETCH(QString, node);
        FaultTreeAnalyzer analyzer;
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral("^Fault tree analysis failed:")));
        const QVariantMap result = analyzer.analyze(document);
        QCOMPARE(result.keys(), QStringList{QStringLiteral("error")});
        QCOMPARE(result.value(QStringLiteral("error")).toString(),
                 QStringLiteral("Analysis failed: Fault tree contains a cycle through node \"%1\".")
                     .arg(node));
    }
};

QTEST_GUILESS_MAIN(tst_Encoding)
#include "tst_encoding.moc"
