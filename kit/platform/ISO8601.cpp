/*
 * Writes a clock time as ISO 8601 text in UTC and reads such text back. Writing splits the time
 * into a day and a time of day; reading takes the fields from fixed columns, and the length
 * decides between a closing "Z" and a numeric offset. The basic and the millisecond forms that
 * formatUTC() writes have other lengths, so parse() does not take them.
 */
#include "kit/platform/ISO8601.h"

#include "kit/platform/NumberFormat.h"

namespace zanth::iso8601 {
namespace {

// Takes digits only, no sign or space, and gives nullopt when the text ends too soon.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::string formatUTC(SystemTime time, Style style) {
    using namespace std::chrono;
    // floor rounds towards the past, which keeps times before 1970 right: one millisecond before
    // the epoch is the day before at 23:59:59.999, not a negative time on day 0.
    const auto milliseconds = floor<std::chrono::milliseconds>(time);
    const auto day = floor<days>(milliseconds);
    const year_month_day ymd{day};
    const hh_mm_ss<std::chrono::milliseconds> clock{milliseconds - day};
    const bool basic = style == Style::basic;
    std::string out;
    out.reserve(24);
    out += number::formatZeroPadded(static_cast<int>(ymd.year()), 4);
    if (!basic) out += '-';
    out += number::formatZeroPadded(static_cast<unsigned>(ymd.month()), 2);
    if (!basic) out += '-';
    out += number::formatZeroPadded(static_cast<unsigned>(ymd.day()), 2);
    out += 'T';
    out += number::formatZeroPadded(clock.hours().count(), 2);
    if (!basic) out += ':';
    out += number::formatZeroPadded(clock.minutes().count(), 2);
    if (!basic) out += ':';
    out += number::formatZeroPadded(clock.seconds().count(), 2);
    if (style == Style::extendedMilliseconds) {
        out += '.';
        out += number::formatZeroPadded(clock.subseconds().count(), 3);
    }
    out += 'Z';
    return out;
}

std::optional<SystemTime> parse(std::string_view text, OutOfRange outOfRange) {
    using namespace std::chrono;
    // 20 characters end in "Z", 25 in an offset such as "+02:00".
    if (text.size() != 20 && text.size() != 25) return std::nullopt;
    auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
    // A leap second, written as 60, is refused.
    if (*h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // Turns away month 13 or the 30th of February.
    if (!ymd.ok()) return std::nullopt;
    long long offsetSeconds = 0;
    if (text.size() == 20) {
        if (text[19] != 'Z') return std::nullopt;
    } else {
        char sign = text[19];
        auto oh = digits(text, 20, 2), om = digits(text, 23, 2);
        if ((sign != '+' && sign != '-') || text[22] != ':' || !oh || !om || *oh > 23 || *om > 59) return std::nullopt;
        // "+02:00" gives 7200, which is subtracted below, so 12:00 there becomes 10:00 UTC.
        offsetSeconds = (*oh * 3600LL + *om * 60LL) * (sign == '+' ? 1 : -1);
    }
    sys_seconds utc =
        sys_days{ymd} + hours{*h} + minutes{*mi} + std::chrono::seconds{*s} - std::chrono::seconds{offsetSeconds};
    // The clock counts nanoseconds in 64 bits (about the years 1678 to 2262); a date beyond that
    // cannot be held and does not decode.
    constexpr long long limit = 9'000'000'000LL;
    // Checked in whole seconds before the cast below, which would overflow for a date such as one
    // in the year 9999.
    if (utc.time_since_epoch().count() > limit || utc.time_since_epoch().count() < -limit) {
        if (outOfRange == OutOfRange::refuse) return std::nullopt;
        return utc.time_since_epoch().count() > 0 ? SystemTime::max() : SystemTime::min();
    }
    return time_point_cast<SystemTime::duration>(utc);
}

}  // namespace zanth::iso8601
