#include "core/model/FeedSubscription.h"

#include <algorithm>

#include "kit/localization/ZanthText.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

std::string label(SubscriptionSourceKind kind, zanth::ZanthLanguage language) {
    switch (kind) {
        case SubscriptionSourceKind::youtubeChannelOrPlaylist:
            return zanth::zanthText("YouTube Channel / Playlist", "YouTube Kanalı / Oynatma Listesi", language);
        case SubscriptionSourceKind::rssPodcastFeed:
            return zanth::zanthText("RSS / Podcast Feed", "RSS / Podcast Beslemesi", language);
    }
    return {};
}

FeedSubscription FeedSubscription::make(zanth::ZanthUUID id, std::string_view name, std::string_view urlString,
                                        SubscriptionSourceKind kind, std::int64_t checkIntervalMinutes,
                                        bool isEnabled, bool onlyDuringNightWindow, MediaQualityPreset mediaQuality,
                                        std::optional<zanth::ZanthUUID> queueID,
                                        std::optional<std::chrono::system_clock::time_point> lastCheckedAt,
                                        std::vector<std::string> seenEntryIDs, std::optional<std::string> lastError,
                                        std::int64_t totalEnqueuedCount) {
    FeedSubscription subscription;
    subscription.id = id;
    subscription.name = zanth::text::trimWhitespaceAndNewlines(name);
    if (subscription.name.empty()) subscription.name = std::string(urlString);
    subscription.urlString = zanth::text::trimWhitespaceAndNewlines(urlString);
    subscription.kind = kind;
    subscription.checkIntervalMinutes = std::max(checkIntervalMinutes, minimumCheckIntervalMinutes);
    subscription.isEnabled = isEnabled;
    subscription.onlyDuringNightWindow = onlyDuringNightWindow;
    subscription.mediaQuality = mediaQuality;
    subscription.queueID = queueID;
    subscription.lastCheckedAt = lastCheckedAt;
    if (seenEntryIDs.size() > maxStoredSeenIDs) {
        seenEntryIDs.erase(seenEntryIDs.begin(),
                           seenEntryIDs.begin() + static_cast<std::ptrdiff_t>(seenEntryIDs.size() - maxStoredSeenIDs));
    }
    subscription.seenEntryIDs = std::move(seenEntryIDs);
    subscription.lastError = std::move(lastError);
    subscription.totalEnqueuedCount = std::max<std::int64_t>(totalEnqueuedCount, 0);
    return subscription;
}

bool FeedSubscription::isDueForCheck(std::chrono::system_clock::time_point now) const {
    if (!isEnabled) return false;
    if (!lastCheckedAt) return true;
    // In double seconds: subtracting far-apart instants in nanoseconds could overflow, and so
    // could a huge interval times 60.
    using Seconds = std::chrono::duration<double>;
    double elapsed = Seconds(now.time_since_epoch()).count() - Seconds(lastCheckedAt->time_since_epoch()).count();
    return elapsed >= static_cast<double>(checkIntervalMinutes) * 60.0;
}

nlohmann::json FeedSubscription::toJson() const {
    using namespace zanth::json;
    nlohmann::json json = {
        {"id", encode(id)},
        {"name", name},
        {"urlString", urlString},
        {"kind", std::string(zanth::enumName(kind))},
        {"checkIntervalMinutes", checkIntervalMinutes},
        {"isEnabled", isEnabled},
        {"onlyDuringNightWindow", onlyDuringNightWindow},
        {"mediaQuality", std::string(zanth::enumName(mediaQuality))},
        {"seenEntryIDs", encode(seenEntryIDs)},
        {"totalEnqueuedCount", totalEnqueuedCount},
    };
    writeOptional(json, "queueID", queueID);
    writeOptional(json, "lastCheckedAt", lastCheckedAt);
    writeOptional(json, "lastError", lastError);
    return json;
}

FeedSubscription FeedSubscription::fromJson(const nlohmann::json& json) {
    using namespace zanth::json;
    requireObject(json, "feed subscription");
    FeedSubscription subscription;
    readLenient(json, "id", subscription.id);
    subscription.urlString = readRequired<std::string>(json, "urlString");
    subscription.name = subscription.urlString;
    readLenient(json, "name", subscription.name);
    readLenient(json, "kind", subscription.kind);
    readLenient(json, "checkIntervalMinutes", subscription.checkIntervalMinutes);
    subscription.checkIntervalMinutes = std::max(subscription.checkIntervalMinutes, minimumCheckIntervalMinutes);
    readLenient(json, "isEnabled", subscription.isEnabled);
    readLenient(json, "onlyDuringNightWindow", subscription.onlyDuringNightWindow);
    readLenient(json, "mediaQuality", subscription.mediaQuality);
    readOptional(json, "queueID", subscription.queueID);
    readOptional(json, "lastCheckedAt", subscription.lastCheckedAt);
    readLenient(json, "seenEntryIDs", subscription.seenEntryIDs);
    readOptional(json, "lastError", subscription.lastError);
    readLenient(json, "totalEnqueuedCount", subscription.totalEnqueuedCount);
    return subscription;
}

}  // namespace fetchwell
