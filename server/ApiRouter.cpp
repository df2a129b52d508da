#include "server/ApiRouter.h"

#include "server/HttpResponse.h"
#include "server/LogText.h"

#include <QDebug>
#include <QUrl>
#include <QUrlQuery>

namespace {
const QString crlf = QStringLiteral("\r\n");
const QString jsonType = QStringLiteral("application/json");

ApiRouter::Reply errorReply(int status, const QString &message, const QString &origin)
{
    return {true,     status,
            jsonType, HttpResponse::json(ApiEnvelope::errorResponse(message, status)),
            origin,   {}};
}

// Host or origin refusal for the lines of a header block whose request line is usable.
std::optional<ApiRouter::Reply> refuseForeign(const QStringList &lines, const QString &method,
                                              int port)
{
    const QString requestOrigin = ApiRouter::origin(lines);
    if (!ApiRouter::isAllowedHost(lines, port))
        return errorReply(403, QStringLiteral("请求主机不被允许"), requestOrigin);
    if (method != QLatin1String("OPTIONS") && !requestOrigin.isEmpty() &&
        !HttpResponse::isAllowedOrigin(requestOrigin))
        return errorReply(403, QStringLiteral("请求来源不被允许"), requestOrigin);
    return std::nullopt;
}
} // namespace

std::optional<QString> ApiRouter::analysisOptions(const QString &query, AnalysisOptions &options)
{
    const QUrlQuery items(query);
    options = AnalysisOptions();
    options.includePathSets =
        items.queryItemValue(QStringLiteral("includePathSets")) == QLatin1String("true");
    const QString limitOrder = QStringLiteral("limitOrder");
    if (items.hasQueryItem(limitOrder)) {
        bool ok = false;
        const int order = items.queryItemValue(limitOrder).toInt(&ok);
        if (!ok || order < 0)
            return limitOrder;
        options.truncation.limitOrder = order;
    }
    const QString cutOff = QStringLiteral("cutOff");
    if (items.hasQueryItem(cutOff)) {
        bool ok = false;
        const double probability = items.queryItemValue(cutOff).toDouble(&ok);
        if (!ok || !(probability >= 0 && probability <= 1))
            return cutOff;
        options.truncation.cutOff = probability;
    }
    const QString includeCutSets = QStringLiteral("includeCutSets");
    if (items.hasQueryItem(includeCutSets)) {
        const QString value = items.queryItemValue(includeCutSets);
        if (value != QLatin1String("true") && value != QLatin1String("false"))
            return includeCutSets;
        options.includeCutSets = value == QLatin1String("true");
    }
    return std::nullopt;
}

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

bool ApiRouter::isAllowedHost(const QStringList &lines, int port)
{
    static const QString name = QStringLiteral("Host:");
    QString value;
    int found = 0;
    for (qsizetype i = 1; i < lines.size() && !lines[i].isEmpty(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.startsWith(name, Qt::CaseInsensitive)) {
            value = line.mid(name.size()).trimmed();
            ++found;
        }
    }
    // Two Host lines are a malformed request; which one a proxy or browser meant is unknown.
    if (found != 1)
        return false;
    const QString withPort = QLatin1Char(':') + QString::number(port);
    if (value.endsWith(withPort))
        value.chop(withPort.size());
    return value.compare(QLatin1String("127.0.0.1"), Qt::CaseInsensitive) == 0 ||
           value.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           value.compare(QLatin1String("[::1]"), Qt::CaseInsensitive) == 0;
}

std::optional<ApiRouter::Reply> ApiRouter::screen(const QByteArray &headerBlock, int port)
{
    const QStringList lines = QString::fromUtf8(headerBlock).split(crlf);
    const QStringList requestLine = lines.first().split(u' ');
    if (requestLine.size() < 3)
        return std::nullopt; // closed without an answer once complete
    return refuseForeign(lines, requestLine[0], port);
}

ApiRouter::Reply ApiRouter::route(const QString &requestText, int port, const Handlers &handlers)
{
    const qsizetype blank = requestText.indexOf(crlf + crlf);
    if (blank < 0)
        return route(requestText, QString(), port, handlers);
    return route(requestText.left(blank), requestText.mid(blank + 4), port, handlers);
}

ApiRouter::Reply ApiRouter::route(const QString &headerText, const QString &body, int port,
                                  const Handlers &handlers)
{
    const QStringList lines = headerText.split(crlf);
    const QStringList requestLine = lines.first().split(u' ');
    if (requestLine.size() < 3)
        return {false, 0, {}, {}, {}, {}};

    const QString &method = requestLine[0];
    const QString &target = requestLine[1];
    qDebug() << "HTTP请求:" << LogText::bounded(method, 32) << LogText::bounded(target);
    if (std::optional<Reply> refused = refuseForeign(lines, method, port))
        return std::move(*refused);

    const QString requestOrigin = origin(lines);
    if (method == QLatin1String("OPTIONS"))
        return {true, 200, QStringLiteral("text/plain"), {}, requestOrigin, {}};

    const QUrl url(target, QUrl::TolerantMode);
    const QString path = url.path();
    if (path == QLatin1String("/api/analyze") && method == QLatin1String("POST")) {
        if (body.isEmpty())
            return errorReply(400, QStringLiteral("请求体为空"), requestOrigin);
        AnalysisOptions options;
        if (const std::optional<QString> bad = analysisOptions(url.query(), options))
            return errorReply(400, QStringLiteral("查询参数无效: ") + *bad, requestOrigin);
        ApiEnvelope::Body answer = handlers.analyze(body, options);
        return {true,          answer.status,           jsonType, std::move(answer.json),
                requestOrigin, std::move(answer.stream)};
    }
    if (path == QLatin1String("/api/health") && method == QLatin1String("GET"))
        return {true, 200, jsonType, handlers.health(), requestOrigin, {}};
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
    return {false, 0, {}, {}, {}, {}};
}

ApiRouter::Reply ApiRouter::overloaded(const QByteArray &headerBlock)
{
    return errorReply(503, QStringLiteral("服务器繁忙，请稍后重试"),
                      origin(QString::fromUtf8(headerBlock).split(crlf)));
}

ApiRouter::Reply ApiRouter::otherUser(const QByteArray &headerBlock)
{
    return errorReply(403, QStringLiteral("其他用户的连接不被允许"),
                      origin(QString::fromUtf8(headerBlock).split(crlf)));
}
