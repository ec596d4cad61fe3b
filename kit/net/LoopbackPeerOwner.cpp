#include "kit/net/LoopbackPeerOwner.h"

#include "kit/platform/FileIO.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <string>

namespace zanth {

namespace {

bool parseHex32(std::string_view text, std::uint32_t& out) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return result.ec == std::errc{} && result.ptr == text.data() + text.size();
}

// "0100007F:C0B5" or "0000000000000000FFFF00000100007F:C0B5". The kernel prints each 32-bit word of
// the address as the number it is in memory (host order), the port as a plain number.
std::optional<LoopbackSocketAddress> parseTableAddress(std::string_view field) {
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view hex = field.substr(0, colon);
    std::uint32_t port = 0;
    if (!parseHex32(field.substr(colon + 1), port) || port > 0xFFFF) {
        return std::nullopt;
    }
    if (hex.size() != 8 && hex.size() != 32) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> bytes{};
    const std::size_t words = hex.size() / 8;
    const std::size_t offset = words == 1 ? 12 : 0;
    for (std::size_t w = 0; w < words; ++w) {
        std::uint32_t word = 0;
        if (!parseHex32(hex.substr(w * 8, 8), word)) {
            return std::nullopt;
        }
        std::memcpy(bytes.data() + offset + w * 4, &word, 4);
    }
    if (words == 1) {
        bytes[10] = 0xFF;
        bytes[11] = 0xFF;
    }
    LoopbackSocketAddress result;
    result.address = bytes;
    result.port = static_cast<std::uint16_t>(port);
    return result;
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

template <typename Number>
bool parseDecimalField(std::string_view text, Number& out) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && result.ec == std::errc{} && result.ptr == text.data() + text.size();
}

// A socket in TIME-WAIT has no owner to tell, nor has one no process holds (inode 0: closed),
// except a connection still waiting to be accepted (established or half-open), which the
// listener's queue holds: the kernel lists it under the listener's uid (older kernels: root's).
// The states as the tables print them and as the kernel numbers them.
bool hasNoOwner(unsigned state, std::uint64_t inode) {
    if (state == TCP_TIME_WAIT) return true;
    return inode == 0 && state != TCP_ESTABLISHED && state != TCP_SYN_RECV;
}

bool isIPv4Mapped(const LoopbackSocketAddress& a) {
    for (std::size_t i = 0; i < 10; ++i) {
        if (a.address[i] != 0) return false;
    }
    return a.address[10] == 0xFF && a.address[11] == 0xFF;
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

struct DiagAnswer {
    std::optional<uid_t> uid;
    std::uint64_t inode = 0;
    bool answered = false;  // the kernel answered: with the socket, or that there is none
    bool found = false;     // with the socket asked for
};

// One exact lookup of an IPv4 TCP socket through the kernel's socket-diagnostics netlink family:
// a hash lookup, where the text tables cost a walk over every socket of the machine (milliseconds
// each once thousands of closed connections linger).
DiagAnswer socketDiagUid(const LoopbackSocketAddress& local, const LoopbackSocketAddress& remote) {
    if (!isIPv4Mapped(local) || !isIPv4Mapped(remote)) return {};
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return {};
    timeval timeout{1, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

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
    DiagAnswer answer;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof message)) {
        alignas(nlmsghdr) char reply[8192];
        ssize_t n = 0;
        do {
            n = ::recv(fd, reply, sizeof reply, 0);
        } while (n < 0 && errno == EINTR);
        nlmsghdr header{};
        if (n >= static_cast<ssize_t>(sizeof header)) {
            std::memcpy(&header, reply, sizeof header);
            if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                static_cast<std::size_t>(n) >= sizeof header + sizeof(inet_diag_msg) &&
                header.nlmsg_len >= sizeof header + sizeof(inet_diag_msg)) {
                inet_diag_msg diag{};
                std::memcpy(&diag, reply + sizeof header, sizeof diag);
                // Where no connection has these ends, the kernel's lookup goes on to a listener on
                // the local port: that is not the socket asked for, which is gone.
                answer.found = isSocketWithEnds(diag, local, remote);
                if (answer.found && !hasNoOwner(diag.idiag_state, diag.idiag_inode)) {
                    answer.uid = static_cast<uid_t>(diag.idiag_uid);
                    answer.inode = diag.idiag_inode;
                }
                answer.answered = true;
            } else if (header.nlmsg_type == NLMSG_ERROR &&
                       static_cast<std::size_t>(n) >= sizeof header + sizeof(nlmsgerr)) {
                nlmsgerr error{};
                std::memcpy(&error, reply + sizeof header, sizeof error);
                // The peer is gone already (it reset while it waited to be accepted).
                answer.answered = error.error == -ENOENT;
            }
        }
    }
    ::close(fd);
    return answer;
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

namespace {

std::optional<std::vector<LoopbackPeer>> socketOwners(std::string_view table, const LoopbackSocketAddress& local,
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
        if (line.find_first_not_of(' ') == std::string_view::npos) {
            continue;
        }

        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
        nextField(line);
        const auto lineLocal = parseTableAddress(nextField(line));
        const auto lineRemote = parseTableAddress(nextField(line));
        const std::string_view state = nextField(line);
        for (int skip = 0; skip < 3; ++skip) {
            nextField(line);
        }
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

}  // namespace

std::optional<std::vector<uid_t>> socketOwnerUids(std::string_view table, const LoopbackSocketAddress& local,
                                                  const LoopbackSocketAddress& remote) {
    const auto owners = socketOwners(table, local, remote);
    if (!owners) return std::nullopt;
    std::vector<uid_t> uids;
    for (const LoopbackPeer& owner : *owners) uids.push_back(owner.uid);
    return uids;
}

std::optional<LoopbackPeer> loopbackPeer(const LoopbackSocketAddress& server, const LoopbackSocketAddress& peer) {
    // The tables only when the kernel could not be asked: a peer that resets at once must not cost
    // a walk over every socket of the machine.
    if (const DiagAnswer answer = socketDiagUid(peer, server); answer.answered) {
        if (answer.uid) return LoopbackPeer{*answer.uid, answer.inode};
        // The kernel says "no such socket" also where it has no diagnostics for TCP at all: the
        // answer counts only when it finds our own end of the connection.
        if (answer.found || socketDiagUid(server, peer).found) return std::nullopt;
    }
    std::vector<LoopbackPeer> owners;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const std::optional<std::string> table = readFileIfPresent(path);
        if (!table) {
            // A listener of either family may have taken the connection: only a kernel without
            // IPv6 may lack the second table.
            std::error_code missing;
            if (std::string_view(path).ends_with("6") && !std::filesystem::exists(path, missing) && !missing) continue;
            return std::nullopt;
        }
        const auto found = socketOwners(*table, peer, server);
        if (!found) {
            return std::nullopt;
        }
        owners.insert(owners.end(), found->begin(), found->end());
    }
    if (owners.empty() ||
        std::ranges::any_of(owners, [&](const LoopbackPeer& owner) { return owner.uid != owners.front().uid; })) {
        return std::nullopt;
    }
    return LoopbackPeer{owners.front().uid, owners.size() == 1 ? owners.front().inode : 0};
}

std::optional<uid_t> loopbackPeerUid(const LoopbackSocketAddress& server, const LoopbackSocketAddress& peer) {
    const auto found = loopbackPeer(server, peer);
    if (!found) return std::nullopt;
    return found->uid;
}

}  // namespace zanth
