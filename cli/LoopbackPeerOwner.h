#pragma once

// Who is at the other end of a loopback connection: the owner of the peer socket, read from the
// kernel's socket tables once the connection stands, so that nothing is sent to a program of
// another local user. Only the connected peer counts: a listener seen before connecting may be
// gone by the time the connection is made, and one that can never take the connection (IPv6-only
// on the same port) says nothing about who took it. zanthdl's own small copy: it links none of the
// application's libraries.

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

// The uids of the sockets in one table (the text of /proc/net/tcp or /proc/net/tcp6) whose local
// end is `peer` and whose remote end is `self`: the other side of our connection from self to
// peer, accepted or still waiting to be, every matching line. A socket in TIME-WAIT, or closed
// (inode 0 and not waiting to be accepted), carries no owner and is left out. nullopt when the
// text is not such a table or any line of it does not read. The bridge's check in
// kit/net/LoopbackPeerOwner reads the tables by the same rules.
std::optional<std::vector<uid_t>> peerUidsInTable(std::string_view table, const TcpEndpoint& self,
                                                  const TcpEndpoint& peer);

// The uids of the peer sockets of the connected IPv4 socket fd, from both of the kernel's tables;
// nullopt when a table cannot be read (a missing tcp6 table means no IPv6) or fd's ends cannot be
// told. Empty when the peer is gone.
std::optional<std::vector<uid_t>> connectedPeerUids(int fd);

}  // namespace zanthdl
