#include "server/ApiEnvelope.h"

#include "analysis/AnalysisPayload.h"
#include "quorvane/BuildSettings.h"
#include "server/HttpResponse.h"

#include <QJsonValue>

#include <exception>

namespace {
// Members in key order, as the indented serialisation of the envelope object puts them.
const QByteArray envelopeHead = QByteArrayLiteral("{\n    \"code\": 0,\n    \"data\": ");
const QByteArray envelopeTail = QByteArrayLiteral(",\n    \"message\": \"Success\"\n}\n");
ApiEnvelope::Body errorBody(const QString &message)
{
    return {500, HttpResponse::json(ApiEnvelope::errorResponse(message, 500)), {}};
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

ApiEnvelope::Body ApiEnvelope::analysis(const std::function<QVariantMap()> &analyze,
                                        qint64 inlineLimit)
{
    try {
        return fromResult(analyze(), inlineLimit);
    } catch (const std::exception &e) {
        return errorBody(QStringLiteral("分析异常: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        return errorBody(QStringLiteral("未知异常"));
    }
}

ApiEnvelope::Body ApiEnvelope::fromResult(QVariantMap result, qint64 inlineLimit)
{
    const auto error = result.constFind(QStringLiteral("error"));
    if (error != result.constEnd())
        return errorBody(QStringLiteral("分析失败: ") + error->toString());

    // Built whole while it stays within the limit; past it, the answer is counted, and then
    // produced again, piece by piece, as it is sent.
    Body body;
    body.json = envelopeHead;
    const bool whole = AnalysisPayload::writeAnalysisData(
        result,
        [&body, inlineLimit](const char *data, qsizetype size) {
            body.json.append(data, size);
            return body.json.size() + envelopeTail.size() <= inlineLimit;
        },
        1);
    if (whole) {
        body.json.append(envelopeTail);
        return body;
    }
    body.json = QByteArray();
    qint64 size = envelopeHead.size() + envelopeTail.size();
    AnalysisPayload::writeAnalysisData(
        result,
        [&size](const char *, qsizetype n) {
            size += n;
            return true;
        },
        1);
    body.stream = std::make_shared<Stream>(std::move(result), size);
    return body;
}

ApiEnvelope::Stream::Stream(QVariantMap result, qint64 size)
    : m_data(std::move(result), 1, AnalysisPayload::Stream::Release::Written), m_size(size)
{
}

bool ApiEnvelope::Stream::next(QByteArray &out, qsizetype size)
{
    switch (m_part) {
    case 0:
        out.append(envelopeHead);
        m_part = 1;
        return true;
    case 1:
        if (m_data.next(out, size))
            return true;
        m_part = 2;
        [[fallthrough]];
    case 2:
        out.append(envelopeTail);
        m_part = 3;
        return true;
    default:
        return false;
    }
}
