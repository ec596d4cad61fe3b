/*
 * Paces transfers with one shared store of tokens, each worth one byte. A charge is split into
 * pieces no larger than the cap; for each piece the store is refilled from the elapsed time, then
 * the tokens are taken or the caller sleeps and tries again. All callers draw on the same store
 * under mutex_, so the cap applies to them together.
 */
#include "core/http/BandwidthLimiter.h"

#include <algorithm>
#include <condition_variable>
#include <utility>

#include "core/model/DownloadError.h"

namespace fetchwell {
namespace {

constexpr auto shortestSleep = std::chrono::milliseconds(10);
constexpr auto longestSleep = std::chrono::milliseconds(500);

bool isCap(const std::optional<std::int64_t>& limit) { return limit && *limit >= 1; }

// The predicate is false at all times, so a spurious wakeup does not cut the wait short.
bool sleepUnlessStopped(BandwidthLimiter::Clock::duration duration, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wakeup;  // only ever woken by a stop request
    std::unique_lock lock(mutex);
    wakeup.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace

BandwidthLimiter::BandwidthLimiter(std::optional<std::int64_t> bytesPerSecondLimit,
                                   std::function<Clock::time_point()> now, Sleep sleep)
    : now_(now ? std::move(now) : std::function<Clock::time_point()>([] { return Clock::now(); })),
      sleep_(sleep ? std::move(sleep) : Sleep(sleepUnlessStopped)),
      bytesPerSecondLimit_(bytesPerSecondLimit),
      lastRefillTime_(now_()) {
    capped_ = isCap(bytesPerSecondLimit_);
    // A quarter of a second's worth to begin with, so a transfer does not open with a wait.
    if (capped_) availableTokens_ = static_cast<double>(*bytesPerSecondLimit_) / 4;
}

void BandwidthLimiter::setLimit(std::optional<std::int64_t> bytesPerSecondLimit) {
    std::lock_guard guard(mutex_);
    bytesPerSecondLimit_ = isCap(bytesPerSecondLimit) ? bytesPerSecondLimit : std::nullopt;
    // Time before the change earns no tokens at the new rate.
    lastRefillTime_ = now_();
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
    // With a cap of 1000, a charge of 2500 passes as 1000, 1000 and 500. A piece above the cap
    // could never be covered and would wait forever.
    while (left > 0) {
        const double piece = std::min(left, cap);
        if (!consumePiece(piece, cap, stop)) {
            if (taken > 0) {
                std::lock_guard guard(mutex_);
                // Other callers may have let the store refill meanwhile, so the refund is held to
                // the cap.
                availableTokens_ = std::min(availableTokens_ + taken, cap);
            }
            throw DownloadError::cancelled();
        }
        taken += piece;
        left -= piece;
    }
}

void BandwidthLimiter::refillLocked(double cap) {
    const Clock::time_point now = now_();
    const auto elapsed = now - lastRefillTime_;
    lastRefillTime_ = now;
    // A clock that steps back counts as no time passed. At a cap of 1000, 250 ms add 250 tokens.
    const double seconds = std::max(std::chrono::duration<double>(elapsed).count(), 0.0);
    availableTokens_ = std::min(availableTokens_ + seconds * cap, cap);
}

bool BandwidthLimiter::consumePiece(double bytes, double cap, const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stop.stop_requested()) return false;
        refillLocked(cap);
        if (availableTokens_ >= bytes) {
            availableTokens_ -= bytes;
            return true;
        }
        // With 400 tokens, a piece of 1000 and a cap of 1000, the wait is 0.6 s; it is cut to 500
        // ms and the loop works out the rest.
        const double wait = (bytes - availableTokens_) / cap;
        std::chrono::milliseconds sleep = shortestSleep;
        if (wait >= 0.01) sleep = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(wait, 0.5) * 1000));
        sleep = std::clamp(sleep, shortestSleep, longestSleep);
        // Others may take tokens during the sleep, so the loop refills and checks again
        // afterwards.
        lock.unlock();
        const bool awake = sleep_(sleep, stop);
        lock.lock();
        if (!awake) return false;
    }
}

}  // namespace fetchwell
