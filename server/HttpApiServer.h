// The local HTTP API: listens on 127.0.0.1 only (port 8181, else a random free one among
// 8100 to 8199), frames one request per connection, routes it and answers with the fixed
// CORS headers, then closes. The socket code only moves bytes: framing, routing and bodies
// are the plain units RequestFraming, ApiRouter, ApiEnvelope and HttpResponse.
// Invariants: every open connection has an entry in `connections` until it reports
// `disconnected`; at most `limits.maxConnections` are open; none stays idle past
// `limits.idleTimeoutMs`.
#pragma once

#include "server/RequestFraming.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <unordered_map>
#include <utility>

class FaultTreeAnalyzer;
class QTcpServer;
class QTcpSocket;

class HttpApiServer : public QObject
{
    Q_OBJECT

public:
    // The editor opens a handful of connections at a time; 256 leaves room for several tabs
    // while keeping descriptors and buffers bounded. 30 s of silence is far beyond any real
    // client on loopback.
    static constexpr int DefaultMaxConnections = 256;
    static constexpr int DefaultIdleTimeoutMs = 30000;
    // Connections the system may complete before they are accepted: a burst of connects
    // beyond it would wait for the client's SYN retry, about a second.
    static constexpr int ListenBacklog = 1024;

    struct Limits
    {
        qsizetype maxHeaderBytes = RequestFraming::DefaultMaxHeaderBytes;
        qint64 maxBodyBytes = RequestFraming::DefaultMaxBodyBytes;
        int maxConnections = DefaultMaxConnections;
        int idleTimeoutMs = DefaultIdleTimeoutMs;
    };

    explicit HttpApiServer(QObject *parent = nullptr);
    ~HttpApiServer() override;

    void setAnalyzer(FaultTreeAnalyzer *analyzer);
    // Applies to connections accepted afterwards.
    void setLimits(const Limits &limits);

    bool start(int requested);
    void stop();
    int port() const { return currentPort; }
    bool isRunning() const { return running; }

    int findAvailablePort(int preferred);
    static bool isPortAvailable(int port);

    // Open connections, those still flushing an answer included.
    int connectionCount() const { return int(connections.size()); }

    static QJsonObject createErrorResponse(const QString &message, int code);
    // The serialised envelope and the HTTP status it goes with.
    std::pair<int, QByteArray> handleAnalyze(const QString &body, bool includePathSets);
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
        qint64 lastActivity = 0;
    };

    void handleRequest(QTcpSocket *socket, const QString &requestText);
    void sendResponse(QTcpSocket *socket, int statusCode, const QString &contentType,
                      const QByteArray &body, const QString &origin);
    void refuse(QTcpSocket *socket, const Connection &connection);
    void closeIdleConnections();
    void evictLeastRecentlyActive();

    QTcpServer *listener;
    FaultTreeAnalyzer *analyzer = nullptr;
    int currentPort = 0;
    bool running = false;

    Limits limits;
    std::unordered_map<QTcpSocket *, Connection> connections;
    QElapsedTimer clock;
    QTimer idleSweep;
};
