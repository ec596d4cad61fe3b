// Commands on tasks already in the list, the settings setters and the schedule timer.

#include <cmath>
#include <limits>
#include <mutex>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/viewmodel/FetchwellViewModelWork.h"
#include "core/model/WallClockCalendar.h"
#include "kit/platform/NumberFormat.h"

namespace fetchwell {

namespace fs = std::filesystem;

// The newest save waiting for the coordinator, and the lock that lets only one save through at a
// time: whichever job runs takes the newest copy, so an older copy can never land last.
struct FetchwellViewModel::PendingSettings {
    // Guards only the slot below and is held just long enough to swap or store a value, so a save
    // on the main thread doesn't wait for a coordinator update to finish.
    std::mutex slotMutex;
    std::optional<FetchwellSettings> newest;
    // Held through the whole coordinator update and taken before slotMutex. Keep that order
    // wherever both are needed.
    std::mutex applyMutex;
    // Main thread only: the number of the latest save.
    std::uint64_t latestSave = 0;
};

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// value × unit as bytes, dropping the fraction; the largest count for a product beyond int64.
std::int64_t bytesFromUnits(double value, double unit) {
    const double bytes = value * unit;
    // Written as a negated "less than" so that a NaN lands here too, since every comparison with
    // NaN is false. The cast below is undefined for values that int64 can't hold, so the test has
    // to come first.
    if (!(bytes < 9'223'372'036'854'775'808.0)) return kInt64Max;  // 2^63, also for infinity
    // 2.5 with a unit of 1,000,000 gives 2,500,000, while 0.0000005 gives 0.5 and so 0.
    return static_cast<std::int64_t>(bytes);
}

}  // namespace

// --- Task commands ------------------------------------------------------------------------------

void FetchwellViewModel::pause(const TaskID& taskID) {
    // The job captures this local reference and not the view model, so the work itself touches no
    // view model state. The id is captured by value because the caller's may be gone when the job
    // runs.
    DownloadCoordinator& coordinator = coordinator_;
    runOffMain([&coordinator, taskID] { coordinator.pause(taskID); }, [] {});
}

void FetchwellViewModel::resume(const TaskID& taskID) {
    DownloadCoordinator& coordinator = coordinator_;
    runOffMain([&coordinator, taskID] { coordinator.resume(taskID); }, [] {});
}

void FetchwellViewModel::pauseAll() {
    DownloadCoordinator& coordinator = coordinator_;
    runOffMain([&coordinator] { coordinator.pauseAll(); }, [] {});
}

void FetchwellViewModel::resumeAll() {
    DownloadCoordinator& coordinator = coordinator_;
    runOffMain([&coordinator] { coordinator.resumeAll(); }, [] {});
}

void FetchwellViewModel::clearCompleted() {
    DownloadCoordinator& coordinator = coordinator_;
    runOffMain([&coordinator] { coordinator.clearCompleted(); }, [] {});
}

void FetchwellViewModel::remove(const TaskID& taskID) {
    DownloadCoordinator& coordinator = coordinator_;
    // The last flag is what sets this apart from removeAndTrashFile(), which passes true there and
    // reports the outcome in a toast.
    runOffMain([&coordinator, taskID] { coordinator.remove(taskID, true, false); }, [] {});
}

void FetchwellViewModel::removeAndTrashFile(const TaskID& taskID) {
    DownloadCoordinator& coordinator = coordinator_;
    runOffMain([&coordinator, taskID] { return coordinator.remove(taskID, true, true); },
               [this](DownloadCoordinator::RemoveOutcome outcome) {
                   // Say only what happened: no Trash claim without a file, nothing for an unknown task.
                   if (outcome.trashedFile) {
                       showToast(t("Removed task and moved file to Trash.",
                                   "Görev kaldırıldı ve dosya Çöp Kutusu'na taşındı."),
                                 false);
                   } else if (outcome.removed) {
                       showToast(t("Removed task.", "Görev kaldırıldı."), false);
                   }
               });
}

void FetchwellViewModel::moveToTopOfQueue(const TaskID& taskID) {
    DownloadCoordinator& coordinator = coordinator_;
    runOffMain([&coordinator, taskID] { return coordinator.moveToTopOfQueue(taskID); },
               [this](bool moved) {
                   if (moved) showToast(t("Moved to top of queue.", "Kuyruğun başına taşındı."), false);
               });
}

void FetchwellViewModel::redownload(const TaskID& taskID) {
    DownloadCoordinator& coordinator = coordinator_;
    runOffMain([&coordinator, taskID] { return coordinator.redownload(taskID); },
               [this](DownloadTaskRecord record) {
                   // The selection follows the id in the returned record, not the id that was
                   // passed in.
                   publish(selectedTaskID_, std::optional<TaskID>(record.id),
                           &FetchwellViewModel::selectedTaskIDChanged);
                   const std::string name = placedFileName(record);
                   showToast(t("Re-queued: " + name, "Yeniden kuyruğa alındı: " + name), false);
               },
               [this](std::exception_ptr error) { showToast(describeError(error), true); });
}

