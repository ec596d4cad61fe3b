/*
 * Converts a playlist batch's options to and from JSON through one field table that both
 * directions share.
 */
#include "core/model/PlaylistBatchOptions.h"

#include "kit/platform/JsonRecord.h"

namespace fetchwell {

namespace {

namespace zj = zanth::json;

const auto& playlistBatchOptionsTable() {
    using R = PlaylistBatchOptions;
    // An option added to the struct must be listed here too, or a choice made by the user is not
    // stored. The destination directory is `optional` where the others are `lenient`: it has no
    // default value to fall back to, and its absence carries a meaning of its own.
    static const auto table = zj::recordTable<R>(
        "PlaylistBatchOptions", zj::lenient("quality", &R::quality),
        zj::lenient("downloadSubtitles", &R::downloadSubtitles),
        zj::lenient("subtitleLanguages", &R::subtitleLanguages), zj::lenient("embedThumbnail", &R::embedThumbnail),
        zj::lenient("useBrowserCookies", &R::useBrowserCookies), zj::lenient("cookieBrowser", &R::cookieBrowser),
        zj::lenient("sponsorBlockMode", &R::sponsorBlockMode),
        zj::lenient("numberedFilenamePrefix", &R::numberedFilenamePrefix),
        zj::lenient("createPlaylistSubfolder", &R::createPlaylistSubfolder),
        zj::optional("baseDestinationDirectory", &R::baseDestinationDirectory));
    return table;
}

}  // namespace

nlohmann::json PlaylistBatchOptions::toJson() const { return playlistBatchOptionsTable().write(*this); }

PlaylistBatchOptions PlaylistBatchOptions::fromJson(const nlohmann::json& json) {
    return playlistBatchOptionsTable().read(json);
}

}  // namespace fetchwell
