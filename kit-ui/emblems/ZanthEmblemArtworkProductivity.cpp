/*
 * Paints the productivity emblems. The one entry point, draw, turns away identities of other
 * families, builds a single Art from the painter and tone, and hands it to the helper chosen by a
 * switch. A helper reads its paints from art.tone() and stacks shapes back to front at fixed
 * coordinates, so reordering its calls changes what is hidden. The helpers share no state but the
 * Art and its painter, and the one that changes the painter's transform puts it back.
 */
#include <QPainter>

#include "kit-ui/emblems/EmblemShapes.h"
#include "kit-ui/emblems/ZanthEmblemArtwork.h"
#include "kit-ui/emblems/ZanthEmblemTone.h"

namespace zanth::ZanthEmblemArtworkProductivity {
namespace {

using namespace emblem;
using Id = ZanthAppIdentity;

void drawZanthDesk(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    // The tiles keep 4 units between them: the upper row splits at 56 and 60, the lower at 40 and
    // 44, and the rows at 48 and 52. The short bars lie on tiles and so follow them.
    art.fill(roundedRect(22, 24, 34, 24, 6), t.primary());
    art.fill(roundedRect(28, 31, 16, 4, 2), t.cutout(0.9));
    art.fill(roundedRect(60, 24, 18, 24, 6), t.accent());
    art.fill(roundedRect(22, 52, 18, 24, 6), t.mid());
    art.fill(roundedRect(44, 52, 34, 24, 6), t.mid());
    art.fill(roundedRect(50, 62, 18, 4, 2), t.cutout(0.7));
}

void drawSnipwright(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(roundedRect(22, 32, 30, 44, 6), t.mid());
    // Covers all but the left 10 units of the card behind it (22 to 32); both end at y = 76.
    art.fill(roundedRect(32, 26, 32, 50, 7), t.primary());
    art.fill(roundedRect(38, 46, 20, 4, 2), t.cutout(0.9));
    art.fill(roundedRect(38, 55, 14, 4, 2), t.cutout(0.7));
    art.fill(roundedRect(58, 20, 20, 20, 5.5), t.accent());
    art.stroke(line({63.5, 30}, {72.5, 30}), t.cutout(1), 2.6);
    art.stroke(polyline({{68.5, 26}, {72.5, 30}, {68.5, 34}}), t.cutout(1), 2.6);
}

void drawTagscour(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(circle(50, 50, 21), t.soft());
    art.stroke(circle(50, 50, 21), t.primary(), 4);
    art.fill(circle(50, 50, 11), t.mid());
    art.fill(circle(50, 50, 5), t.primary());
    // The same line is stroked twice, wide and then narrow. The first pass leaves (10 - 4) / 2 = 3
    // units of cutout on either side of the second, which parts the slash from the rings; swapped,
    // it would cover the slash.
    art.stroke(line({27, 73}, {73, 27}), t.cutout(0.95), 10);
    art.stroke(line({27, 73}, {73, 27}), t.primary(), 4);
}

void drawNeatbench(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    // The slabs widen downwards by 6 units at both ends (32, 44, 56) while staying centred on x =
    // 50, with 4 units between them.
    art.fill(roundedRect(34, 23, 32, 13, 4.5), t.primaryAlpha(0.28));
    art.fill(roundedRect(28, 40, 44, 15, 5), t.mid());
    art.fill(roundedRect(22, 59, 56, 18, 6), t.primary());
    art.fill(roundedRect(41, 66, 18, 4.4, 2.2), t.onPrimaryAccent());
}

void drawMonikerly(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    // Kept as one path so that the fill and the outline cannot drift apart. The text bar and the
    // caret inside are both centred on its middle line, y = 34.
    const QPainterPath field = roundedRect(22, 23, 56, 22, 7);
    art.fill(field, t.soft());
    art.stroke(field, t.primary(), 2.6);
    art.fill(roundedRect(29, 31.5, 22, 5, 2.5), t.primary());
    art.fill(roundedRect(55, 28.5, 3.2, 11, 1.6), t.accent());
    art.fill(roundedRect(22, 52, 56, 10, 5), t.primary());
    art.fill(roundedRect(22, 67, 40, 10, 5), t.mid());
    art.fill(roundedRect(66, 67, 12, 10, 5), t.accent());
}

void drawStashrail(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(roundedRect(36, 21, 28, 13, 4.5), t.mid());
    // Left open on purpose of shape: closing the path would stroke a lid from (76, 48) to (24,
    // 48), straight across the arrow.
    QPainterPath tray;
    tray.moveTo(24, 48);
    tray.lineTo(24, 66);
    tray.quadTo(24, 75, 33, 75);
    tray.lineTo(67, 75);
    tray.quadTo(76, 75, 76, 66);
    tray.lineTo(76, 48);
    art.stroke(tray, t.primary(), 5);
    // Shaft and head share this paint and also the point (50, 64), where the head's two strokes
    // meet the shaft's end.
    const ZanthFlatPaint arrow = art.glass() ? t.primary() : t.accent();
    art.stroke(line({50, 39}, {50, 64}), arrow, 4.6);
    art.stroke(polyline({{42, 56}, {50, 64}, {58, 56}}), arrow, 4.6);
}

void drawZanthLaunch(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    // Left and top edges of the corner tiles. With a side of 18 their centres fall on 30 and 70,
    // evenly placed about the middle tile's centre at 50.
    for (double x : {21.0, 61.0}) {
        for (double y : {21.0, 61.0}) art.stroke(roundedRect(x, y, 18, 18, 5), t.primary(), 3.4);
    }
    const QPainterPath centre = roundedRect(40, 40, 20, 20, 5.5);
    art.fill(centre, art.glass() ? t.mid() : t.accent());
    art.stroke(centre, t.primary(), 3.4);
}

void drawZanthClip(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(roundedRect(25, 25, 50, 54, 8), t.primary());
    // The clasp's outline grown by 2 units on every side, its radius too (5.5 to 7.5). It goes
    // after the board and before the clasp, so that it lies between the two; resize it along with
    // the clasp.
    art.halo(roundedRect(35, 17, 30, 15, 7.5));
    art.fill(roundedRect(37, 19, 26, 11, 5.5), t.accent());
    art.fill(roundedRect(44.5, 22.7, 11, 3.6, 1.8), t.cutout(1));
    art.fill(roundedRect(32, 42, 36, 4.4, 2.2), t.cutout(0.9));
    art.fill(roundedRect(32, 53, 27, 4.4, 2.2), t.cutout(0.75));
    art.fill(roundedRect(32, 64, 18, 4.4, 2.2), t.cutout(0.6));
}

void drawZanthPad(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(roundedRect(24, 21, 52, 58, 8), t.primary());
    art.fill(roundedRect(31, 28, 38, 18, 4), t.onPrimaryAccent());
    // The bullet is centred on y = 56 and the bar beside it on 56.1, so they line up; the second
    // row repeats this 11 units lower.
    art.fill(circle(33.5, 56, 2.8), t.cutout(0.9));
    art.fill(roundedRect(40, 54, 29, 4.2, 2.1), t.cutout(0.9));
    art.fill(circle(33.5, 67, 2.8), t.cutout(0.7));
    art.fill(roundedRect(40, 65, 21, 4.2, 2.1), t.cutout(0.7));
}

void drawZanthNotePlus(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(roundedRect(22, 21, 46, 54, 8), t.primary());
    art.fill(roundedRect(29, 31, 32, 4.2, 2.1), t.cutout(0.9));
    art.fill(roundedRect(29, 40.5, 26, 4.2, 2.1), t.cutout(0.75));
    art.fill(roundedRect(29, 50, 18, 4.2, 2.1), t.cutout(0.6));
    // Two units larger than the badge all round, and drawn before it. The badge's centre is (67,
    // 67), which is also where the two strokes of the plus cross.
    art.halo(roundedRect(54, 54, 26, 26, 8));
    art.fill(roundedRect(56, 56, 22, 22, 6), t.accent());
    art.stroke(line({67, 61.5}, {67, 72.5}), t.cutout(1), 3.2);
    art.stroke(line({61.5, 67}, {72.5, 67}), t.cutout(1), 3.2);
}

void drawZanthFind(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(circle(45, 45, 18), t.soft());
    art.stroke(circle(45, 45, 18), t.primary(), 5);
    art.stroke(arc(45, 45, 11, radians(195), radians(265)), t.accent(), 3.2);
    // The start point lies about 19.8 units from the lens centre, inside the ring's stroke (15.5
    // to 20.5), so the handle joins the ring without running into the lens.
    art.stroke(line({59, 59}, {73, 73}), t.primary(), 9);
}

void drawZanthFlow(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    QPainterPath upper;
    upper.moveTo(30, 50);
    // The first control point has the same y as the start, so the branch leaves level before it
    // bends. The lower branch is this one mirrored about y = 50, with 30 becoming 70.
    upper.cubicTo(50, 50, 48, 30, 70, 30);
    QPainterPath lower;
    lower.moveTo(30, 50);
    lower.cubicTo(50, 50, 48, 70, 70, 70);
    art.stroke(upper, t.mid(), 4);
    art.stroke(lower, t.mid(), 4);
    // The nodes come after the branches to cover their ends; this one, centred on x = 29 with
    // radius 8, hides the shared start at x = 30.
    art.fill(circle(29, 50, 8), t.primary());
    art.fill(circle(70, 30, 8), t.accent());
    art.fill(circle(70, 70, 8), t.primary());
}

void drawZanthStage(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(roundedRect(22, 23, 27, 54, 7), t.primary());
    art.fill(roundedRect(53, 23, 25, 25, 7), t.accent());
    art.fill(roundedRect(53, 52, 25, 25, 7), t.mid());
}

void drawZanthTab(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    // Each sheet lies 7 units left of and 9 below the one behind it, and they are painted from the
    // rearmost to the front one.
    art.fill(roundedRect(36, 20, 42, 30, 7), t.primaryAlpha(0.26));
    art.fill(roundedRect(29, 29, 42, 32, 7), t.mid());
    art.fill(roundedRect(22, 38, 44, 39, 7), t.primary());
    art.fill(roundedRect(28, 45, 20, 5, 2.5), t.onPrimaryAccent());
    art.fill(roundedRect(28, 56, 30, 4.2, 2.1), t.cutout(0.75));
}

void drawZanthPop(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(roundedRect(20, 25, 60, 23, 11.5), t.primary());
    art.fill(circle(36, 36.5, 3.6), t.cutout(1));
    art.fill(circle(50, 36.5, 3.6), t.onPrimaryAccent());
    art.fill(circle(64, 36.5, 3.6), t.cutout(1));
    // The tail starts at y = 46, 2 units above the pill's lower edge at 48, and uses the pill's
    // paint, so no seam shows between them.
    art.fill(polygon({{43, 46}, {57, 46}, {50, 54}}), t.primary());
    art.fill(roundedRect(24, 61, 52, 6, 3), t.mid());
    art.fill(roundedRect(24, 71, 28, 6, 3), t.accent());
}

void drawZanthNotch(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    const QPainterPath screen = roundedRect(22, 23, 56, 54, 9);
    art.fill(screen, t.soft());
    art.stroke(screen, t.primary(), 3);
    // Begins at 21.5, the outer edge of the frame's stroke (23 minus half of 3), so the two tops
    // are flush.
    art.fill(roundedRect(36, 21.5, 28, 12.5, 5), t.primary());
    art.fill(roundedRect(41, 26.3, 11, 2.8, 1.4), t.cutout(0.9));
    art.fill(circle(57.5, 27.7, 2.3), t.onPrimaryAccent());
    art.fill(roundedRect(32, 63, 36, 5, 2.5), t.mid());
}

void drawZanthFocus(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(roundedRect(43, 18, 14, 5.5, 2.75), t.primary());
    art.fill(circle(50, 54, 23), t.soft());
    art.stroke(circle(50, 54, 23), t.mid(), 3.6);
    // Lies exactly on the ring, with the same centre, radius and width, and covers 165 degrees of
    // it, from -90 to 75. It has to follow the full ring or it would be hidden.
    art.stroke(arc(50, 54, 23, radians(-90), radians(75)), art.glass() ? t.primary() : t.accent(), 3.6);
    art.stroke(line({50, 54}, {50, 38}), t.primary(), 3.4);
    art.stroke(line({50, 54}, {60, 60}), t.primary(), 3.4);
    // Painted last to cover the point where both hands start.
    art.fill(circle(50, 54, 3.8), t.accent());
}

void drawZanthTask(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(roundedRect(31, 20, 46, 44, 8), t.mid());
    // Parts the front card from the one behind: the card's outline plus 2 units on every side,
    // radius included. The round badge below follows the same rule, 13.5 against 11.5.
    art.halo(roundedRect(20, 28, 50, 50, 10));
    art.fill(roundedRect(22, 30, 46, 46, 8), t.primary());
    struct Row {
        // The row's middle line; the bullet is centred on it and the 4.2 unit bar starts 2.1 above
        // it.
        double y;
        double length;
        double strength;
    };
    // Marks the top row, whose bullet takes the accent made for primary ground. The other bullets
    // use their row's strength, as the bars do.
    bool first = true;
    for (const Row row : {Row{41, 22, 0.9}, Row{52, 18, 0.75}, Row{63, 13, 0.6}}) {
        art.fill(circle(30.5, row.y, 3), first ? t.onPrimaryAccent() : t.cutout(row.strength));
        art.fill(roundedRect(37, row.y - 2.1, row.length, 4.2, 2.1), t.cutout(row.strength));
        first = false;
    }
    art.halo(circle(70, 70, 13.5));
    art.fill(circle(70, 70, 11.5), t.accent());
    art.stroke(polyline({{64.5, 70.5}, {68.5, 74.5}, {75.5, 66.5}}), t.cutout(1), 3);
}

void drawZanthWake(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    for (double x : {35.0, 45.0, 55.0}) {
        QPainterPath steam;
        steam.moveTo(x, 36);
        // The control points pull 4 units left and then 4 right while both ends keep the same x,
        // which gives an S bend. The lower end stays 6 units above the cup's rim at y = 42.
        steam.cubicTo(x - 4, 31, x + 4, 27, x, 21);
        art.stroke(steam, t.accent(), 3);
    }
    // The cup is symmetrical about x = 45, not 50, like the three wisps above it; this leaves room
    // on the right for the handle, which reaches 66 + 7.5 = 73.5 before its stroke width.
    QPainterPath cup;
    cup.moveTo(24, 42);
    cup.lineTo(66, 42);
    cup.lineTo(64, 61);
    cup.cubicTo(63.3, 67.5, 58.5, 72, 52, 72);
    cup.lineTo(38, 72);
    cup.cubicTo(31.5, 72, 26.7, 67.5, 26, 61);
    cup.closeSubpath();
    art.fill(cup, t.primary());
    art.stroke(arc(66, 52, 7.5, radians(-90), radians(90)), t.primary(), 4);
    art.fill(roundedRect(20, 74, 54, 5, 2.5), t.mid());
}

void drawZanthTweak(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(roundedRect(22, 25, 56, 21, 10.5), t.primary());
    // The knob sits on the centre of the pill's rounded end: 78 - 10.5 = 67.5 across and 25 + 10.5
    // = 35.5 down, leaving a 3 unit margin. The lower knob does the same at the left end, 22 +
    // 10.5 = 32.5.
    art.fill(circle(67.5, 35.5, 7.5), t.cutout(1));
    art.fill(circle(67.5, 35.5, 3.4), t.accent());
    art.fill(roundedRect(22, 54, 56, 21, 10.5), t.primaryAlpha(0.32));
    art.fill(circle(32.5, 64.5, 7.5), t.cutout(1));
}

void drawZanthTools(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.stroke(line({29, 29}, {72, 72}), t.accent(), 7);
    // Parts the two crossing tools: this wide stroke covers the first where they meet, and the 6.5
    // unit handle painted next leaves 2.75 units of it on either side. Both strokes and the head's
    // centre lie on the diagonal where x + y = 100.
    art.stroke(line({34, 66}, {58, 42}), t.cutout(1), 12);
    art.stroke(line({29, 71}, {60, 40}), t.primary(), 6.5);
    art.fill(circle(67, 33, 10.5), t.primary());
    QPainter& painter = art.painter();
    // Moves the origin to the head's centre and turns it to the handle's direction, so the slot
    // can be given as an upright box. It runs from -1 to 12, past the head's radius of 10.5, and
    // so opens at the rim. The restore keeps this transform from reaching later drawing.
    painter.save();
    painter.translate(67, 33);
    painter.rotate(-45);
    art.fill(roundedRect(-1, -3.6, 13, 7.2, 2), t.cutout(1));
    painter.restore();
}

void drawZanthUpdate(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.stroke(arc(50, 50, 24, radians(-10), radians(300)), t.primary(), 5);
    // The head's angle, in degrees, must match the arc's end above. The arc sweeps 310 degrees,
    // leaving a gap of 50 for the head to point into.
    art.fill(arcArrowHead(50, 50, 24, 300, 6), t.primary());
    art.stroke(line({50, 61}, {50, 39}), t.accent(), 5);
    art.stroke(polyline({{42, 47}, {50, 39}, {58, 47}}), t.accent(), 5);
}

void drawZanthZip(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(roundedRect(22, 23, 56, 16, 5.5), t.primary());
    art.fill(roundedRect(22, 42, 56, 16, 5.5), t.mid());
    art.fill(roundedRect(22, 61, 56, 16, 5.5), t.primary());
    // Set between the bands and the strip, 2 units wider than the strip on every side. The strip
    // is centred on x = 50 and stands out 3 units above and below the stack (20 to 80 against 23
    // to 77).
    art.halo(roundedRect(41, 18, 18, 64, 6));
    art.fill(roundedRect(43, 20, 14, 60, 4.5), t.accent());
    art.fill(roundedRect(46.5, 47, 7, 14, 3.5), t.cutout(1));
}

void drawZanthMind(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    const double angles[] = {-90, -30, 30, 90, 150, 210};
    // All spokes go first, so that the outer nodes and the hub cover their ends.
    for (double a : angles) art.stroke(line({50, 50}, polar(50, 50, 23.5, a)), t.mid(), 3);
    // Flips after each node, so the paints alternate around the ring: primary at -90, 30 and 150
    // degrees, accent at -30, 90 and 210. An odd number of angles would put two primary nodes side
    // by side.
    bool primary = true;
    for (double a : angles) {
        const QPointF node = polar(50, 50, 23.5, a);
        art.fill(circle(node.x(), node.y(), 5.5), primary ? t.primary() : t.accent());
        primary = !primary;
    }
    art.fill(circle(50, 50, 9), t.primary());
    art.fill(circle(50, 50, 3.8), t.cutout(1));
}

void drawZanthMail(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(roundedRect(30, 24, 40, 20, 5), art.glass() ? t.mid() : t.accent());
    // Not an even margin: it exceeds the envelope by 2 units at the top and 1 at each side, and by
    // nothing at the foot, where both end at y = 74. It lies over the sheet behind, whose top 8
    // units stay clear of it.
    art.halo(roundedRect(21, 32, 58, 42, 8.5));
    art.fill(roundedRect(22, 34, 56, 40, 8), t.primary());
    art.stroke(polyline({{26, 39}, {50, 56}, {74, 39}}), t.cutout(1), 3.6);
}

void drawZanthSheet(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    // Gutters of 4 units separate the header, the rows and the two columns (48 to 52), and the
    // header spans both columns.
    art.fill(roundedRect(22, 22, 56, 13, 5), t.primary());
    art.fill(roundedRect(22, 39, 26, 18, 5), t.mid());
    art.fill(roundedRect(52, 39, 26, 18, 5), t.accent());
    art.fill(roundedRect(22, 61, 26, 17, 5), t.primaryAlpha(0.28));
    art.fill(roundedRect(52, 61, 26, 17, 5), t.mid());
}

void drawZanthFinder(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(roundedRect(22, 21, 22, 10, 4), t.mid());
    // Overlaps the tab above by 5 units (26 to 31) in the same paint, so the two join into one
    // folder-like outline.
    art.fill(roundedRect(22, 26, 56, 11, 5), t.mid());
    art.fill(roundedRect(22, 40, 20, 37, 6), t.primary());
    art.fill(roundedRect(45, 40, 33, 37, 6), t.primaryAlpha(0.75));
    art.fill(roundedRect(50, 48, 22, 4.4, 2.2), t.onPrimaryAccent());
    art.fill(roundedRect(50, 57, 15, 4.4, 2.2), t.cutout(0.75));
}

}  // namespace

// Answers whether the identity belongs to this family. The family is checked before the Art is
// built, so a false answer leaves the painter untouched and the caller can try another group.
bool draw(ZanthAppIdentity app, QPainter& painter, const ZanthEmblemTone& tone) {
    if (app.family() != ZanthAppFamily::productivity) return false;
    const Art art(painter, tone);
    switch (app) {
        case Id::zanthDesk: drawZanthDesk(art); break;
        case Id::snipwright: drawSnipwright(art); break;
        case Id::tagscour: drawTagscour(art); break;
        case Id::neatbench: drawNeatbench(art); break;
        case Id::monikerly: drawMonikerly(art); break;
        case Id::stashrail: drawStashrail(art); break;
        case Id::zanthLaunch: drawZanthLaunch(art); break;
        case Id::zanthClip: drawZanthClip(art); break;
        case Id::zanthPad: drawZanthPad(art); break;
        case Id::zanthNotePlus: drawZanthNotePlus(art); break;
        case Id::zanthFind: drawZanthFind(art); break;
        case Id::zanthFlow: drawZanthFlow(art); break;
        case Id::zanthStage: drawZanthStage(art); break;
        case Id::zanthTab: drawZanthTab(art); break;
        case Id::zanthPop: drawZanthPop(art); break;
        case Id::zanthNotch: drawZanthNotch(art); break;
        case Id::zanthFocus: drawZanthFocus(art); break;
        case Id::zanthTask: drawZanthTask(art); break;
        case Id::zanthWake: drawZanthWake(art); break;
        case Id::zanthTweak: drawZanthTweak(art); break;
        case Id::zanthTools: drawZanthTools(art); break;
        case Id::zanthUpdate: drawZanthUpdate(art); break;
        case Id::zanthZip: drawZanthZip(art); break;
        case Id::zanthMind: drawZanthMind(art); break;
        case Id::zanthMail: drawZanthMail(art); break;
        case Id::zanthSheet: drawZanthSheet(art); break;
        case Id::zanthFinder: drawZanthFinder(art); break;
        // All 27 productivity identities have a case above. An enumerator added before zanthView
        // also counts as productivity and needs its own case; otherwise it would land here, draw
        // nothing and still be answered with true.
        default: break;
    }
    return true;
}

}  // namespace zanth::ZanthEmblemArtworkProductivity
