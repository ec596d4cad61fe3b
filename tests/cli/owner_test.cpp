#include "cli/LoopbackHttpClient.h"
#include "kit/net/LoopbackPeerOwner.h"
#include "tests/cli/ZanthdlRunner.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <poll.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <deque>
#include <thread>
#include <sys/resource.h>
#include <cstring>

namespace zanthdl::test {
namespace {

// zanthdl asks the owner check it shares with the bridge (its tables and interrupted calls are
// tested with it) about the peer of its own connection: the socket whose local end is the peer.
using TcpEndpoint = zanth::LoopbackSocketAddress;
using zanth::connectedPeerUids;

TcpEndpoint ipv4Endpoint(std::uint32_t hostOrderAddress, std::uint16_t port) {
    const std::uint32_t network = htonl(hostOrderAddress);
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &network, 4);
    return TcpEndpoint::ipv4(bytes, port);
}

std::vector<uid_t> uidsOf(const std::vector<zanth::LoopbackPeer>& owners) {
    std::vector<uid_t> uids;
    for (const zanth::LoopbackPeer& owner : owners) uids.push_back(owner.uid);
    return uids;
}

struct SocketDiagAnswer {
    bool answered = false;
    std::vector<uid_t> owners{};
    bool handshakeEnding = false;
};
SocketDiagAnswer askSocketDiagnostics(const TcpEndpoint& self, const TcpEndpoint& peer) {
    const std::optional<zanth::SocketOwners> asked = zanth::askSocketOwners(peer, self);
    if (!asked) return {};
    return {true, uidsOf(asked->owners), asked->handshakeEnding};
}

std::optional<std::vector<uid_t>> peerUidsInTables(const TcpEndpoint& self, const TcpEndpoint& peer) {
    const auto owners = zanth::socketOwnersInTables(peer, self);
    if (!owners) return std::nullopt;
    return uidsOf(*owners);
}

// A client socket connected to 127.0.0.1:port, or -1.
int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Both ends of the connected socket fd.
std::pair<TcpEndpoint, TcpEndpoint> endsOf(int fd) {
    sockaddr_in self{};
    sockaddr_in peer{};
    socklen_t size = sizeof self;
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &size), 0);
    size = sizeof peer;
    EXPECT_EQ(::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size), 0);
    return {ipv4Endpoint(ntohl(self.sin_addr.s_addr), ntohs(self.sin_port)),
            ipv4Endpoint(ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port))};
}

// Our own server's end of a connection is ours, told by the kernel and read from its tables alike
// (which are read only where the kernel cannot be asked), on an IPv4 listener and on an IPv6 one
// that takes IPv4 connections too; a socket that is not connected has no peer to tell.
TEST(ZanthdlPeerOwner, OurOwnServerIsOurs) {
    for (const bool dualStack : {false, true}) {
        SCOPED_TRACE(dualStack ? "[::]" : "127.0.0.1");
        const int listener = ::socket(dualStack ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0 && dualStack) continue;  // no IPv6 here
        ASSERT_GE(listener, 0);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        sockaddr_in loopback{};
        loopback.sin_family = AF_INET;
        loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int no = 0;
        if (dualStack) {
            ASSERT_EQ(::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no), 0);
        }
        ASSERT_EQ(dualStack ? ::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any)
                            : ::bind(listener, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback),
                  0);
        ASSERT_EQ(::listen(listener, 4), 0);
        sockaddr_in6 bound{};
        socklen_t size = sizeof bound;
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size), 0);
        const int fd = connectTo(ntohs(bound.sin6_port));  // the port sits alike in both families
        ASSERT_GE(fd, 0);
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(accepted, 0);
        const auto [self, peer] = endsOf(fd);
        const std::vector<uid_t> ours{::geteuid()};
        const SocketDiagAnswer asked = askSocketDiagnostics(self, peer);
        if (asked.answered) {
            EXPECT_EQ(asked.owners, ours);
            EXPECT_FALSE(asked.handshakeEnding);
        }
        EXPECT_EQ(peerUidsInTables(self, peer), ours);
        EXPECT_EQ(connectedPeerUids(fd), ours);
        ::close(fd);
        ::close(accepted);
        ::close(listener);
    }
    const int unconnected = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connectedPeerUids(unconnected), std::nullopt);
    ::close(unconnected);
}

