// Work beside the runs: queue pause, moving tasks, installer checks, leftover part files and
// feed subscriptions (the queue and feed bookkeeping is QueuePauses' and FeedChecks').
#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/FeedMemoryFile.h"
#include "core/coordinator/OtherInstanceStates.h"
#include "core/http/NetworkTransferError.h"
#include "core/model/DownloadError.h"
#include "core/model/InstallerSecurityInspector.h"
#include "kit/localization/ZanthText.h"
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
    // a retry continues from it. A task started while the walk ran has its files protected too.
    std::vector<OrphanPartItem> items = OrphanPartCleaner::scan(folders, orphanProtection(tasks->records()));
    OrphanPartCleaner::dropProtected(items, OrphanPartProtection::forTasks(currentTasks()));
    // Told apart: the kept bytes of downloads a lost or older state file held.
    LeftoverPartFiles::markUnlisted(items, ownStateFolder());
    return items;
}

std::filesystem::path DownloadCoordinator::ownStateFolder() const {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::absolute(store_.stateFileURL().parent_path(), ec);
    return (ec ? store_.stateFileURL().parent_path() : folder).lexically_normal();
}

OrphanPartProtection DownloadCoordinator::orphanProtection(const std::vector<DownloadTaskRecord>& tasks) const {
    OrphanPartProtection protection = OrphanPartProtection::forTasks(tasks);
    // Files another Fetchwell of the user recorded as its own stay while its state lists their
    // task as one that can resume, also while it is not running; each state is read once.
    auto others = std::make_shared<OtherInstanceStates>(ownStateFolder());
    protection.setOwnerCheck([others](const std::filesystem::path& stateFolder, std::string_view taskID) {
        return others->keeps(stateFolder, taskID);
    });
    return protection;
}

