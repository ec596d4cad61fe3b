#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/model/DownloadScheduleConfig.h"
#include "core/model/WallClockCalendar.h"
#include "kit/localization/ZanthLanguage.h"

namespace fetchwell {

struct FetchwellSettings;

// Stateless rules over a daily window.
namespace DownloadSchedulerEvaluator {

// Minute of the day against the window: equal start and end cover the whole day; an end before
// the start runs over midnight; the start minute is inside, the end minute outside. Ignores
// isEnabled (callers test it first).
bool isWithinWindow(const DownloadScheduleConfig& config, std::chrono::system_clock::time_point date,
                    const WallClockCalendar& calendar);

// The global cap in force at `date`: an enabled, non-pausing schedule with a daytime cap replaces
// the global cap outside its window, whatever either holds (a daytime 0 lifts every limit there);
// otherwise the global cap. Both as stored: a value below 1 means no cap to every reader.
std::optional<std::int64_t> effectiveSpeedLimit(const FetchwellSettings& settings,
                                                std::chrono::system_clock::time_point date,
                                                const WallClockCalendar& calendar);

// "Scheduler Off", "Night Window Active (W)", "Waiting for S" or "Daytime Cap Active (W full speed)".
std::string statusLabel(const DownloadScheduleConfig& config, std::chrono::system_clock::time_point date,
                        zanth::ZanthLanguage language, const WallClockCalendar& calendar);

}  // namespace DownloadSchedulerEvaluator
}  // namespace fetchwell
