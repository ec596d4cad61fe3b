#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "core/coordinator/FetchwellState.h"
#include "core/coordinator/StateFileEncoder.h"
#include "kit/log/ZanthAppLogger.h"
#include "kit/platform/FileIO.h"

namespace fetchwell {

// What reading a state file gave.
struct StateFileDecodeResult {
    FetchwellState state{};
    // False when the text is not a state file at all (not JSON, a member missing or of the
    // wrong kind, settings that fail to read): `state` is then the empty state.
    bool readable = false;
    // One line per task that failed to decode and was left out.
    std::vector<std::string> skippedTasks{};
    // Tasks that were probing, downloading or verifying and came back paused.
    std::size_t pausedOnLoad = 0;
};

// The owner of "state.json" ($XDG_DATA_HOME/Fetchwell/state.json): loads it once, keeps the
// last state handed to it and writes the whole file behind the caller.
//
// saveTasks/saveSettings only replace part of the snapshot and mark it dirty; a writer thread
// writes the newest snapshot, every change made meanwhile in one write. After a write it rests
// `restAfterWrite` times as long as that write took (and at least `minimumWriteInterval` from
// its start), so however fast changes come, writing a long list takes at most a fifth of the
// time and a storm of changes costs a few writes; and a write of N bytes nobody waits for comes
// no sooner than N / `unwaitedBytesPerSecond` after the one before began, so a long list that
// keeps changing costs the disk a bounded rate whatever its length. A write whose text would be
// the bytes the file already holds (the same records, in the same order, with the same
// settings) is not made: the file holds that generation already. flush() writes at once and returns when the
// file holds the newest state (call it on quit); the destructor flushes too.
// waitUntilWritten() is for a caller that must not answer before its change is on disk: the
// writer then rests at most `longestRestForWaiter`, and every caller waiting meanwhile shares the
// next write.
//
// The file is pretty JSON with sorted keys and "/" escaped, written atomically with mode 0600
// in a 0700 folder. A file that cannot be read or decoded is renamed aside
// ("state.json.corrupt-<UTC time>") before anything is written, and when it cannot be moved
// aside the store never writes over it. A failed write is logged and retried at the next
// change (or flush), and by itself every `failedWriteRetry` until one works. Safe to call from any thread; no call blocks on the disk except flush().
class DownloadQueueStore {
public:
    using LogSink = std::function<void(zanth::ZanthLogLevel, std::string_view message)>;

    struct Options {
        std::chrono::milliseconds minimumWriteInterval{250};
        // False: every save writes synchronously on the caller's thread (no writer thread).
        bool writeBehind = true;
        // Where the store's log lines go; empty: the application log ("Fetchwell", category "state").
        LogSink log{};
        // Writes the file's text; throws on failure. Empty: an atomic replace with mode 0600.
        std::function<void(const std::filesystem::path&, const std::string&)> writeFile{};
        // The same, telling how far it has gone (the bytes on disk so far); used before
        // writeFile when set. Without either, the atomic replace tells it.
        std::function<void(const std::filesystem::path&, const std::string&, const zanth::WriteProgress&)>
            writeFileTelling{};
        // How long after a failed write the writer tries again by itself, so a folder that takes
        // writes again gets the state without waiting for the next change.
        std::chrono::milliseconds failedWriteRetry{std::chrono::seconds(2)};
        // How many times as long as the last write took the writer rests after it.
        int restAfterWrite = 4;
        // The longest rest after a write while a caller waits for its change to be written (an
        // add's answer): short against what a write of a long list takes, so a user's add after
        // another waits mostly for its own write; changes made meanwhile still share it, and a
        // storm of waiting callers keeps the disk a fair share of the time to itself.
        std::chrono::milliseconds longestRestForWaiter{250};
        // The clock the writer paces its writes by; empty: the steady clock. A clock that moves
        // only when told (a test's) is followed by clockMoved() after each move.
        std::function<std::chrono::steady_clock::time_point()> now{};
        // The most bytes a second, on average, that writes nobody waits for cost the disk: after
        // a write of N bytes the next one nobody waits for begins N / this later at the soonest.
        // A caller waiting for its change (waitUntilWritten), a flush and a rewrite are not held
        // by it. 0: no such bound.
        std::uint64_t unwaitedBytesPerSecond = 10'000'000;
    };

