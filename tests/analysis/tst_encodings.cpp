// The preprocessed encoding of coherent trees against the plain one and against exact
// values: random trees with shared events and gates, modules, constants, votes, inhibit
// and unsupported gates and repeated edges give the same cut sets and path sets, and every
// probability and importance value within 1e-12 relative of an exact evaluation of the
// tree's truth tables (big-integer dyadic arithmetic, no rounding); builds that cross the
// kernel's reordering trigger, and gates evaluated through scratch encodings, give the same
// answer; the same document gives the same answer however often and after whatever.
#include "ExactProbability.h"
#include "TreeFixtures.h"

#include "analysis/FaultTreeAnalyzer.h"
#include "kernel/Manager.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <map>

namespace {

// A random coherent tree: gates over events and earlier gates; some gates are constants
// (an and or or without inputs), some votes with any threshold, some inhibit or of a kind
// the encoding does not know (false); events are shared across gates and some appear
// under two node ids with one eventSn; some edges are repeated.
struct CoherentTree
{
    struct Gate
    {
        QString type;
        int k = 1;
        std::vector<int> children; // < 0: event node ~c; >= 0: gate
    };
    int events = 0;
    std::vector<double> p;
    std::vector<bool> twin;
    std::vector<Gate> gates; // the last one is the top

    static CoherentTree make(quint32 seed, int events, int gateCount)
    {
        QRandomGenerator random(seed);
        CoherentTree tree;
        tree.events = events;
        for (int e = 0; e < events; ++e) {
            // Probabilities across many magnitudes, some tiny, so that differences and
            // cancellations show.
            const double exponent = -0.3 - 6.0 * random.generateDouble();
            tree.p.push_back(std::pow(10.0, exponent));
            tree.twin.push_back(random.bounded(4) == 0);
        }
        std::vector<bool> used(std::size_t(gateCount), false);
        const QStringList kinds{"and-gate", "or-gate", "or-gate", "vote-gate", "and-gate",
                                "inhibit-gate"};
        for (int g = 0; g < gateCount; ++g) {
            Gate gate;
            const quint32 pick = random.bounded(40);
            gate.type = pick == 0 ? QStringLiteral("transfer-gate") : kinds.at(random.bounded(6));
            const int fanIn = pick == 1 ? 0 : 1 + int(random.bounded(4));
            for (int c = 0; c < fanIn; ++c) {
                if (g > 0 && random.bounded(5) < 2) {
                    const int child = int(random.bounded(g));
                    gate.children.push_back(child);
                    used[std::size_t(child)] = true;
                } else {
                    gate.children.push_back(~int(random.bounded(events)));
                }
                if (random.bounded(12) == 0)
                    gate.children.push_back(gate.children.back());
            }
            gate.k = int(random.bounded(-1, int(gate.children.size()) + 2));
            tree.gates.push_back(gate);
        }
        Gate top;
        top.type = random.bounded(3) ? QStringLiteral("or-gate") : QStringLiteral("and-gate");
        for (int g = 0; g < gateCount; ++g)
            if (!used[std::size_t(g)])
                top.children.push_back(g);
        top.children.push_back(~int(random.bounded(events)));
        tree.gates.push_back(top);
        return tree;
    }

    static QString eventSn(int e) { return QStringLiteral("E%1").arg(e); }
    static QString gateId(int g) { return QStringLiteral("G%1").arg(g); }

    QString document() const
    {
        TreeDocument doc;
        for (int e = 0; e < events; ++e) {
            doc.event(eventSn(e), {}, p[std::size_t(e)]);
            if (twin[std::size_t(e)])
                doc.event(eventSn(e) + "t", eventSn(e), p[std::size_t(e)]);
        }
        int edge = 0;
        for (std::size_t g = 0; g < gates.size(); ++g) {
            doc.gate(gateId(int(g)), gates[g].type, QJsonObject{{"k", gates[g].k}});
            for (const int c : gates[g].children) {
                const bool viaTwin = c < 0 && twin[std::size_t(~c)] && (edge++ % 2);
                doc.edge(gateId(int(g)),
                         c >= 0 ? gateId(c) : eventSn(~c) + (viaTwin ? QString("t") : QString()));
            }
        }
        return doc.text();
    }

