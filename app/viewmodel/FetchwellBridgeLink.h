#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/viewmodel/FetchwellViewModelPart.h"
#include "core/bridge/BridgeWriteRoutes.h"

namespace fetchwell {

// The browser bridge: its routes and probe caches, and the server, bound off the main thread and
// tried again while its port is held, kept for the whole life of the view model. What the browser
// adds or grabs comes to the main thread here. The server stops (stopServing) before the view
// model's worker lanes are drained; the rest goes with this object.
class FetchwellBridgeLink : private FetchwellViewModelPart {
public:
    explicit FetchwellBridgeLink(FetchwellViewModel& viewModel);

    void startBridge();
    void stopServing();
    // Published by the view model.
    bool running() const { return browserBridgeRunning_; }
    std::uint16_t port() const { return browserBridgePort_; }
    // Why the bridge is off after a failed start.
    const std::optional<std::string>& error() const { return browserBridgeError_; }

private:
    void finishBridgeStart(std::optional<std::uint16_t> port, const std::string& failure);
    void handleExternalEnqueue(const DownloadTaskRecord& record, bool saved, bool fromChrome);
    void handleBulkGrab(const std::vector<std::string>& urls, const BridgeBulkGrabSettled& settled);

    // The view model's own commands these hand-overs use.
    std::string placedFileName(const DownloadTaskRecord& task) const { return viewModel_.placedFileName(task); }
    void openDependencySetupSheet(std::optional<TaskID> retryTaskID, bool autoStartInstall) {
        viewModel_.openDependencySetupSheet(retryTaskID, autoStartInstall);
    }
    bool queueWithoutSheet(const std::string& text) { return viewModel_.queueWithoutSheet(text); }
    void openBulkImportSheet(const std::string& prefillText) { viewModel_.openBulkImportSheet(prefillText); }

    DownloadCoordinator& coordinator_;
    const MediaAdapterService& mediaAdapter_;
    const FetchwellViewModel::Options& options_;
    const DesktopServices& desktop_;
    const std::shared_ptr<std::atomic<bool>>& alive_;
    // Published by the view model.
    bool browserBridgeRunning_ = false;
    std::uint16_t browserBridgePort_;
    std::optional<std::string> browserBridgeError_{};

    std::unique_ptr<BridgeRouter> bridgeRouter_;
    std::unique_ptr<BridgeProbeRoutes> bridgeProbeRoutes_;
    std::unique_ptr<BrowserExtensionBridgeServer> browserBridge_;
    std::string lastBridgeFailure_{};
};

}  // namespace fetchwell
