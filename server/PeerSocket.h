// The peer's end of a loopback TCP connection as the system sees it: the socket whose local end
// is the peer's address and port and whose remote end is ours. Read from the system's own
// tables, never from anything the peer sends (Linux: the kernel's socket diagnostics, asked for
// that one socket; elsewhere the system does not tell). IPv4 only: the service listens on
// 127.0.0.1.
#pragma once

#include <QHostAddress>

struct PeerSocket
{
    enum class Found
    {
        Yes,
        No,      // no such socket: the peer is gone
        Unknown, // the system does not tell
    };

    Found found = Found::Unknown;
    qint64 uid = -1;
    // Its process has closed it: nothing that arrives there is read again.
    bool orphaned = false;
    // Bytes that arrived there and its process has not read.
    qint64 unread = 0;

    static PeerSocket of(const QHostAddress &localAddress, quint16 localPort,
                         const QHostAddress &peerAddress, quint16 peerPort);
};
