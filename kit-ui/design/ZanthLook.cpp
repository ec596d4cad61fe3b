/*
 * Supplies the look that controls share: system fonts by text style, rounded outlines, the fills
 * and strokes drawn along them, and a QPalette for standard widgets. The painting functions take
 * their outline from zanthContinuousRoundedRect, so a fill and a centred border given the same
 * rectangle and radius follow the same curve. An inside stroke shrinks the rectangle and hands it
 * to the centred stroke, and the focus ring is itself an inside stroke. The widget palette comes
 * from compositing the glass tokens over a product palette's ground stops. Nothing is kept between
 * calls.
 */
#include "kit-ui/design/ZanthLook.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <QFontDatabase>
#include <QPainter>

#include "kit-ui/design/ZanthGlassTokens.h"

namespace zanth {

ZanthTextStyleMetrics textStyleMetrics(ZanthTextStyle style) {
    switch (style) {
        case ZanthTextStyle::largeTitle: return {26, QFont::Normal};
        case ZanthTextStyle::title: return {22, QFont::Normal};
        case ZanthTextStyle::title2: return {17, QFont::Normal};
        case ZanthTextStyle::title3: return {15, QFont::Normal};
        case ZanthTextStyle::headline: return {13, QFont::DemiBold};
        case ZanthTextStyle::body: return {13, QFont::Normal};
        case ZanthTextStyle::callout: return {12, QFont::Normal};
        case ZanthTextStyle::subheadline: return {11, QFont::Normal};
        case ZanthTextStyle::footnote: return {10, QFont::Normal};
        case ZanthTextStyle::caption: return {10, QFont::Normal};
    }
    // Reached only by a value outside the enumerators, which then gets the body metrics. With no
    // default in the switch, a compiler can warn when a new style has no row.
    return {13, QFont::Normal};
}

QFont zanthFont(double pixelSize, QFont::Weight weight, ZanthFontDesign design) {
    // Only monospaced changes the family; standard and rounded both take the general system font.
    QFont font = design == ZanthFontDesign::monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                                       : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // NaN and the infinities become 13, because the cast to int below needs a finite value in
    // range. The lower bound is 1 because Qt refuses pixel sizes of zero or less.
    const double size = std::isfinite(pixelSize) ? std::clamp(pixelSize, 1.0, 4096.0) : 13.0;
    font.setPixelSize(static_cast<int>(std::floor(size + 0.5)));
    font.setWeight(weight);
    return font;
}

QFont zanthFont(ZanthTextStyle style) {
    const auto m = textStyleMetrics(style);
    return zanthFont(m.pixelSize, m.weight);
}

QFont zanthFont(ZanthTextStyle style, QFont::Weight weight) {
    return zanthFont(textStyleMetrics(style).pixelSize, weight);
}

namespace {

// The smooth corner: a cubic easing off the edge, a near-circular middle and a cubic back onto
// the next edge, starting 1.528 radii before the corner (coordinates in units of the radius,
// measured from the corner along and across the edge).
constexpr double kReach = 1.52866483;
// Read in threes: two control points and an end point per cubic, the first cubic starting at
// (kReach, 0). Reversing the list, start included, and swapping the coordinates gives the same
// curve, so a change to one point needs its twin changed too or the corner turns lopsided.
constexpr std::array<std::array<double, 2>, 9> kCorner{{
    {1.08849296, 0.0},
    {0.86840694, 0.0},
    {0.66993427, 0.06549600},
    {0.37282392, 0.16905779},
    {0.16905779, 0.37282392},
    {0.06549600, 0.66993427},
    {0.0, 0.86840694},
    {0.0, 1.08849296},
    {0.0, kReach},
}};

}  // namespace

QPainterPath zanthContinuousRoundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    // A rectangle with negative width or height is flipped to its positive form first; one with no
    // area gives an empty path, which draws nothing.
    const QRectF r = rect.normalized();
    if (r.isEmpty()) return path;
    const double half = std::min(r.width(), r.height()) / 2.0;
    const double rad = std::isnan(radius) ? 0.0 : std::max(radius, 0.0);
    if (rad <= 0.0) {
        path.addRect(r);
        return path;
    }
    // Two corners share each side, so each may reach at most half the shorter one. In a 40 x 20
    // rectangle half is 10: radius 6 reaches 9.17 and stays smooth, radius 7 would reach 10.70 and
    // becomes a circular corner of 7. An infinite radius also lands here and is cut to 10.
    if (rad * kReach > half) {
        const double circular = std::min(rad, half);
        path.addRoundedRect(r, circular, circular);
        return path;
    }
    // Corners in clockwise order from the top right; (ax, ay) runs along the incoming edge
    // towards the corner, (bx, by) along the outgoing edge away from it.
    struct Corner {
        QPointF at;
        QPointF along;  // unit vector from the corner back along the incoming edge
        QPointF away;   // unit vector from the corner along the outgoing edge
    };
    const std::array<Corner, 4> corners{{
        {r.topRight(), {-1, 0}, {0, 1}},
        {r.bottomRight(), {0, -1}, {-1, 0}},
        {r.bottomLeft(), {1, 0}, {0, -1}},
        {r.topLeft(), {0, 1}, {1, 0}},
    }};
    // Turns the table's radius units into painter coordinates. For a top right corner at (100, 0)
    // and radius 10, (kReach, 0) becomes about (84.7, 0), on the top edge.
    auto point = [&](const Corner& c, double a, double b) { return c.at + c.along * (a * rad) + c.away * (b * rad); };
    // Starting where the top left corner ends lets each pass draw a straight side and then its
    // corner; the fourth corner finishes on this same point.
    path.moveTo(point(corners[3], 0.0, kReach));
    for (const auto& c : corners) {
        path.lineTo(point(c, kReach, 0.0));
        for (int i = 0; i < 9; i += 3) {
            path.cubicTo(point(c, kCorner[i][0], kCorner[i][1]), point(c, kCorner[i + 1][0], kCorner[i + 1][1]),
                         point(c, kCorner[i + 2][0], kCorner[i + 2][1]));
        }
    }
    path.closeSubpath();
    return path;
}

