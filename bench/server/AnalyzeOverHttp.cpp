// The HTTP peer of the in-process benchmark: posts a tree to the running service REPEATS
// times, one request after another on a new loopback connection each, and reads every answer
// to its last byte. Prints the median and the 99th percentile in milliseconds, from the
// connect and from the first byte written. Plain POSIX sockets, so the client adds as little
// as it can.
//
// Usage: quorvane-bench-server-http PORT TREE.json [REPEATS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double at(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT TREE.json [REPEATS]\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    std::ifstream file(argv[2], std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 500;
    const std::string request =
        "POST /api/analyze HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<double> fromConnect, fromWrite;
    std::vector<char> buffer(1 << 20);
    long long answerBytes = 0;
    for (int i = 0; i < repeats; ++i) {
        const Clock::time_point start = Clock::now();
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            std::perror("connect");
            return 1;
        }
        const Clock::time_point written = Clock::now();
        for (std::size_t sent = 0; sent < request.size();) {
            const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, 0);
            if (n <= 0) {
                std::perror("send");
                return 1;
            }
            sent += std::size_t(n);
        }
        long long received = 0;
        bool ok = false;
        for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
            if (received == 0)
                ok = n >= 12 && std::strncmp(buffer.data(), "HTTP/1.1 200", 12) == 0;
            received += n;
        }
        const Clock::time_point end = Clock::now();
        ::close(fd);
        if (!ok) {
            std::fprintf(stderr, "request %d failed\n", i);
            return 1;
        }
        answerBytes = received;
        fromConnect.push_back(ms(end - start));
        fromWrite.push_back(ms(end - written));
    }
    std::printf("repeats %d  answer %lld bytes  median %.3f ms  p99 %.3f ms  from write: median "
                "%.3f ms  p99 %.3f ms\n",
                repeats, answerBytes, at(fromConnect, 0.5), at(fromConnect, 0.99),
                at(fromWrite, 0.5), at(fromWrite, 0.99));
    return 0;
}
