/*
 * Checks the draft behind the form that follows a feed, and the short texts shown for a
 * subscription. A draft gets its address either by a direct write to its field, which leaves the
 * kind alone, or through editURL, which detects the kind anew. addSubscription then returns a
 * subscription and empties name and URL, or returns nothing and leaves the draft as it was. Whole
 * drafts are compared before and after, so a field changed by accident shows up too.
 */
#include <gtest/gtest.h>

#include "app/forms/SubscriptionDraftState.h"

namespace fetchwell {
namespace {

using namespace std::chrono_literals;
using zanth::ZanthLanguage;

TEST(SubscriptionDraftStateTest, FollowBuildsTheSubscriptionTheFormDescribes) {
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
        // A link copied from a page often carries a no-break space.
        {"\u00A0Show\u3000", "\u00A0https://example.org/rss\u00A0", "Show", "https://example.org/rss"},
        {"", "javascript:alert(1)", "javascript:alert(1)", "javascript:alert(1)"},
        {"", "file:///etc/passwd", "file:///etc/passwd", "file:///etc/passwd"},
    };
    // No queue with this id is made here, so the draft has to hand the id on without looking it
    // up.
    const zanth::ZanthUUID pickedQueue = zanth::ZanthUUID::random();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        SubscriptionDraftState draft;
        draft.name = c.name;
        draft.urlString = c.url;
        draft.kind = SubscriptionSourceKind::rssPodcastFeed;
        draft.intervalMinutes = 180;
        draft.onlyDuringNightWindow = true;
        draft.mediaQuality = MediaQualityPreset::p720;
        // Picked while there were more queues; the picker hides with one left, the id stays.
        draft.selectedQueueID = pickedQueue;
        // Copied before the call, because addSubscription changes the draft itself.
        SubscriptionDraftState kept = draft;
        kept.name.clear();
        kept.urlString.clear();

        const auto subscription = draft.addSubscription();
        ASSERT_TRUE(subscription);
        EXPECT_EQ(subscription->name, c.expectedName);
        EXPECT_EQ(subscription->urlString, c.expectedURL);
        EXPECT_EQ(subscription->kind, SubscriptionSourceKind::rssPodcastFeed) << "kept, not detected again";
        EXPECT_EQ(subscription->checkIntervalMinutes, 180);
        EXPECT_TRUE(subscription->onlyDuringNightWindow);
        EXPECT_EQ(subscription->mediaQuality, MediaQualityPreset::p720);
        EXPECT_EQ(subscription->queueID, pickedQueue);
        EXPECT_TRUE(subscription->isEnabled);
        EXPECT_EQ(subscription->totalEnqueuedCount, 0);
        EXPECT_FALSE(subscription->lastError);
        EXPECT_EQ(draft, kept) << "name and URL emptied, the rest kept for the next entry";
    }
    // The last entry is a no-break space and a paragraph separator, so blankness has to be judged
    // by Unicode characters, not by ASCII spaces alone.
    for (const char* blank : {"", " \n\t ", "\u00A0\u2029"}) {
        SubscriptionDraftState draft;
        draft.urlString = blank;
        // Holds the blanks as typed: a refused draft must not come back trimmed.
        const SubscriptionDraftState typed = draft;
        EXPECT_FALSE(draft.canFollow());
        EXPECT_FALSE(draft.addSubscription());
        EXPECT_EQ(draft, typed);
    }
}

TEST(SubscriptionDraftStateTest, TheKindFollowsTheUsersURLEditsOnly) {
    SubscriptionDraftState draft;
    draft.editURL("https://example.org/Podcast");
    EXPECT_EQ(draft.kind, SubscriptionSourceKind::rssPodcastFeed);
    draft.editURL("https://video.example/@channel");
    EXPECT_EQ(draft.kind, SubscriptionSourceKind::youtubeChannelOrPlaylist);
    // Without this change the kind would still be the channel one from the edit above, and the
    // check below would pass even if nothing were detected.
    draft.kind = SubscriptionSourceKind::rssPodcastFeed;  // picked by hand
    draft.editURL("https://video.example/@channel/");
    EXPECT_EQ(draft.kind, SubscriptionSourceKind::youtubeChannelOrPlaylist) << "the next edit detects again";

    draft.editURL("https://example.org/show.xml");
    ASSERT_TRUE(draft.addSubscription());
    EXPECT_EQ(draft.urlString, "");
    EXPECT_EQ(draft.kind, SubscriptionSourceKind::rssPodcastFeed) << "Follow's emptying is no edit";
}

TEST(SubscriptionDraftStateTest, IntervalAndCountTexts) {
    // Hours are whole and the rest is dropped: 90 minutes is 90 / 60 = 1 hour. A day stays in
    // hours, 1440 / 60 = 24.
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
    // An error that is set but empty differs from no error at all; it has to give an empty text
    // too.
    FeedSubscription blankError;
    blankError.lastError = "";
    EXPECT_EQ(subscriptionErrorText(blankError), "");
}

}  // namespace
}  // namespace fetchwell
