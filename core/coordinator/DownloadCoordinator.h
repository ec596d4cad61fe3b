#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/coordinator/CompletedFileCheck.h"
#include "core/coordinator/CoordinatorLock.h"
#include "core/coordinator/CoordinatorState.h"
#include "core/coordinator/DownloadQueueStore.h"
#include "core/coordinator/EnqueueDownloadRequest.h"
#include "core/coordinator/EngineReportDispatcher.h"
#include "core/coordinator/LeftoverPartFiles.h"
#include "core/coordinator/StartupRecovery.h"
#include "core/http/BandwidthLimiter.h"
#include "core/http/CompletedDownloadResult.h"
#include "core/http/DirectHTTPMediaUpgradeSignal.h"
#include "core/http/DownloadProgressSnapshot.h"
#include "core/http/SegmentedDownloadEngine.h"
#include "core/media/HLSDownloadEngine.h"
#include "core/media/LiveProcessSignalHandle.h"
#include "core/media/MediaAdapterService.h"
#include "core/media/MediaProgressUpdate.h"
#include "core/model/ChecksumRecord.h"
#include "core/model/CookieBrowserSource.h"
#include "core/model/DownloadSourceKind.h"
#include "core/model/DownloadTaskRecord.h"
#include "core/model/InstallerSecurityReport.h"
#include "core/model/MediaDownloadOptions.h"
#include "core/model/OrphanPartCleaner.h"
#include "core/model/PlaylistBatchRequest.h"
#include "core/model/SmartFolderRouter.h"
#include "core/model/SharedTaskList.h"
#include "core/model/FetchwellSettings.h"
#include "core/coordinator/FeedChecks.h"
#include "core/coordinator/FeedSubscriptionService.h"
#include "core/coordinator/FileNamePlans.h"
#include "core/coordinator/ObserverCallQueue.h"
#include "core/coordinator/QueuePauses.h"
#include "core/coordinator/QueueSchedule.h"
#include "core/coordinator/ResumableFileHolds.h"
#include "core/coordinator/StateWriteWatch.h"
#include "core/coordinator/TransferCaps.h"
#include "core/coordinator/TaskRuntimes.h"
#include "core/model/WallClockCalendar.h"
#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

// The single run-time owner of the download list and the settings.
//
// All state is guarded by one mutex. Public operations are synchronous and may be called from
// any thread; nothing outside the coordinator (observers, engines, the store's flush, joins)
// is called while the mutex is held. Observer calls are queued in state-change order while the
// mutex is held and delivered from that one FIFO by the coordinator's own delivery thread, so
// every observer sees changes in the order they happened, whichever thread made them. A public
// operation returns once the calls queued before it returns have been delivered; it never
// delivers the calls of others (a list call that moved on meanwhile arrives later, newer). The
// FIFO holds at most one task-list call, which carries the list as it is when delivered: a later
// change moves it behind the calls queued since, so no call is ever delivered after a list that
// is newer than it.
//
// Each task's record is shared, never changed once a list or the store's last write holds it: a
// change replaces the task's record with a changed copy. A list for observers and readers is a
// copy of the pointers, and the store tells the tasks that changed since its last write by
// pointer.
//
// Each engine run gets a generation number: reports and finishes of a run that is no longer
// the task's current one are dropped, and a new run of a task first waits until the task's
// stopped run has ended, so a part file never has two writers.
class DownloadCoordinator : private EngineReportSink {
public:
    using Date = std::chrono::system_clock::time_point;
    using TaskID = zanth::ZanthUUID;

    using StateObserver = std::function<void(const std::vector<DownloadTaskRecord>&)>;
    using TaskListSnapshot = std::shared_ptr<const SharedTaskList>;
    // Given the shared list itself: an observer that keeps it needs no copy of its own.
    using SharedStateObserver = std::function<void(const TaskListSnapshot&)>;
    using CompletionObserver = std::function<void(const DownloadTaskRecord&)>;
    using LogObserver = std::function<void(const TaskID&, const std::vector<std::string>&)>;
    using SettingsObserver = std::function<void(const FetchwellSettings&)>;

    static constexpr std::size_t maxLogLines = 120;
    // How long a task waits for a fresh link from its source page.
    static constexpr std::chrono::minutes sourceRefreshLifetime{10};

