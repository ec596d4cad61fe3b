#include "core/model/WholeLink.h"

#include "core/model/DigestText.h"
#include "core/model/MultiHashVerifier.h"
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

// Where the text's last blank-separated word starts, and where the blank before it does; none
// where the text holds no blank.
struct LastWord {
    std::size_t blank = std::string::npos;
    std::size_t word = std::string::npos;
};
LastWord lastWordOf(std::string_view text) {
    LastWord found;
    std::size_t i = 0;
    bool inBlank = false;
    while (i < text.size()) {
        const std::size_t at = i;
        const auto c = zanth::text::nextCodePoint(text, i);
        const bool blank = c && zanth::text::isWhitespaceOrNewline(*c);
        if (blank && !inBlank) found.blank = at;
        if (!blank && inBlank) found.word = at;
        inBlank = blank;
    }
    if (found.word == std::string::npos || found.word < found.blank) return {};
    return found;
}

// Where a bracketed note closing the text starts after a blank; none where the text does not
// end with one. A path's own brackets ("file (1).zip") do not close it.
std::size_t noteStart(std::string_view text) {
    if (text.empty() || (text.back() != ')' && text.back() != ']')) return std::string::npos;
    const std::size_t open = text.rfind(text.back() == ')' ? '(' : '[');
    if (open == std::string::npos || open == 0) return std::string::npos;
    if (text.find('/', open) != std::string::npos) return std::string::npos;
    const std::size_t before = open - 1;
    if (text[before] != ' ' && text[before] != '\t') return std::string::npos;
    return before;
}

bool namesAlgorithmAlone(std::string_view word) {
    const std::string lowered = zanth::text::lowercased(word);
    for (std::string_view prefix : digest_text::kAlgorithmPrefixes) {
        if (lowered == prefix) return true;
    }
    return false;
}

}  // namespace

GivenLink givenLink(std::string_view text) {
    std::string rest = zanth::text::trimWhitespaceAndNewlines(text);
    std::optional<std::string> digest;
    while (rest.find("://") != std::string::npos) {
        if (const std::size_t note = noteStart(rest); note != std::string::npos) {
            rest = zanth::text::trimWhitespaceAndNewlines(std::string_view(rest).substr(0, note));
            continue;
        }
        const LastWord last = lastWordOf(rest);
        if (digest || last.word == std::string::npos) break;
        const auto detected = MultiHashVerifier::detectAlgorithm(std::string_view(rest).substr(last.word));
        if (!detected) break;
        digest = detected->normalizedHex;
        rest = zanth::text::trimWhitespaceAndNewlines(std::string_view(rest).substr(0, last.blank));
        // "SHA-256: <hex>": the algorithm's name as a word of its own goes with it.
        const LastWord name = lastWordOf(rest);
        if (name.word != std::string::npos && namesAlgorithmAlone(std::string_view(rest).substr(name.word)))
            rest = zanth::text::trimWhitespaceAndNewlines(std::string_view(rest).substr(0, name.blank));
    }
    return {wholeLink(rest), std::move(digest)};
}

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
