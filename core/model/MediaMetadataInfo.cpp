/*
 * Turns a probe's result into JSON and back through one field table used in both directions. The
 * format choices nest inside it and go through the codec that MediaFormatOption declares, so one
 * choice lacking a required key makes the reading of the whole record fail.
 */
#include "core/model/MediaMetadataInfo.h"

#include "kit/platform/JsonRecord.h"

namespace fetchwell {

namespace {

namespace zj = zanth::json;

const auto& mediaMetadataInfoTable() {
    using R = MediaMetadataInfo;
    static const auto table = zj::recordTable<R>(
        "MediaMetadataInfo", zj::required("title", &R::title), zj::optional("uploader", &R::uploader),
        zj::optional("durationSeconds", &R::durationSeconds), zj::optional("extractor", &R::extractor),
        zj::optional("thumbnailURLString", &R::thumbnailURLString),
        zj::required("availableHeights", &R::availableHeights),
        zj::required("availableSubtitles", &R::availableSubtitles), zj::required("formatOptions", &R::formatOptions));
    return table;
}

}  // namespace

nlohmann::json MediaMetadataInfo::toJson() const { return mediaMetadataInfoTable().write(*this); }

MediaMetadataInfo MediaMetadataInfo::fromJson(const nlohmann::json& json) {
    return mediaMetadataInfoTable().read(json);
}

}  // namespace fetchwell
