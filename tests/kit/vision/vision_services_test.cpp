/*
 * Runs text recognition, image alignment and feature prints on encoded image bytes and checks both
 * results and errors. The text and offset tests read stored pictures, whose contents fix the
 * expected numbers. The feature print tests mostly draw their own: a painter fills a Leptonica
 * picture, which is then encoded in memory as PNG or JPEG. Damaged and oversized input takes the
 * same way in as good input, so the errors seen are those a caller would get.
 */
#include <allheaders.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/vision/ZanthVisionServices.h"
#include "tests/support/TestSupport.h"

namespace {

using zanth::ZanthVisionError;
namespace vision = zanth::ZanthVisionServices;

std::vector<std::uint8_t> fixture(const char* name) {
    return fetchwell::test::readBytes(fetchwell::test::testFixture(std::string("vision/") + name));
}

// Case, region and the choice of - or _ make no difference, so "TR", "tr_TR" and "tr" give one
// "tur". Tags without installed data are dropped, and "eng" remains even when no tag is left.
TEST(VisionLanguages, TagsBecomeInstalledTesseractCodesWithEnglishLast) {
    struct Case {
        std::vector<std::string> tags;
        std::vector<std::string> codes;
    };
    // Debian's tesseract-ocr-eng and -tur are installed; German and Chinese data are not.
    const std::vector<Case> cases = {
        {{}, {"eng"}},
        {{"en-US", "tr-TR"}, {"tur", "eng"}},
        {{"TR", "tr_TR", "tr"}, {"tur", "eng"}},
        {{"de-DE", "zh-Hant", "xx", ""}, {"eng"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vision::tesseractLanguages(c.tags), c.codes) << ::testing::PrintToString(c.tags);
    }
}

TEST(VisionText, ReadsTheLinesWithBoxesFromTheLowerLeft) {
    const auto image = fixture("text.png");
    // Both modes must read the same text and keep to the same box rules.
    for (const bool accurate : {true, false}) {
        SCOPED_TRACE(accurate ? "accurate" : "fast");
        const auto result = vision::recognizeText(image, {"en-US"}, accurate);
        // This must stop the test on failure, as the lines below index two elements.
        ASSERT_EQ(result.lines.size(), 2u) << result.fullText();
        EXPECT_EQ(result.lines[0].text, "Hello World");
        EXPECT_EQ(result.lines[1].text, "Fetchwell 2026");
        EXPECT_EQ(result.fullText(), "Hello World\nFetchwell 2026");
        for (const auto& line : result.lines) {
            EXPECT_GT(line.confidence, 0.5f);
            EXPECT_LE(line.confidence, 1.0f);
            EXPECT_GE(line.boundingBox.x, 0.0);
            EXPECT_GE(line.boundingBox.y, 0.0);
            // Boxes are in fractions of the picture, so a corner plus its size may reach 1 but not
            // pass it.
            EXPECT_LE(line.boundingBox.x + line.boundingBox.width, 1.0);
            EXPECT_LE(line.boundingBox.y + line.boundingBox.height, 1.0);
        }
        // The text starts 30 of 520 pixels from the left; the first line is the upper one, so
        // further from the lower edge.
        EXPECT_NEAR(result.lines[0].boundingBox.x, 30.0 / 520.0, 0.02);
        // A box's y is its lower edge. The upper line's lower edge must lie above the top of the
        // second line, so the boxes may not overlap.
        EXPECT_GT(result.lines[0].boundingBox.y, result.lines[1].boundingBox.y + result.lines[1].boundingBox.height);
        EXPECT_GT(result.lines[0].boundingBox.y, 0.5);
    }
}

TEST(VisionText, BlankImageGivesNoLines) {
    // A picture without text is a valid answer with no lines, not an error.
    const auto result = vision::recognizeText(fixture("blank.png"), {"tr"}, true);
    EXPECT_TRUE(result.lines.empty());
    EXPECT_EQ(result.fullText(), "");
}

TEST(VisionText, DamagedImagesFailWithAClearError) {
    auto truncated = fixture("text.png");
    truncated.resize(truncated.size() / 2);
    auto flipped = fixture("text.png");
    // A PNG's signature and header chunk fill its first 33 bytes. Starting at 40 leaves them
    // whole, so the data still looks like a PNG and the damage is met further in.
    for (std::size_t i = 40; i < flipped.size(); i += 7) flipped[i] ^= 0x5a;
    const std::vector<std::vector<std::uint8_t>> images = {
        {}, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, truncated, flipped};
    for (const auto& image : images) {
        try {
            vision::recognizeText(image, {"en"}, true);
            ADD_FAILURE() << "a damaged image of " << image.size() << " bytes was read";
        } catch (const ZanthVisionError& e) {
            EXPECT_EQ(e.kind(), ZanthVisionError::Kind::unreadableImage);
            EXPECT_NE(std::string(e.what()).find("cannot be read"), std::string::npos);
        }
        // The second picture is good, so the error can only come from the first.
        EXPECT_THROW(vision::translationalOffset(image, fixture("scene.png")), ZanthVisionError);
    }
}

TEST(VisionText, HugeCanvasIsRefusedBeforeDecoding) {
    try {
        vision::recognizeText(fixture("huge-canvas.png"), {"en"}, false);
        ADD_FAILURE() << "a 144-megapixel image was decoded";
    } catch (const ZanthVisionError& e) {
        EXPECT_EQ(e.kind(), ZanthVisionError::Kind::unreadableImage);
        // Damaged data gives the same kind of error, so only the message shows that size was the
        // reason.
        EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos);
    }
}

TEST(VisionOffset, FindsTheShiftOfAMovedCopy) {
    const auto scene = fixture("scene.png");
    const auto shifted = fixture("scene-shifted.png");
    // Moved 12 pixels right and 7 down; y counts upwards.
    EXPECT_EQ(vision::translationalOffset(scene, shifted), (zanth::ZanthVector2{12, -7}));
    // The offset tells how the second picture lies relative to the first, so swapping them flips
    // both signs.
    EXPECT_EQ(vision::translationalOffset(shifted, scene), (zanth::ZanthVector2{-12, 7}));
    EXPECT_EQ(vision::translationalOffset(scene, scene), (zanth::ZanthVector2{0, 0}));
}

// One blank picture is enough to leave nothing to match; the answer is then zero, not an error.
TEST(VisionOffset, NothingToAlignGivesZero) {
    const auto blank = fixture("blank.png");
    EXPECT_EQ(vision::translationalOffset(blank, blank), (zanth::ZanthVector2{0, 0}));
    EXPECT_EQ(vision::translationalOffset(blank, fixture("scene.png")), (zanth::ZanthVector2{0, 0}));
}

// --- Feature prints, over pictures drawn here ---

struct DrawnPix {
    // pixDestroy takes the address of a pointer and clears it, hence the local copy.
    void operator()(PIX* pix) const {
        PIX* p = pix;
        pixDestroy(&p);
    }
};
using Drawn = std::unique_ptr<PIX, DrawnPix>;

using Painter = std::function<void(int x, int y, int w, int h, int& r, int& g, int& b)>;

// Calls the painter once for each pixel, which stays black unless the painter sets it. The painter
// also gets the size, so it can draw the same scene at any scale.
Drawn drawPicture(int w, int h, const Painter& paint) {
    // 32 bits per pixel, as pixSetRGBPixel needs.
    Drawn pix(pixCreate(w, h, 32));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int r = 0, g = 0, b = 0;
            paint(x, y, w, h, r, g, b);
            pixSetRGBPixel(pix.get(), x, y, r, g, b);
        }
    }
    return pix;
}