std::pair<int, std::int64_t> DownloadCoordinator::cleanOrphanPartFiles(const std::vector<OrphanPartItem>& items) {
    const OrphanPartDeletion deletion = OrphanPartCleaner::deleteItems(items, orphanProtection(currentTasks()));
    // The user cleaned up: what a lost download kept is theirs to have removed, and starts
    // remove leftovers by themselves again.
    store_.clearMayHaveLostTasks();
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
    std::optional<FeedChecks::Plan> plan;
    {
        Lock lock(mutex_);
        plan = feeds_.planLocked(lock, subscriptionID);
        if (!plan) return {0, std::string("Subscription not found")};
    }

    auto claim = feeds_.tryClaim(subscriptionID);
    if (!claim) return {0, std::nullopt};
    // A date ahead of this check (earlier builds kept such) tells nothing of what was handled: left
    // standing, no entry after a lost memory would be dated after it.
    for (auto* date : {&plan->subscription.readThroughDate, &plan->subscription.takenThroughDate}) {
        if (*date && **date > startedAt) date->reset();
    }

    const auto fail = [&](const std::string& description) {
        {
            Lock lock(mutex_);
            if (feeds_.recordFailureLocked(lock, subscriptionID, startedAt, description)) {
                saveSettingsLocked(lock);
                notifySettingsLocked(lock);
            }
        }
        deliverNotifications();
        return std::pair<int, std::optional<std::string>>{0, description};
    };

    // The keys in the memory file join those of the record in the check's copy. A file that is
    // lost (gone, not whole, another subscription's) leaves the check with the entries its record
    // names (those its last check listed), and its keys start the file again, with what can
    // still be read of a file that is not whole. A file there that cannot
    // be read now fails the check and stays as it is: starting it again would forget for good
    // what the feed does not list at the moment.
    std::vector<std::uint64_t> filedKeys;
    if (plan->subscription.seenEntriesInFile) {
        const std::filesystem::path file = FeedMemoryFile::pathFor(stateFolder(), subscriptionID);
        std::optional<std::vector<std::uint64_t>> keys;
        try {
            keys = FeedMemoryFile::read(file, subscriptionID);
            // Kept as a removed subscription's where a crash lost the removal.
            if (!keys) keys = FeedMemoryFile::keptOf(stateFolder(), subscriptionID);
        } catch (const std::exception& error) {
            return fail(zanth::zanthText(
                "The list of entries this feed has shown could not be read: " + std::string(error.what()),
                "Bu beslemenin gösterdiği içeriklerin listesi okunamadı: " + std::string(error.what()),
                zanth::ZanthLanguage::current()));
        }
        if (keys) {
            filedKeys = std::move(*keys);
            plan->subscription.seenEntries = FeedSubscriptionService::encodeFeedKeys(FeedMemoryFile::joined(
                filedKeys, FeedSubscriptionService::decodeFeedKeys(plan->subscription.seenEntries)));
            plan->subscription.seenEntriesInFile = false;
        } else {
            filedKeys = FeedMemoryFile::salvaged(file);
            plan->subscription.seenEntries = FeedSubscriptionService::encodeFeedKeys(FeedMemoryFile::joined(
                filedKeys, FeedSubscriptionService::decodeFeedKeys(plan->subscription.seenEntries)));
            zanth::ZanthAppLogger::shared("Fetchwell")
                .log(zanth::ZanthLogLevel::warn, "feeds",
                     "Feed \"" + plan->subscription.name +
                         "\": the file of the entries it has listed is lost; this check knows only "
                         "those its last check listed");
        }
    }

    FeedSubscriptionService::FeedCheck check;
    try {
        if (plan->refusedProxy) throw invalidCustomProxyError(*plan->refusedProxy);
        check = FeedSubscriptionService::fetchNewEntries(plan->subscription, mediaAdapter_, plan->proxy,
                                                         plan->cookieBrowser);
    } catch (...) {
        return fail(describeDownloadError(std::current_exception()));
    }

    // A link refused for good (unusable) is said in the log and not offered again; one that
    // failed otherwise is offered again by the next check.
    // One that could not be queued for another reason stays new for the next check, and the
    // check's last error says so.
    std::vector<std::string> added;
    std::vector<std::string> refusals;
    const auto refused = [&](const FeedSubscriptionEntry& entry) {
        refusals.push_back("Feed \"" + plan->subscription.name + "\": item \"" + entry.title +
                           "\" not queued: " + describeDownloadError(std::current_exception()));
        added.push_back(entry.id);
    };
    const auto failed = [&](const FeedSubscriptionEntry& entry) {
        const std::string description = describeDownloadError(std::current_exception());
        refusals.push_back("Feed \"" + plan->subscription.name + "\": item \"" + entry.title +
                           "\" not queued, left for the next check: " + description);
        check.problem = zanth::zanthText("\"" + entry.title + "\" could not be queued: " + description,
                                         "\"" + entry.title + "\" kuyruğa eklenemedi: " + description,
                                         zanth::ZanthLanguage::current());
    };
    // Each episode's link is checked and its folder listed before the lock is taken, as any
    // enqueue's: a large folder listed under the lock once per episode kept every query waiting.
    std::vector<const FeedSubscriptionEntry*> episodes;
    std::vector<PreparedEnqueue> prepared;
    for (const FeedSubscriptionEntry& entry : check.entries) {
        PreparedEnqueue episode = prepareEnqueue(FeedChecks::requestFor(*plan, entry), prepared);
        if (!episode.error) {
            episodes.push_back(&entry);
            prepared.push_back(std::move(episode));
            continue;
        }
        try {
            std::rethrow_exception(episode.error);
        } catch (const DownloadError&) {
            refused(entry);
        } catch (...) {
            failed(entry);
        }
    }
    int count = 0;
    bool recorded = false;
    std::uint64_t generation = 0;
    {
        // The tasks and the record of what was taken change under one hold of the lock, so the
        // state file holds both or neither: a quit or a crash in between queues nothing twice.
        Lock lock(mutex_);
        for (std::size_t i = 0; i < episodes.size(); ++i) {
            const FeedSubscriptionEntry* entry = episodes[i];
            try {
                enqueueLinkLocked(lock, FeedChecks::requestFor(*plan, *entry), prepared[i].link, false, nullptr,
                                  &prepared[i]);
                ++count;
                added.push_back(entry->id);
            } catch (const DownloadError&) {
                refused(*entry);
            } catch (...) {
                failed(*entry);
            }
        }
        if (feeds_.recordCheckLocked(lock, subscriptionID, check, added, count, startedAt)) {
            saveSettingsLocked(lock);
            notifySettingsLocked(lock);
            recorded = true;
            generation = store_.latestGeneration();
        } else {
            keepRemovedCheckLocked(lock, plan->subscription, check, added, startedAt);
        }
    }
    for (const std::string& line : refusals)
        zanth::ZanthAppLogger::shared("Fetchwell").log(zanth::ZanthLogLevel::warn, "feeds", line);
    deliverNotifications();
    if (recorded) fileFeedKeys(subscriptionID, generation, filedKeys);
    return {count, std::nullopt};
}

std::filesystem::path DownloadCoordinator::stateFolder() const { return store_.stateFileURL().parent_path(); }

