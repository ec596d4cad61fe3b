#pragma once

#include <optional>
#include <string>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/viewmodel/FetchwellViewModelPart.h"

namespace fetchwell {

// Commands on tasks already in the list: pause and resume, removal, re-queueing, a fresh link,
// the digest check, copying and revealing. Main thread; the coordinator calls run on the
// view model's command lane.
class FetchwellTaskCommands : private FetchwellViewModelPart {
public:
    using TaskID = FetchwellViewModel::TaskID;

    explicit FetchwellTaskCommands(FetchwellViewModel& viewModel);

    void pause(const TaskID& taskID);
    void resume(const TaskID& taskID);
    void pauseAll();
    void resumeAll();
    void clearCompleted();
    void remove(const TaskID& taskID);
    void removeAndTrashFile(const TaskID& taskID);
    void moveToTopOfQueue(const TaskID& taskID);
    void redownload(const TaskID& taskID);
    void refreshDownloadURL(const TaskID& taskID, const std::string& newURLString, bool resumeImmediately);
    void verifyExpectedSHA256(const std::string& expected, const TaskID& taskID);
    void openRefreshURLSheet(const DownloadTaskRecord& task);
    void copyToClipboard(const std::string& text, const std::string& label);
    void revealInFinder(const DownloadTaskRecord& task);

private:
    // The view model's own commands these use.
    std::string placedFileName(const DownloadTaskRecord& task) const { return viewModel_.placedFileName(task); }

    DownloadCoordinator& coordinator_;
    const DesktopServices& desktop_;
};

}  // namespace fetchwell
