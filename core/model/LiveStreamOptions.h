#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kit/platform/JsonSupport.h"

namespace fetchwell {

// The live-recording choices of a media download.
struct LiveStreamOptions {
    bool isLiveRecording = false;
    bool liveFromStart = false;                      // record from the start of the broadcast rather than from now
    std::optional<std::int64_t> maxDurationSeconds;  // absent: no limit

    // Recording limits offered in the sheets; 0 means no limit.
    static constexpr std::array<std::int64_t, 5> durationPresetMinutes{0, 15, 30, 60, 120};

    LiveStreamOptions() = default;
    // A limit of 0 or less is stored as no limit.
    LiveStreamOptions(bool isLiveRecording, bool liveFromStart,
                      std::optional<std::int64_t> maxDurationSeconds = std::nullopt);

    nlohmann::json toJson() const;
    // Lenient: absent or null flags read as false; a stored limit is taken unchanged.
    static LiveStreamOptions fromJson(const nlohmann::json& json);

    friend bool operator==(const LiveStreamOptions&, const LiveStreamOptions&) = default;
};

}  // namespace fetchwell

template <>
struct zanth::json::FieldCodec<fetchwell::LiveStreamOptions> {
    static fetchwell::LiveStreamOptions read(const Json& v, std::string_view) {
        return fetchwell::LiveStreamOptions::fromJson(v);
    }
    static Json write(const fetchwell::LiveStreamOptions& o) { return o.toJson(); }
};
