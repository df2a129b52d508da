// The "data" object of a successful analysis answer, built from the analyzer's result map.
// analysisData() is the reference form; Stream and the writers produce exactly the bytes that
// QJsonDocument's indented serialisation of that object gives, without building it, so an
// answer of several gigabytes needs no second copy in memory. Stream produces the output on
// demand, piece by piece, so a consumer such as a socket can take it only as fast as it drains.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QVariantMap>

#include <functional>
#include <memory>

class QIODevice;

class AnalysisPayload
{
public:
    // Receives consecutive chunks of the output; returns false to stop writing.
    using Sink = std::function<bool(const char *data, qsizetype size)>;

    static QJsonObject analysisData(const QVariantMap &result);

    // The object from its '{' to its '}' as it appears nested `indent` levels deep in an
    // indented document (no line break after the closing brace), pulled in pieces.
    // Invariants: the concatenation of every piece equals the bytes writeAnalysisData gives;
    // a piece ends only between two elements of a top-level list or between two members, so a
    // piece can exceed the size asked for by one element.
    class Stream
    {
    public:
        enum class Release
        {
            Keep,    // the elements stay in the map
            Written, // each top-level list element is released once written, when the stream
                     // is its only holder
        };

        explicit Stream(QVariantMap result, int indent = 0, Release release = Release::Keep);
        ~Stream();
        Stream(const Stream &) = delete;
        Stream &operator=(const Stream &) = delete;

        // Appends the next piece, at least `size` bytes unless the end comes first, to `out`.
        // Returns false, appending nothing, once the whole object has been produced.
        bool next(QByteArray &out, qsizetype size);
        bool atEnd() const;

    private:
        friend class AnalysisPayload; // its writers push through the same state
        struct State;
        std::unique_ptr<State> m_state;
    };

    // Returns false when the sink refused a chunk.
    static bool writeAnalysisData(const QVariantMap &result, const Sink &sink, int indent = 0);

    // The complete document: equal to
    // QJsonDocument(analysisData(result)).toJson(QJsonDocument::Indented).
    static bool writeAnalysisDocument(const QVariantMap &result, const Sink &sink);
    static bool writeAnalysisDocument(const QVariantMap &result, QIODevice &device);
};
