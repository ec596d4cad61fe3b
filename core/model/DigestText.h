#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "kit/platform/UnicodeText.h"

// Small helpers shared by the digest readers of this room.
namespace fetchwell::digest_text {

// The first piece of the text split at Unicode white space (empty pieces dropped); empty when
// the text holds nothing but white space.
inline std::string_view firstWord(std::string_view s) {
    std::size_t pos = 0;
    std::size_t start = std::string_view::npos;
    while (pos < s.size()) {
        const std::size_t at = pos;
        // A byte that is not UTF-8 is no white space: it belongs to the word.
        const auto c = zanth::text::nextCodePoint(s, pos);
        const bool space = c && zanth::text::isWhitespaceOrNewline(*c);
        if (start == std::string_view::npos) {
            if (!space) start = at;
        } else if (space) {
            return s.substr(start, at - start);
        }
    }
    return start == std::string_view::npos ? std::string_view{} : s.substr(start);
}

// The algorithm names a digest text may start with, longest spelling of each name first.
inline constexpr std::array<std::string_view, 11> kAlgorithmPrefixes{
    "sha512:", "sha-512:", "sha512=", "sha256:", "sha-256:", "sha256=", "sha1:", "sha-1:", "sha1=", "md5:", "md5=",
};

inline bool isLowerHexDigits(std::string_view s) {
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace fetchwell::digest_text
