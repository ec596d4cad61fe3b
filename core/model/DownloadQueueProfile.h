#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/model/DownloadScheduleConfig.h"
#include "core/model/WallClockCalendar.h"
#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/EnumText.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

// A queue's colour tag; which colour each shows is the screens' choice.
enum class QueueColorToken { cyan, purple, emerald, amber, rose };

}  // namespace fetchwell

template <>
struct zanth::EnumCases<fetchwell::QueueColorToken> {
    static constexpr std::array<std::pair<fetchwell::QueueColorToken, std::string_view>, 5> values{{
        {fetchwell::QueueColorToken::cyan, "cyan"},
        {fetchwell::QueueColorToken::purple, "purple"},
        {fetchwell::QueueColorToken::emerald, "emerald"},
        {fetchwell::QueueColorToken::amber, "amber"},
        {fetchwell::QueueColorToken::rose, "rose"},
    }};
};

namespace fetchwell {

// A named download queue. Every task belongs to one through its queueID; the main queue always
// exists in the settings.
struct DownloadQueueProfile {
    zanth::ZanthUUID id = zanth::ZanthUUID::random();
    std::string name = "Main Queue";
    std::int64_t maxConcurrentDownloads = 3;
    std::optional<std::int64_t> speedLimitBytesPerSec;  // per running task, bytes per second
    bool isPaused = false;
    std::optional<DownloadScheduleConfig> schedule;
    QueueColorToken colorToken = QueueColorToken::cyan;

    // "00000000-0000-4000-8000-000000000001".
    static const zanth::ZanthUUID& mainQueueID();

    // The initialiser: name trimmed ("Queue" when nothing is left), concurrency clamped to
    // 1...6, a cap of 0 or less stored as none.
    static DownloadQueueProfile make(zanth::ZanthUUID id, std::string_view name, std::int64_t maxConcurrentDownloads,
                                     std::optional<std::int64_t> speedLimitBytesPerSec, bool isPaused,
                                     std::optional<DownloadScheduleConfig> schedule, QueueColorToken colorToken);

    // The main queue: mainQueueID, "Main Queue", the argument clamped to 1...6, no cap, not
    // paused, no schedule, cyan.
    static DownloadQueueProfile defaultMainQueue(std::int64_t maxConcurrent);

    bool isMainQueue() const { return id == mainQueueID(); }

    // Paused: no. No schedule: yes. Enabled pausing schedule: inside its window only.
    bool isAllowedToRun(std::chrono::system_clock::time_point now, const WallClockCalendar& calendar) const;
    // The queue's own cap, tightened by the daytime cap outside a non-pausing window.
    std::optional<std::int64_t> effectiveSpeedLimit(std::chrono::system_clock::time_point now,
                                                    const WallClockCalendar& calendar) const;

    // "Main Queue" / "Ana Kuyruk" for the main queue, whatever its stored name; else the name.
    std::string displayName(zanth::ZanthLanguage language) const;

    // Lenient key by key (null counts as absent); a present value of the wrong type, an unknown
    // colour or a malformed schedule fails the profile.
    nlohmann::json toJson() const;
    static DownloadQueueProfile fromJson(const nlohmann::json& json);

    friend bool operator==(const DownloadQueueProfile&, const DownloadQueueProfile&) = default;
};

}  // namespace fetchwell

template <>
struct zanth::json::FieldCodec<fetchwell::DownloadQueueProfile> {
    static fetchwell::DownloadQueueProfile read(const Json& v, std::string_view) {
        return fetchwell::DownloadQueueProfile::fromJson(v);
    }
    static Json write(const fetchwell::DownloadQueueProfile& value) { return value.toJson(); }
};
