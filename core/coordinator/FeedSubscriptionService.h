#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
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

// What one check makes of a source's listing. Every check follows one rule:
// - Known by: an entry's id (its guid; else its link; else its title and date). Where one
//   listing gives one id to entries at different addresses, or a stored id is given to an entry
//   at another address with another title and path (another entry's id reused), the entry is
//   known by "id#address"; an entry listed twice at one address counts once. A feed's entry is
//   also known by its title and address path (no host, query or fragment), where no other entry
//   of the listing shares them: a feed that rewrites its ids, moves host or adds a changing token
//   to its addresses lists the same entries (a channel's entries keep the platform's ids).
// - Order: newest first as the dates tell where most entries carry one and most of them agree
//   (channels list newest first). A feed without dates is read in the order its listings have
//   shown, stored once shown, newest first until then. What was handled lies between the
//   entries listed first and last before (where one of them and its neighbours are gone: the
//   outermost entry seen before on its side, away from the other where that is found); a
//   listing that has the one listed last above the one listed first has turned round: the
//   other order. Unseen entries show above or below it.
//   - At one end alone: with an order stored, they are new at the end it reads as the new one;
//     up to 15 at the other end show new entries there: the other order (more of the archive
//     looks the same; it is taken once, and the next new entry at the right end turns the order
//     back, so no misreading holds new entries back for good); more are the archive, read. With
//     none stored, those above show it newest first, unless they are more than 15 and no fewer
//     than all the others (the archive above: oldest first); those below, in a listing that
//     starts with seen entries, show it oldest first, unless they are as many (the archive, read).
//   - At both ends: those at the end the order read so far calls new are new, unless they are
//     more than 15 and no fewer than all the others while those at the other end are up to 15
//     (the archive there, the new ones at the other end: the other order); up to 15 at the old
//     end may be new ones of a misread order and are taken, more are the archive, read.
//   When the order shown is not the one the feed was read in, the end of what was handled that
//   is newest in it is the read mark.
// - Seen: an entry whose key (or title and path) the subscription stores, a feed's entry read
//   before by its title and path (one of 500 read without being taken, wherever the marks
//   stand now), or one that is older than what it has handled: the read mark entry and those
//   listed below it (but for unseen ones listed between the mark's own entry and the farthest
//   of those listed below it when it was set, or where they are gone the nearest entry taken
//   or read: added below entries kept at the top), or, where the order is the dates', dated
//   before the read date (the same date is not older). A mark whose entry is no longer listed
//   stands where the nearest of the few entries listed next to it when it was set is listed;
//   where they are all gone, the read mark stands at the oldest entry left new that is listed,
//   else at the newest listed entry taken or read (a record without a read mark: at the oldest
//   stored entry listed).
// - New: every listed entry that is not seen, and every one an earlier check left new (wherever
//   the marks stand now). When no listed entry is seen (a first check) only the newest 15 are
//   new. An answer that shares nothing with what a subscription checked before has seen shows a
//   page or another feed: without dates none of it is new, with dates only the newest 15 after
//   the read date; unless it is whole and shows the feed's own title and link: the feed replaced
//   every entry it lists, and its newest 15 are new as in a first check.
// - A check takes the newest 15 new entries and queues them oldest first; the others stay new
//   and come with the next checks.
// - Stored: the keys, addresses and title hashes of the latest maxStoredSeenIDs entries taken
//   (a stored entry listed under a new key is stored under that too); from an answer that shares
//   something with what was seen (or is the feed's own), the title hashes of 500 read without
//   being taken (the 250 nearest what was handled, 250 spread over the rest), the key hashes of
//   the oldest 100 left new, and the feed's title and link (the link without scheme, case or
//   trailing slash); the order once shown; once no new entry is left, the marks move to the newest
//   listed entry, the newest date and the entries listed first and last, each with the few
//   entries listed next to it and only from a listing that shows where it was (or where none
//   was yet); where the new place is the neighbour standing in for a mark whose entry has gone,
//   the mark stays (that entry may come back) and its neighbours follow the listing. An entry
//   dated after the check's own time moves neither read mark. An answer that shares nothing
//   with what was seen moves no mark. Entries left new are kept until the read mark moves.
// - Failed: an answer that is not a feed (no RSS or Atom document, or no entry) changes
//   nothing. One whose document stops at a fault shows only its start: a subscription that
//   has seen nothing yet takes nothing from it and the check fails; otherwise it moves no mark,
//   shows no order and leaves that as the last error, and what it shows is new only where the
//   rule above says so (in a feed read oldest first, the old end it shows is read unless it
//   shows the read mark).
struct FeedCheck {
    struct Listed {
        std::string key;
        std::string address;
        std::optional<std::int64_t> date;  // seconds since 1970, where the order is the dates'
        bool isNew = false;
        std::string identity;  // the title and path hash; zeros where the listing does not tell it
        bool stored = false;   // the subscription stores it, under this key or another
    };
    std::vector<FeedSubscriptionEntry> entries;  // to download, oldest first; each id is its key
    std::vector<Listed> listed;                  // newest first, as the order above tells
    std::vector<std::string> retired;            // stored keys whose entries are known by another key now
    bool remembersRead = false;     // the entries read here are stored as read (the listing shares something)
    bool ordered = false;           // the order is the dates' or the source's, not only the document's
    bool movesReadMarks = false;    // the read marks may move (the listing shows the read mark)
    bool movesFirstListed = false;  // the first listed mark may move (the listing shows it)
    bool movesLastListed = false;   // the last listed mark may move (the listing shows it)
    std::string listedFirst;        // the key of the entry the document lists first
    std::string listedLast;         // the key of the entry the document lists last
    std::vector<std::string> listedFirstNeighbours;  // the keys listed after the first, nearest first
    std::vector<std::string> listedLastNeighbours;   // the keys listed before the last, nearest first
    // The keys of the neighbours standing in for marks whose entries are not listed.
    std::optional<std::string> readMarkStandIn;
    std::optional<std::string> firstListedStandIn;
    std::optional<std::string> lastListedStandIn;
    std::optional<FeedListOrder> listOrder;       // the order of a feed without dates this listing showed
    std::optional<std::string> readMark;          // the read mark that order makes of what was handled
    std::vector<std::string> readMarkNeighbours;  // the keys listed below it, nearest first
    std::string channelIdentity;                  // the hash of the feed's own title and link, to store
    // Why part of the feed cannot be read (stored as the subscription's last error).
    std::optional<std::string> problem;
};

