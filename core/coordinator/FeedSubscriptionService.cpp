#include "core/coordinator/FeedSubscriptionService.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/coordinator/FeedMemoryFile.h"
#include "core/http/CappedHTTPGet.h"
#include "core/model/DownloadError.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/format/Base64.h"
#include "kit/net/CurlURL.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

// Reads feeds and channel listings and plans each check by the one rule written out at
// FeedCheck.

namespace fetchwell {

namespace {

// The probe names entries "<position>-<id>"; a channel's new upload shifts every position, so
// the memory keeps the id alone, or an old video would come back as new after each upload.
// An entry without an id of its own is named "item-<position>" by the probe, which moves the
// same way: it is known by its address then, unless that was made from the positional name,
// else by its title.
std::string stableEntryID(const PlaylistEntryInfo& item) {
    const std::string index = zanth::number::formatInteger(item.index);
    const std::string prefix = index + "-";
    std::string id =
        item.id.size() > prefix.size() && item.id.starts_with(prefix) ? item.id.substr(prefix.size()) : item.id;
    const std::string positional = "item-" + index;
    if (id != positional) return id;
    if (item.urlString.find(positional) == std::string::npos) return item.urlString;
    return "title:" + item.title;
}

// The charset a Content-Type names ("text/xml; charset=windows-1252"), without quotes.
std::string contentTypeCharset(std::string_view contentType) {
    const std::string lower = zanth::text::lowercased(contentType);
    std::size_t at = lower.find("charset=");
    if (at == std::string::npos) return {};
    at += 8;
    std::size_t end = lower.find(';', at);
    std::string value(contentType.substr(at, end == std::string::npos ? std::string::npos : end - at));
    value = zanth::text::trimWhitespaceAndNewlines(value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

SubscriptionSourceKind FeedSubscriptionService::detectKind(std::string_view urlString) {
    const std::string text = zanth::text::lowercased(urlString);
    for (std::string_view suffix : {".xml", ".rss", ".atom"}) {
        if (text.ends_with(suffix)) return SubscriptionSourceKind::rssPodcastFeed;
    }
    for (std::string_view part : {"/feed", "rss", "podcast"}) {
        if (text.find(part) != std::string::npos) return SubscriptionSourceKind::rssPodcastFeed;
    }
    return SubscriptionSourceKind::youtubeChannelOrPlaylist;
}

namespace {

using FeedSubscriptionService::FeedCheck;
using FeedSubscriptionService::feedKeyHash;
using FeedSubscriptionService::maxEntriesPerCheck;

// One remembered key: a 48-bit hash, 6 bytes, 8 characters of base64.
constexpr std::size_t feedKeyBytes = 6;

}  // namespace

std::vector<std::uint64_t> FeedSubscriptionService::decodeFeedKeys(const std::string& text) {
    std::vector<std::uint64_t> keys;
    const std::optional<std::string> bytes = zanth::base64Decoded(text);
    if (!bytes) return keys;
    keys.reserve(bytes->size() / feedKeyBytes);
    for (std::size_t at = 0; at + feedKeyBytes <= bytes->size(); at += feedKeyBytes) {
        std::uint64_t key = 0;
        for (std::size_t i = 0; i < feedKeyBytes; ++i) key = (key << 8) | static_cast<unsigned char>((*bytes)[at + i]);
        keys.push_back(key);
    }
    return keys;
}

std::string FeedSubscriptionService::encodeFeedKeys(const std::vector<std::uint64_t>& keys) {
    std::string bytes;
    bytes.reserve(keys.size() * feedKeyBytes);
    for (const std::uint64_t key : keys) {
        for (std::size_t i = feedKeyBytes; i-- > 0;) bytes += static_cast<char>((key >> (8 * i)) & 0xFF);
    }
    return zanth::base64Encoded(bytes);
}

namespace {

using FeedSubscriptionService::decodeFeedKeys;
using FeedSubscriptionService::encodeFeedKeys;

// The hashes the earlier forms wrote as 12 hexadecimal digits each.
std::vector<std::uint64_t> hexFeedKeys(const std::optional<std::string>& text) {
    std::vector<std::uint64_t> keys;
    if (!text) return keys;
    const std::size_t width = FeedSubscription::identityLength;
    for (std::size_t at = 0; at + width <= text->size(); at += width) {
        std::uint64_t key = 0;
        bool readable = true;
        for (std::size_t i = at; i < at + width; ++i) {
            const char c = (*text)[i];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            readable = readable && digit >= 0;
            key = key * 16 + static_cast<std::uint64_t>(std::max(digit, 0));
        }
        if (readable && key != 0) keys.push_back(key);
    }
    return keys;
}

// What a subscription remembers, as sets to look keys up in.
struct FeedMemory {
    std::unordered_set<std::uint64_t> seen;
    std::unordered_set<std::uint64_t> waiting;
    // Keys as the earlier forms made them (an id, an "id#address", a title and path without date).
    std::unordered_set<std::uint64_t> earlierSeen;
    bool empty = true;
};

// The keys a record of an earlier form remembers, as this rule keeps them.
std::vector<std::uint64_t> earlierFormKeys(const FeedSubscription& subscription) {
    std::vector<std::uint64_t> keys;
    for (const std::string& id : subscription.seenEntryIDs) keys.push_back(feedKeyHash({id}));
    for (const std::uint64_t key : hexFeedKeys(subscription.seenEntryIdentities)) keys.push_back(key);
    for (const std::uint64_t key : hexFeedKeys(subscription.readEntryIdentities)) keys.push_back(key);
    return keys;
}

FeedMemory feedMemoryOf(const FeedSubscription& subscription) {
    FeedMemory memory;
    for (const std::uint64_t key : decodeFeedKeys(subscription.seenEntries)) memory.seen.insert(key);
    // The last answer's entries, which a lost memory file does not take with it.
    for (const std::uint64_t key : decodeFeedKeys(subscription.listedEntries)) memory.seen.insert(key);
    for (const std::uint64_t key : earlierFormKeys(subscription)) memory.earlierSeen.insert(key);
    for (const std::uint64_t key : decodeFeedKeys(subscription.newEntries)) memory.waiting.insert(key);
    for (const std::uint64_t key : hexFeedKeys(subscription.waitingEntryHashes)) memory.waiting.insert(key);
    memory.empty = memory.seen.empty() && memory.earlierSeen.empty() && memory.waiting.empty() &&
                   !subscription.readThroughEntryID && !subscription.readThroughDate;
    return memory;
}

// An address's path, without scheme, host, query or fragment.
std::string feedAddressPath(const std::string& url) {
    zanth::CurlURL parsed;
    return parsed.parse(url) ? parsed.part(CURLUPART_PATH).value_or("/") : url.substr(0, url.find_first_of("?#"));
}

std::int64_t secondsOf(std::chrono::system_clock::time_point date) {
    return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}

// One listed entry while a check is planned.
struct PlannedEntry {
    FeedSubscriptionEntry entry{};
    std::optional<std::int64_t> date{};
    std::vector<std::uint64_t> keys{};  // to remember
    std::uint64_t titleKey = 0;         // its title alone, where the listing gives it once
    std::uint64_t addressKey = 0;       // its address alone, where the listing gives it once
    bool seen = false;
    bool waiting = false;  // left new by an earlier check
    bool isNew = false;
    std::size_t place = 0;  // where the source lists it
};

// The rule written out at FeedCheck, for a listing in document order with each entry's date.
// `givenOrder`: the order the dates or the source give, none for a feed whose dates tell
// nothing (`byDates`: the dates give it). A channel's entries are not known by their titles.
FeedCheck planChecked(std::vector<FeedSubscriptionEntry> listed, std::vector<std::optional<std::int64_t>> dates,
                      std::optional<FeedListOrder> givenOrder, bool byDates, bool knownByTitle, bool cutShort,
                      const std::string& channelIdentity, const FeedSubscription& subscription) {
    dates.resize(listed.size());
    std::vector<PlannedEntry> rows;
    {
        // An entry listed twice at one address counts once.
        std::set<std::pair<std::string, std::string>> listedOnce;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            if (listedOnce.insert({listed[i].id, listed[i].urlString}).second) {
                PlannedEntry row{std::move(listed[i]), dates[i]};
                row.place = i;
                rows.push_back(std::move(row));
            }
        }
    }
    const std::size_t n = rows.size();
    const FeedMemory memory = feedMemoryOf(subscription);
    const std::optional<std::int64_t> handledDate =
        subscription.readThroughDate ? std::optional(secondsOf(*subscription.readThroughDate)) : std::nullopt;

    // Keys: the id (an address without a guid goes with its date), with the address where the
    // listing gives it to several entries; the title and path (with the date) where unique.
    std::vector<std::string> idTexts(n);
    std::vector<std::string> dateTexts(n);
    std::vector<std::string> paths(n);
    std::vector<std::string> titledTexts(n);
    std::unordered_map<std::string, std::size_t> idTimes;
    std::unordered_map<std::string, std::size_t> titledTimes;
    std::unordered_map<std::string, std::size_t> titleTimes;
    std::unordered_map<std::string, std::size_t> addressTimes;
    for (std::size_t i = 0; i < n; ++i) {
        const FeedSubscriptionEntry& entry = rows[i].entry;
        dateTexts[i] = rows[i].date ? std::to_string(*rows[i].date) : std::string();
        const bool ownID = entry.id != entry.urlString;
        idTexts[i] = ownID || dateTexts[i].empty() ? entry.id : entry.id + "\n" + dateTexts[i];
        ++idTimes[idTexts[i]];
        ++addressTimes[entry.urlString];
        if (knownByTitle) {
            paths[i] = feedAddressPath(entry.urlString);
            titledTexts[i] = entry.title + "\n" + paths[i] + "\n" + dateTexts[i];
            ++titledTimes[titledTexts[i]];
            ++titleTimes[entry.title];
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        PlannedEntry& row = rows[i];
        const std::string& dateText = dateTexts[i];
        const bool shared = idTimes[idTexts[i]] > 1;
        const std::string withAddress = idTexts[i] + "#" + row.entry.urlString;
        const std::uint64_t idKey = feedKeyHash({shared ? withAddress : idTexts[i]});
        row.keys.push_back(idKey);
        row.seen = memory.seen.contains(idKey) || memory.seen.contains(feedKeyHash({withAddress}));
        const std::string earlierWithAddress = row.entry.id + "#" + row.entry.urlString;
        if (!memory.earlierSeen.empty()) {
            row.seen = row.seen || (!shared && memory.earlierSeen.contains(feedKeyHash({row.entry.id}))) ||
                       memory.earlierSeen.contains(feedKeyHash({earlierWithAddress}));
        }
        if (knownByTitle && titledTimes[titledTexts[i]] == 1) {
            const std::string& path = paths[i];
            const std::uint64_t titled =
                row.date ? feedKeyHash({row.entry.title, path, dateText}) : feedKeyHash({row.entry.title, path});
            row.keys.push_back(titled);
            row.seen = row.seen || memory.seen.contains(titled) ||
                       memory.earlierSeen.contains(feedKeyHash({row.entry.title, path}));
        }
        // A guid with the entry's date: the entry as it was handled, whatever its title or address.
        if (!shared && row.entry.id != row.entry.urlString && row.date) {
            row.keys.push_back(feedKeyHash({row.entry.id, dateText}));
            row.seen = row.seen || memory.seen.contains(row.keys.back());
        }
        const bool ownAddress = addressTimes[row.entry.urlString] == 1;
        // Its file with its date: the entry as it was handled, whatever its guid or title.
        if (knownByTitle && ownAddress && row.entry.id != row.entry.urlString && row.date) {
            row.keys.push_back(feedKeyHash({"file", row.entry.urlString, dateText}));
            row.seen = row.seen || memory.seen.contains(row.keys.back());
        }
        if (knownByTitle && titleTimes[row.entry.title] == 1) row.titleKey = feedKeyHash({"title", row.entry.title});
        if (knownByTitle && ownAddress) row.addressKey = feedKeyHash({"address", row.entry.urlString});
        // An id kept for each newest episode (a feed listing only its latest under one guid, or
        // reusing a gone episode's): known by that id alone (not with its date), dated after all
        // that was handled and in a file nothing remembered names (where the listing gives it
        // once, else under a title nothing remembered names), it is another entry; in a file
        // remembered it is the entry handled, re-dated or retitled. A memory that holds no titles
        // (a record written before it kept them) tells nothing here.
        const auto remembered = [&](std::uint64_t key) { return memory.seen.contains(key); };
        const std::uint64_t told = row.addressKey != 0 ? row.addressKey : row.titleKey;
        if (row.seen && told != 0 && row.date && handledDate && *row.date > *handledDate &&
            subscription.remembersTitles && !memory.seen.contains(told) &&
            std::none_of(row.keys.begin() + 1, row.keys.end(), remembered))
            row.seen = false;
        // Left new by an earlier check: known by any of its keys, so a changed id keeps its place.
        const auto waitingKey = [&](std::uint64_t key) { return memory.waiting.contains(key); };
        row.waiting = !row.seen && (std::any_of(row.keys.begin(), row.keys.end(), waitingKey) ||
                                    memory.waiting.contains(feedKeyHash({row.entry.id})) ||
                                    memory.waiting.contains(feedKeyHash({earlierWithAddress})));
    }
    // An earlier form's read mark, or an entry listed below it then: where listed, the answer
    // shares what was handled with the record, though it stored nothing else.
    std::vector<std::string> readMarks;
    if (subscription.readThroughEntryID) {
        readMarks.push_back(*subscription.readThroughEntryID);
        for (const std::string& key : subscription.readThroughNeighbourIDs.value_or(std::vector<std::string>{}))
            readMarks.push_back(key);
    }
    const auto isReadMark = [&](const PlannedEntry& row) {
        return std::any_of(readMarks.begin(), readMarks.end(), [&](const std::string& mark) {
            return !mark.empty() && (mark == row.entry.id || mark == row.entry.id + "#" + row.entry.urlString);
        });
    };
    bool related = false;
    for (const PlannedEntry& row : rows) related = related || row.seen || row.waiting || isReadMark(row);
    const bool firstCheck = memory.empty;
    // Two or more entries unknown by their keys but known by their title or address alone are the
    // feed's own under new keys (no guids and new addresses or dates, or new guids and titles for
    // files kept, for the whole feed or part of it): those are the entries seen or left new.
    if (!firstCheck) {
        const auto remembered = [&](std::uint64_t key) {
            return key != 0 && (memory.seen.contains(key) || memory.waiting.contains(key));
        };
        // A title recurs (weekdays, "Trailer", "Morning edition") and a file may be reused by day:
        // a title alone serves only entries without a guid, an address alone only entries without a
        // date (a dated one keeps its file with its date), so no new episode passes for a seen one.
        // An answer that shares no key but names more than one check's share of remembered titles
        // is the feed's own moved whole (a new host gives every entry a new guid and file, and
        // may stamp them all with its import date): there titles serve entries with guids too.
        const bool movedWhole =
            !related && static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [&](const PlannedEntry& row) {
                            return remembered(row.titleKey);
                        })) > maxEntriesPerCheck;
        const auto titleAlone = [movedWhole](const PlannedEntry& row) {
            return row.entry.id == row.entry.urlString || movedWhole ? row.titleKey : std::uint64_t{0};
        };
        const auto addressAlone = [](const PlannedEntry& row) { return row.date ? std::uint64_t{0} : row.addressKey; };
        const auto rekeyed = [&](const PlannedEntry& row) {
            return !row.seen && !row.waiting && (remembered(titleAlone(row)) || remembered(addressAlone(row)));
        };
        if (std::count_if(rows.begin(), rows.end(), rekeyed) >= 2) {
            for (PlannedEntry& row : rows) {
                if (!rekeyed(row)) continue;
                row.seen = (titleAlone(row) != 0 && memory.seen.contains(titleAlone(row))) ||
                           (addressAlone(row) != 0 && memory.seen.contains(addressAlone(row)));
                row.waiting = !row.seen;
            }
            related = true;
        }
    }
    // A channel's listing comes from the platform itself: one that shares nothing is the
    // channel's own all the same; so is a feed's under the title and link it showed (or the lack
    // of both), or under those a second answer in a row shows: it renamed itself.
    const bool renamed = !channelIdentity.empty() && subscription.otherChannelIdentity == channelIdentity;
    const bool replaced = !firstCheck && !related && !cutShort &&
                          (!knownByTitle || subscription.channelIdentity == channelIdentity || renamed);
    const bool sharesNothing = !firstCheck && !related && !replaced;
    // Renamed after an answer read as its own, with every date before all that was handled: that
    // answer was another feed's, and so were those dates. It is read as a first check.
    bool othersDates = false;
    if (renamed && handledDate) {
        othersDates = std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row.date.has_value(); }) &&
                      std::none_of(rows.begin(), rows.end(),
                                   [&](const auto& row) { return row.date && *row.date >= *handledDate; });
    }
    // An answer under another title and link that shares no more entries than it lists besides
    // is another feed (a network's feed of all its shows, another show served at the address):
    // none of it is new, it moves no date and nothing of it is remembered, so that, where it is the
    // feed itself renamed, the next answer under that name still takes its new entries.
    const auto shared = static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const auto& row) { return row.seen || row.waiting; }));
    const bool anotherFeed = !firstCheck && knownByTitle && !channelIdentity.empty() && !renamed &&
                             subscription.channelIdentity.value_or(channelIdentity) != channelIdentity &&
                             shared * 2 <= n;
    FeedCheck check;
    check.sharesNothing = sharesNothing || anotherFeed;
    if (!check.sharesNothing && knownByTitle) check.channelIdentity = channelIdentity;
    if (anotherFeed) check.otherChannelIdentity = channelIdentity;

    // The order of a feed without dates, as the unseen entries at the ends of the seen ones show it.
    const auto isArchive = [n](std::size_t count) { return count > maxEntriesPerCheck && count >= n - count; };
    // A record of an earlier form shows its read entries by its marks, applied below, not by
    // what it remembers: an archive block there tells no order.
    const bool earlierForm = !subscription.seenEntryIDs.empty() || subscription.readThroughEntryID.has_value();
    const auto tellsArchive = [&](std::size_t count) { return !earlierForm && isArchive(count); };
    const auto few = [](std::size_t count) { return count <= maxEntriesPerCheck; };
    // Whether the last answer's entries this one no longer lists lie beyond either end of those it
    // still lists. Its keys are stored from the end its check read as the oldest: for a feed
    // without dates, the order it knew then.
    const FeedListOrder lastReading =
        givenOrder ? FeedListOrder::newestFirst : subscription.listOrder.value_or(FeedListOrder::newestFirst);
    bool leftOldEnd = false;
    bool leftNewEnd = false;
    bool lostEntries = false;
    {
        const std::vector<std::uint64_t> last = decodeFeedKeys(subscription.listedEntries);
        std::unordered_set<std::uint64_t> listedNow;
        for (const PlannedEntry& row : rows) {
            listedNow.insert(row.keys.begin(), row.keys.end());
            listedNow.insert(row.titleKey);
            listedNow.insert(row.addressKey);
        }
        std::optional<std::size_t> firstKept;
        std::optional<std::size_t> lastKept;
        for (std::size_t i = 0; i < last.size(); ++i) {
            lostEntries = lostEntries || !listedNow.contains(last[i]);
            if (!listedNow.contains(last[i])) continue;
            firstKept = firstKept.value_or(i);
            lastKept = i;
        }
        for (std::size_t i = 0; firstKept && i < last.size(); ++i) {
            if (listedNow.contains(last[i])) continue;
            leftOldEnd = leftOldEnd || i < *firstKept;
            leftNewEnd = leftNewEnd || i > *lastKept;
        }
    }
    FeedListOrder order = givenOrder.value_or(FeedListOrder::newestFirst);
    bool orderTurned = false;
    // The order of a feed without dates is known once a listing has shown it, this one or one before.
    bool orderKnown = false;
    // This answer's new ones at one end showed the unseen at the other as the archive.
    bool archiveShown = false;
    bool replacedOldEnd = false;
    if (!givenOrder) {
        const std::optional<FeedListOrder> known = subscription.listOrder;
        std::optional<FeedListOrder> shown;
        const auto firstSeen = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row.seen; });
        if (firstSeen != rows.end()) {
            const auto lastSeen = std::find_if(rows.rbegin(), rows.rend(), [](const auto& row) { return row.seen; });
            const auto unseen = [](auto from, auto to) {
                return static_cast<std::size_t>(
                    std::count_if(from, to, [](const auto& row) { return !row.seen && !row.waiting; }));
            };
            const std::size_t above = unseen(rows.begin(), firstSeen);
            const std::size_t below = unseen(rows.rbegin(), lastSeen);
            using O = FeedListOrder;
            // A listing that slides loses its old end: where the last answer's entries have left
            // on one side of those still listed, that side is the old end (an archive adds, it
            // takes nothing away).
            std::optional<O> slid;
            {
                const bool lastNewestFirst = lastReading == O::newestFirst;
                const bool leftTop = lastNewestFirst ? leftNewEnd : leftOldEnd;
                const bool leftBottom = lastNewestFirst ? leftOldEnd : leftNewEnd;
                // Only until an order has shown: after that, entries gone from the new end were
                // pulled, and what appears at the old end is the archive.
                if (!known && leftTop != leftBottom) slid = leftTop ? O::oldestFirst : O::newestFirst;
            }
            if (above > 0 && below > 0) {
                // A few new ones at one end show that the more at the other are the archive once
                // the order has shown; against an order shown before, only when those are no fewer
                // than the rest. Before it has shown, a few at each end cannot tell which end is
                // new: both are taken, as an old episode taken beats a new one lost.
                const auto archiveFor = [&](std::size_t count, std::size_t other, FeedListOrder reading) {
                    const bool fits = known ? *known == reading || tellsArchive(count) : !few(count);
                    return count > other && few(other) && fits;
                };
                if (!earlierForm && archiveFor(above, below, O::oldestFirst)) shown = O::oldestFirst;
                if (!earlierForm && archiveFor(below, above, O::newestFirst)) shown = O::newestFirst;
                archiveShown = shown.has_value();
            } else if (above > 0) {
                // Many on top alone show nothing before the order has: read newest first, they may
                // be the archive of a feed listed oldest first.
                shown = few(above) || slid == O::newestFirst ? std::optional(O::newestFirst) : known;
            } else if (below > 0) {
                // Unseen entries at the end alone turn no order that has shown: at the end of one
                // listed newest first they are old ones added there, taken as such.
                shown = known.value_or(slid != O::oldestFirst && tellsArchive(below) ? O::newestFirst : O::oldestFirst);
            } else if (n > 2) {
                // New ones right under a seen first entry, or over a seen last one, came at the new
                // end below an entry pinned there (a trailer, a notice).
                const auto fresh = [](const PlannedEntry& row) { return !row.seen && !row.waiting; };
                const bool underTop = rows[0].seen && fresh(rows[1]);
                const bool overBottom = rows[n - 1].seen && fresh(rows[n - 2]);
                if (underTop != overBottom) shown = underTop ? O::newestFirst : O::oldestFirst;
            }
            // An unseen block at the old end where the last answer's entries left it took their
            // place: it is not the archive, which lies beyond them.
            replacedOldEnd = slid && shown.value_or(known.value_or(O::newestFirst)) == *slid;
        }
        order = shown.value_or(known.value_or(FeedListOrder::newestFirst));
        if (shown && shown != known) check.listOrder = shown;
        // Turned from the way the last check read it (newest first until an order had shown).
        orderTurned = shown && shown != lastReading;
        orderKnown = shown.has_value() || known.has_value();
    }
    // From here on newest first.
    if (order == FeedListOrder::oldestFirst) std::reverse(rows.begin(), rows.end());

    // A record of an earlier form: what lies at or below its read mark (where the mark is gone,
    // its nearest neighbour listed, else below the newest entry seen; without a mark, the oldest
    // stored entry listed), or is dated before its read date, was handled.
    const bool earlierMarks = (subscription.readThroughEntryID && !subscription.readThroughEntryID->empty()) ||
                              (!subscription.readThroughEntryID && !subscription.seenEntryIDs.empty());
    if (related && earlierMarks && !subscription.readThroughEntryID) {
        for (std::size_t i = n; i-- > 0;) {
            if (rows[i].seen) {
                for (std::size_t j = i; j < n; ++j) rows[j].seen = rows[j].seen || !rows[j].waiting;
                break;
            }
        }
    } else if (related && earlierMarks) {
        std::optional<std::size_t> from;
        for (const std::string& mark : readMarks) {
            for (std::size_t i = 0; i < n && !from; ++i) {
                if (rows[i].entry.id == mark || rows[i].entry.id + "#" + rows[i].entry.urlString == mark) from = i;
            }
            if (from) break;
        }
        if (!from) {
            for (std::size_t i = 0; i < n && !from; ++i) {
                if (rows[i].seen) from = i + 1;
            }
        }
        const std::optional<std::int64_t> readDate =
            subscription.readThroughDate ? std::optional(secondsOf(*subscription.readThroughDate)) : std::nullopt;
        for (std::size_t i = 0; i < n; ++i) {
            const bool olderByDate = byDates && readDate && rows[i].date && *rows[i].date < *readDate;
            if (!rows[i].waiting && ((from && i >= *from) || olderByDate)) rows[i].seen = true;
        }
    }

    if (anotherFeed) {
        // What this feed left new stays new, to come from the feed itself.
        for (PlannedEntry& row : rows) row.isNew = row.waiting;
    } else if (firstCheck || replaced) {
        // Every entry replaced (a new host, new guids, a new name): those dated as what was handled are old.
        for (PlannedEntry& row : rows)
            row.isNew =
                !row.seen && !(replaced && !othersDates && row.date && handledDate && *row.date <= *handledDate);
    } else if (sharesNothing) {
        // A page or another feed: only what its dates show newer than all that was handled.
        for (PlannedEntry& row : rows) row.isNew = byDates && row.date && (!handledDate || *row.date > *handledDate);
    } else {
        // By dates: listed below a seen entry and dated a step of the feed or more before the
        // seen entry it follows (its nearest seen neighbour below, else above), of those whose
        // date was not ahead of their check. The step is the middle gap between the listed dates,
        // at most 3 days: a back catalogue goes on at the feed's own pace, an episode published
        // late, or with its date or time zone typed wrong, is dated a little back.
        constexpr std::int64_t longestStep = 3 * 24 * 60 * 60;
        std::int64_t step = longestStep;
        {
            std::vector<std::int64_t> listedDates;
            for (const PlannedEntry& row : rows) {
                if (row.date) listedDates.push_back(*row.date);
            }
            std::sort(listedDates.begin(), listedDates.end());
            listedDates.erase(std::unique(listedDates.begin(), listedDates.end()), listedDates.end());
            std::vector<std::int64_t> gaps;
            for (std::size_t i = 1; i < listedDates.size(); ++i) gaps.push_back(listedDates[i] - listedDates[i - 1]);
            if (!gaps.empty()) {
                std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
                step = std::min(gaps[gaps.size() / 2], longestStep);
            }
        }
        const auto tellsDate = [&](const PlannedEntry& row) {
            return byDates && row.seen && row.date && (!handledDate || *row.date <= *handledDate);
        };
        std::vector<std::optional<std::int64_t>> seenAbove(n);
        std::vector<std::optional<std::int64_t>> seenBelow(n);
        for (std::size_t i = 1; i < n; ++i) seenAbove[i] = tellsDate(rows[i - 1]) ? rows[i - 1].date : seenAbove[i - 1];
        for (std::size_t i = n; i-- > 1;) seenBelow[i - 1] = tellsDate(rows[i]) ? rows[i].date : seenBelow[i];
        for (std::size_t i = 0; i < n; ++i) {
            PlannedEntry& row = rows[i];
            if (row.seen) continue;
            // Left new by a check that read the feed the other way round: from its old end.
            if (row.waiting && orderTurned) continue;
            const std::optional<std::int64_t> follows = seenBelow[i] ? seenBelow[i] : seenAbove[i];
            row.isNew = row.waiting || !(byDates && row.date && seenAbove[i] && *row.date <= *follows - step);
        }
        // By place: the archive at the old end.
        if (!byDates) {
            std::size_t block = 0;
            for (auto row = rows.rbegin(); row != rows.rend() && !row->seen && !row->waiting; ++row) ++block;
            if (archiveShown || (!replacedOldEnd && block > maxEntriesPerCheck && (isArchive(block) || orderKnown))) {
                for (std::size_t i = n - block; i < n; ++i) rows[i].isNew = false;
            }
        }
    }

    std::vector<const PlannedEntry*> taken;
    std::unordered_set<std::string> takenFiles;
    // Where new entries are left for later checks, the oldest go first: a listing that slides
    // drops its oldest, and the newest are still listed next time. A first answer, and a feed's
    // without dates that replaced every entry, leave none: the rest is not new. (A channel's
    // ids never change: one that shares nothing uploaded more than it lists.)
    const bool restStaysNew = related || (replaced && !othersDates && (byDates || !knownByTitle));
    const bool waitingListed =
        std::any_of(rows.begin(), rows.end(), [](const PlannedEntry& row) { return row.isNew && row.waiting; });
    const bool drainOldest = restStaysNew && (lostEntries || waitingListed);
    // The order entries are taken in, newest first: where every entry is dated, the dates' (a
    // document may list by season, by title or in no order), else the listing's.
    std::vector<std::size_t> byAge(n);
    for (std::size_t i = 0; i < n; ++i) byAge[i] = i;
    if (std::all_of(rows.begin(), rows.end(), [](const PlannedEntry& row) { return row.date.has_value(); })) {
        std::stable_sort(byAge.begin(), byAge.end(),
                         [&](std::size_t a, std::size_t b) { return *rows[a].date > *rows[b].date; });
    }
    for (std::size_t at = 0; at < n; ++at) {
        const std::size_t i = byAge[drainOldest ? n - 1 - at : at];
        PlannedEntry& row = rows[i];
        if (!row.isNew || anotherFeed) continue;
        // One file listed under two ids is fetched once, and both are handled.
        if (takenFiles.contains(row.entry.urlString)) {
            row.isNew = false;
        } else if (taken.size() < maxEntriesPerCheck) {
            takenFiles.insert(row.entry.urlString);
            taken.push_back(&row);
        } else if (!restStaysNew) {
            // Only the newest 15 of a first answer are new; the rest of one that replaced what was
            // handled may have come while the feed was away, and stays new where its dates say so.
            row.isNew = false;
        }
    }
    // Queued in the order the source lists them, whichever of them were taken.
    std::sort(taken.begin(), taken.end(),
              [](const PlannedEntry* a, const PlannedEntry* b) { return a->place < b->place; });
    for (const PlannedEntry* row : taken) check.entries.push_back(row->entry);
    for (PlannedEntry& row : rows) {
        if (anotherFeed) break;
        // Besides its id, a guid tells of its address (else title) alone, an entry without one of its title.
        const bool ownID = row.entry.id != row.entry.urlString;
        const std::uint64_t alone = ownID && row.addressKey != 0 ? row.addressKey : row.titleKey;
        check.listed.push_back(
            {std::move(row.keys), row.titleKey, row.addressKey, alone, row.entry.id, row.date, row.isNew});
    }
    return check;
}

