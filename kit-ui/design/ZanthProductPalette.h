#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <QColor>
#include <nlohmann/json.hpp>

#include "kit/platform/EnumText.h"

namespace zanth {

// The ground gradient and accent of one suite application; this application uses deepCyan.
enum class ZanthProductPalette {
    deepViolet,
    deepCrimson,
    deepAmber,
    deepEmerald,
    deepCobalt,
    deepIndigo,
    deepAbyss,
    deepCoral,
    deepCyan
};

template <>
struct EnumCases<ZanthProductPalette> {
    static constexpr std::array<std::pair<ZanthProductPalette, std::string_view>, 9> values{{
        {ZanthProductPalette::deepViolet, "deepViolet"},
        {ZanthProductPalette::deepCrimson, "deepCrimson"},
        {ZanthProductPalette::deepAmber, "deepAmber"},
        {ZanthProductPalette::deepEmerald, "deepEmerald"},
        {ZanthProductPalette::deepCobalt, "deepCobalt"},
        {ZanthProductPalette::deepIndigo, "deepIndigo"},
        {ZanthProductPalette::deepAbyss, "deepAbyss"},
        {ZanthProductPalette::deepCoral, "deepCoral"},
        {ZanthProductPalette::deepCyan, "deepCyan"},
    }};
};

struct ZanthGroundStops {
    QColor topLeft;
    QColor middle;
    QColor bottomRight;
};

using ZanthRgb = std::array<double, 3>;

// Stops darken from topLeft to bottomRight.
ZanthGroundStops groundStops(ZanthProductPalette palette);
QColor accentColor(ZanthProductPalette palette);
// The stops as plain numbers, each component rounded to three decimals, for drawing code that
// does not take QColor.
std::array<ZanthRgb, 3> rgbStops(ZanthProductPalette palette);

std::string_view rawValue(ZanthProductPalette palette);
// Exact, case-sensitive case name.
std::optional<ZanthProductPalette> productPaletteFromRawValue(std::string_view text);
const std::array<ZanthProductPalette, 9>& allProductPalettes();

// A palette is its bare case name; anything else (another name, other letter case, a non-string)
// throws json::JsonReadError: a stored palette is never silently replaced.
void to_json(nlohmann::json& j, ZanthProductPalette palette);
void from_json(const nlohmann::json& j, ZanthProductPalette& palette);

}  // namespace zanth
