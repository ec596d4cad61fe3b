#include "core/coordinator/DownloadCoordinator.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/coordinator/BilingualSubtitleService.h"
#include "core/coordinator/FeedMemoryFile.h"
#include "core/coordinator/FinishedDownloadRecovery.h"
#include "core/coordinator/StateWriteWatch.h"
#include "core/media/MediaThumbnailService.h"
#include "core/model/DownloadError.h"
#include "kit/log/ZanthAppLogger.h"
#include "kit/platform/InterruptedWrites.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

// The coordinator whose state a program ended early would leave unsaved, and its last list once
// quitting has taken it; both under `endingMutex`.
std::mutex endingMutex;
DownloadCoordinator* endingCoordinator = nullptr;
const std::vector<DownloadTaskRecord>* endingLast = nullptr;
std::atomic<bool> notSavedAtQuit = false;
// A quit's last write ended well: the state file holds every download as the quit left it.
std::atomic<bool> savedAtQuit = false;
// A quit's last write ended and failed, and that was told (set under `endingMutex` once it was).
std::atomic<bool> failedAtQuit = false;

}  // namespace

DownloadCoordinator::DownloadCoordinator(DownloadQueueStore& store, SegmentedDownloadEngine segmentedEngine,
                                         HLSDownloadEngine hlsEngine, MediaAdapterService mediaAdapter)
    : DownloadCoordinator(store, std::move(segmentedEngine), std::move(hlsEngine), std::move(mediaAdapter), Options{}) {
}

DownloadCoordinator::DownloadCoordinator(DownloadQueueStore& store, SegmentedDownloadEngine segmentedEngine,
                                         HLSDownloadEngine hlsEngine, MediaAdapterService mediaAdapter, Options options)
    : store_(store),
      segmentedEngine_(std::move(segmentedEngine)),
      hlsEngine_(std::move(hlsEngine)),
      mediaAdapter_(std::move(mediaAdapter)),
      options_(std::move(options)) {
    FetchwellState snapshot = store_.currentSnapshot();
    // No other thread sees the coordinator yet; the lock is held for the helpers that need it.
    Lock lock(mutex_);
    tasks_.reserve(snapshot.tasks.size());
    for (DownloadTaskRecord& task : snapshot.tasks)
        tasks_.push_back(std::make_shared<DownloadTaskRecord>(std::move(task)));
    settings_ = std::move(snapshot.settings);
    const bool recovered = StartupRecovery::recoverLocked(lock, state_, plans_);
    // The unfinished tasks that ran have their files looked at once the coordinator answers; a
    // task that never ran has none.
    std::vector<SharedTaskRecord> toLook;
    for (const SharedTaskRecord& task : tasks_) {
        if (!StartupRecovery::needsLook(*task)) continue;
        toLook.push_back(task);
        awaitingLook_.insert(task->id);
    }
    resumableFileHolds_.syncLocked(lock, tasks_);
    lock.unlock();
    FeedMemoryFile::sweepKept(stateFolder(), now());
    auto placementRecorder = [this](BeforePlacementHook next) -> BeforePlacementHook {
        return [this, next = std::move(next)](const DownloadTaskRecord& record, const std::filesystem::path& path,
                                              std::int64_t bytes, std::stop_token stop,
                                              const std::optional<PlacedFileStamp>& stamp) {
            recordPlacement(record.id, stop, path, bytes, stamp);
            if (next) next(record, path, bytes, stop, stamp);
        };
    };
    // Our part files and work folders name our state's folder as their owner, so another
    // Fetchwell of the user keeps them for us while we are not running.
    const std::filesystem::path stateFolder = ownStateFolder();
    segmentedEngine_.ownerStateFolder = stateFolder;
    mediaAdapter_.ownerStateFolder = stateFolder;
    segmentedEngine_.beforePlacement = placementRecorder(std::move(segmentedEngine_.beforePlacement));
    hlsEngine_.beforePlacement = placementRecorder(std::move(hlsEngine_.beforePlacement));
    hlsEngine_.beforeFinishing = [this, next = std::move(hlsEngine_.beforeFinishing)](const DownloadTaskRecord& record,
                                                                                      std::stop_token stop) {
        if (next) next(record, stop);
        markFinishing(record.id, stop);
    };
    auto givenNames = [this](const DownloadTaskRecord& record, const std::filesystem::path& folder,
                             const std::string& fileName) { return numberedPlacement(record.id, folder, fileName); };
    if (!segmentedEngine_.numberedPlacement) segmentedEngine_.numberedPlacement = givenNames;
    if (!hlsEngine_.numberedPlacement) hlsEngine_.numberedPlacement = givenNames;
    // The media room cannot reach the merger above it: every media run gets it from here.
    if (!mediaAdapter_.bilingualSubtitleWriter) {
        mediaAdapter_.bilingualSubtitleWriter = BilingualSubtitleService::generateBilingualSRTIfAvailable;
    }
    bandwidthLimiter_ = std::make_shared<BandwidthLimiter>(settings_.globalSpeedLimitBytesPerSec);
    EngineReportSink& sink = *this;
    reports_ = std::make_unique<EngineReportDispatcher>(sink);
    notifications_.start();
    // The store reads the list when it writes, so a change costs no copy of it: it is given the
    // list the observers are given, made once per change. A change not told yet (a completion
    // waits for this very write before the window hears of it) is not in that list: the file
    // then gets the list as it is.
    store_.setTaskSource([this](const DownloadQueueStore::TaskListReader& read) {
        Lock readLock(mutex_);
        if (tasksSnapshot_ && tasksSnapshot_->holds(tasks_)) {
            read(tasksSnapshot_);
        } else {
            read(std::make_shared<const SharedTaskList>(newTaskListLocked(readLock)));
        }
    });
    if (recovered) store_.markTasksChanged();
    // The completed entries' files are looked at once the coordinator answers: a disk that is
    // slow or never answers holds no start-up.
    std::vector<SharedTaskRecord> loaded;
    {
        Lock listed(mutex_);
        loaded = tasks_;
    }
    completedFileChecks_.start(
        std::move(loaded), currentSettings(), options_.fileLooks,
        [this](const std::vector<CompletedFileChecks::Found>& found) { applyCompletedFileChecks(found); });
    if (!toLook.empty()) {
        unfinishedTaskLooks_.start(
            std::move(toLook), currentSettings(), options_.fileLooks.timeResolution, options_.enteringLookedFolder,
            [this](const std::vector<UnfinishedTaskLooks::Found>& found) { applyUnfinishedTaskLooks(found); });
    }
    // What killed runs of ours left that no task names: looked for once the coordinator answers.
    // Only after a state file read whole: a download this start could not load may own such
    // files, and its kept bytes stay (listed for the user's clean-up) until the user cleans.
    // Without a state file, any found is such a download's: the mark stays unless a whole look
    // found none, so a start cut short keeps them too.
    const bool noStateFile = !store_.foundStateFile() && !store_.mayHaveLostTasks();
    if (noStateFile) store_.markMayHaveLostTasks();
    if (noStateFile || !store_.mayHaveLostTasks()) {
        std::vector<std::filesystem::path> folders;
        std::set<std::string> seen;
        Lock listed(mutex_);
        const auto add = [&](const std::string& folder) {
            if (!folder.empty() && seen.insert(folder).second) folders.emplace_back(folder);
        };
        add(settings_.defaultDownloadDirectory);
        for (const SharedTaskRecord& task : tasks_) add(task->baseDestinationDirectory);
        listed.unlock();
        leftoverPartFiles_.start(
            std::move(folders), ownStateFolder(),
            [this](std::string_view id) {
                const std::optional<TaskID> task = TaskID::parse(id);
                if (!task) return true;
                Lock held(mutex_);
                return findTaskLocked(held, *task) != nullptr;
            },
            noStateFile ? LeftoverPartFiles::Found::keep : LeftoverPartFiles::Found::remove,
            [this, noStateFile](int count) {
                if (noStateFile && count == 0) store_.clearMayHaveLostTasks();
            });
    }
    // Made whole: a program ended early may tell what this coordinator's state file lacks.
    {
        std::lock_guard ending(endingMutex);
        endingCoordinator = this;
        endingLast = nullptr;
        savedAtQuit = false;
        failedAtQuit = false;
    }
}

