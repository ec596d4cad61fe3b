/*
 * Pins the rules of a feed subscription record: when it is due for a check, what the make factory
 * normalises, and how it is read from and written to JSON. Building and decoding differ on purpose
 * in these expectations: make trims the address and raises a negative count to zero, while
 * fromJson keeps both as stored. The two paths agree on the five-minute interval floor. Times are
 * passed in rather than read from the clock, so the results do not depend on when the tests run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/model/FeedSubscription.h"

namespace fetchwell {
namespace {

using namespace std::chrono;
using nlohmann::json;
using zanth::ZanthLanguage;
using zanth::ZanthUUID;

// Varies just the inputs that decide whether a record is due; the rest is fixed. Leaving out
// lastChecked describes a feed that was never checked.
FeedSubscription subscription(std::int64_t interval = 60, bool enabled = true,
                              std::optional<system_clock::time_point> lastChecked = std::nullopt) {
    return FeedSubscription::make(ZanthUUID::random(), "Feed", "https://example.com/feed.xml",
                                  SubscriptionSourceKind::rssPodcastFeed, interval, enabled, false,
                                  MediaQualityPreset::p720, std::nullopt, lastChecked, {}, std::nullopt, 0);
}

TEST(FeedSubscriptionDue, Table) {
    // A fixed instant, so that the boundary cases below are exact to the second.
    const auto now = zanth::json::referenceDate() + days(9000) + hours(10);
    struct Case {
        FeedSubscription record;
        bool due;
    };
    // An enabled record is due once the elapsed time reaches the interval: with 60 minutes, 59:59
    // is too early and 60:00 is enough. One that was never checked is due at once, but being
    // disabled outweighs both that and a check 100 hours old.
    const Case cases[] = {
        {subscription(60, true, std::nullopt), true},
        {subscription(60, true, now - minutes(59)), false},
        {subscription(60, true, now - minutes(60)), true},
        {subscription(60, true, now - minutes(59) - seconds(59)), false},
        {subscription(60, false, std::nullopt), false},
        {subscription(60, false, now - hours(100)), false},
        {subscription(60, true, now + minutes(30)), false},  // clock set back: wait a full interval
        {subscription(5, true, now - minutes(5)), true},
        {subscription(1, true, now - minutes(4)), false},  // the interval floor is 5
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].record.isDueForCheck(now), cases[i].due);
    }

    // Extreme stored values neither overflow nor make the record due.
    auto huge = subscription();
    // Written straight to the field, past the normalising in make. Turning this many minutes into
    // seconds by a plain multiplication by 60 would overflow 64 bits.
    huge.checkIntervalMinutes = std::numeric_limits<std::int64_t>::max();
    huge.lastCheckedAt = zanth::json::dateFromReferenceSeconds(-8e9);
    EXPECT_FALSE(huge.isDueForCheck(zanth::json::dateFromReferenceSeconds(8e9)));
    huge.checkIntervalMinutes = 5;
    // The two dates lie 16,000,000,000 seconds apart, while a signed 64-bit count of nanoseconds
    // holds about 9,200,000,000. The elapsed time therefore has to be computed without a plain
    // subtraction at that resolution, and must still come out as longer than five minutes.
    EXPECT_TRUE(huge.isDueForCheck(zanth::json::dateFromReferenceSeconds(8e9)));
}

TEST(FeedSubscriptionRecord, InitialiserNormalises) {
    std::vector<std::string> seen;
    // A hundred more than the 500 entries a record keeps, with distinct numbers so that the
    // surviving end of the list can be recognised.
    for (int i = 0; i < 600; ++i) seen.push_back("id" + std::to_string(i));
    auto s = FeedSubscription::make(ZanthUUID::random(), " \n ", "  https://x.test/c  ",
                                    SubscriptionSourceKind::youtubeChannelOrPlaylist, 1, true, true,
                                    MediaQualityPreset::best, std::nullopt, std::nullopt, seen, "err", -4);
    // A name of nothing but whitespace counts as missing and is replaced by the address.
    EXPECT_EQ(s.name, "  https://x.test/c  ");  // the URL exactly as passed
    EXPECT_EQ(s.urlString, "https://x.test/c");
    EXPECT_EQ(s.checkIntervalMinutes, 5);
    // Fatal on a wrong size, since front() and back() on an empty list would be undefined
    // behaviour.
    ASSERT_EQ(s.seenEntryIDs.size(), 500u);
    // The oldest entries go first: of id0 to id599, the leading hundred are dropped and the order
    // of the others stays.
    EXPECT_EQ(s.seenEntryIDs.front(), "id100");
    EXPECT_EQ(s.seenEntryIDs.back(), "id599");
    EXPECT_EQ(s.totalEnqueuedCount, 0);
    EXPECT_EQ(s.lastError, "err");

    // The counterpart with usable values: the name is trimmed instead of replaced, and a short
    // list and a positive count pass through unchanged.
    auto named = FeedSubscription::make(ZanthUUID::random(), "  My Pod \t", "u", SubscriptionSourceKind::rssPodcastFeed,
                                        1440, false, false, MediaQualityPreset::audioM4A, ZanthUUID::random(),
                                        std::nullopt, {"a"}, std::nullopt, 7);
    EXPECT_EQ(named.name, "My Pod");
    EXPECT_EQ(named.seenEntryIDs, std::vector<std::string>{"a"});
    EXPECT_EQ(named.totalEnqueuedCount, 7);
}

TEST(FeedSubscriptionRecord, JsonDefaultsRoundTripAndFailures) {
    // urlString is the one key a record cannot do without; the checks below pin the default for
    // each key left out.
    auto minimal = FeedSubscription::fromJson(json{{"urlString", " https://x.test/c "}});
    EXPECT_EQ(minimal.name, " https://x.test/c ");
    EXPECT_EQ(minimal.urlString, " https://x.test/c ");  // decoding trims nothing
    EXPECT_EQ(minimal.kind, SubscriptionSourceKind::youtubeChannelOrPlaylist);
    EXPECT_EQ(minimal.checkIntervalMinutes, 60);
    EXPECT_TRUE(minimal.isEnabled);
    EXPECT_FALSE(minimal.onlyDuringNightWindow);
    EXPECT_EQ(minimal.mediaQuality, MediaQualityPreset::p1080);
    EXPECT_FALSE(minimal.queueID || minimal.lastCheckedAt || minimal.lastError);
    EXPECT_TRUE(minimal.seenEntryIDs.empty());
    EXPECT_FALSE(minimal.remembersTitles);  // a record written before its memory held titles
    // A record saying where its memory is was written by a build that remembers titles, said or
    // not (also before its first check's keys reached their own file).
    const struct {
        // A null in this table means that the key is left out of the record, not that a null is
        // stored.
        json flag;
        json inFile;
        bool remembers;
    } titleForms[] = {{nullptr, true, true},
                      {nullptr, false, true},
                      {nullptr, nullptr, false},
                      {false, true, false},
                      {true, nullptr, true}};
    // An explicit remembersTitles wins, so false stays false even beside seenEntriesInFile.
    // Without it, the mere presence of seenEntriesInFile counts as true, whether its value is true
    // or false.
    for (const auto& form : titleForms) {
        json record{{"urlString", "u"}};
        if (!form.inFile.is_null()) record["seenEntriesInFile"] = form.inFile;
        if (!form.flag.is_null()) record["remembersTitles"] = form.flag;
        EXPECT_EQ(FeedSubscription::fromJson(record).remembersTitles, form.remembers) << record.dump();
    }
    EXPECT_EQ(minimal.totalEnqueuedCount, 0);

    EXPECT_EQ(FeedSubscription::fromJson(json{{"urlString", "u"}, {"checkIntervalMinutes", 1}}).checkIntervalMinutes,
              5);
    // Unlike make, which turns -4 into 0, decoding keeps a negative count.
    EXPECT_EQ(FeedSubscription::fromJson(json{{"urlString", "u"}, {"totalEnqueuedCount", -3}}).totalEnqueuedCount, -3);
    // A null name is treated like a missing one and falls back to the address.
    EXPECT_EQ(FeedSubscription::fromJson(json{{"urlString", "u"}, {"name", nullptr}}).name, "u");

    auto full =
        FeedSubscription::make(ZanthUUID::random(), "Pod", "https://x.test/rss", SubscriptionSourceKind::rssPodcastFeed,
                               180, false, true, MediaQualityPreset::audioOPUS, ZanthUUID::random(),
                               zanth::json::dateFromReferenceSeconds(700'000'000.25), {"g1", "g2"}, "HTTP 404", 12);
    json encoded = full.toJson();
    // Pins the number of keys, so a field added to or lost from the encoding shows up here.
    EXPECT_EQ(encoded.size(), 18u);
    // A quarter of a second has an exact binary form, so comparing with plain equality is
    // reliable.
    EXPECT_EQ(encoded["lastCheckedAt"], 700'000'000.25);
    EXPECT_EQ(encoded["kind"], "rssPodcastFeed");
    // Goes through text rather than just the JSON object, so number formatting and parsing are
    // part of the round trip.
    EXPECT_EQ(FeedSubscription::fromJson(zanth::json::parse(zanth::json::dump(encoded))), full);
    // Three keys fewer than full, which has queueID, lastCheckedAt and lastError set where minimal
    // has none of them.
    EXPECT_EQ(minimal.toJson().size(), 15u);
    // An empty read mark (the whole listing still to read) is kept as it is, not dropped.
    full.readThroughEntryID = "";
    EXPECT_EQ(FeedSubscription::fromJson(zanth::json::parse(zanth::json::dump(full.toJson()))).readThroughEntryID,
              std::string());

    // A present key with a wrong type or an unknown case name must fail instead of silently taking
    // its default. 1e300 is a number but does not fit a 64-bit integer, 0 is not accepted as a
    // boolean, and the last value is valid JSON but not an object.
    for (const json& bad :
         {json::object(), json{{"urlString", nullptr}}, json{{"urlString", 1}},
          json{{"urlString", "u"}, {"kind", "rss"}}, json{{"urlString", "u"}, {"mediaQuality", "1080p"}},
          json{{"urlString", "u"}, {"checkIntervalMinutes", 1e300}},
          json{{"urlString", "u"}, {"checkIntervalMinutes", "60"}}, json{{"urlString", "u"}, {"queueID", "main"}},
          json{{"urlString", "u"}, {"lastCheckedAt", "yesterday"}},
          json{{"urlString", "u"}, {"seenEntryIDs", json::array({1})}}, json{{"urlString", "u"}, {"seenEntryIDs", "a"}},
          json{{"urlString", "u"}, {"isEnabled", 0}}, json("u")}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_THROW(FeedSubscription::fromJson(bad), zanth::json::JsonReadError);
    }
}

TEST(FeedSubscriptionRecord, KindLabelsAndOptions) {
    EXPECT_EQ(label(SubscriptionSourceKind::youtubeChannelOrPlaylist, ZanthLanguage::en), "YouTube Channel / Playlist");
    EXPECT_EQ(label(SubscriptionSourceKind::youtubeChannelOrPlaylist, ZanthLanguage::tr),
              "YouTube Kanalı / Oynatma Listesi");
    EXPECT_EQ(label(SubscriptionSourceKind::rssPodcastFeed, ZanthLanguage::tr), "RSS / Podcast Beslemesi");
    EXPECT_EQ(FeedSubscription::intervalOptionsMinutes, (std::array<std::int64_t, 6>{15, 30, 60, 180, 360, 1440}));
    // The cap that InitialiserNormalises meets when it passes 600 entries.
    EXPECT_EQ(FeedSubscription::maxStoredSeenIDs, 500u);
}

}  // namespace
}  // namespace fetchwell
