// The bytes of one answer: status line, exactly seven header lines (content type, length and
// the five fixed CORS lines), the blank line and the body; plus the origin policy the CORS lines
// follow. No header about persistence, date, server or caching is ever written.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class HttpResponse
{
public:
    // The vendor web application's origin, a build setting.
    static QString webAppOrigin();
    // Exact, case-sensitive comparison with the two allowed origins.
    static bool isAllowedOrigin(const QString &origin);
    // The origin itself when allowed, otherwise (an empty one included) the web application's.
    static QString allowedOriginFor(const QString &origin);

    static QString reasonPhrase(int statusCode);

    // The status line and header lines up to and with the blank line.
    static QByteArray head(int statusCode, const QString &contentType, qint64 bodySize,
                           const QString &origin);
    static QByteArray build(int statusCode, const QString &contentType, const QByteArray &body,
                            const QString &origin);

    // Indented JSON, four blanks per level, members in key order, a line break at the end.
    static QByteArray json(const QJsonObject &object);
};
