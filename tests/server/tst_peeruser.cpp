// The owner of a loopback connection's peer: read from a table of the kernel's form, and from
// the kernel itself for this process's own connections; and the rest the kernel tells of the
// peer's socket. Another user's connection to the service is tried in tst_httpapiserver with a
// user made for the test.
#include "server/PeerSocket.h"
#include "server/PeerUser.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#if defined(Q_OS_LINUX)
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

class tst_PeerUser : public QObject
{
    Q_OBJECT

private slots:
    void procTable_data();
    void procTable();
    void ownConnectionIsSameUser();
    void peerSocketAsTheSystemSeesIt();
};

namespace {
// Two of the machine's sockets: the peer 127.0.0.1:41234 connected to the service on 8181
// (uid 1001), and the service's end of it (uid 1000); then a listener, and a socket with the
// same ports on another address.
const QByteArray table = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                         "retrnsmt   uid  timeout inode\n"
                         "   0: 0100007F:1FF5 00000000:0000 0A 00000000:00000000 00:00000000 "
                         "00000000  1000        0 1 1 0000000000000000 100 0 0 10 0\n"
                         "   1: 0100007F:1FF5 0100007F:A0D2 01 00000000:00000000 00:00000000 "
                         "00000000  1000        0 2 1 0000000000000000 20 4 30 10 -1\n"
                         "   2: 0200007F:A0D2 0100007F:1FF5 01 00000000:00000000 00:00000000 "
                         "00000000  1002        0 3 1 0000000000000000 20 4 30 10 -1\n"
                         "   3: 0100007F:A0D2 0100007F:1FF5 01 00000000:00000000 00:00000000 "
                         "00000000  1001        0 4 1 0000000000000000 20 4 30 10 -1\n";
} // namespace

void tst_PeerUser::procTable_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<int>("peerPort");
    QTest::addColumn<int>("localPort");
    QTest::addColumn<qint64>("uid");
    QTest::newRow("the peer's socket, not the service's end")
        << "127.0.0.1" << 41170 << 8181 << qint64(1001);
    QTest::newRow("the same ports from another loopback address")
        << "127.0.0.2" << 41170 << 8181 << qint64(1002);
    QTest::newRow("not listed") << "127.0.0.1" << 41171 << 8181 << qint64(-1);
    QTest::newRow("to another port") << "127.0.0.1" << 41170 << 8182 << qint64(-1);
    QTest::newRow("a truncated line is skipped") << "127.0.0.1" << 1 << 2 << qint64(-1);
}

void tst_PeerUser::procTable()
{
    QFETCH(QString, peer);
    QFETCH(int, peerPort);
    QFETCH(int, localPort);
    QFETCH(qint64, uid);
    QCOMPARE(PeerUser::uidInProcTable(table + "   4: 0100007F:0001 0100\n", QHostAddress::LocalHost,
                                      quint16(localPort), QHostAddress(peer), quint16(peerPort)),
             uid);
}

void tst_PeerUser::ownConnectionIsSameUser()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(5000));
    QVERIFY(server.waitForNewConnection(5000));
    QTcpSocket *accepted = server.nextPendingConnection();
    QVERIFY(accepted);
    const PeerUser::Owner owner = PeerUser::of(accepted->localAddress(), accepted->localPort(),
                                               accepted->peerAddress(), accepted->peerPort());
#if defined(Q_OS_LINUX) || defined(Q_OS_WIN)
    QCOMPARE(owner, PeerUser::Owner::Same);
    // A port nobody uses has no socket.
    QCOMPARE(PeerUser::of(accepted->localAddress(), accepted->localPort(), accepted->peerAddress(),
                          quint16(accepted->peerPort() ^ 1)),
             PeerUser::Owner::NotFound);
#else
    QCOMPARE(owner, PeerUser::Owner::Unavailable);
#endif
    // The service listens on IPv4 only; an IPv6 peer is not looked up.
    QCOMPARE(PeerUser::of(QHostAddress::LocalHostIPv6, 8181, QHostAddress::LocalHostIPv6, 1),
             PeerUser::Owner::Unavailable);
}

void tst_PeerUser::peerSocketAsTheSystemSeesIt()
{
    // What arrived at the peer and its process has not read yet, and whether any process still
    // holds its socket.
#if !defined(Q_OS_LINUX)
    QSKIP("the system tells nothing of the peer's socket here");
#else
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.serverPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    QVERIFY(server.waitForNewConnection(5000));
    QTcpSocket *ours = server.nextPendingConnection();
    const auto look = [ours] {
        return PeerSocket::of(ours->localAddress(), ours->localPort(), ours->peerAddress(),
                              ours->peerPort());
    };
    PeerSocket peer = look();
    QCOMPARE(peer.found, PeerSocket::Found::Yes);
    QCOMPARE(peer.uid, qint64(::geteuid()));
    QVERIFY(!peer.orphaned);
    QCOMPARE(peer.unread, 0);

    ours->write(QByteArray(5000, 'x'));
    QVERIFY(ours->waitForBytesWritten(5000));
    QTRY_COMPARE(look().unread, 5000);
    char buffer[5000];
    QCOMPARE(::recv(fd, buffer, 2000, MSG_WAITALL), ssize_t(2000));
    QCOMPARE(look().unread, 3000);
    // Done sending, still reading: its process holds it.
    ::shutdown(fd, SHUT_WR);
    QVERIFY(!look().orphaned);
    QCOMPARE(::recv(fd, buffer, 3000, MSG_WAITALL), ssize_t(3000));
    ::close(fd);
    peer = look();
    QCOMPARE(peer.found, PeerSocket::Found::Yes);
    QVERIFY(peer.orphaned);
    QCOMPARE(PeerSocket::of(ours->localAddress(), ours->localPort(), ours->peerAddress(),
                            quint16(ours->peerPort() ^ 1))
                 .found,
             PeerSocket::Found::No);
#endif
}

QTEST_GUILESS_MAIN(tst_PeerUser)
#include "tst_peeruser.moc"
