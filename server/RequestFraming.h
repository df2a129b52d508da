// Framing of one connection's bytes into one request: the header block up to its blank line
// plus exactly the body that "Content-Length:" announces. Plain value type, no sockets.
// Invariants: the blank line is searched only in bytes not searched before (the last three
// bytes of the previous read are looked at again, for a CR LF CR LF split across reads); the
// buffer never grows past maxHeaderBytes before the blank line, and past the header block
// plus maxBodyBytes plus one read after it; it grows with the bytes that arrive (doubling, up
// to the announced length), never by what a "Content-Length:" line merely announces; once the
// state leaves Collecting it never changes.
#pragma once

#include <QByteArray>
#include <QtGlobal>

class RequestFraming
{
public:
    // 64 KiB of header lines is far more than a browser sends; fault trees are JSON of up to a
    // few MB, so 64 MiB leaves ample room while keeping one request from exhausting memory.
    static constexpr qsizetype DefaultMaxHeaderBytes = 64 * 1024;
    static constexpr qint64 DefaultMaxBodyBytes = 64 * 1024 * 1024;

    enum class State
    {
        Collecting,       // no blank line yet, or the announced body is incomplete
        Complete,         // takeRequest() gives the request
        HeaderTooLarge,   // no blank line within maxHeaderBytes
        BodyTooLarge,     // the announced body exceeds maxBodyBytes
        BadContentLength, // the announced length is negative
    };

    struct ContentLength
    {
        enum Kind
        {
            Value,
            Negative,
            TooLarge
        };
        Kind kind = Value;
        qint64 value = 0;
    };

    explicit RequestFraming(qsizetype maxHeaderBytes = DefaultMaxHeaderBytes,
                            qint64 maxBodyBytes = DefaultMaxBodyBytes);

    // Adds the bytes of one read and returns the new state; ignored once no longer Collecting.
    State append(const QByteArray &bytes);
    State state() const { return m_state; }
    // The blank line has arrived (whatever the state).
    bool headerComplete() const { return m_headerEnd >= 0; }
    // Bytes before the blank line, once it has arrived; otherwise -1.
    qsizetype headerSize() const { return m_headerEnd; }
    // Bytes of the request received so far.
    qsizetype bufferedBytes() const { return m_buffer.size(); }
    // Bytes allocated for them: what the request costs in memory.
    qsizetype heldBytes() const { return m_buffer.capacity(); }
    // The allocation that appending `incoming` bytes would grow the buffer to, or 0 when they
    // fit in what is held.
    qsizetype growthFor(qsizetype incoming) const;

    // The header block, the blank line and exactly the announced body; valid once Complete.
    QByteArray takeRequest();

    // The bytes before the blank line, or everything received when it has not arrived.
    QByteArray headerBlock() const;
    qint64 announcedLength() const { return m_contentLength.value; }

    // The first line starting with "Content-Length:" (any letter case, no leading blank) gives
    // the value; a missing or non-numeric value reads as 0. A digit string beyond 64 bits
    // counts as too large (value 0) or, with a minus sign, as negative.
    static ContentLength parseContentLength(const QByteArray &headerBlock, qint64 maxBodyBytes);

private:
    QByteArray m_buffer;
    qsizetype m_searchFrom = 0;
    qsizetype m_headerEnd = -1;
    qint64 m_requiredLength = 0;
    qsizetype m_maxHeaderBytes;
    qint64 m_maxBodyBytes;
    ContentLength m_contentLength;
    State m_state = State::Collecting;
};
