#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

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

// The uid of the socket whose local end is `local` and remote end `remote`, from the text of one of
// the kernel's tables; nullopt when no line matches or the socket is no longer held by a process.
std::optional<uid_t> findSocketOwnerUid(std::string_view table, const LoopbackSocketAddress& local,
                                        const LoopbackSocketAddress& remote);

// The uid of the client connected from `peer` to our `server` end: its socket is the one whose local
// end is the peer address. Looks in tcp, then tcp6.
std::optional<uid_t> loopbackPeerUid(const LoopbackSocketAddress& server, const LoopbackSocketAddress& peer);

}  // namespace zanth
