// The Open-PSA report of small trees against closed forms and enumeration: products with
// their probabilities and contributions, the top-event probability, every importance factor
// of coherent and non-coherent trees, the infinite reduction worth, trees whose top cannot
// occur, and names that are not XML names. Every report is checked against the schema.
#include "MefFixtures.h"
#include "ReportReading.h"
#include "ReportSchema.h"
#include "interop/OpenPsaReport.h"
#include "interop/ReportBuilder.h"
#include "interop/XmlNames.h"

#include <QtTest>

#include <functional>

namespace {

const QByteArray kEvents = "<define-basic-event name=\"a\"><float value=\"0.1\"/>"
                           "</define-basic-event><define-basic-event name=\"b\">"
                           "<float value=\"0.2\"/></define-basic-event>"
                           "<define-basic-event name=\"c\"><float value=\"0\"/>"
                           "</define-basic-event>";

// The report of a document, analysed as the command line does.
// With listAsStrings, the answer's compact list is replaced by the list of strings it stands for.
QByteArray reportOfDocument(const QByteArray &document, const QString &top,
                            ReportSettings settings = {}, const AnalysisOptions &options = {},
                            bool listAsStrings = false)
{
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    FaultTreeAnalyzer analyzer;
    analyzer.keepTop = true;
    QVariantMap result = analyzer.analyze(QString::fromUtf8(document), options);
    qInstallMessageHandler(previous);
    if (listAsStrings)
        result.insert("minimalCutSets", result.value("minimalCutSets").toList());
    settings.top = top;
    OpenPsaReportData data = ReportBuilder::build(analyzer, result, settings);
    data.software = "Quorvane Desktop";
    data.version = "1.0";
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!OpenPsaReport::write(data, buffer))
        return {};
    return buffer.data();
}

QByteArray reportOf(const QByteArray &formula, const QByteArray &events = kEvents,
                    ReportSettings settings = {}, const AnalysisOptions &options = {},
                    bool listAsStrings = false)
{
    const MefTranslation translation = MefTranslator::translate(
        {{"m.xml", faultTree("<define-gate name=\"top\">" + formula + "</define-gate>", events)}},
        {});
    settings.missionTime = 8760;
    return reportOfDocument(translation.document, translation.top, settings, options,
                            listAsStrings);
}

// a or (b and d) or (b and not c) or not e: products of one and two literals.
const QByteArray kMixedOrders =
    "<or><event name=\"a\"/><and><event name=\"b\"/><event name=\"d\"/></and>"
    "<and><event name=\"b\"/><not><event name=\"c\"/></not></and>"
    "<not><event name=\"e\"/></not></or>";
const QByteArray kMixedEvents = "<define-basic-event name=\"a\"><float value=\"0.1\"/>"
                                "</define-basic-event><define-basic-event name=\"b\">"
                                "<float value=\"0.2\"/></define-basic-event>"
                                "<define-basic-event name=\"c\"><float value=\"0.3\"/>"
                                "</define-basic-event><define-basic-event name=\"d\">"
                                "<float value=\"0.4\"/></define-basic-event>"
                                "<define-basic-event name=\"e\"><float value=\"0.95\"/>"
                                "</define-basic-event>";

double factor(const ReportContent &report, const QString &event, const char *name)
{
    return report.importance.value(event).value(QLatin1String(name)).toDouble();
}

using Formula = std::function<bool(const QHash<QString, bool> &)>;
using Probabilities = QList<QPair<QString, double>>;

// P(formula) with every assignment of the events enumerated; fixed events keep their value.
double enumerate(const Formula &formula, const QList<QPair<QString, double>> &events,
                 const QHash<QString, bool> &fixed = {})
{
    long double total = 0;
    const int n = int(events.size());
    for (int mask = 0; mask < (1 << n); ++mask) {
        QHash<QString, bool> values;
        long double weight = 1;
        bool consistent = true;
        for (int i = 0; i < n; ++i) {
            const bool value = (mask >> i) & 1;
            const QString &name = events[i].first;
            if (fixed.contains(name)) {
                consistent = consistent && fixed.value(name) == value;
                values.insert(name, value);
                continue;
            }
            values.insert(name, value);
            weight *= value ? events[i].second : 1 - events[i].second;
        }
        if (consistent && formula(values))
            total += weight;
    }
    return double(total);
}

} // namespace

