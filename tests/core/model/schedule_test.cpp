/*
 * Checks the daily download window: whether a moment lies inside it, which global speed limit then
 * applies, what the status label says and how the record is stored. A moment is first turned into
 * hour and minute by a WallClockCalendar, and the evaluator compares that with the window's start
 * and end. Configurations made by window() go through make(), which clamps them, whereas decoded
 * or directly assigned fields may hold any integer. The evaluator therefore has to give a sensible
 * answer for values no clock can show, and several tests here feed it such values.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "core/model/DownloadScheduleConfig.h"
#include "core/model/DownloadSchedulerEvaluator.h"
#include "core/model/FetchwellSettings.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

using namespace std::chrono;
using nlohmann::json;
using zanth::ZanthLanguage;

const WallClockCalendar kScheduleUTC = WallClockCalendar::fixedOffset(seconds(0));

system_clock::time_point scheduleAt(int hour, int minute, int second = 0) {
    // 2022-11-28 is a whole number of days after the reference date, so this is hh:mm UTC.
    return zanth::json::referenceDate() + days(8000) + hours(hour) + minutes(minute) + seconds(second);
}

// Gives an enabled schedule. Since make() clamps its arguments, tests that need hours or minutes
// out of range assign the fields directly.
DownloadScheduleConfig window(std::int64_t sh, std::int64_t sm, std::int64_t eh, std::int64_t em, bool pause = true,
                              std::optional<std::int64_t> cap = std::nullopt) {
    return DownloadScheduleConfig::make(true, sh, sm, eh, em, pause, cap);
}

TEST(ScheduleWindow, InsideOrOutsideTable) {
    struct Case {
        DownloadScheduleConfig config;
        int hour, minute;
        bool inside;
    };
    DownloadScheduleConfig stored25;  // decoded values are not clamped
    stored25.startHour = 25;
    // The start minute is inside and the end minute is outside. A start later than the end wraps
    // past midnight: 22:30 to 06:00 is minute 1350 to 360, so 23:00 (1380) and 05:59 (359) are
    // inside and 22:29 (1349) is not. An equal start and end covers the whole day.
    const Case cases[] = {
        {window(2, 0, 7, 0), 1, 59, false},
        {window(2, 0, 7, 0), 2, 0, true},
        {window(2, 0, 7, 0), 6, 59, true},
        {window(2, 0, 7, 0), 7, 0, false},
        {window(22, 30, 6, 0), 23, 0, true},
        {window(22, 30, 6, 0), 5, 59, true},
        {window(22, 30, 6, 0), 6, 0, false},
        {window(22, 30, 6, 0), 12, 0, false},
        {window(22, 30, 6, 0), 22, 29, false},
        {window(8, 0, 8, 0), 8, 0, true},
        {window(8, 0, 8, 0), 7, 59, true},
        {window(8, 0, 8, 0), 20, 0, true},
        {stored25, 0, 0, true},  // 25:00 to 07:00 is minute 1500 to 420: inside only before 07:00
        {stored25, 6, 59, true},
        {stored25, 7, 0, false},
        {stored25, 23, 59, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config.formattedWindow() + " scheduleAt " + std::to_string(c.hour) + ":" +
                     std::to_string(c.minute));
        // The 59 seconds must not change the result: 01:59:59 is still before a 02:00 start, and
        // 06:59:59 is still inside a window that ends at 07:00.
        EXPECT_EQ(DownloadSchedulerEvaluator::isWithinWindow(c.config, scheduleAt(c.hour, c.minute, 59), kScheduleUTC),
                  c.inside);
    }
    // isEnabled is the caller's business.
    auto disabled = window(2, 0, 7, 0);
    disabled.isEnabled = false;
    EXPECT_TRUE(DownloadSchedulerEvaluator::isWithinWindow(disabled, scheduleAt(3, 0), kScheduleUTC));
}

TEST(ScheduleWindow, HugeStoredValuesDoNotOverflow) {
    // Hours times 60 plus minutes would overflow a signed 64-bit integer here, which is undefined
    // in C++. The huge start must still act as later than any minute of the day, leaving only the
    // time before 07:00 inside, as with the 25:00 start above.
    DownloadScheduleConfig config;
    config.startHour = std::numeric_limits<std::int64_t>::max();
    config.startMinute = std::numeric_limits<std::int64_t>::max();
    config.endHour = 7;
    EXPECT_TRUE(DownloadSchedulerEvaluator::isWithinWindow(config, scheduleAt(6, 0), kScheduleUTC));
    EXPECT_FALSE(DownloadSchedulerEvaluator::isWithinWindow(config, scheduleAt(8, 0), kScheduleUTC));
    // Now the end lies before minute 0 and the start after the last minute of the day, so no time
    // is inside.
    config.endHour = std::numeric_limits<std::int64_t>::min();
    config.endMinute = -1;
    EXPECT_FALSE(DownloadSchedulerEvaluator::isWithinWindow(config, scheduleAt(8, 0), kScheduleUTC));
    // The text shows the stored numbers as they are, without clamping.
    EXPECT_EQ(config.formattedWindow(), "9223372036854775807:9223372036854775807\u2013-9223372036854775808:-1");
}

TEST(ScheduleWindow, CalendarsReadTheWallClock) {
    // The offset may carry the time into another day: 23:30 plus three hours reads 02:30, and
    // 00:15 minus one hour reads 23:15.
    auto plusThree = WallClockCalendar::fixedOffset(hours(3));
    EXPECT_EQ(plusThree.hourAndMinute(scheduleAt(23, 30)), (WallClockCalendar::TimeOfDay{2, 30}));
    auto minusOne = WallClockCalendar::fixedOffset(-hours(1));
    EXPECT_EQ(minusOne.hourAndMinute(scheduleAt(0, 15)), (WallClockCalendar::TimeOfDay{23, 15}));
    // One nanosecond before midnight is still 23:59.
    EXPECT_EQ(kScheduleUTC.hourAndMinute(scheduleAt(0, 0) - nanoseconds(1)), (WallClockCalendar::TimeOfDay{23, 59}));
    // This moment lies before 1970, where a count from the Unix epoch is negative. The time of day
    // must be taken by rounding down to the day, or it would come out negative.
    EXPECT_EQ(kScheduleUTC.hourAndMinute(zanth::json::referenceDate() - days(40000) + hours(5)),
              (WallClockCalendar::TimeOfDay{5, 0}));

    test::ScopedEnv tz("TZ", "XYZ-3");  // POSIX zone three hours east of UTC
    EXPECT_EQ(WallClockCalendar::current().hourAndMinute(scheduleAt(23, 30)), (WallClockCalendar::TimeOfDay{2, 30}));
}

TEST(ScheduleSpeedLimit, GlobalDaytimeCapReplacesTheGlobalCap) {
    FetchwellSettings settings;
    settings.globalSpeedLimitBytesPerSec = 5'000'000;
    settings.schedule = window(2, 0, 7, 0, false, 8'000'000);
    // Captures settings by reference, so each change below affects the next call. The steps build
    // on one another and their order matters.
    auto limit = [&](int hour) {
        return DownloadSchedulerEvaluator::effectiveSpeedLimit(settings, scheduleAt(hour, 0), kScheduleUTC);
    };
    // This differs from a queue's own schedule, where the smaller cap wins: here 8'000'000
    // replaces 5'000'000.
    EXPECT_EQ(limit(12), 8'000'000);  // outside: replaces, even when larger
    EXPECT_EQ(limit(3), 5'000'000);   // inside: the global cap

    // A daytime cap of 0 or less replaces the global cap too: outside the window nothing limits.
    settings.schedule.daytimeSpeedLimitBytesPerSec = 0;
    EXPECT_EQ(limit(12), 0);
    EXPECT_EQ(limit(3), 5'000'000);
    settings.schedule.daytimeSpeedLimitBytesPerSec = -1;
    EXPECT_EQ(limit(12), -1);
    settings.globalSpeedLimitBytesPerSec = 0;  // as stored
    EXPECT_EQ(limit(3), 0);
    settings.globalSpeedLimitBytesPerSec = 5'000'000;
    // From here on the daytime cap is out of play for three reasons in turn: it is not set, the
    // schedule pauses outside the window, or the schedule is disabled. Each time the global cap
    // applies at noon.
    settings.schedule.daytimeSpeedLimitBytesPerSec.reset();
    EXPECT_EQ(limit(12), 5'000'000);
    settings.schedule.daytimeSpeedLimitBytesPerSec = 1;
    settings.schedule.pauseOutsideWindow = true;
    EXPECT_EQ(limit(12), 5'000'000);
    settings.schedule.pauseOutsideWindow = false;
    settings.schedule.isEnabled = false;
    EXPECT_EQ(limit(12), 5'000'000);
}

TEST(ScheduleStatus, LabelRows) {
    auto label = [](const DownloadScheduleConfig& c, int hour, ZanthLanguage language) {
        return DownloadSchedulerEvaluator::statusLabel(c, scheduleAt(hour, 0), language, kScheduleUTC);
    };
    // The enabled flag is looked at first, so 03:00 reads as off although it lies inside the
    // window. Next comes the window itself. Only outside it does the pause flag choose between
    // waiting for the start time and the daytime cap text.
    auto off = window(2, 0, 7, 0);
    off.isEnabled = false;
    EXPECT_EQ(label(off, 3, ZanthLanguage::en), "Scheduler Off");
    EXPECT_EQ(label(off, 3, ZanthLanguage::tr), "Zamanlayıcı Kapalı");
    EXPECT_EQ(label(window(2, 5, 7, 0), 3, ZanthLanguage::en), "Night Window Active (02:05\u201307:00)");
    EXPECT_EQ(label(window(2, 5, 7, 0), 3, ZanthLanguage::tr), "Gece Penceresi Aktif (02:05\u201307:00)");
    EXPECT_EQ(label(window(2, 5, 7, 0), 12, ZanthLanguage::en), "Waiting for 02:05");
    EXPECT_EQ(label(window(2, 5, 7, 0), 12, ZanthLanguage::tr), "02:05 bekleniyor");
    EXPECT_EQ(label(window(2, 0, 7, 0, false), 12, ZanthLanguage::en),
              "Daytime Cap Active (02:00\u201307:00 full speed)");
    EXPECT_EQ(label(window(2, 0, 7, 0, false), 12, ZanthLanguage::tr),
              "Gündüz Hız Sınırı Aktif (02:00\u201307:00 tam hız)");
    // An equal start and end means all day, so the label does not fall back to waiting at any of
    // these hours.
    for (int hour : {0, 8, 13, 23})
        EXPECT_EQ(label(window(8, 0, 8, 0), hour, ZanthLanguage::en), "Night Window Active (08:00\u201308:00)");
}

TEST(ScheduleRecord, InitialiserClampsDecoderKeepsAndIsStrict) {
    // Hours are held to 0 through 23 and minutes to 0 through 59: 25 becomes 23, -3 and -1 become
    // 0, and 99 becomes 59. The cap is not touched, so 0 stays 0, whereas a queue's own limit of 0
    // is turned into none.
    auto clamped = DownloadScheduleConfig::make(true, 25, -3, -1, 99, false, 0);
    EXPECT_EQ(clamped.startHour, 23);
    EXPECT_EQ(clamped.startMinute, 0);
    EXPECT_EQ(clamped.endHour, 0);
    EXPECT_EQ(clamped.endMinute, 59);
    EXPECT_EQ(clamped.daytimeSpeedLimitBytesPerSec, 0);
    EXPECT_EQ(DownloadScheduleConfig::defaultSchedule().formattedWindow(), "02:00\u201307:00");

    // A stored cap of 0 or less reads as stored.
    EXPECT_EQ(DownloadScheduleConfig::fromJson(clamped.toJson()), clamped);
    auto negative = clamped;
    negative.daytimeSpeedLimitBytesPerSec = -1;
    EXPECT_EQ(DownloadScheduleConfig::fromJson(negative.toJson()), negative);
    json full = DownloadScheduleConfig::defaultSchedule().toJson();
    EXPECT_EQ(full.size(), 7u);
    // The decoder keeps 25 where make() would give 23. The object stays decodable, so the failures
    // below come from the key that is changed there and not from this hour.
    full["startHour"] = 25;
    EXPECT_EQ(DownloadScheduleConfig::fromJson(full).startHour, 25);

    // The cap is the one optional key. Missing and null both read as no cap, and encoding then
    // leaves the key out, so six keys remain of seven.
    json noCap = full;
    noCap.erase("daytimeSpeedLimitBytesPerSec");
    EXPECT_FALSE(DownloadScheduleConfig::fromJson(noCap).daytimeSpeedLimitBytesPerSec);
    noCap["daytimeSpeedLimitBytesPerSec"] = nullptr;
    EXPECT_FALSE(DownloadScheduleConfig::fromJson(noCap).daytimeSpeedLimitBytesPerSec);
    EXPECT_EQ(DownloadScheduleConfig::fromJson(noCap).toJson().size(), 6u);

    for (const char* key : {"isEnabled", "startHour", "startMinute", "endHour", "endMinute", "pauseOutsideWindow"}) {
        SCOPED_TRACE(key);
        json missing = full;
        missing.erase(key);
        EXPECT_THROW(DownloadScheduleConfig::fromJson(missing), zanth::json::JsonReadError);
        // Null is not taken as absent with a default for these six keys. It throws just as a
        // missing key does.
        json null = full;
        null[key] = nullptr;
        EXPECT_THROW(DownloadScheduleConfig::fromJson(null), zanth::json::JsonReadError);
    }
    for (const json& bad :
         {json{{"startHour", "2"}}, json{{"startHour", 1e300}}, json{{"startHour", 2.5}}, json{{"isEnabled", 1}},
          json{{"daytimeSpeedLimitBytesPerSec", "3"}}, json{{"daytimeSpeedLimitBytesPerSec", 1e300}}}) {
        SCOPED_TRACE(bad.dump());
        // Laying the single bad key over a full object keeps the other required keys present.
        // Decoded alone, it would throw for the missing ones and prove nothing about the bad
        // value.
        json merged = full;
        merged.update(bad);
        EXPECT_THROW(DownloadScheduleConfig::fromJson(merged), zanth::json::JsonReadError);
    }
    EXPECT_THROW(DownloadScheduleConfig::fromJson(json::array()), zanth::json::JsonReadError);
}

}  // namespace
}  // namespace fetchwell
