#include "server/HttpApiServer.h"

#include "analysis/FaultTreeAnalyzer.h"
#include "server/HttpResponse.h"
#include "server/LogText.h"
#include "server/PeerSocket.h"
#include "server/PeerUser.h"

#include <QDateTime>
#include <QDebug>
#include <QHostAddress>
#include <QList>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <utility>

#if defined(Q_OS_WIN)
#include <winsock2.h>
#else
#include <sys/ioctl.h>
#endif
#if defined(Q_OS_LINUX)
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {
constexpr int fallbackFirstPort = 8100;
constexpr int fallbackLastPort = 8199;
// What Qt reads ahead from one socket before this server has taken it.
constexpr qint64 readAheadBytes = 64 * 1024;
// A streamed answer keeps about this much queued on its socket, produced in pieces of a
// quarter of it.
constexpr qint64 streamQueueBytes = 256 * 1024;
constexpr qsizetype streamPieceBytes = 64 * 1024;
// An answer up to this size is built whole even when the answers held together are at their
// bound: 256 connections of it exceed the bound by 32 MiB at most.
constexpr qint64 alwaysWholeBytes = 128 * 1024;
// Once the connections together have held this much, free memory goes back to the system when
// most of it is gone: handing back costs a walk over the heap, worth it only for that much.
constexpr qint64 trimThresholdBytes = 16 << 20;

// Hands on each accepted connection with Qt's read-ahead bounded from its first byte, so that
// one waiting for room holds no more than that either. At most one waits in Qt's queue: the
// others wait in the system's, where they cost this process nothing.
class Listener : public QTcpServer
{
public:
    explicit Listener(QObject *parent) : QTcpServer(parent) { setMaxPendingConnections(1); }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setReadBufferSize(readAheadBytes);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        addPendingConnection(socket);
    }
};

// Bytes the peer has sent that the system holds and Qt has not read yet.
qint64 unreadBytes(QTcpSocket *socket)
{
    const qintptr fd = socket->socketDescriptor();
    if (fd < 0)
        return 0;
#if defined(Q_OS_WIN)
    u_long count = 0;
    if (::ioctlsocket(SOCKET(fd), FIONREAD, &count) != 0)
        return 0;
#else
    int count = 0;
    if (::ioctl(int(fd), FIONREAD, &count) != 0)
        return 0;
#endif
    return qint64(count);
}

// Bytes handed to the system that the peer has not acknowledged yet, or -1 where the system
// does not tell.
qint64 unacknowledgedBytes(QTcpSocket *socket)
{
#if defined(Q_OS_LINUX)
    const qintptr fd = socket->socketDescriptor();
    int count = 0;
    if (fd >= 0 && ::ioctl(int(fd), SIOCOUTQ, &count) == 0)
        return qint64(count);
#else
    Q_UNUSED(socket);
#endif
    return -1;
}

