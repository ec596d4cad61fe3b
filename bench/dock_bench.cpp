// The dock picture: one render with three bars and a badge, and a second of progress updates
// every 5 ms against the service (pictures drawn, launcher signals sent). Offscreen; prints the
// median of several rounds; run from a Release build (-DFETCHWELL_BENCH=ON).
#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "app/desktop/DockIconRenderer.h"
#include "app/desktop/DrawnDockProgressBadgeService.h"

namespace {

using fetchwell::bench::median;

using Clock = std::chrono::steady_clock;
using namespace fetchwell;

// Builds a record that is always in the downloading state; only the name and the byte counts vary.
// A total of 0, as c.pdf has below, gives the renderer a task with no size to work out a fraction
// from.
DownloadTaskRecord task(const std::string& name, std::int64_t done, std::int64_t total) {
    return DownloadTaskRecord::make({.urlString = "https://example.com/" + name,
                                     .fileName = name,
                                     .baseDestinationDirectory = "/dl",
                                     .status = DownloadStatus::downloading,
                                     .totalBytes = total,
                                     .downloadedBytes = done});
}

// Counts the pictures the service hands over and draws nothing. A return to the plain application
// icon is deliberately left out of the count, since the limit checked at the end is on pictures
// alone.
struct CountingPresenter : DockIconPresenter {
    int pictures = 0;
    void showPicture(const QImage&, const std::string&) override { ++pictures; }
    void showApplicationIcon(const std::string&) override {}
};

struct CountingLauncher : LauncherEntryChannel {
    int sent = 0;
    void update(const LauncherEntryProperties&) override { ++sent; }
};

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt picks its platform plugin while this object is constructed, so the variable has to be set
    // before it. The 0 passed to setenv keeps a platform the caller has already chosen.
    QGuiApplication app(argc, argv);

    QImage base(dock_badge::imageSize, dock_badge::imageSize, QImage::Format_ARGB32_Premultiplied);
    // A QImage made from a size starts with uninitialised pixels, so it is filled before anything
    // is drawn over it.
    base.fill(Qt::darkBlue);
    const std::vector<DownloadTaskRecord> tasks{task("a.mp4", 425, 1000), task("b.zip", 10, 100), task("c.pdf", 0, 0)};
    // These pointers refer to the elements of tasks, which is const and therefore cannot
    // reallocate and leave them dangling.
    const std::vector<const DownloadTaskRecord*> shown{&tasks[0], &tasks[1], &tasks[2]};

    constexpr int rounds = 50;
    std::vector<double> render;
    // Collects a value from each render and is printed at the end, so the optimiser cannot drop
    // the work being timed.
    long long sink = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        // The last argument runs from 0 to 6.86 over the 50 rounds, so the rounds do not all pass
        // the same input.
        sink += dock_badge::renderDockIcon(base, shown, 5, round * 0.14).width();
        render.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }

    // Both counters are shared with the service, and these pointers are kept so that the totals
    // can be read after the burst.
    auto presenter = std::make_shared<CountingPresenter>();
    auto launcher = std::make_shared<CountingLauncher>();
    DrawnDockProgressBadgeService service(presenter, launcher);
    const auto burstEnd = Clock::now() + std::chrono::seconds(1);
    std::int64_t done = 0;
    int updates = 0;
    // Bounded by time, not by count. Each pass sleeps at least 5 ms, so a second holds about 200
    // updates at most, and a.mp4 then reaches no more than about 600 of 100,000 bytes: many
    // updates for very little progress.
    while (Clock::now() < burstEnd) {
        done += 3;
        service.update({task("a.mp4", done, 100'000), task("b.zip", done / 2, 100'000)}, true);
        ++updates;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    const double renderMs = median(render);
    std::printf("dock picture render: %.3f ms (median of %d; target under 4 ms)\n", renderMs, rounds);
    std::printf("1 s burst of %d updates: %d pictures (at most 6), %d launcher signals (at most 6)\n", updates,
                presenter->pictures, launcher->sent);
    std::printf("(sink %lld)\n", sink);
    // The exit code carries the verdict for scripts: 0 only if the median render is under 4 ms and
    // neither counter went past 6.
    const bool ok = renderMs < 4.0 && presenter->pictures <= 6 && launcher->sent <= 6;
    return ok ? 0 : 1;
}
