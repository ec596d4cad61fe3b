#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/model/CookieBrowserSource.h"
#include "core/model/LiveStreamOptions.h"
#include "core/model/MediaQualityPreset.h"
#include "core/model/SponsorBlockMode.h"
#include "kit/platform/JsonSupport.h"

namespace fetchwell {

// Every per-task choice of a download that goes through the media tool. The defaults are the
// default option set; the forms then put the settings' cookie browser and SponsorBlock mode in.
struct MediaDownloadOptions {
    MediaQualityPreset quality = MediaQualityPreset::best;
    bool downloadSubtitles = true;
    std::string subtitleLanguages = "tr,en";  // comma-separated codes, most wanted first
    bool embedThumbnail = true;
    bool useBrowserCookies = false;
    CookieBrowserSource cookieBrowser = CookieBrowserSource::chrome;
    std::optional<std::string> filenamePrefix;     // a playlist batch puts the entry number here
    std::optional<std::string> customOutputTitle;  // file name without extension
    std::optional<std::string> clipStartTime;      // as typed; see MediaClipRangeParser
    std::optional<std::string> clipEndTime;
    SponsorBlockMode sponsorBlockMode = SponsorBlockMode::off;
    bool embedMetadataAndChapters = true;
    std::optional<LiveStreamOptions> liveOptions;  // absent: no live recording
    bool embedSubtitlesInVideo = false;
    bool generateBilingualSubtitles = false;
    std::optional<std::string> namingTemplate;

    // Writes the ten plain keys always, the six optional ones only when present.
    nlohmann::json toJson() const;
    // Lenient: an absent or null key keeps its default; a wrong type or unknown case name fails.
    static MediaDownloadOptions fromJson(const nlohmann::json& json);

    friend bool operator==(const MediaDownloadOptions&, const MediaDownloadOptions&) = default;
};

}  // namespace fetchwell

template <>
struct zanth::json::FieldCodec<fetchwell::MediaDownloadOptions> {
    static fetchwell::MediaDownloadOptions read(const Json& v, std::string_view) {
        return fetchwell::MediaDownloadOptions::fromJson(v);
    }
    static Json write(const fetchwell::MediaDownloadOptions& o) { return o.toJson(); }
};
