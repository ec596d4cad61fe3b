#include "core/coordinator/FeedSubscriptionService.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <iterator>
#include <optional>
#include <string>
#include <vector>
#include <set>
#include <unordered_set>
#include <utility>

#include <expat.h>

#include "core/http/CappedHTTPGet.h"
#include "core/model/DownloadError.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/net/CurlURL.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

using zanth::text::trimWhitespaceAndNewlines;

// The last component of the URL's path, decoded; "/" for the root.
std::string lastPathComponent(const std::string& url) {
    zanth::CurlURL parsed;
    if (!parsed.parse(url)) return "/";
    std::string path = parsed.part(CURLUPART_PATH, CURLU_URLDECODE).value_or("/");
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    return last.empty() ? "/" : last;
}

// Seconds since 1970 of "YYYY-MM-DD", optionally followed by "T" or a space and
// "HH:MM[:SS[.fraction]]", and by "Z", "±HH:MM", "±HHMM", "UTC" or "GMT" (no zone: UTC).
std::optional<std::int64_t> isoFeedDateSeconds(std::string_view t) {
    using namespace std::chrono;
    auto number = [t](std::size_t at, std::size_t length) -> std::optional<int> {
        if (at + length > t.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            if (t[i] < '0' || t[i] > '9') return std::nullopt;
            value = value * 10 + (t[i] - '0');
        }
        return value;
    };
    const auto year = number(0, 4);
    const auto month = number(5, 2);
    const auto day = number(8, 2);
    if (!year || !month || !day || t[4] != '-' || t[7] != '-') return std::nullopt;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::size_t at = 10;
    if (at + 1 < t.size() && (t[at] == 'T' || t[at] == 't' || t[at] == ' ') && t[at + 1] >= '0' && t[at + 1] <= '9') {
        const auto h = number(at + 1, 2);
        const auto m = number(at + 4, 2);
        if (!h || !m || t[at + 3] != ':') return std::nullopt;
        hour = *h;
        minute = *m;
        at += 6;
        if (at < t.size() && t[at] == ':') {
            const auto sec = number(at + 1, 2);
            if (!sec) return std::nullopt;
            second = *sec;
            at += 3;
            if (at < t.size() && (t[at] == '.' || t[at] == ',')) {
                while (++at < t.size() && t[at] >= '0' && t[at] <= '9') {}
            }
        }
    }
    while (at < t.size() && t[at] == ' ') ++at;
    std::int64_t offsetMinutes = 0;
    if (at < t.size()) {
        const std::string_view zone = t.substr(at);
        if (zone == "Z" || zone == "z" || zone == "UTC" || zone == "GMT") {
            at = t.size();
        } else if (zone[0] == '+' || zone[0] == '-') {
            const auto zoneHours = number(at + 1, 2);
            std::size_t minutesAt = at + 3;
            if (minutesAt < t.size() && t[minutesAt] == ':') ++minutesAt;
            const auto zoneMinutes = number(minutesAt, 2);
            if (!zoneHours || !zoneMinutes) return std::nullopt;
            offsetMinutes = *zoneHours * 60 + *zoneMinutes;
            if (zone[0] == '-') offsetMinutes = -offsetMinutes;
            at = minutesAt + 2;
        }
        if (at != t.size()) return std::nullopt;
    }
    const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const auto local = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
    return duration_cast<seconds>(local.time_since_epoch()).count() - offsetMinutes * 60;
}

