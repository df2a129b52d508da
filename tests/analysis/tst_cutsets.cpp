// Minimal cut sets and prime implicants: against brute-force oracles on random trees, and
// the ordering rules of the returned list.
#include "TreeFixtures.h"
#include "analysis/FaultTreeAnalyzer.h"

#include <QtTest>

Q_DECLARE_METATYPE(QList<QStringList>)

namespace {

QVariantList listOf(const QList<QStringList> &sets)
{
    QVariantList list;
    for (const QStringList &set : sets)
        list.append(QVariant(set));
    return list;
}

// Runs step with the engine's progress lines silenced.
template <typename Step> auto quietly(Step step)
{
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    auto result = step();
    qInstallMessageHandler(previous);
    return result;
}

QVariantMap analyzeQuietly(FaultTreeAnalyzer &analyzer, const QString &document)
{
    return quietly([&] { return analyzer.analyze(document); });
}

} // namespace

class tst_CutSets : public QObject
{
    Q_OBJECT

private slots:
    void randomCoherentTrees_data() { addRandomTreeRows(1, 61, 4, 7, 3, 9); }

    void randomCoherentTrees()
    {
        const RandomTree tree = fetchRandomTree(true);
        const int events = tree.eventCount;
        FaultTreeAnalyzer analyzer;
        const QVariantMap result = analyzeQuietly(analyzer, tree.document());
        QVERIFY2(!result.contains(QStringLiteral("error")),
                 qPrintable(result.value(QStringLiteral("error")).toString()));
        QVERIFY(result.value(QStringLiteral("monotonic")).toBool());
        const auto f = [&](std::uint32_t m) { return tree.evaluate(m); };
        QCOMPARE(result.value(QStringLiteral("minimalCutSets")).toList(),
                 sortedList(minimalCutSets(f, events)));
    }

