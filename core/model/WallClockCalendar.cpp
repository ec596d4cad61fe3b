#include "core/model/WallClockCalendar.h"

#include <ctime>

namespace fetchwell {

WallClockCalendar WallClockCalendar::current() { return WallClockCalendar{}; }

WallClockCalendar WallClockCalendar::fixedOffset(std::chrono::seconds offsetFromUTC) {
    WallClockCalendar calendar;
    calendar.offset_ = offsetFromUTC;
    return calendar;
}

WallClockCalendar::TimeOfDay WallClockCalendar::hourAndMinute(std::chrono::system_clock::time_point date) const {
    using namespace std::chrono;
    // Whole seconds, rounded towards the past so an instant just before midnight stays in its day.
    auto secs = floor<seconds>(date).time_since_epoch().count();
    if (offset_) {
        std::int64_t local = secs + offset_->count();
        std::int64_t ofDay = local % 86400;
        if (ofDay < 0) ofDay += 86400;
        return TimeOfDay{static_cast<int>(ofDay / 3600), static_cast<int>((ofDay % 3600) / 60)};
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm parts{};
    tzset();                                                     // localtime_r alone may keep a zone read earlier
    if (localtime_r(&t, &parts) == nullptr) return TimeOfDay{};  // a missing component counts as 0
    return TimeOfDay{parts.tm_hour, parts.tm_min};
}

}  // namespace fetchwell