class tst_OpenPsaReport : public QObject
{
    Q_OBJECT

private slots:
    void orOfTwo()
    {
        const QByteArray text = reportOf("<or><event name=\"a\"/><event name=\"b\"/></or>");
        const ReportContent report = readReport(text);
        QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
        QCOMPARE(report.top, QStringLiteral("top"));
        QVERIFY(matchesPrinted(0.28, report.probability));
        QCOMPARE(report.declaredProducts, 2);
        QCOMPARE(report.distribution, QStringLiteral("2"));
        QCOMPARE(report.products, (QSet<QStringList>{{"a"}, {"b"}}));
        QVERIFY(text.contains("probability=\"0.1\" contribution=\"0.333333\""));
        QVERIFY(text.contains("<calculated-quantity name=\"Minimal Cut Sets\">"));
        // P(top | a) = 1, P(top | not a) = 0.2; and symmetrically for b.
        const double top = 0.28;
        QVERIFY(matchesPrinted(0.8, report.importance["a"].value("MIF").toString()));
        QVERIFY(matchesPrinted(0.1 * 0.8 / top, report.importance["a"].value("CIF").toString()));
        QVERIFY(matchesPrinted(0.1 / top, report.importance["a"].value("DIF").toString()));
        QVERIFY(matchesPrinted(1 / top, report.importance["a"].value("RAW").toString()));
        QVERIFY(matchesPrinted(top / 0.2, report.importance["a"].value("RRW").toString()));
        QVERIFY(matchesPrinted(top / 0.1, report.importance["b"].value("RRW").toString()));
        QCOMPARE(report.importance["b"].value("occurrence"), QStringLiteral("1"));
        QVERIFY_VALID_REPORT(text);
    }

    // The answer's compact list and the list of strings it stands for give the same report.
    void compactListReportsAsTheList_data()
    {
        QTest::addColumn<QByteArray>("formula");
        QTest::newRow("coherent") << QByteArray("<or><event name=\"a\"/><and><event name=\"b\"/>"
                                                "<event name=\"c\"/></and></or>");
        QTest::newRow("non-coherent") << kMixedOrders;
    }

    void compactListReportsAsTheList()
    {
        QFETCH(QByteArray, formula);
        qputenv("SOURCE_DATE_EPOCH", "1700000000");
        const QByteArray events = formula == kMixedOrders ? kMixedEvents : kEvents;
        const QByteArray compact = reportOf(formula, events);
        QCOMPARE(compact, reportOf(formula, events, {}, {}, true));
        qunsetenv("SOURCE_DATE_EPOCH");
        QVERIFY(compact.contains("<product "));
    }

    // A truncated family states its limits and the approximations over what it lists.
    void truncatedProducts()
    {
        AnalysisOptions options;
        options.truncation.limitOrder = 1;
        options.truncation.cutOff = 0.06;
        const QByteArray text = reportOf(kMixedOrders, kMixedEvents, {}, options);
        const ReportContent report = readReport(text);
        QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
        // a (0.1) is kept; not e (0.05) is below the cut-off, the pairs above the order.
        QCOMPARE(report.products, (QSet<QStringList>{{"a"}}));
        QCOMPARE(report.declaredProducts, 1);
        QVERIFY(text.contains("<product-order>1</product-order>"));
        QVERIFY(text.contains("<cut-off>0.06</cut-off>"));
        QVERIFY(text.contains("name=\"Rare-Event Approximation\" definition=\"Sum of the "
                              "probabilities of the listed products: 0.1\" "
                              "approximation=\"rare-event\""));
        QVERIFY(text.contains("products' probabilities: 0.1\" approximation=\"mcub\""));
        // The importance table holds the listed products' events.
        QCOMPARE(report.importance.keys(), QStringList{"a"});
        QVERIFY_VALID_REPORT(text);
    }