    struct WriteStats {
        std::uint64_t writes = 0;  // successful writes of the file
        std::uint64_t failedWrites = 0;
        std::uint64_t saves = 0;                 // saveTasks + saveSettings calls
        std::uint64_t bytes = 0;                 // of the successful writes
        std::optional<std::string> lastError{};  // of the last failed write, cleared by a success
    };

    // `baseDirectory` none: $XDG_DATA_HOME/Fetchwell. Never throws for file trouble.
    explicit DownloadQueueStore(std::optional<std::filesystem::path> baseDirectory = std::nullopt);
    DownloadQueueStore(std::optional<std::filesystem::path> baseDirectory, Options options);
    ~DownloadQueueStore();
    DownloadQueueStore(const DownloadQueueStore&) = delete;
    DownloadQueueStore& operator=(const DownloadQueueStore&) = delete;

    FetchwellState currentSnapshot() const;
    void saveTasks(std::vector<DownloadTaskRecord> tasks);
    // Where the task list comes from when a source is set: markTasksChanged() then only marks
    // the list changed, and a write (or currentSnapshot) reads it through the source, a few
    // times a second rather than at every change. The source calls the reader it is given with
    // the list as it is now, a shared list whose records never change, while it keeps the list
    // from changing; the reader only keeps the list and takes the settings as saved by then, so
    // the source holds its list still for no longer than that however long the list is, and
    // settings saved while the list is kept still are written with the tasks changed in that
    // time, or neither is. The write then encodes only the records that are not the ones it
    // wrote last (a changed task is a new record). The source is never called
    // with the store's own lock held, nor on markTasksChanged's caller's thread (without
    // write-behind the change is written by the next flush or waitUntilWritten). An empty source
    // waits for a write under way; saveTasks' lists are used again from then on.
    using TaskListReader = std::function<void(const std::shared_ptr<const SharedTaskList>&)>;
    using TaskSource = std::function<void(const TaskListReader&)>;
    void setTaskSource(TaskSource source);
    // The source goes and `tasks`, its last list, is the store's from then on, in one step: no
    // write in between holds a list older than the source's. Waits for a write under way.
    void endTaskSource(std::vector<DownloadTaskRecord> tasks);
    // The generation that holds the change: a caller that waits for its own change waits for it.
    std::uint64_t markTasksChanged();
    void saveSettings(FetchwellSettings settings);

    // Writes the newest snapshot now when the file does not hold it yet. True when the file
    // holds it afterwards; false when the write failed or writing is disabled.
    bool flush();
    // Writes the whole state now even when the file held it: for a folder that took the place
    // of the one written to before. True when the file holds it afterwards.
    bool rewrite();
    // The number of the newest save; a file holding it holds every save made before.
    std::uint64_t latestGeneration() const;
    // Returns once the file holds `generation` (or a newer one). False when a write tried for
    // it failed or writing is disabled.
    bool waitUntilWritten(std::uint64_t generation);
    // The same, giving up after `patience` (false then) when the writer is behind: a write that
    // does not end (a stalled disk) must not hold a caller that can go on without it. A write
    // that goes further within each patience (a long list on a slow disk) is waited for; one
    // that stands still for a patience is a saving problem until a write ends well.
    bool waitUntilWritten(std::uint64_t generation, std::chrono::milliseconds patience);
    // The same with the patience counted from `since` (steady clock): a caller that waits later
    // than it made its change waits no longer than it would have at once.
    bool waitUntilWritten(std::uint64_t generation, std::chrono::milliseconds patience,
                          std::chrono::steady_clock::time_point since);

    // Tells the writer that the clock given in Options::now moved.
    void clockMoved();

