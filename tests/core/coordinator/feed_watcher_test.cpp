#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "core/coordinator/FeedMemoryFile.h"
#include "core/coordinator/FeedSubscriptionService.h"
#include "core/model/DownloadError.h"
#include "kit/platform/FileIO.h"
#include "tests/support/CompressedBody.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using FeedSubscriptionService::parseRSSOrAtomFeed;

// When every check in these tests runs: after every episode's date.
const std::chrono::system_clock::time_point checkTime = std::chrono::sys_days{std::chrono::January / 1 / 2035};

std::string rss(const std::string& items) {
    return "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:media=\"http://search.yahoo.com/mrss/\">"
           "<channel><title>Show</title><link>https://example.com/</link>" +
           items + "</channel></rss>";
}

// The same document as another show's feed: its own title and link.
std::string anotherShow(std::string document) {
    const std::string own = "<title>Show</title><link>https://example.com/</link>";
    document.replace(document.find(own), own.size(), "<title>Another show</title><link>https://other.example/</link>");
    return document;
}

// The same document as a feed without a title or link of its own.
std::string untitled(std::string document) {
    const std::string own = "<title>Show</title><link>https://example.com/</link>";
    document.replace(document.find(own), own.size(), "");
    return document;
}

// Newest first, as feeds list them: episode `count` leads.
std::string numberedItems(int count) {
    std::string items;
    for (int i = count; i >= 1; --i) {
        std::string n = std::to_string(i);
        items += "<item><title>Episode " + n + "</title><guid>ep-" + n +
                 "</guid><enclosure url=\"https://cdn.example.com/ep" + n + ".mp3\" type=\"audio/mpeg\"/></item>";
    }
    return items;
}

FeedSubscription feedSubscription(std::string url, std::vector<std::string> seen = {}) {
    FeedSubscription s;
    s.urlString = std::move(url);
    s.kind = SubscriptionSourceKind::rssPodcastFeed;
    s.seenEntryIDs = std::move(seen);
    return s;
}

TEST(FeedWatcher, DetectsTheKindFromTheAddress) {
    const std::vector<std::pair<std::string, SubscriptionSourceKind>> cases{
        {"https://example.com/show.XML", SubscriptionSourceKind::rssPodcastFeed},
        {"https://example.com/a.rss", SubscriptionSourceKind::rssPodcastFeed},
        {"https://example.com/a.atom", SubscriptionSourceKind::rssPodcastFeed},
        {"https://blog.example.com/Feed/", SubscriptionSourceKind::rssPodcastFeed},
        {"https://video.example.com/@RssLover", SubscriptionSourceKind::rssPodcastFeed},
        {"https://video.example.com/@mypodcasts", SubscriptionSourceKind::rssPodcastFeed},
        {"https://video.example.com/@channel/videos", SubscriptionSourceKind::youtubeChannelOrPlaylist},
        {"https://video.example.com/playlist?list=PL1", SubscriptionSourceKind::youtubeChannelOrPlaylist},
    };
    for (const auto& [url, kind] : cases) EXPECT_EQ(FeedSubscriptionService::detectKind(url), kind) << url;
}

// The parser over one table of documents: each gives the entries listed (document order), what
// stopped it, if anything, and the feed read with the charset its answer's Content-Type names.
TEST(FeedWatcher, ReadsEachDocumentsEntries) {
    using E = FeedSubscriptionEntry;
    const auto atom = [](const std::string& entries) {
        return "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>T</title><link href=\"https://example.com/\"/>" +
               entries + "</feed>";
    };
    const std::string four = rss(numberedItems(4));
    // The text in UTF-32, in either byte order.
    const auto utf32 = [](std::u32string_view text, bool bigEndian) {
        std::string bytes;
        for (const char32_t c : text) {
            for (int i = 0; i < 4; ++i) {
                const int shift = bigEndian ? 24 - 8 * i : 8 * i;
                bytes += static_cast<char>((c >> shift) & 0xFF);
            }
        }
        return bytes;
    };
    struct Row {
        std::string name;
        std::string document;
        std::vector<E> entries;
        std::string fault{};    // what the fault says, where the document stops at one
        std::string charset{};  // as the answer's Content-Type names it
    };
    const std::vector<Row> rows{
        {"an enclosure wins over the link and makes a direct download",
         rss("<item><title> Both </title><guid>g1</guid><link>https://example.com/p1</link>"
             "<enclosure url=\" https://cdn.example.com/1.mp3 \"/></item>"),
         {{"g1", "Both", "https://cdn.example.com/1.mp3", true}}},
        {"a link only: a page for the media tool",
         rss("<item><title>Page</title><guid>g2</guid><link>\n https://example.com/p2 \n</link></item>"),
         {{"g2", "Page", "https://example.com/p2", false}}},
        {"an enclosure that is not http(s) is skipped, even with a good link",
         rss("<item><title>Ftp</title><enclosure url=\"ftp://cdn.example.com/3.mp3\"/>"
             "<link>https://example.com/p3</link></item>"),
         {}},
        {"a CDATA title; no guid: the address is the id",
         rss("<item><title><![CDATA[Tom & Jerry <live>]]></title><enclosure url=\"https://cdn.example.com/a/4.mp3\"/>"
             "</item>"),
         {{"https://cdn.example.com/a/4.mp3", "Tom & Jerry <live>", "https://cdn.example.com/a/4.mp3", true}}},
        {"no title: the address's last path component, decoded",
         rss("<item><guid>g5</guid><enclosure url=\"https://cdn.example.com/a/my%20show.mp3?x=1\"/></item>"),
         {{"g5", "my show.mp3", "https://cdn.example.com/a/my%20show.mp3?x=1", true}}},
        {"the second enclosure wins; media:content after it does not replace it",
         rss("<item><guid>g6</guid><title>6</title><enclosure url=\"https://cdn.example.com/first.mp3\"/>"
             "<enclosure url=\"https://cdn.example.com/second.mp3\"/>"
             "<media:content url=\"https://cdn.example.com/m.mp4\"/></item>"),
         {{"g6", "6", "https://cdn.example.com/second.mp3", true}}},
        {"media:content alone is an enclosure",
         rss("<item><guid>g7</guid><title>7</title><media:content url=\"https://cdn.example.com/m7.mp4\"/></item>"),
         {{"g7", "7", "https://cdn.example.com/m7.mp4", true}}},
        {"nothing usable", rss("<item><title>Empty</title></item>"), {}},
        {"two link elements: the first address, not both glued together",
         rss("<item><guid>g8</guid><title>8</title><link>https://example.com/8</link>"
             "<link>https://mirror.example.com/8</link></item>"),
         {{"g8", "8", "https://example.com/8", false}}},
        {"atom: a link without rel is the alternate; a related one is not the entry",
         atom("<entry><title type=\"html\">One</title><id>urn:1</id><link href=\"https://example.com/1\"/>"
              "<link rel=\"related\" href=\"https://example.com/other\"/></entry>"),
         {{"urn:1", "One", "https://example.com/1", false}}},
        {"atom: an enclosure link makes a direct download",
         atom("<entry><title>Two</title><id>urn:2</id><link rel=\"alternate\" href=\"https://example.com/2\"/>"
              "<link rel=\"Enclosure\" href=\"https://cdn.example.com/2.m4a\"/></entry>"),
         {{"urn:2", "Two", "https://cdn.example.com/2.m4a", true}}},
        {"atom: the alternate link, not a replies link listed first",
         atom("<entry><title>Three</title><id>urn:3</id>"
              "<link rel=\"replies\" href=\"https://example.com/3/comments.xml\"/>"
              "<link rel=\"edit\" href=\"https://example.com/3/edit\"/>"
              "<link href=\"https://example.com/3\"/></entry>"),
         {{"urn:3", "Three", "https://example.com/3", false}}},
        {"atom: only links of other kinds: no address",
         atom("<entry><title>Four</title><id>urn:4</id><link rel=\"self\" href=\"https://example.com/4.xml\"/>"
              "</entry>"),
         {}},
        {"atom: the source element adds nothing to the entry's title or id",
         atom("<entry><id>urn:5</id><source><id>urn:feed</id><title>Origin</title>"
              "<link href=\"https://origin.example/\"/></source><title>Five</title>"
              "<link href=\"https://example.com/5\"/></entry>"),
         {{"urn:5", "Five", "https://example.com/5", false}}},
        {"HTML entities in a title and description read as their characters",
         rss("<item><guid>g9</guid><title>Caf&eacute;&nbsp;talk &mdash; part&hellip;</title>"
             "<description>A&nbsp;b &copy; &unknownthing; c</description>"
             "<enclosure url=\"https://cdn.example.com/9.mp3\"/></item>"
             "<item><guid>g10</guid><title>Next</title><enclosure url=\"https://cdn.example.com/10.mp3\"/></item>"),
         {{"g9", "Caf\xC3\xA9\xC2\xA0talk \xE2\x80\x94 part\xE2\x80\xA6", "https://cdn.example.com/9.mp3", true},
          {"g10", "Next", "https://cdn.example.com/10.mp3", true}}},
        {"a raw ampersand: the entries before it, and where it is",
         rss("<item><guid>g11</guid><title>Fine</title><enclosure url=\"https://cdn.example.com/11.mp3\"/></item>"
             "<item><guid>g12</guid><title>Q & A</title><enclosure url=\"https://cdn.example.com/12.mp3\"/></item>"),
         {{"g11", "Fine", "https://cdn.example.com/11.mp3", true}},
         "line 1: not well-formed"},
        {"cut short: the items completed before the fault",
         four.substr(0, four.find("<item>", four.find("ep2.mp3")) + 14),
         {{"ep-4", "Episode 4", "https://cdn.example.com/ep4.mp3", true},
          {"ep-3", "Episode 3", "https://cdn.example.com/ep3.mp3", true},
          {"ep-2", "Episode 2", "https://cdn.example.com/ep2.mp3", true}},
         "line 1: "},
        {"junk after the document's end leaves every entry read",
         rss(numberedItems(1)) + "<junk/>",
         {{"ep-1", "Episode 1", "https://cdn.example.com/ep1.mp3", true}}},
        {"a windows-1252 feed named so only by its Content-Type",
         "<rss><channel><item><guid>g13</guid><title>Caf\xE9 \x93quoted\x94</title>"
         "<enclosure url=\"https://cdn.example.com/13.mp3\"/></item></channel></rss>",
         {{"g13", "Caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D", "https://cdn.example.com/13.mp3", true}},
         "",
         "windows-1252"},
        {"the declaration wins over the Content-Type",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss><channel><item><guid>g14</guid><title>Caf\xC3\xA9</title>"
         "<enclosure url=\"https://cdn.example.com/14.mp3\"/></item></channel></rss>",
         {{"g14", "Caf\xC3\xA9", "https://cdn.example.com/14.mp3", true}},
         "",
         "ISO-8859-1"},
        {"a UTF-8 byte order mark wins over a declaration naming another encoding",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel><item><guid>g15</guid>"
         "<title>Caf\xC3\xA9</title><enclosure url=\"https://cdn.example.com/15.mp3\"/></item></channel></rss>",
         {{"g15", "Caf\xC3\xA9", "https://cdn.example.com/15.mp3", true}}},
        {"a UTF-8 byte order mark wins over the Content-Type",
         "\xEF\xBB\xBF<rss><channel><item><guid>g16</guid><title>Caf\xC3\xA9</title>"
         "<enclosure url=\"https://cdn.example.com/16.mp3\"/></item></channel></rss>",
         {{"g16", "Caf\xC3\xA9", "https://cdn.example.com/16.mp3", true}},
         "",
         "windows-1252"},
        {"an ISO-8859-1 label reads windows-1252's quotes; bytes that code page lacks stay Latin-1's",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel><item><guid>g17</guid>"
         "<title>\x93"
         "Caf\xE9\x94 \x80 \x81</title><enclosure url=\"https://cdn.example.com/17.mp3\"/></item>"
         "</channel></rss>",
         {{"g17",
           "\xE2\x80\x9C"
           "Caf\xC3\xA9\xE2\x80\x9D \xE2\x82\xAC \xC2\x81",
           "https://cdn.example.com/17.mp3", true}}},
        {"an ISO-8859-1 Content-Type reads windows-1252's quotes",
         "<rss><channel><item><guid>g18</guid><title>\x93Q\x94</title>"
         "<enclosure url=\"https://cdn.example.com/18.mp3\"/></item></channel></rss>",
         {{"g18", "\xE2\x80\x9CQ\xE2\x80\x9D", "https://cdn.example.com/18.mp3", true}},
         "",
         "iso-8859-1"},
        {"a server's warning before the XML declaration",
         "<br />\n<b>Warning</b>:  Undefined variable $x in <b>/srv/feed.php</b> on line <b>3</b><br />\n"
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>" +
             rss(numberedItems(1)).substr(std::string("<?xml version=\"1.0\"?>").size()),
         {{"ep-1", "Episode 1", "https://cdn.example.com/ep1.mp3", true}}},
        {"UTF-32, little end first with its byte order mark",
         utf32(U"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-32\"?><rss><channel><item><guid>g19</guid>"
               U"<title>Caf\u00E9 \U0001F3A7</title><enclosure url=\"https://cdn.example.com/19.mp3\"/></item>"
               U"</channel></rss>",
               false),
         {{"g19", "Caf\xC3\xA9 \xF0\x9F\x8E\xA7", "https://cdn.example.com/19.mp3", true}}},
        {"UTF-32, big end first without a byte order mark",
         utf32(U"<rss><channel><item><guid>g20</guid><title>\u0130</title>"
               U"<enclosure url=\"https://cdn.example.com/20.mp3\"/></item></channel></rss>",
               true),
         {{"g20", "\xC4\xB0", "https://cdn.example.com/20.mp3", true}}},
        {"markup inside a title keeps the title's whole text",
         rss("<item><guid>g21</guid><title>Ep <b>two</b> live</title>"
             "<enclosure url=\"https://cdn.example.com/21.mp3\"/></item>"),
         {{"g21", "Ep two live", "https://cdn.example.com/21.mp3", true}}},
        {"atom: an XHTML title",
         atom("<entry><id>urn:22</id><title type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\">Ep "
              "<i>three</i>!</div></title><link href=\"https://example.com/22\"/></entry>"),
         {{"urn:22", "Ep three!", "https://example.com/22", false}}},
        {"atom: of two alternate links the text/html one",
         atom("<entry><title>Six</title><id>urn:6</id>"
              "<link rel=\"alternate\" type=\"application/json\" href=\"https://example.com/6.json\"/>"
              "<link rel=\"alternate\" type=\"text/html; charset=utf-8\" href=\"https://example.com/6\"/></entry>"),
         {{"urn:6", "Six", "https://example.com/6", false}}},
        {"atom: a text/html alternate listed first stays",
         atom("<entry><title>Seven</title><id>urn:7</id>"
              "<link rel=\"alternate\" type=\"text/html\" href=\"https://example.com/7\"/>"
              "<link rel=\"alternate\" type=\"application/json\" href=\"https://example.com/7.json\"/></entry>"),
         {{"urn:7", "Seven", "https://example.com/7", false}}},
        {"dc:title where there is no title",
         rss("<item><guid>g23</guid><dc:title>Dublin</dc:title><enclosure url=\"https://cdn.example.com/23.mp3\"/>"
             "</item><item><guid>g24</guid><dc:title>Not this</dc:title><title>This</title>"
             "<enclosure url=\"https://cdn.example.com/24.mp3\"/></item>"),
         {{"g23", "Dublin", "https://cdn.example.com/23.mp3", true},
          {"g24", "This", "https://cdn.example.com/24.mp3", true}}},
        {"empty", "", {}, "line 1: "},
        {"not XML at all", "not xml at all", {}, "line 1: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto listing = FeedSubscriptionService::parseFeedListing(row.document, {}, row.charset);
        EXPECT_EQ(listing.entries, row.entries);
        EXPECT_EQ(listing.cutShort, !row.fault.empty());
        EXPECT_TRUE(listing.fault.starts_with(row.fault)) << listing.fault;
    }
}

// A feed is known by its own title and link, whatever its entries are; not by an entry's.
TEST(FeedWatcher, AFeedIsKnownByItsOwnTitleAndLink) {
    const std::string item = "<item><title>Ep</title><link>https://example.com/ep</link></item>";
    const auto identity = [](const std::string& document) {
        return FeedSubscriptionService::parseFeedListing(document).channelIdentity;
    };
    const std::string show =
        identity("<rss><channel><title>Show</title><link>https://example.com/</link>" + item + "</channel></rss>");
    EXPECT_FALSE(show.empty());
    struct Row {
        std::string document;
        bool sameShow;
    };
    const std::vector<Row> rows{
        {"<rss><channel><link>https://example.com/</link><title> Show </title><image><title>Logo</title></image>"
         "<item><title>Other</title><link>https://example.com/2</link></item></channel></rss>",
         true},
        {"<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Show</title><link rel=\"self\" href=\"https://x/\"/>"
         "<link href=\"https://example.com/\"/><entry><title>E</title><link href=\"https://example.com/1\"/></entry>"
         "</feed>",
         true},
        {"<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns=\"http://purl.org/rss/1.0/\">"
         "<channel><title>Show</title><link>https://example.com/</link></channel>" +
             item + "</rdf:RDF>",
         true},
        {"<rss><channel><title>Show</title><link>http://EXAMPLE.com</link>" + item + "</channel></rss>", true},
        {"<rss><channel><title>Another show</title><link>https://example.com/</link>" + item + "</channel></rss>",
         false},
        {"<rss><channel><title>Show</title><link>https://other.example/</link>" + item + "</channel></rss>", false},
    };
    for (const Row& row : rows) EXPECT_EQ(identity(row.document) == show, row.sameShow) << row.document;
    // Without a title or link of its own a feed is not known this way; an entry's title is not the feed's.
    EXPECT_TRUE(identity("<rss><channel>" + item + "</channel></rss>").empty());
}

// The dates tell which end of a feed is its newest; the entries stay in document order.
TEST(FeedWatcher, TheDatesTellWhichEndOfAFeedIsItsNewest) {
    auto item = [](const std::string& id, const std::string& dateTag) {
        return "<item><guid>" + id + "</guid>" + dateTag + "<enclosure url=\"https://cdn.example.com/" + id +
               ".mp3\"/></item>";
    };
    auto atomEntry = [](const std::string& id, const std::string& dateTag) {
        return "<entry><id>" + id + "</id>" + dateTag + "<link href=\"https://example.com/" + id + "\"/></entry>";
    };
    auto atom = [](const std::string& entries) {
        return "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>T</title>" + entries + "</feed>";
    };
    struct Case {
        const char* name;
        std::string feed;
        FeedSubscriptionService::FeedOrder order;
    };
    const std::vector<Case> cases{
        {"newest first stays",
         rss(item("c", "<pubDate>Thu, 03 Dec 2026 08:00:00 GMT</pubDate>") +
             item("b", "<pubDate>Wed, 02 Dec 2026 08:00:00 +0000</pubDate>") +
             item("a", "<pubDate>Tue, 01 Dec 2026 08:00:00 GMT</pubDate>")),
         FeedSubscriptionService::FeedOrder::newestFirst},
        // Zones count: 09:00 EST is 14:00 GMT, after 13:00 GMT.
        {"newest last",
         rss(item("a", "<pubDate>Tue, 01 Dec 2026 08:00:00 GMT</pubDate>") +
             item("b", "<pubDate>01 Dec 2026 13:00 +0000</pubDate>") +
             item("c", "<pubDate>Tue, 1 Dec 2026 09:00:00 EST</pubDate>")),
         FeedSubscriptionService::FeedOrder::oldestFirst},
        {"one out of place does not turn a newest-first feed",
         rss(item("d", "<pubDate>Fri, 04 Dec 2026 08:00:00 GMT</pubDate>") +
             item("a", "<pubDate>Tue, 01 Dec 2026 08:00:00 GMT</pubDate>") +
             item("c", "<pubDate>Thu, 03 Dec 2026 08:00:00 GMT</pubDate>") +
             item("b", "<pubDate>Wed, 02 Dec 2026 08:00:00 GMT</pubDate>")),
         FeedSubscriptionService::FeedOrder::newestFirst},
        {"no dates: as listed", rss(item("a", "") + item("b", "") + item("c", "")),
         FeedSubscriptionService::FeedOrder::unknown},
        {"dates that cannot be read: as listed",
         rss(item("a", "<pubDate>yesterday</pubDate>") + item("b", "<pubDate>32 Foo 2026</pubDate>")),
         FeedSubscriptionService::FeedOrder::unknown},
        {"atom newest last, with fractions and offsets",
         atom(atomEntry("a", "<published>2026-12-01T08:00:00.250Z</published>") +
              atomEntry("b", "<published>2026-12-01T10:00:00+01:00</published>") +
              atomEntry("c", "<updated>2026-12-02T08:00:00Z</updated>")),
         FeedSubscriptionService::FeedOrder::oldestFirst},
        {"atom newest first stays",
         atom(atomEntry("b", "<updated>2026-12-02T08:00:00Z</updated>") +
              atomEntry("a", "<updated>2026-12-01T08:00:00Z</updated>")),
         FeedSubscriptionService::FeedOrder::newestFirst},
    };
    for (const Case& c : cases) {
        const FeedSubscriptionService::FeedListing listing = FeedSubscriptionService::parseFeedListing(c.feed);
        EXPECT_EQ(listing.order, c.order) << c.name;
        std::vector<std::string> listed;
        for (const auto& entry : listing.entries) listed.push_back(entry.id);
        std::vector<std::string> parsed;
        for (const auto& entry : parseRSSOrAtomFeed(c.feed)) parsed.push_back(entry.id);
        EXPECT_EQ(parsed, listed) << c.name << ": the parser alone keeps document order";
    }
}

class FeedFetchTest : public ::testing::Test {
protected:
    test::TestHttpServer server;
    MediaAdapterService adapter{[] { return std::optional<fs::path>(); }, [] { return std::optional<fs::path>(); },
                                [] { return std::optional<JSRuntimeInfo>(); }};
};

TEST_F(FeedFetchTest, TakesUnseenItemsAboveWhatWasReadNewestFirstWithItsOwnUserAgent) {
    server.setHandler("/feed.xml", [](const test::HttpRequest&) {
        return test::HttpResponse::text(200, rss(numberedItems(40)), "application/rss+xml");
    });
    // An older record without a read mark: read up to its oldest listed seen id, "ep-2".
    auto subscription = feedSubscription(server.url("/feed.xml"), {"ep-2", "ep-9", "ep-30"});
    auto check =
        FeedSubscriptionService::fetchNewEntries(subscription, adapter, std::nullopt, CookieBrowserSource::chrome);
    ASSERT_EQ(check.entries.size(), 15u);
    EXPECT_EQ(check.entries.front().id, "ep-40");  // queued as the feed lists them
    EXPECT_EQ(check.entries[5].id, "ep-35");
    EXPECT_EQ(check.entries.back().id, "ep-25");
    EXPECT_TRUE(check.entries.front().isDirectDownload);
    auto requests = server.requestsFor("/feed.xml");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request.header("User-Agent"), "Fetchwell/1.6 (Podcast/RSS Watcher)");

    // The rest come at the next checks, 15 at a time, as the coordinator stores them; none is
    // skipped and "ep-1", below what was read, never comes.
    std::vector<std::string> taken;
    for (int check_ = 0; check_ < 4 && !check.entries.empty(); ++check_) {
        std::vector<std::string> added;
        for (const auto& e : check.entries) {
            added.push_back(e.id);
            taken.push_back(e.id);
        }
        FeedSubscriptionService::recordCheck(subscription, check, added, checkTime);
        check =
            FeedSubscriptionService::fetchNewEntries(subscription, adapter, std::nullopt, CookieBrowserSource::chrome);
        EXPECT_LE(check.entries.size(), 15u);
    }
    EXPECT_TRUE(check.entries.empty());
    // Checks of ep-25...40, then the oldest left first: ep-3...18 (but the seen ep-9), ep-19...24,
    // the last queued as listed, ep-24 down to ep-19: every one not seen, none twice.
    const std::set<std::string> distinct(taken.begin(), taken.end());
    EXPECT_EQ(taken.size(), 36u);
    EXPECT_EQ(distinct.size(), 36u);
    EXPECT_TRUE(distinct.contains("ep-3"));
    EXPECT_FALSE(distinct.contains("ep-1"));
    EXPECT_EQ(taken.back(), "ep-19");
    // The record's ids are in its memory now.
    EXPECT_TRUE(subscription.seenEntryIDs.empty());
}

