#pragma once
// The coordinator harness of every test that drives a coordinator: a store on a private state
// folder with the list and the settings put into it before the coordinator starts, engines that
// give up at once, a calendar in which the test starts at noon and, when asked, a clock the test
// moves (read in UTC). A peer reaches the coordinator's report and finish operations directly.
// Header-only: the support library does not link the core.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/DownloadQueueStore.h"
#include "core/model/DownloadError.h"
#include "kit/platform/FileIO.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {

struct DownloadCoordinatorTestPeer {
    using TaskID = DownloadCoordinator::TaskID;
    using Date = DownloadCoordinator::Date;

    // A run registered as the task's current one, without a thread.
    static std::uint64_t registerRun(DownloadCoordinator& c, const TaskID& id, Date started) {
        DownloadCoordinator::Lock lock(c.mutex_);
        DownloadCoordinator::RunHandle handle;
        handle.generation = c.nextGeneration_++;
        DownloadCoordinator::TaskRuntime& runtime = c.runtimes_.runtimeLocked(lock, id);
        runtime.run = handle;
        runtime.generation = handle.generation;
        runtime.runStartedAt = started;
        return handle.generation;
    }
    // The stop token of the task's registered run.
    static std::stop_token runStop(DownloadCoordinator& c, const TaskID& id) {
        DownloadCoordinator::Lock lock(c.mutex_);
        return c.runtimes_.runtimeLocked(lock, id).run.value().stopSource.get_token();
    }
    // What a built-in engine's run asks for the name of its file, and the media tool's run for
    // the title of its stream.
    static std::filesystem::path numberedPlacement(DownloadCoordinator& c, const TaskID& id,
                                                   const std::filesystem::path& folder, const std::string& fileName) {
        return c.numberedPlacement(id, folder, fileName);
    }
    static std::string givenStreamTitle(DownloadCoordinator& c, const TaskID& id, const std::filesystem::path& folder,
                                        const std::string& fileName) {
        return c.givenStreamTitle(id, folder, fileName);
    }
    // What an engine's run calls just before it moves its file into place.
    static void beforePlacement(DownloadCoordinator& c, const TaskID& id, std::stop_token stop,
                                const std::filesystem::path& path, std::int64_t bytes,
                                const std::optional<PlacedFileStamp>& stamp = std::nullopt) {
        c.recordPlacement(id, std::move(stop), path, bytes, stamp);
    }
    static void markStopping(DownloadCoordinator& c, const TaskID& id, bool pausing, bool cancelling) {
        DownloadCoordinator::Lock lock(c.mutex_);
        DownloadCoordinator::TaskRuntime& runtime = c.runtimes_.runtimeLocked(lock, id);
        if (pausing) runtime.pausing = true;
        if (cancelling) runtime.cancelling = true;
    }

    // An earlier run of the task that a command stopped and that has not ended yet: the task's
    // next run waits for it before it reports anything. It ends when the hold goes.
    class RunHold {
    public:
        RunHold(const RunHold&) = delete;
        RunHold& operator=(const RunHold&) = delete;
        ~RunHold() { release(); }
        void release() { latch_->signal(); }

