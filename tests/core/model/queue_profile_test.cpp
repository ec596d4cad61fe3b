/*
 * Checks one download queue's settings: how they are normalised when built or decoded, whether the
 * queue may run at a given moment, and which speed limit then applies. The time tests build a
 * queue through withSchedule(), whose window is 01:00 to 06:00, and ask about 03:00 as inside and
 * 12:00 as outside. The moment and the calendar are passed in as arguments, so the results do not
 * depend on the machine's clock or zone. The JSON tests then cover defaults, clamping, the round
 * trip and the inputs that must throw.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/model/DownloadQueueProfile.h"

namespace fetchwell {
namespace {

using namespace std::chrono;
using nlohmann::json;
using zanth::ZanthLanguage;
using zanth::ZanthUUID;

const WallClockCalendar kUTC = WallClockCalendar::fixedOffset(seconds(0));

// Adds whole days to the reference date, so with kUTC the wall clock reads exactly the given hour.
system_clock::time_point at(int hour) { return zanth::json::referenceDate() + days(9000) + hours(hour); }

// The schedule is assigned after make(). The own cap does pass through make(), which turns 0 or
// less into no cap.
DownloadQueueProfile withSchedule(std::optional<std::int64_t> ownCap, bool enabled, bool pause,
                                  std::optional<std::int64_t> daytimeCap) {
    auto q =
        DownloadQueueProfile::make(ZanthUUID::random(), "Q", 2, ownCap, false, std::nullopt, QueueColorToken::rose);
    q.schedule = DownloadScheduleConfig::make(enabled, 1, 0, 6, 0, pause, daytimeCap);  // 01:00-06:00
    return q;
}

TEST(QueueProfile, InitialiserNormalises) {
    // A name of white space alone becomes "Queue", and other names are trimmed. The number of
    // concurrent downloads is held to 1 through 6, so 0 gives 1 and 9 gives 6. A speed limit of 0
    // or less means none, and 1 is the smallest that is kept.
    auto q =
        DownloadQueueProfile::make(ZanthUUID::random(), " \n\t ", 0, 0, true, std::nullopt, QueueColorToken::emerald);
    EXPECT_EQ(q.name, "Queue");
    EXPECT_EQ(q.maxConcurrentDownloads, 1);
    EXPECT_FALSE(q.speedLimitBytesPerSec);
    EXPECT_TRUE(q.isPaused);
    EXPECT_EQ(q.colorToken, QueueColorToken::emerald);
    q = DownloadQueueProfile::make(ZanthUUID::random(), "  Night  ", 9, -5, false, std::nullopt, QueueColorToken::cyan);
    EXPECT_EQ(q.name, "Night");
    EXPECT_EQ(q.maxConcurrentDownloads, 6);
    EXPECT_FALSE(q.speedLimitBytesPerSec);
    EXPECT_EQ(DownloadQueueProfile::make(ZanthUUID::random(), "x", 3, 1, false, std::nullopt, QueueColorToken::cyan)
                  .speedLimitBytesPerSec,
              1);
}

TEST(QueueProfile, MainQueueIdentityAndNames) {
    EXPECT_EQ(DownloadQueueProfile::mainQueueID().uuidString(), "00000000-0000-4000-8000-000000000001");
    auto main = DownloadQueueProfile::defaultMainQueue(40);
    EXPECT_TRUE(main.isMainQueue());
    EXPECT_EQ(main.name, "Main Queue");
    EXPECT_EQ(main.maxConcurrentDownloads, 6);
    EXPECT_EQ(DownloadQueueProfile::defaultMainQueue(-1).maxConcurrentDownloads, 1);
    EXPECT_FALSE(main.speedLimitBytesPerSec || main.schedule || main.isPaused);
    EXPECT_EQ(main.colorToken, QueueColorToken::cyan);

    // The main queue shows a translated label whatever its name field holds, so renaming it does
    // not change what displayName() returns.
    main.name = "Whatever";
    EXPECT_EQ(main.displayName(ZanthLanguage::en), "Main Queue");
    EXPECT_EQ(main.displayName(ZanthLanguage::tr), "Ana Kuyruk");
    // Without an id key the decoder makes a random id, so this is not the main queue. The same
    // holds for an empty object, even though its name defaults to "Main Queue".
    auto other = DownloadQueueProfile::fromJson(json{{"name", ""}});
    EXPECT_FALSE(other.isMainQueue());
    EXPECT_EQ(other.displayName(ZanthLanguage::tr), "");
}

TEST(QueueProfile, AllowedToRun) {
    auto paused = withSchedule(std::nullopt, true, true, std::nullopt);
    paused.isPaused = true;
    EXPECT_FALSE(paused.isAllowedToRun(at(3), kUTC));  // paused even inside its window

    auto noSchedule = DownloadQueueProfile::defaultMainQueue(3);
    EXPECT_TRUE(noSchedule.isAllowedToRun(at(12), kUTC));

    // The window decides only if the schedule is enabled and set to pause outside it. The two
    // checks at the end turn off one of these conditions each, and the queue may then run at noon.
    // A daytime cap slows the queue but does not stop it.
    auto pausing = withSchedule(std::nullopt, true, true, std::nullopt);
    EXPECT_TRUE(pausing.isAllowedToRun(at(3), kUTC));
    EXPECT_FALSE(pausing.isAllowedToRun(at(12), kUTC));

    EXPECT_TRUE(withSchedule(std::nullopt, false, true, std::nullopt).isAllowedToRun(at(12), kUTC));
    EXPECT_TRUE(withSchedule(std::nullopt, true, false, 100).isAllowedToRun(at(12), kUTC));
}

TEST(QueueProfile, EffectiveSpeedLimitTable) {
    struct Case {
        std::optional<std::int64_t> own;
        bool enabled, pause;
        std::optional<std::int64_t> daytime;
        std::optional<std::int64_t> outside, inside;
    };
    // Outside the window, an enabled schedule that does not pause applies the smaller of the two
    // caps: 500'000 and 200'000 give 200'000, while an own cap of 100'000 stays. A daytime cap
    // that is missing, 0 or negative is ignored. Inside the window the own cap counts alone, as it
    // does at any hour when the schedule pauses or is disabled.
    const Case cases[] = {
        {500'000, true, false, 200'000, 200'000, 500'000},
        {100'000, true, false, 200'000, 100'000, 100'000},  // tightens, never loosens
        {std::nullopt, true, false, 200'000, 200'000, std::nullopt},
        {500'000, true, false, 0, 500'000, 500'000},
        {500'000, true, false, -7, 500'000, 500'000},
        {std::nullopt, true, false, std::nullopt, std::nullopt, std::nullopt},
        {500'000, true, true, 200'000, 500'000, 500'000},
        {500'000, false, false, 200'000, 500'000, 500'000},
    };
    for (const auto& c : cases) {
        auto q = withSchedule(c.own, c.enabled, c.pause, c.daytime);
        EXPECT_EQ(q.effectiveSpeedLimit(at(12), kUTC), c.outside);
        EXPECT_EQ(q.effectiveSpeedLimit(at(3), kUTC), c.inside);
    }
    EXPECT_EQ(DownloadQueueProfile::defaultMainQueue(2).effectiveSpeedLimit(at(12), kUTC), std::nullopt);
}

TEST(QueueProfile, JsonDefaultsRoundTripAndFailures) {
    auto empty = DownloadQueueProfile::fromJson(json::object());
    EXPECT_NE(empty.id, DownloadQueueProfile::fromJson(json::object()).id);  // a new random id each time
    EXPECT_EQ(empty.name, "Main Queue");
    EXPECT_EQ(empty.maxConcurrentDownloads, 3);
    EXPECT_FALSE(empty.speedLimitBytesPerSec || empty.schedule || empty.isPaused);
    EXPECT_EQ(empty.colorToken, QueueColorToken::cyan);

    auto nulls =
        DownloadQueueProfile::fromJson(json{{"name", nullptr}, {"schedule", nullptr}, {"colorToken", nullptr}});
    EXPECT_EQ(nulls.name, "Main Queue");
    EXPECT_FALSE(nulls.schedule);

    // Decoding clamps the count and drops caps of 0 or less just as make() does, but it leaves the
    // name alone: the spaces in "  spaced " survive.
    EXPECT_EQ(DownloadQueueProfile::fromJson(json{{"maxConcurrentDownloads", 0}}).maxConcurrentDownloads, 1);
    EXPECT_EQ(DownloadQueueProfile::fromJson(json{{"maxConcurrentDownloads", 40}}).maxConcurrentDownloads, 6);
    EXPECT_EQ(DownloadQueueProfile::fromJson(json{{"speedLimitBytesPerSec", 0}}).speedLimitBytesPerSec, std::nullopt);
    EXPECT_EQ(DownloadQueueProfile::fromJson(json{{"speedLimitBytesPerSec", -2}}).speedLimitBytesPerSec, std::nullopt);
    EXPECT_EQ(DownloadQueueProfile::fromJson(json{{"name", "  spaced "}}).name, "  spaced ");
    EXPECT_EQ(DownloadQueueProfile::fromJson(json{{"id", "00000000-0000-4000-8000-000000000001"}}).id,
              DownloadQueueProfile::mainQueueID());

    // Both optional fields are set here, giving seven keys. The default main queue has neither a
    // speed limit nor a schedule and writes five.
    auto full = withSchedule(750, true, false, 20);
    full.isPaused = true;
    json encoded = full.toJson();
    EXPECT_EQ(encoded.size(), 7u);
    EXPECT_EQ(encoded["colorToken"], "rose");
    EXPECT_EQ(DownloadQueueProfile::fromJson(encoded), full);
    EXPECT_EQ(DownloadQueueProfile::defaultMainQueue(3).toJson().size(), 5u);

    // Clamping applies only to numbers that fit the integer type: 40 becomes 6, but 1e300 throws.
    // A schedule that lacks its other keys fails the whole queue and is not dropped. A null
    // document is an error, although null for a single key such as name gives the default.
    for (const json& bad :
         {json{{"colorToken", "teal"}}, json{{"colorToken", "Cyan"}}, json{{"colorToken", 1}}, json{{"id", "xyz"}},
          json{{"id", 5}}, json{{"name", 5}}, json{{"maxConcurrentDownloads", "3"}},
          json{{"maxConcurrentDownloads", 1e300}}, json{{"speedLimitBytesPerSec", 1.5}}, json{{"isPaused", "no"}},
          json{{"schedule", json{{"isEnabled", true}}}}, json{{"schedule", "nightly"}}, json::array(), json(nullptr)}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_THROW(DownloadQueueProfile::fromJson(bad), zanth::json::JsonReadError);
    }
}

// The enumerator names are also the text stored under colorToken, so renaming one would make
// queues already saved with it fail to decode. Matching is exact in case.
TEST(QueueColorTokenText, CaseNames) {
    auto all = zanth::allEnumCases<QueueColorToken>();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(zanth::enumName(all[0]), "cyan");
    EXPECT_EQ(zanth::enumName(all[4]), "rose");
    EXPECT_EQ(zanth::parseEnum<QueueColorToken>("amber"), QueueColorToken::amber);
    EXPECT_FALSE(zanth::parseEnum<QueueColorToken>("Amber"));
}

}  // namespace
}  // namespace fetchwell
