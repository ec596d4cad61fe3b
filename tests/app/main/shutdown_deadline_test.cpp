#include "app/main/ShutdownDeadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/DownloadQueueStore.h"
#include "core/coordinator/StateWriteWatch.h"
#include "kit/platform/FileIO.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;

DownloadTaskRecord deadlineTask(const std::string& name) {
    return DownloadTaskRecord::make(
        {.urlString = "https://files.example.com/" + name, .fileName = name, .status = DownloadStatus::paused});
}

// State writes that, once `stall` is set, wait at the disk until release(); while `refuse` is
// set, the folder refuses them as a read-only one does.
struct GatedStateWrites {
    std::mutex mutex;
    std::condition_variable gate;
    bool released = false;
    std::atomic<bool> stall{false};
    std::atomic<bool> refuse{false};
    std::atomic<int> held{0};

    DownloadQueueStore::Options options() {
        DownloadQueueStore::Options options;
        options.writeFile = [this](const fs::path& path, const std::string& text) {
            if (refuse) throw std::system_error(EACCES, std::generic_category(), "create state.json.tmp");
            if (stall) {
                ++held;
                std::unique_lock lock(mutex);
                gate.wait(lock, [this] { return released; });
            }
            zanth::writeFileAtomically(path, text, 0600);
        };
        return options;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        gate.notify_all();
    }
};

// A state write stalled on a disk that does not answer holds the store's teardown; the deadline
// ends the wait, and the state file then is the last one written whole (it is only ever replaced
// whole). Neighbour: a teardown that ends in time runs nothing and does not wait for the deadline.
TEST(ShutdownDeadline, AStalledStateWriteEndsAtTheDeadlineWithTheLastGoodStateOnDisk) {
    const fs::path dir = test::makeTempDir("stalled-quit");
    GatedStateWrites disk;
    auto store = std::make_unique<DownloadQueueStore>(dir, disk.options());
    const fs::path stateFile = store->stateFileURL();
    store->saveTasks({deadlineTask("a.bin")});
    ASSERT_TRUE(store->flush());
    disk.stall = true;
    store->saveTasks({deadlineTask("a.bin"), deadlineTask("b.bin")});
    ASSERT_TRUE(test::waitUntil([&] { return disk.held.load() > 0; })) << "the writer never began the write";

    std::atomic<bool> expired{false};
    std::atomic<bool> tornDown{false};
    std::thread teardown([&] {
        // A deadline long past: the quit's time is used up while the pause waited.
        ShutdownDeadline deadline(std::chrono::steady_clock::time_point{}, [&] { expired = true; });
        store.reset();
        tornDown = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return expired.load(); })) << "the stalled teardown was waited for";
    EXPECT_FALSE(tornDown.load());
    const auto onDisk = DownloadQueueStore::decodeStateFile(test::readFile(stateFile));
    EXPECT_TRUE(onDisk.readable);
    ASSERT_EQ(onDisk.state.tasks.size(), 1u);
    EXPECT_EQ(onDisk.state.tasks.front().fileName, "a.bin");

    disk.release();
    teardown.join();

    // In time: nothing runs, and the end does not wait for the deadline.
    std::atomic<bool> late{false};
    {
        // Far past any run, read from no clock: a shutdown that ends in time never meets it.
        ShutdownDeadline deadline(std::chrono::steady_clock::time_point{} + std::chrono::hours(24 * 365 * 100),
                                  [&] { late = true; });
    }
    EXPECT_FALSE(late.load());
}

