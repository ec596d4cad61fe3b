#include "core/model/MediaFormatOption.h"

namespace fetchwell {

namespace json = zanth::json;

nlohmann::json MediaFormatOption::toJson() const {
    nlohmann::json out = nlohmann::json::object();
    out["id"] = id;
    out["preset"] = json::FieldCodec<MediaQualityPreset>::write(preset);
    out["label"] = label;
    json::writeOptional(out, "height", height);
    out["ext"] = ext;
    json::writeOptional(out, "estimatedBytes", estimatedBytes);
    return out;
}

MediaFormatOption MediaFormatOption::fromJson(const nlohmann::json& in) {
    json::requireObject(in, "MediaFormatOption");
    MediaFormatOption out;
    out.id = json::readRequired<std::string>(in, "id");
    out.preset = json::readRequired<MediaQualityPreset>(in, "preset");
    out.label = json::readRequired<std::string>(in, "label");
    json::readOptional(in, "height", out.height);
    out.ext = json::readRequired<std::string>(in, "ext");
    json::readOptional(in, "estimatedBytes", out.estimatedBytes);
    return out;
}

}  // namespace fetchwell