// Seconds since 1970 of a feed's date: RFC 822 as RSS writes it ("Sat, 05 Dec 2026 10:00:00
// GMT", with a numeric or named zone; the time may be left out) or RFC 3339 as Atom writes it,
// with the looser forms above. Nothing for anything else.
std::optional<std::int64_t> feedDateSeconds(std::string_view text) {
    using namespace std::chrono;
    const std::string trimmed = trimWhitespaceAndNewlines(std::string(text));
    if (trimmed.size() >= 10 && trimmed[4] == '-') return isoFeedDateSeconds(trimmed);
    // RFC 822: [Day,] D Mon YYYY HH:MM[:SS] Zone
    std::string rest = trimmed;
    if (const auto comma = rest.find(','); comma != std::string::npos) rest = rest.substr(comma + 1);
    std::vector<std::string> words;
    for (std::size_t i = 0; i < rest.size();) {
        while (i < rest.size() && rest[i] == ' ') ++i;
        std::size_t end = i;
        while (end < rest.size() && rest[end] != ' ') ++end;
        if (end > i) words.push_back(rest.substr(i, end - i));
        i = end;
    }
    if (words.size() < 3) return std::nullopt;
    static constexpr std::string_view months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                  "jul", "aug", "sep", "oct", "nov", "dec"};
    const std::string monthWord = zanth::text::lowercased(words[1].substr(0, 3));
    const auto month = std::find(std::begin(months), std::end(months), monthWord);
    if (month == std::end(months)) return std::nullopt;
    int day = 0;
    int year = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    try {
        std::size_t used = 0;
        day = std::stoi(words[0], &used);
        if (used != words[0].size()) return std::nullopt;
        year = std::stoi(words[2], &used);
        if (used != words[2].size()) return std::nullopt;
        if (words[2].size() == 2) year += year < 50 ? 2000 : 1900;
        if (words.size() > 3 && words[3].find(':') != std::string::npos) {
            const std::string& clock = words[3];
            if (clock.size() < 5 || clock[2] != ':') return std::nullopt;
            hour = std::stoi(clock.substr(0, 2));
            minute = std::stoi(clock.substr(3, 2));
            if (clock.size() >= 8 && clock[5] == ':') second = std::stoi(clock.substr(6, 2));
            words.erase(words.begin() + 3);
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month - months + 1)),
                              std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    std::int64_t offsetMinutes = 0;
    if (words.size() > 3) {
        const std::string zone = zanth::text::lowercased(words[3]);
        if ((zone[0] == '+' || zone[0] == '-') && zone.size() == 5 &&
            std::all_of(zone.begin() + 1, zone.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            offsetMinutes = std::stoi(zone.substr(1, 2)) * 60 + std::stoi(zone.substr(3, 2));
            if (zone[0] == '-') offsetMinutes = -offsetMinutes;
        } else {
            static constexpr std::pair<std::string_view, int> named[] = {
                {"est", -5}, {"edt", -4}, {"cst", -6}, {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};
            for (const auto& [name, hours] : named) {
                if (zone == name) offsetMinutes = hours * 60;
            }
        }
    }
    const auto local = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
    return duration_cast<seconds>(local.time_since_epoch()).count() - offsetMinutes * 60;
}

// The feed parser's state for one parse.
struct RSSAtomXMLDelegate {
    std::vector<FeedSubscriptionEntry> entries;
    // Each entry's date, where it gives one: when it came out, else when it was last changed.
    std::vector<std::optional<std::int64_t>> dates;
    std::string currentPublished;
    std::string currentUpdated;
    bool insideItem = false;
    std::string currentTag;
    std::string currentTitle;
    std::string currentGUID;
    std::string currentLink;
    std::string currentEnclosureURL;

    static const char* attribute(const XML_Char** attributes, std::string_view name) {
        for (int i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2) {
            if (name == attributes[i]) return attributes[i + 1];
        }
        return nullptr;
    }

    void start(const char* rawName, const XML_Char** attributes) {
        currentTag = zanth::text::lowercased(rawName);
        if (currentTag == "item" || currentTag == "entry") {
            insideItem = true;
            currentTitle.clear();
            currentGUID.clear();
            currentLink.clear();
            currentEnclosureURL.clear();
            currentPublished.clear();
            currentUpdated.clear();
            return;
        }
        if (!insideItem) return;
        if (currentTag == "enclosure") {
            const char* url = attribute(attributes, "url");
            if (url != nullptr && *url != '\0') currentEnclosureURL = trimWhitespaceAndNewlines(url);
        } else if (currentTag == "media:content") {
            const char* url = attribute(attributes, "url");
            if (url != nullptr && *url != '\0' && currentEnclosureURL.empty()) {
                currentEnclosureURL = trimWhitespaceAndNewlines(url);
            }
        } else if (currentTag == "link") {
            const char* href = attribute(attributes, "href");
            if (href == nullptr || *href == '\0') return;
            const char* rel = attribute(attributes, "rel");
            std::string relation = rel != nullptr ? zanth::text::lowercased(rel) : std::string("alternate");
            if (relation == "enclosure") {
                currentEnclosureURL = trimWhitespaceAndNewlines(href);
            } else if (currentLink.empty()) {
                currentLink = trimWhitespaceAndNewlines(href);
            }
        }
    }

    // Text of CDATA sections arrives here too, so a title written as CDATA is read.
    void characters(std::string_view text) {
        if (!insideItem) return;
        if (currentTag == "title") {
            currentTitle += text;
        } else if (currentTag == "guid" || currentTag == "id") {
            currentGUID += text;
        } else if (currentTag == "link") {
            currentLink += text;
        } else if (currentTag == "pubdate" || currentTag == "published" || currentTag == "dc:date") {
            currentPublished += text;
        } else if (currentTag == "updated") {
            currentUpdated += text;
        }
    }

    void end(const char* rawName) {
        std::string name = zanth::text::lowercased(rawName);
        if (name != "item" && name != "entry") {
            currentTag.clear();
            return;
        }
        insideItem = false;
        const bool usesEnclosure = !currentEnclosureURL.empty();
        std::string candidate = trimWhitespaceAndNewlines(usesEnclosure ? currentEnclosureURL : currentLink);
        if (candidate.empty()) return;
        std::string url;
        try {
            url = SmartFolderRouter::validateHTTPURL(candidate);
        } catch (const std::exception&) {
            return;  // no fallback to the link when the enclosure is unusable
        }
        FeedSubscriptionEntry entry;
        entry.id = trimWhitespaceAndNewlines(currentGUID);
        if (entry.id.empty()) entry.id = url;
        entry.title = trimWhitespaceAndNewlines(currentTitle);
        if (entry.title.empty()) entry.title = lastPathComponent(url);
        entry.urlString = url;
        entry.isDirectDownload = usesEnclosure;
        entries.push_back(std::move(entry));
        std::optional<std::int64_t> date = feedDateSeconds(currentPublished);
        if (!date) date = feedDateSeconds(currentUpdated);
        dates.push_back(date);
        currentTag.clear();
    }
};

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** attributes) {
    static_cast<RSSAtomXMLDelegate*>(user)->start(name, attributes);
}
void XMLCALL onEnd(void* user, const XML_Char* name) { static_cast<RSSAtomXMLDelegate*>(user)->end(name); }
void XMLCALL onCharacters(void* user, const XML_Char* text, int length) {
    if (length > 0)
        static_cast<RSSAtomXMLDelegate*>(user)->characters(std::string_view(text, static_cast<std::size_t>(length)));
}

