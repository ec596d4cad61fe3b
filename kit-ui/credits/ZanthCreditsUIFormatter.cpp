#include "kit-ui/credits/ZanthCreditsUIFormatter.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <unicode/dcfmtsym.h>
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

// The language's decimal separator when it is a point or a comma; 0 for any other.
char decimalSeparatorOf(ZanthLanguage language) {
    UErrorCode status = U_ZERO_ERROR;
    const std::string_view tag = language.rawValue();
    icu::Locale locale =
        icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), static_cast<int32_t>(tag.size())), status);
    if (U_FAILURE(status)) return '.';
    status = U_ZERO_ERROR;
    const icu::DecimalFormatSymbols symbols(locale, status);
    if (U_FAILURE(status)) return '.';
    const icu::UnicodeString& decimal = symbols.getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol);
    if (decimal == icu::UnicodeString(u",")) return ',';
    if (decimal == icu::UnicodeString(u".")) return '.';
    return 0;
}

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits grouped in threes by `separator` ("1,000", "25.000.000"), led by one to three digits
// that do not start with 0.
bool isGroupedInteger(std::string_view s, char separator) {
    const std::size_t first = s.find(separator);
    if (first == std::string_view::npos || first == 0 || first > 3 || s[0] == '0') return false;
    if (!allDigits(s.substr(0, first))) return false;
    for (std::size_t at = first; at < s.size(); at += 4) {
        if (s[at] != separator || at + 4 > s.size() || !allDigits(s.substr(at + 1, 3))) return false;
    }
    return true;
}

// The number with its grouping taken out and a point as its decimal separator; none when the
// points and commas could be read two ways.
std::optional<std::string> withPointAsDecimal(const std::string& s, char languageDecimal) {
    const std::size_t commas = static_cast<std::size_t>(std::count(s.begin(), s.end(), ','));
    const std::size_t points = static_cast<std::size_t>(std::count(s.begin(), s.end(), '.'));
    auto without = [](std::string_view part, char c) {
        std::string out;
        for (char x : part) {
            if (x != c) out.push_back(x);
        }
        return out;
    };
    if (commas == 0 && points == 0) return s;
    if (commas > 0 && points > 0) {
        // Both: the last one marks the decimals, and the other groups the whole part.
        const std::size_t last = s.find_last_of(".,");
        const char decimal = s[last];
        const char grouping = decimal == '.' ? ',' : '.';
        const std::string_view whole = std::string_view(s).substr(0, last);
        if (whole.find(decimal) != std::string_view::npos || !isGroupedInteger(whole, grouping)) return std::nullopt;
        return without(whole, grouping) + "." + s.substr(last + 1);
    }
    const char separator = commas > 0 ? ',' : '.';
    if (commas + points > 1) {
        if (!isGroupedInteger(s, separator)) return std::nullopt;
        return without(s, separator);
    }
    // One separator: a decimal one unless it could also group thousands ("1,000"); then the
    // language says which, and a language using neither way leaves it unread.
    if (isGroupedInteger(s, separator)) {
        if (languageDecimal == 0) return std::nullopt;
        if (separator != languageDecimal) return without(s, separator);
    }
    std::string out = s;
    std::replace(out.begin(), out.end(), ',', '.');
    return out;
}

}  // namespace

std::string ZanthCreditsUIFormatter::formatCredits(double value, ZanthLanguage language) {
    const double v = std::isfinite(value) && value >= 0 ? value : 0;
    int minFraction = 0;
    int maxFraction = 0;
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
    if (gib >= 1) return number::formatFixed(gib, 1) + " GB";
    return number::formatFixed(x / 1048576.0, 0) + " MB";
}

ZanthLimitInput ZanthCreditsUIFormatter::parseLimitInput(std::string_view text, ZanthLanguage language) {
    const std::string trimmed = text::trimWhitespaceAndNewlines(text);
    if (trimmed.empty()) return {true, std::nullopt};
    // Spaces, no-break spaces and narrow no-break spaces group digits in some languages.
    std::string compact;
    compact.reserve(trimmed.size());
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if (trimmed[i] == ' ') continue;
        if (trimmed.compare(i, 2, "\xC2\xA0") == 0) {
            ++i;
            continue;
        }
        if (trimmed.compare(i, 3, "\xE2\x80\xAF") == 0) {
            i += 2;
            continue;
        }
        compact.push_back(trimmed[i]);
    }
    const std::optional<std::string> plain = withPointAsDecimal(compact, decimalSeparatorOf(language));
    if (!plain) return {false, std::nullopt};
    const std::optional<double> parsed = number::parseDouble(*plain);
    if (!parsed || std::isnan(*parsed) || *parsed < 0 || std::isinf(*parsed)) return {false, std::nullopt};
    if (*parsed == 0) return {true, std::nullopt};
    return {true, *parsed};
}

std::string ZanthCreditsUIFormatter::editableNumberText(std::optional<double> value) {
    if (!value || !std::isfinite(*value) || !(*value > 0)) return {};
    // Beyond the 64-bit range a whole number has no integer text here: the two-decimal form stands in.
    const std::optional<std::int64_t> rounded = number::roundToInt64(*value);
    if (rounded && std::fabs(static_cast<double>(*rounded) - *value) < 0.005) return number::formatInteger(*rounded);
    return number::formatFixed(*value, 2);
}

std::string ZanthCreditsUIFormatter::formatUSD(std::int64_t micros) {
    double usd = static_cast<double>(micros) / 1000000.0;
    if (!std::isfinite(usd) || usd < 0) usd = 0;
    return "$" + number::formatFixed(usd, 2);
}

}  // namespace zanth
