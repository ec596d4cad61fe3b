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

// Whether the link's path, as far as it goes, cannot go on with a word after a blank: the link has
// no path, its path ends with a folder's "/", or its last name has an extension ("setup.exe").
// A name without one ("Album") may go on ("Album (Deluxe)").
bool pathIsWhole(std::string_view link) {
    const std::size_t authority = link.find("://");
    if (authority == std::string_view::npos) return false;
    const std::size_t pathStart = link.find_first_of("/?#", authority + 3);
    if (pathStart == std::string_view::npos || link[pathStart] != '/') return true;
    const std::string_view path = link.substr(pathStart, link.find_first_of("?#", pathStart) - pathStart);
    const std::string_view name = path.substr(path.rfind('/') + 1);
    if (name.empty()) return true;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
    const std::string_view extension = name.substr(dot + 1);
    bool letter = false;
    for (char c : extension) {
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alpha && !(c >= '0' && c <= '9')) return false;
        letter = letter || alpha;
    }
    return letter && extension.size() <= 10;
}

// Where a bracketed note closing the text starts after a blank; none where the text does not
// end with one, or where the note can be the rest of the path's last name ("Album (Deluxe)").
// A path's own brackets ("file (1).zip") do not close it.
std::size_t noteStart(std::string_view text) {
    if (text.empty() || (text.back() != ')' && text.back() != ']')) return std::string::npos;
    const std::size_t open = text.rfind(text.back() == ')' ? '(' : '[');
    if (open == std::string::npos || open == 0) return std::string::npos;
    if (text.find('/', open) != std::string::npos) return std::string::npos;
    const std::size_t before = open - 1;
    if (text[before] != ' ' && text[before] != '\t') return std::string::npos;
    const std::size_t linkEnd = text.find_last_not_of(" \t", before);
    if (linkEnd == std::string::npos) return std::string::npos;
    // After another note ("(64-bit) [mirror]") the path ended before that one.
    const std::string_view link = text.substr(0, linkEnd + 1);
    if (noteStart(link) == std::string::npos && !pathIsWhole(link)) return std::string::npos;
    return before;
}

// The algorithm's name before a digest, with or without its colon ("MD5", "sha256:", "SHA-1").
bool namesAlgorithmAlone(std::string_view word) {
    const std::string lowered = zanth::text::lowercased(word);
    for (std::string_view prefix : digest_text::kAlgorithmPrefixes) {
        if (lowered == prefix || lowered == prefix.substr(0, prefix.size() - 1)) return true;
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
        // "SHA-256: <hex>", "md5 <hex>": the algorithm's name as a word of its own goes with it.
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
