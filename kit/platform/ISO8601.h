#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zanth::iso8601 {

using SystemTime = std::chrono::system_clock::time_point;

enum class Style {
    extended,              // 2025-03-14T12:05:01Z
    extendedMilliseconds,  // 2025-03-14T12:05:01.123Z
    basic,                 // 20250314T120501Z: sortable, fit for a file name
};

// UTC, rounded down to the whole second (or millisecond); the same under every locale.
std::string formatUTC(SystemTime time, Style style = Style::extended);

// "YYYY-MM-DDTHH:MM:SS" followed by "Z" or an offset "+HH:MM"/"-HH:MM"; fractional seconds and
// anything else give nothing. A date the clock cannot hold either does not decode or is clamped
// to the clock's ends.
enum class OutOfRange { refuse, clamp };
std::optional<SystemTime> parse(std::string_view text, OutOfRange outOfRange = OutOfRange::refuse);

}  // namespace zanth::iso8601
