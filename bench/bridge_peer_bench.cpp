// What a new connection to the bridge costs while a program we started runs, side by side with
// none running: each request opens its own connection, as a browser's extension does, so each
// one has its peer checked. Both phases run in one process on one machine.
//
//   bridge_peer_bench [REQUESTS] [PARALLEL]
//
// Prints the process count, then the median, p90 and max reply time for each phase.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge/BrowserExtensionBridgeServer.h"
#include "kit/process/ZanthProcessRunner.h"

namespace {

using Clock = std::chrono::steady_clock;

double requestMilliseconds(std::uint16_t port) {
    const auto start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[512];
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {}
    }
    ::close(fd);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void phase(const char* name, std::uint16_t port, int requests, int parallel) {
    std::vector<double> times(static_cast<std::size_t>(requests));
    std::vector<std::thread> clients;
    for (int c = 0; c < parallel; ++c) {
        clients.emplace_back([&, c] {
            for (int i = c; i < requests; i += parallel) times[static_cast<std::size_t>(i)] = requestMilliseconds(port);
        });
    }
    for (auto& client : clients) client.join();
    std::sort(times.begin(), times.end());
    std::printf("%s requests=%d parallel=%d median_ms=%.2f p90_ms=%.2f max_ms=%.2f\n", name, requests, parallel,
                times[times.size() / 2], times[times.size() * 9 / 10], times.back());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 400;
    const int parallel = argc > 2 ? std::atoi(argv[2]) : 40;
    fetchwell::BrowserExtensionBridgeServer server(
        [](const fetchwell::BridgeRequest&, fetchwell::BridgeResponder reply) {
            reply.sendJSON("200 OK", zanth::json::Json::object());
        });
    const std::uint16_t port = server.start(0);
    int processes = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        processes += std::isdigit(static_cast<unsigned char>(entry.path().filename().native()[0])) ? 1 : 0;
    }
    std::printf("processes=%d\n", processes);

    phase("no-tool", port, requests, parallel);
    auto cancellation = std::make_shared<zanth::ZanthProcessCancellation>();
    std::thread tool([cancellation] {
        try {
            zanth::ZanthProcessRunner::run("/bin/sleep", {"600"}, std::nullopt, std::nullopt, false, cancellation);
        } catch (...) {}
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    phase("tool-running", port, requests, parallel);
    cancellation->cancel();
    tool.join();
    server.stop();
    return 0;
}
