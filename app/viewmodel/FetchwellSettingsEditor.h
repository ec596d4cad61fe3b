#pragma once

#include <QTimer>

#include <cstdint>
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

// The settings the screens save: published at once, handed to the coordinator off the main
// thread one save at a time with the newest last, and the schedule timer that reads them.
// Main thread.
class FetchwellSettingsEditor : private FetchwellViewModelPart {
public:
    explicit FetchwellSettingsEditor(FetchwellViewModel& viewModel);

    void saveSettings(FetchwellSettings settings);
    void setGlobalSpeedLimitMBps(std::optional<double> megabytesPerSecond);
    void setDefaultSegmentCount(int count);
    void setMinimumSplitSizeMB(std::int64_t megabytes);
    void chooseDefaultDownloadFolder();

    void startScheduleTimer();
    bool isScheduleTimerRunning() const { return scheduleTimer_ != nullptr; }

    // Published by the view model.
    const FetchwellSettings& settings() const { return settings_; }
    // What the coordinator holds, shown as it is; nothing is saved.
    void showStoredSettings(FetchwellSettings settings);
    // The save on its way to the coordinator, which a command that names a queue hands over first.
    const std::shared_ptr<PendingSettings>& pendingSettings() const { return pendingSettings_; }

private:
    // The watchers and guards a save re-arms.
    void configureSubscriptionWatcher() { viewModel_.configureSubscriptionWatcher(); }

    DownloadCoordinator& coordinator_;
    const FetchwellViewModel::Options& options_;
    const DesktopServices& desktop_;
    // Published by the view model.
    FetchwellSettings settings_{};
    std::shared_ptr<PendingSettings> pendingSettings_;

    std::unique_ptr<QTimer> scheduleTimer_;
};

}  // namespace fetchwell
