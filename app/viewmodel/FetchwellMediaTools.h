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

namespace fetchwell {

// The media tools beneath media downloads: what is installed, the setup sheet that offers the
// rest, the installation (one at a time, stopped at quit) and the retry of the downloads that
// waited for it. The published state stays the view model's; this class writes it. Main thread.
class FetchwellMediaTools {
public:
    using TaskID = FetchwellViewModel::TaskID;

    explicit FetchwellMediaTools(FetchwellViewModel& viewModel);
    FetchwellMediaTools(const FetchwellMediaTools&) = delete;
    FetchwellMediaTools& operator=(const FetchwellMediaTools&) = delete;

    void inspectMediaTools();
    void refreshBinaryAvailability(bool showFeedback);
    void evaluateFirstLaunchDependencySetup();
    void openDependencySetupSheet(std::optional<TaskID> retryTaskID, bool autoStartInstall);
    void dismissDependencySetupSheet(bool rememberSkip);
    void installMediaEngine(MediaInstallConsent consent, bool forceUpdate);
    void cancelMediaEngineInstall();

private:
    void retryPendingFailedMediaDownloads();

    // The view model's own services these actions use.
    template <typename T, typename Signal>
    void publish(T& field, T value, Signal changed) {
        viewModel_.publish(field, std::move(value), changed);
    }
    template <typename Work, typename Then>
    void runJob(Work work, Then then, std::function<void(std::exception_ptr)> failed = {}) {
        viewModel_.runJob(std::move(work), std::move(then), std::move(failed));
    }
    void postToMain(std::function<void()> work) { viewModel_.postToMain(std::move(work)); }
    void showToast(const std::string& text, bool isError) { viewModel_.showToast(text, isError); }
    std::string t(std::string_view en, std::string_view tr) const { return viewModel_.t(en, tr); }
    std::string describeError(const std::exception_ptr& error) const { return viewModel_.describeError(error); }
    void writeLog(const std::string& line) const { viewModel_.writeLog(line); }
    void resume(const TaskID& taskID) { viewModel_.resume(taskID); }

    FetchwellViewModel& viewModel_;
    const FetchwellViewModel::Options& options_;
    const zanth::ZanthLanguage& language_;
    const DownloadCoordinator::TaskListSnapshot& taskList_;
    // Published by the view model.
    MediaDependencyStatus& dependencyStatus_;
    bool& ytDlpAvailable_;
    bool& ffmpegAvailable_;
    bool& showingDependencySetupSheet_;
    bool& isInstallingMediaEngine_;
    std::string& mediaEngineInstallStatus_;
    std::vector<std::string>& mediaEngineInstallLogs_;
    std::optional<std::string>& mediaEngineInstallError_;

    // The installation under way; stopped at quit.
    std::shared_ptr<std::stop_source> mediaInstallStop_;
    // A download that asked for the setup sheet, resumed once the tools are in.
    std::optional<TaskID> pendingRetryTaskIDAfterInstall_;
};

}  // namespace fetchwell