    // Products counted but not listed: their number, distribution and events, no product.
    void unlistedProducts()
    {
        AnalysisOptions options;
        options.includeCutSets = false;
        const QByteArray text = reportOf(kMixedOrders, kMixedEvents, {}, options);
        const ReportContent report = readReport(text);
        QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
        const ReportContent full = readReport(reportOf(kMixedOrders, kMixedEvents));
        QCOMPARE(report.declaredProducts, full.declaredProducts);
        QCOMPARE(report.distribution, full.distribution);
        QVERIFY(report.products.isEmpty());
        QVERIFY(!text.contains("<product "));
        QVERIFY(text.contains(QByteArray("<warning>The ") +
                              QByteArray::number(full.declaredProducts) +
                              " products were counted but not listed: not requested.</warning>"));
        QCOMPARE(report.probability, full.probability);
        QCOMPARE(report.importance.keys().size(), full.importance.keys().size());
        for (auto it = full.importance.cbegin(); it != full.importance.cend(); ++it)
            QCOMPARE(report.importance.value(it.key()).value("occurrence"),
                     it.value().value("occurrence"));
        QVERIFY_VALID_REPORT(text);
    }

    void andOfTwoWithAnIrrelevantEvent()
    {
        // c cannot matter: a and (b or (b and c)) = a and b.
        const QByteArray text =
            reportOf("<and><event name=\"a\"/><or><event name=\"b\"/><and><event name=\"b\"/>"
                     "<event name=\"c\"/></and></or></and>");
        const ReportContent report = readReport(text);
        QCOMPARE(report.products, (QSet<QStringList>{{"a", "b"}}));
        QVERIFY(matchesPrinted(0.02, report.probability));
        QCOMPARE(report.importance.keys().size(), 2);
        QVERIFY(!report.importance.contains("c"));
        QVERIFY(matchesPrinted(0.2 / 0.02, report.importance["a"].value("RAW").toString()));
        QVERIFY_VALID_REPORT(text);
    }

    // P(top | not x) is exactly 0 for both events of an and-gate, however the probabilities
    // round: the reduction worth is infinite, not a huge finite number.
    void reductionWorthOfAnAndGate_data()
    {
        QTest::addColumn<QByteArray>("events");
        QTest::addColumn<QString>("top");
        const QByteArray regression =
            "<define-basic-event name=\"A\"><float value=\"0.1\"/></define-basic-event>"
            "<define-basic-event name=\"B\"><float value=\"0.2\"/></define-basic-event>"
            "<define-basic-event name=\"C\"><float value=\"0.3\"/></define-basic-event>";
        QTest::newRow("regression: and of 0.1 and 0.3 beside an or") << regression << "T2";
        QByteArray many;
        for (int i = 0; i < 3; ++i)
            many += "<define-basic-event name=\"" + QByteArray(1, char('A' + i)) +
                    "\"><float value=\"" + QByteArray::number(0.1 + 0.07 * i, 'g', 17) +
                    "\"/></define-basic-event>";
        QTest::newRow("other probabilities") << many << "T2";
    }

    void reductionWorthOfAnAndGate()
    {
        QFETCH(QByteArray, events);
        QFETCH(QString, top);
        const MefTranslation translation = MefTranslator::translate(
            {{"m.xml", faultTree("<define-gate name=\"T1\"><or><basic-event name=\"A\"/>"
                                 "<basic-event name=\"B\"/></or></define-gate>"
                                 "<define-gate name=\"T2\"><and><basic-event name=\"A\"/>"
                                 "<basic-event name=\"C\"/></and></define-gate>",
                                 events)}},
            {top, 8760});
        const QByteArray text = reportOfDocument(translation.document, translation.top);
        const ReportContent report = readReport(text);
        QCOMPARE(report.importance.value("A").value("RRW"), QStringLiteral("INF"));
        QCOMPARE(report.importance.value("C").value("RRW"), QStringLiteral("INF"));
        QVERIFY_VALID_REPORT(text);
    }

