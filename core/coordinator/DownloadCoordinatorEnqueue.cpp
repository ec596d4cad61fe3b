#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/http/SiteProfileResolver.h"
#include "core/media/LiveStreamDetector.h"
#include "core/media/MediaThumbnailService.h"
#include "core/model/DownloadError.h"
#include "core/model/DownloadQueueProfile.h"
#include "core/model/MediaPlatformCatalog.h"
#include "core/model/MultiHashVerifier.h"
#include "core/model/NetworkProxyConfig.h"
#include "core/model/SmartFolderRouter.h"
#include "core/model/SpeedCap.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

std::optional<std::string> nonBlankTrimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed = zanth::text::trimWhitespaceAndNewlines(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::string decimal(std::int64_t value) { return std::to_string(value); }

bool queueExists(const FetchwellSettings& settings, const zanth::ZanthUUID& id) {
    return std::any_of(settings.queues.begin(), settings.queues.end(),
                       [&](const DownloadQueueProfile& q) { return q.id == id; });
}

// The request's own name, else the one the link suggests. A name the user typed keeps all its
// words: a "/" in it is part of the name, not a folder to cut away.
std::string requestedFileName(const EnqueueDownloadRequest& request, const std::string& normalizedURL) {
    if (auto custom = nonBlankTrimmed(request.customFileName)) return SmartFolderRouter::sanitizeTitle(*custom);
    return SmartFolderRouter::suggestedFileName(normalizedURL, std::nullopt);
}

// The batch's folder. A title with nothing usable in it gives "Playlist": the file-name
// cleaner's own fallback, "download.bin", is no name for a folder.
std::string playlistBatchFolderName(const std::string& playlistTitle) {
    const std::string trimmed = zanth::text::trimWhitespaceAndNewlines(playlistTitle);
    const std::string cleaned = SmartFolderRouter::sanitizeTitle(trimmed);
    if (trimmed.empty() || (cleaned == "download.bin" && trimmed != cleaned)) return "Playlist";
    return cleaned;
}

}  // namespace

std::optional<std::pair<DownloadCoordinator::TaskID, std::string>> DownloadCoordinator::claimSourceRefreshLocked(
    Held lock, const EnqueueDownloadRequest& request, const std::string& normalizedURL) {
    if (request.sourceKind != DownloadSourceKind::directHTTP) return std::nullopt;
    // Feeds and re-downloads never stand in for the link the user went to fetch.
    if (request.origin != EnqueueOrigin::user && request.origin != EnqueueOrigin::browserExtension) {
        return std::nullopt;
    }
    std::optional<TaskID> marked = awaitingSourceRefreshLocked(lock);
    if (!marked) return std::nullopt;
    const DownloadTaskRecord* task = findTaskLocked(lock, *marked);
    if (!task) return std::nullopt;
    if (task->status != DownloadStatus::paused && task->status != DownloadStatus::failed) return std::nullopt;
    // Only the same file: any other link opened meanwhile is a download of its own.
    std::string fileName = requestedFileName(request, normalizedURL);
    if (fileName != task->fileName) return std::nullopt;
    return std::make_pair(task->id, fileName);
}

const DownloadCoordinator::PlannedName* DownloadCoordinator::planFileNameLocked(Held lock,
                                                                                const DownloadTaskRecord& task) {
    // A name the run would render or learn only once it starts cannot be told now.
    if (task.sourceKind != DownloadSourceKind::directHTTP || task.fileName.empty() || task.fileName == "download.bin" ||
        settings_.fileConflictPolicy != FileConflictPolicy::renameWithNumber ||
        !zanth::text::trimWhitespaceAndNewlines(settings_.fileNamingTemplate).empty()) {
        return nullptr;
    }
    const std::string name = SmartFolderRouter::sanitizeFileName(task.fileName);
    const std::filesystem::path base(task.baseDestinationDirectory);
    const std::filesystem::path folder =
        task.resolvedSubfolder && !task.resolvedSubfolder->empty()
            ? base / *task.resolvedSubfolder
            : SmartFolderRouter::resolveFolder(name, task.urlString, base, settings_.smartRules,
                                               settings_.enableSmartFolders)
                  .directoryURL;
    const std::filesystem::path path = SmartFolderRouter::uniqueDestinationURL(
        folder, name, [&](const std::filesystem::path& p) { return plans_.plannedForAnotherLocked(lock, task.id, p); });
    return &setPlanLocked(lock, task.id, PlannedName{folder, name, path});
}