// A feed's answer that lists no entry: nothing new and nothing of the memory changed, as the
// entries it held may come back (a feed emptied for a moment) or be joined by the first ones.
FeedCheck emptyFeedCheck(const FeedSubscription& subscription) {
    FeedCheck check;
    check.sharesNothing = true;
    check.otherChannelIdentity = subscription.otherChannelIdentity;
    return check;
}

}  // namespace

FeedSubscriptionService::FeedCheck FeedSubscriptionService::planFeedCheck(
    std::vector<FeedSubscriptionEntry> listedNewestFirst, const FeedSubscription& subscription) {
    return planChecked(std::move(listedNewestFirst), {}, FeedListOrder::newestFirst, false, false, false, {},
                       subscription);
}

FeedSubscriptionService::FeedCheck FeedSubscriptionService::planFeedCheck(FeedListing listing,
                                                                          const FeedSubscription& subscription) {
    std::optional<FeedListOrder> order;
    if (listing.order == FeedOrder::newestFirst) order = FeedListOrder::newestFirst;
    if (listing.order == FeedOrder::oldestFirst) order = FeedListOrder::oldestFirst;
    return planChecked(std::move(listing.entries), std::move(listing.dates), order, order.has_value(), true,
                       listing.cutShort, listing.channelIdentity, subscription);
}

