#include "core/model/PlaylistBatchEnqueueItem.h"

#include "kit/platform/JsonRecord.h"

namespace fetchwell {

namespace {

namespace zj = zanth::json;

const auto& jsonTable() {
    using R = PlaylistBatchEnqueueItem;
    static const auto table =
        zj::recordTable<R>("PlaylistBatchEnqueueItem", zj::required("urlString", &R::urlString),
                           zj::required("title", &R::title), zj::required("playlistIndex", &R::playlistIndex));
    return table;
}

}  // namespace

nlohmann::json PlaylistBatchEnqueueItem::toJson() const { return jsonTable().write(*this); }

PlaylistBatchEnqueueItem PlaylistBatchEnqueueItem::fromJson(const nlohmann::json& json) {
    return jsonTable().read(json);
}

}  // namespace fetchwell
