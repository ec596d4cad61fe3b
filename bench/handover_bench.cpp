// A long link list reaching the window, offscreen, over a private state folder: dropped as a file,
// and handed over by a later start (`fetchwell FILE`), each until the Bulk Import sheet shows every
// link; then one more link handed over while the sheet holds the list, against the same with an
// empty sheet. The sheet is made as the window makes it when the view model raises it.
//
//   handover_bench [FOLDER [LINKS...]]
//
// Lists of 20,000, 40,000 and 100,000 links and one of the largest list file read (16 MiB), or of
// the numbers of links given (0: the largest file). Prints one line per case: the time until the
// sheet lists the links, until its editor holds their text too (and the hand-over is settled), and
// the longest single pass of the GUI thread meanwhile (what the user sees as a freeze).

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/sheets/BulkImportSheetView.h"
#include "bench/BenchSupport.h"
#include "core/coordinator/BulkURLParser.h"
#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/DownloadQueueStore.h"
#include "kit-ui/design/QtMainQueue.h"
#include "kit-ui/design/ZanthProductPalette.h"

namespace {

using namespace fetchwell;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs the event loop until `done`, noting the longest single pass.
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

// One link a line, as a list saved from a page or a script: "https://files.example/d/0000123.bin".
std::size_t writeList(const fs::path& file, std::size_t count, std::size_t bytesAtMost) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::size_t written = 0;
    std::size_t links = 0;
    char line[64];
    for (std::size_t i = 0; i < count; ++i) {
        const int n = std::snprintf(line, sizeof line, "https://files.example/d/%07zu.bin\n", i);
        if (written + static_cast<std::size_t>(n) > bytesAtMost) break;
        out.write(line, n);
        written += static_cast<std::size_t>(n);
        ++links;
    }
    return links;
}

