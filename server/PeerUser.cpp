#include "server/PeerUser.h"

#include <QFile>
#include <QList>
#include <QtEndian>

#if defined(Q_OS_LINUX)
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

#if defined(Q_OS_LINUX)
// The socket diagnostics of the kernel, asked for one socket by its four-tuple: no walk over
// every socket of the machine, as reading /proc/net/tcp is. -1 when the socket is not found,
// -2 when the kernel does not answer such questions.
qint64 uidFromSocketDiagnostics(const QHostAddress &localAddress, quint16 localPort,
                                const QHostAddress &peerAddress, quint16 peerPort)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return -2;
    // The kernel answers at once; the bound only guards against one that never does.
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    // The peer's socket: its local end is the peer, its remote end this service.
    message.request.id.idiag_sport = qToBigEndian(peerPort);
    message.request.id.idiag_dport = qToBigEndian(localPort);
    message.request.id.idiag_src[0] = asStored(peerAddress);
    message.request.id.idiag_dst[0] = asStored(localAddress);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    qint64 result = -2;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel),
                 sizeof kernel) == ssize_t(sizeof message)) {
        alignas(nlmsghdr) char buffer[8192];
        ssize_t received = 0;
        do {
            received = ::recv(fd, buffer, sizeof buffer, 0);
        } while (received < 0 && errno == EINTR);
        int length = int(received);
        for (auto *reply = reinterpret_cast<nlmsghdr *>(buffer);
             received > 0 && NLMSG_OK(reply, length); reply = NLMSG_NEXT(reply, length)) {
            if (reply->nlmsg_type == NLMSG_ERROR) {
                const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(reply));
                result = error->error == -ENOENT ? -1 : -2;
                break;
            }
            if (reply->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(reply));
                result = qint64(found->idiag_uid);
                break;
            }
        }
    }
    ::close(fd);
    return result;
}
#endif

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
    qint64 uid = uidFromSocketDiagnostics(localAddress, localPort, peerAddress, peerPort);
    if (uid == -2) {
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
