#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/coordinator/FeedSubscriptionService.h"
#include "core/model/DownloadError.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using FeedSubscriptionService::parseRSSOrAtomFeed;

std::string rss(const std::string& items) {
    return "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:media=\"http://search.yahoo.com/mrss/\">"
           "<channel><title>Show</title><link>https://example.com/</link>" +
           items + "</channel></rss>";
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

TEST(FeedWatcher, ParsesRSSItems) {
    auto entries = parseRSSOrAtomFeed(rss(
        // enclosure wins over the link and makes a direct download
        "<item><title> Both </title><guid>g1</guid><link>https://example.com/p1</link>"
        "<enclosure url=\" https://cdn.example.com/1.mp3 \"/></item>"
        // a link only: a page for the media tool
        "<item><title>Page</title><guid>g2</guid><link>\n https://example.com/p2 \n</link></item>"
        // an enclosure that is not http(s) is skipped, even with a good link
        "<item><title>Ftp</title><enclosure "
        "url=\"ftp://cdn.example.com/3.mp3\"/><link>https://example.com/p3</link></item>"
        // a CDATA title is read; no guid: the URL is the id
        "<item><title><![CDATA[Tom & Jerry <live>]]></title><enclosure url=\"https://cdn.example.com/a/4.mp3\"/></item>"
        // no title: the URL's last path component, decoded
        "<item><enclosure url=\"https://cdn.example.com/a/my%20show.mp3?x=1\"/></item>"
        // the second enclosure wins; media:content after it does not replace it
        "<item><guid>g6</guid><enclosure url=\"https://cdn.example.com/first.mp3\"/>"
        "<enclosure url=\"https://cdn.example.com/second.mp3\"/><media:content "
        "url=\"https://cdn.example.com/m.mp4\"/></item>"
        // media:content alone is an enclosure
        "<item><guid>g7</guid><media:content url=\"https://cdn.example.com/m7.mp4\"/></item>"
        // nothing usable
        "<item><title>Empty</title></item>"));
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0], (FeedSubscriptionEntry{"g1", "Both", "https://cdn.example.com/1.mp3", true}));
    EXPECT_EQ(entries[1], (FeedSubscriptionEntry{"g2", "Page", "https://example.com/p2", false}));
    EXPECT_EQ(entries[2], (FeedSubscriptionEntry{"https://cdn.example.com/a/4.mp3", "Tom & Jerry <live>",
                                                 "https://cdn.example.com/a/4.mp3", true}));
    EXPECT_EQ(entries[3].title, "my show.mp3");
    EXPECT_EQ(entries[4].urlString, "https://cdn.example.com/second.mp3");
    EXPECT_EQ(entries[5].urlString, "https://cdn.example.com/m7.mp4");
}

TEST(FeedWatcher, ParsesAtomEntries) {
    auto entries = parseRSSOrAtomFeed(
        "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>T</title><link href=\"https://example.com/\"/>"
        "<entry><title type=\"html\">One</title><id>urn:1</id><link href=\"https://example.com/1\"/>"
        "<link rel=\"related\" href=\"https://example.com/other\"/></entry>"
        "<entry><title>Two</title><id>urn:2</id><link rel=\"alternate\" href=\"https://example.com/2\"/>"
        "<link rel=\"Enclosure\" href=\"https://cdn.example.com/2.m4a\"/></entry>"
        "</feed>");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (FeedSubscriptionEntry{"urn:1", "One", "https://example.com/1", false}));
    EXPECT_EQ(entries[1], (FeedSubscriptionEntry{"urn:2", "Two", "https://cdn.example.com/2.m4a", true}));
}