    bool value(int gate, std::uint32_t assignment) const
    {
        const Gate &g = gates[std::size_t(gate)];
        int count = 0;
        for (const int c : g.children)
            count += (c >= 0 ? value(c, assignment) : (assignment >> ~c) & 1u) ? 1 : 0;
        const int n = int(g.children.size());
        if (g.type == QLatin1String("and-gate") || g.type == QLatin1String("inhibit-gate"))
            return count == n;
        if (g.type == QLatin1String("or-gate"))
            return count > 0;
        if (g.type == QLatin1String("vote-gate"))
            return count >= g.k;
        return false;
    }
};

double valueOf(const QVariantList &list, const QString &eventSn, const char *key)
{
    for (const QVariant &item : list) {
        const QVariantMap entry = item.toMap();
        if (entry.value("eventSn").toString() == eventSn)
            return entry.value(key).toDouble();
    }
    return std::nan("");
}

bool close(double a, double b)
{
    if (a == b)
        return true;
    return std::fabs(a - b) <= 1e-12 * std::max(std::fabs(a), std::fabs(b));
}

// The two answers agree: the same keys, cut sets and path sets, and every value within
// 1e-12 relative.
void compareAnswers(const QVariantMap &a, const QVariantMap &b)
{
    QCOMPARE(a.keys(), b.keys());
    QVERIFY2(!a.contains("error"), qPrintable(a.value("error").toString()));
    QCOMPARE(a.value("minimalCutSets").toList(), b.value("minimalCutSets").toList());
    QCOMPARE(a.value("minimalPathSets").toList(), b.value("minimalPathSets").toList());
    for (const char *key : {"eventProbabilities", "structuralImportance", "probabilityImportance",
                            "criticalityImportance", "fussellVeselyImportance"}) {
        const QVariantList la = a.value(key).toList();
        const QVariantList lb = b.value(key).toList();
        QCOMPARE(la.size(), lb.size());
        const char *field = QByteArray(key) == "eventProbabilities" ? "probability" : "importance";
        for (const QVariant &item : la) {
            const QString sn = item.toMap().value("eventSn").toString();
            const double x = item.toMap().value(field).toDouble();
            const double y = valueOf(lb, sn, field);
            QVERIFY2(close(x, y), qPrintable(QStringLiteral("%1 of %2: %3 against %4")
                                                 .arg(key, sn)
                                                 .arg(x, 0, 'g', 17)
                                                 .arg(y, 0, 'g', 17)));
        }
    }
}

QVariantMap quietly(FaultTreeAnalyzer &analyzer, const QString &text, bool pathSets = true)
{
    QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QVariantMap result = analyzer.analyze(text, pathSets);
    qInstallMessageHandler(previous);
    return result;
}

} // namespace

class tst_Encodings : public QObject
{
    Q_OBJECT

private slots:
    void againstPlainAndExact_data();
    void againstPlainAndExact();
    void reorderingKeepsTheAnswer_data() { againstPlainAndExact_data(); }
    void reorderingKeepsTheAnswer();
    void reorderingHappened();
    void scratchEncodingsKeepTheAnswer_data() { againstPlainAndExact_data(); }
    void scratchEncodingsKeepTheAnswer();
    void scratchEncodingOfALongChain();
    void sameAnswerEveryTime();

private:
    int m_reorderedRows = 0;
};

void tst_Encodings::againstPlainAndExact_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed = 1; seed <= 50; ++seed)
        QTest::addRow("seed %u", seed) << seed;
}

void tst_Encodings::againstPlainAndExact()
{
    QFETCH(quint32, seed);
    const CoherentTree tree = CoherentTree::make(seed, 4 + int(seed % 9), 3 + int(seed % 17));
    const QString text = tree.document();
    FaultTreeAnalyzer analyzer;
    const QVariantMap preprocessed = quietly(analyzer, text);
    analyzer.chooseVariableOrder = false;
    const QVariantMap plain = quietly(analyzer, text);
    compareAnswers(preprocessed, plain);

    // Exact values from the truth tables of the top and of every gate.
    const int n = tree.events;
    std::vector<exact::Dyadic> p, half;
    for (int e = 0; e < n; ++e) {
        p.push_back(exact::Dyadic::of(tree.p[std::size_t(e)]));
        half.push_back(exact::Dyadic::of(0.5));
    }
    const int top = int(tree.gates.size()) - 1;
    const exact::Table topTable =
        exact::tableOf(n, [&](std::uint32_t a) { return tree.value(top, a); });
    const QVariantList probabilities = preprocessed.value("eventProbabilities").toList();
    for (int g = 0; g <= top; ++g) {
        const exact::Table table =
            exact::tableOf(n, [&](std::uint32_t a) { return tree.value(g, a); });
        const double value = valueOf(probabilities, CoherentTree::gateId(g), "probability");
        QVERIFY2(exact::relativelyClose(value, exact::probability(table, p), 1e-12),
                 qPrintable(CoherentTree::gateId(g)));
    }
    const QVariantList birnbaum = preprocessed.value("probabilityImportance").toList();
    const QVariantList structural = preprocessed.value("structuralImportance").toList();
    const QVariantList criticality = preprocessed.value("criticalityImportance").toList();
    for (int e = 0; e < n; ++e) {
        const QString sn = CoherentTree::eventSn(e);
        const double s = valueOf(structural, sn, "importance");
        if (std::isnan(s))
            continue; // not below the top
        QVERIFY2(exact::relativelyClose(s, exact::birnbaum(topTable, half, e), 1e-12),
                 qPrintable("structural " + sn));
        QVERIFY(s >= 0.0 && s <= 1.0);
        if (birnbaum.isEmpty())
            continue; // P(top) = 0
        const double b = valueOf(birnbaum, sn, "importance");
        QVERIFY2(exact::relativelyClose(b, exact::birnbaum(topTable, p, e), 1e-12),
                 qPrintable("Birnbaum " + sn));
        QVERIFY(b >= 0.0 && b <= 1.0);
        const double c = valueOf(criticality, sn, "importance");
        QVERIFY(c >= 0.0 && c <= 1.0);
    }
}

