#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/viewmodel/FetchwellViewModel.h"
#include "kit/platform/NumberFormat.h"

namespace fetchwell {

// What every collaborator of the view model reaches it through: each part holds the published
// state it writes and announces it with `publish`, asks the view model or the part that holds
// anything else, hands work to the worker lanes and reports outcomes as toasts. A part lives
// and dies with its view model, on the main thread. The lane templates need
// FetchwellViewModelWork.h where they are used.
class FetchwellViewModelPart {
public:
    FetchwellViewModelPart(const FetchwellViewModelPart&) = delete;
    FetchwellViewModelPart& operator=(const FetchwellViewModelPart&) = delete;

protected:
    using TaskID = FetchwellViewModel::TaskID;
    using Clock = FetchwellViewModel::Clock;
    using PendingSettings = FetchwellViewModel::PendingSettings;
    using ProbeSheet = FetchwellViewModel::ProbeSheet;
    using SaveWait = DownloadCoordinator::SaveWait;

    explicit FetchwellViewModelPart(FetchwellViewModel& viewModel) : viewModel_(viewModel) {}
    ~FetchwellViewModelPart() = default;

    template <typename T, typename Signal>
    void publish(T& field, T value, Signal changed) {
        viewModel_.publish(field, std::move(value), changed);
    }
    template <typename Work, typename Then>
    void runOffMain(Work work, Then then, std::function<void(std::exception_ptr)> failed = {}) {
        viewModel_.runOffMain(std::move(work), std::move(then), std::move(failed));
    }
    template <typename Work, typename Then>
    void runJob(Work work, Then then, std::function<void(std::exception_ptr)> failed = {}) {
        viewModel_.runJob(std::move(work), std::move(then), std::move(failed));
    }
    template <typename Add, typename Then>
    void runEnqueue(Add add, Then then, std::function<void(std::exception_ptr)> failed = {}) {
        viewModel_.runEnqueue(std::move(add), std::move(then), std::move(failed));
    }
    template <typename Add, typename Then>
    void runListEnqueue(Add add, Then then, std::function<void(std::exception_ptr)> failed = {}) {
        viewModel_.runListEnqueue(std::move(add), std::move(then), std::move(failed));
    }
    template <typename Work, typename Then>
    void runHeldLinksWrite(Work work, Then then, std::function<void(std::exception_ptr)> failed = {}) {
        viewModel_.runHeldLinksWrite(std::move(work), std::move(then), std::move(failed));
    }
    void postToMain(std::function<void()> work) { viewModel_.postToMain(std::move(work)); }
    static void postIfAlive(const std::shared_ptr<std::atomic<bool>>& alive, std::function<void()> work) {
        FetchwellViewModel::postIfAlive(alive, std::move(work));
    }
    static void applyPendingSettings(DownloadCoordinator& coordinator, PendingSettings& pending) {
        FetchwellViewModel::applyPendingSettings(coordinator, pending);
    }
    void saveSettings(FetchwellSettings settings) { viewModel_.saveSettings(std::move(settings)); }
    void showToast(const std::string& text, bool isError) { viewModel_.showToast(text, isError); }
    std::string t(std::string_view en, std::string_view tr) const { return viewModel_.t(en, tr); }
    // Said after an addition the state file could not hold: it runs, from memory only.
    std::string unsavedNote() const { return t(" — not saved to disk", " — diske kaydedilmedi"); }
    std::string describeError(const std::exception_ptr& error) const { return viewModel_.describeError(error); }
    void writeLog(const std::string& line) const { viewModel_.writeLog(line); }
    Clock::time_point now() const { return viewModel_.now(); }
    static std::string countText(std::int64_t n) { return zanth::number::formatInteger(n); }

    // What the view model holds and lends to every part.
    const FetchwellViewModel::Options& options() const { return viewModel_.options_; }
    const DesktopServices& desktop() const { return viewModel_.desktop_; }
    const MediaAdapterService& mediaAdapter() const { return viewModel_.mediaAdapter_; }
    const std::shared_ptr<std::atomic<bool>>& alive() const { return viewModel_.alive_; }
    // The view model's own steps.
    void setSelectedFilter(FetchSidebarFilter value) { viewModel_.setSelectedFilter(std::move(value)); }
    void syncActiveResourceGuards() { viewModel_.syncActiveResourceGuards(); }
    void configureClipboardWatcher(bool enabled) { viewModel_.configureClipboardWatcher(enabled); }
    void showSourcePageFailure(const DownloadTaskRecord& task, WorkspaceFailure failure) {
        viewModel_.showSourcePageFailure(task, failure);
    }
    // The parts others ask for what they hold.
    FetchwellIntake& intake() const { return *viewModel_.intake_; }
    FetchwellDesktopActions& desktopActions() const { return *viewModel_.desktopActions_; }
    FetchwellSettingsEditor& settingsEditor() const { return *viewModel_.settingsEditor_; }

    FetchwellViewModel& viewModel_;
};

}  // namespace fetchwell