// Past the deadline, what holds the teardown is waited for while it says it goes on (a long
// state write on a slow disk): the teardown that ends then ends the program as it would have in
// time. Once it says it goes no further, the deadline's end runs.
TEST(ShutdownDeadline, PastTheDeadlineATeardownThatGoesOnIsWaitedFor) {
    for (const bool stopsGoing : {false, true}) {
        SCOPED_TRACE(stopsGoing ? "stops going on" : "goes on until it ends");
        std::atomic<bool> goesOn{true};
        std::atomic<int> asked{0};
        std::atomic<bool> expired{false};
        std::mutex mutex;
        std::condition_variable ended;
        bool teardownOver = false;
        std::thread teardown([&] {
            ShutdownDeadline deadline(
                std::chrono::steady_clock::time_point{}, [&] { expired = true; },
                [&] {
                    ++asked;
                    return goesOn.load();
                },
                std::chrono::milliseconds(1));
            std::unique_lock lock(mutex);
            ended.wait(lock, [&] { return teardownOver; });
        });
        // Asked again and again, and nothing ended meanwhile.
        ASSERT_TRUE(test::waitUntil([&] { return asked.load() > 3; }));
        EXPECT_FALSE(expired.load());
        if (stopsGoing) {
            goesOn = false;
            ASSERT_TRUE(test::waitUntil([&] { return expired.load(); }));
        }
        {
            std::lock_guard lock(mutex);
            teardownOver = true;
        }
        ended.notify_all();
        teardown.join();
        EXPECT_EQ(expired.load(), stopsGoing);
    }
}

