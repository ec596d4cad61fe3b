#include "core/model/PlaylistMetadataInfo.h"

namespace fetchwell {

namespace json = zanth::json;

std::vector<PlaylistEntryInfo> PlaylistMetadataInfo::availableEntries() const {
    std::vector<PlaylistEntryInfo> out;
    for (const auto& entry : entries) {
        if (!entry.isUnavailable) out.push_back(entry);
    }
    return out;
}

double PlaylistMetadataInfo::totalDurationSeconds() const {
    double total = 0;
    for (const auto& entry : entries) total += entry.durationSeconds.value_or(0);
    return total;
}

nlohmann::json PlaylistMetadataInfo::toJson() const {
    nlohmann::json out = nlohmann::json::object();
    out["title"] = title;
    json::writeOptional(out, "uploader", uploader);
    out["sourceURL"] = sourceURL;
    json::writeOptional(out, "extractor", extractor);
    out["entries"] = json::encode(entries);
    return out;
}

PlaylistMetadataInfo PlaylistMetadataInfo::fromJson(const nlohmann::json& in) {
    json::requireObject(in, "PlaylistMetadataInfo");
    PlaylistMetadataInfo out;
    out.title = json::readRequired<std::string>(in, "title");
    json::readOptional(in, "uploader", out.uploader);
    out.sourceURL = json::readRequired<std::string>(in, "sourceURL");
    json::readOptional(in, "extractor", out.extractor);
    out.entries = json::readRequired<std::vector<PlaylistEntryInfo>>(in, "entries");
    return out;
}

}  // namespace fetchwell
