/*
 * Turns one format choice into JSON and back, with a single field table serving both directions.
 * Reading needs the four required keys, while a missing height or size estimate stays absent.
 */
#include "core/model/MediaFormatOption.h"

#include "kit/platform/JsonRecord.h"

namespace fetchwell {

namespace {

namespace zj = zanth::json;

const auto& mediaFormatOptionTable() {
    using R = MediaFormatOption;
    // Built once, on first use; making an optional entry required would reject records stored
    // without it.
    static const auto table =
        zj::recordTable<R>("MediaFormatOption", zj::required("id", &R::id), zj::required("preset", &R::preset),
                           zj::required("label", &R::label), zj::optional("height", &R::height),
                           zj::required("ext", &R::ext), zj::optional("estimatedBytes", &R::estimatedBytes));
    return table;
}

}  // namespace

nlohmann::json MediaFormatOption::toJson() const { return mediaFormatOptionTable().write(*this); }

MediaFormatOption MediaFormatOption::fromJson(const nlohmann::json& json) {
    return mediaFormatOptionTable().read(json);
}

}  // namespace fetchwell
