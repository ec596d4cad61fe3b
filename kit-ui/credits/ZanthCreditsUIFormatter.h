#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/localization/ZanthLanguage.h"

// Numbers of the credits and AI screens. Plain C++: no Qt, so the rules are tested without widgets.
namespace zanth {

struct ZanthLimitInput {
    bool valid = true;
    std::optional<double> value;  // absent: no cap
    friend bool operator==(const ZanthLimitInput&, const ZanthLimitInput&) = default;
};

struct ZanthCreditsUIFormatter {
    // Grouped digits in the language's locale (ICU, half-even), no unit; NaN, infinities and
    // negative amounts show as 0.
    static std::string formatCredits(double value, ZanthLanguage language);
    // "1.0 GB" / "477 MB" in binary units with a point in every language; "" below one byte.
    static std::string formatBytes(std::int64_t bytes);
    // A cap field: blank or 0 is no cap; spaces inside are dropped and every comma reads as a
    // point, in every language ("12,5" is 12.5, "1,000" is 1.0, "1 000" is 1000).
    static ZanthLimitInput parseLimitInput(std::string_view text);
    // The text a cap field starts with: "" for none, 0, negative or not finite; whole numbers
    // without separators; else two decimals.
    static std::string editableNumberText(std::optional<double> value);
    // "$%.2f" of the micro-dollars; not finite or negative shows $0.00.
    static std::string formatUSD(std::int64_t micros);
};

}  // namespace zanth
