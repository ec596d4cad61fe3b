#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPalette>
#include <QRectF>

#include "kit-ui/design/ZanthProductPalette.h"

class QPainter;

namespace zanth {

// Lengths are points, and a point is one Qt logical pixel: fonts take pixel sizes, so text keeps
// its size against the controls around it whatever the screen's DPI setting says.
enum class ZanthTextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    body,
    callout,
    subheadline,
    footnote,
    caption
};

enum class ZanthFontDesign { standard, monospaced, rounded };

// The one table of text styles: pixel size and weight of each.
struct ZanthTextStyleMetrics {
    double pixelSize;
    QFont::Weight weight;
};
ZanthTextStyleMetrics textStyleMetrics(ZanthTextStyle style);

// The system font at a pixel size. Qt sets pixel sizes in whole pixels: a half-pixel size such
// as 12.5 rounds half up.
QFont zanthFont(double pixelSize, QFont::Weight weight = QFont::Normal,
                ZanthFontDesign design = ZanthFontDesign::standard);
QFont zanthFont(ZanthTextStyle style);
QFont zanthFont(ZanthTextStyle style, QFont::Weight weight);

// A rounded rectangle with continuous (curvature-smooth) corners. A radius too large for the
// smooth corner falls back to circular corners clamped to half the shorter side, so a capsule is
// radius = infinity (or anything of at least half the height).
QPainterPath zanthContinuousRoundedRect(const QRectF& rect, double radius);
QPainterPath zanthCapsule(const QRectF& rect);

// Fills the shape, then strokes its 1-point border inside it (the stroke never leaves the shape).
void zanthFillShape(QPainter& painter, const QRectF& rect, double radius, const QColor& fill);
void zanthStrokeInside(QPainter& painter, const QRectF& rect, double radius, const QColor& border, double width = 1.0);
// The language capsule's border is stroked centred on the outline instead.
void zanthStrokeCentred(QPainter& painter, const QRectF& rect, double radius, const QColor& border, double width = 1.0);
// The keyboard's place on a control, one mark for every control: a 2-point ring in the palette's
// highlight inside the shape, drawn over everything else the control paints.
void zanthPaintFocusRing(QPainter& painter, const QRectF& rect, double radius, const QPalette& palette);

// Standard widgets (menus, combo boxes, scroll bars) on a palette's ground: opaque dark glass,
// that is the glass levels composited over the ground's middle stop.
QPalette zanthGlassPalette(ZanthProductPalette palette = ZanthProductPalette::deepCyan);

// `top` over an opaque `bottom`.
QColor zanthComposite(const QColor& top, const QColor& bottom);

}  // namespace zanth
