#include "core/coordinator/QueuePauses.h"

#include <algorithm>

namespace fetchwell {

bool QueuePauses::isTransferringLocked(Held lock, const DownloadTaskRecord& task) const {
    return isActive(task.status) || state_.runtimes.isRunningLocked(lock, task.id);
}

bool QueuePauses::pauseTaskLocked(Held lock, SharedTaskRecord& shared, PauseCause cause, Date at) {
    TaskRuntimes& runtimes = state_.runtimes;
    const TaskID taskID = shared->id;
    // Its file is going into place, or being made of every piece it fetched: the run ends with
    // the task completed.
    if (runtimes.isPlacingLocked(lock, taskID) || runtimes.isFinishingLocked(lock, taskID)) return false;
    // A paused queue already holds its waiting tasks: pause-all pauses them as its own, so
    // resuming the queue brings back what its pause held, after any number of quits.
    const bool waitingInPausedQueue = shared->status == DownloadStatus::queued &&
                                      !runtimes.isRunningLocked(lock, taskID) &&
                                      state_.settings.queueProfile(shared->queueID).isPaused;
    // A task that never ran has no run to stop and no mark to leave: Pause All over a long list
    // makes no runtime for each waiting task.
    if (TaskRuntime* runtime = runtimes.findRuntimeLocked(lock, taskID)) {
        runtime->pausing = true;
        runtimes.stopRunLocked(lock, taskID);
    }
    if (isTerminal(shared->status)) return false;
    accumulateElapsedLocked(lock, taskID, at);
    DownloadTaskRecord& task = CoordinatorState::editLocked(lock, shared);
    task.status = DownloadStatus::paused;
    switch (cause) {
        case PauseCause::user:
            task.pausedByQueue = false;
            task.pausedBySchedule = false;
            break;
        case PauseCause::all:
            task.pausedByQueue = waitingInPausedQueue;
            task.pausedBySchedule = false;
            break;
        case PauseCause::queue: task.pausedByQueue = true; break;
        case PauseCause::schedule: task.pausedBySchedule = true; break;
        case PauseCause::quit: break;
    }
    task.settleStoppedTransfer();
    return true;
}

void QueuePauses::accumulateElapsedLocked(Held lock, const TaskID& taskID, Date at, bool runGoesOn) {
    TaskRuntime* runtime = state_.runtimes.findRuntimeLocked(lock, taskID);
    if (runtime == nullptr || !runtime->runStartedAt) return;
    const Date started = *runtime->runStartedAt;
    if (runGoesOn) {
        runtime->runStartedAt = at;
    } else {
        runtime->runStartedAt.reset();
    }
    DownloadTaskRecord* task = state_.editTaskLocked(lock, taskID);
    if (task == nullptr) return;
    const double run = std::max(0.0, std::chrono::duration<double>(at - started).count());
    task->elapsedDurationSeconds = task->elapsedDurationSeconds.value_or(0) + run;
    if (runtime->elapsedBeforeFreshRun) {
        if (task->downloadedBytes > 0) {
            task->elapsedDurationSeconds =
                std::max(0.0, *task->elapsedDurationSeconds - *runtime->elapsedBeforeFreshRun);
            runtime->elapsedBeforeFreshRun.reset();
        } else if (!runGoesOn) {
            runtime->elapsedBeforeFreshRun.reset();
        }
    }
}

std::optional<bool> QueuePauses::toggleQueuePausedLocked(Held, const TaskID& queueID) {
    std::vector<DownloadQueueProfile>& queues = state_.settings.queues;
    auto queue =
        std::find_if(queues.begin(), queues.end(), [&](const DownloadQueueProfile& q) { return q.id == queueID; });
    if (queue == queues.end()) return std::nullopt;
    queue->isPaused = !queue->isPaused;
    return queue->isPaused;
}

void QueuePauses::pauseQueueTasksLocked(Held lock, const TaskID& queueID, Date at) {
    for (SharedTaskRecord& shared : state_.tasks) {
        if (shared->queueID != queueID || !isTransferringLocked(lock, *shared)) continue;
        pauseTaskLocked(lock, shared, PauseCause::queue, at);
    }
}

void QueuePauses::requeueQueuePausedLocked(Held lock, const TaskID& queueID) {
    for (SharedTaskRecord& shared : state_.tasks) {
        if (shared->queueID != queueID || !shared->pausedByQueue) continue;
        DownloadTaskRecord& task = CoordinatorState::editLocked(lock, shared);
        task.pausedByQueue = false;
        if (task.status != DownloadStatus::paused) continue;
        if (TaskRuntime* runtime = state_.runtimes.findRuntimeLocked(lock, task.id)) runtime->pausing = false;
        task.status = DownloadStatus::queued;
    }
}

bool QueuePauses::pauseForScheduleLocked(Held lock, Date at) {
    bool changed = false;
    for (SharedTaskRecord& shared : state_.tasks) {
        if (!isTransferringLocked(lock, *shared)) continue;
        if (pauseTaskLocked(lock, shared, PauseCause::schedule, at)) changed = true;
    }
    return changed;
}

bool QueuePauses::requeueSchedulePausedLocked(Held lock) {
    // The window's marks live on the records, so an opening after a restart still finds them.
    if (std::none_of(state_.tasks.begin(), state_.tasks.end(),
                     [](const SharedTaskRecord& task) { return task->pausedBySchedule; })) {
        return false;
    }
    for (SharedTaskRecord& shared : state_.tasks) {
        if (!shared->pausedBySchedule) continue;
        DownloadTaskRecord& task = CoordinatorState::editLocked(lock, shared);
        task.pausedBySchedule = false;
        // Only the window's own pause is lifted: the user's pause clears the mark.
        if (task.status != DownloadStatus::paused) continue;
        if (TaskRuntime* runtime = state_.runtimes.findRuntimeLocked(lock, task.id)) runtime->pausing = false;
        task.status = DownloadStatus::queued;
    }
    return true;
}

DownloadTaskRecord* QueuePauses::moveTaskLocked(Held lock, const TaskID& taskID, const TaskID& queueID) {
    const std::vector<DownloadQueueProfile>& queues = state_.settings.queues;
    const bool queueExists =
        std::any_of(queues.begin(), queues.end(), [&](const DownloadQueueProfile& q) { return q.id == queueID; });
    DownloadTaskRecord* task = queueExists ? state_.editTaskLocked(lock, taskID) : nullptr;
    if (task != nullptr) task->queueID = queueID;
    return task;
}

}  // namespace fetchwell
