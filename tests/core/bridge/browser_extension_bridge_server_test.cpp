#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "core/bridge/BrowserExtensionBridgeServer.h"
#include "core/http/RefusedLocalPorts.h"
#include "kit/process/ZanthProcessRunner.h"
#include "tests/support/RawTcpClient.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Socket {
public:
    explicit Socket(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::system_error(errno, std::generic_category(), "connect");
        }
    }
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    void send(std::string_view bytes) const {
        while (!bytes.empty()) {
            const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                throw std::system_error(errno, std::generic_category(), "send");
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void halfClose() const { ::shutdown(fd_, SHUT_WR); }

    // Everything until the server closes, or until the time runs out (closed stays false).
    std::string receiveAll(std::chrono::milliseconds timeout, bool* closed = nullptr) const {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                if (closed) {
                    *closed = false;
                }
                return out;
            }
            char buffer[65536];
            const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (closed) {
                    *closed = true;
                }
                return out;
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
};

std::string statusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }

std::string bodyOf(const std::string& response) {
    const auto blank = response.find("\r\n\r\n");
    return blank == std::string::npos ? std::string() : response.substr(blank + 4);
}

// A connected socket, or -1. Only system calls: a forked child may use it.
int connectToLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A router that records what reached it and answers by path.
class BridgeServerTest : public ::testing::Test {
protected:
    void startServer(BridgeServerOptions options = {}) {
        server_ = std::make_unique<BrowserExtensionBridgeServer>(
            [this](const BridgeRequest& request, BridgeResponder responder) { route(request, responder); }, options);
        port_ = server_->start(0);
    }

    void SetUp() override { startServer(); }

    void route(const BridgeRequest& request, BridgeResponder responder) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        if (request.path == "/slow") {
            std::this_thread::sleep_for(4s);
            ++slowEnded_;
        } else if (request.path == "/gated") {
            std::unique_lock lock(mutex_);
            gateChanged_.wait(lock, [this] { return gateOpen_; });
        } else if (request.path == "/extra") {
            slowEndedBeforeExtra_ = slowEnded_.load();
        } else if (request.path == "/throw") {
            throw std::runtime_error("route failed");
        } else if (request.path == "/silent") {
            return;
        } else if (request.path == "/later") {
            // Answered from a thread of its own after the route returned.
            laters_.emplace_back([responder] {
                std::this_thread::sleep_for(300ms);
                responder.sendBinary("200 OK", "image/jpeg", "JPEG");
                responder.sendJSON("404 Not Found", {{"error", "second answer"}});
            });
            return;
        }
        responder.sendJSON("200 OK", {{"path", request.path}, {"body", request.body}});
        responder.sendJSON("500 Internal Server Error", {{"error", "second answer"}});
    }

    // The request with the Host line every well-behaved client sends, after the request line.
    std::string withHost(std::string_view request) const {
        std::string text(request);
        const auto end = text.find("\r\n");
        if (end != std::string::npos) {
            text.insert(end + 2, "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n");
        }
        return text;
    }

    std::string exchange(std::string_view request, std::chrono::milliseconds timeout = 5s) {
        return exchangeAsSent(withHost(request), timeout);
    }

    std::string exchangeAsSent(std::string_view request, std::chrono::milliseconds timeout = 5s) {
        Socket s(port_);
        s.send(request);
        return s.receiveAll(timeout);
    }

    // How long the owner waits for a health answer.
    std::chrono::milliseconds timedHealth() {
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(statusLine(exchange("GET /api/v1/health HTTP/1.1\r\n\r\n", 15s)), "HTTP/1.1 200 OK");
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    }

    std::vector<BridgeRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    void openGate() {
        {
            std::lock_guard lock(mutex_);
            gateOpen_ = true;
        }
        gateChanged_.notify_all();
    }

    void TearDown() override {
        openGate();
        for (auto& t : laters_) {
            t.join();
        }
        server_.reset();
    }

    std::unique_ptr<BrowserExtensionBridgeServer> server_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<BridgeRequest> requests_;
    std::condition_variable gateChanged_;
    bool gateOpen_ = false;  // "/gated" routes wait for it
    std::atomic<int> slowEnded_{0};
    std::atomic<int> slowEndedBeforeExtra_{-1};
    std::vector<std::thread> laters_;
};

