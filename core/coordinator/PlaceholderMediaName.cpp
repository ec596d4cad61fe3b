/*
 * Spots file names that say nothing about their media, and builds the name a title gives instead.
 * The check works on a trimmed, lowercased copy and goes from sure to loose: an empty name or
 * listed word, a listed word before an extension, then, for names without an extension, a bare
 * number or an id-like run of characters.
 */
#include "core/coordinator/PlaceholderMediaName.h"

#include <array>
#include <cstddef>
#include <vector>

#include <unicode/uchar.h>

#include "core/model/MediaQualityPreset.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

// Entries must be lowercase, since they are compared exactly with lowercased text.
constexpr std::array<std::string_view, 16> kPlaceholderNames{
    "watch", "shorts", "video",   "videos", "playlist", "download", "index",    "embed",
    "home",  "foryou", "explore", "reels",  "reel",     "status",   "statuses", "live",
};

bool isPlaceholderWord(std::string_view s) {
    for (auto name : kPlaceholderNames) {
        if (name == s) return true;
    }
    return false;
}

// The first code point of each user-perceived character, the one its properties come from.
std::vector<char32_t> characterBases(std::string_view s) {
    std::vector<char32_t> out;
    auto bounds = zanth::text::graphemeBoundaries(s);
    // The last boundary ends the text and starts no character, so three boundaries give two
    // characters.
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        std::size_t i = bounds[k];
        auto c = zanth::text::nextCodePoint(s, i);
        out.push_back(c ? *c : U'\uFFFD');
    }
    return out;
}

bool isNumber(char32_t c) {
    // Wider than 0 to 9: "½" and Roman numeral characters count too.
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

bool isPlaceholderMediaFileName(std::string_view fileName) {
    const std::string s = zanth::text::lowercased(zanth::text::trimWhitespaceAndNewlines(fileName));
    if (s.empty() || isPlaceholderWord(s)) return true;

    // The extension is what follows the last dot of the last path component.
    std::string_view lastComponent = s;
    if (auto slash = lastComponent.rfind('/'); slash != std::string_view::npos) lastComponent.remove_prefix(slash + 1);
    std::string_view stem = lastComponent;
    std::string_view ext;
    // A leading dot starts no extension: ".watch" stays whole as the stem and matches no word.
    if (auto dot = lastComponent.rfind('.'); dot != std::string_view::npos && dot > 0) {
        stem = lastComponent.substr(0, dot);
        ext = lastComponent.substr(dot + 1);
    }
    if (isPlaceholderWord(stem)) return true;
    // "status.html" has matched by now; "clip.mp4" and "12345.mp4" stop here and keep their names.
    if (!ext.empty()) return false;

    const auto characters = characterBases(s);
    bool allNumbers = true;
    for (char32_t c : characters) allNumbers = allNumbers && isNumber(c);
    if (allNumbers) return true;  // a bare numeric id
    // Counted in user-perceived characters, not bytes: "a1b2_c3-d4e" has 11 and passes, "clip" has
    // 4 and does not.
    if (characters.size() < 6 || characters.size() > 24) return false;
    for (char32_t c : characters) {
        if (c == U'_' || c == U'-') continue;
        if (!zanth::text::isLetterOrNumber(c)) return false;  // a space, "?", "=", "." ...
    }
    return true;  // an opaque video id
}

std::string mediaFileNameForTitle(std::string_view title, const std::optional<MediaDownloadOptions>& options) {
    const MediaQualityPreset quality = options ? options->quality : MediaQualityPreset::best;
    // The extension is added after sanitising, so its dot is not part of what sanitizeTitle sees.
    return SmartFolderRouter::sanitizeTitle(title) + "." + std::string(outputFileExtension(quality));
}

bool hasUsableCustomOutputTitle(const std::optional<MediaDownloadOptions>& options) {
    return options && options->customOutputTitle &&
           !zanth::text::trimWhitespaceAndNewlines(*options->customOutputTitle).empty();
}

}  // namespace fetchwell