void FetchwellViewModel::refreshDownloadURL(const TaskID& taskID, const std::string& newURLString,
                                            bool resumeImmediately) {
    DownloadCoordinator& coordinator = coordinator_;
    runOffMain(
        [&coordinator, taskID, newURLString, resumeImmediately] {
            return coordinator.refreshDownloadURL(taskID, newURLString, resumeImmediately);
        },
        [this](DownloadTaskRecord record) {
            // Clearing the sheet's task happens only on success. After an error it stays as it was
            // and just the toast appears, so the user can try another link.
            publish(refreshURLSheetTask_, std::optional<DownloadTaskRecord>{},
                    &FetchwellViewModel::refreshURLSheetTaskChanged);
            publish(selectedTaskID_, std::optional<TaskID>(record.id), &FetchwellViewModel::selectedTaskIDChanged);
            // Only a task that goes on with bytes already saved resumes anything.
            const bool resumesSavedBytes =
                record.downloadedBytes > 0 && (record.status == DownloadStatus::queued || isActive(record.status));
            // A queued task with 5,000 bytes saved gets the first message; a queued one with 0
            // bytes gets the plain one.
            showToast(resumesSavedBytes ? t("Download URL refreshed — resuming from saved segments!",
                                            "İndirme bağlantısı yenilendi — kaydedilen parçalardan devam ediliyor!")
                                        : t("Download URL refreshed.", "İndirme bağlantısı yenilendi."),
                      false);
        },
        [this](std::exception_ptr error) { showToast(describeError(error), true); });
}

