// The action symbols of the inspector, the cards, the row menu and the tray panel.

#include "app/views/downloads/ActionSymbols.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <functional>

#include "app/views/downloads/VideoThumbnailView.h"

namespace fetchwell {

namespace {

// A filled disc with `cut` knocked out of it.
void knockedOutDisc(QPainter& p, const QColor& tint, const std::function<void()>& cut) {
    // The disc has to be painted before the mode changes, because DestinationOut removes what is
    // already there. In that mode only the alpha of the source counts, so black merely means
    // "erase fully". `cut` draws with the same painter and finds a black brush and a round 1.5 pen
    // ready; normal painting is restored after it.
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    p.setBrush(Qt::black);
    p.setPen(QPen(Qt::black, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    cut();
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// An arrow head at `tip`, pointing along `direction` (a unit vector).
QPolygonF arrowHead(QPointF tip, QPointF direction, double length) {
    // With tip (8, 8), direction (0, 1) and length 2, `back` is (8, 6) and `side` is (-1.4, 0), so
    // the head runs (6.6, 6), (8, 8), (9.4, 6). A direction that is not of length 1 would scale
    // the head.
    const QPointF back = tip - direction * length;
    const QPointF side(-direction.y() * length * 0.7, direction.x() * length * 0.7);
    return QPolygonF{back + side, tip, back - side};
}

// The sibling applications' symbols, for the suite submenu and the inspector's chips.
bool drawSuiteGlyph(QPainter& p, std::string_view s, const QColor& tint) {
    // This glyph sets no pen or brush and relies on the tinted line pen and empty brush that
    // drawActionGlyph has set before calling.
    if (s == "arrow.triangle.2.circlepath.circle") {
        p.drawEllipse(QRectF(1.25, 1.25, 13.5, 13.5));
        const QRectF ring(4.5, 4.5, 7, 7);
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. The
        // arcs cover 20 to 160 and 200 to 340 degrees, leaving a 40 degree gap on each side, and
        // each arrow head sits at the end of its arc.
        p.drawArc(ring, 20 * 16, 140 * 16);
        p.drawArc(ring, 200 * 16, 140 * 16);
        p.drawPolyline(arrowHead(QPointF(4.7, 7.0), QPointF(0.2, 0.98), 1.6));
        p.drawPolyline(arrowHead(QPointF(11.3, 9.0), QPointF(-0.2, -0.98), 1.6));
    } else if (s == "arrow.down.left.arrow.up.right.circle.fill") {
        knockedOutDisc(p, tint, [&p] {
            const double r = 1 / std::sqrt(2.0);
            p.drawLine(QPointF(6.8, 9.2), QPointF(4.6, 11.4));
            p.drawPolyline(arrowHead(QPointF(4.6, 11.4), QPointF(-r, r), 2.2));
            p.drawLine(QPointF(9.2, 6.8), QPointF(11.4, 4.6));
            p.drawPolyline(arrowHead(QPointF(11.4, 4.6), QPointF(r, -r), 2.2));
        });
    } else if (s == "music.note") {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        // The origin is moved to the center of the note's head so that the ellipse tilts about
        // itself. Without the restore, the stem and flag below would be shifted and tilted too.
        p.save();
        p.translate(6, 12.2);
        p.rotate(-20);
        p.drawEllipse(QRectF(-3, -2.1, 6, 4.2));
        p.restore();
        p.setPen(QPen(tint, 1.6, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(8.4, 11.8), QPointF(8.4, 2));
        p.setPen(QPen(tint, 1.6, Qt::SolidLine, Qt::RoundCap));
        QPainterPath flag;
        flag.moveTo(8.4, 2.2);
        flag.cubicTo(10.5, 3.4, 12.8, 4.4, 12.2, 7.6);
        // The flag is an open curve; with the tint brush still set, drawPath would fill it.
        p.setBrush(Qt::NoBrush);
        p.drawPath(flag);
    } else if (s == "doc.richtext.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawPolygon(
            QPolygonF{QPointF(3, 1.5), QPointF(9.5, 1.5), QPointF(13, 5), QPointF(13, 14.5), QPointF(3, 14.5)});
        // From here on shapes are holes in the page: the folded corner, a dot, a hill line and,
        // with a pen, one line of text.
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setBrush(Qt::black);
        p.drawPolygon(QPolygonF{QPointF(9.3, 1.5), QPointF(9.3, 5.2), QPointF(13, 5.2)});
        p.drawEllipse(QPointF(6.2, 6.2), 1.2, 1.2);
        p.drawPolygon(QPolygonF{QPointF(4.8, 10.2), QPointF(7.2, 7.8), QPointF(8.8, 9.4), QPointF(9.8, 8.4),
                                QPointF(11.4, 10.2)});
        p.setPen(QPen(Qt::black, 1.1, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4.8, 12.4), QPointF(11.2, 12.4));
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else if (s == "waveform.badge.mic") {
        p.setPen(QPen(tint, 1.4, Qt::SolidLine, Qt::RoundCap));
        const double heights[] = {3, 7, 11, 6, 8};
        for (int i = 0; i < 5; ++i) {
            // The bars are centered on y = 7. The third one, i = 2 with height 11, stands at x =
            // 5.9 and runs from 1.5 to 12.5.
            const double x = 1.5 + i * 2.2;
            const double h = heights[i];
            p.drawLine(QPointF(x, 7 - h / 2), QPointF(x, 7 + h / 2));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(QRectF(11.2, 7.6, 2.8, 4.6), 1.4, 1.4);
        p.setPen(QPen(tint, 1.1, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // The lower 140 degrees of the ellipse form a cup under the capsule. Its lowest point is y
        // = 13.4, where the stem begins.
        p.drawArc(QRectF(10.3, 8.6, 4.6, 4.8), 200 * 16, 140 * 16);
        p.drawLine(QPointF(12.6, 13.4), QPointF(12.6, 15));
    } else if (s == "paperplane.circle.fill") {
        knockedOutDisc(p, tint, [&p] {
            // Drops the 1.5 pen set by knockedOutDisc, which would widen the hole beyond the
            // polygon.
            p.setPen(Qt::NoPen);
            p.drawPolygon(QPolygonF{QPointF(4, 7.6), QPointF(12, 4), QPointF(8.6, 12), QPointF(7.4, 8.8)});
        });
    } else {
        return false;
    }
    return true;
}

// Drawn in a 16 x 16 box; false for a name not drawn here.
bool drawActionGlyph(QPainter& p, std::string_view s, const QColor& tint) {
    // Every glyph starts from this line pen and empty brush, and filled ones swap them. The
    // painter is meant for one glyph only: pen, brush and, after "stop.circle.fill", the erasing
    // mode stay changed on return.
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPen line(tint, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(line);
    p.setBrush(Qt::NoBrush);
    if (s == "eye") {
        QPainterPath eye;
        // A quadratic curve reaches halfway to its control point, so the lids peak at y = 4.5 and
        // 11.5, which leaves room for the pupil from 5.6 to 10.4.
        eye.moveTo(1.5, 8);
        eye.quadTo(8, 1, 14.5, 8);
        eye.quadTo(8, 15, 1.5, 8);
        p.drawPath(eye);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(QPointF(8, 8), 2.4, 2.4);
    } else if (s == "stop.circle.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(5.5, 5.5, 5, 5), 1, 1);
    } else if (s == "chevron.down") {
        p.drawPolyline(QPolygonF{QPointF(4, 6), QPointF(8, 10), QPointF(12, 6)});
    } else if (s == "terminal") {
        p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);
        p.drawPolyline(QPolygonF{QPointF(4.5, 6), QPointF(7, 8), QPointF(4.5, 10)});
        p.drawLine(QPointF(8.5, 10.5), QPointF(11.5, 10.5));
    } else if (s == "info.circle") {
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.drawLine(QPointF(8, 7.5), QPointF(8, 11.5));
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(QPointF(8, 5), 1, 1);
    } else if (s == "wand.and.stars") {
        p.drawLine(QPointF(2.5, 13.5), QPointF(10, 6));
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        for (QPointF c : {QPointF(12.5, 3.5), QPointF(5, 3), QPointF(13, 10)}) {
            // Eight corners alternate between tips 2 units out and notches at 0.6 by 0.6, giving a
            // four-pointed star around `c`.
            p.drawPolygon(QPolygonF{c + QPointF(0, -2), c + QPointF(0.6, -0.6), c + QPointF(2, 0),
                                    c + QPointF(0.6, 0.6), c + QPointF(0, 2), c + QPointF(-0.6, 0.6),
                                    c + QPointF(-2, 0), c + QPointF(-0.6, -0.6)});
        }
    } else if (s == "plus") {
        p.drawLine(QPointF(8, 2.5), QPointF(8, 13.5));
        p.drawLine(QPointF(2.5, 8), QPointF(13.5, 8));
    } else if (s == "macwindow") {
        p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);
        p.drawLine(QPointF(1.5, 5.5), QPointF(14.5, 5.5));
    } else if (s == "minus.circle") {
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.drawLine(QPointF(5, 8), QPointF(11, 8));
    } else if (s == "arrow.up.to.line") {
        p.drawLine(QPointF(3, 2.5), QPointF(13, 2.5));
        p.drawLine(QPointF(8, 5.5), QPointF(8, 14));
        p.drawPolyline(QPolygonF{QPointF(4.5, 9), QPointF(8, 5.5), QPointF(11.5, 9)});
    } else if (s == "checkmark.seal") {
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.drawPolyline(QPolygonF{QPointF(5, 8), QPointF(7.2, 10.2), QPointF(11, 6)});
    } else if (s == "captions.bubble.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(QRectF(1, 2, 14, 10), 2.5, 2.5);
        // The tail starts at y = 11, one unit inside the bubble's lower edge at 12, so no seam
        // shows between them.
        p.drawPolygon(QPolygonF{QPointF(4, 11), QPointF(4, 15), QPointF(8, 11)});
    } else if (drawSuiteGlyph(p, s, tint)) {
    } else {
        // Nothing has been painted at this point, so the caller can discard the image and look
        // elsewhere.
        return false;
    }
    return true;
}

}  // namespace

// Tries the glyphs drawn here first and hands any other name to viewSymbolPixmap with the same
// arguments.
QPixmap actionSymbolPixmap(std::string_view symbol, double size, const QColor& tint, double devicePixelRatio) {
    // Rounds up to whole device pixels: size 11 at ratio 1.5 is 16.5, so 17. The minimum of 1
    // keeps the image from being null at size 0.
    const int side = std::max(1, static_cast<int>(std::ceil(size * devicePixelRatio)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the erasing glyphs need a clear background with
    // alpha.
    image.fill(Qt::transparent);
    bool drawn = false;
    {
        // The inner scope ends the painter before the image is converted below.
        QPainter p(&image);
        // Maps the 16 unit box onto the image: 24 pixels give a scale of 1.5.
        p.scale(side / 16.0, side / 16.0);
        drawn = drawActionGlyph(p, symbol, tint);
    }
    if (!drawn) return viewSymbolPixmap(symbol, size, tint, devicePixelRatio);
    QPixmap pixmap = QPixmap::fromImage(image);
    // Tells Qt the logical size; 24 pixels at ratio 2 then take up 12 units in a layout.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon actionSymbolIcon(std::string_view symbol, int size, const QColor& tint) {
    QIcon icon;
    // Supplies pixels for normal and double density screens, so QIcon need not enlarge the small
    // one.
    for (double ratio : {1.0, 2.0}) icon.addPixmap(actionSymbolPixmap(symbol, size, tint, ratio));
    return icon;
}

}  // namespace fetchwell
