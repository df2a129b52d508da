// TestHttpServer: request parsing is minimal (request line and headers of GET requests).
#include "TestHttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

TestHttpServer::TestHttpServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TestHttpServer::onNewConnection);
    m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl TestHttpServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

void TestHttpServer::setResponse(const QByteArray &path, const Response &response)
{
    m_responses.insert(path, response);
}

void TestHttpServer::setBody(const QByteArray &path, const QByteArray &body, int status)
{
    Response response;
    response.status = status;
    response.parts = {body};
    setResponse(path, response);
}

void TestHttpServer::setRedirect(const QByteArray &path, const QByteArray &location, int status)
{
    Response response;
    response.status = status;
    response.headers = {{"Location", location}};
    setResponse(path, response);
}

int TestHttpServer::requestCount(const QByteArray &path) const
{
    int count = 0;
    for (const Request &request : m_received)
        count += request.path == path ? 1 : 0;
    return count;
}

void TestHttpServer::releasePart()
{
    const QList<QTcpSocket *> sockets = m_held.keys();
    for (QTcpSocket *socket : sockets)
        sendNextOrClose(socket);
}

void TestHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        m_open.append(socket);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            m_held.remove(socket);
            m_endless.removeAll(socket);
            m_stalled.removeAll(socket);
            m_open.removeAll(socket);
            socket->deleteLater();
        });
    }
}

void TestHttpServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0 || m_held.contains(socket) || m_endless.contains(socket) ||
        m_stalled.contains(socket))
        return;

    const QList<QByteArray> lines = buffer.left(end).split('\n');
    buffer.clear();
    Request request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    m_received.append(request);

    const qsizetype query = request.path.indexOf('?');
    const auto found = m_responses.constFind(query < 0 ? request.path : request.path.left(query));
    Response response;
    if (found == m_responses.constEnd()) {
        response.status = 404;
        response.parts = {"not found"};
    } else {
        response = *found;
    }
    if (response.stall) {
        // Held open, unanswered, until the client gives up.
        m_stalled.append(socket);
        return;
    }

    qint64 total = 0;
    for (const QByteArray &part : std::as_const(response.parts))
        total += part.size();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Canned\r\n";
    for (const auto &header : std::as_const(response.headers))
        head += header.first + ": " + header.second + "\r\n";
    if (response.contentLength != -2)
        head += "Content-Length: " +
                QByteArray::number(response.contentLength == -1 ? total : response.contentLength) +
                "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    if (response.trickleMs > 0) {
        trickle(socket, response.parts.join(), response.endless, response.trickleMs);
        return;
    }

    Pending pending;
    for (qsizetype i = 0; i < response.parts.size(); ++i) {
        if (i < response.partsUpFront)
            socket->write(response.parts[i]);
        else
            pending.parts.append(response.parts[i]);
    }
    if (response.endless) {
        m_endless.append(socket);
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { feedEndless(socket); });
        feedEndless(socket);
        return;
    }
    m_held.insert(socket, pending);
    if (pending.parts.isEmpty())
        sendNextOrClose(socket);
}

int TestHttpServer::openConnections() const
{
    return int(m_open.size());
}

// Keeps about 1 MiB queued, so the client always has something to read.
void TestHttpServer::feedEndless(QTcpSocket *socket)
{
    if (!m_endless.contains(socket))
        return;
    static const QByteArray filler(65536, 'z');
    while (socket->bytesToWrite() < 1048576) {
        socket->write(filler);
        m_endlessBytes += filler.size();
    }
}

void TestHttpServer::sendNextOrClose(QTcpSocket *socket)
{
    Pending &pending = m_held[socket];
    if (!pending.parts.isEmpty())
        socket->write(pending.parts.takeFirst());
    if (pending.parts.isEmpty()) {
        m_held.remove(socket);
        socket->disconnectFromHost();
    }
}

// The timer belongs to the socket and goes with it; a closed socket takes no more bytes.
void TestHttpServer::trickle(QTcpSocket *socket, const QByteArray &body, bool endless,
                             int intervalMs)
{
    auto *timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [this, socket, timer, body, endless, sent] {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            return;
        }
        if (*sent < body.size()) {
            socket->write(body.mid(*sent, 1));
        } else if (endless) {
            socket->write("z");
        } else {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        ++*sent;
        ++m_trickledBytes;
    });
    timer->start(intervalMs);
}