const DownloadCoordinator::PlannedName& DownloadCoordinator::setPlanLocked(Held lock, const TaskID& taskID,
                                                                           PlannedName plan) {
    // Kept with the task, so the name given holds across a restart (a task not listed yet gets
    // it from its enqueue).
    if (const DownloadTaskRecord* held = findTaskLocked(lock, taskID);
        held != nullptr && (held->givenFilePath != plan.path.string() || held->givenForFileName != plan.fileName)) {
        DownloadTaskRecord* task = editTaskLocked(lock, taskID);
        task->givenFilePath = plan.path.string();
        task->givenForFileName = plan.fileName;
        store_.markTasksChanged();
    }
    return plans_.setPlanLocked(lock, taskID, std::move(plan));
}

std::filesystem::path DownloadCoordinator::numberedPlacement(const TaskID& taskID, const std::filesystem::path& folder,
                                                             const std::string& fileName) {
    Lock lock(mutex_);
    const auto& plannedNames = plans_.plannedNamesLocked(lock);
    std::string asked = fileName;
    // The run asks with the task's name: the one it was given, or the one it was given it for.
    if (const auto plan = plannedNames.find(taskID);
        plan != plannedNames.end() && plan->second.folder == folder &&
        (plan->second.fileName == fileName || plan->second.path.filename() == fileName)) {
        if (!SmartFolderRouter::isNameTaken(plan->second.path)) return plan->second.path;
        asked = plan->second.fileName;
    }
    std::filesystem::path chosen = SmartFolderRouter::uniqueDestinationURL(
        folder, asked, [&](const std::filesystem::path& p) { return plans_.plannedForAnotherLocked(lock, taskID, p); });
    setPlanLocked(lock, taskID, PlannedName{folder, asked, chosen});
    return chosen;
}

std::string DownloadCoordinator::givenStreamTitle(const TaskID& taskID, const std::filesystem::path& folder,
                                                  const std::string& fileName) {
    Lock lock(mutex_);
    const auto& plannedNames = plans_.plannedNamesLocked(lock);
    // Its own unfinished file may be there already: the tool carries on with it.
    if (const auto plan = plannedNames.find(taskID);
        plan != plannedNames.end() && plan->second.folder == folder &&
        (plan->second.fileName == fileName || plan->second.path.filename() == fileName)) {
        return plan->second.path.stem().string();
    }
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    auto taken = [&](const std::string& title) {
        const bool onDisk = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return name == title || name.starts_with(title + ".");
        });
        return onDisk || std::any_of(plannedNames.begin(), plannedNames.end(), [&](const auto& entry) {
                   return entry.first != taskID && entry.second.folder == folder && entry.second.path.stem() == title;
               });
    };
    const std::filesystem::path asked(fileName);
    const std::string stem = asked.stem().string();
    std::string title = stem;
    for (int n = 1; n <= 10'000 && taken(title); ++n) title = stem + " (" + decimal(n) + ")";
    setPlanLocked(lock, taskID, PlannedName{folder, fileName, folder / (title + asked.extension().string())});
    return title;
}

