/*
 * Holds the rules of a download queue: how its values are brought into range, whether it may run
 * now, which speed cap applies, and how it is stored as JSON. A schedule acts in one of two ways
 * outside its window: it either stops the queue, through isAllowedToRun(), or only slows it,
 * through effectiveSpeedLimit(). Callers pass in the time and calendar, so neither answer reads a
 * clock here.
 */
#include "core/model/DownloadQueueProfile.h"

#include <algorithm>

#include "core/model/SpeedCap.h"
#include "core/model/DownloadSchedulerEvaluator.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/JsonRecord.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

const zanth::ZanthUUID& DownloadQueueProfile::mainQueueID() {
    // Parsed once, on first use, and kept for the life of the program, so the returned reference
    // stays valid.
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
    // Otherwise the field stays empty, which means no cap.
    if (speedLimitBytesPerSec && *speedLimitBytesPerSec > 0) profile.speedLimitBytesPerSec = speedLimitBytesPerSec;
    profile.isPaused = isPaused;
    profile.schedule = std::move(schedule);
    profile.colorToken = colorToken;
    return profile;
}

DownloadQueueProfile DownloadQueueProfile::defaultMainQueue(std::int64_t maxConcurrent) {
    // Fields not set below keep the defaults of the struct.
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
    // A disabled schedule, or one that only slows the queue, never stops it.
    if (schedule->isEnabled && schedule->pauseOutsideWindow) {
        return DownloadSchedulerEvaluator::isWithinWindow(*schedule, now, calendar);
    }
    return true;
}

std::optional<std::int64_t> DownloadQueueProfile::effectiveSpeedLimit(std::chrono::system_clock::time_point now,
                                                                      const WallClockCalendar& calendar) const {
    // A pausing schedule has no say in the cap, since outside its window the queue does not run at
    // all.
    if (!schedule || !schedule->isEnabled || schedule->pauseOutsideWindow) return speedLimitBytesPerSec;
    if (DownloadSchedulerEvaluator::isWithinWindow(*schedule, now, calendar)) return speedLimitBytesPerSec;
    const auto& daytime = schedule->daytimeSpeedLimitBytesPerSec;
    // A daytime cap below 1 counts as none.
    if (!daytime || *daytime < 1) return speedLimitBytesPerSec;
    if (!speedLimitBytesPerSec) return daytime;
    // The tighter cap wins: 500000 with a daytime cap of 200000 gives 200000, while 100000 stays
    // 100000.
    return std::min(*speedLimitBytesPerSec, *daytime);
}

std::string DownloadQueueProfile::displayName(zanth::ZanthLanguage language) const {
    if (isMainQueue()) return zanth::zanthText("Main Queue", "Ana Kuyruk", language);
    return name;
}

namespace {

namespace zj = zanth::json;

const auto& downloadQueueProfileTable() {
    using R = DownloadQueueProfile;
    // One table serves both reading and writing, so the keys cannot drift apart.
    static const auto table = zj::recordTable<R>(
        "queue profile", zj::lenient("id", &R::id), zj::lenient("name", &R::name),
        zj::lenient<zj::ClampedInteger<std::int64_t, 1, 6>>("maxConcurrentDownloads", &R::maxConcurrentDownloads),
        zj::optional("speedLimitBytesPerSec", &R::speedLimitBytesPerSec), zj::lenient("isPaused", &R::isPaused),
        zj::optional("schedule", &R::schedule), zj::lenient("colorToken", &R::colorToken));
    return table;
}

}  // namespace

nlohmann::json DownloadQueueProfile::toJson() const { return downloadQueueProfileTable().write(*this); }

DownloadQueueProfile DownloadQueueProfile::fromJson(const nlohmann::json& json) {
    DownloadQueueProfile profile = downloadQueueProfileTable().read(json);
    // Reading does not go through make(), so the stored cap gets its own check here.
    profile.speedLimitBytesPerSec = positiveCap(profile.speedLimitBytesPerSec);
    return profile;
}

}  // namespace fetchwell
