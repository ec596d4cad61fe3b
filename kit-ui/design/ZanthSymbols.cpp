/*
 * Renders a named symbol as a tinted image on a transparent ground. ZanthSymbols::image first
 * looks for a matching desktop theme icon and recolours it; without one it scales a painter to a
 * 16-unit box and lets drawGlyph draw the shape, passing names it does not know on to the window
 * and form glyphs. A name that nobody draws yields a blank image and is noted once in a shared
 * list behind a mutex. The theme switch is a separate atomic. hasGlyph runs the same drawing code
 * on a scratch image, so its answer matches what the built-in fallback can draw.
 */
#include "kit-ui/design/ZanthSymbols.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <utility>

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include "kit-ui/design/ZanthFormGlyphs.h"
#include "kit-ui/design/ZanthWindowGlyphs.h"

namespace zanth {
namespace {

// Atomic because it is read without a lock; a change affects later image() calls, not images
// already made.
std::atomic<bool> gThemeIcons{true};

std::mutex gUnknownMutex;
// Callers must hold gUnknownMutex for as long as they use the returned reference. The list is
// built on first use, so it does not depend on the order in which globals are initialised.
std::vector<std::string>& unknownNames() {
    static std::vector<std::string> names;
    return names;
}

// An empty icon name: the theme has nothing that reads the same, so the glyph always draws.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kSymbols{{
    {"checkmark", "object-select-symbolic"},
    {"globe", "globe-symbolic"},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
    {"checkmark.circle.fill", "emblem-ok-symbolic"},
    {"bubble.left.and.exclamationmark.bubble.right", ""},
    {"ladybug.fill", ""},
    {"sparkles", ""},
    {"lightbulb.fill", ""},
    {"bubble.left.and.bubble.right.fill", ""},
    {"xmark.circle.fill", ""},
    {"photo.on.rectangle.angled", "image-x-generic-symbolic"},
    {"doc.on.clipboard", "edit-paste-symbolic"},
    {"plus.circle", "list-add-symbolic"},
    {"safari", "web-browser-symbolic"},
    {"checkmark.seal.fill", ""},
}};

// A speech bubble in `box` with its tail at the lower leading corner (or trailing, mirrored).
QPainterPath bubble(const QRectF& box, bool tailLeading) {
    QPainterPath path;
    path.addRoundedRect(box, box.height() * 0.42, box.height() * 0.42);
    QPainterPath tail;
    const double x = tailLeading ? box.left() + box.width() * 0.22 : box.right() - box.width() * 0.22;
    const double dx = tailLeading ? -1 : 1;
    // The tail starts 1 unit above the bottom edge so that it overlaps the body, and united() then
    // merges both into one outline; a translucent tint would otherwise darken the overlap. For the
    // box (0.8, 5.4, 10.4, 7.6) with a leading tail, x is about 3.09 and the tip falls at about
    // (1.29, 15.6).
    tail.moveTo(x - dx * 1.6, box.bottom() - 1);
    tail.lineTo(x + dx * 1.8, box.bottom() + 2.6);
    tail.lineTo(x + dx * 1.4, box.bottom() - 1);
    tail.closeSubpath();
    return path.united(tail);
}

// A four-pointed star centred at `c` with arm length `r`.
QPainterPath sparkle(QPointF c, double r) {
    QPainterPath path;
    // The control points sit only 0.3 * w from the centre, 0.084 of the arm length, which pulls
    // the sides inwards and leaves thin points. An arm of 5.6 gives an offset of about 0.47.
    const double w = r * 0.28;
    path.moveTo(c.x(), c.y() - r);
    path.quadTo(c.x() + w * 0.3, c.y() - w * 0.3, c.x() + r, c.y());
    path.quadTo(c.x() + w * 0.3, c.y() + w * 0.3, c.x(), c.y() + r);
    path.quadTo(c.x() - w * 0.3, c.y() + w * 0.3, c.x() - r, c.y());
    path.quadTo(c.x() - w * 0.3, c.y() - w * 0.3, c.x(), c.y() - r);
    path.closeSubpath();
    return path;
}