// An entry listed twice (same id, same address) counts once, at its older place; a newer entry
// that reuses an older one's id takes its address into its id, so neither hides the other.
void settleRepeatedIDs(std::vector<FeedSubscriptionEntry>& listedNewestFirst) {
    std::set<std::pair<std::string, std::string>> listed;
    std::unordered_set<std::string> ids;
    std::vector<FeedSubscriptionEntry> kept;
    kept.reserve(listedNewestFirst.size());
    for (auto it = listedNewestFirst.rbegin(); it != listedNewestFirst.rend(); ++it) {
        if (!listed.insert({it->id, it->urlString}).second) continue;
        if (!ids.insert(it->id).second) {
            it->id += "#" + it->urlString;
            while (!ids.insert(it->id).second) it->id += "#";
        }
        kept.push_back(std::move(*it));
    }
    std::reverse(kept.begin(), kept.end());
    listedNewestFirst = std::move(kept);
}

// A feed whose dates tell nothing may give a new entry the id of one read before, at either end.
// What the last check read spans from the read mark down to the entry listed last then; of two
// entries sharing an id, one inside that span and one outside, the one outside is the new one:
// it takes its address into its id, as settleRepeatedIDs would name it.
void settleRepeatedIDsAroundTheRead(std::vector<FeedSubscriptionEntry>& documentOrder,
                                    const FeedSubscription& subscription) {
    const std::optional<std::string>& mark = subscription.readThroughEntryID;
    const std::optional<std::string>& lastListed = subscription.lastListedEntryID;
    if (!mark || mark->empty() || !lastListed) return;
    auto at = [&documentOrder](const std::string& id, std::size_t from) {
        for (std::size_t i = from; i < documentOrder.size(); ++i) {
            if (documentOrder[i].id == id) return std::optional<std::size_t>(i);
        }
        return std::optional<std::size_t>();
    };
    const auto spanBegin = at(*mark, 0);
    const auto spanEnd = spanBegin ? at(*lastListed, *spanBegin) : std::nullopt;
    if (!spanEnd) return;
    std::unordered_set<std::string> ids;
    for (const auto& entry : documentOrder) ids.insert(entry.id);
    for (const std::string& id : std::vector<std::string>(ids.begin(), ids.end())) {
        std::set<std::string> insideURLs;
        std::set<std::string> outsideURLs;
        for (std::size_t i = 0; i < documentOrder.size(); ++i) {
            if (documentOrder[i].id != id) continue;
            (i >= *spanBegin && i <= *spanEnd ? insideURLs : outsideURLs).insert(documentOrder[i].urlString);
        }
        if (insideURLs.size() != 1 || outsideURLs.empty() || outsideURLs.contains(*insideURLs.begin())) continue;
        for (const std::string& url : outsideURLs) {
            std::string renamed = id + "#" + url;
            while (ids.contains(renamed)) renamed += "#";
            ids.insert(renamed);
            for (std::size_t i = 0; i < documentOrder.size(); ++i) {
                const bool outside = i < *spanBegin || i > *spanEnd;
                if (outside && documentOrder[i].id == id && documentOrder[i].urlString == url)
                    documentOrder[i].id = renamed;
            }
        }
    }
}