// In which order a feed lists its entries, as far as their dates tell.
enum class FeedOrder { newestFirst, oldestFirst, unknown };

// A feed's entries in document order, their dates, and their order as far as the dates tell.
struct FeedListing {
    std::vector<FeedSubscriptionEntry> entries;
    std::vector<std::optional<std::int64_t>> dates;  // one for each entry
    FeedOrder order = FeedOrder::unknown;
    bool isFeed = false;                            // an RSS, RDF or Atom document
    bool cutShort = false;                          // the document stops at a fault
    std::optional<std::string> unreadableEncoding;  // the declared encoding, when it cannot be read
    std::string channelIdentity;                    // the hash of the feed's own title and link, if it has them
    // The encoding the text is not valid in, when a byte that is no character in it ended the parse.
    std::optional<std::string> invalidText;
};

// A feed answer that cannot be read: a failed check. Its text is in the current language.
class FeedReadError : public std::runtime_error {
public:
    enum class Reason { notAFeed, noEntries, unreadableEncoding, cutShort, invalidText };
    explicit FeedReadError(Reason reason, const std::string& encoding = {});
    static std::string describe(Reason reason, const std::string& encoding, zanth::ZanthLanguage language);
    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

// The rule above for a listing given newest first, as channels list it.
FeedCheck planFeedCheck(std::vector<FeedSubscriptionEntry> listedNewestFirst, const FeedSubscription& subscription);
// The same for a feed in document order. Throws FeedReadError (cutShort) for a listing cut short
// on a subscription that has seen nothing yet.
FeedCheck planFeedCheck(FeedListing listing, const FeedSubscription& subscription);

// Stores a check made at `checkedAt` that counts `added` (keys of taken entries) as seen on the
// subscription as it is now: another check may have stored keys meanwhile, and they are kept.
// Entries taken neither now nor before stay new and keep the marks where they are.
void recordCheck(FeedSubscription& subscription, const FeedCheck& check, const std::vector<std::string>& added,
                 std::chrono::system_clock::time_point checkedAt);

// Fetches the source and plans the check (planFeedCheck). Feeds are fetched over http(s) with
// the given proxy, compressed answers decoded; channels and playlists are listed by the media
// tool's playlist probe, through the same proxy. Throws the URL validation's DownloadError,
// DownloadError::httpError for a status outside 200...299, FeedReadError for an answer that
// is not a feed, lists nothing it can read or breaks its encoding before its first entry, the
// transfer's errors (NetworkTransferError, DownloadError::cancelled when `stop` fires) and the
// probe's errors.
FeedCheck fetchNewEntries(const FeedSubscription& subscription, const MediaAdapterService& mediaAdapter,
                          const std::optional<std::string>& proxyURLString, CookieBrowserSource cookieBrowser,
                          std::stop_token stop = {});

// RSS items and Atom entries in document order (CDATA text included), read in UTF-8, UTF-16,
// ASCII or any single-byte encoding under any of its common names (white space and byte order
// marks before the document are skipped), with the order their dates show: RFC 822 and RFC 3339
// dates and their common looser forms (no seconds, no time, a space for the "T", no zone: UTC). A parse error ends the parse quietly: the entries completed
// before it are the result. RSS, RDF and Atom elements are known by their namespace where the
// feed declares one (a prefixed "atom:entry" is an entry), else by their names as written. A
// relative link or enclosure address is resolved against xml:base where given, else against
// `feedURL` (the address that answered); items without a usable http(s) URL are skipped.
FeedListing parseFeedListing(std::string_view bytes, std::string_view feedURL = {});
// The same entries newest first as far as their dates tell (document order when they do not).
std::vector<FeedSubscriptionEntry> parseRSSOrAtomFeed(std::string_view bytes, std::string_view feedURL = {});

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
