/*
 * Turns stored settings into what a settings page shows, keeping no state. shownPlayerKey and
 * storedPlayerID are the two directions of one choice, with the empty key standing for no player.
 * The proxy functions both ask the config for its effective address, so badge and warning agree.
 */
#include "app/views/SettingsSectionModel.h"

#include <algorithm>

#include "kit/localization/ZanthText.h"

namespace fetchwell {

namespace {

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

bool isBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

// Whole mebibytes are compared, so 5.5 MiB is looked up as 5. A size that is not among the options
// gives nullopt, not the nearest one.
std::optional<int> shownMinimumSplitSizeMB(std::int64_t minimumSplitSizeBytes) {
    constexpr std::int64_t mebibyte = 1'048'576;
    if (minimumSplitSizeBytes < mebibyte) return 1;
    const std::int64_t megabytes = minimumSplitSizeBytes / mebibyte;
    const auto& options = FetchwellSettings::minimumSplitSizeMBOptions;
    const auto found = std::find(options.begin(), options.end(), megabytes);
    if (found == options.end()) return std::nullopt;
    return *found;
}

// Matches without regard to ASCII case but returns the candidate's own spelling, so the key equals
// a listed entry. A stored player that is no longer listed gives the empty key.
std::string shownPlayerKey(const std::optional<std::string>& stored, const std::vector<MediaPlayerCandidate>& players) {
    if (!stored) return {};
    const std::string wanted = lowered(*stored);
    for (const MediaPlayerCandidate& player : players) {
        if (lowered(player.bundleIdentifier) == wanted) return player.bundleIdentifier;
    }
    return {};
}

std::optional<std::string> storedPlayerID(const std::string& key) {
    if (key.empty()) return std::nullopt;
    return key;
}

ProxyBadge proxyBadge(const NetworkProxyConfig& proxy, zanth::ZanthLanguage language) {
    if (const auto address = proxy.effectiveProxyURLString()) {
        return {NetworkProxyConfig::maskedProxyURLString(*address), false};
    }
    return {zanth::zanthText("Direct", "Doğrudan", language), true};
}

// Blank custom text raises no warning; text that yields no effective address does, while the badge
// reads "Direct".
bool showsProxyWarning(const NetworkProxyConfig& proxy) {
    return proxy.mode == NetworkProxyMode::custom && !isBlank(proxy.customURLString) &&
           !proxy.effectiveProxyURLString();
}

}  // namespace fetchwell
