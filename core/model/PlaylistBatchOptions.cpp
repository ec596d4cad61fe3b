#include "core/model/PlaylistBatchOptions.h"

namespace fetchwell {

namespace json = zanth::json;

nlohmann::json PlaylistBatchOptions::toJson() const {
    nlohmann::json out = nlohmann::json::object();
    out["quality"] = json::FieldCodec<MediaQualityPreset>::write(quality);
    out["downloadSubtitles"] = downloadSubtitles;
    out["subtitleLanguages"] = subtitleLanguages;
    out["embedThumbnail"] = embedThumbnail;
    out["useBrowserCookies"] = useBrowserCookies;
    out["cookieBrowser"] = json::FieldCodec<CookieBrowserSource>::write(cookieBrowser);
    out["sponsorBlockMode"] = json::FieldCodec<SponsorBlockMode>::write(sponsorBlockMode);
    out["numberedFilenamePrefix"] = numberedFilenamePrefix;
    out["createPlaylistSubfolder"] = createPlaylistSubfolder;
    json::writeOptional(out, "baseDestinationDirectory", baseDestinationDirectory);
    return out;
}

PlaylistBatchOptions PlaylistBatchOptions::fromJson(const nlohmann::json& in) {
    json::requireObject(in, "PlaylistBatchOptions");
    PlaylistBatchOptions out;
    json::readLenient(in, "quality", out.quality);
    json::readLenient(in, "downloadSubtitles", out.downloadSubtitles);
    json::readLenient(in, "subtitleLanguages", out.subtitleLanguages);
    json::readLenient(in, "embedThumbnail", out.embedThumbnail);
    json::readLenient(in, "useBrowserCookies", out.useBrowserCookies);
    json::readLenient(in, "cookieBrowser", out.cookieBrowser);
    json::readLenient(in, "sponsorBlockMode", out.sponsorBlockMode);
    json::readLenient(in, "numberedFilenamePrefix", out.numberedFilenamePrefix);
    json::readLenient(in, "createPlaylistSubfolder", out.createPlaylistSubfolder);
    json::readOptional(in, "baseDestinationDirectory", out.baseDestinationDirectory);
    return out;
}

}  // namespace fetchwell
