#include "kit/platform/JsonSupport.h"

#include <cmath>

namespace zanth::json {

std::string dump(const Json& value, DumpOptions options) {
    std::string out = value.dump(options.pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
    if (!options.escapeSlashes) return out;
    // Outside strings JSON has no "/", so every one in the text belongs to a string.
    std::string escaped;
    escaped.reserve(out.size() + 16);
    for (char c : out) {
        if (c == '/')
            escaped += "\\/";
        else
            escaped.push_back(c);
    }
    return escaped;
}

Json parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        throw JsonReadError(e.what());
    }
}

SystemTime referenceDate() {
    // 978307200 s after the Unix epoch.
    return SystemTime(std::chrono::seconds(978307200));
}

double secondsSinceReferenceDate(SystemTime t) { return std::chrono::duration<double>(t - referenceDate()).count(); }

SystemTime dateFromReferenceSeconds(double seconds) {
    if (!std::isfinite(seconds)) return referenceDate();
    // Clamp to what the clock can hold rather than overflowing.
    constexpr double kLimit = 8.0e9;  // about 250 years either side; the clock counts nanoseconds
    if (seconds > kLimit) seconds = kLimit;
    if (seconds < -kLimit) seconds = -kLimit;
    auto d = std::chrono::duration_cast<SystemTime::duration>(std::chrono::duration<double>(seconds));
    return referenceDate() + d;
}

void requireObject(const Json& object, std::string_view what) {
    if (!object.is_object()) throw JsonReadError(std::string(what) + " is not a JSON object");
}

}  // namespace zanth::json
