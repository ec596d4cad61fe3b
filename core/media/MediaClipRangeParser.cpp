/*
 * Turns the start and end texts of a clip into a checked time range and, for a good one, into a
 * section argument and a display label. validate trims both texts, has parseTimestampSeconds turn
 * each into a double, compares the two, and lets formatCanonicalTimestamp write them back in one
 * fixed spelling, so "90" and "1:30" give the same argument. ytDlpSectionArgument runs the same
 * check and keeps only the argument. Nothing is stored between calls; a failed parse travels as
 * nullopt and leaves validate as a message.
 */
#include "core/media/MediaClipRangeParser.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "kit/localization/ZanthText.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {
namespace {

// 2^63: whole seconds at or above it no longer fit a signed 64-bit count.
constexpr double wholeSecondsLimit = 9223372036854775808.0;

// The fixed format stops at an exponent or a second dot, and the end check then refuses the piece:
// "1e5" and "1.2.3" fail, while "12." and ".5" are read.
std::optional<double> readDecimal(std::string_view piece) {
    if (piece.empty()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value, std::chars_format::fixed);
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    if (!std::isfinite(value) || value < 0) return std::nullopt;
    return value;
}

// Reads the fields before the last one, so a fraction may stand only in the seconds: "1.5:00" is
// refused.
std::optional<std::int64_t> readWhole(std::string_view piece) {
    if (piece.empty() || piece.find('.') != std::string_view::npos) return std::nullopt;
    auto value = zanth::number::parseInt64(piece);
    if (!value || *value < 0) return std::nullopt;
    return value;
}

// Keeps empty pieces so that a missing field shows up as an error: "1::5" gives three pieces, the
// middle one empty. The pieces are views into text, which must outlive them.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

// Each factory fills only the fields of its kind and leaves the others empty; the defaulted
// equality compares those as well.
ClipRangeValidation ClipRangeValidation::valid(std::string sectionArgument, std::string displayLabel) {
    ClipRangeValidation out;
    out.kind = Kind::valid;
    out.sectionArgument = std::move(sectionArgument);
    out.displayLabel = std::move(displayLabel);
    return out;
}

ClipRangeValidation ClipRangeValidation::invalid(std::string message) {
    ClipRangeValidation out;
    out.kind = Kind::invalid;
    out.message = std::move(message);
    return out;
}

std::optional<double> MediaClipRangeParser::parseTimestampSeconds(std::string_view text) {
    const std::string trimmed = zanth::text::trimWhitespaceAndNewlines(text);
    if (trimmed.empty()) return std::nullopt;
    // With signs, letters and inner spaces refused here, "-5", "inf" and "1e3" do not reach the
    // number readers.
    for (char c : trimmed) {
        if (!((c >= '0' && c <= '9') || c == ':' || c == '.')) return std::nullopt;
    }
    const auto pieces = splitKeepingEmpty(trimmed, ':');
    if (pieces.size() > 3 || pieces.front().empty()) return std::nullopt;

    double total = 0;
    // A lone number is not held below 60, so "90" means 90 seconds.
    if (pieces.size() == 1) {
        auto seconds = readDecimal(pieces[0]);
        if (!seconds) return std::nullopt;
        total = *seconds;
    } else if (pieces.size() == 2) {
        // Without an hour field the minutes may pass 59: "90:30" is 90 * 60 + 30 = 5430 seconds,
        // which is later written as "01:30:30".
        auto minutes = readWhole(pieces[0]);
        auto seconds = readDecimal(pieces[1]);
        if (!minutes || !seconds || *seconds >= 60) return std::nullopt;
        total = static_cast<double>(*minutes) * 60.0 + *seconds;
    } else {
        auto hours = readWhole(pieces[0]);
        auto minutes = readWhole(pieces[1]);
        auto seconds = readDecimal(pieces[2]);
        if (!hours || !minutes || *minutes > 59 || !seconds || *seconds >= 60) return std::nullopt;
        total = static_cast<double>(*hours) * 3600.0 + static_cast<double>(*minutes) * 60.0 + *seconds;
    }
    // Computed in double so a huge hour or minute count cannot overflow; refused when the
    // whole seconds would not fit the canonical form.
    if (total >= wholeSecondsLimit) return std::nullopt;
    return total;
}

std::string MediaClipRangeParser::formatCanonicalTimestamp(double seconds) {
    // NaN compares false with everything, so without this line it would take the path for huge
    // values and print the largest count.
    if (std::isnan(seconds) || seconds < 0) seconds = 0;
    std::int64_t whole = std::numeric_limits<std::int64_t>::max();
    std::string suffix;
    if (seconds < wholeSecondsLimit) {
        const double floored = std::floor(seconds);
        whole = static_cast<std::int64_t>(floored);
        const double fraction = seconds - floored;
        // 90.25 leaves 0.25, which rounds to 3 tenths and gives "01:30.3"; 90.04 leaves less than
        // half a tenth and gives "01:30".
        if (fraction >= 0.05) {
            const auto tenths = static_cast<int>(std::round(fraction * 10));
            // A fraction that rounds up to a whole second is dropped, not carried.
            if (tenths >= 1 && tenths <= 9) suffix = {'.', static_cast<char>('0' + tenths)};
        }
    }
    using zanth::number::formatZeroPadded;
    // For 3723 seconds, 3723 % 3600 = 123 gives 2 minutes and 3723 % 60 gives 3 seconds, so
    // "02:03", with "01:" put in front below.
    const std::string minutesAndSeconds =
        formatZeroPadded((whole % 3600) / 60, 2) + ":" + formatZeroPadded(whole % 60, 2) + suffix;
    if (whole < 3600) return minutesAndSeconds;
    return formatZeroPadded(whole / 3600, 2) + ":" + minutesAndSeconds;
}

ClipRangeValidation MediaClipRangeParser::validate(const std::optional<std::string>& start,
                                                   const std::optional<std::string>& end,
                                                   zanth::ZanthLanguage language) {
    const std::string startText = zanth::text::trimWhitespaceAndNewlines(start.value_or(""));
    const std::string endText = zanth::text::trimWhitespaceAndNewlines(end.value_or(""));

    // Stays 0 when only an end is given, so an end of "2:00" alone becomes "*00:00-02:00".
    double startSeconds = 0;
    if (!startText.empty()) {
        auto parsed = parseTimestampSeconds(startText);
        if (!parsed) {
            return ClipRangeValidation::invalid(
                zanth::zanthText("Invalid start time (use MM:SS or HH:MM:SS).",
                                 "Geçersiz başlangıç zamanı (DD:SS veya SS:DD:SS kullanın).", language));
        }
        startSeconds = *parsed;
    } else if (endText.empty()) {
        return ClipRangeValidation::empty();
    }

    const std::string startCanonical = formatCanonicalTimestamp(startSeconds);
    if (endText.empty()) {
        return ClipRangeValidation::valid("*" + startCanonical + "-inf", startCanonical + " – ∞");
    }
    auto endSeconds = parseTimestampSeconds(endText);
    if (!endSeconds) {
        return ClipRangeValidation::invalid(zanth::zanthText("Invalid end time (use MM:SS or HH:MM:SS).",
                                                             "Geçersiz bitiş zamanı (DD:SS veya SS:DD:SS kullanın).",
                                                             language));
    }
    // The comparison is strict, so a range whose start equals its end is refused too.
    if (!(startSeconds < *endSeconds)) {
        return ClipRangeValidation::invalid(zanth::zanthText("End time must be after start time.",
                                                             "Bitiş zamanı başlangıçtan sonra olmalıdır.", language));
    }
    const std::string endCanonical = formatCanonicalTimestamp(*endSeconds);
    return ClipRangeValidation::valid("*" + startCanonical + "-" + endCanonical, startCanonical + " – " + endCanonical);
}

std::optional<std::string> MediaClipRangeParser::ytDlpSectionArgument(const std::optional<std::string>& start,
                                                                      const std::optional<std::string>& end) {
    auto result = validate(start, end, zanth::ZanthLanguage::current());
    // Blank input and bad input both become nullopt here; a caller that must tell them apart has
    // to use validate.
    if (!result.isValid()) return std::nullopt;
    return result.sectionArgument;
}

}  // namespace fetchwell
