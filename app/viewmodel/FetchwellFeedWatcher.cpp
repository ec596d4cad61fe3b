// The feed watcher: the timer that checks due feeds, and the feeds the user follows or checks now.

#include "app/viewmodel/FetchwellFeedWatcher.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/viewmodel/FetchwellSettingsEditor.h"
#include "app/viewmodel/FetchwellViewModelWork.h"
#include "kit/platform/NumberFormat.h"

namespace fetchwell {

FetchwellFeedWatcher::FetchwellFeedWatcher(FetchwellViewModel& viewModel)
    : FetchwellViewModelPart(viewModel),
      coordinator_(viewModel.coordinator()),
      options_(options()),
      settings_(viewModel.settings()) {}

// Brings the timer in line with the feeds and may be called after any change: no enabled feed
// destroys the timer, and the first enabled one creates it. The interval is read only at creation,
// so a new value needs the timer to be dropped first.
void FetchwellFeedWatcher::configureSubscriptionWatcher() {
    const bool anyEnabled = std::any_of(settings_.subscriptions.begin(), settings_.subscriptions.end(),
                                        [](const FeedSubscription& s) { return s.isEnabled; });
    if (!anyEnabled) {
        subscriptionTimer_.reset();
        return;
    }
    // A running watcher keeps its rhythm.
    if (subscriptionTimer_) return;
    subscriptionTimer_ = std::make_unique<QTimer>();
    subscriptionTimer_->setInterval(options_.subscriptionInterval);
    // The timer belongs to this object, so no tick can reach the captured pointer after the object
    // is gone.
    QObject::connect(subscriptionTimer_.get(), &QTimer::timeout, &viewModel_, [this] {
        // The time is taken at the tick, on the main thread, so a job that starts late still
        // judges due feeds by the moment the timer fired.
        runJob([this, at = now()] { return coordinator_.checkDueSubscriptions(at); },
               [this](int queued) {
                   if (queued <= 0) return;
                   const std::string n = countText(queued);
                   showToast(t("Auto-Watcher queued " + n + " new item(s)!",
                               "Otomatik Takipçi " + n + " yeni içeriği kuyruğa ekledi!"),
                             false);
               });
    });
    // The first check comes one full interval after arming: with ten minutes, a timer armed at
    // 12:00 first checks at 12:10.
    subscriptionTimer_->start();
}

void FetchwellFeedWatcher::addSubscription(FeedSubscription subscription) {
    FetchwellSettings copy = settings_;
    // Copied first, because the subscription is moved into the list before the toast needs its
    // name.
    const std::string name = subscription.name;
    // New feeds go to the front: C added to A, B gives C, A, B.
    copy.subscriptions.insert(copy.subscriptions.begin(), std::move(subscription));
    saveSettings(std::move(copy));
    showToast(t("Subscribed: " + name, "Takip eklendi: " + name), false);
}

void FetchwellFeedWatcher::toggleSubscription(const TaskID& id, bool isEnabled) {
    FetchwellSettings copy = settings_;
    auto it = std::find_if(copy.subscriptions.begin(), copy.subscriptions.end(),
                           [&](const FeedSubscription& s) { return s.id == id; });
    // An unknown id leaves the settings unsaved.
    if (it == copy.subscriptions.end()) return;
    it->isEnabled = isEnabled;
    saveSettings(std::move(copy));
}

// An unknown id removes nothing, but the settings are saved all the same. A check already running
// for the feed is not stopped here.
void FetchwellFeedWatcher::deleteSubscription(const TaskID& id) {
    FetchwellSettings copy = settings_;
    std::erase_if(copy.subscriptions, [&](const FeedSubscription& s) { return s.id == id; });
    saveSettings(std::move(copy));
}

void FetchwellFeedWatcher::checkSubscriptionNow(const TaskID& id) {
    // One manual check per feed at a time; different feeds may overlap.
    if (checkingSubscriptionIDs_.count(id) != 0) return;
    auto checking = checkingSubscriptionIDs_;
    checking.insert(id);
    publish(checkingSubscriptionIDs_, std::move(checking), &FetchwellViewModel::checkingSubscriptionIDsChanged);

    // A feed followed a moment before is known to the coordinator once its settings are there.
    runJob(
        [this, id, pending = settingsEditor().pendingSettings()] {
            if (pending) applyPendingSettings(coordinator_, *pending);
            return coordinator_.checkSubscription(id);
        },
        [this, id](std::pair<int, std::optional<std::string>> outcome) {
            // Starts from the set as it is now, not as it was at the start: if B began while A was
            // checked, A's end turns {A, B} into {B}.
            auto remaining = checkingSubscriptionIDs_;
            remaining.erase(id);
            publish(checkingSubscriptionIDs_, std::move(remaining),
                    &FetchwellViewModel::checkingSubscriptionIDsChanged);
            const auto& [added, error] = outcome;
            // An error outranks the count: items queued before it are not mentioned.
            if (error) {
                showToast(*error, true);
            } else if (added < 1) {
                showToast(t("Feed is up to date — no new items.", "Takip güncel — yeni içerik yok."), false);
            } else {
                const std::string n = countText(added);
                showToast(
                    t("Queued " + n + " new item(s) from feed!", "Beslemeden " + n + " yeni içerik kuyruğa eklendi!"),
                    false);
            }
        });
}

}  // namespace fetchwell
