// Commands on tasks already in the list.

#include <algorithm>

#include "app/viewmodel/FetchwellDesktopActions.h"
#include "app/viewmodel/FetchwellIntake.h"
#include "app/viewmodel/FetchwellTaskCommands.h"
#include "app/viewmodel/FetchwellViewModelWork.h"
#include "core/model/SharedTaskList.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace fs = std::filesystem;

// The base is initialised first, so desktop() can already reach the view model. Both members are
// references: this object owns neither, and both must outlive it.
FetchwellTaskCommands::FetchwellTaskCommands(FetchwellViewModel& viewModel)
    : FetchwellViewModelPart(viewModel), coordinator_(viewModel.coordinator()), desktop_(desktop()) {}

// --- Task commands ------------------------------------------------------------------------------

void FetchwellTaskCommands::pause(const TaskID& taskID) {
    // The job runs on another thread after this method has returned, so it captures the
    // coordinator by reference and taskID by value. Capturing taskID by reference would leave it
    // pointing at an argument that may be gone. The other commands here follow the same pattern.
    DownloadCoordinator& coordinator = coordinator_;
    runOffMain([&coordinator, taskID] { coordinator.pause(taskID); }, [] {});
}

void FetchwellTaskCommands::resume(const TaskID& taskID) {
    DownloadCoordinator& coordinator = coordinator_;
    runOffMain([&coordinator, taskID] { coordinator.resume(taskID); }, [] {});
}

void FetchwellTaskCommands::pauseAll() {
    DownloadCoordinator& coordinator = coordinator_;
    runOffMain([&coordinator] { coordinator.pauseAll(); }, [] {});
}

void FetchwellTaskCommands::resumeAll() {
    DownloadCoordinator& coordinator = coordinator_;
    runOffMain([&coordinator] { coordinator.resumeAll(); }, [] {});
}

void FetchwellTaskCommands::clearCompleted() {
    DownloadCoordinator& coordinator = coordinator_;
    runOffMain([&coordinator] { coordinator.clearCompleted(); }, [] {});
}

void FetchwellTaskCommands::remove(const TaskID& taskID) {
    DownloadCoordinator& coordinator = coordinator_;
    // The last argument is what sets this apart from removeAndTrashFile(): false asks for no move
    // to the Trash. The outcome is dropped, so the user sees no toast.
    runOffMain([&coordinator, taskID] { coordinator.remove(taskID, true, false); }, [] {});
}

void FetchwellTaskCommands::removeAndTrashFile(const TaskID& taskID) {
    DownloadCoordinator& coordinator = coordinator_;
    // The job returns the outcome, and the second function gets it back on the main thread, where
    // showing a toast is allowed.
    runOffMain([&coordinator, taskID] { return coordinator.remove(taskID, true, true); },
               [this](DownloadCoordinator::RemoveOutcome outcome) {
                   // Say only what happened: no Trash claim without a file, nothing for an unknown task.
                   if (outcome.trashedFile) {
                       showToast(t("Removed task and moved file to Trash.",
                                   "Görev kaldırıldı ve dosya Çöp Kutusu'na taşındı."),
                                 false);
                   } else if (outcome.removed) {
                       // Reached when the task left the list but no file went to the Trash. An
                       // outcome with both flags false falls through without a toast.
                       showToast(t("Removed task.", "Görev kaldırıldı."), false);
                   }
               });
}

void FetchwellTaskCommands::moveToTopOfQueue(const TaskID& taskID) {
    DownloadCoordinator& coordinator = coordinator_;
    runOffMain([&coordinator, taskID] { return coordinator.moveToTopOfQueue(taskID); },
               [this](bool moved) {
                   // False means that the coordinator moved nothing, and the command then stays
                   // silent.
                   if (moved) showToast(t("Moved to top of queue.", "Kuyruğun başına taşındı."), false);
               });
}

void FetchwellTaskCommands::redownload(const TaskID& taskID) {
    DownloadCoordinator& coordinator = coordinator_;
    runEnqueue([&coordinator, taskID] { return coordinator.redownload(taskID, SaveWait::later); },
               [this](DownloadCoordinator::EnqueueResult added) {
                   const DownloadTaskRecord& record = added.record();
                   // The selection takes the id from the returned record, not the taskID passed
                   // in, so it lands on the task the coordinator really queued.
                   viewModel_.setSelectedTaskID(std::optional<TaskID>(record.id));
                   const std::string name = placedFileName(record);
                   // A task that was queued but not saved still gets its name shown, with the
                   // unsaved note added and the toast marked as an error. With saved true the note
                   // is an empty string and the toast is a plain one.
                   showToast(t("Re-queued: " + name, "Yeniden kuyruğa alındı: " + name) +
                                 (added.saved ? std::string() : unsavedNote()),
                             !added.saved);
               },
               [this](std::exception_ptr error) { showToast(describeError(error), true); });
}

