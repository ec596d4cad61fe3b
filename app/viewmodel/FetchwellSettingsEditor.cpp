// The settings the screens change, handed to the coordinator one save at a time, and the
// schedule timer that reads them.

#include "app/viewmodel/FetchwellSettingsEditor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/viewmodel/FetchwellViewModelWork.h"
#include "core/model/WallClockCalendar.h"
#include "kit/platform/NumberFormat.h"

namespace fetchwell {

// The newest save waiting for the coordinator, and the lock that lets only one save through at a
// time: whichever job runs takes the newest copy, so an older copy can never land last.
struct FetchwellViewModel::PendingSettings {
    std::mutex slotMutex;
    std::optional<FetchwellSettings> newest;
    std::mutex applyMutex;
    // Main thread only: the number of the latest save.
    std::uint64_t latestSave = 0;
};

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// value × unit as bytes, dropping the fraction; the largest count for a product beyond int64.
std::int64_t bytesFromUnits(double value, double unit) {
    const double bytes = value * unit;
    if (!(bytes < 9'223'372'036'854'775'808.0)) return kInt64Max;  // 2^63, also for infinity
    return static_cast<std::int64_t>(bytes);
}

}  // namespace

FetchwellSettingsEditor::FetchwellSettingsEditor(FetchwellViewModel& viewModel)
    : FetchwellViewModelPart(viewModel),
      coordinator_(viewModel.coordinator()),
      options_(options()),
      desktop_(desktop()) {}

void FetchwellSettingsEditor::showStoredSettings(FetchwellSettings settings) {
    publish(settings_, std::move(settings), &FetchwellViewModel::settingsChanged);
}

// --- Settings -----------------------------------------------------------------------------------

void FetchwellViewModel::applyPendingSettings(DownloadCoordinator& coordinator, PendingSettings& pending) {
    std::lock_guard apply(pending.applyMutex);
    std::optional<FetchwellSettings> newest;
    {
        std::lock_guard lock(pending.slotMutex);
        newest = std::exchange(pending.newest, std::nullopt);
    }
    // Without a copy, an earlier job already handed this one over.
    if (newest) coordinator.updateUserSettings(std::move(*newest));
}

void FetchwellSettingsEditor::saveSettings(FetchwellSettings settings) {
    publish(settings_, settings, &FetchwellViewModel::settingsChanged);
    configureClipboardWatcher(settings_.watchClipboardForURLs);
    configureSubscriptionWatcher();
    syncActiveResourceGuards();

    if (!pendingSettings_) pendingSettings_ = std::make_shared<PendingSettings>();
    const std::uint64_t save = ++pendingSettings_->latestSave;
    {
        std::lock_guard lock(pendingSettings_->slotMutex);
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
                publish(settings_, std::move(kept), &FetchwellViewModel::settingsChanged);
            }
        });
}

void FetchwellSettingsEditor::setGlobalSpeedLimitMBps(std::optional<double> megabytesPerSecond) {
    FetchwellSettings settings = settings_;
    settings.globalSpeedLimitBytesPerSec = std::nullopt;
    if (megabytesPerSecond && *megabytesPerSecond > 0) {
        const std::int64_t bytes = bytesFromUnits(*megabytesPerSecond, 1'000'000.0);
        // Less than one byte a second is no cap at all.
        if (bytes > 0) settings.globalSpeedLimitBytesPerSec = bytes;
    }
    saveSettings(std::move(settings));
}

void FetchwellSettingsEditor::setDefaultSegmentCount(int count) {
    const int clamped = std::clamp(count, 1, FetchwellSettings::maxParallelSegments);
    FetchwellSettings settings = settings_;
    settings.defaultSegmentCount = clamped;
    saveSettings(std::move(settings));
    const std::string n = zanth::number::formatInteger(clamped);
    showToast(t("Parallel segments set to " + n + "× (HTTP, HLS & yt-dlp)",
                "Paralel parça sayısı " + n + "× olarak ayarlandı (HTTP, HLS & yt-dlp)"),
              false);
}

void FetchwellSettingsEditor::setMinimumSplitSizeMB(std::int64_t megabytes) {
    constexpr std::int64_t kMebibyte = 1'048'576;
    const std::int64_t n = std::max<std::int64_t>(megabytes, 1);
    FetchwellSettings settings = settings_;
    settings.minimumSplitSizeBytes = n > kInt64Max / kMebibyte ? kInt64Max : n * kMebibyte;
    saveSettings(std::move(settings));
    const std::string text = zanth::number::formatInteger(n);
    showToast(t("Files smaller than " + text + " MB will download in single stream (1×)",
                text + " MB altındaki küçük dosyalarda parçalama kapalı (1× tek akış)"),
              false);
}

void FetchwellSettingsEditor::chooseDefaultDownloadFolder() {
    const std::optional<std::string> chosen = desktop_.folderChooser->chooseFolder(
        settings_.defaultDownloadDirectory, t("Choose Default Download Folder", "Varsayılan İndirme Klasörünü Seç"));
    if (!chosen || chosen->empty()) return;
    // The settings as they are now that the chooser has closed.
    FetchwellSettings settings = settings_;
    settings.defaultDownloadDirectory = *chosen;
    saveSettings(std::move(settings));
}

// --- Schedule timer -------------------------------------------------------------------------------

void FetchwellSettingsEditor::startScheduleTimer() {
    scheduleTimer_ = std::make_unique<QTimer>();
    scheduleTimer_->setInterval(options_.scheduleInterval);
    QObject::connect(scheduleTimer_.get(), &QTimer::timeout, &viewModel_, [this] {
        DownloadCoordinator& coordinator = coordinator_;
        const Clock::time_point at = now();
        runOffMain([&coordinator, at, calendar = options_.calendar] { coordinator.evaluateScheduleTick(at, calendar); },
                   [] {});
    });
    scheduleTimer_->start();
}

}  // namespace fetchwell
