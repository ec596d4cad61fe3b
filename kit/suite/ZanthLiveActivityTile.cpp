/*
 * Builds, ages and serialises one application's live status card. The constructor normalises what
 * a sender passes in; decoding goes through the field table instead and skips that step, so a tile
 * read from JSON can carry a progress outside 0...1. One table serves both directions, which keeps
 * the keys read and the keys written the same.
 */
#include "kit/suite/ZanthLiveActivityTile.h"

#include <algorithm>
#include <cmath>

#include "kit/platform/JsonRecord.h"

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
    // NaN needs its own test because std::clamp would hand it back unchanged. So 1.7 becomes 1.0
    // and -0.2 becomes 0.0, while an absent progress stays absent instead of turning into 0.
    if (progress_) progress = std::isnan(*progress_) ? 0.0 : std::clamp(*progress_, 0.0, 1.0);
}

std::string ZanthLiveActivityTile::id() const { return std::string(app.rawValue()); }

bool ZanthLiveActivityTile::isFresh(SuiteTime now, double maxAgeSeconds) const {
    return suite::isSuiteRecordFresh(timestamp, senderPID, now, maxAgeSeconds);
}

namespace {

const auto& tileTable() {
    using R = ZanthLiveActivityTile;
    // Built on the first call and shared from then on; a function-local static is initialised once
    // even when several threads get here together. A new member has to be listed here, or it is
    // neither read nor written.
    static const auto table =
        json::recordTable<R>("live tile", json::required("app", &R::app),
                             json::required<suite::InternetDateCodec>("timestamp", &R::timestamp),
                             json::required("senderPID", &R::senderPID), json::required("titleEN", &R::titleEN),
                             json::required("titleTR", &R::titleTR), json::required("primaryMetric", &R::primaryMetric),
                             json::optional("secondaryMetric", &R::secondaryMetric),
                             json::optional<suite::FiniteNumberCodec>("progress", &R::progress),
                             json::required("symbolName", &R::symbolName), json::required("tone", &R::tone),
                             json::required("priority", &R::priority));
    return table;
}

}  // namespace

ZanthLiveActivityTile ZanthLiveActivityTile::fromJson(const json::Json& o) { return tileTable().read(o); }

json::Json ZanthLiveActivityTile::toJson() const { return tileTable().write(*this); }

}  // namespace zanth
