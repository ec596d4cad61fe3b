/*
 * Finds which user owns the far end of a loopback TCP connection by reading the kernel's socket
 * tables as text. loopbackPeerUid loads a table whole, and findSocketOwnerUid scans it row by row,
 * cutting columns with nextField and decoding addresses with parseTableAddress. IPv4 addresses are
 * held in their IPv6-mapped form, so one comparison serves both tables. Nothing is kept between
 * calls, and a failed lookup gives nullopt.
 */
#include "core/bridge/LoopbackPeerOwner.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace fetchwell {

namespace {

bool parseHex32(std::string_view text, std::uint32_t& out) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    // The end check refuses trailing characters; from_chars itself refuses empty text and values
    // over 32 bits.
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
    // The range check must come before the cast to 16 bits below, which would silently wrap a
    // larger number.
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
        // Copying the word's memory undoes the kernel's printing: on a little-endian machine
        // 0100007F becomes the bytes 7F 00 00 01, which is 127.0.0.1.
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

// Cuts the next column off the front of line, taking a run of spaces as one separator. Once the
// line is used up it returns an empty field, which the callers' parsing refuses.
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
        // The header row ends here too, as its column titles do not parse as addresses.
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
        return uid;
    }
    return std::nullopt;
}

std::optional<uid_t> loopbackPeerUid(const LoopbackSocketAddress& server, const LoopbackSocketAddress& peer) {
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            continue;
        }
        const std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The arguments are swapped on purpose: the client's own socket has the peer address as
        // its local one. The row with server as local is our accepted socket and would give our
        // own uid.
        if (auto uid = findSocketOwnerUid(table, peer, server)) {
            return uid;
        }
    }
    return std::nullopt;
}

}  // namespace fetchwell
