// The least any HTTP server can do for one analysis request: a bare loopback server that reads
// one request, stays busy for as long as the analysis would take, sends a ready answer of the
// same size in one call and closes the connection. Measured with the same client as the
// service, its latency above the busy time is what the loopback transfer costs the client,
// the part of the HTTP path no server can put behind its own work once the answer's length
// must be known before its first byte.
//
// Usage: quorvane-bench-server-floor PORT ANSWER_BYTES BUSY_MS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
} // namespace

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PORT ANSWER_BYTES BUSY_MS\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::size_t bytes = std::strtoul(argv[2], nullptr, 10);
    const auto busy = std::chrono::duration<double, std::milli>(std::atof(argv[3]));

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
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(bytes) + "\r\n\r\n";
    answer.append(bytes, ' ');
    std::string request;
    char buffer[65536];
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        request.clear();
        for (ssize_t n; !complete(request) && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            request.append(buffer, std::size_t(n));
        const auto until = std::chrono::steady_clock::now() + busy;
        while (std::chrono::steady_clock::now() < until) {
        }
        for (std::size_t sent = 0; sent < answer.size();) {
            const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
        ::close(fd);
    }
}