DownloadTaskRecord DownloadCoordinator::buildRecordLocked(Held lock, const EnqueueDownloadRequest& request,
                                                          const std::string& normalizedURL) {
    DownloadTaskRecord record;
    record.id = zanth::ZanthUUID::random();
    record.urlString = normalizedURL;
    record.baseDestinationDirectory = request.baseDestinationDirectory.value_or(settings_.defaultDownloadDirectory);
    record.fileName = requestedFileName(request, normalizedURL);

    if (request.sourceKind == DownloadSourceKind::directHTTP) {
        record.sourceKind =
            HLSDownloadEngine::isHLSURL(normalizedURL) ? DownloadSourceKind::hlsStream : DownloadSourceKind::directHTTP;
    } else {
        record.sourceKind = request.sourceKind;
    }

    if (auto thumb = nonBlankTrimmed(request.thumbnailURLString)) {
        record.thumbnailURLString = *thumb;
    } else {
        record.thumbnailURLString = MediaThumbnailService::derivedThumbnailURL(normalizedURL);
    }

    std::optional<SiteConnectionProfile> profile = SiteProfileResolver::resolve(normalizedURL, settings_.siteProfiles);
    std::int64_t segments = request.segmentCount.value_or(settings_.defaultSegmentCount);
    // A request's cap wins over the profile's only when it is a cap at all.
    std::optional<std::int64_t> speedCap = positiveCap(request.speedLimitBytesPerSec);
    if (profile) {
        segments = std::min<std::int64_t>(segments, profile->maxSegments);
        if (!speedCap) speedCap = positiveCap(profile->speedLimitBytesPerSec);
    }
    record.segmentCount = std::clamp<std::int64_t>(segments, 1, SegmentedDownloadEngine::maxSegments);
    record.speedLimitBytesPerSec = speedCap;

    record.proxyURLString = NetworkProxyConfig::validatedProxyURLString(request.proxyURLString);
    if (!record.proxyURLString && profile) {
        record.proxyURLString = NetworkProxyConfig::validatedProxyURLString(profile->proxyURLString);
    }

    if (request.sourcePageURLString) {
        record.sourcePageURLString = request.sourcePageURLString;
    } else if (auto it = request.customHeaders.find("Referer"); it != request.customHeaders.end()) {
        record.sourcePageURLString = it->second;
    } else if (auto lower = request.customHeaders.find("referer"); lower != request.customHeaders.end()) {
        record.sourcePageURLString = lower->second;
    }

    switch (record.sourceKind) {
        case DownloadSourceKind::directHTTP: break;
        case DownloadSourceKind::hlsStream: record.mediaOptions = request.mediaOptions; break;
        case DownloadSourceKind::mediaAdapter: {
            MediaDownloadOptions options;
            if (request.mediaOptions) {
                options = *request.mediaOptions;
            } else {
                options.quality = MediaQualityPreset::best;
                options.cookieBrowser = settings_.defaultCookieBrowser;
                options.sponsorBlockMode = settings_.defaultSponsorBlockMode;
            }
            if (!options.liveOptions && LiveStreamDetector::looksLikeLiveChannelURL(normalizedURL)) {
                options.liveOptions = LiveStreamOptions{};
                options.liveOptions->isLiveRecording = true;
            }
            if (!options.namingTemplate &&
                !zanth::text::trimWhitespaceAndNewlines(settings_.fileNamingTemplate).empty()) {
                options.namingTemplate = settings_.fileNamingTemplate;
            }
            record.mediaOptions = std::move(options);
            break;
        }
    }
    record.isLiveRecording =
        record.mediaOptions && record.mediaOptions->liveOptions && record.mediaOptions->liveOptions->isLiveRecording;

    record.queueID = request.queueID && queueExists(settings_, *request.queueID) ? *request.queueID
                                                                                 : DownloadQueueProfile::mainQueueID();

    if (request.expectedSHA256) {
        if (auto detected = MultiHashVerifier::detectAlgorithm(*request.expectedSHA256)) {
            record.checksum.expectedSHA256 = detected->normalizedHex;
            record.checksum.expectedAlgorithm = detected->algorithm;
        } else {
            record.checksum.expectedSHA256 = ChecksumRecord::normalize(request.expectedSHA256);
        }
    }

    record.customHeaders = request.customHeaders;
    record.status = DownloadStatus::queued;
    record.createdAt = DownloadTaskRecord::currentTime();

    if (profile) {
        std::string line = "[Profile] Matched '" + profile->domainPattern + "': max " + decimal(segments) + "×";
        if (record.speedLimitBytesPerSec) {
            line +=
                ", cap " + zanth::ZanthByteFormatter::formatRate(static_cast<double>(*record.speedLimitBytesPerSec));
        }
        appendLogLocked(lock, record.id, line);
    }
    return record;
}

DownloadTaskRecord DownloadCoordinator::enqueue(const EnqueueDownloadRequest& request) {
    return enqueueChecked(request, false).record;
}

