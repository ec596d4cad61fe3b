/*
 * Draws named symbols as vector shapes in a square of about 16 by 16 units with y pointing down.
 * Nothing here scales to a pixel size, so the painter must already map those units to the wanted
 * square. The name is compared with one symbol after another; the branch that matches draws the
 * whole glyph and returns true. Some glyphs are drawn solid and then have a part erased again, so
 * the order of the drawing calls within a branch matters.
 */
#include "kit-ui/design/ZanthWindowGlyphs.h"

#include <cmath>
#include <numbers>

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace zanth {
namespace {

// Each point is scaled about the origin and then moved, so an offset of 0, 0 and a scale of 1
// leave the outline as written.
QPolygonF bolt(double dx, double dy, double scale) {
    QPolygonF shape{QPointF(9.4, 0.8), QPointF(2.8, 9.2), QPointF(7.4, 9.2), QPointF(6.4, 15.2),
                    QPointF(13.2, 6.6), QPointF(8.6, 6.6)};
    for (QPointF& point : shape) point = QPointF(dx + point.x() * scale, dy + point.y() * scale);
    return shape;
}

// From here on drawing erases: the destination loses as much as the source is opaque, so only the
// alpha of the black counts, not its colour. The target needs an alpha channel for the hole to be
// transparent. The mode stays set until someone changes it or restores the painter.
void knockOut(QPainter& p) {
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    p.setBrush(Qt::black);
}

// A crescent: a disc with a second, offset disc taken away.
QPainterPath crescent(QPointF centre, double radius) {
    // The second disc must reach past the rim of the first, or the result would be a disc with a
    // hole. Its centre lies about 0.71 radii away and its own radius is 0.85, so it reaches to
    // about 1.56 radii, up and to the right. With radius 5.8 the offset is 3.19 right and 2.61 up.
    QPainterPath moon;
    moon.addEllipse(centre, radius, radius);
    QPainterPath bite;
    bite.addEllipse(centre + QPointF(radius * 0.55, -radius * 0.45), radius * 0.85, radius * 0.85);
    return moon.subtracted(bite);
}

QPainterPath puzzlePiece() {
    QPainterPath body;
    body.addRoundedRect(QRectF(1.6, 4.4, 10.4, 10.2), 1.4, 1.4);
    QPainterPath knob;
    knob.addEllipse(QPointF(6.8, 3.6), 2.2, 2.2);
    QPainterPath side;
    side.addEllipse(QPointF(12.8, 9.5), 2.2, 2.2);
    return body.united(knob).united(side);
}

}  // namespace

// The painter's pen, brush and, after some glyphs, its erasing composition mode are left as the
// last step set them, so a caller that goes on drawing has to save the painter before and restore
// it after.
bool drawWindowGlyph(QPainter& p, std::string_view symbol, const QColor& tint) {
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPen pen(tint, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (symbol == "bolt.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawPolygon(bolt(0, 0, 1));
        return true;
    }
    if (symbol == "bolt.horizontal.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawPolygon(QPolygonF{QPointF(0.8, 8), QPointF(5.6, 3.6), QPointF(6.2, 6.4), QPointF(15.2, 6.4),
                                QPointF(10.4, 12.4), QPointF(9.8, 9.6), QPointF(0.8, 9.6)});
        return true;
    }
    if (symbol == "speedometer") {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. This
        // one runs from -30 degrees over the top to 210, leaving the dial open at the bottom. Its
        // centre is (8, 9.2), where the needle and hub also sit.
        p.drawArc(QRectF(1.4, 2.6, 13.2, 13.2), -30 * 16, 240 * 16);
        p.drawLine(QPointF(8, 9.2), QPointF(11.4, 5.6));
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(QPointF(8, 9.2), 1.5, 1.5);
        return true;
    }
    if (symbol == "pause.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(QRectF(3.4, 2.2, 3.4, 11.6), 1, 1);
        p.drawRoundedRect(QRectF(9.2, 2.2, 3.4, 11.6), 1, 1);
        return true;
    }
    if (symbol == "play.fill") {
        QPainterPath triangle;
        triangle.addPolygon(QPolygonF{QPointF(4, 2), QPointF(13.6, 8), QPointF(4, 14)});
        triangle.closeSubpath();
        // The outline, 1.4 wide with round joins, adds 0.7 on every side and rounds the corners,
        // moving the left edge from 4 to 3.3. Triangle and outline are united and filled once, so
        // a translucent tint does not darken where they overlap.
        QPainterPathStroker rounder;
        rounder.setWidth(1.4);
        rounder.setJoinStyle(Qt::RoundJoin);
        p.fillPath(triangle.united(rounder.createStroke(triangle)), tint);
        return true;
    }
    if (symbol == "plus.circle.fill" || symbol == "play.circle.fill" || symbol == "arrow.down.circle") {
        // The filled symbols are a solid disc with the sign cut out of it; the arrow is drawn in
        // the tint inside a ring.
        const bool filled = symbol != "arrow.down.circle";
        if (filled) {
            p.setPen(Qt::NoPen);
            p.setBrush(tint);
            p.drawEllipse(QPointF(8, 8), 7.2, 7.2);
            knockOut(p);
        } else {
            p.setPen(QPen(tint, 1.4));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QPointF(8, 8), 6.8, 6.8);
        }
        // When cutting out, the ink must be opaque: a translucent tint would erase the disc only
        // in part.
        const QColor ink = filled ? QColor(Qt::black) : tint;
        if (symbol == "plus.circle.fill") {
            p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(8, 4.6), QPointF(8, 11.4));
            p.drawLine(QPointF(4.6, 8), QPointF(11.4, 8));
        } else if (symbol == "play.circle.fill") {
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            p.drawPolygon(QPolygonF{QPointF(6.3, 4.8), QPointF(11.4, 8), QPointF(6.3, 11.2)});
        } else {
            p.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawLine(QPointF(8, 4.4), QPointF(8, 11.2));
            p.drawPolyline(QPolygonF{QPointF(5.2, 8.6), QPointF(8, 11.4), QPointF(10.8, 8.6)});
        }
        return true;
    }
    if (symbol == "link.badge.plus") {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The two links are laid out flat around the origin and turned together to rise to the
        // right; they overlap by 1.6 units in the middle. The restore comes before the plus so
        // that it stays upright in the corner.
        p.save();
        p.translate(6.4, 9.6);
        p.rotate(-45);
        p.drawRoundedRect(QRectF(-6, -2.4, 6.8, 4.8), 2.4, 2.4);
        p.drawRoundedRect(QRectF(-0.8, -2.4, 6.8, 4.8), 2.4, 2.4);
        p.restore();
        p.setPen(QPen(tint, 1.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(13, 0.8), QPointF(13, 5.6));
        p.drawLine(QPointF(10.6, 3.2), QPointF(15.4, 3.2));
        return true;
    }
    if (symbol == "text.badge.plus") {
        // The upper two lines stop at 8.6 to leave room for the plus, which begins at 9.3; the
        // third can run longer because the plus ends above it, at 9.
        p.setPen(QPen(tint, 1.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(1.6, 4), QPointF(8.6, 4));
        p.drawLine(QPointF(1.6, 8), QPointF(8.6, 8));
        p.drawLine(QPointF(1.6, 12), QPointF(11.6, 12));
        p.drawLine(QPointF(12.8, 2), QPointF(12.8, 9));
        p.drawLine(QPointF(9.3, 5.5), QPointF(16.3 - 0.9, 5.5));
        return true;
    }
    if (symbol == "play.square.stack.fill") {
        p.setPen(QPen(tint, 1.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4.4, 1.6), QPointF(11.6, 1.6));
        p.drawLine(QPointF(3, 3.6), QPointF(13, 3.6));
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(QRectF(1.4, 5.4, 13.2, 9.8), 2, 2);
        // The triangle is cut from the square just filled, so this has to follow it; the two lines
        // above lie outside the triangle and stay whole.
        knockOut(p);
        p.drawPolygon(QPolygonF{QPointF(6.6, 7.6), QPointF(10.6, 10.3), QPointF(6.6, 13)});
        return true;
    }
    if (symbol == "slider.horizontal.3") {
        p.setPen(QPen(tint, 1.4, Qt::SolidLine, Qt::RoundCap));
        const double rows[] = {3.4, 8, 12.6};
        const double knobs[] = {10.6, 5, 9};
        for (int i = 0; i < 3; ++i) p.drawLine(QPointF(1.4, rows[i]), QPointF(14.6, rows[i]));
        p.setBrush(tint);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(knobs[i], rows[i]), 2.1, 2.1);
        return true;
    }
    if (symbol == "flag.checkered") {
        p.setPen(QPen(tint, 1.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(2.6, 1.4), QPointF(2.6, 15));
        p.setPen(QPen(tint, 0.9));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(3.4, 2, 11, 7.6));
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        // The flag's 11 by 7.6 area is split into four columns of 2.75 and three rows of about
        // 2.53. Cells whose row and column add up to an even number are filled: columns 0 and 2 in
        // the first row, 1 and 3 in the second.
        const double cell = 11.0 / 4, row = 7.6 / 3;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 4; ++c) {
                if ((r + c) % 2 == 0) p.drawRect(QRectF(3.4 + c * cell, 2 + r * row, cell, row));
            }
        }
        return true;
    }
    if (symbol == "archivebox.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(QRectF(1, 2, 14, 3.6), 1, 1);
        p.drawRoundedRect(QRectF(2, 6.4, 12, 8.4), 1.2, 1.2);
        // The slot lies wholly within the lower box, so the lid keeps its shape.
        knockOut(p);
        p.drawRoundedRect(QRectF(5.6, 8, 4.8, 1.6), 0.8, 0.8);
        return true;
    }
    if (symbol == "moon.zzz.fill" || symbol == "moon.stars.fill") {
        p.setPen(Qt::NoPen);
        p.fillPath(crescent(QPointF(6.6, 9.4), 5.8), tint);
        if (symbol == "moon.zzz.fill") {
            p.setPen(QPen(tint, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPolyline(QPolygonF{QPointF(10.4, 1.4), QPointF(14.4, 1.4), QPointF(10.4, 5.6), QPointF(14.4, 5.6)});
        } else {
            QPainterPath star;
            const QPointF c(12.8, 3.6);
            // Eight points, 45 degrees apart, alternate between radius 2.8 and 0.8, which makes
            // four spikes. The quarter turn taken off puts the first spike at the top: point 0 is
            // (12.8, 0.8) and point 1 about (13.37, 3.03).
            for (int i = 0; i < 8; ++i) {
                const double r = i % 2 == 0 ? 2.8 : 0.8;
                const double angle = i * std::numbers::pi / 4 - std::numbers::pi / 2;
                const QPointF point(c.x() + r * std::cos(angle), c.y() + r * std::sin(angle));
                if (i == 0) star.moveTo(point);
                else star.lineTo(point);
            }
            star.closeSubpath();
            p.fillPath(star, tint);
        }
        return true;
    }
    if (symbol == "power") {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(1.8, 2.4, 12.4, 12.4), 125 * 16, -250 * 16);
        p.drawLine(QPointF(8, 1.2), QPointF(8, 7.8));
        return true;
    }
    if (symbol == "network.badge.shield.half.filled") {
        p.setPen(QPen(tint, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(6.8, 6.8), 5.6, 5.6);
        p.drawEllipse(QPointF(6.8, 6.8), 2.3, 5.6);
        p.drawLine(QPointF(1.2, 6.8), QPointF(12.4, 6.8));
        QPainterPath shield;
        shield.moveTo(12, 7.4);
        shield.lineTo(15.6, 8.6);
        shield.lineTo(15.6, 11.4);
        shield.quadTo(15.4, 14.2, 12, 15.6);
        shield.quadTo(8.6, 14.2, 8.4, 11.4);
        shield.lineTo(8.4, 8.6);
        shield.closeSubpath();
        // Clears the globe's lines under the shield and 1.1 units around it, half the stroke's
        // width of 2.2, so the two shapes stay apart. Normal drawing must be back before the
        // shield is filled, or the fill would erase as well.
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        QPainterPathStroker margin;
        margin.setWidth(2.2);
        p.fillPath(shield.united(margin.createStroke(shield)), Qt::black);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.fillPath(shield, tint);
        return true;
    }
    if (symbol == "puzzlepiece.extension.fill") {
        p.setPen(Qt::NoPen);
        p.fillPath(puzzlePiece(), tint);
        return true;
    }
    if (symbol == "puzzlepiece.extension") {
        p.setPen(QPen(tint, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        // Only the outer outline should be stroked; simplified() merges crossing parts so that no
        // edge shows where a knob meets the body.
        p.drawPath(puzzlePiece().simplified());
        return true;
    }
    // No name matched: nothing has been drawn, and only the antialiasing hint has changed.
    return false;
}

}  // namespace zanth
