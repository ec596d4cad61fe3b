#include <algorithm>
#include <system_error>
#include <vector>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/media/HLSDownloadEngine.h"
#include "core/media/MediaAdapterService.h"
#include "core/media/MediaThumbnailService.h"
#include "core/model/DownloadError.h"
#include "core/model/MediaPlatformCatalog.h"
#include "core/model/MultiHashVerifier.h"
#include "core/model/NetworkProxyConfig.h"
#include "core/model/PartFileNames.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/format/ZanthChecksum.h"
#include "kit/platform/FreedesktopTrash.h"

namespace fetchwell {

namespace {

MediaDownloadOptions defaultRecoveryMediaOptions() {
    MediaDownloadOptions options;
    options.quality = MediaQualityPreset::best;
    options.cookieBrowser = CookieBrowserSource::chrome;
    options.sponsorBlockMode = SponsorBlockMode::off;
    return options;
}

void requeue(DownloadTaskRecord& task) {
    task.errorMessage.reset();
    task.status = DownloadStatus::queued;
    task.pausedByQueue = false;
}

}  // namespace

void DownloadCoordinator::pause(const TaskID& taskID) {
    {
        Lock lock(mutex_);
        auto it =
            std::find_if(tasks_.begin(), tasks_.end(), [&](const SharedTaskRecord& t) { return t->id == taskID; });
        if (it == tasks_.end()) {
            runtimes_.runtimeLocked(lock, taskID).pausing = true;
            runtimes_.stopRunLocked(lock, taskID);
        } else if (queues_.pauseTaskLocked(lock, *it, PauseCause::user, now())) {
            persistAndNotifyLocked(lock);
        }
        scheduleNextQueuedLocked(lock);
    }
    deliverNotifications();
}

void DownloadCoordinator::resume(const TaskID& taskID) {
    {
        Lock lock(mutex_);
        runtimes_.clearStopMarksLocked(lock, taskID);
        const DownloadTaskRecord* task = findTaskLocked(lock, taskID);
        if (task && (task->status == DownloadStatus::paused || task->status == DownloadStatus::failed ||
                     task->status == DownloadStatus::cancelled)) {
            requeue(*editTaskLocked(lock, taskID));
            persistAndNotifyLocked(lock);
            scheduleNextQueuedLocked(lock);
        }
    }
    deliverNotifications();
}

void DownloadCoordinator::pauseAll() {
    {
        Lock lock(mutex_);
        const Date at = now();
        for (SharedTaskRecord& shared : tasks_) {
            if (shared->status != DownloadStatus::queued && !isActive(shared->status)) continue;
            queues_.pauseTaskLocked(lock, shared, PauseCause::all, at);
        }
        persistAndNotifyLocked(lock);
    }
    deliverNotifications();
}

void DownloadCoordinator::resumeAll() {
    {
        Lock lock(mutex_);
        for (SharedTaskRecord& task : tasks_) {
            if (task->status != DownloadStatus::paused) continue;
            if (TaskRuntime* runtime = runtimes_.findRuntimeLocked(lock, task->id)) runtime->pausing = false;
            requeue(editLocked(lock, task));
        }
        persistAndNotifyLocked(lock);
        scheduleNextQueuedLocked(lock);
    }
    deliverNotifications();
}

bool DownloadCoordinator::moveToTopOfQueue(const TaskID& taskID) {
    bool moved = false;
    {
        Lock lock(mutex_);
        auto it =
            std::find_if(tasks_.begin(), tasks_.end(), [&](const SharedTaskRecord& t) { return t->id == taskID; });
        if (it != tasks_.end() && it != tasks_.begin() && (*it)->status == DownloadStatus::queued) {
            std::rotate(tasks_.begin(), it, it + 1);
            persistAndNotifyLocked(lock);
            scheduleNextQueuedLocked(lock);
            moved = true;
        }
    }
    deliverNotifications();
    return moved;
}

void DownloadCoordinator::clearCompleted() {
    std::vector<std::string> cleared;
    std::filesystem::path folder;
    {
        Lock lock(mutex_);
        folder = ownStateFolder();
        std::erase_if(tasks_, [this, &lock, &cleared](const SharedTaskRecord& t) {
            if (t->status != DownloadStatus::completed && t->status != DownloadStatus::cancelled) return false;
            cleared.push_back(t->id.uuidString());
            // Their runs have ended; the logs and limiters would otherwise stay to the end.
            runtimes_.allLocked(lock).erase(t->id);
            plans_.dropPlanLocked(lock, t->id);
            return true;
        });
        persistAndNotifyLocked(lock);
    }
    // What a kill left of their files is no task's of this folder from now on.
    EndedTasks::add(folder, cleared);
    deliverNotifications();
}

DownloadTaskRecord DownloadCoordinator::refreshDownloadURLLocked(Held lock, DownloadTaskRecord& task,
                                                                 const std::string& normalizedURL,
                                                                 bool resumeImmediately,
                                                                 std::vector<std::function<void()>>& later) {
    const TaskID taskID = task.id;
    if (runtimes_.isRunningLocked(lock, taskID)) {
        runtimes_.runtimeLocked(lock, taskID).pausing = true;
        runtimes_.stopRunLocked(lock, taskID);
        queues_.accumulateElapsedLocked(lock, taskID, now());
    }
    // A link to another file (its own name differs from the old link's) names the task anew: the
    // file's name, given afresh by the next run with the naming template and a free number. It is
    // routed as a new link of that name is: a part left in another folder goes and the file
    // starts afresh there. Saved bytes go on only if the new link serves them, as for any new link.
    if (task.linksAnotherFile(normalizedURL)) {
        if (!task.keepsPartWith(normalizedURL, settings_.smartRules, settings_.enableSmartFolders)) {
            discardLeftFilesLocked(lock, task, later);
            task.resolvedSubfolder.reset();
            task.totalBytes = 0;
        }
        task.fileName = SmartFolderRouter::suggestedFileName(normalizedURL, std::nullopt);
        // Another file's time is its own: the old link's runs are no part of "Done in".
        task.elapsedDurationSeconds.reset();
        task.fileNamePlanned = false;
        task.givenFilePath.reset();
        task.givenForFileName.reset();
        plans_.dropPlanLocked(lock, taskID);
    }
    task.urlString = normalizedURL;
    task.finalURLString.reset();
    task.eTag.reset();
    task.lastModified.reset();
    task.errorMessage.reset();
    if (task.stagingPartPath && !task.stagingPartPath->empty()) {
        SegmentedDownloadEngine::refreshPersistedMetadata(*task.stagingPartPath, normalizedURL, task.segments,
                                                          task.totalBytes);
    }
    if (resumeImmediately) {
        runtimes_.clearStopMarksLocked(lock, taskID);
        task.status = DownloadStatus::queued;
    } else if (task.status == DownloadStatus::failed || task.status == DownloadStatus::cancelled) {
        task.status = DownloadStatus::paused;
    } else if (!runtimes_.isRunningLocked(lock, taskID) && isActive(task.status)) {
        // Its run was stopped above: it no longer downloads.
        task.status = DownloadStatus::paused;
        task.settleStoppedTransfer();
    }
    DownloadTaskRecord copy = task;
    persistAndNotifyLocked(lock);
    if (resumeImmediately) scheduleNextQueuedLocked(lock);
    return copy;
}

DownloadTaskRecord DownloadCoordinator::refreshDownloadURL(const TaskID& taskID, const std::string& newURLString,
                                                           bool resumeImmediately) {
    DownloadTaskRecord result;
    std::vector<std::function<void()>> later;
    {
        Lock lock(mutex_);
        // Gone comes first: a link for a task that no longer exists is not worth judging.
        const DownloadTaskRecord* found = findTaskLocked(lock, taskID);
        if (!found) throw DownloadError::taskNotFound();
        const std::string normalized =
            MediaPlatformCatalog::normalizedMediaURL(SmartFolderRouter::validateHTTPURL(newURLString));
        if (runtimes_.isPlacingLocked(lock, taskID)) return *found;
        result = refreshDownloadURLLocked(lock, *editTaskLocked(lock, taskID), normalized, resumeImmediately, later);
    }
    doLater(later);
    deliverNotifications();
    return result;
}

void DownloadCoordinator::setTaskSpeedLimit(const TaskID& taskID, std::optional<std::int64_t> bytesPerSec) {
    if (bytesPerSec && *bytesPerSec < 1) bytesPerSec.reset();
    std::shared_ptr<BandwidthLimiter> limiter;
    // The task's own cap never lifts its queue's.
    std::optional<std::int64_t> cap = bytesPerSec;
    {
        Lock lock(mutex_);
        if (DownloadTaskRecord* task = editTaskLocked(lock, taskID)) {
            task->speedLimitBytesPerSec = bytesPerSec;
            cap = effectiveTaskCapFor(*task, settings_, now());
            persistAndNotifyLocked(lock);
        }
        TaskRuntime* runtime = runtimes_.findRuntimeLocked(lock, taskID);
        if (runtime != nullptr && runtime->limiter) {
            limiter = runtime->limiter;
        } else if (cap) {
            runtimes_.runtimeLocked(lock, taskID).limiter = std::make_shared<BandwidthLimiter>(cap);
        }
    }
    if (limiter) limiter->setLimit(cap);
    deliverNotifications();
}

bool DownloadCoordinator::stopAndFinalizeLiveRecording(const TaskID& taskID) {
    std::shared_ptr<LiveProcessSignalHandle> handle;
    {
        Lock lock(mutex_);
        const TaskRuntime* runtime = runtimes_.findRuntimeLocked(lock, taskID);
        if (runtime == nullptr || !runtime->liveStopHandle) return false;
        handle = runtime->liveStopHandle;
        appendLogLocked(lock, taskID, "[LIVE] Graceful stop requested (SIGINT) — finalizing MP4 container…");
    }
    deliverNotifications();
    return handle->requestGracefulStop();
}

void DownloadCoordinator::retryWithBrowserCookies(const TaskID& taskID, std::optional<CookieBrowserSource> browser) {
    {
        Lock lock(mutex_);
        if (runtimes_.isPlacingLocked(lock, taskID)) return;
        DownloadTaskRecord* task = editTaskLocked(lock, taskID);
        if (!task) return;
        // A retry of a task that is still running replaces its run: the old one is stopped and
        // the new run waits for it, so the part file never has two writers.
        runtimes_.stopRunLocked(lock, taskID);
        MediaDownloadOptions options = task->mediaOptions.value_or(defaultRecoveryMediaOptions());
        options.useBrowserCookies = true;
        options.cookieBrowser = browser.value_or(settings_.defaultCookieBrowser);
        task->mediaOptions = options;
        requeue(*task);
        runtimes_.clearStopMarksLocked(lock, taskID);
        appendLogLocked(lock, taskID,
                        "[Recovery] Retrying with " + std::string(displayName(options.cookieBrowser)) + " cookies…");
        persistAndNotifyLocked(lock);
        scheduleNextQueuedLocked(lock);
    }
    deliverNotifications();
}

void DownloadCoordinator::retryWithProxy(const TaskID& taskID, const std::optional<std::string>& proxyURLString) {
    {
        Lock lock(mutex_);
        if (runtimes_.isPlacingLocked(lock, taskID)) return;
        DownloadTaskRecord* task = editTaskLocked(lock, taskID);
        if (!task) return;
        runtimes_.stopRunLocked(lock, taskID);
        std::optional<std::string> proxy = NetworkProxyConfig::validatedProxyURLString(proxyURLString);
        if (!proxy) proxy = settings_.proxy.effectiveProxyURLString();
        if (!proxy) proxy = std::string(NetworkProxyConfig::zanthTorProxyURLString);
        task->proxyURLString = proxy;
        task->proxyFromSiteProfile = false;
        requeue(*task);
        runtimes_.clearStopMarksLocked(lock, taskID);
        appendLogLocked(lock, taskID,
                        "[Recovery] Retrying via proxy " + NetworkProxyConfig::maskedProxyURLString(*proxy) + "…");
        persistAndNotifyLocked(lock);
        scheduleNextQueuedLocked(lock);
    }
    deliverNotifications();
}

void DownloadCoordinator::discardLeftFilesLocked(Held lock, DownloadTaskRecord& task,
                                                 std::vector<std::function<void()>>& later) {
    const TaskID taskID = task.id;
    std::shared_ptr<RunLatch> previous;
    if (const TaskRuntime* runtime = runtimes_.findRuntimeLocked(lock, taskID)) previous = runtime->stoppingRun;
    // What the last run left goes: the part file and resume map, or a media task's work folder.
    std::function<void()> removeLeft;
    // Removed only once the lock is let go: the part's folder may be on a disk slow to answer.
    if (task.stagingPartPath) {
        removeLeft = partFilesRemoval(*task.stagingPartPath);
    }
    if (task.sourceKind != DownloadSourceKind::directHTTP) {
        std::filesystem::path folder(task.baseDestinationDirectory);
        if (task.resolvedSubfolder && !task.resolvedSubfolder->empty()) folder /= *task.resolvedSubfolder;
        removeLeft = [part = std::move(removeLeft), folder, id = task.id.uuidString()] {
            if (part) part();
            MediaAdapterService::removeWorkFolder(folder, id);
        };
    }
    if (removeLeft) {
        // The stopped run may still hold its files: they go as it ends; when it has ended already
        // (or there was none), once the lock is let go (`later`). Either way the task's next run
        // waits for the deletion, and only so long: a deletion that fails lets it go too.
        if (!previous) previous = RunLatch::ended();
        runtimes_.runtimeLocked(lock, taskID).stoppingRun = RunLatch::afterWork(previous, removeLeft, later);
    }
    task.stagingPartPath.reset();
    task.segments.clear();
    task.downloadedBytes = 0;
    // The lanes of a run whose bytes are gone: the next run tells its own.
    task.lanesInUse.reset();
}

bool DownloadCoordinator::relocateAndResume(const TaskID& taskID, const std::string& newDirectory) {
    std::vector<std::function<void()>> later;
    DownloadTaskRecord relocated;
    {
        Lock lock(mutex_);
        if (runtimes_.isPlacingLocked(lock, taskID)) return false;
        DownloadTaskRecord* task = editTaskLocked(lock, taskID);
        if (!task) return false;
        runtimes_.stopRunLocked(lock, taskID);
        // The run starts over in the new folder.
        discardLeftFilesLocked(lock, *task, later);
        task->baseDestinationDirectory = newDirectory;
        requeue(*task);
        runtimes_.clearStopMarksLocked(lock, taskID);
        appendLogLocked(lock, taskID, "[Recovery] Relocated destination to " + newDirectory + " — restarting cleanly.");
        relocated = *task;
        persistAndNotifyLocked(lock);
        scheduleNextQueuedLocked(lock);
    }
    doLater(later);
    deliverNotifications();
    // What the run will look for there, looked at off the lock as the run does.
    return keptPartFound(relocated);
}

DownloadCoordinator::EnqueueResult DownloadCoordinator::redownload(const TaskID& taskID, SaveWait saveWait) {
    EnqueueDownloadRequest request;
    {
        Lock lock(mutex_);
        const DownloadTaskRecord* task = findTaskLocked(lock, taskID);
        if (!task) throw DownloadError::taskNotFound();
        request.urlString = task->urlString;
        if (task->sourceKind == DownloadSourceKind::directHTTP) {
            request.customFileName = task->fileName;
            request.fileNamePlanned = task->fileNamePlanned;
        }
        request.baseDestinationDirectory = task->baseDestinationDirectory;
        request.segmentCount = task->segmentCount;
        request.expectedSHA256 = task->checksum.expectedSHA256;
        request.sourceKind = task->sourceKind;
        request.mediaOptions = task->mediaOptions;
        request.customHeaders = task->customHeaders;
        request.thumbnailURLString = task->thumbnailURLString;
        request.sourcePageURLString = task->sourcePageURLString;
        // A site's proxy is the site's again, as the profiles give it now.
        if (!task->proxyFromSiteProfile) request.proxyURLString = task->proxyURLString;
        request.speedLimitBytesPerSec = task->speedLimitBytesPerSec;
        request.queueID = task->queueID;
        request.origin = EnqueueOrigin::redownload;
    }
    return enqueue(request, false, saveWait);
}

DownloadCoordinator::RemoveOutcome DownloadCoordinator::remove(const TaskID& taskID, bool deletePartialFiles,
                                                               bool trashCompletedFile) {
    bool removed = false;
    bool trashed = false;
    std::optional<std::filesystem::path> toTrash;
    // What the task placed there: another file at the name now is not the task's to trash.
    std::optional<PlacedFileStamp> trashStamp;
    // The subtitle files the media tool wrote beside it go with it.
    bool trashSubtitles = false;
    std::optional<std::filesystem::path> bilingualSubtitle;
    // Files of a run that has ended, removed once the lock is let go.
    std::vector<std::function<void()>> later;
    {
        Lock lock(mutex_);
        runtimes_.stopRunLocked(lock, taskID);
        std::shared_ptr<RunLatch> previous;
        if (const TaskRuntime* runtime = runtimes_.findRuntimeLocked(lock, taskID)) previous = runtime->stoppingRun;
        // What the run still holds goes as it ends, on its own thread: no thread is started here,
        // and nothing below fails once the task has begun to go.
        const auto once = [&](std::function<void()> work) {
            if (previous) {
                previous->then(std::move(work), later);
            } else {
                later.push_back(std::move(work));
            }
        };
        auto it =
            std::find_if(tasks_.begin(), tasks_.end(), [&](const SharedTaskRecord& t) { return t->id == taskID; });
        if (it != tasks_.end()) {
            const DownloadTaskRecord& task = **it;
            // Written down before any of its files goes: what a kill leaves of them is then
            // known at the next start as no task's of this folder.
            once([folder = ownStateFolder(), id = task.id.uuidString()] { EndedTasks::add(folder, {id}); });
            if (deletePartialFiles && task.sourceKind != DownloadSourceKind::directHTTP &&
                task.status != DownloadStatus::completed) {
                // What the media tool left in the task's own folder.
                std::filesystem::path folder(task.baseDestinationDirectory);
                if (task.resolvedSubfolder && !task.resolvedSubfolder->empty()) folder /= *task.resolvedSubfolder;
                once([folder, id = task.id.uuidString()] { MediaAdapterService::removeWorkFolder(folder, id); });
                // The pieces a stream's stopped run kept for its next run.
                if (task.sourceKind == DownloadSourceKind::hlsStream) {
                    once([id = task.id] { HLSDownloadEngine::removeWorkFolder(id); });
                }
            }
            if (deletePartialFiles && task.stagingPartPath) {
                // Only the file and resume map the stopped run held, not one a later run made.
                once(partFilesRemoval(*task.stagingPartPath));
            }
            // A file another listed entry names stays for that entry: a skipped download's file is
            // the one an earlier download fetched, and removing either leaves it to the other.
            if (trashCompletedFile && task.finalFilePath &&
                otherTasksNamingFileLocked(lock, taskID, *task.finalFilePath).empty()) {
                toTrash = *task.finalFilePath;
                trashStamp = task.finalFileStamp;
                trashSubtitles = task.sourceKind == DownloadSourceKind::mediaAdapter;
                if (task.bilingualSubtitlePath) bilingualSubtitle = *task.bilingualSubtitlePath;
            }
        }
        // The run, its log and its marks go with the task; the stopped run's end then finds no
        // runtime and leaves everything alone.
        runtimes_.allLocked(lock).erase(taskID);
        plans_.dropPlanLocked(lock, taskID);
        if (it != tasks_.end()) {
            tasks_.erase(it);
            persistAndNotifyLocked(lock);
            removed = true;
        }
        scheduleNextQueuedLocked(lock);
    }
    doLater(later);
    deliverNotifications();
    if (toTrash) {
        std::error_code ec;
        const auto trash = [this](const std::filesystem::path& file) {
            return options_.moveToTrash ? options_.moveToTrash(file) : zanth::trash::moveToTrash(file);
        };
        std::vector<std::filesystem::path> sidecars;
        if (trashSubtitles) sidecars = MediaAdapterService::subtitleSidecarsOf(*toTrash);
        if (bilingualSubtitle && std::find(sidecars.begin(), sidecars.end(), *bilingualSubtitle) == sidecars.end() &&
            std::filesystem::is_regular_file(std::filesystem::symlink_status(*bilingualSubtitle, ec))) {
            sidecars.push_back(*bilingualSubtitle);
        }
        const bool ours = !trashStamp || holdsPlacedFile(*toTrash, *trashStamp);
        if (ours && std::filesystem::is_regular_file(*toTrash, ec)) {
            trashed = trash(*toTrash);
            if (trashed) {
                for (const std::filesystem::path& sidecar : sidecars) trash(sidecar);
            }
        }
    }
    if (removed) {
        std::function<void(const TaskID&)> remover = options_.removeCachedThumbnail;
        if (!remover) remover = [](const TaskID& id) { MediaThumbnailService::shared().removeCachedThumbnail(id); };
        startTrackedThread([remover, taskID] { remover(taskID); });
    }
    return RemoveOutcome{removed, trashed};
}

std::optional<ChecksumRecord> DownloadCoordinator::verifyExpectedSHA256(const std::string& expected,
                                                                        const TaskID& taskID, std::stop_token stop) {
    std::filesystem::path file;
    std::optional<std::string> knownSHA256;
    {
        Lock lock(mutex_);
        const DownloadTaskRecord* task = findTaskLocked(lock, taskID);
        if (!task || !task->finalFilePath) return std::nullopt;
        file = *task->finalFilePath;
        knownSHA256 = task->checksum.actualSHA256;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;

    // Hashing runs on the caller's thread, without the coordinator's lock.
    const std::optional<ExpectedDigest> expectedDigest = MultiHashVerifier::readExpected(expected);
    ChecksumRecord record;
    try {
        record = MultiHashVerifier::verify(file, expectedDigest, knownSHA256, stop);
    } catch (const std::system_error&) {
        // An unreadable file leaves the expectation unchecked.
        if (expectedDigest) {
            record.expectedSHA256 = expectedDigest->hex;
            record.expectedAlgorithm = expectedDigest->algorithm;
        }
        record.status = VerificationStatus::notRun;
    }
    // A stopped check found nothing out: the task keeps what it had.
    if (stop.stop_requested()) throw DownloadError::cancelled();

    {
        Lock lock(mutex_);
        if (DownloadTaskRecord* task = editTaskLocked(lock, taskID)) {
            task->checksum = record;
            persistAndNotifyLocked(lock);
        }
    }
    deliverNotifications();
    return record;
}

}  // namespace fetchwell