DownloadCoordinator::~DownloadCoordinator() {
    leftoverPartFiles_.close();
    completedFileChecks_.close();
    unfinishedTaskLooks_.close();
    {
        Lock lock(mutex_);
        shuttingDown_ = true;
        // A run stopped by quitting ends paused, so it resumes from its part file next time.
        const Date at = now();
        for (SharedTaskRecord& shared : tasks_) {
            if (runtimes_.isRunningLocked(lock, shared->id))
                queues_.pauseTaskLocked(lock, shared, PauseCause::quit, at);
        }
        // A run placing its file is asked to stop too; it ends completed all the same.
        for (auto& [id, runtime] : runtimes_.allLocked(lock)) {
            if (!runtime.run) continue;
            runtime.pausing = true;
            runtime.run->stopSource.request_stop();
        }
    }
    if (!waitForThreadsUntil(steadyNow() + options_.quitPatience)) endWithoutLiveThreads();
    reports_->stop();
    // No run is left to finish, so no still is asked for after this.
    if (!options_.prewarmThumbnail) MediaThumbnailService::shared().stopPrewarming();
    notifications_.stop();
    // Nothing changes the list any more. Taken before the source goes, which waits for a write
    // that is reading the list through it.
    std::vector<DownloadTaskRecord> last;
    {
        Lock lock(mutex_);
        last = tasksSnapshotLocked(lock)->records();
    }
    {
        std::lock_guard ending(endingMutex);
        if (endingCoordinator == this) endingLast = &last;
    }
    // A disk that does not answer holds the last write until the program is ended: what the file
    // lacks is told meanwhile, from what the store last wrote, never by reading the disk.
    // A write that goes on (a long list, a slow disk) is waited for, and said to be; only one
    // that goes no further is told as lost.
    std::atomic<bool> told = false;
    std::jthread watch([this, &last, &told,
                        write = StateWriteWatch(options_.quitWriteStallPatience, store_.writeActivity().movement(),
                                                steadyNow())](std::stop_token stop) mutable {
        std::mutex mutex;
        std::condition_variable_any stopped;
        std::unique_lock lock(mutex);
        if (stopped.wait_for(lock, stop, options_.quitWritePatience, [] { return false; })) return;
        while (!stop.stop_requested() && write.moving(store_.writeActivity().movement(), steadyNow())) {
            // Said of a write under way only: taking a long list first is no write.
            if (store_.writeActivity().writing) tellStateStillWriting();
            // The clock may be a test's: looked at again at least this often.
            stopped.wait_for(lock, stop, std::chrono::milliseconds(100), [] { return false; });
        }
        if (stop.stop_requested()) return;
        // A write of what the file holds already (it was put in place before) loses nothing
        // however long the disk holds it.
        if (store_.holdsTasks(last)) return;
        told = true;
        tellStateNotSavedAtQuit(
            last, "a write of state.json has gone no further for " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(write.stall()).count()) +
                      " s; the disk does not answer");
    });
    store_.endTaskSource(last);
    // A folder that took no write at the last try is tried once more before anything is told,
    // unless it refused the write outright (no permission, read-only, full): that answer stands.
    // A write that failed after the file took the same state loses nothing.
    const bool saved = store_.flush() || store_.holdsTasks(last) || (!store_.lastWriteRefused() && store_.flush());
    watch.request_stop();
    watch.join();
    // Made out before the program's deadline can see the write as ended: the file is looked at
    // (its disk answered the write).
    std::optional<std::string> notSaved;
    if (!saved && !told) {
        try {
            notSaved = stateNotSavedText(last, std::nullopt);
        } catch (...) {
            notSaved = "the state could not be saved on quitting";
        }
    }
    {
        std::lock_guard ending(endingMutex);
        if (endingCoordinator == this) {
            endingCoordinator = nullptr;
            endingLast = nullptr;
        }
        // What the write did decides, not how long it took: one told as stalled that ended well
        // after all lost nothing. One that failed is told with its why before a deadline that
        // comes now finds it ended.
        if (saved) {
            notSavedAtQuit = false;
            savedAtQuit = true;
        } else {
            if (notSaved) tellStateNotSaved(*notSaved);
            failedAtQuit = true;
        }
    }
    if (saved && told) {
        const std::string text = "state.json was written in the end: every one of the " + std::to_string(last.size()) +
                                 " download(s) is in the state file, and nothing is lost";
        zanth::ZanthAppLogger::shared("Fetchwell").log(zanth::ZanthLogLevel::info, "state", text);
        std::fprintf(stderr, "fetchwell: %s\n", text.c_str());
        std::fflush(stderr);
    }
}