// Whether a feed whose dates tell nothing lists its newest entry last: unseen entries stand
// after the entry it listed last at the last check (they were added at its end), and none
// stands above what was read (the read mark, else the seen entries). Without that entry (a
// record from before it was kept, or a feed that no longer lists it) the read mark alone
// decides: unseen entries below it and none above.
bool unreadStandsBelowTheRead(const std::vector<FeedSubscriptionEntry>& documentOrder,
                              const FeedSubscription& subscription, const std::unordered_set<std::string>& seen) {
    auto positions = [&documentOrder](auto matches) {
        std::optional<std::pair<std::size_t, std::size_t>> found;  // first and last
        for (std::size_t i = 0; i < documentOrder.size(); ++i) {
            if (!matches(documentOrder[i].id)) continue;
            if (!found) found.emplace(i, i);
            found->second = i;
        }
        return found;
    };
    const std::optional<std::string>& mark = subscription.readThroughEntryID;
    auto read = positions([&mark](const std::string& id) { return mark && !mark->empty() && id == *mark; });
    const bool byMark = read.has_value();
    if (!read) read = positions([&seen](const std::string& id) { return seen.contains(id); });
    if (!read) return false;
    auto unseen = [&seen](const FeedSubscriptionEntry& entry) { return !seen.contains(entry.id); };
    const auto begin = documentOrder.begin();
    if (std::any_of(begin, begin + static_cast<std::ptrdiff_t>(read->second), unseen)) return false;
    const std::optional<std::string>& lastListed = subscription.lastListedEntryID;
    const auto last = positions([&lastListed](const std::string& id) { return lastListed && id == *lastListed; });
    std::size_t addedAfter = 0;
    if (last) {
        addedAfter = last->second;
    } else if (byMark) {
        addedAfter = read->first;
    } else {
        return false;
    }
    return std::any_of(begin + static_cast<std::ptrdiff_t>(addedAfter) + 1, documentOrder.end(), unseen);
}

