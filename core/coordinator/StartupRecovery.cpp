#include "core/coordinator/StartupRecovery.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/coordinator/TaskRuntimes.h"
#include "core/media/HLSDownloadEngine.h"

namespace fetchwell {

bool StartupRecovery::recoverLocked(CoordinatorLockHeld lock, CoordinatorState state, FileNamePlans& plans) {
    bool recovered = false;
    for (SharedTaskRecord& shared : state.tasks) {
        // A run that was in flight when the process ended cannot still be running.
        if (isActive(shared->status)) {
            DownloadTaskRecord& task = CoordinatorState::editLocked(lock, shared);
            task.status = DownloadStatus::paused;
            task.settleStoppedTransfer();
        }
    }
    // Only a direct download's record holds byte ranges. Earlier versions stored a stream's
    // progress mark there as ranges, and kept a direct run's ranges when it was handed to the media
    // tool: they read as lanes that never ran, so they go, and the state file loads as before.
    for (SharedTaskRecord& shared : state.tasks) {
        if (shared->sourceKind != DownloadSourceKind::directHTTP && !shared->segments.empty()) {
            CoordinatorState::editLocked(lock, shared).segments.clear();
            recovered = true;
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

bool StartupRecovery::needsLook(const DownloadTaskRecord& task) {
    if (task.status == DownloadStatus::completed) return false;
    const bool expectsDigest = task.checksum.expectedSHA256 && !task.checksum.expectedSHA256->empty();
    return task.startedAt || task.downloadedBytes > 0 || task.stagingPartPath || task.finalFilePath ||
           (expectsDigest && task.totalBytes > 0);
}

StartupRecovery::Looked StartupRecovery::lookAtUnfinished(const DownloadTaskRecord& task,
                                                          const FetchwellSettings& settings,
                                                          StartupFolderListings& listings,
                                                          const FileTimeResolution::Source& resolution) {
    Looked looked{task};
    DownloadTaskRecord& recovered = looked.recovered;
    // Placed before the process ended, but the file never heard of it: not fetched again.
    if (FinishedDownloadRecovery::recover(recovered, settings, resolution, &listings)) {
        looked.logLines.push_back("[Recovery] Found the finished file in place after a restart: " +
                                  recovered.finalFilePath.value_or(recovered.fileName));
        // Found finished: what a kill left beside it goes as it does beside any finished file.
        FinishedDownloadRecovery::removeCompletedLeftFiles(recovered, settings, listings);
    } else {
        FinishedDownloadRecovery::reconcilePartFile(recovered, settings, listings);
    }
    if (const int copies = FinishedDownloadRecovery::removeAbandonedCopies(recovered); copies > 0) {
        looked.logLines.push_back("[Recovery] Removed unfinished copies that an interrupted move left beside " +
                                  recovered.finalFilePath.value_or(recovered.fileName) + ": " + std::to_string(copies));
    }
    return looked;
}

void UnfinishedTaskLooks::start(std::vector<SharedTaskRecord> tasks, FetchwellSettings settings,
                                FileTimeResolution::Source resolution, EnteringFolder entering, Apply apply) {
    // Folder by folder, each folder's key made once: the list may be long.
    std::map<std::string, std::vector<SharedTaskRecord>> byFolder;
    for (SharedTaskRecord& task : tasks) {
        byFolder[task->baseDestinationDirectory + "/" + task->resolvedSubfolder.value_or("")].push_back(
            std::move(task));
    }
    std::vector<FolderWork<Found>::Folder> folders;
    for (auto& [folder, entries] : byFolder) folders.push_back({folder, std::move(entries)});
    auto look = [settings = std::move(settings), resolution = std::move(resolution)](
                    const SharedTaskRecord& task, StartupFolderListings& listings,
                    std::stop_token) -> std::optional<Found> {
        // Every task's look is applied, found changed or not: it may run once it is.
        try {
            return Found{task, StartupRecovery::lookAtUnfinished(*task, settings, listings, resolution)};
        } catch (...) {
            logRunThreadFailure("an unfinished download's start-up look", std::current_exception());
            // Not looked at: it runs as the state file has it rather than never.
            return Found{task, {*task}};
        }
    };
    // Without a thread the looks are done here: no task may run without its look.
    work_.start(std::move(folders), std::move(look), std::move(apply), std::move(entering), true);
}

}  // namespace fetchwell