void tst_Encodings::reorderingKeepsTheAnswer()
{
    QFETCH(quint32, seed);
    const CoherentTree tree = CoherentTree::make(seed, 6 + int(seed % 7), 8 + int(seed % 13));
    const QString text = tree.document();
    FaultTreeAnalyzer plain;
    const QVariantMap expected = quietly(plain, text);
    FaultTreeAnalyzer reordering;
    reordering.reorderThreshold = 8;
    const QVariantMap reordered = quietly(reordering, text);
    compareAnswers(reordered, expected);
    if (reordering.manager().reorderings() > 0)
        ++m_reorderedRows;
}

void tst_Encodings::reorderingHappened()
{
    // Many of the trees above are large enough for the low threshold to sift them.
    QVERIFY2(m_reorderedRows >= 15, qPrintable(QString::number(m_reorderedRows)));
}

void tst_Encodings::scratchEncodingsKeepTheAnswer()
{
    QFETCH(quint32, seed);
    const CoherentTree tree = CoherentTree::make(seed, 6 + int(seed % 7), 8 + int(seed % 13));
    const QString text = tree.document();
    FaultTreeAnalyzer combined;
    const QVariantMap expected = quietly(combined, text);
    // No combination step may make a node: every gate the rewriting left aside is encoded
    // anew, in scratch encodings inside scratch encodings.
    FaultTreeAnalyzer scratch;
    scratch.gateStepNodes = 1;
    compareAnswers(quietly(scratch, text), expected);
}

void tst_Encodings::scratchEncodingOfALongChain()
{
    // G0 = E0 or G1, G1 = E1 or G2, ...: the rewriting folds the whole chain into the top,
    // and no gate below it may be combined, so each is valued from a scratch encoding; a
    // scratch encoding that rewrote its chain again would nest one more level per gate and
    // lend the budget away level by level.
    constexpr int kGates = 40;
    TreeDocument doc;
    for (int g = 0; g < kGates; ++g) {
        doc.event(QStringLiteral("E%1").arg(g), {}, 0.01 + 0.001 * g);
        doc.gateOver(QStringLiteral("G%1").arg(g), QStringLiteral("or-gate"),
                     {QStringLiteral("E%1").arg(g), g + 1 < kGates
                                                        ? QStringLiteral("G%1").arg(g + 1)
                                                        : QStringLiteral("E%1").arg(kGates)});
    }
    doc.event(QStringLiteral("E%1").arg(kGates), {}, 0.5);
    FaultTreeAnalyzer analyzer;
    analyzer.gateStepNodes = 1;
    const QVariantMap answer = quietly(analyzer, doc.text(), false);
    QVERIFY2(!answer.contains("error"), qPrintable(answer.value("error").toString()));
    // The first gate's scratch encoding keeps every gate below it, so it values them all.
    QCOMPARE(analyzer.scratchEncodings(), std::size_t(1));
    const QVariantList probabilities = answer.value("eventProbabilities").toList();
    const exact::Dyadic one = exact::Dyadic::of(1.0);
    exact::Dyadic none = exact::Dyadic::of(0.5); // P(no event below G_g)
    for (int g = kGates - 1; g >= 0; --g) {
        none = none * (one - exact::Dyadic::of(0.01 + 0.001 * g));
        const double value = valueOf(probabilities, QStringLiteral("G%1").arg(g), "probability");
        QVERIFY2(exact::relativelyClose(value, one - none, 1e-12),
                 qPrintable(QStringLiteral("G%1: %2").arg(g).arg(value, 0, 'g', 17)));
    }
}

void tst_Encodings::sameAnswerEveryTime()
{
    const QString text = CoherentTree::make(7, 12, 30).document();
    FaultTreeAnalyzer analyzer;
    analyzer.reorderThreshold = 8;
    const QVariantMap first = quietly(analyzer, text);
    QVERIFY(!first.contains("error"));
    // Again on the same analyzer, on one that ran other trees first (other variable
    // indices, another order left in its manager), and with reorderings on the way.
    QCOMPARE(quietly(analyzer, text), first);
    FaultTreeAnalyzer other;
    other.reorderThreshold = 8;
    for (quint32 seed = 20; seed < 25; ++seed)
        quietly(other, CoherentTree::make(seed, 10, 20).document());
    QCOMPARE(quietly(other, text), first);
    QCOMPARE(quietly(other, text), first);
}

QTEST_GUILESS_MAIN(tst_Encodings)
#include "tst_encodings.moc"
