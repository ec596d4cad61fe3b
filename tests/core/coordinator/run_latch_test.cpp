// What a run hands over as it ends, and how a command waits for earlier runs.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/coordinator/DownloadCoordinator.h"
#include "kit/log/ZanthAppLogger.h"
#include "tests/support/CoordinatorHarness.h"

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

}  // namespace
}  // namespace fetchwell
