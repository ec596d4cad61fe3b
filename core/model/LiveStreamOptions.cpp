/*
 * Turns the live-recording choices into JSON and back through one shared field table, so a key's
 * name and leniency are set in a single place. The constructor and the reader differ on limits:
 * constructing with 0 leaves the limit absent, while reading a stored 0 keeps it.
 */
#include "core/model/LiveStreamOptions.h"

#include "kit/platform/JsonRecord.h"

namespace fetchwell {

LiveStreamOptions::LiveStreamOptions(bool isLive, bool fromStart, std::optional<std::int64_t> maxSeconds)
    : isLiveRecording(isLive), liveFromStart(fromStart) {
    // The optional is tested before it is dereferenced; 0 or -5 leaves the member absent, 90 is
    // kept.
    if (maxSeconds && *maxSeconds > 0) maxDurationSeconds = maxSeconds;
}

namespace {

namespace zj = zanth::json;

const auto& liveStreamOptionsTable() {
    using R = LiveStreamOptions;
    static const auto table =
        zj::recordTable<R>("LiveStreamOptions", zj::lenient("isLiveRecording", &R::isLiveRecording),
                           zj::lenient("liveFromStart", &R::liveFromStart),
                           // A stored limit is taken as it stands, even 0 or below; only the initialiser drops those.
                           zj::optional("maxDurationSeconds", &R::maxDurationSeconds));
    return table;
}

}  // namespace

nlohmann::json LiveStreamOptions::toJson() const { return liveStreamOptionsTable().write(*this); }

LiveStreamOptions LiveStreamOptions::fromJson(const nlohmann::json& json) {
    return liveStreamOptionsTable().read(json);
}

}  // namespace fetchwell
