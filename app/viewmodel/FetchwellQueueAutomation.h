#pragma once

#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/viewmodel/FetchwellViewModel.h"

namespace fetchwell {

// What the settings' end-of-queue action does once a download completes: extract an archive,
// hand media to the player, or count down to suspend or quit (one countdown at a time, called
// off by new work or the user). Main thread.
class FetchwellQueueAutomation {
public:
    explicit FetchwellQueueAutomation(FetchwellViewModel& viewModel);
    FetchwellQueueAutomation(const FetchwellQueueAutomation&) = delete;
    FetchwellQueueAutomation& operator=(const FetchwellQueueAutomation&) = delete;

    void setQueueCompletionAction(QueueCompletionAction action);
    void runPostCompletionAutomation(const DownloadTaskRecord& record);
    void cancelPendingQueueAction();

private:
    void startCancellableQueueAction(int seconds, std::function<std::string(int)> messageBuilder,
                                     std::function<void()> onFire);

    // The view model's own services these actions use.
    template <typename T, typename Signal>
    void publish(T& field, T value, Signal changed) {
        viewModel_.publish(field, std::move(value), changed);
    }
    template <typename Work, typename Then>
    void runJob(Work work, Then then, std::function<void(std::exception_ptr)> failed = {}) {
        viewModel_.runJob(std::move(work), std::move(then), std::move(failed));
    }
    void saveSettings(FetchwellSettings settings) { viewModel_.saveSettings(std::move(settings)); }
    void showToast(const std::string& text, bool isError) { viewModel_.showToast(text, isError); }
    std::string t(std::string_view en, std::string_view tr) const { return viewModel_.t(en, tr); }
    std::string describeError(const std::exception_ptr& error) const { return viewModel_.describeError(error); }
    int activeTasksCount() const { return viewModel_.activeTasksCount(); }
    void sendToZanthPlay(const DownloadTaskRecord& task) { viewModel_.sendToZanthPlay(task); }

    FetchwellViewModel& viewModel_;
    const FetchwellViewModel::Options& options_;
    const DesktopServices& desktop_;
    const FetchwellSettings& settings_;
    // Published by the view model.
    std::optional<std::string>& pendingQueueActionMessage_;

    // The end-of-queue countdown; one at a time.
    std::unique_ptr<QTimer> countdownTimer_;
    int countdownRemaining_ = 0;
    std::function<std::string(int)> countdownMessage_;
    std::function<void()> countdownFire_;
};

}  // namespace fetchwell
