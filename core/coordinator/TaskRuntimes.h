#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/coordinator/CoordinatorLock.h"
#include "core/http/BandwidthLimiter.h"
#include "core/media/LiveProcessSignalHandle.h"
#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

// Set when a run's thread has returned from everything that touches the coordinator.
struct RunLatch {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    // Work handed over to be done once the run has ended, before its waiters go on.
    std::vector<std::function<void()>> whenEnded{};
    // Done by the ending run's own thread: what it hands over starts no thread that could fail.
    void signal();
    void wait();
    // Does `work` once the run has ended and before anyone waiting goes on, on the ending run's
    // thread. When the run has ended already, the work goes to `later` instead: the caller holds
    // the coordinator's lock and does it once it has let go, so the work may take that lock.
    void then(std::function<void()> work, std::vector<std::function<void()>>& later);
    // A latch that is open already: for work no run holds up (afterWork).
    static std::shared_ptr<RunLatch> ended();
    // A latch that opens once both runs have ended, which the later of them tells as it ends, so
    // no thread is needed to wait for them.
    static std::shared_ptr<RunLatch> bothEnded(const std::shared_ptr<RunLatch>& first,
                                               const std::shared_ptr<RunLatch>& second);
    // A latch that opens once `previous` has ended and `work` is done (as `then` does it), on
    // every way out of the work: one that fails is logged, and what waits for the latch goes on.
    static std::shared_ptr<RunLatch> afterWork(const std::shared_ptr<RunLatch>& previous, std::function<void()> work,
                                               std::vector<std::function<void()>>& later);
};

// Does the work a command was left by runs that had ended (RunLatch::then); call with no lock held.
void doLater(std::vector<std::function<void()>>& later);

// Writes to the application log a failure a run's thread caught and has no one to hand to.
void logRunThreadFailure(std::string_view where, std::exception_ptr error) noexcept;
// What a caught failure says ("unknown failure" for one that is no std::exception).
std::string failureText(std::exception_ptr error) noexcept;

// One engine run of a task.
struct RunHandle {
    std::uint64_t generation = 0;
    std::stop_source stopSource{};
    std::shared_ptr<RunLatch> finished = std::make_shared<RunLatch>();
};

// Everything the coordinator holds about one task besides its record: its run, the run it
// stopped, its limiter and log, and why it is being stopped. Forgetting a task is one erase.
struct TaskRuntime {
    // The run in flight, while it still owns the task.
    std::optional<RunHandle> run{};
    // The latest run started (0: none). Kept after the run ends, so a stopped run's late
    // reports and finish can still be told from a stale one's.
    std::uint64_t generation = 0;
    // The latch of a run a command stopped that has not ended yet; the next run waits for it.
    std::shared_ptr<RunLatch> stoppingRun{};
    // Made by the first run or the first per-task cap; shared with the run's engine.
    std::shared_ptr<BandwidthLimiter> limiter{};
    std::shared_ptr<LiveProcessSignalHandle> liveStopHandle{};
    std::vector<std::string> logLines{};
    // When the current run started, until its time is added to the task's elapsed time.
    std::optional<std::chrono::system_clock::time_point> runStartedAt{};
    // A run that began with no kept bytes: the task's time before it, dropped from the task's
    // time once this run has bytes of its own (the file is then this run's), kept if it has none.
    std::optional<double> elapsedBeforeFreshRun{};
    // The task's time when the current run started, until a report says the run keeps no saved
    // byte: that time then becomes elapsedBeforeFreshRun.
    std::optional<double> elapsedAtRunStart{};
    // When a report last brought bytes (or the first report of a run).
    std::optional<std::chrono::system_clock::time_point> lastBytesAt{};
    // The time between the last two reports that brought bytes (none yet: zero).
    std::chrono::system_clock::duration bytesGap{};
    bool bytesCame = false;
    // True when no byte came for longer than a live server of this run's pace leaves between
    // its pieces: stalledAfter, or twice the last gap between bytes, at most maxStallWait.
    bool stalledAt(std::chrono::system_clock::time_point at, std::chrono::system_clock::duration stalledAfter,
                   std::chrono::system_clock::duration maxStallWait) const {
        if (!lastBytesAt) return false;
        return at - *lastBytesAt >= std::max(stalledAfter, std::min(2 * bytesGap, maxStallWait));
    }
    // A command stops the run: its reports no longer change the task, and its end sets the
    // task paused (pausing) or cancelled (cancelling only).
    bool pausing = false;
    bool cancelling = false;
    // The generation of the run that began placing its file (0: none yet).
    std::uint64_t placingGeneration = 0;
    // The generation of the run that has fetched every piece of a stream and is making its file
    // of them (joining, converting), or placing it (0: none yet).
    std::uint64_t finishingGeneration = 0;
    // When that run's waits for the state file to hold its placement and completion give up:
    // one deadline for both, so a stalled write holds the task in "verifying" only so long.
    std::chrono::steady_clock::time_point placementWriteDeadline{};
};

// The runtimes of the coordinator's tasks, guarded by the coordinator's mutex.
class TaskRuntimes {
public:
    using TaskID = zanth::ZanthUUID;
    using Held = CoordinatorLockHeld;

    explicit TaskRuntimes(const CoordinatorMutex& mutex) : mutex_(mutex) {}

    // The task's runtime, made on first use.
    TaskRuntime& runtimeLocked(Held lock, const TaskID& taskID);
    TaskRuntime* findRuntimeLocked(Held lock, const TaskID& taskID);
    const TaskRuntime* findRuntimeLocked(Held lock, const TaskID& taskID) const;
    // Clears the pausing and cancelling marks (a command took the task over again).
    void clearStopMarksLocked(Held lock, const TaskID& taskID);
    bool isRunningLocked(Held lock, const TaskID& taskID) const;
    // The task's run is moving its finished file into place. Every command that would stop it
    // (pauses, retries, a new link, a new folder) leaves such a run alone: it ends with the task
    // completed, and no second run starts while it places.
    bool isPlacingLocked(Held lock, const TaskID& taskID) const;
    // The task's run has fetched every piece of its stream and is making its file of them: a
    // pause leaves it to complete (a quit still stops it; the pieces stay for the next run).
    bool isFinishingLocked(Held lock, const TaskID& taskID) const;
    // A command is stopping the task's run: the run's reports no longer change the task.
    bool isBeingStoppedLocked(Held lock, const TaskID& taskID) const;
    std::size_t runningCountLocked(Held lock) const;
    // Cancels the task's run (if any) and forgets its handle. From then on the run no longer
    // owns the task: its reports are dropped and its finish only releases what the run
    // registered (limiter, live handle, stopping latch, the stop marks), never changing the
    // task, whose state the command has already set.
    void stopRunLocked(Held lock, const TaskID& taskID);
    // Every runtime, to walk or change in place.
    std::unordered_map<TaskID, TaskRuntime>& allLocked(Held lock) {
        lock.requireOn(mutex_);
        return runtimes_;
    }
    const std::unordered_map<TaskID, TaskRuntime>& allLocked(Held lock) const {
        lock.requireOn(mutex_);
        return runtimes_;
    }

private:
    const CoordinatorMutex& mutex_;
    std::unordered_map<TaskID, TaskRuntime> runtimes_{};
};

}  // namespace fetchwell
