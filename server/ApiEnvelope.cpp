#include "server/ApiEnvelope.h"

#include "analysis/AnalysisPayload.h"
#include "quorvane/BuildSettings.h"
#include "server/HttpResponse.h"

#include <QJsonValue>

#include <exception>

namespace {
ApiEnvelope::Body errorBody(const QString &message)
{
    return {500, HttpResponse::json(ApiEnvelope::errorResponse(message, 500))};
}
} // namespace

QJsonObject ApiEnvelope::errorResponse(const QString &message, int code)
{
    QJsonObject envelope;
    envelope.insert(QStringLiteral("code"), code);
    envelope.insert(QStringLiteral("message"), message);
    envelope.insert(QStringLiteral("data"), QJsonValue::Null);
    return envelope;
}

QJsonObject ApiEnvelope::health(bool analyzerReady, const QDateTime &now)
{
    QJsonObject data;
    data.insert(QStringLiteral("status"), QStringLiteral("ok"));
    data.insert(QStringLiteral("service"), QStringLiteral("Quorvane Desktop API"));
    data.insert(QStringLiteral("version"), QStringLiteral(QUORVANE_VERSION));
    data.insert(QStringLiteral("timestamp"), now.toString(Qt::ISODate));
    data.insert(QStringLiteral("analyzer_ready"), analyzerReady);

    QJsonObject envelope;
    envelope.insert(QStringLiteral("code"), 0);
    envelope.insert(QStringLiteral("message"), QStringLiteral("Success"));
    envelope.insert(QStringLiteral("data"), data);
    return envelope;
}

ApiEnvelope::Body ApiEnvelope::analysis(const std::function<QVariantMap()> &analyze)
{
    try {
        return fromResult(analyze());
    } catch (const std::exception &e) {
        return errorBody(QStringLiteral("分析异常: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        return errorBody(QStringLiteral("未知异常"));
    }
}

ApiEnvelope::Body ApiEnvelope::fromResult(const QVariantMap &result)
{
    const auto error = result.constFind(QStringLiteral("error"));
    if (error != result.constEnd())
        return errorBody(QStringLiteral("分析失败: ") + error->toString());

    // Members in key order, as the indented serialisation of the envelope object puts them.
    Body body;
    body.json = QByteArrayLiteral("{\n    \"code\": 0,\n    \"data\": ");
    AnalysisPayload::writeAnalysisData(
        result,
        [&body](const char *data, qsizetype size) {
            body.json.append(data, size);
            return true;
        },
        1);
    body.json.append(",\n    \"message\": \"Success\"\n}\n");
    return body;
}
