/*
 * Drives a DownloadCoordinator through its user commands and checks what they leave in the task
 * records, the task logs, the state file and the download folders. Most cases build a
 * CommandsHarness, which loads prepared records into a coordinator that may start no downloads,
 * call a command, then read the record back by its id. Where a stopped run matters,
 * DownloadCoordinatorTestPeer stands one in: the test holds it, issues the command, and releases
 * it to see which work had to wait. Files are real ones in temporary folders, so removals and
 * moves to the Trash are checked on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <system_error>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/http/DownloadResumeMap.h"
#include "core/model/DownloadError.h"
#include "core/model/PartFileNames.h"
#include "kit/format/ZanthChecksum.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/XdgDirectories.h"
#include "tests/support/CoordinatorHarness.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

DownloadTaskRecord taskWith(DownloadStatus status, std::string name = "file.bin") {
    return DownloadTaskRecord::make({.urlString = "https://example.com/" + name,
                                     .fileName = std::move(name),
                                     .baseDestinationDirectory = "/tmp",
                                     .status = status});
}

// Nothing starts (concurrency 0): the commands' own effects are seen without runs. The write
// interval is long so that a test sees whether a command flushes by itself.
struct CommandsHarness : test::CoordinatorHarness {
    // The base class gets its whole configuration here, before this object exists, which is why
    // the settings go through a static function. A test that needs another write interval or its
    // own disk builds the base harness directly.
    explicit CommandsHarness(std::vector<DownloadTaskRecord> tasks, FetchwellSettings settings = {})
        : CoordinatorHarness({.tasks = std::move(tasks),
                              .settings = idle(std::move(settings)),
                              .writeInterval = 60s,
                              .folderPrefix = "coord-commands"}) {}
    // Overwrites the caller's concurrency and keeps the other settings, so a test can pass a proxy
    // or a cookie browser and still have a resumed task stay at queued.
    static FetchwellSettings idle(FetchwellSettings settings) {
        settings.maxConcurrentDownloads = 0;
        return settings;
    }
};

// Covers five statuses. Pause changes a queued task and leaves failed, cancelled and completed
// ones as they are; resume queues every row except completed, which must not be fetched again.
TEST(CoordinatorCommands, PauseAndResumeFollowTheStatusTable) {
    struct Case {
        DownloadStatus before;
        DownloadStatus afterPause;
        DownloadStatus afterResume;  // resume applied to the original status
    };
    const std::vector<Case> cases{
        {DownloadStatus::queued, DownloadStatus::paused, DownloadStatus::queued},
        {DownloadStatus::paused, DownloadStatus::paused, DownloadStatus::queued},
        {DownloadStatus::failed, DownloadStatus::failed, DownloadStatus::queued},
        {DownloadStatus::cancelled, DownloadStatus::cancelled, DownloadStatus::queued},
        {DownloadStatus::completed, DownloadStatus::completed, DownloadStatus::completed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.before));
        DownloadTaskRecord t = taskWith(c.before);
        // Set on each record so that the check after resume can tell a cleared message from one
        // that was absent from the start.
        t.errorMessage = "boom";
        CommandsHarness paused({t});
        paused.coordinator->pause(t.id);
        EXPECT_EQ(paused.get(t.id).status, c.afterPause);
        // A second coordinator is loaded with the untouched record. Resuming in the first one
        // would test the status left by pause: a queued row would already have become paused.
        CommandsHarness resumed({t});
        resumed.coordinator->resume(t.id);
        EXPECT_EQ(resumed.get(t.id).status, c.afterResume);
        // Leaving a stopped status for queued has to drop the old failure text. The queued row is
        // left out because its status did not change, and the completed row because resume does
        // nothing to it.
        if (c.before != DownloadStatus::queued && c.afterResume == DownloadStatus::queued) {
            EXPECT_FALSE(resumed.get(t.id).errorMessage);
        }
    }
}

// Pause All is written behind as every other command is: a disk that does not answer holds
// no caller. Quitting writes the state itself (the destructor's flush).
TEST(CoordinatorCommands, PauseAllWaitsForNoDiskAndResumeAllTakesBackOnlyPausedTasks) {
    // One task that Pause All may change and two that it must leave alone. Their order here is the
    // order the state file is checked in further down.
    const auto queued = taskWith(DownloadStatus::queued, "q");
    const auto failed = taskWith(DownloadStatus::failed, "f");
    const auto done = taskWith(DownloadStatus::completed, "c");
    auto disk = std::make_shared<test::StoppedDisk>();
    // An interval of 0 ms lets the write behind begin without delay, so it meets the stopped disk
    // while the command is being judged. The 60 seconds of CommandsHarness would hide a command
    // that waits for its write.
    test::CoordinatorHarness::Config config{.tasks = {queued, failed, done},
                                            .settings = CommandsHarness::idle({}),
                                            .writeInterval = 0ms,
                                            .folderPrefix = "coord-commands"};
    // The lambda holds its own share of the disk, so the disk stays alive for as long as the store
    // can still write through it.
    config.writeFile = [disk](const fs::path& path, const std::string& text) { disk->write(path, text); };
    // Built while the disk still answers, so opening the store is not part of what is measured.
    test::CoordinatorHarness h(std::move(config));
    // Whatever happens below, the disk answers again before the store is closed.
    const std::shared_ptr<void> answersAtEnd(nullptr, [disk](void*) { disk->stop(false); });
    // The guard above holds a null pointer, but shared_ptr still calls the deleter it was given.
    // It is declared after the harness and so destroyed before it, which lets the harness's last
    // write finish.
    disk->stop(true);

    std::atomic<bool> returned = false;
    // Pause All runs on its own thread so that a command stuck on the disk shows up as a timed-out
    // wait and not as a hung test. The statuses checked below are those in memory, since the disk
    // is still stopped.
    std::jthread command([&] {
        h.coordinator->pauseAll();
        returned = true;
    });
    EXPECT_TRUE(test::waitUntil([&] { return returned.load(); })) << "Pause All waited for the disk";
    EXPECT_EQ(h.get(queued.id).status, DownloadStatus::paused);
    EXPECT_EQ(h.get(failed.id).status, DownloadStatus::failed);
    EXPECT_EQ(h.get(done.id).status, DownloadStatus::completed);

    // The disk has to answer before the join: had the command really been waiting for it, joining
    // first would block for good.
    disk->stop(false);
    command.join();
    // Reads the file again at each poll, because the write happens on another thread some time
    // after the disk answers.
    const auto written = [&] {
        const nlohmann::json file = nlohmann::json::parse(test::readFile(h.store->stateFileURL()));
        return file["tasks"][0]["status"] == "paused" && file["tasks"][1]["status"] == "failed" &&
               file["tasks"][2]["status"] == "completed";
    };
    EXPECT_TRUE(test::waitUntil(written)) << "written behind";

    // Unlike resume on a single task, which queues a failed one, Resume All leaves the failed task
    // failed and takes back just the one that was paused.
    h.coordinator->resumeAll();
    EXPECT_EQ(h.get(queued.id).status, DownloadStatus::queued);
    EXPECT_EQ(h.get(failed.id).status, DownloadStatus::failed);
    EXPECT_EQ(h.get(done.id).status, DownloadStatus::completed);
}

// Every way a running download stops leaves no range shown as in flight.
TEST(CoordinatorCommands, StoppingARunningTaskPausesItsActiveRanges) {
    using Peer = DownloadCoordinatorTestPeer;
    // Speed and remaining time are given values so that their reset can be seen once the task is
    // no longer running.
    DownloadTaskRecord running = taskWith(DownloadStatus::downloading);
    running.currentSpeedBytesPerSec = 2'000'000;
    running.etaSeconds = 3;
    // End bytes are inclusive: bytes 0 to 9 make 10, so the first range is full. The second has 4
    // of its 10 bytes and is the one in flight; the third has not begun. Stopping may change the
    // second range and no other.
    running.segments = {
        {.index = 0, .endByte = 9, .downloadedBytes = 10, .status = SegmentStatus::completed},
        {.index = 1, .startByte = 10, .endByte = 19, .downloadedBytes = 4, .status = SegmentStatus::active},
        {.index = 2, .startByte = 20, .endByte = 29, .status = SegmentStatus::pending}};
    // The first entry does nothing, because loading the record is itself the stop: a task saved as
    // downloading has no run behind it after a restart. The others reach the same result through a
    // command.
    const std::vector<std::pair<const char*, std::function<void(CommandsHarness&)>>> stops{
        {"loaded after a crash", [](CommandsHarness&) {}},
        {"pause", [&](CommandsHarness& h) { h.coordinator->pause(running.id); }},
        {"pause all", [](CommandsHarness& h) { h.coordinator->pauseAll(); }},
        {"queue pause", [&](CommandsHarness& h) { h.coordinator->toggleQueuePause(running.queueID); }},
    };
    for (const auto& [name, stop] : stops) {
        SCOPED_TRACE(name);
        CommandsHarness h({running});
        // Loading has already turned the running record into a paused one, so for the command
        // cases the record is put back as downloading; without this the commands would find
        // nothing to stop. The name is wrapped in a string_view to compare its text, as two const
        // char pointers would compare addresses.
        if (std::string_view(name) != "loaded after a crash") Peer::replaceTasks(*h.coordinator, {running});
        stop(h);
        const DownloadTaskRecord after = h.get(running.id);
        EXPECT_EQ(after.status, DownloadStatus::paused);
        EXPECT_EQ(after.currentSpeedBytesPerSec, 0);
        EXPECT_FALSE(after.etaSeconds);
        // Stops here on a wrong count, since the next lines index the ranges.
        ASSERT_EQ(after.segments.size(), 3u);
        EXPECT_EQ(after.segments[0].status, SegmentStatus::completed);
        EXPECT_EQ(after.segments[1].status, SegmentStatus::paused);
        EXPECT_EQ(after.segments[2].status, SegmentStatus::pending);
    }
}

// Follows six tasks a to f. Moving e up gives e, a, b, c, d, f; clearing then drops b (completed)
// and f (cancelled) and leaves e, a, c, d. Failed and paused tasks are not cleared, and those that
// stay keep their relative order.
TEST(CoordinatorCommands, MoveToTopAndClearCompletedKeepTheOrderOfTheRest) {
    const auto a = taskWith(DownloadStatus::queued, "a");
    const auto b = taskWith(DownloadStatus::completed, "b");
    const auto c = taskWith(DownloadStatus::failed, "c");
    const auto d = taskWith(DownloadStatus::paused, "d");
    const auto e = taskWith(DownloadStatus::queued, "e");
    const auto f = taskWith(DownloadStatus::cancelled, "f");
    CommandsHarness h({a, b, c, d, e, f});
    // Asks the coordinator anew at each call, so the checks compare its present order and not a
    // copy taken earlier.
    auto ids = [&] {
        std::vector<zanth::ZanthUUID> out;
        for (const auto& t : h.coordinator->currentTasks()) out.push_back(t.id);
        return out;
    };
    EXPECT_FALSE(h.coordinator->moveToTopOfQueue(d.id));  // paused: stays
    EXPECT_FALSE(h.coordinator->moveToTopOfQueue(a.id));  // already first
    EXPECT_EQ(ids(), (std::vector{a.id, b.id, c.id, d.id, e.id, f.id}));
    EXPECT_TRUE(h.coordinator->moveToTopOfQueue(e.id));
    EXPECT_EQ(ids(), (std::vector{e.id, a.id, b.id, c.id, d.id, f.id}));
    // Both tasks get a log line before the clearing: b to show that its log is dropped, c to show
    // that a surviving task's log is left alone.
    h.coordinator->appendLog(b.id, "[HTTP] done");
    h.coordinator->appendLog(c.id, "[Error] refused");
    h.coordinator->clearCompleted();
    EXPECT_EQ(ids(), (std::vector{e.id, a.id, c.id, d.id}));
    EXPECT_TRUE(h.coordinator->logs(b.id).empty());  // a cleared task's log goes with it
    EXPECT_EQ(h.coordinator->logs(c.id), std::vector<std::string>{"[Error] refused"});
}

// A failed download gets a new link and must go on from the bytes it has. What described the old
// link's response is dropped from both the record and the resume map on disk, while the progress
// stays.
TEST(CoordinatorCommands, FreshLinkKeepsSegmentsAndRewritesTheResumeMap) {
    const fs::path folder = test::makeTempDir("refresh");
    const fs::path part = folder / "movie.mkv.part";
    test::writeFile(part, "0123456789");
    // The map starts with both of the old link's validators and no mark of a replaced link, so
    // each of the later checks on it sees a change made by the command.
    PersistedSegmentMetadata meta{.urlString = "https://old.example.com/movie.mkv",
                                  .totalBytes = 10,
                                  .eTag = "\"v1\"",
                                  .lastModified = "yesterday",
                                  .segments = {SegmentState{}},
                                  .linkReplaced = std::nullopt};
    // Written before the coordinator exists; an unwritten map would make the later checks fail for
    // the wrong reason.
    ASSERT_TRUE(DownloadResumeMap::write(PartFileNames::resumeMapPath(part), meta));

    DownloadTaskRecord failed = taskWith(DownloadStatus::failed, "movie.mkv");
    failed.stagingPartPath = part.string();
    failed.eTag = "\"v1\"";
    failed.downloadedBytes = 6;
    failed.segments = {SegmentState{}};
    failed.errorMessage = "HTTP 403";
    const auto paused = taskWith(DownloadStatus::paused, "other.bin");
    CommandsHarness h({failed, paused});

    // The last argument says whether to queue the task. With false the failed task becomes paused,
    // not failed, so it can be resumed on the new link.
    const auto refreshed = h.coordinator->refreshDownloadURL(failed.id, "https://new.example.com/movie.mkv", false);
    EXPECT_EQ(refreshed.status, DownloadStatus::paused);
    EXPECT_EQ(refreshed.urlString, "https://new.example.com/movie.mkv");
    // An ETag identifies a version as one server names it. Kept with the new link, it could make a
    // file with the same content look changed.
    EXPECT_FALSE(refreshed.eTag);
    EXPECT_FALSE(refreshed.errorMessage);
    EXPECT_EQ(refreshed.downloadedBytes, 6);
    EXPECT_EQ(refreshed.segments.size(), 1u);
    // Read back from disk, since a later run depends on the file and not just on the record. With
    // its validators gone, the map reports that a byte check is due, the remaining way to tell
    // whether the new link gives the same file.
    const auto rewritten = DownloadResumeMap::read(PartFileNames::resumeMapPath(part));
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->urlString, "https://new.example.com/movie.mkv");
    EXPECT_FALSE(rewritten->eTag);
    EXPECT_FALSE(rewritten->lastModified);
    EXPECT_TRUE(rewritten->awaitsByteCheck());

    // Two calls in a row on one task: false leaves it paused, then true queues it. An ftp link is
    // refused after that, even with queuing asked for.
    EXPECT_EQ(h.coordinator->refreshDownloadURL(paused.id, "https://example.com/x", false).status,
              DownloadStatus::paused);
    EXPECT_EQ(h.coordinator->refreshDownloadURL(paused.id, "https://example.com/x", true).status,
              DownloadStatus::queued);
    EXPECT_THROW(h.coordinator->refreshDownloadURL(paused.id, "ftp://example.com/x", true), DownloadError);
    // A task deleted meanwhile is gone, whatever the link.
    for (const char* link : {"https://example.com/x", "not a link"}) {
        // The kind of error matters here, and EXPECT_THROW checks just the type. For "not a link"
        // the answer must still be taskNotFound, so the lookup of the task has to come before the
        // check of the link.
        try {
            h.coordinator->refreshDownloadURL(zanth::ZanthUUID::random(), link, true);
            ADD_FAILURE() << link;
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Kind::taskNotFound) << link;
        }
    }
}

// Three failed tasks are retried in three ways: with browser cookies, through a proxy and in
// another folder. Each ends as queued with its own change in the record, and with no downloads
// allowed it stays there to be inspected.
TEST(CoordinatorCommands, RecoveryRetriesRequeueWithTheirChange) {
    auto failedTask = [] {
        auto t = taskWith(DownloadStatus::failed);
        t.errorMessage = "boom";
        return t;
    };
    const auto cookies = failedTask();
    const auto proxy = failedTask();
    DownloadTaskRecord relocate = failedTask();
    const fs::path folder = test::makeTempDir("relocate");
    const fs::path part = folder / "file.bin.part";
    test::writeFile(part, "data");
    // The resume map lies beside the part file under its full name plus ".meta.json". Both must go
    // together, since a map left alone would describe bytes that no longer exist.
    test::writeFile(part.string() + ".meta.json", "{}");
    relocate.stagingPartPath = part.string();
    relocate.downloadedBytes = 4;
    relocate.segments = {SegmentState{}};

    FetchwellSettings settings;
    // Set to Firefox so that a retry naming no browser has a default to fall back on; both the
    // stored option and the log line are checked against it.
    settings.defaultCookieBrowser = CookieBrowserSource::firefox;
    settings.proxy.mode = NetworkProxyMode::none;
    CommandsHarness h({cookies, proxy, relocate}, settings);

    h.coordinator->retryWithBrowserCookies(cookies.id, std::nullopt);
    const auto c = h.get(cookies.id);
    EXPECT_EQ(c.status, DownloadStatus::queued);
    EXPECT_FALSE(c.errorMessage);
    // The record began without media options, so the retry has to create them. The assertion
    // guards the two dereferences below.
    ASSERT_TRUE(c.mediaOptions);
    EXPECT_TRUE(c.mediaOptions->useBrowserCookies);
    EXPECT_EQ(c.mediaOptions->cookieBrowser, CookieBrowserSource::firefox);
    EXPECT_EQ(h.coordinator->logs(cookies.id).back(), "[Recovery] Retrying with Firefox cookies…");

    // Text that is no proxy address is not stored as given: the task gets the built-in proxy URL
    // instead, even though the settings say to use no proxy.
    h.coordinator->retryWithProxy(proxy.id, std::string("not a proxy"));
    EXPECT_EQ(h.get(proxy.id).proxyURLString, std::string(NetworkProxyConfig::zanthTorProxyURLString));
    EXPECT_EQ(h.get(proxy.id).status, DownloadStatus::queued);

    // The target folder does not exist yet, and the command must accept it all the same. Nothing
    // is carried over: the part file and its map are deleted.
    h.coordinator->relocateAndResume(relocate.id, folder.string() + "/elsewhere");
    const auto r = h.get(relocate.id);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(part.string() + ".meta.json"));
    EXPECT_EQ(r.baseDestinationDirectory, folder.string() + "/elsewhere");
    // With the part file gone, the record must forget its path, its ranges and its 4 bytes. Any of
    // them left behind would make the next run continue from data that is not there.
    EXPECT_FALSE(r.stagingPartPath);
    EXPECT_TRUE(r.segments.empty());
    EXPECT_EQ(r.downloadedBytes, 0);
    EXPECT_EQ(r.status, DownloadStatus::queued);
}

// A media task that starts over in a new folder leaves nothing in the old one: its hidden work
// folder goes, full or empty, while other tasks' work folders and a direct task's neighbours stay.
TEST(CoordinatorCommands, RelocateTakesAMediaTasksOldWorkFolder) {
    struct Row {
        const char* name;
        DownloadSourceKind kind;
        std::vector<std::string> files;  // in the task's work folder
        bool workFolderGoes;
    };
    // The direct row puts the same kind of file in a folder of the same naming, so the task's
    // source kind alone decides that it stays.
    const Row rows[] = {
        {"media task with unfinished files",
         DownloadSourceKind::mediaAdapter,
         {"clip.f137.mp4.part", ".fetchwell.source.json"},
         true},
        {"media task with an empty work folder", DownloadSourceKind::mediaAdapter, {}, true},
        {"direct task", DownloadSourceKind::directHTTP, {"clip.f137.mp4.part"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path base = test::makeTempDir("relocate-media");
        DownloadTaskRecord task = taskWith(DownloadStatus::paused, "clip.mp4");
        task.sourceKind = row.kind;
        task.baseDestinationDirectory = base.string();
        task.resolvedSubfolder = "Videos";
        const DownloadTaskRecord other = taskWith(DownloadStatus::paused, "other.mp4");
        // The folder's name is made from the task's id, so two tasks saving to the same Videos
        // folder have separate work folders and one can be removed without touching the other.
        const fs::path work = base / "Videos" / MediaAdapterService::workFolderNameFor(task.id.uuidString());
        const fs::path otherWork = base / "Videos" / MediaAdapterService::workFolderNameFor(other.id.uuidString());
        for (const fs::path& folder : {work, otherWork}) {
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::owner_all);
        }
        for (const std::string& name : row.files) test::writeFile(work / name, "x");
        test::writeFile(otherWork / "other.mp4.part", "x");
        CommandsHarness h({task, other});

        h.coordinator->relocateAndResume(task.id, (base / "elsewhere").string());
        // The removal may still be going on after the command returns. Waiting for whatever holds
        // back the task's next run makes the checks below exact; an empty result means nothing is
        // pending.
        if (const auto removal = DownloadCoordinatorTestPeer::nextRunWaitsFor(*h.coordinator, task.id)) removal->wait();
        EXPECT_EQ(fs::exists(work), !row.workFolderGoes);
        EXPECT_TRUE(fs::exists(otherWork / "other.mp4.part"));
    }
}

// A new folder while the run is still stopping: its part file goes once that run has let go, and
// only that file, never one a later run put at its name; the task's next run waits for that. A run
// stopped before that has ended already: its file goes before the command returns.
TEST(CoordinatorCommands, RelocateWhileARunStopsRemovesOnlyThatRunsPartFile) {
    using Peer = DownloadCoordinatorTestPeer;
    enum class Meanwhile { nothing, laterRunsPart, stoppedRunEndedBefore };
    // The three cases share one setup and differ in when the stopped run ends and in what lies at
    // the part file's name by then.
    for (const Meanwhile meanwhile : {Meanwhile::nothing, Meanwhile::laterRunsPart, Meanwhile::stoppedRunEndedBefore}) {
        SCOPED_TRACE(static_cast<int>(meanwhile));
        const bool laterRunMeanwhile = meanwhile == Meanwhile::laterRunsPart;
        const fs::path folder = test::makeTempDir("relocate-stopping");
        DownloadTaskRecord task = taskWith(DownloadStatus::paused, "f.bin");
        const fs::path part = folder / ".f.fetchwell.part";
        const fs::path map = folder / ".f.fetchwell.part.meta.json";
        test::writeFile(part, "stopped run's bytes");
        test::writeFile(map, "{}");
        task.stagingPartPath = part.string();
        CommandsHarness h({task});
        // Stands in for a run that was told to stop but still has its files open. It counts as
        // ended once release is called.
        auto stoppedRun = Peer::holdNextRun(*h.coordinator, task.id);
        if (meanwhile == Meanwhile::stoppedRunEndedBefore) stoppedRun->release();

        // The new folder is the old one, so a later run could use the same part file name. That is
        // what makes removal by name alone dangerous here.
        h.coordinator->relocateAndResume(task.id, folder.string());
        // Asked for after the command, so the wait covers the removal as well as the end of the
        // run.
        const auto removal = Peer::nextRunWaitsFor(*h.coordinator, task.id);
        ASSERT_TRUE(removal);
        if (meanwhile == Meanwhile::stoppedRunEndedBefore) {
            EXPECT_FALSE(fs::exists(part)) << "gone before the command returned";
        }
        if (laterRunMeanwhile) {
            // The old files are removed before new ones are written, which makes the later run's
            // part a different file at the same path. Writing over the old one would keep the file
            // the stopped run had, and the case would prove nothing.
            fs::remove(part);
            fs::remove(map);
            test::writeFile(part, "later run's bytes");
            test::writeFile(map, "{\"later\":true}");
        }
        // In the case where the run ended before the command this is a second release; it is
        // called the same way so that the three cases share one ending.
        stoppedRun->release();
        removal->wait();

        // Present again just for the later run's files. The content is compared too, as mere
        // existence would not show whose bytes they are.
        EXPECT_EQ(fs::exists(part), laterRunMeanwhile);
        EXPECT_EQ(fs::exists(map), laterRunMeanwhile);
        if (laterRunMeanwhile) {
            EXPECT_EQ(test::readFile(part), "later run's bytes");
        }
    }
}

// A thread that cannot start wedges nothing: the stopped run itself removes the part files of a
// relocate or remove as it ends, and a run that cannot start fails with the reason while the next
// one still waits for the run stopped before it.
TEST(CoordinatorCommands, AThreadThatCannotStartLeavesTheNextRunFreeToGo) {
    using Peer = DownloadCoordinatorTestPeer;
    // Shared ownership, because the thread starter and the detached threads it makes can outlive
    // the block that set them up.
    auto startsFail = std::make_shared<std::atomic<bool>>(true);
    auto starts = std::make_shared<std::atomic<int>>(0);
    const auto customize = [startsFail, starts](DownloadCoordinator::Options& options) {
        // Replaces the way the coordinator starts threads. While the flag is set it throws the
        // error std::thread itself gives when the system has no threads left. The throw comes
        // before the count, so starts holds the number of threads really started.
        options.startThread = [startsFail, starts](std::function<void()> work) {
            if (startsFail->load())
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            ++*starts;
            std::thread(std::move(work)).detach();
        };
    };
    enum class Command { relocate, remove, removeMedia };
    for (const Command command : {Command::relocate, Command::remove, Command::removeMedia}) {
        SCOPED_TRACE(static_cast<int>(command));
        const fs::path folder = test::makeTempDir("no-thread");
        DownloadTaskRecord task = taskWith(DownloadStatus::paused, "f.bin");
        // What the stopped run holds: a part file and its map, or the media tool's work folder.
        fs::path held = folder / ".f.fetchwell.part";
        // The paths that must be gone at the end: the part file and its map, or for the media case
        // just the work folder, whose content goes with it.
        std::vector<fs::path> goes{held, held.string() + ".meta.json"};
        if (command == Command::removeMedia) {
            task.sourceKind = DownloadSourceKind::mediaAdapter;
            task.baseDestinationDirectory = folder.string();
            held = folder / MediaAdapterService::workFolderNameFor(task.id.uuidString());
            goes = {held};
            fs::create_directories(held);
            test::writeFile(held / "f.mp4.part", "stopped run's bytes");
        } else {
            test::writeFile(held, "stopped run's bytes");
            test::writeFile(held.string() + ".meta.json", "{}");
            task.stagingPartPath = held.string();
        }
        // Uses the base harness directly because CommandsHarness offers no way to replace the
        // thread starter.
        test::CoordinatorHarness h({.tasks = {task},
                                    .settings = CommandsHarness::idle({}),
                                    .customize = customize,
                                    .folderPrefix = "coord-no-thread"});
        // Gives the task a log, so that finding it empty after a remove means it was dropped.
        h.coordinator->appendLog(task.id, "[HTTP] started");
        auto stoppedRun = Peer::holdNextRun(*h.coordinator, task.id);
        // Taken before the command, because a remove takes the task away while the test still has
        // to wait for its stopped run.
        const auto waitsFor = Peer::nextRunWaitsFor(*h.coordinator, task.id);
        if (command == Command::relocate) {
            h.coordinator->relocateAndResume(task.id, folder.string());
            // The command succeeds although no thread can be started: clearing up is left to the
            // stopped run and is not reported as a failure of the relocate.
            EXPECT_EQ(h.get(task.id).status, DownloadStatus::queued);
        } else {
            EXPECT_TRUE(h.coordinator->remove(task.id, true, false).removed);
            EXPECT_FALSE(h.coordinator->task(task.id).has_value());
            EXPECT_TRUE(h.coordinator->logs(task.id).empty());
        }
        EXPECT_TRUE(fs::exists(held)) << "the stopped run still holds it";
        // From here the stopped run is free to end. The files were still there just before, so
        // their absence after the wait is its doing.
        stoppedRun->release();
        // Gone by the time the stopped run has ended, removed on its own thread.
        waitsFor->wait();
        for (const fs::path& path : goes) EXPECT_FALSE(fs::exists(path)) << path;
        EXPECT_TRUE(fs::exists(folder));
    }

    // A run that cannot start: the task fails with the reason, and its next run still waits for
    // the one stopped before it; once threads start again, that run goes.
    startsFail->store(true);
    // Declared before the harness, so it is destroyed after it and outlasts any download the
    // coordinator still has going.
    test::TestHttpServer server;
    server.addFile("/g.bin", {.content = "the file's bytes"});
    const fs::path folder = test::makeTempDir("no-thread-run");
    DownloadTaskRecord task = taskWith(DownloadStatus::paused, "g.bin");
    task.urlString = server.url("/g.bin");
    task.baseDestinationDirectory = folder.string();
    FetchwellSettings one;
    // One slot lets resume start the run at once, unlike in the loop above, where a queued task
    // just stays queued.
    one.maxConcurrentDownloads = 1;
    test::CoordinatorHarness h(
        {.tasks = {task}, .settings = one, .customize = customize, .folderPrefix = "coord-no-thread"});
    auto stoppedRun = Peer::holdNextRun(*h.coordinator, task.id);
    const auto stopped = Peer::nextRunWaitsFor(*h.coordinator, task.id);
    h.coordinator->resume(task.id);
    // Read without waiting: the failed start has to be recorded before resume returns, or the task
    // would appear to run with no thread behind it.
    EXPECT_EQ(h.get(task.id).status, DownloadStatus::failed);
    EXPECT_TRUE(h.get(task.id).errorMessage.has_value());
    // The failed start must not take the stopped run's place. If it did, the next run would wait
    // for something else and could write while the stopped one still holds its files.
    EXPECT_EQ(Peer::nextRunWaitsFor(*h.coordinator, task.id), stopped);
    startsFail->store(false);
    h.coordinator->resume(task.id);
    // Exactly one, since each earlier attempt threw before counting. The run has its thread but
    // writes nothing until the stopped run ends, so the folder is still empty.
    EXPECT_EQ(starts->load(), 1);
    EXPECT_TRUE(fs::is_empty(folder)) << "it waits for the stopped run";
    stoppedRun->release();
    const DownloadTaskRecord done = h.waitForStatus(task.id, DownloadStatus::completed);
    EXPECT_EQ(done.status, DownloadStatus::completed);
    EXPECT_EQ(test::readFile(folder / "g.bin"), "the file's bytes");
}

// Downloading again adds a new task with its own id. A direct download keeps the name the user
// gave it although the URL ends in original.iso; a media task does not keep the old title, which
// is worked out again.
TEST(CoordinatorCommands, RedownloadKeepsTheOldTaskAndDerivesMediaNamesAgain) {
    DownloadTaskRecord direct = taskWith(DownloadStatus::completed, "renamed-by-user.iso");
    direct.urlString = "https://example.com/original.iso";
    DownloadTaskRecord media = taskWith(DownloadStatus::completed, "Old Title.mp4");
    media.urlString = "https://example.com/watch/clip";
    media.sourceKind = DownloadSourceKind::mediaAdapter;
    media.mediaOptions = MediaDownloadOptions{};
    CommandsHarness h({direct, media});
    const auto again = h.coordinator->redownload(direct.id).record();
    EXPECT_NE(again.id, direct.id);
    EXPECT_EQ(again.fileName, "renamed-by-user.iso");
    // Compares the whole record, so a change to any compared field of the old task would be
    // noticed.
    EXPECT_EQ(h.get(direct.id), direct) << "the old task stays unchanged";
    EXPECT_NE(h.coordinator->redownload(media.id).record().fileName, "Old Title.mp4");
    EXPECT_THROW(h.coordinator->redownload(zanth::ZanthUUID::random()), DownloadError);
    // Two tasks at first and one more for each successful call make 4; the call with an unknown id
    // throws and adds none.
    EXPECT_EQ(h.coordinator->currentTasks().size(), 4u);
}

// Remove takes two choices after the id: delete the partial files, and move the finished file to
// the Trash. Its outcome tells separately whether the task was removed and whether a file reached
// the Trash.
TEST(CoordinatorCommands, RemoveDeletesPartialFilesAndSendsTheFinishedFileToTheTrash) {
    const fs::path folder = test::makeTempDir("remove");
    const fs::path part = folder / "a.part";
    const fs::path finished = folder / "done file.txt";
    test::writeFile(part, "x");
    test::writeFile(part.string() + ".meta.json", "{}");
    test::writeFile(finished, "finished");
    DownloadTaskRecord partial = taskWith(DownloadStatus::paused, "a");
    partial.stagingPartPath = part.string();
    DownloadTaskRecord complete = taskWith(DownloadStatus::completed, "done file.txt");
    complete.finalFilePath = finished.string();
    DownloadTaskRecord gone = taskWith(DownloadStatus::completed, "gone.txt");
    gone.finalFilePath = (folder / "gone.txt").string();  // deleted by the user meanwhile
    CommandsHarness h({partial, complete, gone});
    h.coordinator->appendLog(partial.id, "[HTTP] started");

    using Outcome = DownloadCoordinator::RemoveOutcome;
    // Compares the two flags by hand, so that one expectation covers the whole outcome.
    auto same = [](Outcome a, Outcome b) { return a.removed == b.removed && a.trashedFile == b.trashedFile; };
    EXPECT_TRUE(same(h.coordinator->remove(partial.id, true, false), Outcome{true, false}));
    EXPECT_TRUE(h.coordinator->logs(partial.id).empty());  // a removed task's log goes with it
    EXPECT_TRUE(same(h.coordinator->remove(complete.id, false, true), Outcome{true, true}));
    // A finished file that is already missing does not keep the task in the list: it is removed,
    // and the outcome says that nothing was trashed. An unknown id gives false for both.
    EXPECT_TRUE(same(h.coordinator->remove(gone.id, true, true), Outcome{true, false}));
    EXPECT_TRUE(same(h.coordinator->remove(zanth::ZanthUUID::random(), true, true), Outcome{false, false}));
    EXPECT_TRUE(h.coordinator->currentTasks().empty());
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(part.string() + ".meta.json"));
    EXPECT_FALSE(fs::exists(finished));
    // The freedesktop layout: the file goes to files, and a record of the same name plus
    // ".trashinfo" goes to info. File managers need the pair to show the entry and restore it.
    const fs::path trash = zanth::xdg::dataHome() / "Trash";
    EXPECT_EQ(test::readFile(trash / "files" / "done file.txt"), "finished");
    const std::string info = test::readFile(trash / "info" / "done file.txt.trashinfo");
    EXPECT_NE(info.find("[Trash Info]\nPath="), std::string::npos);
    // The path in the record is percent-encoded, so the space in "done file.txt" becomes %20.
    EXPECT_NE(info.find("done%20file.txt"), std::string::npos);
    EXPECT_NE(info.find("DeletionDate="), std::string::npos);
}

// Moving a finished video to the Trash takes the subtitle files the media tool wrote beside it
// under its name; other files with a like name stay, and a direct download takes only its file.
TEST(CoordinatorCommands, TrashingAVideoTakesItsSubtitleFiles) {
    const fs::path folder = test::makeTempDir("trash-subtitles");
    const fs::path elsewhere = test::makeTempDir("trash-subtitles-elsewhere");
    struct File {
        const char* name;
        bool trashed;
    };
    // Clip.mkv and Clip.description share the name but are not subtitles; "Clip (1).en.vtt" has
    // another stem and so belongs to another download. Doc.en.srt would match by name, but its
    // task is a direct download.
    const File files[] = {
        {"Clip.mp4", true},  {"Clip.en.vtt", true},      {"Clip.tr.srt", true},   {"Clip.en-tr.srt", true},
        {"Clip.mkv", false}, {"Clip (1).en.vtt", false}, {"Other.en.vtt", false}, {"Clip.description", false},
        {"Doc.pdf", true},   {"Doc.en.srt", false},
    };
    for (const File& f : files) test::writeFile(folder / f.name, f.name);
    test::writeFile(elsewhere / "target.vtt", "not the tool's");
    // The link's name fits the subtitle pattern, so its kind alone must keep it in place. Its
    // target lies in another folder to show that nothing is reached through the link.
    fs::create_symlink(elsewhere / "target.vtt", folder / "Clip.de.vtt");

    DownloadTaskRecord video = taskWith(DownloadStatus::completed, "Clip.mp4");
    video.sourceKind = DownloadSourceKind::mediaAdapter;
    video.finalFilePath = (folder / "Clip.mp4").string();
    // The bilingual subtitle file is also named in the record, and has to be moved once like the
    // others without upsetting the outcome.
    video.bilingualSubtitlePath = (folder / "Clip.en-tr.srt").string();
    DownloadTaskRecord document = taskWith(DownloadStatus::completed, "Doc.pdf");
    document.finalFilePath = (folder / "Doc.pdf").string();
    CommandsHarness h({video, document});
    EXPECT_TRUE(h.coordinator->remove(video.id, false, true).trashedFile);
    EXPECT_TRUE(h.coordinator->remove(document.id, false, true).trashedFile);

    const fs::path trash = zanth::xdg::dataHome() / "Trash" / "files";
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        // Checks both sides of the move: a trashed file is gone from the folder and present in the
        // Trash, a kept one the other way round.
        EXPECT_EQ(fs::exists(folder / f.name), !f.trashed);
        EXPECT_EQ(fs::exists(trash / f.name), f.trashed);
    }
    // is_symlink looks at the link itself, while exists would follow it and answer for the target.
    EXPECT_TRUE(fs::is_symlink(folder / "Clip.de.vtt")) << "a link is not the tool's file";
    EXPECT_EQ(test::readFile(elsewhere / "target.vtt"), "not the tool's");
}

// A paused media-tool task removed with its partial files takes the hidden folder the tool left
// its unfinished files in; removed without them, the folder stays.
TEST(CoordinatorCommands, RemovingAMediaTaskTakesItsHiddenFolder) {
    // The same folder is built twice and the partial-files choice alone differs, so that choice
    // decides whether it goes.
    for (const bool deletePartialFiles : {true, false}) {
        SCOPED_TRACE(deletePartialFiles);
        const fs::path base = test::makeTempDir("remove-media");
        DownloadTaskRecord task = taskWith(DownloadStatus::paused, "Clip.mp4");
        task.sourceKind = DownloadSourceKind::mediaAdapter;
        task.baseDestinationDirectory = base.string();
        task.resolvedSubfolder = "Videos";
        const fs::path work = base / "Videos" / MediaAdapterService::workFolderNameFor(task.id.uuidString());
        // A folder within the folder makes the removal recursive; deleting just the top-level
        // files would leave it behind.
        fs::create_directories(work / "frag");
        test::writeFile(work / "Clip.mp4.part", "partial");
        test::writeFile(work / "frag" / "Clip.mp4.part-Frag1", "partial");
        CommandsHarness h({task});
        EXPECT_TRUE(h.coordinator->remove(task.id, deletePartialFiles, false).removed);
        EXPECT_EQ(fs::exists(work), !deletePartialFiles);
        // The Videos folder is shared with finished downloads, so it must stay even when the work
        // folder was the last thing in it.
        EXPECT_TRUE(fs::exists(base / "Videos"));
    }
}

// A limit of 500,000 bytes per second is stored as given, while 0 and -4 leave the task with no
// limit. A negative number must not reach the record.
TEST(CoordinatorCommands, SpeedCapsAndLiveStopWithoutARun) {
    const auto t = taskWith(DownloadStatus::paused);
    CommandsHarness h({t});
    h.coordinator->setTaskSpeedLimit(t.id, 500'000);
    EXPECT_EQ(h.get(t.id).speedLimitBytesPerSec, 500'000);
    h.coordinator->setTaskSpeedLimit(t.id, 0);
    EXPECT_FALSE(h.get(t.id).speedLimitBytesPerSec);
    h.coordinator->setTaskSpeedLimit(t.id, -4);
    EXPECT_FALSE(h.get(t.id).speedLimitBytesPerSec);
    // There is no run to finish, so the call returns false and leaves no line in the log.
    EXPECT_FALSE(h.coordinator->stopAndFinalizeLiveRecording(t.id));
    EXPECT_TRUE(h.coordinator->logs(t.id).empty());
}

// Despite its name, verifyExpectedSHA256 takes digests of other algorithms through a prefix such
// as "md5:". It hashes the finished file, compares, stores the outcome in the task and returns it,
// or returns nothing when there is no file to check.
TEST(CoordinatorCommands, VerifyingAFinishedFileAgainstDigestsOfAnyAlgorithm) {
    const fs::path file = test::makeTempDir("verify") / "file.txt";
    test::writeFile(file, "hello\n");
    const std::string sha256 = zanth::ZanthChecksum::sha256(file);
    DownloadTaskRecord done = taskWith(DownloadStatus::completed);
    done.finalFilePath = file.string();
    const auto missing = taskWith(DownloadStatus::completed, "gone");
    CommandsHarness h({done, missing});

    // The digest of "hello" with its newline, given in capitals. It must match whatever the case
    // of its letters, and the digest reported back is in lower case.
    const auto md5 = h.coordinator->verifyExpectedSHA256("md5:B1946AC92492D2347C6235B4D2611184", done.id);
    ASSERT_TRUE(md5);
    EXPECT_EQ(md5->status, VerificationStatus::verified);
    EXPECT_EQ(md5->expectedAlgorithm, HashAlgorithm::md5);
    // The SHA-256 is worked out even when an MD5 was asked for, so the record holds it in either
    // case.
    EXPECT_EQ(md5->actualSHA256, sha256);
    EXPECT_EQ(md5->actualDigestForExpected, "b1946ac92492d2347c6235b4d2611184");
    EXPECT_EQ(h.get(done.id).checksum, *md5);

    // 64 hexadecimal digits without a prefix are taken as a SHA-256; this one is well formed but
    // wrong, which gives a mismatch and not an error.
    const auto wrong = h.coordinator->verifyExpectedSHA256(std::string(64, 'a'), done.id);
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, VerificationStatus::mismatch);
    EXPECT_EQ(wrong->expectedAlgorithm, HashAlgorithm::sha256);

    // Three characters fit no supported digest length. Either outcome is accepted, but it must not
    // count as verified, and the file's own SHA-256 is still reported.
    const auto odd = h.coordinator->verifyExpectedSHA256("abc", done.id);
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->status == VerificationStatus::mismatch || odd->status == VerificationStatus::computedOnly);
    EXPECT_EQ(odd->actualSHA256, sha256);

    // This task is marked completed but has no final path, so there is nothing to hash; an unknown
    // id gives the same empty answer.
    EXPECT_FALSE(h.coordinator->verifyExpectedSHA256(sha256, missing.id));
    EXPECT_FALSE(h.coordinator->verifyExpectedSHA256(sha256, zanth::ZanthUUID::random()));

    // A check stopped (the application quitting) stores nothing.
    std::stop_source stop;
    // Stop is requested before the call, so the check finds it already set and the result does not
    // depend on timing.
    stop.request_stop();
    // The stored outcome is now the one for "abc". The stopped check uses the matching MD5, so
    // storing it by mistake would change the record and be seen.
    const ChecksumRecord before = h.get(done.id).checksum;
    try {
        h.coordinator->verifyExpectedSHA256("md5:B1946AC92492D2347C6235B4D2611184", done.id, stop.get_token());
        ADD_FAILURE() << "a stopped check gave an outcome";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::cancelled);
    }
    EXPECT_EQ(h.get(done.id).checksum, before);
}

}  // namespace
}  // namespace fetchwell
