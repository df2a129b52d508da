// The Aralia trees read as Open-PSA models give the analysis the same answer as the same
// trees written as editor documents beside them: the same cut sets, probabilities and
// importance values, event by event.
#include "MefFixtures.h"

#include <QtTest>

#include <cmath>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QSet<QStringList> cutSets(const QVariantMap &result)
{
    QSet<QStringList> sets;
    for (const QVariant &set : result.value(QStringLiteral("minimalCutSets")).toList()) {
        QStringList literals = set.toStringList();
        literals.sort();
        sets.insert(literals);
    }
    return sets;
}

// eventSn -> value of one list of the result.
QHash<QString, double> values(const QVariantMap &result, const QString &list, const QString &field)
{
    QHash<QString, double> table;
    for (const QVariant &entry : result.value(list).toList()) {
        const QVariantMap map = entry.toMap();
        table.insert(map.value(QStringLiteral("eventSn")).toString(), map.value(field).toDouble());
    }
    return table;
}

bool close(double a, double b, double floor = 1e-300)
{
    return std::fabs(a - b) <= 1e-12 * std::max(std::fabs(a), std::fabs(b)) + floor;
}

double largest(const QHash<QString, double> &table)
{
    double most = 0;
    for (const double value : table)
        most = std::max(most, std::fabs(value));
    return most;
}

} // namespace

class tst_AraliaModels : public QObject
{
    Q_OBJECT

private slots:
    void sameAnswer_data()
    {
        QTest::addColumn<QString>("tree");
        // The trees whose analysis takes well under a second each: and, or, atleast and
        // one-input pass gates. (The trees with not and xor gates take far longer; the
        // model tests cover those connectives.)
        for (const char *tree :
             {"baobab1", "baobab2", "baobab3", "chinese", "das9201", "das9202", "das9203",
              "das9204", "das9205", "das9206", "das9207", "das9208", "edf9205", "ftr10", "isp9601",
              "isp9603", "isp9605", "isp9606", "isp9607"})
            QTest::newRow(tree) << QString::fromLatin1(tree);
    }

    void sameAnswer()
    {
        QFETCH(QString, tree);
        const QString directory = QStringLiteral(QUORVANE_ARALIA_DIR);
        const QByteArray xml = readAll(directory + QLatin1Char('/') + tree + ".xml");
        const QByteArray json = readAll(directory + QLatin1Char('/') + tree + ".json");
        if (xml.isEmpty() || json.isEmpty())
            QSKIP("the Aralia benchmark trees are not beside the source tree");

        const MefTranslation translation =
            MefTranslator::translate({{tree + ".xml", xml}}, MefOptions{});
        QCOMPARE(translation.top, QStringLiteral("r1"));
        const QVariantMap fromMef = analyzeDocument(translation.document);
        const QVariantMap fromJson = analyzeDocument(json);
        QVERIFY2(!fromJson.contains("error"), qPrintable(fromJson.value("error").toString()));
        QVERIFY2(!fromMef.contains("error"), qPrintable(fromMef.value("error").toString()));

        QCOMPARE(fromMef.value("monotonic"), fromJson.value("monotonic"));
        const QSet<QStringList> sets = cutSets(fromJson);
        QVERIFY(!sets.isEmpty());
        QCOMPARE(cutSets(fromMef), sets);

        // Gates of nested formulas are named differently in the two documents, so the
        // probabilities are compared for the basic events and the top.
        const QHash<QString, double> jsonProbabilities =
            values(fromJson, "eventProbabilities", "probability");
        const QHash<QString, double> mefProbabilities =
            values(fromMef, "eventProbabilities", "probability");
        QVERIFY(close(mefProbabilities.value("r1"), jsonProbabilities.value("r1")));
        for (const char *list : {"structuralImportance", "probabilityImportance",
                                 "criticalityImportance", "fussellVeselyImportance"}) {
            const QHash<QString, double> expected = values(fromJson, list, "importance");
            const QHash<QString, double> actual = values(fromMef, list, "importance");
            QCOMPARE(actual.keys().size(), expected.keys().size());
            // Importance values many orders below the list's largest are differences that
            // lost most digits to cancellation; their rounding follows the variable order,
            // which each run races for anew.
            const double floor = 1e-15 * largest(expected);
            for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
                QVERIFY2(actual.contains(it.key()), qPrintable(it.key()));
                QVERIFY2(close(actual.value(it.key()), it.value(), floor),
                         qPrintable(QStringLiteral("%1 %2: %3 against %4")
                                        .arg(list, it.key())
                                        .arg(actual.value(it.key()), 0, 'g', 17)
                                        .arg(it.value(), 0, 'g', 17)));
                QVERIFY(close(mefProbabilities.value(it.key()), jsonProbabilities.value(it.key())));
            }
        }
    }
};

QTEST_GUILESS_MAIN(tst_AraliaModels)
#include "tst_araliamodels.moc"
