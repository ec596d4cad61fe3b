#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/viewmodel/FetchwellViewModelPart.h"

namespace fetchwell {

// The media tools beneath media downloads: what is installed, the setup sheet that offers the
// rest, the installation (one at a time, stopped at quit) and the retry of the downloads that
// waited for it. The published state stays the view model's; this class writes it. Main thread.
class FetchwellMediaTools : private FetchwellViewModelPart {
public:
    using TaskID = FetchwellViewModel::TaskID;

    explicit FetchwellMediaTools(FetchwellViewModel& viewModel);

    void inspectMediaTools();
    void refreshBinaryAvailability(bool showFeedback);
    void evaluateFirstLaunchDependencySetup();
    void openDependencySetupSheet(std::optional<TaskID> retryTaskID, bool autoStartInstall);
    void dismissDependencySetupSheet(bool rememberSkip);
    void installMediaEngine(MediaInstallConsent consent, bool forceUpdate);
    void cancelMediaEngineInstall();

    // Published by the view model.
    const MediaDependencyStatus& dependencyStatus() const { return dependencyStatus_; }
    bool ytDlpAvailable() const { return ytDlpAvailable_; }
    bool ffmpegAvailable() const { return ffmpegAvailable_; }
    bool showingDependencySetupSheet() const { return showingDependencySetupSheet_; }
    void setShowingDependencySetupSheet(bool value);
    bool isInstallingMediaEngine() const { return isInstallingMediaEngine_; }
    const std::string& mediaEngineInstallStatus() const { return mediaEngineInstallStatus_; }
    const std::vector<std::string>& mediaEngineInstallLogs() const { return mediaEngineInstallLogs_; }
    const std::optional<std::string>& mediaEngineInstallError() const { return mediaEngineInstallError_; }

private:
    // The installation's status line, logged unless it repeats the last line.
    void noteInstallStatus(const std::string& line);
    std::string installFailureText(const std::exception_ptr& error) const;
    void retryPendingFailedMediaDownloads();

    void resume(const TaskID& taskID) { viewModel_.resume(taskID); }

    const FetchwellViewModel::Options& options_;
    // Published by the view model.
    MediaDependencyStatus dependencyStatus_{};
    bool ytDlpAvailable_ = false;
    bool ffmpegAvailable_ = false;
    bool showingDependencySetupSheet_ = false;
    bool isInstallingMediaEngine_ = false;
    std::string mediaEngineInstallStatus_{};
    std::vector<std::string> mediaEngineInstallLogs_{};
    std::optional<std::string> mediaEngineInstallError_{};

    // The installation under way; stopped at quit.
    std::shared_ptr<std::stop_source> mediaInstallStop_;
    // A download that asked for the setup sheet, resumed once the tools are in.
    std::optional<TaskID> pendingRetryTaskIDAfterInstall_;
};

}  // namespace fetchwell
