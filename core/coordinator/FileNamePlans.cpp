#include "core/coordinator/FileNamePlans.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

// Whether a folder's text has a "." or ".." among its names.
bool hasDotName(std::string_view folder) {
    for (std::size_t from = 0; from < folder.size();) {
        const std::size_t to = std::min(folder.find('/', from), folder.size());
        const std::string_view name = folder.substr(from, to - from);
        if (name == "." || name == "..") return true;
        from = to + 1;
    }
    return false;
}

// Names that differ only in how their letters are composed are one name to the conflict rule,
// so they are one plan too: two tasks told "café.txt" in either spelling get two names. A folder
// is the same folder however it is written: a run of separators is one, and "." and ".." are
// taken as they read (a ".." through a link may then number a name that was free, never give
// two tasks one). The key is the path's text, so a long list's plans cost no path's parts.
std::string planKey(const std::filesystem::path& path) {
    const std::string& text = path.native();
    const std::size_t slash = text.rfind('/');
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    std::string_view folder(text.data(), nameAt);
    std::string normal;
    if (hasDotName(folder)) {
        normal = std::filesystem::path(folder).lexically_normal().native();
        if (!normal.empty() && normal.back() != '/') normal.push_back('/');
        folder = normal;
    }
    std::string key;
    key.reserve(text.size());
    for (const char c : folder) {
        if (c == '/' && !key.empty() && key.back() == '/') continue;
        key.push_back(c);
    }
    key += zanth::text::composed(std::string_view(text).substr(nameAt));
    return key;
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
