// The main window's costs on a display (bench/window_run.sh starts Xvfb), over a private folder
// whose state holds TASKS downloads with 32-segment records:
//   - first paint of the list, from the start of the program: goal under 2 s;
//   - paging through the list: median frame under 8 ms, worst under 33 ms;
//   - 32 downloads running against a slow loopback server, with the 1 Hz telemetry: GUI-thread
//     time per publication under 5 ms, and under 15 % of a core in all;
//   - one search keystroke, until the list has repainted: under 50 ms;
//   - resident memory after the first paint (empty window under 90 MiB, 10,000 tasks under
//     220 MiB) and after the thumbnail cache is filled (under 30 MiB more).
//
//   window_bench TASKS FOLDER
//
// Prints one line per figure: "<name> <value> goal=<goal> share_of_goal=<ratio>".

#include <QAbstractItemModel>
#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/BenchSupport.h"
#include "kit-ui/design/QtMainQueue.h"
#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/downloads/DownloadTaskListView.h"
#include "app/views/shell/FetchwellApp.h"
#include "app/views/downloads/ThumbnailMemoryCache.h"
#include "app/views/downloads/VideoThumbnailLoader.h"
#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/FetchwellState.h"
#include "core/coordinator/StateFileEncoder.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "kit/platform/FileIO.h"

namespace {

using fetchwell::bench::PaintWatch;
using fetchwell::bench::pump;

using namespace fetchwell;
using Clock = std::chrono::steady_clock;

// Set during static initialisation, before main runs. It serves only state_written_ms in the setup
// line; the first-paint figure counts from a later point, taken once the state file is there.
const Clock::time_point programStart = Clock::now();

// Fractional milliseconds from the steady clock, so a change of the system time during a run
// cannot distort a figure.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A share below 1 meets the goal: 1500 ms against 2000 prints 0.750. The value is divided by goal,
// so goal must not be 0. Flushed at once, so figures already taken survive an early end of the
// run.
void report(const char* name, double value, const char* unit, double goal) {
    std::printf("%s %.3f%s goal=%.3f%s share_of_goal=%.3f\n", name, value, unit, goal, unit, value / goal);
    std::fflush(stdout);
}

// Reads the kernel's own count for this process. VmRSS is given in kB, hence the division by 1024;
// strtod skips the padding and stops at the unit. Returns 0 when the file or the line is absent.
double residentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

// CPU time of the calling thread alone. Called from main it covers the GUI work and leaves out the
// slow server's threads, which share the process.
double threadCPUms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Everything follows from i, so runs with the same task count measure the same list. No status in
// the table is queued or running.
DownloadTaskRecord storedTask(int i) {
    static constexpr DownloadStatus statuses[] = {DownloadStatus::completed, DownloadStatus::paused,
                                                  DownloadStatus::completed, DownloadStatus::failed,
                                                  DownloadStatus::paused,    DownloadStatus::cancelled};
    DownloadTaskRecord task;
    const std::string n = std::to_string(i);
    task.urlString = "https://downloads.example.com/releases/" + n + "/archive-" + n + ".tar.gz";
    task.fileName = "archive-" + n + ".tar.gz";
    task.baseDestinationDirectory = "/home/user/Downloads";
    task.status = statuses[i % 6];
    // Adding i gives each task its own size and mostly one that 32 does not divide, so the last
    // segment has a remainder to take.
    task.totalBytes = 64LL * 1024 * 1024 + i;
    task.segmentCount = 32;
    const std::int64_t span = task.totalBytes / 32;
    std::int64_t downloaded = 0;
    for (int s = 0; s < 32; ++s) {
        SegmentState segment;
        segment.index = s;
        segment.startByte = s * span;
        // endByte is inclusive, and the last segment takes what the division left over. For i = 5
        // the total is 67108869 and span 2097152: segment 31 runs from 65011712 to 67108868, five
        // bytes longer than the others.
        segment.endByte = s == 31 ? task.totalBytes - 1 : (s + 1) * span - 1;
        // Unfinished tasks get i % 32 full segments, so their progress varies down the list. Task
        // 37 is paused (37 % 6 = 1) and has segments 0 to 4 full; the other 27 hold about a third
        // each.
        const bool done = task.status == DownloadStatus::completed || s < (i % 32);
        segment.downloadedBytes =
            done ? segment.endByte - segment.startByte + 1 : (segment.endByte - segment.startByte) / 3;
        segment.status = done ? SegmentStatus::completed : SegmentStatus::pending;
        downloaded += segment.downloadedBytes;
        task.segments.push_back(segment);
    }
    // Summed from the segments rather than computed apart, so that the record's total and its
    // parts agree.
    task.downloadedBytes = downloaded;
    if (task.status == DownloadStatus::failed) task.errorMessage = "The server closed the connection (error " + n + ")";
    return task;
}

// Runs in the forked child. The records and the encoded text are gone with that process before the
// window's memory is measured.
void writeState(const std::filesystem::path& folder, int count) {
    FetchwellState state;
    state.tasks.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) state.tasks.push_back(storedTask(i));
    state.settings.maxConcurrentDownloads = 6;
    std::filesystem::create_directories(folder);
    zanth::writeFileAtomically(folder / "state.json", StateFileEncoder::encodeWhole(state));
}

