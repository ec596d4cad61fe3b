#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/http/ChunkedHTTPStream.h"
#include "core/http/CurlProxyOptions.h"
#include "tests/support/TestHttpServer.h"

namespace fetchwell {
namespace {

using test::HttpRequest;
using test::HttpResponse;
using test::ServedFile;
using test::TestHttpServer;

TEST(CurlProxyOptionsTest, EachSchemeMapsToItsProxyTypeWithCredentials) {
    struct Case {
        std::string text;
        std::string proxy;
        long type;
        bool remoteNames;
    };
    const Case cases[] = {
        {"http://127.0.0.1", "http://127.0.0.1:8080", CURLPROXY_HTTP, false},
        {"HTTPS://proxy.example", "https://proxy.example:443", CURLPROXY_HTTPS, false},
        {"socks5://127.0.0.1", "socks5://127.0.0.1:1080", CURLPROXY_SOCKS5, false},
        {" socks5h://127.0.0.1:9050 ", "socks5h://127.0.0.1:9050", CURLPROXY_SOCKS5_HOSTNAME, true},
        {"socks4://10.0.0.1:1081", "socks4://10.0.0.1:1081", CURLPROXY_SOCKS4, false},
    };
    for (const auto& c : cases) {
        auto settings = curlProxySettings(std::optional<std::string>(c.text));
        ASSERT_TRUE(settings) << c.text;
        EXPECT_EQ(settings->proxy, c.proxy);
        EXPECT_EQ(settings->proxyType, c.type) << c.text;
        EXPECT_EQ(settings->resolvesNamesThroughProxy(), c.remoteNames) << c.text;
        EXPECT_FALSE(settings->user);
    }
    auto tor = curlProxySettings(NetworkProxyConfig{NetworkProxyMode::zanthTor, ""}.effectiveProxyURLString());
    ASSERT_TRUE(tor);
    EXPECT_TRUE(tor->resolvesNamesThroughProxy());

    auto withUser = curlProxySettings(std::optional<std::string>("socks5h://us%20er:p%40ss@127.0.0.1:1"));
    ASSERT_TRUE(withUser);
    EXPECT_EQ(withUser->proxy, "socks5h://127.0.0.1:1");  // never the password in the URL
    EXPECT_EQ(withUser->user, "us er");
    EXPECT_EQ(withUser->password, "p@ss");

    EXPECT_FALSE(curlProxySettings(std::optional<std::string>("ftp://127.0.0.1:21")));
    EXPECT_FALSE(curlProxySettings(std::optional<std::string>("127.0.0.1:8080")));
    EXPECT_FALSE(curlProxySettings(std::nullopt));
}

TEST(CurlProxyTransferTest, HttpProxyCarriesTheRequestAndItsCredentials) {
    TestHttpServer proxy;
    proxy.setFallbackHandler([](const HttpRequest&) { return HttpResponse::text(200, "via proxy"); });
    ChunkedHTTPStream::Request request;
    request.url = "http://fetchwell-origin.invalid/file";
    request.proxyURLString = "http://us%20er:p%40ss@" + proxy.host() + ":" + std::to_string(proxy.port());
    std::string body;
    ChunkedHTTPStream::open(
        request, {}, [](const HTTPResponseHead&) { return true; },
        [&](std::string_view chunk) {
            body.append(chunk);
            return ChunkDisposition::proceed;
        });
    EXPECT_EQ(body, "via proxy");
    auto log = proxy.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].request.target, "http://fetchwell-origin.invalid/file");
    EXPECT_EQ(log[0].request.header("Proxy-Authorization"), "Basic dXMgZXI6cEBzcw==");
}

// A one-connection SOCKS5 proxy with user/password authentication that records what it was
// asked to connect to and relays to a fixed loopback port.
class MiniSocks5 {
public:
    explicit MiniSocks5(std::uint16_t targetPort) : targetPort_(targetPort) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0) {
            throw std::runtime_error("socks listen");
        }
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~MiniSocks5() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    std::string seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    static bool readFull(int fd, unsigned char* out, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return false;
            ssize_t n = ::read(fd, out + done, size - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    void note(const std::string& text) {
        std::lock_guard lock(mutex_);
        seen_ += text;
    }
    void serve() {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 10'000) <= 0 || stop_) return;
        int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        handle(client);
        ::close(client);
    }
    void handle(int client) {
        unsigned char head[2];
        if (!readFull(client, head, 2) || head[0] != 5) return;
        unsigned char methods[255];
        if (!readFull(client, methods, head[1])) return;
        const unsigned char choose[2] = {5, 2};
        if (::write(client, choose, 2) != 2) return;
        unsigned char auth[2];
        if (!readFull(client, auth, 2)) return;
        std::string user(auth[1], '\0');
        if (!readFull(client, reinterpret_cast<unsigned char*>(user.data()), user.size())) return;
        unsigned char passwordLength = 0;
        if (!readFull(client, &passwordLength, 1)) return;
        std::string password(passwordLength, '\0');
        if (!readFull(client, reinterpret_cast<unsigned char*>(password.data()), password.size())) return;
        note("user=" + user + ";password=" + password + ";");
        const unsigned char authOK[2] = {1, 0};
        if (::write(client, authOK, 2) != 2) return;
        unsigned char request[4];
        if (!readFull(client, request, 4) || request[1] != 1) return;
        if (request[3] == 3) {
            unsigned char length = 0;
            if (!readFull(client, &length, 1)) return;
            std::string name(length, '\0');
            if (!readFull(client, reinterpret_cast<unsigned char*>(name.data()), name.size())) return;
            note("name=" + name + ";");
        } else {
            unsigned char address[16];
            if (!readFull(client, address, request[3] == 1 ? 4 : 16)) return;
            note("address;");
        }
        unsigned char port[2];
        if (!readFull(client, port, 2)) return;

        int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(targetPort_);
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
            ::close(upstream);
            return;
        }
        const unsigned char granted[10] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
        if (::write(client, granted, sizeof granted) == static_cast<ssize_t>(sizeof granted)) relay(client, upstream);
        ::close(upstream);
    }
    void relay(int a, int b) {
        char buffer[16 * 1024];
        while (!stop_) {
            pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (::poll(fds, 2, 5000) <= 0) return;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].revents == 0) continue;
                ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) return;
                if (::write(fds[1 - i].fd, buffer, static_cast<std::size_t>(n)) != n) return;
            }
        }
    }

    std::uint16_t targetPort_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string seen_;
    std::thread thread_;
};

TEST(CurlProxyTransferTest, Socks5hLeavesNameResolutionToTheProxyAndSendsCredentials) {
    TestHttpServer origin;
    origin.addFile("/file", ServedFile{.content = "through socks"});
    MiniSocks5 socks(origin.port());
    ChunkedHTTPStream::Request request;
    // The name exists nowhere but at the proxy's end: a local look-up would fail.
    request.url = "http://fetchwell-origin.invalid/file";
    request.proxyURLString = "socks5h://us%20er:p%40ss@127.0.0.1:" + std::to_string(socks.port());
    std::string body;
    ChunkedHTTPStream::open(
        request, {}, [](const HTTPResponseHead&) { return true; },
        [&](std::string_view chunk) {
            body.append(chunk);
            return ChunkDisposition::proceed;
        });
    EXPECT_EQ(body, "through socks");
    EXPECT_EQ(socks.seen(), "user=us er;password=p@ss;name=fetchwell-origin.invalid;");
}

}  // namespace
}  // namespace fetchwell
