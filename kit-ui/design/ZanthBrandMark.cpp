/*
 * Paints either one application's emblem or the three-facet suite mark into a square centred in a
 * rectangle. A repaint hands the widget's size and style to paintMark(), which asks
 * resolvedIdentity() for an identity: with one it draws the emblem, without one it falls through
 * to paintSuiteMark(). The painting functions are static and keep no state, so the mark can be
 * drawn without a widget.
 */
#include "kit-ui/design/ZanthBrandMark.h"

#include <algorithm>
#include <cmath>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/emblems/ZanthAppEmblem.h"

namespace zanth {

namespace ZanthBrandMarkGeometry {

// Each facet is a four-cornered shape with its corners cut off, hence eight points. This one and
// bottomRightPiece() mirror each other about y = 32 (12.1 against 51.9), so an edit to one needs
// the same edit in the other.
const Piece& topRightPiece() {
    static const Piece piece{{{22.4, 12.1},
                              {23.5, 10.2},
                              {42.4, 10.2},
                              {45.7, 12.1},
                              {55.1, 28.5},
                              {54.0, 30.4},
                              {35.1, 30.4},
                              {31.8, 28.5}}};
    return piece;
}

const Piece& leftPiece() {
    static const Piece piece{
        {{17.4, 13.7}, {19.6, 13.7}, {29.1, 30.1}, {29.1, 33.9}, {19.6, 50.3}, {17.4, 50.3}, {8.0, 33.9}, {8.0, 30.1}}};
    return piece;
}

const Piece& bottomRightPiece() {
    static const Piece piece{{{31.8, 35.5},
                              {35.1, 33.6},
                              {54.0, 33.6},
                              {55.1, 35.5},
                              {45.7, 51.9},
                              {42.4, 53.8},
                              {23.5, 53.8},
                              {22.4, 51.9}}};
    return piece;
}

const std::array<Piece, 3>& allPieces() {
    static const std::array<Piece, 3> pieces{topRightPiece(), leftPiece(), bottomRightPiece()};
    return pieces;
}

}  // namespace ZanthBrandMarkGeometry

namespace {

// NaN and infinity are caught first because clamp() would let NaN through to the rounding.
double sideOf(double size) { return std::isfinite(size) ? std::clamp(size, 0.0, 4096.0) : 0.0; }

}  // namespace

ZanthBrandMark::ZanthBrandMark(double size, ZanthBrandMarkStyle style, QWidget* parent)
    : QWidget(parent), size_(sideOf(size)), style_(style) {
    // The widget takes whole pixels while size_ keeps its fraction: 20.5 gives a 21 pixel widget
    // with a 20.5 mark centred in it.
    const int side = static_cast<int>(std::lround(size_));
    setFixedSize(side, side);
}

void ZanthBrandMark::setMarkStyle(ZanthBrandMarkStyle style) {
    if (style == style_) return;
    style_ = style;
    update();
}

QSize ZanthBrandMark::sizeHint() const {
    const int side = static_cast<int>(std::lround(size_));
    return {side, side};
}

// No identity means the suite mark. That also covers an app style whose identity is unset and an
// empty `current` function.
std::optional<ZanthAppIdentity> ZanthBrandMark::resolvedIdentity(
    const ZanthBrandMarkStyle& style, const std::function<std::optional<ZanthAppIdentity>()>& current) {
    switch (style.kind) {
        case ZanthBrandMarkStyle::Kind::app: return style.identity;
        case ZanthBrandMarkStyle::Kind::currentApp: return current ? current() : std::nullopt;
        case ZanthBrandMarkStyle::Kind::morrowvaneSuite: return std::nullopt;
    }
    return std::nullopt;
}

void ZanthBrandMark::paintMark(QPainter& painter, const QRectF& rect, double size, const ZanthBrandMarkStyle& style,
                               const std::function<std::optional<ZanthAppIdentity>()>& current) {
    const double side = sideOf(size);
    if (side <= 0) return;
    if (const auto identity = resolvedIdentity(style, current)) {
        ZanthAppEmblem(*identity, side, false).paint(painter, rect, Qt::white);
        return;
    }
    const QRectF square(rect.center().x() - side / 2.0, rect.center().y() - side / 2.0, side, side);
    paintSuiteMark(painter, square);
}

void ZanthBrandMark::paintSuiteMark(QPainter& painter, const QRectF& square) {
    const double w = square.width(), h = square.height();
    // Written as negated comparisons so that NaN is rejected too.
    if (!(w > 0) || !(h > 0)) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(square.topLeft());

    // Both gradients span the whole square, not one facet, so the light runs on across the gaps
    // between the pieces.
    QLinearGradient base(QPointF(0, 0), QPointF(w, h));
    base.setColorAt(0.0, Qt::white);
    base.setColorAt(0.55, zanthColor(238, 241, 246));
    base.setColorAt(1.0, zanthColor(195, 202, 216));
    QLinearGradient gloss(QPointF(0, h), QPointF(w, 0));
    gloss.setColorAt(0.3, zanthWhite(0.0));
    gloss.setColorAt(0.5, zanthWhite(0.55));
    gloss.setColorAt(0.7, zanthWhite(0.0));

    // Scales box units to the square: at 32 pixels the factor is 0.5, so x = 22.4 lands at 11.2.
    const double sx = w / ZanthBrandMarkGeometry::viewBoxSize, sy = h / ZanthBrandMarkGeometry::viewBoxSize;
    for (const auto& piece : ZanthBrandMarkGeometry::allPieces()) {
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        path.moveTo(piece[0].x() * sx, piece[0].y() * sy);
        for (std::size_t i = 1; i < piece.size(); ++i) path.lineTo(piece[i].x() * sx, piece[i].y() * sy);
        path.closeSubpath();
        painter.fillPath(path, base);
        painter.fillPath(path, gloss);
    }
    painter.restore();
}

void ZanthBrandMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintMark(painter, rect(), size_, style_, [] { return ZanthAppIdentity::current(); });
}

}  // namespace zanth