// Feeds come newest first whatever order they list in, as far as their dates tell.
TEST(FeedWatcher, EntriesComeNewestFirstWhenTheDatesShowTheFeedListsItsNewestLast) {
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
        std::vector<std::string> ids;  // as parsed
    };
    const std::vector<Case> cases{
        {"newest first stays",
         rss(item("c", "<pubDate>Thu, 03 Dec 2026 08:00:00 GMT</pubDate>") +
             item("b", "<pubDate>Wed, 02 Dec 2026 08:00:00 +0000</pubDate>") +
             item("a", "<pubDate>Tue, 01 Dec 2026 08:00:00 GMT</pubDate>")),
         {"c", "b", "a"}},
        // Zones count: 09:00 EST is 14:00 GMT, after 13:00 GMT.
        {"newest last is turned round",
         rss(item("a", "<pubDate>Tue, 01 Dec 2026 08:00:00 GMT</pubDate>") +
             item("b", "<pubDate>01 Dec 2026 13:00 +0000</pubDate>") +
             item("c", "<pubDate>Tue, 1 Dec 2026 09:00:00 EST</pubDate>")),
         {"c", "b", "a"}},
        {"one out of place does not turn a newest-first feed",
         rss(item("d", "<pubDate>Fri, 04 Dec 2026 08:00:00 GMT</pubDate>") +
             item("a", "<pubDate>Tue, 01 Dec 2026 08:00:00 GMT</pubDate>") +
             item("c", "<pubDate>Thu, 03 Dec 2026 08:00:00 GMT</pubDate>") +
             item("b", "<pubDate>Wed, 02 Dec 2026 08:00:00 GMT</pubDate>")),
         {"d", "a", "c", "b"}},
        {"no dates: as listed", rss(item("a", "") + item("b", "") + item("c", "")), {"a", "b", "c"}},
        {"dates that cannot be read: as listed",
         rss(item("a", "<pubDate>yesterday</pubDate>") + item("b", "<pubDate>32 Foo 2026</pubDate>")),
         {"a", "b"}},
        {"atom newest last, with fractions and offsets",
         atom(atomEntry("a", "<published>2026-12-01T08:00:00.250Z</published>") +
              atomEntry("b", "<published>2026-12-01T10:00:00+01:00</published>") +
              atomEntry("c", "<updated>2026-12-02T08:00:00Z</updated>")),
         {"c", "b", "a"}},
        {"atom newest first stays",
         atom(atomEntry("b", "<updated>2026-12-02T08:00:00Z</updated>") +
              atomEntry("a", "<updated>2026-12-01T08:00:00Z</updated>")),
         {"b", "a"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> ids;
        for (const auto& entry : parseRSSOrAtomFeed(c.feed)) ids.push_back(entry.id);
        EXPECT_EQ(ids, c.ids) << c.name;
    }
}

TEST(FeedWatcher, MalformedFeedsGiveTheItemsCompletedBeforeTheFault) {
    std::string whole = rss(numberedItems(4));
    std::string cut = whole.substr(0, whole.find("<item>", whole.find("ep2.mp3")) + 14);
    EXPECT_EQ(parseRSSOrAtomFeed(cut).size(), 3u);
    EXPECT_TRUE(parseRSSOrAtomFeed("").empty());
    EXPECT_TRUE(parseRSSOrAtomFeed("not xml at all").empty());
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
    EXPECT_EQ(check.entries.front().id, "ep-25");  // queued oldest first within the share
    EXPECT_EQ(check.entries[5].id, "ep-31");
    EXPECT_EQ(check.entries.back().id, "ep-40");
    EXPECT_TRUE(check.entries.front().isDirectDownload);
    auto requests = server.requestsFor("/feed.xml");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request.header("User-Agent"), "Fetchwell/1.6 (Podcast/RSS Watcher)");

    // The rest come at the next checks, 15 at a time, as the coordinator stores them; none is
    // skipped and "ep-1", below what was read, never comes.
    std::vector<std::string> taken;
    for (int check_ = 0; check_ < 4 && !check.entries.empty(); ++check_) {
        std::vector<std::string> added = check.countedAsSeen;
        for (const auto& e : check.entries) {
            added.push_back(e.id);
            taken.push_back(e.id);
        }
        subscription.seenEntryIDs = FeedSubscriptionService::mergedSeenEntryIDs(subscription.seenEntryIDs, added);
        if (auto mark = FeedSubscriptionService::readMarkAfterCheck(check, subscription.seenEntryIDs))
            subscription.readThroughEntryID = mark;
        if (check.lastListedID) subscription.lastListedEntryID = check.lastListedID;
        check =
            FeedSubscriptionService::fetchNewEntries(subscription, adapter, std::nullopt, CookieBrowserSource::chrome);
        EXPECT_LE(check.entries.size(), 15u);
    }
    EXPECT_TRUE(check.entries.empty());
    // Checks of ep-25...40, ep-10...24, ep-3...8: every one not seen, none twice.
    const std::set<std::string> distinct(taken.begin(), taken.end());
    EXPECT_EQ(taken.size(), 36u);
    EXPECT_EQ(distinct.size(), 36u);
    EXPECT_TRUE(distinct.contains("ep-3"));
    EXPECT_FALSE(distinct.contains("ep-1"));
    EXPECT_EQ(taken.back(), "ep-8");
    EXPECT_EQ(subscription.readThroughEntryID, "ep-40");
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

    std::vector<std::string> added = check.countedAsSeen;
    for (const auto& e : check.entries) added.push_back(e.id);
    subscription.seenEntryIDs = FeedSubscriptionService::mergedSeenEntryIDs(subscription.seenEntryIDs, added);
    subscription.readThroughEntryID = FeedSubscriptionService::readMarkAfterCheck(check, subscription.seenEntryIDs);
    subscription.lastListedEntryID = check.lastListedID;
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
}

