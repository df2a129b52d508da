// Event names as the editor may send them: a leading U+FEFF, lone surrogates (which have no
// UTF-8 form) and names that begin with the negation sign. Each is kept exactly as given
// through the analysis and the written answer, or, where a name would read as a negated
// literal of the same result, the analysis is refused with a message naming both events.
#include "TreeFixtures.h"
#include "analysis/AnalysisPayload.h"
#include "analysis/FaultTreeAnalyzer.h"
#include "analysis/LosslessUtf8.h"

#include <QtTest>

namespace {

QString units(std::initializer_list<char16_t> list)
{
    QString s;
    for (char16_t u : list)
        s.append(QChar(u));
    return s;
}

const QString kNot(QChar(0x00AC));

using Values = QMap<QString, double>;

const QStringList kImportanceLists{
    QStringLiteral("structuralImportance"), QStringLiteral("probabilityImportance"),
    QStringLiteral("criticalityImportance"), QStringLiteral("fussellVeselyImportance")};

QVariantMap analyzeQuietly(const QString &document)
{
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    FaultTreeAnalyzer analyzer;
    QVariantMap result = analyzer.analyze(document);
    qInstallMessageHandler(previous);
    return result;
}

QMap<QString, double> importanceByName(const QVariantList &list)
{
    QMap<QString, double> values;
    for (const QVariant &item : list) {
        const QVariantMap entry = item.toMap();
        values.insert(entry.value(QStringLiteral("eventSn")).toString(),
                      entry.value(QStringLiteral("importance")).toDouble());
    }
    return values;
}

// An or-gate "T" over events e0, e1, ... with the given names and probabilities.
QString orOver(const QStringList &names, const QList<double> &probabilities)
{
    TreeDocument doc;
    doc.gate(QStringLiteral("T"), QStringLiteral("or-gate"));
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString id = QStringLiteral("e%1").arg(i);
        doc.event(id, names.at(i), probabilities.at(i)).edge(QStringLiteral("T"), id);
    }
    return doc.text();
}

// The same tree, written by hand so that the names stand raw in the text.
QString orOverRaw(const QStringList &names, const QList<double> &probabilities)
{
    QString nodes = QStringLiteral("{\"id\":\"T\",\"type\":\"or-gate\"}");
    QString edges;
    for (qsizetype i = 0; i < names.size(); ++i) {
        nodes += QStringLiteral(",{\"id\":\"e%1\",\"type\":\"basic-event\",\"data\":{\"eventSn\":"
                                "\"%2\",\"unavailability\":%3}}")
                     .arg(i)
                     .arg(names.at(i))
                     .arg(probabilities.at(i));
        edges += QStringLiteral("%1{\"source\":\"T\",\"target\":\"e%2\"}")
                     .arg(i ? QStringLiteral(",") : QString())
                     .arg(i);
    }
    return QStringLiteral("{\"nodes\":[%1],\"edges\":[%2]}").arg(nodes, edges);
}

} // namespace

class tst_EventNames : public QObject
{
    Q_OBJECT

private slots:
    // An or-gate over independent events: each name is one cut set, its Fussell-Vesely value
    // p / P(top) with P(top) = 1 - prod(1 - p), and the written answer reads back to the same
    // names.
    void keptAsGiven_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<double>>("probabilities");

        // QJsonDocument writes U+FEFF raw, as the editor's JSON.stringify does.
        const QStringList bom{units({0xfeff, u'A'}), QStringLiteral("B")};
        QTest::newRow("leading U+FEFF") << orOver(bom, {0.1, 0.2}) << bom << QList{0.1, 0.2};
        QTest::newRow("leading U+FEFF, escaped")
            << orOverRaw({QStringLiteral("\\ufeffA"), QStringLiteral("B")}, {0.1, 0.2}) << bom
            << QList{0.1, 0.2};
        QTest::newRow("only U+FEFF")
            << orOver({units({0xfeff})}, {0.3}) << QStringList{units({0xfeff})} << QList{0.3};

