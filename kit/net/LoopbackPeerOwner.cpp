#include "kit/net/LoopbackPeerOwner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

namespace zanth {

namespace {

bool parseHex32(std::string_view text, std::uint32_t& out) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return !text.empty() && result.ec == std::errc{} && result.ptr == text.data() + text.size();
}

template <typename Number>
bool parseDecimalField(std::string_view text, Number& out) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && result.ec == std::errc{} && result.ptr == text.data() + text.size();
}

std::string_view nextField(std::string_view& line) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const auto end = line.find(' ');
    const std::string_view field = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return field;
}

// "0100007F:C0B5" or 32 hex digits and a port. The kernel prints each 32-bit word of the address
// as the number it is in memory, so copying the parsed word back gives the bytes in network order.
std::optional<LoopbackSocketAddress> parseTableAddress(std::string_view field) {
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view hex = field.substr(0, colon);
    std::uint32_t port = 0;
    if (!parseHex32(field.substr(colon + 1), port) || port > 0xFFFF) return std::nullopt;
    if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
    LoopbackSocketAddress result;
    const std::size_t words = hex.size() / 8;
    const std::size_t offset = words == 1 ? 12 : 0;
    for (std::size_t w = 0; w < words; ++w) {
        std::uint32_t word = 0;
        if (!parseHex32(hex.substr(w * 8, 8), word)) return std::nullopt;
        std::memcpy(result.address.data() + offset + w * 4, &word, 4);
    }
    if (words == 1) {
        result.address[10] = 0xFF;
        result.address[11] = 0xFF;
    }
    result.port = static_cast<std::uint16_t>(port);
    return result;
}

// A socket in TIME-WAIT has no owner to tell, nor has one no process holds (inode 0: closed),
// except a connection still waiting to be accepted (established or half-open), which the
// listener's queue holds: the kernel lists it under the listener's uid (older kernels: root's).
// The states as the tables print them and as the kernel numbers them.
bool hasNoOwner(std::uint32_t state, std::uint64_t inode) {
    if (state == TCP_TIME_WAIT) return true;
    return inode == 0 && state != TCP_ESTABLISHED && state != TCP_SYN_RECV;
}

bool isIPv4Mapped(const LoopbackSocketAddress& end) {
    static constexpr std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(end.address.data(), prefix, sizeof prefix) == 0;
}

// Whether the kernel's record names the socket with these ends (an IPv6 socket on an IPv4
// connection shows its addresses in the mapped form).
bool isSocketWithEnds(const inet_diag_msg& socket, const LoopbackSocketAddress& local,
                      const LoopbackSocketAddress& remote) {
    const auto sameAddress = [&socket](const __be32* address, const LoopbackSocketAddress& end) {
        if (socket.idiag_family == AF_INET) return std::memcmp(address, end.address.data() + 12, 4) == 0;
        return socket.idiag_family == AF_INET6 && std::memcmp(address, end.address.data(), 16) == 0;
    };
    return ntohs(socket.id.idiag_sport) == local.port && ntohs(socket.id.idiag_dport) == remote.port &&
           sameAddress(socket.id.idiag_src, local) && sameAddress(socket.id.idiag_dst, remote);
}

struct DiagReply {
    bool answered = false;  // the kernel answered: with a socket, or that there is none
    bool found = false;     // with the socket asked for
    inet_diag_msg socket{};
};