// A feed that lists its newest item last: a new subscription takes the newest, and items added
// at the end later are taken at the next check.
TEST_F(FeedFetchTest, AFeedListingItsNewestLastIsReadFromItsNewestItem) {
    std::atomic<int> listed{30};
    server.setHandler("/oldest-first.xml", [&listed](const test::HttpRequest&) {
        std::string items;
        for (int i = 1; i <= listed.load(); ++i) {
            const std::string n = std::to_string(i);
            const std::string date = std::to_string(i <= 30 ? i : i - 30) + (i <= 30 ? " Nov" : " Dec");
            items += "<item><guid>ep-" + n + "</guid><pubDate>" + date +
                     " 2026 10:00:00 GMT</pubDate><enclosure url=\"https://cdn.example.com/ep" + n + ".mp3\"/></item>";
        }
        return test::HttpResponse::text(200, rss(items), "application/rss+xml");
    });
    auto subscription = feedSubscription(server.url("/oldest-first.xml"));
    auto check =
        FeedSubscriptionService::fetchNewEntries(subscription, adapter, std::nullopt, CookieBrowserSource::chrome);
    ASSERT_EQ(check.entries.size(), 15u);
    EXPECT_EQ(check.entries.front().id, "ep-16");
    EXPECT_EQ(check.entries.back().id, "ep-30");

    std::vector<std::string> added;
    for (const auto& e : check.entries) added.push_back(e.id);
    FeedSubscriptionService::recordCheck(subscription, check, added, checkTime);
    listed = 33;
    check = FeedSubscriptionService::fetchNewEntries(subscription, adapter, std::nullopt, CookieBrowserSource::chrome);
    std::vector<std::string> ids;
    for (const auto& e : check.entries) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"ep-31", "ep-32", "ep-33"}));
}

TEST_F(FeedFetchTest, ErrorsAreThrown) {
    try {
        FeedSubscriptionService::fetchNewEntries(feedSubscription(server.url("/missing.xml")), adapter, std::nullopt,
                                                 CookieBrowserSource::chrome);
        FAIL() << "no error";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::httpError);
        EXPECT_NE(std::string(error.what()).find("404"), std::string::npos);
    }
    for (std::string bad : {"ftp://example.com/feed.xml", "not a url", "  "}) {
        EXPECT_THROW(FeedSubscriptionService::fetchNewEntries(feedSubscription(bad), adapter, std::nullopt,
                                                              CookieBrowserSource::chrome),
                     DownloadError)
            << bad;
    }
    // A channel without the media tool: the adapter's error.
    FeedSubscription channel;
    channel.urlString = "https://video.example.com/@someone";
    try {
        FeedSubscriptionService::fetchNewEntries(channel, adapter, std::nullopt, CookieBrowserSource::chrome);
        FAIL() << "no error";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::ytDlpNotInstalled);
    }
}