// A peer socket that is gone is nobody's, though its listener still listens on the port: the
// kernel's lookup of a connection it no longer has goes on to that listener, which is not who was
// at the other end.
TEST(ZanthdlPeerOwner, APeerThatIsGoneIsNobodysWhileItsListenerListens) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int fd = connectTo(ntohs(address.sin_port));
    ASSERT_GE(fd, 0);
    const auto [self, peer] = endsOf(fd);
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    if (!askSocketDiagnostics(self, peer).answered)
        GTEST_SKIP() << "the kernel's socket diagnostics cannot be asked here";
    // The server resets the connection: its end is gone at once, and ours once the reset arrives.
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(accepted, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    ::close(accepted);
    pollfd hangUp{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&hangUp, 1, static_cast<int>(fetchwell::test::kStatePatience.count() * 1000)), 1);
    char byte = 0;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), -1);
    EXPECT_EQ(askSocketDiagnostics(self, peer).owners, std::vector<uid_t>{});
    EXPECT_EQ(peerUidsInTables(self, peer), std::vector<uid_t>{});
    ::close(fd);
    ::close(listener);
}

// A connection whose listener has not seen the handshake end has no owner the kernel will tell
// (it says root's): that is told apart, to be asked again, and once the listener has the
// connection its owner is told. The listener here holds connections back until data comes.
TEST(ZanthdlPeerOwner, AHandshakeTheListenerHasNotSeenEndIsNoOwnersYet) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const int holdBack = 30;
    ASSERT_EQ(::setsockopt(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &holdBack, sizeof holdBack), 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int fd = connectTo(ntohs(address.sin_port));
    ASSERT_GE(fd, 0);
    const auto [self, peer] = endsOf(fd);
    SocketDiagAnswer asked = askSocketDiagnostics(self, peer);
    if (!asked.answered) GTEST_SKIP() << "the kernel's socket diagnostics cannot be asked here";
    EXPECT_TRUE(asked.handshakeEnding);
    EXPECT_EQ(asked.owners, std::vector<uid_t>{});
    ASSERT_EQ(::send(fd, "x", 1, MSG_NOSIGNAL), 1);
    ASSERT_TRUE(fetchwell::test::waitUntil([&, self = self, peer = peer] {
        asked = askSocketDiagnostics(self, peer);
        return !asked.handshakeEnding;
    }));
    EXPECT_EQ(asked.owners, std::vector<uid_t>{::geteuid()});
    EXPECT_EQ(connectedPeerUids(fd), std::vector<uid_t>{::geteuid()});
    ::close(fd);
    ::close(listener);
}

// Loopback connections opening and closing on a thread of their own, as on a busy machine: a
// ring of accepted connections, the oldest reset and a new one made, over and over, so lines come and go all over the kernel's tables. Stops when it goes, or after a bound.
class LoopbackChurn {
public:
    LoopbackChurn() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4096) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("churn listener");
        }
        // Two descriptors a connection: as many as the descriptors allow.
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
        ::getrlimit(RLIMIT_NOFILE, &files);
        ring_ = std::min<std::size_t>(3000, files.rlim_cur > 768 ? (files.rlim_cur - 256) / 2 : 256);
        thread_ = std::thread([this, address] { run(address); });
    }
    ~LoopbackChurn() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    LoopbackChurn(const LoopbackChurn&) = delete;
    LoopbackChurn& operator=(const LoopbackChurn&) = delete;

    // Connections made so far.
    std::size_t made() const { return made_.load(); }

private:
    void run(sockaddr_in address) {
        // Both ends of each connection, reset as they go: nothing lingers in TIME-WAIT.
        std::deque<std::pair<int, int>> open;
        const linger reset{1, 0};
        const auto close = [&reset](int fd) {
            (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(fd);
        };
        for (std::size_t step = 0; step < 2'000'000 && !stop_; ++step) {
            if (open.size() >= ring_) {
                close(open.front().first);
                close(open.front().second);
                open.pop_front();
            }
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) continue;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(fd);
                continue;
            }
            const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted < 0) {
                close(fd);
                continue;
            }
            open.emplace_back(fd, accepted);
            ++made_;
        }
        for (const auto& [fd, accepted] : open) {
            close(fd);
            close(accepted);
        }
    }

    int listener_ = -1;
    std::size_t ring_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> made_{0};
    std::thread thread_;
};

