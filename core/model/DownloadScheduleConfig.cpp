#include "core/model/DownloadScheduleConfig.h"

#include <algorithm>

#include "core/model/SpeedCap.h"
#include "kit/platform/NumberFormat.h"

namespace fetchwell {

DownloadScheduleConfig DownloadScheduleConfig::make(bool isEnabled, std::int64_t startHour, std::int64_t startMinute,
                                                    std::int64_t endHour, std::int64_t endMinute,
                                                    bool pauseOutsideWindow,
                                                    std::optional<std::int64_t> daytimeSpeedLimitBytesPerSec) {
    DownloadScheduleConfig config;
    config.isEnabled = isEnabled;
    config.startHour = std::clamp<std::int64_t>(startHour, 0, 23);
    config.startMinute = std::clamp<std::int64_t>(startMinute, 0, 59);
    config.endHour = std::clamp<std::int64_t>(endHour, 0, 23);
    config.endMinute = std::clamp<std::int64_t>(endMinute, 0, 59);
    config.pauseOutsideWindow = pauseOutsideWindow;
    config.daytimeSpeedLimitBytesPerSec = daytimeSpeedLimitBytesPerSec;
    return config;
}

std::string DownloadScheduleConfig::formattedWindow() const {
    using zanth::number::formatZeroPadded;
    return formatZeroPadded(startHour, 2) + ":" + formatZeroPadded(startMinute, 2) + "\u2013" +
           formatZeroPadded(endHour, 2) + ":" + formatZeroPadded(endMinute, 2);
}

nlohmann::json DownloadScheduleConfig::toJson() const {
    nlohmann::json json = {
        {"isEnabled", isEnabled},   {"startHour", startHour}, {"startMinute", startMinute},
        {"endHour", endHour},       {"endMinute", endMinute}, {"pauseOutsideWindow", pauseOutsideWindow},
    };
    zanth::json::writeOptional(json, "daytimeSpeedLimitBytesPerSec", daytimeSpeedLimitBytesPerSec);
    return json;
}

DownloadScheduleConfig DownloadScheduleConfig::fromJson(const nlohmann::json& json) {
    using namespace zanth::json;
    requireObject(json, "schedule");
    DownloadScheduleConfig config;
    config.isEnabled = readRequired<bool>(json, "isEnabled");
    config.startHour = readRequired<std::int64_t>(json, "startHour");
    config.startMinute = readRequired<std::int64_t>(json, "startMinute");
    config.endHour = readRequired<std::int64_t>(json, "endHour");
    config.endMinute = readRequired<std::int64_t>(json, "endMinute");
    config.pauseOutsideWindow = readRequired<bool>(json, "pauseOutsideWindow");
    readOptional(json, "daytimeSpeedLimitBytesPerSec", config.daytimeSpeedLimitBytesPerSec);
    config.daytimeSpeedLimitBytesPerSec = positiveCap(config.daytimeSpeedLimitBytesPerSec);
    return config;
}

}  // namespace fetchwell
