#pragma once

#include <vector>

#include "core/coordinator/CoordinatorLock.h"
#include "core/coordinator/TaskRuntimes.h"
#include "core/model/FetchwellSettings.h"
#include "core/model/SharedTaskList.h"

namespace fetchwell {

// The coordinator's task list (newest first), settings and runs, as the parts it holds see them.
// All of it is guarded by the coordinator's mutex: a part reads or changes it only in a ...Locked
// function, which takes the proof that the mutex is held.
struct CoordinatorState {
    // The mutex that guards all of it: a proof of a lock on another one is refused.
    const CoordinatorMutex& mutex;
    std::vector<SharedTaskRecord>& tasks;
    FetchwellSettings& settings;
    TaskRuntimes& runtimes;

    const DownloadTaskRecord* findTaskLocked(CoordinatorLockHeld lock, const zanth::ZanthUUID& taskID) const;
    // The task's record to change in place: a record that lists or the store hold is replaced
    // by a copy first. A pointer or reference to the task taken before no longer sees it.
    static DownloadTaskRecord& editLocked(CoordinatorLockHeld lock, SharedTaskRecord& task);
    DownloadTaskRecord* editTaskLocked(CoordinatorLockHeld lock, const zanth::ZanthUUID& taskID);
};

}  // namespace fetchwell
