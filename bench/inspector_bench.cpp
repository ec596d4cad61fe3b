// The inspector's costs, offscreen, over a private folder:
//   - its redraw of a selected 32-lane download at each progress notification: median and 95th
//     percentile under 3 ms (its own slot on the publication, then the paint of what that made
//     dirty); a whole repaint of the column (as on expose) is printed beside it;
//   - one row context menu built and laid out, with its sibling-application lookup: under 5 ms
//     (the first, which draws fonts and symbols for the first time, printed on its own);
//   - sibling-application lookups with the whole window (list, cards, inspector): at most one per
//     selection change or menu opening, none per redraw.
// The lookups are counted by wrapping ZanthSuiteBridgeService::relevantSuiteTargets at link time
// (-Wl,--wrap), so nothing in the program is changed for the count.
//
//   inspector_bench FOLDER
//
// Prints one line per figure: "<name> <value> goal=<goal> share_of_goal=<ratio>"; exits 1 when a
// goal is missed.

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "app/desktop/ZanthSuiteBridgeService.h"
#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/downloads/DownloadInspectorView.h"
#include "app/views/shell/FetchwellApp.h"
#include "app/views/downloads/RowContextMenu.h"
#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/FetchwellState.h"
#include "core/coordinator/StateFileEncoder.h"
#include "kit-ui/design/QtMainQueue.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "kit/platform/FileIO.h"

namespace fetchwell {

// Puts a progress snapshot into the coordinator as its runs would and delivers the notification.
struct DownloadCoordinatorTestPeer {
    static void replaceTasks(DownloadCoordinator& c, const std::vector<DownloadTaskRecord>& tasks) {
        {
            DownloadCoordinator::Lock lock(c.mutex_);
            c.tasks_.clear();
            for (const DownloadTaskRecord& task : tasks) c.tasks_.push_back(std::make_shared<DownloadTaskRecord>(task));
            c.notifyStateLocked(lock);
        }
        c.deliverNotifications();
    }
};

}  // namespace fetchwell

namespace {

using fetchwell::bench::median;
using fetchwell::bench::worst;
// Wakes every 2 ms: the redraws measured here are shorter than the usual 5 ms wake.
template <typename Done>
bool pump(Done done, int limitMs) {
    return fetchwell::bench::pump(done, limitMs, 2);
}

int suiteLookups = 0;

}  // namespace

// The link sends every call to the lookup from another object file here.
extern "C" std::vector<fetchwell::ZanthSuiteTargetApp>
__real__ZN9fetchwell23ZanthSuiteBridgeService20relevantSuiteTargetsERKNS_18DownloadTaskRecordE(
    const fetchwell::DownloadTaskRecord& task);
extern "C" std::vector<fetchwell::ZanthSuiteTargetApp>
__wrap__ZN9fetchwell23ZanthSuiteBridgeService20relevantSuiteTargetsERKNS_18DownloadTaskRecordE(
    const fetchwell::DownloadTaskRecord& task) {
    ++suiteLookups;
    return __real__ZN9fetchwell23ZanthSuiteBridgeService20relevantSuiteTargetsERKNS_18DownloadTaskRecordE(task);
}

