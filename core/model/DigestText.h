#pragma once

#include <cstddef>
#include <string_view>

#include "kit/platform/UnicodeText.h"

// Small helpers shared by the digest readers of this room.
namespace fetchwell::digest_text {

// Decodes one UTF-8 code point at `pos`; an invalid byte reads as U+FFFD of length 1.
inline char32_t decodeAt(std::string_view s, std::size_t pos, std::size_t& length) {
    auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
        length = 1;
        return b;
    }
    std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (n == 0 || pos + n > s.size()) {
        length = 1;
        return 0xFFFD;
    }
    char32_t c = b & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        auto cont = static_cast<unsigned char>(s[pos + i]);
        if ((cont & 0xC0) != 0x80) {
            length = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (cont & 0x3F);
    }
    // Overlong forms (an over-long space, say) and values beyond Unicode are not characters.
    if ((n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF))) {
        length = 1;
        return 0xFFFD;
    }
    length = n;
    return c;
}

// The first piece of the text split at Unicode white space (empty pieces dropped); empty when
// the text holds nothing but white space.
inline std::string_view firstWord(std::string_view s) {
    std::size_t pos = 0;
    std::size_t start = std::string_view::npos;
    while (pos < s.size()) {
        std::size_t length = 1;
        char32_t c = decodeAt(s, pos, length);
        bool space = zanth::text::isWhitespaceOrNewline(c);
        if (start == std::string_view::npos) {
            if (!space) start = pos;
        } else if (space) {
            return s.substr(start, pos - start);
        }
        pos += length;
    }
    return start == std::string_view::npos ? std::string_view{} : s.substr(start);
}

inline bool isLowerHexDigits(std::string_view s) {
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace fetchwell::digest_text
