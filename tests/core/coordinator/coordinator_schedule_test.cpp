#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/DownloadQueueStore.h"
#include "core/model/DownloadError.h"
#include "core/model/DownloadQueueProfile.h"
#include "tests/support/CoordinatorHarness.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TaskID = DownloadCoordinator::TaskID;
using Date = DownloadCoordinator::Date;

// 2001-01-01 plus whole days, then the hour and minute asked for (UTC calendar).
Date at(int hour, int minute = 0) {
    return Date{std::chrono::seconds(978'307'200 + 10 * 86'400 + hour * 3600 + minute * 60)};
}

// Real runs against a loopback server whose files stall after their first kilobyte, so a
// started task keeps running until the coordinator stops it. The clock is the test's.
struct StallingServer {
    test::TestHttpServer server;
};

struct ScheduleHarness : StallingServer, test::CoordinatorHarness {
    // `adjust` has the last word on the harness's configuration.
    ScheduleHarness(std::vector<DownloadTaskRecord> tasks, FetchwellSettings settings, Date start = at(12),
                    const std::function<void(Config&)>& adjust = {})
        : CoordinatorHarness(adjusted(config(server, std::move(tasks), std::move(settings), start), adjust)) {}
    static Config adjusted(Config config, const std::function<void(Config&)>& adjust) {
        if (adjust) adjust(config);
        return config;
    }

    static Config config(test::TestHttpServer& files, std::vector<DownloadTaskRecord> tasks, FetchwellSettings settings,
                         Date start) {
        settings.defaultDownloadDirectory = test::makeTempDir("coord-schedule-downloads").string();
        settings.enableSmartFolders = false;
        for (DownloadTaskRecord& task : tasks) {
            // Appended piece by piece: GCC 12 sees a false overlap in "literal" + std::string&& (-Wrestrict).
            std::string path = "/";
            path += task.id.uuidString();
            path += ".bin";
            files.addFile(path, test::ServedFile{.content = std::string(256 * 1024, 'x')});
            test::HttpFault stall;
            stall.shape.stallAfterBodyBytes = 1024;
            stall.times = 0;
            files.addFault(path, stall);
            task.urlString = files.url(path);
            task.baseDestinationDirectory = settings.defaultDownloadDirectory;
            task.segmentCount = 1;
        }
        return {.tasks = std::move(tasks),
                .settings = std::move(settings),
                .clock = start,
                .folderPrefix = "coord-schedule"};
    }

    std::set<TaskID> running() const {
        std::set<TaskID> ids;
        for (const auto& task : coordinator->currentTasks()) {
            if (coordinator->isRunning(task.id)) ids.insert(task.id);
        }
        return ids;
    }

    DownloadStatus status(const TaskID& id) const { return coordinator->task(id).value().status; }

    // Waits until the engine has reported the task as transferring.
    void waitUntilActive(const TaskID& id) {
        ASSERT_TRUE(test::waitUntil([&] {
            coordinator->waitForReports();
            return isActive(status(id));
        })) << "task never became active";
    }
};

DownloadTaskRecord queued(std::string name, TaskID queueID = DownloadQueueProfile::mainQueueID(),
                          DownloadStatus status = DownloadStatus::queued) {
    return DownloadTaskRecord::make({.urlString = "https://example.invalid/",
                                     .fileName = name + ".bin",
                                     .baseDestinationDirectory = "/tmp",
                                     .status = status,
                                     .queueID = queueID});
}

TEST(CoordinatorSchedule, GlobalCapStartsTheTasksNearestTheHeadAndAFreedSlotStartsTheNext) {
    const auto a = queued("a"), b = queued("b"), c = queued("c"), d = queued("d");
    FetchwellSettings settings;
    settings.maxConcurrentDownloads = 3;
    settings.queues = {DownloadQueueProfile::defaultMainQueue(3)};
    ScheduleHarness h({a, b, c, d}, settings);
    EXPECT_TRUE(h.running().empty()) << "nothing runs before the first trigger";
    h.coordinator->scheduleNextQueued();
    EXPECT_EQ(h.running(), (std::set{a.id, b.id, c.id}));
    h.coordinator->pause(b.id);
    EXPECT_EQ(h.running(), (std::set{a.id, c.id, d.id}));
    EXPECT_EQ(h.status(b.id), DownloadStatus::paused);

    // Resuming at once must not give the paused task a second run beside its old one: it waits
    // for a free slot, and the old run is gone.
    h.coordinator->resume(b.id);
    EXPECT_EQ(h.status(b.id), DownloadStatus::queued);
    EXPECT_EQ(h.running().size(), 3u);
}

// An added task starts as the start rule allows at once: its state write is waited for only by
// the answer, so a disk that does not answer holds no download back.
TEST(CoordinatorSchedule, AnAddedTaskStartsWithoutWaitingForItsStateWrite) {
    struct Case {
        const char* name;
        bool diskStalls;
    };
    const Case cases[] = {{"the disk answers", false}, {"the disk does not answer", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FetchwellSettings settings;
        settings.maxConcurrentDownloads = 3;
        settings.queues = {DownloadQueueProfile::defaultMainQueue(3)};
        auto disk = std::make_shared<test::StoppedDisk>();
        ScheduleHarness h({}, settings, at(12), [disk](test::CoordinatorHarness::Config& config) {
            config.writeFile = [disk](const fs::path& path, const std::string& text) { disk->write(path, text); };
            // The answer waits for the disk as long as the test lasts.
            config.customize = [](DownloadCoordinator::Options& options) { options.enqueueWritePatience = 1h; };
        });
        // Whatever happens below, the disk answers again before the store is closed.
        const std::shared_ptr<void> answersAtEnd(nullptr, [disk](void*) { disk->stop(false); });
        h.server.addFile("/added.bin", test::ServedFile{.content = std::string(256 * 1024, 'x')});
        test::HttpFault stall;
        stall.shape.stallAfterBodyBytes = 1024;
        stall.times = 0;
        h.server.addFault("/added.bin", stall);
        disk->stop(c.diskStalls);

        std::atomic<bool> answered = false;
        std::optional<bool> saved;
        std::jthread add([&] {
            saved = h.coordinator->enqueue({.urlString = h.server.url("/added.bin")}).saved;
            answered = true;
        });
        const auto added = [&]() -> std::optional<TaskID> {
            for (const auto& task : h.coordinator->currentTasks()) return task.id;
            return std::nullopt;
        };
        EXPECT_TRUE(test::waitUntil([&] { return added() && h.coordinator->isRunning(*added()); }))
            << "the new task waited for its save";
        if (c.diskStalls) {
            EXPECT_FALSE(answered.load()) << "answered before the disk held the task";
        }
        disk->stop(false);
        add.join();
        EXPECT_EQ(saved, std::optional<bool>(true));
    }
}

// A list starts from its top, in however many batches it goes in, as it does when its links are
// added one by one: episodes 1-6 with three downloads at a time start 1, 2 and 3. The list shows
// them newest first all the same.
TEST(CoordinatorSchedule, AListStartsFromItsTopInWhateverBatchesItGoes) {
    struct Case {
        const char* name;
        std::size_t batchLinks;  // 0: each link added on its own
    };
    const Case cases[] = {{"one batch", 2000}, {"batches of two", 2}, {"batches of four", 4}, {"one by one", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FetchwellSettings settings;
        settings.maxConcurrentDownloads = 3;
        settings.queues = {DownloadQueueProfile::defaultMainQueue(3)};
        ScheduleHarness h({}, settings, at(12), [&c](test::CoordinatorHarness::Config& config) {
            config.customize = [&c](DownloadCoordinator::Options& options) {
                options.enqueueBatchLinks = std::max<std::size_t>(c.batchLinks, 1);
            };
        });
        std::vector<EnqueueDownloadRequest> episodes;
        for (int i = 1; i <= 6; ++i) {
            const std::string path = "/episode-" + std::to_string(i) + ".bin";
            h.server.addFile(path, test::ServedFile{.content = std::string(256 * 1024, 'x')});
            test::HttpFault stall;
            stall.shape.stallAfterBodyBytes = 1024;
            stall.times = 0;
            h.server.addFault(path, stall);
            episodes.push_back({.urlString = h.server.url(path)});
        }
        if (c.batchLinks == 0) {
            for (const EnqueueDownloadRequest& episode : episodes) h.coordinator->enqueue(episode);
        } else {
            h.coordinator->enqueue(episodes);
        }
        const std::vector<DownloadTaskRecord> tasks = h.coordinator->currentTasks();
        ASSERT_EQ(tasks.size(), 6u);
        std::set<std::string> running;
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            EXPECT_EQ(tasks[i].urlString, episodes[5 - i].urlString) << "shown newest first";
            if (h.coordinator->isRunning(tasks[i].id)) running.insert(tasks[i].fileName);
        }
        EXPECT_EQ(running, (std::set<std::string>{"episode-1.bin", "episode-2.bin", "episode-3.bin"}));
    }
}

TEST(CoordinatorSchedule, QueuesHoldBackOnlyTheirOwnTasks) {
    const TaskID queueA = zanth::ZanthUUID::random(), queueB = zanth::ZanthUUID::random(),
                 pausedQueue = zanth::ZanthUUID::random(), closedQueue = zanth::ZanthUUID::random();
    const auto p1 = queued("p1", pausedQueue), w1 = queued("w1", closedQueue), a1 = queued("a1", queueA),
               a2 = queued("a2", queueA), b1 = queued("b1", queueB), gone = queued("gone", zanth::ZanthUUID::random());
    FetchwellSettings settings;
    settings.maxConcurrentDownloads = 6;
    auto mainQueue = DownloadQueueProfile::defaultMainQueue(6);
    mainQueue.isPaused = true;  // a task of a deleted queue is held by the main queue's flag
    auto queue = [](TaskID id, std::int64_t cap, bool isPaused = false,
                    std::optional<DownloadScheduleConfig> schedule = std::nullopt) {
        return DownloadQueueProfile::make(id, "Q", cap, std::nullopt, isPaused, schedule, QueueColorToken::cyan);
    };
    settings.queues = {
        mainQueue, queue(pausedQueue, 3, true),
        queue(closedQueue, 3, false, DownloadScheduleConfig::make(true, 22, 0, 6, 0, true, std::nullopt)),
        queue(queueA, 1), queue(queueB, 2)};
    ScheduleHarness h({p1, w1, a1, a2, b1, gone}, settings, at(12));
    h.coordinator->scheduleNextQueued();
    EXPECT_EQ(h.running(), (std::set{a1.id, b1.id}));
    EXPECT_EQ(h.status(a2.id), DownloadStatus::queued);
}

// Deleting a queue leaves its tasks its id, in the list and in the state file. From then on they
// start under the main queue's cap, but those running count under the deleted id, so they take
// no slot of the main queue's.
TEST(CoordinatorSchedule, ADeletedQueuesTasksKeepItsIdAndItsRunningOnesCountUnderIt) {
    for (const bool restartBetween : {false, true}) {
        SCOPED_TRACE(restartBetween ? "restart after the deletion" : "no restart");
        const TaskID doomed = zanth::ZanthUUID::random();
        const auto r1 = queued("r1", doomed), r2 = queued("r2", doomed), q = queued("q", doomed),
                   p = queued("p", doomed, DownloadStatus::paused), m = queued("m");
        FetchwellSettings settings;
        settings.maxConcurrentDownloads = 6;
        settings.queues = {
            DownloadQueueProfile::defaultMainQueue(2),
            DownloadQueueProfile::make(doomed, "Doomed", 2, std::nullopt, false, std::nullopt, QueueColorToken::rose)};
        ScheduleHarness h({r1, r2, q, p, m}, settings);
        h.coordinator->scheduleNextQueued();
        ASSERT_EQ(h.running(), (std::set{r1.id, r2.id, m.id})) << "the doomed queue's cap holds q back";

        settings = h.coordinator->currentSettings();
        settings.queues.pop_back();
        h.coordinator->updateSettings(settings);
        std::set<TaskID> expected{r1.id, r2.id, m.id, q.id};  // q joins m under the main queue's cap of 2
        if (restartBetween) {
            h.restart();
            h.coordinator->resumeAll();
            expected = {r1.id, r2.id};  // nothing ran on: the first two in the list take the main cap
        }
        EXPECT_EQ(h.running(), expected);
        EXPECT_EQ(h.status(p.id), restartBetween ? DownloadStatus::queued : DownloadStatus::paused);

        ASSERT_TRUE(h.coordinator->flushState());
        const auto saved = DownloadQueueStore::decodeStateFile(test::readFile(h.store->stateFileURL())).state;
        ASSERT_EQ(saved.tasks.size(), 5u);
        for (const DownloadTaskRecord& task : saved.tasks) {
            const TaskID expectedQueue = task.id == m.id ? DownloadQueueProfile::mainQueueID() : doomed;
            EXPECT_EQ(task.queueID, expectedQueue) << task.fileName;
            EXPECT_EQ(h.get(task.id).queueID, expectedQueue) << task.fileName;
        }
        EXPECT_EQ(saved.settings.queues.size(), 1u);
    }
}

// A pausing window 22:00-06:00: leaving it pauses and remembers the running transfers; coming
// back re-queues those only. A task the user paused stays paused, also one the window had paused.
TEST(CoordinatorSchedule, PausingWindowPausesAndRequeuesOnlyWhatItPaused) {
    const auto a = queued("a"), e = queued("e"), u = queued("u");
    FetchwellSettings settings;
    settings.maxConcurrentDownloads = 3;
    settings.queues = {DownloadQueueProfile::defaultMainQueue(3)};
    settings.schedule = DownloadScheduleConfig::make(true, 22, 0, 6, 0, true, std::nullopt);
    ScheduleHarness h({a, e, u}, settings, at(23));
    h.coordinator->evaluateScheduleTick(at(23), WallClockCalendar::fixedOffset(0s));
    EXPECT_EQ(h.running(), (std::set{a.id, e.id, u.id}));
    h.waitUntilActive(a.id);
    h.waitUntilActive(e.id);
    h.coordinator->pause(u.id);  // the user's own pause, inside the window

    h.setClock(at(7));
    h.coordinator->evaluateScheduleTick(at(7), WallClockCalendar::fixedOffset(0s));
    EXPECT_TRUE(h.running().empty());
    EXPECT_EQ(h.status(a.id), DownloadStatus::paused);
    EXPECT_EQ(h.status(e.id), DownloadStatus::paused);
    const DownloadTaskRecord added = h.coordinator->enqueue({.urlString = "https://example.invalid/x.bin"}).record();
    EXPECT_FALSE(h.coordinator->isRunning(added.id)) << "nothing starts outside a pausing window";
    h.coordinator->pause(e.id);  // paused again by the user while the window holds it

    h.setClock(at(22, 30));
    h.coordinator->remove(added.id, false, false);
    h.coordinator->evaluateScheduleTick(at(22, 30), WallClockCalendar::fixedOffset(0s));
    EXPECT_EQ(h.status(e.id), DownloadStatus::paused);
    EXPECT_EQ(h.status(u.id), DownloadStatus::paused);
    EXPECT_EQ(h.running(), (std::set{a.id}));
}

// What the closing window paused comes back at its next opening also when the program quit and
// started again meanwhile, by a plain quit or through the pause of every task that quitting makes.
TEST(CoordinatorSchedule, PausingWindowMarksSurviveARestart) {
    for (const bool pauseAllBeforeQuit : {false, true}) {
        SCOPED_TRACE(pauseAllBeforeQuit ? "quit through pause-all" : "plain restart");
        const auto a = queued("a"), u = queued("u");
        FetchwellSettings settings;
        settings.maxConcurrentDownloads = 2;
        settings.queues = {DownloadQueueProfile::defaultMainQueue(2)};
        settings.schedule = DownloadScheduleConfig::make(true, 22, 0, 6, 0, true, std::nullopt);
        ScheduleHarness h({a, u}, settings, at(23));
        h.coordinator->evaluateScheduleTick(at(23), WallClockCalendar::fixedOffset(0s));
        h.waitUntilActive(a.id);
        h.coordinator->pause(u.id);  // the user's own pause

        h.setClock(at(7));
        h.coordinator->evaluateScheduleTick(at(7), WallClockCalendar::fixedOffset(0s));
        ASSERT_EQ(h.status(a.id), DownloadStatus::paused);
        if (pauseAllBeforeQuit) h.coordinator->pauseAll();
        h.restart();
        EXPECT_EQ(h.status(a.id), DownloadStatus::paused);

        h.setClock(at(22, 30));
        h.coordinator->evaluateScheduleTick(at(22, 30), WallClockCalendar::fixedOffset(0s));
        EXPECT_EQ(h.running(), (std::set{a.id}));
        EXPECT_EQ(h.status(u.id), DownloadStatus::paused);
        EXPECT_FALSE(h.get(a.id).pausedBySchedule);
    }
}

TEST(CoordinatorSchedule, SwitchingThePausingScheduleOffRequeuesAtOnceAndWrites) {
    const auto a = queued("a");
    FetchwellSettings settings;
    settings.maxConcurrentDownloads = 2;
    settings.schedule = DownloadScheduleConfig::make(true, 1, 0, 2, 0, true, std::nullopt);
    ScheduleHarness h({a}, settings, at(1, 30));
    h.coordinator->evaluateScheduleTick(at(1, 30), WallClockCalendar::fixedOffset(0s));
    h.waitUntilActive(a.id);
    h.setClock(at(3));
    h.coordinator->evaluateScheduleTick(at(3), WallClockCalendar::fixedOffset(0s));
    EXPECT_EQ(h.status(a.id), DownloadStatus::paused);

    settings = h.coordinator->currentSettings();
    settings.schedule.isEnabled = false;
    h.coordinator->updateSettings(settings);
    EXPECT_TRUE(h.coordinator->isRunning(a.id));
    ASSERT_TRUE(h.coordinator->flushState());
    const nlohmann::json file = nlohmann::json::parse(test::readFile(h.store->stateFileURL()));
    EXPECT_EQ(file["settings"]["schedule"]["isEnabled"], false);
    // Requeued and started: the run's first phase may already be written.
    EXPECT_NE(file["tasks"][0]["status"], "paused");
}

// A run that has not reported yet still shows its task queued; closing the window must stop it
// all the same. The run is held before its first report by an earlier run of the task that has
// not let go of the part file yet, so it stays in that state as long as the test needs.
TEST(CoordinatorSchedule, ClosingWindowStopsARunThatHasNotReportedYet) {
    const auto a = queued("a");
    FetchwellSettings settings;
    settings.schedule = DownloadScheduleConfig::make(true, 1, 0, 2, 0, true, std::nullopt);
    ScheduleHarness h({a}, settings, at(1, 30));
    auto earlierRun = DownloadCoordinatorTestPeer::holdNextRun(*h.coordinator, a.id);
    h.coordinator->evaluateScheduleTick(at(1, 30), WallClockCalendar::fixedOffset(0s));
    ASSERT_TRUE(h.coordinator->isRunning(a.id));
    ASSERT_EQ(h.status(a.id), DownloadStatus::queued);
    h.setClock(at(3));
    h.coordinator->evaluateScheduleTick(at(3), WallClockCalendar::fixedOffset(0s));
    EXPECT_FALSE(h.coordinator->isRunning(a.id));
    EXPECT_EQ(h.status(a.id), DownloadStatus::paused);
    earlierRun->release();
    h.setClock(at(1, 45));
    h.coordinator->evaluateScheduleTick(at(1, 45), WallClockCalendar::fixedOffset(0s));
    EXPECT_TRUE(h.coordinator->isRunning(a.id)) << "the window's pause is lifted when it opens";
}

// Every pause stops the run (one that has not reported yet as well), counts the run's time once
// and leaves the mark of whoever paused; the user's pause outranks the queue's and the window's,
// so lifting theirs leaves it paused.
TEST(CoordinatorSchedule, EveryPauseStopsTheRunCountsItsTimeAndOnlyItsOwnLiftEndsIt) {
    using H = ScheduleHarness;
    const TaskID queueID = zanth::ZanthUUID::random();
    struct Case {
        const char* name;
        bool heldBeforeFirstReport;
        std::function<void(H&, const TaskID&)> pause;
        std::function<void(H&, const TaskID&)> lift;
        double elapsedSeconds;
        bool runsAfterLift;
    };
    auto queuePause = [queueID](H& h, const TaskID&) { h.coordinator->toggleQueuePause(queueID); };
    auto windowCloses = [](H& h, const TaskID&) {
        h.setClock(at(3));
        h.coordinator->evaluateScheduleTick(at(3), WallClockCalendar::fixedOffset(0s));
    };
    auto windowOpens = [](H& h, const TaskID&) {
        h.setClock(at(1, 45));
        h.coordinator->evaluateScheduleTick(at(1, 45), WallClockCalendar::fixedOffset(0s));
    };
    auto queueResumes = [queueID](H& h, const TaskID&) { h.coordinator->toggleQueuePause(queueID); };
    auto userPause = [](H& h, const TaskID& id) { h.coordinator->pause(id); };
    const Case cases[] = {
        {"queue pause, run not reported yet", true, queuePause, queueResumes, 60, true},
        {"queue pause, downloading", false, queuePause, queueResumes, 60, true},
        {"window closes, run not reported yet", true, windowCloses, windowOpens, 90 * 60, true},
        {"pause-all, run not reported yet", true, [](H& h, const TaskID&) { h.coordinator->pauseAll(); },
         [](H& h, const TaskID&) { h.coordinator->resumeAll(); }, 60, true},
        {"quit, downloading", false, [](H& h, const TaskID&) { h.restart(); },
         [](H& h, const TaskID& id) { h.coordinator->resume(id); }, 60, true},
        {"user's pause, run not reported yet", true, userPause,
         [](H& h, const TaskID& id) { h.coordinator->resume(id); }, 60, true},
        {"the user's pause outranks the queue: resuming the queue leaves it paused", false,
         [&](H& h, const TaskID& id) {
             queuePause(h, id);
             userPause(h, id);
         },
         queueResumes, 60, false},
        {"the user's pause before the queue's: resuming the queue leaves it paused", false,
         [&](H& h, const TaskID& id) {
             userPause(h, id);
             queuePause(h, id);
         },
         queueResumes, 60, false},
        {"the user's pause outranks the window: its opening leaves it paused", false,
         [&](H& h, const TaskID& id) {
             windowCloses(h, id);
             userPause(h, id);
         },
         windowOpens, 90 * 60, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = queued("a", queueID);
        FetchwellSettings settings;
        settings.schedule = DownloadScheduleConfig::make(true, 1, 0, 2, 0, true, std::nullopt);
        DownloadQueueProfile queue = DownloadQueueProfile::defaultMainQueue(3);
        queue.id = queueID;
        queue.name = "Shows";
        settings.queues = {DownloadQueueProfile::defaultMainQueue(3), queue};
        H h({a}, settings, at(1, 30));
        std::unique_ptr<DownloadCoordinatorTestPeer::RunHold> earlierRun;
        if (c.heldBeforeFirstReport) earlierRun = DownloadCoordinatorTestPeer::holdNextRun(*h.coordinator, a.id);
        h.coordinator->scheduleNextQueued();
        ASSERT_TRUE(h.coordinator->isRunning(a.id));
        if (c.heldBeforeFirstReport) {
            ASSERT_EQ(h.status(a.id), DownloadStatus::queued);
        } else {
            h.waitUntilActive(a.id);
        }
        h.setClock(at(1, 31));

        c.pause(h, a.id);
        EXPECT_FALSE(h.coordinator->isRunning(a.id));
        EXPECT_EQ(h.status(a.id), DownloadStatus::paused);
        // The run's own end, later and on a later clock, adds nothing more.
        h.setClock(at(1, 40));
        if (earlierRun) earlierRun->release();
        ASSERT_TRUE(h.coordinator->waitUntilIdle(test::kStatePatience));
        h.coordinator->waitForReports();
        EXPECT_EQ(h.status(a.id), DownloadStatus::paused);
        EXPECT_EQ(h.coordinator->task(a.id)->elapsedDurationSeconds.value_or(0), c.elapsedSeconds);

        c.lift(h, a.id);
        EXPECT_EQ(h.coordinator->isRunning(a.id), c.runsAfterLift);
        EXPECT_EQ(h.status(a.id) == DownloadStatus::paused, !c.runsAfterLift);
    }
}

}  // namespace
}  // namespace fetchwell
