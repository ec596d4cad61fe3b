// A long list of links queued, offscreen, over a private state folder: from the Bulk Import
// sheet's Queue (the view model's bulk add), and handed over to a windowless view model as a
// later start hands a list over. Each until the user is told (the toast, or the hand-over
// settled), which comes once the state file holds the links.
//
//   bulk_queue_bench [FOLDER [LINKS...]]
//
// Lists of 5,000, 20,000 and 100,000 links and one as large as the largest list file read
// (16 MiB, 466,033 links), or of the numbers given. Prints one line per case: links queued a
// second, the time until told, the tasks then in the list and in the state file, the longest
// single pass of the GUI thread, and the slowest of the reads a health answer makes (the task
// list and the settings, under the coordinator's lock), taken every 20 ms from another thread.
// After the sheet's list, Pause All and Resume All over it, each with the slowest health read.

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/viewmodel/FetchwellViewModel.h"
#include "bench/BenchSupport.h"
#include "bench/HealthReads.h"
#include "core/coordinator/BulkURLParser.h"
#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/DownloadQueueStore.h"
#include "kit-ui/design/QtMainQueue.h"

namespace {

using namespace fetchwell;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool pump(const std::function<bool()>& done, double* longestPassMs, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        const auto start = Clock::now();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        *longestPassMs = std::max(*longestPassMs, ms(Clock::now() - start));
    }
    return true;
}

// The tasks the state file holds: one "urlString" each.
std::size_t tasksInStateFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t count = 0;
    for (std::size_t at = text.find("\"urlString\""); at != std::string::npos;
         at = text.find("\"urlString\"", at + 1)) {
        ++count;
    }
    return count;
}

// FETCHWELL_BENCH_NAMES=K: the links share K file names (".../<n>/file-<n mod K>.mp4"), as
// lists of one site's media often do; otherwise each has its own.
std::vector<std::string> numberedLinks(const std::string& prefix, std::size_t count) {
    const char* namesText = std::getenv("FETCHWELL_BENCH_NAMES");
    const std::size_t names = namesText ? std::strtoull(namesText, nullptr, 10) : 0;
    std::vector<std::string> links;
    links.reserve(count);
    char line[128];
    for (std::size_t i = 0; i < count; ++i) {
        if (names > 0) {
            std::snprintf(line, sizeof line, "https://files.example/%s/%07zu/file-%zu.mp4", prefix.c_str(), i,
                          i % names);
        } else {
            std::snprintf(line, sizeof line, "https://files.example/%s/%07zu.bin", prefix.c_str(), i);
        }
        links.emplace_back(line);
    }
    return links;
}

