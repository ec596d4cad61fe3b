#include "core/media/StreamManifestInfo.h"

namespace fetchwell {

namespace zj = zanth::json;
using Json = nlohmann::json;

Json StreamVariantInfo::toJson() const {
    Json out = Json::object();
    out["urlString"] = urlString;
    zj::writeOptional(out, "width", width);
    zj::writeOptional(out, "height", height);
    out["bandwidth"] = bandwidth;
    zj::writeOptional(out, "averageBandwidth", averageBandwidth);
    zj::writeOptional(out, "frameRate", frameRate);
    zj::writeOptional(out, "codecs", codecs);
    zj::writeOptional(out, "audioGroupID", audioGroupID);
    out["label"] = label;
    zj::writeOptional(out, "estimatedBytes", estimatedBytes);
    return out;
}

StreamVariantInfo StreamVariantInfo::fromJson(const Json& json) {
    zj::requireObject(json, "StreamVariantInfo");
    StreamVariantInfo v;
    v.urlString = zj::readRequired<std::string>(json, "urlString");
    zj::readOptional(json, "width", v.width);
    zj::readOptional(json, "height", v.height);
    v.bandwidth = zj::readRequired<std::int64_t>(json, "bandwidth");
    zj::readOptional(json, "averageBandwidth", v.averageBandwidth);
    zj::readOptional(json, "frameRate", v.frameRate);
    zj::readOptional(json, "codecs", v.codecs);
    zj::readOptional(json, "audioGroupID", v.audioGroupID);
    v.label = zj::readRequired<std::string>(json, "label");
    zj::readOptional(json, "estimatedBytes", v.estimatedBytes);
    return v;
}

Json StreamAudioTrackInfo::toJson() const {
    Json out = Json::object();
    out["name"] = name;
    zj::writeOptional(out, "language", language);
    zj::writeOptional(out, "groupID", groupID);
    zj::writeOptional(out, "urlString", urlString);
    out["isDefault"] = isDefault;
    return out;
}

StreamAudioTrackInfo StreamAudioTrackInfo::fromJson(const Json& json) {
    zj::requireObject(json, "StreamAudioTrackInfo");
    StreamAudioTrackInfo t;
    t.name = zj::readRequired<std::string>(json, "name");
    zj::readOptional(json, "language", t.language);
    zj::readOptional(json, "groupID", t.groupID);
    zj::readOptional(json, "urlString", t.urlString);
    t.isDefault = zj::readRequired<bool>(json, "isDefault");
    return t;
}

Json StreamSubtitleTrackInfo::toJson() const {
    Json out = Json::object();
    out["name"] = name;
    zj::writeOptional(out, "language", language);
    out["urlString"] = urlString;
    return out;
}

StreamSubtitleTrackInfo StreamSubtitleTrackInfo::fromJson(const Json& json) {
    zj::requireObject(json, "StreamSubtitleTrackInfo");
    StreamSubtitleTrackInfo t;
    t.name = zj::readRequired<std::string>(json, "name");
    zj::readOptional(json, "language", t.language);
    t.urlString = zj::readRequired<std::string>(json, "urlString");
    return t;
}

Json StreamManifestInfo::toJson() const {
    Json out = Json::object();
    out["kind"] = zj::encode(kind);
    out["sourceURLString"] = sourceURLString;
    zj::writeOptional(out, "durationSeconds", durationSeconds);
    out["isLive"] = isLive;
    out["isEncrypted"] = isEncrypted;
    out["isDRMProtected"] = isDRMProtected;
    zj::writeOptional(out, "encryptionMethod", encryptionMethod);
    out["hasSeparateAudio"] = hasSeparateAudio;
    out["hasByteRangeSegments"] = hasByteRangeSegments;
    out["variants"] = zj::encode(variants);
    out["audioTracks"] = zj::encode(audioTracks);
    out["subtitleTracks"] = zj::encode(subtitleTracks);
    return out;
}

StreamManifestInfo StreamManifestInfo::fromJson(const Json& json) {
    zj::requireObject(json, "StreamManifestInfo");
    StreamManifestInfo info;
    info.kind = zj::readRequired<StreamManifestKind>(json, "kind");
    info.sourceURLString = zj::readRequired<std::string>(json, "sourceURLString");
    zj::readOptional(json, "durationSeconds", info.durationSeconds);
    info.isLive = zj::readRequired<bool>(json, "isLive");
    info.isEncrypted = zj::readRequired<bool>(json, "isEncrypted");
    info.isDRMProtected = zj::readRequired<bool>(json, "isDRMProtected");
    zj::readOptional(json, "encryptionMethod", info.encryptionMethod);
    info.hasSeparateAudio = zj::readRequired<bool>(json, "hasSeparateAudio");
    info.hasByteRangeSegments = zj::readRequired<bool>(json, "hasByteRangeSegments");
    info.variants = zj::readRequired<std::vector<StreamVariantInfo>>(json, "variants");
    info.audioTracks = zj::readRequired<std::vector<StreamAudioTrackInfo>>(json, "audioTracks");
    info.subtitleTracks = zj::readRequired<std::vector<StreamSubtitleTrackInfo>>(json, "subtitleTracks");
    return info;
}

Json StreamManifestInfo::toJSONDictionary() const {
    Json out = Json::object();
    out["ok"] = true;
    out["kind"] = std::string(zanth::enumName(kind));
    out["sourceUrl"] = sourceURLString;
    if (durationSeconds) out["durationSeconds"] = *durationSeconds;
    out["isLive"] = isLive;
    out["isEncrypted"] = isEncrypted;
    out["isDRMProtected"] = isDRMProtected;
    if (encryptionMethod) out["encryptionMethod"] = *encryptionMethod;
    out["hasSeparateAudio"] = hasSeparateAudio;
    out["hasByteRangeSegments"] = hasByteRangeSegments;

    Json variantList = Json::array();
    for (const auto& v : variants) {
        Json o = Json::object();
        o["url"] = v.urlString;
        o["bandwidth"] = v.bandwidth;
        o["label"] = v.label;
        if (v.width) o["width"] = *v.width;
        if (v.height) o["height"] = *v.height;
        if (v.averageBandwidth) o["averageBandwidth"] = *v.averageBandwidth;
        if (v.frameRate) o["frameRate"] = *v.frameRate;
        if (v.codecs) o["codecs"] = *v.codecs;
        if (v.estimatedBytes) o["estimatedBytes"] = *v.estimatedBytes;
        variantList.push_back(std::move(o));
    }
    out["variants"] = std::move(variantList);

    Json audioList = Json::array();
    for (const auto& t : audioTracks) {
        Json o = Json::object();
        o["name"] = t.name;
        o["isDefault"] = t.isDefault;
        if (t.language) o["language"] = *t.language;
        if (t.groupID) o["groupId"] = *t.groupID;
        if (t.urlString) o["url"] = *t.urlString;
        audioList.push_back(std::move(o));
    }
    out["audioTracks"] = std::move(audioList);

    Json subtitleList = Json::array();
    for (const auto& t : subtitleTracks) {
        Json o = Json::object();
        o["name"] = t.name;
        o["url"] = t.urlString;
        if (t.language) o["language"] = *t.language;
        subtitleList.push_back(std::move(o));
    }
    out["subtitleTracks"] = std::move(subtitleList);
    return out;
}

}  // namespace fetchwell
