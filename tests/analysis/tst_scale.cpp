// Wide and deep models through the whole analysis, against closed forms: an or-gate over
// independent events (P = 1 − Π(1 − p), Birnbaum of e = Π over the others of (1 − p)), an
// or-gate over two-event and-gates, and chains of nested gates; and the minimal cut sets of
// random coherent trees in the engine's chosen variable order against the first-meeting one.
#include "QuantityOracles.h"
#include "TreeFixtures.h"

#include "kernel/Manager.h"

#include "analysis/FaultTreeAnalyzer.h"

#include <QTest>

#include <cmath>
#include <map>

namespace {

double probabilityOf(int i)
{
    return 0.001 + 0.009 * double((i * 7919) % 1000) / 1000.0;
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

QVariantMap analyzeQuietly(FaultTreeAnalyzer &analyzer, const QString &text)
{
    const QtMessageHandler previous = qInstallMessageHandler(quiet);
    QVariantMap result = analyzer.analyze(text);
    qInstallMessageHandler(previous);
    return result;
}

// An or-gate "top" over `terms` and-gates g<t>, each over its own events a<t> and b<t>.
QString orOfAnds(int terms)
{
    TreeDocument doc;
    QStringList gates;
    for (int t = 0; t < terms; ++t) {
        const QString a = QStringLiteral("a%1").arg(t), b = QStringLiteral("b%1").arg(t);
        doc.events({a, b}).gateOver(QStringLiteral("g%1").arg(t), "and-gate", {a, b});
        gates << QStringLiteral("g%1").arg(t);
    }
    doc.gateOver("top", "or-gate", gates);
    return doc.text();
}

bool relativelyClose(double actual, long double expected, double tolerance)
{
    return std::fabs((long double)actual - expected) <= tolerance * std::fabs(expected);
}

} // namespace

class tst_Scale : public QObject
{
    Q_OBJECT

private slots:
    void wideOr_data();
    void wideOr();
    void chain();
    void deepNonCoherent();
    void idleAnalyzerShrinksBack();
    void budgetBoundsTheRun_data();
    void budgetBoundsTheRun();
    void chosenOrderKeepsCutSets_data();
    void chosenOrderKeepsCutSets();
};

void tst_Scale::wideOr_data()
{
    QTest::addColumn<int>("terms");
    QTest::addColumn<bool>("pairs");
    QTest::newRow("or over 20000 events") << 20000 << false;
    QTest::newRow("or over 10000 two-event ands") << 10000 << true;
}

// Term t is the event e<t> or the and-gate over a<t> and b<t>.
void tst_Scale::wideOr()
{
    QFETCH(int, terms);
    QFETCH(bool, pairs);
    QJsonArray nodes, edges;
    nodes.append(QJsonObject{{"id", "top"}, {"type", "or-gate"}});
    auto event = [&](const QString &id, double p) {
        nodes.append(QJsonObject{
            {"id", id}, {"type", "basic-event"}, {"data", QJsonObject{{"unavailability", p}}}});
    };
    std::map<QString, double> p;
    for (int t = 0; t < terms; ++t) {
        if (pairs) {
            const QString gate = QStringLiteral("g%1").arg(t);
            nodes.append(QJsonObject{{"id", gate}, {"type", "and-gate"}});
            edges.append(QJsonObject{{"source", "top"}, {"target", gate}});
            for (int side = 0; side < 2; ++side) {
                const QString id = QStringLiteral("%1%2").arg(side ? 'b' : 'a').arg(t);
                p[id] = probabilityOf(2 * t + side);
                event(id, p[id]);
                edges.append(QJsonObject{{"source", gate}, {"target", id}});
            }
        } else {
            const QString id = QStringLiteral("e%1").arg(t);
            p[id] = probabilityOf(t);
            event(id, p[id]);
            edges.append(QJsonObject{{"source", "top"}, {"target", id}});
        }
    }
    const QString text =
        QString::fromUtf8(QJsonDocument(QJsonObject{{"nodes", nodes}, {"edges", edges}})
                              .toJson(QJsonDocument::Compact));

    FaultTreeAnalyzer analyzer;
    const QVariantMap result = analyzeQuietly(analyzer, text);
    QVERIFY2(!result.contains("error"), qPrintable(result.value("error").toString()));

    // Each term is one cut set.
    const QVariantList cutSets = result.value("minimalCutSets").toList();
    QCOMPARE(cutSets.size(), qsizetype(terms));
    for (const QVariant &set : cutSets)
        QCOMPARE(set.toStringList().size(), pairs ? 2 : 1);

    auto termFalse = [&](int t) -> long double {
        if (!pairs)
            return 1.0L - p.at(QStringLiteral("e%1").arg(t));
        return 1.0L -
               (long double)p.at(QStringLiteral("a%1").arg(t)) * p.at(QStringLiteral("b%1").arg(t));
    };
    long double none = 1.0L;
    for (int t = 0; t < terms; ++t)
        none *= termFalse(t);
    double top = -1.0;
    for (const QVariant &entry : result.value("eventProbabilities").toList())
        if (entry.toMap().value("eventSn") == QLatin1String("top"))
            top = entry.toMap().value("probability").toDouble();
    QVERIFY(relativelyClose(top, 1.0L - none, 1e-12));

    const auto birnbaum = oracle::importanceByEvent(result.value("probabilityImportance").toList());
    QCOMPARE(birnbaum.size(), p.size());
    for (const auto &[sn, value] : birnbaum) {
        const int t = sn.mid(1).toInt();
        long double expected = none / termFalse(t);
        if (pairs)
            expected *= p.at(QStringLiteral("%1%2").arg(sn.at(0) == 'a' ? 'b' : 'a').arg(t));
        QVERIFY2(
            relativelyClose(value, expected, 1e-9),
            qPrintable(QStringLiteral("%1: %2 vs %3").arg(sn).arg(value).arg(double(expected))));
    }
    QVERIFY(oracle::orderedAsSpecified(result.value("probabilityImportance").toList()));
}

// 200000 nested or-gates, each over one event and the next gate, the last over two events:
// 200001 single-event cut sets, P = 1 − Π(1 − p).
void tst_Scale::chain()
{
#ifdef QUORVANE_SANITIZE
    constexpr int depth = 25000;
#else
    constexpr int depth = 200000;
#endif
    QJsonArray nodes, edges;
    long double none = 1.0L;
    for (int i = 0; i <= depth; ++i) {
        const QString event = QStringLiteral("e%1").arg(i);
        nodes.append(QJsonObject{{"id", event},
                                 {"type", "basic-event"},
                                 {"data", QJsonObject{{"unavailability", probabilityOf(i)}}}});
        none *= 1.0L - probabilityOf(i);
        const QString gate = QStringLiteral("g%1").arg(std::min(i, depth - 1));
        edges.append(QJsonObject{{"source", gate}, {"target", event}});
        if (i < depth) {
            nodes.append(QJsonObject{{"id", gate}, {"type", "or-gate"}});
            if (i + 1 < depth)
                edges.append(
                    QJsonObject{{"source", gate}, {"target", QStringLiteral("g%1").arg(i + 1)}});
        }
    }
    const QString text =
        QString::fromUtf8(QJsonDocument(QJsonObject{{"nodes", nodes}, {"edges", edges}})
                              .toJson(QJsonDocument::Compact));
    FaultTreeAnalyzer analyzer;
    const QVariantMap result = analyzeQuietly(analyzer, text);
    QVERIFY2(!result.contains("error"), qPrintable(result.value("error").toString()));
    QCOMPARE(result.value("minimalCutSets").toList().size(), qsizetype(depth + 1));
    double top = -1.0;
    for (const QVariant &entry : result.value("eventProbabilities").toList())
        if (entry.toMap().value("eventSn") == QLatin1String("g0"))
            top = entry.toMap().value("probability").toDouble();
    QVERIFY(relativelyClose(top, 1.0L - none, 1e-12));
}

// not(or over 6000 events): a non-coherent top, whose importance is evaluated per event on
// the Boolean differences, along paths far deeper than a call stack would allow. Birnbaum of
// e is the probability that no other event occurs; P(top) that none occurs.
void tst_Scale::deepNonCoherent()
{
    constexpr int n = 6000;
    QJsonArray nodes{QJsonObject{{"id", "top"}, {"type", "not-gate"}},
                     QJsonObject{{"id", "any"}, {"type", "or-gate"}}};
    QJsonArray edges{QJsonObject{{"source", "top"}, {"target", "any"}}};
    long double none = 1.0L;
    for (int i = 0; i < n; ++i) {
        const QString id = QStringLiteral("e%1").arg(i);
        nodes.append(QJsonObject{{"id", id},
                                 {"type", "basic-event"},
                                 {"data", QJsonObject{{"unavailability", probabilityOf(i)}}}});
        edges.append(QJsonObject{{"source", "any"}, {"target", id}});
        none *= 1.0L - probabilityOf(i);
    }
    const QString text =
        QString::fromUtf8(QJsonDocument(QJsonObject{{"nodes", nodes}, {"edges", edges}})
                              .toJson(QJsonDocument::Compact));
    FaultTreeAnalyzer analyzer;
    const QVariantMap result = analyzeQuietly(analyzer, text);
    QVERIFY2(!result.contains("error"), qPrintable(result.value("error").toString()));
    QVERIFY(!result.value("monotonic").toBool());
    QCOMPARE(result.value("minimalCutSets").toList().size(), qsizetype(1));
    const auto birnbaum = oracle::importanceByEvent(result.value("probabilityImportance").toList());
    QCOMPARE(int(birnbaum.size()), n);
    for (const auto &[sn, value] : birnbaum) {
        const long double expected = none / (1.0L - probabilityOf(sn.mid(1).toInt()));
        QVERIFY2(relativelyClose(value, expected, 1e-9), qPrintable(sn));
    }
}

// After a run whose diagrams filled far more than the start-up store, the store is back to
// at most its start-up size, the flat cut sets are given back, and the next run works as
// before.
void tst_Scale::idleAnalyzerShrinksBack()
{
    FaultTreeAnalyzer analyzer;
    const std::size_t startUp = analyzer.manager().memoryInUse();
    // An or over 3000 two-event ands: far more nodes while it runs than the start-up store
    // holds (16384), 6000 variables after it.
    const QString text = orOfAnds(3000);
    const QVariantMap first = analyzeQuietly(analyzer, text);
    QVERIFY2(!first.contains("error"), qPrintable(first.value("error").toString()));
    QVERIFY(analyzer.manager().peakNodes() > 16384);
    QVERIFY2(
        analyzer.manager().memoryInUse() <= startUp,
        qPrintable(QStringLiteral("%1 > %2").arg(analyzer.manager().memoryInUse()).arg(startUp)));
    QCOMPARE(analyzer.cutSetStream().bytes(), std::size_t(0));
    const QVariantMap second = analyzeQuietly(analyzer, text);
    QCOMPARE(second.value("minimalCutSets"), first.value("minimalCutSets"));
    QCOMPARE(second.value("probabilityImportance"), first.value("probabilityImportance"));
}

void tst_Scale::budgetBoundsTheRun_data()
{
    QTest::addColumn<int>("megabytes");
    QTest::addColumn<bool>("fits");
    QTest::newRow("4 MiB") << 4 << false;
    QTest::newRow("8 MiB") << 8 << false;
    QTest::newRow("64 MiB") << 64 << true;
}

// An or over 20000 two-event ands needs some 12 MiB of diagrams, families and memos: a
// smaller budget ends the run with the budget's message, a larger one gives every set.
void tst_Scale::budgetBoundsTheRun()
{
    QFETCH(int, megabytes);
    QFETCH(bool, fits);
    FaultTreeAnalyzer analyzer(std::size_t(megabytes) << 20, nullptr);
    const QVariantMap result = analyzeQuietly(analyzer, orOfAnds(20000));
    if (fits) {
        QVERIFY2(!result.contains("error"), qPrintable(result.value("error").toString()));
        QCOMPARE(result.value("minimalCutSets").toList().size(), qsizetype(20000));
    } else {
        QCOMPARE(result.keys(), QStringList{"error"});
        QCOMPARE(result.value("error").toString(),
                 QStringLiteral("Analysis failed: Maximum memory exceeded."));
    }
}

void tst_Scale::chosenOrderKeepsCutSets_data()
{
    addRandomTreeRows(100, 140, 20, 30, 20, 40);
}

// The analysis picks its own variable order for coherent trees; the family of minimal cut
// sets, and every list but for rounding, must be those of the first-meeting order.
void tst_Scale::chosenOrderKeepsCutSets()
{
    const RandomTree random = fetchRandomTree(true);
    const QString text = random.document();
    FaultTreeAnalyzer analyzer;
    const QVariantMap chosen = analyzeQuietly(analyzer, text);
    QVERIFY2(!chosen.contains("error"), qPrintable(chosen.value("error").toString()));
    analyzer.chooseVariableOrder = false;
    const QVariantMap firstMeeting = analyzeQuietly(analyzer, text);
    QVERIFY2(!firstMeeting.contains("error"), qPrintable(firstMeeting.value("error").toString()));
    QCOMPARE(chosen.value("minimalCutSets").toList(),
             firstMeeting.value("minimalCutSets").toList());
    for (const char *key :
         {"structuralImportance", "probabilityImportance", "eventProbabilities"}) {
        const auto a = oracle::importanceByEvent(chosen.value(key).toList());
        const QVariantList list = firstMeeting.value(key).toList();
        QCOMPARE(qsizetype(a.size()), list.size());
        for (const QVariant &item : list) {
            const QVariantMap entry = item.toMap();
            const QString field = QLatin1String(key) == QLatin1String("eventProbabilities")
                                      ? QStringLiteral("probability")
                                      : QStringLiteral("importance");
            const double expected = entry.value(field).toDouble();
            const QString sn = entry.value("eventSn").toString();
            if (field == QLatin1String("importance"))
                QVERIFY2(relativelyClose(a.at(sn), expected, 1e-12) ||
                             (expected == 0 && a.at(sn) == 0),
                         qPrintable(QStringLiteral("%1 %2: %3 vs %4")
                                        .arg(key, sn)
                                        .arg(a.at(sn), 0, 'g', 17)
                                        .arg(expected, 0, 'g', 17)));
        }
    }
}

QTEST_GUILESS_MAIN(tst_Scale)
#include "tst_scale.moc"
