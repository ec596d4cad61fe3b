#include "core/coordinator/StartupRecovery.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <filesystem>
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
    if (FinishedDownloadRecovery::recover(recovered, settings, resolution)) {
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

struct UnfinishedTaskLooks::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool closed = false;
    std::stop_source stop;
    Apply apply;
};

UnfinishedTaskLooks::~UnfinishedTaskLooks() { close(); }

void UnfinishedTaskLooks::start(std::vector<SharedTaskRecord> tasks, FetchwellSettings settings,
                                FileTimeResolution::Source resolution, EnteringFolder entering, Apply apply) {
    shared_ = std::make_shared<Shared>();
    shared_->apply = std::move(apply);
    auto work = [shared = shared_, tasks = std::move(tasks), settings = std::move(settings),
                 resolution = std::move(resolution), entering = std::move(entering)] {
        // Folder by folder, each folder's key made once: the list may be long.
        std::vector<std::pair<std::string, const SharedTaskRecord*>> ordered;
        ordered.reserve(tasks.size());
        for (const SharedTaskRecord& task : tasks) {
            ordered.emplace_back(task->baseDestinationDirectory + "/" + task->resolvedSubfolder.value_or(""), &task);
        }
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        const std::stop_token stop = shared->stop.get_token();
        StartupFolderListings listings;
        std::vector<Found> found;
        const auto applyFound = [&] {
            if (found.empty()) return;
            std::lock_guard lock(shared->mutex);
            if (!shared->closed) shared->apply(found);
            found.clear();
        };
        std::string folder;
        bool first = true;
        for (const auto& [taskFolder, entry] : ordered) {
            if (stop.stop_requested()) break;
            const SharedTaskRecord& task = *entry;
            try {
                if (first || taskFolder != folder) {
                    applyFound();
                    folder = taskFolder;
                    first = false;
                    if (entering) entering(folder);
                }
                found.push_back({task, StartupRecovery::lookAtUnfinished(*task, settings, listings, resolution)});
            } catch (...) {
                logRunThreadFailure("an unfinished download's start-up look", std::current_exception());
                // Not looked at: it runs as the state file has it rather than never.
                found.push_back({task, {*task}});
            }
            if (found.size() >= kBatch) {
                try {
                    applyFound();
                } catch (...) {
                    logRunThreadFailure("an unfinished download's start-up look", std::current_exception());
                }
            }
        }
        try {
            applyFound();
        } catch (...) {
            logRunThreadFailure("an unfinished download's start-up look", std::current_exception());
        }
        std::lock_guard lock(shared->mutex);
        shared->done = true;
        shared->apply = nullptr;
        shared->changed.notify_all();
    };
    auto job = std::make_shared<decltype(work)>(std::move(work));
    try {
        std::thread([job] { (*job)(); }).detach();
    } catch (...) {
        logRunThreadFailure("starting the unfinished downloads' start-up looks", std::current_exception());
        // Without a thread the looks are done here: no task may run without its look.
        (*job)();
    }
}

void UnfinishedTaskLooks::close() {
    if (!shared_) return;
    shared_->stop.request_stop();
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->apply = nullptr;
    shared_->changed.notify_all();
}

bool UnfinishedTaskLooks::waitUntilDone(std::chrono::milliseconds timeout) {
    if (!shared_) return true;
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [this] { return shared_->done || shared_->closed; });
}

}  // namespace fetchwell
