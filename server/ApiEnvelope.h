// The JSON bodies of the API: every answer is an envelope {"code", "data", "message"} with
// "code" 0 and "message" "Success" on success, otherwise "code" equal to the HTTP status, a
// Chinese message and "data" null. Plain functions; the analysis itself is passed in.
// A large success envelope is not built at all: it becomes a Stream that produces the same
// bytes piece by piece, with its length known in advance.
#pragma once

#include "analysis/AnalysisPayload.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <limits>
#include <memory>

class ApiEnvelope
{
public:
    // The success envelope around an analysis result, piece by piece; each written element
    // of the result is released as it goes.
    class Stream
    {
    public:
        Stream(QVariantMap result, qint64 size);
        // The length of the whole envelope in bytes.
        qint64 size() const { return m_size; }
        // Appends the next piece, about `size` bytes, to `out`; false once all is produced.
        bool next(QByteArray &out, qsizetype size);

    private:
        AnalysisPayload::Stream m_data;
        qint64 m_size;
        int m_part = 0; // 0: the head before "data", 1: the data, 2: the tail, 3: done
    };

    struct Body
    {
        int status = 200;
        QByteArray json;
        // Set instead of `json` for a success envelope longer than the inline limit.
        std::shared_ptr<Stream> stream;
        qint64 size() const { return stream ? stream->size() : json.size(); }
    };

    static QJsonObject errorResponse(const QString &message, int code);
    static QJsonObject health(bool analyzerReady, const QDateTime &now);

    // Runs the analysis and serialises its envelope. The success envelope is written straight
    // from the result map (the same bytes the indented serialisation of the object gives), so
    // a large answer is not held twice; one longer than `inlineLimit` bytes is handed back as
    // a Stream. Exceptions escaping `analyze` or the writer become the 500 envelopes
    // "分析异常: ..." and "未知异常".
    static Body analysis(const std::function<QVariantMap()> &analyze,
                         qint64 inlineLimit = std::numeric_limits<qint64>::max());
    static Body fromResult(QVariantMap result,
                           qint64 inlineLimit = std::numeric_limits<qint64>::max());
};
