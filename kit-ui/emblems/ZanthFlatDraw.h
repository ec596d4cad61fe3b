#pragma once

class QPainter;

namespace zanth {

class ZanthEmblemTone;

// Shapes several emblems share, drawn in art space (100 by 100 units, y down).
namespace ZanthFlatDraw {

// A monitor: a soft panel with a primary outline and a stand.
void displayFrame(QPainter& painter, const ZanthEmblemTone& tone);
// A primary page with a folded top-right corner.
void foldedSheet(QPainter& painter, const ZanthEmblemTone& tone);
// A shield split down the middle: primary left half, mid right half.
void splitShield(QPainter& painter, const ZanthEmblemTone& tone);

}  // namespace ZanthFlatDraw

}  // namespace zanth
