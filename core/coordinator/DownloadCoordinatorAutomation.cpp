// Work beside the runs: queue pause, moving tasks, installer checks, leftover part files and
// feed subscriptions.
#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <limits>
#include <set>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/http/NetworkTransferError.h"
#include "core/model/DownloadError.h"
#include "core/model/DownloadQueueProfile.h"
#include "core/model/DownloadSchedulerEvaluator.h"
#include "core/model/InstallerSecurityInspector.h"
#include "core/model/MediaQualityPreset.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/log/ZanthAppLogger.h"

namespace fetchwell {

void DownloadCoordinator::toggleQueuePause(const TaskID& queueID) {
    {
        Lock lock(mutex_);
        const std::optional<bool> nowPaused = queues_.toggleQueuePausedLocked(lock, queueID);
        if (!nowPaused) return;
        saveSettingsLocked(lock);
        notifySettingsLocked(lock);

        if (*nowPaused) {
            queues_.pauseQueueTasksLocked(lock, queueID, now());
            persistAndNotifyLocked(lock);
        } else {
            queues_.requeueQueuePausedLocked(lock, queueID);
            persistAndNotifyLocked(lock);
            scheduleNextQueuedLocked(lock);
        }
    }
    deliverNotifications();
}

bool DownloadCoordinator::moveTask(const TaskID& taskID, const TaskID& queueID) {
    std::shared_ptr<BandwidthLimiter> limiter;
    std::optional<std::int64_t> cap;
    {
        Lock lock(mutex_);
        DownloadTaskRecord* task = queues_.moveTaskLocked(lock, taskID, queueID);
        if (task == nullptr) return false;
        // A running transfer takes its new queue's cap at once, not at its next start.
        const TaskRuntime* runtime = runtimes_.findRuntimeLocked(lock, taskID);
        if (runtime != nullptr && runtime->limiter) {
            limiter = runtime->limiter;
            cap = effectiveTaskCapFor(*task, settings_, now());
        }
        persistAndNotifyLocked(lock);
        scheduleNextQueuedLocked(lock);
    }
    if (limiter) limiter->setLimit(cap);
    deliverNotifications();
    return true;
}

void DownloadCoordinator::applyInstallerSecurityReport(const InstallerSecurityReport& report, const TaskID& taskID) {
    {
        Lock lock(mutex_);
        DownloadTaskRecord* task = editTaskLocked(lock, taskID);
        if (task == nullptr) return;
        task->securityReport = report;
        persistAndNotifyLocked(lock);
    }
    deliverNotifications();
}

std::optional<InstallerSecurityReport> DownloadCoordinator::inspectInstallerSecurityNow(const TaskID& taskID) {
    std::filesystem::path file;
    {
        Lock lock(mutex_);
        const DownloadTaskRecord* task = findTaskLocked(lock, taskID);
        if (task == nullptr || !task->finalFilePath) return std::nullopt;
        file = *task->finalFilePath;
    }
    InstallerSecurityReport report = InstallerSecurityInspector::inspect(file);
    applyInstallerSecurityReport(report, taskID);
    return report;
}

std::vector<OrphanPartItem> DownloadCoordinator::scanOrphanPartFiles() const {
    std::vector<std::filesystem::path> folders;
    TaskListSnapshot tasks;
    {
        Lock lock(mutex_);
        std::set<std::string> seen;
        auto addFolder = [&](const std::string& folder) {
            if (folder.empty() || !seen.insert(folder).second) return;
            folders.emplace_back(folder);
        };
        addFolder(settings_.defaultDownloadDirectory);
        for (const SharedTaskRecord& task : tasks_) addFolder(task->baseDestinationDirectory);
        tasks = tasksSnapshotLocked(lock);
    }
    // The cleaner protects every part file a task can still resume from, a failed task's too:
    // a retry continues from it.
    return OrphanPartCleaner::scan(folders, tasks->records());
}

std::pair<int, std::int64_t> DownloadCoordinator::cleanOrphanPartFiles(const std::vector<OrphanPartItem>& items) {
    const std::vector<DownloadTaskRecord> tasks = currentTasks();
    const OrphanPartDeletion deletion = OrphanPartCleaner::deleteItems(items, tasks);
    const auto count = deletion.deletedCount > std::numeric_limits<int>::max()
                           ? std::numeric_limits<int>::max()
                           : static_cast<int>(deletion.deletedCount);
    return {count, deletion.reclaimedBytes};
}

std::pair<int, std::optional<std::string>> DownloadCoordinator::checkSubscription(const TaskID& subscriptionID) {
    return checkSubscription(subscriptionID, now());
}

std::pair<int, std::optional<std::string>> DownloadCoordinator::checkSubscription(const TaskID& subscriptionID,
                                                                                  Date startedAt) {
    FeedSubscription copy;
    std::optional<std::string> proxy;
    std::optional<std::string> refusedProxy;
    CookieBrowserSource cookieBrowser = CookieBrowserSource::chrome;
    CookieBrowserSource defaultCookieBrowser = CookieBrowserSource::chrome;
    SponsorBlockMode sponsorBlock = SponsorBlockMode::off;
    {
        Lock lock(mutex_);
        const auto it = std::find_if(settings_.subscriptions.begin(), settings_.subscriptions.end(),
                                     [&](const FeedSubscription& s) { return s.id == subscriptionID; });
        if (it == settings_.subscriptions.end()) return {0, std::string("Subscription not found")};
        copy = *it;
        proxy = settings_.proxy.effectiveProxyURLString();
        if (!proxy && settings_.proxy.mode == NetworkProxyMode::custom) refusedProxy = settings_.proxy.customURLString;
        cookieBrowser = settings_.defaultCookieBrowser;
        defaultCookieBrowser = settings_.defaultCookieBrowser;
        sponsorBlock = settings_.defaultSponsorBlockMode;
    }

    // A second check of the same subscription while one runs would race on its seen list.
    auto claim = subscriptionChecks_.tryClaim(subscriptionID);
    if (!claim) return {0, std::nullopt};

    FeedSubscriptionService::FeedCheck check;
    try {
        if (refusedProxy) throw invalidCustomProxyError(*refusedProxy);
        check = FeedSubscriptionService::fetchNewEntries(copy, mediaAdapter_, proxy, cookieBrowser);
    } catch (...) {
        const std::string description = describeDownloadError(std::current_exception());
        {
            Lock lock(mutex_);
            const auto it = std::find_if(settings_.subscriptions.begin(), settings_.subscriptions.end(),
                                         [&](const FeedSubscription& s) { return s.id == subscriptionID; });
            if (it != settings_.subscriptions.end()) {
                it->lastCheckedAt = startedAt;
                it->lastError = description;
                saveSettingsLocked(lock);
                notifySettingsLocked(lock);
            }
        }
        deliverNotifications();
        return {0, description};
    }

    const TaskID queueID = copy.queueID.value_or(DownloadQueueProfile::mainQueueID());
    std::vector<std::string> added = check.countedAsSeen;
    int count = 0;
    for (const FeedSubscriptionEntry& entry : check.entries) {
        EnqueueDownloadRequest request;
        request.urlString = entry.urlString;
        request.sourceKind = entry.isDirectDownload ? DownloadSourceKind::directHTTP : DownloadSourceKind::mediaAdapter;
        if (!entry.isDirectDownload) {
            request.customFileName = SmartFolderRouter::sanitizeTitle(entry.title);
            MediaDownloadOptions options;
            options.quality = copy.mediaQuality;
            options.downloadSubtitles = !isAudioOnly(copy.mediaQuality);
            options.subtitleLanguages = "tr,en";
            options.embedThumbnail = true;
            options.useBrowserCookies = false;
            options.cookieBrowser = defaultCookieBrowser;
            options.sponsorBlockMode = sponsorBlock;
            options.embedMetadataAndChapters = true;
            options.embedSubtitlesInVideo = false;
            options.generateBilingualSubtitles = false;
            request.mediaOptions = options;
        }
        request.queueID = queueID;
        request.origin = EnqueueOrigin::feed;
        try {
            enqueue(request);
            ++count;
        } catch (const DownloadError&) {
            // Refused for good (an unusable link): said in the log and not offered again.
            zanth::ZanthAppLogger::shared("Fetchwell")
                .log(zanth::ZanthLogLevel::warn, "feeds",
                     "Feed \"" + copy.name + "\": item \"" + entry.title +
                         "\" not queued: " + describeDownloadError(std::current_exception()));
        } catch (...) {
            continue;  // offered again by the next check
        }
        added.push_back(entry.id);
    }

    {
        Lock lock(mutex_);
        const auto it = std::find_if(settings_.subscriptions.begin(), settings_.subscriptions.end(),
                                     [&](const FeedSubscription& s) { return s.id == subscriptionID; });
        if (it == settings_.subscriptions.end()) return {count, std::nullopt};
        // Merged with the list as it is now, so ids stored meanwhile are kept.
        it->seenEntryIDs = FeedSubscriptionService::mergedSeenEntryIDs(it->seenEntryIDs, added);
        if (auto mark = FeedSubscriptionService::readMarkAfterCheck(check, it->seenEntryIDs)) {
            it->readThroughEntryID = std::move(mark);
        }
        if (check.lastListedID) it->lastListedEntryID = check.lastListedID;
        // The start of the check, not its end: the next tick, one interval later, finds it due.
        it->lastCheckedAt = startedAt;
        it->lastError.reset();
        it->totalEnqueuedCount += count;
        saveSettingsLocked(lock);
        notifySettingsLocked(lock);
    }
    deliverNotifications();
    return {count, std::nullopt};
}

int DownloadCoordinator::checkDueSubscriptions(Date at) {
    std::vector<TaskID> due;
    {
        Lock lock(mutex_);
        const bool insideWindow = !settings_.schedule.isEnabled ||
                                  DownloadSchedulerEvaluator::isWithinWindow(settings_.schedule, at, options_.calendar);
        for (const FeedSubscription& subscription : settings_.subscriptions) {
            if (!subscription.isDueForCheck(at + subscriptionTickJitter)) continue;
            if (subscription.onlyDuringNightWindow && !insideWindow) continue;
            due.push_back(subscription.id);
        }
    }
    int total = 0;
    for (const TaskID& id : due) total += checkSubscription(id, at).first;
    return total;
}

}  // namespace fetchwell
