/*
 * Supplies the paints an emblem is made of and applies them to a painter. A tone turns its two
 * colours into paints, choosing between erasing and colouring by whether it is white glass; fill()
 * and stroke() then draw one path with such a paint. Erasing lowers the alpha of the target, so it
 * needs a surface with an alpha channel.
 */
#include "kit-ui/emblems/ZanthEmblemTone.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace zanth {
namespace {

QColor withAlpha(QColor c, double alpha) {
    // Replaces the colour's own alpha and does not multiply it: mid() on glass is 0.46, not 0.98
    // times 0.46.
    c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return c;
}

QBrush brushFor(const ZanthFlatPaint& paint) {
    if (paint.isCutout())
        return QBrush(QColor::fromRgbF(0, 0, 0, static_cast<float>(std::clamp(paint.strength, 0.0, 1.0))));
    return QBrush(paint.color);
}

void enter(QPainter& painter, const ZanthFlatPaint& paint) {
    // Callers must end with restore(), which also undoes the composition mode.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Erases that fraction of what lies below: a clean hole at strength 1.
    if (paint.isCutout()) painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
}

}  // namespace

void ZanthFlatPaint::fill(QPainter& painter, const QPainterPath& path) const {
    enter(painter, *this);
    QPainterPath winding = path;
    // Set on a copy, so the caller's path keeps its rule. Under the odd-even default, overlapping
    // subpaths could leave holes.
    winding.setFillRule(Qt::WindingFill);
    painter.setPen(Qt::NoPen);
    painter.setBrush(brushFor(*this));
    painter.drawPath(winding);
    painter.restore();
}

void ZanthFlatPaint::stroke(QPainter& painter, const QPainterPath& path, double width) const {
    enter(painter, *this);
    painter.setBrush(Qt::NoBrush);
    // The width is in art units and grows with the painter's scale.
    painter.setPen(QPen(brushFor(*this), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.restore();
}

const ZanthEmblemTone& ZanthEmblemTone::whiteGlass() {
    static const ZanthEmblemTone tone{QColor::fromRgbF(1, 1, 1, 0.98f), QColor::fromRgbF(1, 1, 1, 0.72f), true};
    return tone;
}

ZanthEmblemTone ZanthEmblemTone::flatLight(const QColor& primary, const QColor& accent) {
    return ZanthEmblemTone{primary, accent, false};
}

QColor ZanthEmblemTone::nearWhite() { return QColor(238, 241, 247); }

ZanthFlatPaint ZanthEmblemTone::primary() const { return ZanthFlatPaint::ofColor(primaryColor); }
ZanthFlatPaint ZanthEmblemTone::accent() const { return ZanthFlatPaint::ofColor(accentColor); }
ZanthFlatPaint ZanthEmblemTone::mid() const { return primaryAlpha(0.46); }
ZanthFlatPaint ZanthEmblemTone::soft() const { return primaryAlpha(isWhiteGlass ? 0.16 : 0.11); }
ZanthFlatPaint ZanthEmblemTone::stroke() const { return primaryAlpha(isWhiteGlass ? 0.42 : 0.28); }
ZanthFlatPaint ZanthEmblemTone::primaryAlpha(double alpha) const {
    return ZanthFlatPaint::ofColor(withAlpha(primaryColor, alpha));
}
ZanthFlatPaint ZanthEmblemTone::accentAlpha(double alpha) const {
    return ZanthFlatPaint::ofColor(withAlpha(accentColor, alpha));
}
ZanthFlatPaint ZanthEmblemTone::onPrimaryAccent() const {
    return isWhiteGlass ? ZanthFlatPaint::cutout(0.86) : accent();
}
ZanthFlatPaint ZanthEmblemTone::cutout(double alpha) const {
    // 0.3 gives 0.345, raised to 0.55; 0.9 gives 1.035, capped at 1.
    if (isWhiteGlass) return ZanthFlatPaint::cutout(std::min(std::max(alpha * 1.15, 0.55), 1.0));
    return ZanthFlatPaint::ofColor(withAlpha(nearWhite(), alpha));
}

}  // namespace zanth
