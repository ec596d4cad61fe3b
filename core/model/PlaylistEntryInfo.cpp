/*
 * Converts one playlist entry to and from JSON through a single table that pairs each key with its
 * member, so reading and writing share the same key names and the same required or optional marks.
 */
#include "core/model/PlaylistEntryInfo.h"

#include "kit/platform/JsonRecord.h"

namespace fetchwell {

namespace {

namespace zj = zanth::json;

const auto& playlistEntryInfoTable() {
    using R = PlaylistEntryInfo;
    // Must stay static: the function hands out a reference, and both directions reuse the one
    // table built on the first call.
    static const auto table =
        zj::recordTable<R>("PlaylistEntryInfo", zj::required("id", &R::id), zj::required("index", &R::index),
                           zj::required("title", &R::title), zj::required("urlString", &R::urlString),
                           zj::optional("durationSeconds", &R::durationSeconds), zj::optional("uploader", &R::uploader),
                           zj::required("isUnavailable", &R::isUnavailable));
    return table;
}

}  // namespace

nlohmann::json PlaylistEntryInfo::toJson() const { return playlistEntryInfoTable().write(*this); }

PlaylistEntryInfo PlaylistEntryInfo::fromJson(const nlohmann::json& json) {
    return playlistEntryInfoTable().read(json);
}

}  // namespace fetchwell