    // What the coordinator reads the clock with and how runs are made; tests replace them.
    struct Options {
        std::function<Date()> now{};  // empty: the system clock
        WallClockCalendar calendar = WallClockCalendar::current();
        // Empty: MediaThumbnailService::shared().
        std::function<void(const TaskID&)> removeCachedThumbnail{};
        std::function<void(const DownloadTaskRecord&)> prewarmThumbnail{};
        // Where removed finished files go; empty: the freedesktop Trash of the user.
        std::function<bool(const std::filesystem::path&)> moveToTrash{};
        // The longest a finished download waits for the state file to hold where it is placed
        // and then its completion, both together: a write that does not end must not hold it
        // in "verifying".
        std::chrono::milliseconds placementWritePatience{std::chrono::seconds(20)};
        // The longest an enqueue waits for the state file to hold what it added. A write that
        // does not end (a stalled disk) must not hold the door that asked: it is then answered
        // as added but not saved, and the task is written once the disk answers.
        std::chrono::milliseconds enqueueWritePatience{std::chrono::seconds(10)};
        // The longest the coordinator's end waits for its threads once it has stopped them. One
        // that is still going then would run on a coordinator that is gone: the state is written
        // and the program ends, rather than wait for it without end.
        std::chrono::milliseconds quitPatience{std::chrono::seconds(30)};
        // How long quitting waits for its last state write before it tells, waiting on, which
        // downloads the file lacks: a disk that does not answer holds the write until the
        // program is ended, and nothing would be told then.
        std::chrono::milliseconds quitWritePatience{std::chrono::seconds(5)};
        // A quit's last write that is still going on then is waited for, said once, for as long as
        // it goes on (StateWriteWatch); one that goes no further for this long is told as lost
        // to a disk that does not answer.
        std::chrono::milliseconds quitWriteStallPatience{StateWriteWatch::quitStallPatience};
        // The clock those deadlines are read on; empty: std::chrono::steady_clock.
        std::function<std::chrono::steady_clock::time_point()> steadyNow{};
        // Starts `work` on a detached thread, throwing std::system_error when none can start;
        // empty: std::thread.
        std::function<void(std::function<void()>)> startThread{};
        // Removes the part file and resume map a run left (StoppedRunPartFiles), always with the
        // coordinator's lock let go; empty: from the disk.
        std::function<void(const std::string& part)> removePartFiles{};
        // Called once an enqueue has listed the folder its file is named in, before it takes the
        // lock to pick the name; empty: nothing.
        std::function<void(const std::filesystem::path& folder)> destinationListed{};
        // How finished files are looked at: the completed entries' after start-up, and the time
        // step of a disk wherever a file's time is compared; each empty look looks at the disk.
        CompletedFileCheck::Looks fileLooks{};
        // The fewest links a list adds under one hold of the lock, with one save and one notice
        // for them all; a long list goes in batches of a quarter of the task list (up to the
        // most below), so the walks a save and a notice make are not made for each link.
        std::size_t enqueueBatchLinks = 2000;
        // The most links a batch takes, so that the lock is let go often enough for a health
        // answer within a second beside a list of hundreds of thousands.
        std::size_t enqueueBatchMostLinks = 4096;
        // The most links the first batch of a list takes, so that its first links are listed
        // within a moment; the batches after it are as above.
        std::size_t enqueueFirstBatchLinks = 256;
        // The longest a batch holds the lock: once spent, the batch ends with the links it has
        // added, whatever its link count, so a loaded machine or a slow step does not stretch the
        // wait of a health answer or a command beside a long list. Read on `steadyNow`.
        std::chrono::milliseconds enqueueBatchHold{50};
        // How many links a batch adds between two readings of the clock (the fewest it adds).
        std::size_t enqueueBatchClockStride = 64;
        // The longest a list waits between two batches for those already waiting for the lock
        // to have it first.
        std::chrono::milliseconds enqueueBatchYield{250};
        // Called between two batches of a list, with the lock let go and the batch's notice
        // delivered; `added` links of the list have been taken so far. Empty: nothing.
        std::function<void(std::size_t added)> betweenEnqueueBatches{};
        // Called on the start-up looks' thread before an unfinished task's folder is looked at.
        UnfinishedTaskLooks::EnteringFolder enteringLookedFolder{};
    };

    // `store` must outlive the coordinator. Active tasks of the loaded list come back paused;
    // nothing starts until the first schedule trigger.
    DownloadCoordinator(DownloadQueueStore& store, SegmentedDownloadEngine segmentedEngine, HLSDownloadEngine hlsEngine,
                        MediaAdapterService mediaAdapter);
    DownloadCoordinator(DownloadQueueStore& store, SegmentedDownloadEngine segmentedEngine, HLSDownloadEngine hlsEngine,
                        MediaAdapterService mediaAdapter, Options options);
    // Stops every run, waits for them (at most Options::quitPatience), and flushes the state file.
    ~DownloadCoordinator() override;
    // What a quit's last state write came to when the program's time is up.
    enum class StateAtEnd {
        saved,       // it ended well: the file holds every download as the quit left them
        notSaved,    // it ended and failed, and that was told with its why
        unfinished,  // it has not ended, or no quit has come to it
    };
    // The program ends now without waiting for the state write (its quit's time is up): says what
    // that write came to, and when it has not ended, stderr and the log name the downloads the
    // state file lacks, from what the store last wrote. Never waits on the disk or on a
    // coordinator's lock; tells nothing more when no coordinator is alive or its list cannot be
    // had at once.
    static StateAtEnd tellStateNotSavedAtEnd() noexcept;
    // Whether a coordinator's quit told that the state could not be saved, and no write ended
    // well after: the program then ends with a failure, whatever else went well.
    static bool stateNotSavedAtQuit() noexcept;
    // Whether a coordinator's quit ended with its last write done well, however long it took:
    // the state file holds every download as the quit left them.
    static bool stateSavedAtQuit() noexcept;
    // How far the state writes of the coordinator that is ending have gone
    // (DownloadQueueStore::WriteActivity::movement), and said once on stderr and in the log
    // while one is under way, that it is waited for; none when no coordinator is alive. Never
    // waits on the disk.
    static std::optional<std::uint64_t> stateWriteProgressAtEnd() noexcept;
    // The program ends now, leaving a state write unfinished: the temporary file of that write
    // (and of any other the ending coordinator's store began) is removed, so none is left beside
    // the state file. The state folder is this process's alone; the next start removes any the
    // disk does not let go of within `patience`, which is all this waits.
    static void removeAbandonedStateWrites(std::chrono::milliseconds patience) noexcept;
    DownloadCoordinator(const DownloadCoordinator&) = delete;
    DownloadCoordinator& operator=(const DownloadCoordinator&) = delete;

    // --- State, observers, logs (DownloadCoordinator.cpp) -----------------------------------
    // Replaces the task-list observer and calls it at once with the current list.
    void setObserver(StateObserver observer);
    void setSharedObserver(SharedStateObserver observer);
    void setCompletionObserver(CompletionObserver observer);
    void setLogObserver(LogObserver observer);
    void setSettingsObserver(SettingsObserver observer);

    std::vector<std::string> logs(const TaskID& taskID) const;
    // Trims the line; a blank line is dropped. Keeps the latest 120 lines a task.
    void appendLog(const TaskID& taskID, const std::string& line);

    void beginAwaitingSourceRefresh(const TaskID& taskID);
    void cancelAwaitingSourceRefresh();
    // None once the mark has expired.
    std::optional<TaskID> currentAwaitingSourceRefreshTaskID() const;

    std::vector<DownloadTaskRecord> currentTasks() const;
    // The list as of the last change, shared rather than copied.
    TaskListSnapshot currentTasksSnapshot() const;
    // Tasks the held part files' syncs have looked at so far (for tests).
    std::uint64_t heldFileChecks() const;
    // The list and the settings as of one moment, read under one hold of the lock.
    struct TasksAndSettings {
        TaskListSnapshot tasks;
        FetchwellSettings settings;
    };
    TasksAndSettings currentTasksAndSettings() const;
    std::optional<DownloadTaskRecord> task(const TaskID& taskID) const;
    // The name of the task's file: the one it was placed at, else, for a direct download under
    // "rename with a number", the one it will be placed at unless that is taken on disk meanwhile
    // (the first name nothing on disk and no other unfinished task took, given when the task was
    // added or first asked about). None for other tasks.
    std::optional<std::string> plannedFileName(const TaskID& taskID);
    FetchwellSettings currentSettings() const;
    std::size_t runningCount() const;
    bool isRunning(const TaskID& taskID) const;

