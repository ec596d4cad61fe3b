#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/coordinator/DownloadCoordinator.h"
#include "kit/platform/JsonSupport.h"
#include "tests/support/CoordinatorHarness.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

DownloadTaskRecord stateTaskWith(DownloadStatus status, std::string name = "file.bin") {
    return DownloadTaskRecord::make({.urlString = "https://example.com/" + name,
                                     .fileName = std::move(name),
                                     .baseDestinationDirectory = "/tmp",
                                     .status = status,
                                     .currentSpeedBytesPerSec = 1000,
                                     .etaSeconds = 12.0});
}

// A store preloaded with a list and settings in which nothing ever starts, and a coordinator
// over it with a clock the test moves.
struct StateHarness : test::CoordinatorHarness {
    explicit StateHarness(std::vector<DownloadTaskRecord> tasks = {}, std::chrono::milliseconds writeInterval = 10ms)
        : CoordinatorHarness({.tasks = std::move(tasks),
                              .settings = idleSettings(),
                              .writeInterval = writeInterval,
                              .clock = Date{std::chrono::seconds(800'000'000)},
                              .folderPrefix = "coord-state"}) {}
    static FetchwellSettings idleSettings() {
        FetchwellSettings settings;
        settings.maxConcurrentDownloads = 0;
        return settings;
    }

    nlohmann::json fileJson() const { return nlohmann::json::parse(test::readFile(store->stateFileURL())); }
};

// The proof that the coordinator's mutex is held comes only from a lock on that mutex, held.
TEST(CoordinatorState, OnlyAHeldLockOnTheCoordinatorsMutexProvesItIsHeld) {
    static_assert(!std::is_constructible_v<CoordinatorLockHeld, const std::unique_lock<std::mutex>&>);
    static_assert(!std::is_default_constructible_v<CoordinatorMutex>);
    static_assert(!std::is_constructible_v<CoordinatorLockHeld, CoordinatorLockHeld::Lock&&>);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            test::CoordinatorHarness h;
            DownloadCoordinatorTestPeer::proveWithAnUnheldLock(*h.coordinator);
        },
        "the coordinator's state was reached with a lock that does not hold its mutex");
    // A held lock on another coordinator's mutex proves nothing about this one's state.
    using Part = DownloadCoordinatorTestPeer::GuardedPart;
    for (const Part part : {Part::tasks, Part::runs, Part::names, Part::observers}) {
        SCOPED_TRACE(static_cast<int>(part));
        test::CoordinatorHarness own;
        DownloadCoordinatorTestPeer::reachWithTheLockOf(*own.coordinator, *own.coordinator, part);
        EXPECT_DEATH(
            {
                test::CoordinatorHarness other;
                DownloadCoordinatorTestPeer::reachWithTheLockOf(*own.coordinator, *other.coordinator, part);
            },
            "the coordinator's state was reached with a lock on another coordinator's mutex");
    }
}

// The list handed to the window is kept until the window is told of a change; a change told
// only later (a name given to a waiting task) reaches the file with the list as it is, and the
// list handed out before stays as it was.
TEST(CoordinatorState, AChangeNotToldYetIsWrittenWithTheListAsItIs) {
    DownloadTaskRecord waiting = stateTaskWith(DownloadStatus::queued, "named.bin");
    const fs::path folder = test::makeTempDir();
    waiting.baseDestinationDirectory = folder.string();
    StateHarness h({waiting});
    const DownloadCoordinator::TaskListSnapshot before = h.coordinator->currentTasksSnapshot();
    ASSERT_FALSE(before->front().givenFilePath.has_value());
    ASSERT_EQ(h.coordinator->plannedFileName(waiting.id), "named.bin");
    ASSERT_TRUE(h.coordinator->flushState());
    const nlohmann::json written = h.fileJson()["tasks"].at(0);
    EXPECT_EQ(written.value("givenFilePath", std::string()), (folder / "named.bin").string());
    EXPECT_EQ(written.value("status", std::string()), "queued");
    EXPECT_FALSE(before->front().givenFilePath.has_value());
}

