#include "core/http/BandwidthLimiter.h"

#include <algorithm>

#include "core/model/DownloadError.h"

namespace fetchwell {
namespace {

constexpr auto shortestSleep = std::chrono::milliseconds(10);
constexpr auto longestSleep = std::chrono::milliseconds(500);

bool isCap(const std::optional<std::int64_t>& limit) { return limit && *limit >= 1; }

}  // namespace

BandwidthLimiter::BandwidthLimiter(std::optional<std::int64_t> bytesPerSecondLimit)
    : bytesPerSecondLimit_(bytesPerSecondLimit), lastRefillTime_(Clock::now()) {
    if (isCap(bytesPerSecondLimit_)) availableTokens_ = static_cast<double>(*bytesPerSecondLimit_) / 4;
    capped_ = isCap(bytesPerSecondLimit_);
}

void BandwidthLimiter::setLimit(std::optional<std::int64_t> bytesPerSecondLimit) {
    std::lock_guard guard(mutex_);
    bytesPerSecondLimit_ = isCap(bytesPerSecondLimit) ? bytesPerSecondLimit : std::nullopt;
    lastRefillTime_ = Clock::now();
    if (bytesPerSecondLimit_) availableTokens_ = std::min(availableTokens_, static_cast<double>(*bytesPerSecondLimit_));
    capped_ = bytesPerSecondLimit_.has_value();
}

std::optional<std::int64_t> BandwidthLimiter::limit() const {
    std::lock_guard guard(mutex_);
    return bytesPerSecondLimit_;
}

void BandwidthLimiter::consume(std::int64_t bytes, std::stop_token stop) {
    if (bytes <= 0 || !capped_.load(std::memory_order_relaxed)) return;
    double cap = 0;
    {
        std::lock_guard guard(mutex_);
        if (!isCap(bytesPerSecondLimit_)) return;
        cap = static_cast<double>(*bytesPerSecondLimit_);
    }
    // The bucket never holds more than the cap, so a larger charge goes through in pieces.
    double left = static_cast<double>(bytes);
    double taken = 0;
    while (left > 0) {
        const double piece = std::min(left, cap);
        if (!consumePiece(piece, cap, stop)) {
            if (taken > 0) {
                std::lock_guard guard(mutex_);
                availableTokens_ = std::min(availableTokens_ + taken, cap);
            }
            throw DownloadError::cancelled();
        }
        taken += piece;
        left -= piece;
    }
}

bool BandwidthLimiter::consumePiece(double bytes, double cap, const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stop.stop_requested()) return false;
        const Clock::time_point now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - lastRefillTime_).count();
        lastRefillTime_ = now;
        availableTokens_ = std::min(availableTokens_ + std::max(elapsed, 0.0) * cap, cap);
        if (availableTokens_ >= bytes) {
            availableTokens_ -= bytes;
            return true;
        }
        const double wait = (bytes - availableTokens_) / cap;
        std::chrono::milliseconds sleep = shortestSleep;
        if (wait >= 0.01) sleep = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(wait, 0.5) * 1000));
        sleep = std::clamp(sleep, shortestSleep, longestSleep);
        // Sleeps with the mutex released, so other callers and setLimit go on meanwhile; only a
        // stop request wakes it early.
        wakeup_.wait_for(lock, stop, sleep, [] { return false; });
    }
}

}  // namespace fetchwell