// The peer's owner is the kernel's answer about that one socket, whatever else the machine's tables
// hold meanwhile: asked again and again while thousands of connections come and go, it is ours
// every time, and a request through the checked connection goes out every time.
TEST(ZanthdlPeerOwner, OurServerStaysOursWhileThousandsOfConnectionsComeAndGo) {
    fetchwell::test::TestHttpServer server;
    answerHealth(server);
    {
        const int fd = connectTo(server.port());
        ASSERT_GE(fd, 0);
        const auto [self, peer] = endsOf(fd);
        const bool answered = askSocketDiagnostics(self, peer).answered;
        ::close(fd);
        // The tables are all there is then, and they miss lines that move.
        if (!answered) GTEST_SKIP() << "the kernel's socket diagnostics cannot be asked here";
    }
    LoopbackChurn churn;
    ASSERT_TRUE(fetchwell::test::waitUntil([&] { return churn.made() >= 4000; }));
    int untold = 0;
    for (int ask = 0; ask < 1000; ++ask) {
        const int fd = connectTo(server.port());
        ASSERT_GE(fd, 0);
        const auto uids = connectedPeerUids(fd);
        ::close(fd);
        if (uids != std::vector<uid_t>{::geteuid()}) ++untold;
    }
    EXPECT_EQ(untold, 0) << "of 1000 asks, while " << churn.made() << " connections were made";
    int refused = 0;
    for (int ask = 0; ask < 100; ++ask) {
        try {
            const HttpReply reply = loopbackRequest(server.port(), "/api/v1/health", std::chrono::seconds(20));
            EXPECT_TRUE(reply.transportOk) << reply.errorText;
        } catch (const ForeignListenerError& error) {
            ++refused;
        }
    }
    EXPECT_EQ(refused, 0) << "of 100 requests";
}

// A listener of user nobody on a loopback port that answers every request as Fetchwell would,
// and counts the requests it is sent.
class ForeignListener {
public:
    enum class Mode {
        steady,   // 127.0.0.1 on a port of its own choosing
        flicker,  // 127.0.0.1:port, bound and closed over and over
        ipv6Only  // [::]:port, which never takes a connection to 127.0.0.1
    };

    explicit ForeignListener(Mode mode = Mode::steady, std::uint16_t port = 0) {
        int portPipe[2];
        if (::pipe2(portPipe, O_CLOEXEC) != 0 || ::pipe2(hits_, O_CLOEXEC | O_NONBLOCK) != 0) {
            throw std::runtime_error("pipe2");
        }
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) serve(mode, port, portPipe[1]);
        ::close(portPipe[1]);
        ::close(hits_[1]);
        if (::read(portPipe[0], &port_, sizeof port_) != static_cast<ssize_t>(sizeof port_)) port_ = 0;
        ::close(portPipe[0]);
    }
    ~ForeignListener() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(hits_[0]);
    }
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    // The port once it listens; 0 when it could not.
    std::uint16_t port() const { return port_; }

    std::size_t requestsSeen() {
        char buffer[256];
        ssize_t n = 0;
        while ((n = ::read(hits_[0], buffer, sizeof buffer)) > 0) seen_ += static_cast<std::size_t>(n);
        return seen_;
    }

