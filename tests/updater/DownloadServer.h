// DownloadServer: a small HTTP/1.1 server on 127.0.0.1 (port 0) for the update window tests.
// Each path has a canned answer; an answer can stop part-way through its body and wait
// until the test releases it or drops the connection. Every connection is closed after one
// answer. Lives on the GUI thread like the code under test.
// The network layer reports progress at most every 100 ms, so a test that wants to see a
// progress state sends a held body on in small steps (see sendMore) until the state shows.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>

#include <utility>

struct DownloadAnswer
{
    int status = 200;
    QByteArray reason = "OK";
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // False: no Content-Length; the body ends when the connection closes.
    bool sendLength = true;
    // At least 0: send only this many body bytes, then wait for release() or drop().
    qint64 holdAfter = -1;
    // Not empty: the "user:password" that Basic authentication must present.
    QByteArray credentials;
};

class DownloadServer
{
public:
    DownloadServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { accept(); });
    }

    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

    void answer(const QString &path, const DownloadAnswer &answer)
    {
        m_answers.insert(path, answer);
    }

    // Every request head received so far, in order.
    QList<QByteArray> requests;

    int heldCount() const
    {
        int count = 0;
        for (const Held &m_held : std::as_const(this->m_held))
            count += m_held.socket ? 1 : 0;
        return count;
    }

    // Sends the next bytes of every held body; the connections stay held.
    void sendMore(qint64 bytes)
    {
        for (Held &one : m_held) {
            if (one.socket)
                one.socket->write(one.rest.left(bytes));
            one.rest.remove(0, std::min<qint64>(bytes, one.rest.size()));
        }
    }

    // Sends the rest of every held body and closes those connections.
    void release()
    {
        for (const Held &one : std::as_const(m_held)) {
            if (one.socket) {
                one.socket->write(one.rest);
                one.socket->disconnectFromHost();
            }
        }
        m_held.clear();
    }

    // Closes every held connection in the middle of its body.
    void drop()
    {
        for (const Held &one : std::as_const(m_held)) {
            if (one.socket)
                one.socket->abort();
        }
        m_held.clear();
    }

private:
    struct Held
    {
        QPointer<QTcpSocket> socket;
        QByteArray rest;
    };

    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            auto *buffer = new QByteArray;
            QObject::connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end >= 0 && !buffer->isEmpty()) {
                    const QByteArray head = buffer->left(end);
                    buffer->clear();
                    respond(socket, head);
                }
            });
        }
    }

    static QByteArray headerValue(const QByteArray &head, const QByteArray &name)
    {
        for (const QByteArray &line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return QByteArray();
    }

    void respond(QTcpSocket *socket, const QByteArray &head)
    {
        requests.append(head);
        const QList<QByteArray> requestLine = head.left(head.indexOf('\r')).split(' ');
        const QString path = QUrl(QString::fromLatin1(requestLine.value(1))).path();

        DownloadAnswer reply;
        if (m_answers.contains(path)) {
            reply = m_answers.value(path);
        } else {
            reply.status = 404;
            reply.reason = "Not Found";
        }
        if (!reply.credentials.isEmpty() &&
            headerValue(head, "Authorization") != "Basic " + reply.credentials.toBase64()) {
            reply = DownloadAnswer();
            reply.status = 401;
            reply.reason = "Unauthorized";
            reply.headers.append(std::make_pair(QByteArray("WWW-Authenticate"),
                                                QByteArray("Basic realm=\"updates\"")));
        }

        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason +
                         "\r\nConnection: close\r\n";
        for (const auto &[name, value] : std::as_const(reply.headers))
            out += name + ": " + value + "\r\n";
        if (reply.sendLength)
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        out += "\r\n";

        if (reply.holdAfter >= 0) {
            socket->write(out + reply.body.left(reply.holdAfter));
            m_held.append({socket, reply.body.mid(reply.holdAfter)});
            return;
        }
        socket->write(out + reply.body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QString, DownloadAnswer> m_answers;
    QList<Held> m_held;
};