// When the quit's time is up, the status follows what the state write did, not the clock: a
// write that ended well just past the deadline ends the program with the quit's own status and
// no failure text; one still held ends it with 1, naming what the file lacks and that it did not
// finish in time. A folder that refuses the write is told at once with its why when the write
// ends, and the deadline adds no blame of the clock; one that refused earlier writes but takes
// the quit's ends well. A time that is up before the quit's own write begins (a machine too busy
// to get there) finds the file holding every change, and ends well too, unless a change is held.
TEST(ShutdownDeadline, TheStatusAtTheDeadlineFollowsWhatTheStateWriteDid) {
    enum class Disk { refusing, heldThenLands, held, refusedEarlierThenTakes, takenBeforeQuit, heldBeforeQuit };
    const struct {
        const char* name;
        Disk disk;
        int status;
        std::string toldAtQuit;  // by the quit's end, before the deadline
        std::string toldAtDeadline;
    } cases[] = {
        {"the folder refuses the quit's write", Disk::refusing, 1,
         "fetchwell: the state could not be saved on quitting (create state.json.tmp: Permission denied): 1 of the 3 "
         "download(s) are not in the state file and are lost: c.bin\n",
         ""},
        {"the write is held past the deadline and then lands", Disk::heldThenLands, 0, "", ""},
        {"the write is still held", Disk::held, 1, "",
         "fetchwell: the state could not be saved on quitting (saving the state did not finish in time; the disk does "
         "not answer): 1 of the 3 download(s) are not in the state file and are lost: c.bin\n"
         "fetchwell: saving the state did not finish in time; ending with the state file as last written\n"},
        {"the folder refused earlier writes and takes the quit's", Disk::refusedEarlierThenTakes, 0, "", ""},
        {"the time is up before the quit's write, every change written", Disk::takenBeforeQuit, 0, "", ""},
        {"the time is up before the quit's write, a change held", Disk::heldBeforeQuit, 1, "",
         "fetchwell: the state could not be saved on quitting (saving the state did not finish in time; the disk does "
         "not answer): 1 of the 3 download(s) are not in the state file and are lost: c.bin\n"
         "fetchwell: saving the state did not finish in time; ending with the state file as last written\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = test::makeTempDir("deadline-status");
        GatedStateWrites disk;
        auto store = std::make_unique<DownloadQueueStore>(dir, disk.options());
        FetchwellSettings idle;  // an added download waits
        idle.maxConcurrentDownloads = 0;
        idle.defaultDownloadDirectory = (dir / "downloads").string();
        store->saveSettings(idle);
        store->saveTasks({deadlineTask("a.bin"), deadlineTask("b.bin")});
        ASSERT_TRUE(store->flush());
        DownloadCoordinator::Options quiet;
        quiet.quitWritePatience = std::chrono::hours(1);  // only the deadline tells here
        auto coordinator = std::make_unique<DownloadCoordinator>(*store, SegmentedDownloadEngine{}, HLSDownloadEngine{},
                                                                 MediaAdapterService{}, quiet);
        // Added while the folder refuses writes: the file lacks it.
        disk.refuse = true;
        ASSERT_FALSE(coordinator->enqueue({.urlString = "https://files.example.com/c.bin"}).saved);
        const bool refusing = c.disk == Disk::refusing || c.disk == Disk::refusedEarlierThenTakes;
        disk.refuse = c.disk == Disk::refusing;
        disk.stall = !refusing;
        testing::internal::CaptureStderr();
        std::thread teardown;
        if (c.disk == Disk::takenBeforeQuit) {
            disk.stall = false;
            ASSERT_TRUE(store->flush());
        } else if (c.disk == Disk::heldBeforeQuit) {
            // The writer tries the list again (the refused write left it unwritten) and is held.
            store->markTasksChanged();
            ASSERT_TRUE(test::waitUntil([&] { return disk.held.load() > 0; })) << "the write never began";
        } else {
            teardown = std::thread([&] { coordinator.reset(); });
            if (refusing || c.disk == Disk::heldThenLands) {
                if (!refusing) {
                    ASSERT_TRUE(test::waitUntil([&] { return disk.held.load() > 0; }))
                        << "the quit never began its write";
                    disk.release();
                }
                // The quit ends by itself: nothing waits for a deadline.
                teardown.join();
            } else {
                ASSERT_TRUE(test::waitUntil([&] { return disk.held.load() > 0; })) << "the quit never began its write";
            }
        }
        const std::string toldAtQuit = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        const int status = statusAtDeadline(0);
        const std::string toldAtDeadline = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(toldAtQuit, c.toldAtQuit);
        EXPECT_EQ(toldAtDeadline, c.toldAtDeadline);
        if (c.disk == Disk::held || c.disk == Disk::heldBeforeQuit) disk.release();
        if (teardown.joinable()) teardown.join();
        coordinator.reset();
        store.reset();
    }
}

// The steps of a state write as the atomic replace makes them, each of which a disk that stops
// answering can hold: the write begun (its text encoded, nothing on disk), its flush (every byte
// handed over, the flush not returning), its rename, and the folder's flush after the rename.
enum class WriteStep { begun, flush, rename, placed };

// State writes made as the atomic replace makes them (a temporary file beside the state file,
// told as it goes), that wait at `holdAt` until release(); before the text, `pieces` pieces of
// 1 MiB are told, each once the test lets it go. While `refuse` is set the folder refuses them.
struct SteppedStateWrites {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<WriteStep> holdAt;
    bool released = false;
    int pieces = 0;
    int piecesLetGo = 0;
    std::atomic<int> held{0};
    std::atomic<int> piecesTold{0};
    std::atomic<bool> refuse{false};

    DownloadQueueStore::Options options() {
        DownloadQueueStore::Options options;
        // Only the writes the test asks for: a refused one is not tried again behind its back.
        options.failedWriteRetry = std::chrono::hours(1);
        options.writeFileTelling = [this](const fs::path& path, const std::string& text,
                                          const zanth::WriteProgress& told) {
            if (refuse) throw std::system_error(EACCES, std::generic_category(), "create state.json.tmp");
            std::unique_lock lock(mutex);
            const auto step = [&](WriteStep at) {
                if (holdAt != at || released) return;
                ++held;
                changed.notify_all();
                changed.wait(lock, [this] { return released; });
            };
            step(WriteStep::begun);
            for (int piece = 1; piece <= pieces; ++piece) {
                changed.wait(lock, [&] { return piecesLetGo >= piece; });
                told(static_cast<std::uint64_t>(piece) << 20);
                ++piecesTold;
                changed.notify_all();
            }
            const fs::path temp = path.parent_path() / ("." + path.filename().string() + ".tmp-held");
            {
                std::ofstream out(temp, std::ios::binary | std::ios::trunc);
                out << text;
            }
            told(text.size());
            step(WriteStep::flush);
            told(text.size());
            step(WriteStep::rename);
            fs::rename(temp, path);  // throws when the temporary file was taken away meanwhile
            told(text.size());
            step(WriteStep::placed);
        };
        return options;
    }
    void letGoPiece() {
        {
            std::lock_guard lock(mutex);
            ++piecesLetGo;
        }
        changed.notify_all();
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
            piecesLetGo = pieces;
        }
        changed.notify_all();
    }
};

bool hasTemporaryStateFile(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().starts_with(".state.json.tmp")) return true;
    }
    return false;
}