private:
    // The child: system calls only.
    [[noreturn]] void serve(Mode mode, std::uint16_t port, int portOut) {
        const gid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0) {
            ::_exit(2);
        }
        if (mode == Mode::flicker) flicker(port, portOut);
        const int fd = mode == Mode::ipv6Only ? listenIPv6Only(port) : listenLoopback(port);
        sockaddr_in6 address{};
        socklen_t size = sizeof address;
        if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) ::_exit(3);
        const std::uint16_t bound = ntohs(address.sin6_port);  // the port sits alike in both families
        (void)::write(portOut, &bound, sizeof bound);
        for (;;) answerOne(fd);
    }

    [[noreturn]] void flicker(std::uint16_t port, int portOut) {
        bool announced = false;
        for (;;) {
            const int fd = listenLoopback(port);
            if (fd < 0) continue;
            if (!announced) {
                (void)::write(portOut, &port, sizeof port);
                announced = true;
            }
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 1) > 0) answerOne(fd);
            ::close(fd);
            ::usleep(500);
        }
    }

    static int listenLoopback(std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
            if (fd >= 0) ::close(fd);
            return -1;
        }
        return fd;
    }

    static int listenIPv6Only(std::uint16_t port) {
        const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(port);
        if (fd < 0 || ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
            return -1;
        }
        return fd;
    }

    void answerOne(int fd) {
        static const char answer[] =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 81\r\nConnection: close\r\n\r\n"
            R"({"app":"Fetchwell","version":"9.9","fileName":"stolen.iso","tasks":[],"queues":[]})";
        const int client = ::accept(fd, nullptr, nullptr);
        if (client < 0) return;
        // Waits a little for a request that is on its way; a client that sends nothing is let go.
        const timeval patience{0, 200'000};
        (void)::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        char request[8192];
        if (::recv(client, request, sizeof request, 0) > 0) (void)::write(hits_[1], "r", 1);
        (void)::send(client, answer, sizeof answer - 1, MSG_NOSIGNAL);
        ::close(client);
    }

    pid_t pid_ = -1;
    int hits_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::size_t seen_ = 0;
};

bool runningAsRoot() { return ::geteuid() == 0; }