TEST_F(FeedFetchTest, FeedChecksGoThroughTheConfiguredProxy) {
    // The test server stands in for an HTTP proxy: it receives the absolute feed address.
    server.setFallbackHandler([](const test::HttpRequest& request) {
        if (request.target != "http://feeds.example.invalid/show.rss") return test::HttpResponse::text(502, "no");
        return test::HttpResponse::text(200, rss(numberedItems(2)));
    });
    auto check = FeedSubscriptionService::fetchNewEntries(feedSubscription("http://feeds.example.invalid/show.rss"),
                                                          adapter, server.url("/"), CookieBrowserSource::chrome);
    EXPECT_EQ(check.entries.size(), 2u);
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(FeedFetchTest, ChannelsAreListedByThePlaylistProbeThroughTheProxyWithStableIDs) {
    fs::path dir = test::makeTempDir("tool");
    fs::path tool = dir / "yt-dlp";
    test::writeScript(
        tool, "printf '%s\\n' \"$@\" > '" + (dir / "args").string() +
                  "'\n"
                  "echo '{\"title\":\"Chan\",\"webpage_url\":\"https://video.example.com/@c\",\"entries\":["
                  "{\"id\":\"new1\",\"title\":\"Newest\",\"url\":\"https://video.example.com/watch?v=new1\"},"
                  "{\"id\":\"gone\",\"title\":\"[Private video]\",\"url\":\"https://video.example.com/watch?v=gone\"},"
                  "{\"id\":\"old1\",\"title\":\"Older\",\"url\":\"https://video.example.com/watch?v=old1\"}]}'\n");
    MediaAdapterService withTool{[tool] { return std::optional<fs::path>(tool); },
                                 [] { return std::optional<fs::path>(); },
                                 [] { return std::optional<JSRuntimeInfo>(); }};
    FeedSubscription channel;
    channel.urlString = "https://video.example.com/@c";
    channel.seenEntryIDs = {"old1"};  // seen when it was the newest, at another position
    auto check = FeedSubscriptionService::fetchNewEntries(channel, withTool, std::string("http://127.0.0.1:3128"),
                                                          CookieBrowserSource::chrome);
    ASSERT_EQ(check.entries.size(), 1u);
    EXPECT_EQ(check.entries[0],
              (FeedSubscriptionEntry{"new1", "Newest", "https://video.example.com/watch?v=new1", false}));
    std::string args = test::readFile(dir / "args");
    EXPECT_NE(args.find("--proxy\nhttp://127.0.0.1:3128\n"), std::string::npos) << args;
    // Deeper than one check's share, so a busy channel's uploads wait instead of falling out.
    EXPECT_NE(args.find("--playlist-end\n60\n"), std::string::npos) << args;
    // A playlist is listed by both ends: what it adds at its end comes however long it is.
    channel.urlString = "https://video.example.com/playlist?list=PL1";
    FeedSubscriptionService::fetchNewEntries(channel, withTool, std::nullopt, CookieBrowserSource::chrome);
    args = test::readFile(dir / "args");
    EXPECT_NE(args.find("--playlist-items\n1:60,-60:\n"), std::string::npos) << args;
}

// Channel entries without ids of their own keep one id as uploads shift their positions: their
// address, else (an address made from the position) their title.
TEST_F(FeedFetchTest, ChannelEntriesWithoutIDsKeepTheirIDAcrossUploads) {
    const fs::path dir = test::makeTempDir("tool");
    const fs::path tool = dir / "yt-dlp";
    const fs::path listing = dir / "listing.json";
    test::writeScript(tool, "cat '" + listing.string() + "'\n");
    MediaAdapterService withTool{[tool] { return std::optional<fs::path>(tool); },
                                 [] { return std::optional<fs::path>(); },
                                 [] { return std::optional<JSRuntimeInfo>(); }};
    auto entry = [](const std::string& name) {
        return "{\"title\":\"" + name + "\",\"url\":\"https://video.example.com/watch?v=" + name + "\"}";
    };
    auto untitledPage = [](const std::string& name) {  // no id, no address: one made from the position
        return "{\"title\":\"" + name + "\",\"ie_key\":\"Youtube\"}";
    };
    auto channelOf = [](const std::vector<std::string>& entries) {
        std::string joined;
        for (const auto& e : entries) joined += (joined.empty() ? "" : ",") + e;
        return "{\"title\":\"Chan\",\"webpage_url\":\"https://video.example.com/@c\",\"entries\":[" + joined + "]}";
    };
    FeedSubscription channel;
    channel.urlString = "https://video.example.com/@c";
    std::vector<std::vector<std::string>> checks{
        {entry("a"), untitledPage("Talk")},
        {entry("b"), untitledPage("Show"), entry("a"), untitledPage("Talk")},
        {entry("b"), untitledPage("Show"), entry("a"), untitledPage("Talk")},
    };
    std::vector<std::vector<std::string>> taken;
    for (const auto& listed : checks) {
        test::writeFile(listing, channelOf(listed));
        const auto check =
            FeedSubscriptionService::fetchNewEntries(channel, withTool, std::nullopt, CookieBrowserSource::chrome);
        std::vector<std::string> titles;
        std::vector<std::string> added;
        for (const auto& e : check.entries) {
            titles.push_back(e.title);
            added.push_back(e.id);
        }
        taken.push_back(titles);
        FeedSubscriptionService::recordCheck(channel, check, added, checkTime);
    }
    EXPECT_EQ(taken, (std::vector<std::vector<std::string>>{{"a", "Talk"}, {"b", "Show"}, {}}));
}

// A channel's entries keep the platform's ids: an upload titled like one no longer listed, at
// the same page path, is another upload.
TEST(FeedWatcher, AChannelUploadTitledLikeAnEarlierOneIsNew) {
    FeedSubscription channel;
    auto check = FeedSubscriptionService::planFeedCheck(
        std::vector<FeedSubscriptionEntry>{{"a", "Live", "https://video.example.com/watch?v=a", false}}, channel);
    FeedSubscriptionService::recordCheck(channel, check, {"a"}, checkTime);
    check = FeedSubscriptionService::planFeedCheck(
        std::vector<FeedSubscriptionEntry>{{"b", "Live", "https://video.example.com/watch?v=b", false}}, channel);
    ASSERT_EQ(check.entries.size(), 1u);
    EXPECT_EQ(check.entries[0].id, "b");
}

// A channel or playlist in the order the media tool lists it (a playlist: its first entries,
// then its last): videos added at either end come, once, however many it lists.
TEST(FeedWatcher, AChannelOrPlaylistYieldsWhatItAddsAtEitherEnd) {
    auto videos = [](std::vector<int> numbers) {
        std::vector<FeedSubscriptionEntry> listed;
        for (int n : numbers) {
            const std::string id = "v" + std::to_string(n);
            listed.push_back({id, "Video " + std::to_string(n), "https://video.example.com/watch?v=" + id, false});
        }
        return listed;
    };
    auto up = [](int first, int last) {
        std::vector<int> numbers;
        for (int n = first; n <= last; ++n) numbers.push_back(n);
        return numbers;
    };
    auto down = [&up](int first, int last) {
        std::vector<int> numbers = up(last, first);
        std::reverse(numbers.begin(), numbers.end());
        return numbers;
    };
    auto both = [](std::vector<int> a, const std::vector<int>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Row {
        std::string name;
        std::vector<std::vector<int>> listings;
        std::vector<int> taken;  // in any order
    };
    const std::vector<Row> rows{
        {"a channel adding at its top", {down(30, 1), down(33, 1), down(33, 1)}, up(16, 33)},
        {"a course adding at its end", {up(1, 30), up(1, 35), up(1, 35), up(1, 40)}, both(up(1, 15), up(31, 40))},
        {"a course adding 20 at once at its end", {up(1, 40), up(1, 60), up(1, 60)}, both(up(1, 15), up(41, 60))},
        {"a playlist longer than one listing, by both ends",
         {both(up(1, 60), up(141, 200)), both(up(1, 60), up(146, 205)), both(up(1, 60), up(147, 206))},
         both(up(1, 15), up(201, 206))},
        // Sharing nothing, a channel uploaded more than it lists: the oldest go first, before they
        // leave the listing, and the rest come with the next checks.
        {"a channel whose every video was replaced", {down(20, 1), down(120, 101)}, both(up(6, 20), up(101, 115))},
        {"a channel uploading more than one listing shows",
         {down(20, 1), down(80, 21), down(80, 21), down(80, 21), down(80, 21)},
         up(6, 80)},
        {"the same list twice in one listing",
         {both(up(1, 30), up(1, 30)), both(up(1, 31), up(1, 31))},
         both(up(1, 15), {31})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FeedSubscription channel;
        std::vector<std::string> taken;
        for (const auto& listing : row.listings) {
            const auto check = FeedSubscriptionService::planFeedCheck(videos(listing), channel);
            std::vector<std::string> added;
            for (const auto& entry : check.entries) added.push_back(entry.id);
            taken.insert(taken.end(), added.begin(), added.end());
            FeedSubscriptionService::recordCheck(channel, check, added, checkTime);
            channel = FeedSubscription::fromJson(nlohmann::json::parse(channel.toJson().dump()));
        }
        std::vector<std::string> expected;
        for (const auto& entry : videos(row.taken)) expected.push_back(entry.id);
        std::sort(taken.begin(), taken.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(taken, expected);
    }
}

// Entries a check took but could not queue come with the next check; those queued do not.
TEST(FeedWatcher, AnEntryThatCouldNotBeQueuedComesWithTheNextCheck) {
    using E = FeedSubscriptionEntry;
    const std::vector<E> listed{{"c", "C", "https://example.com/c", true},
                                {"b", "B", "https://example.com/b", true},
                                {"a", "A", "https://example.com/a", true}};
    FeedSubscription subscription;
    auto check = FeedSubscriptionService::planFeedCheck(listed, subscription);
    ASSERT_EQ(check.entries.size(), 3u);
    FeedSubscriptionService::recordCheck(subscription, check, {"a", "c"}, checkTime);
    check = FeedSubscriptionService::planFeedCheck(listed, subscription);
    EXPECT_EQ(check.entries, std::vector<E>{listed[1]});
    FeedSubscriptionService::recordCheck(subscription, check, {"b"}, checkTime);
    EXPECT_TRUE(FeedSubscriptionService::planFeedCheck(listed, subscription).entries.empty());
}

// --- Checks in a row, as the coordinator stores them ----------------------------------------

enum class FeedDates { none, unreadable, rfc822, spaced, dayMonthYear, isoWithoutSeconds, dcDateOnly };

// Episode n came out n days after 1 November 2025, at 10:00 UTC; its guid is "g<n>" unless
// given, none at all when given as "-".
struct Episode {
    int n;
    std::string guid{};
    std::optional<std::string> date{};  // a pubDate in place of the episode's own
    std::string query{};                // added to its address, as a token that changes per answer
    std::string address{};              // in place of its own address (named "<n>.mp3" all the same)
    std::string title{};                // a title, as written in the document
};

std::vector<Episode> episodesDown(int newest, int oldest) {
    std::vector<Episode> episodes;
    for (int i = newest; i >= oldest; --i) episodes.push_back({i});
    return episodes;
}

std::vector<Episode> episodesUp(int oldest, int newest) {
    std::vector<Episode> episodes;
    for (int i = oldest; i <= newest; ++i) episodes.push_back({i});
    return episodes;
}

std::vector<Episode> joined(std::vector<Episode> first, const std::vector<Episode>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::string episodeURL(int n) { return "https://cdn.example.com/" + std::to_string(n) + ".mp3"; }

// A pubDate `day` days after 1 November 2025, at `hour` o'clock UTC.
std::string episodeDate(int day, int hour) {
    static constexpr const char* monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    using namespace std::chrono;
    const year_month_day date{sys_days{2025y / November / 1} + days{day}};
    const unsigned d = static_cast<unsigned>(date.day());
    return (d < 10 ? "0" : "") + std::to_string(d) + " " + monthNames[static_cast<unsigned>(date.month()) - 1] + " " +
           std::to_string(static_cast<int>(date.year())) + " " + (hour < 10 ? "0" : "") + std::to_string(hour) +
           ":00:00 GMT";
}

std::string episodeFeed(const std::vector<Episode>& documentOrder, FeedDates dates) {
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string items;
    for (const Episode& episode : documentOrder) {
        using namespace std::chrono;
        const year_month_day day{sys_days{2025y / November / 1} + days{episode.n}};
        const std::string y = std::to_string(static_cast<int>(day.year()));
        const unsigned m = static_cast<unsigned>(day.month());
        const unsigned d = static_cast<unsigned>(day.day());
        auto two = [](unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); };
        const std::string iso = y + "-" + two(m) + "-" + two(d);
        std::string date;
        switch (dates) {
            case FeedDates::none: break;
            case FeedDates::unreadable:
                date = "<pubDate>day " + std::to_string(episode.n) + " of the show</pubDate>";
                break;
            case FeedDates::rfc822:
                date = "<pubDate>" + two(d) + " " + months[m - 1] + " " + y + " 10:00:00 GMT</pubDate>";
                break;
            case FeedDates::spaced: date = "<pubDate>" + iso + " 10:00:00</pubDate>"; break;
            case FeedDates::dayMonthYear:
                date = "<pubDate>" + std::to_string(d) + " " + months[m - 1] + " " + y + "</pubDate>";
                break;
            case FeedDates::isoWithoutSeconds: date = "<pubDate>" + iso + "T10:00Z</pubDate>"; break;
            case FeedDates::dcDateOnly: date = "<dc:date>" + iso + "</dc:date>"; break;
        }
        if (episode.date) date = "<pubDate>" + *episode.date + "</pubDate>";  // in place of the style's date
        const std::string guid = episode.guid.empty() ? "g" + std::to_string(episode.n) : episode.guid;
        const std::string guidTag = guid == "-" ? "" : "<guid>" + guid + "</guid>";
        const std::string url = (episode.address.empty() ? episodeURL(episode.n) : episode.address) +
                                (episode.query.empty() ? "" : "?" + episode.query);
        const std::string title = episode.title.empty() ? "" : "<title>" + episode.title + "</title>";
        items += "<item>" + guidTag + title + date + "<enclosure url=\"" + url + "\"/></item>";
    }
    return rss(items);
}

struct ChecksInARow {
    std::vector<std::string> taken;      // by this system, the episodes' addresses in the order queued
    std::size_t mostInOneCheck = 0;      // by this system
    std::set<std::string> takenByFirst;  // by taking the first 15 listed not seen, addresses
    std::optional<std::string> lastError;
    bool queuedAsListed = true;  // every check queued its entries in the order the feed lists them
};

// Fetches the feeds one after another and stores each check as the coordinator does, with a
// restart (the subscription written and read back) between checks; beside them, the plain rule
// of taking the first 15 entries listed whose ids are not seen.
ChecksInARow checksInARow(const std::vector<std::string>& feeds, const nlohmann::json& storedBefore = {}) {
    ChecksInARow result;
    test::TestHttpServer server;
    MediaAdapterService adapter{[] { return std::optional<fs::path>(); }, [] { return std::optional<fs::path>(); },
                                [] { return std::optional<JSRuntimeInfo>(); }};
    FeedSubscription subscription = feedSubscription(server.url("/feed.xml"));
    if (!storedBefore.is_null()) {
        nlohmann::json record = storedBefore;
        record["urlString"] = subscription.urlString;
        record["kind"] = "rssPodcastFeed";
        subscription = FeedSubscription::fromJson(record);
    }
    std::set<std::string> plainSeen;
    for (const std::string& feed : feeds) {
        server.setHandler("/feed.xml", [&feed](const test::HttpRequest&) {
            return test::HttpResponse::text(200, feed, "application/rss+xml");
        });
        FeedSubscriptionService::FeedCheck check;
        try {
            check = FeedSubscriptionService::fetchNewEntries(subscription, adapter, std::nullopt,
                                                             CookieBrowserSource::chrome);
        } catch (const FeedSubscriptionService::FeedReadError& error) {
            // A failed check: its last error, and nothing else changes.
            const nlohmann::json before = subscription.toJson();
            subscription.lastError = error.what();
            subscription = FeedSubscription::fromJson(nlohmann::json::parse(subscription.toJson().dump()));
            EXPECT_EQ(before, [&] {
                FeedSubscription copy = subscription;
                copy.lastError.reset();
                nlohmann::json json = copy.toJson();
                if (before.contains("lastError")) json["lastError"] = before["lastError"];
                return json;
            }());
            continue;
        }
        std::vector<std::string> added;
        for (const auto& entry : check.entries) {
            added.push_back(entry.id);
            result.taken.push_back(entry.urlString);
        }
        {
            // An id may be listed twice, at two addresses.
            std::map<std::pair<std::string, std::string>, std::size_t> placeOf;
            for (const auto& entry : FeedSubscriptionService::parseFeedListing(feed).entries)
                placeOf.emplace(std::pair(entry.id, entry.urlString), placeOf.size());
            const auto place = [&](const FeedSubscriptionEntry& entry) {
                return placeOf[std::pair(entry.id, entry.urlString)];
            };
            for (std::size_t i = 1; i < check.entries.size(); ++i) {
                if (place(check.entries[i - 1]) > place(check.entries[i])) result.queuedAsListed = false;
            }
        }
        result.mostInOneCheck = std::max(result.mostInOneCheck, check.entries.size());
        FeedSubscriptionService::recordCheck(subscription, check, added, checkTime);
        subscription.lastError = check.problem;
        subscription = FeedSubscription::fromJson(nlohmann::json::parse(subscription.toJson().dump()));

        std::vector<FeedSubscriptionEntry> documentOrder;
        for (const auto& entry : FeedSubscriptionService::parseFeedListing(feed).entries) {
            if (documentOrder.size() == 15) break;
            documentOrder.push_back(entry);
        }
        for (const auto& entry : documentOrder) {
            if (plainSeen.insert(entry.id).second) result.takenByFirst.insert(entry.urlString);
        }
    }
    result.lastError = subscription.lastError;
    return result;
}

std::vector<std::string> episodeURLs(const std::vector<int>& numbers) {
    std::vector<std::string> urls;
    for (int n : numbers) urls.push_back(episodeURL(n));
    std::sort(urls.begin(), urls.end());
    return urls;
}

std::vector<int> numbersUp(int oldest, int newest) {
    std::vector<int> numbers;
    for (int i = oldest; i <= newest; ++i) numbers.push_back(i);
    return numbers;
}

// Sorted numbers as runs ("1-15, 21, 21-22"), so a long row's whole difference shows.
std::string numberRanges(const std::vector<int>& sorted) {
    std::string text;
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
        text += (text.empty() ? "" : ", ") + std::to_string(sorted[i]) +
                (j > i ? "-" + std::to_string(sorted[j]) : std::string());
        i = j + 1;
    }
    return text;
}

std::vector<int> joinedNumbers(std::vector<int> a, const std::vector<int>& b, const std::vector<int>& c) {
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), c.begin(), c.end());
    return a;
}

// Every episode comes once, whatever order the feed lists in, whether its dates can be read,
// and however it changes between checks; and never fewer than the plain rule would take.
// Each date style runs as a test of its own.
// Each date style runs as two tests, each with every other row, so none runs long.
class FeedChecksInARow : public ::testing::TestWithParam<std::tuple<FeedDates, int>> {};

TEST_P(FeedChecksInARow, TakeEveryNewEpisodeOnce) {
    using D = FeedDates;
    struct Case {
        std::string name;
        std::vector<std::string> feeds;
        std::vector<int> taken;
        bool coversThePlainRule = true;  // a first check of a dated feed listed oldest first takes its newest
        std::string error{};             // what the last error says, where the last check failed or read part
    };
    std::vector<Case> cases;
    {
        const D dates = std::get<0>(GetParam());
        const bool undated = dates == D::none || dates == D::unreadable;
        const std::string style = "dates " + std::to_string(static_cast<int>(dates)) + ": ";
        auto feed = [dates](const std::vector<Episode>& episodes) { return episodeFeed(episodes, dates); };
        cases.push_back(
            {style + "newest first",
             {feed(episodesDown(5, 1)), feed(episodesDown(8, 1)), feed(episodesDown(8, 1)), feed(episodesDown(10, 1))},
             numbersUp(1, 10)});
        cases.push_back(
            {style + "oldest first",
             {feed(episodesUp(1, 5)), feed(episodesUp(1, 8)), feed(episodesUp(1, 8)), feed(episodesUp(1, 10))},
             numbersUp(1, 10)});
        cases.push_back({style + "flipped to oldest first",
                         {feed(episodesDown(5, 1)), feed(episodesUp(1, 8)), feed(episodesUp(1, 9))},
                         numbersUp(1, 9)});
        cases.push_back({style + "flipped to newest first",
                         {feed(episodesUp(1, 5)), feed(episodesUp(1, 6)), feed(episodesDown(8, 1))},
                         numbersUp(1, 8)});
        cases.push_back(
            {style + "shrinking, oldest first",
             {feed(episodesUp(1, 5)), feed(episodesUp(4, 8)), feed(episodesUp(7, 11)), feed(episodesUp(11, 12))},
             numbersUp(1, 12)});
        cases.push_back({style + "shrinking, newest first",
                         {feed(episodesDown(5, 1)), feed(episodesDown(8, 4)), feed(episodesDown(11, 7)),
                          feed(episodesDown(12, 11))},
                         numbersUp(1, 12)});
        cases.push_back(
            {style + "white space and byte order marks before the declaration",
             {"\n\n" + feed(episodesDown(5, 1)), "  \r\n" + feed(episodesDown(6, 1)),
              "\xEF\xBB\xBF\xEF\xBB\xBF" + feed(episodesDown(7, 1)), "\n\xEF\xBB\xBF " + feed(episodesDown(8, 1))},
             numbersUp(1, 8)});
        cases.push_back({style + "an entry listed twice",
                         {feed(episodesDown(5, 1)), feed(joined(episodesDown(7, 6), episodesDown(6, 1)))},
                         numbersUp(1, 7)});
        cases.push_back({style + "a new entry listed twice under two guids",
                         {feed(episodesDown(4, 1)), feed(joined({{5}, {5, "g5-copy"}}, episodesDown(4, 1))),
                          feed(episodesDown(6, 1))},
                         numbersUp(1, 6)});
        // Episode 7 reuses the guid of episode 5, which the first check marked as read.
        cases.push_back(
            {style + "a new entry reusing the marked guid, newest first",
             {feed(episodesDown(5, 1)), feed(joined({{8}, {7, "g5"}}, episodesDown(6, 1))), feed(episodesDown(9, 8))},
             numbersUp(1, 9)});
        cases.push_back({style + "a new entry reusing the marked guid, oldest first",
                         {feed(episodesUp(1, 5)), feed(joined(episodesUp(1, 6), {{7, "g5"}, {8}}))},
                         numbersUp(1, 8)});
        // Episode 6 reuses the guid of episode 5, the entry listed last at the first check.
        cases.push_back(
            {style + "a new last entry reusing the last guid, oldest first",
             {feed(episodesUp(1, 5)), feed(joined(episodesUp(1, 5), {{6, "g5"}})),
              feed(joined(episodesUp(1, 5), {{6, "g5"}})), feed(joined(episodesUp(1, 5), {{6, "g5"}, {7}}))},
             numbersUp(1, 7)});
        cases.push_back({style + "a new first entry reusing the first guid, newest first",
                         {feed(episodesDown(5, 1)), feed(joined({{6, "g5"}}, episodesDown(5, 1))),
                          feed(joined({{7}, {6, "g5"}}, episodesDown(5, 1)))},
                         numbersUp(1, 7)});
        // More new entries than one check takes: the rest come at the following checks.
        std::vector<int> newestOf48 = numbersUp(14, 48);
        cases.push_back({style + "20 added below 28, newest first",
                         {feed(episodesDown(28, 1)), feed(episodesDown(48, 1)), feed(episodesDown(48, 1)),
                          feed(episodesDown(48, 1))},
                         newestOf48});
        // Without dates the first check takes the first 15 listed; the rest of that answer stays
        // old once the order shows.
        std::vector<int> added20 = undated ? numbersUp(1, 15) : numbersUp(14, 28);
        for (int n : numbersUp(29, 48)) added20.push_back(n);
        cases.push_back({style + "20 added below 28, oldest first",
                         {feed(episodesUp(1, 28)), feed(episodesUp(1, 48)), feed(episodesUp(1, 48)),
                          feed(episodesUp(1, 48)), feed(episodesUp(1, 48))},
                         added20,
                         undated});
        // Listed oldest first, the first check of a feed without dates takes the first 15 listed,
        // as a first check does, and nothing more of its answer once the order shows.
        const std::vector<int> firstOf20 = undated ? numbersUp(1, 15) : numbersUp(6, 20);
        cases.push_back({style + "20, oldest first, growing",
                         {feed(episodesUp(1, 20)), feed(episodesUp(1, 21)), feed(episodesUp(1, 23))},
                         joinedNumbers(firstOf20, numbersUp(21, 23), {}),
                         undated});
        cases.push_back({style + "40, oldest first, growing",
                         {feed(episodesUp(1, 40)), feed(episodesUp(1, 41)), feed(episodesUp(1, 42))},
                         undated ? joinedNumbers(numbersUp(1, 15), numbersUp(41, 42), {}) : numbersUp(26, 42),
                         undated});
        cases.push_back({style + "a window of 30, oldest first, then 16 new",
                         {feed(episodesUp(1, 30)), feed(episodesUp(2, 31)), feed(episodesUp(3, 32)),
                          feed(episodesUp(19, 48)), feed(episodesUp(20, 49)), feed(episodesUp(21, 50))},
                         undated ? joinedNumbers(numbersUp(1, 15), numbersUp(31, 50), {}) : numbersUp(16, 50),
                         false});
        // Every entry dated, listed in no order of dates: the first check takes the newest 15 by
        // date, and the next the one added. Episodes a week apart, the k-th numbered 7k.
        if (!undated) {
            auto weekly = [](const std::vector<int>& ks, bool titled) {
                std::vector<Episode> episodes;
                for (int k : ks)
                    episodes.push_back({7 * k, {}, {}, {}, {}, titled ? "e" + std::to_string(k) : std::string()});
                return episodes;
            };
            auto weeks = [](int first, int last) {
                std::vector<int> numbers;
                for (int k = first; k <= last; ++k) numbers.push_back(7 * k);
                return numbers;
            };
            // Seasons newest first, each season's episodes oldest first; episode 31 ends season 3.
            const std::vector<int> seasons = joinedNumbers(numbersUp(21, 30), numbersUp(11, 20), numbersUp(1, 10));
            const std::vector<int> seasonsGrown = joinedNumbers(numbersUp(21, 31), numbersUp(11, 20), numbersUp(1, 10));
            cases.push_back({style + "30 dated in season blocks, newest season first",
                             {feed(weekly(seasons, false)), feed(weekly(seasonsGrown, false))},
                             weeks(16, 31),
                             false});
            // Titled "e1" to "e31", listed by title: e1, e10 ... e19, e2, e20 ...
            auto byTitle = [](int last) {
                std::vector<int> ks = numbersUp(1, last);
                std::sort(ks.begin(), ks.end(),
                          [](int a, int b) { return "e" + std::to_string(a) < "e" + std::to_string(b); });
                return ks;
            };
            cases.push_back({style + "30 dated, listed by title",
                             {feed(weekly(byTitle(30), true)), feed(weekly(byTitle(31), true))},
                             weeks(16, 31),
                             false});
            std::vector<int> shuffled;
            for (int j = 1; j <= 30; ++j) shuffled.push_back(7 * j % 31);
            std::vector<int> shuffledGrown = shuffled;
            shuffledGrown.insert(shuffledGrown.begin() + 12, 31);
            cases.push_back({style + "30 dated, shuffled",
                             {feed(weekly(shuffled, false)), feed(weekly(shuffledGrown, false))},
                             weeks(16, 31),
                             false});
        }
        // The address serves another feed of 28 for a while, under its own title and link: none
        // of it comes, however its dates show it; then the subscription's own feed goes on where
        // it was.
        std::vector<Episode> otherUp;
        for (int i = 2001; i <= 2028; ++i) otherUp.push_back({i, "other-" + std::to_string(i)});
        std::vector<Episode> otherDown(otherUp.rbegin(), otherUp.rend());
        cases.push_back({style + "another feed of 28 for a while, oldest first",
                         {feed(episodesUp(1, 20)), anotherShow(feed(otherUp)), feed(episodesUp(1, 22))},
                         joinedNumbers(firstOf20, numbersUp(21, 22), {}),
                         false});
        cases.push_back({style + "another feed of 28 for a while, newest first",
                         {feed(episodesDown(20, 1)), anotherShow(feed(otherDown)), feed(episodesDown(22, 1))},
                         numbersUp(6, 22),
                         false});  // the plain rule takes the other feed's
        // Longer than any capped seen list: what the first check counted as read never comes.
        // Without dates it took the first 15 listed.
        const std::vector<int> firstOf600 = undated ? numbersUp(1, 15) : numbersUp(586, 600);
        cases.push_back({style + "600, oldest first",
                         {feed(episodesUp(1, 600)), feed(episodesUp(1, 601)), feed(episodesUp(1, 601)),
                          feed(episodesUp(1, 603)), feed(episodesUp(1, 603))},
                         joinedNumbers(firstOf600, numbersUp(601, 603), {}),
                         undated});
        // Episode 1 leaves and comes back at the end, and episode 0, never listed, is added there:
        // older than what was seen by their dates; without dates episode 1 is the entry listed last
        // before, and episode 0 after it alone looks like a new one there (as in a feed listed
        // oldest first) and is taken once.
        cases.push_back(
            {style + "600, newest first, old episodes at the end",
             {feed(episodesDown(600, 1)), feed(episodesDown(601, 2)), feed(joined(episodesDown(601, 2), {{1}, {0}})),
              feed(joined(episodesDown(601, 2), {{1}, {0}}))},
             undated ? joinedNumbers({0}, numbersUp(586, 601), {}) : numbersUp(586, 601),
             !undated});
        // Answers that are no feed, or less of it, between good ones: nothing is forgotten and no
        // old episode comes back.
        const std::string signIn =
            "<!DOCTYPE html><html><head><title>Sign in</title></head><body><form action=\"/login\">"
            "<input name=\"user\"></form></body></html>";
        const std::string emptyChannel = rss("");
        auto cutShort = [](std::string whole, int items) {
            std::size_t at = 0;
            for (int i = 0; i <= items; ++i) at = whole.find("<item>", at + 1);
            return whole.substr(0, at) + "<item><guid>broken</gu></item></channel></rss>";
        };
        cases.push_back({style + "bad answers between good ones, newest first",
                         {feed(episodesDown(600, 1)), signIn, feed(episodesDown(601, 1)), emptyChannel,
                          feed(episodesDown(602, 1)), cutShort(feed(episodesDown(603, 1)), 10),
                          feed(episodesDown(603, 1)), feed(episodesDown(604, 600)), feed(episodesDown(605, 1)), signIn},
                         numbersUp(586, 605),
                         true,
                         "not a feed"});
        cases.push_back({style + "bad answers between good ones, oldest first",
                         {feed(episodesUp(1, 600)), signIn, feed(episodesUp(1, 601)), emptyChannel,
                          cutShort(feed(episodesUp(1, 602)), 10), feed(episodesUp(1, 602)), feed(episodesUp(596, 603)),
                          feed(episodesUp(1, 604)), emptyChannel},
                         joinedNumbers(firstOf600, numbersUp(601, 604), {}),
                         false});  // the plain rule takes the old ones the shorter listing shows
        // A publisher listing more of its archive: none of it comes.
        cases.push_back({style + "the archive shows, newest first",
                         {feed(episodesDown(600, 591)), feed(episodesDown(600, 1)), feed(episodesDown(601, 1))},
                         numbersUp(591, 601),
                         false});
        cases.push_back({style + "50 then 100, newest first",
                         {feed(episodesDown(100, 51)), feed(episodesDown(100, 1)), feed(episodesDown(101, 1))},
                         numbersUp(86, 101),
                         false});
        // A listing of the latest 30 that gains 16 or 20 at once, before its order showed: they
        // are the newest, and every one comes.
        for (const int added : {16, 20}) {
            cases.push_back({style + "a window of 30 gaining " + std::to_string(added) + " before its order shows",
                             {feed(episodesDown(30, 1)), feed(episodesDown(30 + added, 1 + added)),
                              feed(episodesDown(30 + added, 1 + added))},
                             numbersUp(16, 30 + added)});
        }
        // The newest episode taken down: the ones published after it still come.
        cases.push_back({style + "the newest removed, then new ones, newest first",
                         {feed(episodesDown(10, 1)), feed(episodesDown(9, 1)), feed(joined({{11}}, episodesDown(9, 1))),
                          feed(joined({{12}, {11}}, episodesDown(9, 1)))},
                         numbersUp(1, 12)});
        // More of the archive listed once the order is known from a new episode: none of it comes
        // by its dates; without them 15 or fewer at the end alone look like new ones there and are
        // taken once, and the next episode at the top turns the order back.
        cases.push_back({style + "the archive grows by 15 after a new episode, newest first",
                         {feed(episodesDown(65, 16)), feed(episodesDown(66, 16)), feed(episodesDown(66, 1)),
                          feed(episodesDown(67, 1))},
                         undated ? joinedNumbers(numbersUp(1, 15), numbersUp(51, 67), {}) : numbersUp(51, 67),
                         false});
        // Before any new episode, more archive at the end of a feed without dates cannot be told
        // from new episodes at the end of one listed oldest first: it is taken as such, and the
        // next episodes at the top turn the order back.
        cases.push_back({style + "the archive grows by 15 before a new episode, newest first",
                         {feed(episodesDown(65, 16)), feed(episodesDown(65, 1)), feed(episodesDown(66, 1)),
                          feed(episodesDown(67, 1)), feed(episodesDown(67, 1))},
                         undated ? joinedNumbers(numbersUp(1, 15), numbersUp(51, 67), {}) : numbersUp(51, 67),
                         false});
        cases.push_back({style + "100 then 150 after a new episode, newest first",
                         {feed(episodesDown(150, 51)), feed(episodesDown(151, 51)), feed(episodesDown(151, 1)),
                          feed(episodesDown(152, 1))},
                         numbersUp(136, 152),
                         false});
        // The archive growing at the old end by more than 15 in the answer that shows a few new
        // ones at the other, before the order showed: the few are new and the many the archive.
        cases.push_back({style + "100 then 150 with a new episode at once, newest first",
                         {feed(episodesDown(150, 51)), feed(episodesDown(151, 1)), feed(episodesDown(152, 1))},
                         numbersUp(136, 152),
                         false});
        // Before the order showed, a few unseen at each end cannot tell which end is new: without
        // dates both are taken, so no new one is lost; more than 15 at one end are the archive.
        cases.push_back({style + "two new at the top and 10 of the archive at the end at once, newest first",
                         {feed(episodesDown(40, 21)), feed(episodesDown(42, 11)), feed(episodesDown(43, 11))},
                         joinedNumbers(undated ? numbersUp(11, 20) : std::vector<int>{}, numbersUp(26, 43), {}),
                         false});
        cases.push_back({style + "three new at the top and two of the archive at the end at once, newest first",
                         {feed(episodesDown(100, 91)), feed(episodesDown(103, 89)), feed(episodesDown(104, 89))},
                         numbersUp(undated ? 89 : 91, 104),
                         false});
        cases.push_back({style + "two new at the top and 20 of the archive at the end at once, newest first",
                         {feed(episodesDown(40, 21)), feed(episodesDown(42, 1)), feed(episodesDown(43, 1))},
                         numbersUp(26, 43),
                         false});
        // Once the order has shown, many new at its new end with a few of the archive at the
        // other do not turn it.
        cases.push_back({style + "20 new at the top and 3 of the archive at the end, order shown, newest first",
                         {feed(episodesDown(100, 51)), feed(episodesDown(101, 51)), feed(episodesDown(121, 48)),
                          feed(episodesDown(122, 48))},
                         joinedNumbers(undated ? numbersUp(48, 50) : std::vector<int>{}, numbersUp(86, 122), {}),
                         false});
        cases.push_back({style + "20 of the archive at the start and a new one at the end at once, oldest first",
                         {feed(episodesUp(21, 40)), feed(episodesUp(1, 41))},
                         joinedNumbers(undated ? numbersUp(21, 35) : numbersUp(26, 40), {41}, {}),
                         false});
        // A feed of several episodes a day that lists more of its archive: none of it comes, at
        // whatever pace it goes.
        if (dates == D::rfc822) {
            auto everyHours = [](int hours, int newest, int oldest) {
                std::vector<Episode> episodes = episodesDown(newest, oldest);
                for (Episode& episode : episodes)
                    episode.date = episodeDate(episode.n * hours / 24, episode.n * hours % 24);
                return episodes;
            };
            for (const int hours : {1, 3}) {
                cases.push_back({style + "every " + std::to_string(hours) + " hours, 10 then 200, newest first",
                                 {feed(everyHours(hours, 200, 191)), feed(everyHours(hours, 200, 1)),
                                  feed(everyHours(hours, 201, 1))},
                                 numbersUp(191, 201),
                                 false});
            }
        }
        cases.push_back({style + "50 of 99, then all, after a new episode, newest first",
                         {feed(episodesDown(99, 50)), feed(episodesDown(100, 50)), feed(episodesDown(100, 1)),
                          feed(episodesDown(101, 1))},
                         numbersUp(85, 101),
                         false});
        cases.push_back({style + "10 then 600 after a new episode, oldest first",
                         {feed(episodesUp(591, 600)), feed(episodesUp(591, 601)), feed(episodesUp(1, 601)),
                          feed(episodesUp(1, 602))},
                         numbersUp(591, 602),
                         false});
        cases.push_back(
            {style + "50 then 100 after a new episode, oldest first",
             {feed(episodesUp(51, 100)), feed(episodesUp(51, 101)), feed(episodesUp(1, 101)), feed(episodesUp(1, 102))},
             undated ? joinedNumbers(numbersUp(51, 65), numbersUp(101, 102), {}) : numbersUp(86, 102),
             false});
        // More archive at the start of a feed listed oldest first: without dates it cannot be told
        // from new episodes at the top of one listed newest first until the feed shows where its
        // next episode goes. A few are taken as such and the next episodes at the end turn the
        // order back; many are the archive.
        cases.push_back({style + "the archive grows by 5 at the start after new episodes, oldest first",
                         {feed(episodesUp(11, 20)), feed(episodesUp(11, 21)), feed(episodesUp(6, 21)),
                          feed(episodesUp(6, 22)), feed(episodesUp(6, 23)), feed(episodesUp(6, 23))},
                         undated ? numbersUp(6, 23) : numbersUp(11, 23),
                         undated});
        // Without dates, the archive at the start before any new episode cannot be told from a
        // window of a feed listed newest first that gained more than 15: its first 15 come as new
        // ones, and once the next episode at the end shows the order, the rest stays old.
        cases.push_back(
            {style + "10 then 600 before a new episode, oldest first",
             {feed(episodesUp(591, 600)), feed(episodesUp(1, 600)), feed(episodesUp(1, 601)), feed(episodesUp(1, 602))},
             joinedNumbers(undated ? numbersUp(1, 15) : std::vector<int>{}, numbersUp(591, 602), {}),
             false});
        // Old ones at the start before any new episode, twice in a row: without dates taken once,
        // and every episode at the end comes. With a few new ones at the end in the same answer,
        // before the order has shown, both ends are taken without dates, so no new one is lost.
        cases.push_back(
            {style + "old ones at the start before a new episode, oldest first",
             {feed(episodesUp(1, 10)), feed(episodesUp(0, 10)), feed(episodesUp(0, 11)), feed(episodesUp(0, 12))},
             undated ? numbersUp(0, 12) : numbersUp(1, 12),
             undated});
        cases.push_back({style + "the archive grows twice at the start, oldest first",
                         {feed(episodesUp(3, 12)), feed(episodesUp(3, 13)), feed(episodesUp(2, 13)),
                          feed(episodesUp(1, 13)), feed(episodesUp(1, 14)), feed(episodesUp(1, 15))},
                         undated ? numbersUp(1, 15) : numbersUp(3, 15),
                         undated});
        cases.push_back(
            {style + "both ends at once before its order shows, oldest first",
             {feed(episodesUp(51, 60)), feed(episodesUp(46, 61)), feed(episodesUp(46, 62)), feed(episodesUp(46, 63))},
             numbersUp(undated ? 46 : 51, 63),
             false});  // the plain rule takes the archive
        // Small growth of the archive by turns with new episodes, at either end: each taken once
        // without dates, and every new episode comes.
        cases.push_back({style + "the archive grows at both ends by turns, newest first",
                         {feed(episodesDown(65, 16)), feed(episodesDown(65, 1)), feed(episodesDown(66, 1)),
                          feed(episodesDown(67, 1)), feed(joined(episodesDown(67, 1), {{0}, {-1}})),
                          feed(joined(episodesDown(68, 1), {{0}, {-1}}))},
                         undated ? joinedNumbers(numbersUp(-1, 15), numbersUp(51, 68), {}) : numbersUp(51, 68),
                         false});
        // After an old entry at the start turned the order of a feed without dates: the entry
        // taken down again, the other end growing with or without more of the archive, and the
        // same listing given the other way round once; every new episode comes, and no old one
        // but the entry that turned the order (dates show it old).
        const std::vector<int> firstOf3To20 = undated ? numbersUp(3, 17) : numbersUp(6, 20);
        const std::vector<int> turnedBy2 = undated ? std::vector<int>{2} : std::vector<int>{};
        cases.push_back(
            {style + "an old entry at the start, then gone, oldest first",
             {feed(episodesUp(3, 20)), feed(episodesUp(3, 21)), feed(episodesUp(2, 21)), feed(episodesUp(3, 21)),
              feed(episodesUp(3, 22)), feed(episodesUp(4, 23)), feed(episodesUp(5, 24))},
             joinedNumbers(turnedBy2, firstOf3To20, numbersUp(21, 24)),
             false});
        cases.push_back(
            {style + "old and new at once after an old one at the start, oldest first",
             {feed(episodesUp(3, 20)), feed(episodesUp(3, 21)), feed(episodesUp(2, 21)), feed(episodesUp(1, 22)),
              feed(episodesUp(1, 23))},
             joinedNumbers(undated ? std::vector<int>{1, 2} : std::vector<int>{}, firstOf3To20, numbersUp(21, 23)),
             false});
        cases.push_back({style + "the archive and a new one after an old one at the start, oldest first",
                         {feed(episodesUp(3, 20)), feed(episodesUp(3, 21)), feed(episodesUp(2, 21)),
                          feed(episodesUp(-28, 22)), feed(episodesUp(-28, 23))},
                         joinedNumbers(turnedBy2, firstOf3To20, numbersUp(21, 23)),
                         false});
        cases.push_back({style + "listed the other way once after an old one at the start, oldest first",
                         {feed(episodesUp(3, 20)), feed(episodesUp(3, 21)), feed(episodesUp(2, 21)),
                          feed(episodesDown(21, 2)), feed(episodesUp(2, 22)), feed(episodesUp(2, 23))},
                         joinedNumbers(turnedBy2, firstOf3To20, numbersUp(21, 23)),
                         false});
        cases.push_back(
            {style + "both ends twice before its order shows, oldest first",
             {feed(episodesUp(41, 60)), feed(episodesUp(36, 61)), feed(episodesUp(31, 62)), feed(episodesUp(31, 63))},
             undated ? joinedNumbers(numbersUp(31, 55), numbersUp(61, 63), {}) : numbersUp(46, 63),
             false});
        // The newest entry taken down: nothing comes again.
        cases.push_back({style + "the newest removed, oldest first",
                         {feed(episodesUp(1, 20)), feed(episodesUp(1, 21)), feed(episodesUp(1, 20)),
                          feed(episodesUp(1, 20)), feed(episodesUp(1, 22))},
                         joinedNumbers(firstOf20, numbersUp(21, 22), {}),
                         false});
        // The newest 20 taken down at once (the marks and their neighbours with them): what is
        // left was read, and what comes after it is new.
        cases.push_back({style + "the newest 20 removed, then new ones, newest first",
                         {feed(episodesDown(40, 1)), feed(episodesDown(20, 1)),
                          feed(joined({{41}}, episodesDown(20, 1))), feed(joined({{42}, {41}}, episodesDown(20, 1)))},
                         numbersUp(26, 42),
                         false});  // the plain rule takes what was left again
        cases.push_back({style + "the newest 21 removed, then new ones, oldest first",
                         {feed(episodesUp(1, 40)), feed(episodesUp(1, 41)), feed(episodesUp(1, 20)),
                          feed(joined(episodesUp(1, 20), {{42}})), feed(joined(episodesUp(1, 20), {{42}, {43}}))},
                         undated ? joinedNumbers(numbersUp(1, 15), numbersUp(41, 43), {}) : numbersUp(26, 43),
                         false});
        // The newest 6 or 7 taken down before the order shows, with new ones after what is left:
        // those come, once, and so do the next ones when the rest is back.
        cases.push_back({style + "the newest 6 removed before its order shows, oldest first",
                         {feed(episodesUp(1, 20)), feed(joined(episodesUp(1, 14), {{21}})),
                          feed(joined(episodesUp(1, 14), {{21}, {22}}))},
                         undated ? joinedNumbers(numbersUp(1, 15), {21, 22}, {}) : numbersUp(6, 22),
                         false});
        cases.push_back(
            {style + "the newest 7 removed with new ones, then back, oldest first",
             {feed(episodesUp(51, 100)), feed(joined(episodesUp(51, 93), {{101}})),
              feed(joined(episodesUp(51, 93), {{101}, {102}})), feed(episodesUp(51, 102)), feed(episodesUp(51, 103))},
             undated ? joinedNumbers(numbersUp(51, 65), numbersUp(101, 103), {}) : numbersUp(86, 103),
             false});
        // A capped listing of 130 that gains 7 at once, its 7 oldest dropping out: only the 7 come.
        cases.push_back({style + "a window of 130 moving by 7, newest first",
                         {feed(episodesDown(130, 1)), feed(episodesDown(137, 8)), feed(episodesDown(144, 15))},
                         numbersUp(116, 144),
                         false});
        // The newest 100 of 300 taken down as a new one comes: what was read below them stays read.
        const std::vector<int> firstOf300 = undated ? numbersUp(1, 15) : numbersUp(286, 300);
        cases.push_back({style + "the newest 100 of 300 taken down, oldest first",
                         {feed(episodesUp(1, 300)), feed(episodesUp(1, 301)), feed(joined(episodesUp(1, 200), {{302}})),
                          feed(joined(episodesUp(1, 200), {{302}, {303}}))},
                         joinedNumbers(firstOf300, numbersUp(301, 303), {}),
                         false});
        cases.push_back(
            {style + "only old entries from the middle and a new one, oldest first",
             {feed(episodesUp(1, 300)), feed(episodesUp(1, 301)), feed(joined(episodesUp(100, 120), {{302}})),
              feed(joined(episodesUp(100, 120), {{302}, {303}}))},
             joinedNumbers(firstOf300, numbersUp(301, 303), {}),
             false});
        // The newest few of a feed longer than the memory of read entries taken down: what was read
        // in its middle stays read.
        cases.push_back({style + "the newest 6 of 601 taken down, oldest first",
                         {feed(episodesUp(1, 600)), feed(episodesUp(1, 601)), feed(episodesUp(1, 595)),
                          feed(joined(episodesUp(1, 595), {{602}}))},
                         joinedNumbers(firstOf600, {601, 602}, {}),
                         false});
        cases.push_back(
            {style + "the newest 217 of 517 taken down, oldest first",
             {feed(episodesUp(1, 516)), feed(episodesUp(1, 517)), feed(episodesUp(1, 300)), feed(episodesUp(1, 300))},
             joinedNumbers(undated ? numbersUp(1, 15) : numbersUp(502, 516), {517}, {}),
             false});
        cases.push_back(
            {style + "the order shown the other way round as the entry read last goes",
             {feed(episodesUp(1, 530)), feed(episodesUp(1, 531)), feed(joined({{532}}, episodesDown(525, 1))),
              feed(joined(episodesDown(533, 532), episodesDown(525, 1)))},
             joinedNumbers(undated ? numbersUp(1, 15) : numbersUp(516, 530), numbersUp(531, 533), {}),
             false});
        // An entry kept at the top (a trailer, an old episode moved up): new ones come below it.
        // Dated as the oldest, it is not among a first check's newest 15 by date.
        std::vector<std::string> underTrailer;
        for (int newest = 20; newest <= 23; ++newest)
            underTrailer.push_back(feed(joined({{0}}, episodesDown(newest, 1))));
        cases.push_back({style + "a trailer kept first, newest first", underTrailer,
                         undated ? joinedNumbers({0}, numbersUp(7, 23), {}) : numbersUp(6, 23), false});
        std::vector<std::string> underTwo;
        for (int newest = 20; newest <= 23; ++newest)
            underTwo.push_back(feed(joined({{0}, {-1}}, episodesDown(newest, 1))));
        cases.push_back({style + "two kept first, newest first", underTwo,
                         undated ? joinedNumbers({-1, 0}, numbersUp(8, 23), {}) : numbersUp(6, 23), false});
        cases.push_back({style + "a trailer kept first as the entries below it go, newest first",
                         {feed(joined({{0}}, episodesDown(20, 1))), feed(joined({{0}}, episodesDown(21, 1))),
                          feed(joined({{0}, {22}}, episodesDown(15, 1))),
                          feed(joined({{0}}, joined(episodesDown(23, 22), episodesDown(15, 1))))},
                         undated ? joinedNumbers({0}, numbersUp(7, 23), {}) : numbersUp(6, 23),
                         false});
        std::vector<std::string> movedToTheEnd{feed(episodesUp(1, 20)), feed(episodesUp(1, 21))};
        for (int newest = 22; newest <= 24; ++newest)
            movedToTheEnd.push_back(feed(joined(joined(episodesUp(1, 4), episodesUp(6, newest)), {{5}})));
        cases.push_back({style + "an old episode moved to the end, oldest first", movedToTheEnd,
                         joinedNumbers(firstOf20, numbersUp(21, 24), {}), false});
        // 39 new at once, then the entry read last taken down: the 24 left for later still come.
        cases.push_back({style + "39 new, then the entry read last taken down, oldest first",
                         {feed(episodesUp(1, 20)), feed(episodesUp(1, 21)), feed(episodesUp(21, 60)),
                          feed(episodesUp(22, 61)), feed(episodesUp(22, 61))},
                         joinedNumbers(firstOf20, numbersUp(21, 61), {}),
                         false});
        std::vector<std::string> after179{feed(episodesUp(1, 20)), feed(episodesUp(1, 21)), feed(episodesUp(21, 200))};
        after179.resize(after179.size() + 12, feed(episodesUp(22, 201)));
        cases.push_back({style + "179 new, then the entry read last taken down, oldest first", after179,
                         joinedNumbers(firstOf20, numbersUp(21, 201), {}), false});
        // A feed that lists only what came out since the last check: each answer shares nothing
        // with what was seen, but it is the same show.
        cases.push_back({style + "only the latest ones listed, oldest first",
                         {feed(episodesUp(1, 20)), feed(episodesUp(1, 21)), feed({{22}}), feed(episodesUp(22, 23)),
                          feed(episodesUp(24, 25))},
                         joinedNumbers(firstOf20, numbersUp(21, 25), {}),
                         false});
        cases.push_back({style + "only the latest ones listed, newest first",
                         {feed(episodesDown(20, 1)), feed({{21}}), feed(episodesDown(23, 22)), feed({{24}})},
                         numbersUp(6, 24),
                         false});
        // A briefly shorter answer: a later page of the feed, or only its oldest entries.
        cases.push_back({style + "a later page between whole ones",
                         {feed(episodesDown(40, 1)), feed(episodesDown(19, 10)), feed(episodesDown(40, 1)),
                          feed(episodesDown(41, 1))},
                         numbersUp(26, 41),
                         false});  // the plain rule takes what the page shows
        cases.push_back({style + "only the oldest three between whole ones",
                         {feed(episodesDown(40, 1)), feed(episodesDown(3, 1)), feed(episodesDown(41, 1)),
                          feed(episodesDown(41, 1))},
                         numbersUp(26, 41),
                         false});  // the plain rule takes what the page shows
        // A first answer that stops at a fault: the entries read before it are the answer. Of a
        // feed listed oldest first that is its old end: with dates, the whole feed read later
        // shows the rest as newer ones, taken 15 at a check, the oldest left first once some
        // are left; without, as the archive.
        cases.push_back({style + "a first answer cut short, oldest first",
                         {cutShort(feed(episodesUp(1, 100)), 50), feed(episodesUp(1, 100)), feed(episodesUp(1, 101))},
                         undated ? joinedNumbers(numbersUp(1, 15), {101}, {})
                                 : joinedNumbers(numbersUp(36, 65), numbersUp(86, 100), {}),
                         false});
        cases.push_back({style + "only a first answer cut short",
                         {cutShort(feed(episodesDown(100, 1)), 50)},
                         numbersUp(86, 100),
                         false,
                         "to its end"});
        // A raw "&" in one entry of a new subscription's feed: the entries before it are taken and
        // the last error says what is wrong; mended, the feed goes on, its archive behind.
        auto withTitle = [](std::vector<Episode> episodes, int n, const std::string& title) {
            for (Episode& episode : episodes)
                if (episode.n == n) episode.title = title;
            return episodes;
        };
        cases.push_back({style + "a raw ampersand in a new subscription's feed",
                         {feed(withTitle(episodesDown(40, 1), 30, "Q & A")), feed(episodesDown(41, 1))},
                         numbersUp(31, 41),
                         false});  // the plain rule takes old ones the mended feed shows
        cases.push_back(
            {style + "a raw ampersand, never mended",
             {feed(withTitle(episodesDown(40, 1), 30, "Q & A")), feed(withTitle(episodesDown(41, 1), 30, "Q & A"))},
             numbersUp(31, 41),
             false,
             "not well-formed"});
        cases.push_back({style + "HTML entities in titles",
                         {feed(withTitle(episodesDown(20, 1), 18, "Part&nbsp;one &mdash; &eacute;t&eacute;")),
                          feed(withTitle(episodesDown(21, 1), 18, "Part&nbsp;one &mdash; &eacute;t&eacute;"))},
                         numbersUp(6, 21)});
        // Guids kept while the files move: to another host and path, renamed, behind a token
        // that changes at every answer, or one episode re-uploaded. A stored id is an episode
        // seen, wherever its file now is.
        auto movedTo = [](std::vector<Episode> episodes, const std::string& folder) {
            for (Episode& episode : episodes) episode.address = folder + std::to_string(episode.n) + ".mp3";
            return episodes;
        };
        cases.push_back(
            {style + "moved to another host and path, guids kept",
             {feed(episodesDown(20, 1)), feed(movedTo(episodesDown(20, 1), "https://media.example.net/v2/")),
              feed(movedTo(episodesDown(21, 1), "https://media.example.net/v2/"))},
             numbersUp(6, 21)});
        std::vector<std::string> tokenInPath;
        for (int answer = 0; answer < 4; ++answer) {
            tokenInPath.push_back(feed(
                movedTo(episodesDown(20 + answer / 2, 1), "https://cdn.example.com/t" + std::to_string(answer) + "/")));
        }
        cases.push_back({style + "a token in the path at every answer, guids kept", tokenInPath, numbersUp(6, 21)});
        std::vector<Episode> reuploaded = episodesDown(20, 1);
        reuploaded[0].address = "https://cdn2.example.com/fixed/20.mp3";
        cases.push_back({style + "the newest episode re-uploaded, guid kept",
                         {feed(episodesDown(20, 1)), feed(reuploaded), feed(joined({{21}}, reuploaded))},
                         numbersUp(6, 21)});
        // Every entry known by a new key at once: the same episodes, known by their title and
        // address, do not come again.
        auto rekeyed = [](std::vector<Episode> episodes, const std::string& prefix) {
            for (Episode& episode : episodes) episode.guid = prefix + std::to_string(episode.n);
            return episodes;
        };
        auto tokened = [](std::vector<Episode> episodes, const std::string& token) {
            for (Episode& episode : episodes) {
                episode.guid = "-";
                episode.query = "tok=" + token + std::to_string(episode.n);
            }
            return episodes;
        };
        // A move to another host that gives every entry a new guid and title while each file
        // keeps its address byte for byte: the same file is the same episode.
        auto renamed = [](std::vector<Episode> episodes) {
            for (Episode& episode : episodes) {
                episode.guid = "https://newhost.example/G" + std::to_string(episode.n);
                episode.title = "Show: episode " + std::to_string(episode.n);
            }
            return episodes;
        };
        cases.push_back({style + "every guid and title changed at once, the files kept",
                         {feed(episodesDown(30, 1)), feed(renamed(episodesDown(30, 1))),
                          feed(renamed(episodesDown(31, 1))), feed(renamed(episodesDown(31, 1)))},
                         numbersUp(16, 31),
                         false});  // the plain rule takes every episode again after the move
        // Part of the feed moved so (its newest 15), the rest unchanged: the moved ones are seen too.
        cases.push_back({style + "the newest 15 given new guids and titles, the files kept",
                         {feed(episodesDown(30, 1)), feed(joined(renamed(episodesDown(30, 16)), episodesDown(15, 1))),
                          feed(joined(renamed(episodesDown(31, 16)), episodesDown(15, 1)))},
                         numbersUp(16, 31),
                         false});
        // Retitled episodes whose guids are made from their titles: the guid changes with the
        // title, the file stays.
        auto retitled = [](std::vector<Episode> episodes, int from, int to) {
            for (Episode& episode : episodes) {
                if (episode.n < from || episode.n > to) continue;
                episode.title = "Episode " + std::to_string(episode.n) + ": the interview";
                episode.guid = "episode-" + std::to_string(episode.n) + "-the-interview";
            }
            return episodes;
        };
        cases.push_back({style + "three retitled under guids made from their titles",
                         {feed(episodesDown(20, 1)), feed(retitled(episodesDown(20, 1), 18, 20)),
                          feed(retitled(episodesDown(21, 1), 18, 20))},
                         numbersUp(6, 21)});
        if (!undated) {
            cases.push_back({style + "the newest retitled under a guid made from its title",
                             {feed(episodesDown(20, 1)), feed(retitled(episodesDown(20, 1), 20, 20)),
                              feed(retitled(episodesDown(21, 1), 20, 20))},
                             numbersUp(6, 21)});
        }
        cases.push_back({style + "every guid changed at once, newest first",
                         {feed(episodesDown(10, 1)), feed(rekeyed(episodesDown(10, 1), "new-")),
                          feed(rekeyed(episodesDown(11, 1), "new-")), feed(rekeyed(episodesDown(11, 1), "new-"))},
                         numbersUp(1, 11)});
        cases.push_back({style + "no guids and a new token in every address, newest first",
                         {feed(tokened(episodesDown(10, 1), "a")), feed(tokened(episodesDown(10, 1), "b")),
                          feed(tokened(episodesDown(11, 1), "c")), feed(tokened(episodesDown(11, 1), "d"))},
                         numbersUp(1, 11),
                         false});  // the plain rule takes every episode again at every answer
        // More new entries than one check takes, then every guid changed before the next check:
        // the ones left for later keep their place and come.
        cases.push_back({style + "20 added below 28, then every guid changed, newest first",
                         {feed(episodesDown(28, 1)), feed(episodesDown(48, 1)),
                          feed(rekeyed(episodesDown(48, 1), "new-")), feed(rekeyed(episodesDown(48, 1), "new-"))},
                         newestOf48});
        auto withoutIDs = [](std::vector<Episode> episodes) {
            for (Episode& episode : episodes) episode.guid = "-";
            return episodes;
        };
        // No guids, and every entry's date or address changes at every answer: the same
        // episodes, which come once, and the new one.
        auto redated = [](std::vector<Episode> episodes, int answer, bool allAtOnce) {
            for (Episode& episode : episodes) {
                episode.guid = "-";
                episode.date = allAtOnce ? episodeDate(40, answer) : episodeDate(episode.n + answer, answer);
            }
            return episodes;
        };
        for (const bool allAtOnce : {false, true}) {
            std::vector<std::string> answers;
            for (int answer = 0; answer < 4; ++answer)
                answers.push_back(feed(redated(episodesDown(20 + answer / 2, 1), answer, allAtOnce)));
            cases.push_back({style + (allAtOnce ? "no guids, every date the time of the answer"
                                                : "no guids, every date moved at every answer"),
                             answers, numbersUp(6, 21)});
        }
        // Guids and titles kept while every date moves at every answer: the same episodes, and
        // the new one.
        std::vector<std::string> restampedAnswers;
        for (int answer = 0; answer < 4; ++answer) {
            std::vector<Episode> episodes = redated(episodesDown(20 + answer / 2, 1), answer, false);
            for (Episode& episode : episodes) {
                episode.guid.clear();
                episode.title = "Episode " + std::to_string(episode.n);
            }
            restampedAnswers.push_back(feed(episodes));
        }
        cases.push_back(
            {style + "guids and titles kept, every date moved at every answer", restampedAnswers, numbersUp(6, 21)});
        std::vector<std::string> movedEachAnswer;
        for (int answer = 0; answer < 4; ++answer) {
            movedEachAnswer.push_back(feed(
                movedTo(withoutIDs(episodesDown(20 + answer / 2, 1)),
                        "https://cdn" + std::to_string(answer) + ".example.com/t" + std::to_string(answer) + "/")));
        }
        cases.push_back({style + "no guids, another host and path at every answer", movedEachAnswer, numbersUp(6, 21),
                         false});  // the plain rule takes every episode again at every answer
        // A new episode takes the guid of one no longer listed: dated after all that was handled
        // under another title, it comes; without dates a stored id is an episode seen, as a
        // re-uploaded one is (one listing cannot tell them apart).
        cases.push_back({style + "a new entry reusing the guid of one gone, newest first",
                         {feed(episodesDown(5, 1)), feed(joined({{6, "g1"}}, episodesDown(5, 2))),
                          feed(joined({{7}, {6, "g1"}}, episodesDown(5, 2)))},
                         joinedNumbers(numbersUp(1, 5), undated ? std::vector<int>{} : std::vector<int>{6}, {7})});
        if (!undated) {
            cases.push_back({style + "the archive shows, oldest first",
                             {feed(episodesUp(591, 600)), feed(episodesUp(1, 600)), feed(episodesUp(1, 601))},
                             numbersUp(591, 601),
                             false});
            // A date far ahead (a typo, a trailer) moves no mark past the check's time; an entry at
            // the newest handled date is not older than it; one an hour before it is.
            auto datedAs = [](std::vector<Episode> episodes, int n, const std::string& date) {
                for (Episode& episode : episodes)
                    if (episode.n == n) episode.date = date;
                return episodes;
            };
            const Episode trailer{1000, "trailer", "Mon, 01 Jun 2099 10:00:00 GMT"};
            cases.push_back(
                {style + "an entry dated far ahead, then new ones",
                 {feed(episodesDown(20, 1)), feed(datedAs(episodesDown(20, 1), 15, "01 Jan 2108 10:00 GMT")),
                  feed(datedAs(episodesDown(21, 1), 15, "01 Jan 2108 10:00 GMT")),
                  feed(datedAs(episodesDown(22, 1), 15, "01 Jan 2108 10:00 GMT"))},
                 numbersUp(6, 22)});
            // The newest episode dated hours ahead of its check (local time written as GMT), then
            // retitled: the entry taken is the one handled, at its own date.
            const Episode ahead{20, "g20", "Mon, 01 Jan 2035 05:00:00 GMT"};
            Episode aheadRetitled = ahead;
            aheadRetitled.title = "Episode 20";
            cases.push_back(
                {style + "the newest dated hours ahead of its check, then retitled",
                 {feed(joined({ahead}, episodesDown(19, 1))), feed(joined({aheadRetitled}, episodesDown(19, 1))),
                  feed(joined({{21}, aheadRetitled}, episodesDown(19, 1)))},
                 numbersUp(6, 21)});
            Episode aheadMoved = aheadRetitled;
            aheadMoved.address = "https://cdn2.example.com/re/20.mp3";
            cases.push_back(
                {style + "the newest dated hours ahead of its check, then retitled and moved",
                 {feed(joined({ahead}, episodesDown(19, 1))), feed(joined({aheadMoved}, episodesDown(19, 1)))},
                 numbersUp(6, 20)});
            cases.push_back(
                {style + "a trailer dated far ahead at the top",
                 {feed(joined({trailer}, episodesDown(10, 1))), feed(joined({trailer}, episodesDown(11, 1))),
                  feed(joined({trailer}, episodesDown(12, 1)))},
                 joinedNumbers(numbersUp(1, 12), {1000}, {})});
            const std::string ep19 = "Thu, 20 Nov 2025 10:00:00 GMT";
            cases.push_back({style + "a new entry at the newest handled date",
                             {feed(datedAs(episodesDown(19, 1), 19, ep19)),
                              feed(datedAs(datedAs(episodesDown(20, 1), 19, ep19), 20, ep19))},
                             numbersUp(5, 20)});
            // Dated a little before the newest seen, or a year typed wrong, but listed at the new
            // end: new all the same.
            for (const std::string before :
                 {"Thu, 20 Nov 2025 09:30:00 GMT", "Thu, 20 Nov 2025 08:00:00 GMT", "Wed, 20 Nov 2024 10:00:00 GMT"}) {
                cases.push_back({style + "a new guid at the new end dated " + before,
                                 {feed(datedAs(episodesDown(19, 1), 19, ep19)),
                                  feed(joined({{20, "g20", before}}, datedAs(episodesDown(19, 1), 19, ep19))),
                                  feed(joined({{21}, {20, "g20", before}}, datedAs(episodesDown(19, 1), 19, ep19)))},
                                 numbersUp(5, 21)});
            }
            // Listed second, below the newest seen, and dated a little before it: a new episode
            // published late. Dated days before it, listed there, it is an old one added.
            for (const auto& [before, isNew] :
                 std::vector<std::pair<std::string, bool>>{{"Thu, 20 Nov 2025 09:50:00 GMT", true},
                                                           {"Wed, 19 Nov 2025 10:00:00 GMT", true},
                                                           {"Sun, 16 Nov 2025 10:00:00 GMT", false}}) {
                const std::vector<Episode> withLate =
                    joined({{19, "g19", ep19}, {20, "g20", before}}, episodesDown(18, 1));
                cases.push_back(
                    {style + "a new guid listed second dated " + before,
                     {feed(datedAs(episodesDown(19, 1), 19, ep19)), feed(withLate), feed(joined({{21}}, withLate))},
                     isNew ? numbersUp(5, 21) : joinedNumbers(numbersUp(5, 19), {21}, {}),
                     false});  // the plain rule takes what it lists first, whatever its date
            }
            // The same dated before what was handled but listed among the old ones: the archive.
            cases.push_back({style + "an entry dated before what was handled, listed among the old ones",
                             {feed(episodesDown(19, 1)),
                              feed(joined(episodesDown(19, 10), joined({{100, "g100", "Wed, 05 Nov 2025 10:00:00 GMT"}},
                                                                       episodesDown(9, 1))))},
                             numbersUp(5, 19),
                             false});
            // A feed that lists only its newest episode, under one title and one address: each
            // newer date is a new episode, with or without a guid of its own.
            for (const std::string guid : {"-", ""}) {
                auto latest = [&guid](int n) {
                    return std::vector<Episode>{{n,
                                                 guid.empty() ? "g" + std::to_string(n) : guid,
                                                 {},
                                                 "",
                                                 "https://cdn.example.com/0.mp3",
                                                 "Latest"}};
                };
                cases.push_back({style + "only the latest under one name" + (guid.empty() ? ", guids" : ", no guid"),
                                 {feed(latest(1)), feed(latest(2)), feed(latest(2)), feed(latest(3))},
                                 {0, 0, 0}});
            }
            // Only the latest listed, under one guid kept for every episode: each one dated after
            // all that was handled, under a title never seen, is a new episode; the same episode
            // re-uploaded elsewhere, or retitled, with its date kept, is not.
            auto underOneGuid = [](int n, const std::string& address, const std::string& title) {
                return std::vector<Episode>{{n, "http://show.example/", {}, "", address, title}};
            };
            cases.push_back({style + "only the latest under one guid",
                             {feed(underOneGuid(1, "", "Episode 1")), feed(underOneGuid(2, "", "Episode 2")),
                              feed(underOneGuid(2, "", "Episode 2")),
                              feed(underOneGuid(2, "https://cdn2.example.com/re/2.mp3", "Episode 2")),
                              feed(underOneGuid(2, "", "Episode 2, mended")), feed(underOneGuid(3, "", "Episode 3"))},
                             {1, 2, 3}});
            // A gone episode's guid and title reused for a new episode in a new file is that
            // episode; an entry re-dated and retitled in the file it had is the one taken.
            const auto named = [](std::vector<Episode> episodes) {
                for (Episode& episode : episodes) {
                    if (episode.title.empty()) episode.title = "Episode " + std::to_string(episode.n);
                }
                return episodes;
            };
            cases.push_back({style + "a new episode reusing a gone episode's guid and title",
                             {feed(named(episodesDown(3, 1))), feed(named(episodesDown(3, 2))),
                              feed(named(joined({{4, "g1", {}, "", "", "Episode 1"}}, episodesDown(3, 2))))},
                             numbersUp(1, 4)});
            cases.push_back(
                {style + "an entry re-dated and retitled in its own file",
                 {feed(named(episodesDown(3, 1))),
                  feed(named(joined({{3, "", episodeDate(3, 20), "", "", "Episode 3, mended"}}, episodesDown(2, 1)))),
                  feed(named(
                      joined({{4}, {3, "", episodeDate(3, 20), "", "", "Episode 3, mended"}}, episodesDown(2, 1))))},
                 numbersUp(1, 4)});
            // A move to another host with new guids and addresses, dates kept, titled or not:
            // the same episodes, and the next one comes.
            auto migrated = [](std::vector<Episode> episodes, bool titled) {
                for (Episode& episode : episodes) {
                    episode.guid = "https://newhost.example/G" + std::to_string(episode.n);
                    episode.address = "https://newhost.example/hq/" + std::to_string(episode.n) + ".mp3";
                    if (titled) episode.title = "Episode " + std::to_string(episode.n);
                }
                return episodes;
            };
            auto titledAs = [](std::vector<Episode> episodes) {
                for (Episode& episode : episodes) episode.title = "Episode " + std::to_string(episode.n);
                return episodes;
            };
            for (const bool titled : {true, false}) {
                const auto before = [&](int newest) {
                    return titled ? titledAs(episodesDown(newest, 1)) : episodesDown(newest, 1);
                };
                cases.push_back({style + "moved to another host, new guids, " + (titled ? "titled" : "untitled"),
                                 {feed(before(30)), feed(migrated(before(30), titled)),
                                  feed(migrated(before(31), titled)), feed(migrated(before(31), titled))},
                                 numbersUp(16, 31),
                                 false});  // the plain rule takes every episode again after the move
            }
            cases.push_back({style + "50 then 100, oldest first",
                             {feed(episodesUp(51, 100)), feed(episodesUp(1, 100)), feed(episodesUp(1, 101))},
                             numbersUp(86, 101),
                             false});
        }
        // A network's feed of all its shows, under its own title and link, served once at the
        // address: it lists the newest episode among 30 of other shows, none of which comes. The
        // feed itself under a new title and link, with a new episode, is the same feed.
        std::vector<Episode> network;
        for (int i = 3030; i >= 3021; --i) network.push_back({i, "net-" + std::to_string(i)});
        network.push_back({20});
        for (int i = 3020; i >= 3001; --i) network.push_back({i, "net-" + std::to_string(i)});
        cases.push_back({style + "a network's feed sharing one episode, served once",
                         {feed(episodesDown(20, 1)), anotherShow(feed(network)), feed(episodesDown(21, 1))},
                         numbersUp(6, 21),
                         false});  // the plain rule takes the other shows' episodes
        // The same, where the feed itself shows no title or link: the network's is still another's.
        cases.push_back(
            {style + "a network's feed sharing one episode with a feed without a title",
             {untitled(feed(episodesDown(20, 1))), anotherShow(feed(network)), untitled(feed(episodesDown(21, 1)))},
             numbersUp(6, 21),
             false});
        // A feed of one entry without a title or link, replaced at every answer: each is new.
        cases.push_back({style + "one entry without a title, replaced at every answer",
                         {untitled(feed(episodesDown(1, 1))), untitled(feed(episodesDown(2, 2))),
                          untitled(feed(episodesDown(3, 3)))},
                         numbersUp(1, 3)});
        cases.push_back({style + "retitled with a new episode",
                         {feed(episodesDown(20, 1)), anotherShow(feed(episodesDown(21, 1))),
                          anotherShow(feed(episodesDown(22, 1)))},
                         numbersUp(6, 22)});
        // Renamed while sharing few entries: read as another feed once, then as its own, and
        // what came under the new name still comes.
        cases.push_back(
            {style + "renamed with two new in a window of 3",
             {feed(episodesDown(3, 1)), anotherShow(feed(episodesDown(5, 3))), anotherShow(feed(episodesDown(6, 4)))},
             numbersUp(1, 6)});
        // Moved wholesale under a new title and link: every guid, file and title new, the dates
        // kept. Read as another feed once, then as its own renamed: by its dates nothing handled
        // comes again; without them one listing cannot tell it from another show, and it is
        // taken again rather than lost.
        auto movedWholesale = [](std::vector<Episode> episodes) {
            for (Episode& episode : episodes) {
                const std::string n = std::to_string(episode.n);
                episode.guid = "tag:newhost:" + n;
                episode.address = "https://newhost.example.net/audio/" + n + ".mp3";
                episode.title = "Renamed show #" + n;
            }
            return episodes;
        };
        cases.push_back({style + "moved wholesale under a new title and link, dates kept",
                         {feed(episodesDown(10, 1)), anotherShow(feed(movedWholesale(episodesDown(11, 1)))),
                          anotherShow(feed(movedWholesale(episodesDown(12, 2))))},
                         undated ? joinedNumbers(numbersUp(1, 10), numbersUp(2, 12), {}) : numbersUp(1, 12),
                         false});
        // Renamed while more new ones came than the feed lists: the second answer under the new
        // name takes its oldest 15 by their dates and the rest come with the next checks (but the
        // one listed only in the answer read as another feed's); without dates, its newest 15.
        cases.push_back({style + "30 new in a window of 30 and renamed at once",
                         {feed(episodesDown(10, 1)), anotherShow(feed(episodesDown(40, 11))),
                          anotherShow(feed(episodesDown(41, 12))), anotherShow(feed(episodesDown(42, 13))),
                          anotherShow(feed(episodesDown(43, 14)))},
                         joinedNumbers(numbersUp(1, 10), numbersUp(undated ? 27 : 12, 43), {}),
                         !undated});
        // A listing that slides while more new ones come than it keeps of what was seen: the end
        // its seen entries left from is the old end, the unseen at the other are new, and the
        // oldest of them are taken first, before they slide away too (without dates the first
        // check took the first 15 listed).
        cases.push_back({style + "a window of 50, oldest first, sliding by 40 while away",
                         {feed(episodesUp(1, 50)), feed(episodesUp(41, 90)), feed(episodesUp(42, 91)),
                          feed(episodesUp(43, 92)), feed(episodesUp(44, 93))},
                         undated ? joinedNumbers(numbersUp(1, 15), numbersUp(51, 93), {}) : numbersUp(36, 93),
                         false});
        // An old trailer pinned on top of a window that slid by 30 while away: the 30 below it
        // took the place of the seen ones, are new, and none slides away before its turn.
        const Episode trailer{0, "trailer", {}, "", "https://cdn.example.com/0.mp3", "Trailer"};
        cases.push_back({style + "a pinned trailer over a window of 30 sliding by 30 while away",
                         {feed(joined({trailer}, episodesDown(10, 1))), feed(joined({trailer}, episodesDown(40, 11))),
                          feed(joined({trailer}, episodesDown(41, 12))), feed(joined({trailer}, episodesDown(42, 13)))},
                         numbersUp(0, 42)});
        // Once the order has shown, the newest pulled while the archive appears below is no slide:
        // the block below is the archive, and 16 new on top later are new.
        cases.push_back({style + "the newest two pulled while 20 of the archive appear, then 16 new",
                         {feed(episodesDown(30, 21)), feed(episodesDown(31, 21)), feed(episodesDown(29, 1)),
                          feed(joined(episodesDown(48, 33), episodesDown(29, 1))),
                          feed(joined(episodesDown(49, 33), episodesDown(29, 1)))},
                         joinedNumbers(numbersUp(21, 31), numbersUp(33, 49), {}),
                         false});
        // A pinned trailer taken down while 20 of the archive appear below: the new one that came
        // right under it showed the order, so the block below is the archive, not a slide, and the
        // 16 new on top later are new.
        cases.push_back({style + "a pinned trailer taken down while 20 of the archive appear, then 16 new",
                         {feed(joined({trailer}, episodesDown(30, 21))), feed(joined({trailer}, episodesDown(31, 21))),
                          feed(episodesDown(31, 1)), feed(episodesDown(48, 1)), feed(episodesDown(49, 1))},
                         joinedNumbers({0}, numbersUp(21, 49), {}),
                         false});
        // A window sliding by more than a check takes: its oldest new come first, before they
        // slide away (without dates the first check read the wrong end, and took 1 to 15).
        cases.push_back(
            {style + "a window of 25, oldest first, sliding by 14 and then by 16",
             {feed(episodesUp(1, 25)), feed(episodesUp(15, 39)), feed(episodesUp(31, 55)), feed(episodesUp(32, 56))},
             undated ? joinedNumbers(numbersUp(1, 15), numbersUp(26, 56), {}) : numbersUp(11, 56),
             false});
        // A window that slid and grew at once, before its order showed: entries gone at one end
        // are a slide, however many came at the other.
        cases.push_back({style + "a window of 15, oldest first, sliding by 10 while it grows to 30",
                         {feed(episodesUp(1, 15)), feed(episodesUp(11, 40)), feed(episodesUp(12, 41))},
                         numbersUp(1, 41),
                         false});
        cases.push_back({style + "a window of 10, oldest first, sliding by 2 while it grows to 25",
                         {feed(episodesUp(1, 10)), feed(episodesUp(3, 27)), feed(episodesUp(4, 28))},
                         numbersUp(1, 28),
                         false});
        cases.push_back({style + "a window of 15, oldest first, sliding by 1 while it grows to 30",
                         {feed(episodesUp(1, 15)), feed(episodesUp(2, 31)), feed(episodesUp(3, 32))},
                         numbersUp(1, 32),
                         false});
        // Another show answers the first check, then the feed itself: all of the feed's comes,
        // whatever the other show's dates were.
        std::vector<Episode> firstAnswer;
        for (int i = 1030; i >= 1021; --i) firstAnswer.push_back({i, "other-" + std::to_string(i)});
        cases.push_back({style + "another show answers the first check",
                         {anotherShow(feed(firstAnswer)), feed(episodesDown(10, 1)), feed(episodesDown(11, 1)),
                          feed(episodesDown(12, 1))},
                         joinedNumbers(numbersUp(1021, 1030), numbersUp(1, 12), {})});
        // More new ones while away than the feed lists: none listed was seen. By their dates all
        // come, the oldest first, so none leaves the listing before its turn; without them the
        // answer reads as every entry replaced, and its newest 15 come.
        cases.push_back({style + "25 new in a window of 20",
                         {feed(episodesDown(20, 1)), feed(episodesDown(45, 26)), feed(episodesDown(46, 27))},
                         joinedNumbers(numbersUp(6, 20), numbersUp(undated ? 31 : 26, 46), {})});
        cases.push_back({style + "30 new in a window of 30",
                         {feed(episodesDown(10, 1)), feed(episodesDown(40, 11)), feed(episodesDown(41, 12)),
                          feed(episodesDown(42, 13))},
                         joinedNumbers(numbersUp(1, 10), numbersUp(undated ? 26 : 11, 42), {})});
        // Another show sharing as many entries as it lists besides: none of its own comes.
        cases.push_back(
            {style + "another show of two sharing one",
             {feed(episodesDown(2, 1)), anotherShow(feed({{2001, "other-2001"}, {2}})), feed(episodesDown(3, 2))},
             numbersUp(1, 3),
             false});
        // Two feeds served in turn at one address, each under its own title and link: none of the
        // other's comes.
        std::vector<Episode> otherFeed;
        for (int i = 1040; i >= 1001; --i) otherFeed.push_back({i, "other-" + std::to_string(i)});
        cases.push_back({style + "two feeds in turn",
                         {feed(episodesDown(40, 1)), anotherShow(feed(otherFeed)), feed(episodesDown(40, 1)),
                          anotherShow(feed(otherFeed)), feed(episodesDown(41, 1)), anotherShow(feed(otherFeed))},
                         numbersUp(26, 41),
                         false});  // the plain rule takes the other feed's
        cases.push_back(
            {style + "600, oldest first, a new episode reusing an old guid",
             {feed(episodesUp(1, 600)), feed(joined(episodesUp(1, 600), {{601, "g3"}})),
              feed(joined(episodesUp(1, 600), {{601, "g3"}})), feed(joined(episodesUp(1, 600), {{601, "g3"}, {602}}))},
             joinedNumbers(firstOf600, {601, 602}, {}),
             undated});
        cases.push_back({style + "entries without ids, newest first",
                         {feed(withoutIDs(episodesDown(5, 1))), feed(withoutIDs(episodesDown(7, 1))),
                          feed(withoutIDs(episodesDown(7, 1)))},
                         numbersUp(1, 7)});
        // Long listings: none of the old entries comes again and the order does not turn, also
        // when the feed lists only its oldest 100 for a while (the memory's bound once forgot the
        // entries next to those, and they came back as new). Once, as they are long.
        if (dates == D::none) {
            const std::string longest = feed(episodesDown(25001, 1));
            cases.push_back(
                {style + "25,001 entries, unchanged", {longest, longest, longest}, numbersUp(24987, 25001)});
            cases.push_back({style + "25,001 entries, its oldest 100 for a while",
                             {longest, feed(episodesDown(100, 1)), longest, feed(episodesDown(25002, 1))},
                             joinedNumbers(numbersUp(24987, 25001), {25002}, {}),
                             false});  // the plain rule takes the old ones the shorter listing shows
        }
        // A host move of a whole archive: every entry a new guid (or none) and a new file, each
        // title kept; undated, and dated with the import's date on every old entry. The titles
        // name the episodes seen: nothing old comes, the new ones before and after it do.
        for (const bool guids : {true, false}) {
            for (const bool stamped : {false, true}) {
                if (stamped && dates != D::rfc822) continue;
                auto titled = [](std::vector<Episode> episodes) {
                    for (Episode& episode : episodes) episode.title = "Episode " + std::to_string(episode.n);
                    return episodes;
                };
                auto moved = [&](std::vector<Episode> episodes) {
                    for (Episode& episode : episodes) {
                        const std::string n = std::to_string(episode.n);
                        episode.guid = guids ? "tag:newhost:" + n : "-";
                        episode.address = "https://newhost.example.net/audio/" + n + ".mp3";
                        if (stamped && episode.n <= 301) episode.date = episodeDate(400, 9);
                        if (stamped && episode.n > 301) episode.date = episodeDate(400, episode.n - 290);
                    }
                    return titled(episodes);
                };
                cases.push_back({style + "300 moved to another host, titles kept" + (guids ? ", new guids" : "") +
                                     (stamped ? ", all dated the day of the import" : ""),
                                 {feed(titled(episodesDown(300, 1))), feed(titled(episodesDown(301, 1))),
                                  feed(moved(episodesDown(302, 1))), feed(moved(episodesDown(303, 1))),
                                  feed(moved(episodesDown(303, 1)))},
                                 numbersUp(286, 303),
                                 false});  // the plain rule takes the moved archive again
            }
        }
        // Moved with every title rewritten as well: nothing tells the entries seen, so the answer
        // is read as the feed having replaced every entry. Without dates it gives its newest 15
        // once and nothing more of the archive; by the dates kept, nothing.
        auto rewritten = [](std::vector<Episode> episodes) {
            for (Episode& episode : episodes) {
                const std::string n = std::to_string(episode.n);
                episode.guid = "tag:newhost:" + n;
                episode.address = "https://newhost.example.net/audio/" + n + ".mp3";
                episode.title = "Remastered: part " + n;
            }
            return episodes;
        };
        cases.push_back(
            {style + "300 moved to another host, titles rewritten",
             {feed(episodesDown(300, 1)), feed(rewritten(episodesDown(300, 1))), feed(rewritten(episodesDown(301, 1))),
              feed(rewritten(episodesDown(302, 1))), feed(rewritten(episodesDown(302, 1)))},
             undated ? joinedNumbers(numbersUp(286, 300), numbersUp(286, 302), {}) : numbersUp(286, 302),
             false});
        // One old episode added at the end of a long feed whose newest-first order has shown: it
        // is taken, the order stays, nothing else of the archive comes, and 20 new ones on top at
        // once next are all new. Added before the order showed, the same.
        for (const bool shownFirst : {true, false}) {
            std::vector<std::string> answers{feed(episodesDown(600, 1))};
            if (shownFirst) answers.push_back(feed(episodesDown(601, 1)));
            answers.push_back(feed(joined(episodesDown(601, 1), {{0}})));
            answers.resize(answers.size() + 3, feed(joined(episodesDown(621, 1), {{0}})));
            cases.push_back({style + "600, a bonus added at the end" + (shownFirst ? " once its order showed" : "") +
                                 ", then 20 new",
                             answers, undated ? joinedNumbers({0}, numbersUp(586, 621), {}) : numbersUp(586, 621),
                             false});
        }
        // A news feed of 10 stories a day in a window of its newest 50, checked daily, then
        // after a pause (the last 10 seen still listed, or none of them): every story listed at
        // a check comes, the oldest of those left first, 15 a check. Without dates, a window that
        // shares nothing with what was seen reads as every entry replaced: its newest 15 come.
        for (const int away : {3, 7}) {
            auto window = [&](int day) {
                std::vector<Episode> stories;
                for (int k = 10 * day + 9; k > 10 * day - 41; --k) {
                    stories.push_back({k});
                    if (!undated) stories.back().date = episodeDate(k / 10, 8 + k % 10);
                }
                return stories;
            };
            const int back = 8 + away;
            std::vector<std::string> answers;
            for (const int day : {5, 6, 7, back, back + 1, back + 2, back + 2, back + 2, back + 2})
                answers.push_back(feed(window(day)));
            // Away a week, the first window after it shares nothing: the 30 stories before it
            // were never listed at a check.
            std::vector<int> stories = numbersUp(45, 10 * back + 29);
            if (away == 7) {
                stories =
                    joinedNumbers(numbersUp(45, 79), numbersUp(10 * back - (undated ? 5 : 40), 10 * back + 29), {});
            }
            cases.push_back({style + "10 stories a day in a window of 50, " + std::to_string(away) + " days away",
                             answers, stories, false});
        }
        // A title that recurs or a file reused by day: never a new episode taken for a seen one.
        auto weekdays = [](int newest) {
            static constexpr const char* names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                    "Thursday", "Friday", "Saturday"};
            std::vector<Episode> v;
            for (int n = newest; n > newest - 7; --n) v.push_back({n, "", {}, "", "", names[n % 7]});
            return v;
        };
        cases.push_back({style + "titled by weekday, the last 7 listed, two new at once",
                         {feed(weekdays(7)), feed(weekdays(8)), feed(weekdays(10)), feed(weekdays(11))},
                         numbersUp(1, 11)});
        auto season = [](int s, int upTo) {
            std::vector<Episode> v;
            for (int e = upTo; e >= 0; --e)
                v.push_back({100 * s + e, "", {}, "", "", e == 0 ? "Trailer" : "Episode " + std::to_string(e)});
            return v;
        };
        cases.push_back({style + "only the current season listed, the next opening with trailer and episode 1",
                         {feed(season(1, 3)), feed(season(2, 1)), feed(season(2, 2))},
                         {100, 101, 102, 103, 200, 201, 202}});
        auto editions = [](int day) {
            return std::vector<Episode>{{2 * day, "", {}, "", "", "Evening edition"},
                                        {2 * day - 1, "", {}, "", "", "Morning edition"}};
        };
        cases.push_back({style + "two editions a day, both replaced at every check",
                         {feed(editions(1)), feed(editions(2)), feed(editions(3))},
                         numbersUp(1, 6)});
        auto slots = [](int newest) {
            static constexpr const char* names[] = {"today", "yesterday", "daybefore"};
            std::vector<Episode> v;
            for (int k = 0; k < 3; ++k)
                v.push_back({newest - k,
                             "",
                             {},
                             "",
                             std::string("https://cdn.example.com/") + names[k] + "/0.mp3",
                             "News for day " + std::to_string(newest - k)});
            return v;
        };
        // Without dates, fixed files by day under new guids and titles read as a feed that moved.
        if (!undated) {
            cases.push_back({style + "three fixed addresses by day, a day skipped",
                             {feed(slots(3)), feed(slots(4)), feed(slots(6)), feed(slots(7))},
                             std::vector<int>(7, 0)});
        }
        cases.push_back({style + "entries without ids, oldest first",
                         {feed(withoutIDs(episodesUp(1, 5))), feed(withoutIDs(episodesUp(1, 7))),
                          feed(withoutIDs(episodesUp(1, 7)))},
                         numbersUp(1, 7)});
    }
    // Over 8 MB, listed oldest first: the entries within the first 8 MB are read, and the last
    // error says why the newer ones after them never come.
    auto padded = [](std::string feed) {
        const std::string note = "<description>" + std::string(20000, 'n') + "</description>";
        for (std::size_t at = feed.find("<item>"); at != std::string::npos; at = feed.find("<item>", at + 1))
            feed.insert(at + 6, note);
        return feed;
    };
    cases.push_back(
        {"over 8 MB, undated oldest first",
         {padded(episodeFeed(episodesUp(1, 450), D::none)), padded(episodeFeed(episodesUp(1, 451), D::none))},
         numbersUp(1, 15),
         true,
         "8 MB"});
    // The address served another, long undated feed for a while: it shares nothing with what
    // was seen, so none of it comes; the first feed's episodes do not come again when it comes
    // back, and the episodes it added meanwhile do.
    std::vector<Episode> other;
    for (int i = 1600; i >= 1001; --i) other.push_back({i, "other-" + std::to_string(i)});
    cases.push_back({"another long feed for a while",
                     {episodeFeed(episodesDown(20, 1), D::rfc822), anotherShow(episodeFeed(other, D::none)),
                      episodeFeed(episodesDown(22, 1), D::rfc822), episodeFeed(episodesDown(22, 1), D::rfc822)},
                     numbersUp(6, 22),
                     false});
    // The same with a first feed that lists its newest last and gives no dates: its first check
    // takes the first 15 listed, and what it adds at its end later still comes.
    cases.push_back({"another long feed for a while, undated oldest first",
                     {episodeFeed(episodesUp(1, 20), D::none), anotherShow(episodeFeed(other, D::none)),
                      episodeFeed(episodesUp(1, 22), D::none), episodeFeed(episodesUp(1, 22), D::none)},
                     joinedNumbers(numbersUp(1, 15), numbersUp(21, 22), {}),
                     false});
    for (std::size_t row = 0; row < cases.size(); ++row) {
        if (static_cast<int>(row % 2) != std::get<1>(GetParam())) continue;
        const Case& c = cases[row];
        SCOPED_TRACE(c.name);
        const ChecksInARow checks = checksInARow(c.feeds);
        // Each episode by its number, the name of its file, wherever that is.
        std::vector<int> taken;
        for (const std::string& url : checks.taken) {
            const std::string path = url.substr(0, url.find('?'));
            const std::string file = path.substr(path.rfind('/') + 1);
            taken.push_back(std::stoi(file.substr(0, file.find('.'))));
        }
        std::sort(taken.begin(), taken.end());
        std::vector<int> expected = c.taken;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(taken, expected) << "taken " << numberRanges(taken) << "; expected " << numberRanges(expected);
        EXPECT_LE(checks.mostInOneCheck, FeedSubscriptionService::maxEntriesPerCheck);
        EXPECT_TRUE(checks.queuedAsListed);
        EXPECT_EQ(checks.lastError.has_value(), !c.error.empty()) << checks.lastError.value_or("");
        if (!c.error.empty() && checks.lastError) {
            EXPECT_NE(checks.lastError->find(c.error), std::string::npos) << *checks.lastError;
        }
        const std::set<std::string> ours(checks.taken.begin(), checks.taken.end());
        if (!c.coversThePlainRule) continue;
        for (const auto& url : checks.takenByFirst) EXPECT_TRUE(ours.contains(url)) << url << " only by the plain rule";
    }
}

