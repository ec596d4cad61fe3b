#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/viewmodel/FetchwellViewModel.h"

namespace fetchwell {

// What the view model does with a finished file on the desktop: open it (media with the best
// player), preview it, reveal it, hand it to a sibling application, and the toast of an action
// that showed nothing. Lives and dies with its view model, on the main thread.
class FetchwellDesktopActions {
public:
    explicit FetchwellDesktopActions(FetchwellViewModel& viewModel);
    FetchwellDesktopActions(const FetchwellDesktopActions&) = delete;
    FetchwellDesktopActions& operator=(const FetchwellDesktopActions&) = delete;

    void openDownloadedFile(const DownloadTaskRecord& task);
    void openDownloadedFile(const DownloadTaskRecord& task, const MediaPlayerCandidate& player);
    void quickLook(const DownloadTaskRecord& task);
    void toggleQuickLookForSelected();
    void followSelectionInPreview();
    void openWebLink(const std::string& url);
    void showWorkspaceFailure(WorkspaceFailure failure);

    void sendToZanthPlay(const DownloadTaskRecord& task);
    void sendToZanthConvert(const DownloadTaskRecord& task);
    void sendToSuiteApp(const DownloadTaskRecord& task, ZanthSuiteTargetApp target);

private:
    // The task's finished file when it exists; else the task is revealed and nothing returned.
    std::optional<std::filesystem::path> finishedFileOrReveal(const DownloadTaskRecord& task);
    void openWithPlayer(const std::filesystem::path& file, const std::optional<std::string>& mimeType,
                        const MediaPlayerCandidate& player, bool withFallback);
    void showNoPreviewer();

    // The view model's own services and state these actions read.
    void showToast(const std::string& text, bool isError) { viewModel_.showToast(text, isError); }
    std::string t(std::string_view en, std::string_view tr) const { return viewModel_.t(en, tr); }
    void revealInFinder(const DownloadTaskRecord& task) { viewModel_.revealInFinder(task); }
    std::optional<DownloadTaskRecord> selectedTask() const { return viewModel_.selectedTask(); }
    void cancelAwaitingSourceRefresh() { viewModel_.cancelAwaitingSourceRefresh(); }
    static void postIfAlive(const std::shared_ptr<std::atomic<bool>>& alive, std::function<void()> work) {
        FetchwellViewModel::postIfAlive(alive, std::move(work));
    }

    FetchwellViewModel& viewModel_;
    const DesktopServices& desktop_;
    const FetchwellSettings& settings_;
    const FetchwellViewModel::Options& options_;
    const std::shared_ptr<std::atomic<bool>>& alive_;
    const std::optional<DownloadTaskRecord>& awaitingSourceRefreshTask_;
};

}  // namespace fetchwell