// Whether the peer has closed its socket for good: it ended its stream and no process holds its
// socket any more. One that only ended its sending side still reads. Elsewhere than on Linux
// the system does not tell, and such a peer is answered like any other.
bool peerHasGone(QTcpSocket *socket)
{
#if defined(Q_OS_LINUX)
    const qintptr fd = socket->socketDescriptor();
    tcp_info info{};
    socklen_t length = sizeof info;
    if (fd < 0 || ::getsockopt(int(fd), IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        info.tcpi_state != TCP_CLOSE_WAIT)
        return false;
    const PeerSocket peer = PeerSocket::of(socket->localAddress(), socket->localPort(),
                                           socket->peerAddress(), socket->peerPort());
    return peer.found == PeerSocket::Found::No ||
           (peer.found == PeerSocket::Found::Yes && peer.orphaned);
#else
    Q_UNUSED(socket);
    return false;
#endif
}

// Hands `head` and then `body` to the system in one call, straight from their buffers, when
// nothing of this socket's is still queued in Qt (which would have to go first). Returns how
// many bytes the system took: 0 where it took none or this is not done here. Copying a large
// answer into Qt's buffer and sending the head and body on separate event-loop turns cost
// about as much as the loopback transfer itself.
qint64 sendDirectly(QTcpSocket *socket, const QByteArray &head, const QByteArray &body)
{
#if defined(Q_OS_LINUX)
    const qintptr fd = socket->socketDescriptor();
    if (fd < 0 || socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() > 0)
        return 0;
    iovec parts[2] = {{const_cast<char *>(head.constData()), size_t(head.size())},
                      {const_cast<char *>(body.constData()), size_t(body.size())}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = body.isEmpty() ? 1 : 2;
    ssize_t sent = 0;
    do {
        // A peer gone meanwhile is Qt's to notice on its next write or read, not a signal.
        sent = ::sendmsg(int(fd), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? 0 : qint64(sent);
#else
    Q_UNUSED(socket);
    Q_UNUSED(head);
    Q_UNUSED(body);
    return 0;
#endif
}
} // namespace

HttpApiServer::HttpApiServer(QObject *parent) : QObject(parent), m_listener(new Listener(this))
{
    connect(m_listener, &QTcpServer::newConnection, this, &HttpApiServer::onNewConnection);
    connect(&m_deadlineSweep, &QTimer::timeout, this, &HttpApiServer::enforceDeadlines);
    m_capacityWarning.write = [this](qint64 count) {
        qWarning() << "连接数达到上限，已关闭最久无进展的连接或让新连接等待，上限:"
                   << m_limits.maxConnections << "次数:" << count;
    };
    m_otherUserWarning.write = [](qint64 count) {
        qWarning() << "已拒绝其他用户进程的连接，次数:" << count;
    };
    for (ThrottledWarning *warning : {&m_capacityWarning, &m_otherUserWarning}) {
        warning->flush.setSingleShot(true);
        connect(&warning->flush, &QTimer::timeout, this, [this, warning] {
            if (const qint64 count = warning->throttle.flush(m_clock.elapsed()); count > 0)
                warning->write(count);
        });
    }
    m_takePending.setSingleShot(true);
    m_takePending.setInterval(0);
    connect(&m_takePending, &QTimer::timeout, this, &HttpApiServer::onNewConnection);
    m_trim.setSingleShot(true);
    m_trim.setInterval(0);
    connect(&m_trim, &QTimer::timeout, this, [this] {
        m_heldPeak = heldBytes();
        ++m_trims;
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
    });
    m_clock.start();
    setLimits(Limits());
}

HttpApiServer::~HttpApiServer()
{
    stop();
}

void HttpApiServer::setAnalyzer(FaultTreeAnalyzer *newAnalyzer)
{
    m_analyzer = newAnalyzer;
}

void HttpApiServer::setLimits(const Limits &newLimits)
{
    m_limits = newLimits;
    ConnectionPolicy::Bounds bounds;
    bounds.idleTimeoutMs = m_limits.idleTimeoutMs;
    bounds.requestTimeoutMs = m_limits.requestTimeoutMs;
    bounds.drainTimeoutMs = m_limits.drainTimeoutMs;
    m_policy = ConnectionPolicy(bounds);
    m_deadlineSweep.setInterval(m_policy.sweepIntervalMs());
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
    if (m_running) {
        qWarning() << "HTTP服务器已经在运行中";
        return false;
    }
    const int port = findAvailablePort(requested);
    if (port == -1) {
        qCritical() << "无法找到可用端口";
        emit statusChanged();
        return false;
    }
    m_listener->setListenBacklogSize(ListenBacklog);
    if (!m_listener->listen(QHostAddress::LocalHost, quint16(port))) {
        qCritical() << "无法启动HTTP服务器，端口:" << port << "错误:" << m_listener->errorString();
        emit statusChanged();
        return false;
    }
    m_running = true;
    const int bound = m_listener->serverPort();
    if (bound != m_currentPort) {
        m_currentPort = bound;
        emit portChanged();
    }
    if (port == requested) {
        qDebug() << "HTTP API服务器已启动，端口:" << m_currentPort;
    } else {
        qDebug() << "原端口" << requested << "被占用，已自动切换到端口:" << m_currentPort;
        emit portChangedDueToConflict(m_currentPort);
    }
    qDebug() << "分析接口: POST http://localhost:" << m_currentPort << "/api/analyze";
    qDebug() << "健康检查: GET  http://localhost:" << m_currentPort << "/api/health";
    emit statusChanged();
    return true;
}

void HttpApiServer::stop()
{
    if (!m_running || !m_listener)
        return;
    // Connections already accepted finish on their own.
    m_listener->close();
    m_running = false;
    qDebug() << "HTTP API服务器已停止";
    emit statusChanged();
}

void HttpApiServer::onNewConnection()
{
    while (m_listener->hasPendingConnections()) {
        if (int(m_connections.size()) >= m_limits.maxConnections && !makeRoom()) {
            // Every open connection is being served in time: the new ones wait until one goes.
            return;
        }
        QTcpSocket *socket = m_listener->nextPendingConnection();
        if (socket->state() != QAbstractSocket::ConnectedState) {
            // It closed while it waited: there is no one to answer.
            socket->deleteLater();
            continue;
        }
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        Connection connection;
        connection.framing = RequestFraming(m_limits.maxHeaderBytes, m_limits.maxBodyBytes);
        connection.sequence = m_nextSequence++;
        connection.clock = m_policy.accepted(m_clock.elapsed());
        m_connections.emplace(socket, std::move(connection));
        connect(socket, &QTcpSocket::readyRead, this, &HttpApiServer::onReadyRead);
        connect(socket, &QTcpSocket::bytesWritten, this,
                [this, socket](qint64 bytes) { onBytesWritten(socket, bytes); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (!m_deadlineSweep.isActive())
            m_deadlineSweep.start();
        // What arrived while it waited for room was read ahead without a signal to this server.
        if (socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(
                socket, [this, socket] { readRequest(socket); }, Qt::QueuedConnection);
    }
}

bool HttpApiServer::hasUnreadBytes(QTcpSocket *socket)
{
    return socket->bytesAvailable() > 0 || unreadBytes(socket) > 0;
}

bool HttpApiServer::makeRoom()
{
    const qint64 now = m_clock.elapsed();
    warn(m_capacityWarning, m_capacityWarning.throttle.record(now));
    std::vector<std::pair<QTcpSocket *, Connection *>> candidates;
    for (auto &[socket, connection] : m_connections) {
        if (m_policy.evictable(connection.clock, now))
            candidates.emplace_back(socket, &connection);
    }
    std::sort(candidates.begin(), candidates.end(), [](const auto &a, const auto &b) {
        return ConnectionPolicy::goesBefore(a.second->clock, a.second->sequence, b.second->clock,
                                            b.second->sequence);
    });
    for (auto &[socket, connection] : candidates) {
        // While an analysis ran nothing was read or written: bytes that arrived meanwhile, or
        // room the peer made by reading, are progress the event loop has not seen yet.
        if (connection->clock.phase != ConnectionPolicy::Phase::Answering &&
            hasUnreadBytes(socket)) {
            m_policy.requestBytesArrived(connection->clock, now);
            continue;
        }
        if (connection->clock.phase == ConnectionPolicy::Phase::Answering &&
            peerTookMore(socket, *connection))
            continue;
        socket->abort(); // reports `disconnected`, which forgets it
        return true;
    }
    return false;
}

void HttpApiServer::warn(ThrottledWarning &warning, qint64 count)
{
    if (count > 0)
        warning.write(count);
    // The events of a burst that ends inside the interval are reported when it is over.
    if (warning.throttle.pending() > 0 && !warning.flush.isActive()) {
        warning.flush.start(int(std::max<qint64>(warning.throttle.dueAt() - m_clock.elapsed(), 1)));
    }
}

void HttpApiServer::onReadyRead()
{
    if (auto *socket = qobject_cast<QTcpSocket *>(sender()))
        readRequest(socket);
}

void HttpApiServer::readRequest(QTcpSocket *socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end()) {
        socket->readAll();
        return;
    }
    Connection &connection = it->second;
    if (connection.answering) {
        // One request per connection: what follows it belongs to nothing.
        socket->skip(socket->bytesAvailable());
        return;
    }
    const QByteArray bytes = socket->readAll();
    if (bytes.isEmpty())
        return;
    m_policy.requestBytesArrived(connection.clock, m_clock.elapsed());

    // The buffer grows only with bytes that came, and only by what the budget grants (a large
    // buffer grows in place, so its old allocation is not counted twice).
    const qsizetype growth = connection.framing.growthFor(bytes.size());
    if (growth > 0 &&
        m_requestBytes - connection.requestHeld + growth > m_limits.requestBudgetBytes) {
        qWarning() << "请求缓冲总量达到上限，已拒绝请求，上限字节数:"
                   << m_limits.requestBudgetBytes;
        const QByteArray header = connection.framing.headerBlock();
        releaseRequest(connection);
        answer(socket, connection, ApiRouter::overloaded(header));
        return;
    }
    const RequestFraming::State state = connection.framing.append(bytes);
    m_requestBytes += connection.framing.heldBytes() - connection.requestHeld;
    connection.requestHeld = connection.framing.heldBytes();
    noteHeld();

    if (connection.framing.headerComplete() && !connection.screened &&
        (state == RequestFraming::State::Collecting || state == RequestFraming::State::Complete)) {
        connection.screened = true;
        if (std::optional<ApiRouter::Reply> refused = screen(socket, connection)) {
            releaseRequest(connection);
            answer(socket, connection, std::move(*refused));
            return;
        }
    }
    switch (state) {
    case RequestFraming::State::Collecting:
        return;
    case RequestFraming::State::Complete:
        handleRequest(socket, connection);
        return;
    case RequestFraming::State::HeaderTooLarge:
    case RequestFraming::State::BodyTooLarge:
    case RequestFraming::State::BadContentLength:
        refuse(socket, connection);
        return;
    }
}

std::optional<ApiRouter::Reply> HttpApiServer::screen(QTcpSocket *socket, Connection &connection)
{
    const QByteArray header = connection.framing.headerBlock();
    // Another user's process gets nothing from this user's service: not an analysis of its
    // documents, nor a look at the state of this user's.
    switch (PeerUser::of(socket->localAddress(), socket->localPort(), socket->peerAddress(),
                         socket->peerPort())) {
    case PeerUser::Owner::Same:
        break;
    case PeerUser::Owner::Other:
    case PeerUser::Owner::NotFound:
        warn(m_otherUserWarning, m_otherUserWarning.throttle.record(m_clock.elapsed()));
        return ApiRouter::otherUser(header);
    case PeerUser::Owner::Unavailable:
        if (!m_peerUserUnknownLogged) {
            m_peerUserUnknownLogged = true;
            qWarning() << "无法确定连接来自哪个用户，其他用户的连接无法拒绝";
        }
        break;
    }
    // A complete request is checked for its Host and origin by the router, as it logs it.
    if (connection.framing.state() == RequestFraming::State::Complete)
        return std::nullopt;
    return ApiRouter::screen(header, m_currentPort);
}

void HttpApiServer::releaseRequest(Connection &connection)
{
    m_requestBytes -= connection.requestHeld;
    connection.requestHeld = 0;
    connection.framing = RequestFraming(m_limits.maxHeaderBytes, m_limits.maxBodyBytes);
}

void HttpApiServer::refuse(QTcpSocket *socket, Connection &connection)
{
    const RequestFraming::State state = connection.framing.state();
    switch (state) {
    case RequestFraming::State::HeaderTooLarge:
        qWarning() << "请求头超过上限，已拒绝并关闭连接，上限字节数:" << m_limits.maxHeaderBytes;
        break;
    case RequestFraming::State::BodyTooLarge:
        qWarning() << "请求体超过上限，已拒绝并关闭连接，声明长度:"
                   << connection.framing.announcedLength()
                   << "上限字节数:" << m_limits.maxBodyBytes;
        break;
    case RequestFraming::State::BadContentLength:
        qWarning() << "Content-Length 为负数，已拒绝并关闭连接:"
                   << connection.framing.announcedLength();
        break;
    case RequestFraming::State::Collecting:
    case RequestFraming::State::Complete:
        return;
    }
    const QByteArray header = connection.framing.headerBlock();
    releaseRequest(connection);
    answer(socket, connection, ApiRouter::refusal(state, header));
}

void HttpApiServer::handleRequest(QTcpSocket *socket, Connection &connection)
{
    // A peer that closed its socket while its request waited (a page closed while this service
    // was busy) takes no answer: its analysis would only delay everyone else's.
    if (peerHasGone(socket)) {
        releaseRequest(connection);
        connection.answering = true;
        socket->abort(); // reports `disconnected`, which forgets it
        return;
    }
    // The raw bytes go before the analysis runs; the body travels on as text only. The text
    // (two bytes a character at most) is held for the request too while it is decoded.
    const qint64 textBytes = 2 * qint64(connection.framing.bufferedBytes());
    if (m_requestBytes + textBytes > m_limits.requestBudgetBytes) {
        qWarning() << "请求缓冲总量达到上限，已拒绝请求，上限字节数:"
                   << m_limits.requestBudgetBytes;
        const QByteArray header = connection.framing.headerBlock();
        releaseRequest(connection);
        answer(socket, connection, ApiRouter::overloaded(header));
        return;
    }
    m_requestBytes += textBytes;
    noteHeld();
    const qsizetype headerSize = connection.framing.headerSize();
    QByteArray request = connection.framing.takeRequest();
    connection.answering = true;
    const QString headerText = QString::fromUtf8(request.constData(), headerSize);
    const qsizetype bodyStart = headerSize + 4;
    QString body = QString::fromUtf8(request.constData() + bodyStart, request.size() - bodyStart);
    request = QByteArray();
    releaseRequest(connection);
    m_requestBytes -= textBytes;

    // A small answer is always built whole, so that it never waits for room behind answers
    // that their peers stopped taking.
    const qint64 inlineLimit =
        std::clamp<qint64>(m_limits.answerBytesTotal - m_answerBytes,
                           std::min<qint64>(alwaysWholeBytes, m_limits.answerBytesPerConnection),
                           m_limits.answerBytesPerConnection);
    const ApiRouter::Handlers handlers{
        [this, inlineLimit](const QString &text, const AnalysisOptions &options) {
            return handleAnalyze(text, options, inlineLimit);
        },
        [this] { return HttpResponse::json(handleHealth()); }};
    ApiRouter::Reply reply = ApiRouter::route(headerText, body, m_currentPort, handlers);
    body = QString();
    // Taken apart when this returns, after the answer is out and the connection closed.
    QVariantMap result = std::exchange(m_answeredResult, QVariantMap());
    if (reply.stream)
        result = QVariantMap(); // the stream's copy must be its only one to release as it goes
    if (reply.stream && m_streamedBytes > 0 &&
        m_streamedBytes + reply.stream->size() > m_limits.streamedAnswerBytesTotal) {
        // Other large answers still hold their results: this one's goes at once.
        qWarning() << "大应答总量达到上限，已拒绝请求，应答字节数:" << reply.stream->size()
                   << "上限字节数:" << m_limits.streamedAnswerBytesTotal;
        reply = ApiRouter::overloaded(headerText.toUtf8());
    }
    // The analysis ran with nothing read meanwhile; `socket` may have been closed by the peer
    // but is still in the table until its `disconnected` is handled.
    answer(socket, connection, std::move(reply));
}

void HttpApiServer::answer(QTcpSocket *socket, Connection &connection, ApiRouter::Reply reply)
{
    connection.answering = true;
    // The peer's drain time counts from when there is something for it to take: the time
    // this service spent on its request is not the peer's.
    m_policy.answerStarted(connection.clock, m_clock.elapsed());
    if (!reply.answered) {
        socket->close();
        return;
    }
    if (!reply.stream) {
        sendResponse(socket, reply.status, reply.contentType, reply.body, reply.origin);
        return;
    }
    const qint64 size = reply.stream->size();
    connection.stream = std::move(reply.stream);
    connection.streamCharge = size;
    m_streamedBytes += size;
    noteHeld();
    queue(socket, connection,
          HttpResponse::head(reply.status, reply.contentType, size, reply.origin));
    pump(socket, connection);
}

void HttpApiServer::sendResponse(QTcpSocket *socket, int statusCode, const QString &contentType,
                                 const QByteArray &body, const QString &origin)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end()) {
        socket->close();
        return;
    }
    Connection &connection = it->second;
    const QByteArray head = HttpResponse::head(statusCode, contentType, body.size(), origin);
    const qint64 taken = sendDirectly(socket, head, body);
    connection.handedOver += taken;
    // Only what the system did not take is copied into Qt's buffer, to go as it drains.
    if (taken < head.size()) {
        queue(socket, connection, taken == 0 ? head : head.mid(taken));
        queue(socket, connection, body);
    } else if (taken < head.size() + body.size()) {
        queue(socket, connection, body.mid(taken - head.size()));
    }
    // The socket sends what is queued, then reports `disconnected` and is deleted.
    socket->close();
}

void HttpApiServer::queue(QTcpSocket *socket, Connection &connection, const QByteArray &bytes)
{
    const qint64 written = socket->write(bytes);
    if (written <= 0)
        return;
    connection.answerHeld += written;
    m_answerBytes += written;
    m_largestAnswerHeld = std::max(m_largestAnswerHeld, connection.answerHeld);
    noteHeld();
}

void HttpApiServer::pump(QTcpSocket *socket, Connection &connection)
{
    while (connection.stream) {
        if (connection.answerHeld >= streamQueueBytes)
            return;
        if (m_answerBytes >= m_limits.answerBytesTotal) {
            if (std::find(m_starved.begin(), m_starved.end(), socket) == m_starved.end())
                m_starved.push_back(socket);
            return;
        }
        QByteArray piece;
        bool more = false;
        try {
            more = connection.stream->next(piece, streamPieceBytes);
        } catch (const std::exception &e) {
            // The head is out; all that can be said now is that the answer is cut short.
            qWarning() << "应答写出失败，已关闭连接:" << e.what();
            endStream(connection);
            socket->abort();
            return;
        }
        if (!more) {
            endStream(connection);
            socket->close();
            return;
        }
        queue(socket, connection, piece);
    }
}

void HttpApiServer::endStream(Connection &connection)
{
    connection.stream.reset();
    m_streamedBytes -= connection.streamCharge;
    connection.streamCharge = 0;
}

qint64 HttpApiServer::takenByPeer(QTcpSocket *socket, const Connection &connection)
{
    const qint64 unacknowledged = unacknowledgedBytes(socket);
    // Without the system's count, bytes the system took stand in for the peer's progress.
    if (unacknowledged < 0)
        return connection.handedOver;
    const qint64 acknowledged = connection.handedOver - unacknowledged;
    // The peer's system acknowledges what it buffers for a peer that reads nothing, up to
    // megabytes: where it tells, only what the peer's process read counts. Asked only when the
    // acknowledged bytes could be progress at all.
    if (acknowledged <= connection.clock.peerTook)
        return acknowledged;
    const PeerSocket peer = PeerSocket::of(socket->localAddress(), socket->localPort(),
                                           socket->peerAddress(), socket->peerPort());
    switch (peer.found) {
    case PeerSocket::Found::Unknown:
        return acknowledged;
    case PeerSocket::Found::No:
        return connection.clock.peerTook; // gone: it takes nothing more
    case PeerSocket::Found::Yes:
        break;
    }
    if (peer.orphaned)
        return connection.clock.peerTook;
    return std::clamp<qint64>(acknowledged - peer.unread, connection.clock.peerTook, acknowledged);
}

bool HttpApiServer::peerTookMore(QTcpSocket *socket, Connection &connection)
{
    const qint64 now = m_clock.elapsed();
    connection.lookedAt = now;
    const qint64 taken = takenByPeer(socket, connection);
    const bool allTaken = taken == connection.handedOver && socket->bytesToWrite() == 0 &&
                          unacknowledgedBytes(socket) == 0;
    return m_policy.answerTaken(connection.clock, taken, allTaken, now);
}

void HttpApiServer::onBytesWritten(QTcpSocket *socket, qint64 bytes)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    Connection &connection = it->second;
    connection.handedOver += bytes;
    // The system taking bytes is not the peer reading them: only what the peer takes counts as
    // its activity. Looked at a few times per in-time interval, since a look may ask the
    // system about the peer's socket.
    if (connection.lookedAt == ConnectionPolicy::never ||
        m_clock.elapsed() - connection.lookedAt >= m_policy.inTimeMs() / 4)
        peerTookMore(socket, connection);
    const qint64 sent = std::min(bytes, connection.answerHeld);
    connection.answerHeld -= sent;
    m_answerBytes -= sent;
    pump(socket, connection);
    pumpStarved();
}

void HttpApiServer::pumpStarved()
{
    if (m_starved.empty() || m_answerBytes >= m_limits.answerBytesTotal)
        return;
    std::vector<QTcpSocket *> waiting;
    waiting.swap(m_starved);
    for (QTcpSocket *other : waiting) {
        const auto found = m_connections.find(other);
        if (found == m_connections.end())
            continue;
        Connection &connection = found->second;
        // A reader that took all it was given has waited for this service, not the other way
        // round: its drain time starts again now that there is more for it to take.
        if (connection.stream && other->bytesToWrite() == 0 &&
            takenByPeer(other, connection) >= connection.handedOver)
            m_policy.waitingForTheService(connection.clock, m_clock.elapsed());
        pump(other, connection);
    }
}

void HttpApiServer::forget(QTcpSocket *socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    Connection &connection = it->second;
    endStream(connection);
    m_requestBytes -= connection.requestHeld;
    m_answerBytes -= connection.answerHeld;
    m_connections.erase(it);
    m_starved.erase(std::remove(m_starved.begin(), m_starved.end(), socket), m_starved.end());
    if (m_connections.empty())
        m_deadlineSweep.stop();
    // Connections waiting for room are taken once the event loop is back.
    if (m_listener->hasPendingConnections())
        m_takePending.start();
    // What it held is room for the streams that wait for it.
    pumpStarved();
    // Many mid-size answers held at once cost as much as one large one.
    if (m_heldPeak >= trimThresholdBytes && heldBytes() <= m_heldPeak / 4)
        scheduleTrim();
}

void HttpApiServer::noteHeld()
{
    m_heldPeak = std::max(m_heldPeak, heldBytes());
}

void HttpApiServer::scheduleTrim()
{
    // Once the event loop is back, so that several connections closing together trim once.
    if (!m_trim.isActive())
        m_trim.start();
}

QJsonObject HttpApiServer::createErrorResponse(const QString &message, int code)
{
    return ApiEnvelope::errorResponse(message, code);
}

ApiEnvelope::Body HttpApiServer::handleAnalyze(const QString &body, bool includePathSets,
                                               qint64 inlineLimit)
{
    AnalysisOptions options;
    options.includePathSets = includePathSets;
    return handleAnalyze(body, options, inlineLimit);
}

ApiEnvelope::Body HttpApiServer::handleAnalyze(const QString &body, const AnalysisOptions &options,
                                               qint64 inlineLimit)
{
    if (!m_analyzer)
        return {
            500,
            HttpResponse::json(createErrorResponse(QStringLiteral("故障树分析器未初始化"), 500)),
            {}};
    FaultTreeAnalyzer *engine = m_analyzer;
    return ApiEnvelope::analysis(
        [&] {
            // A shared copy: the envelope's own goes when it is written, this one after that.
            m_answeredResult = engine->analyze(body, options);
            return m_answeredResult;
        },
        inlineLimit);
}

QJsonObject HttpApiServer::handleHealth() const
{
    return ApiEnvelope::health(m_analyzer != nullptr, QDateTime::currentDateTime());
}

void HttpApiServer::enforceDeadlines()
{
    using Verdict = ConnectionPolicy::Verdict;
    const qint64 now = m_clock.elapsed();
    std::vector<std::pair<QTcpSocket *, Verdict>> due;
    for (const auto &[socket, connection] : m_connections) {
        const Verdict verdict = m_policy.verdict(connection.clock, now);
        if (verdict != Verdict::Keep)
            due.emplace_back(socket, verdict);
    }
    int idle = 0;
    int slowRequests = 0;
    int slowReaders = 0;
    for (const auto &[socket, verdict] : due) {
        const auto it = m_connections.find(socket);
        if (it == m_connections.end())
            continue;
        Connection &connection = it->second;
        // A connection closed before it in this pass may have let it go on (room for a stream
        // that waited for it).
        if (m_policy.verdict(connection.clock, now) != verdict)
            continue;
        // While an analysis ran nothing was read or written: bytes that arrived meanwhile, or
        // room the peer made by reading, show a live peer the event loop has not served yet.
        if (verdict == Verdict::Idle && hasUnreadBytes(socket)) {
            m_policy.requestBytesArrived(connection.clock, now);
            continue;
        }
        if (verdict == Verdict::RequestTooSlow && hasUnreadBytes(socket))
            continue; // its bytes are read first; it may be whole now
        if (verdict == Verdict::DrainTooSlow && peerTookMore(socket, connection))
            continue;
        // A streamed answer waiting for room has given its peer nothing to take: that time
        // is the service's.
        if (verdict == Verdict::DrainTooSlow && connection.stream && socket->bytesToWrite() == 0 &&
            takenByPeer(socket, connection) >= connection.handedOver) {
            m_policy.waitingForTheService(connection.clock, now);
            continue;
        }
        ++(verdict == Verdict::Idle             ? idle
           : verdict == Verdict::RequestTooSlow ? slowRequests
                                                : slowReaders);
        socket->abort();
    }
    if (idle > 0)
        qDebug() << "连接空闲超时，已关闭，连接数:" << idle
                 << "超时毫秒:" << m_limits.idleTimeoutMs;
    if (slowRequests > 0) {
        qDebug() << "请求未在时限内完整到达，已关闭，连接数:" << slowRequests
                 << "时限毫秒:" << m_limits.requestTimeoutMs;
    }
    if (slowReaders > 0) {
        qDebug() << "应答读取过慢，已关闭，连接数:" << slowReaders
                 << "时限毫秒:" << m_limits.drainTimeoutMs;
    }
    // Answers no longer drained in time may make room for connections waiting for it.
    if (m_listener->hasPendingConnections())
        onNewConnection();
}