        const QStringList lone{units({0xd800})};
        QTest::newRow("lone high surrogate") << orOver(lone, {0.1}) << lone << QList{0.1};
        // toUtf8() writes all of these as "?" or the replacement character.
        const QStringList distinct{units({0xd800}),       units({0xdc00}),
                                   QStringLiteral("?"),   units({0xfffd}),
                                   units({u'x', 0xdbff}), units({u'x', 0xdbff, 0xdfff})};
        const QList<double> p{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
        QTest::newRow("distinct lone surrogates") << orOver(distinct, p) << distinct << p;
        QTest::newRow("raw in the document text") << orOverRaw(distinct, p) << distinct << p;
        const QString embedded = QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("data"), orOverRaw(distinct, p)}})
                .toJson(QJsonDocument::Compact));
        QTest::newRow("raw in the embedded text") << embedded << distinct << p;
    }

    void keptAsGiven()
    {
        QFETCH(QString, document);
        QFETCH(QStringList, names);
        QFETCH(QList<double>, probabilities);

        const QVariantMap result = analyzeQuietly(document);
        QCOMPARE(result.value(QStringLiteral("error")).toString(), QString());

        NameFamily expectedSets;
        double none = 1.0;
        for (qsizetype i = 0; i < names.size(); ++i) {
            expectedSets.insert(NameSet{names.at(i)});
            none *= 1.0 - probabilities.at(i);
        }
        QCOMPARE(result.value(QStringLiteral("minimalCutSets")).toList(), sortedList(expectedSets));

        const QStringList sortedNames = [&] {
            QStringList s = names;
            s.sort();
            return s;
        }();
        for (const QString &key : kImportanceLists) {
            const QMap<QString, double> values = importanceByName(result.value(key).toList());
            QCOMPARE(values.keys(), sortedNames);
        }
        const QMap<QString, double> fussellVesely =
            importanceByName(result.value(QStringLiteral("fussellVeselyImportance")).toList());
        for (qsizetype i = 0; i < names.size(); ++i)
            QCOMPARE(fussellVesely.value(names.at(i)), probabilities.at(i) / (1.0 - none));

        // The answer as written, read back by Qt's parser.
        QByteArray written;
        QVERIFY(AnalysisPayload::writeAnalysisDocument(result, [&](const char *d, qsizetype n) {
            written.append(d, n);
            return true;
        }));
        QCOMPARE(
            written,
            QJsonDocument(AnalysisPayload::analysisData(result)).toJson(QJsonDocument::Indented));
        // Qt's parser drops a U+FEFF that opens a string, unless it is escaped.
        const QJsonObject read =
            QJsonDocument::fromJson(jsonTextUtf8(QString::fromUtf8(written))).object();
        QVariantList readSets;
        for (const QJsonValue &set : read.value(QStringLiteral("minimalCutSets")).toArray())
            readSets.append(QVariant(set.toVariant().toStringList()));
        QCOMPARE(readSets, sortedList(expectedSets));
        QStringList probabilityNames;
        for (const QJsonValue &entry : read.value(QStringLiteral("eventProbabilities")).toArray())
            probabilityNames << entry.toObject().value(QStringLiteral("eventSn")).toString();
        QStringList expectedProbabilityNames = sortedNames;
        expectedProbabilityNames << QStringLiteral("T");
        expectedProbabilityNames.sort();
        QCOMPARE(probabilityNames, expectedProbabilityNames);
    }

    // Names beginning with the negation sign, where no negated literal can share their
    // text: the sets and Fussell-Vesely values of the events as named. Fussell-Vesely by
    // hand: the sum of the products of the positive literals' probabilities of the sets
    // holding the event, over P(top).
    void negationSignNames_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QVariantList>("sets");
        QTest::addColumn<Values>("fussellVesely");

        QTest::newRow("coherent, beside the plain name")
            << orOver({QStringLiteral("A"), kNot + "A", kNot + kNot + "A"}, {0.1, 0.2, 0.3})
            << QVariantList{QStringList{"A"}, QStringList{kNot + "A"},
                            QStringList{kNot + kNot + "A"}}
            << Values{
                   {"A", 0.1 / 0.496}, {kNot + "A", 0.2 / 0.496}, {kNot + kNot + "A", 0.3 / 0.496}};

        // or(not(A), "¬B"): P(top) = 0.9 + 0.1 * 0.2; the implicants {A, ¬B} and {¬A}, where
        // "¬B" is the event and "¬A" the negated literal.
        TreeDocument noPlain;
        noPlain.gate("T", "or-gate")
            .gate("X", "not-gate")
            .event("a", "A", 0.1)
            .event("n", kNot + "B", 0.2)
            .edge("T", "X")
            .edge("X", "a")
            .edge("T", "n");
        QTest::newRow("non-coherent, no plain name")
            << noPlain.text() << QVariantList{QStringList{"A", kNot + "B"}, QStringList{kNot + "A"}}
            << Values{{"A", 0.02 / 0.92}, {kNot + "B", 0.02 / 0.92}};
    }

    void negationSignNames()
    {
        QFETCH(QString, document);
        QFETCH(QVariantList, sets);
        QFETCH(Values, fussellVesely);
        const QVariantMap result = analyzeQuietly(document);
        QCOMPARE(result.value(QStringLiteral("error")).toString(), QString());
        QCOMPARE(result.value(QStringLiteral("minimalCutSets")).toList(), sets);
        const QMap<QString, double> values =
            importanceByName(result.value(QStringLiteral("fussellVeselyImportance")).toList());
        QCOMPARE(values.keys(), fussellVesely.keys());
        for (auto it = fussellVesely.cbegin(); it != fussellVesely.cend(); ++it)
            QVERIFY2(qAbs(values.value(it.key()) - it.value()) <= 1e-15, qPrintable(it.key()));
    }

    // A non-coherent result in which an event's name is the negated literal of another
    // event: the list could not tell the two apart, so the analysis is refused.
    void negationSignClashes_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("error");

        TreeDocument clash;
        clash.gate("T", "or-gate")
            .gate("X", "not-gate")
            .event("a", "A", 0.1)
            .event("n", kNot + "A", 0.2)
            .edge("T", "X")
            .edge("X", "a")
            .edge("T", "n");
        QTest::newRow("beside its plain name")
            << clash.text()
            << QStringLiteral("Analysis failed: Event \"¬A\" (node \"n\") reads as the negation "
                              "of event \"A\" (node \"a\"); rename one of them.");

        TreeDocument twice;
        twice.gate("T", "xor-gate")
            .event("p", kNot + "A", 0.1)
            .event("q", kNot + kNot + "A", 0.2)
            .edge("T", "p")
            .edge("T", "q");
        QTest::newRow("doubled sign")
            << twice.text()
            << QStringLiteral("Analysis failed: Event \"¬¬A\" (node \"q\") reads as the negation "
                              "of event \"¬A\" (node \"p\"); rename one of them.");
    }

    void negationSignClashes()
    {
        QFETCH(QString, document);
        QFETCH(QString, error);
        const QVariantMap result = analyzeQuietly(document);
        QCOMPARE(result.keys(), QStringList{QStringLiteral("error")});
        QCOMPARE(result.value(QStringLiteral("error")).toString(), error);
    }
};

QTEST_GUILESS_MAIN(tst_EventNames)
#include "tst_eventnames.moc"