void FetchwellViewModel::verifyExpectedSHA256(const std::string& expected, const TaskID& taskID) {
    DownloadCoordinator& coordinator = coordinator_;
    // This goes through runJob, which hands the work a stop token, and the token is passed on so
    // that the check can be told to stop.
    runJob([&coordinator, expected,
            taskID](std::stop_token stop) { return coordinator.verifyExpectedSHA256(expected, taskID, stop); },
           [this](std::optional<ChecksumRecord> record) {
               // Without a record there is no result to report, so no toast is shown.
               if (!record) return;
               // Name the algorithm the check really used.
               const std::string algorithm(displayName(record->verificationAlgorithm()));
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

void FetchwellViewModel::openRefreshURLSheet(const DownloadTaskRecord& task) {
    // A copy of the record is published, so the sheet keeps the task as it was when opened.
    // refreshDownloadURL() empties it again on success.
    publish(refreshURLSheetTask_, std::optional<DownloadTaskRecord>(task),
            &FetchwellViewModel::refreshURLSheetTaskChanged);
}

void FetchwellViewModel::copyToClipboard(const std::string& text, const std::string& label) {
    // Our own copy is not a link the user found: the clipboard watcher passes over it.
    ownClipboardText_ = text;
    // Comes after the note of our own text, so that text is already in place when the clipboard
    // changes.
    desktop_.clipboard->setPlainText(text);
    showToast(t("Copied " + label, label + " kopyalandı"), false);
}

void FetchwellViewModel::revealInFinder(const DownloadTaskRecord& task) {
    revealForPlayerless_.reset();
    std::error_code error;
    // The error_code overload doesn't throw on a file system error. It returns false then, and the
    // folder is opened as if the file were missing.
    if (task.finalFilePath && fs::exists(*task.finalFilePath, error)) {
        desktop_.workspace->revealFile(*task.finalFilePath);
        return;
    }
    desktop_.workspace->openFolder(task.baseDestinationDirectory);
}

// --- Settings -----------------------------------------------------------------------------------

void FetchwellViewModel::applyPendingSettings(DownloadCoordinator& coordinator, PendingSettings& pending) {
    // Without this lock, one job could take copy 1 and stall while another takes and applies copy
    // 2; the first would then put copy 1 on top.
    std::lock_guard apply(pending.applyMutex);
    std::optional<FetchwellSettings> newest;
    {
        std::lock_guard lock(pending.slotMutex);
        // The exchange really empties the slot. A plain move would leave the optional engaged with
        // a moved-from value, and the next job would apply that.
        newest = std::exchange(pending.newest, std::nullopt);
    }
    // Without a copy, an earlier job already handed this one over.
    if (newest) coordinator.updateUserSettings(std::move(*newest));
}

void FetchwellViewModel::saveSettings(FetchwellSettings settings) {
    // Published from a copy, since the original is still needed for the slot further down. The
    // calls that follow read settings_, so this has to come first.
    publish(settings_, settings, &FetchwellViewModel::settingsChanged);
    configureClipboardWatcher(settings_.watchClipboardForURLs);
    configureSubscriptionWatcher();
    syncActiveResourceGuards();

    // Shared ownership lets each job keep the slot alive for itself, even if the view model lets
    // go of it first.
    if (!pendingSettings_) pendingSettings_ = std::make_shared<PendingSettings>();
    const std::uint64_t save = ++pendingSettings_->latestSave;
    {
        std::lock_guard lock(pendingSettings_->slotMutex);
        // Overwrites a copy that is still waiting. With three quick saves, the first job to run
        // may take the third copy, and the later jobs then find the slot empty.
        pendingSettings_->newest = std::move(settings);
    }
    DownloadCoordinator& coordinator = coordinator_;
    runOffMain(
        [&coordinator, pending = pendingSettings_] {
            applyPendingSettings(coordinator, *pending);
            return coordinator.currentSettings();
        },
        [this, save](FetchwellSettings kept) {
            // The coordinator kept its own fields (a queue's paused flag, subscription records)
            // over a stale copy; show what it holds, unless a newer save is on its way.
            if (save == pendingSettings_->latestSave && !(kept == settings_)) {
                // Publishes directly instead of calling saveSettings(), so showing the
                // coordinator's answer doesn't start another save.
                publish(settings_, std::move(kept), &FetchwellViewModel::settingsChanged);
            }
        });
}

void FetchwellViewModel::setGlobalSpeedLimitMBps(std::optional<double> megabytesPerSecond) {
    FetchwellSettings settings = settings_;
    // Cleared first, so an empty, zero or negative value leaves no cap without a branch of its
    // own.
    settings.globalSpeedLimitBytesPerSec = std::nullopt;
    if (megabytesPerSecond && *megabytesPerSecond > 0) {
        // A megabyte is 1,000,000 bytes here, so 2.5 becomes 2,500,000; setMinimumSplitSizeMB()
        // counts in units of 1,048,576 instead.
        const std::int64_t bytes = bytesFromUnits(*megabytesPerSecond, 1'000'000.0);
        // Less than one byte a second is no cap at all.
        if (bytes > 0) settings.globalSpeedLimitBytesPerSec = bytes;
    }
    saveSettings(std::move(settings));
}

void FetchwellViewModel::setDefaultSegmentCount(int count) {
    // Values outside the range are pulled to its nearest end, so 0 becomes 1. The toast shows this
    // number and not the one asked for.
    const int clamped = std::clamp(count, 1, FetchwellSettings::maxParallelSegments);
    FetchwellSettings settings = settings_;
    settings.defaultSegmentCount = clamped;
    saveSettings(std::move(settings));
    const std::string n = zanth::number::formatInteger(clamped);
    showToast(t("Parallel segments set to " + n + "× (HTTP, HLS & yt-dlp)",
                "Paralel parça sayısı " + n + "× olarak ayarlandı (HTTP, HLS & yt-dlp)"),
              false);
}

void FetchwellViewModel::setMinimumSplitSizeMB(std::int64_t megabytes) {
    constexpr std::int64_t kMebibyte = 1'048'576;
    const std::int64_t n = std::max<std::int64_t>(megabytes, 1);
    FetchwellSettings settings = settings_;
    // Dividing the limit first avoids an overflow in the product. 10 gives 10,485,760, and
    // anything above 8,796,093,022,207 gets the largest int64.
    settings.minimumSplitSizeBytes = n > kInt64Max / kMebibyte ? kInt64Max : n * kMebibyte;
    saveSettings(std::move(settings));
    const std::string text = zanth::number::formatInteger(n);
    showToast(t("Files smaller than " + text + " MB will download in single stream (1×)",
                text + " MB altındaki küçük dosyalarda parçalama kapalı (1× tek akış)"),
              false);
}

void FetchwellViewModel::chooseDefaultDownloadFolder() {
    const std::optional<std::string> chosen = desktop_.folderChooser->chooseFolder(
        settings_.defaultDownloadDirectory, t("Choose Default Download Folder", "Varsayılan İndirme Klasörünü Seç"));
    // A cancelled chooser or an empty path leaves the settings alone and starts no save.
    if (!chosen || chosen->empty()) return;
    // The settings as they are now that the chooser has closed.
    FetchwellSettings settings = settings_;
    settings.defaultDownloadDirectory = *chosen;
    saveSettings(std::move(settings));
}

// --- Schedule timer -------------------------------------------------------------------------------

void FetchwellViewModel::startScheduleTimer() {
    // A second call replaces the timer; the old one is destroyed and its connection ends with it.
    scheduleTimer_ = std::make_unique<QTimer>();
    scheduleTimer_->setInterval(options_.scheduleInterval);
    connect(scheduleTimer_.get(), &QTimer::timeout, this, [this] {
        DownloadCoordinator& coordinator = coordinator_;
        // Read when the timer fires and not inside the job, so a job that starts late still judges
        // the schedule by the moment of its tick.
        const Clock::time_point at = now();
        runOffMain([&coordinator, at, calendar = options_.calendar] { coordinator.evaluateScheduleTick(at, calendar); },
                   [] {});
    });
    scheduleTimer_->start();
}

}  // namespace fetchwell
