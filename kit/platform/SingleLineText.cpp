/*
 * Makes text fit to show on one line by rebuilding it code point by code point: layout characters
 * become spaces, other controls and bidirectional marks are left out, and the rest keeps its
 * bytes.
 */
#include "kit/platform/SingleLineText.h"

#include "kit/platform/UnicodeText.h"

namespace zanth::text {

std::string singleLineDisplayText(std::string_view s) {
    const std::string text = decodeUtf8Lossy(s);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = nextCodePoint(text, i).value_or(0xFFFD);
        // Each one gives its own space, so "a\r\nb" comes out with two.
        if (c == '\n' || c == '\r' || c == '\t') {
            out.push_back(' ');
            continue;
        }
        const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
        const bool bidiFormat =
            c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
        if (!control && !bidiFormat) out.append(text, start, i - start);
    }
    return out;
}

}  // namespace zanth::text
