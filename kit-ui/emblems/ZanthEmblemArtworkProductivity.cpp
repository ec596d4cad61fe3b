#include "kit-ui/emblems/EmblemShapes.h"
#include "kit-ui/emblems/ZanthEmblemArtwork.h"
#include "kit-ui/emblems/ZanthEmblemTone.h"

namespace zanth::ZanthEmblemArtworkProductivity {
namespace {

using namespace emblem;
using Id = ZanthAppIdentity;

void drawZanthMail(const Art& art) {
    const ZanthEmblemTone& tone = art.tone();
    art.fill(roundedRect(30, 24, 40, 20, 5), tone.isWhiteGlass ? tone.mid() : tone.accent());
    art.halo(roundedRect(21, 32, 58, 42, 8.5));
    art.fill(roundedRect(22, 34, 56, 40, 8), tone.primary());
    art.stroke(polyline({{26, 39}, {50, 56}, {74, 39}}), tone.cutout(1), 3.6);
}

}  // namespace

bool draw(ZanthAppIdentity app, QPainter& painter, const ZanthEmblemTone& tone) {
    if (app.family() != ZanthAppFamily::productivity) return false;
    const Art art(painter, tone);
    switch (app) {
        case Id::zanthMail: drawZanthMail(art); break;
        default: break;
    }
    return true;
}

}  // namespace zanth::ZanthEmblemArtworkProductivity
