/*
 * Observer calls are appended under the coordinator's mutex and run one at a time by the notifier
 * thread, which lets go of the mutex around each call. An entry with an empty `call` stands for
 * the task list and gets its snapshot when it is popped or sealed; taskListPending_ tells whether
 * one is waiting. Sequence numbers tie the two sides together: deliverNotifications waits until
 * the last number delivered reaches the last one queued. start() must come before stop(), which
 * joins the thread.
 */
#include "core/coordinator/ObserverCallQueue.h"

#include <algorithm>
#include <utility>

namespace fetchwell {

ObserverCallQueue::ObserverCallQueue(CoordinatorMutex& mutex, std::function<TaskListSnapshot(Held)> takeList)
    : mutex_(mutex), takeList_(std::move(takeList)) {}

void ObserverCallQueue::start() {
    notifier_ = std::thread([this] { notificationLoop(); });
}

void ObserverCallQueue::stop() {
    {
        Lock lock(mutex_);
        pendingNotifications_.clear();
        taskListPending_ = false;
        // Dropped calls count as delivered, so the number a waiter holds is reached at once.
        deliveredNotifications_ = queuedNotifications_;
        stopNotifier_ = true;
    }
    notificationsQueued_.notify_all();
    notificationsDelivered_.notify_all();
    // Waits for a call still running, which takes the mutex again afterwards; an observer itself
    // must not call stop(), as a thread cannot join itself.
    notifier_.join();
}

void ObserverCallQueue::queueTaskListLocked(Held lock, const SharedStateObserver& observer) {
    lock.requireOn(mutex_);
    constexpr int maxTaskListMoves = 32;
    if (taskListPending_) {
        // At the back it carries this change too.
        if (!pendingNotifications_.back().call) return;
        auto waiting = std::find_if(pendingNotifications_.begin(), pendingNotifications_.end(),
                                    [](const PendingNotification& entry) { return !entry.call; });
        if (taskListMoves_ < maxTaskListMoves) {
            // Moved behind the calls queued since: they report older changes than it will.
            pendingNotifications_.erase(waiting);
            ++taskListMoves_;
        } else {
            // After 32 moves the waiting entry becomes an ordinary call where it stands, and a
            // fresh list entry follows at the back with its count at 0.
            sealPendingTaskListLocked(lock);
        }
    }
    pendingNotifications_.push_back(PendingNotification{{}, observer, ++queuedNotifications_});
    taskListPending_ = true;
    notificationsQueued_.notify_one();
}

void ObserverCallQueue::sealPendingTaskListLocked(Held lock) {
    lock.requireOn(mutex_);
    if (!taskListPending_) return;
    taskListPending_ = false;
    taskListMoves_ = 0;
    auto waiting = std::find_if(pendingNotifications_.begin(), pendingNotifications_.end(),
                                [](const PendingNotification& entry) { return !entry.call; });
    waiting->call = [observer = std::move(waiting->taskListObserver), list = takeList_(lock)] { observer(list); };
    // A moved-from std::function may still hold something, so it is emptied explicitly.
    waiting->taskListObserver = nullptr;
}

// `call` must not be empty: an entry without one is taken for the waiting task list.
void ObserverCallQueue::queueNotificationLocked(Held lock, std::function<void()> call) {
    lock.requireOn(mutex_);
    pendingNotifications_.push_back(PendingNotification{std::move(call), {}, ++queuedNotifications_});
    notificationsQueued_.notify_one();
}

void ObserverCallQueue::deliverNotifications() {
    // An observer that calls back into the coordinator must not wait for itself.
    if (std::this_thread::get_id() == notifier_.get_id()) return;
    Lock lock(mutex_);
    // Later calls do not lengthen the wait: with 7 queued now, it ends at 7 even if 8 and 9 come
    // meanwhile.
    const std::uint64_t mine = queuedNotifications_;
    notificationsDelivered_.wait(lock, [&] { return deliveredNotifications_ >= mine || stopNotifier_; });
}

void ObserverCallQueue::notificationLoop() {
    Lock lock(mutex_);
    for (;;) {
        notificationsQueued_.wait(lock, [&] { return !pendingNotifications_.empty() || stopNotifier_; });
        if (stopNotifier_) return;
        PendingNotification next = std::move(pendingNotifications_.front());
        pendingNotifications_.pop_front();
        if (!next.call) {
            taskListPending_ = false;
            taskListMoves_ = 0;
            // Taken now, so it holds every change queued before it.
            next.call = [observer = std::move(next.taskListObserver), list = takeList_(lock)] { observer(list); };
        }
        // Copied out because `next` is reset before the number is used.
        const std::uint64_t sequence = next.sequence;
        lock.unlock();
        try {
            next.call();
        } catch (...) {
            // An observer's failure must not stop the others or the coordinator.
        }
        // The list the call holds is let go here, outside the lock.
        next = {};
        lock.lock();
        // stop() may have raised the count while the call ran: if it set 9 during call 5, the 9
        // must stay.
        deliveredNotifications_ = std::max(deliveredNotifications_, sequence);
        notificationsDelivered_.notify_all();
    }
}

}  // namespace fetchwell
