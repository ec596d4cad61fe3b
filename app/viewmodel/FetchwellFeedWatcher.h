#pragma once

#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/viewmodel/FetchwellViewModelPart.h"

namespace fetchwell {

// The feeds the user follows: the timer that checks due feeds while any is enabled, and the
// edits and checks the settings screen asks for. Main thread.
class FetchwellFeedWatcher : private FetchwellViewModelPart {
public:
    using TaskID = FetchwellViewModel::TaskID;

    explicit FetchwellFeedWatcher(FetchwellViewModel& viewModel);

    void configureSubscriptionWatcher();
    void addSubscription(FeedSubscription subscription);
    void toggleSubscription(const TaskID& id, bool isEnabled);
    void deleteSubscription(const TaskID& id);
    void checkSubscriptionNow(const TaskID& id);
    bool isArmed() const { return subscriptionTimer_ != nullptr; }
    // Published by the view model.
    const TaskIDSet& checkingSubscriptionIDs() const { return checkingSubscriptionIDs_; }

private:
    DownloadCoordinator& coordinator_;
    const FetchwellViewModel::Options& options_;
    const FetchwellSettings& settings_;
    TaskIDSet checkingSubscriptionIDs_{};

    std::unique_ptr<QTimer> subscriptionTimer_;
};

}  // namespace fetchwell
