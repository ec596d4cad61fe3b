// One run of one task: its environment, its thread and the engine it goes to.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/FinishedDownloadRecovery.h"
#include "core/http/NetworkTransferError.h"
#include "core/http/SiteProfileResolver.h"
#include "core/model/DownloadError.h"
#include "core/model/MediaQualityPreset.h"
#include "core/model/NetworkProxyConfig.h"
#include "core/model/PartFileNames.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/localization/ZanthText.h"
#include "kit/net/CurlURL.h"
#include "kit/platform/UnicodeText.h"
#include "kit/process/ZanthProcessRunner.h"

namespace fetchwell {

namespace {

std::optional<std::int64_t> preferredMaxHeightFor(const DownloadTaskRecord& record) {
    if (!record.mediaOptions) return std::nullopt;
    return maxHeight(record.mediaOptions->quality);
}

bool parsesAsURL(const std::string& text) {
    zanth::CurlURL parsed;
    return parsed.parse(text);
}

std::optional<std::string> presentSubfolder(const std::optional<std::string>& subfolder) {
    return subfolder && !subfolder->empty() ? subfolder : std::nullopt;
}

// A media task continues in the folder that holds its work folder from a stopped run, also when
// the settings now route it elsewhere: the tool's unfinished files are used where they lie, never
// left behind. Without one, the task goes where it is routed; so it does when its work folder is
// empty, holding nothing to continue, and the empty folder goes.
std::optional<std::string> mediaRunSubfolder(const DownloadTaskRecord& record,
                                             const std::optional<std::string>& routed) {
    const std::optional<std::string> recorded = presentSubfolder(record.resolvedSubfolder);
    if (recorded == presentSubfolder(routed)) return routed;
    std::filesystem::path folder(record.baseDestinationDirectory);
    if (recorded) folder /= *recorded;
    const std::filesystem::path work = folder / MediaAdapterService::workFolderNameFor(record.id.uuidString());
    struct stat info {};
    // rmdir takes only an empty folder: one the tool wrote in stays, and the task with it.
    if (::lstat(work.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
        ::rmdir(work.c_str()) != 0) {
        return recorded;
    }
    return routed;
}

// The part file of a direct download's kept bytes when it is no longer where the task left it
// (its folder moved away, removed, replaced by a file, or the part deleted): no run can go on
// with those bytes. A part that cannot be looked at for another reason is left to the run.
std::optional<std::string> lostKeptPart(const DownloadTaskRecord& record) {
    if (record.sourceKind != DownloadSourceKind::directHTTP || record.downloadedBytes < 1) return std::nullopt;
    if (!record.stagingPartPath || record.stagingPartPath->empty()) return std::nullopt;
    struct stat info {};
    if (::lstat(record.stagingPartPath->c_str(), &info) == 0) {
        if (S_ISREG(info.st_mode)) return std::nullopt;
    } else if (errno != ENOENT && errno != ENOTDIR) {
        return std::nullopt;
    }
    return record.stagingPartPath;
}

}  // namespace

// Whether the run finds a part with bytes to go on from: the recorded one, else the one of the
// task's folder, where a relocation to the folder it was moved to or a folder put back finds it.
// Its map must lie beside it: bytes kept without one (they failed their digest) are fetched again.
bool DownloadCoordinator::keptPartFound(const DownloadTaskRecord& record) {
    if (record.sourceKind != DownloadSourceKind::directHTTP) return false;
    std::filesystem::path part;
    if (record.stagingPartPath && !record.stagingPartPath->empty()) {
        part = *record.stagingPartPath;
    } else {
        part = record.baseDestinationDirectory;
        if (record.resolvedSubfolder && !record.resolvedSubfolder->empty()) part /= *record.resolvedSubfolder;
        part /= PartFileNames::hiddenPartName(record.id.uuidString());
    }
    struct stat info {};
    if (::lstat(part.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 1) return false;
    const std::filesystem::path map = PartFileNames::resumeMapPath(part);
    return ::lstat(map.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::runtime_error DownloadCoordinator::invalidCustomProxyError(const std::string& text) {
    const std::string trimmed = zanth::text::trimWhitespaceAndNewlines(text);
    if (trimmed.empty()) {
        return std::runtime_error(zanth::zanthText(
            "The custom proxy is turned on but has no address. Enter one in Settings or choose Direct.",
            "Özel proxy açık ama adresi yok. Ayarlar'dan bir adres girin veya Doğrudan'ı seçin."));
    }
    const std::string shown = NetworkProxyConfig::maskedProxyURLString(trimmed);
    return std::runtime_error(zanth::zanthText(
        "The custom proxy \u201C" + shown + "\u201D is not a valid proxy address. Fix it in Settings or choose Direct.",
        "\u201C" + shown + "\u201D özel proxy adresi geçerli değil. Ayarlar'dan düzeltin veya Doğrudan'ı seçin."));
}

std::optional<std::int64_t> DownloadCoordinator::effectiveTaskCapFor(const DownloadTaskRecord& record,
                                                                     const FetchwellSettings& settings, Date at) const {
    return TransferCaps::effectiveTaskCapFor(record, settings, at, options_.calendar);
}

std::optional<std::int64_t> DownloadCoordinator::mediaToolCapFor(const DownloadTaskRecord& record,
                                                                 const FetchwellSettings& settings, Date at) const {
    return TransferCaps::mediaToolCapFor(record, settings, at, options_.calendar);
}

bool DownloadCoordinator::isCurrentRunLocked(Held lock, const TaskID& taskID, std::uint64_t generation) const {
    const TaskRuntime* runtime = runtimes_.findRuntimeLocked(lock, taskID);
    return runtime != nullptr && runtime->generation == generation;
}

bool DownloadCoordinator::isRegisteredRunLocked(Held lock, const TaskID& taskID, std::uint64_t generation) const {
    const TaskRuntime* runtime = runtimes_.findRuntimeLocked(lock, taskID);
    return runtime != nullptr && runtime->run && runtime->run->generation == generation;
}

bool DownloadCoordinator::startTrackedThread(std::function<void()> work, std::string* whyNot) {
    // The thread counts as live from here until its work is done or the work is dropped unstarted,
    // whichever way it goes: the count is held by the work's closure.
    struct LiveCount {
        std::shared_ptr<RunTracker> tracker;
        explicit LiveCount(std::shared_ptr<RunTracker> counted) : tracker(std::move(counted)) {
            std::lock_guard lock(tracker->mutex);
            ++tracker->live;
        }
        LiveCount(const LiveCount&) = delete;
        LiveCount& operator=(const LiveCount&) = delete;
        ~LiveCount() {
            std::lock_guard lock(tracker->mutex);
            --tracker->live;
            tracker->cv.notify_all();
        }
    };
    auto tracked = [work = std::move(work), counted = std::make_shared<LiveCount>(runTracker_)]() mutable {
        try {
            work();
        } catch (...) {
            logRunThreadFailure("a coordinator thread", std::current_exception());
        }
        work = nullptr;
        counted.reset();
    };
    try {
        if (options_.startThread) {
            options_.startThread(std::move(tracked));
        } else {
            std::thread(std::move(tracked)).detach();
        }
        return true;
    } catch (...) {
        logRunThreadFailure("starting a coordinator thread", std::current_exception());
        if (whyNot != nullptr) *whyNot = failureText(std::current_exception());
        return false;
    }
}

void DownloadCoordinator::startTaskLocked(Held lock, const DownloadTaskRecord& record) {
    // Quitting waits for the runs it stopped; a run started after that would never be stopped.
    if (shuttingDown_) return;
    const TaskID taskID = record.id;
    const Date started = now();
    TaskRuntime& runtime = runtimes_.runtimeLocked(lock, taskID);
    runtime.runStartedAt = started;
    if (const DownloadTaskRecord* task = findTaskLocked(lock, taskID); task != nullptr) {
        const bool firstRun = !task->startedAt;
        // The earlier runs' bytes are thrown away, so their time is no part of this file's.
        const bool dropsEarlierRuns = task->startsOverEachRun() && task->elapsedDurationSeconds;
        if (firstRun || dropsEarlierRuns) {
            DownloadTaskRecord* edited = editTaskLocked(lock, taskID);
            if (firstRun) edited->startedAt = started;
            if (dropsEarlierRuns) edited->elapsedDurationSeconds.reset();
        }
        runtime.elapsedAtRunStart = findTaskLocked(lock, taskID)->elapsedDurationSeconds.value_or(0);
    }

    RunEnvironment environment;
    environment.record = record;
    environment.settings = settings_;

    // A proxy the user chose for the task stays; otherwise the run goes through the proxy the site
    // profiles give now (a profile removed or changed since, or added), else the settings' one.
    if (!record.proxyURLString || record.proxyFromSiteProfile) {
        const std::optional<std::string> siteProxy =
            SiteProfileResolver::proxyFor(record.urlString, settings_.siteProfiles);
        if (siteProxy != record.proxyURLString) {
            environment.record.proxyURLString = siteProxy;
            environment.record.proxyFromSiteProfile = siteProxy.has_value();
            if (DownloadTaskRecord* task = editTaskLocked(lock, taskID)) {
                task->proxyURLString = siteProxy;
                task->proxyFromSiteProfile = siteProxy.has_value();
            }
        }
    }

    const auto taskCap = effectiveTaskCapFor(record, settings_, started);
    if (runtime.limiter) {
        runtime.limiter->setLimit(taskCap);
    } else {
        runtime.limiter = std::make_shared<BandwidthLimiter>(taskCap);
    }
    environment.taskLimiter = runtime.limiter;

    environment.proxyURLString = NetworkProxyConfig::validatedProxyURLString(environment.record.proxyURLString);
    if (!environment.proxyURLString) environment.proxyURLString = settings_.proxy.effectiveProxyURLString();

    environment.mediaToolCap = mediaToolCapFor(record, settings_, started);

    if (record.isLiveRecording) {
        environment.liveStopHandle = std::make_shared<LiveProcessSignalHandle>();
        runtime.liveStopHandle = environment.liveStopHandle;
    }

    // A run that is still live, or stopped but not yet ended, must let go of the part file
    // before this one touches it.
    std::shared_ptr<RunLatch> previousRun;
    if (runtime.run) {
        runtime.run->stopSource.request_stop();
        previousRun = runtime.run->finished;
        runtime.run.reset();
    }
    if (runtime.stoppingRun) {
        if (!previousRun) {
            previousRun = runtime.stoppingRun;
        } else {
            // Two earlier runs: this one waits until both have ended.
            previousRun = RunLatch::bothEnded(runtime.stoppingRun, previousRun);
        }
        runtime.stoppingRun.reset();
    }

    RunHandle handle;
    handle.generation = nextGeneration_++;
    const std::uint64_t generation = handle.generation;
    const std::stop_token stop = handle.stopSource.get_token();
    const auto latch = handle.finished;
    runtime.run = handle;
    runtime.generation = generation;
    pendingRunEnvironments_[generation] = std::move(environment);

    std::string text;
    const bool threadStarted = startTrackedThread(
        [this, taskID, generation, stop, previousRun, latch] {
            try {
                runTask(taskID, generation, stop, previousRun);
            } catch (...) {
                logRunThreadFailure("a run", std::current_exception());
            }
            latch->signal();
        },
        &text);
    if (!threadStarted) {
        latch->signal();
        pendingRunEnvironments_.erase(generation);
        runtime.run.reset();
        // The next run still waits for the earlier ones to let go of the part file.
        runtime.stoppingRun = previousRun;
        runtime.limiter.reset();
        runtime.liveStopHandle.reset();
        runtime.runStartedAt.reset();
        appendLogLocked(lock, taskID, "[Error] " + text);
        if (DownloadTaskRecord* task = editTaskLocked(lock, taskID)) {
            task->status = DownloadStatus::failed;
            task->errorMessage = text;
            task->localizedErrorMessages.clear();
            task->settleStoppedTransfer();
        }
        persistAndNotifyLocked(lock);
    }
}

void DownloadCoordinator::runTask(TaskID taskID, std::uint64_t generation, std::stop_token stop,
                                  std::shared_ptr<RunLatch> previousRun) {
    if (previousRun) previousRun->wait();

    RunEnvironment environment;
    {
        Lock lock(mutex_);
        auto it = pendingRunEnvironments_.find(generation);
        if (it == pendingRunEnvironments_.end()) return;
        environment = std::move(it->second);
        pendingRunEnvironments_.erase(it);
    }
    if (completedWithMarkedFile(taskID, generation, stop, environment.record, environment.settings)) return;
    noteKeptPart(taskID, generation, environment.record);

    std::optional<CompletedDownloadResult> result;
    std::exception_ptr error;
    try {
        if (stop.stop_requested()) throw DownloadError::cancelled();
        result = dispatchRun(environment, generation, stop);
    } catch (const DirectHTTPMediaUpgradeSignal&) {
        // Only the hand-over may see the signal; one escaping it is a fault of the engine.
        error = std::make_exception_ptr(DownloadError::invalidResponse());
    } catch (const HLSEngineFallbackReason&) {
        error = std::make_exception_ptr(DownloadError::invalidResponse());
    } catch (...) {
        error = std::current_exception();
    }

    // Reports the engine made before it returned are applied before the run's end, so none of
    // them lands on the finished task.
    reports_->waitUntilIdle();

    if (result) {
        finishSuccess(taskID, generation, *result);
    } else if (stop.stop_requested() || isCancellationError(error)) {
        finishCancelledOrPaused(taskID, generation);
    } else {
        finishFailure(taskID, generation, error);
    }
}

// A first run whose task's file a run placed before the process ended, with none of that written
// (see FinishedDownloadRecovery::recoverAtFirstRun): the task completes with that file as a
// start-up look completes it, and nothing is fetched again beside it.
bool DownloadCoordinator::completedWithMarkedFile(const TaskID& taskID, std::uint64_t generation,
                                                  const std::stop_token& stop, const DownloadTaskRecord& record,
                                                  const FetchwellSettings& settings) {
    // Looked at off the lock: the folder may be on a disk that does not answer.
    DownloadTaskRecord found = record;
    if (stop.stop_requested() ||
        !FinishedDownloadRecovery::recoverAtFirstRun(found, settings, options_.fileLooks.timeResolution))
        return false;
    // Its digest is read here, as a file found at start-up learns it, so a later touch keeps it.
    std::optional<std::string> digest;
    if (!ChecksumRecord::normalize(found.checksum.actualSHA256) && found.finalFilePath)
        digest = CompletedFileCheck::withDiskLooks(options_.fileLooks).sha256(*found.finalFilePath, stop);
    {
        Lock lock(mutex_);
        const DownloadTaskRecord* now = findTaskLocked(lock, taskID);
        // A command that came meanwhile has its say: the run goes on to end as it asks.
        if (stop.stop_requested() || now == nullptr || !isRegisteredRunLocked(lock, taskID, generation) ||
            (now->status != DownloadStatus::queued && !isActiveStatus(now->status)))
            return false;
        if (releaseRunLocked(lock, taskID, generation) == RunEnd::stale) return false;
        runtimes_.clearStopMarksLocked(lock, taskID);
        takeFoundPlacementLocked(lock, *editTaskLocked(lock, taskID), found, std::move(digest));
        appendLogLocked(lock, taskID,
                        "[Recovery] Found the finished file in place after a restart: " +
                            found.finalFilePath.value_or(found.fileName));
        persistAndNotifyLocked(lock);
        scheduleNextQueuedLocked(lock);
    }
    deliverNotifications();
    return true;
}

void DownloadCoordinator::noteKeptPart(const TaskID& taskID, std::uint64_t generation, DownloadTaskRecord& record) {
    // Looked at off the lock: the folder may be on a disk that does not answer.
    const std::optional<std::string> lost = lostKeptPart(record);
    // A run that goes on from no kept bytes makes the file alone: once it has bytes, the earlier
    // runs' time is none of the file's.
    const bool fromNothing = lost || (record.downloadedBytes < 1 && !keptPartFound(record));
    // The note tells only of the run that starts: one that finds its part again says nothing more.
    const bool noteChanges = lost || (record.lostPartPath && !fromNothing);
    if (!noteChanges && !(fromNothing && record.elapsedDurationSeconds)) return;
    {
        Lock lock(mutex_);
        DownloadTaskRecord* task =
            isRegisteredRunLocked(lock, taskID, generation) ? editTaskLocked(lock, taskID) : nullptr;
        if (task == nullptr) return;
        if (fromNothing) {
            TaskRuntime& runtime = runtimes_.runtimeLocked(lock, taskID);
            runtime.elapsedBeforeFreshRun = task->elapsedDurationSeconds.value_or(0);
            runtime.elapsedAtRunStart.reset();
        }
        if (lost) {
            // The bytes are not kept: the task says where they were, and shows none from now on.
            appendLogLocked(
                lock, taskID,
                "[HTTP] The saved part file is no longer at " + *lost + " \xE2\x80\x94 starting over from zero.");
            task->lostPartPath = lost;
            task->downloadedBytes = 0;
            task->segments.clear();
            task->lanesInUse.reset();
            record.downloadedBytes = 0;
            record.segments.clear();
            record.lanesInUse.reset();
        } else if (noteChanges) {
            // This run goes on with bytes of its own: an older loss is no longer news.
            task->lostPartPath.reset();
        }
        if (!noteChanges) return;
        record.lostPartPath = task->lostPartPath;
        persistAndNotifyLocked(lock);
    }
    deliverNotifications();
}

CompletedDownloadResult DownloadCoordinator::runMediaTool(const TaskID& taskID, std::uint64_t generation,
                                                          std::stop_token stop, MediaDownloadRequest request,
                                                          const std::optional<std::string>& subfolder) {
    {
        Lock lock(mutex_);
        if (stop.stop_requested() || !isRegisteredRunLocked(lock, taskID, generation)) {
            lock.unlock();
            throw DownloadError::cancelled();
        }
        const DownloadTaskRecord* before = findTaskLocked(lock, taskID);
        const bool newFolder =
            before != nullptr && presentSubfolder(before->resolvedSubfolder) != presentSubfolder(subfolder);
        markMediaDownloadingLocked(lock, taskID, subfolder);
        // The folder the work folder is made in goes on record (written behind: a start never
        // waits for the disk), so the run after a kill finds the unfinished files there.
        if (newFolder) store_.markTasksChanged();
        // Named as of the first run, as a direct download is, whichever run names the file.
        if (const DownloadTaskRecord* task = findTaskLocked(lock, taskID)) {
            request.namedAt = task->startedAt.value_or(task->createdAt);
        }
        // Named, placed and guarded as a direct download is.
        request.conflictPolicy = settings_.fileConflictPolicy;
        request.diskSpaceGuard = settings_.enableDiskSpaceGuard;
    }
    request.freeSpace = segmentedEngine_.freeSpace;
    deliverNotifications();
    const EngineCallbacks callbacks = reports_->callbacksFor(taskID, generation);
    request.onLogLine = callbacks.onLog;
    request.onProgress = callbacks.onMediaProgress;
    // Named and placed by the rule a direct download follows, the placement recorded first.
    request.givenName = [this, taskID](const std::filesystem::path& folder, const std::string& name) {
        return numberedPlacement(taskID, folder, name);
    };
    request.beforePlacement = [this, taskID, stop](const std::filesystem::path& path, std::int64_t bytes,
                                                   const std::optional<PlacedFileStamp>& stamp) {
        recordPlacement(taskID, stop, path, bytes, stamp);
    };
    return mediaAdapter_.downloadMedia(request, stop);
}

CompletedDownloadResult DownloadCoordinator::dispatchRun(const RunEnvironment& environment, std::uint64_t generation,
                                                         std::stop_token stop) {
    const DownloadTaskRecord& record = environment.record;
    const FetchwellSettings& settings = environment.settings;
    const EngineCallbacks callbacks = reports_->callbacksFor(record.id, generation);

    // A task's own or its site's proxy was taken in startTaskLocked; none left means the global one.
    if (!environment.proxyURLString && settings.proxy.mode == NetworkProxyMode::custom) {
        throw invalidCustomProxyError(settings.proxy.customURLString);
    }

    switch (record.sourceKind) {
        case DownloadSourceKind::directHTTP:
            try {
                return segmentedEngine_.download(
                    record, settings, bandwidthLimiter_, environment.taskLimiter, environment.proxyURLString,
                    !record.checksum.expectedSHA256.has_value(), callbacks.onLog, callbacks.onProgress, stop);
            } catch (const DirectHTTPMediaUpgradeSignal& signal) {
                reports_->waitUntilIdle();
                return handleDirectHTTPMediaUpgrade(signal, record, settings, bandwidthLimiter_,
                                                    environment.taskLimiter, environment.proxyURLString, generation,
                                                    stop);
            }

        case DownloadSourceKind::hlsStream: {
            try {
                return hlsEngine_.download(record, settings, bandwidthLimiter_, environment.taskLimiter,
                                           environment.proxyURLString, mediaAdapter_.ffmpegURL(),
                                           preferredMaxHeightFor(record), callbacks.onLog, callbacks.onProgress, stop);
            } catch (const HLSEngineFallbackReason&) {
                reports_->waitUntilIdle();
            }
            // The stream goes to the media tool, rebuilt for a stream and without the extras a
            // stream cannot carry.
            if (!mediaAdapter_.isYtDlpAvailable()) throw DownloadError::ytDlpNotInstalled();
            if (!parsesAsURL(record.urlString)) throw DownloadError::invalidURL(record.urlString);
            const std::optional<MediaDownloadOptions>& own = record.mediaOptions;
            std::optional<std::string> subfolder;
            if (settings.enableSmartFolders) {
                subfolder = (own && isAudioOnly(own->quality)) ? "Audio" : "Videos";
            }
            subfolder = mediaRunSubfolder(record, subfolder);
            MediaDownloadOptions options;
            options.quality = own ? own->quality : MediaQualityPreset::best;
            options.downloadSubtitles = false;
            options.subtitleLanguages = "tr,en";
            options.embedThumbnail = false;
            options.useBrowserCookies = own ? own->useBrowserCookies : false;
            options.cookieBrowser = own ? own->cookieBrowser : settings.defaultCookieBrowser;
            const std::string stem = std::filesystem::path(record.fileName).stem().string();
            if (!stem.empty()) {
                std::filesystem::path folder(record.baseDestinationDirectory);
                if (subfolder) folder /= *subfolder;
                options.customOutputTitle =
                    givenStreamTitle(record.id, folder, SmartFolderRouter::sanitizeFileName(record.fileName));
            }
            options.sponsorBlockMode = own ? own->sponsorBlockMode : settings.defaultSponsorBlockMode;
            options.embedMetadataAndChapters = true;
            options.liveOptions = own ? own->liveOptions : std::nullopt;
            options.embedSubtitlesInVideo = false;
            options.generateBilingualSubtitles = false;

            MediaDownloadRequest request;
            request.url = record.urlString;
            request.outputDirectory = std::filesystem::path(record.baseDestinationDirectory);
            if (subfolder) request.outputDirectory /= *subfolder;
            request.workFolderName = MediaAdapterService::workFolderNameFor(record.id.uuidString());
            request.options = std::move(options);
            request.customHeaders = SmartFolderRouter::enrichedRequestHeaders(record.customHeaders);
            request.concurrentFragments = static_cast<int>(DownloadTaskRecord::clampSegmentCount(record.segmentCount));
            request.proxyURLString = environment.proxyURLString;
            request.rateLimitBytesPerSec = environment.mediaToolCap;
            request.liveStopHandle = environment.liveStopHandle;
            request.autoComputeSHA256 = settings.autoComputeSHA256;
            request.expectedSHA256 = record.checksum.expectedSHA256;
            return runMediaTool(record.id, generation, stop, std::move(request), subfolder);
        }

        case DownloadSourceKind::mediaAdapter: {
            if (!parsesAsURL(record.urlString)) throw DownloadError::invalidURL(record.urlString);
            // A ".mpd" link sent to the media tool by its path takes the same hand-over as a
            // manifest the direct engine finds by its answer: without the tool its text is saved.
            if (!mediaAdapter_.isYtDlpAvailable() && SmartFolderRouter::isDASHURL(record.urlString)) {
                return handleDirectHTTPMediaUpgrade(DirectHTTPMediaUpgradeSignal::dashManifest(record.urlString),
                                                    record, settings, bandwidthLimiter_, environment.taskLimiter,
                                                    environment.proxyURLString, generation, stop);
            }
            const MediaDownloadOptions options = record.mediaOptions.value_or(MediaDownloadOptions{});
            std::optional<std::string> subfolder;
            if (record.customOutputSubfolder && !record.customOutputSubfolder->empty()) {
                subfolder = SmartFolderRouter::sanitizeSubfolder(*record.customOutputSubfolder);
                if (subfolder->empty()) subfolder.reset();
            } else if (settings.enableSmartFolders) {
                subfolder = isAudioOnly(options.quality) ? "Audio" : "Videos";
            }
            subfolder = mediaRunSubfolder(record, subfolder);
            MediaDownloadRequest request;
            request.url = record.urlString;
            request.outputDirectory = std::filesystem::path(record.baseDestinationDirectory);
            if (subfolder) request.outputDirectory /= *subfolder;
            request.workFolderName = MediaAdapterService::workFolderNameFor(record.id.uuidString());
            request.options = options;
            request.customHeaders = record.customHeaders;
            request.concurrentFragments = static_cast<int>(DownloadTaskRecord::clampSegmentCount(record.segmentCount));
            request.proxyURLString = environment.proxyURLString;
            request.rateLimitBytesPerSec = environment.mediaToolCap;
            request.liveStopHandle = environment.liveStopHandle;
            request.autoComputeSHA256 = settings.autoComputeSHA256;
            request.expectedSHA256 = record.checksum.expectedSHA256;
            return runMediaTool(record.id, generation, stop, std::move(request), subfolder);
        }
    }
    throw DownloadError::invalidResponse();
}

}  // namespace fetchwell
