#include "core/coordinator/ResumableFileHolds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/model/DownloadTaskRecord.h"
#include "core/model/OrphanPartCleaner.h"
#include "core/model/PartFileHold.h"
#include "core/model/PartFileNames.h"

namespace fetchwell {

namespace {

// The file or folder at `path` when it is this user's own and not a link, held.
zanth::UniqueFd holdOwnEntry(const std::string& path) {
    zanth::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || info.st_uid != ::getuid() ||
        !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) || !PartFileHold::hold(fd.get())) {
        return {};
    }
    return fd;
}

// A plain download without a part file yet: nothing of its own to hold, and no entry for it, so
// a long list of waiting links costs the sync no look-ups.
bool holdsNothing(const DownloadTaskRecord& task) {
    return !OrphanPartProtection::canResume(task.status) || (task.sourceKind == DownloadSourceKind::directHTTP &&
                                                             (!task.stagingPartPath || task.stagingPartPath->empty()));
}

}  // namespace

void ResumableFileHolds::syncLocked(Held lock, const std::vector<SharedTaskRecord>& tasks) {
    lock.requireOn(mutex_);
    ++round_;
    std::size_t budget = maxHeldFiles;
    lookedAt_ += tasks.size();
    for (const SharedTaskRecord& task : tasks) {
        if (holdsNothing(*task)) continue;
        Holding& holding = holdings_[task->id];
        holding.round = round_;
        // Compared field by field: a long list of tasks that did not move costs no path building.
        const bool moved = holding.where.status != task->status ||
                           holding.where.stagingPartPath != task->stagingPartPath ||
                           holding.where.baseDestinationDirectory != task->baseDestinationDirectory ||
                           holding.where.resolvedSubfolder != task->resolvedSubfolder;
        if (!moved && holding.settled) {
            budget -= std::min(budget, holding.files.size());
            continue;
        }
        std::filesystem::path folder(task->baseDestinationDirectory);
        if (task->resolvedSubfolder && !task->resolvedSubfolder->empty()) folder /= *task->resolvedSubfolder;
        Where where{task->status, task->stagingPartPath, task->baseDestinationDirectory, task->resolvedSubfolder};
        holding.where = std::move(where);
        holding.files.clear();
        std::vector<std::string> paths;
        if (task->stagingPartPath && !task->stagingPartPath->empty()) paths.push_back(*task->stagingPartPath);
        if (task->sourceKind != DownloadSourceKind::directHTTP) {
            paths.push_back((folder / PartFileNames::mediaWorkFolderName(task->id.uuidString())).string());
        }
        // Tried again at the next change of the list while the budget kept it from its files.
        holding.settled = paths.size() <= budget;
        for (const std::string& path : paths) {
            if (budget == 0) break;
            if (zanth::UniqueFd held = holdOwnEntry(path)) {
                holding.files.push_back(std::move(held));
                --budget;
            }
        }
    }
    std::erase_if(holdings_, [&](const auto& entry) { return entry.second.round != round_; });
}

void ResumableFileHolds::syncAddedLocked(Held lock, const std::vector<SharedTaskRecord>& added,
                                         const std::vector<SharedTaskRecord>& tasks) {
    lock.requireOn(mutex_);
    // New tasks with nothing to hold leave every holding as it was.
    if (!std::all_of(added.begin(), added.end(), [](const SharedTaskRecord& task) { return holdsNothing(*task); })) {
        syncLocked(lock, tasks);
        return;
    }
    lookedAt_ += added.size();
}

std::uint64_t ResumableFileHolds::tasksLookedAtLocked(Held lock) const {
    lock.requireOn(mutex_);
    return lookedAt_;
}

std::size_t ResumableFileHolds::heldCountLocked(Held lock) const {
    lock.requireOn(mutex_);
    std::size_t count = 0;
    for (const auto& [id, holding] : holdings_) count += holding.files.size();
    return count;
}

}  // namespace fetchwell
