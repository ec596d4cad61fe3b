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

namespace fetchwell {

// The settings the screens save: published at once, handed to the coordinator off the main
// thread one save at a time with the newest last, and the schedule timer that reads them.
// Main thread.
class FetchwellSettingsEditor {
public:
    explicit FetchwellSettingsEditor(FetchwellViewModel& viewModel);
    FetchwellSettingsEditor(const FetchwellSettingsEditor&) = delete;
    FetchwellSettingsEditor& operator=(const FetchwellSettingsEditor&) = delete;

    void saveSettings(FetchwellSettings settings);
    void setGlobalSpeedLimitMBps(std::optional<double> megabytesPerSecond);
    void setDefaultSegmentCount(int count);
    void setMinimumSplitSizeMB(std::int64_t megabytes);
    void chooseDefaultDownloadFolder();

    void startScheduleTimer();
    bool isScheduleTimerRunning() const { return scheduleTimer_ != nullptr; }

private:
    using Clock = FetchwellViewModel::Clock;
    using PendingSettings = FetchwellViewModel::PendingSettings;

    // The view model's own services these actions use.
    template <typename T, typename Signal>
    void publish(T& field, T value, Signal changed) {
        viewModel_.publish(field, std::move(value), changed);
    }
    template <typename Work, typename Then>
    void runOffMain(Work work, Then then, std::function<void(std::exception_ptr)> failed = {}) {
        viewModel_.runOffMain(std::move(work), std::move(then), std::move(failed));
    }
    static void applyPendingSettings(DownloadCoordinator& coordinator, PendingSettings& pending) {
        FetchwellViewModel::applyPendingSettings(coordinator, pending);
    }
    void configureClipboardWatcher(bool enabled) { viewModel_.configureClipboardWatcher(enabled); }
    void configureSubscriptionWatcher() { viewModel_.configureSubscriptionWatcher(); }
    void syncActiveResourceGuards() { viewModel_.syncActiveResourceGuards(); }
    void showToast(const std::string& text, bool isError) { viewModel_.showToast(text, isError); }
    std::string t(std::string_view en, std::string_view tr) const { return viewModel_.t(en, tr); }
    Clock::time_point now() const { return viewModel_.now(); }

    FetchwellViewModel& viewModel_;
    DownloadCoordinator& coordinator_;
    const FetchwellViewModel::Options& options_;
    const DesktopServices& desktop_;
    // Published by the view model.
    FetchwellSettings& settings_;
    std::shared_ptr<PendingSettings>& pendingSettings_;

    std::unique_ptr<QTimer> scheduleTimer_;
};

}  // namespace fetchwell
