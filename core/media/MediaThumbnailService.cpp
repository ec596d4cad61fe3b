#include "core/media/MediaThumbnailService.h"

#include "core/media/MediaPlatformCatalog.h"
#include "core/media/ParsedMediaURL.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

// 6 to 20 characters, each a letter, a number, "_" or "-". The caller trims.
bool isValidVideoID(std::string_view id) {
    const auto count = zanth::text::graphemeCount(id);
    if (count < 6 || count > 20) return false;
    for (std::size_t i = 0; i < id.size();) {
        auto c = zanth::text::nextCodePoint(id, i);
        if (!c) return false;
        if (*c != U'_' && *c != U'-' && !zanth::text::isLetterOrNumber(*c)) return false;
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