void FeedSubscriptionService::recordCheck(FeedSubscription& subscription, const FeedCheck& check,
                                          const std::vector<std::string>& added,
                                          std::chrono::system_clock::time_point checkedAt) {
    const std::unordered_set<std::string> addedNow(added.begin(), added.end());
    // This answer's handled entries, oldest first, and those left new.
    std::vector<std::uint64_t> handled;
    std::unordered_set<std::uint64_t> handledOnce;
    std::vector<std::uint64_t> leftNew;
    std::unordered_set<std::uint64_t> listedNew;
    const std::int64_t checkedAtSeconds = secondsOf(checkedAt);
    std::optional<std::int64_t> newestHandled;
    std::optional<std::int64_t> newestTaken;
    std::vector<std::vector<std::uint64_t>> listedHandled;
    for (auto row = check.listed.rbegin(); row != check.listed.rend(); ++row) {
        std::vector<std::uint64_t> keys = row->keys;
        for (const std::uint64_t alone : {row->titleKey, row->addressKey}) {
            if (alone != 0) keys.push_back(alone);
        }
        if (row->isNew && !addedNow.contains(row->id)) {
            for (const std::uint64_t key : keys) {
                if (listedNew.insert(key).second) leftNew.push_back(key);
            }
            continue;
        }
        for (const std::uint64_t key : keys) {
            if (handledOnce.insert(key).second) handled.push_back(key);
        }
        std::vector<std::uint64_t> named;
        if (!row->keys.empty()) named.push_back(row->keys.front());
        if (row->namedAlone != 0) named.push_back(row->namedAlone);
        listedHandled.push_back(std::move(named));
        // A date ahead of the check (a typo, a trailer announced) tells nothing of what was handled
        // or taken: counted, nothing after a lost memory would be dated after it.
        if (row->date && *row->date <= checkedAtSeconds) {
            newestHandled = std::max(newestHandled.value_or(*row->date), *row->date);
            newestTaken = newestHandled;
        }
    }
    // The memory: what it held that this answer does not list, then this answer's, the most recent kept.
    // (With a memory file, the keys remembered since it was written.)
    std::vector<std::uint64_t> earlier = decodeFeedKeys(subscription.seenEntries);
    for (const std::uint64_t key : earlierFormKeys(subscription)) earlier.push_back(key);
    subscription.seenEntries = encodeFeedKeys(FeedMemoryFile::folded(earlier, handled));
    // Left new: this answer's, then those left before that it does not list (cut short or taken down for now).
    const std::size_t listedLeftNew = leftNew.size();
    std::vector<std::uint64_t> waiting = decodeFeedKeys(subscription.newEntries);
    for (const std::uint64_t key : hexFeedKeys(subscription.waitingEntryHashes)) waiting.push_back(key);
    for (const std::uint64_t key : waiting) {
        if (!handledOnce.contains(key) && listedNew.insert(key).second) leftNew.push_back(key);
    }
    leftNew.resize(std::min(leftNew.size(), std::max(listedLeftNew, FeedSubscription::maxRememberedKeys)));
    subscription.newEntries = encodeFeedKeys(leftNew);
    subscription.seenEntryIDs.clear();
    subscription.seenEntryIdentities.reset();
    subscription.readEntryIdentities.reset();
    subscription.waitingEntryHashes.reset();
    subscription.otherChannelIdentity = check.otherChannelIdentity;
    if (check.sharesNothing) return;
    // The earlier form's read mark served its first check that showed it.
    subscription.readThroughEntryID.reset();
    subscription.readThroughNeighbourIDs.reset();
    if (check.listOrder) subscription.listOrder = check.listOrder;
    if (!listedHandled.empty()) {
        std::vector<std::uint64_t> named;
        const std::size_t kept = std::min(listedHandled.size(), FeedSubscription::listedEntriesKept);
        for (auto entry = listedHandled.end() - static_cast<std::ptrdiff_t>(kept); entry != listedHandled.end();
             ++entry)
            named.insert(named.end(), entry->begin(), entry->end());
        subscription.listedEntries = encodeFeedKeys(named);
    }
    // Every title this answer gives once is remembered now, with the entry's other keys.
    if (std::any_of(check.listed.begin(), check.listed.end(), [](const auto& row) { return row.titleKey != 0; }))
        subscription.remembersTitles = true;
    // A feed without a title or link stores that too: an answer that shows one is then another's.
    if (check.channelIdentity) subscription.channelIdentity = check.channelIdentity;
    if (subscription.readThroughDate && *subscription.readThroughDate > checkedAt) subscription.readThroughDate.reset();
    if (subscription.takenThroughDate && *subscription.takenThroughDate > checkedAt)
        subscription.takenThroughDate.reset();
    if (newestHandled) {
        const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(*newestHandled));
        if (!subscription.readThroughDate || *subscription.readThroughDate < date) subscription.readThroughDate = date;
    }
    if (newestTaken) {
        const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(*newestTaken));
        if (!subscription.takenThroughDate || *subscription.takenThroughDate < date)
            subscription.takenThroughDate = date;
    }
}

