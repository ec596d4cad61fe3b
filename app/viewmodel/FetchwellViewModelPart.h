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

// What every collaborator of the view model reaches it through: its published state is written
// with `publish`, work goes to its worker lanes, outcomes come back as its toasts. A part lives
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
    std::string describeError(const std::exception_ptr& error) const { return viewModel_.describeError(error); }
    void writeLog(const std::string& line) const { viewModel_.writeLog(line); }
    Clock::time_point now() const { return viewModel_.now(); }
    static std::string countText(std::int64_t n) { return zanth::number::formatInteger(n); }

    FetchwellViewModel& viewModel_;
};

}  // namespace fetchwell
