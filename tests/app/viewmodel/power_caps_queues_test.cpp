// Per-task speed caps, the live-recording stop and queue management.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/model/DownloadQueueProfile.h"
#include "core/model/LiveStreamOptions.h"
#include "tests/app/viewmodel/ViewModelHarness.h"

namespace fetchwell::test {
namespace {

namespace fs = std::filesystem;

// Drives per-task caps, live stops and queue edits through the view model, then checks what the
// view model shows and what the coordinator holds. The calls reach the coordinator asynchronously,
// so the tests let the harness settle, or pump until a condition holds, before they read its tasks
// or settings. Queue settings and the sidebar filter change in the view model within the call
// itself and are read at once. Where silence is expected, a test checks that no toast exists or
// plants "-" first and finds it untouched.
class CapsAndQueuesTest : public EnglishViewModelTest {
protected:
    // Adds a queue through the view model and answers its id once the coordinator has it.
    static zanth::ZanthUUID addQueue(ViewModelHarness& h, const std::string& name) {
        // A speed of 0 stores no cap, as the "Nightly" row of CreatingQueues shows, so helper
        // queues differ from each other in name and id alone.
        h.vm->addQueueProfile(name, 2, 0, QueueColorToken::amber);
        EXPECT_TRUE(h.settle());
        // The id is found by name, and the first match wins. A test must therefore use names that
        // are unique and that name cleaning leaves unchanged, without outer spaces or tabs.
        for (const auto& q : h.coordinator->currentSettings().queues) {
            if (q.name == name) return q.id;
        }
        ADD_FAILURE() << "queue " << name << " not stored";
        // ADD_FAILURE marks the test as failed without leaving the function, so a value still has
        // to be returned. The caller goes on with a default id.
        return {};
    }
};

// The input is in megabytes per second and the stored value in bytes per second. An empty optional
// means no cap on either side.
struct CapCase {
    std::optional<double> input;
    std::optional<std::int64_t> stored;
    std::string toast;
};

// All rows run on one task, ordered so that each removal follows a row that set a cap. A removal
// that did nothing would leave the earlier number behind and fail.
TEST_F(CapsAndQueuesTest, TaskCapConversionAndTruthfulToasts) {
    const auto task = ViewModelHarness::task(DownloadStatus::paused, "big.iso", makeTempDir("caps"));
    auto h = make({task});
    auto& vm = *h->vm;

    // One megabyte counts as 1,000,000 bytes and the product is truncated: 0.0000004 gives 0.4
    // bytes, so 0, which means no cap. The toast rounds separately: 2.3456 is stored as 2,345,600
    // but shown as 2.35.
    const std::vector<CapCase> cases = {
        {1.5, 1'500'000, "Task speed limit set to 1.5 MB/s"},
        {std::nullopt, std::nullopt, "Task speed limit removed"},
        {12.9, 12'900'000, "Task speed limit set to 12.9 MB/s"},
        {0.0, std::nullopt, "Task speed limit removed"},
        {0.5, 500'000, "Task speed limit set to 0.5 MB/s"},
        {-3.0, std::nullopt, "Task speed limit removed"},
        {100.0, 100'000'000, "Task speed limit set to 100 MB/s"},
        // Truncates to no byte at all: the coordinator clears the cap, and the toast says so.
        {0.0000004, std::nullopt, "Task speed limit removed"},
        // Too small for two decimals: every digit down to the byte, never "0".
        {0.004, 4'000, "Task speed limit set to 0.004 MB/s"},
        {2.3456, 2'345'600, "Task speed limit set to 2.35 MB/s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toast + (c.input ? " for " + std::to_string(*c.input) : " for none"));
        // Replaces the toast of the previous row, so the text compared below can come from this
        // row alone.
        vm.showToast("-", false);
        vm.setTaskSpeedLimit(task.id, c.input);
        ASSERT_TRUE(h->settle());
        EXPECT_EQ(h->coordinator->task(task.id)->speedLimitBytesPerSec, c.stored);
        EXPECT_EQ(h->toast(), c.toast);
        EXPECT_FALSE(vm.toastIsError());
    }

    // The Turkish text keeps the point as decimal sign: 0.75 is not written as 0,75.
    vm.setLanguage(zanth::ZanthLanguage::tr);
    vm.setTaskSpeedLimit(task.id, 0.75);
    ASSERT_TRUE(h->settle());
    EXPECT_EQ(h->toast(), "Görev hız sınırı 0.75 MB/s olarak ayarlandı");
    vm.setLanguage(zanth::ZanthLanguage::en);
}

// A cap of 2,000,000 bytes is set first so that a refusal can be told from a removal. Zero or -3
// would clear it, while the inputs here must leave it as it was, negative infinity included.
TEST_F(CapsAndQueuesTest, UnusableCapInputsAreRefusedWithoutAnyChange) {
    const auto task = ViewModelHarness::task(DownloadStatus::paused, "big.iso", makeTempDir("caps-bad"));
    auto h = make({task});
    auto& vm = *h->vm;
    vm.setTaskSpeedLimit(task.id, 2.0);
    ASSERT_TRUE(h->settle());

    // NaN and the infinities have no byte count. The two finite values overflow a signed 64-bit
    // number: 9.3e12 MB is 9.3e18 bytes, just above the limit of about 9.22e18.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity(), 1e20, 9.3e12}) {
        SCOPED_TRACE(bad);
        vm.showToast("-", false);
        vm.setTaskSpeedLimit(task.id, bad);
        // Read before settle(), which would bring the count to zero by itself. Zero at this point
        // shows that the view model turned the input down without starting work for the
        // coordinator.
        EXPECT_EQ(vm.pendingWorkCount(), 0);
        ASSERT_TRUE(h->settle());
        EXPECT_EQ(h->coordinator->task(task.id)->speedLimitBytesPerSec, std::optional<std::int64_t>(2'000'000));
        EXPECT_EQ(h->toast(), "-");
    }

    // The largest cap that fits is still taken.
    vm.setTaskSpeedLimit(task.id, 9.2e12);
    // 9.2e12 MB is 9.2e18 bytes, still below the limit of about 9.22e18, so the accepted and
    // refused values lie close on both sides of it.
    ASSERT_TRUE(h->settle());
    EXPECT_EQ(h->coordinator->task(task.id)->speedLimitBytesPerSec,
              std::optional<std::int64_t>(9'200'000'000'000'000'000));
}

// The counterpart of the next test. With no tool running that could take a stop signal, the same
// call leaves the queued task paused, and no toast claims that a recording is being finalised.
TEST_F(CapsAndQueuesTest, ALiveStopWithoutARecordingPausesQuietly) {
    const auto task = ViewModelHarness::task(DownloadStatus::queued, "stream.mp4", makeTempDir("live"));
    auto h = make({task}, true);
    auto& vm = *h->vm;

    vm.stopAndFinalizeLiveRecording(task.id);
    ASSERT_TRUE(h->settle());
    EXPECT_EQ(h->coordinator->task(task.id)->status, DownloadStatus::paused);
    EXPECT_FALSE(vm.toastMessage().has_value());
}

// A recording whose tool took the stop signal is finalised, not paused: the tool closes its
// file and the task completes.
TEST_F(CapsAndQueuesTest, ALiveStopOfARunningRecordingFinalizesIt) {
    // The script plays the media tool. It answers --help at once, takes the folder after -P and
    // the name after -o, and exits if no name was given. On SIGINT it writes the file and prints
    // its path behind the FETCHWELL_FILE: marker. A shell runs its trap after the current command
    // ends, so the short sleep keeps the reaction to the signal quick.
    const fs::path work = makeTempDir("live-tool");
    // Records until SIGINT, then closes its file as the real tool does.
    const fs::path tool =
        writeScript(work / "yt-dlp",
                    "for a in \"$@\"; do [ \"$a\" = --help ] && exit 0; done\n"
                    "prev=; name=; for a in \"$@\"; do\n"
                    "  [ \"$prev\" = -P ] && out=$a; [ \"$prev\" = -o ] && name=$a; prev=$a\n"
                    "done\n"
                    "[ -n \"$name\" ] || exit 0\n"
                    "trap 'printf live > \"$out/stream.mp4\"; echo \"FETCHWELL_FILE:$out/stream.mp4\"; "
                    "exit 0' INT\n"
                    "echo 'recording the stream'\n"
                    "while :; do sleep 0.02; done\n");
    DownloadTaskRecord task = ViewModelHarness::task(DownloadStatus::queued, "stream.mp4", makeTempDir("live"));
    task.urlString = "https://media.example/watch/live";
    // The task is marked as a live recording in more than one place: the source kind, the flag,
    // and the live options nested in the media options. The tool given to the harness below then
    // does the recording.
    task.sourceKind = DownloadSourceKind::mediaAdapter;
    task.isLiveRecording = true;
    MediaDownloadOptions media;
    media.liveOptions = LiveStreamOptions(true, false, std::nullopt);
    task.mediaOptions = media;
    auto h = makeEnglish({.tasks = {task}, .runDownloads = true, .ytDlp = tool});
    auto& vm = *h->vm;
    // The tool's own line reaches the log only once it runs attached to the task.
    ASSERT_TRUE(pumpUntil([&] {
        // The script sets its trap before it prints this line. Once the line is in the log, SIGINT
        // is caught; sent earlier, it could end the shell before the file is written.
        for (const auto& line : h->coordinator->logs(task.id)) {
            if (line.find("recording the stream") != std::string::npos) return true;
        }
        return false;
    })) << ::testing::PrintToString(h->coordinator->logs(task.id));

    vm.stopAndFinalizeLiveRecording(task.id);
    // The toast announces work still going on and is awaited first. Completion comes later, after
    // the script has written its file and exited.
    EXPECT_TRUE(h->waitForToast("Finalizing live recording into a playable video…"));
    EXPECT_FALSE(vm.toastIsError());
    const auto done = h->waitForStatus(task.id, DownloadStatus::completed);
    EXPECT_EQ(done.status, DownloadStatus::completed) << ::testing::PrintToString(h->coordinator->logs(task.id));
}

TEST_F(CapsAndQueuesTest, CreatingQueues) {
    auto h = make();
    auto& vm = *h->vm;
    // Sizes are compared with this starting count, so the test does not depend on which queues the
    // settings begin with.
    const auto queuesBefore = vm.settings().queues.size();

    // A name of nothing but white space is empty after trimming. The call then adds no queue and
    // shows no toast, which can be checked at once because the view model edits its own settings
    // inside the call.
    vm.addQueueProfile("  \n\t ", 3, 5, QueueColorToken::rose);
    EXPECT_EQ(vm.settings().queues.size(), queuesBefore);
    EXPECT_FALSE(vm.toastMessage().has_value());

    // The highest whole number of megabytes that fits, in bytes. Dividing first drops the
    // remainder, so multiplying back cannot overflow: 9,223,372,036,854,775,807 becomes
    // 9,223,372,036,854,000,000.
    constexpr std::int64_t largestCap = std::numeric_limits<std::int64_t>::max() / 1'000'000 * 1'000'000;
    // The first three fields go into the call, the last three are what must be stored. The speed
    // is in whole megabytes on the way in and in bytes on the way out.
    struct Case {
        std::string name;
        int maxConcurrent;
        std::int64_t mbps;
        std::string stored;
        std::int64_t concurrency;
        std::optional<std::int64_t> cap;
    };
    // Out-of-range numbers are brought into range, not refused: concurrency 0 becomes 1 and 9
    // becomes 6, a speed of 0 or below means no cap, and an enormous speed stops at largestCap.
    // Names are trimmed, and a tab inside one becomes a space.
    const std::vector<Case> cases = {
        {"  Nightly  ", 0, 0, "Nightly", 1, std::nullopt},
        {"Fast", 9, 3, "Fast", 6, 3'000'000},
        {"Negative", 2, -4, "Negative", 2, std::nullopt},
        {"Huge", 2, std::numeric_limits<std::int64_t>::max(), "Huge", 2, largestCap},
        // An override would make "gpj.exe" read "exe.jpg": direction controls are dropped.
        {"Photos \u202Egpj.exe\u202C", 1, 0, "Photos gpj.exe", 1, std::nullopt},
        {"\u2067\u05D0\u2069 Hebrew\tqueue", 1, 0, "\u05D0 Hebrew queue", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        vm.addQueueProfile(c.name, c.maxConcurrent, c.mbps, QueueColorToken::purple);
        EXPECT_EQ(h->toast(), "Queue created: " + c.stored);
        // A new queue goes to the end of the list, and the view model has it before the
        // coordinator is heard from. The coordinator's own list is compared once, after the loop.
        const auto& last = vm.settings().queues.back();
        EXPECT_EQ(last.name, c.stored);
        EXPECT_EQ(last.maxConcurrentDownloads, c.concurrency);
        EXPECT_EQ(last.speedLimitBytesPerSec, c.cap);
        EXPECT_EQ(last.colorToken, QueueColorToken::purple);
        EXPECT_FALSE(last.isPaused);
    }
    ASSERT_TRUE(h->settle());
    EXPECT_EQ(h->coordinator->currentSettings().queues.size(), queuesBefore + cases.size());
}

TEST_F(CapsAndQueuesTest, DeletingQueuesProtectsTheMainQueueAndResetsTheSidebar) {
    auto h = make();
    auto& vm = *h->vm;
    const auto shown = addQueue(*h, "Shown");
    const auto other = addQueue(*h, "Other");

    int saves = 0;
    // Connected after both queues were added, so the signals of those additions are not counted
    // and the numbers below belong to deletions alone.
    QObject::connect(&vm, &FetchwellViewModel::settingsChanged, [&] { ++saves; });
    vm.deleteQueueProfile(DownloadQueueProfile::mainQueueID());
    EXPECT_EQ(saves, 0) << "the main queue is never deleted and nothing is saved";

    // The filter has to follow a deletion only when it shows the deleted queue. Deleting "Other"
    // leaves it alone; deleting "Shown" would leave it on a queue that is gone, so it goes back to
    // all.
    vm.setSelectedFilter(FetchSidebarFilter::queue(shown));
    vm.deleteQueueProfile(other);
    EXPECT_EQ(vm.selectedFilter(), FetchSidebarFilter::queue(shown));
    vm.deleteQueueProfile(shown);
    EXPECT_EQ(vm.selectedFilter(), FetchSidebarFilter::all());
    EXPECT_EQ(saves, 2);

    // An unknown id still saves.
    vm.deleteQueueProfile(zanth::ZanthUUID::random());
    EXPECT_EQ(saves, 3);

    ASSERT_TRUE(h->settle());
    const auto stored = h->coordinator->currentSettings().queues;
    // Both added queues are gone and the main queue has survived the attempt to delete it, in the
    // coordinator as well.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored.front().isMainQueue());
}

// The tasks of a deleted queue keep its id, in the list and in the state file; they resolve to
// the main queue.
TEST_F(CapsAndQueuesTest, TasksOfADeletedQueueKeepItsIdAndAreSavedSo) {
    auto queue = [](const std::string& name) {
        return DownloadQueueProfile::make(zanth::ZanthUUID::random(), name, 2, std::nullopt, false, std::nullopt,
                                          QueueColorToken::amber);
    };
    // Both queues are placed in the starting settings, not added through the view model, so their
    // ids are known before the tasks that refer to them are built.
    const DownloadQueueProfile doomed = queue("Doomed"), kept = queue("Kept");
    ViewModelHarness::Config config;
    config.settings = idleSettings();
    config.settings->queues.push_back(doomed);
    config.settings->queues.push_back(kept);
    const auto folder = makeTempDir("queue-delete");
    auto inQueue = [&](DownloadStatus status, const std::string& name, const zanth::ZanthUUID& queueID) {
        auto task = ViewModelHarness::task(status, name, folder);
        task.queueID = queueID;
        return task;
    };
    const auto mainID = DownloadQueueProfile::mainQueueID();
    // Two tasks of the doomed queue, one waiting and one completed, show that the status makes no
    // difference. The other two, in the kept and the main queue, must not change either.
    const std::vector<DownloadTaskRecord> tasks = {
        inQueue(DownloadStatus::queued, "a.bin", doomed.id), inQueue(DownloadStatus::completed, "b.bin", doomed.id),
        inQueue(DownloadStatus::queued, "c.bin", kept.id), inQueue(DownloadStatus::paused, "d.bin", mainID)};
    config.tasks = tasks;
    auto h = makeEnglish(std::move(config));

    h->vm->deleteQueueProfile(doomed.id);
    ASSERT_TRUE(h->settle());
    const std::vector<zanth::ZanthUUID> expected = {doomed.id, doomed.id, kept.id, mainID};
    // Collects queue ids in the order of the original tasks, whatever order the given list has. A
    // missing task makes the result shorter and a duplicate makes it longer, so both fail the
    // comparison with the expected ids.
    auto queuesOf = [&](const std::vector<DownloadTaskRecord>& list) {
        std::vector<zanth::ZanthUUID> ids;
        for (const auto& original : tasks) {
            for (const auto& task : list) {
                if (task.id == original.id) ids.push_back(task.queueID);
            }
        }
        return ids;
    };
    EXPECT_EQ(queuesOf(h->coordinator->currentTasks()), expected);
    // The state has to be written out before the file is read, or the file might not hold the
    // deletion yet.
    ASSERT_TRUE(h->coordinator->flushState());
    const auto decoded = DownloadQueueStore::decodeStateFile(readFile(h->store->stateFileURL()));
    EXPECT_EQ(queuesOf(decoded.state.tasks), expected);
    EXPECT_EQ(decoded.state.settings.queues.size(), 2u);
    // Looking up an id that no profile has answers the main queue, which is how tasks with the old
    // id find a queue. The two stored profiles are the main one and "Kept".
    EXPECT_TRUE(decoded.state.settings.queueProfile(doomed.id).isMainQueue());
}

TEST_F(CapsAndQueuesTest, TogglingAQueueFollowsTheCoordinator) {
    auto h = make();
    auto& vm = *h->vm;
    const auto id = addQueue(*h, "Evening");

    int toasts = 0;
    // Connected after addQueue, which shows a toast of its own. The signal also fires when a toast
    // goes away, so it counts only while there is a message.
    QObject::connect(&vm, &FetchwellViewModel::toastMessageChanged, [&] { toasts += vm.toastMessage() ? 1 : 0; });
    auto pausedInViewModel = [&] { return vm.settings().queueProfile(id).isPaused; };
    vm.toggleQueuePause(id);
    ASSERT_TRUE(pumpUntil(pausedInViewModel));
    // By the time the view model shows the pause, the coordinator must already hold it: the view
    // model follows and does not run ahead.
    EXPECT_TRUE(h->coordinator->currentSettings().queueProfile(id).isPaused);

    // Sent once the first toggle is visible, so this is a real change back and not a second
    // request racing the first.
    vm.toggleQueuePause(id);
    ASSERT_TRUE(pumpUntil([&] { return !pausedInViewModel(); }));

    // The main queue may be paused like any other.
    vm.toggleQueuePause(DownloadQueueProfile::mainQueueID());
    ASSERT_TRUE(pumpUntil([&] { return vm.settings().queueProfile(DownloadQueueProfile::mainQueueID()).isPaused; }));
    EXPECT_EQ(toasts, 0);
}

TEST_F(CapsAndQueuesTest, MovingTasksToldTruthfully) {
    const auto task = ViewModelHarness::task(DownloadStatus::paused, "movie.mkv", makeTempDir("move"));
    auto h = make({task});
    auto& vm = *h->vm;
    const auto evening = addQueue(*h, "Evening");

    vm.moveTask(task.id, evening);
    ASSERT_TRUE(h->settle());
    EXPECT_EQ(h->coordinator->task(task.id)->queueID, evening);
    EXPECT_EQ(h->toast(), "Moved to queue: Evening");
    EXPECT_FALSE(vm.toastIsError());

    vm.moveTask(task.id, DownloadQueueProfile::mainQueueID());
    ASSERT_TRUE(h->settle());
    EXPECT_EQ(h->toast(), "Moved to queue: Main Queue");

    // A queue the coordinator does not know: nothing moves and no success is claimed.
    vm.moveTask(task.id, evening);
    // The task is back in "Evening" before the failing move. Had the unknown queue been replaced
    // by the main queue, the id checked below would show it.
    ASSERT_TRUE(h->settle());
    vm.moveTask(task.id, zanth::ZanthUUID::random());
    ASSERT_TRUE(h->settle());
    EXPECT_EQ(h->coordinator->task(task.id)->queueID, evening);
    EXPECT_EQ(h->toast(), "Queue not found.");
    EXPECT_TRUE(vm.toastIsError());

    vm.setLanguage(zanth::ZanthLanguage::tr);
    vm.moveTask(task.id, zanth::ZanthUUID::random());
    ASSERT_TRUE(h->settle());
    EXPECT_EQ(h->toast(), "Kuyruk bulunamadı.");
    vm.setLanguage(zanth::ZanthLanguage::en);

    // An unknown task: nothing to report.
    vm.showToast("-", false);
    // The queue is a real one, so the unknown task is the sole reason why nothing happens. The
    // planted toast must still be there.
    vm.moveTask(zanth::ZanthUUID::random(), evening);
    ASSERT_TRUE(h->settle());
    EXPECT_EQ(h->toast(), "-");
}

}  // namespace
}  // namespace fetchwell::test
