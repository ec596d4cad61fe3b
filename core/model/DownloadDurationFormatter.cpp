/*
 * Turns a length in seconds into one short English or Turkish text, tenths below ten seconds and
 * whole units above.
 */
#include "core/model/DownloadDurationFormatter.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "kit/localization/ZanthText.h"
#include "kit/platform/NumberFormat.h"

namespace fetchwell {

std::string DownloadDurationFormatter::format(double seconds, zanth::ZanthLanguage language) {
    using zanth::number::formatInteger;
    // NaN fails every comparison, so it needs its own test beside the one for negatives.
    double d = (std::isnan(seconds) || seconds < 0) ? 0.0 : seconds;
    if (d < 0.1) return zanth::zanthText("<0.1s", "<0.1 sn", language);
    if (d < 10) {
        std::string value = zanth::number::formatFixed(d, 1);
        return zanth::zanthText(value + "s", value + " sn", language);
    }
    // Rounding comes before the split into units, so 59.6 becomes 60 and reads "1m", not "60s".
    std::int64_t n = zanth::number::roundToInt64(d).value_or(std::numeric_limits<std::int64_t>::max());
    std::string s = formatInteger(n % 60);
    std::int64_t minutes = (n % 3600) / 60;
    std::string m = formatInteger(minutes);
    std::string h = formatInteger(n / 3600);
    // Zero minutes are left out but seconds stay: 3605 gives "1h 5s".
    if (n >= 3600 && minutes == 0) return zanth::zanthText(h + "h " + s + "s", h + " sa " + s + " sn", language);
    if (n >= 3600) {
        return zanth::zanthText(h + "h " + m + "m " + s + "s", h + " sa " + m + " dk " + s + " sn", language);
    }
    if (n < 60) return zanth::zanthText(s + "s", s + " sn", language);
    if (n % 60 == 0) return zanth::zanthText(m + "m", m + " dk", language);
    return zanth::zanthText(m + "m " + s + "s", m + " dk " + s + " sn", language);
}

}  // namespace fetchwell
