// The Open-PSA report of small trees against closed forms: products with their
// probabilities and contributions, the top-event probability, the importance factors, the
// negated events of implicants and the trees whose top cannot occur.
#include "MefFixtures.h"
#include "ReportReading.h"
#include "interop/OpenPsaReport.h"

#include <QtTest>

namespace {

const QByteArray kEvents = "<define-basic-event name=\"a\"><float value=\"0.1\"/>"
                           "</define-basic-event><define-basic-event name=\"b\">"
                           "<float value=\"0.2\"/></define-basic-event>"
                           "<define-basic-event name=\"c\"><float value=\"0\"/>"
                           "</define-basic-event>";

QByteArray reportOf(const QByteArray &formula)
{
    const MefTranslation translation = MefTranslator::translate(
        {{"m.xml", faultTree("<define-gate name=\"top\">" + formula + "</define-gate>", kEvents)}},
        {});
    const QVariantMap result = analyzeDocument(translation.document);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const ReportContext context{
        "Quorvane Desktop",      "1.0", translation.top, 8760, translation.gates,
        translation.basicEvents, 1};
    if (!OpenPsaReport::write(result, context, buffer))
        return {};
    return buffer.data();
}

double factor(const ReportContent &report, const QString &event, const char *name)
{
    return report.importance.value(event).value(QLatin1String(name)).toDouble();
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
        // P(top | a) = 1, P(top | not a) = 0.2; and symmetrically for b.
        const double top = 0.28;
        QVERIFY(matchesPrinted(0.8, report.importance["a"].value("MIF").toString()));
        QVERIFY(matchesPrinted(0.1 * 0.8 / top, report.importance["a"].value("CIF").toString()));
        QVERIFY(matchesPrinted(0.1 / top, report.importance["a"].value("DIF").toString()));
        QVERIFY(matchesPrinted(1 / top, report.importance["a"].value("RAW").toString()));
        QVERIFY(matchesPrinted(top / 0.2, report.importance["a"].value("RRW").toString()));
        QVERIFY(matchesPrinted(top / 0.1, report.importance["b"].value("RRW").toString()));
        QCOMPARE(report.importance["b"].value("occurrence"), QStringLiteral("1"));
    }

    void andOfTwoWithAnIrrelevantEvent()
    {
        // c cannot matter: a and (b or (b and c)) = a and b.
        const ReportContent report = readReport(
            reportOf("<and><event name=\"a\"/><or><event name=\"b\"/><and><event name=\"b\"/>"
                     "<event name=\"c\"/></and></or></and>"));
        QCOMPARE(report.products, (QSet<QStringList>{{"a", "b"}}));
        QVERIFY(matchesPrinted(0.02, report.probability));
        QCOMPARE(report.importance.keys().size(), 2);
        QVERIFY(!report.importance.contains("c"));
        QCOMPARE(factor(report, "a", "RRW"), qInf()); // P(top | not a) = 0
        QVERIFY(matchesPrinted(0.2 / 0.02, report.importance["a"].value("RAW").toString()));
    }

    void implicantsCarryNegations()
    {
        const QByteArray text =
            reportOf("<and><event name=\"a\"/><not><event name=\"b\"/></not></and>");
        const ReportContent report = readReport(text);
        QCOMPARE(report.products, (QSet<QStringList>{{"a", "\u00ACb"}}));
        QVERIFY(text.contains("<calculated-quantity name=\"Implicants\">"));
        QVERIFY(text.contains("<product order=\"2\" probability=\"0.08\""));
        QVERIFY(matchesPrinted(0.08, report.probability));
        // Only the factors that hold for any tree are written.
        QVERIFY(report.importance["a"].hasAttribute("MIF"));
        QVERIFY(!report.importance["a"].hasAttribute("RAW"));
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
    }
};

QTEST_GUILESS_MAIN(tst_OpenPsaReport)
#include "tst_openpsareport.moc"
