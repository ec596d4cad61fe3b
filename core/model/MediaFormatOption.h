#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/MediaQualityPreset.h"
#include "kit/platform/JsonSupport.h"

namespace fetchwell {

// One choice a media probe offers the user.
struct MediaFormatOption {
    std::string id;  // unique within its list (the probe uses the preset's case name)
    MediaQualityPreset preset = MediaQualityPreset::best;
    std::string label;
    std::optional<std::int64_t> height;  // absent for audio options
    std::string ext;                     // without the dot
    std::optional<std::int64_t> estimatedBytes;

    nlohmann::json toJson() const;
    // Strict: "id", "preset", "label" and "ext" are required.
    static MediaFormatOption fromJson(const nlohmann::json& json);

    friend bool operator==(const MediaFormatOption&, const MediaFormatOption&) = default;
};

}  // namespace fetchwell

template <>
struct zanth::json::FieldCodec<fetchwell::MediaFormatOption> {
    static fetchwell::MediaFormatOption read(const Json& v, std::string_view) {
        return fetchwell::MediaFormatOption::fromJson(v);
    }
    static Json write(const fetchwell::MediaFormatOption& o) { return o.toJson(); }
};