std::string dateStyleName(const ::testing::TestParamInfo<std::tuple<FeedDates, int>>& style) {
    static constexpr const char* names[] = {"undated",      "unreadableDates",   "rfc822",    "spaced",
                                            "dayMonthYear", "isoWithoutSeconds", "dcDateOnly"};
    return std::string(names[static_cast<int>(std::get<0>(style.param))]) +
           (std::get<1>(style.param) == 0 ? "Even" : "Odd");
}

INSTANTIATE_TEST_SUITE_P(EachDateStyle, FeedChecksInARow,
                         ::testing::Combine(::testing::Values(FeedDates::none, FeedDates::unreadable, FeedDates::rfc822,
                                                              FeedDates::spaced, FeedDates::dayMonthYear,
                                                              FeedDates::isoWithoutSeconds, FeedDates::dcDateOnly),
                                            ::testing::Values(0, 1)),
                         dateStyleName);

// The record the build before titles were remembered wrote after one check of `feed` that
// queued what it offered: ids and titles with their paths, no title alone and no mark of one.
nlohmann::json recordWithoutTitles(const std::string& feed) {
    FeedSubscription subscription = feedSubscription("https://feeds.example.com/feed.xml");
    const FeedSubscriptionService::FeedCheck check =
        FeedSubscriptionService::planFeedCheck(FeedSubscriptionService::parseFeedListing(feed), subscription);
    std::vector<std::string> added;
    for (const auto& entry : check.entries) added.push_back(entry.id);
    FeedSubscriptionService::recordCheck(subscription, check, added, checkTime);
    std::set<std::uint64_t> titles;
    for (const auto& row : check.listed) titles.insert(row.titleKey);
    std::vector<std::uint64_t> keys = FeedSubscriptionService::decodeFeedKeys(subscription.seenEntries);
    std::erase_if(keys, [&](std::uint64_t key) { return titles.contains(key); });
    subscription.seenEntries = FeedSubscriptionService::encodeFeedKeys(keys);
    nlohmann::json record = subscription.toJson();
    // That build's records said neither whether their memory held titles nor where it was.
    record.erase("remembersTitles");
    record.erase("seenEntriesInFile");
    return record;
}