DownloadCoordinator::StateAtEnd DownloadCoordinator::tellStateNotSavedAtEnd() noexcept {
    std::lock_guard ending(endingMutex);
    if (savedAtQuit) return StateAtEnd::saved;
    if (failedAtQuit) return StateAtEnd::notSaved;
    DownloadCoordinator* coordinator = endingCoordinator;
    if (coordinator == nullptr) return StateAtEnd::unfinished;
    // The time is up before the quit's own write began (a machine too busy to get through the
    // teardown in time), and the file already holds every change: nothing is lost.
    if (endingLast == nullptr && coordinator->store_.holdsNewest()) return StateAtEnd::saved;
    std::string problem = "saving the state did not finish in time";
    try {
        // The quit's write, or one after it, is of the state the file holds already: its list as
        // the quit left it, and the settings, were put in place by a write that ended.
        if (endingLast != nullptr && coordinator->store_.holdsTasks(*endingLast)) return StateAtEnd::saved;
    } catch (...) {}
    try {
        if (coordinator->store_.writeActivity().writing) {
            problem += "; the disk does not answer";
        } else if (coordinator->store_.lastWriteRefused()) {
            // The disk answered the last write with a refusal, and none is under way: that is the why.
            problem = coordinator->store_.savingProblem().value_or(problem);
        }
    } catch (...) {}
    if (endingLast != nullptr) {
        coordinator->tellStateNotSavedAtQuit(*endingLast, problem);
        return StateAtEnd::unfinished;
    }
    // Not quitting yet: the list as it stands. Its lock is held only for moments, unless what the disk
    // holds up holds it: that is waited for a moment at most, never for the disk.
    Lock lock(coordinator->mutex_, std::defer_lock);
    for (int attempt = 0; attempt < 50 && !lock.try_lock(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!lock.owns_lock()) return StateAtEnd::unfinished;
    std::vector<DownloadTaskRecord> tasks;
    try {
        tasks = coordinator->tasksSnapshotLocked(lock)->records();
    } catch (...) {
        return StateAtEnd::unfinished;
    }
    lock.unlock();
    try {
        // A write under way of the list as it stands, which the file holds already: ending now
        // loses nothing.
        if (coordinator->store_.holdsTasks(tasks)) return StateAtEnd::saved;
    } catch (...) {}
    coordinator->tellStateNotSavedAtQuit(tasks, problem);
    return StateAtEnd::unfinished;
}

void DownloadCoordinator::removeAbandonedStateWrites(std::chrono::milliseconds patience) noexcept {
    try {
        std::filesystem::path stateFile;
        {
            std::lock_guard ending(endingMutex);
            if (endingCoordinator == nullptr) return;
            stateFile = endingCoordinator->store_.stateFileURL();
        }
        // Looked at on a thread of its own: a disk that does not answer holds that thread, never
        // the end.
        struct Removal {
            std::mutex mutex;
            std::condition_variable done;
            bool over = false;
        };
        auto removal = std::make_shared<Removal>();
        std::thread([removal, stateFile] {
            zanth::removeInterruptedWrites(stateFile);
            {
                std::lock_guard lock(removal->mutex);
                removal->over = true;
            }
            removal->done.notify_all();
        }).detach();
        std::unique_lock lock(removal->mutex);
        removal->done.wait_for(lock, patience, [&] { return removal->over; });
    } catch (...) {}
}

std::optional<std::uint64_t> DownloadCoordinator::stateWriteProgressAtEnd() noexcept {
    std::lock_guard ending(endingMutex);
    DownloadCoordinator* coordinator = endingCoordinator;
    if (coordinator == nullptr) return std::nullopt;
    const DownloadQueueStore::WriteActivity activity = coordinator->store_.writeActivity();
    if (activity.writing) coordinator->tellStateStillWriting();
    return activity.movement();
}

void DownloadCoordinator::tellStateStillWriting() noexcept {
    if (saidStillWriting_.exchange(true)) return;
    try {
        const std::uint64_t mebibytes = store_.writeActivity().bytesOnDisk >> 20;
        const std::string text = "state.json is still being written (" + std::to_string(mebibytes) +
                                 " MiB on disk so far); quitting waits for it while it goes on";
        zanth::ZanthAppLogger::shared("Fetchwell").log(zanth::ZanthLogLevel::warn, "state", text);
        std::fprintf(stderr, "fetchwell: %s\n", text.c_str());
        std::fflush(stderr);
    } catch (...) {}
}

bool DownloadCoordinator::stateNotSavedAtQuit() noexcept { return notSavedAtQuit.load(); }

bool DownloadCoordinator::stateSavedAtQuit() noexcept { return savedAtQuit.load(); }

void DownloadCoordinator::tellStateNotSavedAtQuit(const std::vector<DownloadTaskRecord>& tasks,
                                                  const std::optional<std::string>& problem) noexcept {
    try {
        tellStateNotSaved(stateNotSavedText(tasks, problem));
    } catch (...) {
        tellStateNotSaved("the state could not be saved on quitting");
    }
}

std::string DownloadCoordinator::stateNotSavedText(const std::vector<DownloadTaskRecord>& tasks,
                                                   const std::optional<std::string>& problem) const {
    // What the file holds still: a download it lacks is gone at the next start. A disk that
    // answered (a write refused) is looked at, as the file may have been removed or replaced
    // since it was last written; one that does not answer (`problem` says so) would hold the
    // look too, so what the store last wrote stands for it.
    const std::vector<zanth::ZanthUUID> written = problem ? store_.writtenTaskIDs() : store_.taskIDsOnDisk();
    const std::unordered_set<zanth::ZanthUUID> inFile(written.begin(), written.end());
    std::vector<std::string> lost;
    std::vector<std::string> lostLinks;
    for (const DownloadTaskRecord& task : tasks) {
        if (inFile.contains(task.id)) continue;
        lost.push_back(task.fileName);
        lostLinks.push_back(task.urlString);
    }
    std::string text = "the state could not be saved on quitting (" +
                       problem.value_or(store_.savingProblem().value_or("the state file took no write")) + "): ";
    if (lost.empty()) {
        text += "every one of the " + std::to_string(tasks.size()) +
                " download(s) is in the state file, but what changed since it was last written is lost";
        return text;
    }
    text += std::to_string(lost.size()) + " of the " + std::to_string(tasks.size()) +
            " download(s) are not in the state file";
    std::optional<std::string> kept;
    bool keeping = false;
    {
        std::lock_guard lock(lostLinksMutex_);
        if (lostLinksKeeper_) {
            keeping = true;
            // A quit tells its loss more than once (a stall, then its end): one file for one list.
            if (!lostLinksKept_ || lostLinksKept_->first != lostLinks) {
                lostLinksKept_.emplace(lostLinks, lostLinksKeeper_(lostLinks));
            }
            kept = lostLinksKept_->second;
        }
    }
    if (kept) return text + "; " + *kept;
    // Their links, where they could not be kept elsewhere: a name alone cannot be added again.
    const std::vector<std::string>& named = keeping ? lostLinks : lost;
    text += " and are lost:";
    for (std::size_t i = 0; i < named.size(); ++i) text += (i == 0 ? " " : ", ") + named[i];
    return text;
}

void DownloadCoordinator::tellStateNotSaved(const std::string& text) noexcept {
    notSavedAtQuit = true;
    try {
        zanth::ZanthAppLogger::shared("Fetchwell").log(zanth::ZanthLogLevel::error, "state", text);
    } catch (...) {}
    std::fprintf(stderr, "fetchwell: %s\n", text.c_str());
    std::fflush(stderr);
}

bool DownloadCoordinator::waitForThreadsUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(runTracker_->mutex);
    while (runTracker_->live != 0) {
        if (steadyNow() >= deadline) return false;
        // The deadline is read on the coordinator's clock, looked at again at least this often.
        runTracker_->cv.wait_for(lock, std::chrono::milliseconds(100));
    }
    return true;
}

