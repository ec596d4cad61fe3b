// A burst of enqueues against a running bridge: COUNT POST /api/v1/enqueue requests from
// CONCURRENCY client threads, one connection per request as the browser extension makes them.
//
//   enqueue_burst PORT COUNT CONCURRENCY URL_PREFIX FOLDER
//
// Request i adds URL_PREFIX + i with the file name "burst-<i>.bin" into FOLDER. Prints one line
// of figures: the total time, the reply latency percentiles, the slowest reply, the failures and
// the time each quarter of the burst took (the quarters show whether later enqueues, made
// while more tasks are listed, cost more than early ones).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
    double seconds = 0;     // from sending to the whole reply
    double finishedAt = 0;  // since the burst began
    bool ok = false;
};

// One request on its own connection; true for a 200.
bool post(std::uint16_t port, const std::string& body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string request =
        "POST /api/v1/enqueue HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply.starts_with("HTTP/1.1 200") && reply.find("\"ok\":true") != std::string::npos;
}

double percentile(std::vector<double> sorted, double p) {
    if (sorted.empty()) return 0;
    const std::size_t index =
        std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())));
    return sorted[index];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: enqueue_burst PORT COUNT CONCURRENCY URL_PREFIX FOLDER\n");
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const int count = std::atoi(argv[2]);
    const int concurrency = std::atoi(argv[3]);
    const std::string prefix = argv[4];
    const std::string folder = argv[5];

    std::vector<Outcome> outcomes(static_cast<std::size_t>(count));
    std::atomic<int> next{0};
    const Clock::time_point begin = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < concurrency; ++c) {
        clients.emplace_back([&] {
            for (;;) {
                const int i = next.fetch_add(1);
                if (i >= count) return;
                const std::string body = "{\"url\":\"" + prefix + std::to_string(i) + "\",\"fileName\":\"burst-" +
                                         std::to_string(i) + ".bin\",\"baseDestinationDirectory\":\"" + folder + "\"}";
                const Clock::time_point start = Clock::now();
                const bool ok = post(port, body);
                const Clock::time_point end = Clock::now();
                Outcome& outcome = outcomes[static_cast<std::size_t>(i)];
                outcome.ok = ok;
                outcome.seconds = std::chrono::duration<double>(end - start).count();
                outcome.finishedAt = std::chrono::duration<double>(end - begin).count();
            }
        });
    }
    for (std::thread& client : clients) client.join();
    const double total = std::chrono::duration<double>(Clock::now() - begin).count();

    std::vector<double> latencies;
    int failures = 0;
    for (const Outcome& outcome : outcomes) {
        latencies.push_back(outcome.seconds);
        if (!outcome.ok) ++failures;
    }
    std::sort(latencies.begin(), latencies.end());
    // A quarter ends when its last request (by index) has its reply.
    std::string quarters;
    double previous = 0;
    for (int q = 1; q <= 4; ++q) {
        const int last = count * q / 4;
        double end = 0;
        for (int i = 0; i < last; ++i) end = std::max(end, outcomes[static_cast<std::size_t>(i)].finishedAt);
        char part[32];
        std::snprintf(part, sizeof part, "%s%.3f", q == 1 ? "" : ",", end - previous);
        quarters += part;
        previous = end;
    }
    std::printf(
        "enqueues=%d concurrency=%d seconds=%.3f per_second=%.0f p50_ms=%.1f p90_ms=%.1f p99_ms=%.1f "
        "max_ms=%.1f failures=%d quarters_s=%s\n",
        count, concurrency, total, count / total, percentile(latencies, 0.50) * 1000,
        percentile(latencies, 0.90) * 1000, percentile(latencies, 0.99) * 1000, latencies.back() * 1000, failures,
        quarters.c_str());
    return failures == 0 ? 0 : 1;
}