    // Whether the file holds every change saved so far: no write is due or under way. Never
    // waits for a write.
    bool holdsNewest() const;
    // Why the file does not hold the newest state: the last write failed (and none has worked
    // since), a write has not ended within a caller's patience, or writing is off. None while
    // it is written.
    std::optional<std::string> savingProblem() const;
    // How far the writes have gone: `progress` grows at every step of every write (a write
    // begun, its list staged and encoded, each piece of text on disk, its flush, its rename, its
    // end), so a write that goes on is told from one that stands still (StateWriteWatch). Only
    // our own write's steps count: the disk completing other programs' writes while ours waits
    // on it is no progress of ours. Never waits, also while the disk holds a write up.
    struct WriteActivity {
        bool writing = false;           // a write is under way
        std::uint64_t progress = 0;     // steps of all writes so far
        std::uint64_t bytesOnDisk = 0;  // of the write under way
        std::uint64_t movement() const { return progress; }
    };
    WriteActivity writeActivity() const;
    // Whether the file, as last written by this store (a write under way counts once its file
    // is renamed into place), holds exactly `tasks` and the settings saved so far: writing them
    // would write the bytes it holds, so nothing of them is lost however a write of them ends.
    // False before the first write. Never waits for a write, nor looks at the disk.
    bool holdsTasks(const std::vector<DownloadTaskRecord>& tasks) const;
    // The downloads the file holds as last written (or as loaded), by id. Never waits for a
    // write, also one the disk holds up.
    std::vector<zanth::ZanthUUID> writtenTaskIDs() const;
    // The downloads the file holds now, by id: writtenTaskIDs() while it is still the file last
    // written or loaded, untouched since, without reading it; else it is read back (a file put in
    // its place, or changed), and one that is gone holds none. Looks at the disk; throws when the
    // file is there but cannot be read.
    std::vector<zanth::ZanthUUID> taskIDsOnDisk() const;
    // Whether the last write failed because the folder refuses writes outright (no permission, a
    // read-only file system, no space or quota left): a try at once meets the same answer.
    bool lastWriteRefused() const;
    // Called whenever the file stops or starts taking the newest state, with savingProblem()'s
    // value, on the thread that wrote (or gave up waiting for a write); never with the store's lock held.
    using SavingObserver = std::function<void(const std::optional<std::string>& problem)>;
    void setSavingObserver(SavingObserver observer);

    // The state file's name in its folder.
    static constexpr std::string_view stateFileName = "state.json";
    const std::filesystem::path& stateFileURL() const { return stateFileURL_; }
    WriteStats writeStats() const;
    // Where an unreadable file was moved at load; none when nothing was moved.
    std::optional<std::filesystem::path> movedAsideFile() const;
    // Where the file was kept as it was when downloads in it that did not decode were left out
    // at load (loadResult().skippedTasks); none when none was left out or no copy could be made.
    std::optional<std::filesystem::path> keptOriginalFile() const;
    // What the load found (skipped tasks, tasks paused).
    const StateFileDecodeResult& loadResult() const { return loadResult_; }
    // Whether there was a state file to load at all.
    bool foundStateFile() const { return foundStateFile_; }
    // Whether downloads a state file of this folder held may be missing from the loaded list:
    // this start or an earlier one did not read its file whole (moved aside, a download skipped),
    // or found none where downloads of this folder had left their part files, and the user has
    // not cleaned the leftover files since. A part file naming this folder that no loaded
    // download names may then be a lost download's kept bytes: only the user removes it. Kept
    // across starts by a mark beside the state file (lostTasksMarkName).
    bool mayHaveLostTasks() const { return mayHaveLostTasks_; }
    // Sets it, for this start and the ones after; false when the mark could not be written.
    bool markMayHaveLostTasks();
    // The user cleaned the leftover files: later starts remove them by themselves again.
    void clearMayHaveLostTasks();
    static constexpr std::string_view lostTasksMarkName = "state.json.tasks-lost";

