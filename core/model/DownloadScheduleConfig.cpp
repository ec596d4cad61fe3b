/*
 * Builds, prints and stores the daily download window. The factory clamps the clock values, while
 * the JSON path goes through one shared field table for both directions and leaves them as read. A
 * config loaded from a file can therefore hold hours that the factory would never produce, and
 * code that computes with the fields must cope with that.
 */
#include "core/model/DownloadScheduleConfig.h"

#include <algorithm>

#include "kit/platform/JsonRecord.h"
#include "kit/platform/NumberFormat.h"

namespace fetchwell {

DownloadScheduleConfig DownloadScheduleConfig::make(bool isEnabled, std::int64_t startHour, std::int64_t startMinute,
                                                    std::int64_t endHour, std::int64_t endMinute,
                                                    bool pauseOutsideWindow,
                                                    std::optional<std::int64_t> daytimeSpeedLimitBytesPerSec) {
    DownloadScheduleConfig config;
    config.isEnabled = isEnabled;
    // Clamping does not wrap: an end hour of 24 becomes 23, not 0, so a window meant to end at
    // midnight has to be given as hour 0.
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
    // The defaults 2, 0, 7, 0 come out as "02:00–07:00".
    return formatZeroPadded(startHour, 2) + ":" + formatZeroPadded(startMinute, 2) + "\u2013" +
           formatZeroPadded(endHour, 2) + ":" + formatZeroPadded(endMinute, 2);
}

namespace {

namespace zj = zanth::json;

const auto& downloadScheduleConfigTable() {
    using R = DownloadScheduleConfig;
    // Built on the first call and shared afterwards; toJson and fromJson use the same table, so
    // their keys cannot drift apart.
    static const auto table = zj::recordTable<R>(
        "schedule", zj::required("isEnabled", &R::isEnabled), zj::required("startHour", &R::startHour),
        zj::required("startMinute", &R::startMinute), zj::required("endHour", &R::endHour),
        zj::required("endMinute", &R::endMinute), zj::required("pauseOutsideWindow", &R::pauseOutsideWindow),
        zj::optional("daytimeSpeedLimitBytesPerSec", &R::daytimeSpeedLimitBytesPerSec));
    return table;
}

}  // namespace

nlohmann::json DownloadScheduleConfig::toJson() const { return downloadScheduleConfigTable().write(*this); }

DownloadScheduleConfig DownloadScheduleConfig::fromJson(const nlohmann::json& json) {
    return downloadScheduleConfigTable().read(json);
}

}  // namespace fetchwell
