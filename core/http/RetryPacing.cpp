/*
 * Works out how long a retry should wait and then does the waiting. The calculations keep no
 * state, so lanes can share them; the caller counts the attempts and passes the count in. A parsed
 * server wait goes into the rate-limit pause, which falls back on the attempt count when there is
 * none.
 */
#include "core/http/RetryPacing.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include "core/model/DownloadError.h"
#include "kit/platform/NumberFormat.h"

namespace fetchwell {

using std::chrono::milliseconds;

std::optional<double> RetryPacing::parseRetryAfter(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string_view text(*value);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    auto seconds = zanth::number::parseDouble(text);
    // A NaN would pass through the clamp unchanged, so non-finite values are dropped first; "0"
    // becomes 1.0 and "120" becomes 15.0.
    if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
    return std::clamp(*seconds, 1.0, 15.0);
}

milliseconds RetryPacing::errorBackoff(int attempt) {
    long long ms = 250;
    // Stopping at 4000 also keeps a large attempt count from overflowing the doubling.
    for (int i = 1; i < attempt && ms < 4000; ++i) ms *= 2;
    return milliseconds(std::min(ms, 4000LL));
}

milliseconds RetryPacing::rateLimitWait(std::optional<double> retryAfterSeconds, int attempt) {
    return retryAfterSeconds ? milliseconds(std::llround(*retryAfterSeconds * 1000.0))
                             : milliseconds(std::min(2 * attempt, 8) * 1000LL);
}

void stoppableSleep(milliseconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is always false, so a spurious wake-up goes back to waiting; only the timeout
    // or a stop ends it.
    wake.wait_for(lock, stop, duration, [] { return false; });
    if (stop.stop_requested()) throw DownloadError::cancelled();
}

}  // namespace fetchwell