// One exact lookup of an IPv4 TCP socket through the kernel's socket-diagnostics netlink family:
// a hash lookup, where the text tables cost a walk over every socket of the machine (milliseconds
// each once thousands of closed connections linger).
DiagReply diagLookup(const LoopbackSocketAddress& local, const LoopbackSocketAddress& remote,
                     const LoopbackOwnerCalls& calls) {
    DiagReply reply;
    if (!isIPv4Mapped(local) || !isIPv4Mapped(remote)) return reply;
    const int fd = calls.socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return reply;
    // The kernel answers at once; this only bounds a sandbox that swallows the question.
    const timeval patience{1, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    message.request.id.idiag_sport = htons(local.port);
    message.request.id.idiag_dport = htons(remote.port);
    std::memcpy(&message.request.id.idiag_src[0], local.address.data() + 12, 4);
    std::memcpy(&message.request.id.idiag_dst[0], remote.address.data() + 12, 4);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof message)) {
        alignas(nlmsghdr) char answer[8192];
        ssize_t n = 0;
        do {
            n = calls.recv(fd, answer, sizeof answer, 0);
        } while (n < 0 && errno == EINTR);
        nlmsghdr header{};
        if (n >= static_cast<ssize_t>(sizeof header)) {
            std::memcpy(&header, answer, sizeof header);
            const auto size = static_cast<std::size_t>(n);
            if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY && size >= sizeof header + sizeof(inet_diag_msg) &&
                header.nlmsg_len >= sizeof header + sizeof(inet_diag_msg)) {
                std::memcpy(&reply.socket, answer + sizeof header, sizeof reply.socket);
                reply.answered = true;
                // Where no connection has these ends, the kernel's lookup goes on to the listener
                // of the local port: that is not the socket asked for.
                reply.found = isSocketWithEnds(reply.socket, local, remote);
            } else if (header.nlmsg_type == NLMSG_ERROR && size >= sizeof header + sizeof(nlmsgerr)) {
                nlmsgerr error{};
                std::memcpy(&error, answer + sizeof header, sizeof error);
                // No such socket; any other error is no answer.
                reply.answered = error.error == -ENOENT;
            }
        }
    }
    ::close(fd);
    return reply;
}

// The whole file, or nullopt; `missing` tells a file that does not exist from one that fails.
std::optional<std::string> readProcFile(const char* path, bool& missing, const LoopbackOwnerCalls& calls) {
    missing = false;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        missing = errno == ENOENT;
        return std::nullopt;
    }
    std::string text;
    char buffer[64 * 1024];
    while (true) {
        const ssize_t n = calls.read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

}  // namespace

LoopbackSocketAddress LoopbackSocketAddress::ipv4(std::array<std::uint8_t, 4> bytes, std::uint16_t port) {
    LoopbackSocketAddress result;
    result.address[10] = 0xFF;
    result.address[11] = 0xFF;
    std::memcpy(result.address.data() + 12, bytes.data(), 4);
    result.port = port;
    return result;
}

std::optional<std::vector<LoopbackPeer>> socketOwnersInTable(std::string_view table, const LoopbackSocketAddress& local,
                                                             const LoopbackSocketAddress& remote) {
    const auto firstEnd = table.find('\n');
    // The heading names the columns; without it this is no socket table.
    if (firstEnd == std::string_view::npos ||
        table.substr(0, firstEnd).find("local_address") == std::string_view::npos) {
        return std::nullopt;
    }
    table.remove_prefix(firstEnd + 1);
    std::vector<LoopbackPeer> owners;
    while (!table.empty()) {
        const auto end = table.find('\n');
        std::string_view line = table.substr(0, end);
        table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
        if (line.find_first_not_of(' ') == std::string_view::npos) continue;

        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
        nextField(line);
        const auto lineLocal = parseTableAddress(nextField(line));
        const auto lineRemote = parseTableAddress(nextField(line));
        const std::string_view state = nextField(line);
        for (int skip = 0; skip < 3; ++skip) nextField(line);
        const std::string_view uidField = nextField(line);
        nextField(line);  // timeout
        const std::string_view inodeField = nextField(line);
        uid_t uid = 0;
        std::uint64_t inode = 0;
        std::uint32_t stateNumber = 0;
        if (!lineLocal || !lineRemote || state.size() != 2 || !parseHex32(state, stateNumber) ||
            !parseDecimalField(uidField, uid) || !parseDecimalField(inodeField, inode)) {
            return std::nullopt;  // a line that does not read: never guess who it belongs to
        }
        if (!hasNoOwner(stateNumber, inode) && *lineLocal == local && *lineRemote == remote) {
            owners.push_back(LoopbackPeer{uid, inode});
        }
    }
    return owners;
}

std::optional<SocketOwners> askSocketOwners(const LoopbackSocketAddress& local, const LoopbackSocketAddress& remote,
                                            const LoopbackOwnerCalls& calls) {
    const DiagReply reply = diagLookup(local, remote, calls);
    if (!reply.answered) return std::nullopt;
    if (!reply.found) {
        // The kernel says "no such socket" also where it has no diagnostics for TCP at all: the
        // answer counts only when it finds the other end of the connection.
        if (!diagLookup(remote, local, calls).found) return std::nullopt;
        return SocketOwners{};
    }
    SocketOwners answer;
    const inet_diag_msg& socket = reply.socket;
    if (socket.idiag_state == TCP_SYN_RECV && socket.idiag_inode == 0) {
        answer.handshakeEnding = true;
    } else if (!hasNoOwner(socket.idiag_state, socket.idiag_inode)) {
        answer.owners.push_back(LoopbackPeer{static_cast<uid_t>(socket.idiag_uid), socket.idiag_inode});
    }
    return answer;
}

