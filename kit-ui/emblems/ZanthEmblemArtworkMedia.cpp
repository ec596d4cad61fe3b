/*
 * Paints the media emblems as flat vector shapes at fixed coordinates laid out around the centre
 * (50, 50). A function wraps the caller's painter and tone in an Art, then adds its shapes back to
 * front, so the order of the calls decides what covers what. Paints are asked of the tone by role,
 * and a few marks take the primary paint instead of the accent when art.glass() holds. Nothing is
 * kept between calls, and the two functions that move the painter's origin save and restore it.
 */
#include <algorithm>
#include <cmath>

#include <QPainter>

#include "kit-ui/emblems/EmblemShapes.h"
#include "kit-ui/emblems/ZanthEmblemArtwork.h"
#include "kit-ui/emblems/ZanthEmblemTone.h"
#include "kit-ui/emblems/ZanthFlatDraw.h"

namespace zanth::ZanthEmblemArtworkMedia {

using namespace emblem;

void drawZanthView(QPainter& painter, const ZanthEmblemTone& t) {
    const Art art(painter, t);
    art.fill(roundedRect(22, 25, 56, 50, 9), t.primary());
    // Both triangles stand on y = 69, six units above the card's lower edge, and overlap from x =
    // 47 to 57 along that base; the second is painted over the first.
    art.fill(polygon({{28, 69}, {44, 46}, {57, 69}}), t.cutout(0.88));
    art.fill(polygon({{47, 69}, {60, 52}, {72, 69}}), t.cutout(0.54));
    art.fill(ellipse(57.2, 32.2, 11.6, 11.6), t.onPrimaryAccent());
}

void drawZanthShot(QPainter& painter, const ZanthEmblemTone& t) {
    const Art art(painter, t);
    // Each bracket has two arms of 14 units meeting at a corner on 22 or 78, which leaves 28 units
    // open along each side (36 to 64).
    art.stroke(polyline({{22, 36}, {22, 22}, {36, 22}}), t.primary(), 4.6);
    art.stroke(polyline({{64, 22}, {78, 22}, {78, 36}}), t.primary(), 4.6);
    art.stroke(polyline({{78, 64}, {78, 78}, {64, 78}}), t.primary(), 4.6);
    art.stroke(polyline({{36, 78}, {22, 78}, {22, 64}}), t.primary(), 4.6);
    art.fill(circle(50, 50, 13), t.mid());
    art.fill(circle(50, 50, 4.8), art.glass() ? t.primary() : t.accent());
}

void drawZanthCam(QPainter& painter, const ZanthEmblemTone& t) {
    const Art art(painter, t);
    art.fill(ellipse(24, 24, 52, 52), t.primary());
    // Each line ends 48 degrees further round than it starts, which gives the slant: the first
    // runs from 0 degrees at radius 10.5 to 48 degrees at radius 25.5. The inner ends lie on the
    // rim of the radius 10.5 disc filled next, so that disc has to follow the loop.
    for (int i = 0; i < 6; ++i) {
        art.stroke(line(polar(50, 50, 10.5, 60.0 * i), polar(50, 50, 25.5, 60.0 * i + 48)), t.cutout(1), 2.6);
    }
    art.fill(ellipse(39.5, 39.5, 21, 21), t.cutout(1));
    art.fill(ellipse(43.5, 43.5, 13, 13), t.accent());
}

void drawZanthCut(QPainter& painter, const ZanthEmblemTone& t) {
    const Art art(painter, t);
    art.fill(roundedRect(22, 28, 24, 13, 4), t.primary());
    art.fill(roundedRect(49, 28, 29, 13, 4), t.primaryAlpha(0.38));
    art.fill(roundedRect(22, 45, 16, 13, 4), t.primaryAlpha(0.32));
    art.fill(roundedRect(41, 45, 37, 13, 4), t.primary());
    art.fill(roundedRect(22, 63, 56, 13, 4), t.primaryAlpha(0.24));
    // One paint for the bar and its pointer, so that they read as one piece. They share the axis x
    // = 58.5 (57.2 + 1.3), and the pointer's tip at y = 25 reaches 3 units into the bar, which
    // starts at 22.
    const ZanthFlatPaint head = art.glass() ? t.primary() : t.accent();
    art.fill(roundedRect(57.2, 22, 2.6, 57, 1.3), head);
    art.fill(polygon({{52.5, 18}, {64.5, 18}, {58.5, 25}}), head);
}

void drawZanthPlay(QPainter& painter, const ZanthEmblemTone& t) {
    const Art art(painter, t);
    art.fill(roundedRect(22, 24, 56, 52, 9), t.primary());
    art.fill(polygon({{43.5, 33}, {59.5, 42.5}, {43.5, 52}}), t.cutout(1));
    art.fill(roundedRect(30, 62, 40, 4.6, 2.3), t.cutout(0.45));
    // Same origin and height as the track before it, so it covers the first 18 of 40 units, or 45
    // percent.
    art.fill(roundedRect(30, 62, 18, 4.6, 2.3), t.onPrimaryAccent());
}

void drawZanthConvert(QPainter& painter, const ZanthEmblemTone& t) {
    const Art art(painter, t);
    // The arc takes radians and the arrow head degrees, and the head's angle must equal the arc's
    // end angle (312 here, 132 below). The second pair is the first turned by 180 degrees.
    art.stroke(arc(50, 50, 24, radians(195), radians(312)), t.primary(), 5);
    art.fill(arcArrowHead(50, 50, 24, 312, 6), t.primary());
    art.stroke(arc(50, 50, 24, radians(15), radians(132)), t.mid(), 5);
    art.fill(arcArrowHead(50, 50, 24, 132, 6), t.mid());
    art.fill(polygon({{50, 38.5}, {61.5, 50}, {50, 61.5}, {38.5, 50}}), t.accent());
}

void drawZanthPDF(QPainter& painter, const ZanthEmblemTone& t) {
    const Art art(painter, t);
    // Draws the sheet straight through the painter; it has to come before the text bars, which lie
    // on top of it.
    ZanthFlatDraw::foldedSheet(painter, t);
    art.fill(roundedRect(34, 47, 32, 4.2, 2.1), t.cutout(0.55));
    art.fill(roundedRect(34, 56, 32, 4.2, 2.1), t.cutout(0.55));
    art.fill(roundedRect(34, 65, 21, 4.2, 2.1), t.cutout(0.55));
}

void drawZanthRead(QPainter& painter, const ZanthEmblemTone& t) {
    const Art art(painter, t);
    QPainterPath left;
    left.moveTo(48, 30);
    left.cubicTo(41, 25.5, 31, 25, 22, 27);
    left.lineTo(22, 71);
    left.cubicTo(31, 69, 41, 69.5, 48, 74);
    left.closeSubpath();
    art.fill(left, t.primary());
    art.stroke(line({28, 38}, {42, 39.5}), t.cutout(0.9), 2.8);
    art.stroke(line({28, 47}, {42, 48.5}), t.cutout(0.75), 2.8);
    art.stroke(line({28, 56}, {38, 57}), t.cutout(0.6), 2.8);
    // Mirror image of the left page about x = 50 (48 becomes 52, 22 becomes 78), with a 4 unit
    // gutter between them. A change to one outline needs the same change in the other.
    QPainterPath right;
    right.moveTo(52, 30);
    right.cubicTo(59, 25.5, 69, 25, 78, 27);
    right.lineTo(78, 71);
    right.cubicTo(69, 69, 59, 69.5, 52, 74);
    right.closeSubpath();
    art.fill(right, t.mid());
    art.fill(polygon({{63, 26.5}, {70.5, 26}, {70.5, 46}, {66.75, 42}, {63, 46}}), t.primary());
}

void drawZanthMixer(QPainter& painter, const ZanthEmblemTone& t) {
    const Art art(painter, t);
    struct Fader {
        double x;
        // The y of the bar's top edge, so a smaller number is a higher setting: 36 gives a bar 42
        // units tall, ending at the track's foot, y = 78.
        double level;
        ZanthFlatPaint fill;
    };
    const Fader faders[] = {{27, 50, t.accent()}, {46, 36, t.primaryAlpha(0.8)}, {65, 58, t.accent()}};
    for (const Fader& f : faders) art.fill(roundedRect(f.x, 22, 8, 56, 4), t.primaryAlpha(0.24));
    for (const Fader& f : faders) art.fill(roundedRect(f.x, f.level, 8, 78 - f.level, 4), f.fill);
    // The knob is centred on the level (4.5 above and below) and overhangs the 8 unit track by 4
    // on both sides.
    for (const Fader& f : faders) art.fill(roundedRect(f.x - 4, f.level - 4.5, 16, 9, 4.5), t.primary());
}

void drawZanthMusic(QPainter& painter, const ZanthEmblemTone& t) {
    const Art art(painter, t);
    art.stroke(line({40, 33}, {40, 64}), t.primary(), 4);
    art.stroke(line({68, 26}, {68, 57}), t.primary(), 4);
    art.fill(polygon({{38, 26}, {70, 19}, {70, 29}, {38, 36}}), t.accent());
    for (const QPointF head : {QPointF(33, 66), QPointF(61, 59)}) {
        // Each head is drawn around the origin so that it tilts about its own centre. Without the
        // restore, the second translate and rotate would add to the first.
        painter.save();
        painter.translate(head);
        painter.rotate(-20);
        art.fill(ellipse(-8.5, -6.3, 17, 12.6), t.primary());
        painter.restore();
    }
}

void drawZanthVoice(QPainter& painter, const ZanthEmblemTone& t) {
    const Art art(painter, t);
    art.fill(roundedRect(40, 20, 20, 35, 10), t.primary());
    art.stroke(arc(50, 42, 17, radians(0), radians(180)), t.mid(), 3.6);
    // Starts at y = 59, the cradle's centre 42 plus its radius 17, so the stem meets the arc.
    art.stroke(line({50, 59}, {50, 72}), t.mid(), 3.6);
    art.stroke(line({40, 74}, {60, 74}), t.mid(), 3.6);
    art.fill(roundedRect(23, 34, 4.4, 16, 2.2), t.accent());
    art.fill(roundedRect(72.6, 34, 4.4, 16, 2.2), t.accent());
}

void drawZanthWave(QPainter& painter, const ZanthEmblemTone& t) {
    const Art art(painter, t);
    struct Bar {
        // The bar's centre line, not its left edge; the bars stand 8.5 units apart.
        double x;
        double h;
        bool primary;
    };
    static constexpr Bar bars[] = {{24, 18, false}, {32.5, 32, true},  {41, 46, true}, {49.5, 38, false},
                                   {58, 50, true},  {66.5, 28, false}, {75, 16, false}};
    for (const Bar& bar : bars) {
        // Keeps the corner radius within half the height. It would matter only for bars shorter
        // than 5.2; the shortest here is 16, so all get 2.6.
        const double r = std::min(2.6, bar.h / 2);
        art.fill(roundedRect(bar.x - 2.6, 50 - bar.h / 2, 5.2, bar.h, r), bar.primary ? t.primary() : t.mid());
    }
    art.fill(roundedRect(48.1, 21, 2.8, 58, 1.4), art.glass() ? t.primary() : t.accent());
}

void drawZanthCanvas(QPainter& painter, const ZanthEmblemTone& t) {
    const Art art(painter, t);
    // Joins the two control points of the curve below, and the squares at the end are centred on
    // the same points (29 + 4 = 33, 33 + 4 = 37). Moving a control point means changing all three.
    art.stroke(line({33, 37}, {67, 63}), t.mid(), 2);
    QPainterPath curve;
    curve.moveTo(24, 68);
    curve.cubicTo(33, 37, 67, 63, 76, 32);
    art.stroke(curve, t.primary(), 5.5);
    art.fill(circle(24, 68, 5), t.accent());
    art.fill(circle(76, 32, 5), t.accent());
    art.fill(roundedRect(29, 33, 8, 8, 1.8), t.primary());
    art.fill(roundedRect(63, 59, 8, 8, 1.8), t.primary());
}

void drawZanthDesign(QPainter& painter, const ZanthEmblemTone& t) {
    const Art art(painter, t);
    art.fill(roundedRect(22, 22, 26, 26, 6), t.mid());
    art.fill(roundedRect(22, 52, 26, 26, 6), t.mid());
    art.fill(roundedRect(52, 22, 26, 26, 6), t.accent());
    painter.save();
    painter.translate(50, 50);
    painter.rotate(-45);
    // Two units larger than the ruler on every side, so a cutout border parts it from the tiles
    // beneath.
    art.fill(roundedRect(-34, -9.5, 68, 19, 5), t.cutout(1));
    art.fill(roundedRect(-32, -7.5, 64, 15, 3.5), t.primary());
    for (int i = -2; i <= 2; ++i) {
        const double x = 10.0 * i;
        // Even steps get a 6 unit tick, odd ones 4. For negative odd i the remainder is -1, which
        // still counts as not even.
        art.stroke(line({x, -7.5}, {x, i % 2 == 0 ? -1.5 : -3.5}), t.cutout(1), 2);
    }
    painter.restore();
}

void drawZanthPhoto(QPainter& painter, const ZanthEmblemTone& t) {
    const Art art(painter, t);
    // Painted before the body, which covers its lowest 3 units (29 to 32) and so leaves no gap
    // between them.
    art.fill(roundedRect(35, 23, 20, 9, 3.5), t.mid());
    art.fill(roundedRect(22, 29, 56, 46, 9), t.primary());
    art.fill(circle(50, 53, 15.5), t.cutout(1));
    art.fill(circle(50, 53, 12), t.primary());
    art.fill(circle(50, 53, 5), t.onPrimaryAccent());
    art.fill(circle(69, 38, 3.2), t.onPrimaryAccent());
}

}  // namespace zanth::ZanthEmblemArtworkMedia