    // Writes the state file now (for quitting: the destructor does it too). True when the file
    // holds the newest state.
    bool flushState();
    // Why the state file does not hold the newest state (its folder takes no writes, a full
    // disk, a disk that does not answer): commands go on working in memory meanwhile. None while
    // it is written.
    std::optional<std::string> stateSaveProblem() const { return store_.savingProblem(); }
    // The downloads the state file held when it was last written: one added since is missing.
    std::vector<zanth::ZanthUUID> stateFileTaskIDs() const { return store_.writtenTaskIDs(); }
    // Called, on the store's writing thread (or an enqueue's that gave up waiting for a write),
    // whenever that starts or ends; replaces the last one.
    void setStateSaveObserver(DownloadQueueStore::SavingObserver observer) {
        store_.setSavingObserver(std::move(observer));
    }
    // Keeps the links of the downloads a quit could not save (one a download, as added) where the
    // user finds them; returns where, as told ("their links are listed in ..."), or none when they
    // could not be kept. Called at most once for a quit's list, on the thread that tells the loss.
    using LostLinksKeeper = std::function<std::optional<std::string>(const std::vector<std::string>& links)>;
    void setLostLinksKeeper(LostLinksKeeper keeper);
    // Writes the whole state file again, into a state folder that took the place of the old one.
    bool rewriteStateFile();
    // Where an unreadable state file was moved at start-up; none when it was read (or absent).
    std::optional<std::filesystem::path> movedAsideStateFile() const { return store_.movedAsideFile(); }
    // The downloads of the state file left out at start-up as they did not decode (one line
    // each), and where the file was kept as it was (none when no copy could be made).
    const std::vector<std::string>& skippedStateTasks() const { return store_.loadResult().skippedTasks; }
    std::optional<std::filesystem::path> keptStateFileCopy() const { return store_.keptOriginalFile(); }
    // Returns once the state file holds every change made before the call; callers waiting at
    // the same time share one write. False when the write failed.
    bool waitUntilStateWritten();
    // Returns when every engine report queued so far has been applied.
    void waitForReports();
    // Returns when no run is in flight (for tests and quit); false on time-out.
    bool waitUntilIdle(std::chrono::milliseconds timeout);
    // Returns once the completed entries' files have been looked at since start-up, and what
    // that found applied, those found completed by the unfinished tasks' looks included; false on
    // time-out.
    bool waitForCompletedFileChecks(std::chrono::milliseconds timeout) {
        return unfinishedTaskLooks_.waitUntilDone(timeout) && completedFileChecks_.waitUntilDone(timeout);
    }
    // Returns once the folders we download to were looked at since start-up for our own part
    // files that no task names (LeftoverPartFiles); false on time-out.
    bool waitForLeftoverPartFiles(std::chrono::milliseconds timeout) {
        return leftoverPartFiles_.waitUntilDone(timeout);
    }
    // Returns once the unfinished tasks' files have been looked at since start-up, and what that
    // found applied; false on time-out.
    bool waitForUnfinishedTaskLooks(std::chrono::milliseconds timeout) {
        return unfinishedTaskLooks_.waitUntilDone(timeout);
    }

    // --- Enqueue (DownloadCoordinatorEnqueue.cpp) ------------------------------------------
    struct EnqueueOutcome {
        // The task's record as added or found, shared with the task list: a list of hundreds of
        // thousands of links copies no record for its answer.
        SharedTaskRecord shared{};
        bool duplicate = false;  // `record` is the queued or running task that has the link already
        const DownloadTaskRecord& record() const { return *shared; }
    };
    struct EnqueueAttempt {
        std::optional<EnqueueOutcome> outcome{};  // none: the link was refused (`error`)
        std::exception_ptr error{};
    };
    // What an enqueue added (or found), told once the state file holds it.
    struct EnqueueResult {
        std::vector<EnqueueAttempt> attempts{};  // one a request (a playlist: one a video), in order
        // False when the state folder took no write: what was added is kept and runs in memory,
        // and is written once the folder takes writes again (stateSaveProblem says so meanwhile).
        bool saved = false;
        // An enqueue that left its wait for the file to waitUntilSaved: the write that holds
        // what it added (0: none is waited for) and when it was added.
        std::uint64_t generation = 0;
        std::chrono::steady_clock::time_point addedAt{};
        // The first request's outcome: for a caller of one request, whose refusal was thrown.
        const EnqueueOutcome& outcome() const { return *attempts.at(0).outcome; }
        const DownloadTaskRecord& record() const { return outcome().record(); }
        std::vector<DownloadTaskRecord> records() const;
    };
    // The only ways a task is added, all through one saving step: each returns once the state
    // file holds what it added, and a new task starts only then (or once the write failed: the
    // tasks are then kept and run in memory, `saved` false). A link refresh of a task waiting for
    // one adds nothing: it is returned once the file holds the new link. With `checkDuplicates` a
    // queued or running task that has the link already is returned instead, as one step with the
    // add. A list costs one save a batch, not one a link.
    // Throws the link-validation DownloadError; nothing is added then.
    // With SaveWait::later the enqueue returns once added, `saved` false, and waitUntilSaved
    // waits for the file: for a caller whose thread others wait behind, so that a disk that does
    // not answer holds each addition for its own patience, never for another's.
    enum class SaveWait { before, later };
    EnqueueResult enqueue(const EnqueueDownloadRequest& request, bool checkDuplicates = false,
                          SaveWait saveWait = SaveWait::before);
    // Each request in turn; a refused link is its own attempt's error and the rest go on. The
    // list goes in batches, the lock let go between them, so queries and other additions are
    // answered meanwhile. Once `stop` is asked the list ends after its batch under way: the
    // attempts of the links not taken are left out (`attempts` is shorter than the list).
    // `batchAdded` is told after each batch, with the lock let go: how many of the links are taken
    // so far, and the write that holds them (an EnqueueResult's `generation`).
    using BatchAdded = std::function<void(std::size_t taken, std::uint64_t generation)>;
    EnqueueResult enqueue(const std::vector<EnqueueDownloadRequest>& requests, bool checkDuplicates = false,
                          SaveWait saveWait = SaveWait::before, std::stop_token stop = {},
                          const BatchAdded& batchAdded = {});
    // All or nothing: throws the first invalid link's error and adds none of the batch.
    EnqueueResult enqueue(const PlaylistBatchRequest& request, SaveWait saveWait = SaveWait::before);
    // For an enqueue made with SaveWait::later: sets `saved` once the state file holds what it
    // added, waiting no longer than the enqueue's patience from when it was added.
    void waitUntilSaved(EnqueueResult& result);
    std::optional<DownloadTaskRecord> findActiveOrQueuedDuplicate(const std::string& urlString) const;

