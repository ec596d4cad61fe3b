/*
 * Derives the usable entries and the summed length from a scan's entry list on each call, and maps
 * the whole scan to and from JSON through one shared key table.
 */
#include "core/model/PlaylistMetadataInfo.h"

#include "kit/platform/JsonRecord.h"

namespace fetchwell {

std::vector<PlaylistEntryInfo> PlaylistMetadataInfo::availableEntries() const {
    std::vector<PlaylistEntryInfo> out;
    for (const auto& entry : entries) {
        // Copies the entry, so the result stays valid when this object's list later changes.
        if (!entry.isUnavailable) out.push_back(entry);
    }
    return out;
}

double PlaylistMetadataInfo::totalDurationSeconds() const {
    double total = 0;
    // Durations of 60, unknown and 30.5 give 90.5; the sum alone doesn't tell that one was
    // missing.
    for (const auto& entry : entries) total += entry.durationSeconds.value_or(0);
    return total;
}

namespace {

namespace zj = zanth::json;

const auto& playlistMetadataInfoTable() {
    using R = PlaylistMetadataInfo;
    static const auto table =
        zj::recordTable<R>("PlaylistMetadataInfo", zj::required("title", &R::title),
                           zj::optional("uploader", &R::uploader), zj::required("sourceURL", &R::sourceURL),
                           zj::optional("extractor", &R::extractor), zj::required("entries", &R::entries));
    return table;
}

}  // namespace

nlohmann::json PlaylistMetadataInfo::toJson() const { return playlistMetadataInfoTable().write(*this); }

PlaylistMetadataInfo PlaylistMetadataInfo::fromJson(const nlohmann::json& json) {
    return playlistMetadataInfoTable().read(json);
}

}  // namespace fetchwell
