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

#include "core/coordinator/FeedDocument.h"
#include "core/media/MediaAdapterService.h"
#include "core/model/CookieBrowserSource.h"
#include "core/model/FeedSubscription.h"
#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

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
// - Keys: an entry is known by its id (its guid; without one its address, with its date where
//   it has one), and a feed's entry also by its title and address path (no host, query or
//   fragment) with its date where it has one, and a dated entry with a guid also by its guid
//   with its date and by its address (where the listing gives it once) with its date. An id
//   that one listing gives to entries at different addresses is taken with the address; a
//   title and path, or an address, two entries of one listing share is not a key.
//   A channel's entries are known by the platform's ids alone. An entry known by its id alone
//   (not with its date), dated after all that was handled in a file never remembered (where the
//   listing gives it once, else under a title never remembered), is another one (a feed that
//   gives each newest episode one guid, or reuses a gone episode's), where the memory held titles
//   at the check's start (remembersTitles); in a file remembered it is the entry handled,
//   re-dated or retitled. One listing cannot tell it from an episode republished under that
//   guid in a new file, retitled and dated anew.
// - Memory: the subscription remembers the keys of every entry it has listed and not left new,
//   as 48-bit hashes, and those of the entries left new: all the last answer listed, and of those
//   it no longer lists the most recent, up to maxRememberedKeys in all. An entry is seen when any
//   of its keys is remembered; one left new by an earlier check stays new when any of its keys
//   was left new (its id may have changed since).
// - Titles and addresses: a feed's entry is also remembered by its title alone and by its
//   address alone (where the listing gives each once). A title alone tells only of an entry
//   without a guid, an address alone only of an entry without a date: a title that recurs
//   (weekdays, "Trailer", editions) or a file reused by day never hides a new episode. Where two
//   or more of an answer's entries are known by them alone and by none of their keys, it lists
//   those of the feed's entries under new keys (no guids and their files moved or their dates
//   stamped anew, or new guids and titles for undated files that stay where they were, the whole
//   feed or part of it), and those are the entries seen or left new. An answer that shares no key but gives more than 15
//   remembered titles is the feed moved whole (a new host: new guids and files, perhaps every
//   date the import's): there a title alone tells entries with guids too. One listing cannot
//   tell an undated feed that serves each day's episode at fixed files under new guids and
//   titles from one that moved hosts: both are read as moved; nor a feed of 15 or fewer moved
//   under new guids from one whose few titles recur: it is read as replaced. One listing
//   cannot tell a one-entry feed that moves or re-dates its only entry from one that lists only
//   its latest under one name: each is a new episode, one at a check.
// - Order: newest first as the dates tell where most entries carry one and most agree, as
//   channels list. A feed without dates keeps the order its listings have shown (newest first
//   until one has), read from the unseen entries beyond the seen ones. At both ends, more than 15
//   at one against 15 or fewer at the other are the archive and the few are new (against an
//   order shown before, only when no fewer than the rest); else a few at each end are all new:
//   one listing cannot tell a few new from a few of the archive, and an old episode taken beats
//   a new one lost. At one end alone, a few on top (or many where the listing slid) show newest
//   first, many alone nothing; unseen at the end show oldest first only until an order has
//   shown (old ones added there turn none), and newest first where they are the archive (more
//   than 15, no fewer than the rest). A listing that slides loses its old end: until the order has shown, where the last
//   answer's entries have left on one side alone, that side is the old end, and a block there
//   took their place. New ones right under a seen first entry, or over a seen last one, where
//   no end shows, show the new end below a pinned entry. Entries left new by a check that read
//   the feed the other way round are not new once it turns.
// - New: every listed entry not seen, less the archive: where the order is the dates', an entry
//   listed below a seen one and dated a step of the feed or more before the seen entry it follows
//   (its nearest seen neighbour below, else above; a seen date after the newest date handled, a
//   date ahead of its check, counts for nothing), the step being the middle gap between the
//   listed dates, at most 3 days; by place, the block of unseen at the old end that this
//   answer showed as the archive, or of more than 15 once the order is known (shown by this
//   answer or before), else no fewer than the rest, unless it took the place of entries that left.
//   A first check takes the newest 15 and remembers the rest; so does an answer that shares
//   nothing with the memory under the feed's own title and link (or none, where the feed showed
//   none; a channel's listing is always its own): every entry replaced, or more new than the
//   feed lists, which one listing cannot tell apart; with dates, what is dated after all that
//   was handled stays new.
//   So does one under the title and link of the answer before it, which was read as another feed
//   (two answers in a row show the feed renamed); where every date it gives lies before all that
//   was handled, what was handled was another feed's, dates and all: it is read as a first check.
//   An answer under another title and link that shares no more entries than it lists besides
//   (as many, or fewer) is another feed (one listing a few of this one's, or another show
//   at the address): none of it is new, what this feed left new stays new, and nothing of it is
//   remembered, so a renamed feed's next answer still takes its new entries. Another answer that
//   shares nothing (no title and link to tell it by) is read as a page or another feed too, but
//   with dates its newest 15 dated after the newest date handled are new; it is remembered. Both
//   move no date.
// - A check takes the newest 15 new entries (newest by date where every entry of the answer is
//   dated, however it lists them; else by place) and queues them in the order the source lists
//   them: a feed in document order, a channel in its listing's; new entries left over
//   (and those that could not be queued) stay new and come with the next checks. Where new
//   entries left by an earlier check are listed, or the answer no longer lists all the last one
//   handled, the listing may slide: the check takes the oldest 15 new, as the newest are still
//   listed at the next check. The answer's entries are remembered with the check's episodes in
//   one write of the record.
// - Failed: an answer that is not a feed (no RSS or Atom document), or a feed whose items are all
//   unreadable, changes nothing. A feed that lists no item yet is a check with nothing new that
//   changes nothing either.
//   A document that stops at a fault gives the entries read before it, and its last error says
//   what the fault was.
// - A record whose memory file is lost keeps one key of each entry its feed's last answer listed
//   and left handled: with them (and what a file that is not whole still holds) as its memory,
//   the check follows the rule above, so it takes again at most what that answer did not list.
// - Records of the earlier forms: their stored ids and title hashes are remembered, their left
//   new entries stay new, and at their first check what lies at or below their read mark (or
//   dated before their read date) was handled; a listed read mark alone shares the answer with
//   the record.
struct FeedCheck {
    struct Listed {
        std::vector<std::uint64_t> keys;   // remembered once handled, and while left new
        std::uint64_t titleKey = 0;        // its title alone, remembered with the keys
        std::uint64_t addressKey = 0;      // its address alone, remembered with the keys
        std::uint64_t namedAlone = 0;      // the one of those a record names it by beside its id
        std::string id;                    // as in entries
        std::optional<std::int64_t> date;  // seconds since 1970
        bool isNew = false;
    };
    std::vector<FeedSubscriptionEntry> entries;  // to download, in source order; each id is its key
    std::vector<Listed> listed;                  // newest first
    bool sharesNothing = false;                  // another feed, a page or no entry: moves no date
    std::optional<FeedListOrder> listOrder;      // the order of a feed without dates this listing showed
    // The hash of the feed's own title and link, to store ("" for a feed without either); none for a channel.
    std::optional<std::string> channelIdentity;
    // The same, where the answer was read as another feed's.
    std::optional<std::string> otherChannelIdentity;
    // Why part of the feed cannot be read (stored as the subscription's last error).
    std::optional<std::string> problem;
};
// A feed answer that cannot be read: a failed check. Its text is in the current language.
class FeedReadError : public std::runtime_error {
public:
    enum class Reason { notAFeed, noEntries, unreadableEncoding, cutShort, invalidText };
    explicit FeedReadError(Reason reason, const std::string& detail = {});
    // `detail`: the encoding named, or the fault that cut the document short.
    static std::string describe(Reason reason, const std::string& detail, zanth::ZanthLanguage language);
    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

// The rule above for a listing given newest first, as channels list it.
FeedCheck planFeedCheck(std::vector<FeedSubscriptionEntry> listedNewestFirst, const FeedSubscription& subscription);
// The same for a feed in document order.
FeedCheck planFeedCheck(FeedListing listing, const FeedSubscription& subscription);

// Stores a check made at `checkedAt` whose taken entries `added` (their ids) were queued, on the
// subscription as it is now: keys another check stored meanwhile are kept. Taken entries not in
// `added` stay new.
void recordCheck(FeedSubscription& subscription, const FeedCheck& check, const std::vector<std::string>& added,
                 std::chrono::system_clock::time_point checkedAt);

// A subscription's stored key lists (seenEntries, newEntries): each key in 8 base64 characters.
std::vector<std::uint64_t> decodeFeedKeys(const std::string& text);
std::string encodeFeedKeys(const std::vector<std::uint64_t>& keys);

// Fetches the source and plans the check (planFeedCheck). Feeds are fetched over http(s) with
// the given proxy, compressed answers decoded; channels and playlists are listed by the media
// tool's playlist probe, through the same proxy. Throws the URL validation's DownloadError,
// DownloadError::httpError for a status outside 200...299, FeedReadError for an answer that
// is not a feed, lists items none of which it can read, stops at a fault or breaks its encoding
// before its first entry, the transfer's errors (NetworkTransferError, DownloadError::cancelled when `stop` fires) and the
// probe's errors.
FeedCheck fetchNewEntries(const FeedSubscription& subscription, const MediaAdapterService& mediaAdapter,
                          const std::optional<std::string>& proxyURLString, CookieBrowserSource cookieBrowser,
                          std::stop_token stop = {});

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