// A landscape: sky fading to the horizon, a wavy green hill, a red sun and a dark house.
void paintLandscape(int x, int y, int w, int h, int& r, int& g, int& b) {
    // Positions are fractions of the size, so 240 by 160 and 420 by 280, both 3:2, show the same
    // scene.
    const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
    const double hill = 0.62 + 0.08 * std::sin(u * 9.0);
    // The factor h / w turns the vertical distance into picture widths, which keeps the sun round:
    // its radius is 0.08 of the width, about 19 pixels at 240. The order of the branches matters
    // too, as the house must be tested before the hill it stands in.
    if (std::hypot(u - 0.75, (v - 0.25) * h / w) < 0.08) {
        r = 235, g = 60, b = 40;
    } else if (u > 0.18 && u < 0.38 && v > 0.45 && v < 0.8) {
        r = 60, g = 45, b = 40;
    } else if (v > hill) {
        r = 50, g = static_cast<int>(140 + 60 * v), b = 60;
    } else {
        r = static_cast<int>(90 + 100 * v), g = static_cast<int>(150 + 80 * v), b = 240;
    }
}

// Grey rings around a point left of the centre.
void paintRings(int x, int y, int w, int h, int& r, int& g, int& b) {
    const double d = std::hypot(x - 0.4 * w, y - 0.5 * h) / w;
    // The cosine swings the grey between 18 and 238, inside the range of a byte. A ring repeats
    // every 0.157 widths, about 38 pixels at 240.
    r = g = b = static_cast<int>(128 + 110 * std::cos(d * 40));
}

// A chequerboard of orange and navy squares.
void paintChequers(int x, int y, int w, int, int& r, int& g, int& b) {
    // Eight squares across: 30 pixels each at a width of 240. The lower limit of 1 keeps the
    // divisions below from dividing by zero when the width is under 8.
    const int cell = std::max(1, w / 8);
    if (((x / cell) + (y / cell)) % 2 == 0) {
        r = 250, g = 150, b = 30;
    } else {
        r = 20, g = 30, b = 90;
    }
}

