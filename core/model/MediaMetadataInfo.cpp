#include "core/model/MediaMetadataInfo.h"

namespace fetchwell {

namespace json = zanth::json;

nlohmann::json MediaMetadataInfo::toJson() const {
    nlohmann::json out = nlohmann::json::object();
    out["title"] = title;
    json::writeOptional(out, "uploader", uploader);
    json::writeOptional(out, "durationSeconds", durationSeconds);
    json::writeOptional(out, "extractor", extractor);
    json::writeOptional(out, "thumbnailURLString", thumbnailURLString);
    out["availableHeights"] = json::encode(availableHeights);
    out["availableSubtitles"] = json::encode(availableSubtitles);
    out["formatOptions"] = json::encode(formatOptions);
    return out;
}

MediaMetadataInfo MediaMetadataInfo::fromJson(const nlohmann::json& in) {
    json::requireObject(in, "MediaMetadataInfo");
    MediaMetadataInfo out;
    out.title = json::readRequired<std::string>(in, "title");
    json::readOptional(in, "uploader", out.uploader);
    json::readOptional(in, "durationSeconds", out.durationSeconds);
    json::readOptional(in, "extractor", out.extractor);
    json::readOptional(in, "thumbnailURLString", out.thumbnailURLString);
    out.availableHeights = json::readRequired<std::vector<std::int64_t>>(in, "availableHeights");
    out.availableSubtitles = json::readRequired<std::vector<std::string>>(in, "availableSubtitles");
    out.formatOptions = json::readRequired<std::vector<MediaFormatOption>>(in, "formatOptions");
    return out;
}

}  // namespace fetchwell
