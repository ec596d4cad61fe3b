#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/MediaFormatOption.h"
#include "kit/platform/JsonSupport.h"

namespace fetchwell {

// What a probe of a media page found, before the user chooses.
struct MediaMetadataInfo {
    std::string title;
    std::optional<std::string> uploader;
    std::optional<double> durationSeconds;
    std::optional<std::string> extractor;  // the media tool's site extractor
    std::optional<std::string> thumbnailURLString;
    std::vector<std::int64_t> availableHeights;
    std::vector<std::string> availableSubtitles;
    std::vector<MediaFormatOption> formatOptions;  // in display order

    nlohmann::json toJson() const;
    // Strict: "title", "availableHeights", "availableSubtitles" and "formatOptions" are required.
    static MediaMetadataInfo fromJson(const nlohmann::json& json);

    friend bool operator==(const MediaMetadataInfo&, const MediaMetadataInfo&) = default;
};

}  // namespace fetchwell

template <>
struct zanth::json::FieldCodec<fetchwell::MediaMetadataInfo> {
    static fetchwell::MediaMetadataInfo read(const Json& v, std::string_view) {
        return fetchwell::MediaMetadataInfo::fromJson(v);
    }
    static Json write(const fetchwell::MediaMetadataInfo& o) { return o.toJson(); }
};