void DownloadCoordinator::endWithoutLiveThreads() noexcept {
    std::size_t live = 0;
    {
        std::lock_guard lock(runTracker_->mutex);
        live = runTracker_->live;
    }
    const std::string text =
        std::to_string(live) + " coordinator thread(s) did not end within " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options_.quitPatience).count()) +
        " s of quitting; the program ends without them";
    try {
        zanth::ZanthAppLogger::shared("Fetchwell").log(zanth::ZanthLogLevel::error, "runs", text);
        // A thread stuck with the lock held would hold up the write too.
        Lock lock(mutex_, std::try_to_lock);
        if (lock.owns_lock()) {
            std::vector<DownloadTaskRecord> last = tasksSnapshotLocked(lock)->records();
            lock.unlock();
            store_.endTaskSource(std::move(last));
            store_.flush();
        }
    } catch (...) {}
    std::fprintf(stderr, "Fetchwell: %s\n", text.c_str());
    std::_Exit(EXIT_FAILURE);
}

DownloadCoordinator::Date DownloadCoordinator::now() const {
    return options_.now ? options_.now() : DownloadTaskRecord::currentTime();
}

// --- Observers ------------------------------------------------------------------------------

void DownloadCoordinator::setObserver(StateObserver observer) {
    SharedStateObserver shared;
    // A plain observer gets its own copy of the records at every call.
    if (observer)
        shared = [observer = std::move(observer)](const TaskListSnapshot& list) { observer(list->records()); };
    setSharedObserver(std::move(shared));
}

