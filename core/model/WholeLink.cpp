#include "core/model/WholeLink.h"

#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

// Characters that end a link in pasted text, and those a link never ends with there.
constexpr std::string_view kLinkEnding = "\"'<>])";
constexpr std::string_view kNeverLastInText = ".,;:!}";

std::string percentByte(unsigned char byte) {
    constexpr std::string_view hex = "0123456789ABCDEF";
    return {'%', hex[byte >> 4], hex[byte & 0x0F]};
}

}  // namespace

std::string wholeLink(std::string_view text) {
    const std::string trimmed = zanth::text::trimWhitespaceAndNewlines(text);
    const auto authority = trimmed.find("://");
    if (authority == std::string::npos) return std::string(text);
    const std::size_t pathStart = trimmed.find_first_of("/?#", authority + 3);
    if (pathStart == std::string::npos) return trimmed;
    std::size_t kept = trimmed.size();
    while (kept > pathStart && kNeverLastInText.find(trimmed[kept - 1]) != std::string_view::npos) --kept;
    std::string out = trimmed.substr(0, pathStart);
    std::size_t i = pathStart;
    while (i < trimmed.size()) {
        const std::size_t at = i;
        const auto c = zanth::text::nextCodePoint(trimmed, i);
        const bool encode =
            at >= kept || (c && (zanth::text::isWhitespaceOrNewline(*c) ||
                                 (*c < 0x80 && kLinkEnding.find(static_cast<char>(*c)) != std::string_view::npos)));
        for (std::size_t b = at; b < i; ++b) {
            if (encode) {
                out += percentByte(static_cast<unsigned char>(trimmed[b]));
            } else {
                out += trimmed[b];
            }
        }
    }
    return out;
}

}  // namespace fetchwell
