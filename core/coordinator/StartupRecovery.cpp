#include "core/coordinator/StartupRecovery.h"

#include <filesystem>
#include <set>

#include "core/coordinator/FinishedDownloadRecovery.h"
#include "core/media/HLSDownloadEngine.h"

namespace fetchwell {

bool StartupRecovery::recoverLocked(CoordinatorLockHeld lock, CoordinatorState state, FileNamePlans& plans,
                                    const LogLine& log, const FileTimeResolution::Source& resolution) {
    bool recovered = false;
    StartupFolderListings listings;
    for (SharedTaskRecord& shared : state.tasks) {
        DownloadTaskRecord& task = CoordinatorState::editLocked(lock, shared);
        // A run that was in flight when the process ended cannot still be running.
        if (isActive(task.status)) {
            task.status = DownloadStatus::paused;
            task.settleStoppedTransfer();
        }
        // Placed before the process ended, but the file never heard of it: not fetched again.
        if (FinishedDownloadRecovery::recover(task, state.settings, resolution)) {
            recovered = true;
            log(lock, task.id,
                "[Recovery] Found the finished file in place after a restart: " +
                    task.finalFilePath.value_or(task.fileName));
        } else if (FinishedDownloadRecovery::reconcilePartFile(task, state.settings, listings)) {
            recovered = true;
        }
        if (const int copies = FinishedDownloadRecovery::removeAbandonedCopies(task); copies > 0) {
            log(lock, task.id,
                "[Recovery] Removed unfinished copies that an interrupted move left beside " +
                    task.finalFilePath.value_or(task.fileName) + ": " + std::to_string(copies));
        }
    }
    // Names given before the restart stay given: another task asking now gets another number.
    for (SharedTaskRecord& shared : state.tasks) {
        if (shared->status == DownloadStatus::completed || shared->status == DownloadStatus::cancelled) {
            if (shared->givenFilePath || shared->givenForFileName) {
                DownloadTaskRecord& task = CoordinatorState::editLocked(lock, shared);
                task.givenFilePath.reset();
                task.givenForFileName.reset();
                recovered = true;
            }
            continue;
        }
        if (!shared->givenFilePath || !shared->givenForFileName) continue;
        const std::filesystem::path path(*shared->givenFilePath);
        if (!path.is_absolute() || !path.has_filename()) continue;
        plans.restoreLocked(lock, shared->id, path, *shared->givenForFileName);
    }
    // No run is live yet: work folders of tasks that are gone or finished are left-overs.
    std::set<std::string> unfinishedStreams;
    for (const SharedTaskRecord& task : state.tasks) {
        if (task->status != DownloadStatus::completed) unfinishedStreams.insert(task->id.uuidString());
    }
    HLSDownloadEngine::removeStaleWorkFolders(unfinishedStreams);
    return recovered;
}

}  // namespace fetchwell
