// The local HTTP API: listens on 127.0.0.1 only (port 8181, else a random free one among
// 8100 to 8199), frames one request per connection, routes it and answers with the fixed
// CORS headers, then closes. The socket code only moves bytes: framing, routing, bodies and
// the connection deadlines are the plain units RequestFraming, ApiRouter, ApiEnvelope,
// HttpResponse and ConnectionPolicy.
// Invariants: every open connection has an entry in `m_connections` until it reports
// `disconnected`; at most `maxConnections` are open, and when a new one finds them all taken,
// the one longest without progress goes, never an answer being drained in time (when none may
// go, new connections wait, not yet taken from the listener, until one does: none is turned
// away); each goes by the deadlines of ConnectionPolicy (silence before its first byte, the
// whole request from its first byte, the answer's minimum drain rate); a request whose peer
// closed its socket before the request was read is not analysed; a connection from another
// user's process is answered 403 once its header block is in, its body never read; the
// request buffers of all connections together hold at most `requestBudgetBytes` (every byte
// allocated for them, none reserved ahead of its arrival); an answer is held whole only up to
// `answerBytesPerConnection`, a longer one is produced as the socket drains, and all answers
// together hold about `answerBytesTotal` at most (an answer of up to 128 KiB is always built
// whole, and a streamed one waiting for room is not the peer's delay); the results behind
// streamed answers in flight sum to at most `streamedAnswerBytesTotal` of answer, or are one
// answer. Once what the connections held together has been large and most of it is gone, free
// memory goes back to the system.
#pragma once

#include "quorvane/BuildSettings.h"
#include "server/ApiEnvelope.h"
#include "server/ApiRouter.h"
#include "server/ConnectionPolicy.h"
#include "server/EventThrottle.h"
#include "server/RequestFraming.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class FaultTreeAnalyzer;
class QTcpServer;
class QTcpSocket;

class HttpApiServer : public QObject
{
    Q_OBJECT

public:
    // The editor opens a handful of connections at a time; 256 leaves room for several tabs
    // while keeping descriptors and buffers bounded. The deadlines are ConnectionPolicy's.
    static constexpr int DefaultMaxConnections = 256;
    static constexpr int DefaultIdleTimeoutMs = ConnectionPolicy::DefaultIdleTimeoutMs;
    static constexpr int DefaultRequestTimeoutMs = ConnectionPolicy::DefaultRequestTimeoutMs;
    static constexpr int DefaultDrainTimeoutMs = ConnectionPolicy::DefaultDrainTimeoutMs;
    // Connections the system may complete before they are accepted: a burst of connects
    // beyond it would wait for the client's SYN retry, about a second.
    static constexpr int ListenBacklog = 1024;
    // A build setting: every request buffer together, well below the machine's memory.
    static constexpr qint64 DefaultRequestBudgetBytes = qint64(QUORVANE_REQUEST_BUDGET_MB) << 20;
    // Answers up to a few MB (the editor's usual trees) are built whole, which is cheapest;
    // longer ones are produced piece by piece.
    static constexpr qint64 DefaultAnswerBytesPerConnection = 4 << 20;
    static constexpr qint64 DefaultAnswerBytesTotal = 64 << 20;
    // A streamed answer holds the analysis result until its last byte is out. Their sizes
    // together stay within this, except that one answer of any size is always served.
    static constexpr qint64 DefaultStreamedAnswerBytesTotal = qint64(1) << 30;

    struct Limits
    {
        qsizetype maxHeaderBytes = RequestFraming::DefaultMaxHeaderBytes;
        qint64 maxBodyBytes = RequestFraming::DefaultMaxBodyBytes;
        int maxConnections = DefaultMaxConnections;
        int idleTimeoutMs = DefaultIdleTimeoutMs;
        int requestTimeoutMs = DefaultRequestTimeoutMs;
        int drainTimeoutMs = DefaultDrainTimeoutMs;
        qint64 requestBudgetBytes = DefaultRequestBudgetBytes;
        qint64 answerBytesPerConnection = DefaultAnswerBytesPerConnection;
        qint64 answerBytesTotal = DefaultAnswerBytesTotal;
        qint64 streamedAnswerBytesTotal = DefaultStreamedAnswerBytesTotal;
    };

    explicit HttpApiServer(QObject *parent = nullptr);
    ~HttpApiServer() override;

    void setAnalyzer(FaultTreeAnalyzer *analyzer);
    // Applies to connections accepted afterwards.
    void setLimits(const Limits &limits);

    bool start(int requested);
    void stop();
    int port() const { return m_currentPort; }
    bool isRunning() const { return m_running; }

    int findAvailablePort(int preferred);
    static bool isPortAvailable(int port);

