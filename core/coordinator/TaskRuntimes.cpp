/*
 * Orders what happens around the end of a task's run, and looks up per-task run state under the
 * coordinator's mutex. A RunLatch queues callbacks until signal() has drained them and opens it;
 * callbacks that come later go to a list owned by the caller, which doLater() works through once
 * the lock is released. Latches are chained through then(), so joining two runs or adding work
 * after one blocks no thread. stopRunLocked() leaves the stopped run's latch in the runtime for
 * the next run to wait on.
 */
#include "core/coordinator/TaskRuntimes.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "kit/log/ZanthAppLogger.h"

namespace fetchwell {

namespace {

// Does each piece of work; one that fails is logged and the rest still go.
void doEach(std::vector<std::function<void()>>& work, std::string_view whose) {
    for (auto& step : work) {
        try {
            step();
        } catch (...) {
            logRunThreadFailure(whose, std::current_exception());
        }
    }
    // Leaves the caller's list empty, so passing it in again repeats nothing.
    work.clear();
}

}  // namespace

void RunLatch::signal() {
    // Work handed over while earlier work runs is done too, before the latch opens.
    for (;;) {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(mutex);
            if (whenEnded.empty()) {
                // Set under the same lock that found the list empty: then() either queues work
                // this loop still takes or sees the latch open, so no work falls between the two.
                done = true;
                break;
            }
            // Taken out so that the work runs with the mutex free; a callback may call then() on
            // this same latch.
            work.swap(whenEnded);
        }
        doEach(work, "work handed to an ending run");
    }
    cv.notify_all();
}

void RunLatch::then(std::function<void()> work, std::vector<std::function<void()>>& later) {
    {
        std::lock_guard lock(mutex);
        if (!done) {
            whenEnded.push_back(std::move(work));
            return;
        }
    }
    later.push_back(std::move(work));
}

std::shared_ptr<RunLatch> RunLatch::ended() {
    auto latch = std::make_shared<RunLatch>();
    latch->done = true;
    return latch;
}

std::shared_ptr<RunLatch> RunLatch::bothEnded(const std::shared_ptr<RunLatch>& first,
                                              const std::shared_ptr<RunLatch>& second) {
    auto combined = std::make_shared<RunLatch>();
    // Counts the runs still going: the first to end reads 2 and leaves 1, the second reads 1 and
    // opens the latch. The count is atomic because the two may end on different threads.
    auto left = std::make_shared<std::atomic<int>>(2);
    const auto oneEnded = [combined, left] {
        if (left->fetch_sub(1) == 1) combined->signal();
    };
    std::vector<std::function<void()>> endedAlready;
    first->then(oneEnded, endedAlready);
    second->then(oneEnded, endedAlready);
    // A run that has ended counts at once: nothing waits for `combined` or hands it work yet,
    // so opening it here does no work under the caller's lock.
    for (const auto& counted : endedAlready) counted();
    return combined;
}

std::shared_ptr<RunLatch> RunLatch::afterWork(const std::shared_ptr<RunLatch>& previous, std::function<void()> work,
                                              std::vector<std::function<void()>>& later) {
    auto opened = std::make_shared<RunLatch>();
    // Opens the latch as the work is left, returned or thrown from (and as work never done goes).
    struct OpensAtEnd {
        std::shared_ptr<RunLatch> latch;
        explicit OpensAtEnd(std::shared_ptr<RunLatch> opened) : latch(std::move(opened)) {}
        OpensAtEnd(const OpensAtEnd&) = delete;
        OpensAtEnd& operator=(const OpensAtEnd&) = delete;
        ~OpensAtEnd() { latch->signal(); }
    };
    // std::function needs a copyable callable and the guard can't be copied, so the closure holds
    // it through a shared pointer. If the closure is destroyed without being called, the guard
    // still opens the latch.
    previous->then(
        [opens = std::make_shared<OpensAtEnd>(opened), work = std::move(work)]() mutable {
            // Moved into a local so that the latch opens as this call ends, not when the closure
            // is destroyed later. If the work throws, unwinding opens it before doEach logs the
            // failure.
            const std::shared_ptr<OpensAtEnd> atEnd = std::move(opens);
            work();
        },
        later);
    return opened;
}

