// The coordinator's costs over a long list, in a private folder: a state file of TASKS downloads
// (mostly finished, some paused, queued and failed), then
//   - start-up: the store reads the file, the coordinator is made, its list observer has the list
//     and the first schedule evaluation has run (what the bridge and the window wait for);
//   - one add: an enqueue returns (its task is in the file) and the observer has it;
//   - a pause and a resume of a queued task, until the observer has the change; then until the
//     file holds it.
// Each operation is timed 15 times; the median and the worst are printed. Nothing starts (the
// main queue is paused), so only the list's own work is measured.
//
//   scale_bench TASKS FOLDER [finished|unfinished]
//
// "unfinished" keeps no completed entry in the list (their files are looked at on start-up).
// Prints one line per figure: "<name> tasks=<n> median_ms=<m> worst_ms=<w>".

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/DownloadQueueStore.h"
#include "core/model/DownloadQueueProfile.h"
#include "kit/platform/FileIO.h"

namespace {

using namespace fetchwell;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 15;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* name, std::size_t tasks, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    std::printf("%-22s tasks=%zu median_ms=%.3f worst_ms=%.3f\n", name, tasks, samples[samples.size() / 2],
                samples.back());
}

DownloadTaskRecord sampleTask(std::size_t i, DownloadStatus status, const std::filesystem::path& folder) {
    DownloadTaskRecord task;
    const std::string n = std::to_string(i);
    task.urlString = "https://downloads.example.com/files/archive-" + n + ".tar.gz";
    task.fileName = "archive-" + n + ".tar.gz";
    task.baseDestinationDirectory = folder.string();
    task.status = status;
    task.totalBytes = 1'000'000 + static_cast<std::int64_t>(i);
    task.downloadedBytes = status == DownloadStatus::completed ? task.totalBytes : static_cast<std::int64_t>(i);
    task.segmentCount = 8;
    task.customHeaders = {{"Referer", "https://example.com/page/" + n}};
    if (status == DownloadStatus::completed) task.finalFilePath = (folder / task.fileName).string();
    return task;
}

// The list observer's newest list, and a wait for one that shows what a step changed.
struct ListWatch {
    std::mutex mutex;
    std::condition_variable changed;
    DownloadCoordinator::TaskListSnapshot newest;

    void take(const DownloadCoordinator::TaskListSnapshot& list) {
        {
            std::lock_guard lock(mutex);
            newest = list;
        }
        changed.notify_all();
    }
    void waitFor(const std::function<bool(const SharedTaskList&)>& shows) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return newest && shows(*newest); });
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: scale_bench TASKS FOLDER [finished|unfinished]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto count = static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10));
    const std::filesystem::path root = argv[2];
    const bool finished = argc < 4 || std::string(argv[3]) != "unfinished";
    const std::filesystem::path state = root / "state";
    const std::filesystem::path downloads = root / "downloads";
    std::filesystem::create_directories(downloads);

    {
        FetchwellState written;
        // Nothing starts: the main queue is paused, so only the list's own work is measured.
        DownloadQueueProfile main = DownloadQueueProfile::defaultMainQueue(3);
        main.isPaused = true;
        written.settings.queues = {main};
        written.settings.defaultDownloadDirectory = downloads.string();
        // Newest first: a few queued and paused at the head, the long tail finished or failed.
        for (std::size_t i = 0; i < count; ++i) {
            DownloadStatus status = DownloadStatus::completed;
            if (i < 20 || !finished) status = i % 2 == 0 ? DownloadStatus::queued : DownloadStatus::paused;
            if (finished && i % 50 == 49) status = DownloadStatus::failed;
            written.tasks.push_back(sampleTask(count - i, status, downloads));
        }
        zanth::createPrivateDirectories(state);
        zanth::writeFileAtomically(state / "state.json", DownloadQueueStore::encodeStateFile(written));
    }
    std::printf("state_file_bytes       tasks=%zu bytes=%ju finished=%s\n", count,
                static_cast<std::uintmax_t>(std::filesystem::file_size(state / "state.json")), finished ? "yes" : "no");

    ListWatch watch;
    const Clock::time_point started = Clock::now();
    DownloadQueueStore store(state);
    const double read = msSince(started);
    DownloadCoordinator::Options options;
    options.removeCachedThumbnail = [](const zanth::ZanthUUID&) {};
    options.prewarmThumbnail = [](const DownloadTaskRecord&) {};
    DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{}, MediaAdapterService{},
                                    options);
    const double made = msSince(started);
    coordinator.setSharedObserver([&](const DownloadCoordinator::TaskListSnapshot& list) { watch.take(list); });
    watch.waitFor([&](const SharedTaskList& list) { return list.size() == count; });
    coordinator.evaluateScheduleTick();
    const double ready = msSince(started);
    report("startup_store_read", count, {read});
    report("startup_coordinator", count, {made});
    report("startup_list_ready", count, {ready});
    coordinator.flushState();

    std::vector<double> add, addSeen, pause, pauseSeen, resume, resumeSeen, written;
    for (int round = 0; round < kRounds; ++round) {
        const std::string link = "https://example.com/more/file-" + std::to_string(round) + ".bin";
        Clock::time_point at = Clock::now();
        const zanth::ZanthUUID id = coordinator.enqueue({.urlString = link}).record().id;
        add.push_back(msSince(at));
        watch.waitFor([&](const SharedTaskList& list) { return !list.empty() && list.front().id == id; });
        addSeen.push_back(msSince(at));

        // The task the round added is at the head of the list, queued.
        at = Clock::now();
        coordinator.pause(id);
        pause.push_back(msSince(at));
        watch.waitFor([&](const SharedTaskList& list) { return list.front().status == DownloadStatus::paused; });
        pauseSeen.push_back(msSince(at));
        at = Clock::now();
        coordinator.flushState();
        written.push_back(msSince(at));

        at = Clock::now();
        coordinator.resume(id);
        resume.push_back(msSince(at));
        watch.waitFor([&](const SharedTaskList& list) { return list.front().status == DownloadStatus::queued; });
        resumeSeen.push_back(msSince(at));
        coordinator.flushState();
    }
    report("add_returned", count, add);
    report("add_seen", count, addSeen);
    report("pause_returned", count, pause);
    report("pause_seen", count, pauseSeen);
    report("pause_written", count, written);
    report("resume_returned", count, resume);
    report("resume_seen", count, resumeSeen);
    return 0;
}
