/*
 * Runs a watcher thread beside the teardown, which either hears from the destructor that the
 * teardown is over or calls `expired`. The two threads meet only in teardownOver_, guarded by
 * mutex_. The free functions supply the callbacks' work: whether the last state write still moves,
 * and how the process ends when it does not.
 */
#include "app/main/ShutdownDeadline.h"

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

#include "app/viewmodel/FetchwellIntake.h"
#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/StateWriteWatch.h"

namespace fetchwell {

// An empty `goesOn` skips the polling loop, so the zero interval is never used.
ShutdownDeadline::ShutdownDeadline(std::chrono::steady_clock::time_point deadline, std::function<void()> expired)
    : ShutdownDeadline(deadline, std::move(expired), {}, {}) {}

ShutdownDeadline::ShutdownDeadline(std::chrono::steady_clock::time_point deadline, std::function<void()> expired,
                                   std::function<bool()> goesOn, std::chrono::milliseconds every) {
    watcher_ = std::thread([this, deadline, every, expired = std::move(expired), goesOn = std::move(goesOn)] {
        {
            std::unique_lock lock(mutex_);
            // The predicate also covers a destructor that signalled before this wait began.
            if (over_.wait_until(lock, deadline, [this] { return teardownOver_; })) return;
            while (goesOn) {
                // Asked unlocked, so a slow answer does not block the destructor; a signal sent
                // meanwhile wakes nobody, hence the second look at the flag.
                lock.unlock();
                const bool going = goesOn();
                lock.lock();
                if (teardownOver_) return;
                if (!going) break;
                if (over_.wait_for(lock, every, [this] { return teardownOver_; })) return;
            }
        }
        // Runs without the lock; if it returns, the destructor's join has waited for it.
        if (expired) expired();
    });
}

ShutdownDeadline::~ShutdownDeadline() {
    {
        // Setting the flag under the mutex keeps the signal from falling between the watcher's
        // check and its sleep.
        std::lock_guard lock(mutex_);
        teardownOver_ = true;
    }
    over_.notify_all();
    watcher_.join();
}

int statusAtDeadline(int quitStatus) noexcept {
    // What the state file and the held-links file lack is named before they are left as last written.
    const DownloadCoordinator::StateAtEnd state = DownloadCoordinator::tellStateNotSavedAtEnd();
    // Asked before any return, so lost links are named even when the state was not saved.
    const bool linksLost = FetchwellIntake::tellHeldLinksNotKeptAtEnd();
    if (state == DownloadCoordinator::StateAtEnd::saved) return linksLost ? 1 : quitStatus;
    // A write that ended in a refusal was told with its why: the clock is not the cause.
    if (state == DownloadCoordinator::StateAtEnd::unfinished) {
        std::fputs("fetchwell: saving the state did not finish in time; ending with the state file as last written\n",
                   stderr);
        std::fflush(stderr);
    }
    return 1;
}

std::function<bool()> stateWriteGoesOn(std::chrono::milliseconds stall,
                                       std::function<std::chrono::steady_clock::time_point()> now) {
    return [stall, now = std::move(now), write = std::optional<StateWriteWatch>(), last = std::uint64_t{0}]() mutable {
        const std::optional<std::uint64_t> progress = DownloadCoordinator::stateWriteProgressAtEnd();
        // Before a first write is seen, no progress means nothing to wait for. Afterwards the last
        // value is repeated, which the watch sees as no movement.
        if (!progress && !write) return false;
        if (progress) last = *progress;
        const auto at = now ? now() : std::chrono::steady_clock::now();
        if (!write) write.emplace(stall, last, at);
        return write->moving(last, at);
    };
}

void endWithoutWaitingFurther(int quitStatus) {
    // The status comes first, as _Exit ends the process without running destructors or exit
    // handlers.
    const int status = statusAtDeadline(quitStatus);
    DownloadCoordinator::removeAbandonedStateWrites(std::chrono::seconds(1));
    std::_Exit(status);
}

}  // namespace fetchwell
