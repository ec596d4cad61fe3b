#include "core/coordinator/QueueSchedule.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "core/coordinator/TransferCaps.h"
#include "core/model/DownloadQueueProfile.h"
#include "core/model/DownloadSchedulerEvaluator.h"

namespace fetchwell {

namespace {

bool pausingWindowClosed(const DownloadScheduleConfig& schedule, QueueSchedule::Date at,
                         const WallClockCalendar& calendar) {
    return schedule.isEnabled && schedule.pauseOutsideWindow &&
           !DownloadSchedulerEvaluator::isWithinWindow(schedule, at, calendar);
}

}  // namespace

std::vector<SharedTaskRecord> QueueSchedule::nextToStartLocked(Held lock, Date at, const WallClockCalendar& calendar,
                                                               std::size_t handedInAtHead) const {
    const FetchwellSettings& settings = state_.settings;
    const TaskRuntimes& runtimes = state_.runtimes;
    if (pausingWindowClosed(settings.schedule, at, calendar)) return {};

    const auto cap = static_cast<std::size_t>(std::max(settings.maxConcurrentDownloads, 0));
    std::size_t running = runtimes.runningCountLocked(lock);
    if (running >= cap) return {};

    // Running tasks are counted under the queue id they carry, also when that queue is gone.
    // The runs are few: a long list of waiting tasks is compared with their ids, not looked up
    // one by one, and the walk ends once every run's task is found.
    std::unordered_map<TaskID, std::int64_t> perQueue;
    std::vector<TaskID> runs;
    for (const auto& [id, runtime] : runtimes.allLocked(lock)) {
        if (runtime.run) runs.push_back(id);
    }
    for (std::size_t i = 0; i < state_.tasks.size() && !runs.empty(); ++i) {
        const DownloadTaskRecord& task = *state_.tasks[i];
        const auto run = std::find(runs.begin(), runs.end(), task.id);
        if (run == runs.end()) continue;
        *run = runs.back();
        runs.pop_back();
        // A finished task has no run.
        if (!isTerminal(task.status)) ++perQueue[task.queueID];
    }

    // What a queue allows is the same for every task of it: resolved once per queue id a task
    // carries, not once per waiting task of a long list.
    struct QueueRule {
        TaskID id;
        bool allowed = false;
        std::int64_t maxConcurrent = 0;
    };
    std::unordered_map<TaskID, QueueRule> rules;
    std::vector<SharedTaskRecord> toStart;
    const std::vector<SharedTaskRecord>& tasks = state_.tasks;
    const std::size_t reversed = std::min(handedInAtHead, tasks.size());
    // The queue of the task before, whose rule and count most tasks of a long list share: a
    // queue that starts nothing more is passed over with a comparison, not a look-up.
    std::optional<TaskID> lastQueue;
    const QueueRule* lastRule = nullptr;
    std::int64_t* lastCount = nullptr;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const SharedTaskRecord& shared = tasks[i < reversed ? reversed - 1 - i : i];
        const DownloadTaskRecord& task = *shared;
        if (task.status != DownloadStatus::queued) continue;
        if (running >= cap) break;
        if (!lastQueue || *lastQueue != task.queueID) {
            auto [rule, resolve] = rules.try_emplace(task.queueID);
            if (resolve) {
                const DownloadQueueProfile queue = settings.queueProfile(task.queueID);
                rule->second = {queue.id, queue.isAllowedToRun(at, calendar), queue.maxConcurrentDownloads};
            }
            lastQueue = task.queueID;
            lastRule = &rule->second;
            lastCount = &perQueue[rule->second.id];
        }
        const QueueRule& queue = *lastRule;
        if (!queue.allowed) continue;
        std::int64_t& count = *lastCount;
        if (count >= queue.maxConcurrent) continue;
        if (runtimes.isRunningLocked(lock, task.id)) continue;
        // Its part file or placed file may change what it is: it waits for its look, holding its
        // place, so the tasks behind it start as they would once it runs.
        if (awaitingLook_.empty() || !awaitingLook_.contains(task.id)) toStart.push_back(shared);
        ++count;
        ++running;
    }
    return toStart;
}

QueueSchedule::Caps QueueSchedule::capsLocked(Held lock, Date at, const WallClockCalendar& calendar) const {
    Caps caps;
    caps.globalLimit = DownloadSchedulerEvaluator::effectiveSpeedLimit(state_.settings, at, calendar);
    // Each transfer's queue cap as it stands now: edited in Settings, its queue removed, or
    // changed by the queue's own hours.
    for (const auto& [id, runtime] : state_.runtimes.allLocked(lock)) {
        if (!runtime.limiter) continue;
        if (const DownloadTaskRecord* task = state_.findTaskLocked(lock, id)) {
            caps.taskCaps.emplace_back(runtime.limiter,
                                       TransferCaps::effectiveTaskCapFor(*task, state_.settings, at, calendar));
        }
    }
    return caps;
}

bool QueueSchedule::windowClosedLocked(Held, Date at, const WallClockCalendar& calendar) const {
    return pausingWindowClosed(state_.settings.schedule, at, calendar);
}

}  // namespace fetchwell
