#include "server/HttpApiServer.h"

#include "analysis/FaultTreeAnalyzer.h"
#include "server/ApiEnvelope.h"
#include "server/ApiRouter.h"
#include "server/HttpResponse.h"

#include <QDateTime>
#include <QDebug>
#include <QHostAddress>
#include <QList>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <vector>

namespace {
constexpr int fallbackFirstPort = 8100;
constexpr int fallbackLastPort = 8199;
} // namespace

HttpApiServer::HttpApiServer(QObject *parent) : QObject(parent), listener(new QTcpServer(this))
{
    connect(listener, &QTcpServer::newConnection, this, &HttpApiServer::onNewConnection);
    connect(&idleSweep, &QTimer::timeout, this, &HttpApiServer::closeIdleConnections);
    clock.start();
    setLimits(Limits());
}

HttpApiServer::~HttpApiServer()
{
    stop();
}

void HttpApiServer::setAnalyzer(FaultTreeAnalyzer *newAnalyzer)
{
    analyzer = newAnalyzer;
}

void HttpApiServer::setLimits(const Limits &newLimits)
{
    limits = newLimits;
    // Idle connections close between one and one and a quarter timeouts after their last byte.
    idleSweep.setInterval(std::max(limits.idleTimeoutMs / 4, 10));
}

bool HttpApiServer::isPortAvailable(int port)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::AnyIPv4, quint16(port)))
        return false;
    probe.close();
    if (!probe.listen(QHostAddress::LocalHost, quint16(port)))
        return false;
    probe.close();
    return true;
}

int HttpApiServer::findAvailablePort(int preferred)
{
    if (isPortAvailable(preferred))
        return preferred;
    qDebug() << "端口" << preferred << "被占用，查找备用端口...";

    QList<int> candidates;
    for (int port = fallbackFirstPort; port <= fallbackLastPort; ++port)
        candidates.append(port);
    QRandomGenerator *random = QRandomGenerator::global();
    for (qsizetype i = candidates.size() - 1; i > 0; --i)
        candidates.swapItemsAt(i, qsizetype(random->bounded(quint64(i) + 1)));

    for (int port : std::as_const(candidates)) {
        if (isPortAvailable(port)) {
            qDebug() << "找到可用端口:" << port;
            return port;
        }
    }
    return -1;
}

bool HttpApiServer::start(int requested)
{
    if (running) {
        qWarning() << "HTTP服务器已经在运行中";
        return false;
    }
    const int port = findAvailablePort(requested);
    if (port == -1) {
        qCritical() << "无法找到可用端口";
        emit statusChanged();
        return false;
    }
    listener->setListenBacklogSize(ListenBacklog);
    if (!listener->listen(QHostAddress::LocalHost, quint16(port))) {
        qCritical() << "无法启动HTTP服务器，端口:" << port << "错误:" << listener->errorString();
        emit statusChanged();
        return false;
    }
    running = true;
    const int bound = listener->serverPort();
    if (bound != currentPort) {
        currentPort = bound;
        emit portChanged();
    }
    if (port == requested) {
        qDebug() << "HTTP API服务器已启动，端口:" << currentPort;
    } else {
        qDebug() << "原端口" << requested << "被占用，已自动切换到端口:" << currentPort;
        emit portChangedDueToConflict(currentPort);
    }
    qDebug() << "分析接口: POST http://localhost:" << currentPort << "/api/analyze";
    qDebug() << "健康检查: GET  http://localhost:" << currentPort << "/api/health";
    emit statusChanged();
    return true;
}

void HttpApiServer::stop()
{
    if (!running || !listener)
        return;
    // Connections already accepted finish on their own.
    listener->close();
    running = false;
    qDebug() << "HTTP API服务器已停止";
    emit statusChanged();
}

void HttpApiServer::onNewConnection()
{
    while (listener->hasPendingConnections()) {
        QTcpSocket *socket = listener->nextPendingConnection();
        if (int(connections.size()) >= limits.maxConnections)
            evictLeastRecentlyActive();
        connections.emplace(socket,
                            Connection{RequestFraming(limits.maxHeaderBytes, limits.maxBodyBytes),
                                       clock.elapsed()});
        connect(socket, &QTcpSocket::readyRead, this, &HttpApiServer::onReadyRead);
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            const auto it = connections.find(socket);
            if (it != connections.end())
                it->second.lastActivity = clock.elapsed();
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            connections.erase(socket);
            if (connections.empty())
                idleSweep.stop();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (!idleSweep.isActive())
            idleSweep.start();
    }
}