void FetchwellTaskCommands::refreshDownloadURL(const TaskID& taskID, const std::string& newURLString,
                                               bool resumeImmediately) {
    DownloadCoordinator& coordinator = coordinator_;
    // The sheet is closed in the success handler alone. When the coordinator throws, the error
    // handler shows a toast and leaves the sheet as it is, so the user can correct the link.
    runOffMain([&coordinator, taskID, newURLString,
                resumeImmediately] { return coordinator.refreshDownloadURL(taskID, newURLString, resumeImmediately); },
               [this](DownloadTaskRecord record) {
                   viewModel_.setRefreshURLSheetTask(std::optional<DownloadTaskRecord>{});
                   viewModel_.setSelectedTaskID(std::optional<TaskID>(record.id));
                   // Only a task that goes on with bytes already saved resumes anything.
                   const bool resumesSavedBytes = record.downloadedBytes > 0 &&
                                                  (record.status == DownloadStatus::queued || isActive(record.status));
                   // For example, a queued record with 5,000 bytes saved gets the resuming text,
                   // while the same record with 0 bytes gets the plain one.
                   showToast(resumesSavedBytes
                                 ? t("Download URL refreshed — resuming from saved segments!",
                                     "İndirme bağlantısı yenilendi — kaydedilen parçalardan devam ediliyor!")
                                 : t("Download URL refreshed.", "İndirme bağlantısı yenilendi."),
                             false);
               },
               [this](std::exception_ptr error) { showToast(describeError(error), true); });
}

void FetchwellTaskCommands::verifyExpectedSHA256(const std::string& expected, const TaskID& taskID) {
    // Only white space (no-break spaces too) checks nothing, and a result already stored stays.
    if (zanth::text::trimWhitespaceAndNewlines(expected).empty()) return;
    // The text passed on is the untrimmed one; the trim above serves the blank check alone.
    DownloadCoordinator& coordinator = coordinator_;
    // Reading a large file takes time, so this job carries a stop token: the check can be ended
    // early instead of holding up a quit.
    runJob([&coordinator, expected,
            taskID](std::stop_token stop) { return coordinator.verifyExpectedSHA256(expected, taskID, stop); },
           [this, taskID](std::optional<ChecksumRecord> record) {
               if (!record) {
                   // The task is there, its file is not: no longer named (a later download of its
                   // name took it) or gone from the disk.
                   const SharedTaskList& tasks = viewModel_.tasks();
                   // The list is searched now, after the check has ended, so a task removed in the
                   // meantime is not found and no message appears for it.
                   if (std::any_of(tasks.begin(), tasks.end(), [&](const auto& task) { return task.id == taskID; }))
                       showToast(t("The file is not there to verify.", "Doğrulanacak dosya yerinde yok."), true);
                   return;
               }
               // Name the algorithm the check really used.
               const std::string algorithm(displayName(record->verificationAlgorithm()));
               // Mismatch is the one result shown as an error. A status that is neither verified
               // nor mismatch claims no comparison, just that a digest was computed.
               switch (record->status) {
                   case VerificationStatus::verified:
                       showToast(t(algorithm + " matches perfectly!", algorithm + " doğrulaması birebir eşleşti!"),
                                 false);
                       break;
                   case VerificationStatus::mismatch:
                       showToast(t(algorithm + " mismatch detected!", algorithm + " uyuşmazlığı tespit edildi!"), true);
                       break;
                   default: showToast(t(algorithm + " computed.", algorithm + " hesaplandı."), false); break;
               }
           });
}

void FetchwellTaskCommands::openRefreshURLSheet(const DownloadTaskRecord& task) {
    // The sheet holds a copy of the record as it was on opening. A successful refreshDownloadURL()
    // empties it again.
    viewModel_.setRefreshURLSheetTask(std::optional<DownloadTaskRecord>(task));
}

void FetchwellTaskCommands::copyToClipboard(const std::string& text, const std::string& label) {
    // The toast below names the label, not the text, so the copied value itself is not shown.
    desktop_.clipboard->setPlainText(text);
    showToast(t("Copied " + label, label + " kopyalandı"), false);
}

void FetchwellTaskCommands::revealInFinder(const DownloadTaskRecord& task) {
    // Done before the paths are looked at, so it takes effect whichever of the three outcomes
    // follows.
    desktopActions().forgetPlayerlessReveal();
    // With an error code the file system queries return false on failure instead of throwing. A
    // path that cannot be read is therefore treated like one that is missing, and the code itself
    // is not looked at.
    std::error_code error;
    // The finished file is tried first, then its folder, then a message. A record without a final
    // path, such as an unfinished download, goes straight on to the folder.
    if (task.finalFilePath && fs::exists(*task.finalFilePath, error)) {
        desktop_.workspace->revealFile(*task.finalFilePath);
        return;
    }
    // A folder that is gone cannot be shown by any file manager: say what is missing instead.
    if (!fs::is_directory(task.baseDestinationDirectory, error)) {
        const std::string& folder = task.baseDestinationDirectory;
        showToast(t("Folder no longer exists: " + folder, "Klasör artık yok: " + folder), true);
        return;
    }
    // Reached when the folder exists but the file has no path yet or is no longer there.
    desktop_.workspace->openFolder(task.baseDestinationDirectory);
}

}  // namespace fetchwell
