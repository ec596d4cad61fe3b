#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/viewmodel/FetchwellViewModelPart.h"

namespace fetchwell {

// Getting a failed task going again and tidying up after downloads: the recovery actions and the
// source-page refresh, installer inspection, leftover part files, the command-line link, the
// browser extension folder and the lent dock badge. Main thread; the coordinator calls run on the
// view model's lanes.
class FetchwellRecovery : private FetchwellViewModelPart {
public:
    using TaskID = FetchwellViewModel::TaskID;

    explicit FetchwellRecovery(FetchwellViewModel& viewModel);

    void openChromeExtensionFolder();

    void inspectInstallerSecurity(const TaskID& taskID);
    void scanOrphanPartFiles();
    void cleanOrphanPartFiles();
    void dismissUnreadStateNotice();

    std::vector<std::string> logsForTask(const TaskID& taskID) const;
    DownloadErrorAdvice errorAdvice(const DownloadTaskRecord& task) const;
    void executeRecoveryAction(const DownloadRecoveryActionKind& action, const DownloadTaskRecord& task);
    void showSourcePageFailure(const DownloadTaskRecord& task, WorkspaceFailure failure);
    void beginSourcePageRefresh(const DownloadTaskRecord& task, std::optional<std::string> sourcePageURL);
    void cancelAwaitingSourceRefresh();

    void installZanthDLCLI();
    // A task whose source page was opened runs again: nothing is awaited any more.
    void forgetAwaitingSourceRefresh();

    // Published by the view model.
    const std::optional<DownloadTaskRecord>& refreshURLSheetTask() const { return refreshURLSheetTask_; }
    void setRefreshURLSheetTask(std::optional<DownloadTaskRecord> value);
    const std::optional<DownloadTaskRecord>& awaitingSourceRefreshTask() const { return awaitingSourceRefreshTask_; }
    const OrphanPartList& orphanPartItems() const { return orphanPartItems_; }
    const std::optional<std::string>& unreadStateFileMovedTo() const { return unreadStateFileMovedTo_; }
    bool isZanthDLCLIInstalled() const { return isZanthDLCLIInstalled_; }

private:
    // The view model's own commands these use.
    void resume(const TaskID& taskID) { viewModel_.resume(taskID); }
    void setSelectedFilter(FetchSidebarFilter value) { viewModel_.setSelectedFilter(std::move(value)); }
    void openDependencySetupSheet(std::optional<TaskID> retryTaskID, bool autoStartInstall) {
        viewModel_.openDependencySetupSheet(retryTaskID, autoStartInstall);
    }
    void installMediaEngine(MediaInstallConsent consent, bool forceUpdate) {
        viewModel_.installMediaEngine(consent, forceUpdate);
    }

    DownloadCoordinator& coordinator_;
    const FetchwellViewModel::Options& options_;
    const DesktopServices& desktop_;
    const FetchwellSettings& settings_;
    const TaskLogMap& taskLogs_;
    // Published by the view model.
    std::optional<DownloadTaskRecord> refreshURLSheetTask_{};
    std::optional<DownloadTaskRecord> awaitingSourceRefreshTask_{};
    OrphanPartList orphanPartItems_{};
    std::optional<std::string> unreadStateFileMovedTo_{};
    bool isZanthDLCLIInstalled_ = false;
};

}  // namespace fetchwell
