#include "core/coordinator/FileNamePlans.h"

#include <utility>

#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

// Names that differ only in how their letters are composed are one name to the conflict rule,
// so they are one plan too: two tasks told "café.txt" in either spelling get two names.
std::filesystem::path planKey(const std::filesystem::path& path) {
    return path.parent_path() / zanth::text::composed(path.filename().string());
}

}  // namespace

bool FileNamePlans::restoreLocked(Held lock, const TaskID& taskID, const std::filesystem::path& path,
                                  const std::string& fileName) {
    lock.requireOn(mutex_);
    if (plannedPaths_.contains(planKey(path))) return false;
    plannedPaths_[planKey(path)] = taskID;
    plannedNames_[taskID] = PlannedName{path.parent_path(), fileName, path};
    return true;
}

const PlannedName& FileNamePlans::setPlanLocked(Held lock, const TaskID& taskID, PlannedName plan) {
    dropPlanLocked(lock, taskID);
    plannedPaths_[planKey(plan.path)] = taskID;
    return plannedNames_[taskID] = std::move(plan);
}

void FileNamePlans::dropPlanLocked(Held lock, const TaskID& taskID) {
    lock.requireOn(mutex_);
    const auto plan = plannedNames_.find(taskID);
    if (plan == plannedNames_.end()) return;
    if (const auto owner = plannedPaths_.find(planKey(plan->second.path));
        owner != plannedPaths_.end() && owner->second == taskID)
        plannedPaths_.erase(owner);
    plannedNames_.erase(plan);
}

bool FileNamePlans::plannedForAnotherLocked(Held lock, const TaskID& taskID, const std::filesystem::path& path) const {
    lock.requireOn(mutex_);
    // A plan goes when its task completes or leaves the list, so every one left is held.
    const auto owner = plannedPaths_.find(planKey(path));
    return owner != plannedPaths_.end() && owner->second != taskID;
}

}  // namespace fetchwell
