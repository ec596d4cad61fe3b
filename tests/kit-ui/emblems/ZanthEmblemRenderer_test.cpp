/*
 * Checks how a request in points and scale becomes a bitmap, and how finished bitmaps are cached.
 * image() derives a pixel size and a key from the request and serves repeats from a bounded,
 * process-wide cache, while rasterize() and pngData() work in pixels and leave that cache alone.
 * The fixture empties the cache around each test, because several tests rely on exact counts or on
 * a fresh entry.
 */
#include "kit-ui/emblems/ZanthEmblemRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <QBuffer>
#include <QImageReader>

#include "tests/kit-ui/emblems/EmblemTestSupport.h"

namespace zanth {
namespace {

using Id = ZanthAppIdentity;
using Renderer = ZanthEmblemRenderer;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Clearing on both sides keeps entries from earlier tests out of the counts and leaves none for
// later ones.
class EmblemRendererTest : public ::testing::Test {
protected:
    void SetUp() override { Renderer::clearCache(); }
    void TearDown() override { Renderer::clearCache(); }
};

TEST_F(EmblemRendererTest, RequestsGiveTheirPixelSizePointSizeAndKey) {
    struct Case {
        double pointSize;
        double scale;
        int pixels;
        double points;
    };
    // Pixels are points times scale, with the scale held between 1 and 3: 20 points at scale 5
    // give 60. A NaN scale counts as 3, so 12 points give 36. Points that are not finite, or are
    // zero or negative, become 10. The product is then kept between 16 and maximumPixelSize.
    const Case cases[] = {
        {28, 2, 56, 28},
        {4, 1, 16, 10},  // 10 points raised to the 16-pixel floor
        {20, 0.5, 20, 20},
        {20, 5, 60, 20},
        {18.25, 2, 37, 18.25},  // 36.5 rounds away from zero
        {12, nan, 36, 12},
        {nan, 2, 20, 10},
        {inf, 2, 20, 10},
        {-inf, 2, 20, 10},
        {0, 2, 20, 10},
        {-5, 1, 16, 10},
        {1e12, 3, Renderer::maximumPixelSize, 1e12},
        {3000, 2, Renderer::maximumPixelSize, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pointSize << " pt at scale " << c.scale);
        EXPECT_EQ(Renderer::pixelSize(c.pointSize, c.scale), c.pixels);
        if (c.pixels > 64) continue;  // the capped ones are checked on size alone
        Renderer::clearCache();       // a cached image would keep the point size it was made with
        const QImage image = Renderer::image(Id::fetchwell, c.pointSize, c.scale, false);
        EXPECT_EQ(image.size(), QSize(c.pixels, c.pixels));
        // The image carries its point size as a device pixel ratio. A request for 4 points at
        // scale 1 has 16 pixels for 10 points, a ratio of 1.6, so the ratio can differ from the
        // requested scale.
        EXPECT_DOUBLE_EQ(image.deviceIndependentSize().width(), c.points);
        EXPECT_TRUE(Renderer::isCached(QStringLiteral("fetchwell_%1_glass").arg(c.pixels)));
    }
    EXPECT_EQ(Renderer::cacheKey(Id::fetchwell, 56, false), QStringLiteral("fetchwell_56_glass"));
    EXPECT_EQ(Renderer::cacheKey(Id::zanthNotePlus, 16, true), QStringLiteral("zanthnoteplus_16_tpl"));
}

TEST_F(EmblemRendererTest, AHugePointSizeMakesACappedBitmap) {
    const QImage image = Renderer::image(Id::zanthKill, 1e12, 2, false);
    EXPECT_EQ(image.width(), Renderer::maximumPixelSize);
    EXPECT_TRUE(Renderer::isCached(Renderer::cacheKey(Id::zanthKill, Renderer::maximumPixelSize, false)));
}

TEST_F(EmblemRendererTest, TheFirstImageForAKeyIsReused) {
    const QImage first = Renderer::image(Id::zanthCam, 14, 2, false);
    // 14 * 2 and 28 * 1 are both 28 pixels and share a key. The second caller therefore gets the
    // first image, still marked as 14 points wide, so code that needs a certain size on screen
    // must set it itself.
    const QImage second = Renderer::image(Id::zanthCam, 28, 1, false);
    EXPECT_EQ(first.cacheKey(), second.cacheKey());
    EXPECT_DOUBLE_EQ(second.deviceIndependentSize().width(), 14);
    EXPECT_EQ(Renderer::cacheCount(), 1);
}

TEST_F(EmblemRendererTest, TemplateAndGlassAreTwoEntriesWithEqualPixels) {
    const QImage glass = Renderer::image(Id::zanthMail, 28, 2, false);
    const QImage tpl = Renderer::image(Id::zanthMail, 28, 2, true);
    EXPECT_EQ(Renderer::cacheCount(), 2);
    EXPECT_NE(glass.cacheKey(), tpl.cacheKey());
    EXPECT_EQ(glass.text("template"), "false");
    EXPECT_EQ(tpl.text("template"), "true");
    QImage a = glass, b = tpl;
    // Changing the text detaches these copies, so the flag can be emptied for the comparison while
    // the cached images keep theirs.
    a.setText("template", {});
    b.setText("template", {});
    EXPECT_EQ(a, b);
}

TEST_F(EmblemRendererTest, TheCacheKeepsTheMostRecent256) {
    // Requests cacheLimit + 10 different sizes, one pixel apart from 16 up, so the ten smallest
    // have to go. Each size is asked for once, which makes order of insertion and order of use the
    // same here.
    for (int px = 16; px < 16 + Renderer::cacheLimit + 10; ++px) Renderer::image(Id::zanthPad, px, 1, false);
    EXPECT_EQ(Renderer::cacheCount(), Renderer::cacheLimit);
    EXPECT_FALSE(Renderer::isCached(Renderer::cacheKey(Id::zanthPad, 16, false)));
    EXPECT_TRUE(Renderer::isCached(Renderer::cacheKey(Id::zanthPad, 16 + Renderer::cacheLimit + 9, false)));
}

TEST_F(EmblemRendererTest, AnyThreadMayAsk) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 40; ++i) {
                // The 160 requests have distinct keys, since threads that reach the same app do so
                // with another size or template flag. Each one therefore adds an entry while other
                // threads are doing the same.
                const auto app = Id::allCases()[(t * 7 + i) % Id::caseCount];
                const QImage image = Renderer::image(app, 16 + i % 5, 2, i % 2 == 0);
                EXPECT_FALSE(image.isNull());
            }
        });
    }
    // Joining comes before the fixture clears the cache, and a thread still joinable when the
    // vector is destroyed would end the program.
    for (auto& thread : threads) thread.join();
}

