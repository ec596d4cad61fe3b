/*
 * Finds a feed subscription by its ID in the shared settings and either copies out what a check
 * needs or writes back what a check left. A check starts from a plan, turns its new entries into
 * download requests, and ends by recording a success or a failure. Remembered keys leave the
 * settings in two steps: they are read out, then dropped once the caller reports them filed. Each
 * step looks the subscription up again, because it may have been removed between two holds of the
 * mutex.
 */
#include "core/coordinator/FeedChecks.h"

#include <algorithm>

#include "core/model/DownloadQueueProfile.h"
#include "core/model/DownloadSchedulerEvaluator.h"
#include "core/model/MediaQualityPreset.h"
#include "core/model/SmartFolderRouter.h"

namespace fetchwell {

std::optional<FeedChecks::Plan> FeedChecks::planLocked(Held, const TaskID& subscriptionID) const {
    const auto it = std::find_if(settings_.subscriptions.begin(), settings_.subscriptions.end(),
                                 [&](const FeedSubscription& s) { return s.id == subscriptionID; });
    if (it == settings_.subscriptions.end()) return std::nullopt;
    Plan plan;
    plan.subscription = *it;
    plan.proxy = settings_.proxy.effectiveProxyURLString();
    // Set only when custom mode yields no usable address, so a plan never carries both a proxy and
    // a refused one.
    if (!plan.proxy && settings_.proxy.mode == NetworkProxyMode::custom)
        plan.refusedProxy = settings_.proxy.customURLString;
    plan.cookieBrowser = settings_.defaultCookieBrowser;
    plan.defaultCookieBrowser = settings_.defaultCookieBrowser;
    plan.sponsorBlock = settings_.defaultSponsorBlockMode;
    return plan;
}

// Reads only the plan and the entry, never the settings, so it needs no lock.
EnqueueDownloadRequest FeedChecks::requestFor(const Plan& plan, const FeedSubscriptionEntry& entry) {
    const FeedSubscription& copy = plan.subscription;
    EnqueueDownloadRequest request;
    request.urlString = entry.urlString;
    request.sourceKind = entry.isDirectDownload ? DownloadSourceKind::directHTTP : DownloadSourceKind::mediaAdapter;
    // A direct download keeps the request's default file name and media options; only media pages
    // get them here.
    if (!entry.isDirectDownload) {
        request.customFileName = SmartFolderRouter::sanitizeTitle(entry.title);
        MediaDownloadOptions options;
        options.quality = copy.mediaQuality;
        options.downloadSubtitles = !isAudioOnly(copy.mediaQuality);
        options.subtitleLanguages = "tr,en";
        options.embedThumbnail = true;
        options.useBrowserCookies = false;
        options.cookieBrowser = plan.defaultCookieBrowser;
        options.sponsorBlockMode = plan.sponsorBlock;
        options.embedMetadataAndChapters = true;
        options.embedSubtitlesInVideo = false;
        options.generateBilingualSubtitles = false;
        request.mediaOptions = options;
    }
    request.queueID = copy.queueID.value_or(DownloadQueueProfile::mainQueueID());
    request.origin = EnqueueOrigin::feed;
    return request;
}

// Leaves the remembered keys and the enqueued total alone, so entries of a failed check are not
// taken as seen.
bool FeedChecks::recordFailureLocked(Held, const TaskID& subscriptionID, Date startedAt,
                                     const std::string& description) {
    const auto it = std::find_if(settings_.subscriptions.begin(), settings_.subscriptions.end(),
                                 [&](const FeedSubscription& s) { return s.id == subscriptionID; });
    if (it == settings_.subscriptions.end()) return false;
    it->lastCheckedAt = startedAt;
    it->lastError = description;
    return true;
}

bool FeedChecks::recordCheckLocked(Held, const TaskID& subscriptionID, const FeedSubscriptionService::FeedCheck& check,
                                   const std::vector<std::string>& added, int count, Date startedAt) {
    const auto it = std::find_if(settings_.subscriptions.begin(), settings_.subscriptions.end(),
                                 [&](const FeedSubscription& s) { return s.id == subscriptionID; });
    if (it == settings_.subscriptions.end()) return false;
    FeedSubscriptionService::recordCheck(*it, check, added, startedAt);
    // The start of the check, not its end: the next tick, one interval later, finds it due.
    it->lastCheckedAt = startedAt;
    // Assigned even when the check had no problem, which replaces the error of an earlier check.
    it->lastError = check.problem;
    it->totalEnqueuedCount += count;
    return true;
}

// An empty string means the subscription exists but has nothing to file, unlike no value at all.
std::optional<std::string> FeedChecks::unfiledKeysLocked(Held, const TaskID& subscriptionID) const {
    const auto it = std::find_if(settings_.subscriptions.begin(), settings_.subscriptions.end(),
                                 [&](const FeedSubscription& s) { return s.id == subscriptionID; });
    if (it == settings_.subscriptions.end()) return std::nullopt;
    return it->seenEntries;
}

bool FeedChecks::keysFiledLocked(Held, const TaskID& subscriptionID, const std::string& filed) {
    const auto it = std::find_if(settings_.subscriptions.begin(), settings_.subscriptions.end(),
                                 [&](const FeedSubscription& s) { return s.id == subscriptionID; });
    // The file is written between the two calls, so a check may add keys meanwhile. If "a" was
    // filed and the record now holds "ab", nothing is cleared; clearing would lose "b".
    if (it == settings_.subscriptions.end() || it->seenEntries != filed) return false;
    it->seenEntries.clear();
    it->seenEntriesInFile = true;
    return true;
}

std::vector<FeedChecks::TaskID> FeedChecks::dueLocked(Held, Date at, std::chrono::seconds jitter,
                                                      const WallClockCalendar& calendar) const {
    std::vector<TaskID> due;
    // With the schedule switched off there is no window to wait for, so night-only subscriptions
    // count as inside it.
    const bool insideWindow =
        !settings_.schedule.isEnabled || DownloadSchedulerEvaluator::isWithinWindow(settings_.schedule, at, calendar);
    for (const FeedSubscription& subscription : settings_.subscriptions) {
        // Jitter moves only this test: with 30 seconds of it, a subscription due at 10:00:20 is
        // taken at 10:00:00. The window is still judged at the unshifted time.
        if (!subscription.isDueForCheck(at + jitter)) continue;
        if (subscription.onlyDuringNightWindow && !insideWindow) continue;
        due.push_back(subscription.id);
    }
    return due;
}

}  // namespace fetchwell
