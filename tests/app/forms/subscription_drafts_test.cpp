#include <gtest/gtest.h>

#include "app/forms/SubscriptionsModel.h"

namespace fetchwell {
namespace {

using namespace std::chrono_literals;
using zanth::ZanthLanguage;

TEST(SubscriptionsModelTest, FollowBuildsTheSubscriptionTheFormDescribes) {
    struct Case {
        std::string name, url;
        std::string expectedName, expectedURL;
    };
    const std::vector<Case> cases{
        {"", "https://WWW.Example.COM:8443/channel/videos", "WWW.Example.COM",
         "https://WWW.Example.COM:8443/channel/videos"},
        {"", "http://user:pw@feeds.example.org/a.xml", "feeds.example.org", "http://user:pw@feeds.example.org/a.xml"},
        {"", "http://[::1]:8080/feed", "[::1]", "http://[::1]:8080/feed"},
        {"", "podcast", "podcast", "podcast"},
        {"  My Show \n", " \thttps://example.org/rss\n ", "My Show", "https://example.org/rss"},
        {"", "javascript:alert(1)", "javascript:alert(1)", "javascript:alert(1)"},
        {"", "file:///etc/passwd", "file:///etc/passwd", "file:///etc/passwd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        SubscriptionDraft draft;
        draft.name = c.name;
        draft.urlString = c.url;
        draft.kind = SubscriptionSourceKind::rssPodcastFeed;
        draft.intervalMinutes = 180;
        draft.onlyDuringNightWindow = true;
        draft.mediaQuality = MediaQualityPreset::p720;
        const auto subscription = subscriptionFromDraft(draft);
        ASSERT_TRUE(subscription);
        EXPECT_EQ(subscription->name, c.expectedName);
        EXPECT_EQ(subscription->urlString, c.expectedURL);
        EXPECT_EQ(subscription->kind, SubscriptionSourceKind::rssPodcastFeed) << "kept, not detected again";
        EXPECT_EQ(subscription->checkIntervalMinutes, 180);
        EXPECT_TRUE(subscription->onlyDuringNightWindow);
        EXPECT_EQ(subscription->mediaQuality, MediaQualityPreset::p720);
        EXPECT_EQ(subscription->queueID, DownloadQueueProfile::mainQueueID()) << "also with the picker hidden";
        EXPECT_TRUE(subscription->isEnabled);
        EXPECT_EQ(subscription->totalEnqueuedCount, 0);
        EXPECT_FALSE(subscription->lastError);
    }
    SubscriptionDraft blank;
    blank.urlString = " \n\t ";
    EXPECT_FALSE(canFollow(blank));
    EXPECT_FALSE(subscriptionFromDraft(blank));

    SubscriptionDraft kept;
    kept.name = "n";
    kept.urlString = "u";
    kept.kind = SubscriptionSourceKind::rssPodcastFeed;
    kept.intervalMinutes = 15;
    clearAfterFollow(kept);
    EXPECT_EQ(kept.name, "");
    EXPECT_EQ(kept.urlString, "");
    EXPECT_EQ(kept.kind, SubscriptionSourceKind::rssPodcastFeed);
    EXPECT_EQ(kept.intervalMinutes, 15);
}

TEST(SubscriptionsModelTest, IntervalAndCountTexts) {
    const std::vector<std::tuple<std::int64_t, std::string, std::string>> intervals{
        {15, "Every 15m", "15 dk'da bir"},
        {60, "Every 1h", "1 saatte bir"},
        {90, "Every 1h", "1 saatte bir"},
        {1440, "Every 24h", "24 saatte bir"},
    };
    for (const auto& [minutes, en, tr] : intervals) {
        EXPECT_EQ(intervalLabel(minutes, ZanthLanguage::en), en);
        EXPECT_EQ(intervalLabel(minutes, ZanthLanguage::tr), tr);
    }
    EXPECT_EQ(queuedCountText(0, ZanthLanguage::en), "");
    EXPECT_EQ(queuedCountText(3, ZanthLanguage::en), "3 queued");
    EXPECT_EQ(queuedCountText(1234567, ZanthLanguage::tr), "1234567 indirildi");
    FeedSubscription blankError;
    blankError.lastError = "";
    EXPECT_EQ(subscriptionErrorText(blankError), "");
}

}  // namespace
}  // namespace fetchwell
