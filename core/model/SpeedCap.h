#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace fetchwell {

// A speed cap in bytes per second from one source (task, queue, site profile, schedule,
// global). Zero or less means that source sets no cap, never "slower than every cap".
inline std::optional<std::int64_t> positiveCap(std::optional<std::int64_t> cap) {
    return cap && *cap > 0 ? cap : std::nullopt;
}

// The smallest positive cap of the two; none when neither is positive.
inline std::optional<std::int64_t> smallestCap(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    a = positiveCap(a);
    b = positiveCap(b);
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

}  // namespace fetchwell