FeedSubscriptionService::FeedCheck FeedSubscriptionService::fetchNewEntries(
    const FeedSubscription& subscription, const MediaAdapterService& mediaAdapter,
    const std::optional<std::string>& proxyURLString, CookieBrowserSource cookieBrowser, std::stop_token stop) {
    const std::string url = SmartFolderRouter::validateHTTPURL(subscription.urlString);

    if (subscription.kind == SubscriptionSourceKind::youtubeChannelOrPlaylist) {
        // The listing goes through the configured proxy like every other request of a check. A
        // playlist may add at its end (a course, a season): its last entries are listed too.
        const auto count = static_cast<std::int64_t>(maxListedChannelEntries);
        const std::string lower = zanth::text::lowercased(url);
        const bool playlist = lower.find("list=") != std::string::npos || lower.find("/playlist") != std::string::npos;
        PlaylistMetadataInfo listing =
            playlist ? mediaAdapter.probePlaylistEnds(url, false, cookieBrowser, proxyURLString, count, stop)
                     : mediaAdapter.probePlaylist(url, false, cookieBrowser, proxyURLString, count, stop);
        std::vector<FeedSubscriptionEntry> entries;
        for (const auto& item : listing.entries) {
            if (item.isUnavailable) continue;
            entries.push_back({stableEntryID(item), item.title, item.urlString, false});
        }
        return planFeedCheck(std::move(entries), subscription);
    }

    HTTPRequest request;
    request.url = url;
    request.headers.set("User-Agent", std::string(userAgent));
    request.requestTimeout = std::chrono::seconds(20);
    request.resourceTimeout = std::chrono::seconds(35);
    request.proxyURLString = proxyURLString;
    // Servers compress feeds whether asked or not; the cap counts the decoded bytes.
    request.decodeContent = true;

    const CappedHTTPGetResult fetched = cappedHTTPGet(request, maxFeedBytes, stop);
    const int status = fetched.head.statusCode;
    if (status < 200 || status > 299) throw DownloadError::httpError(status, url);
    // Relative addresses are the answering server's: the address after redirects.
    FeedListing listing = parseFeedListing(fetched.body, fetched.head.url.empty() ? url : fetched.head.url,
                                           contentTypeCharset(fetched.head.header("Content-Type").value_or("")));
    if (listing.unreadableEncoding)
        throw FeedReadError(FeedReadError::Reason::unreadableEncoding, *listing.unreadableEncoding);
    if (listing.invalidText && listing.entries.empty())
        throw FeedReadError(FeedReadError::Reason::invalidText, *listing.invalidText);
    if (!listing.isFeed) throw FeedReadError(FeedReadError::Reason::notAFeed);
    // A feed that lists nothing yet (a new show) is a check with nothing new; one whose items are
    // all unreadable, or that stops at a fault before its first, is not.
    if (listing.entries.empty() && (listing.listsItems || listing.cutShort))
        throw FeedReadError(FeedReadError::Reason::noEntries);
    if (listing.entries.empty()) return emptyFeedCheck(subscription);
    // A body cut at the cap ends at a fault by design: its complete entries are what is read.
    const bool capped = fetched.body.size() >= maxFeedBytes;
    if (capped) listing.cutShort = false;
    const std::optional<std::string> invalidText = listing.invalidText;
    const bool cutShort = listing.cutShort;
    const std::string fault = listing.fault;
    FeedCheck check = planFeedCheck(std::move(listing), subscription);
    // Entries after the fault are never read: say so, and what the fault is.
    if (cutShort) {
        check.problem =
            FeedReadError::describe(FeedReadError::Reason::cutShort, fault, zanth::ZanthLanguage::current());
    }
    // Entries past the cap are never listed, so new ones there could never come: say so.
    if (capped) {
        const std::string megabytes = zanth::number::formatInteger(maxFeedBytes / (1024 * 1024));
        check.problem = zanth::zanthText(
            "The feed is larger than " + megabytes + " MB: only the entries in its first " + megabytes +
                " MB are read.",
            "Besleme " + megabytes + " MB'tan büyük: yalnızca ilk " + megabytes + " MB içindeki ögeler okunuyor.",
            zanth::ZanthLanguage::current());
    }
    // Entries after a byte that breaks the encoding are never read: say so, as the parse ended there.
    if (invalidText) {
        check.problem =
            FeedReadError::describe(FeedReadError::Reason::invalidText, *invalidText, zanth::ZanthLanguage::current());
    }
    return check;
}

