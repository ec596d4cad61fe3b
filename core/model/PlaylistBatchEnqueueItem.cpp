/*
 * Converts a picked playlist entry to and from JSON through one field table, so both directions
 * use the same keys.
 */
#include "core/model/PlaylistBatchEnqueueItem.h"

#include "kit/platform/JsonRecord.h"

namespace fetchwell {

namespace {

namespace zj = zanth::json;

const auto& playlistBatchEnqueueItemTable() {
    using R = PlaylistBatchEnqueueItem;
    // A member added to the struct is neither written nor read until it is listed here.
    static const auto table =
        zj::recordTable<R>("PlaylistBatchEnqueueItem", zj::required("urlString", &R::urlString),
                           zj::required("title", &R::title), zj::required("playlistIndex", &R::playlistIndex));
    return table;
}

}  // namespace

nlohmann::json PlaylistBatchEnqueueItem::toJson() const { return playlistBatchEnqueueItemTable().write(*this); }

PlaylistBatchEnqueueItem PlaylistBatchEnqueueItem::fromJson(const nlohmann::json& json) {
    return playlistBatchEnqueueItemTable().read(json);
}

}  // namespace fetchwell
