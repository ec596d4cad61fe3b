#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <sys/types.h>

// Who owns the other end of a loopback TCP connection, read from the kernel's socket tables
// (/proc/net/tcp and /proc/net/tcp6), so a loopback server can refuse every user but its own.
namespace zanth {

struct LoopbackSocketAddress {
    std::array<std::uint8_t, 16> address{};  // IPv6 form; IPv4 as ::ffff:a.b.c.d
    std::uint16_t port = 0;

    static LoopbackSocketAddress ipv4(std::array<std::uint8_t, 4> bytes, std::uint16_t port);
    bool operator==(const LoopbackSocketAddress&) const = default;
};

// The uids of the sockets whose local end is `local` and remote end `remote`, every matching line
// of one of the kernel's tables (its text, heading first). A socket in TIME-WAIT, or closed (inode 0
// and not waiting to be accepted), carries no owner and is left out. nullopt when the text is not
// such a table or any line of it does not read. zanthdl's own copy (cli/LoopbackPeerOwner) reads
// by the same rules.
std::optional<std::vector<uid_t>> socketOwnerUids(std::string_view table, const LoopbackSocketAddress& local,
                                                  const LoopbackSocketAddress& remote);

// The uid of the client connected from `peer` to our `server` end: its socket is the one whose local
// end is the peer address. Asks the kernel for that socket, else reads tcp and tcp6; nullopt when
// no socket has an owner, the owners found differ, or a table does not read.
std::optional<uid_t> loopbackPeerUid(const LoopbackSocketAddress& server, const LoopbackSocketAddress& peer);

// loopbackPeerUid with the client socket's inode too (0 when not told), which names the socket in
// the descriptor lists of the processes holding it.
struct LoopbackPeer {
    uid_t uid = 0;
    std::uint64_t inode = 0;
};
std::optional<LoopbackPeer> loopbackPeer(const LoopbackSocketAddress& server, const LoopbackSocketAddress& peer);

}  // namespace zanth
