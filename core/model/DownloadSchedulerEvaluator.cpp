/*
 * Decides from a schedule and a moment whether the window is open, which speed cap then holds and
 * what status text to show. Both the cap and the text rest on the same window test, which turns
 * the two times into minutes since midnight and compares them with the calendar's local minute.
 * Nothing is kept between calls, so the answer changes only with the arguments.
 */
#include "core/model/DownloadSchedulerEvaluator.h"

#include <limits>

#include "core/model/FetchwellSettings.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/NumberFormat.h"

namespace fetchwell::DownloadSchedulerEvaluator {

namespace {

// hour × 60 + minute without overflow: hand-edited files may hold any 64-bit value, and a
// saturated minute still orders correctly against every real minute of the day.
std::int64_t minuteOfDay(std::int64_t hour, std::int64_t minute) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t product = 0;
    // The factor 60 is positive, so the sign of the hour alone tells which end of the range the
    // product ran past.
    if (__builtin_mul_overflow(hour, std::int64_t{60}, &product)) return hour > 0 ? kMax : kMin;
    std::int64_t sum = 0;
    // A sum can overflow only when both parts have the same sign, so the minute's sign gives the
    // direction.
    if (__builtin_add_overflow(product, minute, &sum)) return minute > 0 ? kMax : kMin;
    return sum;
}

}  // namespace

bool isWithinWindow(const DownloadScheduleConfig& config, std::chrono::system_clock::time_point date,
                    const WallClockCalendar& calendar) {
    auto now = calendar.hourAndMinute(date);
    std::int64_t m = std::int64_t{now.hour} * 60 + now.minute;
    std::int64_t s = minuteOfDay(config.startHour, config.startMinute);
    std::int64_t e = minuteOfDay(config.endHour, config.endMinute);
    // Must come before the comparisons below: with equal values the last line would also be true
    // for every minute, but the intent would be hidden. Two times that saturate to the same limit
    // land here too.
    if (s == e) return true;
    // For 02:00 to 07:00 this is 120 to 420: minute 419 (06:59) is inside, 420 is outside.
    if (s < e) return s <= m && m < e;
    // For 22:00 to 06:00, s is 1320 and e is 360: 23:00 (1380) passes the first test, 05:00 (300)
    // the second, and noon (720) neither.
    return m >= s || m < e;
}

std::optional<std::int64_t> effectiveSpeedLimit(const FetchwellSettings& settings,
                                                std::chrono::system_clock::time_point date,
                                                const WallClockCalendar& calendar) {
    const auto& schedule = settings.schedule;
    // The enabled flag is tested here because the window test ignores it. A pausing schedule also
    // falls through to the global cap, even outside its window.
    if (schedule.isEnabled && !schedule.pauseOutsideWindow && schedule.daytimeSpeedLimitBytesPerSec &&
        !isWithinWindow(schedule, date, calendar)) {
        return schedule.daytimeSpeedLimitBytesPerSec;
    }
    return settings.globalSpeedLimitBytesPerSec;
}

std::string statusLabel(const DownloadScheduleConfig& config, std::chrono::system_clock::time_point date,
                        zanth::ZanthLanguage language, const WallClockCalendar& calendar) {
    if (!config.isEnabled) return zanth::zanthText("Scheduler Off", "Zamanlayıcı Kapalı", language);
    const std::string window = config.formattedWindow();
    if (isWithinWindow(config, date, calendar)) {
        return zanth::zanthText("Night Window Active (" + window + ")", "Gece Penceresi Aktif (" + window + ")",
                                language);
    }
    if (config.pauseOutsideWindow) {
        const std::string start = zanth::number::formatZeroPadded(config.startHour, 2) + ":" +
                                  zanth::number::formatZeroPadded(config.startMinute, 2);
        return zanth::zanthText("Waiting for " + start, start + " bekleniyor", language);
    }
    return zanth::zanthText("Daytime Cap Active (" + window + " full speed)",
                            "Gündüz Hız Sınırı Aktif (" + window + " tam hız)", language);
}

}  // namespace fetchwell::DownloadSchedulerEvaluator
