/*
 * Draws emblem parts as fixed vector paths, each call wrapping the painter and tone in a local Art
 * that does the filling and stroking. Nothing is kept between calls, and within a call the later
 * shapes lie over the earlier ones.
 */
#include "kit-ui/emblems/ZanthFlatDraw.h"

#include "kit-ui/emblems/EmblemShapes.h"
#include "kit-ui/emblems/ZanthEmblemTone.h"

namespace zanth::ZanthFlatDraw {

using namespace emblem;

void displayFrame(QPainter& painter, const ZanthEmblemTone& tone) {
    const Art art(painter, tone);
    const QPainterPath screen = roundedRect(21, 25, 58, 39, 8.5);
    art.fill(screen, tone.soft());
    art.stroke(screen, tone.primary(), 3);
    art.fill(roundedRect(38, 70, 24, 4.6, 2.3), tone.primaryAlpha(0.82));
}

void foldedSheet(QPainter& painter, const ZanthEmblemTone& tone) {
    const Art art(painter, tone);
    QPainterPath sheet;
    sheet.moveTo(33, 22);
    sheet.lineTo(56, 22);
    sheet.lineTo(73, 39);
    sheet.lineTo(73, 72);
    sheet.cubicTo(73, 75.3, 70.3, 78, 67, 78);
    sheet.lineTo(33, 78);
    sheet.cubicTo(29.7, 78, 27, 75.3, 27, 72);
    sheet.lineTo(27, 28);
    sheet.cubicTo(27, 24.7, 29.7, 22, 33, 22);
    sheet.closeSubpath();
    art.fill(sheet, tone.primary());

    QPainterPath fold;
    // The fold shares the points (56, 22) and (73, 39) with the sheet's cut corner, and
    // closeSubpath draws the diagonal between them. Move one shape and the other must follow.
    fold.moveTo(56, 22);
    fold.lineTo(56, 34);
    fold.cubicTo(56, 36.8, 58.2, 39, 61, 39);
    fold.lineTo(73, 39);
    fold.closeSubpath();
    art.fill(fold, tone.isWhiteGlass ? ZanthFlatPaint::cutout(0.55) : tone.accent());
}

void splitShield(QPainter& painter, const ZanthEmblemTone& tone) {
    const Art art(painter, tone);
    QPainterPath left;
    left.moveTo(48.7, 23);
    left.lineTo(27, 31.4);
    left.cubicTo(27, 49.4, 33.8, 65.4, 48.7, 76);
    left.closeSubpath();
    art.fill(left, tone.primary());

    QPainterPath right;
    // Mirrors the left half about x = 50: 48.7 becomes 51.3 and 27 becomes 73, which leaves a gap
    // of 2.6 units between the halves.
    right.moveTo(51.3, 23);
    right.lineTo(73, 31.4);
    right.cubicTo(73, 49.4, 66.2, 65.4, 51.3, 76);
    right.closeSubpath();
    art.fill(right, tone.mid());
}

}  // namespace zanth::ZanthFlatDraw
