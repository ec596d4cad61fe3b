#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/PlaylistEntryInfo.h"
#include "kit/platform/JsonSupport.h"

namespace fetchwell {

// The result of a playlist scan.
struct PlaylistMetadataInfo {
    std::string title;
    std::optional<std::string> uploader;
    std::string sourceURL;  // the page that was scanned
    std::optional<std::string> extractor;
    std::vector<PlaylistEntryInfo> entries;  // every entry, unavailable ones too, in playlist order

    // The entries not marked unavailable, in order. Derived, never stored.
    std::vector<PlaylistEntryInfo> availableEntries() const;
    // Sum over every entry (unavailable ones too); an unknown duration counts 0.
    double totalDurationSeconds() const;

    nlohmann::json toJson() const;
    // Strict: "title", "sourceURL" and "entries" are required; one bad entry fails the whole.
    static PlaylistMetadataInfo fromJson(const nlohmann::json& json);

    friend bool operator==(const PlaylistMetadataInfo&, const PlaylistMetadataInfo&) = default;
};

}  // namespace fetchwell

template <>
struct zanth::json::FieldCodec<fetchwell::PlaylistMetadataInfo> {
    static fetchwell::PlaylistMetadataInfo read(const Json& v, std::string_view) {
        return fetchwell::PlaylistMetadataInfo::fromJson(v);
    }
    static Json write(const fetchwell::PlaylistMetadataInfo& o) { return o.toJson(); }
};
