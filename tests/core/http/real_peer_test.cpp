// The engine against real programs on loopback: a SOCKS5 proxy (microsocks), an HTTP proxy
// (tinyproxy) and nginx with a per-connection rate limit. Each test starts its own instance
// with its own configuration in its temporary folder, on a free port, and ends it itself.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/core/http/EngineTestHarness.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/RawTcpClient.h"

namespace fetchwell::test {
namespace {

using namespace std::chrono_literals;

class RealPeerTest : public EngineTest {
protected:
    std::filesystem::path peerFolder = makeTempDir("peer");

    // Starts `argv` (whose port is `port`) and waits until it listens; skips the test when the
    // program is not installed.
    std::unique_ptr<PeerProcess> startPeer(const std::string& name, std::vector<std::string> argv, std::uint16_t port) {
        auto process = std::make_unique<PeerProcess>(argv, peerFolder / (name + ".out"));
        if (!process->waitUntilListening(port)) {
            ADD_FAILURE() << name << " did not start:\n" << readFileQuietly(peerFolder / (name + ".out"));
            return nullptr;
        }
        return process;
    }

    static std::string readFileQuietly(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

#define REQUIRE_PROGRAM(variable, name)      \
    const auto variable = findProgram(name); \
    if (!variable) GTEST_SKIP() << name << " is not installed"

TEST_F(RealPeerTest, DownloadsThroughMicrosocksWithItsCredentials) {
    REQUIRE_PROGRAM(microsocks, "microsocks");
    const std::string content = patternBytes(3 * 1024 * 1024 + 17, 41);
    server.addFile("/socks.bin", servedFile(content));
    const std::uint16_t port = freeLoopbackPort();
    auto proxy = startPeer(
        "microsocks", {*microsocks, "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "fetch", "-P", "w3ll"}, port);
    ASSERT_TRUE(proxy);

    // Names are resolved by the proxy (socks5h), and the lanes go through it as the probe does.
    auto record = task("/socks.bin", 4);
    record.proxyURLString = "socks5h://fetch:w3ll@127.0.0.1:" + std::to_string(port);
    auto result = run(record);
    EXPECT_EQ(readFile(result.finalFileURL), content);
    EXPECT_GE(server.requestsFor("/socks.bin").size(), 2u);

    // A wrong password is refused by the proxy: had the credentials or the proxy been ignored,
    // this run would succeed.
    server.clearLog();
    auto refused = task("/socks.bin", 4);
    refused.proxyURLString = "socks5h://fetch:wrong@127.0.0.1:" + std::to_string(port);
    EXPECT_ANY_THROW(run(refused));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(RealPeerTest, DownloadsThroughTinyproxy) {
    REQUIRE_PROGRAM(tinyproxy, "tinyproxy");
    const std::string content = patternBytes(2 * 1024 * 1024 + 5, 42);
    server.addFile("/http-proxy.bin", servedFile(content));
    const std::uint16_t port = freeLoopbackPort();
    const auto config = peerFolder / "tinyproxy.conf";
    writeFile(config, "Port " + std::to_string(port) +
                          "\nListen 127.0.0.1\nTimeout 30\nMaxClients 64\nAllow 127.0.0.1\nLogLevel Error\n"
                          "LogFile \"" +
                          (peerFolder / "tinyproxy.log").string() +
                          "\"\n"
                          "PidFile \"" +
                          (peerFolder / "tinyproxy.pid").string() + "\"\n");
    auto proxy = startPeer("tinyproxy", {*tinyproxy, "-d", "-c", config.string()}, port);
    ASSERT_TRUE(proxy);

    auto record = task("/http-proxy.bin", 4);
    record.proxyURLString = "http://127.0.0.1:" + std::to_string(port);
    auto result = run(record);
    EXPECT_EQ(readFile(result.finalFileURL), content);

    // Every request reached the server through the proxy, ranged ones included.
    const auto requests = server.requestsFor("/http-proxy.bin");
    ASSERT_GE(requests.size(), 3u);
    int ranged = 0;
    for (const auto& entry : requests) {
        const auto via = entry.request.header("Via");
        EXPECT_TRUE(via && via->find("tinyproxy") != std::string::npos) << entry.request.method;
        if (entry.request.header("Range")) ++ranged;
    }
    EXPECT_GE(ranged, 2);
}

TEST_F(RealPeerTest, NginxCappedDownloadStoppedHalfWayResumesWithoutSendingItAgain) {
    REQUIRE_PROGRAM(nginx, "nginx");
    // Four lanes at 1 MiB/s each: about two seconds for the file, so half way is a real stop.
    const std::int64_t size = 12 * 1024 * 1024 + 4321;
    const std::string content = patternBytes(static_cast<std::size_t>(size), 43);
    const auto root = peerFolder / "www";
    std::filesystem::create_directories(root);
    writeFile(root / "capped.bin", content);
    const std::uint16_t port = freeLoopbackPort();
    const auto accessLog = peerFolder / "nginx-access.log";
    const auto config = peerFolder / "nginx.conf";
    // One process, in the foreground, that never changes its user: it reads the test's folder
    // and ends with the test.
    writeFile(config, "daemon off;\nmaster_process off;\npid " + (peerFolder / "nginx.pid").string() + ";\nerror_log " +
                          (peerFolder / "nginx-error.log").string() +
                          " warn;\nevents { worker_connections 256; }\nhttp {\n"
                          "  log_format sent '$request_method $uri $status $body_bytes_sent';\n"
                          "  access_log " +
                          accessLog.string() +
                          " sent;\n"
                          "  client_body_temp_path " +
                          (peerFolder / "body").string() +
                          ";\n"
                          "  types { }\n  default_type application/octet-stream;\n"
                          "  server {\n    listen 127.0.0.1:" +
                          std::to_string(port) +
                          ";\n"
                          "    root " +
                          root.string() + ";\n    limit_rate 1m;\n  }\n}\n");
    auto nginxProcess = startPeer(
        "nginx",
        {*nginx, "-p", peerFolder.string(), "-c", config.string(), "-e", (peerFolder / "nginx-error.log").string()},
        port);
    ASSERT_TRUE(nginxProcess);

    auto record = DownloadTaskRecord::make({.urlString = "http://127.0.0.1:" + std::to_string(port) + "/capped.bin",
                                            .fileName = "",
                                            .baseDestinationDirectory = folder.string(),
                                            .segmentCount = 4});
    std::stop_source stop;
    progressHook = [&](const DownloadProgressSnapshot& s) {
        if (s.totalBytes > 0 && s.downloadedBytes * 2 >= s.totalBytes) stop.request_stop();
    };
    try {
        run(record, stop.get_token());
        FAIL() << "the run ended before it was stopped";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::cancelled);
    }
    progressHook = nullptr;

    auto result = run(afterReports(record));
    EXPECT_TRUE(readFile(result.finalFileURL) == content);

    nginxProcess->stop();  // every request is logged once it ends
    std::ifstream log(accessLog);
    std::int64_t sent = 0;
    int gets = 0;
    for (std::string method, uri, status, bytes; log >> method >> uri >> status >> bytes;) {
        if (uri != "/capped.bin") continue;
        sent += std::stoll(bytes);
        if (method == "GET") ++gets;
    }
    EXPECT_GE(gets, 5);  // lanes of both runs
    EXPECT_GE(sent, size);
    EXPECT_LE(sent, size + size / 50) << "nginx sent " << sent << " bytes for a " << size << "-byte file";
}

}  // namespace
}  // namespace fetchwell::test