// A store with a.bin and b.bin written and a coordinator over it that added c.bin while the
// folder refused writes: the file lacks c.bin until a write takes it.
struct QuittingState {
    fs::path dir;
    SteppedStateWrites disk;
    std::unique_ptr<DownloadQueueStore> store;
    std::unique_ptr<DownloadCoordinator> coordinator;

    explicit QuittingState(const char* prefix) : dir(test::makeTempDir(prefix)) {
        store = std::make_unique<DownloadQueueStore>(dir, disk.options());
        FetchwellSettings idle;  // an added download waits
        idle.maxConcurrentDownloads = 0;
        idle.defaultDownloadDirectory = (dir / "downloads").string();
        store->saveSettings(idle);
        store->saveTasks({deadlineTask("a.bin"), deadlineTask("b.bin")});
        EXPECT_TRUE(store->flush());
        DownloadCoordinator::Options quiet;
        quiet.quitWritePatience = std::chrono::hours(1);  // only the deadline tells here
        coordinator = std::make_unique<DownloadCoordinator>(*store, SegmentedDownloadEngine{}, HLSDownloadEngine{},
                                                            MediaAdapterService{}, quiet);
        disk.refuse = true;
        EXPECT_FALSE(coordinator->enqueue({.urlString = "https://files.example.com/c.bin"}).saved);
        disk.refuse = false;
    }
};

const std::string cLost =
    "fetchwell: the state could not be saved on quitting (saving the state did not finish in time; the disk does "
    "not answer): 1 of the 3 download(s) are not in the state file and are lost: c.bin\n"
    "fetchwell: saving the state did not finish in time; ending with the state file as last written\n";

