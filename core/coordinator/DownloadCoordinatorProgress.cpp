// Engine reports reaching the task list, and the three ways a run ends.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/PlaceholderMediaName.h"
#include "core/coordinator/StoppedRunPartFiles.h"
#include "core/http/NetworkTransferError.h"
#include "core/media/MediaThumbnailService.h"
#include "core/model/DownloadError.h"
#include "core/model/InstallerSecurityInspector.h"
#include "core/model/MultiHashVerifier.h"

namespace fetchwell {

namespace {

// A file that kept changing on the server is given up on by either engine with none of its bytes
// kept.
bool keptNothing(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const DownloadError& e) {
        return e.kind() == DownloadError::Kind::invalidResponse &&
               e.responseFault() == DownloadError::ResponseFault::fileKeepsChanging;
    } catch (...) {
        return false;
    }
}

const DownloadError* asChecksumMismatch(const std::exception_ptr& error, DownloadError& storage) {
    if (!error) return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const DownloadError& e) {
        if (e.kind() != DownloadError::Kind::checksumMismatch) return nullptr;
        storage = e;
        return &storage;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

// --- Reports -------------------------------------------------------------------------------

void DownloadCoordinator::deliverLog(const TaskID& taskID, std::uint64_t generation, const std::string& line) {
    {
        Lock lock(mutex_);
        if (!isCurrentRunLocked(lock, taskID, generation)) return;
        appendLogLocked(lock, taskID, line);
    }
    deliverNotifications();
}

void DownloadCoordinator::deliverProgress(const TaskID& taskID, std::uint64_t generation,
                                          const DownloadProgressSnapshot& snapshot) {
    {
        Lock lock(mutex_);
        if (snapshot.taskID != taskID) return;
        if (isRegisteredRunLocked(lock, taskID, generation)) {
            applyProgressLocked(lock, snapshot);
        } else if (isCurrentRunLocked(lock, taskID, generation)) {
            applyPausedRunBytesLocked(lock, snapshot);
        } else {
            return;
        }
    }
    deliverNotifications();
}

void DownloadCoordinator::applyPausedRunBytesLocked(Held lock, const DownloadProgressSnapshot& snapshot) {
    // A run a pause stopped still writes what its lanes had read and saves its resume map: the
    // paused task shows, and the state file holds, the bytes its next run goes on from. Nothing
    // else of the report counts any more, nor a stop that cancels.
    const TaskRuntime* runtime = runtimes_.findRuntimeLocked(lock, snapshot.taskID);
    const DownloadTaskRecord* found = findTaskLocked(lock, snapshot.taskID);
    if (runtime == nullptr || !runtime->pausing || runtime->cancelling || found == nullptr ||
        found->status != DownloadStatus::paused || snapshot.status != DownloadStatus::downloading ||
        found->stagingPartPath != snapshot.stagingPartPath || found->totalBytes != snapshot.totalBytes) {
        return;
    }
    if (found->downloadedBytes == snapshot.downloadedBytes && found->segments == snapshot.segments) return;
    DownloadTaskRecord* task = editTaskLocked(lock, snapshot.taskID);
    task->downloadedBytes = snapshot.downloadedBytes;
    task->segments = snapshot.segments;
    task->settleStoppedTransfer();
    persistAndNotifyLocked(lock);
}

void DownloadCoordinator::deliverMediaProgress(const TaskID& taskID, std::uint64_t generation,
                                               const MediaProgressUpdate& update) {
    {
        Lock lock(mutex_);
        if (!isRegisteredRunLocked(lock, taskID, generation)) return;
        applyMediaProgressLocked(lock, taskID, update);
    }
    deliverNotifications();
}

void DownloadCoordinator::applyProgressLocked(Held lock, const DownloadProgressSnapshot& snapshot) {
    if (findTaskLocked(lock, snapshot.taskID) == nullptr || runtimes_.isBeingStoppedLocked(lock, snapshot.taskID))
        return;
    DownloadTaskRecord* task = editTaskLocked(lock, snapshot.taskID);
    // A new phase (probed, verifying) is written behind: the size, name and folder it brings
    // let a restart recognise a file that was placed just before the process ended.
    const bool newPhase = task->status != snapshot.status;
    const bool stalled = noteBytesLocked(lock, snapshot.taskID, task->downloadedBytes, snapshot.downloadedBytes);
    // Only the run's finish shows a task completed, once the state file holds it.
    if (!isTerminal(snapshot.status)) task->status = snapshot.status;
    task->downloadedBytes = snapshot.downloadedBytes;
    task->totalBytes = snapshot.totalBytes;
    task->currentSpeedBytesPerSec = snapshot.bytesPerSecond;
    task->etaSeconds = snapshot.etaSeconds;
    if (stalled) task->settleStoppedTransfer();
    task->segments = snapshot.segments;
    task->lanesInUse = snapshot.lanesInUse;
    task->supportsRangeRequests = snapshot.supportsRangeRequests;
    task->fileName = snapshot.fileName;
    // Only set here: the mark goes with a new link to another file, never with a report.
    if (snapshot.fileNamePlanned) task->fileNamePlanned = true;
    task->resolvedSubfolder = snapshot.resolvedSubfolder;
    task->eTag = snapshot.eTag;
    task->lastModified = snapshot.lastModified;
    task->mimeType = snapshot.mimeType;
    task->stagingPartPath = snapshot.stagingPartPath;
    task->startedOverForNewVersion = snapshot.startedOverForNewVersion;
    // A run that kept no saved byte (the server's file changed, it cannot resume, the saved bytes
    // were not the link's) makes the file alone: the earlier runs' time is none of the file's.
    if (snapshot.writesFromFirstByte) {
        TaskRuntime& runtime = runtimes_.runtimeLocked(lock, snapshot.taskID);
        if (runtime.elapsedAtRunStart) {
            runtime.elapsedBeforeFreshRun = *std::exchange(runtime.elapsedAtRunStart, std::nullopt);
        }
    }
    // The time so far is counted at each save of the resume map, so the next write of the file
    // (any task's change, a pause, the quit) carries it.
    if (snapshot.resumeMapSaved || newPhase) queues_.accumulateElapsedLocked(lock, snapshot.taskID, now(), true);
    // Progress never writes the file: the bytes a killed run kept are in its resume map beside
    // the part file, which the start-up look reads. A new phase is written (a few writes a
    // download): its size, name and folder let a restart recognise a file placed just before
    // the process ended.
    if (newPhase) {
        persistAndNotifyLocked(lock);
    } else {
        notifyStateLocked(lock);
    }
}

void DownloadCoordinator::markMediaDownloadingLocked(Held lock, const TaskID& taskID,
                                                     const std::optional<std::string>& subfolder) {
    DownloadTaskRecord* task = editTaskLocked(lock, taskID);
    if (task == nullptr) return;
    task->status = DownloadStatus::downloading;
    task->resolvedSubfolder = subfolder;
    notifyStateLocked(lock);
}

void DownloadCoordinator::applyMediaProgressLocked(Held lock, const TaskID& taskID, const MediaProgressUpdate& update) {
    if (findTaskLocked(lock, taskID) == nullptr || runtimes_.isBeingStoppedLocked(lock, taskID)) return;
    DownloadTaskRecord* task = editTaskLocked(lock, taskID);
    task->status = DownloadStatus::downloading;

    if (update.resolvedTitle && !update.resolvedTitle->empty()) {
        task->mediaTitle = update.resolvedTitle;
        if (!hasUsableCustomOutputTitle(task->mediaOptions) && isPlaceholderMediaFileName(task->fileName)) {
            task->fileName = mediaFileNameForTitle(*update.resolvedTitle, task->mediaOptions);
        }
    }
    if (update.resolvedThumbnailURL && !update.resolvedThumbnailURL->empty()) {
        task->thumbnailURLString = update.resolvedThumbnailURL;
    }

    if (update.downloadedBytes > 0 || update.totalBytes > 0 || update.fraction > 0 || update.speedBytesPerSec > 0) {
        if (update.totalBytes > 0) {
            task->totalBytes = update.totalBytes;
        } else if (update.downloadedBytes > 0 && update.fraction > 0) {
            // A tiny fraction gives a quotient no byte count can hold; the old total stays then.
            const double estimate = static_cast<double>(update.downloadedBytes) / update.fraction;
            if (estimate < static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
                task->totalBytes = static_cast<std::int64_t>(estimate);
            }
        }
        const bool stalled = noteBytesLocked(lock, taskID, task->downloadedBytes, update.downloadedBytes);
        task->downloadedBytes = update.downloadedBytes;
        task->currentSpeedBytesPerSec = stalled ? 0 : update.speedBytesPerSec;
        task->etaSeconds = stalled ? std::nullopt : update.etaSeconds;
    }
    notifyStateLocked(lock);
}

bool DownloadCoordinator::noteBytesLocked(Held lock, const TaskID& taskID, std::int64_t before, std::int64_t after) {
    TaskRuntime& runtime = runtimes_.runtimeLocked(lock, taskID);
    const Date at = now();
    if (after != before) {
        if (runtime.lastBytesAt && runtime.bytesCame) runtime.bytesGap = at - *runtime.lastBytesAt;
        runtime.lastBytesAt = at;
        runtime.bytesCame = true;
        return false;
    }
    if (!runtime.lastBytesAt) {
        runtime.lastBytesAt = at;
        return false;
    }
    return runtime.stalledAt(at, stalledTransferAfter, maxStalledTransferWait);
}

void DownloadCoordinator::settleStalledTransfers() {
    {
        Lock lock(mutex_);
        const Date at = now();
        bool changed = false;
        for (SharedTaskRecord& shared : tasks_) {
            if (shared->currentSpeedBytesPerSec <= 0 && !shared->etaSeconds) continue;
            if (!isActive(shared->status)) continue;
            const TaskRuntime* runtime = runtimes_.findRuntimeLocked(lock, shared->id);
            if (runtime == nullptr || !runtime->stalledAt(at, stalledTransferAfter, maxStalledTransferWait)) continue;
            DownloadTaskRecord& task = editLocked(lock, shared);
            task.currentSpeedBytesPerSec = 0;
            task.etaSeconds.reset();
            changed = true;
        }
        if (changed) notifyStateLocked(lock);
    }
    deliverNotifications();
}

// --- Ends of a run -------------------------------------------------------------------------

DownloadCoordinator::RunEnd DownloadCoordinator::releaseRunLocked(Held lock, const TaskID& taskID,
                                                                  std::uint64_t generation) {
    if (!isCurrentRunLocked(lock, taskID, generation)) return RunEnd::stale;
    TaskRuntime& runtime = runtimes_.allLocked(lock).at(taskID);
    const bool registered = isRegisteredRunLocked(lock, taskID, generation);
    if (registered) runtime.run.reset();
    runtime.stoppingRun.reset();
    runtime.limiter.reset();
    runtime.liveStopHandle.reset();
    runtime.lastBytesAt.reset();
    runtime.bytesGap = {};
    runtime.bytesCame = false;
    queues_.accumulateElapsedLocked(lock, taskID, now());
    if (registered) return RunEnd::owner;
    runtime.pausing = false;
    runtime.cancelling = false;
    return RunEnd::stoppedByCommand;
}

void DownloadCoordinator::finishSuccess(const TaskID& taskID, std::uint64_t generation,
                                        const CompletedDownloadResult& result) {
    std::optional<DownloadTaskRecord> finished;
    std::uint64_t completionGeneration = 0;
    bool inspect = false;
    auto writeDeadline = steadyNow() + options_.placementWritePatience;
    // A file the Skip rule kept was placed by no run: it is known by its stamp from now on.
    const std::optional<PlacedFileStamp> keptStamp =
        result.keptExistingFile ? PlacedFileStamp::ofPath(result.finalFileURL) : std::nullopt;
    // Files to remove once the lock is let go: a slow download disk holds no other operation.
    std::vector<std::function<void()>> later;
    {
        Lock lock(mutex_);
        const Date at = now();
        // The placement's wait for the state file already took its share of the one deadline.
        const TaskRuntime* placing = runtimes_.findRuntimeLocked(lock, taskID);
        const bool placedByThisRun = placing != nullptr && placing->placingGeneration == generation;
        if (placedByThisRun) writeDeadline = placing->placementWriteDeadline;
        const RunEnd end = releaseRunLocked(lock, taskID, generation);
        // A run a newer one replaced, or that a command stopped, has no say over the task.
        if (end == RunEnd::stale) return;
        runtimes_.clearStopMarksLocked(lock, taskID);
        const DownloadTaskRecord* found = findTaskLocked(lock, taskID);
        // A pause that came after the file was already placed would leave a finished download
        // shown as paused, and a resume would fetch it again.
        if (end == RunEnd::stoppedByCommand && found != nullptr && found->status != DownloadStatus::paused) {
            found = nullptr;
        }
        if (found == nullptr) {
            scheduleNextQueuedLocked(lock);
        } else {
            // Readers keep the list from before until the file holds the completion (below): the
            // list made here keeps the record as it was, the task gets a copy to change.
            tasksSnapshotLocked(lock);
            DownloadTaskRecord* task = editTaskLocked(lock, taskID);
            task->status = DownloadStatus::completed;
            task->fileName = result.finalFileURL.filename().string();
            // The claim this run's placement recorded is gone only when a later placement of the
            // same name took it: the file there holds that one's bytes, not these.
            const bool claimTaken = placedByThisRun && !task->finalFilePath;
            if (!claimTaken) task->finalFilePath = result.finalFileURL.string();
            // The stamp the placement wrote down stays with its claim.
            if (!placedByThisRun) task->finalFileStamp = keptStamp;
            plans_.dropPlanLocked(lock, taskID);
            task->givenFilePath.reset();
            task->givenForFileName.reset();
            task->resolvedSubfolder = result.resolvedSubfolder;
            task->totalBytes = result.totalBytes;
            task->downloadedBytes = result.totalBytes;
            task->checksum = result.checksum;
            // A finished download owns no part file: a placed one's part became the file, and a
            // file the Skip rule kept means the user keeps that file and wants none of this
            // download's bytes. Left, the part would lie hidden for ever, named by no entry.
            if (task->stagingPartPath && !task->stagingPartPath->empty() &&
                !partNamedElsewhereLocked(lock, taskID, *task->stagingPartPath)) {
                removeFinishedPartLocked(lock, taskID, *task->stagingPartPath, result.finalFileURL, later);
            }
            task->stagingPartPath.reset();
            task->lostPartPath.reset();
            task->startedOverForNewVersion = false;
            task->currentSpeedBytesPerSec = 0;
            task->etaSeconds = 0.0;
            task->completedAt = at;
            task->errorMessage.reset();
            task->keptExistingFile = result.keptExistingFile;
            task->bilingualSubtitlePath.reset();
            if (result.bilingualSubtitleURL) task->bilingualSubtitlePath = result.bilingualSubtitleURL->string();
            // A file the Skip rule kept was fetched by no lane of this task: ranges an earlier run
            // planned are not its.
            if (result.keptExistingFile) task->segments.clear();
            for (SegmentState& segment : task->segments) {
                segment.status = SegmentStatus::completed;
                segment.downloadedBytes = std::max<std::int64_t>(0, segment.endByte - segment.startByte + 1);
            }
            inspect = settings_.enableInstallerSecurityCheck &&
                      InstallerSecurityInspector::isInspectableInstaller(result.finalFileURL);
            completionGeneration = store_.markTasksChanged();
            // The hold on the part file went with it into place: a finished file is the user's,
            // held by nothing of ours.
            resumableFileHolds_.syncLocked(lock, tasks_);
            finished = *task;
        }
    }
    if (!finished) {
        deliverNotifications();
        doLater(later);
        return;
    }
    // A completion shown before the state file holds it would, after a crash, be fetched again
    // and placed beside the first copy; a write that does not end holds it only so long.
    waitForStateWriteUntil(completionGeneration, writeDeadline);
    {
        Lock lock(mutex_);
        notifyStateLocked(lock);
        const DownloadTaskRecord* task = findTaskLocked(lock, taskID);
        if (task != nullptr && task->status == DownloadStatus::completed) notifyCompletedLocked(lock, *task);
        scheduleNextQueuedLocked(lock);
    }
    deliverNotifications();
    try {
        if (options_.prewarmThumbnail) {
            options_.prewarmThumbnail(*finished);
        } else {
            // Returns at once. The still goes through the task's own proxy, else the global one; a
            // custom proxy that does not validate fetches it nowhere rather than directly.
            const NetworkProxyConfig proxy = currentSettings().proxy;
            std::optional<std::string> address = NetworkProxyConfig::validatedProxyURLString(finished->proxyURLString);
            if (!address) address = proxy.effectiveProxyURLString();
            if (address || proxy.mode != NetworkProxyMode::custom) {
                MediaThumbnailService::shared().prewarm(*finished, address);
            }
        }
    } catch (...) {}
    if (inspect) {
        const std::filesystem::path file = result.finalFileURL;
        startTrackedThread([this, file, taskID] {
            const InstallerSecurityReport report = InstallerSecurityInspector::inspect(file);
            applyInstallerSecurityReport(report, taskID);
        });
    }
    // Last: the completion is told first, however slow the disk is to remove what is left.
    doLater(later);
}

std::function<void()> DownloadCoordinator::partFilesRemoval(const std::string& part) const {
    if (options_.removePartFiles) return [remove = options_.removePartFiles, part] { remove(part); };
    // Pinned now: what goes later is the file at the name now, never one made there meanwhile.
    return [files = std::make_shared<StoppedRunPartFiles>(part)] { files->remove(); };
}

void DownloadCoordinator::removeFinishedPartLocked(Held lock, const TaskID& taskID, const std::string& part,
                                                   const std::filesystem::path& finishedFile,
                                                   std::vector<std::function<void()>>& later) {
    // Looked at only off the lock, and pinned then: no run of the task makes a part before this
    // is done (its next run waits, below).
    // Its id is not written down as ended: the task stays in the list and a refreshed link may
    // run it again under the same id, whose new part a state file put back later must keep.
    auto remove = [this, part, finishedFile] {
        // A part that is the finished file itself (the Skip rule kept it) stays.
        std::error_code ec;
        if (std::filesystem::equivalent(part, finishedFile, ec)) return;
        partFilesRemoval(part)();
    };
    TaskRuntime& runtime = runtimes_.runtimeLocked(lock, taskID);
    const std::shared_ptr<RunLatch> previous = runtime.stoppingRun ? runtime.stoppingRun : RunLatch::ended();
    runtime.stoppingRun = RunLatch::afterWork(previous, std::move(remove), later);
}

std::optional<DownloadCoordinator::PlacementClaim> DownloadCoordinator::placementClaim(const TaskID& taskID,
                                                                                       std::uint64_t generation) {
    std::optional<PlacementClaim> claim;
    {
        Lock lock(mutex_);
        const TaskRuntime* runtime = runtimes_.findRuntimeLocked(lock, taskID);
        if (runtime == nullptr || runtime->placingGeneration != generation ||
            !isRegisteredRunLocked(lock, taskID, generation)) {
            return std::nullopt;
        }
        const DownloadTaskRecord* task = findTaskLocked(lock, taskID);
        if (task == nullptr || !task->finalFilePath) return std::nullopt;
        claim = PlacementClaim{*task->finalFilePath, task->finalFileStamp};
    }
    claim->placed = claim->stamp && holdsPlacedFile(claim->path, *claim->stamp);
    return claim;
}

void DownloadCoordinator::dropUnplacedClaimLocked(Held, DownloadTaskRecord& task,
                                                  const std::optional<PlacementClaim>& claim) {
    if (!claim || claim->placed || task.finalFilePath != claim->path) return;
    task.finalFilePath.reset();
    task.finalFileStamp.reset();
}

void DownloadCoordinator::finishCancelledOrPaused(const TaskID& taskID, std::uint64_t generation) {
    const std::optional<PlacementClaim> claim = placementClaim(taskID, generation);
    {
        Lock lock(mutex_);
        const RunEnd end = releaseRunLocked(lock, taskID, generation);
        if (end == RunEnd::stale) return;
        TaskRuntime& runtime = runtimes_.allLocked(lock).at(taskID);
        const bool wasPausing = std::exchange(runtime.pausing, false);
        const bool wasCancelling = std::exchange(runtime.cancelling, false);
        DownloadTaskRecord* task = end == RunEnd::owner ? editTaskLocked(lock, taskID) : nullptr;
        if (task != nullptr) {
            task->status = (!wasPausing && wasCancelling) ? DownloadStatus::cancelled : DownloadStatus::paused;
            task->settleStoppedTransfer();
            dropUnplacedClaimLocked(lock, *task, claim);
            persistAndNotifyLocked(lock);
        }
        scheduleNextQueuedLocked(lock);
    }
    deliverNotifications();
}

void DownloadCoordinator::finishFailure(const TaskID& taskID, std::uint64_t generation, std::exception_ptr error) {
    const std::optional<PlacementClaim> claim = placementClaim(taskID, generation);
    {
        Lock lock(mutex_);
        const RunEnd end = releaseRunLocked(lock, taskID, generation);
        if (end == RunEnd::stale) return;
        const std::string description = describeDownloadError(error);
        appendLogLocked(lock, taskID, "[Error] " + description);
        const bool wasPausing = std::exchange(runtimes_.allLocked(lock).at(taskID).pausing, false);
        DownloadTaskRecord* task = end == RunEnd::owner ? editTaskLocked(lock, taskID) : nullptr;
        if (task != nullptr) {
            task->settleStoppedTransfer();
            dropUnplacedClaimLocked(lock, *task, claim);
            if (wasPausing) {
                task->status = DownloadStatus::paused;
            } else {
                task->status = DownloadStatus::failed;
                task->errorMessage = description;
                task->localizedErrorMessages.clear();
                for (const zanth::ZanthLanguage language : {zanth::ZanthLanguage::en, zanth::ZanthLanguage::tr}) {
                    task->localizedErrorMessages[std::string(language.identifier())] =
                        describeDownloadError(error, language);
                }
                DownloadError storage = DownloadError::invalidResponse();
                const DownloadError* mismatch = asChecksumMismatch(error, storage);
                // A server without byte ranges sends the next run the file from its first byte:
                // no byte of this one is kept.
                // Nor are a direct download's fetched bytes that failed their digest: they stay on
                // disk without their map, and the next run fetches the file afresh.
                const bool failedDigest = task->sourceKind == DownloadSourceKind::directHTTP && mismatch != nullptr &&
                                          !mismatch->ofExistingFile();
                // The file arrived whole: its size is known now even where the server sent none.
                if (failedDigest && task->totalBytes < 1) task->totalBytes = task->downloadedBytes;
                if (keptNothing(error) || task->startsOverEachRun() || failedDigest) {
                    task->downloadedBytes = 0;
                    task->segments.clear();
                }
                // Only a wrong hash of the file the Skip rule kept leaves that file as the run's outcome.
                task->keptExistingFile = false;
                if (mismatch != nullptr) {
                    task->keptExistingFile = mismatch->ofExistingFile();
                    ChecksumRecord checksum;
                    if (auto detected = MultiHashVerifier::detectAlgorithm(mismatch->expected())) {
                        checksum.expectedSHA256 = detected->normalizedHex;
                        checksum.expectedAlgorithm = detected->algorithm;
                    } else {
                        checksum.expectedSHA256 = ChecksumRecord::normalize(mismatch->expected());
                    }
                    // The digest that did not match is kept as what it is; the SHA-256 field holds
                    // the file's SHA-256 alone, absent where none was computed.
                    checksum.actualDigestForExpected = ChecksumRecord::normalize(mismatch->actual());
                    checksum.actualSHA256 = mismatch->algorithm() == HashAlgorithm::sha256
                                                ? checksum.actualDigestForExpected
                                                : ChecksumRecord::normalize(mismatch->fileSHA256());
                    checksum.status = VerificationStatus::mismatch;
                    task->checksum = checksum;
                }
            }
            persistAndNotifyLocked(lock);
        }
        scheduleNextQueuedLocked(lock);
    }
    deliverNotifications();
}

}  // namespace fetchwell
