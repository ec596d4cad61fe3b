#pragma once
// A coordinator with the real engines, a private state folder and an adjustable clock, and a
// peer that reaches the report and finish operations directly.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/DownloadQueueStore.h"
#include "core/model/DownloadError.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {

struct DownloadCoordinatorTestPeer {
    using TaskID = DownloadCoordinator::TaskID;
    using Date = DownloadCoordinator::Date;

    static std::uint64_t registerRun(DownloadCoordinator& c, const TaskID& id, Date started) {
        std::lock_guard lock(c.mutex_);
        DownloadCoordinator::RunHandle handle;
        handle.generation = c.nextGeneration_++;
        DownloadCoordinator::TaskRuntime& runtime = c.runtimeLocked(id);
        runtime.run = handle;
        runtime.generation = handle.generation;
        runtime.runStartedAt = started;
        return handle.generation;
    }
    static void markStopping(DownloadCoordinator& c, const TaskID& id, bool pausing, bool cancelling) {
        std::lock_guard lock(c.mutex_);
        DownloadCoordinator::TaskRuntime& runtime = c.runtimeLocked(id);
        if (pausing) runtime.pausing = true;
        if (cancelling) runtime.cancelling = true;
    }
    static void applyMediaProgress(DownloadCoordinator& c, const TaskID& id, const MediaProgressUpdate& update) {
        {
            std::lock_guard lock(c.mutex_);
            c.applyMediaProgressLocked(id, update);
        }
        c.deliverNotifications();
    }
    static void deliverProgress(DownloadCoordinator& c, const TaskID& id, std::uint64_t generation,
                                const DownloadProgressSnapshot& snapshot) {
        c.deliverProgress(id, generation, snapshot);
    }
    static void finishSuccess(DownloadCoordinator& c, const TaskID& id, std::uint64_t generation,
                              const CompletedDownloadResult& result) {
        c.finishSuccess(id, generation, result);
    }
    static void finishCancelledOrPaused(DownloadCoordinator& c, const TaskID& id, std::uint64_t generation) {
        c.finishCancelledOrPaused(id, generation);
    }
    static void finishFailure(DownloadCoordinator& c, const TaskID& id, std::uint64_t generation,
                              std::exception_ptr error) {
        c.finishFailure(id, generation, std::move(error));
    }
    // The hand-over as the run calls it, for a run registered with registerRun.
    static CompletedDownloadResult handOver(DownloadCoordinator& c, const DirectHTTPMediaUpgradeSignal& signal,
                                            const DownloadTaskRecord& record, std::uint64_t generation) {
        const FetchwellSettings settings = c.currentSettings();
        return c.handleDirectHTTPMediaUpgrade(signal, record, settings, c.bandwidthLimiter_,
                                              std::make_shared<BandwidthLimiter>(), std::nullopt, generation, {});
    }
    static std::optional<std::int64_t> taskCap(const DownloadCoordinator& c, const DownloadTaskRecord& record,
                                               const FetchwellSettings& settings, Date at) {
        return c.effectiveTaskCapFor(record, settings, at);
    }
    static std::optional<std::int64_t> mediaToolCap(const DownloadCoordinator& c, const DownloadTaskRecord& record,
                                                    const FetchwellSettings& settings, Date at) {
        return c.mediaToolCapFor(record, settings, at);
    }
};

namespace coordtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline MediaAdapterService adapterWithTools(std::optional<fs::path> ytDlp, std::optional<fs::path> ffmpeg = {}) {
    return MediaAdapterService([ytDlp] { return ytDlp; }, [ffmpeg] { return ffmpeg; },
                               [] { return std::optional<JSRuntimeInfo>{}; });
}

inline void quickPause(std::chrono::milliseconds, std::stop_token stop) {
    if (stop.stop_requested()) throw DownloadError::cancelled();
}

class Harness {
public:
    using Date = DownloadCoordinator::Date;

    explicit Harness(MediaAdapterService adapter = adapterWithTools(std::nullopt),
                     std::function<void(FetchwellSettings&)> configure = {}, bool fixedClock = false)
        : adapter_(std::move(adapter)), fixedClock_(fixedClock), root_(test::makeTempDir("coord")) {
        downloads = root_ / "downloads";
        fs::create_directories(downloads);
        build();
        FetchwellSettings settings = coordinator->currentSettings();
        settings.defaultDownloadDirectory = downloads.string();
        settings.enableSmartFolders = false;
        settings.autoComputeSHA256 = false;
        if (configure) configure(settings);
        coordinator->updateSettings(settings);
    }

    // Quits (the coordinator stops its runs and flushes) and starts again on the same state.
    void restart() {
        coordinator.reset();
        store.reset();
        build();
    }

    // Waits until the task satisfies `done` (10 s at most) and returns it.
    DownloadTaskRecord waitFor(const DownloadCoordinator::TaskID& id,
                               const std::function<bool(const DownloadTaskRecord&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            coordinator->waitForReports();
            if (auto task = coordinator->task(id); task && done(*task)) return *task;
            std::this_thread::sleep_for(10ms);
        }
        auto task = coordinator->task(id);
        return task ? *task : DownloadTaskRecord{};
    }
    // The end of a run: the status, set by the run's finish (an engine may report "completed"
    // itself just before it returns).
    DownloadTaskRecord waitForStatus(const DownloadCoordinator::TaskID& id, DownloadStatus status) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            coordinator->waitForReports();
            // Asked before the record is read, so a run seen ended has finished that record.
            const bool running = coordinator->isRunning(id);
            if (auto task = coordinator->task(id); task && !running && task->status == status) return *task;
            std::this_thread::sleep_for(10ms);
        }
        auto task = coordinator->task(id);
        return task ? *task : DownloadTaskRecord{};
    }

    EnqueueDownloadRequest request(std::string url) const {
        EnqueueDownloadRequest r;
        r.urlString = std::move(url);
        r.baseDestinationDirectory = downloads.string();
        r.segmentCount = 2;
        return r;
    }

    std::atomic<std::int64_t> clockMicros{0};
    fs::path downloads;
    std::unique_ptr<DownloadQueueStore> store;
    std::unique_ptr<DownloadCoordinator> coordinator;

private:
    void build() {
        store = std::make_unique<DownloadQueueStore>(root_ / "state");
        SegmentedDownloadEngine segmented;
        segmented.maxRetriesPerSegment = 0;
        segmented.pause = quickPause;
        HLSDownloadEngine hls;
        hls.maxRetries = 0;
        hls.pause = quickPause;
        DownloadCoordinator::Options options;
        options.calendar = WallClockCalendar::fixedOffset(0s);
        options.prewarmThumbnail = [](const DownloadTaskRecord&) {};
        options.removeCachedThumbnail = [](const DownloadCoordinator::TaskID&) {};
        if (fixedClock_) {
            options.now = [this] { return Date(std::chrono::microseconds(clockMicros.load())); };
        }
        coordinator = std::make_unique<DownloadCoordinator>(*store, segmented, hls, adapter_, options);
    }

    MediaAdapterService adapter_;
    bool fixedClock_;
    fs::path root_;
};

// An instant at the given UTC hour on some day (the fixed calendar is UTC).
inline DownloadCoordinator::Date atHour(int hour, int minute = 0) {
    return DownloadCoordinator::Date(std::chrono::hours(24 * 20'000 + hour) + std::chrono::minutes(minute));
}

}  // namespace coordtest
}  // namespace fetchwell
