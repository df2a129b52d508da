// TestHttpServer: request parsing is minimal (request line and headers of GET requests).
#include "TestHttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>

TestHttpServer::TestHttpServer(QObject *parent) : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, &TestHttpServer::onNewConnection);
    server.listen(QHostAddress::LocalHost, 0);
}

QUrl TestHttpServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path));
}

void TestHttpServer::setResponse(const QByteArray &path, const Response &response)
{
    responses.insert(path, response);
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
    for (const Request &request : received)
        count += request.path == path ? 1 : 0;
    return count;
}

void TestHttpServer::releasePart()
{
    const QList<QTcpSocket *> sockets = held.keys();
    for (QTcpSocket *socket : sockets)
        sendNextOrClose(socket);
}

void TestHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers.remove(socket);
            held.remove(socket);
            socket->deleteLater();
        });
    }
}

void TestHttpServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = buffers[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0 || held.contains(socket))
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
    received.append(request);

    const qsizetype query = request.path.indexOf('?');
    const auto found = responses.constFind(query < 0 ? request.path : request.path.left(query));
    Response response;
    if (found == responses.constEnd()) {
        response.status = 404;
        response.parts = {"not found"};
    } else {
        response = *found;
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

    Pending pending;
    for (qsizetype i = 0; i < response.parts.size(); ++i) {
        if (i < response.partsUpFront)
            socket->write(response.parts[i]);
        else
            pending.parts.append(response.parts[i]);
    }
    held.insert(socket, pending);
    if (pending.parts.isEmpty())
        sendNextOrClose(socket);
}

void TestHttpServer::sendNextOrClose(QTcpSocket *socket)
{
    Pending &pending = held[socket];
    if (!pending.parts.isEmpty())
        socket->write(pending.parts.takeFirst());
    if (pending.parts.isEmpty()) {
        held.remove(socket);
        socket->disconnectFromHost();
    }
}
