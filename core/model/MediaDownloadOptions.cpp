/*
 * Turns the media options into JSON and back through a single field table that is built on first
 * use and then shared by both directions. A choice added to the struct also needs its entry here,
 * or it is lost on a write and comes back as its default.
 */
#include "core/model/MediaDownloadOptions.h"

#include "kit/platform/JsonRecord.h"

namespace fetchwell {

namespace {

namespace zj = zanth::json;

const auto& mediaDownloadOptionsTable() {
    using R = MediaDownloadOptions;
    // The quoted keys are the stored format. Because absent keys are accepted, renaming one raises
    // no error: older records would silently read as the default for that choice.
    static const auto table = zj::recordTable<R>(
        "MediaDownloadOptions", zj::lenient("quality", &R::quality),
        zj::lenient("downloadSubtitles", &R::downloadSubtitles),
        zj::lenient("subtitleLanguages", &R::subtitleLanguages), zj::lenient("embedThumbnail", &R::embedThumbnail),
        zj::lenient("useBrowserCookies", &R::useBrowserCookies), zj::lenient("cookieBrowser", &R::cookieBrowser),
        zj::optional("filenamePrefix", &R::filenamePrefix), zj::optional("customOutputTitle", &R::customOutputTitle),
        zj::optional("clipStartTime", &R::clipStartTime), zj::optional("clipEndTime", &R::clipEndTime),
        zj::lenient("sponsorBlockMode", &R::sponsorBlockMode),
        zj::lenient("embedMetadataAndChapters", &R::embedMetadataAndChapters),
        zj::optional("liveOptions", &R::liveOptions), zj::lenient("embedSubtitlesInVideo", &R::embedSubtitlesInVideo),
        zj::lenient("generateBilingualSubtitles", &R::generateBilingualSubtitles),
        zj::optional("namingTemplate", &R::namingTemplate));
    return table;
}

}  // namespace

nlohmann::json MediaDownloadOptions::toJson() const { return mediaDownloadOptionsTable().write(*this); }

MediaDownloadOptions MediaDownloadOptions::fromJson(const nlohmann::json& json) {
    return mediaDownloadOptionsTable().read(json);
}

}  // namespace fetchwell