void HttpApiServer::onReadyRead()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket)
        return;
    const QByteArray bytes = socket->readAll();
    const auto it = connections.find(socket);
    if (it == connections.end())
        return;
    Connection &connection = it->second;
    connection.lastActivity = clock.elapsed();

    // Handling may close the socket, which removes `connection`: nothing touches it after.
    switch (connection.framing.append(bytes)) {
    case RequestFraming::State::Collecting:
        return;
    case RequestFraming::State::Complete: {
        const qint64 started = clock.elapsed();
        handleRequest(socket, QString::fromUtf8(connection.framing.takeRequest()));
        // While the analysis ran nothing was read: that time is not the peers' idleness.
        const qint64 blocked = clock.elapsed() - started;
        for (auto &entry : connections)
            entry.second.lastActivity += blocked;
        return;
    }
    case RequestFraming::State::HeaderTooLarge:
    case RequestFraming::State::BodyTooLarge:
    case RequestFraming::State::BadContentLength:
        refuse(socket, connection);
        return;
    }
}

void HttpApiServer::refuse(QTcpSocket *socket, const Connection &connection)
{
    const RequestFraming::State state = connection.framing.state();
    switch (state) {
    case RequestFraming::State::HeaderTooLarge:
        qWarning() << "请求头超过上限，已拒绝并关闭连接，上限字节数:" << limits.maxHeaderBytes;
        break;
    case RequestFraming::State::BodyTooLarge:
        qWarning() << "请求体超过上限，已拒绝并关闭连接，声明长度:"
                   << connection.framing.announcedLength() << "上限字节数:" << limits.maxBodyBytes;
        break;
    case RequestFraming::State::BadContentLength:
        qWarning() << "Content-Length 为负数，已拒绝并关闭连接:"
                   << connection.framing.announcedLength();
        break;
    case RequestFraming::State::Collecting:
    case RequestFraming::State::Complete:
        return;
    }
    const ApiRouter::Reply reply = ApiRouter::refusal(state, connection.framing.headerBlock());
    sendResponse(socket, reply.status, reply.contentType, reply.body, reply.origin);
}

void HttpApiServer::handleRequest(QTcpSocket *socket, const QString &requestText)
{
    const ApiRouter::Handlers handlers{[this](const QString &body, bool includePathSets) {
                                           return handleAnalyze(body, includePathSets);
                                       },
                                       [this] { return HttpResponse::json(handleHealth()); }};
    const ApiRouter::Reply reply = ApiRouter::route(requestText, handlers);
    if (!reply.answered) {
        socket->close();
        return;
    }
    sendResponse(socket, reply.status, reply.contentType, reply.body, reply.origin);
}

void HttpApiServer::sendResponse(QTcpSocket *socket, int statusCode, const QString &contentType,
                                 const QByteArray &body, const QString &origin)
{
    socket->write(HttpResponse::head(statusCode, contentType, body.size(), origin));
    socket->write(body);
    socket->flush();
    // The socket sends what is queued, then reports `disconnected` and is deleted.
    socket->close();
}

QJsonObject HttpApiServer::createErrorResponse(const QString &message, int code)
{
    return ApiEnvelope::errorResponse(message, code);
}

std::pair<int, QByteArray> HttpApiServer::handleAnalyze(const QString &body, bool includePathSets)
{
    if (!analyzer)
        return {500, HttpResponse::json(
                         createErrorResponse(QStringLiteral("故障树分析器未初始化"), 500))};
    FaultTreeAnalyzer *engine = analyzer;
    ApiEnvelope::Body result =
        ApiEnvelope::analysis([&] { return engine->analyze(body, includePathSets); });
    return {result.status, std::move(result.json)};
}

QJsonObject HttpApiServer::handleHealth() const
{
    return ApiEnvelope::health(analyzer != nullptr, QDateTime::currentDateTime());
}

void HttpApiServer::closeIdleConnections()
{
    const qint64 now = clock.elapsed();
    std::vector<QTcpSocket *> idle;
    for (const auto &[socket, connection] : connections) {
        if (now - connection.lastActivity >= limits.idleTimeoutMs)
            idle.push_back(socket);
    }
    if (idle.empty())
        return;
    qDebug() << "连接空闲超时，已关闭，连接数:" << idle.size()
             << "超时毫秒:" << limits.idleTimeoutMs;
    for (QTcpSocket *socket : idle)
        socket->abort();
}

void HttpApiServer::evictLeastRecentlyActive()
{
    const auto oldest =
        std::min_element(connections.begin(), connections.end(), [](const auto &a, const auto &b) {
            return a.second.lastActivity < b.second.lastActivity;
        });
    if (oldest == connections.end())
        return;
    qWarning() << "连接数达到上限，关闭最久未活动的连接，上限:" << limits.maxConnections;
    oldest->first->abort();
}
