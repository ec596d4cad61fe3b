#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>

#include "core/coordinator/CoordinatorLock.h"
#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

// A name told for a task's file that is not placed yet.
struct PlannedName {
    std::filesystem::path folder{};
    std::string fileName{};  // the name asked for
    std::filesystem::path path{};
};

// Names told for files not placed yet, and who was told each: one name a task, and each path
// told to one task only. Kept on the task's record too (read back at start), and dropped when
// the task completes or leaves the list. Guarded by the coordinator's mutex.
class FileNamePlans {
public:
    using TaskID = zanth::ZanthUUID;
    using Held = CoordinatorLockHeld;

    explicit FileNamePlans(const CoordinatorMutex& mutex) : mutex_(mutex) {}

    const std::unordered_map<TaskID, PlannedName>& plannedNamesLocked(Held lock) const {
        lock.requireOn(mutex_);
        return plannedNames_;
    }
    // A name given before a restart; false (and nothing kept) when another task holds the path.
    bool restoreLocked(Held, const TaskID& taskID, const std::filesystem::path& path, const std::string& fileName);
    // Replaces the task's plan.
    const PlannedName& setPlanLocked(Held lock, const TaskID& taskID, PlannedName plan);
    void dropPlanLocked(Held lock, const TaskID& taskID);
    bool plannedForAnotherLocked(Held lock, const TaskID& taskID, const std::filesystem::path& path) const;

private:
    const CoordinatorMutex& mutex_;
    std::unordered_map<TaskID, PlannedName> plannedNames_{};
    // Keyed by the path's text with its file name composed (NFC).
    std::unordered_map<std::string, TaskID> plannedPaths_{};
};

}  // namespace fetchwell
