#include "core/media/LiveStreamDetector.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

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
constexpr std::array<std::string_view, 7> twitchReserved{"directory", "downloads", "jobs", "turbo",
                                                         "settings", "subscriptions", "videos"};
constexpr std::array<std::string_view, 6> kickReserved{"categories", "browse", "following",
                                                       "search", "video", "clips"};

struct ParsedLink {
    std::string host;                 // lower-cased, never empty
    std::vector<std::string> pieces;  // non-empty path pieces, lower-cased
};

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
    void operator()(char* s) const { curl_free(s); }
};

std::optional<std::string> urlPart(CURLU* handle, CURLUPart part, unsigned int flags) {
    char* raw = nullptr;
    if (curl_url_get(handle, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::unique_ptr<char, CurlStringDeleter> owned(raw);
    return std::string(owned.get());
}

std::optional<ParsedLink> parseLink(std::string_view url) {
    std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    auto host = urlPart(handle.get(), CURLUPART_HOST, 0);
    if (!host || host->empty()) return std::nullopt;

    ParsedLink link;
    link.host = zanth::text::lowercased(*host);
    const std::string path = urlPart(handle.get(), CURLUPART_PATH, CURLU_URLDECODE).value_or("");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) link.pieces.push_back(zanth::text::lowercased(path.substr(start, slash - start)));
        start = slash + 1;
    }
    return link;
}

bool hostMatches(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& words, std::string_view piece) {
    return std::find(words.begin(), words.end(), piece) != words.end();
}

}  // namespace

bool LiveStreamDetector::looksLikeLiveChannelURL(std::string_view url) {
    auto link = parseLink(url);
    if (!link) return false;
    const std::string& host = link->host;
    const auto& pieces = link->pieces;

    if (hostMatches(host, youTubeHost) || host == youTubeShortHost) {
        if (!pieces.empty() && (pieces.front() == "live" || pieces.back() == "live")) return true;
    }
    if (hostMatches(host, twitchHost) && !host.starts_with("clips.") && pieces.size() == 1 &&
        !contains(twitchReserved, pieces.front()))
        return true;
    if (hostMatches(host, kickHost) && pieces.size() == 1 && !contains(kickReserved, pieces.front())) return true;
    if (hostMatches(host, trovoHost) && !pieces.empty() && pieces.front() == "s") return true;
    if (host == bilibiliLiveHost && !pieces.empty()) return true;
    return false;
}

bool LiveStreamDetector::requiresInitialImpersonation(std::string_view url) {
    auto link = parseLink(url);
    return link && hostMatches(link->host, kickHost);
}

bool LiveStreamDetector::isKickURL(std::string_view url) { return requiresInitialImpersonation(url); }

bool LiveStreamDetector::isTwitchURL(std::string_view url) {
    auto link = parseLink(url);
    return link && hostMatches(link->host, twitchHost);
}

}  // namespace fetchwell