    // Non-coherent trees: every factor from P(top | x) and P(top | not x), against the
    // enumeration of all assignments.
    void nonCoherentFactors_data()
    {
        QTest::addColumn<QByteArray>("formula");
        QTest::addColumn<QByteArray>("events");
        QTest::addColumn<Formula>("oracle");
        QTest::addColumn<Probabilities>("probabilities");

        // The regression model: a and not b, b xor c, 2 of c, d, e; c exponential over a
        // year, d a log-normal deviate by its mean.
        const double c = 1 - std::exp(-1e-5 * 8760);
        QTest::newRow("not, xor and vote")
            << QByteArray("<or><and><event name=\"a\"/><not><event name=\"b\"/></not></and>"
                          "<xor><event name=\"b\"/><event name=\"c\"/></xor>"
                          "<atleast min=\"2\"><event name=\"c\"/><event name=\"d\"/>"
                          "<event name=\"e\"/></atleast></or>")
            << QByteArray(
                   "<define-basic-event name=\"a\"><float value=\"0.1\"/></define-basic-event>"
                   "<define-basic-event name=\"b\"><float value=\"0.2\"/></define-basic-event>"
                   "<define-basic-event name=\"c\"><exponential><float value=\"1e-5\"/>"
                   "<system-mission-time/></exponential></define-basic-event>"
                   "<define-basic-event name=\"d\"><lognormal-deviate><float value=\"0.01\"/>"
                   "<float value=\"3\"/><float value=\"0.95\"/></lognormal-deviate>"
                   "</define-basic-event>"
                   "<define-basic-event name=\"e\"><float value=\"0.05\"/></define-basic-event>")
            << Formula([](const QHash<QString, bool> &v) {
                   return (v["a"] && !v["b"]) || (v["b"] != v["c"]) ||
                          (int(v["c"]) + int(v["d"]) + int(v["e"]) >= 2);
               })
            << Probabilities{{"a", 0.1}, {"b", 0.2}, {"c", c}, {"d", 0.01}, {"e", 0.05}};
        QTest::newRow("nand and iff")
            << QByteArray("<and><nand><event name=\"a\"/><event name=\"b\"/></nand>"
                          "<iff><event name=\"b\"/><event name=\"c\"/></iff></and>")
            << QByteArray(
                   "<define-basic-event name=\"a\"><float value=\"0.3\"/></define-basic-event>"
                   "<define-basic-event name=\"b\"><float value=\"0.6\"/></define-basic-event>"
                   "<define-basic-event name=\"c\"><float value=\"0.45\"/></define-basic-event>")
            << Formula([](const QHash<QString, bool> &v) {
                   return !(v["a"] && v["b"]) && (v["b"] == v["c"]);
               })
            << Probabilities{{"a", 0.3}, {"b", 0.6}, {"c", 0.45}};
        QTest::newRow("rare events under negations")
            << QByteArray("<or><and><event name=\"a\"/><event name=\"b\"/></and>"
                          "<and><not><event name=\"a\"/></not><event name=\"c\"/>"
                          "<event name=\"d\"/></and></or>")
            << QByteArray(
                   "<define-basic-event name=\"a\"><float value=\"1e-7\"/></define-basic-event>"
                   "<define-basic-event name=\"b\"><float value=\"2e-6\"/></define-basic-event>"
                   "<define-basic-event name=\"c\"><float value=\"3e-5\"/></define-basic-event>"
                   "<define-basic-event name=\"d\"><float value=\"4e-4\"/></define-basic-event>")
            << Formula([](const QHash<QString, bool> &v) {
                   return (v["a"] && v["b"]) || (!v["a"] && v["c"] && v["d"]);
               })
            << Probabilities{{"a", 1e-7}, {"b", 2e-6}, {"c", 3e-5}, {"d", 4e-4}};
    }

