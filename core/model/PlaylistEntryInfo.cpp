#include "core/model/PlaylistEntryInfo.h"

namespace fetchwell {

namespace json = zanth::json;

nlohmann::json PlaylistEntryInfo::toJson() const {
    nlohmann::json out = nlohmann::json::object();
    out["id"] = id;
    out["index"] = index;
    out["title"] = title;
    out["urlString"] = urlString;
    json::writeOptional(out, "durationSeconds", durationSeconds);
    json::writeOptional(out, "uploader", uploader);
    out["isUnavailable"] = isUnavailable;
    return out;
}

PlaylistEntryInfo PlaylistEntryInfo::fromJson(const nlohmann::json& in) {
    json::requireObject(in, "PlaylistEntryInfo");
    PlaylistEntryInfo out;
    out.id = json::readRequired<std::string>(in, "id");
    out.index = json::readRequired<std::int64_t>(in, "index");
    out.title = json::readRequired<std::string>(in, "title");
    out.urlString = json::readRequired<std::string>(in, "urlString");
    json::readOptional(in, "durationSeconds", out.durationSeconds);
    json::readOptional(in, "uploader", out.uploader);
    out.isUnavailable = json::readRequired<bool>(in, "isUnavailable");
    return out;
}

}  // namespace fetchwell
