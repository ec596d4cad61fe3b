#include "core/model/DownloadQueueProfile.h"

#include <algorithm>

#include "core/model/DownloadSchedulerEvaluator.h"
#include "core/model/SpeedCap.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

const zanth::ZanthUUID& DownloadQueueProfile::mainQueueID() {
    static const zanth::ZanthUUID id = *zanth::ZanthUUID::parse("00000000-0000-4000-8000-000000000001");
    return id;
}

DownloadQueueProfile DownloadQueueProfile::make(zanth::ZanthUUID id, std::string_view name,
                                                std::int64_t maxConcurrentDownloads,
                                                std::optional<std::int64_t> speedLimitBytesPerSec, bool isPaused,
                                                std::optional<DownloadScheduleConfig> schedule,
                                                QueueColorToken colorToken) {
    DownloadQueueProfile profile;
    profile.id = id;
    profile.name = zanth::text::trimWhitespaceAndNewlines(name);
    if (profile.name.empty()) profile.name = "Queue";
    profile.maxConcurrentDownloads = std::clamp<std::int64_t>(maxConcurrentDownloads, 1, 6);
    if (speedLimitBytesPerSec && *speedLimitBytesPerSec > 0) profile.speedLimitBytesPerSec = speedLimitBytesPerSec;
    profile.isPaused = isPaused;
    profile.schedule = std::move(schedule);
    profile.colorToken = colorToken;
    return profile;
}

DownloadQueueProfile DownloadQueueProfile::defaultMainQueue(std::int64_t maxConcurrent) {
    DownloadQueueProfile profile;
    profile.id = mainQueueID();
    profile.name = "Main Queue";
    profile.maxConcurrentDownloads = std::clamp<std::int64_t>(maxConcurrent, 1, 6);
    return profile;
}

bool DownloadQueueProfile::isAllowedToRun(std::chrono::system_clock::time_point now,
                                          const WallClockCalendar& calendar) const {
    if (isPaused) return false;
    if (!schedule) return true;
    if (schedule->isEnabled && schedule->pauseOutsideWindow) {
        return DownloadSchedulerEvaluator::isWithinWindow(*schedule, now, calendar);
    }
    return true;
}

std::optional<std::int64_t> DownloadQueueProfile::effectiveSpeedLimit(std::chrono::system_clock::time_point now,
                                                                      const WallClockCalendar& calendar) const {
    const auto cap = positiveCap(speedLimitBytesPerSec);
    if (!schedule || !schedule->isEnabled || schedule->pauseOutsideWindow) return cap;
    if (DownloadSchedulerEvaluator::isWithinWindow(*schedule, now, calendar)) return cap;
    return smallestCap(cap, schedule->daytimeSpeedLimitBytesPerSec);
}

std::string DownloadQueueProfile::displayName(zanth::ZanthLanguage language) const {
    if (isMainQueue()) return zanth::zanthText("Main Queue", "Ana Kuyruk", language);
    return name;
}

nlohmann::json DownloadQueueProfile::toJson() const {
    nlohmann::json json = {
        {"id", zanth::json::encode(id)},
        {"name", name},
        {"maxConcurrentDownloads", maxConcurrentDownloads},
        {"isPaused", isPaused},
        {"colorToken", std::string(zanth::enumName(colorToken))},
    };
    zanth::json::writeOptional(json, "speedLimitBytesPerSec", speedLimitBytesPerSec);
    zanth::json::writeOptional(json, "schedule", schedule);
    return json;
}

DownloadQueueProfile DownloadQueueProfile::fromJson(const nlohmann::json& json) {
    using namespace zanth::json;
    requireObject(json, "queue profile");
    DownloadQueueProfile profile;  // a new random id, "Main Queue", 3, no cap, not paused, cyan
    readLenient(json, "id", profile.id);
    readLenient(json, "name", profile.name);
    readLenient(json, "maxConcurrentDownloads", profile.maxConcurrentDownloads);
    profile.maxConcurrentDownloads = std::clamp<std::int64_t>(profile.maxConcurrentDownloads, 1, 6);
    readOptional(json, "speedLimitBytesPerSec", profile.speedLimitBytesPerSec);
    profile.speedLimitBytesPerSec = positiveCap(profile.speedLimitBytesPerSec);
    readLenient(json, "isPaused", profile.isPaused);
    readOptional(json, "schedule", profile.schedule);
    readLenient(json, "colorToken", profile.colorToken);
    return profile;
}

}  // namespace fetchwell