    void nonCoherentFactors()
    {
        QFETCH(QByteArray, formula);
        QFETCH(QByteArray, events);
        QFETCH(Formula, oracle);
        QFETCH(Probabilities, probabilities);
        const QByteArray text = reportOf(formula, events);
        const ReportContent report = readReport(text);
        QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
        QVERIFY(text.contains("<calculated-quantity name=\"Implicants\""));
        const double top = enumerate(oracle, probabilities);
        QVERIFY(matchesPrinted(top, report.probability));
        QVERIFY(!report.importance.isEmpty());
        for (const auto &[name, p] : probabilities) {
            if (!report.importance.contains(name))
                continue;
            const double failed = enumerate(oracle, probabilities, {{name, true}});
            const double working = enumerate(oracle, probabilities, {{name, false}});
            const QXmlStreamAttributes row = report.importance.value(name);
            const struct
            {
                const char *factorName;
                double value;
            } expected[] = {{"MIF", failed - working}, {"CIF", p * (failed - working) / top},
                            {"DIF", p * failed / top}, {"RAW", failed / top},
                            {"RRW", top / working},    {"probability", p}};
            for (const auto &[factorName, value] : expected)
                QVERIFY2(matchesPrinted(value, row.value(QLatin1String(factorName)).toString()),
                         qPrintable(QStringLiteral("%1 %2: %3, expected %4")
                                        .arg(name, factorName,
                                             row.value(QLatin1String(factorName)).toString())
                                        .arg(value)));
        }
        if (QTest::currentDataTag() == QByteArray("not, xor and vote")) {
            // The figures of the regression: not the Boolean difference's 0.903 and 0.908.
            QCOMPARE(QString::number(factor(report, "b", "MIF"), 'f', 3), QStringLiteral("0.745"));
            QCOMPARE(QString::number(factor(report, "c", "MIF"), 'f', 3), QStringLiteral("0.532"));
        }
        QVERIFY_VALID_REPORT(text);
    }

    void implicantsCarryNegations()
    {
        const QByteArray text =
            reportOf("<and><event name=\"a\"/><not><event name=\"b\"/></not></and>");
        const ReportContent report = readReport(text);
        QCOMPARE(report.products, (QSet<QStringList>{{"a", "\u00ACb"}}));
        QVERIFY(text.contains("<product order=\"2\" probability=\"0.08\""));
        QVERIFY(matchesPrinted(0.08, report.probability));
        // P(top | b) = 0, so RAW of b is 0 and its MIF negative.
        QCOMPARE(report.importance["b"].value("RAW"), QStringLiteral("0"));
        QVERIFY(matchesPrinted(-0.1, report.importance["b"].value("MIF").toString()));
        QVERIFY_VALID_REPORT(text);
    }

    // Without the list of products the table is the same, its occurrences counted all the
    // same.
    void withoutTheList()
    {
        const QByteArray formula = "<or><and><event name=\"a\"/><event name=\"b\"/></and>"
                                   "<event name=\"b\"/><event name=\"a\"/></or>";
        AnalysisOptions options;
        options.includeCutSets = false;
        const QByteArray text = reportOf(formula, kEvents, {}, options);
        const ReportContent listed = readReport(reportOf(formula));
        const ReportContent report = readReport(text);
        QCOMPARE(report.declaredProducts, listed.declaredProducts);
        QVERIFY(report.products.isEmpty());
        QCOMPARE(report.importance.keys().size(), 2);
        for (const char *event : {"a", "b"})
            for (const char *name : {"occurrence", "MIF", "CIF", "DIF", "RAW", "RRW"})
                QCOMPARE(report.importance[event].value(QLatin1String(name)),
                         listed.importance[event].value(QLatin1String(name)));
        QVERIFY_VALID_REPORT(text);
    }

