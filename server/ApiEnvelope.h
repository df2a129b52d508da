// The JSON bodies of the API: every answer is an envelope {"code", "data", "message"} with
// "code" 0 and "message" "Success" on success, otherwise "code" equal to the HTTP status, a
// Chinese message and "data" null. Plain functions; the analysis itself is passed in.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <functional>

class ApiEnvelope
{
public:
    struct Body
    {
        int status = 200;
        QByteArray json;
    };

    static QJsonObject errorResponse(const QString &message, int code);
    static QJsonObject health(bool analyzerReady, const QDateTime &now);

    // Runs the analysis and serialises its envelope. The success envelope is written straight
    // from the result map (the same bytes the indented serialisation of the object gives), so
    // a large answer is not held twice. Exceptions escaping `analyze` or the writer become
    // the 500 envelopes "分析异常: ..." and "未知异常".
    static Body analysis(const std::function<QVariantMap()> &analyze);
    static Body fromResult(const QVariantMap &result);
};
