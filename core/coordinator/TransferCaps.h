#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/model/DownloadTaskRecord.h"
#include "core/model/FetchwellSettings.h"
#include "core/model/WallClockCalendar.h"

namespace fetchwell {

// The speed caps a task's run gets at a given time.
struct TransferCaps {
    using Date = std::chrono::system_clock::time_point;

    // The task cap and queue cap that the built-in engines' task limiter gets.
    static std::optional<std::int64_t> effectiveTaskCapFor(const DownloadTaskRecord& record,
                                                           const FetchwellSettings& settings, Date at,
                                                           const WallClockCalendar& calendar);
    // The media tool's cap: the smallest of the task's cap, its queue's cap (with the queue's
    // daytime cap outside its window) and the global cap in force.
    static std::optional<std::int64_t> mediaToolCapFor(const DownloadTaskRecord& record,
                                                       const FetchwellSettings& settings, Date at,
                                                       const WallClockCalendar& calendar);
};

}  // namespace fetchwell