TEST_F(BridgeServerTest, AnswersWithTheExactHeadsAndTheOriginRule) {
    struct Case {
        std::string request;
        std::string expected;  // the whole response
    };
    const std::string okBody = R"({"body":"","path":"/api/v1/health"})";
    const std::vector<Case> cases = {
        {"GET /api/v1/health?x=1 HTTP/1.1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 35\r\n"
         "Cache-Control: no-store\r\nConnection: close\r\n\r\n" +
             okBody},
        {"GET /api/v1/health HTTP/1.1\r\nOrigin: Chrome-Extension://abc\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 35\r\n"
         "Cache-Control: no-store\r\nConnection: close\r\nAccess-Control-Allow-Origin: Chrome-Extension://abc\r\n\r\n" +
             okBody},
        {"OPTIONS /api/v1/enqueue HTTP/1.1\r\nOrigin: moz-extension://m\r\n\r\n",
         "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
         "Access-Control-Allow-Headers: Content-Type\r\nAccess-Control-Max-Age: 600\r\nConnection: close\r\n"
         "Access-Control-Allow-Origin: moz-extension://m\r\n\r\n"},
        {"OPTIONS /api/v1/enqueue HTTP/1.1\r\nOrigin: https://example.com\r\n\r\n",
         "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 32\r\n"
         "Cache-Control: no-store\r\nConnection: close\r\n\r\n{\"error\":\"Origin not permitted\"}"},
        {"POST /api/v1/enqueue HTTP/1.1\r\nOrigin: http://127.0.0.1:49271\r\nContent-Length: 2\r\n\r\n{}",
         "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 32\r\n"
         "Cache-Control: no-store\r\nConnection: close\r\n\r\n{\"error\":\"Origin not permitted\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(exchange(c.request), c.expected);
    }
    // Refused origins and preflights never reach the routes.
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests()[1].origin, "Chrome-Extension://abc");
}

