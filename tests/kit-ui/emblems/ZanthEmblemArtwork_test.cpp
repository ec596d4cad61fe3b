/*
 * Draws emblems in art space and samples single pixels to check how each tone turns into paint. On
 * glass, opacity carries the picture and cutouts erase what lies below; in the flat tone the same
 * places are painted in near-white or the accent. Most tests use drawArt on a transparent ground,
 * where a pixel's alpha is the opacity left by the drawing. A final sweep covers each identity,
 * checking coverage, bounds and that no two emblems look nearly alike.
 */
#include "kit-ui/emblems/ZanthEmblemArtwork.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tests/kit-ui/emblems/EmblemTestSupport.h"

namespace zanth {
namespace {

using Id = ZanthAppIdentity;
using test::alpha255;
using test::artPixel;
using test::drawArt;

const ZanthEmblemTone& glass() { return ZanthEmblemTone::whiteGlass(); }

// Allows for the rounding of 8-bit blending, which can miss the ideal value by a step or two.
MATCHER_P2(Near, expected, tolerance, "") { return std::abs(arg - expected) <= tolerance; }

TEST(ZanthEmblemTone, PaintsFollowTheTone) {
    const ZanthEmblemTone flat = test::flatTone();
    EXPECT_NEAR(glass().mid().color.alphaF(), 0.46, 1e-3);
    EXPECT_NEAR(glass().soft().color.alphaF(), 0.16, 1e-3);
    EXPECT_NEAR(flat.soft().color.alphaF(), 0.11, 1e-3);
    EXPECT_NEAR(flat.stroke().color.alphaF(), 0.28, 1e-3);
    // The same role is an eraser on glass and an ordinary accent paint in the flat tone, so a
    // caller cannot assume that a paint adds colour.
    EXPECT_EQ(glass().onPrimaryAccent(), ZanthFlatPaint::cutout(0.86));
    EXPECT_EQ(flat.onPrimaryAccent(), flat.accent());
    struct Cut {
        double alpha;
        double strength;
    };
    // The strengths fit alpha * 1.15 held between 0.55 and 1: 0.54 gives 0.621, 0.88 gives 1.012
    // and is capped at 1, and 0.3 gives 0.345 and is raised to 0.55.
    for (const Cut c : {Cut{0.88, 1}, Cut{0.75, 0.8625}, Cut{0.54, 0.621}, Cut{0.3, 0.55}, Cut{2, 1}}) {
        EXPECT_NEAR(glass().cutout(c.alpha).strength, c.strength, 1e-9) << c.alpha;
    }
    // A flat tone has nothing to erase, so the cutout comes back as near-white paint and the
    // requested alpha is used as it is, without the strengthening seen on glass.
    const ZanthFlatPaint painted = flat.cutout(0.54);
    EXPECT_FALSE(painted.isCutout());
    EXPECT_EQ(painted.color.rgb(), QColor(238, 241, 247).rgb());
    EXPECT_NEAR(painted.color.alphaF(), 0.54, 0.01);
}

TEST(ZanthEmblemArtwork, FetchwellIsPaintedWithoutHoles) {
    // Over an opaque ground nothing may become less opaque: the emblem erases nothing.
    const QImage grounded = drawArt(Id::fetchwell, glass(), 4, Qt::black);
    for (int y = 0; y < grounded.height(); ++y) {
        for (int x = 0; x < grounded.width(); ++x) ASSERT_EQ(grounded.pixelColor(x, y).alpha(), 255) << x << "," << y;
    }
    // A transparent ground this time, so alpha255(0.46) = 117 is what a 0.46 paint leaves when
    // nothing lies beneath it. Art point (45.5, 31) is read at pixel (182, 124), four pixels to
    // the unit.
    const QImage image = drawArt(Id::fetchwell, glass());
    EXPECT_THAT(artPixel(image, 45.5, 31).alpha(), Near(alpha255(0.72), 2));  // chevron
    EXPECT_THAT(artPixel(image, 50, 45).alpha(), Near(alpha255(0.98), 2));    // shaft
    EXPECT_THAT(artPixel(image, 43, 55).alpha(), Near(alpha255(0.98), 2));    // arrow head
    EXPECT_THAT(artPixel(image, 50, 72).alpha(), Near(alpha255(0.46), 2));    // tray
    EXPECT_EQ(artPixel(image, 50, 65).alpha(), 0);                            // between arrow and tray
}

TEST(ZanthEmblemArtwork, ViewMountainsArePaintedFlatAndCutOnGlass) {
    const ZanthEmblemTone flat = test::flatTone();
    const QImage painted = drawArt(Id::zanthView, flat);
    const QColor bigMountain = artPixel(painted, 44, 62);
    const QColor smallMountain = artPixel(painted, 62, 66);
    const QColor sun = artPixel(painted, 63, 38);
    // Near-white at 0.88 and 0.54 over the primary.
    EXPECT_THAT(bigMountain.red(), Near(int(238 * 0.88 + 30 * 0.12), 3));
    // The primary's red is 30, so the blend is 238 * 0.54 + 30 * 0.46 = 142.
    EXPECT_THAT(smallMountain.red(), Near(int(238 * 0.54 + 30 * 0.46), 3));
    EXPECT_EQ(bigMountain.alpha(), 255);
    EXPECT_EQ(sun.rgb(), flat.accentColor.rgb());

    const QImage cut = drawArt(Id::zanthView, glass());
    // A requested 0.88 becomes strength 1 and erases completely. The smaller mountain's 0.54
    // becomes 0.621 and leaves 0.98 * 0.379 = 0.371 of opacity, an alpha of about 95.
    EXPECT_EQ(artPixel(cut, 44, 62).alpha(), 0);
    EXPECT_THAT(artPixel(cut, 62, 66).alpha(), Near(alpha255(0.98 * (1 - 0.621)), 2));
    EXPECT_THAT(artPixel(cut, 63, 38).alpha(), Near(alpha255(0.98 * (1 - 0.86)), 2));
    // A point away from sun and mountains, showing that the cutouts leave the rest of the card at
    // full strength.
    EXPECT_THAT(artPixel(cut, 30, 35).alpha(), Near(alpha255(0.98), 2));
}

TEST(ZanthEmblemArtwork, MailLetterIsSeparatedOnlyOnGlass) {
    const ZanthEmblemTone flat = test::flatTone();
    const QImage painted = drawArt(Id::zanthMail, flat);
    const QImage cut = drawArt(Id::zanthMail, glass());
    // Steps down the middle across the place where glass has its gap, in half units that are exact
    // in binary, so the last value, 34.5, is included.
    for (double y = 31.5; y <= 34.5; y += 0.5) {
        EXPECT_EQ(artPixel(painted, 50, y).alpha(), 255) << y;  // letter then envelope: no gap
    }
    EXPECT_EQ(artPixel(painted, 50, 30).rgb(), flat.accentColor.rgb());
    EXPECT_EQ(artPixel(cut, 50, 32.5).alpha(), 0);  // the 2-unit band
    EXPECT_EQ(artPixel(cut, 50, 33.5).alpha(), 0);
    EXPECT_THAT(artPixel(cut, 50, 30).alpha(), Near(alpha255(0.46), 2));
    EXPECT_THAT(artPixel(cut, 50, 36).alpha(), Near(alpha255(0.98), 2));
}

TEST(ZanthEmblemArtwork, WavePlayheadCoversBarFour) {
    const ZanthEmblemTone flat = test::flatTone();
    // An exact match with the accent needs an opaque playhead, as bar 4 runs beneath it and would
    // tint a translucent one.
    EXPECT_EQ(artPixel(drawArt(Id::zanthWave, flat), 49.5, 50).rgb(), flat.accentColor.rgb());
    const QImage cut = drawArt(Id::zanthWave, glass());
    EXPECT_THAT(artPixel(cut, 49.5, 50).alpha(), Near(alpha255(0.98), 2));
    EXPECT_THAT(artPixel(cut, 47.5, 50).alpha(), Near(alpha255(0.46), 2));  // bar 4 beside it
}

TEST(ZanthEmblemArtwork, AGroupAnswersFalseForAnotherFamilyAndDrawsNothing) {
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    // Translucent and coloured, so that both added paint and erased pixels would change the image.
    image.fill(QColor(10, 20, 30, 200));
    // Shares its pixels with image until the painter writes; the write detaches image, and this
    // copy keeps the old content.
    const QImage before = image;
    QPainter painter(&image);
    painter.scale(0.64, 0.64);
    EXPECT_FALSE(ZanthEmblemArtworkProductivity::draw(Id::fetchwell, painter, glass()));
    EXPECT_FALSE(ZanthEmblemArtworkProductivity::draw(Id::zanthView, painter, glass()));
    EXPECT_FALSE(ZanthEmblemArtworkSystemNet::draw(Id::zanthMail, painter, glass()));
    EXPECT_FALSE(ZanthEmblemArtworkSystemNet::draw(Id::zanthStudio, painter, glass()));
    EXPECT_TRUE(ZanthEmblemArtworkProductivity::draw(Id::zanthDesk, painter, glass()));
    // Drawing may switch the mode to erase, so a group has to hand the painter back in the normal
    // one, or the caller's next paint would go wrong.
    EXPECT_EQ(painter.compositionMode(), QPainter::CompositionMode_SourceOver);
    painter.end();
    EXPECT_NE(image, before);  // the last call drew
    QImage untouched = before;
    QPainter again(&untouched);
    ZanthEmblemArtworkSystemNet::draw(Id::zanthDesk, again, glass());
    again.end();
    EXPECT_EQ(untouched, before);
}

TEST(ZanthEmblemArtwork, EveryEmblemDrawsItsOwnPictureInsideTheBitmap) {
    constexpr int unit = 3;
    std::vector<QImage> bitmaps;
    for (const Id app : Id::allCases()) {
        SCOPED_TRACE(std::string(app.rawValue()));
        for (const ZanthEmblemTone& tone : {glass(), test::flatTone()}) {
            const QImage art = drawArt(app, tone, unit);
            // At 3 pixels a unit the art is 300 pixels wide and the permitted area runs from pixel
            // 48 up to, but not including, 252.
            int painted = 0, outside = 0;
            for (int y = 0; y < art.height(); ++y) {
                for (int x = 0; x < art.width(); ++x) {
                    if (art.pixelColor(x, y).alpha() == 0) continue;
                    ++painted;
                    // The bitmap's edges lie at about 15.9 and 84.1 art units.
                    const bool inside = x >= 16 * unit && x < 84 * unit && y >= 16 * unit && y < 84 * unit;
                    if (!inside) ++outside;
                }
            }
            // The 60-unit box holds 180 * 180 = 32400 pixels, so more than 1620 of them must carry
            // ink.
            EXPECT_GT(painted, 60 * 60 * unit * unit / 20);  // at least 5 % of the box
            EXPECT_EQ(outside, 0);
        }
        bitmaps.push_back(ZanthEmblemRenderer::rasterize(app, 64));
    }
    // Compares each pair once, 2850 pairs for 76 emblems. More than 81 of the 4096 pixels must
    // differ, so a picture copied with a tiny change still fails.
    for (std::size_t i = 0; i < bitmaps.size(); ++i) {
        for (std::size_t j = i + 1; j < bitmaps.size(); ++j) {
            int differing = 0;
            for (int y = 0; y < 64; ++y) {
                for (int x = 0; x < 64; ++x) differing += bitmaps[i].pixel(x, y) != bitmaps[j].pixel(x, y);
            }
            EXPECT_GT(differing, 64 * 64 / 50)
                << Id::allCases()[i].rawValue() << " and " << Id::allCases()[j].rawValue();
        }
    }
}

}  // namespace
}  // namespace zanth