DownloadCoordinator::EnqueueOutcome DownloadCoordinator::enqueueUnlessDuplicate(const EnqueueDownloadRequest& request) {
    return enqueueChecked(request, true);
}

std::optional<DownloadTaskRecord> DownloadCoordinator::enqueueDurably(const EnqueueDownloadRequest& request) {
    std::uint64_t generation = 0;
    EnqueueOutcome outcome = enqueueChecked(request, false, &generation);
    if (generation == 0) {
        // A refreshed link: the task was saved before, but its new link is told as taken only
        // once the file holds it.
        if (!waitUntilStateWritten()) return std::nullopt;
        return outcome.record;
    }
    if (!settleUnsaved({outcome.record.id}, generation)) return std::nullopt;
    return outcome.record;
}

std::optional<DownloadCoordinator::EnqueueOutcome> DownloadCoordinator::enqueueUnlessDuplicateDurably(
    const EnqueueDownloadRequest& request) {
    std::uint64_t generation = 0;
    EnqueueOutcome outcome = enqueueChecked(request, true, &generation);
    if (generation == 0) {
        // The task that has the link (or took it as a refresh) may still wait for its own write.
        if (!waitUntilStateWritten()) return std::nullopt;
        return outcome;
    }
    if (!settleUnsaved({outcome.record.id}, generation)) return std::nullopt;
    return outcome;
}

std::vector<DownloadCoordinator::EnqueueAttempt> DownloadCoordinator::enqueueEachDurably(
    const std::vector<EnqueueDownloadRequest>& requests, bool checkDuplicates) {
    std::vector<EnqueueAttempt> attempts;
    attempts.reserve(requests.size());
    std::vector<TaskID> added;
    std::uint64_t generation = 0;
    for (const EnqueueDownloadRequest& request : requests) {
        try {
            std::uint64_t held = 0;
            EnqueueOutcome outcome = enqueueChecked(request, checkDuplicates, &held);
            if (held != 0) {
                added.push_back(outcome.record.id);
                generation = std::max(generation, held);
            }
            attempts.push_back({std::move(outcome), nullptr, false});
        } catch (...) {
            attempts.push_back({std::nullopt, std::current_exception(), false});
        }
    }
    // The newest write holds every change before it, duplicates and refreshed links included.
    const bool saved = added.empty() ? waitUntilStateWritten() : settleUnsaved(added, generation);
    if (!saved) {
        for (EnqueueAttempt& attempt : attempts) attempt.unsaved = attempt.outcome.has_value();
    }
    return attempts;
}

std::optional<std::vector<DownloadTaskRecord>> DownloadCoordinator::enqueuePlaylistBatchDurably(
    const PlaylistBatchRequest& request) {
    std::uint64_t generation = 0;
    std::vector<DownloadTaskRecord> records = enqueuePlaylistBatchChecked(request, &generation);
    if (generation == 0) return records;
    std::vector<TaskID> ids;
    ids.reserve(records.size());
    for (const DownloadTaskRecord& record : records) ids.push_back(record.id);
    if (!settleUnsaved(ids, generation)) return std::nullopt;
    return records;
}

bool DownloadCoordinator::settleUnsaved(const std::vector<TaskID>& taskIDs, std::uint64_t generation) {
    const bool saved = store_.waitUntilWritten(generation);
    {
        Lock lock(mutex_);
        std::erase_if(unsavedTaskIDs_,
                      [&](const TaskID& id) { return std::find(taskIDs.begin(), taskIDs.end(), id) != taskIDs.end(); });
        if (!saved) {
            for (const TaskID& id : taskIDs) {
                runtimes_.allLocked(lock).erase(id);
                plans_.dropPlanLocked(lock, id);
            }
            const auto removed = std::erase_if(tasks_, [&](const SharedTaskRecord& task) {
                return std::find(taskIDs.begin(), taskIDs.end(), task->id) != taskIDs.end();
            });
            if (removed != 0) persistAndNotifyLocked(lock);
        }
        scheduleNextQueuedLocked(lock);
    }
    deliverNotifications();
    return saved;
}

std::string DownloadCoordinator::enqueuedLink(const EnqueueDownloadRequest& request) {
    return MediaPlatformCatalog::normalizedMediaURL(SmartFolderRouter::validateHTTPURL(request.urlString));
}

