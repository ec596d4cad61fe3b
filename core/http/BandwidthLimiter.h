#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

namespace fetchwell {

// A token bucket shared by the transfers it paces: refills continuously at the cap and holds at
// most one second's worth. Made with a cap, it starts with a quarter of a second's worth; made
// unlimited, empty. Absent, zero or negative caps mean unlimited.
class BandwidthLimiter {
public:
    using Clock = std::chrono::steady_clock;
    // Waits up to the duration, or until `stop` fires; true when it was not stopped. Called
    // without the limiter's lock, so other callers and setLimit go on meanwhile.
    using Sleep = std::function<bool(Clock::duration, const std::stop_token&)>;

    // `now` and `sleep` default to the steady clock and a wait that a stop request ends early;
    // tests pass their own.
    explicit BandwidthLimiter(std::optional<std::int64_t> bytesPerSecondLimit = std::nullopt,
                              std::function<Clock::time_point()> now = {}, Sleep sleep = {});

    BandwidthLimiter(const BandwidthLimiter&) = delete;
    BandwidthLimiter& operator=(const BandwidthLimiter&) = delete;

    // Takes effect for calls that begin afterwards; trims the stored tokens to a new cap.
    void setLimit(std::optional<std::int64_t> bytesPerSecondLimit);
    std::optional<std::int64_t> limit() const;

    // Blocks until `bytes` may pass and takes them. A charge above one second's worth of the cap is
    // taken in pieces of at most the cap. Throws DownloadError::cancelled() once `stop` is requested
    // (the pieces already taken are given back). Returns at once for bytes <= 0 or no cap.
    void consume(std::int64_t bytes, std::stop_token stop = {});

private:
    // One piece of at most the cap; false when stopped (nothing taken).
    bool consumePiece(double bytes, double cap, const std::stop_token& stop);
    void refillLocked(double cap);

    const std::function<Clock::time_point()> now_;
    const Sleep sleep_;
    mutable std::mutex mutex_;
    std::optional<std::int64_t> bytesPerSecondLimit_;
    // Mirrors whether a cap is set, so the uncapped path (every chunk of every lane) takes no lock.
    std::atomic<bool> capped_{false};
    double availableTokens_ = 0;
    Clock::time_point lastRefillTime_;
};

}  // namespace fetchwell
