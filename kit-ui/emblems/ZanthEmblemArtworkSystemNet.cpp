#include "kit-ui/emblems/EmblemShapes.h"
#include "kit-ui/emblems/ZanthEmblemArtwork.h"
#include "kit-ui/emblems/ZanthEmblemTone.h"

namespace zanth::ZanthEmblemArtworkSystemNet {
namespace {

using namespace emblem;
using Id = ZanthAppIdentity;

void drawFetchwell(const Art& art) {
    const ZanthEmblemTone& tone = art.tone();
    art.stroke(polyline({{41, 27}, {50, 35}, {59, 27}}), tone.accent(), 4.4);
    art.stroke(line({50, 34}, {50, 59}), tone.primary(), 5.5);
    art.stroke(polyline({{37, 49}, {50, 61.5}, {63, 49}}), tone.primary(), 5.5);
    art.fill(roundedRect(25, 69, 50, 6.2, 3.1), tone.mid());
}

}  // namespace

bool draw(ZanthAppIdentity app, QPainter& painter, const ZanthEmblemTone& tone) {
    if (app.family() != ZanthAppFamily::systemNet) return false;
    const Art art(painter, tone);
    switch (app) {
        case Id::fetchwell: drawFetchwell(art); break;
        default: break;
    }
    return true;
}

}  // namespace zanth::ZanthEmblemArtworkSystemNet
