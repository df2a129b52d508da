// TestHttpServer: a small HTTP/1.1 server on 127.0.0.1 (port 0) for the updater tests. Each
// path has a canned response whose body is a list of parts; the first partsUpFront parts go
// out with the headers, each later part only when the test calls releasePart(). After the last
// part the connection is closed, which also makes a short body (Content-Length larger than the
// parts) a failed transfer. A response can instead go on without end after its parts, or
// never be sent at all (a server that accepts and then stalls), or trickle: its body (parts and
// then, when endless, filler) goes out one byte per interval. Every request is recorded with its
// headers.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

#include <climits>

class QTcpSocket;

class TestHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Response
    {
        int status = 200;
        QList<QByteArray> parts;
        QList<QPair<QByteArray, QByteArray>> headers;
        // -1: the total size of the parts; -2: no Content-Length header at all.
        qint64 contentLength = -1;
        int partsUpFront = INT_MAX;
        // After the parts, send filler bytes for as long as the client reads them.
        bool endless = false;
        // Accept the request and never answer it.
        bool stall = false;
        // Above 0: after the headers, send one body byte every this many milliseconds.
        int trickleMs = 0;
    };

    struct Request
    {
        QByteArray method;
        // As requested, query included; responses are chosen by the part before the query.
        QByteArray path;
        // Header names in lower case.
        QMap<QByteArray, QByteArray> headers;
    };

    explicit TestHttpServer(QObject *parent = nullptr);

    QUrl url(const QString &path) const;
    void setResponse(const QByteArray &path, const Response &response);
    void setBody(const QByteArray &path, const QByteArray &body, int status = 200);
    void setRedirect(const QByteArray &path, const QByteArray &location, int status = 302);

    QList<Request> requests() const { return m_received; }
    int requestCount(const QByteArray &path) const;
    // Sends the next waiting part on every connection that holds one.
    void releasePart();
    int heldConnections() const { return int(m_held.size()); }
    // Body bytes written so far on endless responses, over all connections.
    qint64 endlessBytesSent() const { return m_endlessBytes; }
    // Connections currently open, stalled ones included.
    int openConnections() const;
    // Body bytes written so far on trickling responses, over all connections.
    qint64 trickledBytes() const { return m_trickledBytes; }

private:
    struct Pending
    {
        QList<QByteArray> parts;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void sendNextOrClose(QTcpSocket *socket);
    void feedEndless(QTcpSocket *socket);
    void trickle(QTcpSocket *socket, const QByteArray &body, bool endless, int intervalMs);

    QTcpServer m_server;
    QHash<QByteArray, Response> m_responses;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<QTcpSocket *, Pending> m_held;
    QList<QTcpSocket *> m_endless;
    QList<QTcpSocket *> m_stalled;
    QList<QTcpSocket *> m_open;
    QList<Request> m_received;
    qint64 m_endlessBytes = 0;
    qint64 m_trickledBytes = 0;
};