    // --- Scheduling and settings (DownloadCoordinatorSchedule.cpp) --------------------------
    // Replaces the settings as given (start-up, tests, the coordinator's own changes).
    void updateSettings(FetchwellSettings settings);
    // A whole settings copy saved by the user. The fields the coordinator changes itself (a
    // queue's paused flag; a subscription's check date, seen entries, last error and enqueued
    // count) stay as the coordinator has them for every queue and subscription it knows, so a
    // copy taken before the coordinator changed them cannot roll them back; a queue is paused
    // or resumed through toggleQueuePause.
    void updateUserSettings(FetchwellSettings settings);
    // The 30-second tick; the caller drives it.
    void evaluateScheduleTick(Date now, const WallClockCalendar& calendar);
    void evaluateScheduleTick();  // the coordinator's clock and calendar
    void scheduleNextQueued();

    // --- Task commands (DownloadCoordinatorCommands.cpp) -----------------------------------
    void pause(const TaskID& taskID);
    void resume(const TaskID& taskID);
    // Written behind as every command is; quitting writes the state itself (flushState).
    void pauseAll();
    void resumeAll();
    // A transfer that has had no byte for stalledTransferAfter, or for twice the last gap between
    // its bytes (at most maxStalledTransferWait), shows no speed and no ETA: a dead server is not
    // shown as still sending, and a slow one that sends a piece every few seconds is not shown
    // as stalled between its pieces. The caller drives it (the window's telemetry tick).
    void settleStalledTransfers();
    static constexpr std::chrono::seconds stalledTransferAfter{3};
    static constexpr std::chrono::seconds maxStalledTransferWait{30};
    DownloadTaskRecord refreshDownloadURL(const TaskID& taskID, const std::string& newURLString,
                                          bool resumeImmediately);
    // True when the task moved.
    bool moveToTopOfQueue(const TaskID& taskID);
    void setTaskSpeedLimit(const TaskID& taskID, std::optional<std::int64_t> bytesPerSec);
    bool stopAndFinalizeLiveRecording(const TaskID& taskID);
    void retryWithBrowserCookies(const TaskID& taskID, std::optional<CookieBrowserSource> browser);
    void retryWithProxy(const TaskID& taskID, const std::optional<std::string>& proxyURLString);
    // True when the new folder holds the task's part with bytes, so the run goes on from them;
    // else it starts over there.
    bool relocateAndResume(const TaskID& taskID, const std::string& newDirectory);
    // Adds the task again through the saving enqueue; throws DownloadError::taskNotFound().
    EnqueueResult redownload(const TaskID& taskID, SaveWait saveWait = SaveWait::before);
    struct RemoveOutcome {
        bool removed = false;      // the task was in the list
        bool trashedFile = false;  // its finished file went to the Trash
    };
    // Drops the task and its log.
    RemoveOutcome remove(const TaskID& taskID, bool deletePartialFiles, bool trashCompletedFile);
    void clearCompleted();
    // Hashes the finished file on the caller's thread and stores the outcome on the task. A stop
    // requested meanwhile throws DownloadError::cancelled() and leaves the task as it was.
    std::optional<ChecksumRecord> verifyExpectedSHA256(const std::string& expected, const TaskID& taskID,
                                                       std::stop_token stop = {});

    // --- Automation (DownloadCoordinatorAutomation.cpp) ------------------------------------
    void toggleQueuePause(const TaskID& queueID);
    // True when the task now belongs to the queue.
    bool moveTask(const TaskID& taskID, const TaskID& queueID);
    void applyInstallerSecurityReport(const InstallerSecurityReport& report, const TaskID& taskID);
    std::optional<InstallerSecurityReport> inspectInstallerSecurityNow(const TaskID& taskID);
    std::vector<OrphanPartItem> scanOrphanPartFiles() const;
    std::pair<int, std::int64_t> cleanOrphanPartFiles(const std::vector<OrphanPartItem>& items);
    // Checks one subscription now; its check time becomes the start of the check.
    std::pair<int, std::optional<std::string>> checkSubscription(const TaskID& subscriptionID);
    // The watcher's tick: checks every subscription due at `now`, or due within the tick's own
    // jitter after it (a tick may come a little early), recording `now` as their check time.
    int checkDueSubscriptions(Date now);
    static constexpr std::chrono::seconds subscriptionTickJitter{15};

private:
    std::pair<int, std::optional<std::string>> checkSubscription(const TaskID& subscriptionID, Date startedAt);

    using RunLatch = fetchwell::RunLatch;
    using RunHandle = fetchwell::RunHandle;
    using TaskRuntime = fetchwell::TaskRuntime;
    using PlannedName = fetchwell::PlannedName;

    // Runs in flight, shared with their threads so the destructor can wait for the last one.
    struct RunTracker {
        std::mutex mutex;
        std::condition_variable cv;
        std::size_t live = 0;
    };

    using Lock = CoordinatorLockHeld::Lock;
    // Taken by every "Locked" function: the caller holds mutex_.
    using Held = CoordinatorLockHeld;

