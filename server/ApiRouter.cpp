#include "server/ApiRouter.h"

#include "server/ApiEnvelope.h"
#include "server/HttpResponse.h"

#include <QDebug>
#include <QUrl>
#include <QUrlQuery>

namespace {
const QString crlf = QStringLiteral("\r\n");
const QString jsonType = QStringLiteral("application/json");

ApiRouter::Reply errorReply(int status, const QString &message, const QString &origin)
{
    return {true, status, jsonType, HttpResponse::json(ApiEnvelope::errorResponse(message, status)),
            origin};
}
} // namespace

QString ApiRouter::origin(const QStringList &lines)
{
    static const QString name = QStringLiteral("Origin:");
    for (qsizetype i = 1; i < lines.size() && !lines[i].isEmpty(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.startsWith(name, Qt::CaseInsensitive))
            return line.mid(name.size()).trimmed();
    }
    return {};
}

ApiRouter::Reply ApiRouter::route(const QString &requestText, const Handlers &handlers)
{
    const QStringList lines = requestText.split(crlf);
    const QStringList requestLine = lines.first().split(u' ');
    if (requestLine.size() < 3)
        return {false, 0, {}, {}, {}};

    const QString &method = requestLine[0];
    const QString &target = requestLine[1];
    const QString requestOrigin = origin(lines);
    qDebug() << "HTTP请求:" << method << target;

    if (method == QLatin1String("OPTIONS"))
        return {true, 200, QStringLiteral("text/plain"), {}, requestOrigin};
    if (!requestOrigin.isEmpty() && !HttpResponse::isAllowedOrigin(requestOrigin))
        return errorReply(403, QStringLiteral("请求来源不被允许"), requestOrigin);

    const QUrl url(target, QUrl::TolerantMode);
    const QString path = url.path();
    if (path == QLatin1String("/api/analyze") && method == QLatin1String("POST")) {
        const qsizetype blank = requestText.indexOf(crlf + crlf);
        const QString body = blank < 0 ? QString() : requestText.mid(blank + 4);
        if (body.isEmpty())
            return errorReply(400, QStringLiteral("请求体为空"), requestOrigin);
        const bool includePathSets =
            QUrlQuery(url.query()).queryItemValue(QStringLiteral("includePathSets")) ==
            QLatin1String("true");
        auto [status, json] = handlers.analyze(body, includePathSets);
        return {true, status, jsonType, std::move(json), requestOrigin};
    }
    if (path == QLatin1String("/api/health") && method == QLatin1String("GET"))
        return {true, 200, jsonType, handlers.health(), requestOrigin};
    return errorReply(404, QStringLiteral("接口不存在"), requestOrigin);
}

ApiRouter::Reply ApiRouter::refusal(RequestFraming::State state, const QByteArray &headerBlock)
{
    const QString requestOrigin = origin(QString::fromUtf8(headerBlock).split(crlf));
    switch (state) {
    case RequestFraming::State::HeaderTooLarge:
        return errorReply(431, QStringLiteral("请求头过大"), requestOrigin);
    case RequestFraming::State::BodyTooLarge:
        return errorReply(413, QStringLiteral("请求体过大"), requestOrigin);
    case RequestFraming::State::BadContentLength:
        return errorReply(400, QStringLiteral("请求长度无效"), requestOrigin);
    case RequestFraming::State::Collecting:
    case RequestFraming::State::Complete:
        break;
    }
    return {false, 0, {}, {}, {}};
}
