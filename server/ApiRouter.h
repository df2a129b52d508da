// The decision table of the API for one complete request, as plain functions: the request
// line and "Origin:" header are read, "OPTIONS" is answered at once, a foreign origin gets
// 403, then POST "/api/analyze" and GET "/api/health" go to their handlers and anything
// else gets 404. Also the answers for requests that the framing refused.
#pragma once

#include "server/RequestFraming.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

class ApiRouter
{
public:
    struct Reply
    {
        bool answered = true; // false: close the connection without writing anything
        int status = 0;
        QString contentType;
        QByteArray body;
        QString origin; // from the request's "Origin:" header, possibly empty
    };

    struct Handlers
    {
        // The serialised envelope and its HTTP status.
        std::function<std::pair<int, QByteArray>(const QString &body, bool includePathSets)>
            analyze;
        std::function<QByteArray()> health;
    };

    static Reply route(const QString &requestText, const Handlers &handlers);

    // The answer to a request the framing refused (too long a header block or body, or a
    // negative "Content-Length:"), with the origin of what header lines did arrive.
    static Reply refusal(RequestFraming::State state, const QByteArray &headerBlock);

    // The value of the first header line that, once trimmed, starts with "Origin:" in any
    // letter case; header lines only, so the body can never stand in for the header.
    static QString origin(const QStringList &lines);
};
