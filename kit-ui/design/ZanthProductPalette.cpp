/*
 * Holds the fixed colours of each product palette and converts palettes to and from their names
 * and JSON. Colour lookups go through row(), then leave either as QColor or as plain fractions.
 * Names come from the EnumCases table in the header, and reading JSON goes through the same parser
 * as productPaletteFromRawValue.
 */
#include "kit-ui/design/ZanthProductPalette.h"

#include <cmath>
#include <string>

#include "kit-ui/design/ZanthColor.h"
#include "kit/platform/JsonSupport.h"

namespace zanth {
namespace {

struct Rgb8 {
    int r, g, b;
};

struct PaletteRow {
    Rgb8 topLeft, middle, bottomRight, accent;
};

// Rows are found by position, so they must stay in enumerator order: deepCyan is the ninth
// enumerator and reads index 8. The index is not range-checked.
constexpr std::array<PaletteRow, 9> kRows{{
    {{70, 42, 125}, {49, 31, 89}, {29, 19, 59}, {169, 139, 255}},
    {{122, 34, 72}, {74, 22, 52}, {36, 13, 29}, {255, 107, 157}},
    {{120, 60, 30}, {74, 37, 21}, {36, 19, 12}, {255, 169, 92}},
    {{21, 98, 86}, {16, 63, 61}, {11, 33, 36}, {71, 230, 193}},
    {{29, 78, 137}, {22, 51, 94}, {13, 28, 56}, {92, 196, 255}},
    {{36, 52, 122}, {24, 35, 86}, {13, 20, 51}, {124, 164, 255}},
    {{31, 74, 92}, {21, 52, 69}, {12, 31, 43}, {102, 217, 239}},
    {{110, 31, 99}, {71, 22, 69}, {36, 11, 38}, {244, 114, 208}},
    {{13, 86, 104}, {11, 58, 74}, {7, 32, 43}, {56, 232, 255}},
}};

const PaletteRow& row(ZanthProductPalette palette) { return kRows[static_cast<std::size_t>(palette)]; }

QColor color(Rgb8 c) { return zanthColor(c.r, c.g, c.b); }

// Scales 0..255 to 0..1: 86 / 255 is 0.33725, which is returned as 0.337.
double threeDecimals(int component) { return std::round(component / 255.0 * 1000.0) / 1000.0; }

ZanthRgb plain(Rgb8 c) { return {threeDecimals(c.r), threeDecimals(c.g), threeDecimals(c.b)}; }

}  // namespace

ZanthGroundStops groundStops(ZanthProductPalette palette) {
    const auto& r = row(palette);
    return {color(r.topLeft), color(r.middle), color(r.bottomRight)};
}

QColor accentColor(ZanthProductPalette palette) { return color(row(palette).accent); }

std::array<ZanthRgb, 3> rgbStops(ZanthProductPalette palette) {
    const auto& r = row(palette);
    return {plain(r.topLeft), plain(r.middle), plain(r.bottomRight)};
}

std::string_view rawValue(ZanthProductPalette palette) { return enumName(palette); }

std::optional<ZanthProductPalette> productPaletteFromRawValue(std::string_view text) {
    return parseEnum<ZanthProductPalette>(text);
}

const std::array<ZanthProductPalette, 9>& allProductPalettes() {
    static constexpr auto all = allEnumCases<ZanthProductPalette>();
    return all;
}

void to_json(nlohmann::json& j, ZanthProductPalette palette) { j = std::string(rawValue(palette)); }

void from_json(const nlohmann::json& j, ZanthProductPalette& palette) {
    if (!j.is_string()) throw json::JsonReadError("a product palette is not a string");
    // The name is parsed into a local first, so `palette` keeps its old value when either check
    // throws.
    auto parsed = productPaletteFromRawValue(j.get_ref<const std::string&>());
    if (!parsed) throw json::JsonReadError("\"" + j.get<std::string>() + "\" is no product palette");
    palette = *parsed;
}

}  // namespace zanth
