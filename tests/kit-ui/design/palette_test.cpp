/*
 * Pins the design layer's colours to literal 8-bit components: palette ground stops and accents,
 * their string and JSON forms, the hex constructor and the glass tokens. Expected values sit in
 * local tables that each test walks row by row, and expectExact carries the component checks for
 * palettes, tokens and one hex colour alike. The palette table is matched by index, so its row
 * order has to follow allProductPalettes(). The last token checks compare two accents with palette
 * accents, which ties the two sets of colours together.
 */
#include "kit-ui/design/ZanthProductPalette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit/platform/JsonSupport.h"

namespace zanth {
namespace {

struct Rgb8 {
    int r, g, b;
};

// The float checks can demand equality because QColor stores 16 bits per component and n / 255
// fits that grid exactly, as n * 257 / 65535. An opacity such as 0.06 falls between two steps
// (3932.1 of 65535), hence the tolerance on alpha. The spec check keeps out a colour that has the
// right components but is held in another form, such as HSV or extended RGB.
void expectExact(const QColor& c, Rgb8 want, double alpha = 1.0) {
    // The exact quotient of the 8-bit component, not a rounded decimal.
    EXPECT_FLOAT_EQ(c.redF(), static_cast<float>(want.r / 255.0));
    EXPECT_FLOAT_EQ(c.greenF(), static_cast<float>(want.g / 255.0));
    EXPECT_FLOAT_EQ(c.blueF(), static_cast<float>(want.b / 255.0));
    EXPECT_EQ(c.red(), want.r);
    EXPECT_EQ(c.green(), want.g);
    EXPECT_EQ(c.blue(), want.b);
    EXPECT_NEAR(c.alphaF(), alpha, 1e-4);
    EXPECT_EQ(c.spec(), QColor::Rgb);
}

TEST(ZanthProductPaletteTest, NinePalettesInOrderWithStopsAccentsAndRoundedPlainStops) {
    struct Row {
        const char* name;
        Rgb8 topLeft, middle, bottomRight, accent;
    };
    // Row i is compared with allProductPalettes()[i], so a reordered palette fails here even when
    // its colours are unchanged. Accents stand last and take no part in the darkening check.
    const Row rows[] = {
        {"deepViolet", {70, 42, 125}, {49, 31, 89}, {29, 19, 59}, {169, 139, 255}},
        {"deepCrimson", {122, 34, 72}, {74, 22, 52}, {36, 13, 29}, {255, 107, 157}},
        {"deepAmber", {120, 60, 30}, {74, 37, 21}, {36, 19, 12}, {255, 169, 92}},
        {"deepEmerald", {21, 98, 86}, {16, 63, 61}, {11, 33, 36}, {71, 230, 193}},
        {"deepCobalt", {29, 78, 137}, {22, 51, 94}, {13, 28, 56}, {92, 196, 255}},
        {"deepIndigo", {36, 52, 122}, {24, 35, 86}, {13, 20, 51}, {124, 164, 255}},
        {"deepAbyss", {31, 74, 92}, {21, 52, 69}, {12, 31, 43}, {102, 217, 239}},
        {"deepCoral", {110, 31, 99}, {71, 22, 69}, {36, 11, 38}, {244, 114, 208}},
        {"deepCyan", {13, 86, 104}, {11, 58, 74}, {7, 32, 43}, {56, 232, 255}},
    };
    const auto& all = allProductPalettes();
    // Has to be an assertion that stops the test: the loop runs to all.size() and indexes rows
    // with it, so a longer palette list would read past the table.
    ASSERT_EQ(all.size(), std::size(rows));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        const ZanthProductPalette p = all[i];
        EXPECT_EQ(rawValue(p), row.name);
        // Reads the name back, so the two directions of the mapping cannot drift apart.
        EXPECT_EQ(productPaletteFromRawValue(row.name), p);
        const auto stops = groundStops(p);
        expectExact(stops.topLeft, row.topLeft);
        expectExact(stops.middle, row.middle);
        expectExact(stops.bottomRight, row.bottomRight);
        expectExact(accentColor(p), row.accent);
        const auto plain = rgbStops(p);
        const Rgb8 want[3] = {row.topLeft, row.middle, row.bottomRight};
        for (int s = 0; s < 3; ++s) {
            const int comps[3] = {want[s].r, want[s].g, want[s].b};
            for (int k = 0; k < 3; ++k) {
                const double v = plain[static_cast<std::size_t>(s)][static_cast<std::size_t>(k)];
                // Three decimals, the nearest to the quotient.
                EXPECT_DOUBLE_EQ(v * 1000, std::round(v * 1000));
                // Half a unit of the third decimal is the farthest a correctly rounded value can
                // lie from its quotient. For 86 / 255 = 0.33725 the plain value is 0.337, about
                // 0.00025 away.
                EXPECT_LE(std::fabs(v - comps[k] / 255.0), 0.0005);
            }
            // Darkening from the top-leading stop on.
            if (s > 0) {
                // Brightness is taken as the plain sum of the components. For deepViolet the sums
                // are 237, 169 and 107, each below the one before; equal sums would fail too.
                EXPECT_LT(want[s].r + want[s].g + want[s].b, want[s - 1].r + want[s - 1].g + want[s - 1].b);
            }
        }
    }
    // Spelled-out decimals, independent of the rounding arithmetic in the loop: 13 / 255 = 0.05098
    // becomes 0.051, and 104 / 255 = 0.40784 becomes 0.408.
    const auto cyan = rgbStops(ZanthProductPalette::deepCyan);
    EXPECT_DOUBLE_EQ(cyan[0][0], 0.051);
    EXPECT_DOUBLE_EQ(cyan[0][1], 0.337);
    EXPECT_DOUBLE_EQ(cyan[0][2], 0.408);
    const auto violet = rgbStops(ZanthProductPalette::deepViolet);
    EXPECT_DOUBLE_EQ(violet[2][2], 0.231);
}

TEST(ZanthProductPaletteTest, RawValuesAreExactCaseNames) {
    EXPECT_EQ(productPaletteFromRawValue("deepCyan"), ZanthProductPalette::deepCyan);
    // Near misses in case, in surrounding spaces and in length: the lookup may neither trim, fold
    // case nor accept part of a name.
    for (const char* wrong : {"DeepCyan", "deepcyan", "DEEPCYAN", " deepCyan", "deepCyan ", "", "cyan"}) {
        EXPECT_FALSE(productPaletteFromRawValue(wrong)) << wrong;
    }
}

TEST(ZanthProductPaletteTest, JsonIsTheBareNameAndAnythingElseFails) {
    EXPECT_EQ(json::dump(nlohmann::json(ZanthProductPalette::deepAbyss)), "\"deepAbyss\"");
    EXPECT_EQ(json::parse("\"deepAbyss\"").get<ZanthProductPalette>(), ZanthProductPalette::deepAbyss);
    // Each text is well-formed JSON, so parse() succeeds outside the EXPECT_THROW and the
    // conversion alone has to raise the error. The last two hold a valid name inside an array and
    // an object, which must not be unwrapped.
    for (const char* bad : {"\"DeepAbyss\"", "\"deepabyss\"", "\"deepTeal\"", "\"\"", "3", "null", "true",
                            "[\"deepCyan\"]", "{\"palette\":\"deepCyan\"}"}) {
        SCOPED_TRACE(bad);
        const auto value = json::parse(bad);
        EXPECT_THROW((void)value.get<ZanthProductPalette>(), json::JsonReadError);
    }
}

TEST(ZanthColorTest, HexTakesTheLowThreeBytesAndPassesTheOpacity) {
    for (std::uint32_t top : {0x00u, 0x01u, 0x7Fu, 0xFFu}) {
        // The top byte is varied to show that it is ignored and not read as an alpha. rgb()
        // reports full alpha whatever the opacity, so this compares colour only and the next line
        // checks the 0.5.
        const QColor c = zanthColor((top << 24) | 0x38E8FFu, 0.5);
        EXPECT_EQ(c.rgb(), ZanthGlassTokens::accentCyan().rgb()) << top;
        EXPECT_NEAR(c.alphaF(), 0.5, 1e-4);
    }
    expectExact(zanthColor(0x0D5668u, 1.0), {13, 86, 104});
    // An opacity Qt would reject does not turn the colour invalid.
    EXPECT_TRUE(zanthColor(0x0D5668u, 2.0).isValid());
    EXPECT_TRUE(zanthColor(0x0D5668u, std::nan("")).isValid());
}

TEST(ZanthGlassTokensTest, TranslucentWhitesAndOpaqueColours) {
    // Racing first reads all see the one colour.
    const QColor* seen[2] = {nullptr, nullptr};
    // Each thread writes its own element, and join() orders the other thread's write before the
    // comparison. Equal addresses show that both got the same object, not merely equal colours.
    std::thread other([&] { seen[0] = &ZanthGlassTokens::danger(); });
    seen[1] = &ZanthGlassTokens::danger();
    other.join();
    EXPECT_EQ(seen[0], seen[1]);

    struct Token {
        const char* name;
        const QColor& (*read)();
        Rgb8 rgb;
        double alpha;
    };
    const Token tokens[] = {
        {"surface1", &ZanthGlassTokens::surface1, {255, 255, 255}, 0.06},
        {"surface2", &ZanthGlassTokens::surface2, {255, 255, 255}, 0.10},
        {"surface3", &ZanthGlassTokens::surface3, {255, 255, 255}, 0.16},
        {"borderSubtle", &ZanthGlassTokens::borderSubtle, {255, 255, 255}, 0.14},
        {"borderStrong", &ZanthGlassTokens::borderStrong, {255, 255, 255}, 0.28},
        {"textPrimary", &ZanthGlassTokens::textPrimary, {255, 255, 255}, 0.96},
        {"textSecondary", &ZanthGlassTokens::textSecondary, {255, 255, 255}, 0.72},
        {"textMuted", &ZanthGlassTokens::textMuted, {255, 255, 255}, 0.50},
        {"success", &ZanthGlassTokens::success, {62, 230, 168}, 1.0},
        {"warning", &ZanthGlassTokens::warning, {255, 184, 77}, 1.0},
        {"danger", &ZanthGlassTokens::danger, {255, 100, 124}, 1.0},
        {"accentViolet", &ZanthGlassTokens::accentViolet, {169, 139, 255}, 1.0},
        {"accentCyan", &ZanthGlassTokens::accentCyan, {56, 232, 255}, 1.0},
    };
    for (const Token& t : tokens) {
        SCOPED_TRACE(t.name);
        expectExact(t.read(), t.rgb, t.alpha);
    }
    // QColor's equality covers the spec and the alpha as well as the components, so both sides
    // must be stored alike and opaque.
    EXPECT_EQ(ZanthGlassTokens::accentViolet(), accentColor(ZanthProductPalette::deepViolet));
    EXPECT_EQ(ZanthGlassTokens::accentCyan(), accentColor(ZanthProductPalette::deepCyan));
}

}  // namespace
}  // namespace zanth
