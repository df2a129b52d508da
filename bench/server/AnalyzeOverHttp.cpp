// The HTTP peer of the in-process benchmark: posts a tree to the running service REPEATS
// times, one request after another on a new loopback connection each, and reads every answer
// to its last byte. Prints the median and the 99th percentile in milliseconds, from the
// connect and from the first byte written. With OTHER_PORT it alternates each request between
// the two servers, so that both see the same load on the machine, and prints a second line
// for the other one and the median of the paired differences (this one minus the other).
// Plain POSIX sockets, so the client adds as little as it can.
//
// Usage: quorvane-bench-server-http PORT TREE.json [REPEATS [OTHER_PORT]]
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

// One server's requests and times.
struct Target
{
    int port = 0;
    std::string request;
    std::vector<double> fromConnect, fromWrite;
    long long answerBytes = 0;
};

// One request on a new connection, its answer read to the end; false when it failed.
bool once(Target &target, std::vector<char> &buffer)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(target.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const Clock::time_point start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        std::perror("connect");
        ::close(fd);
        return false;
    }
    const Clock::time_point written = Clock::now();
    for (std::size_t sent = 0; sent < target.request.size();) {
        const ssize_t n = ::send(fd, target.request.data() + sent, target.request.size() - sent, 0);
        if (n <= 0) {
            std::perror("send");
            ::close(fd);
            return false;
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
    if (!ok)
        return false;
    target.answerBytes = received;
    target.fromConnect.push_back(ms(end - start));
    target.fromWrite.push_back(ms(end - written));
    return true;
}

void report(const Target &target)
{
    std::printf("repeats %zu  answer %lld bytes  median %.3f ms  p99 %.3f ms  from write: median "
                "%.3f ms  p99 %.3f ms\n",
                target.fromConnect.size(), target.answerBytes, at(target.fromConnect, 0.5),
                at(target.fromConnect, 0.99), at(target.fromWrite, 0.5),
                at(target.fromWrite, 0.99));
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT TREE.json [REPEATS [OTHER_PORT]]\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[2], std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 500;
    std::vector<Target> targets(argc > 4 ? 2 : 1);
    for (std::size_t t = 0; t < targets.size(); ++t) {
        targets[t].port = std::atoi(argv[t == 0 ? 1 : 4]);
        targets[t].request =
            "POST /api/analyze HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(targets[t].port) +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
    }
    std::vector<char> buffer(1 << 20);
    std::vector<double> differences;
    for (int i = 0; i < repeats; ++i) {
        // Which goes first alternates too, so that neither always follows the other's answer.
        for (std::size_t k = 0; k < targets.size(); ++k) {
            Target &target = targets[(k + std::size_t(i)) % targets.size()];
            if (!once(target, buffer)) {
                std::fprintf(stderr, "request %d to port %d failed\n", i, target.port);
                return 1;
            }
        }
        if (targets.size() == 2)
            differences.push_back(targets[0].fromConnect.back() - targets[1].fromConnect.back());
    }
    for (const Target &target : targets)
        report(target);
    if (!differences.empty())
        std::printf("paired difference: median %.3f ms\n", at(differences, 0.5));
    return 0;
}
