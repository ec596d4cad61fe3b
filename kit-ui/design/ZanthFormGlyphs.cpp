/*
 * Draws small symbols, chosen by name, as vector shapes in one tint on a grid of about 16 by 16
 * units with its centre at (8, 8). drawFormGlyph() compares the name with one branch after
 * another; a branch sets pen and brush through formLine() or formFill(), draws, and returns true.
 * Filled symbols get their inner marks by erasing: the body is painted first, then formKnockOut()
 * switches the painter so that later shapes cut holes in it. Scaling and placing the grid is left
 * to the caller's painter transform.
 */
#include "kit-ui/design/ZanthFormGlyphs.h"

#include <cmath>
#include <numbers>

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace zanth {
namespace {

// Takes the marks drawn next out of what is already there, as a filled symbol's inner lines are.
void formKnockOut(QPainter& p, double width = 1.5) {
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    p.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::black);
}

// Neither this nor formLine() resets the composition mode. Called after formKnockOut() they would
// go on erasing, so a symbol's tinted parts have to come first.
void formFill(QPainter& p, const QColor& tint) {
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
}

// The pen is centred on the path, so a stroke reaches half its width to either side: at 1.4, a
// circle of radius 6.6 ends 7.3 from its centre.
void formLine(QPainter& p, const QColor& tint, double width = 1.5) {
    p.setPen(QPen(tint, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
}

// A four-pointed star centred at `c` with arm length `r`.
QPainterPath formSparkle(QPointF c, double r) {
    QPainterPath path;
    const double w = r * 0.09;
    path.moveTo(c.x(), c.y() - r);
    path.quadTo(c.x() + w, c.y() - w, c.x() + r, c.y());
    path.quadTo(c.x() + w, c.y() + w, c.x(), c.y() + r);
    path.quadTo(c.x() - w, c.y() + w, c.x() - r, c.y());
    path.quadTo(c.x() - w, c.y() - w, c.x(), c.y() - r);
    path.closeSubpath();
    return path;
}

}  // namespace

// Returns false for a name it does not know, having changed only the antialiasing hint, so the
// caller can draw something else. Names must match exactly. Pen, brush and often the composition
// mode stay changed on return: a caller that goes on drawing with the same painter should save it
// before and restore it after.
bool drawFormGlyph(QPainter& p, std::string_view s, const QColor& tint) {
    p.setRenderHint(QPainter::Antialiasing, true);
    if (s == "arrow.triangle.2.circlepath") {
        formLine(p, tint);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // two arcs cover 20 to 170 and 200 to 350 degrees, which leaves a gap of 30 degrees on
        // either side.
        p.drawArc(QRectF(2, 2, 12, 12), 20 * 16, 150 * 16);
        p.drawArc(QRectF(2, 2, 12, 12), 200 * 16, 150 * 16);
        formFill(p, tint);
        p.drawPolygon(QPolygonF{QPointF(12.2, 4.5), QPointF(15.2, 6.5), QPointF(12.2, 8.5)});
        p.drawPolygon(QPolygonF{QPointF(3.8, 11.5), QPointF(0.8, 9.5), QPointF(0.8, 13.5)});
        return true;
    }
    if (s == "checkmark.shield.fill") {
        formFill(p, tint);
        QPainterPath shield;
        shield.moveTo(8, 1);
        shield.lineTo(14, 3.2);
        shield.cubicTo(14, 9.5, 11.5, 13, 8, 15);
        shield.cubicTo(4.5, 13, 2, 9.5, 2, 3.2);
        shield.closeSubpath();
        p.drawPath(shield);
        // From here on strokes erase, so the tick shows as a gap in the shield.
        formKnockOut(p);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF{QPointF(5.2, 8), QPointF(7.3, 10.2), QPointF(10.8, 6)});
        return true;
    }
    if (s == "key.fill") {
        formFill(p, tint);
        p.drawEllipse(QPointF(8, 4.8), 3.8, 3.8);
        p.drawRoundedRect(QRectF(6.6, 7, 2.8, 8.2), 0.8, 0.8);
        p.drawRect(QRectF(9, 10.4, 2.6, 1.5));
        p.drawRect(QRectF(9, 12.8, 2, 1.5));
        formKnockOut(p);
        // Without a pen the hole keeps its radius of 1.25; the 1.5 pen would widen it to 2.
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(8, 3.6), 1.25, 1.25);
        return true;
    }
    if (s == "qrcode") {
        // Three finder squares and a scatter of modules.
        formLine(p, tint, 1.3);
        // Each outline and its inner square below share a centre, for example (4, 4): 1.6 + 2.4
        // and 3.2 + 0.8. Moving one list of corners means moving the other by the same amount.
        for (QPointF corner : {QPointF(1.6, 1.6), QPointF(9.6, 1.6), QPointF(1.6, 9.6)}) {
            p.drawRect(QRectF(corner, QSizeF(4.8, 4.8)));
        }
        formFill(p, tint);
        for (QPointF corner : {QPointF(3.2, 3.2), QPointF(11.2, 3.2), QPointF(3.2, 11.2)}) {
            p.drawRect(QRectF(corner, QSizeF(1.6, 1.6)));
        }
        // The modules lie on a grid with a step equal to their own size, 1.7: columns at 9, 10.7,
        // 12.4 and 14.1. They fill the corner that has no finder square.
        for (QPointF module : {QPointF(9, 9), QPointF(12.4, 9), QPointF(10.7, 10.7), QPointF(9, 12.4),
                               QPointF(12.4, 12.4), QPointF(14.1, 14.1), QPointF(10.7, 14.1)}) {
            p.drawRect(QRectF(module, QSizeF(1.7, 1.7)));
        }
        return true;
    }
    if (s == "desktopcomputer") {
        formLine(p, tint, 1.4);
        p.drawRoundedRect(QRectF(1.2, 2, 13.6, 9.4), 1.6, 1.6);
        p.drawLine(QPointF(8, 11.4), QPointF(8, 13.8));
        p.drawLine(QPointF(4.8, 14.2), QPointF(11.2, 14.2));
        return true;
    }
    if (s == "info.circle") {
        formLine(p, tint, 1.4);
        p.drawEllipse(QPointF(8, 8), 6.6, 6.6);
        p.drawLine(QPointF(8, 7.2), QPointF(8, 11.4));
        // Switching to a fill makes the dot solid; the line style would draw it as a ring.
        formFill(p, tint);
        p.drawEllipse(QPointF(8, 4.8), 0.95, 0.95);
        return true;
    }
    if (s == "arrow.clockwise") {
        formLine(p, tint);
        // The negative span turns clockwise, from 100 degrees through 0 to -200, which is 160. The
        // gap of 60 degrees lies at the upper left.
        p.drawArc(QRectF(2, 2, 12, 12), 100 * 16, -300 * 16);
        formFill(p, tint);
        p.drawPolygon(QPolygonF{QPointF(7.2, 0.4), QPointF(10.4, 2.2), QPointF(7.2, 4.4)});
        return true;
    }
    if (s == "progress.indicator") {
        // A spinner's still picture; ZanthBusyIndicator draws the turning one.
        p.setPen(Qt::NoPen);
        // Eight dots, 45 degrees apart, run clockwise from the top, since y grows downwards. Their
        // alpha rises from a quarter of the tint's to all of it: dot 0 gets 0.25, dot 3 about 0.57
        // and dot 7, at the upper left, 1.
        for (int i = 0; i < 8; ++i) {
            QColor c = tint;
            c.setAlphaF(tint.alphaF() * (0.25f + 0.75f * static_cast<float>(i) / 7.0f));
            p.setBrush(c);
            const double a = i * std::numbers::pi / 4 - std::numbers::pi / 2;
            p.drawEllipse(QPointF(8 + 5.4 * std::cos(a), 8 + 5.4 * std::sin(a)), 1.3, 1.3);
        }
        return true;
    }
    if (s == "chevron.down" || s == "chevron.right") {
        // Both chevrons share one pen, and the right one is the down one with x and y swapped, so
        // they keep the same size when one replaces the other.
        formLine(p, tint, 1.8);
        if (s == "chevron.down") {
            p.drawPolyline(QPolygonF{QPointF(3.6, 5.8), QPointF(8, 10.2), QPointF(12.4, 5.8)});
        } else {
            p.drawPolyline(QPolygonF{QPointF(5.8, 3.6), QPointF(10.2, 8), QPointF(5.8, 12.4)});
        }
        return true;
    }
    if (s == "person.fill") {
        formFill(p, tint);
        p.drawEllipse(QPointF(8, 4.6), 3.3, 3.3);
        QPainterPath body;
        body.moveTo(1.8, 15);
        body.cubicTo(1.8, 10.6, 4.6, 9, 8, 9);
        body.cubicTo(11.4, 9, 14.2, 10.6, 14.2, 15);
        body.closeSubpath();
        p.drawPath(body);
        return true;
    }
    if (s == "clock") {
        formLine(p, tint);
        p.drawEllipse(QPointF(8, 8), 6.6, 6.6);
        // One polyline for both hands gives a rounded join where they meet, just below the centre.
        p.drawPolyline(QPolygonF{QPointF(8, 4), QPointF(8, 8.3), QPointF(10.8, 10)});
        return true;
    }
    if (s == "sparkles.tv") {
        formFill(p, tint);
        p.drawRoundedRect(QRectF(0.8, 3, 14.4, 10), 2.2, 2.2);
        p.drawRoundedRect(QRectF(4.8, 14, 6.4, 1.4), 0.7, 0.7);
        formKnockOut(p);
        // With the pen left on, the outline would blur the thin points of the stars.
        p.setPen(Qt::NoPen);
        p.drawPath(formSparkle(QPointF(6.6, 8.6), 3.3));
        p.drawPath(formSparkle(QPointF(11, 5.9), 1.7));
        return true;
    }
    if (s == "key.horizontal.fill") {
        formFill(p, tint);
        p.drawEllipse(QPointF(4.6, 8), 3.8, 3.8);
        p.drawRoundedRect(QRectF(7, 6.6, 8.4, 2.8), 0.8, 0.8);
        p.drawRect(QRectF(10.6, 8.6, 1.6, 3));
        p.drawRect(QRectF(13.4, 8.6, 1.6, 2.2));
        formKnockOut(p);
        // As in the upright key, the pen is off so that the hole keeps its exact radius.
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(3.6, 8), 1.25, 1.25);
        return true;
    }
    if (s == "scissors") {
        formLine(p, tint, 1.4);
        p.drawEllipse(QPointF(4, 12), 2.3, 2.3);
        p.drawEllipse(QPointF(12, 12), 2.3, 2.3);
        // The two blades mirror each other about x = 8, where they cross near y = 6.9.
        p.drawLine(QPointF(5.6, 10.3), QPointF(11.8, 1.6));
        p.drawLine(QPointF(10.4, 10.3), QPointF(4.2, 1.6));
        return true;
    }
    if (s == "list.bullet.rectangle.portrait") {
        formLine(p, tint, 1.4);
        p.drawRoundedRect(QRectF(2.6, 1.2, 10.8, 13.6), 2, 2);
        for (double y : {5.0, 8.0, 11.0}) p.drawLine(QPointF(7.4, y), QPointF(10.8, y));
        formFill(p, tint);
        // Same rows as the lines above, so each bullet stays level with its line; change both
        // lists together.
        for (double y : {5.0, 8.0, 11.0}) p.drawEllipse(QPointF(5.3, y), 0.95, 0.95);
        return true;
    }
    if (s == "magnifyingglass") {
        formLine(p, tint, 1.7);
        p.drawEllipse(QPointF(6.6, 6.6), 4.6, 4.6);
        // The handle starts just outside the middle of the ring's stroke, which passes through
        // about (9.85, 9.85) on the diagonal.
        p.drawLine(QPointF(10, 10), QPointF(14.2, 14.2));
        return true;
    }
    if (s == "square") {
        formLine(p, tint, 1.4);
        // With half the pen added, the outline reaches from 1.1 to 14.9, almost the same as the
        // filled square of "checkmark.square.fill" at 1.2 to 14.8, so swapping the two hardly
        // changes the size.
        p.drawRoundedRect(QRectF(1.8, 1.8, 12.4, 12.4), 2.6, 2.6);
        return true;
    }
    if (s == "checkmark.square.fill") {
        formFill(p, tint);
        p.drawRoundedRect(QRectF(1.2, 1.2, 13.6, 13.6), 3, 3);
        formKnockOut(p, 1.9);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF{QPointF(4.4, 8.2), QPointF(7, 10.8), QPointF(11.8, 5.2)});
        return true;
    }
    if (s == "slash.circle") {
        formLine(p, tint, 1.4);
        p.drawEllipse(QPointF(8, 8), 6.6, 6.6);
        // The ends lie about 6.5 from the centre, so the slash meets the ring of radius 6.6
        // without sticking out.
        p.drawLine(QPointF(12.6, 3.4), QPointF(3.4, 12.6));
        return true;
    }
    if (s == "arrow.triangle.2.circlepath.circle.fill") {
        formFill(p, tint);
        p.drawEllipse(QPointF(8, 8), 7.2, 7.2);
        formKnockOut(p, 1.4);
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(4.2, 4.2, 7.6, 7.6), 30 * 16, 140 * 16);
        p.drawArc(QRectF(4.2, 4.2, 7.6, 7.6), 210 * 16, 140 * 16);
        p.setPen(Qt::NoPen);
        // The arcs are cut by the pen alone, but the arrowheads need the brush back: with neither
        // pen nor brush they would erase nothing. The second head is the first turned half round
        // the centre, so (13, 5.6) becomes (3, 10.4).
        p.setBrush(Qt::black);
        p.drawPolygon(QPolygonF{QPointF(13, 5.6), QPointF(11.4, 8.6), QPointF(9.6, 5.8)});
        p.drawPolygon(QPolygonF{QPointF(3, 10.4), QPointF(4.6, 7.4), QPointF(6.4, 10.2)});
        return true;
    }
    if (s == "link") {
        formLine(p, tint, 1.6);
        // The links are laid out flat around the origin and then turned by 45 degrees, rising to
        // the right. Restoring drops the shift and the turn so that they do not leak into the
        // caller's coordinates.
        p.save();
        p.translate(8, 8);
        p.rotate(-45);
        // A corner radius of half the height gives fully round ends. The two links overlap from
        // -0.6 to 0.6 along their length.
        p.drawRoundedRect(QRectF(-7.2, -2.6, 7.8, 5.2), 2.6, 2.6);
        p.drawRoundedRect(QRectF(-0.6, -2.6, 7.8, 5.2), 2.6, 2.6);
        p.restore();
        return true;
    }
    if (s == "doc.badge.plus") {
        formLine(p, tint, 1.4);
        QPainterPath doc;
        doc.moveTo(9.4, 1.4);
        doc.lineTo(3.6, 1.4);
        doc.quadTo(2.2, 1.4, 2.2, 2.8);
        doc.lineTo(2.2, 13.2);
        doc.quadTo(2.2, 14.6, 3.6, 14.6);
        doc.lineTo(7.4, 14.6);
        // A second stroke starts again from the top edge and runs down the folded corner. Both
        // strokes stop short of the lower right, which leaves room for the plus centred at (12.2,
        // 12.3).
        doc.moveTo(9.4, 1.4);
        doc.lineTo(12.8, 4.8);
        doc.lineTo(12.8, 7.6);
        p.drawPath(doc);
        p.drawLine(QPointF(12.2, 9.4), QPointF(12.2, 15.2));
        p.drawLine(QPointF(9.3, 12.3), QPointF(15.1, 12.3));
        return true;
    }
    if (s == "arrow.down.app.fill") {
        formFill(p, tint);
        p.drawRoundedRect(QRectF(1.2, 1.2, 13.6, 13.6), 3.4, 3.4);
        formKnockOut(p, 1.7);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(8, 4), QPointF(8, 10.6));
        p.drawPolyline(QPolygonF{QPointF(5.2, 8), QPointF(8, 10.8), QPointF(10.8, 8)});
        // The base line is cut out as well, 1.8 below the arrow's tip.
        p.drawLine(QPointF(5, 12.6), QPointF(11, 12.6));
        return true;
    }
    if (s == "film.stack.fill") {
        formLine(p, tint, 1.2);
        p.drawLine(QPointF(4.4, 1.4), QPointF(11.6, 1.4));
        p.drawLine(QPointF(3, 3.4), QPointF(13, 3.4));
        formFill(p, tint);
        p.drawRoundedRect(QRectF(1.4, 5, 13.2, 10), 1.8, 1.8);
        formKnockOut(p);
        p.setPen(Qt::NoPen);
        // The holes on the right mirror those on the left about x = 8. The last row ends at 13.6,
        // level with the bottom of the picture window drawn after the loop.
        for (double y : {6.6, 9.4, 12.2}) {
            p.drawRect(QRectF(2.6, y, 1.4, 1.4));
            p.drawRect(QRectF(12, y, 1.4, 1.4));
        }
        p.drawRect(QRectF(5.4, 6.4, 5.2, 7.2));
        return true;
    }
    if (s == "play.rectangle.on.rectangle") {
        formLine(p, tint, 1.3);
        // Only the left and top edges of the rear frame are drawn; the rest would lie behind the
        // front one.
        p.drawPolyline(QPolygonF{QPointF(1.4, 10.4), QPointF(1.4, 3.2), QPointF(11.2, 3.2)});
        formFill(p, tint);
        p.drawRoundedRect(QRectF(3.8, 5.6, 11, 8.4), 1.8, 1.8);
        formKnockOut(p);
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF{QPointF(8.2, 7.6), QPointF(11.6, 9.8), QPointF(8.2, 12)});
        return true;
    }
    if (s == "arrow.up.forward.app") {
        formLine(p, tint, 1.4);
        QPainterPath frame;
        // The frame runs anticlockwise from the top edge to the right edge and stays open at the
        // upper right, where the arrow passes through.
        frame.moveTo(7, 2);
        frame.lineTo(4, 2);
        frame.quadTo(2, 2, 2, 4);
        frame.lineTo(2, 12);
        frame.quadTo(2, 14, 4, 14);
        frame.lineTo(12, 14);
        frame.quadTo(14, 14, 14, 12);
        frame.lineTo(14, 9);
        p.drawPath(frame);
        p.drawLine(QPointF(7.4, 8.6), QPointF(13.6, 2.4));
        p.drawPolyline(QPolygonF{QPointF(9.4, 2.4), QPointF(13.6, 2.4), QPointF(13.6, 6.6)});
        return true;
    }
    if (s == "square.stack.3d.up") {
        formLine(p, tint, 1.3);
        for (double dy : {0.0, 3.0, 6.0}) {
            p.drawPolygon(
                QPolygonF{QPointF(8, 1.6 + dy), QPointF(14.4, 4.6 + dy), QPointF(8, 7.6 + dy), QPointF(1.6, 4.6 + dy)});
            // Only the top sheet is filled. formFill() turns the pen off and the brush on, so the
            // line style must be set again or the lower sheets would come out solid.
            if (dy == 0.0) {
                formFill(p, tint);
                p.drawPolygon(QPolygonF{QPointF(8, 1.6), QPointF(14.4, 4.6), QPointF(8, 7.6), QPointF(1.6, 4.6)});
                formLine(p, tint, 1.3);
            }
        }
        return true;
    }
    if (s == "xmark.circle") {
        formLine(p, tint, 1.4);
        p.drawEllipse(QPointF(8, 8), 6.6, 6.6);
        // The strokes reach about 3.4 from the centre, well inside the ring.
        p.drawLine(QPointF(5.6, 5.6), QPointF(10.4, 10.4));
        p.drawLine(QPointF(10.4, 5.6), QPointF(5.6, 10.4));
        return true;
    }
    if (s == "waveform.circle.fill") {
        formFill(p, tint);
        p.drawEllipse(QPointF(8, 8), 7.2, 7.2);
        formKnockOut(p, 1.3);
        const double heights[] = {2.4, 5.6, 8, 4.4, 2.4};
        for (int i = 0; i < 5; ++i) {
            // Five bars 1.8 apart run from 4.4 to 11.6, centred in the disc. Each is centred on y
            // = 8 too: the tallest, 8 high, spans 4 to 12. More bars need a new start value to
            // stay centred.
            const double x = 4.4 + i * 1.8;
            p.drawLine(QPointF(x, 8 - heights[i] / 2), QPointF(x, 8 + heights[i] / 2));
        }
        return true;
    }
    if (s == "play.tv.fill") {
        formFill(p, tint);
        p.drawRoundedRect(QRectF(0.8, 3, 14.4, 10), 2.2, 2.2);
        p.drawRoundedRect(QRectF(4.8, 14, 6.4, 1.4), 0.7, 0.7);
        formKnockOut(p);
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF{QPointF(6.4, 5.6), QPointF(10.8, 8), QPointF(6.4, 10.4)});
        return true;
    }
    if (s == "folder.fill") {
        formFill(p, tint);
        QPainterPath folder;
        folder.moveTo(1, 3.5);
        folder.lineTo(6, 3.5);
        folder.lineTo(7.5, 5);
        folder.lineTo(15, 5);
        folder.lineTo(15, 13.5);
        folder.lineTo(1, 13.5);
        folder.closeSubpath();
        p.drawPath(folder);
        return true;
    }
    if (s == "shippingbox.fill") {
        formFill(p, tint);
        // The outline is a hexagon; the strokes cut out next form the edges between lid and sides
        // and the upright front edge, which make it read as a box.
        p.drawPolygon(QPolygonF{QPointF(8, 1), QPointF(15, 4.5), QPointF(15, 12), QPointF(8, 15.5), QPointF(1, 12),
                                QPointF(1, 4.5)});
        formKnockOut(p);
        p.drawPolyline(QPolygonF{QPointF(1.5, 4.8), QPointF(8, 8), QPointF(14.5, 4.8)});
        p.drawLine(QPointF(8, 8), QPointF(8, 15));
        return true;
    }
    if (s == "film.fill") {
        formFill(p, tint);
        p.drawRoundedRect(QRectF(2, 1, 12, 14), 2, 2);
        formKnockOut(p);
        p.setPen(Qt::NoPen);
        // Rows of holes start at 3, 7 and 11 and are 2 high, so they begin and end level with the
        // window cut out below them, 3 to 13.
        for (double y : {3.0, 7.0, 11.0}) {
            p.drawRect(QRectF(3, y, 1.6, 2));
            p.drawRect(QRectF(11.4, y, 1.6, 2));
        }
        p.drawRect(QRectF(6, 3, 4, 10));
        return true;
    }
    if (s == "waveform") {
        p.setPen(QPen(tint, 1.6, Qt::SolidLine, Qt::RoundCap));
        const double heights[] = {3, 7, 11, 6, 9, 4};
        // The bars stand 2.2 apart, from 2.5 to 13.5, centred on y = 8; the tallest, 11 high,
        // covers the same range upwards.
        for (int i = 0; i < 6; ++i) {
            const double x = 2.5 + i * 2.2;
            p.drawLine(QPointF(x, 8 - heights[i] / 2), QPointF(x, 8 + heights[i] / 2));
        }
        return true;
    }
    if (s == "doc.text.fill") {
        formFill(p, tint);
        QPainterPath doc;
        doc.moveTo(3, 1);
        doc.lineTo(9.5, 1);
        doc.lineTo(13, 4.5);
        doc.lineTo(13, 15);
        doc.lineTo(3, 15);
        doc.closeSubpath();
        p.drawPath(doc);
        formKnockOut(p);
        // These strokes erase, so the rows of text appear as gaps in the page.
        for (double y : {7.0, 9.5, 12.0}) p.drawLine(QPointF(5.5, y), QPointF(10.5, y));
        return true;
    }
    if (s == "photo.fill") {
        formFill(p, tint);
        p.drawRoundedRect(QRectF(1, 2.5, 14, 11), 2, 2);
        formKnockOut(p);
        p.setPen(Qt::NoPen);
        p.drawPolygon(
            QPolygonF{QPointF(2.6, 12), QPointF(6.4, 7), QPointF(9, 10), QPointF(10.6, 8.4), QPointF(13.4, 12)});
        // Sun and hills are both cut out; they do not touch, so each stays a separate hole.
        p.drawEllipse(QPointF(11, 5.6), 1.3, 1.3);
        return true;
    }
    if (s == "chevron.left.forwardslash.chevron.right") {
        formLine(p, tint, 1.6);
        p.drawPolyline(QPolygonF{QPointF(4.6, 4.4), QPointF(1.2, 8), QPointF(4.6, 11.6)});
        p.drawPolyline(QPolygonF{QPointF(11.4, 4.4), QPointF(14.8, 8), QPointF(11.4, 11.6)});
        // The slash leans about the centre, from 1.4 right of it at the top to 1.4 left of it at
        // the bottom.
        p.drawLine(QPointF(9.4, 3), QPointF(6.6, 13));
        return true;
    }
    if (s == "terminal.fill") {
        formFill(p, tint);
        p.drawRoundedRect(QRectF(1, 2.2, 14, 11.6), 2.4, 2.4);
        formKnockOut(p, 1.5);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF{QPointF(4, 5.6), QPointF(6.6, 8), QPointF(4, 10.4)});
        p.drawLine(QPointF(8, 10.6), QPointF(11.8, 10.6));
        return true;
    }
    if (s == "sparkles.rectangle.stack.fill") {
        formLine(p, tint, 1.2);
        p.drawLine(QPointF(4, 1.4), QPointF(12, 1.4));
        p.drawLine(QPointF(2.6, 3.4), QPointF(13.4, 3.4));
        formFill(p, tint);
        p.drawRoundedRect(QRectF(1.2, 5, 13.6, 10), 2, 2);
        formKnockOut(p);
        p.setPen(Qt::NoPen);
        p.drawPath(formSparkle(QPointF(7, 10.2), 3));
        p.drawPath(formSparkle(QPointF(11, 7.6), 1.5));
        return true;
    }
    if (s == "globe.badge.chevron.backward") {
        formLine(p, tint, 1.3);
        p.drawEllipse(QPointF(6.8, 6.8), 5.6, 5.6);
        p.drawEllipse(QPointF(6.8, 6.8), 2.3, 5.6);
        p.drawLine(QPointF(1.2, 6.8), QPointF(12.4, 6.8));
        // Clear empties a disc around the badge whatever the brush colour, so that the globe's
        // lines do not run into the chevron. The normal mode must come back before the chevron is
        // drawn, or it would be erased too.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(QPointF(12.2, 12.2), 4, 4);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        formLine(p, tint, 1.5);
        p.drawPolyline(QPolygonF{QPointF(13.4, 9.8), QPointF(11, 12.2), QPointF(13.4, 14.6)});
        return true;
    }
    if (s == "square.stack.3d.up.fill") {
        formFill(p, tint);
        // Painted from the bottom sheet up, so that each sheet covers part of the one below.
        for (double dy : {6.0, 3.0, 0.0}) {
            // The previous pass left the painter erasing, so mode, pen and brush are set afresh
            // for every sheet.
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.setPen(Qt::NoPen);
            p.setBrush(tint);
            const QPolygonF layer{QPointF(8, 1.6 + dy), QPointF(14.4, 4.6 + dy), QPointF(8, 7.6 + dy),
                                  QPointF(1.6, 4.6 + dy)};
            p.drawPolygon(layer);
            if (dy > 0) {
                p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
                p.setPen(QPen(Qt::black, 1.2));
                p.setBrush(Qt::NoBrush);
                // This cuts along the lower edges of the sheet drawn next: with dy at 6 the middle
                // point is (8, 10.6), the lowest corner of the sheet at 3. That sheet then covers
                // the inner half of the 1.2 stroke, which leaves a gap of 0.6 between the two.
                p.drawPolyline(
                    QPolygonF{QPointF(1.6, 4.6 + dy - 3), QPointF(8, 7.6 + dy - 3), QPointF(14.4, 4.6 + dy - 3)});
            }
        }
        return true;
    }
    if (s == "textformat.abc.dottedunderline") {
        formLine(p, tint, 1.3);
        // "abc" drawn as strokes: an a, a b and a c on one baseline.
        p.drawEllipse(QPointF(3.2, 8.4), 2, 2.2);
        p.drawLine(QPointF(5.2, 6.2), QPointF(5.2, 10.6));
        p.drawLine(QPointF(7.2, 3), QPointF(7.2, 10.6));
        p.drawEllipse(QPointF(9.2, 8.4), 2, 2.2);
        // The c spans 270 degrees from 45, so it opens to the right.
        p.drawArc(QRectF(11.2, 6.2, 4.2, 4.4), 45 * 16, 270 * 16);
        formFill(p, tint);
        // Six dots, at 1.6, 4.2, 6.8, 9.4, 12 and 14.6; the next would be at 17.2, off the grid.
        for (double x = 1.6; x < 15; x += 2.6) p.drawEllipse(QPointF(x, 13.8), 0.8, 0.8);
        return true;
    }
    return false;
}

}  // namespace zanth