// The probe names entries "<position>-<id>"; a channel's new upload shifts every position, so
// the seen list keeps the id alone, or an old video would come back as new after each upload.
std::string stableEntryID(const PlaylistEntryInfo& item) {
    const std::string prefix = zanth::number::formatInteger(item.index) + "-";
    if (item.id.size() > prefix.size() && item.id.starts_with(prefix)) return item.id.substr(prefix.size());
    return item.id;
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

FeedSubscriptionService::FeedListing FeedSubscriptionService::parseFeedListing(std::string_view bytes) {
    RSSAtomXMLDelegate delegate;
    XML_Parser parser = XML_ParserCreate(nullptr);  // no namespace processing: "media:content" as written
    if (parser == nullptr) return {};
    XML_SetUserData(parser, &delegate);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onCharacters);
    constexpr std::size_t kPiece = 1 << 20;
    std::size_t offset = 0;
    bool ok = true;
    do {
        const std::size_t length = std::min(kPiece, bytes.size() - offset);
        const bool last = offset + length == bytes.size();
        ok = XML_Parse(parser, bytes.data() + offset, static_cast<int>(length), last ? 1 : 0) == XML_STATUS_OK;
        offset += length;
    } while (ok && offset < bytes.size());
    XML_ParserFree(parser);
    // Most feeds list their newest entry first; the dates, where most of them agree, say so.
    std::optional<std::int64_t> previous;
    int climbing = 0;
    int falling = 0;
    for (const auto& date : delegate.dates) {
        if (!date) continue;
        if (previous && *date > *previous) ++climbing;
        if (previous && *date < *previous) ++falling;
        previous = date;
    }
    FeedListing listing;
    listing.entries = std::move(delegate.entries);
    if (climbing > falling) listing.order = FeedOrder::oldestFirst;
    if (falling > climbing) listing.order = FeedOrder::newestFirst;
    return listing;
}

std::vector<FeedSubscriptionEntry> FeedSubscriptionService::parseRSSOrAtomFeed(std::string_view bytes) {
    FeedListing listing = parseFeedListing(bytes);
    if (listing.order == FeedOrder::oldestFirst) std::reverse(listing.entries.begin(), listing.entries.end());
    return std::move(listing.entries);
}

FeedSubscriptionService::FeedCheck FeedSubscriptionService::planFeedCheck(
    std::vector<FeedSubscriptionEntry> listedNewestFirst, const FeedSubscription& subscription) {
    settleRepeatedIDs(listedNewestFirst);
    FeedCheck check;
    check.listedNewestFirst.reserve(listedNewestFirst.size());
    for (const auto& entry : listedNewestFirst) check.listedNewestFirst.push_back(entry.id);
    const std::vector<std::string>& listed = check.listedNewestFirst;
    const std::unordered_set<std::string> seen(subscription.seenEntryIDs.begin(), subscription.seenEntryIDs.end());

    // Where the read part of the listing begins: the mark, or without it (an older record, or
    // the marked entry taken down) the oldest listed id known as seen.
    std::optional<std::size_t> readFrom;
    if (subscription.readThroughEntryID && subscription.readThroughEntryID->empty()) {
        readFrom = listed.size();
    } else if (subscription.readThroughEntryID) {
        const auto it = std::find(listed.begin(), listed.end(), *subscription.readThroughEntryID);
        if (it != listed.end()) readFrom = static_cast<std::size_t>(it - listed.begin());
    }
    if (!readFrom) {
        for (std::size_t i = listed.size(); i-- > 0;) {
            if (seen.contains(listed[i])) {
                readFrom = i;
                break;
            }
        }
    }

    std::vector<FeedSubscriptionEntry> taken;
    if (!readFrom) {
        // Nothing listed was read before: a new subscription, or a source whose every entry
        // changed. Only the newest share is downloaded. A new subscription's back catalogue
        // counts as seen; one that has read before keeps what it read (its address may have
        // served another feed for a while), and the share it took marks where the next check
        // reads from.
        const std::size_t share = std::min(listedNewestFirst.size(), maxEntriesPerCheck);
        check.readFrom = share;
        const bool readBefore = subscription.readThroughEntryID.has_value() || !subscription.seenEntryIDs.empty();
        check.keepsReadMark = readBefore;
        const std::size_t keep = readBefore ? 0 : FeedSubscription::maxStoredSeenIDs - maxEntriesPerCheck;
        const std::size_t countedEnd = std::min(listedNewestFirst.size(), share + keep);
        for (std::size_t i = countedEnd; i-- > share;) check.countedAsSeen.push_back(listed[i]);
        taken.assign(std::make_move_iterator(listedNewestFirst.begin()),
                     std::make_move_iterator(listedNewestFirst.begin() + static_cast<std::ptrdiff_t>(share)));
    } else {
        // Entries taken above the mark must stay in the seen list until the mark passes them,
        // so the unread part is never longer than the list can hold beside a check's share.
        check.readFrom = std::min(*readFrom, FeedSubscription::maxStoredSeenIDs - maxEntriesPerCheck);
        for (std::size_t i = 0; i < check.readFrom && taken.size() < maxEntriesPerCheck; ++i) {
            if (!seen.contains(listed[i])) taken.push_back(std::move(listedNewestFirst[i]));
        }
    }
    // Queued oldest first, so a show's episodes wait in the order they came out.
    std::reverse(taken.begin(), taken.end());
    check.entries = std::move(taken);
    return check;
}