struct Figures {
    double untilListedMs = 0;  // every link in the sheet's list
    double untilShownMs = 0;   // and the text in its editor
    double longestPassMs = 0;
};

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path folder =
        argc > 1 ? fs::path(argv[1])
                 : fs::temp_directory_path() / ("fetchwell-handover-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder / "downloads");
    bench::useFolderAsHome(folder / "home");

    QApplication application(argc, argv);
    zanth::MainQueue::install(std::make_shared<zanth::QtMainQueue>());

    DownloadQueueStore store(folder / "state", DownloadQueueStore::Options{});
    FetchwellSettings settings;
    settings.defaultDownloadDirectory = (folder / "downloads").string();
    settings.queues.front().isPaused = true;
    store.saveSettings(settings);
    store.flush();
    MediaAdapterService adapter([] { return std::optional<fs::path>(); }, [] { return std::optional<fs::path>(); },
                                [] { return std::optional<JSRuntimeInfo>(); });
    DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, HLSDownloadEngine{}, adapter);
    FetchwellViewModel::Options options;
    options.startBridge = false;
    options.desktop = DesktopServices::headless([] {});
    options.firstLaunchDelay = std::chrono::hours(1);
    // As the program keeps them: a list a sheet shows is held on disk.
    options.heldLinksFile = folder / "state" / "held-links.txt";
    FetchwellViewModel model(coordinator, adapter, std::move(options));
    double ignored = 0;
    if (!pump([&] { return model.isStarted(); }, &ignored, std::chrono::seconds(60))) {
        std::fprintf(stderr, "handover_bench: the view model did not start\n");
        return 1;
    }
    const QColor accent = zanth::accentColor(zanth::ZanthProductPalette::deepCyan);
    QWidget window;
    window.resize(1280, 820);
    window.show();

    // The sheet as the window raises it; closed and gone between cases.
    BulkImportSheetView* sheet = nullptr;
    QObject::connect(&model, &FetchwellViewModel::showingBulkImportSheetChanged, &window, [&] {
        if (model.showingBulkImportSheet() && !sheet) {
            sheet = new BulkImportSheetView(model, accent, model.bulkImportInitialText(), &window);
            sheet->show();
        }
    });
    const auto pumpFor = [&](std::chrono::milliseconds duration) {
        const auto end = Clock::now() + duration;
        pump([&] { return Clock::now() >= end; }, &ignored, std::chrono::seconds(60));
    };
    // Closed as Cancel closes it; the held links are let go before the next case.
    const auto closeSheet = [&] {
        if (sheet) {
            delete sheet;
            sheet = nullptr;
        }
        model.setShowingBulkImportSheet(false);
        pumpFor(std::chrono::milliseconds(1500));
    };
    // The list shown: every link listed, and the editor holding the text it came from.
    const auto listed = [&sheet](std::size_t links) { return sheet && sheet->form().parsedLinks.size() == links; };
    const auto shows = [&](std::size_t links) {
        return [&listed, &sheet, links] {
            return listed(links) && (links == 0 || !sheet->editor()->document()->isEmpty());
        };
    };

    const auto measure = [&](const std::function<void()>& start, const std::function<bool()>& done, std::size_t links) {
        Figures figures;
        const auto begun = Clock::now();
        start();
        figures.longestPassMs = ms(Clock::now() - begun);
        const auto noteListed = [&] {
            if (figures.untilListedMs == 0 && listed(links)) figures.untilListedMs = ms(Clock::now() - begun);
            return done();
        };
        if (!pump(noteListed, &figures.longestPassMs, std::chrono::seconds(1800))) return std::optional<Figures>();
        figures.untilShownMs = ms(Clock::now() - begun);
        return std::optional<Figures>(figures);
    };
    const auto say = [](const char* name, std::size_t links, std::size_t bytes, const std::optional<Figures>& f) {
        if (!f) {
            std::printf("%s links=%zu bytes=%zu did not finish\n", name, links, bytes);
            return;
        }
        std::printf("%s links=%zu bytes=%zu until_listed_ms=%.1f until_shown_ms=%.1f longest_gui_pass_ms=%.1f\n", name,
                    links, bytes, f->untilListedMs, f->untilShownMs, f->longestPassMs);
        std::fflush(stdout);
    };

    std::vector<std::size_t> sizes{20'000, 40'000, 100'000, 0};
    if (argc > 2) {
        sizes.clear();
        for (int i = 2; i < argc; ++i) sizes.push_back(static_cast<std::size_t>(std::strtoull(argv[i], nullptr, 10)));
    }
    int round = 0;
    for (const std::size_t wanted : sizes) {
        // 0: the largest list file Fetchwell reads.
        const fs::path list = folder / ("links-" + std::to_string(++round) + ".txt");
        const std::size_t links =
            wanted ? writeList(list, wanted, maxLinkListFileBytes) : writeList(list, SIZE_MAX, maxLinkListFileBytes);
        const std::size_t bytes = static_cast<std::size_t>(fs::file_size(list));

        say("dropped_file", links, bytes,
            measure([&] { model.handleDroppedContent({}, {list}); }, shows(links), links));
        closeSheet();

        bool settled = false;
        say("handed_over_file", links, bytes,
            measure([&] { model.handOverExternal({}, {list}, [&](std::vector<std::string>) { settled = true; }); },
                    [&] { return settled && shows(links)(); }, links));

        // One more link while the sheet holds the list: settled once it is held on disk.
        settled = false;
        say("later_one_link_sheet_holding_list", links, bytes,
            measure(
                [&] {
                    model.handOverExternal({"https://more.example/one-" + std::to_string(round) + ".bin"}, {},
                                           [&](std::vector<std::string>) { settled = true; });
                },
                [&] { return settled && shows(links + 1)(); }, links + 1));
        closeSheet();
    }

    // The same single link into an empty sheet.
    model.openBulkImportSheet("");
    pumpFor(std::chrono::milliseconds(200));
    bool settled = false;
    say("later_one_link_empty_sheet", 0, 0,
        measure(
            [&] {
                model.handOverExternal({"https://more.example/alone.bin"}, {},
                                       [&](std::vector<std::string>) { settled = true; });
            },
            [&] { return settled && shows(1)(); }, 1));
    closeSheet();
    return 0;
}