void DownloadCoordinator::setSharedObserver(SharedStateObserver observer) {
    {
        Lock lock(mutex_);
        // A list waiting for the old observer gets the list of its time, not a later one.
        notifications_.sealPendingTaskListLocked(lock);
        onStateChanged_ = std::move(observer);
        notifyStateLocked(lock);
    }
    deliverNotifications();
}

void DownloadCoordinator::setCompletionObserver(CompletionObserver observer) {
    Lock lock(mutex_);
    onTaskCompleted_ = std::move(observer);
}

void DownloadCoordinator::setLogObserver(LogObserver observer) {
    Lock lock(mutex_);
    onLogUpdated_ = std::move(observer);
}

void DownloadCoordinator::setSettingsObserver(SettingsObserver observer) {
    Lock lock(mutex_);
    onSettingsUpdated_ = std::move(observer);
}

void DownloadCoordinator::notifyStateLocked(Held lock) {
    // Every change of the list ends here; the next reader takes a fresh list.
    tasksSnapshot_.reset();
    if (!onStateChanged_ || !*onStateChanged_) return;
    notifications_.queueTaskListLocked(lock, *onStateChanged_);
}

void DownloadCoordinator::notifyCompletedLocked(Held lock, const DownloadTaskRecord& record) {
    if (!onTaskCompleted_ || !*onTaskCompleted_) return;
    notifications_.queueNotificationLocked(lock, [observer = *onTaskCompleted_, record] { observer(record); });
}

void DownloadCoordinator::notifySettingsLocked(Held lock) {
    if (!onSettingsUpdated_ || !*onSettingsUpdated_) return;
    notifications_.queueNotificationLocked(
        lock, [observer = *onSettingsUpdated_, settings = settings_] { observer(settings); });
}

// --- Logs -----------------------------------------------------------------------------------

std::vector<std::string> DownloadCoordinator::logs(const TaskID& taskID) const {
    Lock lock(mutex_);
    const TaskRuntime* runtime = runtimes_.findRuntimeLocked(lock, taskID);
    return runtime ? runtime->logLines : std::vector<std::string>{};
}

void DownloadCoordinator::appendLog(const TaskID& taskID, const std::string& line) {
    {
        Lock lock(mutex_);
        appendLogLocked(lock, taskID, line);
    }
    deliverNotifications();
}

void DownloadCoordinator::appendLogLocked(Held lock, const TaskID& taskID, const std::string& line) {
    std::string trimmed = zanth::text::trimWhitespaceAndNewlines(line);
    if (trimmed.empty()) return;
    std::vector<std::string>& lines = runtimes_.runtimeLocked(lock, taskID).logLines;
    lines.push_back(std::move(trimmed));
    if (lines.size() > maxLogLines) {
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines.size() - maxLogLines));
    }
    if (!onLogUpdated_ || !*onLogUpdated_) return;
    notifications_.queueNotificationLocked(lock,
                                           [observer = *onLogUpdated_, taskID, lines] { observer(taskID, lines); });
}

// --- Source refresh mark ----------------------------------------------------------------------

void DownloadCoordinator::beginAwaitingSourceRefresh(const TaskID& taskID) {
    Lock lock(mutex_);
    awaitingSourceRefreshTaskID_ = taskID;
    awaitingSourceRefreshSince_ = now();
}

void DownloadCoordinator::cancelAwaitingSourceRefresh() {
    Lock lock(mutex_);
    awaitingSourceRefreshTaskID_.reset();
}

std::optional<DownloadCoordinator::TaskID> DownloadCoordinator::currentAwaitingSourceRefreshTaskID() const {
    Lock lock(mutex_);
    return awaitingSourceRefreshLocked(lock);
}

std::optional<DownloadCoordinator::TaskID> DownloadCoordinator::awaitingSourceRefreshLocked(Held) const {
    if (!awaitingSourceRefreshTaskID_) return std::nullopt;
    if (now() - awaitingSourceRefreshSince_ > sourceRefreshLifetime) return std::nullopt;
    return awaitingSourceRefreshTaskID_;
}

// --- Reads ----------------------------------------------------------------------------------

std::vector<DownloadTaskRecord> DownloadCoordinator::currentTasks() const {
    // The records are copied outside the lock, so readers never hold up the engines' reports.
    return currentTasksSnapshot()->records();
}

DownloadCoordinator::TaskListSnapshot DownloadCoordinator::currentTasksSnapshot() const {
    Lock lock(mutex_);
    return tasksSnapshotLocked(lock);
}

DownloadCoordinator::TasksAndSettings DownloadCoordinator::currentTasksAndSettings() const {
    Lock lock(mutex_);
    return {tasksSnapshotLocked(lock), settings_};
}