    private:
        friend struct DownloadCoordinatorTestPeer;
        explicit RunHold(std::shared_ptr<DownloadCoordinator::RunLatch> latch) : latch_(std::move(latch)) {}
        std::shared_ptr<DownloadCoordinator::RunLatch> latch_;
    };
    // The limiter a running built-in engine shares with the coordinator, as a run's start makes it.
    static void giveRunLimiter(DownloadCoordinator& c, const TaskID& id, std::optional<std::int64_t> limit) {
        DownloadCoordinator::Lock lock(c.mutex_);
        c.runtimes_.runtimeLocked(lock, id).limiter = std::make_shared<BandwidthLimiter>(limit);
    }
    // What that limiter holds now; none when the task has no limiter.
    static std::optional<std::optional<std::int64_t>> runLimit(DownloadCoordinator& c, const TaskID& id) {
        DownloadCoordinator::Lock lock(c.mutex_);
        const DownloadCoordinator::TaskRuntime* runtime = c.runtimes_.findRuntimeLocked(lock, id);
        if (runtime == nullptr || !runtime->limiter) return std::nullopt;
        return runtime->limiter->limit();
    }
    // Makes the proof from a lock on the coordinator's mutex that does not hold it.
    static void proveWithAnUnheldLock(DownloadCoordinator& c) {
        DownloadCoordinator::Lock lock(c.mutex_, std::defer_lock);
        const DownloadCoordinator::Held held(lock);
        (void)held;
    }
    // Where a proof of the lock is asked for: the task list, the runs, the names given, the
    // observer calls.
    enum class GuardedPart { tasks, runs, names, observers };
    // Reaches a part of `c` with a lock held on `lockOf`'s mutex.
    static void reachWithTheLockOf(DownloadCoordinator& c, DownloadCoordinator& lockOf, GuardedPart part) {
        DownloadCoordinator::Lock lock(lockOf.mutex_);
        const TaskID id = TaskID::random();
        switch (part) {
            case GuardedPart::tasks: (void)c.findTaskLocked(lock, id); break;
            case GuardedPart::runs: (void)c.runtimes_.findRuntimeLocked(lock, id); break;
            case GuardedPart::names: (void)c.plans_.plannedForAnotherLocked(lock, id, "/tmp/x"); break;
            case GuardedPart::observers: c.notifications_.queueNotificationLocked(lock, [] {}); break;
        }
    }
    // What the task's next run waits for before it starts; none when nothing.
    static std::shared_ptr<DownloadCoordinator::RunLatch> nextRunWaitsFor(DownloadCoordinator& c, const TaskID& id) {
        DownloadCoordinator::Lock lock(c.mutex_);
        const DownloadCoordinator::TaskRuntime* runtime = c.runtimes_.findRuntimeLocked(lock, id);
        return runtime == nullptr ? nullptr : runtime->stoppingRun;
    }
    static std::unique_ptr<RunHold> holdNextRun(DownloadCoordinator& c, const TaskID& id) {
        auto latch = std::make_shared<DownloadCoordinator::RunLatch>();
        DownloadCoordinator::Lock lock(c.mutex_);
        c.runtimes_.runtimeLocked(lock, id).stoppingRun = latch;
        return std::unique_ptr<RunHold>(new RunHold(latch));
    }

