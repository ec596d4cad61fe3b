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
#include "app/viewmodel/FetchwellViewModelPart.h"

namespace fetchwell {

// What the settings' end-of-queue action does once a download completes: extract an archive,
// hand media to the player, or count down to suspend or quit (one countdown at a time, called
// off by new work or the user). Main thread.
class FetchwellQueueAutomation : private FetchwellViewModelPart {
public:
    explicit FetchwellQueueAutomation(FetchwellViewModel& viewModel);

    void setQueueCompletionAction(QueueCompletionAction action);
    void runPostCompletionAutomation(const DownloadTaskRecord& record);
    void cancelPendingQueueAction();
    // Published by the view model.
    const std::optional<std::string>& pendingQueueActionMessage() const { return pendingQueueActionMessage_; }

private:
    void startCancellableQueueAction(int seconds, std::function<std::string(int)> messageBuilder,
                                     std::function<void()> onFire);

    int activeTasksCount() const { return viewModel_.activeTasksCount(); }
    void sendToZanthPlay(const DownloadTaskRecord& task) { viewModel_.sendToZanthPlay(task); }

    const FetchwellViewModel::Options& options_;
    const DesktopServices& desktop_;
    const FetchwellSettings& settings_;
    std::optional<std::string> pendingQueueActionMessage_{};

    // The end-of-queue countdown; one at a time.
    std::unique_ptr<QTimer> countdownTimer_;
    int countdownRemaining_ = 0;
    std::function<std::string(int)> countdownMessage_;
    std::function<void()> countdownFire_;
};

}  // namespace fetchwell