DownloadCoordinator::TaskListSnapshot DownloadCoordinator::tasksSnapshotLocked(Held lock) const {
    if (!tasksSnapshot_) {
        tasksSnapshot_ = std::make_shared<const SharedTaskList>(newTaskListLocked(lock));
        lastTaskList_ = tasksSnapshot_;
    }
    return tasksSnapshot_;
}

SharedTaskList DownloadCoordinator::newTaskListLocked(Held) const {
    // Made from the list before it: a change costs the chunks it touches, not the list's length.
    return lastTaskList_ ? SharedTaskList::following(*lastTaskList_, tasks_) : SharedTaskList(tasks_);
}

std::optional<DownloadTaskRecord> DownloadCoordinator::task(const TaskID& taskID) const {
    Lock lock(mutex_);
    const DownloadTaskRecord* found = findTaskLocked(lock, taskID);
    return found ? std::optional<DownloadTaskRecord>(*found) : std::nullopt;
}

std::optional<std::string> DownloadCoordinator::plannedFileName(const TaskID& taskID) {
    // A name still to plan is planned from a listing of its folder made without the lock; the
    // task is looked at again after it, as anything may have changed meanwhile.
    PreparedEnqueue listing;
    for (;;) {
        {
            Lock lock(mutex_);
            const DownloadTaskRecord* task = findTaskLocked(lock, taskID);
            if (task == nullptr) return std::nullopt;
            if (task->finalFilePath && !task->finalFilePath->empty()) {
                return std::filesystem::path(*task->finalFilePath).filename().string();
            }
            if (task->status == DownloadStatus::completed) return std::nullopt;
            const auto& plannedNames = plans_.plannedNamesLocked(lock);
            if (const auto plan = plannedNames.find(taskID); plan != plannedNames.end()) {
                return plan->second.path.filename().string();
            }
            const std::optional<std::filesystem::path> folder = planningFolderLocked(lock, *task);
            if (!folder) return std::nullopt;
            if (listing.listedFolder == folder) {
                const PlannedName* planned = planFileNameLocked(lock, *task, &listing);
                if (planned == nullptr) return std::nullopt;
                return planned->path.filename().string();
            }
            listing.listedFolder = folder;
        }
        listing.listedNames = listFolderUnlocked(*listing.listedFolder);
    }
}

FetchwellSettings DownloadCoordinator::currentSettings() const {
    Lock lock(mutex_);
    return settings_;
}

std::size_t DownloadCoordinator::runningCount() const {
    Lock lock(mutex_);
    return runtimes_.runningCountLocked(lock);
}

bool DownloadCoordinator::isRunning(const TaskID& taskID) const {
    Lock lock(mutex_);
    return runtimes_.isRunningLocked(lock, taskID);
}

const DownloadTaskRecord* DownloadCoordinator::findTaskLocked(Held lock, const TaskID& taskID) const {
    return state_.findTaskLocked(lock, taskID);
}

std::vector<DownloadCoordinator::TaskID> DownloadCoordinator::otherTasksNamingFileLocked(
    Held, const TaskID& taskID, const std::filesystem::path& file) const {
    const std::filesystem::path wanted = file.lexically_normal();
    std::vector<TaskID> found;
    for (const SharedTaskRecord& other : tasks_) {
        if (other->id != taskID && other->finalFilePath &&
            std::filesystem::path(*other->finalFilePath).lexically_normal() == wanted) {
            found.push_back(other->id);
        }
    }
    return found;
}

bool DownloadCoordinator::partNamedElsewhereLocked(Held, const TaskID& taskID,
                                                   const std::filesystem::path& part) const {
    const std::filesystem::path wanted = part.lexically_normal();
    for (const SharedTaskRecord& other : tasks_) {
        if (other->id == taskID) continue;
        for (const auto* named : {&other->stagingPartPath, &other->lostPartPath}) {
            if (*named && std::filesystem::path(**named).lexically_normal() == wanted) return true;
        }
    }
    return false;
}

DownloadTaskRecord* DownloadCoordinator::editTaskLocked(Held lock, const TaskID& taskID) {
    return state_.editTaskLocked(lock, taskID);
}

DownloadTaskRecord& DownloadCoordinator::editLocked(Held lock, SharedTaskRecord& task) {
    return CoordinatorState::editLocked(lock, task);
}

bool DownloadCoordinator::isActiveStatus(DownloadStatus status) const { return isActive(status); }

// --- Persistence ----------------------------------------------------------------------------

void DownloadCoordinator::persistAndNotifyLocked(Held lock) {
    // The store writes behind: this only marks the list changed; the writer reads it later.
    store_.markTasksChanged();
    resumableFileHolds_.syncLocked(lock, tasks_);
    notifyStateLocked(lock);
}

void DownloadCoordinator::persistAndNotifyAddedLocked(Held lock, const std::vector<SharedTaskRecord>& added) {
    store_.markTasksChanged();
    resumableFileHolds_.syncAddedLocked(lock, added, tasks_);
    notifyStateLocked(lock);
}

std::uint64_t DownloadCoordinator::heldFileChecks() const {
    Lock lock(mutex_);
    return resumableFileHolds_.tasksLookedAtLocked(lock);
}

void DownloadCoordinator::saveSettingsLocked(Held) { store_.saveSettings(settings_); }

bool DownloadCoordinator::flushState() { return store_.flush(); }

bool DownloadCoordinator::rewriteStateFile() { return store_.rewrite(); }