struct Run {
    std::unique_ptr<DownloadQueueStore> store;
    std::unique_ptr<DownloadCoordinator> coordinator;
    std::unique_ptr<FetchwellViewModel> model;
};

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path folder =
        argc > 1 ? fs::path(argv[1])
                 : fs::temp_directory_path() / ("fetchwell-bulk-queue-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    bench::useFolderAsHome(folder / "home");
    QCoreApplication application(argc, argv);
    zanth::MainQueue::install(std::make_shared<zanth::QtMainQueue>());
    MediaAdapterService adapter([] { return std::optional<fs::path>(); }, [] { return std::optional<fs::path>(); },
                                [] { return std::optional<JSRuntimeInfo>(); });

    // A fresh state folder each case; the main queue paused, so nothing starts.
    const auto start = [&](const std::string& name, bool sheetsShown) {
        const fs::path base = folder / name;
        fs::remove_all(base);
        fs::create_directories(base / "downloads");
        Run run;
        run.store = std::make_unique<DownloadQueueStore>(base / "state", DownloadQueueStore::Options{});
        FetchwellSettings settings;
        settings.defaultDownloadDirectory = (base / "downloads").string();
        settings.queues.front().isPaused = true;
        run.store->saveSettings(settings);
        run.store->flush();
        DownloadCoordinator::Options coordinatorOptions;
        // FETCHWELL_BENCH_BATCHES=1: each batch of a list, with the time since the one before.
        if (std::getenv("FETCHWELL_BENCH_BATCHES")) {
            auto last = std::make_shared<Clock::time_point>(Clock::now());
            coordinatorOptions.betweenEnqueueBatches = [last](std::size_t added) {
                std::printf("  batch_end added=%zu ms=%.1f\n", added, ms(Clock::now() - *last));
                *last = Clock::now();
            };
        }
        run.coordinator = std::make_unique<DownloadCoordinator>(*run.store, SegmentedDownloadEngine{},
                                                                HLSDownloadEngine{}, adapter, coordinatorOptions);
        FetchwellViewModel::Options options;
        options.startBridge = false;
        options.desktop = DesktopServices::headless([] {});
        options.firstLaunchDelay = std::chrono::hours(1);
        options.heldLinksFile = base / "state" / "held-links.txt";
        options.sheetsShown = sheetsShown;
        options.intakeReport = [](const std::string&) {};
        run.model = std::make_unique<FetchwellViewModel>(*run.coordinator, adapter, std::move(options));
        double ignored = 0;
        pump([&] { return run.model->isStarted(); }, &ignored, std::chrono::seconds(60));
        return run;
    };

    std::vector<std::size_t> sizes{5'000, 20'000, 100'000, 466'033};
    if (argc > 2) {
        sizes.clear();
        for (int i = 2; i < argc; ++i) sizes.push_back(static_cast<std::size_t>(std::strtoull(argv[i], nullptr, 10)));
    }
    const auto say = [](const char* name, std::size_t links, bool finished, double untilToldMs, std::size_t listed,
                        std::size_t inFile, double longestPassMs, double slowestHealthMs) {
        std::printf(
            "%s links=%zu %s until_told_ms=%.1f links_per_s=%.0f tasks=%zu in_state_file=%zu "
            "longest_gui_pass_ms=%.1f slowest_health_read_ms=%.1f\n",
            name, links, finished ? "finished" : "did_not_finish", untilToldMs,
            untilToldMs > 0 ? static_cast<double>(links) * 1000.0 / untilToldMs : 0.0, listed, inFile, longestPassMs,
            slowestHealthMs);
        std::fflush(stdout);
    };
    // How long a case may take before it is told as not finished.
    const char* limitText = std::getenv("FETCHWELL_BENCH_LIMIT_S");
    const auto limit = std::chrono::seconds(std::strtoll(limitText ? limitText : "600", nullptr, 10));

    for (const std::size_t count : sizes) {
        {
            Run run = start("sheet-" + std::to_string(count), true);
            std::vector<BulkParsedLink> links;
            for (std::string& link : numberedLinks("sheet", count)) {
                BulkParsedLink parsed;
                parsed.urlString = std::move(link);
                parsed.sourceKind = DownloadSourceKind::directHTTP;
                links.push_back(std::move(parsed));
            }
            bench::HealthReads health(*run.coordinator);
            double longest = 0;
            const auto begun = Clock::now();
            run.model->enqueueBulkLinks(std::move(links), run.coordinator->currentSettings().defaultDownloadDirectory,
                                        4);
            longest = ms(Clock::now() - begun);
            const bool finished = pump(
                [&] {
                    const auto& toast = run.model->toastMessage();
                    return toast && toast->starts_with("Queued ");
                },
                &longest, limit);
            const double told = ms(Clock::now() - begun);
            say("sheet_queue", count, finished, told, run.coordinator->currentTasks().size(),
                tasksInStateFile(run.store->stateFileURL()), longest, health.slowestMs());
            // Pause All and Resume All over the list just queued, each with its own health reads.
            for (const bool pausing : {true, false}) {
                bench::HealthReads commandHealth(*run.coordinator);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                const auto commandBegun = Clock::now();
                if (pausing) {
                    run.coordinator->pauseAll();
                } else {
                    run.coordinator->resumeAll();
                }
                const double took = ms(Clock::now() - commandBegun);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                std::printf("%s tasks=%zu command_ms=%.1f slowest_health_read_ms=%.1f\n",
                            pausing ? "pause_all" : "resume_all", run.coordinator->currentTasks().size(), took,
                            commandHealth.slowestMs());
                std::fflush(stdout);
            }
        }
        {
            Run run = start("windowless-" + std::to_string(count), false);
            bench::HealthReads health(*run.coordinator);
            double longest = 0;
            bool settled = false;
            const auto begun = Clock::now();
            run.model->handOverExternal(numberedLinks("handed", count), {},
                                        [&](std::vector<std::string>) { settled = true; });
            longest = ms(Clock::now() - begun);
            const bool finished = pump([&] { return settled; }, &longest, limit);
            const double told = ms(Clock::now() - begun);
            say("windowless_hand_over", count, finished, told, run.coordinator->currentTasks().size(),
                tasksInStateFile(run.store->stateFileURL()), longest, health.slowestMs());
        }
    }
    return 0;
}
