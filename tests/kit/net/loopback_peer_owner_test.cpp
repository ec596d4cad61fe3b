#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "kit/net/LoopbackPeerOwner.h"

namespace zanth {
namespace {

const std::string kTcpTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:C0B7 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0 100 0 0 10 0\n"
    "   1: 0100007F:1F90 0100007F:C0B5 01 00000000:00000000 00:00000000 00000000  1000        0 2 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:C0B5 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 65534        0 3 1 0 20 4 30 10 -1\n"
    "   3: 0100007F:C0B6 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  abc        0 4 1 0 20 4 30 10 -1\n"
    "   4: 0100007F:C0B8 0100007F:1F90 06 00000000:00000000 03:00000F9D 00000000     0        0 0 3 0000000000000000\n";

const std::string kTcp6Table =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:D431 0000000000000000FFFF00000100007F:1F90 01 00000000:00000000 "
    "00:00000000 00000000   123        0 5 1 0 20 4 30 10 -1\n";

TEST(LoopbackPeerOwner, FindsTheSocketByBothEnds) {
    const auto server = LoopbackSocketAddress::ipv4({127, 0, 0, 1}, 8080);
    const auto client = LoopbackSocketAddress::ipv4({127, 0, 0, 1}, 0xC0B5);
    // The client's own socket has the client address as its local end.
    EXPECT_EQ(findSocketOwnerUid(kTcpTable, client, server), 65534u);
    EXPECT_EQ(findSocketOwnerUid(kTcpTable, server, client), 1000u);
    // An unreadable uid, an unknown port and the listening socket give nothing.
    EXPECT_EQ(findSocketOwnerUid(kTcpTable, LoopbackSocketAddress::ipv4({127, 0, 0, 1}, 0xC0B6), server), std::nullopt);
    EXPECT_EQ(findSocketOwnerUid(kTcpTable, LoopbackSocketAddress::ipv4({127, 0, 0, 1}, 1), server), std::nullopt);
    // A closed socket (time-wait) is listed as root's: it belongs to no one.
    EXPECT_EQ(findSocketOwnerUid(kTcpTable, LoopbackSocketAddress::ipv4({127, 0, 0, 1}, 0xC0B8), server), std::nullopt);
    EXPECT_EQ(findSocketOwnerUid(kTcpTable, LoopbackSocketAddress::ipv4({127, 0, 0, 2}, 0xC0B5), server), std::nullopt);
    // A client on an IPv6 socket connected to the IPv4 address appears in tcp6 with a mapped address.
    EXPECT_EQ(findSocketOwnerUid(kTcp6Table, LoopbackSocketAddress::ipv4({127, 0, 0, 1}, 0xD431), server), 123u);
    EXPECT_EQ(findSocketOwnerUid("garbage\n\n  0: zz:zz yy:yy", client, server), std::nullopt);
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
    ::close(listener);
    EXPECT_EQ(loopbackPeerUid(LoopbackSocketAddress::ipv4({127, 0, 0, 1}, serverPort),
                              LoopbackSocketAddress::ipv4({127, 0, 0, 1}, static_cast<std::uint16_t>(gonePort + 1))),
              std::nullopt);
}

}  // namespace
}  // namespace zanth
