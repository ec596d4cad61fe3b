#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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
#include "core/model/SharedTaskList.h"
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

// A name an earlier task's run planned, handed on as it stands (Download again).
bool keepsPlannedFileName(const EnqueueDownloadRequest& request) {
    return request.fileNamePlanned && nonBlankTrimmed(request.customFileName).has_value();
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

std::optional<std::filesystem::path> DownloadCoordinator::planningFolderLocked(Held,
                                                                               const DownloadTaskRecord& task) const {
    // A name the run would render or learn only once it starts cannot be told now.
    if (task.sourceKind != DownloadSourceKind::directHTTP || task.fileName.empty() || task.fileName == "download.bin" ||
        settings_.fileConflictPolicy != FileConflictPolicy::renameWithNumber ||
        (!task.fileNamePlanned && !zanth::text::trimWhitespaceAndNewlines(settings_.fileNamingTemplate).empty())) {
        return std::nullopt;
    }
    const std::filesystem::path base(task.baseDestinationDirectory);
    if (task.resolvedSubfolder && !task.resolvedSubfolder->empty()) return base / *task.resolvedSubfolder;
    return SmartFolderRouter::resolveFolder(SmartFolderRouter::sanitizeFileName(task.fileName), task.urlString, base,
                                            settings_.smartRules, settings_.enableSmartFolders)
        .directoryURL;
}

const DownloadCoordinator::PlannedName* DownloadCoordinator::planFileNameLocked(Held lock,
                                                                                const DownloadTaskRecord& task,
                                                                                PreparedEnqueue* prepared,
                                                                                bool listed) {
    const std::optional<std::filesystem::path> folder = planningFolderLocked(lock, task);
    if (!folder) return nullptr;
    return nameInFolderLocked(lock, task, *folder, prepared, listed);
}

const DownloadCoordinator::PlannedName* DownloadCoordinator::nameInFolderLocked(Held lock,
                                                                                const DownloadTaskRecord& task,
                                                                                const std::filesystem::path& folder,
                                                                                PreparedEnqueue* prepared,
                                                                                bool listed) {
    const std::string name = SmartFolderRouter::sanitizeFileName(task.fileName);
    // The listing made before the lock was taken, when it is of this folder (the settings may
    // have moved it meanwhile); the names planned for other tasks are asked here, under the lock,
    // so two tasks of one name never get one path.
    const auto plannedForAnother = [&](const std::filesystem::path& p) {
        return plans_.plannedForAnotherLocked(lock, task.id, p);
    };
    PreparedEnqueue* listing = prepared != nullptr && prepared->listedFolder == folder ? prepared : nullptr;
    const std::filesystem::path path =
        listing != nullptr && listing->pickedFromListing
            ? SmartFolderRouter::uniqueListedDestination(folder, name, plannedForAnother, listing->listedNames,
                                                         &listing->nextNumbers[name])
            : SmartFolderRouter::uniqueDestinationURL(folder, name, plannedForAnother,
                                                      listing != nullptr ? &listing->listedNames : nullptr);
    PlannedName plan{folder, name, path};
    if (!listed) return &plans_.setPlanLocked(lock, task.id, std::move(plan));
    return &setPlanLocked(lock, task.id, std::move(plan));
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

SmartFolderRouter::ListedNames DownloadCoordinator::listFolderUnlocked(const std::filesystem::path& folder) {
    SmartFolderRouter::ListedNames names = SmartFolderRouter::listComposedNames(folder);
    if (options_.destinationListed) options_.destinationListed(folder);
    return names;
}

std::filesystem::path DownloadCoordinator::numberedPlacement(const TaskID& taskID, const std::filesystem::path& folder,
                                                             const std::string& fileName) {
    const SmartFolderRouter::ListedNames listed = listFolderUnlocked(folder);
    Lock lock(mutex_);
    const auto& plannedNames = plans_.plannedNamesLocked(lock);
    std::string asked = fileName;
    // The run asks with the task's name: the one it was given, or the one it was given it for.
    if (const auto plan = plannedNames.find(taskID);
        plan != plannedNames.end() && plan->second.folder == folder &&
        (plan->second.fileName == fileName || plan->second.path.filename() == fileName)) {
        if (!SmartFolderRouter::isNameTaken(plan->second.path, listed)) return plan->second.path;
        asked = plan->second.fileName;
    }
    std::filesystem::path chosen = SmartFolderRouter::uniqueDestinationURL(
        folder, asked, [&](const std::filesystem::path& p) { return plans_.plannedForAnotherLocked(lock, taskID, p); },
        &listed);
    setPlanLocked(lock, taskID, PlannedName{folder, asked, chosen});
    return chosen;
}

std::string DownloadCoordinator::givenStreamTitle(const TaskID& taskID, const std::filesystem::path& folder,
                                                  const std::string& fileName) {
    const SmartFolderRouter::ListedNames names = listFolderUnlocked(folder);
    Lock lock(mutex_);
    const auto& plannedNames = plans_.plannedNamesLocked(lock);
    // Its own unfinished file may be there already: the tool carries on with it.
    if (const auto plan = plannedNames.find(taskID);
        plan != plannedNames.end() && plan->second.folder == folder &&
        (plan->second.fileName == fileName || plan->second.path.filename() == fileName)) {
        return plan->second.path.stem().string();
    }
    const std::filesystem::path asked(fileName);
    auto taken = [&](const std::string& title) {
        // In the listing, compared composed as the enqueue compares names; then the title as the
        // task asks for it, looked at once more under the lock.
        const std::string composed = zanth::text::composed(title);
        const bool listed = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return name == composed || name.starts_with(composed + ".");
        });
        const bool onDisk = listed || SmartFolderRouter::isNameTaken(folder / title, names) ||
                            SmartFolderRouter::isNameTaken(folder / (title + asked.extension().string()), names);
        return onDisk || std::any_of(plannedNames.begin(), plannedNames.end(), [&](const auto& entry) {
                   return entry.first != taskID && entry.second.folder == folder && entry.second.path.stem() == title;
               });
    };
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
    record.fileNamePlanned = keepsPlannedFileName(request);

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
        record.proxyFromSiteProfile = record.proxyURLString.has_value();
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

std::vector<DownloadTaskRecord> DownloadCoordinator::EnqueueResult::records() const {
    std::vector<DownloadTaskRecord> records;
    for (const EnqueueAttempt& attempt : attempts) {
        if (attempt.outcome) records.push_back(attempt.outcome->record());
    }
    return records;
}

DownloadCoordinator::EnqueueResult DownloadCoordinator::enqueue(const EnqueueDownloadRequest& request,
                                                                bool checkDuplicates, SaveWait saveWait) {
    // Refused before anything is added or waited for.
    enqueuedLink(request);
    EnqueueResult result = enqueue(std::vector<EnqueueDownloadRequest>{request}, checkDuplicates, saveWait);
    if (result.attempts.at(0).error) std::rethrow_exception(result.attempts.at(0).error);
    return result;
}

DownloadCoordinator::EnqueueResult DownloadCoordinator::enqueue(const std::vector<EnqueueDownloadRequest>& requests,
                                                                bool checkDuplicates, SaveWait saveWait,
                                                                std::stop_token stop, const BatchAdded& batchAdded) {
    EnqueueResult result;
    result.attempts.resize(requests.size());
    std::vector<std::string> links(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        try {
            links[i] = enqueuedLink(requests[i]);
        } catch (...) {
            result.attempts[i].error = std::current_exception();
        }
    }
    // Each folder is listed once for the whole list, outside the lock: a batch ends at a link
    // whose folder is not listed yet, and the list goes on once it is. The names planned by
    // earlier batches are asked under the lock, so none is given twice.
    std::map<std::filesystem::path, PreparedEnqueue> listings;
    std::optional<WaitingByLink> waiting;
    if (checkDuplicates) {
        waiting.emplace();
        waiting->listLinks.reserve(links.size());
        for (const std::string& link : links) {
            if (!link.empty()) waiting->listLinks.insert(link);
        }
    }
    std::size_t next = 0;
    do {
        std::size_t end = next;
        std::optional<std::filesystem::path> unlisted;
        {
            Lock lock(mutex_);
            std::size_t batch = std::max<std::size_t>(
                {1, options_.enqueueBatchLinks, std::min(tasks_.size() / 4, options_.enqueueBatchMostLinks)});
            if (next == 0) batch = std::min(batch, std::max<std::size_t>(1, options_.enqueueFirstBatchLinks));
            end = addBatchLocked(lock, requests, links, next, std::min(requests.size(), next + batch), listings,
                                 waiting ? &*waiting : nullptr, result.attempts, unlisted);
            // The newest write holds every change before it, duplicates and refreshed links included.
            result.generation = store_.latestGeneration();
        }
        if (unlisted) {
            // Listed with the lock let go; the link is looked at again under it, as the settings
            // may have moved its folder meanwhile.
            PreparedEnqueue& listing = listings[*unlisted];
            listing.listedFolder = *unlisted;
            listing.listedNames = listFolderUnlocked(*unlisted);
            // A single link still has its name looked at on disk under the lock: one look, and a
            // file made since the listing is not named again.
            listing.pickedFromListing = requests.size() > 1;
        }
        if (end == next) continue;
        deliverNotifications();
        next = end;
        if (batchAdded) batchAdded(next, result.generation);
        if (next < requests.size()) {
            // Whoever waits for the lock now has it before the next batch: a health answer or a
            // command waits for one batch at most, not for several.
            mutex_.letWaitersIn(options_.enqueueBatchYield);
            if (options_.betweenEnqueueBatches) options_.betweenEnqueueBatches(next);
        }
    } while (next < requests.size() && !stop.stop_requested());
    result.attempts.resize(next);
    result.addedAt = std::chrono::steady_clock::now();
    if (saveWait == SaveWait::before) waitUntilSaved(result);
    return result;
}

std::optional<std::filesystem::path> DownloadCoordinator::linkFolderLocked(Held lock,
                                                                           const EnqueueDownloadRequest& request,
                                                                           const std::string& link) const {
    DownloadTaskRecord preview;
    preview.urlString = link;
    preview.fileName = requestedFileName(request, link);
    preview.fileNamePlanned = keepsPlannedFileName(request);
    preview.baseDestinationDirectory = request.baseDestinationDirectory.value_or(settings_.defaultDownloadDirectory);
    preview.sourceKind = request.sourceKind == DownloadSourceKind::directHTTP && !HLSDownloadEngine::isHLSURL(link)
                             ? DownloadSourceKind::directHTTP
                             : DownloadSourceKind::hlsStream;
    return planningFolderLocked(lock, preview);
}

namespace {

bool waitsForItsRun(const DownloadTaskRecord& task) {
    return task.status == DownloadStatus::queued || isActive(task.status);
}

}  // namespace

void DownloadCoordinator::updateWaitingLocked(Held, WaitingByLink& index) const {
    // The list's own key for a task's link; none when the list does not hold it.
    const auto keyOf = [&](const DownloadTaskRecord& task) -> std::optional<std::string_view> {
        if (!waitsForItsRun(task)) return std::nullopt;
        const auto found = index.listLinks.find(task.urlString);
        if (found == index.listLinks.end()) return std::nullopt;
        return *found;
    };
    const auto remake = [&] {
        index.tasks.clear();
        for (const SharedTaskRecord& task : tasks_) {
            if (const auto key = keyOf(*task)) {
                WaitingByLink::Waiting& entry = index.tasks[*key];
                if (entry.count++ == 0) entry.newest = task;
            }
        }
    };
    const auto splice = [&]() -> std::optional<TaskListSplice> {
        if (!index.seen) return std::nullopt;
        return findTaskListSplice(
            index.seen->shared(), [](const SharedTaskRecord& task) -> const SharedTaskRecord& { return task; }, tasks_);
    }();
    // New tasks below the top could be older than an entry of the same link.
    if (!splice || (splice->inserted > 0 && splice->at != 0)) return remake();
    const SharedTaskList::Shared was = index.seen->shared();
    for (const std::size_t i : splice->replaced) {
        const DownloadTaskRecord& old = *was[i < splice->at ? i : i - splice->inserted];
        const DownloadTaskRecord& now = *tasks_[i];
        const std::optional<std::string_view> oldKey = keyOf(old);
        const std::optional<std::string_view> newKey = keyOf(now);
        if (oldKey) {
            WaitingByLink::Waiting& entry = index.tasks[*oldKey];
            if (oldKey == newKey) {
                if (entry.newest.get() == &old) entry.newest = tasks_[i];
                continue;
            }
            // Which of the link's other waiting tasks is the newest takes a walk.
            if (entry.count > 1) return remake();
            index.tasks.erase(*oldKey);
        }
        if (newKey) {
            WaitingByLink::Waiting& entry = index.tasks[*newKey];
            // Whether it is newer than the link's other waiting tasks takes a walk.
            if (entry.count > 0) return remake();
            entry = {tasks_[i], 1};
        }
    }
    // The new run is the newest: its first task of a link names that link.
    for (std::size_t i = splice->inserted; i-- > 0;) {
        if (const auto key = keyOf(*tasks_[i])) {
            WaitingByLink::Waiting& entry = index.tasks[*key];
            entry.newest = tasks_[i];
            ++entry.count;
        }
    }
}

std::size_t DownloadCoordinator::addBatchLocked(Held lock, const std::vector<EnqueueDownloadRequest>& requests,
                                                const std::vector<std::string>& links, std::size_t from, std::size_t to,
                                                std::map<std::filesystem::path, PreparedEnqueue>& listings,
                                                WaitingByLink* waiting, std::vector<EnqueueAttempt>& attempts,
                                                std::optional<std::filesystem::path>& unlisted) {
    // The waiting and running tasks by link, the newest first as the list holds them, and the
    // batch's own new tasks: brought up to date from the list's change since the last batch.
    if (waiting) updateWaitingLocked(lock, *waiting);
    // A new task of the batch waits under its link; older ones of the link stay the newest named.
    const auto waitingAdd = [&](const SharedTaskRecord& record) {
        const auto key = waiting->listLinks.find(record->urlString);
        if (key == waiting->listLinks.end()) return;
        WaitingByLink::Waiting& entry = waiting->tasks[*key];
        if (entry.count++ == 0) entry.newest = record;
    };
    // Counted from here: the index's update above is not the batch's links' own work, and counted
    // in it would shrink a long list's batches, paying each batch's save and notice again.
    const auto holdEnds = steadyNow() + options_.enqueueBatchHold;
    std::vector<SharedTaskRecord> records;
    // A refreshed link changed a task already listed: the held files then look at the whole list.
    bool refreshed = false;
    const std::size_t stride = std::max<std::size_t>(1, options_.enqueueBatchClockStride);
    std::size_t end = to;
    for (std::size_t i = from; i < to; ++i) {
        // Its time under the lock spent, the batch ends here; the next one goes on from this link.
        if (i > from && (i - from) % stride == 0 && steadyNow() >= holdEnds) {
            end = i;
            break;
        }
        if (links[i].empty()) continue;
        const EnqueueDownloadRequest& request = requests[i];
        const std::string& normalized = links[i];
        EnqueueAttempt& attempt = attempts[i];
        try {
            if (waiting) {
                if (const auto found = waiting->tasks.find(normalized); found != waiting->tasks.end()) {
                    attempt.outcome = EnqueueOutcome{found->second.newest, true};
                    continue;
                }
            }
            if (auto claim = claimSourceRefreshLocked(lock, request, normalized)) {
                EnqueueOutcome outcome;
                outcome.shared = std::make_shared<const DownloadTaskRecord>(
                    refreshLinkLocked(lock, request, normalized, claim->first));
                attempt.outcome = std::move(outcome);
                refreshed = true;
                // The refreshed task may now wait under this link, and its record may have moved.
                if (waiting) {
                    waiting->seen.reset();
                    updateWaitingLocked(lock, *waiting);
                    waiting->seen = tasksSnapshotLocked(lock);
                    for (const SharedTaskRecord& record : records) waitingAdd(record);
                }
                continue;
            }
            const std::optional<std::filesystem::path> folder = linkFolderLocked(lock, request, normalized);
            if (folder && !listings.contains(*folder)) {
                // Listed before this link is named, with the lock let go.
                unlisted = folder;
                end = i;
                break;
            }
            auto record = std::make_shared<DownloadTaskRecord>(buildRecordLocked(lock, request, normalized));
            // The task carries its given name from the start, so its card, its runs and a restart
            // all read that one name.
            if (const PlannedName* plan =
                    folder ? nameInFolderLocked(lock, *record, *folder, &listings.at(*folder), false) : nullptr) {
                record->fileName = plan->path.filename().string();
                record->givenFilePath = plan->path.string();
                record->givenForFileName = plan->fileName;
            }
            attempt.outcome = EnqueueOutcome{record, false};
            if (waiting) waitingAdd(record);
            records.push_back(std::move(record));
        } catch (...) {
            attempt.outcome.reset();
            attempt.error = std::current_exception();
        }
    }
    if (records.empty()) {
        if (waiting) waiting->seen = tasksSnapshotLocked(lock);
        return end;
    }
    // Newest first: the batch's last link heads the list. They start as if added one by one: the
    // list's top first.
    const std::size_t added = records.size();
    tasks_.insert(tasks_.begin(), records.rbegin(), records.rend());
    if (refreshed) {
        persistAndNotifyLocked(lock);
    } else {
        persistAndNotifyAddedLocked(lock, records);
    }
    scheduleNextQueuedLocked(lock, added);
    // The index names the batch's new tasks: the next batch starts from the list that holds them.
    if (waiting) waiting->seen = tasksSnapshotLocked(lock);
    return end;
}

DownloadCoordinator::PreparedEnqueue DownloadCoordinator::prepareEnqueue(
    const EnqueueDownloadRequest& request, const std::vector<PreparedEnqueue>& listedEarlier) {
    PreparedEnqueue prepared;
    try {
        prepared.link = enqueuedLink(request);
    } catch (...) {
        prepared.error = std::current_exception();
        return prepared;
    }
    {
        // Only the folder is worked out under the lock; listing it may take long.
        Lock lock(mutex_);
        prepared.listedFolder = linkFolderLocked(lock, request, prepared.link);
    }
    if (!prepared.listedFolder) return prepared;
    const auto earlier = std::find_if(listedEarlier.begin(), listedEarlier.end(), [&](const PreparedEnqueue& other) {
        return other.listedFolder == prepared.listedFolder;
    });
    prepared.listedNames =
        earlier != listedEarlier.end() ? earlier->listedNames : listFolderUnlocked(*prepared.listedFolder);
    return prepared;
}

DownloadCoordinator::EnqueueResult DownloadCoordinator::addSaved(SaveWait saveWait, const AddStep& add) {
    EnqueueResult result;
    std::vector<TaskID> added;
    std::uint64_t generation = 0;
    {
        Lock lock(mutex_);
        result.attempts = add(lock, added);
        // The newest write holds every change before it, duplicates and refreshed links included.
        generation = store_.latestGeneration();
    }
    deliverNotifications();
    result.generation = generation;
    result.addedAt = std::chrono::steady_clock::now();
    if (saveWait == SaveWait::before) waitUntilSaved(result);
    return result;
}

void DownloadCoordinator::waitUntilSaved(EnqueueResult& result) {
    if (result.generation == 0) return;
    // A folder that takes no write, or a disk that does not answer in time, does not stop the
    // work: the tasks run from memory, and the store writes them once it can.
    result.saved = store_.waitUntilWritten(result.generation, options_.enqueueWritePatience, result.addedAt);
}

std::string DownloadCoordinator::enqueuedLink(const EnqueueDownloadRequest& request) {
    return MediaPlatformCatalog::normalizedMediaURL(SmartFolderRouter::validateHTTPURL(request.urlString));
}

DownloadTaskRecord DownloadCoordinator::refreshLinkLocked(Held lock, const EnqueueDownloadRequest& request,
                                                          const std::string& normalized, const TaskID& taskID) {
    awaitingSourceRefreshTaskID_.reset();
    DownloadTaskRecord* task = editTaskLocked(lock, taskID);
    for (const auto& [name, value] : request.customHeaders) task->customHeaders[name] = value;
    appendLogLocked(lock, task->id,
                    "[Refresh] Captured fresh download URL from source page — resuming saved segments.");
    std::vector<std::function<void()>> later;
    DownloadTaskRecord refreshed = refreshDownloadURLLocked(lock, *task, normalized, true, later);
    // Only files a stopped run let go of: quick, and done before its next run may start.
    doLater(later);
    return refreshed;
}

DownloadCoordinator::EnqueueOutcome DownloadCoordinator::enqueueLinkLocked(
    Held lock, const EnqueueDownloadRequest& request, const std::string& normalized, bool checkDuplicates,
    std::vector<TaskID>* added, PreparedEnqueue* prepared) {
    EnqueueOutcome outcome;
    if (checkDuplicates) {
        if (const DownloadTaskRecord* existing = findActiveOrQueuedDuplicateLocked(lock, normalized)) {
            outcome.shared = std::make_shared<const DownloadTaskRecord>(*existing);
            outcome.duplicate = true;
            return outcome;
        }
    }
    if (auto claim = claimSourceRefreshLocked(lock, request, normalized)) {
        outcome.shared =
            std::make_shared<const DownloadTaskRecord>(refreshLinkLocked(lock, request, normalized, claim->first));
    } else {
        auto record = std::make_shared<DownloadTaskRecord>(buildRecordLocked(lock, request, normalized));
        // The task carries its given name from the start, so its card, its runs and a restart
        // all read that one name.
        if (const PlannedName* plan = planFileNameLocked(lock, *record, prepared)) {
            record->fileName = plan->path.filename().string();
            record->givenFilePath = plan->path.string();
            record->givenForFileName = plan->fileName;
        }
        outcome.shared = record;
        // Newest first. Appended and rotated to the front: GCC 12 sees a null pointer inside
        // vector::insert at begin() (-Wnull-dereference) that cannot happen.
        tasks_.push_back(std::move(record));
        std::rotate(tasks_.begin(), tasks_.end() - 1, tasks_.end());
        if (added != nullptr) added->push_back(outcome.record().id);
        persistAndNotifyLocked(lock);
        scheduleNextQueuedLocked(lock);
    }
    return outcome;
}

DownloadCoordinator::EnqueueResult DownloadCoordinator::enqueue(const PlaylistBatchRequest& request,
                                                                SaveWait saveWait) {
    if (request.items.empty()) return {{}, true};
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

    return addSaved(saveWait, [&](Held lock, std::vector<TaskID>& added) {
        std::optional<std::string> subfolder;
        if (options.createPlaylistSubfolder) {
            subfolder = settings_.enableSmartFolders ? category + "/" + title : title;
        } else if (settings_.enableSmartFolders) {
            subfolder = category;
        }
        const std::string base = options.baseDestinationDirectory.value_or(settings_.defaultDownloadDirectory);

        std::vector<EnqueueAttempt> attempts;
        attempts.reserve(request.items.size());
        std::vector<SharedTaskRecord> records;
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

            auto record = std::make_shared<DownloadTaskRecord>();
            record->id = zanth::ZanthUUID::random();
            record->urlString = links[i];
            record->fileName = SmartFolderRouter::sanitizeTitle(prefix.value_or("") + displayTitle + "." +
                                                                std::string(outputFileExtension(options.quality)));
            record->baseDestinationDirectory = base;
            record->resolvedSubfolder = subfolder;
            record->customOutputSubfolder = subfolder;
            record->sourceKind = DownloadSourceKind::mediaAdapter;
            record->status = DownloadStatus::queued;
            record->segmentCount =
                std::clamp<std::int64_t>(settings_.defaultSegmentCount, 1, SegmentedDownloadEngine::maxSegments);
            record->mediaOptions = std::move(media);
            record->mediaTitle = trimmedTitle;
            record->thumbnailURLString = MediaThumbnailService::derivedYouTubeThumbnailURL(links[i]);
            record->playlistTitle = request.playlistTitle;
            record->playlistIndex = item.playlistIndex;
            record->customHeaders = request.customHeaders;
            record->queueID = DownloadQueueProfile::mainQueueID();
            record->createdAt = DownloadTaskRecord::currentTime();
            attempts.push_back({EnqueueOutcome{record, false}, nullptr});
            added.push_back(record->id);
            records.push_back(std::move(record));
        }
        tasks_.insert(tasks_.begin(), records.begin(), records.end());
        persistAndNotifyLocked(lock);
        scheduleNextQueuedLocked(lock);
        return attempts;
    });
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
