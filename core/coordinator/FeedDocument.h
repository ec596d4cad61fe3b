#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fetchwell {

// One new entry of a followed source; returned to the coordinator, never stored.
struct FeedSubscriptionEntry {
    std::string id;  // the entry's stable id
    std::string title;
    std::string urlString;          // what to download
    bool isDirectDownload = false;  // a media file given by the feed: fetch it as a plain download

    friend bool operator==(const FeedSubscriptionEntry&, const FeedSubscriptionEntry&) = default;
};

namespace FeedSubscriptionService {

// In which order a feed lists its entries, as far as their dates tell.
enum class FeedOrder { newestFirst, oldestFirst, unknown };

// A feed's entries in document order, their dates, and their order as far as the dates tell.
struct FeedListing {
    std::vector<FeedSubscriptionEntry> entries;
    std::vector<std::optional<std::int64_t>> dates;  // one for each entry, seconds since 1970
    FeedOrder order = FeedOrder::unknown;
    bool isFeed = false;                            // an RSS, RDF or Atom document
    bool listsItems = false;                        // it lists an item or entry, readable or not
    bool cutShort = false;                          // the document stops at a fault
    std::string fault;                              // what the fault is and where, when cut short
    std::optional<std::string> unreadableEncoding;  // the declared encoding, when it cannot be read
    std::string channelIdentity;                    // the hash of the feed's own title and link, if it has them
    // The encoding the text is not valid in, when a byte that is no character in it ended the parse.
    std::optional<std::string> invalidText;
};

// RSS items and Atom entries in document order (CDATA text included), read in UTF-8, UTF-16,
// UTF-32, ASCII or any single-byte encoding under any of its common names (Latin-1 as windows-1252,
// as browsers read it): UTF-8 where a byte order mark says so, else the one the document declares,
// else `charset` (what the answer's Content-Type names), else what its first bytes show. White
// space, byte order marks and a server's text before the XML declaration are skipped. An entry's
// title is the whole text of its title, markup inside it included, else of its dc:title. Dates: RFC
// 822 and RFC 3339 and their common looser forms (no seconds, no time, a space for the "T", no
// zone: UTC). A parse error ends the parse: the entries completed before it are the result and
// `fault` says what it was. HTML's named entities (&nbsp;, &eacute;, ...) read as their characters,
// an unknown one as nothing; neither ends the parse. RSS, RDF and Atom elements are known by their
// namespace where the feed declares one (a prefixed "atom:entry" is an entry), else by their names
// as written. An entry's address is its enclosure, else its first link (an Atom link only with rel
// "alternate" or none, a text/html one over another); a second link element adds nothing, nor does
// anything inside an Atom entry's source element. A relative address is resolved against xml:base
// where given, else against `feedURL` (the address that answered); entries without a usable http(s)
// URL are skipped.
FeedListing parseFeedListing(std::string_view bytes, std::string_view feedURL = {}, std::string_view charset = {});
// The same entries in document order.
std::vector<FeedSubscriptionEntry> parseRSSOrAtomFeed(std::string_view bytes, std::string_view feedURL = {});

// The pieces joined by line breaks as a 48-bit hash (FNV-1a), never zero: how a subscription
// remembers an entry's keys and a feed's own title and link.
std::uint64_t feedKeyHash(std::initializer_list<std::string_view> pieces);
// The same hash as 12 hexadecimal digits.
std::string feedKeyHashText(std::initializer_list<std::string_view> pieces);

}  // namespace FeedSubscriptionService

}  // namespace fetchwell
