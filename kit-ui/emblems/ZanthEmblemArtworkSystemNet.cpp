/*
 * Draws the emblems of the systemNet family as layered flat shapes in a 100 by 100 art space.
 * draw() is the one way in: it turns other families away, wraps painter and tone in an Art, and
 * switches to the function for the identity. Those functions take their paints from the tone, so
 * one geometry serves both white glass and flat colour. Statement order is stacking order: later
 * shapes cover earlier ones, and a cut-out on glass erases what is already there, so a detail
 * meant to show inside a hole is painted after the hole.
 */
#include <cmath>

#include <QPainter>
#include <QPainterPathStroker>

#include "kit-ui/emblems/EmblemShapes.h"
#include "kit-ui/emblems/ZanthEmblemArtwork.h"
#include "kit-ui/emblems/ZanthEmblemTone.h"
#include "kit-ui/emblems/ZanthFlatDraw.h"

namespace zanth::ZanthEmblemArtworkSystemNet {
namespace {

using namespace emblem;
using Id = ZanthAppIdentity;

// An arrow along a straight shaft from `from` to the tip `to`, with a chevron head.
void arrow(const Art& art, QPointF from, QPointF to, const ZanthFlatPaint& paint, double width, double head) {
    art.stroke(line(from, to), paint, width);
    QPointF d = to - from;
    const double length = std::hypot(d.x(), d.y());
    // Equal end points give no direction, and the division below would be by zero. The shaft
    // stroke has already been made by then.
    if (length <= 0) return;
    d /= length;
    // Both barbs go `head` back along the shaft and `head` sideways, so they stand at 45 degrees
    // to it. From (35, 38) to (63, 38) with head 5.5, d is (1, 0), n is (0, 1) and the barbs end
    // at (57.5, 43.5) and (57.5, 32.5).
    const QPointF n(-d.y(), d.x());
    art.stroke(polyline({to - d * head + n * head, to, to - d * head - n * head}), paint, width);
}

void drawZanthClean(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    // The primary arc covers 292 degrees and the accent arc 35, leaving openings of 18 degrees
    // (232 to 250) and 15 degrees (285 to 300, the same direction as -60).
    art.stroke(arc(50, 50, 24, radians(-60), radians(232)), t.primary(), 5);
    art.stroke(arc(50, 50, 24, radians(250), radians(285)), t.accent(), 5);
    art.fill(polygon({{50, 35}, {65, 50}, {50, 65}, {35, 50}}), t.primary());
    art.fill(polygon({{50, 44}, {56, 50}, {50, 56}, {44, 50}}), t.cutout(1));
}

void drawZanthRAM(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    // The pins reach 2 units under the body, whose sides are at x 28 and 72, so no seam shows.
    // They come first because their inner ends would otherwise lie on top of it.
    for (double y : {38.0, 50.0, 62.0}) {
        art.stroke(line({21, y}, {30, y}), t.mid(), 4);
        art.stroke(line({70, y}, {79, y}), t.mid(), 4);
    }
    art.fill(roundedRect(28, 24, 44, 52, 7), t.primary());
    art.fill(roundedRect(39, 39, 22, 22, 4), t.onPrimaryAccent());
}

void drawZanthPulse(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(circle(50, 50, 26), t.soft());
    art.stroke(circle(50, 50, 26), t.primary(), 3.5);
    art.stroke(polyline({{29, 52}, {38, 52}, {43, 43}, {50, 63}, {56, 35}, {62, 52}, {71, 52}}), t.primary(), 3.6);
    // Sits on the peak of the trace, its fifth point; the two have to move together.
    art.fill(circle(56, 35, 4.2), t.accent());
}

void drawZanthKill(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    QPainterPath octagon;
    for (int i = 0; i < 8; ++i) {
        // Starting at 22.5 degrees puts the vertices on either side of each axis, so the octagon
        // stands on a flat edge and not on a corner.
        const QPointF p = polar(50, 50, 29, 22.5 + 45.0 * i);
        if (i == 0)
            octagon.moveTo(p);
        else
            octagon.lineTo(p);
    }
    octagon.closeSubpath();
    art.fill(octagon, t.primary());
    // Full strength keeps the crossing even. At strength 0.6 the bars would leave 0.4 of the
    // octagon, but 0.16 where the second one erases again.
    art.stroke(line({40, 40}, {60, 60}), t.cutout(1), 5.6);
    art.stroke(line({60, 40}, {40, 60}), t.cutout(1), 5.6);
}

void drawZanthVolt(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    const QPainterPath body = roundedRect(21, 32, 51, 36, 8);
    art.fill(body, t.soft());
    art.stroke(body, t.primary(), 3.5);
    // The body's outline is 3.5 wide on the edge at x 72 and so reaches 73.75, which joins it to
    // this terminal starting at 73.
    art.fill(roundedRect(73, 43, 6, 14, 3), t.primary());
    // The glass accent is white at 0.72, so the primary at 0.98 gives the bolt more contrast
    // there; a flat tone has a separate accent colour for it.
    art.fill(polygon({{50, 35}, {37, 52.5}, {46, 52.5}, {42, 65}, {57, 47}, {48, 47}, {52, 35}}),
             art.glass() ? t.primary() : t.accent());
}

void drawZanthDisplay(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(roundedRect(35, 21, 43, 30, 6), t.mid());
    // The halo is the front panel grown by 2 on each side, corner radius included, and goes
    // between the back and front panels. Resizing the front panel means resizing this too.
    art.halo(roundedRect(20, 31, 50, 37, 8));
    art.fill(roundedRect(22, 33, 46, 33, 6), t.primary());
    art.stroke(circle(45, 49.5, 7.5), t.cutout(1), 2.8);
    art.fill(circle(45, 49.5, 3.2), t.accent());
    art.fill(roundedRect(32, 71, 26, 5, 2.5), t.primaryAlpha(0.8));
}

void drawZanthInput(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(roundedRect(22, 26, 28, 48, 14), t.primary());
    // On glass 0.5 becomes an erasing strength of 0.575, so these seams stay fainter than the pill
    // below, which erases 0.86.
    art.stroke(line({23, 47}, {49, 47}), t.cutout(0.5), 2);
    art.stroke(line({36, 27}, {36, 47}), t.cutout(0.5), 2);
    art.fill(roundedRect(33.5, 33, 5, 10, 2.5), t.onPrimaryAccent());
    art.stroke(arc(36, 50, 23, radians(-35), radians(35)), t.accent(), 3.5);
    art.stroke(arc(36, 50, 33, radians(-32), radians(32)), t.mid(), 3.5);
}

void drawZanthAgentBrowser(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    // Four tiles of 26 with a gap of 4 fill 22 to 78 and so stay centred on 50.
    art.fill(roundedRect(22, 22, 26, 26, 6.5), t.primary());
    art.fill(roundedRect(27.5, 28, 15, 4.2, 2.1), t.cutout(0.9));
    art.fill(roundedRect(52, 22, 26, 26, 6.5), t.primaryAlpha(0.36));
    art.fill(roundedRect(22, 52, 26, 26, 6.5), t.primaryAlpha(0.36));
    art.fill(roundedRect(52, 52, 26, 26, 6.5), t.accentAlpha(0.95));
    art.fill(circle(65, 65, 4.6), t.cutout(0.65));
}

void drawZanthRemote(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    ZanthFlatDraw::displayFrame(art.painter(), t);
    arrow(art, {35, 38}, {63, 38}, t.primary(), 3.6, 5.5);
    // Runs right to left: arrow() takes the head's direction from the order of the end points, so
    // swapping them turns it round.
    arrow(art, {65, 51}, {37, 51}, t.accent(), 3.6, 5.5);
}

void drawZanthLink(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(roundedRect(21, 26, 23, 48, 7), t.primary());
    art.fill(roundedRect(27.5, 31, 10, 3.4, 1.7), t.cutout(0.9));
    // Both arcs share a centre 1 unit outside the left panel's edge at x 44. The outer one reaches
    // 45 + 12.5 + 1.6 = 59.1, short of the right panel at 62.
    art.stroke(arc(45, 50, 6.5, radians(-50), radians(50)), t.accent(), 3.2);
    art.stroke(arc(45, 50, 12.5, radians(-45), radians(45)), t.accent(), 3.2);
    art.fill(roundedRect(62, 32, 17, 36, 6), t.mid());
}

void drawZanthBeam(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    // The three quarter arcs and the dot share the centre (28, 72); the radii step by 13.5 and 14
    // so that the bands look evenly spaced.
    art.stroke(arc(28, 72, 44, radians(-90), radians(0)), t.mid(), 5);
    art.stroke(arc(28, 72, 30, radians(-90), radians(0)), t.primary(), 5);
    art.stroke(arc(28, 72, 16.5, radians(-90), radians(0)), t.accent(), 5);
    art.fill(circle(28, 72, 5.5), t.primary());
}

void drawZanthNet(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.stroke(line({50, 44}, {50, 74}), t.primary(), 4.5);
    art.stroke(line({39, 76}, {61, 76}), t.primary(), 4.5);
    art.fill(circle(50, 40, 5.5), t.primary());
    // Left and right arcs mirror each other: 140 to 220 is 180 plus or minus 40, matching -40 to
    // 40. The outer pair does the same with 37.
    art.stroke(arc(50, 40, 12.5, radians(140), radians(220)), t.accent(), 3.6);
    art.stroke(arc(50, 40, 12.5, radians(-40), radians(40)), t.accent(), 3.6);
    art.stroke(arc(50, 40, 22, radians(143), radians(217)), t.mid(), 3.6);
    art.stroke(arc(50, 40, 22, radians(-37), radians(37)), t.mid(), 3.6);
}

void drawZanthDNS(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    ZanthFlatDraw::splitShield(art.painter(), t);
    art.stroke(line({37, 38}, {63, 38}), t.cutout(1), 2.6);
    art.fill(circle(37, 38, 4.2), t.cutout(1));
    art.fill(circle(63, 38, 4.2), t.cutout(1));
    art.fill(circle(50, 54, 7.5), t.cutout(1));
    // Painted after the hole of radius 7.5, leaving a ring of it visible. In the other order the
    // cut-out would erase this dot on glass.
    art.fill(circle(50, 54, 3.6), t.accent());
}

void drawZanthProxy(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(circle(46, 46, 23), t.soft());
    art.stroke(circle(46, 46, 23), t.primary(), 3.5);
    art.stroke(line({23, 46}, {69, 46}), t.primary(), 3);
    // The box is 46 high and centred on (46, 46), so the ellipse touches the circle at top and
    // bottom.
    art.stroke(ellipse(35, 23, 22, 46), t.primary(), 3);
    // Same centre as the accent diamond, (68, 68), with a half-diagonal of 13.5 against 11.
    art.halo(polygon({{68, 54.5}, {81.5, 68}, {68, 81.5}, {54.5, 68}}));
    art.fill(polygon({{68, 57}, {79, 68}, {68, 79}, {57, 68}}), t.accent());
    art.fill(circle(68, 68, 3.4), t.cutout(1));
}

void drawZanthTor(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(shieldOutline(), t.primary());
    // On glass this ring erases 0.805 and the inner one, 0.9 scaled to 1.035 and capped, erases
    // fully.
    art.stroke(circle(50, 47, 14), t.cutout(0.7), 3);
    art.stroke(circle(50, 47, 8), t.cutout(0.9), 3);
    art.fill(circle(50, 47, 3.6), t.onPrimaryAccent());
}

void drawFetchwell(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.stroke(polyline({{41, 27}, {50, 35}, {59, 27}}), t.accent(), 4.4);
    // Starts 1 unit above the accent chevron's tip and is drawn over it, so the two join without a
    // gap.
    art.stroke(line({50, 34}, {50, 59}), t.primary(), 5.5);
    art.stroke(polyline({{37, 49}, {50, 61.5}, {63, 49}}), t.primary(), 5.5);
    art.fill(roundedRect(25, 69, 50, 6.2, 3.1), t.mid());
}

void drawZanthTorrent(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(circle(50, 50, 26), t.soft());
    art.stroke(circle(50, 50, 26), t.primary(), 3.5);
    // The shafts stand 9 units either side of the centre and point opposite ways, which keeps each
    // head beside the other arrow's tail.
    arrow(art, {41, 34}, {41, 65}, t.primary(), 4.5, 6.5);
    arrow(art, {59, 66}, {59, 35}, t.accent(), 4.5, 6.5);
}

void drawZanthMan(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(polygon({{21, 47}, {78, 23}, {44, 57}}), t.primary());
    art.fill(polygon({{44, 57}, {78, 23}, {58, 73}}), t.mid());
    // Runs along the edge the two triangles share: its end points and that edge's all satisfy x +
    // y = 101. Moving a triangle corner means moving this fold as well.
    art.stroke(line({46, 55}, {74, 27}), t.cutout(0.9), 2);
    art.fill(roundedRect(22, 63, 13, 4, 2), t.accent());
    art.fill(roundedRect(27, 72, 11, 4, 2), t.accent());
}

void drawZanthTerm(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    // One path serves fill and outline, so the two cannot drift apart.
    const QPainterPath panel = roundedRect(22, 25, 56, 50, 9);
    art.fill(panel, t.soft());
    art.stroke(panel, t.stroke(), 3);
    art.stroke(polyline({{33, 40}, {42, 48.5}, {33, 57}}), t.primary(), 4.6);
    art.fill(roundedRect(48, 54.5, 17, 4.6, 2.3), t.accent());
}

void drawZanthDB(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    // The slabs are 16 high at a pitch of 20. Their details sit on the slab middles, y 30, 50 and
    // 70.
    art.fill(roundedRect(24, 22, 52, 16, 6), t.primary());
    art.fill(roundedRect(24, 42, 52, 16, 6), t.mid());
    art.fill(roundedRect(24, 62, 52, 16, 6), t.primary());
    art.fill(circle(33, 30, 3), t.cutout(1));
    art.fill(circle(33, 50, 3), t.cutout(1));
    art.fill(roundedRect(44, 67.8, 24, 4.4, 2.2), t.onPrimaryAccent());
}

void drawZanthServe(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    // Both arcs are centred on 270 degrees, by 50 and 48 to each side, and come before the slabs,
    // which start just below their centre.
    art.stroke(arc(50, 42, 11, radians(220), radians(320)), t.accent(), 3.4);
    art.stroke(arc(50, 42, 20, radians(222), radians(318)), t.mid(), 3.4);
    art.fill(roundedRect(22, 44, 56, 15, 5), t.primary());
    art.fill(roundedRect(22, 63, 56, 15, 5), t.mid());
    art.fill(circle(30, 51.5, 2.8), t.onPrimaryAccent());
    art.fill(circle(30, 70.5, 2.8), t.cutout(1));
    art.fill(roundedRect(38, 50, 30, 3.2, 1.6), t.cutout(0.75));
    art.fill(roundedRect(38, 69, 30, 3.2, 1.6), t.cutout(0.75));
}

void drawZanthPass(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    ZanthFlatDraw::splitShield(art.painter(), t);
    art.stroke(circle(50, 42, 7), t.cutout(1), 3.6);
    // The top edge at y 49 lies inside the ring's stroke, which reaches 42 + 7 + 1.8 = 50.8, so
    // ring and stem form one hole.
    art.fill(polygon({{47.6, 49}, {52.4, 49}, {54.2, 64}, {45.8, 64}}), t.cutout(1));
    art.fill(circle(50, 42, 3), t.accent());
}

void drawZanthContainer(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(polygon({{50, 21}, {75, 34.5}, {50, 48}, {25, 34.5}}), t.primary());
    // On glass the side faces are both white and differ by opacity alone, 0.65 against 0.38. A
    // flat tone sets them apart by colour.
    art.fill(polygon({{25, 37}, {48.6, 50}, {48.6, 78}, {25, 65}}), t.primaryAlpha(art.glass() ? 0.65 : 0.72));
    art.fill(polygon({{51.4, 50}, {75, 37}, {75, 65}, {51.4, 78}}),
             art.glass() ? t.primaryAlpha(0.38) : t.accentAlpha(0.92));
    // Falls 7.7 over 14 units, the slope of the right face's upper edge (13 over 23.6), so the
    // slats look as if they lie on that face.
    art.stroke(line({56, 56}, {70, 48.3}), t.cutout(0.9), 2.4);
    art.stroke(line({56, 64}, {70, 56.3}), t.cutout(0.9), 2.4);
}

void drawZanthDisk(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(roundedRect(22, 28, 56, 44, 8), t.primary());
    art.fill(polygon({{50, 35}, {58, 44}, {42, 44}}), t.cutout(1));
    art.fill(roundedRect(42, 47, 16, 3.2, 1.6), t.cutout(1));
    art.fill(roundedRect(29, 59, 30, 4.6, 2.3), t.onPrimaryAccent());
    art.fill(circle(68, 61.3, 3), t.cutout(1));
}

void drawZanthGit(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.stroke(line({36, 26}, {36, 74}), t.primary(), 5);
    QPainterPath branch;
    branch.moveTo(36, 62);
    // The control points sit straight above the start and straight below the end, so the branch
    // leaves and arrives vertically.
    branch.cubicTo(36, 48, 64, 50, 64, 33);
    art.stroke(branch, t.accent(), 5);
    art.fill(circle(36, 27, 7), t.primary());
    art.fill(circle(36, 73, 7), t.primary());
    art.fill(circle(64, 31, 7), t.accent());
    // The holes come last because they have to go through the lines as well as the discs.
    for (const QPointF c : {QPointF(36, 27), QPointF(36, 73), QPointF(64, 31)}) {
        art.fill(circle(c.x(), c.y(), 2.8), t.cutout(1));
    }
}

void drawZanthWall(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(shieldOutline(), t.primary());
    art.stroke(line({31, 39}, {69, 39}), t.cutout(1), 2.4);
    art.stroke(line({33, 51}, {67, 51}), t.cutout(1), 2.4);
    // The upright joints are staggered, at x 50 in the upper row and 40 and 60 in the next.
    art.stroke(line({50, 28}, {50, 39}), t.cutout(1), 2.4);
    art.stroke(line({40, 39}, {40, 51}), t.cutout(1), 2.4);
    art.stroke(line({60, 39}, {60, 51}), t.cutout(1), 2.4);
    // Built directly because the tone's cutout() has a floor of 0.55 on glass and cannot give 0.5.
    art.fill(roundedRect(43, 56, 14, 14, 3.5), art.glass() ? ZanthFlatPaint::cutout(0.5) : t.accent());
}

void drawZanthVM(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(roundedRect(28, 64, 44, 12, 5), t.mid());
    // The screen grown by 2 on each side. It follows the base, which tucks 2 units under the
    // screen's lower edge at y 66.
    art.halo(roundedRect(20, 22, 60, 46, 10));
    art.fill(roundedRect(22, 24, 56, 42, 8), t.primary());
    art.fill(roundedRect(39, 34, 22, 22, 4.5), t.cutout(1));
    art.fill(roundedRect(44.5, 39.5, 11, 11, 2.5), t.accent());
}

void drawZanthPhone(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(roundedRect(46, 20, 30, 48, 7), t.mid());
    // The front phone grown by 2 on each side, placed over the back phone where they overlap, x 46
    // to 56.
    art.halo(roundedRect(24, 28, 34, 54, 9));
    art.fill(roundedRect(26, 30, 30, 50, 7), t.primary());
    art.fill(roundedRect(36, 35, 10, 3, 1.5), t.cutout(1));
    art.stroke(circle(41, 71, 4.2), t.cutout(1), 2.4);
    art.fill(circle(41, 71, 1.9), t.accent());
}

void drawZanthRescue(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.stroke(circle(50, 50, 20), t.primary(), 11);
    // Bypasses the tone's scaling, which would raise 0.62 to 0.713 on glass.
    const ZanthFlatPaint band = art.glass() ? ZanthFlatPaint::cutout(0.62) : t.accent();
    for (double a : {-90.0, 0.0, 90.0, 180.0}) {
        QPainterPath segment = arc(50, 50, 20, radians(a - 14), radians(a + 14));
        // Flat caps: the bands end square on the ring.
        QPainterPathStroker stroker;
        // Must equal the ring's stroke width, or the bands would fall short of its edges or stick
        // out.
        stroker.setWidth(11);
        stroker.setCapStyle(Qt::FlatCap);
        // Filled as an outline because ZanthFlatPaint::stroke() has round caps, which would
        // lengthen each 28 degree band by 5.5 at both ends.
        art.fill(stroker.createStroke(segment), band);
    }
}

void drawZanthSMART(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(roundedRect(22, 27, 56, 46, 8), t.primary());
    // 0.3 scales to 0.345 and is raised to the floor of 0.55 on glass; a flat tone uses 0.3 as it
    // stands.
    art.stroke(circle(50, 46, 12.5), t.cutout(0.3), 2.2);
    art.stroke(polyline({{28, 46}, {38, 46}, {43, 38}, {49, 54}, {54, 42}, {58, 46}, {72, 46}}), t.cutout(1), 3);
    art.fill(roundedRect(29, 62, 28, 4.6, 2.3), t.onPrimaryAccent());
    art.fill(circle(68, 64.3, 3), t.cutout(1));
}

void drawZanthVPN(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    ZanthFlatDraw::splitShield(art.painter(), t);
    art.fill(polygon({{50, 35}, {60, 47}, {50, 59}, {40, 47}}), t.onPrimaryAccent());
}

void drawZanthBackup(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(shieldOutline(), t.primary());
    art.stroke(arc(50, 46, 13, radians(-60), radians(215)), t.cutout(1), 2.8);
    // Takes the arc's end angle in plain degrees, while arc() gets radians. Both 215s have to
    // change together.
    art.fill(arcArrowHead(50, 46, 13, 215, 4), t.cutout(1));
    art.stroke(line({50, 46}, {50, 38.5}), t.cutout(1), 2.6);
    art.stroke(line({50, 46}, {55.5, 49.5}), t.cutout(1), 2.6);
    art.fill(circle(50, 46, 2.6), t.accent());
}

void drawZanthShield(const Art& art) {
    const ZanthEmblemTone& t = art.tone();
    art.fill(shieldOutline(), t.primary());
    // 405 is 45 plus a full turn, which keeps the end above the start for a sweep of 270 degrees.
    art.stroke(arc(50, 47, 13, radians(135), radians(405)), t.cutout(0.6), 3);
    // Retraces the first 65 degrees of the track. On glass the track leaves 0.31 of the shield and
    // this second pass cuts that to about 0.04.
    art.stroke(arc(50, 47, 13, radians(135), radians(200)), t.onPrimaryAccent(), 3);
    for (double a : {150.0, 210.0, 270.0, 330.0}) {
        art.stroke(line(polar(50, 47, 6.5, a), polar(50, 47, 9, a)), t.cutout(1), 1.8);
    }
    art.stroke(line({50, 47}, polar(50, 47, 10, -55)), t.cutout(1), 2.4);
    // Clears the inner end of the needle, then the primary dot is put back in the middle as a hub.
    art.fill(circle(50, 47, 4.6), t.cutout(1));
    art.fill(circle(50, 47, 2.6), t.primary());
}

}  // namespace

// Answers false before touching the painter when the family is another one. True means the family
// matched, even for an identity that lands in the default branch and gets no shapes.
bool draw(ZanthAppIdentity app, QPainter& painter, const ZanthEmblemTone& tone) {
    if (app.family() != ZanthAppFamily::systemNet) return false;
    const Art art(painter, tone);
    switch (app) {
        case Id::zanthClean: drawZanthClean(art); break;
        case Id::zanthRAM: drawZanthRAM(art); break;
        case Id::zanthPulse: drawZanthPulse(art); break;
        case Id::zanthKill: drawZanthKill(art); break;
        case Id::zanthVolt: drawZanthVolt(art); break;
        case Id::zanthDisplay: drawZanthDisplay(art); break;
        case Id::zanthInput: drawZanthInput(art); break;
        case Id::zanthAgentBrowser: drawZanthAgentBrowser(art); break;
        case Id::zanthRemote: drawZanthRemote(art); break;
        case Id::zanthLink: drawZanthLink(art); break;
        case Id::zanthBeam: drawZanthBeam(art); break;
        case Id::zanthNet: drawZanthNet(art); break;
        case Id::zanthDNS: drawZanthDNS(art); break;
        case Id::zanthProxy: drawZanthProxy(art); break;
        case Id::zanthTor: drawZanthTor(art); break;
        case Id::fetchwell: drawFetchwell(art); break;
        case Id::zanthTorrent: drawZanthTorrent(art); break;
        case Id::zanthMan: drawZanthMan(art); break;
        case Id::zanthTerm: drawZanthTerm(art); break;
        case Id::zanthDB: drawZanthDB(art); break;
        case Id::zanthServe: drawZanthServe(art); break;
        case Id::zanthPass: drawZanthPass(art); break;
        case Id::zanthContainer: drawZanthContainer(art); break;
        case Id::zanthDisk: drawZanthDisk(art); break;
        case Id::zanthGit: drawZanthGit(art); break;
        case Id::zanthWall: drawZanthWall(art); break;
        case Id::zanthVM: drawZanthVM(art); break;
        case Id::zanthPhone: drawZanthPhone(art); break;
        case Id::zanthRescue: drawZanthRescue(art); break;
        case Id::zanthSMART: drawZanthSMART(art); break;
        case Id::zanthVPN: drawZanthVPN(art); break;
        case Id::zanthBackup: drawZanthBackup(art); break;
        case Id::zanthShield: drawZanthShield(art); break;
        default: break;
    }
    return true;
}

}  // namespace zanth::ZanthEmblemArtworkSystemNet