TEST_F(BridgeServerTest, BadInputIsRefusedAndTheServerKeepsServing) {
    // Garbage request line: closed without a reply.
    bool closed = false;
    {
        Socket s(port_);
        s.send("GARBAGE\r\n\r\n");
        EXPECT_EQ(s.receiveAll(3s, &closed), "");
        EXPECT_TRUE(closed);
    }
    // Headers without end.
    const std::string huge = "GET / HTTP/1.1\r\nX-Pad: " + std::string(70'000, 'a');
    const std::string tooLarge = exchange(huge);
    EXPECT_EQ(statusLine(tooLarge), "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_EQ(bodyOf(tooLarge), R"({"error":"Headers too large"})");
    // Line breaks smuggled into a forwarded header.
    EXPECT_EQ(statusLine(exchange("GET / HTTP/1.1\r\nUser-Agent: a\nX-Injected: 1\r\n\r\n")),
              "HTTP/1.1 400 Bad Request");
    EXPECT_TRUE(requests().empty());

    // Pipelined requests: only the first is served, then the connection closes.
    const std::string pipelined =
        exchange("POST /first HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /second HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bodyOf(pipelined), R"({"body":"abc","path":"/first"})");
    // A body cut short by a half-close reaches the route as it is.
    {
        Socket s(port_);
        s.send(withHost("POST /short HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc"));
        s.halfClose();
        EXPECT_EQ(bodyOf(s.receiveAll(5s)), R"({"body":"abc","path":"/short"})");
    }
    ASSERT_EQ(requests().size(), 2u);
    // A body over the limit reaches the route cut at the limit, and the client reads the answer
    // despite its unsent bytes.
    const std::string bigBody =
        exchange("POST /big HTTP/1.1\r\nContent-Length: 300000\r\n\r\n" + std::string(300'000, 'x'));
    EXPECT_EQ(statusLine(bigBody), "HTTP/1.1 200 OK");
    ASSERT_EQ(requests().size(), 3u);
    EXPECT_EQ(requests()[2].body, std::string(262'144, 'x'));
    EXPECT_EQ(statusLine(exchange("GET /still-here HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
}

TEST_F(BridgeServerTest, RoutesThatFailOrAnswerLateStillAnswerExactlyOnce) {
    EXPECT_EQ(exchange("GET /throw HTTP/1.1\r\nOrigin: extension://e\r\n\r\n"),
              "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json; charset=utf-8\r\n"
              "Content-Length: 26\r\nCache-Control: no-store\r\nConnection: close\r\n"
              "Access-Control-Allow-Origin: extension://e\r\n\r\n{\"error\":\"Internal error\"}");
    EXPECT_EQ(statusLine(exchange("GET /silent HTTP/1.1\r\n\r\n")), "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(exchange("GET /later HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 4\r\n"
              "Cache-Control: public, max-age=86400\r\nConnection: close\r\n\r\nJPEG");
}

// A worker that cannot be started costs that one request a 503; the next request gets its worker.
TEST_F(BridgeServerTest, AThreadThatCannotStartAnswers503AndServingGoesOn) {
    std::atomic<int> starts = 0;
    BridgeServerOptions options;
    options.startRouteThread = [&starts](std::function<void()> work) {
        if (starts++ == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(work));
    };
    startServer(std::move(options));
    EXPECT_EQ(exchange("GET /first HTTP/1.1\r\nOrigin: extension://e\r\n\r\n"),
              "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\n"
              "Content-Length: 31\r\nCache-Control: no-store\r\nConnection: close\r\n"
              "Access-Control-Allow-Origin: extension://e\r\n\r\n{\"error\":\"Service unavailable\"}");
    EXPECT_TRUE(requests().empty()) << "the route never ran";
    EXPECT_EQ(bodyOf(exchange("GET /second HTTP/1.1\r\n\r\n")), R"({"body":"","path":"/second"})");
    EXPECT_EQ(starts.load(), 2);
}

TEST_F(BridgeServerTest, ASlowRouteDoesNotHoldUpOthers) {
    Socket slow(port_);
    slow.send(withHost("GET /slow HTTP/1.1\r\n\r\n"));
    // The slow route is now blocking its worker.
    ASSERT_TRUE(test::waitUntil([&] { return requests().size() == 1u; }));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(statusLine(exchange("GET /api/v1/health HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
    // Well before the slow route's 4 s are over, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3000ms);
    EXPECT_EQ(bodyOf(slow.receiveAll(8s)), R"({"body":"","path":"/slow"})");
}

class BridgeServerTimingTest : public BridgeServerTest {
protected:
    void SetUp() override { startServer(BridgeServerOptions{400ms, 64}); }
};

TEST_F(BridgeServerTimingTest, EachRequestHasOneDeadline) {
    bool closed = false;
    {
        Socket silent(port_);
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(silent.receiveAll(5s, &closed), "");
        EXPECT_TRUE(closed);
        EXPECT_GE(std::chrono::steady_clock::now() - before, 350ms);
    }
    {
        Socket stalled(port_);
        stalled.send(withHost("POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
        EXPECT_EQ(stalled.receiveAll(5s, &closed), "");
        EXPECT_TRUE(closed);
    }
    // A byte every 50 ms keeps no connection past the deadline: the deadline is for the whole
    // request, not for each read.
    {
        Socket trickle(port_);
        const std::string request = withHost("GET /trickle HTTP/1.1\r\n\r\n");
        const auto before = std::chrono::steady_clock::now();
        std::string answer;
        for (char c : request) {
            try {
                trickle.send(std::string(1, c));
            } catch (const std::system_error&) {
                break;  // closed under us
            }
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_EQ(trickle.receiveAll(5s, &closed), "");
        EXPECT_TRUE(closed);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 2000ms + 50ms * static_cast<int>(request.size()));
    }
    // Pieces that arrive within the deadline: served.
    Socket pieces(port_);
    const std::string request = withHost("POST /pieces HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
    for (std::size_t at = 0; at < request.size(); at += request.size() / 3 + 1) {
        pieces.send(request.substr(at, request.size() / 3 + 1));
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_EQ(bodyOf(pieces.receiveAll(5s)), R"({"body":"abc","path":"/pieces"})");
    EXPECT_TRUE(requests().size() == 1u && requests()[0].path == "/pieces");
}

TEST_F(BridgeServerTest, TheOwnersSlowConnectionsGiveWayToNewOnes) {
    std::vector<std::unique_ptr<Socket>> slow;
    for (int i = 0; i < 64; ++i) {
        slow.push_back(std::make_unique<Socket>(port_));
        slow.back()->send("GET /never-finished HTTP/1.1\r\n");
    }
    test::waitUntil([&] { return server_->openConnectionCount() >= 64; });
    ASSERT_EQ(server_->openConnectionCount(), 64u);

    // Each new client takes the place of the oldest one still sending.
    for (int round = 0; round < 3; ++round) {
        EXPECT_LT(timedHealth(), 1000ms);
    }
    EXPECT_LE(server_->openConnectionCount(), 64u);
    bool closed = false;
    EXPECT_EQ(slow.front()->receiveAll(2s, &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_EQ(slow.back()->receiveAll(100ms, &closed), "");
    EXPECT_FALSE(closed);
}

TEST_F(BridgeServerTest, ClientsWaitWhenEverySlotIsWithARoute) {
    startServer(BridgeServerOptions{10'000ms, 2});
    Socket first(port_);
    Socket second(port_);
    first.send(withHost("GET /slow HTTP/1.1\r\n\r\n"));
    second.send(withHost("GET /slow HTTP/1.1\r\n\r\n"));
    test::waitUntil([&] { return requests().size() >= 2; });
    ASSERT_EQ(requests().size(), 2u);

    Socket extra(port_);  // completes in the backlog but is not taken up
    extra.send(withHost("GET /extra HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(server_->openConnectionCount(), 2u);
    EXPECT_EQ(bodyOf(extra.receiveAll(10s)), R"({"body":"","path":"/extra"})");
    // Its route began only once a slot was free.
    EXPECT_GE(slowEndedBeforeExtra_.load(), 1);
}

TEST_F(BridgeServerTest, StartStopAndBindFailures) {
    EXPECT_TRUE(server_->isRunning());
    EXPECT_EQ(server_->activePort(), port_);
    EXPECT_NE(port_, 0);

    // A second start drops the first listener.
    const std::uint16_t first = port_;
    BrowserExtensionBridgeServer other(nullptr);
    const std::uint16_t second = other.start(0);
    EXPECT_THROW(server_->start(second), std::system_error);
    EXPECT_FALSE(server_->isRunning());
    EXPECT_EQ(server_->activePort(), 0);
    EXPECT_THROW(Socket{first}, std::system_error);

    // No router at all: every request is an unknown route.
    {
        Socket s(second);
        s.send("GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(second) + "\r\n\r\n");
        EXPECT_EQ(bodyOf(s.receiveAll(5s)), R"({"error":"Not found"})");
    }
    other.stop();
    EXPECT_FALSE(other.isRunning());
    EXPECT_THROW(Socket{second}, std::system_error);

    port_ = server_->start(0);
    EXPECT_TRUE(server_->isRunning());
    EXPECT_EQ(statusLine(exchange("GET / HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
}

// The downloads refuse the bridge's port exactly while it listens there, through restarts.
TEST_F(BridgeServerTest, TheListeningPortIsRefusedToDownloadsWhileItIsOurs) {
    auto refused = [](std::uint16_t port) {
        const auto ports = RefusedLocalPorts::current();
        return std::count(ports.begin(), ports.end(), port);
    };
    EXPECT_EQ(refused(port_), 1);
    const std::uint16_t first = port_;
    port_ = server_->start(0);
    EXPECT_EQ(refused(first), first == port_ ? 1 : 0);
    EXPECT_EQ(refused(port_), 1);
    server_->stop();
    EXPECT_EQ(refused(port_), 0);
    port_ = server_->start(port_);
    EXPECT_EQ(refused(port_), 1);
    server_.reset();
    EXPECT_EQ(refused(port_), 0);
}

// Two lengths for one body: answered at once, not after waiting for either body.
TEST_F(BridgeServerTest, DifferingContentLengthsAreAnsweredAtOnce) {
    Socket s(port_);
    s.send(withHost("POST /api/v1/enqueue HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 5000\r\n\r\n"));
    bool closed = false;
    const std::string reply = s.receiveAll(test::kStatePatience, &closed);
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(bodyOf(reply), R"({"error":"Content-Length headers differ"})");
    EXPECT_TRUE(closed);
    EXPECT_TRUE(requests().empty());
}

// What startRetrying's observer heard, in order.
class ListenStates {
public:
    BridgeListenObserver observer() {
        return [this](const BridgeListenState& state) {
            std::lock_guard lock(mutex_);
            states_.push_back(state);
        };
    }
    std::vector<BridgeListenState> seen() {
        std::lock_guard lock(mutex_);
        return states_;
    }

private:
    std::mutex mutex_;
    std::vector<BridgeListenState> states_;
};

// A listener that holds the port goes away in time; the bridge binds then, without a restart.
TEST_F(BridgeServerTest, AHeldPortIsTriedAgainUntilItFrees) {
    test::HeldLoopbackPort holder;
    holder.listen();
    const std::uint16_t port = holder.port();
    ListenStates states;
    const BridgeListenState first = server_->startRetrying(port, 5ms, states.observer());
    EXPECT_FALSE(first.listening);
    EXPECT_EQ(first.port, port);
    EXPECT_FALSE(first.failure.empty());
    EXPECT_FALSE(server_->isRunning());
    ASSERT_TRUE(test::waitUntil([&] { return states.seen().size() >= 3; }));
    EXPECT_FALSE(server_->isRunning());

    holder.close();
    ASSERT_TRUE(test::waitUntil([&] { return server_->isRunning(); }));
    EXPECT_EQ(server_->activePort(), port);
    const auto seen = states.seen();
    EXPECT_TRUE(seen.back().listening);
    EXPECT_EQ(seen.back().port, port);
    EXPECT_TRUE(seen.back().failure.empty());
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_FALSE(seen[i].listening);
    port_ = port;
    EXPECT_EQ(statusLine(exchange("GET / HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");

    // A free port binds at the first try.
    server_->stop();
    const BridgeListenState again = server_->startRetrying(port, 5ms);
    EXPECT_TRUE(again.listening);
    EXPECT_TRUE(server_->isRunning());
}

// A connection that used the port as its source leaves it in TIME-WAIT for a minute, which even
// SO_REUSEADDR does not get past: the bridge waits it out instead of staying off, and a stop
// ends the waiting.
TEST_F(BridgeServerTest, APortInTimeWaitIsWaitedOut) {
    test::HeldLoopbackPort peer;
    peer.listen();
    test::HeldLoopbackPort client;
    const std::uint16_t port = client.port();
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(peer.port());
        ASSERT_EQ(::connect(client.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const int accepted = ::accept(peer.fd(), nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        client.close();  // the side that closes first keeps the TIME-WAIT
        char byte = 0;
        EXPECT_EQ(::recv(accepted, &byte, 1, 0), 0);
        ::close(accepted);
    }
    EXPECT_THROW(server_->start(port), std::system_error);

    ListenStates states;
    EXPECT_FALSE(server_->startRetrying(port, 5ms, states.observer()).listening);
    ASSERT_TRUE(test::waitUntil([&] { return states.seen().size() >= 3; }));
    for (const auto& state : states.seen()) {
        EXPECT_FALSE(state.listening);
        EXPECT_EQ(state.port, port);
        EXPECT_FALSE(state.failure.empty());
    }
    EXPECT_FALSE(server_->isRunning());
    server_->stop();
    EXPECT_FALSE(server_->isRunning());
    port_ = server_->start(0);
    EXPECT_EQ(statusLine(exchange("GET / HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
}

size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

TEST_F(BridgeServerTest, CurlClientPreflightAndPost) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/api/v1/enqueue";
    struct Case {
        std::string method;
        std::string origin;
        long status;
        std::string allowOriginLine;
    };
    for (const Case& c :
         {Case{"OPTIONS", "chrome-extension://abc", 204, "Access-Control-Allow-Origin: chrome-extension://abc"},
          Case{"OPTIONS", "https://example.com", 403, ""},
          Case{"POST", "chrome-extension://abc", 200, "Access-Control-Allow-Origin: chrome-extension://abc"}}) {
        SCOPED_TRACE(c.method + " " + c.origin);
        CURL* curl = curl_easy_init();
        ASSERT_NE(curl, nullptr);
        std::string headers;
        std::string body;
        curl_slist* list = curl_slist_append(nullptr, ("Origin: " + c.origin).c_str());
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
        if (c.method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, R"({"url":"https://example.com/a.zip"})");
        } else {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, c.method.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
        ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(list);
        curl_easy_cleanup(curl);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(headers.find("Access-Control-Allow-Origin") != std::string::npos, !c.allowOriginLine.empty());
        if (!c.allowOriginLine.empty()) {
            EXPECT_NE(headers.find(c.allowOriginLine + "\r\n"), std::string::npos);
        }
        if (c.method == "POST") {
            EXPECT_EQ(body, R"({"body":"{\"url\":\"https://example.com/a.zip\"}","path":"/api/v1/enqueue"})");
        }
    }
}

// Another user opens many connections and trickles bytes into them; each is closed as it is
// accepted, before it holds a slot or a byte of it is read, so the owner is answered at once.
TEST_F(BridgeServerTest, AnotherUsersConnectionsAreClosedAtOnceAndNeverLockTheOwnerOut) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    constexpr int kConnections = 80;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here on.
        ::close(ready[0]);
        const gid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0) {
            ::_exit(2);
        }
        int fds[kConnections];
        bool closed[kConnections] = {};
        for (int& fd : fds) {
            fd = connectToLoopback(port_);
            if (fd < 0) {
                ::_exit(3);
            }
        }
        const char request[] = "GET /api/v1/tasks HTTP/1.1\r\n";
        for (int i = 0; i < kConnections; ++i) {
            (void)::send(fds[i], request, 1, MSG_NOSIGNAL);
        }
        (void)::write(ready[1], "r", 1);
        // A byte on every connection every 100 ms for 3 s, as a slow client would.
        int open = kConnections;
        for (std::size_t at = 1; at < 31; ++at) {
            const timespec pause{0, 100'000'000};
            ::nanosleep(&pause, nullptr);
            for (int i = 0; i < kConnections; ++i) {
                if (closed[i]) {
                    continue;
                }
                pollfd p{fds[i], POLLIN | POLLRDHUP, 0};
                char buffer[512];
                if (::poll(&p, 1, 0) > 0 && ::recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
                    closed[i] = true;
                    --open;
                    continue;
                }
                (void)::send(fds[i], request + at % (sizeof request - 1), 1, MSG_NOSIGNAL);
            }
        }
        ::_exit(open == 0 ? 0 : 10);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    for (int round = 0; round < 5; ++round) {
        EXPECT_LT(timedHealth(), 1000ms);
        std::this_thread::sleep_for(200ms);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: some connections of the other user were left open";
    for (const auto& request : requests()) {
        EXPECT_EQ(request.path, "/api/v1/health");
    }
    EXPECT_EQ(server_->openConnectionCount(), 0u);
}

// Connects `count` sockets to the port and waits until the server has closed every one: 0 when it
// did within the patience, 3 when a connect failed, 10 when some were left open. Only system
// calls: a forked child may run it.
int connectAndAwaitClosing(std::uint16_t port, int count) {
    constexpr int kMost = 256;
    int fds[kMost];
    if (count > kMost) return 3;
    for (int i = 0; i < count; ++i) {
        fds[i] = connectToLoopback(port);
        if (fds[i] < 0) return 3;
    }
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (int i = 0; i < count; ++i) {
        while (true) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const long spentMs = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
            const long leftMs = static_cast<long>(test::kStatePatience.count()) * 1000 - spentMs;
            pollfd p{fds[i], POLLIN | POLLRDHUP, 0};
            if (leftMs <= 0 || ::poll(&p, 1, static_cast<int>(leftMs)) <= 0) return 10;
            char byte = 0;
            if (::recv(fds[i], &byte, 1, MSG_DONTWAIT) <= 0) break;
        }
        ::close(fds[i]);
    }
    return 0;
}

// Runs connectAndAwaitClosing as user nobody, or as ourselves; its exit status.
int connectionsClosedBy(std::uint16_t port, int count, bool asNobody) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        const gid_t nobody = 65534;
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                         ::setresuid(nobody, nobody, nobody) != 0)) {
            ::_exit(2);
        }
        ::_exit(connectAndAwaitClosing(port, count));
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Whatever holds the owner's slots (every one with a route, or the walk of the programs we
// started), the server goes on taking connections up: another user's are closed as they come,
// and the owner's beyond as many waiting as there are slots are closed too, so neither fills the
// kernel's queue that the owner's next client needs. The owner's waiting request is then served.
TEST_F(BridgeServerTest, NoConnectionFloodCostsTheOwnerItsRequest) {
    struct Case {
        const char* name;
        bool walkHeld;
        bool asNobody;
    };
    const Case cases[] = {
        {"another user, every slot with a route", false, true},
        {"another user, the walk held", true, true},
        {"the owner, every slot with a route", false, false},
        {"the owner, the walk held", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asNobody && ::geteuid() != 0) {
            continue;  // needs root to connect as another user
        }
        {
            std::lock_guard lock(mutex_);
            gateOpen_ = false;
            requests_.clear();
        }
        BridgeServerOptions options{10'000ms, 1};
        const auto walks = std::make_shared<std::atomic<int>>(0);
        if (c.walkHeld) {
            // The first walk, the waiting request's, is held as long as the gate is shut.
            options.heldByStartedProgram = [this, walks](std::uint64_t) {
                if (++*walks == 1) {
                    std::unique_lock lock(mutex_);
                    gateChanged_.wait(lock, [this] { return gateOpen_; });
                }
                return false;
            };
        }
        startServer(std::move(options));
        std::unique_ptr<Socket> busy;
        if (!c.walkHeld) {
            busy = std::make_unique<Socket>(port_);
            busy->send(withHost("GET /gated HTTP/1.1\r\n\r\n"));
            ASSERT_TRUE(test::waitUntil([&] { return requests().size() == 1u; }));
        }
        Socket waiting(port_);
        waiting.send(withHost("GET /waited HTTP/1.1\r\n\r\n"));
        // The kernel hands connections over in the order they came: this one is taken up before
        // the flood, and waits (for the slot, or for its walk) in the one place there is.
        if (c.walkHeld) {
            ASSERT_TRUE(test::waitUntil([&] { return walks->load() == 1; }));
        }
        EXPECT_EQ(connectionsClosedBy(port_, c.asNobody ? 200 : 30, c.asNobody), 0)
            << "3: a connect failed; 10: some were left open";

        openGate();
        EXPECT_EQ(bodyOf(waiting.receiveAll(test::kStatePatience)), R"({"body":"","path":"/waited"})");
        if (busy) {
            EXPECT_EQ(bodyOf(busy->receiveAll(test::kStatePatience)), R"({"body":"","path":"/gated"})");
        }
        server_.reset();
    }
}

// A program we started (the media tool, or what it runs) may be redirected here by a page; its
// connections are closed unserved. The user's own clients, in this process or in a child started
// otherwise (a browser opened from the window), are served.
TEST_F(BridgeServerTest, ProgramsWeStartedAreRefusedAndTheUsersOwnClientsServed) {
    const fs::path curl = "/usr/bin/curl";
    if (!fs::exists(curl)) {
        GTEST_SKIP() << "needs curl";
    }
    const std::string link = "http://127.0.0.1:" + std::to_string(port_) + "/api/v1/tasks";
    const std::string fetch = "'" + curl.string() + "' -s -m 30 " + link;
    struct Case {
        const char* name;
        std::string script;
    };
    const Case cases[] = {
        {"the program itself", "exec " + fetch},
        {"a program it started", fetch + "; true"},
        {"a program it started in a session of its own", "setsid " + fetch + "; true"},
        {"a program its child started", "/bin/sh -c \"" + fetch + "; true\"; true"},
        // The child ends at once; its own child keeps the pipe to cat open until it is done.
        {"a program whose parent has ended", "( " + fetch + " & ) | cat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result =
            zanth::ZanthProcessRunner::run("/bin/sh", {"-c", c.script}, std::nullopt, std::nullopt, true);
        EXPECT_EQ(result.stdoutBytes, "");
    }
    for (const auto& request : requests()) {
        EXPECT_NE(request.path, "/api/v1/tasks");
    }

    EXPECT_EQ(statusLine(exchange("GET /api/v1/health HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
    const std::string request = withHost("GET /api/v1/health HTTP/1.1\r\n\r\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here on.
        const int fd = connectToLoopback(port_);
        if (fd < 0) {
            ::_exit(3);
        }
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            ::_exit(4);
        }
        char answer[64] = {};
        std::size_t got = 0;
        while (got < sizeof answer - 1) {
            const ssize_t n = ::recv(fd, answer + got, sizeof answer - 1 - got, 0);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        const char expected[] = "HTTP/1.1 200 OK";
        ::_exit(got >= sizeof expected - 1 && std::memcmp(answer, expected, sizeof expected - 1) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the user's own child was not served";
}

// Whether a program we started holds a connection is found away from the I/O thread: while that
// walk is slow for one connection, the owner's other client is answered, and the connection waits
// unread and holding no slot, so it takes none from the owner's clients.
TEST_F(BridgeServerTest, ASlowWalkOfTheStartedProgramsHoldsUpNoOtherClient) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::atomic<int> walks = 0;
        void release() {
            {
                std::lock_guard lock(mutex);
                open = true;
            }
            opened.notify_all();
        }
    };
    const auto gate = std::make_shared<Gate>();
    // Whatever the test's end, the walk it holds ends too.
    const std::unique_ptr<Gate, void (*)(Gate*)> releaseAtEnd(gate.get(), [](Gate* g) { g->release(); });
    BridgeServerOptions options{10'000ms, 1};
    // The second connection's walk is held until released, then finds a started program holding it.
    options.heldByStartedProgram = [gate](std::uint64_t) {
        if (++gate->walks != 2) return false;
        std::unique_lock lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
        return true;
    };
    startServer(std::move(options));

    Socket owner(port_);  // in the one slot while it sends its request
    owner.send("GET /owner HTTP/1.1\r\n");
    ASSERT_TRUE(test::waitUntil([&] { return server_->openConnectionCount() == 1u; }));
    Socket started(port_);
    started.send(withHost("GET /started HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(test::waitUntil([&] { return gate->walks.load() == 2; }));

    owner.send("Host: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n");
    EXPECT_EQ(bodyOf(owner.receiveAll(test::kStatePatience)), R"({"body":"","path":"/owner"})");

    gate->release();
    bool closed = false;
    EXPECT_EQ(started.receiveAll(test::kStatePatience, &closed), "");
    EXPECT_TRUE(closed);
    for (const auto& request : requests()) {
        EXPECT_NE(request.path, "/started");
    }
}

// The walk's verdict decides, whichever way the walk runs: on a route's thread (the connection
// held, unread, until it ends) or at once where no thread can start for it. The user's own client
// is served once the walk finds no started program holding it; one held by a started program, or
// one whose walk fails, is closed unread.
TEST_F(BridgeServerTest, TheWalksVerdictDecidesWhetherTheUsersOwnConnectionIsServed) {
    enum class Verdict { notHeld, held, walkFails };
    struct Case {
        const char* name;
        bool walkThread;
        Verdict verdict;
    };
    const Case cases[] = {
        {"not held, walked on a thread", true, Verdict::notHeld}, {"held, walked on a thread", true, Verdict::held},
        {"walk fails on a thread", true, Verdict::walkFails},     {"not held, walked at once", false, Verdict::notHeld},
        {"held, walked at once", false, Verdict::held},           {"walk fails at once", false, Verdict::walkFails},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Gate {
            std::mutex mutex;
            std::condition_variable opened;
            bool open = false;
            std::atomic<bool> walking = false;
            void release() {
                {
                    std::lock_guard lock(mutex);
                    open = true;
                }
                opened.notify_all();
            }
        };
        const auto gate = std::make_shared<Gate>();
        const std::unique_ptr<Gate, void (*)(Gate*)> releaseAtEnd(gate.get(), [](Gate* g) { g->release(); });
        BridgeServerOptions options{10'000ms, 4};
        options.heldByStartedProgram = [gate, verdict = c.verdict](std::uint64_t) {
            gate->walking = true;
            std::unique_lock lock(gate->mutex);
            gate->opened.wait(lock, [&] { return gate->open; });
            if (verdict == Verdict::walkFails) throw std::runtime_error("the process table could not be read");
            return verdict == Verdict::held;
        };
        // The first thread asked for is the walk's; where it cannot start, the walk is done at once
        // on the server's own thread, and the route still gets one.
        const auto starts = std::make_shared<std::atomic<int>>(0);
        options.startRouteThread = [starts, walkThread = c.walkThread](std::function<void()> run) {
            if (++*starts == 1 && !walkThread)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(run));
        };
        if (!c.walkThread) gate->release();
        startServer(std::move(options));
        {
            std::lock_guard lock(mutex_);
            requests_.clear();
        }

        Socket client(port_);
        client.send(withHost("GET /own HTTP/1.1\r\n\r\n"));
        if (c.walkThread) {
            ASSERT_TRUE(test::waitUntil([&] { return gate->walking.load(); }));
            EXPECT_EQ(server_->openConnectionCount(), 0u) << "held unread and taking no slot while walked";
            EXPECT_TRUE(requests().empty());
            gate->release();
        }
        bool closed = false;
        const std::string answer = client.receiveAll(test::kStatePatience, &closed);
        EXPECT_TRUE(closed);
        if (c.verdict == Verdict::notHeld) {
            EXPECT_EQ(bodyOf(answer), R"({"body":"","path":"/own"})");
        } else {
            EXPECT_EQ(answer, "");
            EXPECT_TRUE(requests().empty());
        }
        server_.reset();
    }
}

// A request of another user whose socket was closed before the bridge took it up: the closed
// socket is listed as root's, and must not pass for ours.
TEST_F(BridgeServerTest, AClosedSocketOfAnotherUserIsNotOurs) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    startServer(BridgeServerOptions{10'000ms, 1});
    Socket busy(port_);  // holds the one slot, so the next client waits in the backlog
    busy.send(withHost("GET /slow HTTP/1.1\r\n\r\n"));
    test::waitUntil([&] { return !requests().empty(); });
    ASSERT_EQ(requests().size(), 1u);
    const std::string request = withHost("POST /orphan HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here on.
        const gid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0) {
            ::_exit(2);
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            ::_exit(3);
        }
        ::close(fd);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(bodyOf(busy.receiveAll(10s)), R"({"body":"","path":"/slow"})");
    EXPECT_EQ(statusLine(exchange("GET /after HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
    for (const auto& seen : requests()) {
        EXPECT_NE(seen.path, "/orphan");
    }
}

// Clients that vanish while their owner is looked up are dropped; the server keeps serving.
TEST_F(BridgeServerTest, ConnectionsResetAtOnceAreDropped) {
    for (int i = 0; i < 50; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (i % 2 == 0) {
            const linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        } else {
            ::shutdown(fd, SHUT_WR);  // half-open: nothing will come
        }
        ::close(fd);
    }
    EXPECT_EQ(statusLine(exchange("GET / HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
    test::waitUntil([&] { return server_->openConnectionCount() == 0; });
    EXPECT_EQ(server_->openConnectionCount(), 0u);
    ASSERT_EQ(requests().size(), 1u);
}

// A page on a name that resolves to 127.0.0.1 sends its own name as Host: refused before any route.
TEST_F(BridgeServerTest, ForeignHostsAreRefusedBeforeAnyRoute) {
    const std::string port = std::to_string(port_);
    for (const std::string& host : std::vector<std::string>{"rebind.example:" + port, "127.0.0.1:1", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        const std::string answer = exchangeAsSent("GET /api/v1/tasks HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 403 Forbidden");
        EXPECT_EQ(bodyOf(answer), R"({"error":"Host not permitted"})");
    }
    EXPECT_EQ(statusLine(exchangeAsSent("GET /api/v1/tasks HTTP/1.1\r\n\r\n")), "HTTP/1.1 403 Forbidden");
    EXPECT_TRUE(requests().empty());
    for (const std::string& host :
         std::vector<std::string>{"localhost:" + port, "[::1]:" + port, "LOCALHOST:" + port}) {
        EXPECT_EQ(statusLine(exchangeAsSent("GET /api/v1/tasks HTTP/1.1\r\nHost: " + host + "\r\n\r\n")),
                  "HTTP/1.1 200 OK");
    }
}

}  // namespace
}  // namespace fetchwell

namespace fetchwell {
namespace {

TEST(BridgeResponder, AnswersOnceAndUnansweredMeans500) {
    std::vector<std::string> sent;
    {
        const auto responder = BridgeResponder::make(std::string("chrome-extension://a"),
                                                     [&sent](std::string bytes) { sent.push_back(std::move(bytes)); });
        const BridgeResponder copy = responder;
        EXPECT_FALSE(copy.hasAnswered());
        copy.sendJSON("200 OK", {{"ok", true}});
        responder.sendBinary("200 OK", "image/jpeg", "x");
        EXPECT_TRUE(responder.hasAnswered());
        EXPECT_EQ(responder.origin(), "chrome-extension://a");
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], formatJSONResponse("200 OK", std::string("chrome-extension://a"), {{"ok", true}}));

    sent.clear();
    {
        const auto dropped = BridgeResponder::make(std::nullopt, [&sent](std::string bytes) { sent.push_back(bytes); });
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], formatJSONResponse("500 Internal Server Error", std::nullopt, {{"error", "Internal error"}}));
}

}  // namespace
}  // namespace fetchwell
