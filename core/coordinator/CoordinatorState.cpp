#include "core/coordinator/CoordinatorState.h"

#include <algorithm>
#include <atomic>

namespace fetchwell {

const DownloadTaskRecord* CoordinatorState::findTaskLocked(CoordinatorLockHeld lock,
                                                           const zanth::ZanthUUID& taskID) const {
    lock.requireOn(mutex);
    auto it = std::find_if(tasks.begin(), tasks.end(), [&](const SharedTaskRecord& t) { return t->id == taskID; });
    return it == tasks.end() ? nullptr : it->get();
}

DownloadTaskRecord* CoordinatorState::editTaskLocked(CoordinatorLockHeld lock, const zanth::ZanthUUID& taskID) {
    lock.requireOn(mutex);
    auto it = std::find_if(tasks.begin(), tasks.end(), [&](const SharedTaskRecord& t) { return t->id == taskID; });
    return it == tasks.end() ? nullptr : &editLocked(lock, *it);
}

DownloadTaskRecord& CoordinatorState::editLocked(CoordinatorLockHeld, SharedTaskRecord& task) {
    if (task.use_count() == 1) {
        // Held by tasks_ alone (the other holders let go of it, on other threads): the count's
        // release by them comes before the change made here.
        std::atomic_thread_fence(std::memory_order_acquire);
    } else {
        // Lists and the store keep the record they hold; the task gets a copy to change.
        task = std::make_shared<DownloadTaskRecord>(*task);
    }
    // Every record of tasks_ was made as a changeable DownloadTaskRecord.
    return const_cast<DownloadTaskRecord&>(*task);
}

}  // namespace fetchwell