    // --- Helpers of DownloadCoordinator.cpp (all "Locked" ones need mutex_ held) ------------
    Date now() const;
    const DownloadTaskRecord* findTaskLocked(Held lock, const TaskID& taskID) const;
    // The task's record to change in place (CoordinatorState::editLocked).
    DownloadTaskRecord* editTaskLocked(Held lock, const TaskID& taskID);
    static DownloadTaskRecord& editLocked(Held lock, SharedTaskRecord& task);
    // The other listed tasks whose finished file is `file`: a file two entries name (one kept it by
    // the Skip rule, or is yet to learn a later run replaced it) goes with neither while the other
    // is listed.
    std::vector<TaskID> otherTasksNamingFileLocked(Held lock, const TaskID& taskID,
                                                   const std::filesystem::path& file) const;
    // Whether another listed task names the part file a task finished with, so it is not the
    // task's own to remove. (Whether it is the finished file itself is looked at off the lock.)
    bool partNamedElsewhereLocked(Held lock, const TaskID& taskID, const std::filesystem::path& part) const;
    // The removal of a run's part file and resume map (Options::removePartFiles), to do off the
    // lock; the file at the name now is the one that goes.
    std::function<void()> partFilesRemoval(const std::string& part) const;
    // Removes, off the lock, the part file and resume map a finished task no longer owns, unless
    // the part is its finished file; the task's next run, should a command start one, waits until
    // that is done, so nothing it makes at those names goes. Call with `later` done once the lock
    // is let go.
    void removeFinishedPartLocked(Held lock, const TaskID& taskID, const std::string& part,
                                  const std::filesystem::path& finishedFile, std::vector<std::function<void()>>& later);
    // A run that wrote down where it places its file and then did not complete: the path and
    // stamp it wrote down, read under the lock (none when it wrote down nothing, or no longer
    // owns the task), so that whether the file there is the one it placed is looked at off the lock.
    struct PlacementClaim {
        std::string path;
        std::optional<PlacedFileStamp> stamp;
        bool placed = false;  // the file at `path` is the one the run placed
    };
    std::optional<PlacementClaim> placementClaim(const TaskID& taskID, std::uint64_t generation);
    // The task no longer names a file it did not place (the move failed: another user's file,
    // a full disk): an entry never names a file that is not its own.
    void dropUnplacedClaimLocked(Held lock, DownloadTaskRecord& task, const std::optional<PlacementClaim>& claim);
    // Before a run: a task whose kept bytes' part file is gone says where it was and keeps none.
    void noteKeptPart(const TaskID& taskID, std::uint64_t generation, DownloadTaskRecord& record);
    // Before a first run: a file a run of it placed, marked, before the state file heard of the
    // run completes the task, and the run ends there; true when it did. Looks at the disk.
    bool completedWithMarkedFile(const TaskID& taskID, std::uint64_t generation, const std::stop_token& stop,
                                 const DownloadTaskRecord& record, const FetchwellSettings& settings);
    // A task found placed (a file a run put in place before the state file heard of it) takes
    // what the look found: completed with that file, `digest` its SHA-256 when read.
    void takeFoundPlacementLocked(Held lock, DownloadTaskRecord& task, const DownloadTaskRecord& found,
                                  std::optional<std::string> digest);
    // Looks at the disk: call it off the lock.
    static bool keptPartFound(const DownloadTaskRecord& record);
    void appendLogLocked(Held lock, const TaskID& taskID, const std::string& line);
    std::chrono::steady_clock::time_point steadyNow() const;
    // Waits until no thread the coordinator started is live; false once `deadline` has passed.
    bool waitForThreadsUntil(std::chrono::steady_clock::time_point deadline);
    // Logs the threads that did not end, writes the state when nothing holds the lock, and ends
    // the program: they would otherwise run on a coordinator that is gone.
    [[noreturn]] void endWithoutLiveThreads() noexcept;
    // On stderr and in the log: the state file did not take the last state at quitting (why:
    // `problem`, a disk that does not answer, else the store's saving problem), and which of `tasks`
    // the file lacks: as it is on the disk, or as last written while the disk does not answer.
    void tellStateNotSavedAtQuit(const std::vector<DownloadTaskRecord>& tasks,
                                 const std::optional<std::string>& problem = std::nullopt) noexcept;
    // What tellStateNotSavedAtQuit tells; looks at the disk when `problem` is none.
    std::string stateNotSavedText(const std::vector<DownloadTaskRecord>& tasks,
                                  const std::optional<std::string>& problem) const;
    static void tellStateNotSaved(const std::string& text) noexcept;
    // Once, on stderr and in the log, while the quit's write is under way: it goes on and is
    // waited for.
    void tellStateStillWriting() noexcept;
    // Waits for the state file to hold `generation`, no longer than `deadline`.
    void waitForStateWriteUntil(std::uint64_t generation, std::chrono::steady_clock::time_point deadline);
    // Writes down, and waits until the state file holds, where a download is about to be placed,
    // its size and the finished file's stamp, so that start-up recovery finds the file should the
    // process die before the run's end is recorded, and never takes another file for it. From
    // then on the run is placing (isPlacingLocked). Throws DownloadError::cancelled() for a run
    // already stopped (`stop`): it must not place its file.
    // Whether `path` holds the file placed with `stamp`: its time compared at its disk's step (a
    // copy onto a coarser disk cuts it down). Looks at the disk: never under the lock.
    bool holdsPlacedFile(const std::filesystem::path& path, const PlacedFileStamp& stamp) const;
    // What the completed entries' file checks found, each applied if its entry still names that
    // file with that stamp; one change of the list for all.
    void applyCompletedFileChecks(const std::vector<CompletedFileChecks::Found>& found);
    // What the unfinished tasks' looks found, applied to a task unless what the look read of it
    // has changed since; the tasks may run from then on.
    void applyUnfinishedTaskLooks(const std::vector<UnfinishedTaskLooks::Found>& found);
    void recordPlacement(const TaskID& taskID, std::stop_token stop, const std::filesystem::path& finalPath,
                         std::int64_t totalBytes, const std::optional<PlacedFileStamp>& stamp);
    // A stream's run has every piece and makes its file of them: from then on it is finishing
    // (isFinishingLocked). Throws DownloadError::cancelled() for a run already stopped (`stop`).
    void markFinishing(const TaskID& taskID, const std::stop_token& stop);
    // Hands the list to the store (written behind) and queues the list observer.
    void persistAndNotifyLocked(Held lock);
    // The same after `added` went in at the top of the list and nothing else changed: the held
    // files look only at the new tasks.
    void persistAndNotifyAddedLocked(Held lock, const std::vector<SharedTaskRecord>& added);
    // Queues the list observer without a write (progress).
    void notifyStateLocked(Held lock);
    void notifyCompletedLocked(Held lock, const DownloadTaskRecord& record);
    void notifySettingsLocked(Held lock);
    void saveSettingsLocked(Held lock);
    // The folder of the state file and of the subscriptions' memory files.
    std::filesystem::path stateFolder() const;
    // Once the state file holds a check's record, the keys the record remembers join the
    // subscription's memory file (whose keys were `filedKeys`), and the record drops them.
    void fileFeedKeys(const TaskID& subscriptionID, std::uint64_t generation,
                      const std::vector<std::uint64_t>& filedKeys);
    static constexpr std::chrono::seconds feedKeysWritePatience{10};
    // The memory files of the subscriptions `before` listed and the settings no longer do are
    // kept under their addresses; a subscription new to the settings takes over the one kept for
    // its address.
    void carryFeedKeysLocked(Held lock, const std::vector<FeedSubscription>& before);
    // A check whose subscription was removed while it ran adds what it handled to the memory
    // kept for the address.
    void keepRemovedCheckLocked(Held lock, FeedSubscription removed, const FeedSubscriptionService::FeedCheck& check,
                                const std::vector<std::string>& added, Date startedAt);
    // A custom proxy that does not validate would leave a run or a feed check going out directly,
    // from the user's own address: they fail with this instead, naming the proxy without its password.
    static std::runtime_error invalidCustomProxyError(const std::string& customURLString);
    // Waits until the observer calls queued so far have been delivered; call with mutex_ NOT
    // held. On the delivery thread itself (an observer calling back) it returns at once.
    void deliverNotifications() { notifications_.deliverNotifications(); }
    TaskListSnapshot tasksSnapshotLocked(Held lock) const;
    // The list as it stands, made from the last one handed out; cached by no one.
    SharedTaskList newTaskListLocked(Held lock) const;
    bool isActiveStatus(DownloadStatus status) const;  // probing, downloading, verifying
    std::optional<TaskID> awaitingSourceRefreshLocked(Held lock) const;