// Built-in glyphs in a 16 x 16 box. The filled ones knock their inner mark out of the shape, as
// the symbols they stand for do.
bool drawGlyph(QPainter& p, std::string_view symbol, const QColor& tint) {
    // The branches leave pen, brush and composition mode changed, so the caller should pass a
    // painter it will not draw with afterwards. The result says whether the symbol was known.
    p.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(tint, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (symbol == "checkmark") {
        p.setPen(QPen(tint, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF{QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4.5)});
        return true;
    }
    if (symbol == "globe") {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(8, 8), 6.6, 6.6);
        p.drawEllipse(QPointF(8, 8), 2.8, 6.6);
        p.drawLine(QPointF(1.4, 8), QPointF(14.6, 8));
        p.drawLine(QPointF(8, 1.4), QPointF(8, 14.6));
        return true;
    }
    if (symbol == "exclamationmark.triangle.fill") {
        QPainterPath triangle;
        triangle.moveTo(8, 1.2);
        triangle.lineTo(15.4, 14.4);
        triangle.lineTo(0.6, 14.4);
        triangle.closeSubpath();
        // Uniting the triangle with its own 1.2-wide stroke grows it by 0.6 on each side and
        // rounds its corners. The base runs from 0.6 to 15.4, so the grown shape just fills the
        // box from 0 to 16.
        QPainterPathStroker rounder;
        rounder.setWidth(1.2);
        rounder.setJoinStyle(Qt::RoundJoin);
        p.fillPath(triangle.united(rounder.createStroke(triangle)), tint);
        // From here on, drawing erases: only the alpha of the source counts, and opaque black
        // removes the tint completely. The target therefore needs an alpha channel, and everything
        // that should stay visible must be painted before this switch.
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setPen(QPen(Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 5.6), QPointF(8, 9.6));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(QPointF(8, 12.2), 1.05, 1.05);
        return true;
    }
    if (symbol == "checkmark.circle.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(QPointF(8, 8), 7.2, 7.2);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setPen(QPen(Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF{QPointF(4.6, 8.3), QPointF(7, 10.7), QPointF(11.4, 5.6)});
        return true;
    }
    if (symbol == "bubble.left.and.exclamationmark.bubble.right") {
        p.setPen(Qt::NoPen);
        p.fillPath(bubble(QRectF(6.2, 1.2, 9, 6.6), false), tint);
        p.fillPath(bubble(QRectF(0.8, 5.4, 10.4, 7.6), true), tint);
        // The front bubble spans x 0.8 to 11.2, so its middle is 6, where the bar and the dot are
        // cut.
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setPen(QPen(Qt::black, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6, 7.3), QPointF(6, 9.4));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(QPointF(6, 11.3), 0.85, 0.85);
        return true;
    }
    if (symbol == "ladybug.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(QPointF(8, 3.6), 2.6, 2.2);
        p.drawEllipse(QPointF(8, 9.6), 5.6, 5.6);
        p.setPen(QPen(tint, 1.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6.6, 2), QPointF(5.2, 0.6));
        p.drawLine(QPointF(9.4, 2), QPointF(10.8, 0.6));
        // Head, body and feelers have to be down by now; the wing line and the spots are cut
        // through them.
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setPen(QPen(Qt::black, 1.0));
        p.drawLine(QPointF(8, 4.6), QPointF(8, 15.2));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        for (QPointF spot : {QPointF(5.4, 8), QPointF(10.6, 8), QPointF(5.8, 12), QPointF(10.2, 12)}) {
            p.drawEllipse(spot, 1.05, 1.05);
        }
        return true;
    }
    if (symbol == "sparkles") {
        p.setPen(Qt::NoPen);
        p.fillPath(sparkle(QPointF(6.4, 9.2), 5.6), tint);
        p.fillPath(sparkle(QPointF(12.6, 3.6), 2.8), tint);
        p.fillPath(sparkle(QPointF(13, 12.6), 1.9), tint);
        return true;
    }
    if (symbol == "lightbulb.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        QPainterPath bulb;
        bulb.addEllipse(QPointF(8, 6.2), 5, 5);
        QPainterPath neck;
        neck.addRoundedRect(QRectF(5.4, 8.8, 5.2, 3.4), 1, 1);
        // Bulb and neck overlap between y 8.8 and 11.2, so they are merged before filling. The two
        // base bars stay separate, leaving gaps of 0.7 and 0.4 units below the neck.
        p.fillPath(bulb.united(neck), tint);
        p.drawRoundedRect(QRectF(5.8, 12.9, 4.4, 1.3), 0.6, 0.6);
        p.drawRoundedRect(QRectF(6.6, 14.6, 2.8, 1.1), 0.55, 0.55);
        return true;
    }
    if (symbol == "bubble.left.and.bubble.right.fill") {
        p.setPen(Qt::NoPen);
        p.fillPath(bubble(QRectF(6, 1.4, 9.4, 6.8), false), tint);
        // Erases a slightly larger copy of the front bubble from the back one, so that a clear gap
        // separates two shapes of the same colour. The gap is 0.8 units at the top and sides of
        // the body and 0.6 at the bottom.
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.fillPath(bubble(QRectF(0.8, 5.6, 10.2, 7.6), true).translated(0, 0), Qt::black);
        // Back to normal painting; without this the front bubble would be erased as well.
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.fillPath(bubble(QRectF(1.6, 6.4, 8.6, 6.2), true), tint);
        return true;
    }
    if (symbol == "xmark.circle.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(QPointF(8, 8), 7.2, 7.2);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setPen(QPen(Qt::black, 1.7, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5.4, 5.4), QPointF(10.6, 10.6));
        p.drawLine(QPointF(10.6, 5.4), QPointF(5.4, 10.6));
        return true;
    }
    if (symbol == "photo.on.rectangle.angled") {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The tilt of the back frame, 10 degrees counter-clockwise about the centre of the box,
        // must not carry over to the upright front picture.
        p.save();
        p.translate(8, 8);
        p.rotate(-10);
        p.drawRoundedRect(QRectF(-6.6, -5.6, 11, 9), 1.6, 1.6);
        p.restore();
        p.setBrush(tint);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(4.2, 5.2, 11, 9), 1.6, 1.6);
        // Hills and sun are cut after both frames are drawn, so the cut also removes the back
        // frame's outline where it passes behind them.
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setBrush(Qt::black);
        p.drawPolygon(
            QPolygonF{QPointF(5.6, 12.8), QPointF(8.8, 8.6), QPointF(11, 11.2), QPointF(12.2, 10), QPointF(14, 12.8)});
        p.drawEllipse(QPointF(12.2, 7.4), 1, 1);
        return true;
    }
    if (symbol == "doc.on.clipboard") {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(2.6, 2.6, 10.8, 12.6), 1.8, 1.8);
        p.setBrush(tint);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(5.4, 1, 5.2, 3.2), 1.1, 1.1);
        p.setPen(QPen(tint, 1.3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5.4, 7.6), QPointF(10.6, 7.6));
        p.drawLine(QPointF(5.4, 10.4), QPointF(10.6, 10.4));
        p.drawLine(QPointF(5.4, 13), QPointF(8.6, 13));
        return true;
    }
    if (symbol == "plus.circle") {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(8, 8), 6.6, 6.6);
        p.drawLine(QPointF(8, 4.8), QPointF(8, 11.2));
        p.drawLine(QPointF(4.8, 8), QPointF(11.2, 8));
        return true;
    }
    if (symbol == "safari") {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(8, 8), 6.6, 6.6);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawPolygon(QPolygonF{QPointF(11.6, 4.4), QPointF(9.1, 9.1), QPointF(6.9, 6.9)});
        QColor faint = tint;
        // The two needle halves share their base points and mirror each other through (8, 8). The
        // lower left half gets 0.55 of the tint's alpha, so a translucent tint keeps the same
        // contrast between them.
        faint.setAlphaF(tint.alphaF() * 0.55f);
        p.setBrush(faint);
        p.drawPolygon(QPolygonF{QPointF(4.4, 11.6), QPointF(6.9, 6.9), QPointF(9.1, 9.1)});
        return true;
    }
    if (symbol == "checkmark.seal.fill") {
        QPolygonF seal;
        for (int i = 0; i < 24; ++i) {
            const double angle = i * std::numbers::pi / 12;
            // Points every 15 degrees alternate between the outer and inner radius, giving twelve
            // teeth. Point 0 is (15.6, 8) and point 1 is about (14.28, 9.68).
            const double r = (i % 2 == 0) ? 7.6 : 6.5;
            seal << QPointF(8 + r * std::cos(angle), 8 + r * std::sin(angle));
        }
        QPainterPath path;
        path.addPolygon(seal);
        // addPolygon leaves the outline open. Closing it gives the stroker a round join at the
        // first point instead of two loose line ends.
        path.closeSubpath();
        QPainterPathStroker rounder;
        rounder.setWidth(1.0);
        rounder.setJoinStyle(Qt::RoundJoin);
        p.fillPath(path.united(rounder.createStroke(path)), tint);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setPen(QPen(Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF{QPointF(4.8, 8.3), QPointF(7, 10.5), QPointF(11.2, 5.8)});
        return true;
    }
    if (symbol == "exclamationmark.octagon.fill") {
        QPolygonF octagon;
        for (int i = 0; i < 8; ++i) {
            // The 22.5 degree offset puts flat sides, not corners, at the top, bottom, left and
            // right. The top side lies at 8 - 7.4 * cos(22.5°), about 1.16, before the stroke adds
            // its 0.5.
            const double angle = (i * 45 + 22.5) * std::numbers::pi / 180;
            octagon << QPointF(8 + 7.4 * std::cos(angle), 8 + 7.4 * std::sin(angle));
        }
        QPainterPath path;
        path.addPolygon(octagon);
        path.closeSubpath();
        QPainterPathStroker rounder;
        rounder.setWidth(1.0);
        rounder.setJoinStyle(Qt::RoundJoin);
        p.fillPath(path.united(rounder.createStroke(path)), tint);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setPen(QPen(Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 4.4), QPointF(8, 8.8));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(QPointF(8, 11.4), 1.05, 1.05);
        return true;
    }
    if (symbol == "gauge.with.dots.needle.33percent") {
        // A dial: its rim, dots at the scale's ends and top, and the needle a third of the way
        // along from the lower left.
        const QPointF centre(8, 8.4);
        // Angles run counter-clockwise from the right, as in mathematics; the sine is subtracted
        // because painter y grows downwards. at(90, 4.6) is (8, 3.8), straight above the centre.
        const auto at = [&](double degrees, double radius) {
            const double radians = degrees * std::numbers::pi / 180;
            return QPointF(centre.x() + radius * std::cos(radians), centre.y() - radius * std::sin(radians));
        };
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, 6.8, 6.8);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        for (double degrees : {200.0, 90.0, -20.0}) p.drawEllipse(at(degrees, 4.6), 0.9, 0.9);
        p.setPen(QPen(tint, 1.6, Qt::SolidLine, Qt::RoundCap));
        // The needle's scale starts at 225 degrees and sweeps 270 clockwise: 225 - 89.1 is 135.9
        // degrees, so the tip lands at about (4.70, 5.20), to the upper left.
        p.drawLine(centre, at(225 - 0.33 * 270, 4.6));
        p.setPen(Qt::NoPen);
        p.drawEllipse(centre, 1.5, 1.5);
        return true;
    }
    // The form glyphs are asked only when the window glyphs return false, so a name known to both
    // is drawn by the window glyphs.
    return drawWindowGlyph(p, symbol, tint) || drawFormGlyph(p, symbol, tint);
}

}  // namespace

