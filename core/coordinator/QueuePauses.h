#pragma once

#include <chrono>
#include <optional>

#include "core/coordinator/CoordinatorState.h"
#include "core/model/DownloadQueueProfile.h"

namespace fetchwell {

// Who pauses a task. The user's pause outranks the others and clears their marks, so neither
// the queue's resume nor the window's opening undoes it; quitting keeps the marks it finds.
enum class PauseCause { user, all, queue, schedule, quit };

// Pausing tasks and the queues' bookkeeping: a queue's pause and resume, the schedule window's
// pause marks, which queue a task belongs to. Works on the coordinator's state under its mutex;
// the coordinator persists, notifies and starts what may start after each change.
class QueuePauses {
public:
    using Date = std::chrono::system_clock::time_point;
    using TaskID = zanth::ZanthUUID;
    using Held = CoordinatorLockHeld;

    explicit QueuePauses(CoordinatorState state) : state_(state) {}

    // The one pause step: stops the task's run, adds the run's time to the task's elapsed time
    // and records the task paused by `cause`. A run placing its file is left alone, and a
    // finished task only loses its run; false then. So is a stream's run making its file of every
    // piece it fetched.
    bool pauseTaskLocked(Held lock, SharedTaskRecord& task, PauseCause cause, Date at);
    // Adds the time since the task's run started to its elapsed time. With `runGoesOn` the run's
    // count starts again at `at`, so a process killed later loses only the time since then.
    void accumulateElapsedLocked(Held lock, const TaskID& taskID, Date at, bool runGoesOn = false);
    // Active, or its run has started and not reported yet (the task still shows queued).
    bool isTransferringLocked(Held lock, const DownloadTaskRecord& task) const;

    // Flips the queue's paused flag; none for a queue the settings do not list.
    std::optional<bool> toggleQueuePausedLocked(Held lock, const TaskID& queueID);
    // Pauses the queue's transferring tasks as the queue's.
    void pauseQueueTasksLocked(Held lock, const TaskID& queueID, Date at);
    // Only what the queue pause stopped comes back; a task the user paused stays paused.
    void requeueQueuePausedLocked(Held lock, const TaskID& queueID);
    // Pauses every transferring task as the schedule window's; true when one changed.
    bool pauseForScheduleLocked(Held lock, Date at);
    // Lifts the window's marks and requeues what its pause held; true when a task had a mark.
    bool requeueSchedulePausedLocked(Held lock);
    // The task, now in the queue; none when either is unknown.
    DownloadTaskRecord* moveTaskLocked(Held lock, const TaskID& taskID, const TaskID& queueID);

private:
    CoordinatorState state_;
};

}  // namespace fetchwell
