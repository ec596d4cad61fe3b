// What the state store writes while a long list keeps changing and nobody waits for the changes
// (links that fail as they start, runs that end), with the byte budget off (as before it existed)
// and at the store's default:
//
//   state_churn_bench FOLDER [TASKS [SECONDS [CHANGES_PER_SECOND]]]     (100000 60 20)
//
// Each mode gets FOLDER/<mode>/ (on the disk the numbers are for, not tmpfs): TASKS queued
// downloads written once (not counted), then for SECONDS one task after another turns failed,
// CHANGES_PER_SECOND a second, handed to the store through a task source as the coordinator does.
// Prints per mode: the file's size, the writes, the bytes the store wrote a second and what the
// process sent to the disk a second (/proc/self/io write_bytes), the longest a change waited for
// a write (what a crash then would re-run), and the CPU seconds used.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/coordinator/DownloadQueueStore.h"
#include "core/model/DownloadQueueProfile.h"
#include "core/model/SharedTaskList.h"

namespace {

using namespace fetchwell;
using Clock = std::chrono::steady_clock;

std::uint64_t processWriteBytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "write_bytes:") return value;
    }
    return 0;
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

DownloadTaskRecord queuedTask(std::size_t n, const std::string& downloads) {
    DownloadTaskRecord task;
    const std::string name = std::to_string(n);
    task.urlString = "http://127.0.0.1:9/files/archive-" + name + ".tar.gz";
    task.fileName = "archive-" + name + ".tar.gz";
    task.baseDestinationDirectory = downloads;
    task.segmentCount = 8;
    task.customHeaders = {{"Referer", "https://example.com/page/" + name}};
    task.status = DownloadStatus::queued;
    return task;
}

void run(const char* mode, std::uint64_t budget, const std::filesystem::path& folder, std::size_t tasks, int seconds,
         int changesPerSecond) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "downloads");
    DownloadQueueStore::Options options;
    options.unwaitedBytesPerSecond = budget;
    DownloadQueueStore store(folder / "Fetchwell", options);
    FetchwellSettings settings;
    settings.queues = {DownloadQueueProfile::defaultMainQueue(3)};
    settings.defaultDownloadDirectory = (folder / "downloads").string();
    store.saveSettings(settings);

    std::mutex mutex;  // the coordinator's lock, in short
    std::vector<SharedTaskRecord> records;
    records.reserve(tasks);
    for (std::size_t i = 0; i < tasks; ++i) {
        records.push_back(
            std::make_shared<const DownloadTaskRecord>(queuedTask(tasks - i, settings.defaultDownloadDirectory)));
    }
    auto list = std::make_shared<const SharedTaskList>(records);
    store.setTaskSource([&](const DownloadQueueStore::TaskListReader& read) {
        std::lock_guard lock(mutex);
        read(list);
    });
    store.markTasksChanged();
    store.flush();
    const std::uintmax_t fileBytes = std::filesystem::file_size(store.stateFileURL());

    const auto statsBefore = store.writeStats();
    const std::uint64_t diskBefore = processWriteBytes();
    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    const auto every = std::chrono::microseconds(1'000'000 / std::max(1, changesPerSecond));
    // When the oldest change the file does not hold yet was made, and the longest such wait.
    std::uint64_t lastWrites = statsBefore.writes;
    std::optional<Clock::time_point> oldestUnwritten;
    Clock::duration longestWait{};
    std::size_t next = 0;
    for (auto at = start; at < start + std::chrono::seconds(seconds); at += every) {
        std::this_thread::sleep_until(at);
        const std::uint64_t writes = store.writeStats().writes;
        if (writes != lastWrites) {
            lastWrites = writes;
            if (oldestUnwritten) longestWait = std::max(longestWait, Clock::now() - *oldestUnwritten);
            oldestUnwritten.reset();
        }
        {
            std::lock_guard lock(mutex);
            DownloadTaskRecord failed = *records[next];
            failed.status = DownloadStatus::failed;
            failed.errorMessage = "The server refused the connection.";
            records[next] = std::make_shared<const DownloadTaskRecord>(std::move(failed));
            list = std::make_shared<const SharedTaskList>(records);
        }
        next = (next + 1) % tasks;
        store.markTasksChanged();
        if (!oldestUnwritten) oldestUnwritten = Clock::now();
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const auto statsAfter = store.writeStats();
    const std::uint64_t diskAfter = processWriteBytes();
    const double cpu = cpuSeconds() - cpuBefore;
    if (oldestUnwritten) longestWait = std::max(longestWait, Clock::now() - *oldestUnwritten);
    std::printf(
        "%s tasks=%zu state_file_mb=%.1f seconds=%.1f changes=%.0f writes=%ju store_mb_per_s=%.2f "
        "write_bytes_mb_per_s=%.2f longest_unwritten_s=%.1f cpu_s=%.2f\n",
        mode, tasks, static_cast<double>(fileBytes) / 1e6, elapsed, elapsed * changesPerSecond,
        static_cast<std::uintmax_t>(statsAfter.writes - statsBefore.writes),
        static_cast<double>(statsAfter.bytes - statsBefore.bytes) / elapsed / 1e6,
        static_cast<double>(diskAfter - diskBefore) / elapsed / 1e6, std::chrono::duration<double>(longestWait).count(),
        cpu);
    std::fflush(stdout);
    store.endTaskSource({});
    std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: state_churn_bench FOLDER [TASKS [SECONDS [CHANGES_PER_SECOND]]]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::size_t tasks = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100'000;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 60;
    const int changesPerSecond = argc > 4 ? std::atoi(argv[4]) : 20;
    std::printf("state_churn_bench: %u cores\n", std::thread::hardware_concurrency());
    run("no_budget", 0, folder / "no-budget", tasks, seconds, changesPerSecond);
    run("budget", DownloadQueueStore::Options{}.unwaitedBytesPerSecond, folder / "budget", tasks, seconds,
        changesPerSecond);
    return 0;
}
