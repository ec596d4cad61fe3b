#include "core/media/MediaThumbnailService.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/media/MediaPlatformCatalog.h"
#include "core/media/ParsedMediaURL.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

bool isLetterOrNumber(UChar32 c) {
    const auto mask = U_GET_GC_MASK(c);
    return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// 6 to 20 characters, each a letter, a number, "_" or "-". The caller trims.
bool isValidVideoID(std::string_view id) {
    const auto count = zanth::text::graphemeCount(id);
    if (count < 6 || count > 20) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(id.data());
    const auto length = static_cast<int32_t>(id.size());
    int32_t offset = 0;
    while (offset < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        if (c < 0) return false;
        if (c != '_' && c != '-' && !isLetterOrNumber(c)) return false;
    }
    return true;
}

// The trimmed candidate when it is a valid id. Trimmed so that a stray line break or blank taken
// from a decoded link never ends up inside a thumbnail address.
std::optional<std::string> validID(std::string_view candidate) {
    auto trimmed = zanth::text::trimWhitespaceAndNewlines(candidate);
    if (!isValidVideoID(trimmed)) return std::nullopt;
    return trimmed;
}

}  // namespace

std::optional<std::string> MediaThumbnailService::extractYouTubeVideoID(std::string_view link) {
    if (!ParsedMediaURL::parse(link)) return std::nullopt;
    const auto normalizedText = MediaPlatformCatalog::normalizedMediaURL(link);
    const auto normalized = ParsedMediaURL::parse(normalizedText);
    if (!normalized || !SmartFolderRouter::isYouTubeURL(normalizedText)) return std::nullopt;
    const auto host = zanth::text::lowercased(normalized->host().value_or(""));

    const auto segments = ParsedMediaURL::pathSegments(normalized->path());
    if (host == "youtu.be" && !segments.empty()) {
        if (auto id = validID(segments.front())) return id;
    }
    for (const auto& item : normalized->queryItems()) {
        if (item.name != "v") continue;
        if (item.value) {
            if (auto id = validID(*item.value)) return id;
        }
        break;
    }
    if (segments.size() >= 2) {
        const auto first = zanth::text::lowercased(segments[0]);
        if (first == "shorts" || first == "embed" || first == "live" || first == "v") {
            if (auto id = validID(segments[1])) return id;
        }
    }
    return std::nullopt;
}

}  // namespace fetchwell