FeedSubscriptionService::FeedCheck FeedSubscriptionService::planFeedCheck(FeedListing listing,
                                                                          const FeedSubscription& subscription) {
    const std::unordered_set<std::string> seen(subscription.seenEntryIDs.begin(), subscription.seenEntryIDs.end());
    // An entry that took its address into its id at an earlier check keeps that id.
    for (auto& entry : listing.entries) {
        if (std::string named = entry.id + "#" + entry.urlString; seen.contains(named)) entry.id = std::move(named);
    }
    if (listing.order == FeedOrder::unknown) settleRepeatedIDsAroundTheRead(listing.entries, subscription);
    const bool oldestFirst =
        listing.order == FeedOrder::oldestFirst ||
        (listing.order == FeedOrder::unknown && unreadStandsBelowTheRead(listing.entries, subscription, seen));
    std::optional<std::string> lastListed;
    if (!listing.entries.empty()) lastListed = listing.entries.back().id;
    std::vector<FeedSubscriptionEntry> newestFirst = std::move(listing.entries);
    if (oldestFirst) std::reverse(newestFirst.begin(), newestFirst.end());
    settleRepeatedIDs(newestFirst);

    // Never less than the first entries in document order that are not seen, as long as the
    // seen list has forgotten nothing (a forgotten id would come again).
    std::vector<FeedSubscriptionEntry> firstListed;
    const bool readBefore = subscription.readThroughEntryID.has_value() || !subscription.seenEntryIDs.empty();
    if (readBefore && subscription.seenEntryIDs.size() < FeedSubscription::maxStoredSeenIDs) {
        const std::size_t share = std::min(newestFirst.size(), maxEntriesPerCheck);
        for (std::size_t n = 0; n < share; ++n) {
            const FeedSubscriptionEntry& entry = oldestFirst ? newestFirst[newestFirst.size() - 1 - n] : newestFirst[n];
            if (!seen.contains(entry.id)) firstListed.push_back(entry);
        }
    }

    FeedCheck check = planFeedCheck(std::move(newestFirst), subscription);
    // A listing that is not the subscription's own leaves its last entry as it was, like its mark.
    if (!check.keepsReadMark) check.lastListedID = std::move(lastListed);
    std::unordered_set<std::string> taken;
    for (const auto& entry : check.entries) taken.insert(entry.id);
    std::unordered_set<std::string> firstListedIDs;
    std::vector<FeedSubscriptionEntry> missed;
    for (auto& entry : firstListed) {
        firstListedIDs.insert(entry.id);
        if (!taken.contains(entry.id)) missed.push_back(std::move(entry));
    }
    // Still one check's share: the first listed stay, the newest of the rest wait for the next
    // check (unseen above the read part, where it reads them).
    std::size_t over = (missed.size() + check.entries.size()) > maxEntriesPerCheck
                           ? missed.size() + check.entries.size() - maxEntriesPerCheck
                           : 0;
    for (std::size_t i = check.entries.size(); i-- > 0 && over > 0;) {
        if (firstListedIDs.contains(check.entries[i].id)) continue;
        check.entries.erase(check.entries.begin() + static_cast<std::ptrdiff_t>(i));
        --over;
    }
    // They stand below the read part, so they are older: queued first.
    if (!oldestFirst) std::reverse(missed.begin(), missed.end());
    check.entries.insert(check.entries.begin(), std::make_move_iterator(missed.begin()),
                         std::make_move_iterator(missed.end()));
    // Listed oldest first, entries left for a later check stand after the read ones, like entries
    // added since: the entry listed last is the one before them, so the next check, even
    // without dates, still reads the feed as oldest first and takes them.
    if (oldestFirst && check.lastListedID) {
        std::unordered_set<std::string> readNow(seen);
        readNow.insert(check.countedAsSeen.begin(), check.countedAsSeen.end());
        for (const auto& entry : check.entries) readNow.insert(entry.id);
        const std::vector<std::string>& listed = check.listedNewestFirst;
        for (std::size_t i = std::min(check.readFrom, listed.size()); i-- > 0;) {
            if (readNow.contains(listed[i])) continue;
            if (i + 1 < listed.size()) check.lastListedID = listed[i + 1];
            break;
        }
    }
    return check;
}

