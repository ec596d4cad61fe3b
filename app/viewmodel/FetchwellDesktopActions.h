#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/viewmodel/FetchwellViewModelPart.h"

namespace fetchwell {

// What the view model does with a finished file on the desktop: open it (media with the best
// player), preview it, reveal it, hand it to a sibling application, and the toast of an action
// that showed nothing. Lives and dies with its view model, on the main thread.
class FetchwellDesktopActions : private FetchwellViewModelPart {
public:
    explicit FetchwellDesktopActions(FetchwellViewModel& viewModel);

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
    // A reveal the user asked for keeps nothing of a player's.
    void forgetPlayerlessReveal() { revealForPlayerless_.reset(); }

private:
    // The task's finished file when it exists; else the task is revealed and nothing returned.
    std::optional<std::filesystem::path> finishedFileOrReveal(const DownloadTaskRecord& task);
    void openWithPlayer(const std::filesystem::path& file, const std::optional<std::string>& mimeType,
                        const MediaPlayerCandidate& player, bool withFallback);
    void showNoPreviewer();

    // The view model's own commands and state these actions use.
    void revealInFinder(const DownloadTaskRecord& task) { viewModel_.revealInFinder(task); }
    std::optional<DownloadTaskRecord> selectedTask() const { return viewModel_.selectedTask(); }
    void cancelAwaitingSourceRefresh() { viewModel_.cancelAwaitingSourceRefresh(); }

    const DesktopServices& desktop_;
    const FetchwellSettings& settings_;
    const FetchwellViewModel::Options& options_;
    const std::shared_ptr<std::atomic<bool>>& alive_;
    // The extension of a file that found no player and is shown in the file manager instead: a
    // file manager that fails then keeps the player's word.
    std::optional<std::string> revealForPlayerless_;
};

}  // namespace fetchwell
