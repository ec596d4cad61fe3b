#pragma once

#include <initializer_list>

#include <QPainterPath>
#include <QPointF>

#include "kit-ui/emblems/ZanthEmblemTone.h"

class QPainter;

// Path builders and an element painter for the emblem art, all in art space (y down).
namespace zanth::emblem {

// Top-left corner (x, y), width w, height h, corner radius r (a plain rectangle when r <= 0).
QPainterPath roundedRect(double x, double y, double w, double h, double r);
// The ellipse inscribed in the rectangle x, y, w, h.
QPainterPath ellipse(double x, double y, double w, double h);
QPainterPath circle(double cx, double cy, double r);
// Open: a move and lines.
QPainterPath polyline(std::initializer_list<QPointF> points);
// Closed.
QPainterPath polygon(std::initializer_list<QPointF> points);
QPainterPath line(QPointF from, QPointF to);
// A circular arc about (cx, cy) from `start` through increasing angles to `end` (radians), where
// angle t is the point (cx + r cos t, cy + r sin t): clockwise on screen, as y points down.
QPainterPath arc(double cx, double cy, double r, double start, double end);
// Adds that arc to `path` (a line joins it to the current point when the path has one).
void arcTo(QPainterPath& path, double cx, double cy, double r, double start, double end);
// The point at `degrees` (clockwise on screen from the x axis) and radius r about (cx, cy).
QPointF polar(double cx, double cy, double r, double degrees);
double radians(double degrees);
// A filled triangle heading on from the end of an arc about (cx, cy) at `degrees`, pointing the
// way the arc runs (increasing angles): the head of a circular arrow.
QPainterPath arcArrowHead(double cx, double cy, double r, double degrees, double size);
// The fill of the shield outline several emblems share.
QPainterPath shieldOutline();

// Paints elements in order, each inside its own saved painter state.
class Art {
public:
    Art(QPainter& painter, const ZanthEmblemTone& tone) : painter_(painter), tone_(tone) {}

    const ZanthEmblemTone& tone() const { return tone_; }
    QPainter& painter() const { return painter_; }
    bool glass() const { return tone_.isWhiteGlass; }

    void fill(const QPainterPath& path, const ZanthFlatPaint& paint) const { paint.fill(painter_, path); }
    void stroke(const QPainterPath& path, const ZanthFlatPaint& paint, double width) const {
        paint.stroke(painter_, path, width);
    }
    // White glass only: a clean hole a little larger than the foreground shape that follows,
    // separating it from what lies behind.
    void halo(const QPainterPath& path) const {
        if (glass()) ZanthFlatPaint::cutout(1.0).fill(painter_, path);
    }
    void haloStroke(const QPainterPath& path, double width) const {
        if (glass()) ZanthFlatPaint::cutout(1.0).stroke(painter_, path, width);
    }

private:
    QPainter& painter_;
    const ZanthEmblemTone& tone_;
};

}  // namespace zanth::emblem