    // Puts a task list into the coordinator as if its runs had produced it (downloading tasks
    // with speeds, say) and delivers the notification.
    static void replaceTasks(DownloadCoordinator& c, std::vector<DownloadTaskRecord> tasks) {
        {
            DownloadCoordinator::Lock lock(c.mutex_);
            c.tasks_.clear();
            for (DownloadTaskRecord& task : tasks)
                c.tasks_.push_back(std::make_shared<DownloadTaskRecord>(std::move(task)));
            c.notifyStateLocked(lock);
        }
        c.deliverNotifications();
    }
    static void applyMediaProgress(DownloadCoordinator& c, const TaskID& id, const MediaProgressUpdate& update) {
        {
            DownloadCoordinator::Lock lock(c.mutex_);
            c.applyMediaProgressLocked(lock, id, update);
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

namespace test {

// A media adapter that finds exactly the tools given.
// Its questions to a server that went unanswered are asked again at once, as the engines' are.
inline MediaAdapterService adapterWithTools(std::optional<std::filesystem::path> ytDlp,
                                            std::optional<std::filesystem::path> ffmpeg = {}) {
    MediaAdapterService adapter([ytDlp] { return ytDlp; }, [ffmpeg] { return ffmpeg; },
                                [] { return std::optional<JSRuntimeInfo>{}; });
    adapter.pause = [](std::chrono::milliseconds, std::stop_token stop) {
        if (stop.stop_requested()) throw DownloadError::cancelled();
    };
    return adapter;
}

// A calendar in which the system clock reads `timeOfDay` now and runs on from there. The clock is
// read once, only to cancel out the hour the suite happens to run at: the tasks' own timestamps
// stay on the real clock.
inline std::chrono::seconds offsetToRead(std::chrono::minutes timeOfDay) {
    using namespace std::chrono;
    const auto sinceMidnight = floor<seconds>(system_clock::now()).time_since_epoch() % days(1);
    return duration_cast<seconds>(timeOfDay) - sinceMidnight;
}
inline WallClockCalendar calendarAt(std::chrono::minutes timeOfDay) {
    return WallClockCalendar::fixedOffset(offsetToRead(timeOfDay));
}

// An instant at the given UTC hour on some day: what a harness with a clock of the test's own
// reads it as (its calendar is UTC); `CoordinatorHarness::instantAt` is the same for any harness.
inline DownloadCoordinator::Date atHour(int hour, int minute = 0) {
    return DownloadCoordinator::Date(std::chrono::hours(24 * 20'000 + hour) + std::chrono::minutes(minute));
}

// A disk that stops answering (a frozen network mount): every state write waits while it is
// stopped, and is made once it answers again. A harness's `writeFile` calls `write`.
struct StoppedDisk {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    void write(const std::filesystem::path& path, const std::string& text) {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !stopped; });
        }
        zanth::writeFileAtomically(path, text, 0600);
    }
    void stop(bool value) {
        std::lock_guard lock(mutex);
        stopped = value;
        changed.notify_all();
    }
};

class CoordinatorHarness {
public:
    using Date = DownloadCoordinator::Date;
    using TaskID = DownloadCoordinator::TaskID;

    struct Config {
        std::vector<DownloadTaskRecord> tasks{};
        // Put into the open store as given: a concurrency of 0 holds every task back (a settings
        // file would clamp it to 1).
        FetchwellSettings settings{};
        // The settings' download folder becomes the harness's `downloads`.
        bool downloadsAsDefaultFolder = false;
        std::chrono::milliseconds writeInterval{250};
        // How soon the store tries a failed write again by itself.
        std::chrono::milliseconds failedWriteRetry{std::chrono::seconds(2)};
        // Writes the state file's text in place of the store (which replaces the file atomically).
        std::function<void(const std::filesystem::path&, const std::string&)> writeFile{};
        // Where the coordinator's clock starts; it moves only by setClock. None: the system clock,
        // read in a calendar where the test starts at `timeOfDay`, so a daily window sees the same
        // hour whenever the suite runs.
        std::optional<Date> clock{};
        std::chrono::minutes timeOfDay{12 * 60};
        MediaAdapterService adapter = adapterWithTools(std::nullopt);
        // Last word on the coordinator's options.
        std::function<void(DownloadCoordinator::Options&)> customize{};
        std::string_view folderPrefix = "coord";
        // The state file's text as the store finds it at its first load (one it cannot read is
        // moved aside); `tasks` and `settings` are then saved over the state it loaded.
        std::optional<std::string> stateFileText{};
    };

    CoordinatorHarness() : CoordinatorHarness(Config{}) {}
    explicit CoordinatorHarness(Config config)
        : config_(std::move(config)), dir(makeTempDir(config_.folderPrefix)), downloads(dir / "downloads") {
        std::filesystem::create_directories(downloads);
        if (config_.clock) setClock(*config_.clock);
        if (config_.stateFileText) {
            std::filesystem::create_directories(dir / "state");
            writeFile(dir / "state" / DownloadQueueStore::stateFileName, *config_.stateFileText);
        }
        store = std::make_unique<DownloadQueueStore>(
            dir / "state", DownloadQueueStore::Options{.minimumWriteInterval = config_.writeInterval,
                                                       .writeFile = config_.writeFile,
                                                       .failedWriteRetry = config_.failedWriteRetry});
        FetchwellSettings settings = std::move(config_.settings);
        if (config_.downloadsAsDefaultFolder) settings.defaultDownloadDirectory = downloads.string();
        store->saveSettings(settings);
        store->saveTasks(std::move(config_.tasks));
        store->flush();
        startCoordinator();
    }
    virtual ~CoordinatorHarness() {
        coordinator.reset();
        store.reset();
    }
    CoordinatorHarness(const CoordinatorHarness&) = delete;
    CoordinatorHarness& operator=(const CoordinatorHarness&) = delete;

    // Quits (the coordinator stops its runs and flushes) and starts again on the same state.
    void restart() {
        coordinator.reset();
        store = std::make_unique<DownloadQueueStore>(
            dir / "state", DownloadQueueStore::Options{.minimumWriteInterval = config_.writeInterval,
                                                       .writeFile = config_.writeFile,
                                                       .failedWriteRetry = config_.failedWriteRetry});
        startCoordinator();
    }
    // Only a new coordinator on the same open store (what it loads comes from the store).
    void startCoordinator() {
        coordinator.reset();
        coordinator = std::make_unique<DownloadCoordinator>(*store, segmentedEngine(), hlsEngine(), config_.adapter,
                                                            coordinatorOptions());
        // Its unfinished tasks' files looked at, as a user's list is moments after start-up.
        coordinator->waitForUnfinishedTaskLooks(kStatePatience);
    }

    void setClock(Date date) {
        clockMicros_->store(std::chrono::duration_cast<std::chrono::microseconds>(date.time_since_epoch()).count());
    }
    void advanceClock(std::chrono::microseconds by) { *clockMicros_ += by.count(); }

    DownloadTaskRecord get(const TaskID& id) const { return coordinator->task(id).value(); }

    // Waits until the task satisfies `done` (kStatePatience at most) and returns it.
    DownloadTaskRecord waitFor(const TaskID& id, const std::function<bool(const DownloadTaskRecord&)>& done) {
        std::optional<DownloadTaskRecord> seen;
        waitUntil([&] {
            coordinator->waitForReports();
            seen = coordinator->task(id);
            return seen && done(*seen);
        });
        return seen.value_or(DownloadTaskRecord{});
    }
    // The end of a run: the status, set by the run's finish (an engine may report "completed"
    // itself just before it returns).
    DownloadTaskRecord waitForStatus(const TaskID& id, DownloadStatus status) {
        std::optional<DownloadTaskRecord> seen;
        waitUntil([&] {
            coordinator->waitForReports();
            // Asked before the record is read, so a run seen ended has finished that record.
            const bool running = coordinator->isRunning(id);
            seen = coordinator->task(id);
            return seen && !running && seen->status == status;
        });
        return seen.value_or(DownloadTaskRecord{});
    }

    // An add request for the harness's download folder, in two pieces.
    EnqueueDownloadRequest request(std::string url) const {
        EnqueueDownloadRequest r;
        r.urlString = std::move(url);
        r.baseDestinationDirectory = downloads.string();
        r.segmentCount = 2;
        return r;
    }

private:
    Config config_;
    std::chrono::seconds calendarOffset_ = config_.clock ? std::chrono::seconds(0) : offsetToRead(config_.timeOfDay);
    WallClockCalendar calendar_ = WallClockCalendar::fixedOffset(calendarOffset_);
    std::shared_ptr<std::atomic<std::int64_t>> clockMicros_ = std::make_shared<std::atomic<std::int64_t>>(0);

    static void quickPause(std::chrono::milliseconds, std::stop_token stop) {
        if (stop.stop_requested()) throw DownloadError::cancelled();
    }
    static SegmentedDownloadEngine segmentedEngine() {
        SegmentedDownloadEngine engine;
        engine.maxRetriesPerSegment = 0;
        engine.pause = quickPause;
        return engine;
    }
    static HLSDownloadEngine hlsEngine() {
        HLSDownloadEngine engine;
        engine.maxRetries = 0;
        engine.pause = quickPause;
        return engine;
    }
    DownloadCoordinator::Options coordinatorOptions() const {
        DownloadCoordinator::Options options;
        options.calendar = calendar();
        options.prewarmThumbnail = [](const DownloadTaskRecord&) {};
        options.removeCachedThumbnail = [](const TaskID&) {};
        if (config_.clock) {
            options.now = [clock = clockMicros_] { return Date(std::chrono::microseconds(clock->load())); };
        }
        if (config_.customize) config_.customize(options);
        return options;
    }

public:
    // UTC under a test clock; otherwise the calendar in which the real clock read `timeOfDay` when
    // the harness was built.
    const WallClockCalendar& calendar() const { return calendar_; }
    // The instant at which this harness's calendar reads `hour`:`minute`, on some day.
    Date instantAt(int hour, int minute = 0) const { return atHour(hour, minute) - calendarOffset_; }

    std::filesystem::path dir;
    std::filesystem::path downloads;
    std::unique_ptr<DownloadQueueStore> store;
    std::unique_ptr<DownloadCoordinator> coordinator;
};

// For tests whose tasks really run: into the harness's `downloads`, without smart folders or
// hashing, then `configure` has its say.
inline CoordinatorHarness::Config runConfig(MediaAdapterService adapter = adapterWithTools(std::nullopt),
                                            const std::function<void(FetchwellSettings&)>& configure = {},
                                            std::optional<CoordinatorHarness::Date> clock = std::nullopt) {
    CoordinatorHarness::Config config;
    config.settings.enableSmartFolders = false;
    config.settings.autoComputeSHA256 = false;
    if (configure) configure(config.settings);
    config.downloadsAsDefaultFolder = true;
    config.clock = clock;
    config.adapter = std::move(adapter);
    return config;
}

}  // namespace test
}  // namespace fetchwell
