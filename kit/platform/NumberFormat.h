#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Numbers as text without any locale: "." as decimal separator, no digit grouping,
// whatever the process locale says.
namespace zanth::number {

// Like printf("%.<decimals>f"): the exact binary value rounded to nearest, ties to even.
std::string formatFixed(double value, int decimals);
std::string formatInteger(std::int64_t value);
// A share of a whole (0...1) as a percentage with `decimals` decimals and "%", rounded as
// formatFixed rounds, except that it reads 100 only for the whole: short of it, it stops just
// below (99.9% with one decimal), so something missing its last bytes never reads as complete.
std::string formatProgressPercent(double fraction, int decimals);
// The largest percentage such a share may show with `decimals` decimals: 100 for the whole,
// else 100 less one step of the last decimal.
double progressPercentCeiling(double fraction, int decimals);
// Like printf("%0<width>d").
std::string formatZeroPadded(std::int64_t value, int width);
// The shortest text that reads back as the same double.
std::string formatShortest(double value);

// Whole-text parses: optional sign, digits only (for doubles: the usual decimal forms);
// overflow, empty text or trailing characters give nullopt.
std::optional<std::int64_t> parseInt64(std::string_view text);
std::optional<double> parseDouble(std::string_view text);

// Rounds halves away from zero and converts; nullopt when not finite or outside int64.
std::optional<std::int64_t> roundToInt64(double value);
// Converts a double that holds a whole number in range; nullopt otherwise (1.5, NaN, 1e300).
std::optional<std::int64_t> exactInt64(double value);

}  // namespace zanth::number
