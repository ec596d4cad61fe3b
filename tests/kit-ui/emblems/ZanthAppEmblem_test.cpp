/*
 * Paints an emblem into a transparent 60-pixel square and scans the result for where ink landed
 * and what colour it has. The checks cover the centred frame, the use of the foreground colour by
 * templates only, and sizes that give no frame. The renderer's cache is shared state, which the
 * tests also query by key.
 */
#include "kit-ui/emblems/ZanthAppEmblem.h"

#include <gtest/gtest.h>

#include <limits>

#include <QPainter>

#include "kit-ui/emblems/ZanthEmblemRenderer.h"

namespace zanth {
namespace {

using Id = ZanthAppIdentity;

// Paints the emblem into the middle of a 60-pixel square and reports what landed where.
struct Painted {
    QImage image;
    QRect inked;  // bounding box of every pixel with alpha
    QColor strongest;
};

Painted paint(const ZanthAppEmblem& emblem, QColor foreground) {
    QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    emblem.paint(painter, QRectF(0, 0, 60, 60), foreground);
    painter.end();
    Painted out{image, {}, {}};
    // The most opaque pixel stands for the emblem's colour, since faint antialiased edges lose
    // colour precision in premultiplied storage. Starting at -1 lets the first inked pixel win,
    // and ties keep the earlier one.
    int best = -1;
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 60; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 0) continue;
            out.inked |= QRect(x, y, 1, 1);
            if (c.alpha() > best) best = c.alpha(), out.strongest = c;
        }
    }
    return out;
}

TEST(ZanthAppEmblem, ShowsTheScaleTwoImageInACentredFrame) {
    // Without this, an entry left by another test could satisfy the isCached check below.
    ZanthEmblemRenderer::clearCache();
    const ZanthAppEmblem emblem(Id::fetchwell, 28, false);
    EXPECT_EQ(emblem.image().size(), QSize(56, 56));
    EXPECT_TRUE(ZanthEmblemRenderer::isCached(QStringLiteral("fetchwell_56_glass")));
    // Red would show up if a non-template emblem used the foreground. A 28-point frame centred in
    // 60 pixels starts at (60 - 28) / 2 = 16 and ends at pixel 43.
    const Painted shown = paint(emblem, Qt::red);
    ASSERT_FALSE(shown.inked.isEmpty());
    EXPECT_TRUE(QRect(16, 16, 28, 28).contains(shown.inked)) << shown.inked.x() << "," << shown.inked.y();
    // Its own colours: white, whatever the foreground.
    EXPECT_EQ(shown.strongest.rgb(), QColor(Qt::white).rgb());
}

TEST(ZanthAppEmblem, ATemplateTakesTheForeground) {
    const Painted shown = paint(ZanthAppEmblem(Id::zanthMail, 28, true), QColor(200, 40, 10));
    ASSERT_FALSE(shown.inked.isEmpty());
    EXPECT_EQ(shown.strongest.rgb(), QColor(200, 40, 10).rgb());
    EXPECT_TRUE(ZanthEmblemRenderer::isCached(QStringLiteral("zanthmail_56_tpl")));
}

TEST(ZanthAppEmblem, ASizeWithNoFrameDrawsNothing) {
    for (double size : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_TRUE(paint(ZanthAppEmblem(Id::zanthCam, size, false), Qt::white).inked.isEmpty()) << size;
    }
}

}  // namespace
}  // namespace zanth
