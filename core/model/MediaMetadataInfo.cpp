#include "core/model/MediaMetadataInfo.h"

namespace fetchwell {

namespace json = zanth::json;

namespace {

// A required list: every element must read as T, or the whole record fails.
template <typename T>
std::vector<T> readRequiredList(const nlohmann::json& in, std::string_view key) {
    auto it = in.find(key);
    if (it == in.end() || it->is_null()) throw json::JsonReadError("missing key \"" + std::string(key) + "\"");
    if (!it->is_array()) throw json::JsonReadError("\"" + std::string(key) + "\" is not a list");
    std::vector<T> out;
    out.reserve(it->size());
    for (const auto& element : *it) out.push_back(json::FieldCodec<T>::read(element, key));
    return out;
}

template <typename T>
nlohmann::json writeList(const std::vector<T>& values) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& v : values) out.push_back(json::FieldCodec<T>::write(v));
    return out;
}

}  // namespace

nlohmann::json MediaMetadataInfo::toJson() const {
    nlohmann::json out = nlohmann::json::object();
    out["title"] = title;
    json::writeOptional(out, "uploader", uploader);
    json::writeOptional(out, "durationSeconds", durationSeconds);
    json::writeOptional(out, "extractor", extractor);
    json::writeOptional(out, "thumbnailURLString", thumbnailURLString);
    out["availableHeights"] = writeList(availableHeights);
    out["availableSubtitles"] = writeList(availableSubtitles);
    out["formatOptions"] = writeList(formatOptions);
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
    out.availableHeights = readRequiredList<std::int64_t>(in, "availableHeights");
    out.availableSubtitles = readRequiredList<std::string>(in, "availableSubtitles");
    out.formatOptions = readRequiredList<MediaFormatOption>(in, "formatOptions");
    return out;
}

}  // namespace fetchwell
