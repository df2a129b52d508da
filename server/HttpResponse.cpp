#include "server/HttpResponse.h"
#include "quorvane/BuildSettings.h"

#include <QJsonDocument>

namespace {
const QString devOrigin = QStringLiteral("http://localhost:8173");
}

QString HttpResponse::webAppOrigin()
{
    return QStringLiteral(QUORVANE_WEBAPP_ORIGIN);
}

bool HttpResponse::isAllowedOrigin(const QString &origin)
{
    return origin == webAppOrigin() || origin == devOrigin;
}

QString HttpResponse::allowedOriginFor(const QString &origin)
{
    return isAllowedOrigin(origin) ? origin : webAppOrigin();
}

QString HttpResponse::reasonPhrase(int statusCode)
{
    switch (statusCode) {
    case 200:
        return QStringLiteral("OK");
    case 400:
        return QStringLiteral("Bad Request");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 413:
        return QStringLiteral("Payload Too Large");
    case 431:
        return QStringLiteral("Request Header Fields Too Large");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 503:
        return QStringLiteral("Service Unavailable");
    default:
        return QStringLiteral("Unknown");
    }
}

QByteArray HttpResponse::head(int statusCode, const QString &contentType, qint64 bodySize,
                              const QString &origin)
{
    const QString header =
        QStringLiteral("HTTP/1.1 %1 %2\r\n").arg(statusCode).arg(reasonPhrase(statusCode)) +
        QStringLiteral("Content-Type: %1\r\n").arg(contentType) +
        QStringLiteral("Content-Length: %1\r\n").arg(bodySize) +
        QStringLiteral("Access-Control-Allow-Origin: %1\r\n").arg(allowedOriginFor(origin)) +
        QStringLiteral("Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
                       "Access-Control-Allow-Headers: Content-Type\r\n"
                       "Access-Control-Allow-Credentials: true\r\n"
                       "Access-Control-Allow-Private-Network: true\r\n"
                       "\r\n");
    return header.toUtf8();
}

QByteArray HttpResponse::build(int statusCode, const QString &contentType, const QByteArray &body,
                               const QString &origin)
{
    return head(statusCode, contentType, body.size(), origin) + body;
}

QByteArray HttpResponse::json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}