// Listings newest first, named by number: "e10" is newer than "e9".
std::vector<FeedSubscriptionEntry> listingDown(int newest, int oldest) {
    std::vector<FeedSubscriptionEntry> listing;
    for (int i = newest; i >= oldest; --i) {
        std::string id = "e" + std::to_string(i);
        listing.push_back({id, id, "https://example.com/" + id, true});
    }
    return listing;
}

std::vector<std::string> idsUp(int oldest, int newest) {
    std::vector<std::string> ids;
    for (int i = oldest; i <= newest; ++i) ids.push_back("e" + std::to_string(i));
    return ids;
}

std::vector<std::string> joinedIDs(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST(FeedWatcher, PlansWhatACheckTakesFromTheReadMarkAndTheSeenList) {
    struct Case {
        const char* what;
        int newest;
        std::vector<std::string> seen;
        std::optional<std::string> mark;
        std::vector<std::string> taken;  // oldest first
        std::size_t countedAsSeen;
        std::optional<std::string> markAfter;
    };
    const std::vector<Case> cases{
        {"new subscription, short feed", 3, {}, std::nullopt, idsUp(1, 3), 0, "e3"},
        {"new subscription, long feed", 10000, {}, std::nullopt, idsUp(9986, 10000), 485, "e10000"},
        // The ids below the mark left the capped list long ago; they stay read.
        {"mark, nothing new", 10000, idsUp(9501, 10000), "e10000", {}, 0, "e10000"},
        {"mark, 3 new", 10003, idsUp(9501, 10000), "e10000", idsUp(10001, 10003), 0, "e10003"},
        {"mark, 40 new", 10040, idsUp(9501, 10000), "e10000", idsUp(10026, 10040), 0, "e10000"},
        {"mark, 40 new, the newest 15 taken", 10040, joinedIDs(idsUp(9516, 10000), idsUp(10026, 10040)), "e10000",
         idsUp(10011, 10025), 0, "e10000"},
        {"mark, 40 new, 10 left", 10040, joinedIDs(idsUp(9531, 10000), idsUp(10011, 10040)), "e10000",
         idsUp(10001, 10010), 0, "e10040"},
        // An older record: read up to its oldest listed seen id.
        {"no mark, all seen", 300, idsUp(1, 300), std::nullopt, {}, 0, "e300"},
        {"no mark, 2 new", 302, idsUp(1, 300), std::nullopt, idsUp(301, 302), 0, "e302"},
        {"marked entry taken down", 302, idsUp(1, 300), "gone", idsUp(301, 302), 0, "e302"},
        // An older record of a long feed scattered by the cap: only the newest 485 are unread.
        {"no mark, scattered seen list", 10000, joinedIDs(idsUp(1, 15), idsUp(501, 515)), std::nullopt,
         idsUp(9986, 10000), 0, "e9515"},
        {"nothing listed", 0, idsUp(1, 5), "e5", {}, 0, std::nullopt},
        // A first check whose oldest entry failed reads the whole listing again next time.
        {"whole listing read, oldest failed", 5, idsUp(2, 5), "", {"e1"}, 0, "e5"},
    };
    for (const Case& c : cases) {
        FeedSubscription subscription;
        subscription.seenEntryIDs = c.seen;
        subscription.readThroughEntryID = c.mark;
        const auto check = FeedSubscriptionService::planFeedCheck(listingDown(c.newest, 1), subscription);
        std::vector<std::string> taken;
        for (const auto& entry : check.entries) taken.push_back(entry.id);
        EXPECT_EQ(taken, c.taken) << c.what;
        EXPECT_EQ(check.countedAsSeen.size(), c.countedAsSeen) << c.what;
        std::vector<std::string> added = check.countedAsSeen;
        added.insert(added.end(), taken.begin(), taken.end());
        EXPECT_EQ(FeedSubscriptionService::readMarkAfterCheck(
                      check, FeedSubscriptionService::mergedSeenEntryIDs(subscription.seenEntryIDs, added)),
                  c.markAfter)
            << c.what;
    }
    // The first check of a short feed whose oldest enqueue failed leaves the whole listing to
    // read again (the row above), not a mark that puts that entry behind it.
    const auto first = FeedSubscriptionService::planFeedCheck(listingDown(5, 1), FeedSubscription{});
    EXPECT_EQ(FeedSubscriptionService::readMarkAfterCheck(first, idsUp(2, 5)), std::string());
}

// --- Checks in a row, as the coordinator stores them ----------------------------------------

enum class FeedDates { none, rfc822, spaced, dayMonthYear, isoWithoutSeconds, dcDateOnly };

// Episode n came out n days after 1 November 2025, at 10:00 UTC; its guid is "g<n>" unless given.
struct Episode {
    int n;
    std::string guid{};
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
        const std::string guid = episode.guid.empty() ? "g" + std::to_string(episode.n) : episode.guid;
        items += "<item><guid>" + guid + "</guid>" + date + "<enclosure url=\"" + episodeURL(episode.n) + "\"/></item>";
    }
    return rss(items);
}