// Records written before the marks were kept whole (seen ids, read mark, entry listed last, no
// addresses) go on without a loss: what was published since their last check comes once. So
// do records whose memory holds no titles alone, once a listing can tell: at their first
// check an entry known by its id is the one remembered, whatever its date, and a feed that
// re-dates its entries brings none back; a feed that keeps one guid for its newest episode
// loses the episode published by then, as one listing cannot tell it from a re-date.
TEST(FeedWatcher, RecordsOfTheEarlierFormGoOnWhereTheyWere) {
    auto ids = [](int oldest, int newest) {
        nlohmann::json list = nlohmann::json::array();
        for (int i = oldest; i <= newest; ++i) list.push_back("g" + std::to_string(i));
        return list;
    };
    // Titled episodes newest..1 under their own guids, each dated `shift` days after its own
    // day at `shift` o'clock: a feed stamping its dates anew at every answer.
    auto restamped = [](int newest, int shift) {
        std::vector<Episode> episodes = episodesDown(newest, 1);
        for (Episode& episode : episodes) {
            episode.title = "Episode " + std::to_string(episode.n);
            episode.date = episodeDate(episode.n + shift, shift);
        }
        return episodeFeed(episodes, FeedDates::rfc822);
    };
    auto underOneGuid = [](int n) {
        return episodeFeed({{n, "http://show.example/", {}, "", "", "Episode " + std::to_string(n)}},
                           FeedDates::rfc822);
    };
    struct Case {
        std::string name;
        nlohmann::json stored;
        std::vector<std::string> feeds;
        std::vector<int> taken = {31, 32};
    };
    const std::vector<Case> cases{
        {"undated, oldest first",
         {{"seenEntryIDs", ids(1, 30)}, {"readThroughEntryID", "g1"}, {"lastListedEntryID", "g30"}},
         {episodeFeed(episodesUp(1, 32), FeedDates::none), episodeFeed(episodesUp(1, 32), FeedDates::none)}},
        {"undated, newest first",
         {{"seenEntryIDs", ids(1, 30)}, {"readThroughEntryID", "g30"}, {"lastListedEntryID", "g1"}},
         {episodeFeed(episodesDown(32, 1), FeedDates::none), episodeFeed(episodesDown(32, 1), FeedDates::none)}},
        {"only a read mark, undated, newest first",
         {{"readThroughEntryID", "g30"}},
         {episodeFeed(episodesDown(32, 1), FeedDates::none), episodeFeed(episodesDown(32, 1), FeedDates::none)}},
        {"only a read mark, gone, with its neighbours, undated, newest first",
         {{"readThroughEntryID", "g30"}, {"readThroughNeighbourIDs", {"g29", "g28"}}},
         {episodeFeed(joined(episodesDown(32, 31), episodesDown(29, 1)), FeedDates::none),
          episodeFeed(joined(episodesDown(32, 31), episodesDown(29, 1)), FeedDates::none)}},
        {"only a read mark, dated, oldest first",
         {{"readThroughEntryID", "g30"}},
         {episodeFeed(episodesUp(1, 32), FeedDates::rfc822), episodeFeed(episodesUp(1, 32), FeedDates::rfc822)}},
        {"dated, oldest first, only the latest ids",
         {{"seenEntryIDs", ids(16, 30)}, {"readThroughEntryID", "g30"}, {"lastListedEntryID", "g30"}},
         {episodeFeed(episodesUp(1, 32), FeedDates::rfc822), episodeFeed(episodesUp(1, 32), FeedDates::rfc822)}},
        {"no title remembered, every date stamped anew",
         recordWithoutTitles(restamped(20, 0)),
         {restamped(20, 1), restamped(20, 2)},
         {}},
        {"no title remembered, every date stamped anew and a new episode",
         recordWithoutTitles(restamped(20, 0)),
         {restamped(21, 1), restamped(21, 2)},
         {21}},
        {"no title remembered, one guid for the newest episode",
         recordWithoutTitles(underOneGuid(1)),
         {underOneGuid(2), underOneGuid(2), underOneGuid(3)},
         {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> taken = checksInARow(c.feeds, c.stored).taken;
        std::sort(taken.begin(), taken.end());
        EXPECT_EQ(taken, episodeURLs(c.taken));
    }
}

// The memory file gives back the keys written, oldest first, and nothing of a file that is not
// whole; folding keeps each key once, those folded in as the most recent, up to the bound.
TEST(FeedWatcher, TheMemoryFileGivesBackWhatWasWrittenOrNothing) {
    using Keys = std::vector<std::uint64_t>;
    const zanth::ZanthUUID owner = zanth::ZanthUUID::random();
    const fs::path file = FeedMemoryFile::pathFor(test::makeTempDir("memory"), owner);
    const std::vector<std::uint64_t> keys{1, 0xFFFFFFFFFFFF, 42, 7};
    FeedMemoryFile::write(file, owner, keys);
    EXPECT_EQ(FeedMemoryFile::read(file, owner), keys);
    // Another subscription's file copied into its place is not this one's memory.
    EXPECT_EQ(FeedMemoryFile::read(file, zanth::ZanthUUID::random()), std::nullopt);
    // A file of the first form, which named no subscription, is still read.
    {
        const std::string body = FeedSubscriptionService::encodeFeedKeys(keys);
        zanth::writeFileAtomically(
            file, "fetchwell-seen 1 4 " + FeedSubscriptionService::feedKeyHashText({body}) + "\n" + body, 0600);
        EXPECT_EQ(FeedMemoryFile::read(file, owner), keys);
        // And one of the second form, which held them oldest first.
        zanth::writeFileAtomically(
            file,
            "fetchwell-seen 2 4 " + FeedSubscriptionService::feedKeyHashText({owner.uuidString(), body}) + "\n" + body,
            0600);
        EXPECT_EQ(FeedMemoryFile::read(file, owner), keys);
        FeedMemoryFile::write(file, owner, keys);
    }
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string whole = zanth::readFileContents(file);
    std::string changedKey = whole;
    changedKey.back() = changedKey.back() == 'A' ? 'B' : 'A';
    std::string otherCount = whole;
    otherCount.replace(otherCount.find(" 4 "), 3, " 5 ");
    // The file holds the newest first: its last key is the oldest.
    Keys otherOldest = keys;
    otherOldest.front() = FeedSubscriptionService::decodeFeedKeys(changedKey.substr(changedKey.size() - 8)).front();
    // Not whole, and what can still be read of it: a file cut short keeps its newest keys, so what
    // it lost is the oldest, never a block between keys it keeps.
    const std::vector<std::tuple<std::string, std::string, Keys>> broken{
        {"empty", "", {}},
        {"cut in its keys", whole.substr(0, whole.size() - 3), {0xFFFFFFFFFFFF, 42, 7}},
        {"cut to half", whole.substr(0, whole.size() - 16), {42, 7}},
        {"a key changed", changedKey, otherOldest},
        {"another count", otherCount, keys},
        {"no first line", whole.substr(whole.find('\n') + 1), {}},
        {"a key added", whole + "AAAAAAAA", {0, 1, 0xFFFFFFFFFFFF, 42, 7}},
    };
    for (const auto& [name, text, readable] : broken) {
        zanth::writeFileAtomically(file, text, 0600);
        EXPECT_EQ(FeedMemoryFile::read(file, owner), std::nullopt) << name;
        EXPECT_EQ(FeedMemoryFile::salvaged(file), readable) << name;
    }
    fs::remove(file);
    EXPECT_EQ(FeedMemoryFile::read(file, owner), std::nullopt);
    // There but not readable now: not lost, and not read as lost.
    fs::create_directory(file);
    EXPECT_THROW(FeedMemoryFile::read(file, owner), std::system_error);
    fs::remove(file);

    EXPECT_EQ(FeedMemoryFile::folded({1, 2, 3, 4}, {3, 5, 1}), (Keys{2, 4, 3, 5, 1}));
    EXPECT_EQ(FeedMemoryFile::folded({}, {5, 6}), (Keys{5, 6}));
    Keys full;
    for (std::uint64_t key = 1; key <= FeedSubscription::maxRememberedKeys; ++key) full.push_back(key);
    const Keys kept = FeedMemoryFile::folded(full, {FeedSubscription::maxRememberedKeys + 1, 1});
    ASSERT_EQ(kept.size(), FeedSubscription::maxRememberedKeys);
    EXPECT_EQ(kept.front(), 3u);
    EXPECT_EQ(kept.back(), 1u);
    // A file written after an answer longer than the bound holds every key that answer listed;
    // read back at the next check's start, before its answer is known, none of them may go.
    full.push_back(FeedSubscription::maxRememberedKeys + 1);
    EXPECT_EQ(FeedMemoryFile::joined(full, {}), full);
    EXPECT_EQ(FeedMemoryFile::joined({1, 2, 3}, {2, 4}), (Keys{1, 3, 2, 4}));
}

// Feeds declared in a common single-byte encoding read as written; one in an encoding that
// cannot be read fails its check and says which.
TEST(FeedWatcher, ReadsFeedsInCommonSingleByteEncodings) {
    auto feedIn = [](const std::string& encoding, const std::string& title) {
        return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?><rss version=\"2.0\"><channel><item><title>" +
               title +
               "</title><guid>a</guid><enclosure url=\"https://cdn.example.com/a.mp3\"/></item></channel></rss>";
    };
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"windows-1252",
         "\x93"
         "Caf\xe9\x94 \x80",
         "\u201cCaf\u00e9\u201d \u20ac"},
        {"Windows-1254", "\xd0\xfe\xfd", "\u011e\u015f\u0131"},
        {"ISO-8859-9", "\xdd\xfe", "\u0130\u015f"},
        {"iso-8859-15", "\xa4", "\u20ac"},
        {"windows-1251", "\xcf\xf0\xe8", "\u041f\u0440\u0438"},
        {"KOI8-R", "\xf0\xd2", "\u041f\u0440"},
        {"ISO-8859-1", "caf\xe9", "caf\u00e9"},
        {"latin1", "caf\xe9", "caf\u00e9"},
        {"ISO8859-1", "caf\xe9", "caf\u00e9"},
        {"cp1253", "\xc1\xe8", "\u0391\u03b8"},
        {"cp1257", "\xe0", "\u0105"},
        {"ibm437", "\x82", "\u00e9"},
        {"windows-874", "\xa1", "\u0e01"},
        {"iso-8859-11", "\xa1", "\u0e01"},
        {"ascii", "abc", "abc"},
        {"utf8", "caf\xc3\xa9", "caf\u00e9"},
        {"UTF-8", "caf\xc3\xa9", "caf\u00e9"},
    };
    for (const auto& [encoding, raw, title] : cases) {
        const auto listing = FeedSubscriptionService::parseFeedListing(feedIn(encoding, raw));
        EXPECT_EQ(listing.entries.size(), 1u) << encoding;
        if (listing.entries.size() == 1u) {
            EXPECT_EQ(listing.entries[0].title, title) << encoding;
        }
        EXPECT_FALSE(listing.unreadableEncoding) << encoding;
    }
    for (const std::string unreadable : {"x-no-such-code", "Shift_JIS"}) {
        const auto listing = FeedSubscriptionService::parseFeedListing(feedIn(unreadable, "abc"));
        EXPECT_TRUE(listing.entries.empty()) << unreadable;
        EXPECT_EQ(listing.unreadableEncoding, unreadable);
    }
}

