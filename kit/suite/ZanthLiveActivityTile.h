#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kit/platform/EnumText.h"
#include "kit/suite/ZanthSuiteApp.h"
#include "kit/suite/ZanthSuiteStatus.h"

namespace zanth {

// One application's live status card, shared through its tile file in the suite folder.
struct ZanthLiveActivityTile {
    enum class Tone { neutral, active, success, warning, danger };

    ZanthSuiteApp app{};
    SuiteTime timestamp{};
    std::int32_t senderPID = 0;
    std::string titleEN;
    std::string titleTR;
    std::string primaryMetric;
    std::optional<std::string> secondaryMetric;
    std::optional<double> progress;
    std::string symbolName;
    Tone tone = Tone::neutral;
    std::int64_t priority = 0;

    ZanthLiveActivityTile() = default;
    // A given progress is clamped to 0...1 (NaN gives 0); without a symbol name the
    // application's own symbol is used.
    ZanthLiveActivityTile(ZanthSuiteApp app, SuiteTime timestamp, std::int32_t senderPID, std::string titleEN,
                          std::string titleTR, std::string primaryMetric, std::optional<std::string> secondaryMetric,
                          std::optional<double> progress, std::optional<std::string> symbolName, Tone tone,
                          std::int64_t priority);

    // The application's raw value: a list of tiles is keyed by application.
    std::string id() const;

    bool isFresh(SuiteTime now, double maxAgeSeconds) const;

    // Strict; decoded values are taken as they stand (no clamp). Throws json::JsonReadError.
    static ZanthLiveActivityTile fromJson(const json::Json& object);
    // Throws suite::JsonEncodeError for a progress that is not finite.
    json::Json toJson() const;

    bool operator==(const ZanthLiveActivityTile&) const = default;
};

template <>
struct EnumCases<ZanthLiveActivityTile::Tone> {
    using T = ZanthLiveActivityTile::Tone;
    static constexpr std::array<std::pair<T, std::string_view>, 5> values{{
        {T::neutral, "neutral"},
        {T::active, "active"},
        {T::success, "success"},
        {T::warning, "warning"},
        {T::danger, "danger"},
    }};
};

}  // namespace zanth