    void topThatCannotOccur()
    {
        const QByteArray text = reportOf("<and><event name=\"a\"/><event name=\"c\"/></and>");
        const ReportContent report = readReport(text);
        QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
        QCOMPARE(report.probability, QStringLiteral("0"));
        QCOMPARE(report.products, (QSet<QStringList>{{"a", "c"}}));
        QVERIFY(report.importance.isEmpty());
        QVERIFY(text.contains("<importance name=\"top\" basic-events=\"0\"/>"));
        QVERIFY_VALID_REPORT(text);
    }

    void topThatAlwaysOccurs()
    {
        const QByteArray text = reportOf("<or><event name=\"a\"/><constant value=\"true\"/></or>");
        const ReportContent report = readReport(text);
        QCOMPARE(report.probability, QStringLiteral("1"));
        QCOMPARE(report.declaredProducts, 1);
        QVERIFY_VALID_REPORT(text);
    }

    void namesRoundTrip_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("plain") << "Pump_1.a-b"
                               << "Pump_1.a-b";
        QTest::newRow("space in CJK") << "泵 1"
                                      << "泵_x0020_1";
        QTest::newRow("leading digit") << "2-pump"
                                       << "_x0032_-pump";
        QTest::newRow("comma") << "A,"
                               << "A_x002C_";
        QTest::newRow("markup") << "top <x>"
                                << "top_x0020__x003C_x_x003E_";
        QTest::newRow("colon") << "a:b"
                               << "a_x003A_b";
        QTest::newRow("escape lookalike") << "_x0041_"
                                          << "_x005F_x0041_";
        QTest::newRow("beyond the BMP") << "a\U0001F600"
                                        << "a_xD83D__xDE00_";
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << "_xD800_";
        QTest::newRow("empty") << ""
                               << "_x_";
        QTest::newRow("kana with length mark") << "ポンプー"
                                               << "ポンプー";
        QTest::newRow("negation sign") << "\u00ACA"
                                       << "_x00AC_A";
    }

    void namesRoundTrip()
    {
        QFETCH(QString, name);
        QFETCH(QString, encoded);
        QCOMPARE(xml_names::encode(name), encoded);
        QCOMPARE(xml_names::decode(encoded), name);
        QCOMPARE(xml_names::isPlain(name), name == encoded);
    }

    // The regression document's names, which are no XML names, in a valid report that gives
    // them back.
    void oddNamesMakeAValidReport()
    {
        const QByteArray document = R"({"nodes": [
            {"id": "top", "type": "or-gate", "data": {"eventSn": "top <x>"}},
            {"id": "g", "type": "and-gate", "data": {"eventSn": "G1"}},
            {"id": "p1", "type": "basic-event", "data": {"eventSn": "泵 1", "unavailability": 0.01}},
            {"id": "p2", "type": "basic-event", "data": {"eventSn": "2-pump", "unavailability": 0.02}},
            {"id": "f", "type": "basic-event", "data": {"eventSn": "A,", "unavailability": 0.05}},
            {"id": "v", "type": "basic-event", "data": {"eventSn": "feed&1", "unavailability": 0.001}}],
          "edges": [{"source": "top", "target": "g"}, {"source": "top", "target": "f"},
                    {"source": "top", "target": "v"}, {"source": "g", "target": "p1"},
                    {"source": "g", "target": "p2"}]})";
        const QByteArray text = reportOfDocument(document, "top <x>");
        const ReportContent report = readReport(text);
        QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
        QCOMPARE(xml_names::decode(report.top), QStringLiteral("top <x>"));
        QSet<QStringList> decoded;
        for (QStringList product : report.products) {
            for (QString &literal : product)
                literal = xml_names::decode(literal);
            product.sort();
            decoded.insert(product);
        }
        QCOMPARE(decoded, (QSet<QStringList>{{"2-pump", "泵 1"}, {"A,"}, {"feed&1"}}));
        QVERIFY(text.contains("<warning>Names that are not XML names"));
        QVERIFY_VALID_REPORT(text);
    }
};

QTEST_GUILESS_MAIN(tst_OpenPsaReport)
#include "tst_openpsareport.moc"
