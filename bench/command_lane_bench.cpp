// How long a user's command takes from the click to the coordinator while the view model's long
// jobs are all busy: a checksum of a large file and 8 media probes held by a stand-in extractor
// that never answers. The command is a pause or a resume of one task, in turn; it has
// reached the coordinator when the task's status has changed there.
//
//   command_lane_bench [FOLDER] [CLICKS]
//
// Prints "command_to_coordinator clicks=<n> p50_ms=<..> p99_ms=<..> max_ms=<..> goal_p99_ms=50".

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/DesktopServices.h"
#include "app/viewmodel/FetchwellViewModel.h"
#include "bench/BenchSupport.h"
#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/DownloadQueueStore.h"
#include "kit/format/ZanthChecksum.h"

namespace {

using namespace fetchwell;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void pumpFor(std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

int linesIn(const fs::path& file) {
    std::ifstream in(file);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "fetchwell-command-lane-bench";
    const int clicks = argc > 2 ? std::atoi(argv[2]) : 400;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    fs::remove_all(folder);
    fs::create_directories(folder);
    bench::useFolderAsHome(folder);
    QCoreApplication app(argc, argv);

    // The stand-in extractor: notes that it started, then waits for a file nobody writes.
    const fs::path tool = folder / "yt-dlp";
    {
        std::ofstream script(tool);
        script << "#!/bin/sh\necho $$ >> '" << (folder / "started").string() << "'\nwhile [ ! -e '"
               << (folder / "release").string() << "' ]; do sleep 0.05; done\nexit 1\n";
    }
    fs::permissions(tool, fs::perms::owner_all);

    // A finished 16 GiB file (sparse) for the checksum: it runs through every click.
    const fs::path big = folder / "big.bin";
    {
        std::ofstream out(big, std::ios::binary);
        out.seekp((16LL << 30) - 1);
        out.put('\0');
    }

    FetchwellSettings settings;
    settings.queues.front().isPaused = true;  // nothing downloads: only the command's path is timed
    settings.defaultDownloadDirectory = (folder / "downloads").string();
    DownloadTaskRecord task;
    task.urlString = "https://example.com/files/a.iso";
    task.fileName = "a.iso";
    task.baseDestinationDirectory = settings.defaultDownloadDirectory;
    task.status = DownloadStatus::queued;
    DownloadTaskRecord finished = task;
    finished.id = zanth::ZanthUUID::random();
    finished.fileName = "big.bin";
    finished.status = DownloadStatus::completed;
    finished.finalFilePath = big.string();
    {
        DownloadQueueStore seed(folder / "state");
        seed.saveSettings(settings);
        seed.saveTasks({task, finished});
        seed.flush();
    }

    DownloadQueueStore store(folder / "state");
    MediaAdapterService adapter([tool] { return std::optional<fs::path>(tool); },
                                [] { return std::optional<fs::path>(); },
                                [] { return std::optional<JSRuntimeInfo>{}; });
    DownloadCoordinator::Options coordinatorOptions;
    coordinatorOptions.removeCachedThumbnail = [](const zanth::ZanthUUID&) {};
    coordinatorOptions.prewarmThumbnail = [](const DownloadTaskRecord&) {};
    DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{}, adapter, coordinatorOptions);

    FetchwellViewModel::Options options;
    options.startBridge = false;
    options.desktop = DesktopServices::headless([] {});
    options.inspectMediaTools = [] { return MediaDependencyStatus{}; };
    options.discoverVideoPlayers = [] { return PlayerList{}; };
    options.log = [](const std::string&) {};
    auto viewModel = std::make_unique<FetchwellViewModel>(coordinator, adapter, options);
    pumpFor(std::chrono::milliseconds(200));

    // The checksum first, so it holds a worker while the probes take the other three.
    viewModel->verifyExpectedSHA256(std::string(64, 'a'), finished.id);
    for (int i = 0; i < 8; ++i) {
        viewModel->probeMedia("https://www.youtube.com/watch?v=held" + std::to_string(i), false, std::nullopt,
                              [](std::optional<MediaMetadataInfo>, std::exception_ptr) {});
    }
    const auto waitStart = Clock::now();
    while (linesIn(folder / "started") < 3 && Clock::now() - waitStart < std::chrono::seconds(30)) {
        pumpFor(std::chrono::milliseconds(10));
    }
    std::printf("busy: a checksum of 16 GiB and %d of 8 stand-in probes running\n", linesIn(folder / "started"));

    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(clicks));
    for (int i = 0; i < clicks; ++i) {
        const bool pausing = i % 2 == 0;
        const DownloadStatus wanted = pausing ? DownloadStatus::paused : DownloadStatus::queued;
        const auto clicked = Clock::now();
        if (pausing) {
            viewModel->pause(task.id);
        } else {
            viewModel->resume(task.id);
        }
        while (coordinator.task(task.id)->status != wanted) {
            if (Clock::now() - clicked > std::chrono::seconds(30)) break;
            std::this_thread::yield();
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - clicked).count());
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    std::sort(latencies.begin(), latencies.end());
    const double p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    std::printf("command_to_coordinator clicks=%d p50_ms=%.3f p99_ms=%.3f max_ms=%.3f goal_p99_ms=50\n", clicks,
                bench::median(latencies), p99, bench::worst(latencies));

    // Quitting stops the probes and the checksum; time how long the view model takes to go.
    const auto quitStart = Clock::now();
    bool prepared = false;
    viewModel->prepareForTermination([&] { prepared = true; });
    while (!prepared) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    viewModel.reset();
    std::printf("quit_with_busy_jobs ms=%.1f\n",
                std::chrono::duration<double, std::milli>(Clock::now() - quitStart).count());
    std::ofstream(folder / "release").put('\n');
    return 0;
}