    // --- Enqueue helpers (DownloadCoordinatorEnqueue.cpp) ----------------------------------
    // A request as far as it is taken without the lock: its checked link (or why it was refused)
    // and the names of the folder its file is named in, listed here so that no query waits for a
    // listing of a large folder.
    struct PreparedEnqueue {
        std::string link{};
        std::exception_ptr error{};
        std::optional<std::filesystem::path> listedFolder{};
        SmartFolderRouter::ListedNames listedNames{};
        // A list of several links: its names are picked from the listing alone, with no look at the disk under
        // the lock (the run looks at its name again before it writes), and the search for a free
        // numbered name goes on where it ended for the name asked for (`nextNumbers`): the names
        // before it are in the listing or planned already, so the links of one name each cost one
        // step, not one per link of that name before them.
        bool pickedFromListing = false;
        std::unordered_map<std::string, int> nextNumbers{};
    };
    // A folder one of `listedEarlier` listed is not listed again: the batch shares one listing,
    // as fresh as a listing of each would be.
    PreparedEnqueue prepareEnqueue(const EnqueueDownloadRequest& request,
                                   const std::vector<PreparedEnqueue>& listedEarlier = {});
    // The names in `folder`, listed with the lock NOT held: a large folder takes long to list,
    // and every query would wait. The name is then picked under the lock from this listing, the
    // names planned for other tasks and a look at the chosen path itself.
    SmartFolderRouter::ListedNames listFolderUnlocked(const std::filesystem::path& folder);
    // The one saving step behind every enqueue: `add` adds under the lock, putting each new task
    // in `added`, and the new tasks start as the start rule allows; then the step waits for the
    // state file to hold the change. A start never waits for the disk.
    using AddStep = std::function<std::vector<EnqueueAttempt>(Held, std::vector<TaskID>& added)>;
    EnqueueResult addSaved(SaveWait saveWait, const AddStep& add);
    // The link a request is added under: checked (throws DownloadError) and normalised.
    static std::string enqueuedLink(const EnqueueDownloadRequest& request);
    // The addition of one request whose link enqueuedLink gave, with the caller's other changes
    // under the same hold of the lock. With `added`, a new task is put there (addSaved).
    EnqueueOutcome enqueueLinkLocked(Held lock, const EnqueueDownloadRequest& request, const std::string& normalized,
                                     bool checkDuplicates, std::vector<TaskID>* added = nullptr,
                                     PreparedEnqueue* prepared = nullptr);
    // A task waiting for a fresh link takes this request's link and goes on with its saved parts.
    DownloadTaskRecord refreshLinkLocked(Held lock, const EnqueueDownloadRequest& request,
                                         const std::string& normalized, const TaskID& taskID);
    const DownloadTaskRecord* findActiveOrQueuedDuplicateLocked(Held lock, const std::string& normalizedURL) const;
    DownloadTaskRecord buildRecordLocked(Held lock, const EnqueueDownloadRequest& request,
                                         const std::string& normalizedURL);
    // The folder a task's file is named in now (see plannedFileName); none when its run names it.
    std::optional<std::filesystem::path> planningFolderLocked(Held lock, const DownloadTaskRecord& task) const;
    // Names a direct download's file now; none when its run names it. `prepared` gives the
    // folder's names as listed before the lock was taken.
    // `listed` false: the task is not in the list yet, and nothing there is to be changed.
    const PlannedName* planFileNameLocked(Held lock, const DownloadTaskRecord& task,
                                          PreparedEnqueue* prepared = nullptr, bool listed = true);
    // The naming step of planFileNameLocked, in `folder` as planningFolderLocked gave it.
    const PlannedName* nameInFolderLocked(Held lock, const DownloadTaskRecord& task,
                                          const std::filesystem::path& folder, PreparedEnqueue* prepared, bool listed);
    // The folder planningFolderLocked gives the request's task, from its link as checked.
    std::optional<std::filesystem::path> linkFolderLocked(Held lock, const EnqueueDownloadRequest& request,
                                                          const std::string& link) const;
    // The waiting and running tasks whose links a list holds, by link, the newest first as the
    // task list holds them: made once for the list and brought up to date at each batch from the
    // task list's change since the last (one walk of pointers), so a batch does not hash every
    // task of a long list again.
    struct WaitingByLink {
        // The list's links; the index's keys are these, so they outlive any record.
        std::unordered_set<std::string_view> listLinks;
        struct Waiting {
            SharedTaskRecord newest{};
            std::size_t count = 0;
        };
        std::unordered_map<std::string_view, Waiting> tasks;
        // The task list the index was last brought up to date with; none: made again.
        TaskListSnapshot seen;
    };
    // Brings `index` up to date with the task list; the caller then sets `seen` to the list it
    // leaves (once, when its batch is in: a list of 100,000 tasks is costly to share).
    void updateWaitingLocked(Held lock, WaitingByLink& index) const;
    // One batch of a list, [from, to), with one save, one notice and one start step for it. It
    // ends sooner once its links have taken Options::enqueueBatchHold, or at a link whose folder
    // `listings` lacks (then set in `unlisted`). Duplicates are checked when `waiting` is given.
    // Returns where it ended.
    std::size_t addBatchLocked(Held lock, const std::vector<EnqueueDownloadRequest>& requests,
                               const std::vector<std::string>& links, std::size_t from, std::size_t to,
                               std::map<std::filesystem::path, PreparedEnqueue>& listings, WaitingByLink* waiting,
                               std::vector<EnqueueAttempt>& attempts, std::optional<std::filesystem::path>& unlisted);
    // The engine's numbered placement: the task's planned name while it is still free, else the
    // first name free on disk and not planned for another unfinished task, which becomes its plan.
    std::filesystem::path numberedPlacement(const TaskID& taskID, const std::filesystem::path& folder,
                                            const std::string& fileName);
    // The title the media tool writes a stream under (it picks the extension itself): the one
    // the task was given, else the first no file in the folder has, whatever its extension, and
    // no other task was given; kept as the task's given name.
    std::string givenStreamTitle(const TaskID& taskID, const std::filesystem::path& folder,
                                 const std::string& fileName);
    // Replaces the task's plan and keeps it on the task's record.
    const PlannedName& setPlanLocked(Held lock, const TaskID& taskID, PlannedName plan);
    // The refresh through the awaiting mark; none when the request does not qualify.
    std::optional<std::pair<TaskID, std::string>> claimSourceRefreshLocked(Held lock,
                                                                           const EnqueueDownloadRequest& request,
                                                                           const std::string& normalizedURL);
    // Work left for once the lock is let go goes into `later`.
    DownloadTaskRecord refreshDownloadURLLocked(Held lock, DownloadTaskRecord& task, const std::string& normalizedURL,
                                                bool resumeImmediately, std::vector<std::function<void()>>& later);
    // Starts the task afresh: the part file and resume map its last run left (a media task's work
    // folder) go, now or as that stopped run ends, and no bytes are told as kept.
    void discardLeftFilesLocked(Held lock, DownloadTaskRecord& task, std::vector<std::function<void()>>& later);