QPainterPath zanthCapsule(const QRectF& rect) {
    return zanthContinuousRoundedRect(rect, std::numeric_limits<double>::infinity());
}

void zanthFillShape(QPainter& painter, const QRectF& rect, double radius, const QColor& fill) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(zanthContinuousRoundedRect(rect, radius), fill);
    painter.restore();
}

void zanthStrokeInside(QPainter& painter, const QRectF& rect, double radius, const QColor& border, double width) {
    // The pen covers half its width on either side of the path. With width 2 and radius 8, the
    // path moves in by 1 and its radius drops to 7, so the ink runs from the edge to 2 inside it
    // and stays concentric with the shape.
    const double inset = width / 2.0;
    zanthStrokeCentred(painter, rect.adjusted(inset, inset, -inset, -inset), std::max(radius - inset, 0.0), border,
                       width);
}

void zanthPaintFocusRing(QPainter& painter, const QRectF& rect, double radius, const QPalette& palette) {
    QColor ring = palette.color(QPalette::Highlight);
    // Replaces the highlight's own alpha rather than scaling it.
    ring.setAlphaF(0.9f);
    zanthStrokeInside(painter, rect, radius, ring, 2.0);
}

void zanthStrokeCentred(QPainter& painter, const QRectF& rect, double radius, const QColor& border, double width) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // drawPath also fills with the current brush, so a brush left on the painter by the caller
    // would flood the shape.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(border, width));
    painter.drawPath(zanthContinuousRoundedRect(rect, radius));
    painter.restore();
}

QColor zanthComposite(const QColor& top, const QColor& bottom) {
    // The alpha of `bottom` is ignored and the result is opaque. White at alpha 0.25 over black
    // gives 0.25 in each channel.
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
}

QPalette zanthGlassPalette(ZanthProductPalette palette) {
    const auto stops = groundStops(palette);
    const QColor ground = stops.middle;
    // The window colour alone is composited over the bottom right stop; the other composited
    // colours use the middle one.
    const QColor window = zanthComposite(ZanthGlassTokens::surface1(), stops.bottomRight);
    const QColor base = zanthComposite(ZanthGlassTokens::surface2(), ground);
    const QColor button = zanthComposite(ZanthGlassTokens::surface2(), ground);
    const QColor text = zanthComposite(ZanthGlassTokens::textPrimary(), ground);
    const QColor secondary = zanthComposite(ZanthGlassTokens::textSecondary(), ground);
    const QColor muted = zanthComposite(ZanthGlassTokens::textMuted(), ground);
    const QColor border = zanthComposite(ZanthGlassTokens::borderSubtle(), ground);

    QPalette p;
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, zanthComposite(ZanthGlassTokens::surface1(), ground));
        p.setColor(group, QPalette::ToolTipBase, window);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::PlaceholderText, muted);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, button);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, Qt::white);
        p.setColor(group, QPalette::Light, zanthComposite(ZanthGlassTokens::borderStrong(), ground));
        p.setColor(group, QPalette::Midlight, border);
        p.setColor(group, QPalette::Mid, border);
        p.setColor(group, QPalette::Dark, stops.bottomRight);
        p.setColor(group, QPalette::Shadow, Qt::black);
        p.setColor(group, QPalette::Highlight, accentColor(palette));
        // The accents in the palette table are bright, such as (56, 232, 255), so selected text is
        // black on them.
        p.setColor(group, QPalette::HighlightedText, QColor(0, 0, 0));
        p.setColor(group, QPalette::Link, accentColor(palette));
        p.setColor(group, QPalette::LinkVisited, accentColor(palette));
    }
    // Fields and buttons take the window colour when disabled, so they lose their raised surface
    // as well as their text contrast.
    p.setColor(QPalette::Disabled, QPalette::Window, window);
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    p.setColor(QPalette::Disabled, QPalette::Button, window);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText}) {
        p.setColor(QPalette::Disabled, role, muted);
    }
    p.setColor(QPalette::Disabled, QPalette::Highlight, secondary);
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, QColor(0, 0, 0));
    return p;
}

}  // namespace zanth
