#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kit/net/LoopbackPeerOwner.h"
#include "tests/support/ProcNetOwnerCases.h"

namespace zanth {
namespace {

// The tables as the bridge and zanthdl read them alike.
TEST(LoopbackPeerOwner, FindsEveryOwnerOfTheSocketByBothEnds) {
    const auto endpoint = [](const fetchwell::test::ProcNetOwnerCase::Endpoint& end) {
        LoopbackSocketAddress result;
        result.address = end.address;
        result.port = end.port;
        return result;
    };
    for (const auto& c : fetchwell::test::procNetOwnerCases()) {
        SCOPED_TRACE(c.name);
        const auto owners = socketOwnersInTable(c.table, endpoint(c.peer), endpoint(c.self));
        std::optional<std::vector<uid_t>> uids;
        if (owners) {
            uids.emplace();
            for (const LoopbackPeer& owner : *owners) uids->push_back(owner.uid);
        }
        EXPECT_EQ(uids, c.owners);
    }
}

// The system calls as a test makes them: interrupted a number of times first, and the kernel's
// socket diagnostics refused where it cannot be asked.
int receivesToInterrupt = 0;
int readsToInterrupt = 0;
bool diagnosticsRefused = false;

int socketOrNoDiagnostics(int domain, int type, int protocol) {
    if (diagnosticsRefused && domain == AF_NETLINK) {
        errno = EPROTONOSUPPORT;
        return -1;
    }
    return ::socket(domain, type, protocol);
}
ssize_t interruptedRecv(int fd, void* buffer, std::size_t size, int flags) {
    if (receivesToInterrupt > 0) {
        --receivesToInterrupt;
        errno = EINTR;
        return -1;
    }
    return ::recv(fd, buffer, size, flags);
}
ssize_t interruptedRead(int fd, void* buffer, std::size_t size) {
    if (readsToInterrupt > 0) {
        --readsToInterrupt;
        errno = EINTR;
        return -1;
    }
    return ::read(fd, buffer, size);
}

// Both users of the check find our own connection ours whatever the system calls do: a server
// asking who connected (the bridge, the credits sign-in) and a client asking who took its
// connection (zanthdl). An interrupted call is made again; a kernel that cannot be asked leaves
// the tables.
TEST(LoopbackPeerOwner, BothSidesFindTheirOwnPeerThroughInterruptedCalls) {
    struct Case {
        const char* name;
        int receivesInterrupted;
        int readsInterrupted;
        bool kernelAsked;
    };
    const Case cases[] = {
        {"as it comes", 0, 0, true},
        {"the kernel's answer interrupted", 3, 0, true},
        {"the kernel cannot be asked: its tables", 0, 0, false},
        {"the tables' reads interrupted", 0, 3, false},
    };
    LoopbackOwnerCalls calls;
    calls.socket = socketOrNoDiagnostics;
    calls.recv = interruptedRecv;
    calls.read = interruptedRead;

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto endOf = [](int fd) {
        sockaddr_in local{};
        socklen_t size = sizeof local;
        EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size), 0);
        return LoopbackSocketAddress::ipv4({127, 0, 0, 1}, ntohs(local.sin_port));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(accepted, 0);
        diagnosticsRefused = !c.kernelAsked;

        receivesToInterrupt = c.receivesInterrupted;
        readsToInterrupt = c.readsInterrupted;
        EXPECT_EQ(connectedPeerUids(client, std::chrono::steady_clock::time_point::max(), calls),
                  std::vector<uid_t>{::geteuid()})
            << "zanthdl's side";

        receivesToInterrupt = c.receivesInterrupted;
        readsToInterrupt = c.readsInterrupted;
        const std::optional<LoopbackPeer> peer = loopbackPeer(endOf(accepted), endOf(client), calls);
        ASSERT_TRUE(peer) << "the bridge's side";
        EXPECT_EQ(peer->uid, ::getuid());
        // Every interruption was met (where the kernel can be asked here at all).
        if (askSocketOwners(endOf(client), endOf(accepted)) || !c.kernelAsked) {
            EXPECT_EQ(receivesToInterrupt, c.kernelAsked ? 0 : c.receivesInterrupted);
            EXPECT_EQ(readsToInterrupt, 0);
        }
        ::close(client);
        ::close(accepted);
    }
    diagnosticsRefused = false;
    ::close(listener);
}

// Read while connections come and go, the tables can hand out one line more than once: the same
// socket is one owner, so the bridge keeps its inode and zanthdl sees one peer, not several.
std::map<int, bool> tableServed;
ssize_t tableWithALineRepeated(int fd, void* buffer, std::size_t size) {
    static const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 4242 1\n"
        "   1: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 4243 1\n"
        "   2: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 4242 1\n";
    if (tableServed[fd]) {
        tableServed.erase(fd);  // the descriptor's number comes back for the next table
        return 0;
    }
    tableServed[fd] = true;
    EXPECT_GE(size, table.size());
    std::memcpy(buffer, table.data(), table.size());
    return static_cast<ssize_t>(table.size());
}