TEST_F(EmblemRendererTest, ArtSpaceMapsOntoTheMiddleOfTheBitmap) {
    // zanthWave's playhead runs down the middle from art y 21 to 79; the box edge (y 20) lies 44 %
    // of the side above the centre. At 200 pixels an art unit is 200 * 0.88 / 60 pixels.
    const QImage image = Renderer::rasterize(Id::zanthWave, 200);
    ASSERT_EQ(image.size(), QSize(200, 200));
    // 176 pixels for 60 art units, about 2.93 each. Art y 22 lies 28 units above the centre, so it
    // is read at 100 - 82.1, which is row 17 after truncation.
    const double unit = 200 * 0.88 / 60;
    const auto alphaAt = [&](double x, double y) { return image.pixelColor(int(x), int(y)).alpha(); };
    EXPECT_GT(alphaAt(100, 100), 200);                         // centre
    EXPECT_GT(alphaAt(100, 100 - 28 * unit), 200);             // art y 22: inside the playhead
    EXPECT_EQ(alphaAt(100, 100 - 0.44 * 200), 0);              // art y 20: above it
    EXPECT_GT(alphaAt(100, 100 + 28 * unit), 200);             // art y 78
    EXPECT_EQ(alphaAt(100, 100 + 0.44 * 200 - 1), 0);          // art y 80
    EXPECT_EQ(alphaAt(100 + 2.5 * unit, 100 - 20 * unit), 0);  // right of the playhead, above bar 4
    // Bar 1 on the left (x 24), bar 7 on the right (x 75): no mirroring.
    EXPECT_GT(alphaAt(100 - 26 * unit, 100), 0);
    // Half of 18 units is 9, so a point 10 units above the centre is just clear of the bar.
    EXPECT_EQ(alphaAt(100 - 26 * unit, 100 - 10 * unit), 0);  // bar 1 is 18 high
}

TEST_F(EmblemRendererTest, PngDataEncodesTheBitmapWithinTheLimits) {
    // The size is a 64-bit value, and the last one does not fit in 32 bits: the range check has to
    // come before any narrowing.
    for (std::int64_t bad : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{Renderer::maximumPixelSize + 1},
                             std::int64_t{1'000'000'000'000}}) {
        EXPECT_TRUE(Renderer::pngData(Id::fetchwell, bad).isEmpty()) << bad;
    }
    // One pixel is accepted, as the 16-pixel floor applies to requests in points and not here.
    for (int px : {1, 64}) {
        QByteArray bytes = Renderer::pngData(Id::fetchwell, px);
        ASSERT_FALSE(bytes.isEmpty());
        EXPECT_TRUE(bytes.startsWith("\x89PNG"));
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer, "png");
        // PNG stores colour without premultiplication, and QImage equality includes the format, so
        // the decoded image is converted before the comparison.
        const QImage decoded = reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(decoded, Renderer::rasterize(Id::fetchwell, px));
    }
    EXPECT_EQ(Renderer::cacheCount(), 0);
}

}  // namespace
}  // namespace zanth
