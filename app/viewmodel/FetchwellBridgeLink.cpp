// The browser bridge beneath the view model: its routes, its server started off the main thread,
// and what the browser hands over.

#include "app/viewmodel/FetchwellBridgeLink.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/viewmodel/FetchwellIntake.h"
#include "app/viewmodel/FetchwellViewModelWork.h"
#include "core/bridge/BridgeReadRoutes.h"
#include "core/bridge/BridgeWriteRoutes.h"
#include "kit/platform/NumberFormat.h"

namespace fetchwell {

FetchwellBridgeLink::FetchwellBridgeLink(FetchwellViewModel& viewModel)
    : FetchwellViewModelPart(viewModel),
      coordinator_(viewModel.coordinator()),
      mediaAdapter_(mediaAdapter()),
      options_(options()),
      desktop_(desktop()),
      alive_(alive()),
      browserBridgePort_(options_.bridgePort) {}

void FetchwellBridgeLink::stopServing() {
    if (browserBridge_) browserBridge_->stop();
}

void FetchwellBridgeLink::startBridge() {
    bridgeRouter_ = std::make_unique<BridgeRouter>();
    // Read by request threads; set once the listener is up, never through the view model.
    auto boundPort = std::make_shared<std::atomic<std::uint16_t>>(0);
    registerReadRoutes(*bridgeRouter_, BridgeReadRouteContext::forCoordinator(
                                           coordinator_, mediaAdapter_, [boundPort] { return boundPort->load(); }));
    DownloadCoordinator& coordinator = coordinator_;
    bridgeProbeRoutes_ = std::make_unique<BridgeProbeRoutes>(BridgeProbeRoutes::Options{
        mediaAdapter_, StreamManifestInspector{}, [&coordinator] { return coordinator.currentSettings(); }, {}});
    bridgeProbeRoutes_->registerOn(*bridgeRouter_);

    // The hooks run on the bridge's request threads: they only hand a copy to the main thread.
    auto alive = alive_;
    BridgeWriteRouteHooks hooks;
    hooks.onExternalEnqueue = [alive, this](const DownloadTaskRecord& record, bool saved, bool fromChrome) {
        postIfAlive(alive, [this, record, saved, fromChrome] { handleExternalEnqueue(record, saved, fromChrome); });
    };
    hooks.onBulkGrab = [alive, this](const std::vector<std::string>& urls, BridgeBulkGrabSettled settled) {
        // Dropped unanswered when the view model is gone: the request is then told it failed.
        postIfAlive(alive, [this, urls, settled = std::move(settled)] { handleBulkGrab(urls, settled); });
    };
    registerWriteRoutes(*bridgeRouter_, coordinator_, std::move(hooks));
    browserBridge_ = std::make_unique<BrowserExtensionBridgeServer>(bridgeRouter_->handler());

    if (!options_.startBridge) return;
    // Binding may wait on the system; the main thread never does. A held port is tried again
    // until it frees, and each outcome comes back to the main thread.
    BrowserExtensionBridgeServer* server = browserBridge_.get();
    const std::uint16_t port = options_.bridgePort;
    const std::chrono::milliseconds interval = options_.bridgeRetryInterval;
    BridgeListenObserver observer = [alive, this, boundPort](const BridgeListenState& state) {
        if (state.listening) boundPort->store(state.port);
        postIfAlive(alive, [this, state] {
            finishBridgeStart(state.listening ? std::optional<std::uint16_t>(state.port) : std::nullopt, state.failure);
        });
    };
    runJob([server, port, interval, observer] { server->startRetrying(port, interval, observer); }, [] {});
}

void FetchwellBridgeLink::finishBridgeStart(std::optional<std::uint16_t> port, const std::string& failure) {
    if (port) {
        lastBridgeFailure_.clear();
        publish(browserBridgeError_, std::optional<std::string>{}, &FetchwellViewModel::browserBridgeErrorChanged);
        publish(browserBridgeRunning_, true, &FetchwellViewModel::browserBridgeRunningChanged);
        publish(browserBridgePort_, *port, &FetchwellViewModel::browserBridgePortChanged);
        return;
    }
    const std::string address = "127.0.0.1:" + zanth::number::formatInteger(options_.bridgePort);
    const std::string error = "Browser bridge could not start on " + address + ": " + failure;
    // Every retry fails the same way while the port stays held: the log says it once.
    if (error != lastBridgeFailure_) writeLog(error);
    lastBridgeFailure_ = error;
    publish(browserBridgeError_,
            std::optional<std::string>(t(error, "Tarayıcı köprüsü " + address + " üzerinde başlatılamadı: " + failure)),
            &FetchwellViewModel::browserBridgeErrorChanged);
    publish(browserBridgeRunning_, false, &FetchwellViewModel::browserBridgeRunningChanged);
}

void FetchwellBridgeLink::handleExternalEnqueue(const DownloadTaskRecord& record, bool saved, bool fromChrome) {
    viewModel_.setSelectedTaskID(std::optional<TaskID>(record.id));
    const std::string name = placedFileName(record);
    // Chrome is named only when its extension sent the link; zanthdl, curl or another browser's
    // extension get the words of any addition.
    const std::string captured = fromChrome ? t("Captured from Chrome: " + name, "Chrome'dan yakalandı: " + name)
                                            : t("Added to queue: " + name, "Kuyruğa eklendi: " + name);
    if (record.sourceKind != DownloadSourceKind::mediaAdapter || viewModel_.ytDlpAvailable()) {
        showToast(captured + (saved ? std::string() : unsavedNote()), !saved);
        return;
    }
    // The setup sheet says nothing of the disk: a download that is not saved is still told.
    if (!saved) showToast(captured + unsavedNote(), true);
    openDependencySetupSheet(record.id, false);
    desktop_.shell->activate();
}

void FetchwellBridgeLink::handleBulkGrab(const std::vector<std::string>& urls, const BridgeBulkGrabSettled& settled) {
    std::string joined;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += urls[i];
    }
    // Told once the links are kept, with the same note as any addition when they are not; without a
    // sheet each queued link is told by the intake.
    auto shownInSheet = std::make_shared<bool>(false);
    const std::string count = zanth::number::formatInteger(static_cast<std::int64_t>(urls.size()));
    const std::string grabbed = t("Grabbed " + count + " link(s) from Chrome — review & queue!",
                                  "Chrome'dan " + count + " bağlantı yakalandı — seçip kuyruğa ekleyin!");
    auto told = [this, shownInSheet, grabbed, settled](std::vector<std::string> unsaved) {
        if (*shownInSheet) showToast(grabbed + (unsaved.empty() ? std::string() : unsavedNote()), !unsaved.empty());
        if (settled) settled(std::move(unsaved), *shownInSheet);
    };
    // Settled once the links are queued and saved, or held on disk while the sheet shows them.
    FetchwellViewModel::HandOverWatch watch;
    watch.keptForNextStart = [settled] { settled.keptForNextStart(); };
    intake().settleHandOver(
        told,
        [&] {
            if (queueWithoutSheet(joined)) return;
            openBulkImportSheet(joined);
            desktop_.shell->activate();
            *shownInSheet = true;
        },
        std::move(watch));
}

}  // namespace fetchwell
