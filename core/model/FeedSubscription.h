#pragma once

#include <array>
#include <chrono>
#include <map>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/MediaQualityPreset.h"
#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/EnumText.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

// How a followed source is read: the media tool's playlist listing, or an RSS/Atom feed.
enum class SubscriptionSourceKind { youtubeChannelOrPlaylist, rssPodcastFeed };

// "YouTube Channel / Playlist", "RSS / Podcast Feed" (and the Turkish texts).
std::string label(SubscriptionSourceKind kind, zanth::ZanthLanguage language);

// Which end of its document a feed without dates adds its new entries at, once its listings
// have shown it.
enum class FeedListOrder { newestFirst, oldestFirst };

}  // namespace fetchwell

template <>
struct zanth::EnumCases<fetchwell::FeedListOrder> {
    static constexpr std::array<std::pair<fetchwell::FeedListOrder, std::string_view>, 2> values{{
        {fetchwell::FeedListOrder::newestFirst, "newestFirst"},
        {fetchwell::FeedListOrder::oldestFirst, "oldestFirst"},
    }};
};

template <>
struct zanth::EnumCases<fetchwell::SubscriptionSourceKind> {
    static constexpr std::array<std::pair<fetchwell::SubscriptionSourceKind, std::string_view>, 2> values{{
        {fetchwell::SubscriptionSourceKind::youtubeChannelOrPlaylist, "youtubeChannelOrPlaylist"},
        {fetchwell::SubscriptionSourceKind::rssPodcastFeed, "rssPodcastFeed"},
    }};
};

namespace fetchwell {

// A followed channel, playlist or podcast feed whose new entries become downloads.
struct FeedSubscription {
    zanth::ZanthUUID id = zanth::ZanthUUID::random();
    std::string name;
    std::string urlString;
    SubscriptionSourceKind kind = SubscriptionSourceKind::youtubeChannelOrPlaylist;
    std::int64_t checkIntervalMinutes = 60;
    bool isEnabled = true;
    bool onlyDuringNightWindow = false;
    MediaQualityPreset mediaQuality = MediaQualityPreset::p1080;
    std::optional<zanth::ZanthUUID> queueID;  // none: the main queue
    std::optional<std::chrono::system_clock::time_point> lastCheckedAt;
    // Keys of the latest seen entries (at most maxStoredSeenIDs), oldest first; what they and
    // the marks below make of a listing is FeedSubscriptionService's rule.
    std::vector<std::string> seenEntryIDs;
    // The address each stored key's entry had: of two entries that come to share an id, the one
    // at this address is the seen one.
    std::map<std::string, std::string> seenEntryAddresses;
    // Each stored key's entry by its title and address path, as fixed-size hashes in the order
    // of seenEntryIDs (the last hash goes with the last key): an entry whose id changed is still
    // known by it. A hash of zeros marks an entry with none.
    std::string seenEntryIdentities;
    // The title-and-path hashes of entries last read without being taken (older than what was
    // handled), at most maxStoredReadIdentities: a feed's entry with one of them is read wherever
    // the marks stand.
    std::string readEntryIdentities;
    // Hashes of the keys of the entries checks left new for the next ones (the oldest of them,
    // at most maxStoredWaitingEntries, each identityLength characters), kept until the read mark
    // moves: they stay new wherever the marks stand, as they are newer than the read mark even
    // when its entry is taken down.
    std::string waitingEntryHashes;
    // The hash of the feed's own title and link: an answer that shares no entry with what was
    // seen but shows this title and link is the feed's own, every entry replaced.
    std::optional<std::string> channelIdentity;
    // The newest entry through which everything the feed lists was handled: entries listed below
    // it are read. An empty one marks nothing.
    std::optional<std::string> readThroughEntryID;
    // The same by date, for feeds whose dates tell their order.
    std::optional<std::chrono::system_clock::time_point> readThroughDate;
    // The entries the feed listed first and last in its document once every entry was handled.
    std::optional<std::string> firstListedEntryID;
    std::optional<std::string> lastListedEntryID;
    // The few entries listed next to each of those marks, nearest first (below the read mark,
    // after the first listed, before the last listed): where a mark's entry is no longer listed,
    // the nearest of them still listed stands in its place, so a taken-down entry moves nothing.
    std::vector<std::string> readThroughNeighbourIDs;
    std::vector<std::string> firstListedNeighbourIDs;
    std::vector<std::string> lastListedNeighbourIDs;
    // The order of a feed without dates, once known; none: newest first, as most feeds list.
    std::optional<FeedListOrder> listOrder;
    std::optional<std::string> lastError;
    std::int64_t totalEnqueuedCount = 0;

    // Seen keys are kept up to this many, the latest.
    static constexpr std::size_t maxStoredSeenIDs = 500;
    // Hashes kept of entries read without being taken.
    static constexpr std::size_t maxStoredReadIdentities = 500;
    // Hashes kept of entries left new for the next checks.
    static constexpr std::size_t maxStoredWaitingEntries = 100;
    // Neighbours kept for each mark.
    static constexpr std::size_t markNeighbourCount = 5;
    // Characters of one hash in seenEntryIdentities.
    static constexpr std::size_t identityLength = 12;
    static constexpr std::int64_t minimumCheckIntervalMinutes = 5;
    static constexpr std::array<std::int64_t, 6> intervalOptionsMinutes{15, 30, 60, 180, 360, 1440};

    // The initialiser: name trimmed (the untrimmed urlString argument when nothing is left),
    // urlString trimmed, interval at least 5, only the last 500 seen ids, count at least 0.
    static FeedSubscription make(zanth::ZanthUUID id, std::string_view name, std::string_view urlString,
                                 SubscriptionSourceKind kind, std::int64_t checkIntervalMinutes, bool isEnabled,
                                 bool onlyDuringNightWindow, MediaQualityPreset mediaQuality,
                                 std::optional<zanth::ZanthUUID> queueID,
                                 std::optional<std::chrono::system_clock::time_point> lastCheckedAt,
                                 std::vector<std::string> seenEntryIDs, std::optional<std::string> lastError,
                                 std::int64_t totalEnqueuedCount);

    // Enabled and never checked, or at least checkIntervalMinutes since the last check. A check
    // time in the future (clock set back) keeps the record not due until the interval has run.
    bool isDueForCheck(std::chrono::system_clock::time_point now) const;

    // "urlString" is required; every other key falls back to its default; an interval below 5
    // reads as 5; a missing name is the URL.
    nlohmann::json toJson() const;
    static FeedSubscription fromJson(const nlohmann::json& json);

    friend bool operator==(const FeedSubscription&, const FeedSubscription&) = default;
};

}  // namespace fetchwell

template <>
struct zanth::json::FieldCodec<fetchwell::FeedSubscription> {
    static fetchwell::FeedSubscription read(const Json& v, std::string_view) {
        return fetchwell::FeedSubscription::fromJson(v);
    }
    static Json write(const fetchwell::FeedSubscription& value) { return value.toJson(); }
};