    // --- Scheduling helpers (DownloadCoordinatorSchedule.cpp) ------------------------------
    // `handedInAtHead`: the new tasks at the head of the list one step added, walked in the
    // order they were handed in (QueueSchedule::nextToStartLocked).
    void scheduleNextQueuedLocked(Held lock, std::size_t handedInAtHead = 0);

    // --- Automation helpers (DownloadCoordinatorAutomation.cpp) ----------------------------
    // The folder of our state file, absolute: the owner our part files and work folders name.
    std::filesystem::path ownStateFolder() const;
    // What Clean All keeps: the files of `tasks` and those other Fetchwells' states still need.
    OrphanPartProtection orphanProtection(const std::vector<DownloadTaskRecord>& tasks) const;

    // --- Run (DownloadCoordinatorRun.cpp) --------------------------------------------------
    // Registers the run and starts its thread; never blocks.
    void startTaskLocked(Held lock, const DownloadTaskRecord& record);
    void runTask(TaskID taskID, std::uint64_t generation, std::stop_token stop, std::shared_ptr<RunLatch> previousRun);
    bool isCurrentRunLocked(Held lock, const TaskID& taskID, std::uint64_t generation) const;

    // --- Progress, completion, failure (DownloadCoordinatorProgress.cpp) --------------------
    void deliverLog(const TaskID& taskID, std::uint64_t generation, const std::string& line) override;
    void deliverProgress(const TaskID& taskID, std::uint64_t generation,
                         const DownloadProgressSnapshot& snapshot) override;
    void deliverMediaProgress(const TaskID& taskID, std::uint64_t generation,
                              const MediaProgressUpdate& update) override;
    void applyProgressLocked(Held lock, const DownloadProgressSnapshot& snapshot);
    void applyPausedRunBytesLocked(Held lock, const DownloadProgressSnapshot& snapshot);
    void markMediaDownloadingLocked(Held lock, const TaskID& taskID, const std::optional<std::string>& subfolder);
    void applyMediaProgressLocked(Held lock, const TaskID& taskID, const MediaProgressUpdate& update);
    // Notes a report's byte count; true when the task's transfer has stalled (see settleStalledTransfers).
    bool noteBytesLocked(Held lock, const TaskID& taskID, std::int64_t before, std::int64_t after);
    void finishSuccess(const TaskID& taskID, std::uint64_t generation, const CompletedDownloadResult& result);
    void finishCancelledOrPaused(const TaskID& taskID, std::uint64_t generation);
    void finishFailure(const TaskID& taskID, std::uint64_t generation, std::exception_ptr error);