DownloadCoordinator::EnqueueOutcome DownloadCoordinator::enqueueChecked(const EnqueueDownloadRequest& request,
                                                                        bool checkDuplicates,
                                                                        std::uint64_t* heldGeneration) {
    const std::string normalized = enqueuedLink(request);
    EnqueueOutcome outcome;
    {
        // The duplicate test and the insert share one hold of the lock, so a link sent twice at
        // once is added once.
        Lock lock(mutex_);
        outcome = enqueueLinkLocked(lock, request, normalized, checkDuplicates, heldGeneration);
    }
    deliverNotifications();
    return outcome;
}

DownloadCoordinator::EnqueueOutcome DownloadCoordinator::enqueueLinkLocked(Held lock,
                                                                           const EnqueueDownloadRequest& request,
                                                                           const std::string& normalized,
                                                                           bool checkDuplicates,
                                                                           std::uint64_t* heldGeneration) {
    EnqueueOutcome outcome;
    if (checkDuplicates) {
        if (const DownloadTaskRecord* existing = findActiveOrQueuedDuplicateLocked(lock, normalized)) {
            outcome.record = *existing;
            outcome.duplicate = true;
            return outcome;
        }
    }
    if (auto claim = claimSourceRefreshLocked(lock, request, normalized)) {
        awaitingSourceRefreshTaskID_.reset();
        DownloadTaskRecord* task = editTaskLocked(lock, claim->first);
        for (const auto& [name, value] : request.customHeaders) task->customHeaders[name] = value;
        appendLogLocked(lock, task->id,
                        "[Refresh] Captured fresh download URL from source page — resuming saved segments.");
        outcome.record = refreshDownloadURLLocked(lock, *task, normalized, true);
    } else {
        auto record = std::make_shared<DownloadTaskRecord>(buildRecordLocked(lock, request, normalized));
        // The task carries its given name from the start, so its card, its runs and a restart
        // all read that one name.
        if (const PlannedName* plan = planFileNameLocked(lock, *record)) {
            record->fileName = plan->path.filename().string();
            record->givenFilePath = plan->path.string();
            record->givenForFileName = plan->fileName;
        }
        outcome.record = *record;
        // Newest first. Appended and rotated to the front: GCC 12 sees a null pointer inside
        // vector::insert at begin() (-Wnull-dereference) that cannot happen.
        tasks_.push_back(std::move(record));
        std::rotate(tasks_.begin(), tasks_.end() - 1, tasks_.end());
        if (heldGeneration != nullptr) unsavedTaskIDs_.push_back(outcome.record.id);
        persistAndNotifyLocked(lock);
        if (heldGeneration != nullptr) *heldGeneration = store_.latestGeneration();
        scheduleNextQueuedLocked(lock);
    }
    return outcome;
}

std::vector<DownloadTaskRecord> DownloadCoordinator::enqueuePlaylistBatch(const PlaylistBatchRequest& request) {
    return enqueuePlaylistBatchChecked(request, nullptr);
}

