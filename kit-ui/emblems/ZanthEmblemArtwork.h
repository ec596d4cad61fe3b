#pragma once

#include "kit-ui/emblems/ZanthAppIdentity.h"

class QPainter;

namespace zanth {

class ZanthEmblemTone;

// The emblem art of the three families, in art space. A group's draw answers false, drawing
// nothing, for an identity of another family.
namespace ZanthEmblemArtworkProductivity {
bool draw(ZanthAppIdentity app, QPainter& painter, const ZanthEmblemTone& tone);
}

namespace ZanthEmblemArtworkSystemNet {
bool draw(ZanthAppIdentity app, QPainter& painter, const ZanthEmblemTone& tone);
}

// The media family has no dispatcher: the renderer routes to these (zanthStudio it draws itself).
namespace ZanthEmblemArtworkMedia {
void drawZanthView(QPainter& painter, const ZanthEmblemTone& tone);
void drawZanthShot(QPainter& painter, const ZanthEmblemTone& tone);
void drawZanthCam(QPainter& painter, const ZanthEmblemTone& tone);
void drawZanthCut(QPainter& painter, const ZanthEmblemTone& tone);
void drawZanthPlay(QPainter& painter, const ZanthEmblemTone& tone);
void drawZanthConvert(QPainter& painter, const ZanthEmblemTone& tone);
void drawZanthPDF(QPainter& painter, const ZanthEmblemTone& tone);
void drawZanthRead(QPainter& painter, const ZanthEmblemTone& tone);
void drawZanthMixer(QPainter& painter, const ZanthEmblemTone& tone);
void drawZanthMusic(QPainter& painter, const ZanthEmblemTone& tone);
void drawZanthVoice(QPainter& painter, const ZanthEmblemTone& tone);
void drawZanthWave(QPainter& painter, const ZanthEmblemTone& tone);
void drawZanthCanvas(QPainter& painter, const ZanthEmblemTone& tone);
void drawZanthDesign(QPainter& painter, const ZanthEmblemTone& tone);
void drawZanthPhoto(QPainter& painter, const ZanthEmblemTone& tone);
}  // namespace ZanthEmblemArtworkMedia

}  // namespace zanth
