/*
 * Turns byte counts, transfer rates, durations and savings into short display values, and text
 * into quoted CSV fields. The functions share no state and do not depend on each other. Negative
 * sizes, rates and durations are shown as zero, while a negative saving is kept.
 */
#include "kit/format/ZanthByteFormatter.h"

#include <cmath>

#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

namespace zanth::ZanthByteFormatter {

using number::formatFixed;

std::string format(std::int64_t bytes) {
    std::int64_t v = bytes < 0 ? 0 : bytes;
    auto d = static_cast<double>(v);
    // The unit is chosen on the count itself, before rounding (999,999 shows as 1000.0 KB).
    if (v < 1000) return number::formatInteger(v) + " B";
    if (v < 1000000) return formatFixed(d / 1e3, 1) + " KB";
    if (v < 1000000000) return formatFixed(d / 1e6, 1) + " MB";
    if (v < 1000000000000) return formatFixed(d / 1e9, 2) + " GB";
    return formatFixed(d / 1e12, 2) + " TB";
}

std::string formatRate(double rate) {
    // NaN fails every comparison below and would otherwise end up in the GB/s line.
    if (std::isnan(rate) || rate < 0) rate = 0;
    // As with sizes, the unit is chosen before rounding: 999.6 shows as 1000 B/s.
    if (rate < 1000) return number::formatInteger(static_cast<std::int64_t>(std::round(rate))) + " B/s";
    if (rate < 1e6) return formatFixed(rate / 1e3, 1) + " KB/s";
    if (rate < 1e9) return formatFixed(rate / 1e6, 1) + " MB/s";
    return formatFixed(rate / 1e9, 2) + " GB/s";
}

std::string formatDuration(double seconds) {
    // Non-finite or out-of-range durations have no sensible clock text; show them as zero.
    std::int64_t t = number::roundToInt64(seconds).value_or(0);
    std::int64_t s = t < 0 ? 0 : t;
    std::int64_t hours = s / 3600;
    std::int64_t minutes = (s % 3600) / 60;
    std::int64_t secs = s % 60;
    // 3725 seconds give 1 hour, 2 minutes and 5 seconds, "1:02:05"; 65 seconds give "01:05".
    if (t < 3600) return number::formatZeroPadded(minutes, 2) + ":" + number::formatZeroPadded(secs, 2);
    return number::formatInteger(hours) + ":" + number::formatZeroPadded(minutes, 2) + ":" +
           number::formatZeroPadded(secs, 2);
}

double savingsPercent(std::int64_t original, std::int64_t optimized) {
    // Avoids a division by zero. From 200 to 50 bytes is 75 percent; from 200 to 250 is -25, as
    // growth is not clamped.
    if (original < 1) return 0;
    return (static_cast<double>(original) - static_cast<double>(optimized)) / static_cast<double>(original) * 100.0;
}

std::string csvSafeField(std::string_view text) {
    std::string out;
    // Whole characters are compared: "\r\n" is one character and is not a formula lead.
    std::string_view first = text::graphemePrefix(text, 1);
    // The leading apostrophe makes a spreadsheet read the field as text: =1+1 becomes "'=1+1".
    if (first == "=" || first == "+" || first == "-" || first == "@" || first == "\t" || first == "\r") out += '\'';
    for (char c : text) {
        // Inside a quoted CSV field a quote is written twice, so a"b becomes "a""b".
        if (c == '"')
            out += "\"\"";
        else
            out += c;
    }
    return "\"" + out + "\"";
}

}  // namespace zanth::ZanthByteFormatter
