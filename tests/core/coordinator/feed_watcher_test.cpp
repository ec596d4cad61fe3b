#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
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

TEST_F(FeedFetchTest, TakesFifteenUnseenItemsOldestFirstWithItsOwnUserAgent) {
    server.setHandler("/feed.xml", [](const test::HttpRequest&) {
        return test::HttpResponse::text(200, rss(numberedItems(40)), "application/rss+xml");
    });
    auto subscription = feedSubscription(server.url("/feed.xml"), {"ep-2", "ep-9", "ep-30"});
    auto entries =
        FeedSubscriptionService::fetchNewEntries(subscription, adapter, std::nullopt, CookieBrowserSource::chrome);
    ASSERT_EQ(entries.size(), 15u);
    EXPECT_EQ(entries.front().id, "ep-1");
    EXPECT_EQ(entries[1].id, "ep-3");
    EXPECT_EQ(entries.back().id, "ep-17");
    EXPECT_TRUE(entries.front().isDirectDownload);
    auto requests = server.requestsFor("/feed.xml");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request.header("User-Agent"), "Fetchwell/1.6 (Podcast/RSS Watcher)");

    // The rest come at the next checks, 15 at a time; none is skipped.
    std::vector<std::string> taken;
    for (int check = 0; check < 4 && !entries.empty(); ++check) {
        for (const auto& e : entries) {
            subscription.seenEntryIDs.push_back(e.id);
            taken.push_back(e.id);
        }
        entries =
            FeedSubscriptionService::fetchNewEntries(subscription, adapter, std::nullopt, CookieBrowserSource::chrome);
        EXPECT_LE(entries.size(), 15u);
    }
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(taken.size(), 37u);
    EXPECT_EQ(taken.back(), "ep-40");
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
    auto entries = FeedSubscriptionService::fetchNewEntries(feedSubscription("http://feeds.example.invalid/show.rss"),
                                                            adapter, server.url("/"), CookieBrowserSource::chrome);
    EXPECT_EQ(entries.size(), 2u);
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
    auto entries = FeedSubscriptionService::fetchNewEntries(channel, withTool, std::string("http://127.0.0.1:3128"),
                                                            CookieBrowserSource::chrome);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], (FeedSubscriptionEntry{"new1", "Newest", "https://video.example.com/watch?v=new1", false}));
    std::string args = test::readFile(dir / "args");
    EXPECT_NE(args.find("--proxy\nhttp://127.0.0.1:3128\n"), std::string::npos) << args;
    EXPECT_NE(args.find("15"), std::string::npos) << args;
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