TEST(LoopbackPeerOwner, ALineHandedOutTwiceIsOneSocket) {
    LoopbackOwnerCalls calls;
    calls.socket = [](int domain, int type, int protocol) {
        if (domain == AF_NETLINK) {
            errno = EPROTONOSUPPORT;
            return -1;
        }
        return ::socket(domain, type, protocol);
    };
    calls.read = tableWithALineRepeated;
    const auto server = LoopbackSocketAddress::ipv4({127, 0, 0, 1}, 8080);
    const auto client = LoopbackSocketAddress::ipv4({127, 0, 0, 1}, 50000);
    // Both tables hand the client's line out twice.
    const std::optional<SocketOwners> found = socketOwners(client, server, calls);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->owners, (std::vector<LoopbackPeer>{{1000, 4242}}));
    EXPECT_EQ(loopbackPeer(server, client, calls), (LoopbackPeer{1000, 4242}));
}

TEST(LoopbackPeerOwner, OwnConnectionIsOurs) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint16_t serverPort = ntohs(address.sin_port);

    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    sockaddr_in clientAddress{};
    length = sizeof clientAddress;
    ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&clientAddress), &length), 0);

    EXPECT_EQ(loopbackPeerUid(LoopbackSocketAddress::ipv4({127, 0, 0, 1}, serverPort),
                              LoopbackSocketAddress::ipv4({127, 0, 0, 1}, ntohs(clientAddress.sin_port))),
              ::getuid());

    // A client on an IPv6 socket connected to the mapped IPv4 address is found the same way.
    const int client6 = ::socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(client6, 0);
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = address.sin_port;
    ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
    ASSERT_EQ(::connect(client6, reinterpret_cast<sockaddr*>(&mapped), sizeof mapped), 0);
    sockaddr_in6 client6Address{};
    length = sizeof client6Address;
    ASSERT_EQ(::getsockname(client6, reinterpret_cast<sockaddr*>(&client6Address), &length), 0);
    EXPECT_EQ(loopbackPeerUid(LoopbackSocketAddress::ipv4({127, 0, 0, 1}, serverPort),
                              LoopbackSocketAddress::ipv4({127, 0, 0, 1}, ntohs(client6Address.sin6_port))),
              ::getuid());

    // A peer that is gone is nobody's.
    const std::uint16_t gonePort = ntohs(clientAddress.sin_port);
    ::close(client6);
    ::close(client);
    EXPECT_EQ(loopbackPeerUid(LoopbackSocketAddress::ipv4({127, 0, 0, 1}, serverPort),
                              LoopbackSocketAddress::ipv4({127, 0, 0, 1}, static_cast<std::uint16_t>(gonePort + 1))),
              std::nullopt);

    // Nor is one that reset, though a listener now stands on the address it came from: the
    // kernel's lookup of a connection it no longer has goes on to that listener.
    ::close(listener);
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in serverAddress{};
    serverAddress.sin_family = AF_INET;
    serverAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&serverAddress), sizeof serverAddress), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    length = sizeof serverAddress;
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&serverAddress), &length), 0);
    // The listener and the client share one address (both may: same user, SO_REUSEPORT), so the
    // address stays taken when the client goes.
    const int one = 1;
    const int standIn = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in resetAddress{};
    resetAddress.sin_family = AF_INET;
    resetAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::setsockopt(standIn, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one), 0);
    ASSERT_EQ(::bind(standIn, reinterpret_cast<sockaddr*>(&resetAddress), sizeof resetAddress), 0);
    length = sizeof resetAddress;
    ASSERT_EQ(::getsockname(standIn, reinterpret_cast<sockaddr*>(&resetAddress), &length), 0);
    const int resetting = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::setsockopt(resetting, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one), 0);
    ASSERT_EQ(::bind(resetting, reinterpret_cast<sockaddr*>(&resetAddress), sizeof resetAddress), 0);
    ASSERT_EQ(::connect(resetting, reinterpret_cast<sockaddr*>(&serverAddress), sizeof serverAddress), 0);
    ASSERT_EQ(::listen(standIn, 1), 0);
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(resetting, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    ::close(resetting);
    EXPECT_EQ(loopbackPeerUid(LoopbackSocketAddress::ipv4({127, 0, 0, 1}, ntohs(serverAddress.sin_port)),
                              LoopbackSocketAddress::ipv4({127, 0, 0, 1}, ntohs(resetAddress.sin_port))),
              std::nullopt);
    ::close(standIn);
    ::close(server);
}

}  // namespace
}  // namespace zanth