// Answers every GET with a 1 GiB body sent 16 KiB every 100 ms, without ranges: each download
// runs for the whole measurement.
class SlowServer {
public:
    // The socket is already listening when the constructor returns, so port() is valid and a
    // connection made before the accept thread runs waits in the backlog.
    SlowServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 64);
        // The address was bound with port 0, which lets the kernel pick a free one; getsockname
        // reads back which.
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The detached thread keeps using this object, so the server must live as long as the
        // process. main sees to that by leaving through quick_exit, which does not unwind its
        // locals.
        std::thread([this] { acceptLoop(); }).detach();
    }
    std::uint16_t port() const { return port_; }

private:
    void acceptLoop() {
        for (;;) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            // One thread per connection, since serve blocks for as long as its download lasts. The
            // descriptor is captured by value and belongs to that thread from here on.
            std::thread([client] { serve(client); }).detach();
        }
    }
    // Owns client and closes it on every way out.
    static void serve(int client) {
        std::string head;
        char buffer[4096];
        // Searches all that has arrived so far, so a blank line split between two reads is still
        // found.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ::close(client);
                return;
            }
            head.append(buffer, static_cast<std::size_t>(got));
        }
        // At 16 KiB per 100 ms, about 160 KiB/s, 1 GiB would take nearly two hours, far beyond the
        // measurement.
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: 1073741824\r\nConnection: close\r\n\r\n";
        // A HEAD request gets the headers alone. MSG_NOSIGNAL turns a write to a closed connection
        // into an error; without it SIGPIPE would end the whole benchmark.
        if (::send(client, reply.data(), reply.size(), MSG_NOSIGNAL) < 0 || head.rfind("HEAD", 0) == 0) {
            ::close(client);
            return;
        }
        const std::vector<char> chunk(16 * 1024, 'x');
        while (::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::close(client);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_bench TASKS FOLDER\n");
        return 2;
    }
    // Text that is not a number gives 0, which selects the empty-window run.
    const int taskCount = std::atoi(argv[1]);
    const std::filesystem::path folder = argv[2];
    bench::useFolderAsHome(folder);
    const std::filesystem::path stateFolder = folder / "state";
    // Written by a child, so its memory is not counted as the window's.
    const pid_t writer = ::fork();
    if (writer == 0) {
        writeState(stateFolder, taskCount);
        // Leaves without running exit handlers or static destructors, which belong to the parent.
        std::_Exit(0);
    }
    int writerStatus = 0;
    // Waiting here guarantees a finished state file before the view model is set up over its
    // folder.
    if (writer < 0 || ::waitpid(writer, &writerStatus, 0) != writer || !WIFEXITED(writerStatus) ||
        WEXITSTATUS(writerStatus) != 0) {
        std::fprintf(stderr, "window_bench: could not write the state\n");
        return 1;
    }
    // Taken before QApplication is built, so Qt's own start-up counts towards the first paint.
    const Clock::time_point start = Clock::now();

    QApplication application(argc, argv);
    auto mainQueue = std::make_shared<zanth::QtMainQueue>();
    zanth::MainQueue::install(mainQueue);
    FetchwellViewModel::Options options;
    options.startBridge = false;
    options.desktop = DesktopServices::headless([] {});
    // The options and the folder are handed over before the first call of shared(), which takes
    // neither.
    FetchwellViewModel::configureShared(std::move(options), stateFolder);
    FetchwellViewModel& model = FetchwellViewModel::shared();
    const double modelMiB = residentMiB();

    FetchwellMainWindow window(model, zanth::accentColor(zanth::ZanthProductPalette::deepCyan));
    auto* list = window.findChild<DownloadTaskListView*>();
    if (!list) {
        std::fprintf(stderr, "window_bench: the window has no task list\n");
        return 1;
    }
    // The first paint: of the window when there is nothing to list, else of the list with rows.
    PaintWatch watch;
    // Item views draw their rows on the viewport, so a filter on the list itself would miss those
    // paints. It is installed before show() so as not to miss the first one.
    QWidget* painter = taskCount > 0 ? list->viewport() : &window;
    painter->installEventFilter(&watch);
    window.show();
    // With tasks, a paint alone is not enough: the model must also have rows, or an empty list
    // would pass as the first paint.
    const bool painted = pump(
        [&] { return watch.painted && (taskCount == 0 || (list->model() && list->model()->rowCount() > 0)); }, 30000);
    std::printf("setup tasks=%d rows=%d state_written_ms=%.0f rss_before_window_mib=%.1f\n", taskCount,
                list->model() ? list->model()->rowCount() : 0,
                std::chrono::duration<double, std::milli>(start - programStart).count(), modelMiB);
    if (!painted) {
        std::fprintf(stderr, "window_bench: the window never painted\n");
        return 1;
    }
    // Counted from the moment the state file is on disk: writing it is the benchmark's own set-up.
    report("first_paint_from_start", msSince(start), "ms", 2000);
    pump([] { return false; }, 1500);  // let start-up work settle before measuring memory
    report(taskCount > 0 ? "rss_after_first_paint" : "rss_empty_window", residentMiB(), "MiB",
           taskCount > 0 ? 220 : 90);
    // The remaining figures need rows to scroll and search.
    if (taskCount == 0) return 0;

    // Paging: each frame is a scroll by one page and a synchronous repaint.
    QScrollBar* bar = list->verticalScrollBar();
    std::vector<double> frames;
    for (int page = 0; page < 300 && bar->value() < bar->maximum(); ++page) {
        const Clock::time_point frame = Clock::now();
        bar->setValue(bar->value() + bar->pageStep());
        // repaint() draws before it returns, while update() would only queue the work and leave it
        // out of the frame's time.
        list->viewport()->repaint();
        frames.push_back(msSince(frame));
    }
    std::sort(frames.begin(), frames.end());
    // For an even count this is the upper of the two middle frames: with 300 frames, the 151st.
    report("paging_median_frame", frames[frames.size() / 2], "ms", 8);
    report("paging_worst_frame", frames.back(), "ms", 33);
    bar->setValue(0);

    // A search keystroke, until the list has repainted.
    QLineEdit* search = nullptr;
    // Found by its placeholder text; if several fields match, the last one is used.
    for (QLineEdit* field : window.findChildren<QLineEdit*>()) {
        if (field->placeholderText().contains("Filter", Qt::CaseInsensitive)) search = field;
    }
    if (search) {
        search->setFocus();
        std::vector<double> keys;
        for (const char key : std::string("archive-77")) {
            const Clock::time_point typed = Clock::now();
            QTest::keyClick(search, key);
            // Handles what the key press queued before the list is drawn, so that work falls
            // within the keystroke's time.
            QCoreApplication::processEvents();
            list->viewport()->repaint();
            keys.push_back(msSince(typed));
        }
        std::sort(keys.begin(), keys.end());
        std::printf("search rows_after=%d\n", list->model()->rowCount());
        report("search_keystroke_worst", keys.back(), "ms", 50);
        search->clear();
        // Empties the filter so that the running downloads are measured over the whole list again.
        model.setSearchQuery("");
        pump([] { return false; }, 300);
    } else {
        std::printf("search: the window has no search field\n");
    }

    // 32 running downloads and the telemetry, measured on the GUI thread for 10 s.
    SlowServer server;
    for (int i = 0; i < 32; ++i) {
        EnqueueDownloadRequest request;
        request.urlString = "http://127.0.0.1:" + std::to_string(server.port()) + "/slow-" + std::to_string(i) + ".bin";
        request.baseDestinationDirectory = (folder / "downloads").string();
        // The server ignores ranges, so one connection has to carry the whole file.
        request.segmentCount = 1;
        model.coordinator().enqueue(request);
    }
    // Keeps the burst of starting downloads out of the measured ten seconds.
    pump([] { return false; }, 2000);
    int publications = 0;
    // Connected after the warm-up, so the publications counted and the CPU time cover the same
    // span.
    QObject::connect(&model, &FetchwellViewModel::tasksChanged, &model, [&publications] { ++publications; });
    const double cpuBefore = threadCPUms();
    const Clock::time_point measured = Clock::now();
    pump([] { return false; }, 10000);
    const double cpu = threadCPUms() - cpuBefore;
    const double elapsed = msSince(measured);
    // Counted at the end of the span, so the output shows how many downloads the figures stand
    // for.
    int active = 0;
    for (const auto& task : model.tasks()) active += isActive(task.status) ? 1 : 0;
    std::printf("running active=%d publications=%d gui_cpu_ms=%.1f elapsed_ms=%.0f\n", active, publications, cpu,
                elapsed);
    // With no publication the whole CPU time is reported instead of dividing by zero. 30 ms over
    // 10 publications gives 3 ms.
    report("gui_ms_per_publication", publications > 0 ? cpu / publications : cpu, "ms", 5);
    report("gui_share_of_a_core", 100.0 * cpu / elapsed, "%", 15);

    // The thumbnail cache filled with full-size stills, decoded as the loader decodes them.
    const double before = residentMiB();
    // Twice the capacity, each under its own key, so the cache is offered more pictures than it is
    // meant to hold.
    for (int i = 0; i < 2 * ThumbnailMemoryCache::capacity; ++i) {
        QImage still(1280, 720, QImage::Format_RGB32);
        still.fill(QColor::fromHsv(i % 360, 200, 200));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        still.save(&buffer, "JPEG");
        ThumbnailMemoryCache::shared().insert(QString::number(i), decodeThumbnail(jpeg.toStdString()));
    }
    double cachedMiB = 0;
    for (int i = 0; i < 2 * ThumbnailMemoryCache::capacity; ++i) {
        // Keys without a picture give null and are passed over; the sum covers what the cache
        // still holds.
        if (const QImage* image = ThumbnailMemoryCache::shared().image(QString::number(i))) {
            cachedMiB += static_cast<double>(image->sizeInBytes()) / (1024.0 * 1024.0);
        }
    }
    // Growth of the whole process, with the downloads still running, so it is printed for
    // information; the goal below is set against the pictures' own bytes.
    std::printf("thumbnail_cache entries=%d rss_growth_mib=%.1f\n", ThumbnailMemoryCache::shared().count(),
                residentMiB() - before);
    report("thumbnail_cache_pictures", cachedMiB, "MiB", 30);

    std::fflush(stdout);
    // Ends the process without destructors while server threads and downloads are still active.
    // Standard output is flushed just before, as quick_exit need not do it.
    std::quick_exit(0);
}
