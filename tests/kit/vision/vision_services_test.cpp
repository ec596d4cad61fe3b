#include <gtest/gtest.h>

#include <cstdint>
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
    for (const bool accurate : {true, false}) {
        SCOPED_TRACE(accurate ? "accurate" : "fast");
        const auto result = vision::recognizeText(image, {"en-US"}, accurate);
        ASSERT_EQ(result.lines.size(), 2u) << result.fullText();
        EXPECT_EQ(result.lines[0].text, "Hello World");
        EXPECT_EQ(result.lines[1].text, "Fetchwell 2026");
        EXPECT_EQ(result.fullText(), "Hello World\nFetchwell 2026");
        for (const auto& line : result.lines) {
            EXPECT_GT(line.confidence, 0.5f);
            EXPECT_LE(line.confidence, 1.0f);
            EXPECT_GE(line.boundingBox.x, 0.0);
            EXPECT_GE(line.boundingBox.y, 0.0);
            EXPECT_LE(line.boundingBox.x + line.boundingBox.width, 1.0);
            EXPECT_LE(line.boundingBox.y + line.boundingBox.height, 1.0);
        }
        // The text starts 30 of 520 pixels from the left; the first line is the upper one, so
        // further from the lower edge.
        EXPECT_NEAR(result.lines[0].boundingBox.x, 30.0 / 520.0, 0.02);
        EXPECT_GT(result.lines[0].boundingBox.y, result.lines[1].boundingBox.y + result.lines[1].boundingBox.height);
        EXPECT_GT(result.lines[0].boundingBox.y, 0.5);
    }
}

TEST(VisionText, BlankImageGivesNoLines) {
    const auto result = vision::recognizeText(fixture("blank.png"), {"tr"}, true);
    EXPECT_TRUE(result.lines.empty());
    EXPECT_EQ(result.fullText(), "");
}

TEST(VisionText, DamagedImagesFailWithAClearError) {
    auto truncated = fixture("text.png");
    truncated.resize(truncated.size() / 2);
    auto flipped = fixture("text.png");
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
        EXPECT_THROW(vision::translationalOffset(image, fixture("scene.png")), ZanthVisionError);
    }
}

TEST(VisionText, HugeCanvasIsRefusedBeforeDecoding) {
    try {
        vision::recognizeText(fixture("huge-canvas.png"), {"en"}, false);
        ADD_FAILURE() << "a 144-megapixel image was decoded";
    } catch (const ZanthVisionError& e) {
        EXPECT_EQ(e.kind(), ZanthVisionError::Kind::unreadableImage);
        EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos);
    }
}

TEST(VisionOffset, FindsTheShiftOfAMovedCopy) {
    const auto scene = fixture("scene.png");
    const auto shifted = fixture("scene-shifted.png");
    // Moved 12 pixels right and 7 down; y counts upwards.
    EXPECT_EQ(vision::translationalOffset(scene, shifted), (zanth::ZanthVector2{12, -7}));
    EXPECT_EQ(vision::translationalOffset(shifted, scene), (zanth::ZanthVector2{-12, 7}));
    EXPECT_EQ(vision::translationalOffset(scene, scene), (zanth::ZanthVector2{0, 0}));
}

TEST(VisionOffset, NothingToAlignGivesZero) {
    const auto blank = fixture("blank.png");
    EXPECT_EQ(vision::translationalOffset(blank, blank), (zanth::ZanthVector2{0, 0}));
    EXPECT_EQ(vision::translationalOffset(blank, fixture("scene.png")), (zanth::ZanthVector2{0, 0}));
}

}  // namespace
