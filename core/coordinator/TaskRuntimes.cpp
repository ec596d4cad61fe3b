#include "core/coordinator/TaskRuntimes.h"

#include <algorithm>

namespace fetchwell {

void RunLatch::signal() {
    // Work handed over while earlier work runs is done too, before the latch opens.
    for (;;) {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(mutex);
            if (whenEnded.empty()) {
                done = true;
                break;
            }
            work.swap(whenEnded);
        }
        for (auto& step : work) {
            try {
                step();
            } catch (...) {}
        }
    }
    cv.notify_all();
}

void RunLatch::then(std::function<void()> work) {
    {
        std::lock_guard lock(mutex);
        if (!done) {
            whenEnded.push_back(std::move(work));
            return;
        }
    }
    work();
}

void RunLatch::wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [this] { return done; });
}

// --- Runs -----------------------------------------------------------------------------------

TaskRuntime& TaskRuntimes::runtimeLocked(Held, const TaskID& taskID) { return runtimes_[taskID]; }

TaskRuntime* TaskRuntimes::findRuntimeLocked(Held, const TaskID& taskID) {
    auto it = runtimes_.find(taskID);
    return it == runtimes_.end() ? nullptr : &it->second;
}

const TaskRuntime* TaskRuntimes::findRuntimeLocked(Held, const TaskID& taskID) const {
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
    return runtime != nullptr && runtime->run && runtime->placingGeneration == runtime->run->generation;
}

bool TaskRuntimes::isBeingStoppedLocked(Held lock, const TaskID& taskID) const {
    const TaskRuntime* runtime = findRuntimeLocked(lock, taskID);
    return runtime != nullptr && (runtime->pausing || runtime->cancelling);
}

std::size_t TaskRuntimes::runningCountLocked(Held) const {
    return static_cast<std::size_t>(std::count_if(runtimes_.begin(), runtimes_.end(),
                                                  [](const auto& entry) { return entry.second.run.has_value(); }));
}

void TaskRuntimes::stopRunLocked(Held lock, const TaskID& taskID) {
    TaskRuntime* runtime = findRuntimeLocked(lock, taskID);
    if (runtime == nullptr || !runtime->run) return;
    runtime->run->stopSource.request_stop();
    // The task's next run waits for this one to end before it touches the part file.
    runtime->stoppingRun = runtime->run->finished;
    runtime->run.reset();
}

}  // namespace fetchwell
