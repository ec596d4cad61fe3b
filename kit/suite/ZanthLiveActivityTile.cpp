#include "kit/suite/ZanthLiveActivityTile.h"

#include <algorithm>
#include <cmath>

namespace zanth {

ZanthLiveActivityTile::ZanthLiveActivityTile(ZanthSuiteApp app_, SuiteTime timestamp_, std::int32_t senderPID_,
                                             std::string titleEN_, std::string titleTR_, std::string primaryMetric_,
                                             std::optional<std::string> secondaryMetric_,
                                             std::optional<double> progress_, std::optional<std::string> symbolName_,
                                             Tone tone_, std::int64_t priority_)
    : app(app_),
      timestamp(timestamp_),
      senderPID(senderPID_),
      titleEN(std::move(titleEN_)),
      titleTR(std::move(titleTR_)),
      primaryMetric(std::move(primaryMetric_)),
      secondaryMetric(std::move(secondaryMetric_)),
      symbolName(symbolName_ ? std::move(*symbolName_) : std::string(app_.symbolName())),
      tone(tone_),
      priority(priority_) {
    if (progress_) progress = std::isnan(*progress_) ? 0.0 : std::clamp(*progress_, 0.0, 1.0);
}

std::string ZanthLiveActivityTile::id() const { return std::string(app.rawValue()); }

bool ZanthLiveActivityTile::isFresh(SuiteTime now, double maxAgeSeconds) const {
    return suite::isSuiteRecordFresh(timestamp, senderPID, now, maxAgeSeconds);
}

ZanthLiveActivityTile ZanthLiveActivityTile::fromJson(const json::Json& o) {
    json::requireObject(o, "live tile");
    ZanthLiveActivityTile t;
    t.app = json::readRequired<ZanthSuiteApp>(o, "app");
    t.timestamp = suite::readRequiredDate(o, "timestamp");
    t.senderPID = json::readRequired<std::int32_t>(o, "senderPID");
    t.titleEN = json::readRequired<std::string>(o, "titleEN");
    t.titleTR = json::readRequired<std::string>(o, "titleTR");
    t.primaryMetric = json::readRequired<std::string>(o, "primaryMetric");
    json::readOptional(o, "secondaryMetric", t.secondaryMetric);
    json::readOptional(o, "progress", t.progress);
    t.symbolName = json::readRequired<std::string>(o, "symbolName");
    t.tone = json::readRequired<Tone>(o, "tone");
    t.priority = json::readRequired<std::int64_t>(o, "priority");
    return t;
}

json::Json ZanthLiveActivityTile::toJson() const {
    if (progress && !std::isfinite(*progress)) throw suite::JsonEncodeError("\"progress\" is not a finite number");
    json::Json o = json::Json::object();
    o["app"] = json::encode(app);
    o["timestamp"] = suite::writeDate(timestamp);
    o["senderPID"] = senderPID;
    o["titleEN"] = titleEN;
    o["titleTR"] = titleTR;
    o["primaryMetric"] = primaryMetric;
    json::writeOptional(o, "secondaryMetric", secondaryMetric);
    json::writeOptional(o, "progress", progress);
    o["symbolName"] = symbolName;
    o["tone"] = json::encode(tone);
    o["priority"] = priority;
    return o;
}

}  // namespace zanth
