// The coordinator's state costs, in a private folder:
//   - loading a state file of 10,000 tasks (store and coordinator), goal under 0.5 s;
//   - 500 enqueues with the state written behind and flushed at the end, goal under 1 s;
//   - a storm of commands and log lines from several threads for 2 s, and how many times the
//     state file was written meanwhile (goal: a few writes a second).
//
//   coordinator_bench [FOLDER]
//
// Prints one line per figure: "<name> seconds=<s> ..." with the goal and the ratio to it.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/DownloadQueueStore.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/XdgDirectories.h"

namespace {

using namespace fetchwell;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The share is seconds over goal, so below 1 the goal is met: 0.25 s against 0.5 s prints 0.500.
// The goal must not be zero. The extra text brings its own leading space, so an empty one leaves
// no trailing blank.
void report(const char* name, double seconds, double goal, const std::string& extra = {}) {
    std::printf("%s seconds=%.4f goal=%.2f share_of_goal=%.3f%s%s\n", name, seconds, goal, seconds / goal,
                extra.empty() ? "" : " ", extra.c_str());
}

// Sizes follow from i alone, whatever the status: task 4 has all of its 1,000,004 bytes, task 3
// has 3 of 1,000,003. Names, links and the Referer also differ by i, so no two records encode to
// the same text.
DownloadTaskRecord sampleTask(int i, DownloadStatus status) {
    DownloadTaskRecord task;
    task.urlString = "https://downloads.example.com/files/archive-" + std::to_string(i) + ".tar.gz";
    task.fileName = "archive-" + std::to_string(i) + ".tar.gz";
    task.baseDestinationDirectory = "/home/user/Downloads";
    task.status = status;
    task.totalBytes = 1'000'000 + i;
    task.downloadedBytes = i % 2 == 0 ? task.totalBytes : i;
    task.segmentCount = 8;
    task.customHeaders = {{"Referer", "https://example.com/page/" + std::to_string(i)}};
    return task;
}

// Each caller declares its store before the coordinator made here, so the coordinator is destroyed
// first, while the store it was given still exists. Keep that order.
std::unique_ptr<DownloadCoordinator> makeCoordinator(DownloadQueueStore& store) {
    DownloadCoordinator::Options options;
    options.removeCachedThumbnail = [](const zanth::ZanthUUID&) {};
    return std::make_unique<DownloadCoordinator>(store, SegmentedDownloadEngine{}, HLSDownloadEngine{},
                                                 MediaAdapterService{}, options);
}

FetchwellSettings idleSettings() {
    FetchwellSettings settings;
    settings.maxConcurrentDownloads = 0;  // nothing starts: only the state work is measured
    return settings;
}

// The state file is made with the store's own encoder and written before the clock starts. The
// time covers only the two constructors: the store over that folder, then the coordinator over the
// store.
void benchLoad(const std::filesystem::path& folder) {
    FetchwellState state;
    state.settings = idleSettings();
    const DownloadStatus statuses[] = {DownloadStatus::completed, DownloadStatus::paused, DownloadStatus::queued,
                                       DownloadStatus::downloading, DownloadStatus::failed};
    // i % 5 deals the statuses out in turn, 2,000 tasks of each.
    for (int i = 0; i < 10'000; ++i) state.tasks.push_back(sampleTask(i, statuses[i % 5]));
    const std::string text = DownloadQueueStore::encodeStateFile(state);
    zanth::createPrivateDirectories(folder);
    zanth::writeFileAtomically(folder / "state.json", text);

    const auto start = Clock::now();
    DownloadQueueStore store(folder);
    auto coordinator = makeCoordinator(store);
    const double seconds = secondsSince(start);
    // The task count is read after the clock has stopped; 10,000 shows that the whole file was
    // taken in.
    report(
        "load_10000_tasks", seconds, 0.5,
        "tasks=" + std::to_string(coordinator->currentTasks().size()) + " file_bytes=" + std::to_string(text.size()));
}

void benchEnqueue(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    DownloadQueueStore store(folder);
    // Saved before the coordinator is built, so that it starts with the limit of zero downloads
    // already in place.
    store.saveSettings(idleSettings());
    auto coordinator = makeCoordinator(store);
    const auto start = Clock::now();
    for (int i = 0; i < 500; ++i) {
        coordinator->enqueue({.urlString = "https://example.com/bulk/file-" + std::to_string(i) + ".bin"}).record();
    }
    // The flush is inside the timed span, because enqueues alone may return before their state is
    // on disk.
    const bool flushed = coordinator->flushState();
    const double seconds = secondsSince(start);
    // The write count is the store's total since it was constructed, with no earlier count taken
    // off as in benchStorm.
    report("enqueue_500_persisted", seconds, 1.0,
           "flushed=" + std::string(flushed ? "yes" : "no") + " writes=" + std::to_string(store.writeStats().writes));
}

void benchStorm(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    DownloadQueueStore store(folder);
    store.saveSettings(idleSettings());
    auto coordinator = makeCoordinator(store);
    std::vector<zanth::ZanthUUID> ids;
    for (int i = 0; i < 200; ++i) {
        ids.push_back(
            coordinator->enqueue({.urlString = "https://example.com/storm/" + std::to_string(i)}).record().id);
    }
    // Flushing the 200 enqueues first keeps their writes out of the count, which starts from the
    // figure read next.
    coordinator->flushState();
    const auto writesBefore = store.writeStats().writes;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> changes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Thread t starts at task t and steps by 4. As 200 divides by 4, thread 1 visits 1, 5,
            // ... 197 and then 201 % 200 = 1 again, so no two threads touch the same task and they
            // meet only in the coordinator and its store. Another thread count needs the step
            // changed with it.
            std::size_t i = static_cast<std::size_t>(t);
            while (!stop.load()) {
                const auto& id = ids[i % ids.size()];
                coordinator->pause(id);
                coordinator->resume(id);
                // The limit and the log line are built from i, so each pass brings new values
                // rather than repeating the last.
                coordinator->setTaskSpeedLimit(id, static_cast<std::int64_t>(1000 + i));
                coordinator->appendLog(id, "[HTTP] progress line " + std::to_string(i));
                // Counts the four calls above, whether or not each one altered the state.
                changes += 4;
                i += 4;
            }
        });
    }
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    // The threads use locals of this function by reference, so they must be joined before it
    // returns. Joining before the clock is read also puts their last calls inside the measured
    // time.
    for (auto& thread : threads) thread.join();
    const double seconds = secondsSince(start);
    // Read without a final flush, so changes still waiting to be written add nothing to the count.
    const auto writes = store.writeStats().writes - writesBefore;
    // Rates use the measured time, not the nominal 2 s. With 40,000 changes and 8 writes,
    // changes_per_write is 5,000; with no writes it prints 0 instead of dividing by zero.
    std::printf("storm_writes seconds=%.3f changes=%llu writes=%llu writes_per_second=%.2f changes_per_write=%.0f\n",
                seconds, static_cast<unsigned long long>(changes.load()), static_cast<unsigned long long>(writes),
                static_cast<double>(writes) / seconds,
                writes == 0 ? 0.0 : static_cast<double>(changes.load()) / static_cast<double>(writes));
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path root =
        argc > 1 ? std::filesystem::path(argv[1]) : zanth::xdg::makePrivateTemporaryDirectory("fetchwell-coord-bench-");
    // Each case has its own subfolder, so none loads the state another has left.
    benchLoad(root / "load");
    benchEnqueue(root / "enqueue");
    benchStorm(root / "storm");
    // Only the temporary folder made above is removed; one named by the user is kept. With the
    // error_code overload a failed removal does not throw after the figures are printed.
    if (argc <= 1) {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    return 0;
}
