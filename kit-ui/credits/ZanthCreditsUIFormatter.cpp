/*
 * Turns credit, byte and dollar amounts into display text and reads typed caps back into numbers.
 * The functions are static and keep no state between calls. Credit amounts go through ICU for the
 * language's digits and grouping; the other texts come from the helpers in number and take no
 * language. editableNumberText and parseLimitInput form a pair: what the first writes into a cap
 * field, the second reads back.
 */
#include "kit-ui/credits/ZanthCreditsUIFormatter.h"

#include <cmath>
#include <memory>

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

namespace zanth {

namespace {

std::string icuFormat(double value, std::string_view localeTag, int minFraction, int maxFraction) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale =
        icu::Locale::forLanguageTag(icu::StringPiece(localeTag.data(), static_cast<int32_t>(localeTag.size())), status);
    // An empty result is the failure signal: formatCredits then falls back to number::formatFixed
    // with one decimal.
    if (U_FAILURE(status)) return {};
    status = U_ZERO_ERROR;
    // The formatter's default rounding is half-even and grouping follows the locale.
    const icu::UnicodeString formatted =
        icu::number::NumberFormatter::withLocale(locale)
            .precision(icu::number::Precision::minMaxFraction(minFraction, maxFraction))
            .formatDouble(value, status)
            .toString(status);
    if (U_FAILURE(status)) return {};
    std::string out;
    formatted.toUTF8String(out);
    return out;
}

}  // namespace

std::string ZanthCreditsUIFormatter::formatCredits(double value, ZanthLanguage language) {
    const double v = std::isfinite(value) && value >= 0 ? value : 0;
    int minFraction = 0;
    int maxFraction = 0;
    // Decimals show only below 100: 12.25 keeps both, 12.004 lies within 0.005 of a whole number
    // and shows as 12, and 250.5 shows as 250 through the half-even rounding.
    if (v < 100) {
        if (std::fabs(std::round(v) - v) >= 0.005) {
            minFraction = 1;
            maxFraction = 2;
        } else {
            maxFraction = 1;
        }
    }
    std::string text = icuFormat(v, language.rawValue(), minFraction, maxFraction);
    if (text.empty()) text = number::formatFixed(v, 1);
    return text;
}

std::string ZanthCreditsUIFormatter::formatBytes(std::int64_t bytes) {
    if (bytes < 1) return {};
    const double x = static_cast<double>(bytes);
    const double gib = x / 1073741824.0;
    // Anything under 1 GiB stays in megabytes, so 1073741823 bytes give 1024 MB.
    if (gib >= 1) return number::formatFixed(gib, 1) + " GB";
    return number::formatFixed(x / 1048576.0, 0) + " MB";
}

ZanthLimitInput ZanthCreditsUIFormatter::parseLimitInput(std::string_view text) {
    const std::string trimmed = text::trimWhitespaceAndNewlines(text);
    if (trimmed.empty()) return {true, std::nullopt};
    std::string plain;
    plain.reserve(trimmed.size());
    for (const char c : trimmed) {
        if (c == ' ') continue;
        plain.push_back(c == ',' ? '.' : c);
    }
    const std::optional<double> parsed = number::parseDouble(plain);
    if (!parsed || std::isnan(*parsed) || *parsed < 0 || std::isinf(*parsed)) return {false, std::nullopt};
    if (*parsed == 0) return {true, std::nullopt};
    return {true, *parsed};
}

std::string ZanthCreditsUIFormatter::editableNumberText(std::optional<double> value) {
    if (!value || !std::isfinite(*value) || !(*value > 0)) return {};
    // Beyond the 64-bit range a whole number has no integer text here: the two-decimal form stands in.
    const std::optional<std::int64_t> rounded = number::roundToInt64(*value);
    // No grouping here, since parseLimitInput would read a comma as a decimal point; 12.004 gives
    // 12 and 12.5 gives 12.50.
    if (rounded && std::fabs(static_cast<double>(*rounded) - *value) < 0.005) return number::formatInteger(*rounded);
    return number::formatFixed(*value, 2);
}

std::string ZanthCreditsUIFormatter::formatUSD(std::int64_t micros) {
    double usd = static_cast<double>(micros) / 1000000.0;
    if (!std::isfinite(usd) || usd < 0) usd = 0;
    return "$" + number::formatFixed(usd, 2);
}

}  // namespace zanth
