// A long list queued from the Bulk Import sheet with the main window shown (offscreen), over a
// private state folder, as a user pastes it and clicks "Queue N Link(s)". The main queue runs as
// in a fresh profile, so its first links start (and fail: the links lead nowhere) meanwhile.
//
//   bulk_window_bench [FOLDER [LINKS]]      (default 100000)
//
// Prints one line: how long the click held the window, until the first links were in the list,
// until the user is told ("Queued ..."), the longest single pass of the window thread after the
// click, the CPU seconds the process used from the click until told, and the slowest of the reads
// a health answer makes (the task list and the settings, under the coordinator's lock), taken
// every 100 ms from another thread.

#include <QAbstractButton>
#include <QApplication>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/sheets/BulkImportSheetView.h"
#include "app/views/shell/FetchwellApp.h"
#include "bench/BenchSupport.h"
#include "bench/HealthReads.h"
#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/DownloadQueueStore.h"
#include "kit-ui/design/QtMainQueue.h"
#include "kit-ui/design/ZanthProductPalette.h"

namespace {

using namespace fetchwell;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool pumpUntil(const std::function<bool()>& done, double* longestPassMs, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        const auto start = Clock::now();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        *longestPassMs = std::max(*longestPassMs, ms(Clock::now() - start));
        // Nothing to do: the loop sleeps as the program's own would, not spin.
        if (ms(Clock::now() - start) < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path folder =
        argc > 1 ? fs::path(argv[1])
                 : fs::temp_directory_path() / ("fetchwell-bulk-window-bench-" + std::to_string(::getpid()));
    const std::size_t count = argc > 2 ? static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10)) : 100'000;
    fs::remove_all(folder);
    fs::create_directories(folder / "downloads");
    bench::useFolderAsHome(folder / "home");
    QApplication application(argc, argv);
    zanth::MainQueue::install(std::make_shared<zanth::QtMainQueue>());
    MediaAdapterService adapter([] { return std::optional<fs::path>(); }, [] { return std::optional<fs::path>(); },
                                [] { return std::optional<JSRuntimeInfo>(); });

    DownloadQueueStore store(folder / "state", DownloadQueueStore::Options{});
    FetchwellSettings settings;
    settings.defaultDownloadDirectory = (folder / "downloads").string();
    store.saveSettings(settings);
    store.flush();
    DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{}, adapter);
    FetchwellViewModel::Options options;
    options.startBridge = false;
    options.desktop = DesktopServices::headless([] {});
    options.firstLaunchDelay = std::chrono::hours(1);
    options.heldLinksFile = folder / "state" / "held-links.txt";
    FetchwellViewModel model(coordinator, adapter, std::move(options));
    double ignored = 0;
    if (!pumpUntil([&] { return model.isStarted(); }, &ignored, std::chrono::seconds(60))) {
        std::fprintf(stderr, "bulk_window_bench: the view model did not start\n");
        return 1;
    }
    FetchwellMainWindow window(model, zanth::accentColor(zanth::ZanthProductPalette::deepCyan));
    window.show();

    std::string text;
    text.reserve(count * 40);
    char line[96];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "https://files.example/sheet/%07zu.bin\n", i);
        text += line;
    }
    model.openBulkImportSheet(text);
    BulkImportSheetView* sheet = nullptr;
    const bool parsed = pumpUntil(
        [&] {
            sheet = window.findChild<BulkImportSheetView*>();
            return sheet && sheet->form().parsedLinks.size() == count && sheet->queueButton()->isEnabled();
        },
        &ignored, std::chrono::seconds(600));
    if (!parsed) {
        std::fprintf(stderr, "bulk_window_bench: the sheet did not list the links\n");
        return 1;
    }
    // The sheet settles (its list drawn) before the click.
    pumpUntil([start = Clock::now()] { return Clock::now() - start > std::chrono::milliseconds(500); }, &ignored,
              std::chrono::seconds(5));

    bench::HealthReads health(coordinator, std::chrono::milliseconds(100));
    const double cpuBefore = cpuSeconds();
    const auto begun = Clock::now();
    sheet->queueButton()->click();
    const double clickMs = ms(Clock::now() - begun);
    double longest = clickMs;
    double firstListedMs = -1;
    const bool finished = pumpUntil(
        [&] {
            if (firstListedMs < 0 && !model.tasks().empty()) firstListedMs = ms(Clock::now() - begun);
            const auto& toast = model.toastMessage();
            return toast && toast->starts_with("Queued ");
        },
        &longest, std::chrono::seconds(900));
    const double told = ms(Clock::now() - begun);
    const double cpu = cpuSeconds() - cpuBefore;
    std::printf(
        "sheet_with_window links=%zu %s click_ms=%.1f first_listed_ms=%.1f until_told_s=%.2f cpu_s=%.2f "
        "longest_gui_pass_ms=%.1f slowest_health_read_ms=%.1f tasks=%zu\n",
        count, finished ? "finished" : "did_not_finish", clickMs, firstListedMs, told / 1000.0, cpu, longest,
        health.slowestMs(), model.tasks().size());
    std::fflush(stdout);
    fs::remove_all(folder);
    return 0;
}