TEST(CoordinatorState, InterruptedTasksComeBackPausedAndNothingIsWrittenOrStarted) {
    std::vector<DownloadTaskRecord> tasks;
    for (DownloadStatus s :
         {DownloadStatus::queued, DownloadStatus::probing, DownloadStatus::downloading, DownloadStatus::verifying,
          DownloadStatus::paused, DownloadStatus::failed, DownloadStatus::completed, DownloadStatus::cancelled}) {
        tasks.push_back(stateTaskWith(s));
    }
    StateHarness h(tasks);
    const auto before = h.store->writeStats().writes;
    const std::vector<DownloadTaskRecord> loaded = h.coordinator->currentTasks();
    ASSERT_EQ(loaded.size(), tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(loaded[i].id, tasks[i].id);
        if (isActive(tasks[i].status)) {
            EXPECT_EQ(loaded[i].status, DownloadStatus::paused);
            EXPECT_EQ(loaded[i].currentSpeedBytesPerSec, 0);
            EXPECT_FALSE(loaded[i].etaSeconds);
        } else {
            EXPECT_EQ(loaded[i].status, tasks[i].status);
        }
    }
    EXPECT_EQ(h.coordinator->runningCount(), 0u);
    EXPECT_EQ(h.store->writeStats().writes, before);
}

TEST(CoordinatorState, ObserverGetsTheListAtOnceAndLogsKeepTheLatest120TrimmedLines) {
    StateHarness h;
    std::vector<std::size_t> sizes;
    h.coordinator->setObserver([&](const std::vector<DownloadTaskRecord>& list) { sizes.push_back(list.size()); });
    EXPECT_EQ(sizes, std::vector<std::size_t>{0});

    const auto id = zanth::ZanthUUID::random();
    int logCalls = 0;
    std::vector<std::string> lastLog;
    h.coordinator->setLogObserver([&](const zanth::ZanthUUID& taskID, const std::vector<std::string>& lines) {
        EXPECT_EQ(taskID, id);
        ++logCalls;
        lastLog = lines;
    });
    h.coordinator->appendLog(id, " \n\t\u00A0 ");
    EXPECT_EQ(logCalls, 0);
    EXPECT_TRUE(h.coordinator->logs(id).empty());

    for (int i = 1; i <= 121; ++i) h.coordinator->appendLog(id, "  [HTTP] line " + std::to_string(i) + "\n");
    EXPECT_EQ(logCalls, 121);
    const std::vector<std::string> log = h.coordinator->logs(id);
    ASSERT_EQ(log.size(), 120u);
    EXPECT_EQ(log.front(), "[HTTP] line 2");
    EXPECT_EQ(log.back(), "[HTTP] line 121");
    EXPECT_EQ(lastLog, log);
}

// Changes made on many threads reach the observer one by one, in the order they were made.
TEST(CoordinatorState, ObserversSeeChangesInOrderAcrossThreads) {
    StateHarness h;
    std::mutex seenMutex;
    std::vector<std::size_t> seen;
    h.coordinator->setObserver([&](const std::vector<DownloadTaskRecord>& list) {
        std::lock_guard lock(seenMutex);
        seen.push_back(list.size());
    });
    constexpr int threads = 6;
    constexpr int perThread = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                h.coordinator
                    ->enqueue(
                        {.urlString = "https://example.com/" + std::to_string(t) + "-" + std::to_string(i) + ".bin"})
                    .record();
            }
        });
    }
    for (auto& w : workers) w.join();
    std::lock_guard lock(seenMutex);
    // Lists that were waiting together are delivered as one; none ever goes back in time.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0u);
    EXPECT_EQ(seen.back(), static_cast<std::size_t>(threads * perThread));
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]) << "notification " << i;
}

// A caller waits for the delivery of its own changes, never for everyone's: while other threads
// keep changing the list and a slow observer keeps the delivery busy, each call still returns.
TEST(CoordinatorState, ACallWaitsForItsOwnNotificationsNotForEveryoneElses) {
    StateHarness h;
    std::atomic<bool> others{true};
    h.coordinator->setObserver([](const std::vector<DownloadTaskRecord>&) { std::this_thread::sleep_for(15ms); });
    std::vector<std::thread> workers;
    std::mutex longestMutex;
    std::chrono::steady_clock::duration longest{};
    std::array<std::atomic<int>, 4> returned{};
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; others.load(); ++i) {
                const auto start = std::chrono::steady_clock::now();
                h.coordinator
                    ->enqueue(
                        {.urlString = "https://example.com/" + std::to_string(t) + "-" + std::to_string(i) + ".bin"})
                    .record();
                const auto took = std::chrono::steady_clock::now() - start;
                ++returned[static_cast<std::size_t>(t)];
                std::lock_guard lock(longestMutex);
                longest = std::max(longest, took);
            }
        });
    }
    // A call lasts two or three observer calls of 15 ms each, so every thread gets many calls
    // through while the others keep changing the list; delivering everyone's would hold each
    // call as long as the others go on, one call per thread.
    const bool allGotThrough = test::waitUntil([&] {
        return std::ranges::all_of(returned, [](const std::atomic<int>& count) { return count.load() >= 10; });
    });
    others = false;
    for (auto& w : workers) w.join();
    EXPECT_TRUE(allGotThrough);
    const auto slowest = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
    for (std::size_t t = 0; t < returned.size(); ++t) {
        EXPECT_GE(returned[t].load(), 10) << "thread " << t << ", slowest call " << slowest << " ms";
    }
}

