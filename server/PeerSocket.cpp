#include "server/PeerSocket.h"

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
#endif

PeerSocket PeerSocket::of(const QHostAddress &localAddress, quint16 localPort,
                          const QHostAddress &peerAddress, quint16 peerPort)
{
    PeerSocket peer;
    bool ipv4 = false;
    peerAddress.toIPv4Address(&ipv4);
    if (!ipv4)
        return peer;
#if defined(Q_OS_LINUX)
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return peer;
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
    // Its local end is the peer, its remote end this service; addresses in network order.
    message.request.id.idiag_sport = qToBigEndian(peerPort);
    message.request.id.idiag_dport = qToBigEndian(localPort);
    message.request.id.idiag_src[0] = qToBigEndian(peerAddress.toIPv4Address());
    message.request.id.idiag_dst[0] = qToBigEndian(localAddress.toIPv4Address());
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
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
                if (error->error == -ENOENT)
                    peer.found = Found::No;
                break;
            }
            if (reply->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(reply));
                peer.found = Found::Yes;
                peer.uid = qint64(found->idiag_uid);
                // A socket no process holds any more has no inode.
                peer.orphaned = found->idiag_inode == 0;
                peer.unread = qint64(found->idiag_rqueue);
                break;
            }
        }
    }
    ::close(fd);
#else
    Q_UNUSED(localAddress);
    Q_UNUSED(localPort);
    Q_UNUSED(peerPort);
#endif
    return peer;
}