struct ChecksInARow {
    std::vector<std::string> taken;      // by this system, the episodes' addresses in the order queued
    std::size_t mostInOneCheck = 0;      // by this system
    std::set<std::string> takenByFirst;  // by taking the first 15 listed not seen, addresses
};

// Checks the feeds one after another as the coordinator stores each check, with a restart (the
// subscription written and read back) between checks; beside them, the plain rule of taking the
// first 15 entries listed whose ids are not seen.
ChecksInARow checksInARow(const std::vector<std::string>& feeds) {
    ChecksInARow result;
    FeedSubscription subscription = feedSubscription("https://example.com/feed.xml");
    std::vector<std::string> plainSeen;
    for (const std::string& feed : feeds) {
        const auto check =
            FeedSubscriptionService::planFeedCheck(FeedSubscriptionService::parseFeedListing(feed), subscription);
        std::vector<std::string> added = check.countedAsSeen;
        for (const auto& entry : check.entries) {
            added.push_back(entry.id);
            result.taken.push_back(entry.urlString);
        }
        result.mostInOneCheck = std::max(result.mostInOneCheck, check.entries.size());
        subscription.seenEntryIDs = FeedSubscriptionService::mergedSeenEntryIDs(subscription.seenEntryIDs, added);
        if (auto mark = FeedSubscriptionService::readMarkAfterCheck(check, subscription.seenEntryIDs))
            subscription.readThroughEntryID = mark;
        if (check.lastListedID) subscription.lastListedEntryID = check.lastListedID;
        subscription = FeedSubscription::fromJson(nlohmann::json::parse(subscription.toJson().dump()));

        std::vector<std::string> plainAdded;
        std::vector<FeedSubscriptionEntry> documentOrder;
        for (const auto& entry : FeedSubscriptionService::parseFeedListing(feed).entries) {
            if (documentOrder.size() == 15) break;
            documentOrder.push_back(entry);
        }
        for (const auto& entry : documentOrder) {
            if (std::find(plainSeen.begin(), plainSeen.end(), entry.id) != plainSeen.end()) continue;
            plainAdded.push_back(entry.id);
            result.takenByFirst.insert(entry.urlString);
        }
        plainSeen = FeedSubscriptionService::mergedSeenEntryIDs(plainSeen, plainAdded);
    }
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

std::vector<int> joinedNumbers(std::vector<int> a, const std::vector<int>& b, const std::vector<int>& c) {
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), c.begin(), c.end());
    return a;
}

