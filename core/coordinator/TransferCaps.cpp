/*
 * Works out the speed cap for one task at a given time. The task's own limit is combined with that
 * of its queue's profile, and the media tool's cap combines that result with the limit the
 * scheduler gives for the settings. Nothing is stored between calls, so a caller has to ask again
 * when the time or the settings change.
 */
#include "core/coordinator/TransferCaps.h"

#include "core/model/DownloadQueueProfile.h"
#include "core/model/DownloadSchedulerEvaluator.h"
#include "core/model/SpeedCap.h"

namespace fetchwell {

std::optional<std::int64_t> TransferCaps::effectiveTaskCapFor(const DownloadTaskRecord& record,
                                                              const FetchwellSettings& settings, Date at,
                                                              const WallClockCalendar& calendar) {
    const DownloadQueueProfile profile = settings.queueProfile(record.queueID);
    return smallestCap(record.speedLimitBytesPerSec, profile.effectiveSpeedLimit(at, calendar));
}

std::optional<std::int64_t> TransferCaps::mediaToolCapFor(const DownloadTaskRecord& record,
                                                          const FetchwellSettings& settings, Date at,
                                                          const WallClockCalendar& calendar) {
    // The tool has no share of the global limiter, so it is given the smallest cap in force.
    return smallestCap(effectiveTaskCapFor(record, settings, at, calendar),
                       DownloadSchedulerEvaluator::effectiveSpeedLimit(settings, at, calendar));
}

}  // namespace fetchwell
