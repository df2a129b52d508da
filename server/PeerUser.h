// Whether the peer of a loopback TCP connection runs as the same user as this process, read
// from the kernel's own tables, not from anything the peer sends:
//  - Linux: the owner of the peer's socket (the socket whose local end is the peer's address
//    and port and whose remote end is ours), asked of the kernel's socket diagnostics, or read
//    from /proc/net/tcp where that is not available;
//  - Windows: the process owning the peer's socket in the TCP table, and the user of that
//    process's token;
//  - elsewhere the system does not tell.
// IPv4 only: the service listens on 127.0.0.1.
#pragma once

#include <QByteArray>
#include <QHostAddress>

class PeerUser
{
public:
    enum class Owner
    {
        Same,        // the peer's socket belongs to this process's user
        Other,       // to another user, or its owner cannot be read (not ours to serve)
        NotFound,    // no such socket: the peer is gone
        Unavailable, // the system does not tell
    };

    static Owner of(const QHostAddress &localAddress, quint16 localPort,
                    const QHostAddress &peerAddress, quint16 peerPort);

    // The owner's uid in a table of the form of /proc/net/tcp, for the socket whose local end
    // is peer:peerPort and whose remote end is local:localPort; -1 when it is not listed.
    static qint64 uidInProcTable(const QByteArray &table, const QHostAddress &localAddress,
                                 quint16 localPort, const QHostAddress &peerAddress,
                                 quint16 peerPort);
};