    // Open connections, those still flushing an answer included.
    int connectionCount() const { return int(m_connections.size()); }
    // Bytes held for requests still arriving, all connections together.
    qint64 requestBytesHeld() const { return m_requestBytes; }
    // Bytes of answers held (built whole or queued on sockets), all connections together.
    qint64 answerBytesHeld() const { return m_answerBytes; }
    // The most answer bytes any one connection has held at once since start-up.
    qint64 largestAnswerHeld() const { return m_largestAnswerHeld; }
    // Requests, answers and the results behind streamed answers (counted as their answers'
    // size), all connections together.
    qint64 heldBytes() const { return m_requestBytes + m_answerBytes + m_streamedBytes; }
    // Times free memory was handed back to the system since start-up.
    int trimCount() const { return m_trims; }

    static QJsonObject createErrorResponse(const QString &message, int code);
    // The envelope, whole or as a stream when it is longer than `inlineLimit`, with its status.
    ApiEnvelope::Body handleAnalyze(const QString &body, bool includePathSets,
                                    qint64 inlineLimit = DefaultAnswerBytesPerConnection);
    ApiEnvelope::Body handleAnalyze(const QString &body, const AnalysisOptions &options,
                                    qint64 inlineLimit = DefaultAnswerBytesPerConnection);
    QJsonObject handleHealth() const;

signals:
    void statusChanged();
    void portChanged();
    void portChangedDueToConflict(int newPort);

private slots:
    void onNewConnection();
    void onReadyRead();

private:
    struct Connection
    {
        RequestFraming framing;
        quint64 sequence = 0; // order of acceptance
        ConnectionPolicy::Clock clock;
        qint64 requestHeld = 0; // charged to the request budget
        bool screened = false;  // the header block was checked for user, Host and origin
        bool answering = false; // the request is complete or refused: only writing remains
        qint64 answerHeld = 0;  // bytes of the answer handed to the socket, not yet sent
        qint64 handedOver = 0;  // bytes the system took from the socket
        qint64 lookedAt = ConnectionPolicy::never;   // when the peer's progress was last asked
        std::shared_ptr<ApiEnvelope::Stream> stream; // the rest of a streamed answer
        qint64 streamCharge = 0; // its size, charged to streamedAnswerBytesTotal
    };

    // A warning that a burst may repeat: the first at once, then one a second with a count.
    struct ThrottledWarning
    {
        EventThrottle throttle;
        QTimer flush;
        std::function<void(qint64 count)> write;
    };

    void readRequest(QTcpSocket *socket);
    void handleRequest(QTcpSocket *socket, Connection &connection);
    void sendResponse(QTcpSocket *socket, int statusCode, const QString &contentType,
                      const QByteArray &body, const QString &origin);
    void answer(QTcpSocket *socket, Connection &connection, ApiRouter::Reply reply);
    void refuse(QTcpSocket *socket, Connection &connection);
    std::optional<ApiRouter::Reply> screen(QTcpSocket *socket, Connection &connection);
    void enforceDeadlines();
    // Whether bytes of the peer are waiting that the event loop has not read yet.
    static bool hasUnreadBytes(QTcpSocket *socket);
    bool makeRoom();
    void warn(ThrottledWarning &warning, qint64 count);
    void queue(QTcpSocket *socket, Connection &connection, const QByteArray &bytes);
    void pump(QTcpSocket *socket, Connection &connection);
    void onBytesWritten(QTcpSocket *socket, qint64 bytes);
    // Goes on with the streams that wait for room, if there is some now.
    void pumpStarved();
    // Bytes of its answer the peer has taken: read by its process where the system tells,
    // else acknowledged, else taken by the system.
    static qint64 takenByPeer(QTcpSocket *socket, const Connection &connection);
    // Whether the peer took more of the answer since last asked; if so, that is activity now.
    bool peerTookMore(QTcpSocket *socket, Connection &connection);
    void releaseRequest(Connection &connection);
    void endStream(Connection &connection);
    void forget(QTcpSocket *socket);
    void noteHeld();
    void scheduleTrim();

    QTcpServer *m_listener;
    FaultTreeAnalyzer *m_analyzer = nullptr;
    int m_currentPort = 0;
    bool m_running = false;

    Limits m_limits;
    ConnectionPolicy m_policy;
    std::unordered_map<QTcpSocket *, Connection> m_connections;
    quint64 m_nextSequence = 0;
    qint64 m_requestBytes = 0;
    qint64 m_answerBytes = 0;
    qint64 m_largestAnswerHeld = 0;
    qint64 m_streamedBytes = 0;
    std::vector<QTcpSocket *> m_starved; // streams waiting for room under answerBytesTotal
    QElapsedTimer m_clock;
    QTimer m_deadlineSweep;
    QTimer m_takePending;
    ThrottledWarning m_capacityWarning;
    ThrottledWarning m_otherUserWarning;
    bool m_peerUserUnknownLogged = false;
    // The most the connections held together since memory was last handed back.
    qint64 m_heldPeak = 0;
    int m_trims = 0;
    QTimer m_trim;
    // The analysis result behind a whole answer, taken apart only once the answer is out and
    // the connection closed: that costs about a tenth of the analysis, which the client need
    // not wait for.
    QVariantMap m_answeredResult;
};
