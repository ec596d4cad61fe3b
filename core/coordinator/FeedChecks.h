#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/coordinator/CoordinatorLock.h"
#include "core/coordinator/EnqueueDownloadRequest.h"
#include "core/coordinator/FeedSubscriptionService.h"
#include "core/model/FetchwellSettings.h"
#include "core/model/WallClockCalendar.h"

namespace fetchwell {

// The feed subscriptions' checks: what a check works with, which subscriptions are due, the
// requests a check's new entries make, and what a check leaves on its subscription. Sees only
// the coordinator's settings, under its mutex; the coordinator fetches and enqueues with the
// mutex released.
// Every check follows one rule (FeedSubscriptionService::FeedCheck): an entry is new when the
// subscription has never listed it (none of its keys is remembered) and it is not the archive
// showing; a check takes 15 new ones (the oldest first where some are left over) and the rest
// come with the next checks. A check's queued entries and what it remembers change under one
// hold of the mutex, so one write of the state file holds both.
class FeedChecks {
public:
    using Date = std::chrono::system_clock::time_point;
    using TaskID = zanth::ZanthUUID;
    using Held = CoordinatorLockHeld;

    // One check's copy of its subscription and of the settings it goes out with.
    struct Plan {
        FeedSubscription subscription{};
        std::optional<std::string> proxy{};
        std::optional<std::string> refusedProxy{};  // a custom proxy that does not validate
        CookieBrowserSource cookieBrowser = CookieBrowserSource::chrome;
        CookieBrowserSource defaultCookieBrowser = CookieBrowserSource::chrome;
        SponsorBlockMode sponsorBlock = SponsorBlockMode::off;
    };

    explicit FeedChecks(FetchwellSettings& settings) : settings_(settings) {}

    // None for a subscription the settings do not list.
    std::optional<Plan> planLocked(Held lock, const TaskID& subscriptionID) const;
    // A second check of the same subscription while one runs would race on its seen list.
    std::optional<SubscriptionCheckRegistry::Claim> tryClaim(const TaskID& subscriptionID) {
        return checks_.tryClaim(subscriptionID);
    }
    static EnqueueDownloadRequest requestFor(const Plan& plan, const FeedSubscriptionEntry& entry);
    // A failed check; false when the subscription is gone.
    bool recordFailureLocked(Held lock, const TaskID& subscriptionID, Date startedAt, const std::string& description);
    // A check that enqueued `count` entries and counts `added` as seen; its problem, if any,
    // becomes the last error. False when the subscription is gone.
    bool recordCheckLocked(Held lock, const TaskID& subscriptionID, const FeedSubscriptionService::FeedCheck& check,
                           const std::vector<std::string>& added, int count, Date startedAt);
    // The keys the subscription's checks remembered since its memory file was written (its
    // seenEntries); none when the subscription is gone.
    std::optional<std::string> unfiledKeysLocked(Held lock, const TaskID& subscriptionID) const;
    // Those keys are in the memory file now: the record drops them and counts on the file. False
    // when the subscription is gone or its keys changed meanwhile.
    bool keysFiledLocked(Held lock, const TaskID& subscriptionID, const std::string& filed);
    // Every subscription due at `at`, or within `jitter` after it.
    std::vector<TaskID> dueLocked(Held lock, Date at, std::chrono::seconds jitter,
                                  const WallClockCalendar& calendar) const;

private:
    FetchwellSettings& settings_;
    SubscriptionCheckRegistry checks_{};
};

}  // namespace fetchwell