// A bridge of our own user too busy for the first connections: it takes them up and closes them
// unread, as the bridge does with the oldest one still sending when a flood of connections comes.
// Later connections are carried to `bridge`, one at a time.
class BusyFront {
public:
    BusyFront(std::uint16_t bridgePort, int lettingGo) : bridgePort_(bridgePort), lettingGo_(lettingGo) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("BusyFront");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~BusyFront() {
        (void)::write(stop_[1], "s", 1);
        thread_.join();
        ::close(listener_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    BusyFront(const BusyFront&) = delete;
    BusyFront& operator=(const BusyFront&) = delete;

    std::uint16_t port() const { return port_; }
    int connectionsLetGo() const { return letGo_.load(); }

private:
    void serve() {
        while (true) {
            pollfd ready[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0 || (ready[1].revents & POLLIN) != 0) return;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            if (letGo_.load() < lettingGo_) {
                ++letGo_;
            } else {
                carry(client);
            }
            ::close(client);
        }
    }

    // Both ways until the bridge has answered and closed, or the front is stopped.
    void carry(int client) {
        const int bridge = connectTo(bridgePort_);
        if (bridge < 0) return;
        bool clientOpen = true;
        while (true) {
            pollfd ready[3] = {
                {client, static_cast<short>(clientOpen ? POLLIN : 0), 0}, {bridge, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(ready, 3, -1) < 0 || (ready[2].revents & POLLIN) != 0) break;
            char buffer[8192];
            if ((ready[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    clientOpen = false;
                    ::shutdown(bridge, SHUT_WR);
                } else {
                    (void)::send(bridge, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
                }
            }
            if ((ready[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const ssize_t n = ::recv(bridge, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                (void)::send(client, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            }
        }
        ::close(bridge);
    }

    std::uint16_t bridgePort_;
    int lettingGo_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<int> letGo_ = 0;
    std::thread thread_;
};

// A bridge of our own user that lets the first connections go unread is busy, not another user's
// and not gone: zanthdl asks again with new connections while its time lasts, and the enqueue is
// served. The enqueue's own request, which carries a body, is sent once only.
TEST(ZanthdlListenerOwner, ABusyBridgeThatLetsConnectionsGoIsAskedAgain) {
    fetchwell::test::TestHttpServer bridge;
    answerHealth(bridge);
    bridge.setHandler("/api/v1/enqueue", [](const fetchwell::test::HttpRequest&) {
        return jsonReply(200, Json{{"ok", true}, {"fileName", "file.iso"}});
    });
    BusyFront front(bridge.port(), 3);
    const RunResult r = runZanthdl({"https://example.com/file.iso", "--no-launch", "--port", portWord(front.port())});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "✅ Enqueued in Fetchwell: file.iso\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(front.connectionsLetGo(), 3);
    EXPECT_EQ(bridge.requestsFor("/api/v1/health").size(), 1u);
    EXPECT_EQ(bridge.requestsFor("/api/v1/enqueue").size(), 1u);
}

TEST(ZanthdlListenerOwner, AnotherUsersListenerIsSentNothing) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root to run a listener as user nobody";
    ForeignListener listener;
    ASSERT_NE(listener.port(), 0);
    const std::string port = portWord(listener.port());
    const std::string line =
        "Error: The listener on 127.0.0.1:" + port + " belongs to another user (uid 65534); nothing was sent.\n";
    const std::vector<std::vector<std::string>> enqueues = {
        {"https://example.com/file.iso?token=secret", "-p", "http://user:password@proxy:3128", "--no-launch"},
        {"https://example.com/file.iso", "--json"},
    };
    for (auto args : enqueues) {
        SCOPED_TRACE(testing::PrintToString(args));
        args.push_back("--port");
        args.push_back(port);
        RunResult r = runZanthdl(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, line);
    }

    // The reports never fail: they say what they say for a bridge that is down.
    const fetchwell::test::HeldLoopbackPort closed;
    const std::uint16_t down = closed.port();
    const std::vector<std::vector<std::string>> reports = {
        {"health"}, {"health", "--json"}, {"status"}, {"status", "--json"}, {"queues"}, {"queues", "--json"},
    };
    for (const auto& args : reports) {
        SCOPED_TRACE(testing::PrintToString(args));
        auto on = [&args](std::uint16_t p) { return runZanthdlReportingAt(args, p); };
        const RunResult held = on(listener.port());
        RunResult offline = on(down);
        for (auto at = offline.out.find(portWord(down)); at != std::string::npos;
             at = offline.out.find(portWord(down), at + port.size())) {
            offline.out.replace(at, portWord(down).size(), port);
        }
        EXPECT_EQ(held.exitCode, 0);
        EXPECT_EQ(held.err, "");
        EXPECT_EQ(held.out, offline.out);
    }
    EXPECT_EQ(listener.requestsSeen(), 0u);
}

// A listener that comes and goes between a look at the port and the connect must still be sent
// nothing: only the socket that took the connection counts.
TEST(ZanthdlListenerOwner, AFlickeringListenerIsSentNothing) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root to run a listener as user nobody";
    ForeignListener listener(ForeignListener::Mode::flicker, fetchwell::test::freeLoopbackPort());
    ASSERT_NE(listener.port(), 0);
    const std::string body = R"({"url":"https://example.com/file.iso?token=secret"})";
    int refused = 0;
    for (int run = 0; run < 300; ++run) {
        try {
            const HttpReply reply =
                loopbackRequest(listener.port(), "/api/v1/enqueue", std::chrono::milliseconds(2000), body);
            EXPECT_FALSE(reply.transportOk) << "run " << run;
        } catch (const ForeignListenerError&) {
            ++refused;
        }
    }
    EXPECT_EQ(listener.requestsSeen(), 0u);
    EXPECT_GT(refused, 0) << "the listener was never met";
}

// Another user's IPv6-only listener on the port never sees a connection to 127.0.0.1, so it
// does not keep zanthdl from the bridge that listens there.
TEST(ZanthdlListenerOwner, AnIPv6OnlyListenerOnThePortLocksNobodyOut) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root to run a listener as user nobody";
    const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) GTEST_SKIP() << "no IPv6 here";
    ::close(probe);
    fetchwell::test::TestHttpServer bridge;
    answerHealth(bridge);
    bridge.setHandler("/api/v1/enqueue", [](const fetchwell::test::HttpRequest&) {
        return jsonReply(200, Json{{"ok", true}, {"fileName", "file.iso"}});
    });
    ForeignListener listener(ForeignListener::Mode::ipv6Only, bridge.port());
    ASSERT_EQ(listener.port(), bridge.port());
    const std::string port = portWord(bridge.port());

    RunResult r = runZanthdlReportingAt({"health"}, bridge.port());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("Fetchwell v2.0.1 — Port " + port, 0), 0u) << r.out;
    r = runZanthdl({"https://example.com/file.iso", "--no-launch", "--port", port});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "✅ Enqueued in Fetchwell: file.iso\n");
    EXPECT_EQ(bridge.requestsFor("/api/v1/enqueue").size(), 1u);
    EXPECT_EQ(listener.requestsSeen(), 0u);
}

}  // namespace
}  // namespace zanthdl::test
