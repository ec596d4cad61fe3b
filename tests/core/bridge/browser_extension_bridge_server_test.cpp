#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "core/bridge/BrowserExtensionBridgeServer.h"
#include "tests/support/RawTcpClient.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

using namespace std::chrono_literals;

using test::RawTcpClient;

std::string statusLine(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
}

std::string bodyOf(const std::string& response) {
    const auto blank = response.find("\r\n\r\n");
    return blank == std::string::npos ? std::string() : response.substr(blank + 4);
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

    std::string exchange(std::string_view request, std::chrono::milliseconds timeout = 5s) {
        RawTcpClient s(port_);
        s.send(request);
        return s.receiveAll(timeout);
    }

    std::vector<BridgeRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    void TearDown() override {
        for (auto& t : laters_) {
            t.join();
        }
        server_.reset();
    }

    std::unique_ptr<BrowserExtensionBridgeServer> server_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<BridgeRequest> requests_;
    std::vector<std::thread> laters_;
};

TEST_F(BridgeServerTest, AnswersWithTheExactHeadsAndTheOriginRule) {
    struct Case {
        std::string request;
        std::string expected;  // the whole response
    };
    const std::string okBody = R"({"body":"","path":"/api/v1/health"})";
    const std::vector<Case> cases = {
        {"GET /api/v1/health?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 35\r\n"
         "Cache-Control: no-store\r\nConnection: close\r\n\r\n" + okBody},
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
        RawTcpClient s(port_);
        s.send("GARBAGE\r\n\r\n");
        EXPECT_EQ(s.receiveAll(3s, &closed), "");
        EXPECT_TRUE(closed);
    }
    // Headers without end.
    const std::string huge = "GET / HTTP/1.1\r\nX-Pad: " + std::string(70'000, 'a');
    const std::string tooLarge = exchange(huge);
    EXPECT_EQ(statusLine(tooLarge), "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_EQ(bodyOf(tooLarge), R"({"error":"Headers too large"})");
    // A body over the limit is refused whole, and the client reads the refusal despite its unsent bytes.
    const std::string bigBody = exchange("POST /api/v1/enqueue HTTP/1.1\r\nContent-Length: 300000\r\n\r\n" +
                                         std::string(300'000, 'x'));
    EXPECT_EQ(statusLine(bigBody), "HTTP/1.1 413 Payload Too Large");
    EXPECT_EQ(bodyOf(bigBody), R"({"error":"Request body too large"})");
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
        RawTcpClient s(port_);
        s.send("POST /short HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc");
        s.halfClose();
        EXPECT_EQ(bodyOf(s.receiveAll(5s)), R"({"body":"abc","path":"/short"})");
    }
    ASSERT_EQ(requests().size(), 2u);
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

TEST_F(BridgeServerTest, ASlowRouteDoesNotHoldUpOthers) {
    RawTcpClient slow(port_);
    slow.send("GET /slow HTTP/1.1\r\n\r\n");
    std::this_thread::sleep_for(100ms);  // the slow route is now blocking its worker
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

TEST_F(BridgeServerTimingTest, SilentClientsAreClosedAndSlowOnesServed) {
    bool closed = false;
    {
        RawTcpClient silent(port_);
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(silent.receiveAll(5s, &closed), "");
        EXPECT_TRUE(closed);
        EXPECT_GE(std::chrono::steady_clock::now() - before, 350ms);
    }
    {
        RawTcpClient stalled(port_);
        stalled.send("POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
        EXPECT_EQ(stalled.receiveAll(5s, &closed), "");
        EXPECT_TRUE(closed);
    }
    // A byte at a time, each within the idle time: served.
    RawTcpClient trickle(port_);
    for (char c : std::string("GET /trickle HTTP/1.1\r\n\r\n")) {
        trickle.send(std::string(1, c));
        std::this_thread::sleep_for(40ms);
    }
    EXPECT_EQ(bodyOf(trickle.receiveAll(5s)), R"({"body":"","path":"/trickle"})");
}

TEST_F(BridgeServerTest, AtMost64ConnectionsAreServedAtOnce) {
    std::vector<std::unique_ptr<RawTcpClient>> idle;
    for (int i = 0; i < 64; ++i) {
        idle.push_back(std::make_unique<RawTcpClient>(port_));
    }
    test::waitUntil([&] { return server_->openConnectionCount() >= 64; }, 15s);
    ASSERT_EQ(server_->openConnectionCount(), 64u);

    RawTcpClient extra(port_);  // completes in the backlog but is not taken up
    extra.send("GET /extra HTTP/1.1\r\n\r\n");
    EXPECT_EQ(extra.receiveAll(500ms), "");
    EXPECT_EQ(server_->openConnectionCount(), 64u);

    idle.pop_back();
    EXPECT_EQ(bodyOf(extra.receiveAll(5s)), R"({"body":"","path":"/extra"})");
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
    EXPECT_THROW(RawTcpClient{first}, std::system_error);

    // No router at all: every request is an unknown route.
    {
        RawTcpClient s(second);
        s.send("GET /api/v1/health HTTP/1.1\r\n\r\n");
        EXPECT_EQ(bodyOf(s.receiveAll(5s)), R"({"error":"Not found"})");
    }
    other.stop();
    EXPECT_FALSE(other.isRunning());
    EXPECT_THROW(RawTcpClient{second}, std::system_error);

    port_ = server_->start(0);
    EXPECT_TRUE(server_->isRunning());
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
    for (const Case& c : {Case{"OPTIONS", "chrome-extension://abc", 204, "Access-Control-Allow-Origin: chrome-extension://abc"},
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

TEST_F(BridgeServerTest, AnotherUsersConnectionIsRefusedBeforeAnyRoute) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here on.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(3);
        }
        const char request[] = "GET /api/v1/health HTTP/1.1\r\n\r\n";
        if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request - 1)) {
            ::_exit(4);
        }
        char buffer[512] = {};
        std::size_t got = 0;
        while (got < sizeof buffer - 1) {
            const ssize_t n = ::recv(fd, buffer + got, sizeof buffer - 1 - got, 0);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        const char expected[] = "HTTP/1.1 403 Forbidden\r\n";
        ::_exit(std::strncmp(buffer, expected, sizeof expected - 1) == 0 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(requests().empty());
    // Our own user is still served.
    EXPECT_EQ(statusLine(exchange("GET / HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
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
    { const auto dropped = BridgeResponder::make(std::nullopt, [&sent](std::string bytes) { sent.push_back(bytes); }); }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], formatJSONResponse("500 Internal Server Error", std::nullopt, {{"error", "Internal error"}}));
}

}  // namespace
}  // namespace fetchwell