    // --- Hand-over (DownloadCoordinatorHandOver.cpp) ---------------------------------------
    void upgradeTaskSourceKind(const TaskID& taskID, std::uint64_t generation, DownloadSourceKind kind,
                               const std::optional<std::string>& title, const std::optional<std::string>& thumbnailURL);
    CompletedDownloadResult handleDirectHTTPMediaUpgrade(
        const DirectHTTPMediaUpgradeSignal& signal, const DownloadTaskRecord& record, const FetchwellSettings& settings,
        std::shared_ptr<BandwidthLimiter> bandwidthLimiter, std::shared_ptr<BandwidthLimiter> taskBandwidthLimiter,
        const std::optional<std::string>& proxyURLString, std::uint64_t generation, std::stop_token stop);

    // --- Fixed parts -----------------------------------------------------------------------
    DownloadQueueStore& store_;
    SegmentedDownloadEngine segmentedEngine_;
    HLSDownloadEngine hlsEngine_;
    MediaAdapterService mediaAdapter_;
    Options options_;
    std::shared_ptr<BandwidthLimiter> bandwidthLimiter_;

    // --- State guarded by mutex_ -----------------------------------------------------------
    mutable CoordinatorMutex mutex_;
    std::vector<SharedTaskRecord> tasks_{};  // newest first
    // The last list made for readers; it stays what they get until the list changes
    // (notifyStateLocked).
    mutable TaskListSnapshot tasksSnapshot_{};
    // The list the next one is made from (tasksSnapshot_ until the list changes).
    mutable TaskListSnapshot lastTaskList_{};
    FetchwellSettings settings_{};
    TaskRuntimes runtimes_{mutex_};
    std::uint64_t nextGeneration_ = 1;
    std::optional<TaskID> awaitingSourceRefreshTaskID_{};
    FileNamePlans plans_{mutex_};
    ResumableFileHolds resumableFileHolds_{mutex_};
    // What the parts below see of the list, the settings and the runs.
    CoordinatorState state_{mutex_, tasks_, settings_, runtimes_};
    QueuePauses queues_{state_};
    // Unfinished tasks whose files start-up has yet to look at: none of them runs until then.
    std::unordered_set<TaskID> awaitingLook_{};
    // A pass has picked tasks to start: a task its look held back is started once the look is in.
    bool scheduledSinceStart_ = false;
    QueueSchedule schedule_{state_, awaitingLook_};
    Date awaitingSourceRefreshSince_{};
    bool shuttingDown_ = false;
    // The quit's write was said to go on (tellStateStillWriting).
    std::atomic<bool> saidStillWriting_{false};
    // Where the links of downloads a quit lost were kept, once for each list of them.
    mutable std::mutex lostLinksMutex_;
    LostLinksKeeper lostLinksKeeper_;
    mutable std::optional<std::pair<std::vector<std::string>, std::optional<std::string>>> lostLinksKept_;

    std::optional<SharedStateObserver> onStateChanged_{};
    std::optional<CompletionObserver> onTaskCompleted_{};
    std::optional<LogObserver> onLogUpdated_{};
    std::optional<SettingsObserver> onSettingsUpdated_{};

    // Observer calls in state-change order, delivered outside mutex_ by their own thread.
    ObserverCallQueue notifications_{mutex_, [this](Held lock) { return tasksSnapshotLocked(lock); }};

    FeedChecks feeds_{settings_};
    std::shared_ptr<RunTracker> runTracker_ = std::make_shared<RunTracker>();
    // Its thread calls back into the coordinator until the destructor closes it.
    CompletedFileChecks completedFileChecks_;
    UnfinishedTaskLooks unfinishedTaskLooks_;
    LeftoverPartFiles leftoverPartFiles_;
    // Last: its thread calls back into the sink, so it goes first on destruction.
    std::unique_ptr<EngineReportDispatcher> reports_;

    // ===== Runs: what a run starts with, the caps it gets, how it is dispatched and released =====
    // What one run works with, fixed when it starts: later edits of the task or the settings do
    // not reach it (the task limiter is shared, so a per-task cap change does).
    struct RunEnvironment {
        DownloadTaskRecord record{};
        FetchwellSettings settings{};
        std::shared_ptr<BandwidthLimiter> taskLimiter{};
        std::optional<std::string> proxyURLString{};
        std::optional<std::int64_t> mediaToolCap{};
        std::shared_ptr<LiveProcessSignalHandle> liveStopHandle{};
    };
    // Handed from startTaskLocked to the run's thread. Kept by generation, not in the task's
    // runtime: it belongs to one run, and a task can have two runs whose threads have not yet
    // taken theirs (a retry replaced the first), or none left in the list (it was removed).
    std::unordered_map<std::uint64_t, RunEnvironment> pendingRunEnvironments_{};

    // The TransferCaps of the task under the coordinator's calendar.
    std::optional<std::int64_t> mediaToolCapFor(const DownloadTaskRecord& record, const FetchwellSettings& settings,
                                                Date at) const;
    std::optional<std::int64_t> effectiveTaskCapFor(const DownloadTaskRecord& record, const FetchwellSettings& settings,
                                                    Date at) const;
    // Runs with this generation still registered (not finished, paused or handed over).
    bool isRegisteredRunLocked(Held lock, const TaskID& taskID, std::uint64_t generation) const;
    // Marks the task downloading and runs the media tool, unless the run was stopped meanwhile.
    CompletedDownloadResult runMediaTool(const TaskID& taskID, std::uint64_t generation, std::stop_token stop,
                                         MediaDownloadRequest request, const std::optional<std::string>& subfolder);
    CompletedDownloadResult dispatchRun(const RunEnvironment& environment, std::uint64_t generation,
                                        std::stop_token stop);
    // Work on a thread of its own (a run, installer inspection); the destructor waits for it.
    // False, with nothing started and the reason in `whyNot`, when no thread could start.
    bool startTrackedThread(std::function<void()> work, std::string* whyNot = nullptr);
    // What a finishing run may still do: nothing (a newer run replaced it), only let go of what
    // it registered (a command stopped it and already set the task), or end the task.
    enum class RunEnd { stale, stoppedByCommand, owner };
    // Releases the run's limiter, live handle, latch and start instant (when it is not stale).
    RunEnd releaseRunLocked(Held lock, const TaskID& taskID, std::uint64_t generation);
    // Tests reach the report and finish operations directly.
    friend struct DownloadCoordinatorTestPeer;
};

}  // namespace fetchwell
