#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>

namespace fetchwell {

// A token bucket shared by the transfers it paces: refills continuously at the cap and holds at
// most one second's worth. Absent, zero or negative caps mean unlimited.
class BandwidthLimiter {
public:
    using Clock = std::chrono::steady_clock;

    explicit BandwidthLimiter(std::optional<std::int64_t> bytesPerSecondLimit = std::nullopt);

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

    mutable std::mutex mutex_;
    std::condition_variable_any wakeup_;  // only ever woken by a stop request
    std::optional<std::int64_t> bytesPerSecondLimit_;
    // Mirrors whether a cap is set, so the uncapped path (every chunk of every lane) takes no lock.
    std::atomic<bool> capped_{false};
    double availableTokens_ = 0;
    Clock::time_point lastRefillTime_;
};

}  // namespace fetchwell