std::vector<std::uint8_t> encoded(PIX* pix, bool jpeg) {
    // Leptonica allocates this buffer, so the bytes are copied out and the buffer goes back
    // through lept_free.
    l_uint8* data = nullptr;
    size_t size = 0;
    const int failed = jpeg ? pixWriteMemJpeg(&data, &size, pix, 60, 0) : pixWriteMem(&data, &size, pix, IFF_PNG);
    EXPECT_EQ(failed, 0);
    std::vector<std::uint8_t> bytes(data, data + size);
    lept_free(data);
    return bytes;
}

// PNG is lossless, so any distance from the original comes from the scaling alone.
std::vector<std::uint8_t> scaledPng(PIX* pix, float factor) {
    Drawn scaled(pixScale(pix, factor, factor));
    return encoded(scaled.get(), false);
}

// Copies of a picture must stay under 0.1 and different pictures above 0.5. The gap between leaves
// room for a caller's threshold.
TEST(VisionFeaturePrint, TheSamePictureStaysNearAndOthersFar) {
    const Drawn landscape = drawPicture(240, 160, paintLandscape);
    // With no destination given, pixRotate180 makes a new picture and leaves the landscape as it
    // was.
    const Drawn upsideDown(pixRotate180(nullptr, landscape.get()));
    const auto original = vision::featurePrint(encoded(landscape.get(), false));
    // The length of a print must not depend on the encoding of the picture.
    EXPECT_EQ(original.elementCount(), vision::featurePrint(encoded(landscape.get(), true)).elementCount());
    EXPECT_EQ(original.computeDistance(original), 0.0f);

    struct Case {
        const char* what;
        std::vector<std::uint8_t> image;
        bool same;
    };
    const std::vector<Case> cases = {
        {"the same pixels encoded again", encoded(landscape.get(), false), true},
        {"lossy JPEG at quality 60", encoded(landscape.get(), true), true},
        {"half the size", scaledPng(landscape.get(), 0.5f), true},
        {"a sixth of the size", scaledPng(landscape.get(), 1.0f / 6), true},
        {"1.7 times the size", scaledPng(landscape.get(), 1.7f), true},
        {"drawn anew at another size", encoded(drawPicture(420, 280, paintLandscape).get(), true), true},
        {"upside down", encoded(upsideDown.get(), false), false},
        {"grey rings", encoded(drawPicture(240, 160, paintRings).get(), false), false},
        {"chequers", encoded(drawPicture(240, 160, paintChequers).get(), true), false},
    };
    for (const auto& c : cases) {
        const auto print = vision::featurePrint(c.image);
        const float distance = original.computeDistance(print);
        // The distance must be exactly the same in both directions, not merely close.
        EXPECT_EQ(distance, print.computeDistance(original)) << c.what;
        if (c.same) {
            EXPECT_LT(distance, 0.1f) << c.what;
        } else {
            EXPECT_GT(distance, 0.5f) << c.what;
        }
    }
}

TEST(VisionFeaturePrint, FlatPicturesDifferByTheirColourOnly) {
    const auto flat = [](int r, int g, int b) {
        return vision::featurePrint(encoded(
            drawPicture(64, 48, [=](int, int, int, int, int& pr, int& pg, int& pb) { pr = r, pg = g, pb = b; }).get(),
            true));
    };
    // A lossy flat picture carries a little noise; it must not count as structure.
    EXPECT_LT(flat(200, 200, 200).computeDistance(flat(201, 199, 200)), 0.02f);
    EXPECT_GT(flat(255, 255, 255).computeDistance(flat(0, 0, 0)), 0.9f);
    // Both colours have channels adding up to 280, so a measure of average brightness alone would
    // see no difference; the hue has to count.
    EXPECT_GT(flat(220, 30, 30).computeDistance(flat(30, 30, 220)), 0.3f);
}

TEST(VisionFeaturePrint, AnUnreadableImageFailsWithTheServicesError) {
    auto truncated = encoded(drawPicture(64, 48, paintRings).get(), false);
    truncated.resize(truncated.size() / 2);
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> images = {
        {"no bytes", {}},
        {"text", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}},
        {"half a PNG", truncated},
        {"a canvas of 144 megapixels", fixture("huge-canvas.png")},
    };
    // All four causes must end in the one feature print error, even the huge canvas, which text
    // recognition reports as an unreadable image.
    for (const auto& [what, image] : images) {
        try {
            vision::featurePrint(image);
            ADD_FAILURE() << what << " gave a feature print";
        } catch (const ZanthVisionError& e) {
            EXPECT_EQ(e.kind(), ZanthVisionError::Kind::noFeaturePrint) << what;
            EXPECT_EQ(ZanthVisionError::domain(), "ZanthVisionServices");
            EXPECT_EQ(e.code(), 1) << what;
            EXPECT_STREQ(e.what(), "Could not compute image feature print.") << what;
        }
    }
    // The other services keep their own kinds.
    try {
        vision::translationalOffset({}, {});
        ADD_FAILURE() << "an empty image was aligned";
    } catch (const ZanthVisionError& e) {
        // Code 0 against the 1 above: the same empty input is told apart by the service that
        // refused it.
        EXPECT_EQ(e.code(), 0);
    }
}

}  // namespace