std::vector<DownloadTaskRecord> DownloadCoordinator::enqueuePlaylistBatchChecked(const PlaylistBatchRequest& request,
                                                                                 std::uint64_t* heldGeneration) {
    if (request.items.empty()) return {};
    // Every link is checked before anything is added: a batch goes in whole or not at all.
    std::vector<std::string> links;
    links.reserve(request.items.size());
    for (const PlaylistBatchEnqueueItem& item : request.items) {
        links.push_back(SmartFolderRouter::validateHTTPURL(item.urlString));
    }

    const PlaylistBatchOptions& options = request.options;
    const std::string category = isAudioOnly(options.quality) ? "Audio" : "Videos";
    const std::string title = playlistBatchFolderName(request.playlistTitle);

    std::int64_t largest = static_cast<std::int64_t>(request.items.size());
    for (const PlaylistBatchEnqueueItem& item : request.items) largest = std::max(largest, item.playlistIndex);

    std::vector<DownloadTaskRecord> records;
    {
        Lock lock(mutex_);
        std::optional<std::string> subfolder;
        if (options.createPlaylistSubfolder) {
            subfolder = settings_.enableSmartFolders ? category + "/" + title : title;
        } else if (settings_.enableSmartFolders) {
            subfolder = category;
        }
        const std::string base = options.baseDestinationDirectory.value_or(settings_.defaultDownloadDirectory);

        records.reserve(request.items.size());
        for (std::size_t i = 0; i < request.items.size(); ++i) {
            const PlaylistBatchEnqueueItem& item = request.items[i];
            std::optional<std::string> prefix;
            if (options.numberedFilenamePrefix) {
                // One width for the whole batch: the largest index or the item count, whichever is more.
                prefix = SmartFolderRouter::numberedPlaylistPrefix(item.playlistIndex, largest);
            }
            std::string displayTitle = zanth::text::trimWhitespaceAndNewlines(item.title);
            const std::string trimmedTitle = displayTitle;
            if (displayTitle.empty()) displayTitle = "Video " + decimal(item.playlistIndex);

            MediaDownloadOptions media;
            media.quality = options.quality;
            media.downloadSubtitles = options.downloadSubtitles;
            media.subtitleLanguages = options.subtitleLanguages;
            media.embedThumbnail = options.embedThumbnail;
            media.useBrowserCookies = options.useBrowserCookies;
            media.cookieBrowser = options.cookieBrowser;
            media.sponsorBlockMode = options.sponsorBlockMode;
            media.filenamePrefix = prefix;

            DownloadTaskRecord record;
            record.id = zanth::ZanthUUID::random();
            record.urlString = links[i];
            record.fileName = SmartFolderRouter::sanitizeTitle(prefix.value_or("") + displayTitle + "." +
                                                               std::string(outputFileExtension(options.quality)));
            record.baseDestinationDirectory = base;
            record.resolvedSubfolder = subfolder;
            record.customOutputSubfolder = subfolder;
            record.sourceKind = DownloadSourceKind::mediaAdapter;
            record.status = DownloadStatus::queued;
            record.segmentCount =
                std::clamp<std::int64_t>(settings_.defaultSegmentCount, 1, SegmentedDownloadEngine::maxSegments);
            record.mediaOptions = std::move(media);
            record.mediaTitle = trimmedTitle;
            record.thumbnailURLString = MediaThumbnailService::derivedYouTubeThumbnailURL(links[i]);
            record.playlistTitle = request.playlistTitle;
            record.playlistIndex = item.playlistIndex;
            record.customHeaders = request.customHeaders;
            record.queueID = DownloadQueueProfile::mainQueueID();
            record.createdAt = DownloadTaskRecord::currentTime();
            records.push_back(std::move(record));
        }
        std::vector<SharedTaskRecord> added;
        added.reserve(records.size());
        for (const DownloadTaskRecord& record : records) added.push_back(std::make_shared<DownloadTaskRecord>(record));
        tasks_.insert(tasks_.begin(), added.begin(), added.end());
        if (heldGeneration != nullptr) {
            for (const DownloadTaskRecord& record : records) unsavedTaskIDs_.push_back(record.id);
        }
        persistAndNotifyLocked(lock);
        if (heldGeneration != nullptr) *heldGeneration = store_.latestGeneration();
        scheduleNextQueuedLocked(lock);
    }
    deliverNotifications();
    return records;
}

std::optional<DownloadTaskRecord> DownloadCoordinator::findActiveOrQueuedDuplicate(const std::string& urlString) const {
    std::string normalized;
    try {
        normalized = MediaPlatformCatalog::normalizedMediaURL(SmartFolderRouter::validateHTTPURL(urlString));
    } catch (const DownloadError&) {
        return std::nullopt;
    }
    Lock lock(mutex_);
    if (const DownloadTaskRecord* task = findActiveOrQueuedDuplicateLocked(lock, normalized)) return *task;
    return std::nullopt;
}

const DownloadTaskRecord* DownloadCoordinator::findActiveOrQueuedDuplicateLocked(
    Held, const std::string& normalizedURL) const {
    for (const SharedTaskRecord& task : tasks_) {
        if ((task->status == DownloadStatus::queued || isActive(task->status)) && task->urlString == normalizedURL) {
            return task.get();
        }
    }
    return nullptr;
}

}  // namespace fetchwell
