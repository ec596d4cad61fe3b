/*
 * Builds the paths the emblem art is made of; nothing is painted here. The simple shapes rest on
 * one another: a circle is an ellipse, a polygon a closed polyline, and arc() starts an empty path
 * for arcTo() to fill. Paths made here use the winding rule, so overlapping subpaths that run the
 * same way stay filled instead of leaving a hole. arc() and arcTo() take radians, while polar()
 * and arcArrowHead() take degrees.
 */
#include "kit-ui/emblems/EmblemShapes.h"

#include <cmath>
#include <numbers>

namespace zanth::emblem {

QPainterPath roundedRect(double x, double y, double w, double h, double r) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    if (r > 0)
        path.addRoundedRect(QRectF(x, y, w, h), r, r);
    else
        path.addRect(QRectF(x, y, w, h));
    return path;
}

QPainterPath ellipse(double x, double y, double w, double h) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addEllipse(QRectF(x, y, w, h));
    return path;
}

QPainterPath circle(double cx, double cy, double r) { return ellipse(cx - r, cy - r, 2 * r, 2 * r); }

// An empty list gives an empty path, and a single point gives only a move, which draws no line.
QPainterPath polyline(std::initializer_list<QPointF> points) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    bool first = true;
    for (const QPointF& p : points) {
        if (first)
            path.moveTo(p);
        else
            path.lineTo(p);
        first = false;
    }
    return path;
}

QPainterPath polygon(std::initializer_list<QPointF> points) {
    QPainterPath path = polyline(points);
    path.closeSubpath();
    return path;
}

QPainterPath line(QPointF from, QPointF to) { return polyline({from, to}); }

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

QPointF polar(double cx, double cy, double r, double degrees) {
    const double t = radians(degrees);
    return {cx + r * std::cos(t), cy + r * std::sin(t)};
}

void arcTo(QPainterPath& path, double cx, double cy, double r, double start, double end) {
    // The art's angles grow clockwise on screen (y down); QPainterPath's grow anticlockwise and
    // are in degrees. The sweep always runs forward from start to end, wrapping past a full turn.
    constexpr double turn = 2 * std::numbers::pi;
    // fmod keeps the sign of the difference, so a negative one gets a turn added: from 3π/2 to π/2
    // is -π, which becomes a sweep of π. A difference of exactly one turn becomes zero, so a full
    // circle needs circle().
    double sweep = std::fmod(end - start, turn);
    if (sweep < 0) sweep += turn;
    const QRectF box(cx - r, cy - r, 2 * r, 2 * r);
    const double startDegrees = -start * 180.0 / std::numbers::pi;
    const double sweepDegrees = -sweep * 180.0 / std::numbers::pi;
    // A path holding only its initial move counts as empty.
    if (path.isEmpty())
        path.arcMoveTo(box, startDegrees);
    else
        path.lineTo(cx + r * std::cos(start), cy + r * std::sin(start));
    path.arcTo(box, startDegrees, sweepDegrees);
}

// For centre (0, 0), r 20, 0 degrees and size 10 the arc ends at (20, 0) heading down: the tip is
// (20, 11) and the back corners are (29.5, -3.5) and (10.5, -3.5).
QPainterPath arcArrowHead(double cx, double cy, double r, double degrees, double size) {
    const double t = radians(degrees);
    const QPointF end(cx + r * std::cos(t), cy + r * std::sin(t));
    const QPointF along(-std::sin(t), std::cos(t));  // the direction of increasing angles
    const QPointF out(std::cos(t), std::sin(t));
    return polygon({end + along * size * 1.1, end - along * size * 0.35 + out * size * 0.95,
                    end - along * size * 0.35 - out * size * 0.95});
}

// The two sides mirror each other about x = 50, as 73 and 27 do, so a change to one side needs its
// counterpart.
QPainterPath shieldOutline() {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.moveTo(50, 22.5);
    path.lineTo(73, 31.2);
    path.cubicTo(73, 49.6, 65.8, 65.8, 50, 76.5);
    path.cubicTo(34.2, 65.8, 27, 49.6, 27, 31.2);
    path.closeSubpath();
    return path;
}

QPainterPath arc(double cx, double cy, double r, double start, double end) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    arcTo(path, cx, cy, r, start, end);
    return path;
}

}  // namespace zanth::emblem