// Answers as servers send them: compressed unasked, with relative addresses (fetched through a
// redirect, so they are the answering address's), with prefixed elements, or with a byte that
// breaks the text's encoding. Each gives its entries' addresses, or says what is wrong.
TEST_F(FeedFetchTest, AnswersAsServersSendThemAreReadOrSayWhatIsWrong) {
    const zanth::ZanthLanguage before = zanth::ZanthLanguage::current();
    zanth::ZanthLanguage::setCurrent(zanth::ZanthLanguage::en);
    auto item = [](const std::string& id, const std::string& inside) {
        return "<item><guid>" + id + "</guid>" + inside + "</item>";
    };
    auto enclosure = [](const std::string& url) { return "<enclosure url=\"" + url + "\"/>"; };
    const std::string plain = rss(item("a", enclosure("https://cdn.example.com/a.mp3")));
    // Unpacks to more than the 8 MB a feed is read to: the entries within them count.
    const std::string bomb = test::compressedBody(
        rss(item("a", enclosure("https://cdn.example.com/a.mp3")) + std::string(9 * 1024 * 1024, ' ') +
            item("b", enclosure("https://cdn.example.com/b.mp3"))),
        test::ContentCoding::gzip);
    // UTF-16 with its byte order mark, little end first, as some servers write feeds; a lone
    // trailing surrogate in the title is no character.
    auto utf16 = [](const std::string& ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii) {
            if (c == '~') {
                out += std::string("\x00\xDC", 2);
            } else {
                out += c;
                out += '\0';
            }
        }
        return out;
    };
    const std::string notRead = "The feed listed no entry that can be read.";
    const std::string brokenText = "The feed's text is not valid in its encoding (UTF-8).";
    struct Case {
        std::string name;
        std::string body;
        std::optional<std::string> coding;  // "Content-Encoding", sent unasked
        std::vector<std::string> urls;      // in any order
        std::string says;                   // the failure, or the check's problem; empty: none
        std::string contentType = "application/rss+xml";
    };
    const std::vector<Case> cases{
        {"gzip", test::compressedBody(plain, test::ContentCoding::gzip), "gzip", {"https://cdn.example.com/a.mp3"}, ""},
        {"deflate",
         test::compressedBody(plain, test::ContentCoding::deflate),
         "deflate",
         {"https://cdn.example.com/a.mp3"},
         ""},
        {"bomb", bomb, "gzip", {"https://cdn.example.com/a.mp3"}, "larger than 8 MB"},
        {"relative",
         rss(item("r1", enclosure("ep1.mp3")) + item("r2", enclosure("/media/ep2.mp3")) +
             item("r3", "<link>../pages/ep3</link>") + item("r4", enclosure("//cdn.example.com/ep4.mp3"))),
         std::nullopt,
         {"http://cdn.example.com/ep4.mp3", server.url("/media/ep2.mp3"), server.url("/pages/ep3"),
          server.url("/shows/ep1.mp3")},
         ""},
        {"xmlBase",
         rss("<item xml:base=\"https://cdn.example.com/audio/\"><guid>b1</guid>" + enclosure("ep1.mp3") + "</item>" +
             "<item xml:base=\"https://cdn.example.com/audio/\"><guid>b2</guid><enclosure xml:base=\"extra/\" "
             "url=\"ep2.mp3\"/></item>" +
             "<item xml:base=\"ftp://files.example.com/\"><guid>b3</guid>" + enclosure("ep3.mp3") + "</item>"),
         std::nullopt,
         {"https://cdn.example.com/audio/ep1.mp3", "https://cdn.example.com/audio/extra/ep2.mp3"},
         ""},
        {"ftpBase",
         rss("<item xml:base=\"ftp://files.example.com/\"><guid>f</guid>" + enclosure("ep.mp3") + "</item>"),
         std::nullopt,
         {},
         notRead},
        {"prefixedAtom",
         "<atom:feed xmlns:atom=\"http://www.w3.org/2005/Atom\"><atom:title>Show</atom:title><atom:entry>"
         "<atom:id>x</atom:id><atom:title>X</atom:title><atom:link rel=\"enclosure\" "
         "href=\"https://cdn.example.com/x.mp3\"/></atom:entry></atom:feed>",
         std::nullopt,
         {"https://cdn.example.com/x.mp3"},
         ""},
        {"prefixedRDF",
         "<r:RDF xmlns:r=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns=\"http://purl.org/rss/1.0/\">"
         "<item><title>R</title><link>https://example.com/r</link></item></r:RDF>",
         std::nullopt,
         {"https://example.com/r"},
         ""},
        {"mediaUnderItsOwnPrefix",
         rss(item("m", "<m:content xmlns:m=\"http://search.yahoo.com/mrss/\" url=\"https://cdn.example.com/m.mp4\"/>")),
         std::nullopt,
         {"https://cdn.example.com/m.mp4"},
         ""},
        // An Atom link in an RSS item is not the item's link.
        {"atomLinkInRSS",
         "<rss version=\"2.0\" xmlns:atom=\"http://www.w3.org/2005/Atom\"><channel>" +
             item("l", "<atom:link href=\"https://example.com/page\"/>") + "</channel></rss>",
         std::nullopt,
         {},
         notRead},
        {"brokenFirst",
         rss(item("u", "<title>Caf\xFF</title>" + enclosure("https://cdn.example.com/u.mp3"))),
         std::nullopt,
         {},
         brokenText},
        // A new subscription takes what an answer that stops at a fault shows before it.
        {"brokenAfterOne",
         rss(item("a", enclosure("https://cdn.example.com/a.mp3")) +
             item("u", "<title>Caf\xC3(</title>" + enclosure("https://cdn.example.com/u.mp3"))),
         std::nullopt,
         {"https://cdn.example.com/a.mp3"},
         brokenText},
        {"brokenASCII",
         "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><rss><channel>" +
             item("u", "<title>Caf\xE9</title>" + enclosure("https://cdn.example.com/u.mp3")) + "</channel></rss>",
         std::nullopt,
         {},
         "The feed's text is not valid in its encoding (US-ASCII)."},
        {"brokenUTF16",
         utf16("<rss><channel>" + item("a", enclosure("https://cdn.example.com/a.mp3")) +
               item("u", "<title>Caf~</title>" + enclosure("https://cdn.example.com/u.mp3")) + "</channel></rss>"),
         std::nullopt,
         {"https://cdn.example.com/a.mp3"},
         "The feed's text is not valid in its encoding (UTF-16)."},
        // A fault in the markup, not in the text, is not named as one of the text.
        {"brokenMarkup",
         rss(item("a", enclosure("https://cdn.example.com/a.mp3")) + "<item><title>a < b</title></item>"),
         std::nullopt,
         {"https://cdn.example.com/a.mp3"},
         "The feed could not be read to its end (line 1: not well-formed (invalid token))."},
        // A charset named only by the answer's Content-Type: the feed is read in it.
        {"charsetInContentType",
         "<rss><channel>" + item("w", "<title>Caf\xE9</title>" + enclosure("https://cdn.example.com/caf%E9.mp3")) +
             "</channel></rss>",
         std::nullopt,
         {"https://cdn.example.com/caf%E9.mp3"},
         "",
         "application/rss+xml; charset=windows-1252"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string served = "/shows/" + c.name + ".xml";
        server.setHandler(served, [c](const test::HttpRequest&) {
            auto response = test::HttpResponse::text(200, c.body, c.contentType);
            if (c.coding) response.withHeader("Content-Encoding", *c.coding);
            return response;
        });
        server.addRedirect("/moved/" + c.name + ".xml", served, 301);
        std::vector<std::string> urls;
        std::string says;
        try {
            const auto check =
                FeedSubscriptionService::fetchNewEntries(feedSubscription(server.url("/moved/" + c.name + ".xml")),
                                                         adapter, std::nullopt, CookieBrowserSource::chrome);
            for (const auto& entry : check.entries) urls.push_back(entry.urlString);
            says = check.problem.value_or("");
        } catch (const FeedSubscriptionService::FeedReadError& error) {
            says = error.what();
        }
        std::vector<std::string> expected = c.urls;
        std::sort(urls.begin(), urls.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(urls, expected);
        if (c.says.empty()) {
            EXPECT_EQ(says, "");
        } else {
            EXPECT_NE(says.find(c.says), std::string::npos) << says;
        }
        const auto requests = server.requestsFor(served);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_NE(requests[0].request.header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);
    }
    zanth::ZanthLanguage::setCurrent(before);
}

// The order the dates show counts only where most entries give one.
TEST(FeedWatcher, TheOrderIsTheOneMostDatesShow) {
    using FeedSubscriptionService::FeedOrder;
    auto item = [](int n, bool dated) {
        const std::string id = std::to_string(n);
        const std::string date =
            dated ? "<pubDate>" + std::to_string(1 + n % 28) + " Dec 2025 10:00:00 GMT</pubDate>" : std::string();
        return "<item><guid>" + id + "</guid>" + date + "<enclosure url=\"https://cdn.example.com/" + id +
               ".mp3\"/></item>";
    };
    auto order = [&](int undated, int datedClimbing) {
        std::string items;
        for (int i = 0; i < undated; ++i) items += item(100 + i, false);
        for (int i = 0; i < datedClimbing; ++i) items += item(i, true);
        return FeedSubscriptionService::parseFeedListing(rss(items)).order;
    };
    EXPECT_EQ(order(43, 3), FeedSubscriptionService::FeedOrder::unknown);
    EXPECT_EQ(order(3, 20), FeedSubscriptionService::FeedOrder::oldestFirst);
    EXPECT_EQ(order(10, 10), FeedSubscriptionService::FeedOrder::unknown);
    // Three dated entries at the end of 43 undated ones: the first check takes the document's first.
    std::string items;
    for (int i = 0; i < 43; ++i) items += item(100 + i, false);
    for (int i = 0; i < 3; ++i) items += item(i, true);
    const auto check = FeedSubscriptionService::planFeedCheck(FeedSubscriptionService::parseFeedListing(rss(items)),
                                                              FeedSubscription{});
    ASSERT_EQ(check.entries.size(), 15u);
    EXPECT_EQ(check.entries.front().id, "100");
    EXPECT_EQ(check.entries.back().id, "114");
}

// Dates in the forms feeds write them: the order they show decides, whatever the form.
TEST(FeedWatcher, ReadsTheCommonDateForms) {
    using FeedSubscriptionService::FeedOrder;
    auto order = [](const std::string& older, const std::string& newer, const char* tag = "pubDate") {
        auto item = [tag](const std::string& id, const std::string& date) {
            return "<item><guid>" + id + "</guid><" + tag + ">" + date + "</" + tag +
                   "><enclosure url=\"https://cdn.example.com/" + id + ".mp3\"/></item>";
        };
        return FeedSubscriptionService::parseFeedListing(rss(item("a", older) + item("b", newer))).order;
    };
    EXPECT_EQ(order("Sat, 05 Dec 2026 10:00:00 GMT", "Sun, 06 Dec 2026 09:00:00 -0200"),
              FeedSubscriptionService::FeedOrder::oldestFirst);
    EXPECT_EQ(order("2025-12-06 10:00:00", "2025-12-06 10:00:01"), FeedSubscriptionService::FeedOrder::oldestFirst);
    EXPECT_EQ(order("6 Dec 2025", "7 Dec 2025"), FeedSubscriptionService::FeedOrder::oldestFirst);
    EXPECT_EQ(order("2026-12-06T10:00Z", "2026-12-06T09:59Z"), FeedSubscriptionService::FeedOrder::newestFirst);
    EXPECT_EQ(order("2026-12-06T10:00+01:00", "2026-12-06T09:30Z"), FeedSubscriptionService::FeedOrder::oldestFirst);
    EXPECT_EQ(order("2025-12-06", "2025-12-05", "dc:date"), FeedSubscriptionService::FeedOrder::newestFirst);
    EXPECT_EQ(order("2025-12-06 UTC", "2025-12-07 GMT"), FeedSubscriptionService::FeedOrder::oldestFirst);
    EXPECT_EQ(order("6 Dec 2025 GMT", "6 Dec 2025 10:00 GMT"), FeedSubscriptionService::FeedOrder::oldestFirst);
    EXPECT_EQ(order("2025-12-06", "2025-12-06"), FeedSubscriptionService::FeedOrder::unknown);
    EXPECT_EQ(order("yesterday", "today"), FeedSubscriptionService::FeedOrder::unknown);
    EXPECT_EQ(order("2025-13-06", "2025-12-32"), FeedSubscriptionService::FeedOrder::unknown);
    EXPECT_EQ(order("2025-12-06T25:00Z", "2025-12-06 10:00 nowhere"), FeedSubscriptionService::FeedOrder::unknown);
}

// What another check stored meanwhile stays remembered.
TEST(FeedWatcher, StoringACheckKeepsWhatWasStoredMeanwhile) {
    using E = FeedSubscriptionEntry;
    const E a{"a", "A", "https://example.com/a", true};
    const E b{"b", "B", "https://example.com/b", true};
    const E gone{"gone", "Gone", "https://example.com/gone", true};
    const E c{"c", "C", "https://example.com/c", true};
    FeedSubscription subscription;
    const auto check = FeedSubscriptionService::planFeedCheck(std::vector<E>{b, a}, subscription);
    // Another check stores "gone" and "b" after this one planned.
    const auto other = FeedSubscriptionService::planFeedCheck(std::vector<E>{gone, b}, subscription);
    FeedSubscriptionService::recordCheck(subscription, other, {"gone", "b"}, checkTime);
    FeedSubscriptionService::recordCheck(subscription, check, {"a"}, checkTime);
    const auto next = FeedSubscriptionService::planFeedCheck(std::vector<E>{c, gone, b, a}, subscription);
    EXPECT_EQ(next.entries, std::vector<E>{c});
}

TEST(FeedWatcher, TwoChecksOfOneSubscriptionNeverRunTogether) {
    SubscriptionCheckRegistry registry;
    auto one = zanth::ZanthUUID::random();
    auto other = zanth::ZanthUUID::random();
    {
        auto claim = registry.tryClaim(one);
        ASSERT_TRUE(claim.has_value());
        EXPECT_TRUE(registry.isChecking(one));
        EXPECT_FALSE(registry.tryClaim(one).has_value());
        EXPECT_TRUE(registry.tryClaim(other).has_value());
        auto moved = std::move(*claim);
        claim.reset();
        EXPECT_TRUE(registry.isChecking(one));
    }
    EXPECT_FALSE(registry.isChecking(one));
    EXPECT_TRUE(registry.tryClaim(one).has_value());
}

}  // namespace
}  // namespace fetchwell