void DownloadCoordinator::fileFeedKeys(const TaskID& subscriptionID, std::uint64_t generation,
                                       const std::vector<std::uint64_t>& filedKeys) {
    // Only keys the state file holds go into the memory file, so a crash at any moment finds
    // every key in one of the two. Left for the next check when the write does not come in time.
    if (!store_.waitUntilWritten(generation, feedKeysWritePatience)) return;
    std::optional<std::string> unfiled;
    {
        Lock lock(mutex_);
        unfiled = feeds_.unfiledKeysLocked(lock, subscriptionID);
    }
    if (!unfiled) return;
    const std::filesystem::path file = FeedMemoryFile::pathFor(stateFolder(), subscriptionID);
    try {
        FeedMemoryFile::write(file, subscriptionID,
                              FeedMemoryFile::folded(filedKeys, FeedSubscriptionService::decodeFeedKeys(*unfiled)));
    } catch (const std::exception& error) {
        zanth::ZanthAppLogger::shared("Fetchwell")
            .log(zanth::ZanthLogLevel::warn, "feeds",
                 "The entries a feed has listed stay in state.json: " + std::string(error.what()));
        return;
    }
    Lock lock(mutex_);
    if (feeds_.keysFiledLocked(lock, subscriptionID, *unfiled)) {
        saveSettingsLocked(lock);
    } else if (!feeds_.unfiledKeysLocked(lock, subscriptionID)) {
        // Removed while the file was written.
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
}

void DownloadCoordinator::keepRemovedCheckLocked(Held, FeedSubscription removed,
                                                 const FeedSubscriptionService::FeedCheck& check,
                                                 const std::vector<std::string>& added, Date startedAt) {
    // Removed while it was checked: what this check handled joins the memory kept for its
    // address, or following it again would take those episodes once more. The check's copy
    // holds the memory it started from; under the lock no one follows the address meanwhile.
    FeedSubscriptionService::recordCheck(removed, check, added, startedAt);
    try {
        const std::vector<std::uint64_t> kept = FeedMemoryFile::joined(
            FeedMemoryFile::keptOf(stateFolder(), removed.id).value_or(std::vector<std::uint64_t>{}),
            FeedSubscriptionService::decodeFeedKeys(removed.seenEntries));
        FeedMemoryFile::keepRemoved(stateFolder(), removed, kept, now());
    } catch (const std::exception& error) {
        zanth::ZanthAppLogger::shared("Fetchwell")
            .log(zanth::ZanthLogLevel::warn, "feeds",
                 "The entries removed feed \"" + removed.name +
                     "\" has listed are not kept: " + std::string(error.what()));
    }
}

void DownloadCoordinator::carryFeedKeysLocked(Held, const std::vector<FeedSubscription>& before) {
    const auto listed = [](const std::vector<FeedSubscription>& list, const TaskID& id) {
        return std::any_of(list.begin(), list.end(), [&](const FeedSubscription& s) { return s.id == id; });
    };
    // A removed subscription's memory stays a while under its address: followed again, it takes
    // only what is new since.
    for (const FeedSubscription& subscription : before) {
        if (listed(settings_.subscriptions, subscription.id)) continue;
        try {
            FeedMemoryFile::keepRemoved(stateFolder(), subscription,
                                        FeedSubscriptionService::decodeFeedKeys(subscription.seenEntries), now());
        } catch (const std::exception& error) {
            zanth::ZanthAppLogger::shared("Fetchwell")
                .log(zanth::ZanthLogLevel::warn, "feeds",
                     "The entries removed feed \"" + subscription.name +
                         "\" has listed are not kept: " + std::string(error.what()));
        }
        std::error_code ec;
        std::filesystem::remove(FeedMemoryFile::pathFor(stateFolder(), subscription.id), ec);
    }
    // A new subscription of an address removed lately takes that memory over, under its own id.
    for (FeedSubscription& subscription : settings_.subscriptions) {
        if (listed(before, subscription.id) || subscription.lastCheckedAt || subscription.seenEntriesInFile ||
            !subscription.seenEntries.empty() || !subscription.seenEntryIDs.empty())
            continue;
        std::optional<std::vector<std::uint64_t>> kept =
            FeedMemoryFile::keptFor(stateFolder(), subscription.urlString, now());
        if (!kept || kept->empty()) continue;
        try {
            FeedMemoryFile::write(FeedMemoryFile::pathFor(stateFolder(), subscription.id), subscription.id, *kept);
            subscription.seenEntriesInFile = true;
            // And what the removed one's record told of the feed, so its next answer reads as before.
            if (const auto record = FeedMemoryFile::keptRecordFor(stateFolder(), subscription.urlString, now())) {
                subscription.readThroughDate = record->readThroughDate;
                subscription.takenThroughDate = record->takenThroughDate;
                subscription.channelIdentity = record->channelIdentity;
                subscription.listOrder = record->listOrder;
                subscription.remembersTitles = record->remembersTitles;
            }
        } catch (const std::exception& error) {
            zanth::ZanthAppLogger::shared("Fetchwell")
                .log(zanth::ZanthLogLevel::warn, "feeds",
                     "Feed \"" + subscription.name +
                         "\" does not take over what it listed before its removal: " + std::string(error.what()));
        }
    }
}

int DownloadCoordinator::checkDueSubscriptions(Date at) {
    std::vector<TaskID> due;
    {
        Lock lock(mutex_);
        due = feeds_.dueLocked(lock, at, subscriptionTickJitter, options_.calendar);
    }
    int total = 0;
    for (const TaskID& id : due) total += checkSubscription(id, at).first;
    return total;
}

}  // namespace fetchwell
