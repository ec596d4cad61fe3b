#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/platform/JsonSupport.h"

namespace fetchwell {

// One entry of a scanned playlist.
struct PlaylistEntryInfo {
    std::string id;          // unique within its playlist
    std::int64_t index = 0;  // from 1
    std::string title;
    std::string urlString;  // the entry's own page
    std::optional<double> durationSeconds;
    std::optional<std::string> uploader;
    bool isUnavailable = false;  // deleted or private

    nlohmann::json toJson() const;
    // Strict: "id", "index", "title", "urlString" and "isUnavailable" are required.
    static PlaylistEntryInfo fromJson(const nlohmann::json& json);

    friend bool operator==(const PlaylistEntryInfo&, const PlaylistEntryInfo&) = default;
};

}  // namespace fetchwell

template <>
struct zanth::json::FieldCodec<fetchwell::PlaylistEntryInfo> {
    static fetchwell::PlaylistEntryInfo read(const Json& v, std::string_view) {
        return fetchwell::PlaylistEntryInfo::fromJson(v);
    }
    static Json write(const fetchwell::PlaylistEntryInfo& o) { return o.toJson(); }
};
