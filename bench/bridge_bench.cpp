// The bridge under load: a coordinator holding 1,000 tasks in a private state folder, and the
// bridge server with every route on an ephemeral loopback port. The media extractor is a stand-in
// script that sleeps, so a probe keeps one route busy for as long as a slow tool would.
//
//   bridge_bench [FOLDER] [--tool-seconds N]
//
// Prints "port=<port>" once the server listens, then serves until SIGINT or SIGTERM.
// bench/bridge_run.sh drives it with wrk.

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/bridge/BridgeProbeRoutes.h"
#include "core/bridge/BridgeReadRoutes.h"
#include "core/bridge/BridgeRouter.h"
#include "core/bridge/BridgeWriteRoutes.h"
#include "core/bridge/BrowserExtensionBridgeServer.h"
#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/DownloadQueueStore.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/XdgDirectories.h"

namespace {

using namespace fetchwell;
namespace fs = std::filesystem;

DownloadTaskRecord sampleTask(int i, DownloadStatus status, const fs::path& downloads) {
    DownloadTaskRecord task;
    task.urlString = "https://downloads.example.com/files/archive-" + std::to_string(i) + ".tar.gz";
    task.fileName = "archive-" + std::to_string(i) + ".tar.gz";
    task.baseDestinationDirectory = downloads.string();
    task.status = status;
    task.totalBytes = 1'000'000 + i;
    task.downloadedBytes = i % 2 == 0 ? task.totalBytes : i;
    task.segmentCount = 8;
    task.customHeaders = {{"Referer", "https://example.com/page/" + std::to_string(i)}};
    return task;
}

// 1,000 tasks in mixed states; nothing may start, so only the bridge's own work is measured.
void writeState(const fs::path& folder, const fs::path& downloads) {
    FetchwellState state;
    state.settings.maxConcurrentDownloads = 0;
    state.settings.defaultDownloadDirectory = downloads.string();
    const DownloadStatus statuses[] = {DownloadStatus::completed, DownloadStatus::paused, DownloadStatus::queued,
                                       DownloadStatus::failed};
    for (int i = 0; i < 1'000; ++i) state.tasks.push_back(sampleTask(i, statuses[i % 4], downloads));
    zanth::createPrivateDirectories(folder);
    zanth::writeFileAtomically(folder / "state.json", DownloadQueueStore::encodeStateFile(state));
}

fs::path writeSlowTool(const fs::path& folder, int seconds) {
    const fs::path tool = folder / "yt-dlp";
    zanth::writeFileAtomically(tool, "#!/bin/sh\nexec sleep " + std::to_string(seconds) + "\n");
    ::chmod(tool.c_str(), 0755);
    return tool;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<fs::path> given;
    int toolSeconds = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tool-seconds" && i + 1 < argc) {
            toolSeconds = std::atoi(argv[++i]);
        } else {
            given = fs::path(arg);
        }
    }
    const fs::path root = given ? *given : zanth::xdg::makePrivateTemporaryDirectory("fetchwell-bridge-bench-");

    // Signals are taken by sigwait below; every thread started from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const fs::path downloads = root / "downloads";
    fs::create_directories(downloads);
    writeState(root / "state", downloads);
    const fs::path tool = writeSlowTool(root, toolSeconds);

    {
        DownloadQueueStore store(root / "state");
        DownloadCoordinator::Options options;
        options.removeCachedThumbnail = [](const zanth::ZanthUUID&) {};
        options.prewarmThumbnail = [](const DownloadTaskRecord&) {};
        DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{}, MediaAdapterService{},
                                        options);
        const MediaAdapterService adapter([tool] { return std::optional<fs::path>(tool); },
                                          [] { return std::optional<fs::path>(); },
                                          [] { return std::optional<JSRuntimeInfo>(); });

        BridgeRouter router;
        std::unique_ptr<BrowserExtensionBridgeServer> server;
        registerReadRoutes(router, BridgeReadRouteContext::forCoordinator(coordinator, adapter,
                                                                          [&server] { return server->activePort(); }));
        BridgeProbeRoutes probes(BridgeProbeRoutes::Options{adapter, StreamManifestInspector{},
                                                            [&coordinator] { return coordinator.currentSettings(); }});
        probes.registerOn(router);
        registerWriteRoutes(router, coordinator);

        server = std::make_unique<BrowserExtensionBridgeServer>(router.handler());
        const std::uint16_t port = server->start(0);
        std::printf("port=%u tasks=%zu\n", static_cast<unsigned>(port), coordinator.currentTasks().size());
        std::fflush(stdout);

        int received = 0;
        sigwait(&stopSignals, &received);
        server->stop();
        server.reset();
    }
    if (!given) {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    return 0;
}
