#include "app/main/ShutdownDeadline.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/viewmodel/FetchwellIntake.h"
#include "core/coordinator/DownloadCoordinator.h"

namespace fetchwell {

ShutdownDeadline::ShutdownDeadline(std::chrono::steady_clock::time_point deadline, std::function<void()> expired)
    : ShutdownDeadline(deadline, std::move(expired), {}, {}) {}

ShutdownDeadline::ShutdownDeadline(std::chrono::steady_clock::time_point deadline, std::function<void()> expired,
                                   std::function<bool()> goesOn, std::chrono::milliseconds every) {
    watcher_ = std::thread([this, deadline, every, expired = std::move(expired), goesOn = std::move(goesOn)] {
        {
            std::unique_lock lock(mutex_);
            if (over_.wait_until(lock, deadline, [this] { return teardownOver_; })) return;
            while (goesOn) {
                lock.unlock();
                const bool going = goesOn();
                lock.lock();
                if (teardownOver_) return;
                if (!going) break;
                if (over_.wait_for(lock, every, [this] { return teardownOver_; })) return;
            }
        }
        if (expired) expired();
    });
}

ShutdownDeadline::~ShutdownDeadline() {
    {
        std::lock_guard lock(mutex_);
        teardownOver_ = true;
    }
    over_.notify_all();
    watcher_.join();
}

int statusAtDeadline(int quitStatus) noexcept {
    // What the state file and the held-links file lack is named before they are left as last written.
    const DownloadCoordinator::StateAtEnd state = DownloadCoordinator::tellStateNotSavedAtEnd();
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

void endWithoutWaitingFurther(int quitStatus) { std::_Exit(statusAtDeadline(quitStatus)); }

}  // namespace fetchwell
