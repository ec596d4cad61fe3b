#include "core/model/LiveStreamOptions.h"

namespace fetchwell {

namespace json = zanth::json;

LiveStreamOptions::LiveStreamOptions(bool isLive, bool fromStart, std::optional<std::int64_t> maxSeconds)
    : isLiveRecording(isLive), liveFromStart(fromStart) {
    if (maxSeconds && *maxSeconds > 0) maxDurationSeconds = maxSeconds;
}

nlohmann::json LiveStreamOptions::toJson() const {
    nlohmann::json out = nlohmann::json::object();
    out["isLiveRecording"] = isLiveRecording;
    out["liveFromStart"] = liveFromStart;
    json::writeOptional(out, "maxDurationSeconds", maxDurationSeconds);
    return out;
}

LiveStreamOptions LiveStreamOptions::fromJson(const nlohmann::json& in) {
    json::requireObject(in, "LiveStreamOptions");
    LiveStreamOptions out;
    json::readLenient(in, "isLiveRecording", out.isLiveRecording);
    json::readLenient(in, "liveFromStart", out.liveFromStart);
    // A stored limit is taken as it stands, even 0 or below; only the initialiser drops those.
    json::readOptional(in, "maxDurationSeconds", out.maxDurationSeconds);
    return out;
}

}  // namespace fetchwell
