// One enqueue into a folder of 20,000 files, and what a query of the coordinator waits meanwhile:
//   - enqueue: each of 40 enqueues of a new direct link into that folder, one after another;
//   - query: a second thread reads the running count in a loop while the enqueues run; each
//     read waits for the coordinator's lock, so its longest wait is the longest hold in its way.
//
//   enqueue_folder_bench [FOLDER]
//
// Prints "enqueue median_ms=... max_ms=..." and, for the query, its median and the reads that
// waited 1 ms or more (a lock held in their way): how many, their median, their sum and the longest.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/DownloadQueueStore.h"

namespace {

using namespace fetchwell;
using Clock = std::chrono::steady_clock;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double at(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path root =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path() / "enqueue-folder-bench";
    std::filesystem::remove_all(root);
    const std::filesystem::path folder = root / "downloads";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 20'000; ++i) std::ofstream(folder / ("file-" + std::to_string(i) + ".bin"));

    DownloadQueueStore store(root / "state");
    FetchwellSettings settings;
    settings.maxConcurrentDownloads = 0;  // nothing starts: only the enqueue is measured
    settings.enableSmartFolders = false;
    store.saveSettings(settings);
    store.flush();
    DownloadCoordinator::Options options;
    options.removeCachedThumbnail = [](const zanth::ZanthUUID&) {};
    options.prewarmThumbnail = [](const DownloadTaskRecord&) {};
    auto coordinator = std::make_unique<DownloadCoordinator>(store, SegmentedDownloadEngine{}, HLSDownloadEngine{},
                                                             MediaAdapterService{}, options);

    std::atomic<bool> running{true};
    std::vector<double> queryMs;
    std::thread query([&] {
        while (running.load()) {
            const auto start = Clock::now();
            (void)coordinator->runningCount();
            queryMs.push_back(millis(Clock::now() - start));
        }
    });
    std::vector<double> enqueueMs;
    for (int k = 0; k < 40; ++k) {
        EnqueueDownloadRequest request;
        request.urlString = "https://example.com/new-" + std::to_string(k) + ".bin";
        request.baseDestinationDirectory = folder.string();
        const auto start = Clock::now();
        coordinator->enqueue(request);
        enqueueMs.push_back(millis(Clock::now() - start));
    }
    running = false;
    query.join();
    std::printf("files=20000 enqueues=%zu\n", enqueueMs.size());
    std::printf("enqueue median_ms=%.2f max_ms=%.2f\n", at(enqueueMs, 0.5), at(enqueueMs, 1.0));
    std::vector<double> stalls;
    for (const double ms : queryMs) {
        if (ms >= 1.0) stalls.push_back(ms);
    }
    double stalled = 0;
    for (const double ms : stalls) stalled += ms;
    std::printf(
        "query reads=%zu median_us=%.1f over_1ms=%zu over_1ms_median_ms=%.2f total_waited_ms=%.0f max_ms=%.2f\n",
        queryMs.size(), at(queryMs, 0.5) * 1000, stalls.size(), stalls.empty() ? 0.0 : at(stalls, 0.5), stalled,
        at(queryMs, 1.0));
    coordinator.reset();
    std::filesystem::remove_all(root);
    return 0;
}
