#pragma once

#include <array>
#include <chrono>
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
    // Ids of entries handled, oldest first, as records of the earlier forms stored them: the
    // memory below takes them in at the next check.
    std::vector<std::string> seenEntryIDs;
    // What FeedSubscriptionService's rule remembers: the keys of the entries listed and handled,
    // oldest first, each a 48-bit hash written as 8 base64 characters (the most recent
    // maxRememberedKeys); and those of entries a check left new for the next ones.
    std::string seenEntries;
    std::string newEntries;
    // A file of its own in the state folder holds the keys remembered before those in
    // seenEntries (the keys the checks remembered since that file was written).
    bool seenEntriesInFile = false;
    // The keys that name each of the newest listedEntriesKept entries the last answer of the feed
    // itself listed and left handled (its id's, and its address's or title's alone), oldest first:
    // the file holds them too, and a lost file then forgets no more than that answer did not list.
    std::string listedEntries;
    // The newest date of an entry handled that was not ahead of its check.
    std::optional<std::chrono::system_clock::time_point> readThroughDate;
    // The newest date of an entry taken, as readThroughDate: kept for the builds before this one,
    // whose checks after a lost memory file took nothing dated at or before it.
    std::optional<std::chrono::system_clock::time_point> takenThroughDate;
    // The hash of the feed's own title and link: an answer that shares no entry with what was
    // seen but shows this title and link is the feed's own, every entry replaced.
    std::optional<std::string> channelIdentity;
    // The title and link of the last answer, where it was read as another feed's: a second answer
    // in a row under them is the feed's own, renamed.
    std::optional<std::string> otherChannelIdentity;
    // The order of a feed without dates, once its listings have shown it.
    std::optional<FeedListOrder> listOrder;
    // The memory holds the titles alone of the entries it remembers: set by the first check that
    // remembers them (one sharing its answer with the record); a record written before reads false,
    // unless it says where its memory is (seenEntriesInFile: those builds kept titles unsaid).
    bool remembersTitles = false;
    // Records of the earlier forms only, until their next check takes them in: title-and-path
    // hashes of entries seen and read (12 hexadecimal digits each), key hashes of entries left
    // new, and the entry through which (with the entries listed below it then) all was read.
    std::optional<std::string> seenEntryIdentities;
    std::optional<std::string> readEntryIdentities;
    std::optional<std::string> waitingEntryHashes;
    std::optional<std::string> readThroughEntryID;
    std::optional<std::vector<std::string>> readThroughNeighbourIDs;
    std::optional<std::string> lastError;
    std::int64_t totalEnqueuedCount = 0;

    // The initialiser keeps this many seen ids, the latest.
    static constexpr std::size_t maxStoredSeenIDs = 500;
    // Keys remembered, the most recent: up to five for each entry of a feed. More than twice what the
    // longest listing read (8 MB of the shortest entries) gives, so a listing that shrinks and
    // grows back forgets none of what it showed.
    static constexpr std::size_t maxRememberedKeys = 1000000;
    // Entries of the last answer the record names beside a memory file: a listing's length, so
    // new ones come above them and the archive lies below them, at 16 characters each.
    static constexpr std::size_t listedEntriesKept = 60;
    // Characters of one hash in the earlier forms' identity and waiting lists.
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
