#include "server/PeerUser.h"

#include <QFile>
#include <QList>
#include <QtEndian>

#if defined(Q_OS_LINUX)
#include "server/PeerSocket.h"

#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <winsock2.h>
#include <ws2tcpip.h>
// The order matters: iphlpapi.h needs the socket types first.
#include <iphlpapi.h>
#include <windows.h>

#include <vector>
#endif

namespace {
// An address as /proc/net/tcp prints it: the four bytes in network order read as one number of
// this machine.
quint32 asStored(const QHostAddress &address)
{
    return qToBigEndian(address.toIPv4Address());
}

#if defined(Q_OS_WIN)
// The user of a process's token; empty when it cannot be read.
std::vector<char> tokenUser(HANDLE process)
{
    std::vector<char> user;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token))
        return user;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size > 0) {
        user.resize(size);
        if (!::GetTokenInformation(token, TokenUser, user.data(), size, &size))
            user.clear();
    }
    ::CloseHandle(token);
    return user;
}

PeerUser::Owner ownerOnWindows(const QHostAddress &localAddress, quint16 localPort,
                               const QHostAddress &peerAddress, quint16 peerPort)
{
    std::vector<char> table;
    DWORD size = 0;
    DWORD status = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between the two calls.
    for (int attempt = 0; attempt < 4 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        table.resize(size);
        status = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE,
                                       AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    }
    if (status != NO_ERROR)
        return PeerUser::Owner::Unavailable;
    const auto *rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(table.data());
    DWORD pid = 0;
    bool found = false;
    for (DWORD i = 0; i < rows->dwNumEntries && !found; ++i) {
        const MIB_TCPROW_OWNER_PID &row = rows->table[i];
        found = row.dwLocalAddr == asStored(peerAddress) &&
                qFromBigEndian(quint16(row.dwLocalPort)) == peerPort &&
                row.dwRemoteAddr == asStored(localAddress) &&
                qFromBigEndian(quint16(row.dwRemotePort)) == localPort;
        if (found)
            pid = row.dwOwningPid;
    }
    if (!found)
        return PeerUser::Owner::NotFound;
    if (pid == ::GetCurrentProcessId())
        return PeerUser::Owner::Same;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return PeerUser::Owner::Other; // a process this user may not look at is not its own
    const std::vector<char> theirs = tokenUser(process);
    ::CloseHandle(process);
    const std::vector<char> ours = tokenUser(::GetCurrentProcess());
    if (theirs.empty() || ours.empty())
        return PeerUser::Owner::Other;
    const auto *a = reinterpret_cast<const TOKEN_USER *>(theirs.data());
    const auto *b = reinterpret_cast<const TOKEN_USER *>(ours.data());
    return ::EqualSid(a->User.Sid, b->User.Sid) ? PeerUser::Owner::Same : PeerUser::Owner::Other;
}
#endif
} // namespace

qint64 PeerUser::uidInProcTable(const QByteArray &table, const QHostAddress &localAddress,
                                quint16 localPort, const QHostAddress &peerAddress,
                                quint16 peerPort)
{
    // "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid ..."
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 8)
            continue;
        const auto endpoint = [](const QByteArray &field, quint32 &address, quint16 &port) {
            const QList<QByteArray> parts = field.split(':');
            bool addressOk = false;
            bool portOk = false;
            if (parts.size() != 2)
                return false;
            address = parts[0].toUInt(&addressOk, 16);
            port = parts[1].toUShort(&portOk, 16);
            return addressOk && portOk;
        };
        quint32 ownAddress = 0;
        quint32 remoteAddress = 0;
        quint16 ownPort = 0;
        quint16 remotePort = 0;
        if (!endpoint(fields[1], ownAddress, ownPort) ||
            !endpoint(fields[2], remoteAddress, remotePort))
            continue;
        if (ownAddress != asStored(peerAddress) || ownPort != peerPort ||
            remoteAddress != asStored(localAddress) || remotePort != localPort)
            continue;
        bool ok = false;
        const qint64 uid = fields[7].toLongLong(&ok);
        return ok ? uid : -1;
    }
    return -1;
}

PeerUser::Owner PeerUser::of(const QHostAddress &localAddress, quint16 localPort,
                             const QHostAddress &peerAddress, quint16 peerPort)
{
    bool ipv4 = false;
    peerAddress.toIPv4Address(&ipv4);
    if (!ipv4)
        return Owner::Unavailable;
#if defined(Q_OS_LINUX)
    // The kernel's diagnostics ask for the one socket; the table is a walk over all of them.
    const PeerSocket peer = PeerSocket::of(localAddress, localPort, peerAddress, peerPort);
    qint64 uid = peer.found == PeerSocket::Found::Yes ? peer.uid : -1;
    if (peer.found == PeerSocket::Found::Unknown) {
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (!table.open(QIODevice::ReadOnly))
            return Owner::Unavailable;
        uid = uidInProcTable(table.readAll(), localAddress, localPort, peerAddress, peerPort);
    }
    if (uid < 0)
        return Owner::NotFound;
    return uid == qint64(::geteuid()) ? Owner::Same : Owner::Other;
#elif defined(Q_OS_WIN)
    return ownerOnWindows(localAddress, localPort, peerAddress, peerPort);
#else
    Q_UNUSED(localAddress);
    Q_UNUSED(localPort);
    Q_UNUSED(peerPort);
    return Owner::Unavailable;
#endif
}
