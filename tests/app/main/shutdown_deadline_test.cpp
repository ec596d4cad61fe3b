#include "app/main/ShutdownDeadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/DownloadQueueStore.h"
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

}  // namespace
}  // namespace fetchwell