std::optional<std::vector<LoopbackPeer>> socketOwnersInTables(const LoopbackSocketAddress& local,
                                                              const LoopbackSocketAddress& remote,
                                                              const LoopbackOwnerCalls& calls) {
    std::vector<LoopbackPeer> owners;
    // A listener of either family may have taken the connection.
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        bool missing = false;
        const auto text = readProcFile(path, missing, calls);
        if (!text) {
            // Only a kernel without IPv6 may lack the second table.
            if (missing && std::string_view(path).ends_with("6")) continue;
            return std::nullopt;
        }
        const auto found = socketOwnersInTable(*text, local, remote);
        if (!found) return std::nullopt;
        // A line the kernel hands out again while connections come and go is the same socket.
        for (const LoopbackPeer& owner : *found) {
            if (std::ranges::find(owners, owner) == owners.end()) owners.push_back(owner);
        }
    }
    return owners;
}

std::optional<SocketOwners> socketOwners(const LoopbackSocketAddress& local, const LoopbackSocketAddress& remote,
                                         const LoopbackOwnerCalls& calls) {
    // The tables only when the kernel could not be asked: a peer that resets at once must not cost
    // a walk over every socket of the machine.
    if (std::optional<SocketOwners> asked = askSocketOwners(local, remote, calls)) return asked;
    // A line that moves between the pieces the tables are handed out in is missed, so an empty
    // read is tried again.
    std::optional<std::vector<LoopbackPeer>> owners;
    for (int attempt = 0; attempt < 3; ++attempt) {
        owners = socketOwnersInTables(local, remote, calls);
        if (!owners || !owners->empty()) break;
    }
    if (!owners) return std::nullopt;
    return SocketOwners{*owners, false};
}

std::optional<LoopbackPeer> loopbackPeer(const LoopbackSocketAddress& server, const LoopbackSocketAddress& peer,
                                         const LoopbackOwnerCalls& calls) {
    const std::optional<SocketOwners> found = socketOwners(peer, server, calls);
    if (!found || found->owners.empty()) return std::nullopt;
    const std::vector<LoopbackPeer>& owners = found->owners;
    if (std::ranges::any_of(owners, [&](const LoopbackPeer& owner) { return owner.uid != owners.front().uid; })) {
        return std::nullopt;
    }
    return LoopbackPeer{owners.front().uid, owners.size() == 1 ? owners.front().inode : 0};
}

std::optional<uid_t> loopbackPeerUid(const LoopbackSocketAddress& server, const LoopbackSocketAddress& peer) {
    const auto found = loopbackPeer(server, peer);
    if (!found) return std::nullopt;
    return found->uid;
}

std::optional<std::vector<uid_t>> connectedPeerUids(int fd, std::chrono::steady_clock::time_point askUntil,
                                                    const LoopbackOwnerCalls& calls) {
    sockaddr_in self{};
    sockaddr_in peer{};
    socklen_t selfSize = sizeof self;
    socklen_t peerSize = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfSize) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 || self.sin_family != AF_INET ||
        peer.sin_family != AF_INET) {
        return std::nullopt;
    }
    const auto endOf = [](const sockaddr_in& in) {
        std::array<std::uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &in.sin_addr.s_addr, 4);
        return LoopbackSocketAddress::ipv4(bytes, ntohs(in.sin_port));
    };
    // The peer's socket is the one whose local end is the peer's address.
    const LoopbackSocketAddress selfEnd = endOf(self);
    const LoopbackSocketAddress peerEnd = endOf(peer);
    // The listener sees the handshake end a moment after we do; one whose queue of connections
    // to take up is full sees it only once there is room, which a busy listener makes in time.
    while (true) {
        const std::optional<SocketOwners> found = socketOwners(peerEnd, selfEnd, calls);
        if (!found) return std::nullopt;
        if (!found->handshakeEnding) {
            std::vector<uid_t> uids;
            for (const LoopbackPeer& owner : found->owners) uids.push_back(owner.uid);
            return uids;
        }
        if (std::chrono::steady_clock::now() >= askUntil) return std::vector<uid_t>{};  // nobody to tell
        const timespec moment{0, 5'000'000};
        ::nanosleep(&moment, nullptr);
    }
}

}  // namespace zanth