namespace {

using namespace fetchwell;
using Clock = std::chrono::steady_clock;

bool missed = false;

void report(const char* name, double value, const char* unit, double goal) {
    std::printf("%s %.3f%s goal=%.3f%s share_of_goal=%.3f\n", name, value, unit, goal, unit, value / goal);
    std::fflush(stdout);
    if (value > goal) missed = true;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile95(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() * 95 / 100];
}

constexpr std::int64_t laneTotal = 512LL * 1024 * 1024;

// The 32-lane download after `step` progress notifications (paused in the stored state so that
// nothing starts; the snapshots say downloading).
DownloadTaskRecord lanes(const zanth::ZanthUUID& id, int step, DownloadStatus status) {
    DownloadTaskRecord task;
    task.id = id;
    task.urlString = "https://mirror.example.com/images/distribution-32.iso";
    task.fileName = "distribution-32.iso";
    task.baseDestinationDirectory = "/home/user/Downloads";
    task.status = status;
    task.totalBytes = laneTotal;
    task.supportsRangeRequests = true;
    task.eTag = "\"5f3a-abc\"";
    task.segmentCount = 32;
    task.currentSpeedBytesPerSec = 24'000'000 + step * 1000;
    task.etaSeconds = 400.0 - step;
    const std::int64_t span = laneTotal / 32;
    std::int64_t done = 0;
    for (int s = 0; s < 32; ++s) {
        SegmentState segment;
        segment.index = s;
        segment.startByte = s * span;
        segment.endByte = s == 31 ? laneTotal - 1 : (s + 1) * span - 1;
        segment.downloadedBytes =
            std::min<std::int64_t>(segment.endByte - segment.startByte + 1, (s % 7 + 1) * 4'000LL * (step + 1));
        segment.status = SegmentStatus::active;
        done += segment.downloadedBytes;
        task.segments.push_back(segment);
    }
    task.downloadedBytes = done;
    return task;
}

DownloadTaskRecord finished(int i) {
    DownloadTaskRecord task;
    const std::string n = std::to_string(i);
    task.urlString = "https://videos.example.com/clip-" + n + ".mp4";
    task.fileName = "clip-" + n + ".mp4";
    task.baseDestinationDirectory = "/home/user/Downloads";
    task.finalFilePath = "/home/user/Downloads/clip-" + n + ".mp4";
    task.status = DownloadStatus::completed;
    task.totalBytes = 80'000'000 + i;
    task.downloadedBytes = task.totalBytes;
    task.checksum.actualSHA256 = std::string(64, 'a');
    return task;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: inspector_bench FOLDER\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::filesystem::path folder = argv[1];
    bench::useFolderAsHome(folder);

    const zanth::ZanthUUID laneID = zanth::ZanthUUID::random();
    std::vector<DownloadTaskRecord> list{lanes(laneID, 0, DownloadStatus::paused)};
    for (int i = 0; i < 20; ++i) list.push_back(finished(i));
    {
        FetchwellState state;
        state.tasks = list;
        state.settings.queues.front().isPaused = true;
        const std::filesystem::path stateFolder = folder / "state";
        std::filesystem::create_directories(stateFolder);
        zanth::writeFileAtomically(stateFolder / "state.json", StateFileEncoder::encodeWhole(state));
    }

    QApplication application(argc, argv);
    auto mainQueue = std::make_shared<zanth::QtMainQueue>();
    zanth::MainQueue::install(mainQueue);
    FetchwellViewModel::Options options;
    options.startBridge = false;
    options.desktop = DesktopServices::headless([] {});
    FetchwellViewModel::configureShared(std::move(options), folder / "state");
    FetchwellViewModel& model = FetchwellViewModel::shared();
    if (!pump([&] { return model.isStarted() && model.tasks().size() == list.size(); }, 10000)) {
        std::fprintf(stderr, "inspector_bench: the view model never showed the stored tasks\n");
        return 1;
    }
    int publications = 0;
    QObject::connect(&model, &FetchwellViewModel::tasksChanged, &model, [&] { ++publications; });
    int step = 0;
    auto publishProgress = [&] {
        list[0] = lanes(laneID, ++step, DownloadStatus::downloading);
        const int before = publications;
        DownloadCoordinatorTestPeer::replaceTasks(model.coordinator(), list);
        return pump([&] { return publications > before; }, 5000);
    };
    const QColor accent = zanth::accentColor(zanth::ZanthProductPalette::deepCyan);

    // --- The inspector alone: its share of each publication, with the repaint ---------------------
    {
        Clock::time_point started;
        std::vector<double> redraws;
        // Connected before the inspector's own slot, and the stop after it: slots run in that order.
        QObject::connect(&model, &FetchwellViewModel::tasksChanged, &model, [&] { started = Clock::now(); });
        DownloadInspectorView inspector(model, accent);
        inspector.resize(316, 1100);
        inspector.show();
        bool measuring = false;
        std::vector<double> slotTimes;
        std::vector<double> fullRepaints;
        QObject::connect(&model, &FetchwellViewModel::tasksChanged, &inspector, [&] {
            if (measuring) slotTimes.push_back(msSince(started));
            // What the publication made dirty is painted now, as the next turn of the loop would.
            QCoreApplication::sendPostedEvents(&inspector, QEvent::UpdateRequest);
            if (measuring) redraws.push_back(msSince(started));
            if (measuring && fullRepaints.size() < 100) {
                const Clock::time_point full = Clock::now();
                inspector.repaint();
                fullRepaints.push_back(msSince(full));
            }
        });
        model.setSelectedTaskID(laneID);
        for (int i = 0; i < 20; ++i) publishProgress();  // warm-up: fonts, symbols, layout caches
        measuring = true;
        for (int i = 0; i < 300; ++i) {
            if (!publishProgress()) {
                std::fprintf(stderr, "inspector_bench: a progress publication never arrived\n");
                return 1;
            }
        }
        if (inspector.shownTaskID() != laneID) {
            std::fprintf(stderr, "inspector_bench: the inspector does not show the 32-lane task\n");
            return 1;
        }
        std::printf("inspector redraws=%zu lanes=32 slot_median=%.3fms whole_inspector_repaint_median=%.3fms\n",
                    redraws.size(), median(slotTimes), median(fullRepaints));
        report("inspector_redraw_median", median(redraws), "ms", 3);
        report("inspector_redraw_p95", percentile95(redraws), "ms", 3);
        // One slow frame on a loaded machine is not a miss: printed without a goal.
        std::printf("inspector_redraw_worst %.3fms\n", worst(redraws));
        QObject::disconnect(&model, &FetchwellViewModel::tasksChanged, &model, nullptr);
        QObject::connect(&model, &FetchwellViewModel::tasksChanged, &model, [&] { ++publications; });
    }

    // --- The row context menu --------------------------------------------------------------------
    {
        std::vector<double> finishedMenus;
        std::vector<double> runningMenus;
        double firstMenu = 0;
        const int lookupsBefore = suiteLookups;
        for (int i = -1; i < 200; ++i) {
            // The first one (fonts and symbols drawn for the first time) is reported on its own.
            const bool done = i % 2 == 0 || i < 0;
            const DownloadTaskRecord& task = done ? list[1 + ((i + 2) / 2) % 20] : list[0];
            const Clock::time_point start = Clock::now();
            QMenu menu;
            fillRowContextMenu(menu, model, task);
            (void)menu.sizeHint();  // laid out as for showing
            if (i < 0) {
                firstMenu = msSince(start);
                continue;
            }
            (done ? finishedMenus : runningMenus).push_back(msSince(start));
        }
        std::printf("menus built=201 lookups=%d (one per finished task's menu: 101) first_menu=%.3fms\n",
                    suiteLookups - lookupsBefore, firstMenu);
        report("row_menu_finished_median", median(finishedMenus), "ms", 5);
        report("row_menu_finished_worst", worst(finishedMenus), "ms", 5);
        report("row_menu_running_median", median(runningMenus), "ms", 5);
        if (suiteLookups - lookupsBefore > 101) missed = true;
    }

    // --- Lookups with the whole window -----------------------------------------------------------
    {
        FetchwellMainWindow window(model, accent);
        window.show();
        auto repaintAll = [&] { window.repaint(); };
        QObject::connect(&model, &FetchwellViewModel::tasksChanged, &window, repaintAll);
        pump([] { return false; }, 300);

        const int atStart = suiteLookups;
        model.setSelectedTaskID(list[1].id);
        pump([] { return false; }, 50);
        const int afterSelect = suiteLookups;
        for (int i = 0; i < 100; ++i) publishProgress();
        const int afterRedraws = suiteLookups;
        model.setSelectedTaskID(laneID);
        for (int i = 0; i < 50; ++i) publishProgress();
        const int onRunning = suiteLookups;
        model.setSelectedTaskID(list[2].id);
        pump([] { return false; }, 50);
        const int afterSecondSelect = suiteLookups;

        std::printf(
            "lookups: selecting a finished task %d; 100 progress redraws %d; selecting and 50 redraws of "
            "the running task %d; selecting another finished task %d\n",
            afterSelect - atStart, afterRedraws - afterSelect, onRunning - afterRedraws, afterSecondSelect - onRunning);
        report("lookups_per_selection", afterSelect - atStart, "", 1);
        report("lookups_per_redraw", (afterRedraws - afterSelect) / 100.0, "", 0.01);
        if (afterSecondSelect - onRunning > 1) missed = true;
    }

    FetchwellViewModel::releaseShared();
    return missed ? 1 : 0;
}
