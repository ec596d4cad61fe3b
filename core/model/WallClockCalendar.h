#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace fetchwell {

// The calendar a daily window is read in: what turns an instant into an hour and a minute of the
// wall clock. The application passes current(); tests pass a fixed offset.
class WallClockCalendar {
public:
    struct TimeOfDay {
        int hour = 0;
        int minute = 0;
        friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
    };

    // The machine's local time zone as the C library sees it (TZ, /etc/localtime), read on
    // every call so a change of zone is seen at once.
    static WallClockCalendar current();
    // A fixed distance from UTC; fixedOffset(0s) is UTC.
    static WallClockCalendar fixedOffset(std::chrono::seconds offsetFromUTC);

    TimeOfDay hourAndMinute(std::chrono::system_clock::time_point date) const;

private:
    std::optional<std::chrono::seconds> offset_;  // none: the local zone
};

}  // namespace fetchwell
