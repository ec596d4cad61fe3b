#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/coordinator/CoordinatorLock.h"
#include "core/model/SharedTaskList.h"

namespace fetchwell {

// The coordinator's observer calls, queued in state-change order while the coordinator's mutex
// is held and delivered from one FIFO by a thread of its own, outside the mutex. The FIFO holds
// at most one task-list call, which takes the list when it is delivered.
class ObserverCallQueue {
public:
    using Held = CoordinatorLockHeld;
    using Lock = CoordinatorLockHeld::Lock;
    using TaskListSnapshot = std::shared_ptr<const SharedTaskList>;
    using SharedStateObserver = std::function<void(const TaskListSnapshot&)>;

    // `mutex` is the coordinator's; `takeList` gives its list as it is now.
    ObserverCallQueue(CoordinatorMutex& mutex, std::function<TaskListSnapshot(Held)> takeList);
    ObserverCallQueue(const ObserverCallQueue&) = delete;
    ObserverCallQueue& operator=(const ObserverCallQueue&) = delete;

    // Starts the delivery thread.
    void start();
    // Drops the calls not delivered, frees every waiter and ends the delivery thread; call with
    // the mutex NOT held.
    void stop();
    // Queues the task-list call for `observer`, or lets the one waiting carry this change too.
    void queueTaskListLocked(Held lock, const SharedStateObserver& observer);
    // Queues one observer call behind everything queued before.
    void queueNotificationLocked(Held lock, std::function<void()> call);
    // The waiting task-list call takes the list as it is now and stays where it is.
    void sealPendingTaskListLocked(Held lock);
    // Waits until the observer calls queued so far have been delivered; call with the mutex NOT
    // held. On the delivery thread itself (an observer calling back) it returns at once.
    void deliverNotifications();

private:
    void notificationLoop();

    CoordinatorMutex& mutex_;
    std::function<TaskListSnapshot(Held)> takeList_;
    struct PendingNotification {
        std::function<void()> call{};
        // Set with no call: the task list for this observer, taken when it is delivered. At
        // most one entry is like this.
        SharedStateObserver taskListObserver{};
        std::uint64_t sequence = 0;
    };
    std::deque<PendingNotification> pendingNotifications_{};
    bool taskListPending_ = false;
    // How often the waiting list call moved behind newer calls; bounded so that a stream of
    // other calls cannot keep pushing the list back.
    int taskListMoves_ = 0;
    bool stopNotifier_ = false;
    std::uint64_t queuedNotifications_ = 0;
    std::uint64_t deliveredNotifications_ = 0;
    // Waited on with the coordinator's own lock, which only a condition_variable_any takes.
    std::condition_variable_any notificationsQueued_;
    std::condition_variable_any notificationsDelivered_;
    std::thread notifier_;
};

}  // namespace fetchwell
