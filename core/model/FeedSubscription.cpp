/*
 * Builds one followed source from caller values, decides when it is due and turns it into JSON and
 * back. make() trims and limits its arguments, while reading goes through a table of keys and then
 * fills two fields by what the JSON held. The interval minimum is kept on both paths; the
 * trimming, the cut of seen ids and the floor on the count belong to make() alone. isDueForCheck()
 * needs only isEnabled, lastCheckedAt and checkIntervalMinutes, and changes nothing.
 */
#include "core/model/FeedSubscription.h"

#include <algorithm>
#include <limits>

#include "kit/localization/ZanthText.h"
#include "kit/platform/JsonRecord.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

std::string label(SubscriptionSourceKind kind, zanth::ZanthLanguage language) {
    switch (kind) {
        case SubscriptionSourceKind::youtubeChannelOrPlaylist:
            return zanth::zanthText("YouTube Channel / Playlist", "YouTube Kanalı / Oynatma Listesi", language);
        case SubscriptionSourceKind::rssPodcastFeed:
            return zanth::zanthText("RSS / Podcast Feed", "RSS / Podcast Beslemesi", language);
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new kind gets no text.
    return {};
}

FeedSubscription FeedSubscription::make(zanth::ZanthUUID id, std::string_view name, std::string_view urlString,
                                        SubscriptionSourceKind kind, std::int64_t checkIntervalMinutes, bool isEnabled,
                                        bool onlyDuringNightWindow, MediaQualityPreset mediaQuality,
                                        std::optional<zanth::ZanthUUID> queueID,
                                        std::optional<std::chrono::system_clock::time_point> lastCheckedAt,
                                        std::vector<std::string> seenEntryIDs, std::optional<std::string> lastError,
                                        std::int64_t totalEnqueuedCount) {
    FeedSubscription subscription;
    subscription.id = id;
    subscription.name = zanth::text::trimWhitespaceAndNewlines(name);
    // The fallback is copied before the address is trimmed: with name "  " and address " a ", the
    // name is " a " and urlString is "a".
    if (subscription.name.empty()) subscription.name = std::string(urlString);
    subscription.urlString = zanth::text::trimWhitespaceAndNewlines(urlString);
    subscription.kind = kind;
    // Only a lower limit: 0 or a negative number becomes 5, and a large interval stays as given.
    subscription.checkIntervalMinutes = std::max(checkIntervalMinutes, minimumCheckIntervalMinutes);
    subscription.isEnabled = isEnabled;
    subscription.onlyDuringNightWindow = onlyDuringNightWindow;
    subscription.mediaQuality = mediaQuality;
    subscription.queueID = queueID;
    subscription.lastCheckedAt = lastCheckedAt;
    // The ids run oldest first, so the surplus goes from the front: of 520 ids the first 20 are
    // erased and the latest 500 stay. The size test must come first, as the unsigned subtraction
    // would wrap with fewer than 500.
    if (seenEntryIDs.size() > maxStoredSeenIDs) {
        seenEntryIDs.erase(seenEntryIDs.begin(),
                           seenEntryIDs.begin() + static_cast<std::ptrdiff_t>(seenEntryIDs.size() - maxStoredSeenIDs));
    }
    subscription.seenEntryIDs = std::move(seenEntryIDs);
    subscription.lastError = std::move(lastError);
    // The type is spelt out because a plain 0 is an int, and std::max needs both arguments of one
    // type.
    subscription.totalEnqueuedCount = std::max<std::int64_t>(totalEnqueuedCount, 0);
    return subscription;
}

bool FeedSubscription::isDueForCheck(std::chrono::system_clock::time_point now) const {
    // Being disabled outweighs all else, even a source never checked. onlyDuringNightWindow is not
    // looked at here, so a true answer says nothing about the night window.
    if (!isEnabled) return false;
    if (!lastCheckedAt) return true;
    // In double seconds: subtracting far-apart instants in nanoseconds could overflow, and so
    // could a huge interval times 60.
    using Seconds = std::chrono::duration<double>;
    // An interval of 60 is 3600 s: not due at 3599, due at 3600. With a last check 10 minutes
    // ahead of now, elapsed is -600, and the record becomes due 70 minutes from now.
    double elapsed = Seconds(now.time_since_epoch()).count() - Seconds(lastCheckedAt->time_since_epoch()).count();
    return elapsed >= static_cast<double>(checkIntervalMinutes) * 60.0;
}

namespace {

namespace zj = zanth::json;

// One table serves both writing and reading, so a field added to the struct is saved only once it
// has an entry here. The table is built on the first call and shared after that. The interval's
// upper bound is the largest 64-bit value, which leaves 5 as the limit that matters.
const auto& feedSubscriptionTable() {
    using R = FeedSubscription;
    static const auto table = zj::recordTable<R>(
        "feed subscription", zj::lenient("id", &R::id), zj::required("urlString", &R::urlString),
        zj::lenient("name", &R::name), zj::lenient("kind", &R::kind),
        zj::lenient<
            zj::ClampedInteger<std::int64_t, R::minimumCheckIntervalMinutes, std::numeric_limits<std::int64_t>::max()>>(
            "checkIntervalMinutes", &R::checkIntervalMinutes),
        zj::lenient("isEnabled", &R::isEnabled), zj::lenient("onlyDuringNightWindow", &R::onlyDuringNightWindow),
        zj::lenient("mediaQuality", &R::mediaQuality), zj::optional("queueID", &R::queueID),
        zj::optional("lastCheckedAt", &R::lastCheckedAt), zj::lenient("seenEntryIDs", &R::seenEntryIDs),
        zj::lenient("seenEntries", &R::seenEntries), zj::lenient("newEntries", &R::newEntries),
        zj::lenient("seenEntriesInFile", &R::seenEntriesInFile), zj::lenient("listedEntries", &R::listedEntries),
        zj::optional("readThroughDate", &R::readThroughDate), zj::optional("takenThroughDate", &R::takenThroughDate),
        zj::optional("channelIdentity", &R::channelIdentity),
        zj::optional("otherChannelIdentity", &R::otherChannelIdentity), zj::optional("listOrder", &R::listOrder),
        zj::lenient("remembersTitles", &R::remembersTitles),
        zj::optional("seenEntryIdentities", &R::seenEntryIdentities),
        zj::optional("readEntryIdentities", &R::readEntryIdentities),
        zj::optional("waitingEntryHashes", &R::waitingEntryHashes),
        zj::optional("readThroughEntryID", &R::readThroughEntryID),
        zj::optional("readThroughNeighbourIDs", &R::readThroughNeighbourIDs), zj::optional("lastError", &R::lastError),
        zj::lenient("totalEnqueuedCount", &R::totalEnqueuedCount));
    return table;
}

}  // namespace

nlohmann::json FeedSubscription::toJson() const { return feedSubscriptionTable().write(*this); }

FeedSubscription FeedSubscription::fromJson(const nlohmann::json& json) {
    // The table is read first because the name may be taken from urlString. The checks after it
    // ask the JSON and not the record, where a missing key and a stored default look alike.
    FeedSubscription subscription = feedSubscriptionTable().read(json);
    // Without a name of its own a subscription is named by its address.
    if (!zj::hasValue(json, "name")) subscription.name = subscription.urlString;
    // Records that say where their memory is (in a file of its own or not yet) were written by a
    // build that remembered titles from their first check on, before records said so.
    if (!zj::hasValue(json, "remembersTitles")) subscription.remembersTitles = zj::hasValue(json, "seenEntriesInFile");
    return subscription;
}

}  // namespace fetchwell
