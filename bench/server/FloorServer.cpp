// The least any HTTP server can do for one analysis request: a bare loopback server that reads
// one request, stays busy for as long as the analysis would take, sends a ready answer of the
// same size in one call and closes the connection. Measured with the same client as the
// service, its latency above the busy time is what the loopback transfer costs the client,
// the part of the HTTP path no server can put behind its own work once the answer's length
// must be known before its first byte.
//
// With --analyse in place of the size and the busy time it does the analysis itself instead of
// staying busy: it decodes the body as text, analyses it and writes the answer envelope as in
// process, and sends head and answer in one call. Its analysis then runs as the service's does,
// after the same wait for the request, so the service's difference to it is its own HTTP path
// alone: event loop, framing, routing, checks and log lines.
//
// Usage: quorvane-bench-server-floor PORT ANSWER_BYTES BUSY_MS
//        quorvane-bench-server-floor PORT --analyse
#include "analysis/FaultTreeAnalyzer.h"
#include "server/ApiEnvelope.h"

#include <QCoreApplication>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// Whether `request` holds a header block and the whole body it announces.
bool complete(const std::string &request)
{
    const std::size_t end = request.find("\r\n\r\n");
    if (end == std::string::npos)
        return false;
    static const char name[] = "\r\ncontent-length:";
    std::size_t length = 0;
    for (std::size_t line = request.find("\r\n"); line < end; line = request.find("\r\n", line + 2))
        if (::strncasecmp(request.c_str() + line, name, sizeof name - 1) == 0)
            length = std::strtoul(request.c_str() + line + sizeof name - 1, nullptr, 10);
    return request.size() >= end + 4 + length;
}
// Sends `head` and then `body` in as few calls as the system allows.
void sendAll(int fd, const char *head, std::size_t headSize, const char *body, std::size_t bodySize)
{
    iovec parts[2] = {{const_cast<char *>(head), headSize}, {const_cast<char *>(body), bodySize}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    while (message.msg_iovlen > 0) {
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        std::size_t sent = std::size_t(n);
        while (message.msg_iovlen > 0 && sent >= message.msg_iov->iov_len) {
            sent -= message.msg_iov->iov_len;
            ++message.msg_iov;
            --message.msg_iovlen;
        }
        if (message.msg_iovlen > 0) {
            message.msg_iov->iov_base = static_cast<char *>(message.msg_iov->iov_base) + sent;
            message.msg_iov->iov_len -= sent;
        }
    }
}

std::string headFor(std::size_t bytes)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(bytes) + "\r\n\r\n";
}
} // namespace

int main(int argc, char *argv[])
{
    const bool analyse = argc == 3 && std::strcmp(argv[2], "--analyse") == 0;
    if (argc < 4 && !analyse) {
        std::fprintf(stderr, "usage: %s PORT ANSWER_BYTES BUSY_MS\n       %s PORT --analyse\n",
                     argv[0], argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    FaultTreeAnalyzer analyzer;
    const int port = std::atoi(argv[1]);
    const std::size_t bytes = analyse ? 0 : std::strtoul(argv[2], nullptr, 10);
    const auto busy = std::chrono::duration<double, std::milli>(analyse ? 0 : std::atof(argv[3]));

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 1024) != 0) {
        std::perror("listen");
        return 1;
    }
    const std::string ready = headFor(bytes) + std::string(bytes, ' ');
    std::string request;
    char buffer[65536];
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        request.clear();
        for (ssize_t n; !complete(request) && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            request.append(buffer, std::size_t(n));
        if (!complete(request)) {
            ::close(fd); // a probe whether it listens, or a client gone
            continue;
        }
        if (analyse) {
            const std::size_t bodyStart = request.find("\r\n\r\n") + 4;
            const QString body = QString::fromUtf8(request.data() + bodyStart,
                                                   qsizetype(request.size() - bodyStart));
            const ApiEnvelope::Body answer =
                ApiEnvelope::analysis([&] { return analyzer.analyze(body, false); });
            const std::string head = headFor(std::size_t(answer.json.size()));
            sendAll(fd, head.data(), head.size(), answer.json.constData(),
                    std::size_t(answer.json.size()));
        } else {
            const auto until = std::chrono::steady_clock::now() + busy;
            while (std::chrono::steady_clock::now() < until) {
            }
            sendAll(fd, ready.data(), ready.size(), nullptr, 0);
        }
        ::close(fd);
    }
}