TEST(CoordinatorState, TaskWritesAndSettingsWritesLeaveEachOtherAloneInTheFile) {
    StateHarness h({stateTaskWith(DownloadStatus::paused)});
    FetchwellSettings settings = h.coordinator->currentSettings();
    settings.defaultSegmentCount = 7;
    settings.maxConcurrentDownloads = 0;
    h.coordinator->updateSettings(settings);
    ASSERT_TRUE(h.coordinator->flushState());
    nlohmann::json file = h.fileJson();
    EXPECT_EQ(file["settings"]["defaultSegmentCount"], 7);
    ASSERT_EQ(file["tasks"].size(), 1u);

    const DownloadTaskRecord added = h.coordinator->enqueue({.urlString = "https://example.com/new.iso"}).record();
    ASSERT_TRUE(h.coordinator->flushState());
    file = h.fileJson();
    EXPECT_EQ(file["settings"]["defaultSegmentCount"], 7);
    ASSERT_EQ(file["tasks"].size(), 2u);
    EXPECT_EQ(file["tasks"][0]["id"], added.id.uuidString());
    EXPECT_EQ((fs::status(h.store->stateFileURL()).permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);
}

// The screens save whole settings copies taken earlier; what the coordinator changed itself since
// (a queue pause, a subscription check) must survive such a save. User fields still win.
TEST(CoordinatorState, AStaleSettingsCopyDoesNotRollBackWhatTheCoordinatorChanged) {
    const DownloadQueueProfile night = DownloadQueueProfile::make(zanth::ZanthUUID::random(), "Night", 2, std::nullopt,
                                                                  false, std::nullopt, QueueColorToken::purple);
    FeedSubscription feed;
    feed.name = "Feed";
    feed.urlString = "https://example.com/feed.xml";
    // The copy the settings screen holds: taken before the checks below.
    FetchwellSettings stale;
    stale.maxConcurrentDownloads = 0;
    stale.queues.push_back(night);
    stale.subscriptions = {feed};

    // What the coordinator has by now: the feed was checked.
    FetchwellSettings checked = stale;
    checked.subscriptions[0].lastCheckedAt = std::chrono::system_clock::now();
    checked.subscriptions[0].seenEntryIDs = {"a", "b"};
    checked.subscriptions[0].totalEnqueuedCount = 2;
    checked.subscriptions[0].lastError = "timeout";
    StateHarness h;
    h.store->saveSettings(checked);
    h.store->flush();
    h.startCoordinator();
    h.coordinator->toggleQueuePause(night.id);
    ASSERT_TRUE(h.coordinator->currentSettings().queueProfile(night.id).isPaused);

    FetchwellSettings edited = stale;
    edited.defaultSegmentCount = 9;
    edited.queues.back().name = "Nightly";
    edited.subscriptions[0].isEnabled = false;
    h.coordinator->updateUserSettings(edited);
    const FetchwellSettings now = h.coordinator->currentSettings();
    EXPECT_EQ(now.defaultSegmentCount, 9);
    EXPECT_EQ(now.queueProfile(night.id).name, "Nightly");
    EXPECT_TRUE(now.queueProfile(night.id).isPaused);
    ASSERT_EQ(now.subscriptions.size(), 1u);
    EXPECT_FALSE(now.subscriptions[0].isEnabled);
    EXPECT_EQ(now.subscriptions[0].seenEntryIDs, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(now.subscriptions[0].totalEnqueuedCount, 2);
    EXPECT_EQ(now.subscriptions[0].lastError, std::optional<std::string>("timeout"));
    EXPECT_TRUE(now.subscriptions[0].lastCheckedAt.has_value());
}

// Readers' lists are made from the previous list and the file from texts kept per task: after
// each kind of change both must still be exactly the live list.
TEST(CoordinatorState, ReadersListsAndTheFileFollowEveryKindOfChange) {
    StateHarness h(
        {stateTaskWith(DownloadStatus::paused, "kept.bin"), stateTaskWith(DownloadStatus::completed, "done.bin")});
    std::mutex listMutex;
    DownloadCoordinator::TaskListSnapshot observed;
    h.coordinator->setSharedObserver([&](const DownloadCoordinator::TaskListSnapshot& list) {
        std::lock_guard lock(listMutex);
        observed = list;
    });
    auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(h.coordinator->flushState());
        const std::vector<DownloadTaskRecord> tasks = h.coordinator->currentTasks();
        {
            std::lock_guard lock(listMutex);
            ASSERT_TRUE(observed);
            EXPECT_EQ(*observed, tasks);
        }
        const FetchwellState live{tasks, h.coordinator->currentSettings()};
        EXPECT_EQ(test::readFile(h.store->stateFileURL()), DownloadQueueStore::encodeStateFile(live));
    };
    check("as loaded");
    std::vector<DownloadTaskRecord> added;
    for (int i = 0; i < 4; ++i) {
        added.push_back(
            h.coordinator->enqueue({.urlString = "https://example.com/a/" + std::to_string(i) + ".bin"}).record());
    }
    check("tasks added in front");
    h.coordinator->setTaskSpeedLimit(added[1].id, 4096);
    check("one task changed");
    ASSERT_TRUE(h.coordinator->moveToTopOfQueue(added[0].id));
    check("one task moved to the top");
    ASSERT_TRUE(h.coordinator->remove(added[2].id, false, false).removed);
    check("one task removed");
    h.coordinator->clearCompleted();
    check("the finished task cleared");
    FetchwellSettings settings = h.coordinator->currentSettings();
    settings.defaultSegmentCount = 5;
    h.coordinator->updateSettings(settings);
    check("the settings changed");
}

// A list shares the records of the tasks that did not change with the list before it, and no
// change ever reaches a list handed out earlier, however often the task changes.
TEST(CoordinatorState, ListsShareUnchangedRecordsAndNeverSeeLaterChanges) {
    StateHarness h({stateTaskWith(DownloadStatus::paused, "a.bin"), stateTaskWith(DownloadStatus::failed, "b.bin")});
    const DownloadCoordinator::TaskListSnapshot before = h.coordinator->currentTasksSnapshot();
    const std::vector<DownloadTaskRecord> asHandedOut = before->records();
    const auto changedID = (*before)[0].id;
    h.coordinator->setTaskSpeedLimit(changedID, 4096);
    h.coordinator->setTaskSpeedLimit(changedID, 8192);
    h.coordinator->resume(changedID);
    ASSERT_TRUE(h.coordinator->flushState());
    const DownloadTaskRecord added = h.coordinator->enqueue({.urlString = "https://example.com/c.bin"}).record();
    const DownloadCoordinator::TaskListSnapshot after = h.coordinator->currentTasksSnapshot();

    EXPECT_EQ(*before, asHandedOut);
    ASSERT_EQ(after->size(), 3u);
    EXPECT_EQ((*after)[0].id, added.id);
    EXPECT_EQ((*after)[1].speedLimitBytesPerSec, std::optional<std::int64_t>(8192));
    EXPECT_EQ((*after)[1].status, DownloadStatus::queued);
    EXPECT_NE(after->shared()[1], before->shared()[0]);
    EXPECT_EQ(after->shared()[2], before->shared()[1]);
    EXPECT_EQ(h.coordinator->currentTasksSnapshot(), after);
}

TEST(CoordinatorState, ManyChangesCoalesceIntoFewWrites) {
    StateHarness h({}, 200ms);
    // An enqueue waits for its own write; the commands after it write behind.
    const DownloadTaskRecord task = h.coordinator->enqueue({.urlString = "https://example.com/capped.bin"}).record();
    const auto before = h.store->writeStats().writes;
    for (int i = 1; i <= 200; ++i) h.coordinator->setTaskSpeedLimit(task.id, 1000 * i);
    EXPECT_LT(h.store->writeStats().writes - before, 10u);
    ASSERT_TRUE(h.coordinator->flushState());
    const nlohmann::json file = h.fileJson();
    ASSERT_EQ(file["tasks"].size(), 1u);
    EXPECT_EQ(file["tasks"][0]["speedLimitBytesPerSec"], 200'000);
}

TEST(CoordinatorState, SourceRefreshMarkExpiresAfterTenMinutes) {
    StateHarness h;
    const auto id = zanth::ZanthUUID::random();
    h.coordinator->beginAwaitingSourceRefresh(id);
    EXPECT_EQ(h.coordinator->currentAwaitingSourceRefreshTaskID(), id);
    h.advanceClock(599s);
    EXPECT_EQ(h.coordinator->currentAwaitingSourceRefreshTaskID(), id);
    h.advanceClock(2s);
    EXPECT_FALSE(h.coordinator->currentAwaitingSourceRefreshTaskID());

    h.coordinator->beginAwaitingSourceRefresh(id);
    h.coordinator->cancelAwaitingSourceRefresh();
    EXPECT_FALSE(h.coordinator->currentAwaitingSourceRefreshTaskID());
}

}  // namespace
}  // namespace fetchwell
