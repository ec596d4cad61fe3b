// What a run hands over as it ends, and how a command waits for earlier runs.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/coordinator/DownloadCoordinator.h"
#include "kit/log/ZanthAppLogger.h"
#include "tests/support/CoordinatorHarness.h"
#include "tests/support/TestHttpServer.h"

namespace fetchwell {
namespace {

bool ended(RunLatch& latch) {
    std::lock_guard lock(latch.mutex);
    return latch.done;
}

// Work handed to a run still going is done by the run as it ends, before its latch opens; work
// handed to a run that has ended is left to the caller, who holds the coordinator's lock and does
// it once it has let go.
TEST(RunLatch, HandedWorkIsDoneAsTheRunEndsOrLeftForTheCallerOnceItHasEnded) {
    for (const bool endedBefore : {false, true}) {
        SCOPED_TRACE(endedBefore ? "ended before" : "still going");
        RunLatch latch;
        if (endedBefore) latch.signal();
        bool done = false;
        bool latchOpenWhenDone = false;
        std::vector<std::function<void()>> later;
        latch.then(
            [&] {
                done = true;
                latchOpenWhenDone = ended(latch);
            },
            later);
        EXPECT_FALSE(done) << "nothing is done on the caller's thread under its lock";
        EXPECT_EQ(later.size(), endedBefore ? 1u : 0u);
        if (!endedBefore) latch.signal();
        doLater(later);
        EXPECT_TRUE(done);
        EXPECT_EQ(latchOpenWhenDone, endedBefore) << "the run's waiters go on only after the work";
        EXPECT_TRUE(later.empty());
    }
}

// A run that waits for two earlier ones goes on only once both have ended, in either order, ended
// before it came or not.
TEST(RunLatch, TheWaitForTwoEarlierRunsEndsOnlyWithTheLaterOfThem) {
    struct Case {
        const char* name;
        bool firstEndedBefore;
        bool secondEndedBefore;
        bool firstEndsFirst;
    };
    const Case cases[] = {
        {"first ends first", false, false, true}, {"second ends first", false, false, false},
        {"first had ended", true, false, false},  {"second had ended", false, true, true},
        {"both had ended", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = std::make_shared<RunLatch>();
        auto second = std::make_shared<RunLatch>();
        if (c.firstEndedBefore) first->signal();
        if (c.secondEndedBefore) second->signal();
        const auto both = RunLatch::bothEnded(first, second);
        EXPECT_EQ(ended(*both), c.firstEndedBefore && c.secondEndedBefore);
        std::vector<std::shared_ptr<RunLatch>> order{first, second};
        if (!c.firstEndsFirst) std::swap(order[0], order[1]);
        for (const auto& run : order) {
            if (!ended(*run)) run->signal();
            EXPECT_EQ(ended(*both), ended(*first) && ended(*second));
        }
    }
}

bool logged(const std::string& text) {
    for (const zanth::ZanthLogEntry& entry :
         zanth::ZanthAppLogger::shared("Fetchwell").recentEntries(50, zanth::ZanthLogLevel::error)) {
        if (entry.message.find(text) != std::string::npos) return true;
    }
    return false;
}

// A failure a run's thread catches is not dropped: it is in the application log, and the run's
// end still comes.
TEST(RunLatch, AFailureARunsThreadCatchesIsLogged) {
    RunLatch latch;
    std::vector<std::function<void()>> later;
    latch.then([] { throw std::runtime_error("handed work failed: disk gone"); }, later);
    latch.signal();
    EXPECT_TRUE(ended(latch));
    EXPECT_TRUE(logged("handed work failed: disk gone"));

    latch.then([] { throw std::runtime_error("left work failed: disk gone"); }, later);
    doLater(later);
    EXPECT_TRUE(logged("left work failed: disk gone"));

    // A thread the coordinator started for a removed task's thumbnail.
    test::CoordinatorHarness h(
        {.tasks = {DownloadTaskRecord::make(
             {.urlString = "https://example.com/a", .fileName = "a", .status = DownloadStatus::paused})},
         .customize = [](DownloadCoordinator::Options& options) {
             options.removeCachedThumbnail = [](const zanth::ZanthUUID&) {
                 throw std::runtime_error("thumbnail cache failed: disk gone");
             };
         }});
    EXPECT_TRUE(h.coordinator->remove(h.coordinator->currentTasks().at(0).id, false, false).removed);
    ASSERT_TRUE(h.coordinator->waitUntilIdle(test::kStatePatience));
    EXPECT_TRUE(logged("thumbnail cache failed: disk gone"));
}

// The latch a command hands the task's next run (a relocate's deletion of the stopped run's part
// file) opens once the stopped run has ended and the work is left, whichever way: work that fails
// is logged and the next run goes on, ended before or not.
TEST(RunLatch, TheLatchAfterHandedWorkOpensWhenTheWorkFails) {
    int round = 0;
    for (const bool endedBefore : {false, true}) {
        for (const bool fails : {false, true}) {
            SCOPED_TRACE(std::string(endedBefore ? "ended before" : "still going") + (fails ? ", fails" : ""));
            const std::string failure = "part file removal failed " + std::to_string(++round);
            auto previous = std::make_shared<RunLatch>();
            if (endedBefore) previous->signal();
            bool done = false;
            std::vector<std::function<void()>> later;
            const auto next = RunLatch::afterWork(
                previous,
                [&] {
                    done = true;
                    if (fails) throw std::runtime_error(failure);
                },
                later);
            EXPECT_FALSE(ended(*next)) << "not before the work is done";
            if (!endedBefore) previous->signal();
            doLater(later);
            EXPECT_TRUE(done);
            EXPECT_TRUE(ended(*next)) << "the next run would wait for it forever";
            EXPECT_EQ(logged(failure), fails);
        }
    }
    // Work never done (a command's leftovers dropped) holds nobody either.
    auto previous = std::make_shared<RunLatch>();
    previous->signal();
    std::shared_ptr<RunLatch> next;
    {
        std::vector<std::function<void()>> dropped;
        next = RunLatch::afterWork(
            previous, [] {}, dropped);
    }
    EXPECT_TRUE(ended(*next));
}

// However a thread fails to start, the coordinator counts it no longer: the task's run fails with
// the reason, which is logged, a later start goes, and the coordinator's end waits for nothing.
TEST(RunLatch, AThreadThatFailsToStartInAnyWayIsNotWaitedFor) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::string reason;
    };
    const Case cases[] = {
        {"no thread left",
         [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
         std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)).what()},
        {"no memory", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
        {"any other", [] { throw std::runtime_error("the start stand-in failed"); }, "the start stand-in failed"},
        {"not an exception", [] { throw 7; }, "unknown failure"},
    };
    test::TestHttpServer server;
    server.addFile("/a.bin", {.content = "the file's bytes"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto startsFail = std::make_shared<std::atomic<bool>>(true);
        DownloadTaskRecord task =
            DownloadTaskRecord::make({.urlString = server.url("/a.bin"),
                                      .fileName = "a.bin",
                                      .baseDestinationDirectory = test::makeTempDir("to").string(),
                                      .status = DownloadStatus::paused});
        FetchwellSettings one;
        one.maxConcurrentDownloads = 1;
        test::CoordinatorHarness h({.tasks = {task},
                                    .settings = one,
                                    .customize =
                                        [&c, startsFail](DownloadCoordinator::Options& options) {
                                            options.startThread = [&c, startsFail](std::function<void()> work) {
                                                if (startsFail->load()) c.fail();
                                                std::thread(std::move(work)).detach();
                                            };
                                        },
                                    .folderPrefix = "coord-start-fails"});
        h.coordinator->resume(task.id);
        const DownloadTaskRecord failed = h.get(task.id);
        EXPECT_EQ(failed.status, DownloadStatus::failed);
        EXPECT_EQ(failed.errorMessage, c.reason);
        EXPECT_TRUE(h.coordinator->waitUntilIdle(test::kStatePatience)) << "a start that failed is still counted";
        EXPECT_TRUE(logged("starting a coordinator thread failed: " + c.reason));
        startsFail->store(false);
        h.coordinator->resume(task.id);
        EXPECT_EQ(h.waitForStatus(task.id, DownloadStatus::completed).status, DownloadStatus::completed);
    }
}

// A thread that does not end once the coordinator's end has stopped everything does not hold the
// program forever: past the patience the coordinator says so and the program ends.
TEST(RunLatch, TheCoordinatorsEndWaitsForAStuckThreadOnlySoLong) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto never = std::make_shared<RunLatch>();
            test::CoordinatorHarness h(
                {.tasks = {DownloadTaskRecord::make(
                     {.urlString = "https://example.com/a", .fileName = "a", .status = DownloadStatus::paused})},
                 .customize = [never](DownloadCoordinator::Options& options) {
                     options.quitPatience = std::chrono::milliseconds(0);
                     options.removeCachedThumbnail = [never](const zanth::ZanthUUID&) { never->wait(); };
                 }});
            h.coordinator->remove(h.coordinator->currentTasks().at(0).id, false, false);
            h.coordinator.reset();
        },
        testing::ExitedWithCode(EXIT_FAILURE),
        "1 coordinator thread\\(s\\) did not end within 0 s of quitting; the program ends without them");
}

}  // namespace
}  // namespace fetchwell
