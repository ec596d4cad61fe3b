#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/model/CookieBrowserSource.h"
#include "core/model/MediaQualityPreset.h"
#include "core/model/SponsorBlockMode.h"
#include "kit/platform/JsonSupport.h"

namespace fetchwell {

// The choices that apply to every entry of one playlist batch. The defaults are what the decoder
// falls back to; the playlist sheet takes the cookie browser and SponsorBlock mode from settings.
struct PlaylistBatchOptions {
    MediaQualityPreset quality = MediaQualityPreset::p1080;
    bool downloadSubtitles = true;
    std::string subtitleLanguages = "tr,en";
    bool embedThumbnail = true;
    bool useBrowserCookies = false;
    CookieBrowserSource cookieBrowser = CookieBrowserSource::chrome;
    SponsorBlockMode sponsorBlockMode = SponsorBlockMode::off;
    bool numberedFilenamePrefix = true;
    bool createPlaylistSubfolder = true;
    std::optional<std::string> baseDestinationDirectory;  // absent: the settings' download folder

    nlohmann::json toJson() const;
    // Lenient: an absent or null key keeps its default; a wrong type or unknown case name fails.
    static PlaylistBatchOptions fromJson(const nlohmann::json& json);

    friend bool operator==(const PlaylistBatchOptions&, const PlaylistBatchOptions&) = default;
};

}  // namespace fetchwell

template <>
struct zanth::json::FieldCodec<fetchwell::PlaylistBatchOptions> {
    static fetchwell::PlaylistBatchOptions read(const Json& v, std::string_view) {
        return fetchwell::PlaylistBatchOptions::fromJson(v);
    }
    static Json write(const fetchwell::PlaylistBatchOptions& o) { return o.toJson(); }
};