    void largeFamilies_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {2u, 3u, 4u, 5u, 7u, 8u})
            QTest::addRow("seed %u", seed) << seed;
    }

    void largeFamilies()
    {
        // An and-gate over or-gates of events and event pairs: hundreds of cut sets of mixed
        // sizes with shared events, enough for the list to be sorted in radix passes.
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        constexpr int events = 18;
        TreeDocument doc;
        for (int e = 0; e < events; ++e)
            doc.event(RandomTree::eventName(e));
        std::vector<std::vector<std::vector<int>>> ors(6); // or -> terms -> events
        QStringList orIds;
        for (std::size_t o = 0; o < ors.size(); ++o) {
            const QString orId = QStringLiteral("or%1").arg(o);
            doc.gate(orId, QStringLiteral("or-gate"));
            orIds.append(orId);
            const int terms = 4 + random.bounded(3);
            for (int t = 0; t < terms; ++t) {
                std::vector<int> term{random.bounded(events)};
                if (random.bounded(2))
                    term.push_back(random.bounded(events));
                ors[o].push_back(term);
                if (term.size() == 1) {
                    doc.edge(orId, RandomTree::eventName(term[0]));
                } else {
                    const QString andId = orId + QStringLiteral("and%1").arg(t);
                    doc.gateOver(andId, QStringLiteral("and-gate"),
                                 {RandomTree::eventName(term[0]), RandomTree::eventName(term[1])});
                    doc.edge(orId, andId);
                }
            }
        }
        doc.gateOver(QStringLiteral("top"), QStringLiteral("and-gate"), orIds);
        const auto f = [&](std::uint32_t m) {
            return std::all_of(ors.begin(), ors.end(), [&](const auto &terms) {
                return std::any_of(terms.begin(), terms.end(), [&](const std::vector<int> &term) {
                    return std::all_of(term.begin(), term.end(),
                                       [&](int e) { return (m >> e) & 1u; });
                });
            });
        };
        FaultTreeAnalyzer analyzer;
        const QVariantList list =
            analyzeQuietly(analyzer, doc.text()).value(QStringLiteral("minimalCutSets")).toList();
        QVERIFY2(list.size() > 64, qPrintable(QString::number(list.size())));
        QCOMPARE(list, sortedList(minimalCutSets(f, events)));
    }

    void randomNonCoherentTrees_data() { addRandomTreeRows(100, 160, 3, 6, 3, 8); }

    void randomNonCoherentTrees()
    {
        const RandomTree tree = fetchRandomTree(false);
        const int events = tree.eventCount;
        FaultTreeAnalyzer analyzer;
        const QVariantMap result = analyzeQuietly(analyzer, tree.document());
        QVERIFY2(!result.contains(QStringLiteral("error")),
                 qPrintable(result.value(QStringLiteral("error")).toString()));
        const QVariantList list = result.value(QStringLiteral("minimalCutSets")).toList();
        const auto f = [&](std::uint32_t m) { return tree.evaluate(m); };

        // Each set implies the top event, and together they cover it.
        std::vector<bool> covered(1u << events, false);
        for (const QVariant &item : list) {
            const QStringList literals = item.toStringList();
            for (std::uint32_t m = 0; m < (1u << events); ++m) {
                bool satisfies = true;
                for (const QString &literal : literals) {
                    const bool negative = literal.startsWith(QChar(0x00AC));
                    const int e = literal.mid(negative ? 2 : 1).toInt();
                    if (bool((m >> e) & 1u) == negative)
                        satisfies = false;
                }
                if (satisfies) {
                    QVERIFY2(f(m), qPrintable(literals.join(QLatin1Char(','))));
                    covered[m] = true;
                }
            }
        }
        for (std::uint32_t m = 0; m < (1u << events); ++m)
            QVERIFY(covered[m] == f(m));

        // Exactly the family the branch recursion gives in the encoding's variable order.
        if (result.value(QStringLiteral("monotonic")).toBool())
            QCOMPARE(list, sortedList(minimalCutSets(f, events)));
        else
            QCOMPARE(list, sortedList(implicantRecursion(f, events, tree.firstMeetingOrder())));
    }

    void order_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QList<QStringList>>("expected");

        const QString A = QStringLiteral("A"), B = QStringLiteral("B");
        QTest::newRow("comma sorts before a digit")
            << TreeDocument()
                   .events({A, B, QStringLiteral("A1")})
                   .gateOver(QStringLiteral("ab"), QStringLiteral("and-gate"), {B, A})
                   .gateOver(QStringLiteral("top"), QStringLiteral("or-gate"),
                             {QStringLiteral("A1"), QStringLiteral("ab")})
                   .text()
            << QList<QStringList>{{A, B}, {QStringLiteral("A1")}};
        QTest::newRow("supersets absorbed")
            << TreeDocument()
                   .events({A, B, QStringLiteral("D")})
                   .gateOver(QStringLiteral("ab"), QStringLiteral("and-gate"), {A, B})
                   .gateOver(QStringLiteral("bd"), QStringLiteral("and-gate"),
                             {B, QStringLiteral("D")})
                   .gateOver(QStringLiteral("top"), QStringLiteral("or-gate"),
                             {A, QStringLiteral("ab"), QStringLiteral("bd")})
                   .text()
            << QList<QStringList>{{A}, {B, QStringLiteral("D")}};
        // X·Y + ¬X·Z, the and-gate over X and Y with its children in the given order.
        const auto xyOrNotXZ = [](const QStringList &xyChildren) {
            return TreeDocument()
                .events({QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")})
                .gateOver(QStringLiteral("xy"), QStringLiteral("and-gate"), xyChildren)
                .gateOver(QStringLiteral("nx"), QStringLiteral("not-gate"), {QStringLiteral("X")})
                .gateOver(QStringLiteral("nxz"), QStringLiteral("and-gate"),
                          {QStringLiteral("nx"), QStringLiteral("Z")})
                .gateOver(QStringLiteral("top"), QStringLiteral("or-gate"),
                          {QStringLiteral("xy"), QStringLiteral("nxz")})
                .text();
        };
        QTest::newRow("negation after plain names, no consensus set")
            << xyOrNotXZ({QStringLiteral("X"), QStringLiteral("Y")})
            << QList<QStringList>{{QStringLiteral("X"), QStringLiteral("Y")},
                                  {QStringLiteral("Z"), QStringLiteral("¬X")}};
        QTest::newRow("implicants follow the variable order")
            << xyOrNotXZ({QStringLiteral("Y"), QStringLiteral("X")})
            << QList<QStringList>{
                   {QStringLiteral("X"), QStringLiteral("Y")},
                   {QStringLiteral("Y"), QStringLiteral("Z"), QStringLiteral("¬X")},
                   {QStringLiteral("Z"), QStringLiteral("¬X"), QStringLiteral("¬Y")}};
        QTest::newRow("not of one event")
            << TreeDocument()
                   .events({A})
                   .gateOver(QStringLiteral("n"), QStringLiteral("not-gate"), {A})
                   .text()
            << QList<QStringList>{{QStringLiteral("¬A")}};
        QTest::newRow("CJK names after ASCII")
            << TreeDocument()
                   .events({QStringLiteral("泵"), QStringLiteral("Zed")})
                   .gateOver(QStringLiteral("top"), QStringLiteral("and-gate"),
                             {QStringLiteral("泵"), QStringLiteral("Zed")})
                   .text()
            << QList<QStringList>{{QStringLiteral("Zed"), QStringLiteral("泵")}};
        QTest::newRow("prefix followed by a blank")
            << TreeDocument()
                   .events({A, QStringLiteral("A B"), QStringLiteral("C")})
                   .gateOver(QStringLiteral("ac"), QStringLiteral("and-gate"),
                             {A, QStringLiteral("C")})
                   .gateOver(QStringLiteral("top"), QStringLiteral("or-gate"),
                             {QStringLiteral("ac"), QStringLiteral("A B")})
                   .text()
            << QList<QStringList>{{QStringLiteral("A B")}, {A, QStringLiteral("C")}};
        QTest::newRow("name holding a comma")
            << TreeDocument()
                   .events({A, QStringLiteral("A,B"), QStringLiteral("Z")})
                   .gateOver(QStringLiteral("az"), QStringLiteral("and-gate"),
                             {A, QStringLiteral("Z")})
                   .gateOver(QStringLiteral("top"), QStringLiteral("or-gate"),
                             {QStringLiteral("az"), QStringLiteral("A,B")})
                   .text()
            << QList<QStringList>{{QStringLiteral("A,B")}, {A, QStringLiteral("Z")}};
        QTest::newRow("prefix followed by a later character")
            << TreeDocument()
                   .events({A, QStringLiteral("AB"), QStringLiteral("C")})
                   .gateOver(QStringLiteral("ac"), QStringLiteral("and-gate"),
                             {A, QStringLiteral("C")})
                   .gateOver(QStringLiteral("top"), QStringLiteral("or-gate"),
                             {QStringLiteral("AB"), QStringLiteral("ac")})
                   .text()
            << QList<QStringList>{{A, QStringLiteral("C")}, {QStringLiteral("AB")}};
        QTest::newRow("empty eventSn sorts first")
            << TreeDocument()
                   .node(QStringLiteral("blank"), QStringLiteral("basic-event"),
                         {{QStringLiteral("eventSn"), QLatin1String("")}})
                   .events({B})
                   .gateOver(QStringLiteral("top"), QStringLiteral("and-gate"),
                             {B, QStringLiteral("blank")})
                   .text()
            << QList<QStringList>{{QString(), B}};
        QTest::newRow("constant true")
            << TreeDocument().gate(QStringLiteral("top"), QStringLiteral("and-gate")).text()
            << QList<QStringList>{{}};
        QTest::newRow("constant false")
            << TreeDocument().gate(QStringLiteral("top"), QStringLiteral("or-gate")).text()
            << QList<QStringList>{};
        QTest::newRow("shared eventSn is one literal")
            << TreeDocument()
                   .event(QStringLiteral("n1"), QStringLiteral("S"))
                   .event(QStringLiteral("n2"), QStringLiteral("S"))
                   .gateOver(QStringLiteral("top"), QStringLiteral("and-gate"),
                             {QStringLiteral("n1"), QStringLiteral("n2")})
                   .text()
            << QList<QStringList>{{QStringLiteral("S")}};
    }

    void order()
    {
        QFETCH(QString, document);
        QFETCH(QList<QStringList>, expected);
        FaultTreeAnalyzer analyzer;
        const QVariantMap result = analyzeQuietly(analyzer, document);
        QCOMPARE(result.value(QStringLiteral("minimalCutSets")).toList(), listOf(expected));

        // The run keeps no compact list; the step that makes it holds the same sets in the
        // same order there.
        QCOMPARE(analyzer.cutSetStream().setCount(), std::size_t(0));
        const bool implicants = !result.value(QStringLiteral("monotonic")).toBool();
        const QVariantList listed = quietly([&] {
            return analyzer.computeCutSets(analyzer.buildBdd(analyzer.topNode()), implicants);
        });
        QCOMPARE(listed, listOf(expected));
        const SetStream &sets = analyzer.cutSetStream();
        QCOMPARE(sets.setCount(), std::size_t(expected.size()));
        SetStream::Reader reader(sets);
        for (qsizetype s = 0; s < expected.size(); ++s) {
            QVERIFY(reader.next());
            QStringList set;
            for (std::size_t i = 0; i < reader.size(); ++i)
                set.append(sets.literals[reader.ids()[i]]);
            QCOMPARE(set, expected.at(s));
        }
        QVERIFY(!reader.next());
    }

    void sortsManySets()
    {
        // Names whose QString order differs from the variable order, many sets per literal:
        // the order of the list follows the joined texts alone.
        TreeDocument doc;
        QStringList ors;
        const QStringList letters{QStringLiteral("q"), QStringLiteral("B"), QStringLiteral("b1"),
                                  QStringLiteral("a")};
        for (int group = 0; group < 4; ++group) {
            QStringList members;
            for (int i = 0; i < 5; ++i)
                members.append(letters.at(group) + QString::number(9 - i));
            doc.events(members).gateOver(QStringLiteral("or%1").arg(group),
                                         QStringLiteral("or-gate"), members);
            ors.append(QStringLiteral("or%1").arg(group));
        }
        doc.gateOver(QStringLiteral("top"), QStringLiteral("and-gate"), ors);
        FaultTreeAnalyzer analyzer;
        const QVariantList list =
            analyzeQuietly(analyzer, doc.text()).value(QStringLiteral("minimalCutSets")).toList();
        QCOMPARE(list.size(), 625);
        QCOMPARE(list, sortedList(familyOf(list)));
    }
};

QTEST_GUILESS_MAIN(tst_CutSets)
#include "tst_cutsets.moc"
