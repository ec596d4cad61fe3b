/*
 * Converts numbers to text and back through std::to_chars and std::from_chars, which ignore the
 * locale, so the decimal mark is a point everywhere. The formatters return text for any input,
 * while the parsers and the double-to-integer conversions return nothing for input they cannot
 * represent.
 */
#include "kit/platform/NumberFormat.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace zanth::number {

std::string formatFixed(double value, int decimals) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The largest double has 309 digits before the point, so about 200 decimals still fit; a
    // longer result falls back to "0" below.
    std::array<char, 512> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed,
                                   decimals < 0 ? 0 : decimals);
    if (ec != std::errc()) return "0";
    return std::string(buf.data(), end);
}

double progressPercentCeiling(double fraction, int decimals) {
    // 0.9996 at one decimal would round to 100.0, so anything below 1 is capped at 100 - 0.1 =
    // 99.9. The negated test also sends NaN to 100.
    if (!(fraction < 1.0)) return 100.0;
    return 100.0 - std::pow(10.0, -std::max(0, decimals));
}

std::string formatProgressPercent(double fraction, int decimals) {
    // Positive infinity shows as 0, not 100, because this runs before the clamp.
    if (!std::isfinite(fraction)) fraction = 0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    return formatFixed(std::min(fraction * 100.0, progressPercentCeiling(fraction, decimals)), decimals) + "%";
}

std::string formatInteger(std::int64_t value) {
    std::array<char, 24> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    (void)ec;
    return std::string(buf.data(), end);
}

std::string formatZeroPadded(std::int64_t value, int width) {
    std::string digits = formatInteger(value);
    bool negative = !digits.empty() && digits[0] == '-';
    if (negative) digits.erase(0, 1);
    // The sign counts toward the width: -5 at width 4 gets two zeros and becomes "-005". Longer
    // numbers are not cut.
    int pad = width - static_cast<int>(digits.size()) - (negative ? 1 : 0);
    std::string out = negative ? "-" : "";
    if (pad > 0) out.append(static_cast<std::size_t>(pad), '0');
    return out + digits;
}

std::string formatShortest(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    (void)ec;
    return std::string(buf.data(), end);
}

std::optional<std::int64_t> parseInt64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // std::from_chars takes a minus but no plus, so the plus is stripped here; the second test
    // keeps "+-5" from reading as -5.
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') return std::nullopt;
    }
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<double> parseDouble(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    double v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<std::int64_t> roundToInt64(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    double r = std::round(value);  // halves away from zero
    // 2^63 is an exact double but the largest int64 is not, hence >= at the top; casting a value
    // outside the range is undefined.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(r);
}

std::optional<std::int64_t> exactInt64(double value) {
    if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
    if (value < -9223372036854775808.0 || value >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

}  // namespace zanth::number
