#include "kit/net/LoopbackPeerOwner.h"

#include "kit/platform/FileIO.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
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

bool isIPv4Mapped(const LoopbackSocketAddress& a) {
    for (std::size_t i = 0; i < 10; ++i) {
        if (a.address[i] != 0) return false;
    }
    return a.address[10] == 0xFF && a.address[11] == 0xFF;
}

struct DiagAnswer {
    std::optional<uid_t> uid;
    bool answered = false;  // the kernel answered: with the socket, or that there is none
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
        const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
        nlmsghdr header{};
        if (n >= static_cast<ssize_t>(sizeof header)) {
            std::memcpy(&header, reply, sizeof header);
            if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                static_cast<std::size_t>(n) >= sizeof header + sizeof(inet_diag_msg) &&
                header.nlmsg_len >= sizeof header + sizeof(inet_diag_msg)) {
                inet_diag_msg diag{};
                std::memcpy(&diag, reply + sizeof header, sizeof diag);
                // A socket no process holds any more (closed, in a time-wait state) is listed with
                // uid 0: it has no owner to tell.
                if (diag.idiag_inode != 0) answer.uid = static_cast<uid_t>(diag.idiag_uid);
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

std::optional<uid_t> findSocketOwnerUid(std::string_view table, const LoopbackSocketAddress& local,
                                        const LoopbackSocketAddress& remote) {
    while (!table.empty()) {
        const auto end = table.find('\n');
        std::string_view line = table.substr(0, end);
        table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);

        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        nextField(line);
        const auto lineLocal = parseTableAddress(nextField(line));
        const auto lineRemote = parseTableAddress(nextField(line));
        if (!lineLocal || !lineRemote || *lineLocal != local || *lineRemote != remote) {
            continue;
        }
        for (int skip = 0; skip < 4; ++skip) {
            nextField(line);
        }
        const std::string_view uidField = nextField(line);
        uid_t uid = 0;
        const auto parsed = std::from_chars(uidField.data(), uidField.data() + uidField.size(), uid);
        if (parsed.ec != std::errc{} || parsed.ptr != uidField.data() + uidField.size() || uidField.empty()) {
            return std::nullopt;
        }
        nextField(line);  // timeout
        const std::string_view inode = nextField(line);
        if (inode.empty() || inode == "0") {
            return std::nullopt;  // closed, no process holds it: listed with uid 0, owned by nobody
        }
        return uid;
    }
    return std::nullopt;
}

std::optional<uid_t> loopbackPeerUid(const LoopbackSocketAddress& server, const LoopbackSocketAddress& peer) {
    // The tables only when the kernel could not be asked: a peer that resets at once must not cost
    // a walk over every socket of the machine.
    if (const DiagAnswer answer = socketDiagUid(peer, server); answer.answered) {
        return answer.uid;
    }
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const std::optional<std::string> table = readFileIfPresent(path);
        if (!table) {
            continue;
        }
        if (auto uid = findSocketOwnerUid(*table, peer, server)) {
            return uid;
        }
    }
    return std::nullopt;
}

}  // namespace zanth
