#include "core/model/PlaylistBatchEnqueueItem.h"

namespace fetchwell {

namespace json = zanth::json;

nlohmann::json PlaylistBatchEnqueueItem::toJson() const {
    nlohmann::json out = nlohmann::json::object();
    out["urlString"] = urlString;
    out["title"] = title;
    out["playlistIndex"] = playlistIndex;
    return out;
}

PlaylistBatchEnqueueItem PlaylistBatchEnqueueItem::fromJson(const nlohmann::json& in) {
    json::requireObject(in, "PlaylistBatchEnqueueItem");
    PlaylistBatchEnqueueItem out;
    out.urlString = json::readRequired<std::string>(in, "urlString");
    out.title = json::readRequired<std::string>(in, "title");
    out.playlistIndex = json::readRequired<std::int64_t>(in, "playlistIndex");
    return out;
}

}  // namespace fetchwell
