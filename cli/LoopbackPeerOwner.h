#pragma once

// Who is at the other end of a loopback connection: the owner of the peer socket, asked of the
// kernel once the connection stands, so that nothing is sent to a program of another local user.
// Only the connected peer counts: a listener seen before connecting may be gone by the time the
// connection is made, and one that can never take the connection (IPv6-only on the same port) says
// nothing about who took it. zanthdl's own small copy: it links none of the application's libraries.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <netinet/in.h>
#include <sys/types.h>

namespace zanthdl {

// One end of a TCP connection: an IPv6 address (IPv4 as ::ffff:a.b.c.d) and a port.
struct TcpEndpoint {
    in6_addr address{};
    std::uint16_t port = 0;
};

// The IPv4 address in the mapped IPv6 form both tables can be compared in.
TcpEndpoint ipv4Endpoint(std::uint32_t hostOrderAddress, std::uint16_t port);

// What the kernel's socket diagnostics (netlink) tell of the one socket whose local end is `peer`
// and remote end `self`: the other side of our connection from self to peer. One exact lookup, so
// the answer does not depend on how many other connections the machine has or how fast they come
// and go.
struct SocketDiagAnswer {
    // false: the kernel could not be asked here (no such interface, or no answer).
    bool answered = false;
    // The socket's owner; empty when there is no such socket, or one with no owner to tell
    // (TIME-WAIT, closed).
    std::vector<uid_t> owners{};
    // The listener has not seen the handshake end yet: the kernel tells no owner of such a
    // connection, and asking again a moment later does.
    bool handshakeEnding = false;
};
SocketDiagAnswer askSocketDiagnostics(const TcpEndpoint& self, const TcpEndpoint& peer);

// The uids of the sockets in one table (the text of /proc/net/tcp or /proc/net/tcp6) whose local
// end is `peer` and whose remote end is `self`, every matching line. A socket in TIME-WAIT, or
// closed (inode 0 and not waiting to be accepted), carries no owner and is left out. nullopt when
// the text is not such a table or any line of it does not read. The bridge's check in
// kit/net/LoopbackPeerOwner reads the tables by the same rules.
std::optional<std::vector<uid_t>> peerUidsInTable(std::string_view table, const TcpEndpoint& self,
                                                  const TcpEndpoint& peer);

// The same from both of the kernel's tables, read whole; nullopt when a table cannot be read (a
// missing tcp6 table means no IPv6). Only where the kernel cannot be asked: it hands its tables
// out in pieces, and a line that moves between them while other connections come and go is
// missed.
std::optional<std::vector<uid_t>> peerUidsInTables(const TcpEndpoint& self, const TcpEndpoint& peer);

// The uids of the peer sockets of the connected IPv4 socket fd: the kernel's answer, or where it
// cannot be asked, its tables. While the listener has not seen the handshake end (its queue is
// full), asked again until askUntil. nullopt when fd's ends cannot be told or a table cannot be
// read; empty when the peer is gone or its owner cannot be told.
std::optional<std::vector<uid_t>> connectedPeerUids(
    int fd,
    std::chrono::steady_clock::time_point askUntil = std::chrono::steady_clock::now() + std::chrono::seconds(1));

}  // namespace zanthdl
