#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kit/platform/JsonSupport.h"

namespace fetchwell {

// A daily time window: full speed inside it; outside it either nothing runs
// (pauseOutsideWindow) or the daytime cap applies.
struct DownloadScheduleConfig {
    bool isEnabled = false;
    std::int64_t startHour = 2;
    std::int64_t startMinute = 0;
    std::int64_t endHour = 7;    // exclusive
    std::int64_t endMinute = 0;  // exclusive
    bool pauseOutsideWindow = true;
    std::optional<std::int64_t> daytimeSpeedLimitBytesPerSec = 3'000'000;  // bytes per second

    // The initialiser: hours clamped to 0...23, minutes to 0...59; the rest stored unchanged.
    // Assigning a field afterwards does not clamp.
    static DownloadScheduleConfig make(bool isEnabled, std::int64_t startHour, std::int64_t startMinute,
                                       std::int64_t endHour, std::int64_t endMinute, bool pauseOutsideWindow,
                                       std::optional<std::int64_t> daytimeSpeedLimitBytesPerSec);

    // The schedule of the default settings: off, 02:00 to 07:00, pausing, daytime cap 3,000,000.
    static DownloadScheduleConfig defaultSchedule() { return {}; }

    // "HH:MM–HH:MM" (en dash), each value zero-padded to two digits.
    std::string formattedWindow() const;

    // Strict: the six plain keys are required; "daytimeSpeedLimitBytesPerSec" may be absent or
    // null. Hours, minutes and the daytime cap (0 too) are kept as stored.
    nlohmann::json toJson() const;
    static DownloadScheduleConfig fromJson(const nlohmann::json& json);

    friend bool operator==(const DownloadScheduleConfig&, const DownloadScheduleConfig&) = default;
};

}  // namespace fetchwell

template <>
struct zanth::json::FieldCodec<fetchwell::DownloadScheduleConfig> {
    static fetchwell::DownloadScheduleConfig read(const Json& v, std::string_view) {
        return fetchwell::DownloadScheduleConfig::fromJson(v);
    }
    static Json write(const fetchwell::DownloadScheduleConfig& value) { return value.toJson(); }
};
