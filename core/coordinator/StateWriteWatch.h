#pragma once

#include <chrono>
#include <cstdint>

namespace fetchwell {

// Tells a state write that goes on from one that stands still: it moves while its progress
// (DownloadQueueStore::writeActivity) went further within `stall` of the last look. A long list
// on a slow disk is waited for as long as it goes on; a disk that stopped answering is given up
// after `stall`.
class StateWriteWatch {
public:
    using Clock = std::chrono::steady_clock;
    // What quitting allows a write that goes no further: above a long flush of a slow disk's
    // last piece, below what a session's end waits before it kills.
    static constexpr std::chrono::seconds quitStallPatience{15};

    StateWriteWatch(std::chrono::milliseconds stall, std::uint64_t progress, Clock::time_point now)
        : stall_(stall), progress_(progress), movedAt_(now) {}

    // Whether the write has gone further within the stall time, as of `now`.
    bool moving(std::uint64_t progress, Clock::time_point now) {
        if (progress != progress_) {
            progress_ = progress;
            movedAt_ = now;
        }
        return now - movedAt_ < stall_;
    }

    std::chrono::milliseconds stall() const { return stall_; }

private:
    std::chrono::milliseconds stall_;
    std::uint64_t progress_;
    Clock::time_point movedAt_;
};

}  // namespace fetchwell
