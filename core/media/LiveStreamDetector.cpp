#include "core/media/LiveStreamDetector.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/model/MediaPlatformCatalog.h"
#include "kit/net/CurlURL.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {
namespace {

constexpr std::string_view youTubeHost = "youtube.com";
constexpr std::string_view youTubeShortHost = "youtu.be";
constexpr std::string_view twitchHost = "twitch.tv";
constexpr std::string_view kickHost = "kick.com";
constexpr std::string_view trovoHost = "trovo.live";
constexpr std::string_view bilibiliLiveHost = "live.bilibili.com";

// First path pieces that name a site section rather than a channel.
constexpr std::array<std::string_view, 7> twitchReserved{"directory", "downloads",     "jobs",  "turbo",
                                                         "settings",  "subscriptions", "videos"};
constexpr std::array<std::string_view, 6> kickReserved{"categories", "browse", "following", "search", "video", "clips"};

struct ParsedLink {
    std::string host;                 // lower-cased, never empty
    std::vector<std::string> pieces;  // non-empty path pieces, lower-cased
};

std::optional<ParsedLink> parseLink(std::string_view url) {
    zanth::CurlURL handle;
    if (!handle.parse(std::string(url))) return std::nullopt;
    auto host = handle.part(CURLUPART_HOST);
    if (!host || host->empty()) return std::nullopt;

    ParsedLink link;
    link.host = zanth::text::lowercased(*host);
    const std::string path = handle.part(CURLUPART_PATH, CURLU_URLDECODE).value_or("");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) link.pieces.push_back(zanth::text::lowercased(path.substr(start, slash - start)));
        start = slash + 1;
    }
    return link;
}

template <std::size_t N>
bool containsWord(const std::array<std::string_view, N>& words, std::string_view piece) {
    return std::find(words.begin(), words.end(), piece) != words.end();
}

}  // namespace

bool LiveStreamDetector::looksLikeLiveChannelURL(std::string_view url) {
    auto link = parseLink(url);
    if (!link) return false;
    const std::string& host = link->host;
    const auto& pieces = link->pieces;

    if (MediaPlatformCatalog::hostMatches(host, youTubeHost) || host == youTubeShortHost) {
        if (!pieces.empty() && (pieces.front() == "live" || pieces.back() == "live")) return true;
    }
    if (MediaPlatformCatalog::hostMatches(host, twitchHost) && !host.starts_with("clips.") && pieces.size() == 1 &&
        !containsWord(twitchReserved, pieces.front()))
        return true;
    if (MediaPlatformCatalog::hostMatches(host, kickHost) && pieces.size() == 1 &&
        !containsWord(kickReserved, pieces.front()))
        return true;
    if (MediaPlatformCatalog::hostMatches(host, trovoHost) && !pieces.empty() && pieces.front() == "s") return true;
    if (host == bilibiliLiveHost && !pieces.empty()) return true;
    return false;
}

bool LiveStreamDetector::requiresInitialImpersonation(std::string_view url) {
    auto link = parseLink(url);
    return link && MediaPlatformCatalog::hostMatches(link->host, kickHost);
}

bool LiveStreamDetector::isKickURL(std::string_view url) { return requiresInitialImpersonation(url); }

bool LiveStreamDetector::isTwitchURL(std::string_view url) {
    auto link = parseLink(url);
    return link && MediaPlatformCatalog::hostMatches(link->host, twitchHost);
}

}  // namespace fetchwell
