#include "core/media/StreamManifestInfo.h"

#include "kit/platform/JsonRecord.h"

namespace fetchwell {

namespace zj = zanth::json;
using Json = nlohmann::json;

namespace {

const auto& variantTable() {
    using R = StreamVariantInfo;
    static const auto table = zj::recordTable<R>(
        "StreamVariantInfo", zj::required("urlString", &R::urlString), zj::optional("width", &R::width),
        zj::optional("height", &R::height), zj::required("bandwidth", &R::bandwidth),
        zj::optional("averageBandwidth", &R::averageBandwidth), zj::optional("frameRate", &R::frameRate),
        zj::optional("codecs", &R::codecs), zj::optional("audioGroupID", &R::audioGroupID),
        zj::required("label", &R::label), zj::optional("estimatedBytes", &R::estimatedBytes));
    return table;
}

const auto& audioTrackTable() {
    using R = StreamAudioTrackInfo;
    static const auto table =
        zj::recordTable<R>("StreamAudioTrackInfo", zj::required("name", &R::name),
                           zj::optional("language", &R::language), zj::optional("groupID", &R::groupID),
                           zj::optional("urlString", &R::urlString), zj::required("isDefault", &R::isDefault));
    return table;
}

const auto& subtitleTrackTable() {
    using R = StreamSubtitleTrackInfo;
    static const auto table =
        zj::recordTable<R>("StreamSubtitleTrackInfo", zj::required("name", &R::name),
                           zj::optional("language", &R::language), zj::required("urlString", &R::urlString));
    return table;
}

const auto& manifestTable() {
    using R = StreamManifestInfo;
    static const auto table = zj::recordTable<R>(
        "StreamManifestInfo", zj::required("kind", &R::kind), zj::required("sourceURLString", &R::sourceURLString),
        zj::optional("durationSeconds", &R::durationSeconds), zj::required("isLive", &R::isLive),
        zj::required("isEncrypted", &R::isEncrypted), zj::required("isDRMProtected", &R::isDRMProtected),
        zj::optional("encryptionMethod", &R::encryptionMethod), zj::required("hasSeparateAudio", &R::hasSeparateAudio),
        zj::required("hasByteRangeSegments", &R::hasByteRangeSegments), zj::required("variants", &R::variants),
        zj::required("audioTracks", &R::audioTracks), zj::required("subtitleTracks", &R::subtitleTracks));
    return table;
}

}  // namespace

Json StreamVariantInfo::toJson() const { return variantTable().write(*this); }
StreamVariantInfo StreamVariantInfo::fromJson(const Json& json) { return variantTable().read(json); }

Json StreamAudioTrackInfo::toJson() const { return audioTrackTable().write(*this); }
StreamAudioTrackInfo StreamAudioTrackInfo::fromJson(const Json& json) { return audioTrackTable().read(json); }

Json StreamSubtitleTrackInfo::toJson() const { return subtitleTrackTable().write(*this); }
StreamSubtitleTrackInfo StreamSubtitleTrackInfo::fromJson(const Json& json) { return subtitleTrackTable().read(json); }

Json StreamManifestInfo::toJson() const { return manifestTable().write(*this); }
StreamManifestInfo StreamManifestInfo::fromJson(const Json& json) { return manifestTable().read(json); }

// The bridge's summary: its own key names ("url", "groupId", "sourceUrl") and no "audioGroupID",
// so it is written here rather than from the tables above.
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
