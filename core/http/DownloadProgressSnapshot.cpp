/*
 * Estimates the seconds left from the bytes still to come and the current speed.
 */
#include "core/http/DownloadProgressSnapshot.h"

#include <algorithm>

namespace fetchwell {

std::optional<double> DownloadProgressSnapshot::estimatedSeconds(std::int64_t totalBytes, std::int64_t downloadedBytes,
                                                                 double bytesPerSecond) {
    // Written as a negation so that a NaN speed is turned away too; `bytesPerSecond <= 100` would
    // let it through.
    if (!(bytesPerSecond > 100) || totalBytes < 1) return std::nullopt;
    const double left = std::max(static_cast<double>(totalBytes) - static_cast<double>(downloadedBytes), 0.0);
    return left / bytesPerSecond;
}

}  // namespace fetchwell
