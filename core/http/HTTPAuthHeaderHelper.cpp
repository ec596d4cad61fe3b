/*
 * Turns user-typed credentials and header text into request header fields, and makes copies of
 * headers with sensitive values hidden. Pasted text is cut into lines, each line is split into a
 * name and a value, and a pair is kept only if the shared sendability check accepts it. Masking is
 * a separate path that works on finished headers and leaves its input unchanged. The functions
 * share no mutable state, so they need no call order.
 */
#include "core/http/HTTPAuthHeaderHelper.h"

#include <algorithm>

#include <array>
#include <vector>

#include "kit/format/Base64.h"
#include "kit/net/HTTPHeaderFields.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell::HTTPAuthHeaderHelper {

namespace {

// Fixed length, so a masked value doesn't reveal how long the real one is.
constexpr std::string_view kMask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// Splits at every newline character: LF, VT, FF, CR, NEL (U+0085), LS (U+2028), PS (U+2029).
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t width = 0;
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            width = 1;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            width = 2;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            width = 3;
        }
        if (width == 0) {
            ++i;
            continue;
        }
        // The pieces are views into the caller's text, which must outlive them. CR LF counts as
        // two breaks, so "a\r\nb" gives "a", "" and "b"; callers must tolerate empty pieces.
        lines.push_back(text.substr(start, i - start));
        i += width;
        start = i;
    }
    lines.push_back(text.substr(start));
    return lines;
}

}  // namespace

std::optional<std::string> basicAuthorizationHeader(std::string_view username, std::string_view password) {
    std::string user = zanth::text::trimWhitespaceAndNewlines(username);
    // Only the user name is trimmed. Spaces in a password may be part of it, so " ann " with "p w
    // " encodes "ann:p w ".
    if (user.empty()) return std::nullopt;
    std::string joined = user + ":";
    joined += password;
    return "Basic " + zanth::base64Encoded(joined);
}

std::map<std::string, std::string> parseCustomHeaderLines(std::string_view text) {
    std::map<std::string, std::string> headers;
    for (auto piece : splitLines(text)) {
        std::string line = zanth::text::trimWhitespaceAndNewlines(piece);
        if (line.empty() || line.front() == '#') continue;
        // The first colon separates, so "X-Time: 10:30" keeps the value "10:30".
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = zanth::text::trimWhitespaceAndNewlines(std::string_view(line).substr(0, colon));
        std::string value = zanth::text::trimWhitespaceAndNewlines(std::string_view(line).substr(colon + 1));
        if (name.empty() || value.empty() || !isSafeHeaderField(name, value)) continue;
        // Header names are case-insensitive: "authorization" after "Authorization" is one header,
        // not a second one sent beside it.
        std::erase_if(headers, [&](const auto& entry) { return zanth::text::equalsIgnoringCase(entry.first, name); });
        // The last line wins, in its own spelling.
        headers[name] = value;
    }
    return headers;
}

std::string maskedHeaderValue(std::string_view name, std::string_view value) {
    std::string lower = zanth::text::lowercased(name);
    // The first three names must match whole; "token" and "api-key" match anywhere, so
    // "X-Auth-Token" is masked too.
    if (lower == "authorization" || lower == "cookie" || lower == "proxy-authorization" ||
        lower.find("token") != std::string::npos || lower.find("api-key") != std::string::npos) {
        return std::string(kMask);
    }
    return std::string(value);
}

std::map<std::string, std::string> maskedHeaders(const std::map<std::string, std::string>& headers) {
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : headers) out.emplace(name, maskedHeaderValue(name, value));
    return out;
}

bool isSafeHeaderField(std::string_view name, std::string_view value) {
    return zanth::isSendableHeaderField(name, value);
}

}  // namespace fetchwell::HTTPAuthHeaderHelper
