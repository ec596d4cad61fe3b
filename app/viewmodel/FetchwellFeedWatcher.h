#pragma once

#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/viewmodel/FetchwellViewModel.h"

namespace fetchwell {

// The feeds the user follows: the timer that checks due feeds while any is enabled, and the
// edits and checks the settings screen asks for. Main thread.
class FetchwellFeedWatcher {
public:
    using TaskID = FetchwellViewModel::TaskID;

    explicit FetchwellFeedWatcher(FetchwellViewModel& viewModel);
    FetchwellFeedWatcher(const FetchwellFeedWatcher&) = delete;
    FetchwellFeedWatcher& operator=(const FetchwellFeedWatcher&) = delete;

    void configureSubscriptionWatcher();
    void addSubscription(FeedSubscription subscription);
    void toggleSubscription(const TaskID& id, bool isEnabled);
    void deleteSubscription(const TaskID& id);
    void checkSubscriptionNow(const TaskID& id);
    bool isArmed() const { return subscriptionTimer_ != nullptr; }

private:
    // The view model's own services these actions use.
    template <typename T, typename Signal>
    void publish(T& field, T value, Signal changed) {
        viewModel_.publish(field, std::move(value), changed);
    }
    template <typename Work, typename Then>
    void runJob(Work work, Then then, std::function<void(std::exception_ptr)> failed = {}) {
        viewModel_.runJob(std::move(work), std::move(then), std::move(failed));
    }
    static void applyPendingSettings(DownloadCoordinator& coordinator, FetchwellViewModel::PendingSettings& pending) {
        FetchwellViewModel::applyPendingSettings(coordinator, pending);
    }
    void saveSettings(FetchwellSettings settings) { viewModel_.saveSettings(std::move(settings)); }
    void showToast(const std::string& text, bool isError) { viewModel_.showToast(text, isError); }
    std::string t(std::string_view en, std::string_view tr) const { return viewModel_.t(en, tr); }
    FetchwellViewModel::Clock::time_point now() const { return viewModel_.now(); }

    FetchwellViewModel& viewModel_;
    DownloadCoordinator& coordinator_;
    const FetchwellViewModel::Options& options_;
    const FetchwellSettings& settings_;
    const std::shared_ptr<FetchwellViewModel::PendingSettings>& pendingSettings_;
    // Published by the view model.
    TaskIDSet& checkingSubscriptionIDs_;

    std::unique_ptr<QTimer> subscriptionTimer_;
};

}  // namespace fetchwell
