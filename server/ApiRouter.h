// The decision table of the API for one request, as plain functions: the request line and the
// "Host:" and "Origin:" headers are read, a Host that does not name this loopback service gets
// 403, "OPTIONS" is answered at once, a foreign origin gets 403, then POST "/api/analyze" and
// GET "/api/health" go to their handlers (an analysis query item of a wrong value gets 400)
// and anything else gets 404. Also the answers for
// requests that the framing or the server refused before they were complete.
// Invariant: screen() refuses a header block exactly when route() would refuse the complete
// request for its Host or origin, so a refusal never waits for the body.
#pragma once

#include "analysis/AnalysisOptions.h"
#include "server/ApiEnvelope.h"
#include "server/RequestFraming.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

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
        // Set instead of `body` for an answer produced piece by piece.
        std::shared_ptr<ApiEnvelope::Stream> stream;
    };

    struct Handlers
    {
        std::function<ApiEnvelope::Body(const QString &body, const AnalysisOptions &options)>
            analyze;
        std::function<QByteArray()> health;
    };

    // `requestText` is the header block, the blank line and the body; `port` the listening
    // port a Host line may name.
    static Reply route(const QString &requestText, int port, const Handlers &handlers);
    // The same with the header block (without the blank line) and the body apart, so that a
    // large body is not copied on its way to the analysis.
    static Reply route(const QString &headerText, const QString &body, int port,
                       const Handlers &handlers);

    // The refusal a complete header block already decides (foreign Host or origin), if any.
    static std::optional<Reply> screen(const QByteArray &headerBlock, int port);

    // The answer to a request the framing refused (too long a header block or body, or a
    // negative "Content-Length:"), with the origin of what header lines did arrive.
    static Reply refusal(RequestFraming::State state, const QByteArray &headerBlock);
    // The answer to a request refused because the request buffers of all connections together
    // reached their budget.
    static Reply overloaded(const QByteArray &headerBlock);
    // The answer to a connection from another user's process.
    static Reply otherUser(const QByteArray &headerBlock);

    // The analysis options of POST "/api/analyze" from its query: "includePathSets" ("true",
    // anything else is false), and the optional "limitOrder" (a whole number >= 0), "cutOff"
    // (a probability) and "includeCutSets" ("true" or "false"). The first item of a name
    // decides. Returns the name of an optional item whose value is none of those, else
    // nothing.
    static std::optional<QString> analysisOptions(const QString &query, AnalysisOptions &options);

    // The value of the first header line that, once trimmed, starts with "Origin:" in any
    // letter case; header lines only, so the body can never stand in for the header.
    static QString origin(const QStringList &lines);

    // True when the request has exactly one "Host:" line and it names 127.0.0.1, localhost or
    // [::1] (any letter case), alone or with `port`.
    static bool isAllowedHost(const QStringList &lines, int port);
};
