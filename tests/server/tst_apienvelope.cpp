// Envelopes: error shape, health report, and the analysis answer built from a result map,
// compared with the indented serialisation of the envelope assembled by hand.
#include "quorvane/BuildSettings.h"
#include "server/ApiEnvelope.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <stdexcept>

class tst_ApiEnvelope : public QObject
{
    Q_OBJECT

private slots:
    void errorEnvelopeCarriesNullData();
    void health_data();
    void health();
    void analysis_data();
    void analysis();
    void failures_data();
    void failures();
};

namespace {
QJsonObject parse(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning() << "not JSON:" << json;
    return document.object();
}

QVariantList cutSets()
{
    return {QStringList{"A", "B"}, QStringList{"¬C"}};
}

QVariantList importance()
{
    return {QVariantMap{{"eventSn", "A"}, {"eventDescription", "泵"}, {"importance", 0.25}}};
}

QVariantMap fullResult()
{
    return {{"minimalCutSets", cutSets()},
            {"structuralImportance", importance()},
            {"probabilityImportance", importance()},
            {"criticalityImportance", importance()},
            {"fussellVeselyImportance", importance()},
            {"eventProbabilities", QVariantList{QVariantMap{{"eventSn", "A"},
                                                            {"eventDescription", ""},
                                                            {"eventType", "basic-event"},
                                                            {"probability", 1e-7}}}},
            {"monotonic", true}};
}
} // namespace

void tst_ApiEnvelope::errorEnvelopeCarriesNullData()
{
    const QJsonObject envelope = ApiEnvelope::errorResponse("接口不存在", 404);
    QCOMPARE(envelope.size(), 3);
    QCOMPARE(envelope.value("code"), QJsonValue(404));
    QCOMPARE(envelope.value("message"), QJsonValue("接口不存在"));
    QVERIFY(envelope.contains("data"));
    QVERIFY(envelope.value("data").isNull());
}

void tst_ApiEnvelope::health_data()
{
    QTest::addColumn<bool>("ready");
    QTest::newRow("analyzer set") << true;
    QTest::newRow("no analyzer") << false;
}

void tst_ApiEnvelope::health()
{
    QFETCH(bool, ready);
    const QDateTime now(QDate(2024, 3, 5), QTime(14, 7, 9, 123));
    const QJsonObject envelope = ApiEnvelope::health(ready, now);
    QCOMPARE(envelope.value("code"), QJsonValue(0));
    QCOMPARE(envelope.value("message"), QJsonValue("Success"));
    const QJsonObject expected{{"status", "ok"},
                               {"service", "Quorvane Desktop API"},
                               {"version", QUORVANE_VERSION},
                               {"timestamp", "2024-03-05T14:07:09"},
                               {"analyzer_ready", ready}};
    QCOMPARE(envelope.value("data").toObject(), expected);

    const QString current = ApiEnvelope::health(ready, QDateTime::currentDateTime())
                                .value("data")["timestamp"]
                                .toString();
    QVERIFY2(
        QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$").match(current).hasMatch(),
        qPrintable(current));
}

void tst_ApiEnvelope::analysis_data()
{
    QTest::addColumn<QVariantMap>("result");
    QTest::addColumn<QJsonObject>("data");

    const QJsonArray sets = QJsonArray::fromVariantList(cutSets());
    const QJsonArray imp = QJsonArray::fromVariantList(importance());
    const QJsonArray probabilities =
        QJsonArray::fromVariantList(fullResult().value("eventProbabilities").toList());
    const QJsonObject full{{"minimalCutSets", sets},
                           {"structuralImportance", imp},
                           {"probabilityImportance", imp},
                           {"criticalityImportance", imp},
                           {"fussellVeselyImportance", imp},
                           {"eventProbabilities", probabilities},
                           {"monotonic", true}};

    QTest::newRow("the seven members") << fullResult() << full;

    QVariantMap withPaths = fullResult();
    withPaths.insert("minimalPathSets", QVariantList{QStringList{"A"}, QStringList{"B", "C"}});
    withPaths.insert("pathSetStatus", "OK");
    QJsonObject fullWithPaths = full;
    fullWithPaths.insert("minimalPathSets", QJsonArray{QJsonArray{"A"}, QJsonArray{"B", "C"}});
    fullWithPaths.insert("pathSetStatus", "OK");
    QTest::newRow("path sets") << withPaths << fullWithPaths;

    QVariantMap tooMany = fullResult();
    tooMany.insert("pathSetStatus", "TOO_MANY");
    QJsonObject fullTooMany = full;
    fullTooMany.insert("pathSetStatus", "TOO_MANY");
    QTest::newRow("status without path sets") << tooMany << fullTooMany;

    QVariantMap extra = fullResult();
    extra.insert("internal", 42);
    QTest::newRow("other entries left out") << extra << full;

    const QJsonObject empty{{"minimalCutSets", QJsonArray()},
                            {"structuralImportance", QJsonArray()},
                            {"probabilityImportance", QJsonArray()},
                            {"criticalityImportance", QJsonArray()},
                            {"fussellVeselyImportance", QJsonArray()},
                            {"eventProbabilities", QJsonArray()},
                            {"monotonic", false}};
    QTest::newRow("missing entries take their defaults") << QVariantMap() << empty;

    QJsonArray emptySetOnly; // braces around one array would copy it, not nest it
    emptySetOnly.append(QJsonArray());
    const QJsonObject onlyEmptySet{{"minimalCutSets", emptySetOnly},
                                   {"structuralImportance", QJsonArray()},
                                   {"probabilityImportance", QJsonArray()},
                                   {"criticalityImportance", QJsonArray()},
                                   {"fussellVeselyImportance", QJsonArray()},
                                   {"eventProbabilities", QJsonArray()},
                                   {"monotonic", false}};
    QTest::newRow("the empty cut set")
        << QVariantMap{{"minimalCutSets", QVariantList{QStringList()}}} << onlyEmptySet;
}

// The bytes written must be the indented serialisation of the whole envelope.
void tst_ApiEnvelope::analysis()
{
    QFETCH(QVariantMap, result);
    QFETCH(QJsonObject, data);
    const ApiEnvelope::Body body = ApiEnvelope::analysis([&] { return result; });
    QCOMPARE(body.status, 200);
    const QJsonObject expected{{"code", 0}, {"message", "Success"}, {"data", data}};
    QCOMPARE(body.json, QJsonDocument(expected).toJson(QJsonDocument::Indented));
}

void tst_ApiEnvelope::failures_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("error entry") << 0 << "分析失败: Analysis failed: JSON parsing failed: x";
    QTest::newRow("standard exception, read as UTF-8") << 1 << "分析异常: 内存 exhausted";
    QTest::newRow("any other exception") << 2 << "未知异常";
}

void tst_ApiEnvelope::failures()
{
    QFETCH(int, kind);
    QFETCH(QString, message);
    const ApiEnvelope::Body body = ApiEnvelope::analysis([kind]() -> QVariantMap {
        if (kind == 1)
            throw std::runtime_error("内存 exhausted");
        if (kind == 2)
            throw 7;
        return {{"error", "Analysis failed: JSON parsing failed: x"}, {"monotonic", true}};
    });
    QCOMPARE(body.status, 500);
    const QJsonObject envelope = parse(body.json);
    QCOMPARE(envelope.value("code"), QJsonValue(500));
    QCOMPARE(envelope.value("message").toString(), message);
    QVERIFY(envelope.contains("data"));
    QVERIFY(envelope.value("data").isNull());
}

QTEST_APPLESS_MAIN(tst_ApiEnvelope)
#include "tst_apienvelope.moc"