void doLater(std::vector<std::function<void()>>& later) { doEach(later, "work left by an ended run"); }

std::string failureText(std::exception_ptr error) noexcept {
    // The outer try catches a failure to build the returned string itself, such as running out of
    // memory, which would otherwise end the program through noexcept.
    try {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {}
        return "unknown failure";
    } catch (...) {
        return {};
    }
}

void logRunThreadFailure(std::string_view where, std::exception_ptr error) noexcept {
    try {
        zanth::ZanthAppLogger::shared("Fetchwell")
            .log(zanth::ZanthLogLevel::error, "runs", std::string(where) + " failed: " + failureText(error));
    } catch (...) {}
}

void RunLatch::wait() {
    std::unique_lock lock(mutex);
    // The condition lets a wait that starts after signal() return at once, and sends a spurious
    // wakeup back to sleep.
    cv.wait(lock, [this] { return done; });
}

// --- Runs -----------------------------------------------------------------------------------

TaskRuntime& TaskRuntimes::runtimeLocked(Held lock, const TaskID& taskID) {
    lock.requireOn(mutex_);
    // The reference stays valid while other tasks are added, but not once this task's entry is
    // erased.
    return runtimes_[taskID];
}

TaskRuntime* TaskRuntimes::findRuntimeLocked(Held lock, const TaskID& taskID) {
    lock.requireOn(mutex_);
    auto it = runtimes_.find(taskID);
    return it == runtimes_.end() ? nullptr : &it->second;
}

const TaskRuntime* TaskRuntimes::findRuntimeLocked(Held lock, const TaskID& taskID) const {
    lock.requireOn(mutex_);
    auto it = runtimes_.find(taskID);
    return it == runtimes_.end() ? nullptr : &it->second;
}

void TaskRuntimes::clearStopMarksLocked(Held lock, const TaskID& taskID) {
    if (TaskRuntime* runtime = findRuntimeLocked(lock, taskID)) {
        runtime->pausing = false;
        runtime->cancelling = false;
    }
}

bool TaskRuntimes::isRunningLocked(Held lock, const TaskID& taskID) const {
    const TaskRuntime* runtime = findRuntimeLocked(lock, taskID);
    return runtime != nullptr && runtime->run.has_value();
}

bool TaskRuntimes::isPlacingLocked(Held lock, const TaskID& taskID) const {
    const TaskRuntime* runtime = findRuntimeLocked(lock, taskID);
    // The generations must match, so a mark left by an earlier run doesn't count: a mark of 3 says
    // nothing about run 4.
    return runtime != nullptr && runtime->run && runtime->placingGeneration == runtime->run->generation;
}

bool TaskRuntimes::isFinishingLocked(Held lock, const TaskID& taskID) const {
    const TaskRuntime* runtime = findRuntimeLocked(lock, taskID);
    return runtime != nullptr && runtime->run && runtime->finishingGeneration == runtime->run->generation;
}

bool TaskRuntimes::isBeingStoppedLocked(Held lock, const TaskID& taskID) const {
    const TaskRuntime* runtime = findRuntimeLocked(lock, taskID);
    // Looks at the marks alone, so it can be true after stopRunLocked() has reset the run.
    return runtime != nullptr && (runtime->pausing || runtime->cancelling);
}

std::size_t TaskRuntimes::runningCountLocked(Held lock) const {
    lock.requireOn(mutex_);
    return static_cast<std::size_t>(std::count_if(runtimes_.begin(), runtimes_.end(),
                                                  [](const auto& entry) { return entry.second.run.has_value(); }));
}

void TaskRuntimes::stopRunLocked(Held lock, const TaskID& taskID) {
    TaskRuntime* runtime = findRuntimeLocked(lock, taskID);
    if (runtime == nullptr || !runtime->run) return;
    // Stop callbacks already registered run right here, with the coordinator's lock held, so they
    // must not take it.
    runtime->run->stopSource.request_stop();
    // The task's next run waits for this one to end before it touches the part file.
    runtime->stoppingRun = runtime->run->finished;
    // Comes after the latch is saved, since the handle goes with it. The runtime's own generation
    // stays.
    runtime->run.reset();
}

}  // namespace fetchwell