FeedSubscriptionService::FeedReadError::FeedReadError(Reason reason, const std::string& encoding)
    : std::runtime_error(describe(reason, encoding, zanth::ZanthLanguage::current())), reason_(reason) {}

std::string FeedSubscriptionService::FeedReadError::describe(Reason reason, const std::string& encoding,
                                                             zanth::ZanthLanguage language) {
    switch (reason) {
        case Reason::notAFeed:
            return zanth::zanthText("The answer was not a feed.", "Yanıt bir besleme değildi.", language);
        case Reason::noEntries:
            return zanth::zanthText("The feed listed no entry that can be read.",
                                    "Besleme okunabilecek hiçbir öge listelemedi.", language);
        case Reason::cutShort:
            if (!encoding.empty())
                return zanth::zanthText("The feed could not be read to its end (" + encoding + ").",
                                        "Besleme sonuna kadar okunamadı (" + encoding + ").", language);
            return zanth::zanthText("The feed could not be read to its end.", "Besleme sonuna kadar okunamadı.",
                                    language);
        case Reason::unreadableEncoding:
            return zanth::zanthText("The feed is written in an encoding that cannot be read (" + encoding + ").",
                                    "Besleme okunamayan bir kodlamayla yazılmış (" + encoding + ").", language);
        case Reason::invalidText:
            return zanth::zanthText("The feed's text is not valid in its encoding (" + encoding + ").",
                                    "Beslemenin metni kendi kodlamasında (" + encoding + ") geçerli değil.", language);
    }
    return {};
}

SubscriptionCheckRegistry::Claim::Claim(Claim&& other) noexcept : owner_(other.owner_), id_(other.id_) {
    other.owner_ = nullptr;
}

SubscriptionCheckRegistry::Claim::~Claim() {
    if (owner_ != nullptr) owner_->release(id_);
}

std::optional<SubscriptionCheckRegistry::Claim> SubscriptionCheckRegistry::tryClaim(
    const zanth::ZanthUUID& subscriptionID) {
    std::lock_guard lock(lock_);
    if (!running_.insert(subscriptionID).second) return std::nullopt;
    return Claim(this, subscriptionID);
}

bool SubscriptionCheckRegistry::isChecking(const zanth::ZanthUUID& subscriptionID) const {
    std::lock_guard lock(lock_);
    return running_.contains(subscriptionID);
}

void SubscriptionCheckRegistry::release(const zanth::ZanthUUID& subscriptionID) {
    std::lock_guard lock(lock_);
    running_.erase(subscriptionID);
}

}  // namespace fetchwell