std::optional<std::string> FeedSubscriptionService::readMarkAfterCheck(const FeedCheck& check,
                                                                       const std::vector<std::string>& seenNow) {
    if (check.keepsReadMark) return std::nullopt;
    const std::unordered_set<std::string> seen(seenNow.begin(), seenNow.end());
    std::size_t from = check.readFrom;
    while (from > 0 && seen.contains(check.listedNewestFirst[from - 1])) --from;
    if (from >= check.listedNewestFirst.size()) {
        if (check.readFrom == check.listedNewestFirst.size() && from > 0) return std::string();
        return std::nullopt;
    }
    return check.listedNewestFirst[from];
}

FeedSubscriptionService::FeedCheck FeedSubscriptionService::fetchNewEntries(
    const FeedSubscription& subscription, const MediaAdapterService& mediaAdapter,
    const std::optional<std::string>& proxyURLString, CookieBrowserSource cookieBrowser, std::stop_token stop) {
    const std::string url = SmartFolderRouter::validateHTTPURL(subscription.urlString);

    if (subscription.kind == SubscriptionSourceKind::youtubeChannelOrPlaylist) {
        // The listing goes through the configured proxy like every other request of a check.
        PlaylistMetadataInfo playlist = mediaAdapter.probePlaylist(
            url, false, cookieBrowser, proxyURLString, static_cast<std::int64_t>(maxListedChannelEntries), stop);
        std::vector<FeedSubscriptionEntry> entries;
        for (const auto& item : playlist.entries) {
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

    const CappedHTTPGetResult fetched = cappedHTTPGet(request, maxFeedBytes, stop);
    const int status = fetched.head.statusCode;
    if (status < 200 || status > 299) throw DownloadError::httpError(status, url);
    return planFeedCheck(parseFeedListing(fetched.body), subscription);
}

std::vector<std::string> FeedSubscriptionService::mergedSeenEntryIDs(const std::vector<std::string>& storedNow,
                                                                     const std::vector<std::string>& addedByThisCheck) {
    std::vector<std::string> merged = storedNow;
    std::unordered_set<std::string> present(storedNow.begin(), storedNow.end());
    for (const auto& id : addedByThisCheck) {
        if (present.insert(id).second) merged.push_back(id);
    }
    if (merged.size() > FeedSubscription::maxStoredSeenIDs) {
        merged.erase(merged.begin(),
                     merged.begin() + static_cast<std::ptrdiff_t>(merged.size() - FeedSubscription::maxStoredSeenIDs));
    }
    return merged;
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
