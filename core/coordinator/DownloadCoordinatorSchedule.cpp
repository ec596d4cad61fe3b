#include <algorithm>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/model/DownloadQueueProfile.h"
#include "core/model/DownloadSchedulerEvaluator.h"

namespace fetchwell {

namespace {

bool pausingWindowClosed(const DownloadScheduleConfig& schedule, DownloadCoordinator::Date at,
                         const WallClockCalendar& calendar) {
    return schedule.isEnabled && schedule.pauseOutsideWindow &&
           !DownloadSchedulerEvaluator::isWithinWindow(schedule, at, calendar);
}

}  // namespace

void DownloadCoordinator::scheduleNextQueued() {
    {
        Lock lock(mutex_);
        scheduleNextQueuedLocked(lock);
    }
    deliverNotifications();
}

void DownloadCoordinator::scheduleNextQueuedLocked(Held lock) {
    if (shuttingDown_) return;
    const Date at = now();
    if (pausingWindowClosed(settings_.schedule, at, options_.calendar)) return;

    const auto cap = static_cast<std::size_t>(std::max(settings_.maxConcurrentDownloads, 0));
    std::size_t running = runtimes_.runningCountLocked(lock);
    if (running >= cap) return;

    // Running tasks are counted under the queue id they carry, also when that queue is gone.
    std::unordered_map<TaskID, std::int64_t> perQueue;
    for (const SharedTaskRecord& task : tasks_) {
        // A finished task has no run: most of a long list is looked up no further.
        if (isTerminal(task->status)) continue;
        if (runtimes_.isRunningLocked(lock, task->id)) ++perQueue[task->queueID];
    }

    std::vector<SharedTaskRecord> toStart;
    for (const SharedTaskRecord& shared : tasks_) {
        const DownloadTaskRecord& task = *shared;
        if (task.status != DownloadStatus::queued) continue;
        if (running >= cap) break;
        if (runtimes_.isRunningLocked(lock, task.id)) continue;
        if (std::find(unsavedTaskIDs_.begin(), unsavedTaskIDs_.end(), task.id) != unsavedTaskIDs_.end()) continue;
        const DownloadQueueProfile queue = settings_.queueProfile(task.queueID);
        if (queue.isPaused) continue;
        if (queue.schedule && pausingWindowClosed(*queue.schedule, at, options_.calendar)) continue;
        std::int64_t& count = perQueue[queue.id];
        if (count >= queue.maxConcurrentDownloads) continue;
        toStart.push_back(shared);
        ++count;
        ++running;
    }
    // Each run starts with the record as it was picked (startTaskLocked changes the task).
    for (const SharedTaskRecord& task : toStart) startTaskLocked(lock, *task);
}

void DownloadCoordinator::evaluateScheduleTick() { evaluateScheduleTick(now(), options_.calendar); }

void DownloadCoordinator::evaluateScheduleTick(Date at, const WallClockCalendar& calendar) {
    std::optional<std::int64_t> limit;
    std::vector<std::pair<std::shared_ptr<BandwidthLimiter>, std::optional<std::int64_t>>> taskCaps;
    {
        Lock lock(mutex_);
        limit = DownloadSchedulerEvaluator::effectiveSpeedLimit(settings_, at, calendar);
        // Each transfer's queue cap as it stands now: edited in Settings, its queue removed, or
        // changed by the queue's own hours.
        for (const auto& [id, runtime] : runtimes_.allLocked(lock)) {
            if (!runtime.limiter) continue;
            if (const DownloadTaskRecord* task = findTaskLocked(lock, id)) {
                taskCaps.emplace_back(runtime.limiter,
                                      TransferCaps::effectiveTaskCapFor(*task, settings_, at, calendar));
            }
        }
    }
    // The limiters have their own locks; running transfers pick the new caps up at once.
    bandwidthLimiter_->setLimit(limit);
    // An unchanged cap is left alone: setting one restarts its refill.
    for (const auto& [limiter, cap] : taskCaps) {
        if (limiter->limit() != cap) limiter->setLimit(cap);
    }

    {
        Lock lock(mutex_);
        const DownloadScheduleConfig& schedule = settings_.schedule;
        const bool pausing = schedule.isEnabled && schedule.pauseOutsideWindow;
        const bool inside = DownloadSchedulerEvaluator::isWithinWindow(schedule, at, calendar);

        if (pausing && inside) {
            if (queues_.requeueSchedulePausedLocked(lock)) persistAndNotifyLocked(lock);
            scheduleNextQueuedLocked(lock);
        } else if (pausing) {
            if (queues_.pauseForScheduleLocked(lock, at)) persistAndNotifyLocked(lock);
        } else {
            if (queues_.requeueSchedulePausedLocked(lock)) persistAndNotifyLocked(lock);
            scheduleNextQueuedLocked(lock);
        }
    }
    deliverNotifications();
}

void DownloadCoordinator::updateSettings(FetchwellSettings settings) {
    {
        Lock lock(mutex_);
        const std::vector<DownloadQueueProfile> before = std::move(settings_.queues);
        settings_ = std::move(settings);
        saveSettingsLocked(lock);
        if (queues_.moveTasksOfRemovedQueuesLocked(lock, before)) persistAndNotifyLocked(lock);
    }
    evaluateScheduleTick(now(), options_.calendar);
}

namespace {

template <typename Item>
const Item* findByID(const std::vector<Item>& items, const zanth::ZanthUUID& id) {
    for (const Item& item : items) {
        if (item.id == id) return &item;
    }
    return nullptr;
}

}  // namespace

void DownloadCoordinator::updateUserSettings(FetchwellSettings settings) {
    {
        Lock lock(mutex_);
        for (DownloadQueueProfile& queue : settings.queues) {
            if (const DownloadQueueProfile* kept = findByID(settings_.queues, queue.id))
                queue.isPaused = kept->isPaused;
        }
        for (FeedSubscription& subscription : settings.subscriptions) {
            const FeedSubscription* kept = findByID(settings_.subscriptions, subscription.id);
            if (kept == nullptr) continue;
            subscription.lastCheckedAt = kept->lastCheckedAt;
            subscription.seenEntryIDs = kept->seenEntryIDs;
            subscription.readThroughEntryID = kept->readThroughEntryID;
            subscription.lastListedEntryID = kept->lastListedEntryID;
            subscription.lastError = kept->lastError;
            subscription.totalEnqueuedCount = kept->totalEnqueuedCount;
        }
        const std::vector<DownloadQueueProfile> before = std::move(settings_.queues);
        settings_ = std::move(settings);
        saveSettingsLocked(lock);
        if (queues_.moveTasksOfRemovedQueuesLocked(lock, before)) persistAndNotifyLocked(lock);
    }
    evaluateScheduleTick(now(), options_.calendar);
}

}  // namespace fetchwell
