#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/platform/JsonSupport.h"

namespace fetchwell {

// One playlist entry the user picked for queueing.
struct PlaylistBatchEnqueueItem {
    std::string urlString;
    std::string title;               // names the task and its file
    std::int64_t playlistIndex = 0;  // the entry's index, used for numbering

    nlohmann::json toJson() const;
    // Strict: every key is required.
    static PlaylistBatchEnqueueItem fromJson(const nlohmann::json& json);

    friend bool operator==(const PlaylistBatchEnqueueItem&, const PlaylistBatchEnqueueItem&) = default;
};

}  // namespace fetchwell

template <>
struct zanth::json::FieldCodec<fetchwell::PlaylistBatchEnqueueItem> {
    static fetchwell::PlaylistBatchEnqueueItem read(const Json& v, std::string_view) {
        return fetchwell::PlaylistBatchEnqueueItem::fromJson(v);
    }
    static Json write(const fetchwell::PlaylistBatchEnqueueItem& o) { return o.toJson(); }
};