void DownloadCoordinator::setLostLinksKeeper(LostLinksKeeper keeper) {
    std::lock_guard lock(lostLinksMutex_);
    lostLinksKeeper_ = std::move(keeper);
    lostLinksKept_.reset();
}

void DownloadCoordinator::recordPlacement(const TaskID& taskID, std::stop_token stop,
                                          const std::filesystem::path& finalPath, std::int64_t totalBytes,
                                          const std::optional<PlacedFileStamp>& stamp) {
    const auto deadline = steadyNow() + options_.placementWritePatience;
    std::uint64_t generation = 0;
    std::optional<std::string> partPath;
    bool direct = false;
    {
        Lock lock(mutex_);
        // A run a command stopped places nothing: the task's next run finds the finished bytes,
        // and no file turns up for a task shown paused. Decided under the lock the commands take,
        // so a command either comes first and stops this, or finds the run placing.
        if (stop.stop_requested()) throw DownloadError::cancelled();
        TaskRuntime* runtime = runtimes_.findRuntimeLocked(lock, taskID);
        const bool running = runtime != nullptr && runtime->run;
        if (running) {
            runtime->placingGeneration = runtime->run->generation;
            runtime->placementWriteDeadline = deadline;
        }
        DownloadTaskRecord* task = editTaskLocked(lock, taskID);
        // A quick run may place its file before its first report, while its task still shows queued.
        const bool placing =
            task != nullptr && (isActiveStatus(task->status) || (running && task->status == DownloadStatus::queued));
        if (!placing) return;
        partPath = task->stagingPartPath;
        direct = task->sourceKind == DownloadSourceKind::directHTTP;
        task->totalBytes = totalBytes;
        task->fileName = finalPath.filename().string();
        task->finalFilePath = finalPath.string();
        task->finalFileStamp = stamp;
        // A file placed over another task's finished file is this task's alone from now on: the
        // older entry no longer claims it, so removing that entry with its file, or clearing it,
        // never takes this one. Should this not reach the state file, the older entry's stamp
        // tells at the next start that the file is no longer its own.
        for (const TaskID& other : otherTasksNamingFileLocked(lock, taskID, finalPath)) {
            DownloadTaskRecord* older = editTaskLocked(lock, other);
            older->finalFilePath.reset();
            older->finalFileStamp.reset();
        }
        generation = store_.markTasksChanged();
    }
    // The part takes this mark along into place, so a start whose state file missed this record
    // (a folder that took no writes) still finds the file as this task's.
    if (direct && stamp) FinishedDownloadRecovery::markPlacement(taskID, partPath, finalPath, *stamp);
    // A record that cannot be written, or not in time, does not hold the file back: the run goes
    // on as before.
    waitForStateWriteUntil(generation, deadline);
}

void DownloadCoordinator::markFinishing(const TaskID& taskID, const std::stop_token& stop) {
    Lock lock(mutex_);
    // A run a command stopped makes no file: decided under the lock the commands take, so a
    // pause either comes first and stops this, or finds the run finishing and leaves it.
    if (stop.stop_requested()) throw DownloadError::cancelled();
    TaskRuntime* runtime = runtimes_.findRuntimeLocked(lock, taskID);
    if (runtime != nullptr && runtime->run) runtime->finishingGeneration = runtime->run->generation;
}

bool DownloadCoordinator::holdsPlacedFile(const std::filesystem::path& path, const PlacedFileStamp& stamp) const {
    const std::optional<PlacedFileStamp> now = PlacedFileStamp::ofPath(path);
    if (!now) return false;
    if (*now == stamp) return true;
    const auto step =
        options_.fileLooks.timeResolution ? options_.fileLooks.timeResolution(path) : FileTimeResolution::of(path);
    const PlacedFileStamp::Match match = stamp.compare(*now, step);
    return match == PlacedFileStamp::Match::same || match == PlacedFileStamp::Match::sameTick;
}

void DownloadCoordinator::applyCompletedFileChecks(const std::vector<CompletedFileChecks::Found>& found) {
    {
        Lock lock(mutex_);
        bool changed = false;
        for (const auto& [looked, outcome] : found) {
            const DownloadTaskRecord* now = findTaskLocked(lock, looked->id);
            // Changed since it was looked at (removed, placed again, downloaded again): not this verdict's.
            if (now == nullptr || now->status != DownloadStatus::completed ||
                now->finalFilePath != looked->finalFilePath || now->finalFileStamp != looked->finalFileStamp)
                continue;
            DownloadTaskRecord* task = editTaskLocked(lock, looked->id);
            changed = true;
            if (outcome.verdict == CompletedFileCheck::Verdict::unname) {
                const std::string named = task->finalFilePath.value_or(task->fileName);
                task->finalFilePath.reset();
                task->finalFileStamp.reset();
                appendLogLocked(lock, task->id,
                                "[Recovery] The file at " + named +
                                    " is no longer the one this download placed: another file took its name.");
            } else {
                task->finalFileStamp = outcome.stamp;
                if (outcome.verdict == CompletedFileCheck::Verdict::learnDigest)
                    task->checksum.actualSHA256 = outcome.sha256;
            }
        }
        if (changed) persistAndNotifyLocked(lock);
    }
    deliverNotifications();
}