// Every episode comes once, whatever order the feed lists in, whether its dates can be read,
// and however it changes between checks; and never fewer than the plain rule would take.
TEST(FeedWatcher, ChecksInARowTakeEveryNewEpisodeOnce) {
    using D = FeedDates;
    struct Case {
        std::string name;
        std::vector<std::string> feeds;
        std::vector<int> taken;
        bool coversThePlainRule = true;  // a first check of a dated feed listed oldest first takes its newest
    };
    std::vector<Case> cases;
    for (const D dates : {D::none, D::rfc822, D::spaced, D::dayMonthYear, D::isoWithoutSeconds, D::dcDateOnly}) {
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
        cases.push_back({style + "an entry listed twice",
                         {feed(episodesDown(5, 1)), feed(joined(episodesDown(7, 6), episodesDown(6, 1)))},
                         numbersUp(1, 7)});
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
        std::vector<int> added20 = dates == D::none ? numbersUp(1, 15) : numbersUp(14, 28);
        for (int n : numbersUp(29, 48)) added20.push_back(n);
        cases.push_back({style + "20 added below 28, oldest first",
                         {feed(episodesUp(1, 28)), feed(episodesUp(1, 48)), feed(episodesUp(1, 48)),
                          feed(episodesUp(1, 48)), feed(episodesUp(1, 48))},
                         added20,
                         dates == D::none});
        // The address serves another feed of 28 for a while: one check's share of it, then the
        // subscription's own feed goes on where it was.
        std::vector<Episode> otherUp;
        for (int i = 2001; i <= 2028; ++i) otherUp.push_back({i, "other-" + std::to_string(i)});
        std::vector<Episode> otherDown(otherUp.rbegin(), otherUp.rend());
        std::vector<int> oldestOfOther = numbersUp(6, 22);
        for (int n : numbersUp(2001, 2015)) oldestOfOther.push_back(n);
        cases.push_back({style + "another feed of 28 for a while, oldest first",
                         {feed(episodesUp(1, 20)), feed(otherUp), feed(episodesUp(1, 22))},
                         dates == D::none ? joinedNumbers(numbersUp(1, 15), numbersUp(21, 22), numbersUp(2001, 2015))
                                          : oldestOfOther,
                         dates == D::none});
        cases.push_back({style + "another feed of 28 for a while, newest first",
                         {feed(episodesDown(20, 1)), feed(otherDown), feed(episodesDown(22, 1))},
                         joinedNumbers(numbersUp(6, 22), numbersUp(2014, 2028), {})});
    }
    // The address served another, long feed for a while: the first feed's episodes do not come
    // again when it comes back, and the episodes it added meanwhile do.
    std::vector<Episode> other;
    for (int i = 1600; i >= 1001; --i) other.push_back({i, "other-" + std::to_string(i)});
    std::vector<int> firstThenOther = numbersUp(6, 22);
    for (int n : numbersUp(1586, 1600)) firstThenOther.push_back(n);
    cases.push_back({"another long feed for a while",
                     {episodeFeed(episodesDown(20, 1), D::rfc822), episodeFeed(other, D::none),
                      episodeFeed(episodesDown(22, 1), D::rfc822), episodeFeed(episodesDown(22, 1), D::rfc822)},
                     firstThenOther});
    // The same with a first feed that lists its newest last and gives no dates: its first check
    // takes the first 15 listed, and what it adds at its end later still comes.
    std::vector<int> undatedThenOther = numbersUp(1, 15);
    for (int n : numbersUp(21, 22)) undatedThenOther.push_back(n);
    for (int n : numbersUp(1586, 1600)) undatedThenOther.push_back(n);
    cases.push_back({"another long feed for a while, undated oldest first",
                     {episodeFeed(episodesUp(1, 20), D::none), episodeFeed(other, D::none),
                      episodeFeed(episodesUp(1, 22), D::none), episodeFeed(episodesUp(1, 22), D::none)},
                     undatedThenOther});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChecksInARow checks = checksInARow(c.feeds);
        std::vector<std::string> taken = checks.taken;
        std::sort(taken.begin(), taken.end());
        EXPECT_EQ(taken, episodeURLs(c.taken));
        EXPECT_LE(checks.mostInOneCheck, FeedSubscriptionService::maxEntriesPerCheck);
        const std::set<std::string> ours(taken.begin(), taken.end());
        if (!c.coversThePlainRule) continue;
        for (const auto& url : checks.takenByFirst) EXPECT_TRUE(ours.contains(url)) << url << " only by the plain rule";
    }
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
    EXPECT_EQ(order("Sat, 05 Dec 2026 10:00:00 GMT", "Sun, 06 Dec 2026 09:00:00 -0200"), FeedOrder::oldestFirst);
    EXPECT_EQ(order("2025-12-06 10:00:00", "2025-12-06 10:00:01"), FeedOrder::oldestFirst);
    EXPECT_EQ(order("6 Dec 2025", "7 Dec 2025"), FeedOrder::oldestFirst);
    EXPECT_EQ(order("2026-12-06T10:00Z", "2026-12-06T09:59Z"), FeedOrder::newestFirst);
    EXPECT_EQ(order("2026-12-06T10:00+01:00", "2026-12-06T09:30Z"), FeedOrder::oldestFirst);
    EXPECT_EQ(order("2025-12-06", "2025-12-05", "dc:date"), FeedOrder::newestFirst);
    EXPECT_EQ(order("2025-12-06 UTC", "2025-12-07 GMT"), FeedOrder::oldestFirst);
    EXPECT_EQ(order("6 Dec 2025 GMT", "6 Dec 2025 10:00 GMT"), FeedOrder::oldestFirst);
    EXPECT_EQ(order("2025-12-06", "2025-12-06"), FeedOrder::unknown);
    EXPECT_EQ(order("yesterday", "today"), FeedOrder::unknown);
    EXPECT_EQ(order("2025-13-06", "2025-12-32"), FeedOrder::unknown);
    EXPECT_EQ(order("2025-12-06T25:00Z", "2025-12-06 10:00 nowhere"), FeedOrder::unknown);
}

TEST(FeedWatcher, SeenIDsOfOverlappingChecksAreMergedAndCapped) {
    // Another check recorded "b" and "c" while this one, started from ["a"], added "c" and "d".
    EXPECT_EQ(FeedSubscriptionService::mergedSeenEntryIDs({"a", "b", "c"}, {"c", "d"}),
              (std::vector<std::string>{"a", "b", "c", "d"}));
    std::vector<std::string> stored;
    for (int i = 0; i < 499; ++i) stored.push_back("id" + std::to_string(i));
    auto merged = FeedSubscriptionService::mergedSeenEntryIDs(stored, {"x", "y", "z"});
    ASSERT_EQ(merged.size(), 500u);
    EXPECT_EQ(merged.front(), "id2");
    EXPECT_EQ(merged.back(), "z");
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