    // --- The file format, for tests and benchmarks ------------------------------------------
    static std::filesystem::path defaultBaseDirectory();
    // Decodes a state file's text: tasks that fail to decode are skipped (listed), active
    // tasks come back paused with no speed and no ETA.
    static StateFileDecodeResult decodeStateFile(std::string_view text);
    // Pretty, sorted keys, "/" escaped.
    static std::string encodeStateFile(const FetchwellState& state);

private:
    // Tells the file as written or loaded from one put in its place or changed since.
    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modified = 0;  // nanoseconds
        std::int64_t changed = 0;
        bool operator==(const FileStamp&) const = default;
        static FileStamp of(const struct stat& info);
    };

    void load();
    void log(zanth::ZanthLogLevel level, const std::string& message) const;
    // Writes the snapshot of the newest generation; serialised by writeMutex_.
    bool writeNewest();
    void writerLoop(std::stop_token stop);
    void markDirtyLocked();
    std::chrono::steady_clock::time_point clockNow() const;
    // When the writer may write next, after its rest.
    std::chrono::steady_clock::time_point nextWriteDueLocked() const;
    // Waits on changed_ until `ready` holds or the clock reaches `due`; returns `ready()`.
    bool waitUntilDueLocked(std::unique_lock<std::mutex>& lock, std::stop_token stop,
                            std::chrono::steady_clock::time_point due, const std::function<bool()>& ready);

    std::filesystem::path baseDirectory_;
    std::filesystem::path stateFileURL_;
    Options options_;
    StateFileDecodeResult loadResult_{};
    bool foundStateFile_ = false;
    std::atomic<bool> mayHaveLostTasks_{false};

    mutable std::mutex lock_;  // snapshot_, generations, stats, flags
    std::condition_variable_any changed_;
    FetchwellState snapshot_{};
    std::uint64_t generation_ = 0;           // bumped by every save
    std::uint64_t writtenGeneration_ = 0;    // held by the file
    std::uint64_t attemptedGeneration_ = 0;  // last one the writer tried
    TaskSource taskSource_{};
    std::uint64_t failedGeneration_ = 0;  // newest one a failed write tried
    std::size_t durableWaiters_ = 0;      // callers in waitUntilWritten
    bool closing_ = false;
    std::condition_variable_any written_;  // a write ended, well or not
    WriteStats stats_{};
    // A caller gave up waiting for a write that had not ended; cleared by a write that works.
    std::optional<std::string> stalled_{};
    std::optional<std::filesystem::path> movedAside_{};
    std::vector<zanth::ZanthUUID> writtenTaskIDs_{};
    // What the last write put in place (holdsTasks); no settings before the first write.
    std::vector<SharedTaskRecord> writtenRecords_{};
    std::optional<FetchwellSettings> writtenSettings_{};
    bool rewriteDue_ = false;                 // the next write is made even when the file holds its text
    std::uint64_t lastWriteBytes_ = 0;        // of the last write that ended well
    std::optional<FileStamp> writtenFile_{};  // the file writtenTaskIDs_ are of
    bool lastWriteRefused_ = false;
    std::optional<std::filesystem::path> keptOriginal_{};
    bool writingEnabled_ = true;
    std::chrono::steady_clock::time_point lastWriteAttempt_{};  // by clockNow(), as the two below
    std::chrono::steady_clock::time_point lastWriteEnded_{};
    std::chrono::steady_clock::duration lastWriteTook_{};
    SavingObserver savingObserver_{};

    std::atomic<bool> writing_{false};
    std::atomic<std::uint64_t> writeProgress_{0};
    std::atomic<std::uint64_t> bytesOnDisk_{0};

    std::mutex writeMutex_;          // one write at a time, in generation order
    StateFileEncoder encoder_;       // guarded by writeMutex_
    bool encodedIsWritten_ = false;  // the encoder's last text is the file's; guarded by writeMutex_
    std::jthread writer_;
};

}  // namespace fetchwell
