#include <algorithm>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/model/DownloadQueueProfile.h"

namespace fetchwell {

void DownloadCoordinator::scheduleNextQueued() {
    {
        Lock lock(mutex_);
        scheduleNextQueuedLocked(lock);
    }
    deliverNotifications();
}

void DownloadCoordinator::scheduleNextQueuedLocked(Held lock, std::size_t handedInAtHead) {
    if (shuttingDown_) return;
    scheduledSinceStart_ = true;
    // Each run starts with the record as it was picked (startTaskLocked changes the task).
    for (const SharedTaskRecord& task : schedule_.nextToStartLocked(lock, now(), options_.calendar, handedInAtHead))
        startTaskLocked(lock, *task);
}

void DownloadCoordinator::evaluateScheduleTick() { evaluateScheduleTick(now(), options_.calendar); }

void DownloadCoordinator::evaluateScheduleTick(Date at, const WallClockCalendar& calendar) {
    QueueSchedule::Caps caps;
    {
        Lock lock(mutex_);
        caps = schedule_.capsLocked(lock, at, calendar);
    }
    // The limiters have their own locks; running transfers pick the new caps up at once.
    bandwidthLimiter_->setLimit(caps.globalLimit);
    // An unchanged cap is left alone: setting one restarts its refill.
    for (const auto& [limiter, cap] : caps.taskCaps) {
        if (limiter->limit() != cap) limiter->setLimit(cap);
    }

    {
        Lock lock(mutex_);
        if (schedule_.windowClosedLocked(lock, at, calendar)) {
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
        const std::vector<FeedSubscription> subscriptionsBefore = std::move(settings_.subscriptions);
        // A removed queue's tasks keep its id: from now on they resolve to the main queue.
        settings_ = std::move(settings);
        carryFeedKeysLocked(lock, subscriptionsBefore);
        saveSettingsLocked(lock);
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
            // What the checks recorded stays; the fields the Settings window edits come from it.
            FeedSubscription edited = *kept;
            edited.name = std::move(subscription.name);
            edited.urlString = std::move(subscription.urlString);
            edited.kind = subscription.kind;
            edited.checkIntervalMinutes = subscription.checkIntervalMinutes;
            edited.isEnabled = subscription.isEnabled;
            edited.onlyDuringNightWindow = subscription.onlyDuringNightWindow;
            edited.mediaQuality = subscription.mediaQuality;
            edited.queueID = subscription.queueID;
            subscription = std::move(edited);
        }
        const std::vector<FeedSubscription> subscriptionsBefore = std::move(settings_.subscriptions);
        settings_ = std::move(settings);
        carryFeedKeysLocked(lock, subscriptionsBefore);
        saveSettingsLocked(lock);
    }
    evaluateScheduleTick(now(), options_.calendar);
}

}  // namespace fetchwell
