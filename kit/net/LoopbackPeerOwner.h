#pragma once

// Who is at the other end of a loopback TCP connection: the owner of the peer's socket, asked of
// the kernel once the connection stands, so that a loopback server serves and a loopback client
// sends to nobody but its own user. The one check of the bridge, the credits sign-in and zanthdl:
// this file and its source use nothing of ours, and zanthdl compiles them itself.

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zanth {

// One end of a TCP connection: an IPv6 address (IPv4 as ::ffff:a.b.c.d) and a port.
struct LoopbackSocketAddress {
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;

    static LoopbackSocketAddress ipv4(std::array<std::uint8_t, 4> bytes, std::uint16_t port);
    bool operator==(const LoopbackSocketAddress&) const = default;
};

// A socket's owner, and its inode (0 when not told), which names the socket in the descriptor
// lists of the processes holding it.
struct LoopbackPeer {
    uid_t uid = 0;
    std::uint64_t inode = 0;
    bool operator==(const LoopbackPeer&) const = default;
};

// The system calls the check makes; a test puts in its own (one that is interrupted, a kernel
// that cannot be asked).
struct LoopbackOwnerCalls {
    int (*socket)(int, int, int) = ::socket;
    ssize_t (*recv)(int, void*, std::size_t, int) = ::recv;
    ssize_t (*read)(int, void*, std::size_t) = ::read;
};

// The owners of the sockets whose local end is `local` and remote end `remote`, every matching line
// of one of the kernel's tables (the text of /proc/net/tcp or /proc/net/tcp6, heading first). A
// socket in TIME-WAIT, or closed (inode 0 and not waiting to be accepted), carries no owner and is
// left out. nullopt when the text is not such a table or any line of it does not read.
std::optional<std::vector<LoopbackPeer>> socketOwnersInTable(std::string_view table, const LoopbackSocketAddress& local,
                                                             const LoopbackSocketAddress& remote);

// What is known of the owners of the socket whose local end is `local` and remote end `remote`.
struct SocketOwners {
    // Empty when there is no such socket, or one with no owner to tell (TIME-WAIT, closed).
    std::vector<LoopbackPeer> owners{};
    // A listener's socket whose handshake the listener has not seen end yet (its queue is full):
    // the kernel tells no owner of it, and asking again a moment later does.
    bool handshakeEnding = false;
};

// The kernel's answer to one exact lookup of the socket (socket diagnostics over netlink), so the
// answer does not depend on how many other connections the machine has or how fast they come and
// go; nullopt when the kernel cannot be asked here (no such interface, no answer, no diagnostics
// for TCP).
std::optional<SocketOwners> askSocketOwners(const LoopbackSocketAddress& local, const LoopbackSocketAddress& remote,
                                            const LoopbackOwnerCalls& calls = {});

// The same read from both of the kernel's tables, whole; nullopt when a table cannot be read (a
// missing tcp6 table means no IPv6). Only where the kernel cannot be asked: it hands its tables out
// in pieces, and a line that moves between them while other connections come and go is missed.
std::optional<std::vector<LoopbackPeer>> socketOwnersInTables(const LoopbackSocketAddress& local,
                                                              const LoopbackSocketAddress& remote,
                                                              const LoopbackOwnerCalls& calls = {});

// The kernel's answer, or where it cannot be asked, its tables (an empty read tried again).
std::optional<SocketOwners> socketOwners(const LoopbackSocketAddress& local, const LoopbackSocketAddress& remote,
                                         const LoopbackOwnerCalls& calls = {});

// A server's question: the client connected from `peer` to our `server` end, whose socket is the
// one whose local end is the peer address. nullopt when no socket has an owner, the owners found
// differ, or a table does not read; the inode only when one socket was found.
std::optional<LoopbackPeer> loopbackPeer(const LoopbackSocketAddress& server, const LoopbackSocketAddress& peer,
                                         const LoopbackOwnerCalls& calls = {});
std::optional<uid_t> loopbackPeerUid(const LoopbackSocketAddress& server, const LoopbackSocketAddress& peer);

// A client's question: the uids of the peer sockets of the connected IPv4 socket fd. Only the
// connected peer counts: a listener seen before connecting may be gone by the time the connection
// is made. While the listener has not seen the handshake end, asked again until askUntil. nullopt
// when fd's ends cannot be told or a table cannot be read; empty when the peer is gone or its
// owner cannot be told.
std::optional<std::vector<uid_t>> connectedPeerUids(
    int fd, std::chrono::steady_clock::time_point askUntil = std::chrono::steady_clock::now() + std::chrono::seconds(1),
    const LoopbackOwnerCalls& calls = {});

}  // namespace zanth
