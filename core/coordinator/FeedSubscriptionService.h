#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/MediaAdapterService.h"
#include "core/model/CookieBrowserSource.h"
#include "core/model/FeedSubscription.h"
#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

// One new entry of a followed source; returned to the coordinator, never stored.
struct FeedSubscriptionEntry {
    std::string id;  // the entry's stable id
    std::string title;
    std::string urlString;          // what to download
    bool isDirectDownload = false;  // a media file given by the feed: fetch it as a plain download

    friend bool operator==(const FeedSubscriptionEntry&, const FeedSubscriptionEntry&) = default;
};

// Fetches one followed source and returns the entries not seen before. Keeps nothing between
// calls; checks of different subscriptions may run at the same time.
namespace FeedSubscriptionService {

inline constexpr std::string_view userAgent = "Fetchwell/1.6 (Podcast/RSS Watcher)";
inline constexpr std::size_t maxEntriesPerCheck = 15;
// A channel's listing reaches this far back, so uploads beyond one check's share wait for the
// next check instead of falling out of the listing.
inline constexpr std::size_t maxListedChannelEntries = 60;
// A feed body is read up to this many bytes; the entries complete within them count.
inline constexpr std::size_t maxFeedBytes = 8 * 1024 * 1024;

// rssPodcastFeed when the lower-cased text ends with ".xml", ".rss" or ".atom" or contains
// "/feed", "rss" or "podcast"; otherwise youtubeChannelOrPlaylist.
SubscriptionSourceKind detectKind(std::string_view urlString);

// What one check makes of a source's listing.
struct FeedCheck {
    std::vector<FeedSubscriptionEntry> entries;  // to download, oldest first
    std::vector<std::string> countedAsSeen;      // read without a download, oldest first, at most 485
    std::vector<std::string> listedNewestFirst;  // every listed id, for placing the read mark
    std::size_t readFrom = 0;                    // listedNewestFirst[readFrom...] were read before
    bool keepsReadMark = false;                  // the listing is not the one the mark belongs to
    // A feed's last entry in document order; for one read oldest first, the entry before those
    // left for a later check, so they count as added at its end.
    std::optional<std::string> lastListedID;
};

// In which order a feed lists its entries, as far as their dates tell.
enum class FeedOrder { newestFirst, oldestFirst, unknown };

// A feed's entries in document order, and their order as far as their dates tell.
struct FeedListing {
    std::vector<FeedSubscriptionEntry> entries;
    FeedOrder order = FeedOrder::unknown;
};

// Picks what a check takes from a listing given newest first, as sources list it:
// - a first check (no read mark, no seen id listed) takes the newest 15 and counts the rest as seen;
// - later checks take the entries above the read mark (or, without it, above the oldest listed
//   seen id) that are not seen yet, the newest 15 when there are more; the rest wait for the next
//   check. An entry below the mark is never new again, even once its id left the capped seen list.
// An entry listed twice (same id, same address) counts once; a newer entry reusing an older one's
// id is told apart by its address, so it neither hides nor stands for the older one.
// A listing in which nothing was read before, of a subscription that has read before (its
// address served another feed for a while), takes the newest 15 but counts nothing more as
// seen and keeps the read mark, so the subscription's own feed is never read again from scratch.
FeedCheck planFeedCheck(std::vector<FeedSubscriptionEntry> listedNewestFirst, const FeedSubscription& subscription);
// The same for a feed in document order. When its dates do not tell its order, the order is
// learnt from where unseen entries stand: after the entry the feed listed last at the last
// check, with none above the read mark, they show the feed lists its newest entry last. A
// check never takes less than the first 15 entries in document order, minus the seen ones,
// would give, nor more than 15 entries, whatever the order.
FeedCheck planFeedCheck(FeedListing listing, const FeedSubscription& subscription);

// The read mark to store after a check: the newest listed entry such that it and every entry
// down to the old mark are seen now; empty when the check read the whole listing and its oldest
// entry is not seen (one whose enqueue failed), so the next check reads all of it again. None when
// no entry qualifies otherwise (keep the old mark then).
std::optional<std::string> readMarkAfterCheck(const FeedCheck& check, const std::vector<std::string>& seenNow);

// Fetches the source and plans the check (planFeedCheck). Feeds are
// fetched over http(s) with the given proxy; channels and playlists are listed by the media
// tool's playlist probe, through the same proxy. Throws the URL validation's DownloadError,
// DownloadError::httpError for a status outside 200...299, the transfer's errors
// (NetworkTransferError, DownloadError::cancelled when `stop` fires) and the probe's errors.
FeedCheck fetchNewEntries(const FeedSubscription& subscription, const MediaAdapterService& mediaAdapter,
                          const std::optional<std::string>& proxyURLString, CookieBrowserSource cookieBrowser,
                          std::stop_token stop = {});

// RSS items and Atom entries in document order (CDATA text included), with the order their
// dates show: RFC 822 and RFC 3339 dates and their common looser forms (no seconds, no time, a
// space for the "T", no zone: UTC). A parse error ends the parse quietly: the entries completed
// before it are the result. Items without a usable http(s) URL are skipped.
FeedListing parseFeedListing(std::string_view bytes);
// The same entries newest first as far as their dates tell (document order when they do not).
std::vector<FeedSubscriptionEntry> parseRSSOrAtomFeed(std::string_view bytes);

// The seen list to store after a check: the subscription's list as it is now (another check
// may have grown it meanwhile), followed by the ids this check added that it lacks, keeping
// only the last FeedSubscription::maxStoredSeenIDs.
std::vector<std::string> mergedSeenEntryIDs(const std::vector<std::string>& storedNow,
                                            const std::vector<std::string>& addedByThisCheck);

}  // namespace FeedSubscriptionService

// Keeps two checks of the same subscription from running at once. The coordinator asks for a
// claim before fetching; while a claim is held, another claim for that id is refused.
class SubscriptionCheckRegistry {
public:
    class Claim {
    public:
        Claim(Claim&& other) noexcept;
        Claim& operator=(Claim&&) = delete;
        Claim(const Claim&) = delete;
        ~Claim();  // releases the id

    private:
        friend class SubscriptionCheckRegistry;
        Claim(SubscriptionCheckRegistry* owner, zanth::ZanthUUID id) : owner_(owner), id_(id) {}
        SubscriptionCheckRegistry* owner_;
        zanth::ZanthUUID id_;
    };

    // None while a check of this subscription is running.
    std::optional<Claim> tryClaim(const zanth::ZanthUUID& subscriptionID);
    bool isChecking(const zanth::ZanthUUID& subscriptionID) const;

private:
    void release(const zanth::ZanthUUID& subscriptionID);
    mutable std::mutex lock_;
    std::set<zanth::ZanthUUID> running_;
};

}  // namespace fetchwell