std::string_view ZanthSymbols::themeIconName(std::string_view symbol) {
    for (const auto& [name, icon] : kSymbols) {
        if (name == symbol) return icon;
    }
    // The same empty result as for a listed symbol with no icon; image() treats both alike and
    // draws the glyph.
    return {};
}

void ZanthSymbols::setThemeIconsEnabled(bool enabled) { gThemeIcons = enabled; }
bool ZanthSymbols::themeIconsEnabled() { return gThemeIcons; }

QImage ZanthSymbols::image(std::string_view symbol, int pixelSize, const QColor& tint, double devicePixelRatio) {
    const double ratio = std::isfinite(devicePixelRatio) ? std::clamp(devicePixelRatio, 1.0, 4.0) : 1.0;
    const int size = std::clamp(pixelSize, 1, 512);
    // Rounded up so that a fractional ratio does not lose the last partial pixel: size 13 at ratio
    // 1.25 is 16.25, stored as 17. With both clamps the side is at most 2048 device pixels.
    const int device = static_cast<int>(std::ceil(size * ratio));
    QImage out(device, device, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    // Set before a painter opens on the image, so both drawing routes below work in logical units
    // and leave the device scaling to Qt.
    out.setDevicePixelRatio(ratio);

    const std::string_view iconName = themeIconName(symbol);
    if (!iconName.empty() && themeIconsEnabled()) {
        const QIcon icon =
            QIcon::fromTheme(QString::fromUtf8(iconName.data(), static_cast<qsizetype>(iconName.size())));
        // A missing theme icon, or one that yields no pixmap, falls through to the built-in glyph.
        if (!icon.isNull()) {
            QImage themed = icon.pixmap(QSize(size, size), ratio).toImage();
            if (!themed.isNull()) {
                QPainter p(&out);
                // Drawing into the full square scales the pixmap if the theme supplied a different
                // size from the one asked for.
                p.drawImage(QRectF(0, 0, size, size), themed);
                // Symbolic icons are single-colour shapes: keep their alpha, take the tint.
                p.setCompositionMode(QPainter::CompositionMode_SourceIn);
                p.fillRect(QRectF(0, 0, size, size), tint);
                return out;
            }
        }
    }
    QPainter p(&out);
    // Maps the 16-unit glyph box to the logical size. At size 24 and ratio 2, one glyph unit is
    // 1.5 logical and 3 device pixels.
    p.scale(size / 16.0, size / 16.0);
    // The lock is taken only after drawing has failed, so known symbols never wait for it. The
    // search keeps a name that is asked for repeatedly from growing the list.
    if (!drawGlyph(p, symbol, tint)) {
        const std::lock_guard lock(gUnknownMutex);
        auto& names = unknownNames();
        if (std::find(names.begin(), names.end(), symbol) == names.end()) names.emplace_back(symbol);
    }
    return out;
}

bool ZanthSymbols::hasGlyph(std::string_view symbol) {
    // Needs an alpha format because several glyphs erase parts of themselves. Theme icons play no
    // part here, and a failed lookup is not added to the unknown names.
    QImage scratch(16, 16, QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    QPainter p(&scratch);
    return drawGlyph(p, symbol, Qt::black);
}

std::vector<std::string> ZanthSymbols::unknownSymbolsAsked() {
    const std::lock_guard lock(gUnknownMutex);
    // Returns a copy, made while the lock is still held, so the caller can read it while other
    // threads add names.
    return unknownNames();
}

void ZanthSymbols::forgetUnknownSymbolsAsked() {
    const std::lock_guard lock(gUnknownMutex);
    // A cleared name is recorded again the next time it is asked for and cannot be drawn.
    unknownNames().clear();
}

}  // namespace zanth