namespace {

// What an unfinished task's start-up look read of it: where its files are and what it counts.
bool sameLookedFields(const DownloadTaskRecord& a, const DownloadTaskRecord& b) {
    return a.sourceKind == b.sourceKind && a.urlString == b.urlString && a.fileName == b.fileName &&
           a.baseDestinationDirectory == b.baseDestinationDirectory && a.resolvedSubfolder == b.resolvedSubfolder &&
           a.finalFilePath == b.finalFilePath && a.finalFileStamp == b.finalFileStamp &&
           a.stagingPartPath == b.stagingPartPath && a.totalBytes == b.totalBytes &&
           a.downloadedBytes == b.downloadedBytes && a.segments == b.segments && a.checksum == b.checksum &&
           a.createdAt == b.createdAt;
}

}  // namespace

void DownloadCoordinator::applyUnfinishedTaskLooks(const std::vector<UnfinishedTaskLooks::Found>& found) {
    std::optional<std::set<std::string>> unfinishedStreams;
    // A file found placed after a kill comes without its SHA-256: read here, off the start path and
    // outside the lock, so that a later change of its time alone can be told from other bytes.
    std::map<TaskID, std::string> learned;
    const CompletedFileCheck::Looks looks = CompletedFileCheck::withDiskLooks(options_.fileLooks);
    for (const auto& [looked, outcome] : found) {
        const DownloadTaskRecord& recovered = outcome.recovered;
        if (recovered.status != DownloadStatus::completed || !recovered.finalFilePath ||
            ChecksumRecord::normalize(recovered.checksum.actualSHA256))
            continue;
        if (std::optional<std::string> digest = looks.sha256(*recovered.finalFilePath, {}))
            learned.emplace(looked->id, std::move(*digest));
    }
    {
        Lock lock(mutex_);
        bool changed = false;
        bool streamPlaced = false;
        for (const auto& [looked, outcome] : found) {
            awaitingLook_.erase(looked->id);
            const DownloadTaskRecord* now = findTaskLocked(lock, looked->id);
            // Removed, or changed where the look read it (started over, moved): not this look's.
            if (now == nullptr || !sameLookedFields(*now, *looked)) continue;
            const DownloadTaskRecord& recovered = outcome.recovered;
            const bool placed = recovered.status == DownloadStatus::completed;
            // Paused or resumed meanwhile is still the task the look found placed; cancelled is not.
            if (placed && now->status != DownloadStatus::queued && now->status != DownloadStatus::paused) continue;
            if (!sameLookedFields(recovered, *looked) || placed) {
                DownloadTaskRecord* task = editTaskLocked(lock, looked->id);
                if (placed) {
                    const auto digest = learned.find(task->id);
                    takeFoundPlacementLocked(lock, *task, recovered,
                                             digest != learned.end() ? std::optional(digest->second) : std::nullopt);
                    streamPlaced = streamPlaced || task->sourceKind != DownloadSourceKind::directHTTP;
                } else {
                    task->downloadedBytes = recovered.downloadedBytes;
                    task->segments = recovered.segments;
                }
                changed = true;
            }
            for (const std::string& line : outcome.logLines) appendLogLocked(lock, looked->id, line);
        }
        if (changed) persistAndNotifyLocked(lock);
        if (scheduledSinceStart_) scheduleNextQueuedLocked(lock);
        // A stream found finished owns no work folder any more: it goes as at the start.
        if (streamPlaced) {
            unfinishedStreams.emplace();
            for (const SharedTaskRecord& task : tasks_) {
                if (task->status != DownloadStatus::completed) unfinishedStreams->insert(task->id.uuidString());
            }
        }
    }
    deliverNotifications();
    if (unfinishedStreams) HLSDownloadEngine::removeStaleWorkFolders(*unfinishedStreams);
}

void DownloadCoordinator::takeFoundPlacementLocked(Held lock, DownloadTaskRecord& task, const DownloadTaskRecord& found,
                                                   std::optional<std::string> digest) {
    task.status = found.status;
    task.finalFilePath = found.finalFilePath;
    task.finalFileStamp = found.finalFileStamp;
    task.stagingPartPath = found.stagingPartPath;
    task.currentSpeedBytesPerSec = found.currentSpeedBytesPerSec;
    task.etaSeconds = found.etaSeconds;
    task.errorMessage = found.errorMessage;
    task.completedAt = found.completedAt;
    task.totalBytes = found.totalBytes;
    task.downloadedBytes = found.downloadedBytes;
    task.segments = found.segments;
    // A finished download's name is its own file's: none stays given for it.
    task.givenFilePath.reset();
    task.givenForFileName.reset();
    if (digest) task.checksum.actualSHA256 = std::move(digest);
    plans_.dropPlanLocked(lock, task.id);
}

std::chrono::steady_clock::time_point DownloadCoordinator::steadyNow() const {
    return options_.steadyNow ? options_.steadyNow() : std::chrono::steady_clock::now();
}

void DownloadCoordinator::waitForStateWriteUntil(std::uint64_t generation,
                                                 std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steadyNow());
    store_.waitUntilWritten(generation, std::max(left, std::chrono::milliseconds(0)));
}

bool DownloadCoordinator::waitUntilStateWritten() { return store_.waitUntilWritten(store_.latestGeneration()); }

void DownloadCoordinator::waitForReports() {
    reports_->waitUntilIdle();
    deliverNotifications();
}

bool DownloadCoordinator::waitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(runTracker_->mutex);
    return runTracker_->cv.wait_for(lock, timeout, [this] { return runTracker_->live == 0; });
}

}  // namespace fetchwell