// Wherever the quit's deadline falls, its status and words follow what the state file holds:
// before the quit's write with every change written, and during a second write of the state the
// file holds already (the file was touched since, so it is written again), before the quit or as
// its own write, nothing is lost and
// the quit ends with its own status; from the quit's write begun to its rename the file lacks
// what that write brings, named, and the status is 1; once its rename is done (the folder's
// flush held) the file holds it. No temporary file of a write left unfinished stays behind.
TEST(ShutdownDeadline, TheQuitsReportFollowsWhatTheFileHoldsWhereverTheDeadlineFalls) {
    enum class Moment { beforeTheQuit, secondWriteBeforeTheQuit, atStep, secondWrite };
    const struct {
        const char* name;
        Moment moment;
        WriteStep step;
        int status;
        std::string told;
    } cases[] = {
        {"before the quit's write, every change written", Moment::beforeTheQuit, WriteStep::begun, 0, ""},
        {"before the quit, a second write of what the file holds in its flush", Moment::secondWriteBeforeTheQuit,
         WriteStep::flush, 0, ""},
        {"the quit's write begun, its text encoded", Moment::atStep, WriteStep::begun, 1, cLost},
        {"the quit's write in its flush", Moment::atStep, WriteStep::flush, 1, cLost},
        {"the quit's write before its rename", Moment::atStep, WriteStep::rename, 1, cLost},
        {"the quit's write renamed, the folder's flush held", Moment::atStep, WriteStep::placed, 0, ""},
        {"a second write of what the file holds, in its flush", Moment::secondWrite, WriteStep::flush, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuittingState state("deadline-moment");
        SteppedStateWrites& disk = state.disk;
        const fs::path stateFile = state.store->stateFileURL();
        if (c.moment != Moment::atStep) ASSERT_TRUE(state.store->flush()) << "c.bin written before the quit";
        if (c.moment == Moment::secondWrite || c.moment == Moment::secondWriteBeforeTheQuit) {
            // Touched by someone since: the same list is written once more.
            fs::last_write_time(stateFile, fs::last_write_time(stateFile) - std::chrono::hours(1));
        }
        {
            std::lock_guard lock(disk.mutex);
            disk.holdAt = c.step;
        }
        std::thread teardown;
        if (c.moment == Moment::secondWriteBeforeTheQuit) {
            state.store->markTasksChanged();
            ASSERT_TRUE(test::waitUntil([&] { return disk.held.load() > 0; })) << "the write never got there";
        } else if (c.moment != Moment::beforeTheQuit) {
            teardown = std::thread([&] { state.coordinator.reset(); });
            ASSERT_TRUE(test::waitUntil([&] { return disk.held.load() > 0; })) << "the quit's write never got there";
        }
        testing::internal::CaptureStderr();
        const int status = statusAtDeadline(0);
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(told, c.told);
        DownloadCoordinator::removeAbandonedStateWrites(test::kStatePatience);
        EXPECT_FALSE(hasTemporaryStateFile(state.dir)) << "an unfinished write's temporary file was left";

        disk.release();
        if (teardown.joinable()) teardown.join();
        state.coordinator.reset();
        state.store.reset();
        // Once the disk answers, the state is written whole after all.
        const auto onDisk = DownloadQueueStore::decodeStateFile(test::readFile(stateFile));
        EXPECT_EQ(onDisk.state.tasks.size(), 3u);
    }
}

// A quit on a disk whose flush never returns ends once its own write has gone no further for the
// stall bound, whatever other programs write to that disk meanwhile, with 1 and the download the
// file lacks named. A write that goes on a piece at a time (a long list on a slow disk) is waited
// for well past that bound, and ends the quit well.
TEST(ShutdownDeadline, AQuitWaitsForAWriteThatGoesOnAndNotForOneWhoseFlushNeverReturns) {
    for (const bool goesOn : {false, true}) {
        SCOPED_TRACE(goesOn ? "a write that goes on" : "a flush that never returns");
        QuittingState state("deadline-stall");
        SteppedStateWrites& disk = state.disk;
        {
            std::lock_guard lock(disk.mutex);
            disk.holdAt = WriteStep::flush;
            disk.pieces = goesOn ? 8 : 0;
        }
        std::atomic<std::int64_t> clockMs{0};
        const auto clock = [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clockMs)); };
        const auto move = [&](std::chrono::seconds by) { clockMs += std::chrono::milliseconds(by).count(); };
        std::atomic<int> asked{0};
        std::atomic<bool> expired{false};
        std::atomic<bool> tornDown{false};
        auto goesOnNow = stateWriteGoesOn(StateWriteWatch::quitStallPatience, clock);
        std::thread teardown([&] {
            // A deadline long past: the quit's time is up as it begins.
            ShutdownDeadline deadline(
                std::chrono::steady_clock::time_point{}, [&] { expired = true; },
                [&] {
                    const bool going = goesOnNow();
                    ++asked;
                    return going;
                },
                std::chrono::milliseconds(1));
            state.coordinator.reset();
            tornDown = true;
        });
        const auto askedTwiceMore = [&] {
            const int now = asked.load();
            return test::waitUntil([&] { return asked.load() >= now + 2 || expired.load(); });
        };
        if (goesOn) {
            // A piece every 10 s of the quit's clock: 80 s, far past the 15 s bound.
            for (int piece = 1; piece <= 8; ++piece) {
                move(std::chrono::seconds(10));
                disk.letGoPiece();
                ASSERT_TRUE(test::waitUntil([&] { return disk.piecesTold.load() >= piece; }));
                ASSERT_TRUE(askedTwiceMore());
                EXPECT_FALSE(expired.load()) << "given up at piece " << piece;
            }
            disk.release();
            teardown.join();
            EXPECT_FALSE(expired.load());
            EXPECT_TRUE(tornDown.load());
            EXPECT_TRUE(DownloadCoordinator::stateSavedAtQuit());
            continue;
        }
        ASSERT_TRUE(test::waitUntil([&] { return disk.held.load() > 0; })) << "the quit's write never got there";
        ASSERT_TRUE(askedTwiceMore());
        // The disk completes other programs' writes meanwhile.
        for (int n = 0; n < 20; ++n) {
            zanth::writeFileAtomically(state.dir / ("other-" + std::to_string(n)), std::string(65536, 'x'));
        }
        move(std::chrono::seconds(14));
        ASSERT_TRUE(askedTwiceMore());
        EXPECT_FALSE(expired.load()) << "given up within the bound";
        move(std::chrono::seconds(2));
        ASSERT_TRUE(test::waitUntil([&] { return expired.load(); })) << "a flush that never returns was waited for";
        EXPECT_FALSE(tornDown.load());
        testing::internal::CaptureStderr();
        const int status = statusAtDeadline(0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), cLost);
        EXPECT_EQ(status, 1);
        disk.release();
        teardown.join();
    }
}

}  // namespace
}  // namespace fetchwell
