#include "core/model/MediaDownloadOptions.h"

namespace fetchwell {

namespace json = zanth::json;

nlohmann::json MediaDownloadOptions::toJson() const {
    nlohmann::json out = nlohmann::json::object();
    out["quality"] = json::FieldCodec<MediaQualityPreset>::write(quality);
    out["downloadSubtitles"] = downloadSubtitles;
    out["subtitleLanguages"] = subtitleLanguages;
    out["embedThumbnail"] = embedThumbnail;
    out["useBrowserCookies"] = useBrowserCookies;
    out["cookieBrowser"] = json::FieldCodec<CookieBrowserSource>::write(cookieBrowser);
    json::writeOptional(out, "filenamePrefix", filenamePrefix);
    json::writeOptional(out, "customOutputTitle", customOutputTitle);
    json::writeOptional(out, "clipStartTime", clipStartTime);
    json::writeOptional(out, "clipEndTime", clipEndTime);
    out["sponsorBlockMode"] = json::FieldCodec<SponsorBlockMode>::write(sponsorBlockMode);
    out["embedMetadataAndChapters"] = embedMetadataAndChapters;
    json::writeOptional(out, "liveOptions", liveOptions);
    out["embedSubtitlesInVideo"] = embedSubtitlesInVideo;
    out["generateBilingualSubtitles"] = generateBilingualSubtitles;
    json::writeOptional(out, "namingTemplate", namingTemplate);
    return out;
}

MediaDownloadOptions MediaDownloadOptions::fromJson(const nlohmann::json& in) {
    json::requireObject(in, "MediaDownloadOptions");
    MediaDownloadOptions out;
    json::readLenient(in, "quality", out.quality);
    json::readLenient(in, "downloadSubtitles", out.downloadSubtitles);
    json::readLenient(in, "subtitleLanguages", out.subtitleLanguages);
    json::readLenient(in, "embedThumbnail", out.embedThumbnail);
    json::readLenient(in, "useBrowserCookies", out.useBrowserCookies);
    json::readLenient(in, "cookieBrowser", out.cookieBrowser);
    json::readOptional(in, "filenamePrefix", out.filenamePrefix);
    json::readOptional(in, "customOutputTitle", out.customOutputTitle);
    json::readOptional(in, "clipStartTime", out.clipStartTime);
    json::readOptional(in, "clipEndTime", out.clipEndTime);
    json::readLenient(in, "sponsorBlockMode", out.sponsorBlockMode);
    json::readLenient(in, "embedMetadataAndChapters", out.embedMetadataAndChapters);
    json::readOptional(in, "liveOptions", out.liveOptions);
    json::readLenient(in, "embedSubtitlesInVideo", out.embedSubtitlesInVideo);
    json::readLenient(in, "generateBilingualSubtitles", out.generateBilingualSubtitles);
    json::readOptional(in, "namingTemplate", out.namingTemplate);
    return out;
}

}  // namespace fetchwell
