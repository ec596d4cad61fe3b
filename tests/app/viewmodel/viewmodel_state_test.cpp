#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/viewmodel/ViewModelHarness.h"
#include "tests/support/RawTcpClient.h"
#include "tests/support/TestHttpServer.h"

namespace fetchwell::test {
namespace {

namespace fs = std::filesystem;

DownloadTaskRecord taskNamed(DownloadStatus status, const std::string& name) {
    return ViewModelHarness::task(status, name, "/tmp");
}

// One HTTP/1.1 request to the loopback bridge; the whole answer. The main thread keeps turning
// meanwhile: a bulk grab is answered once the window has taken its links.
std::string postToBridge(std::uint16_t port, const std::string& path, const std::string& body,
                         const std::optional<std::string>& origin = std::nullopt) {
    const std::string request =
        "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nContent-Type: application/json\r\n" + (origin ? "Origin: " + *origin + "\r\n" : std::string()) +
        "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::future<std::string> answer =
        std::async(std::launch::async, [port, request] { return rawExchange(port, request, 30s); });
    EXPECT_TRUE(pumpUntil([&] { return answer.wait_for(0s) == std::future_status::ready; })) << path;
    return answer.get();
}

zanth::json::Json answerBody(const std::string& answer) {
    const auto headEnd = answer.find("\r\n\r\n");
    if (headEnd == std::string::npos) return {};
    return zanth::json::Json::parse(answer.substr(headEnd + 4), nullptr, false);
}

// --- Construction, start-up, observers -----------------------------------------------------------

TEST(ViewModelStartUp, PublishesDefaultsThenTheCoordinatorsSettingsAndList) {
    FetchwellSettings settings;
    settings.maxConcurrentDownloads = 0;
    settings.defaultSegmentCount = 7;
    settings.notifyOnCompletion = false;
    const auto newest = taskNamed(DownloadStatus::paused, "newest.bin");
    const auto older = taskNamed(DownloadStatus::completed, "older.bin");
    ViewModelHarness::Config config;
    config.settings = settings;
    config.tasks = {newest, older};
    config.waitForStart = false;
    ViewModelHarness h(config);

    // Before the start-up work has run: defaults everywhere.
    EXPECT_EQ(h.vm->settings().defaultSegmentCount, FetchwellSettings{}.defaultSegmentCount);
    EXPECT_TRUE(h.vm->tasks().empty());
    EXPECT_EQ(h.vm->selectedFilter(), FetchSidebarFilter::all());
    EXPECT_FALSE(h.vm->selectedTaskID());
    EXPECT_FALSE(h.vm->toastMessage());
    EXPECT_EQ(h.vm->speedHistoryBytesPerSec(), std::vector<double>(32, 0.0));
    EXPECT_EQ(h.vm->peakSpeedBytesPerSec(), 0);
    EXPECT_FALSE(h.vm->browserBridgeRunning());
    EXPECT_EQ(h.vm->browserBridgePort(), 0);  // the requested port (the harness asks for any)

    ASSERT_TRUE(pumpUntil([&] { return h.vm->isStarted(); }));
    EXPECT_EQ(h.vm->settings().defaultSegmentCount, 7);
    ASSERT_EQ(h.vm->tasks().size(), 2u);
    EXPECT_EQ(h.vm->selectedTaskID(), newest.id);
    EXPECT_TRUE(h.vm->isScheduleTimerRunning());
    EXPECT_FALSE(h.vm->isClipboardWatcherArmed());  // watching is off by default
}

TEST(ViewModelStartUp, ClipboardWatcherIsArmedOnlyWhereAClipboardExists) {
    FetchwellSettings settings;
    settings.maxConcurrentDownloads = 0;
    settings.watchClipboardForURLs = true;
    {
        ViewModelHarness::Config config;
        config.settings = settings;
        ViewModelHarness h(config);
        EXPECT_TRUE(h.vm->isClipboardWatcherArmed());
    }
    {
        ViewModelHarness::Config config;
        config.settings = settings;
        config.customize = [](FetchwellViewModel::Options& options) {
            options.desktop.clipboard = std::make_shared<MemoryClipboard>(false);
        };
        ViewModelHarness h(config);
        EXPECT_FALSE(h.vm->isClipboardWatcherArmed());
    }
}

TEST(ViewModelObservers, SelectionFollowsTheListAndLogsOfRemovedTasksAreDropped) {
    const auto a = taskNamed(DownloadStatus::paused, "a.bin");
    const auto b = taskNamed(DownloadStatus::paused, "b.bin");
    const auto c = taskNamed(DownloadStatus::paused, "c.bin");
    ViewModelHarness::Config config;
    config.tasks = {a, b, c};
    ViewModelHarness h(config);
    ASSERT_EQ(h.vm->selectedTaskID(), a.id);

    h.coordinator->appendLog(a.id, "[HTTP] first");
    h.coordinator->appendLog(b.id, "[HTTP] b one");
    h.coordinator->appendLog(a.id, "[HTTP] second");
    ASSERT_TRUE(pumpUntil([&] { return h.vm->logsForTask(a.id).size() == 2 && h.vm->taskLogs().size() == 2; }));
    EXPECT_EQ(h.vm->logsForTask(a.id), (std::vector<std::string>{"[HTTP] first", "[HTTP] second"}));
    EXPECT_EQ(h.vm->logsForTask(b.id), (std::vector<std::string>{"[HTTP] b one"}));

    // Removing the selected task selects the newest remaining one and forgets its log.
    h.vm->remove(a.id);
    ASSERT_TRUE(pumpUntil([&] { return h.vm->tasks().size() == 2; }));
    EXPECT_EQ(h.vm->selectedTaskID(), b.id);
    EXPECT_FALSE(h.vm->taskLogs().contains(a.id));
    EXPECT_TRUE(h.vm->taskLogs().contains(b.id));

    // A run's last line that comes after its task left is dropped too, at a later change that
    // takes no task away (a task's new record).
    h.coordinator->appendLog(a.id, "[HTTP] late");
    ASSERT_TRUE(pumpUntil([&] { return h.vm->taskLogs().contains(a.id); }));
    h.vm->resume(c.id);
    ASSERT_TRUE(pumpUntil([&] { return !h.vm->taskLogs().contains(a.id); }));
    EXPECT_TRUE(h.vm->taskLogs().contains(b.id));

    // A selection that is still in the list stays.
    h.vm->setSelectedTaskID(c.id);
    h.vm->remove(b.id);
    ASSERT_TRUE(pumpUntil([&] { return h.vm->tasks().size() == 1; }));
    EXPECT_EQ(h.vm->selectedTaskID(), c.id);
    EXPECT_TRUE(h.vm->taskLogs().empty());

    h.vm->remove(c.id);
    ASSERT_TRUE(pumpUntil([&] { return h.vm->tasks().empty(); }));
    EXPECT_FALSE(h.vm->selectedTaskID());
}

// The filter and the search do not choose the new selection: the newest task of the whole list
// does, hidden or not, and none once the list is empty.
TEST(ViewModelObservers, SelectionLostUnderAFilterBecomesTheNewestTaskOfTheWholeList) {
    using Kind = FetchSidebarFilter::Kind;
    const auto done = taskNamed(DownloadStatus::completed, "done.bin");
    const auto held = taskNamed(DownloadStatus::paused, "held.bin");
    const auto failed = taskNamed(DownloadStatus::failed, "failed.bin");
    const auto doneToo = taskNamed(DownloadStatus::completed, "done-too.bin");
    struct Case {
        const char* name;
        FetchSidebarFilter filter;
        std::string search;
        DownloadTaskRecord selected;
        bool clearCompleted;  // else the selected task is removed
        std::optional<zanth::ZanthUUID> expected;
        std::vector<DownloadTaskRecord> tasks;  // newest first
    };
    const std::vector<DownloadTaskRecord> all{done, held, failed, doneToo};
    const std::vector<DownloadTaskRecord> onlyDone{done, doneToo};
    const std::vector<Case> cases{
        {"removed under a filter", FetchSidebarFilter::of(Kind::pausedOrFailed), "", held, false, done.id, all},
        {"removed under a search", FetchSidebarFilter::all(), "done", done, false, held.id, all},
        {"clear completed empties the filter", FetchSidebarFilter::of(Kind::completed), "", done, true, held.id, all},
        {"nothing left in the filter", FetchSidebarFilter::of(Kind::completed), "too", doneToo, false, done.id, all},
        {"clear completed empties the list", FetchSidebarFilter::of(Kind::completed), "", doneToo, true, {}, onlyDone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewModelHarness::Config config;
        config.tasks = c.tasks;
        ViewModelHarness h(config);
        h.vm->setSelectedFilter(c.filter);
        h.vm->setSearchQuery(c.search);
        h.vm->setSelectedTaskID(c.selected.id);
        const std::size_t completed =
            static_cast<std::size_t>(std::count_if(c.tasks.begin(), c.tasks.end(), [](const DownloadTaskRecord& t) {
                return t.status == DownloadStatus::completed;
            }));
        const std::size_t left = c.clearCompleted ? c.tasks.size() - completed : c.tasks.size() - 1;
        if (c.clearCompleted) {
            h.vm->clearCompleted();
        } else {
            h.vm->remove(c.selected.id);
        }
        ASSERT_TRUE(pumpUntil([&] { return h.vm->tasks().size() == left; }));
        EXPECT_EQ(h.vm->selectedTaskID(), c.expected);
        const auto shown = h.vm->selectedTask();
        EXPECT_EQ(shown ? std::optional(shown->id) : std::nullopt, c.expected);
    }
}

TEST(ViewModelObservers, FilterOrSearchThatHidesTheSelectionKeepsIt) {
    using Kind = FetchSidebarFilter::Kind;
    const auto done = taskNamed(DownloadStatus::completed, "done.bin");
    const auto held = taskNamed(DownloadStatus::paused, "held.bin");
    const auto failed = taskNamed(DownloadStatus::failed, "failed.bin");
    const auto doneToo = taskNamed(DownloadStatus::completed, "done-too.bin");
    const auto waiting = taskNamed(DownloadStatus::queued, "waiting.bin");
    const auto waitingToo = taskNamed(DownloadStatus::queued, "waiting-too.bin");
    struct Case {
        const char* name;
        FetchSidebarFilter filter;
        std::string search;
        std::optional<zanth::ZanthUUID> selected;
        // What the inspector shows: the selected task from the whole list, hidden or not.
        std::optional<zanth::ZanthUUID> shown;
        // Then a new task list in which the selected task has this status.
        std::optional<DownloadStatus> selectedBecomes = std::nullopt;
    };
    const std::vector<Case> cases{
        {"filter hides it", FetchSidebarFilter::of(Kind::completed), "", held.id, held.id},
        {"search hides it", FetchSidebarFilter::all(), "too", done.id, done.id},
        {"a search without a match", FetchSidebarFilter::all(), "matches nothing", held.id, held.id},
        {"filter and search hide everything", FetchSidebarFilter::of(Kind::active), "held", held.id, held.id},
        {"an empty queue", FetchSidebarFilter::queue(zanth::ZanthUUID::random()), "", failed.id, failed.id},
        {"filter keeps it", FetchSidebarFilter::of(Kind::completed), "", doneToo.id, doneToo.id},
        {"search keeps it", FetchSidebarFilter::all(), "held", held.id, held.id},
        {"a screen over the list keeps it", FetchSidebarFilter::of(Kind::settings), "", failed.id, failed.id},
        {"no selection shows the first listed task", FetchSidebarFilter::of(Kind::completed), "", std::nullopt,
         done.id},
        {"no selection and nothing listed shows none", FetchSidebarFilter::of(Kind::active), "held", std::nullopt,
         std::nullopt},
        {"Active filter, the selected task completes", FetchSidebarFilter::of(Kind::active), "", waiting.id, waiting.id,
         DownloadStatus::completed},
        {"Active filter, the selected task still runs", FetchSidebarFilter::of(Kind::active), "", waiting.id,
         waiting.id, DownloadStatus::downloading},
        {"Active search, the last listed task completes", FetchSidebarFilter::of(Kind::active), "too", waitingToo.id,
         waitingToo.id, DownloadStatus::completed},
        {"no filter keeps a completed selection", FetchSidebarFilter::all(), "", waiting.id, waiting.id,
         DownloadStatus::completed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewModelHarness::Config config;
        config.tasks = {done, held, failed, doneToo, waiting, waitingToo};
        ViewModelHarness h(config);
        h.vm->setSelectedTaskID(c.selected);
        h.vm->setSelectedFilter(c.filter);
        h.vm->setSearchQuery(c.search);
        if (c.selectedBecomes) {
            auto changed = h.coordinator->currentTasks();
            for (auto& task : changed) {
                if (task.id == c.selected) task.status = *c.selectedBecomes;
            }
            h.showTasks(std::move(changed));
        }
        EXPECT_EQ(h.vm->selectedTaskID(), c.selected);
        const auto shown = h.vm->selectedTask();
        EXPECT_EQ(shown ? std::optional(shown->id) : std::nullopt, c.shown);
        // Clearing the filter and the search shows the same selection again, listed.
        h.vm->setSelectedFilter(FetchSidebarFilter::all());
        h.vm->setSearchQuery("");
        EXPECT_EQ(h.vm->selectedTaskID(), c.selected);
        if (c.selected) {
            EXPECT_EQ(h.vm->selectedTask()->id, *c.selected);
        }
    }
}

TEST(ViewModelObservers, QueuePausedByTheCoordinatorReachesThePublishedSettings) {
    ViewModelHarness h;
    const auto mainQueue = DownloadQueueProfile::mainQueueID();
    h.coordinator->toggleQueuePause(mainQueue);
    ASSERT_TRUE(pumpUntil([&] { return h.vm->settings().queueProfile(mainQueue).isPaused; }));
}

TEST(ViewModelObservers, AnnouncesBeforeEveryAssignmentAlsoOfAnEqualValue) {
    ViewModelHarness h;
    int announcements = 0;
    int changes = 0;
    QObject::connect(h.vm.get(), &FetchwellViewModel::objectWillChange, [&] { ++announcements; });
    QObject::connect(h.vm.get(), &FetchwellViewModel::searchQueryChanged, [&] {
        ++changes;
        EXPECT_EQ(announcements, changes);  // announced first
    });
    h.vm->setSearchQuery("x");
    h.vm->setSearchQuery("x");
    EXPECT_EQ(changes, 2);
}

// --- The bridge -------------------------------------------------------------------------------------

TEST(ViewModelBridge, RealBridgeOnAnyPortCapturesAnEnqueueAndABulkGrab) {
    ViewModelHarness::Config config;
    config.startBridge = true;
    config.bridgePort = 0;
    ViewModelHarness h(config);
    ASSERT_TRUE(pumpUntil([&] { return h.vm->browserBridgeRunning(); }));
    const std::uint16_t port = h.vm->browserBridgePort();
    ASSERT_NE(port, 0);
    EXPECT_FALSE(h.vm->browserBridgeError());

    // Chrome is named only when its extension sent the link.
    struct Sender {
        const char* name;
        std::optional<std::string> origin;
        std::string toast;
    };
    const Sender senders[] = {
        {"the Chrome extension", "chrome-extension://abcdefghijklmnopabcdefghijklmnop",
         "Captured from Chrome: tool-1.0.zip"},
        {"the Chrome extension, in capitals", "CHROME-EXTENSION://ABCDEFGHIJKLMNOP",
         "Captured from Chrome: tool-2.0.zip"},
        {"zanthdl or curl (no Origin)", std::nullopt, "Added to queue: tool-3.0.zip"},
        {"an empty Origin", "", "Added to queue: tool-4.0.zip"},
        {"another browser's extension", "moz-extension://0a1b2c3d-4e5f", "Added to queue: tool-5.0.zip"},
    };
    std::size_t added = 0;
    for (const Sender& sender : senders) {
        SCOPED_TRACE(sender.name);
        const std::string link = "https://example.com/dist/tool-" + std::to_string(++added) + ".0.zip";
        const std::string answer = postToBridge(port, "/api/v1/enqueue", R"({"url":")" + link + R"("})", sender.origin);
        EXPECT_NE(answer.find("200"), std::string::npos) << answer;
        ASSERT_TRUE(h.waitForToast(sender.toast)) << h.vm->toastMessage().value_or("no toast");
        EXPECT_FALSE(h.vm->toastIsError());
        ASSERT_EQ(h.coordinator->currentTasks().size(), added);
        EXPECT_EQ(h.vm->selectedTaskID(), h.coordinator->currentTasks().front().id);
    }

    postToBridge(port, "/api/v1/bulk-grab",
                 R"({"urls":["https://example.com/a.zip","https://example.com/b.zip","https://example.com/c.zip"]})");
    ASSERT_TRUE(h.waitForToast("Grabbed 3 link(s) from Chrome — review & queue!"));
    EXPECT_EQ(h.vm->bulkImportInitialText(),
              "https://example.com/a.zip\nhttps://example.com/b.zip\nhttps://example.com/c.zip");
    EXPECT_TRUE(h.vm->showingBulkImportSheet());
    EXPECT_EQ(h.shell->activations, 1);
}

// A bulk grab is answered once its links outlive a crash: queued and in the state file where no
// sheet shows, else held on disk for the sheet that shows them. Where neither can be written, or
// the disk does not answer in time, the answer says they are not saved, as an enqueue's does.
TEST(ViewModelBridge, ABulkGrabIsAnsweredOnceItsLinksAreKept) {
    const std::vector<std::string> links{"https://example.com/grab-a.zip", "https://example.com/grab-b.zip"};
    const std::string body = R"({"urls":[")" + links[0] + R"(",")" + links[1] + R"("]})";
    struct Case {
        const char* name;
        bool sheetsShown;
        bool writable;                 // the state folder and the held links' folder
        bool heldWriteStalls = false;  // the held links' disk does not answer until let go
    };
    int n = 0;
    const Case cases[] = {
        {"held for the sheet", true, true},
        {"held for the sheet, not writable", true, false},
        {"queued without a sheet", false, true},
        {"queued without a sheet, not writable", false, false},
        {"held for the sheet, the disk does not answer", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewModelHarness::Config config;
        config.startBridge = true;
        config.bridgePort = 0;
        const fs::path held = fs::temp_directory_path() / ("grab-held-" + std::to_string(n++)) / "held-links.txt";
        auto disk = std::make_shared<StoppedDisk>();
        config.customize = [&c, held, disk](FetchwellViewModel::Options& options) {
            options.sheetsShown = c.sheetsShown;
            options.heldLinksFile = held;
            options.heldLinksRetry = 10ms;
            options.heldLinksWriteFile = [disk](const fs::path& path, const std::string& text) {
                disk->write(path, text);
            };
            if (c.heldWriteStalls) options.heldLinksWritePatience = 50ms;
        };
        disk->stop(c.heldWriteStalls);
        ViewModelHarness h(config);
        // Whatever happens below, the disk answers again before the window is closed.
        const std::shared_ptr<void> answersAtEnd(nullptr, [disk](void*) { disk->stop(false); });
        ASSERT_TRUE(pumpUntil([&] { return h.vm->browserBridgeRunning(); }));
        if (!c.writable) {
            fs::remove_all(h.stateFolder);
            writeFile(h.stateFolder, "a file where the state folder was");
            writeFile(held.parent_path(), "a file where the folder was");
        } else {
            fs::create_directories(held.parent_path());
        }

        const std::string grabbed = "Grabbed 2 link(s) from Chrome — review & queue!";
        const bool kept = c.writable && !c.heldWriteStalls;
        const std::string note = kept ? "" : " — not saved to disk";
        // Grabbed twice: the second answer comes from a write of its own, not from the links
        // being held already.
        for (const char* grab : {"first grab", "same links again"}) {
            SCOPED_TRACE(grab);
            const zanth::json::Json reply =
                answerBody(postToBridge(h.vm->browserBridgePort(), "/api/v1/bulk-grab", body));
            EXPECT_EQ(reply["ok"], true);
            EXPECT_EQ(reply["count"], 2);
            EXPECT_EQ(reply["saved"], kept);
            EXPECT_EQ(reply.contains("warning"), !kept) << reply.dump();
            // Links waiting in the sheet run nothing: their warning says where they wait.
            if (!kept) {
                EXPECT_EQ(reply["warning"],
                          c.sheetsShown
                              ? "Fetchwell cannot write its state folder, so these links are not saved to disk: they "
                                "wait in the Bulk URL Link Grabber sheet and are kept in memory only until the state "
                                "folder takes writes again"
                              : "Fetchwell cannot write its state folder, so this download is not saved to disk: it "
                                "runs, but is lost if Fetchwell ends before the folder takes writes again");
            }
            // Read at once: the answer came after the links were kept, not before.
            if (kept && c.sheetsShown) {
                EXPECT_EQ(heldLinksIn(held), links[0] + "\n" + links[1] + "\n");
            } else if (kept) {
                const std::string state = readFile(h.stateFolder / "state.json");
                for (const char* name : {"grab-a.zip", "grab-b.zip"})
                    EXPECT_NE(state.find(name), std::string::npos) << name;
            } else {
                EXPECT_FALSE(fs::is_regular_file(held));
            }
            // The window tells it as its own doors do; without a sheet each link is told.
            if (c.sheetsShown) {
                EXPECT_TRUE(h.waitForToast(grabbed + note));
            }
        }
        EXPECT_EQ(h.vm->showingBulkImportSheet(), c.sheetsShown);
        EXPECT_EQ(h.coordinator->currentTasks().size(), c.sheetsShown ? 0u : 2u) << "kept in memory all the same";

        // A link enqueued from the browser is told with the same note.
        const zanth::json::Json enqueued = answerBody(
            postToBridge(h.vm->browserBridgePort(), "/api/v1/enqueue", R"({"url":"https://example.com/grab-c.zip"})"));
        EXPECT_EQ(enqueued["saved"], c.writable);
        const std::string stateNote = c.writable ? "" : " — not saved to disk";
        EXPECT_TRUE(h.waitForToast("Added to queue: grab-c.zip" + stateNote));
        EXPECT_EQ(h.vm->toastIsError(), !c.writable);

        if (kept) continue;
        if (c.heldWriteStalls) {
            // The window's own commands do not wait for the held links' write.
            h.vm->setQuickURLInput("https://example.com/grab-d.zip");
            h.vm->enqueueQuickURL();
            EXPECT_TRUE(h.waitForToast("Added to queue: grab-d.zip"));
        }
        // Once the folders take writes again, the links told as not saved reach the disk by
        // themselves, as the downloads do.
        if (c.heldWriteStalls) {
            disk->stop(false);
        } else {
            fs::remove(h.stateFolder);
            fs::remove(held.parent_path());
        }
        if (c.sheetsShown) {
            EXPECT_TRUE(pumpUntil([&] { return fs::is_regular_file(held); }));
            EXPECT_EQ(heldLinksIn(held), links[0] + "\n" + links[1] + "\n");
        } else {
            EXPECT_TRUE(pumpUntil([&] {
                if (!fs::is_regular_file(h.stateFolder / "state.json")) return false;
                const std::string state = readFile(h.stateFolder / "state.json");
                return state.find("grab-a.zip") != std::string::npos && state.find("grab-b.zip") != std::string::npos;
            }));
        }
    }
}

TEST(ViewModelBridge, BusyPortIsReportedWithoutBlockingAndEverythingElseWorks) {
    test::HeldLoopbackPort busy;
    busy.listen();
    ViewModelHarness::Config config;
    config.startBridge = true;
    config.bridgePort = busy.port();
    config.waitForStart = false;
    config.customize = [](FetchwellViewModel::Options& options) { options.bridgeRetryInterval = 20ms; };
    ViewModelHarness h(config);
    // The constructor did not wait for the listener: nothing is known yet.
    EXPECT_FALSE(h.vm->browserBridgeError());
    EXPECT_FALSE(h.vm->browserBridgeRunning());

    ASSERT_TRUE(pumpUntil([&] { return h.vm->browserBridgeError().has_value(); }));
    const std::string expected =
        "Browser bridge could not start on 127.0.0.1:" + std::to_string(busy.port()) + ": Address already in use";
    EXPECT_EQ(*h.vm->browserBridgeError(), expected);
    EXPECT_FALSE(h.vm->browserBridgeRunning());
    EXPECT_EQ(h.vm->browserBridgePort(), busy.port());
    EXPECT_FALSE(h.vm->toastMessage());
    const auto logs = h.logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs.front(), expected);

    ASSERT_TRUE(pumpUntil([&] { return h.vm->isStarted(); }));
    h.vm->setQuickURLInput("https://example.com/still-works.iso");
    h.vm->enqueueQuickURL();
    EXPECT_TRUE(h.waitForToast("Added to queue: still-works.iso"));
    // Once the port frees, the bridge comes up on it without a restart; the retries that failed
    // meanwhile were logged once.
    busy.close();
    ASSERT_TRUE(pumpUntil([&] { return h.vm->browserBridgeRunning(); }));
    EXPECT_EQ(h.vm->browserBridgePort(), busy.port());
    EXPECT_FALSE(h.vm->browserBridgeError());
    EXPECT_EQ(h.logs(), std::vector<std::string>{expected});
}

// --- Derived values -------------------------------------------------------------------------------

TEST(ViewModelDerived, FiltersSearchSelectionAndFigures) {
    ViewModelHarness h;
    const zanth::ZanthUUID otherQueue = zanth::ZanthUUID::random();
    auto make = [](DownloadStatus status, std::string name, DownloadSourceKind kind, double speed) {
        DownloadTaskRecord task = ViewModelHarness::task(status, name, "/tmp");
        task.sourceKind = kind;
        task.currentSpeedBytesPerSec = speed;
        return task;
    };
    auto queued = make(DownloadStatus::queued, "Report.PDF", DownloadSourceKind::directHTTP, 500);
    auto downloading = make(DownloadStatus::downloading, "clip.mp4", DownloadSourceKind::directHTTP, 2000);
    auto hls = make(DownloadStatus::downloading, "stream.ts", DownloadSourceKind::hlsStream, 3000);
    hls.queueID = otherQueue;
    auto verifying = make(DownloadStatus::verifying, "v.iso", DownloadSourceKind::directHTTP, 100);
    auto media = make(DownloadStatus::completed, "song.m4a", DownloadSourceKind::mediaAdapter, 0);
    media.mediaTitle = "Hidden Title";
    media.playlistTitle = "";
    auto cancelled = make(DownloadStatus::cancelled, "gone.zip", DownloadSourceKind::directHTTP, 0);
    auto failed = make(DownloadStatus::failed, "broke.zip", DownloadSourceKind::directHTTP, 0);
    failed.resolvedSubfolder = "Archives/Café";
    auto paused = make(DownloadStatus::paused, "later.dmg", DownloadSourceKind::directHTTP, 0);
    h.showTasks({queued, downloading, hls, verifying, media, cancelled, failed, paused});

    EXPECT_EQ(h.vm->activeTasksCount(), 4);
    EXPECT_EQ(h.vm->completedTasksCount(), 1);
    EXPECT_DOUBLE_EQ(h.vm->totalActiveSpeedBytesPerSec(), 5000);  // only downloading tasks count

    using Kind = FetchSidebarFilter::Kind;
    struct Case {
        FetchSidebarFilter filter;
        std::vector<std::string> names;
    };
    const std::vector<std::string> everything{"Report.PDF", "clip.mp4", "stream.ts", "v.iso",
                                              "song.m4a",   "gone.zip", "broke.zip", "later.dmg"};
    const std::vector<Case> cases{
        {FetchSidebarFilter::all(), everything},
        {FetchSidebarFilter::of(Kind::settings), everything},
        {FetchSidebarFilter::of(Kind::smartRules), everything},
        {FetchSidebarFilter::of(Kind::subscriptions), everything},
        {FetchSidebarFilter::of(Kind::active), {"Report.PDF", "clip.mp4", "stream.ts", "v.iso"}},
        {FetchSidebarFilter::of(Kind::completed), {"song.m4a"}},
        {FetchSidebarFilter::of(Kind::media), {"stream.ts", "song.m4a"}},
        {FetchSidebarFilter::of(Kind::playlists), {"song.m4a"}},
        {FetchSidebarFilter::of(Kind::pausedOrFailed), {"gone.zip", "broke.zip", "later.dmg"}},
        {FetchSidebarFilter::queue(otherQueue), {"stream.ts"}},
        {FetchSidebarFilter::queue(zanth::ZanthUUID::random()), {}},
    };
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& task : h.vm->filteredTasks()) out.push_back(task.fileName);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.filter.kind));
        h.vm->setSelectedFilter(c.filter);
        EXPECT_EQ(names(), c.names);
    }

    h.vm->setSelectedFilter(FetchSidebarFilter::all());
    struct Search {
        std::string query;
        std::vector<std::string> names;
    };
    const std::vector<Search> searches{
        {"  PDF \n", {"Report.PDF"}},
        {"   ", everything},
        {"hidden title", {}},             // the media title is not searched
        {"cafe\xCC\x81", {"broke.zip"}},  // decomposed é finds the precomposed subfolder
        {"example.com/files/clip", {"clip.mp4"}},
        {"report pdf", {}},  // inner spaces must occur as typed
    };
    for (const Search& s : searches) {
        SCOPED_TRACE(s.query);
        h.vm->setSearchQuery(s.query);
        EXPECT_EQ(names(), s.names);
    }

    // Without a valid selection the first visible task is selected; an empty list gives none.
    h.vm->setSearchQuery("clip");
    h.vm->setSelectedTaskID(zanth::ZanthUUID::random());
    EXPECT_EQ(h.vm->selectedTask()->id, downloading.id);
    h.vm->setSearchQuery("nothing matches this");
    EXPECT_FALSE(h.vm->selectedTask());
}

TEST(ViewModelDerived, SidebarFilterEqualityAndHash) {
    const auto id = zanth::ZanthUUID::random();
    EXPECT_EQ(FetchSidebarFilter::queue(id), FetchSidebarFilter::queue(id));
    EXPECT_NE(FetchSidebarFilter::queue(id), FetchSidebarFilter::queue(zanth::ZanthUUID::random()));
    EXPECT_NE(FetchSidebarFilter::queue(id), FetchSidebarFilter::all());
    EXPECT_EQ(std::hash<FetchSidebarFilter>{}(FetchSidebarFilter::queue(id)),
              std::hash<FetchSidebarFilter>{}(FetchSidebarFilter::queue(id)));
}

// --- Toasts and language ------------------------------------------------------------------------

TEST(ViewModelToast, EachToastReplacesTheLastAndHidesAfterItsOwnFullTime) {
    ViewModelHarness::Config config;
    config.customize = [](FetchwellViewModel::Options& options) { options.toastDuration = 300ms; };
    ViewModelHarness h(std::move(config));
    h.vm->showToast("first", true);
    EXPECT_EQ(h.toast(), "first");
    EXPECT_TRUE(h.vm->toastIsError());
    pumpFor(150ms);
    h.vm->showToast("second", false);
    const auto shown = std::chrono::steady_clock::now();
    EXPECT_EQ(h.toast(), "second");
    EXPECT_FALSE(h.vm->toastIsError());
    ASSERT_TRUE(pumpUntil([&] { return !h.vm->toastMessage(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - shown,
              280ms);  // the second one's own 300 ms, not the 150 ms left of the first

    h.vm->showToast("bad", true);
    ASSERT_TRUE(pumpUntil([&] { return !h.vm->toastMessage(); }));
    EXPECT_TRUE(h.vm->toastIsError());  // the hide resets only the text
}

TEST(ViewModelToast, ToggleLanguageGoesToTurkishOnlyFromEnglish) {
    ViewModelHarness h;
    struct Case {
        zanth::ZanthLanguage from;
        zanth::ZanthLanguage to;
    };
    for (const Case c : {Case{zanth::ZanthLanguage::de, zanth::ZanthLanguage::en},
                         Case{zanth::ZanthLanguage::en, zanth::ZanthLanguage::tr},
                         Case{zanth::ZanthLanguage::tr, zanth::ZanthLanguage::en}}) {
        h.vm->setLanguage(c.from);
        h.vm->toggleLanguage();
        EXPECT_EQ(h.vm->language(), c.to);
        EXPECT_EQ(zanth::ZanthLanguage::current(), c.to);
    }
    h.vm->setLanguage(zanth::ZanthLanguage::tr);
    EXPECT_EQ(h.vm->t("Removed task.", "Görev kaldırıldı."), "Görev kaldırıldı.");
    h.vm->setLanguage(zanth::ZanthLanguage::en);
}

// --- Resource guards, telemetry, completion, shutdown -----------------------------------------

TEST(ViewModelGuards, SleepInhibitionFollowsActiveTasksAndTheSetting) {
    ViewModelHarness::Config config;
    config.tasks = {taskNamed(DownloadStatus::queued, "waiting.bin")};  // queued counts as active
    ViewModelHarness h(config);
    EXPECT_TRUE(h.vm->isHoldingSleepInhibition());
    EXPECT_EQ(*h.power->held, 1);
    ASSERT_FALSE(h.power->reasons.empty());
    EXPECT_EQ(h.power->reasons.front(), "Fetchwell active file transfer in progress");
    EXPECT_GT(h.dockBadge->updates, 0);

    // Sampling runs while only a queued task waits and records zeros.
    ASSERT_TRUE(h.vm->isTelemetryTimerRunning());
    ASSERT_TRUE(pumpUntil([&] { return h.vm->speedHistoryBytesPerSec().size() >= 34; }));
    EXPECT_EQ(h.vm->speedHistoryBytesPerSec().back(), 0);

    FetchwellSettings settings = h.vm->settings();
    settings.preventSleepWhileDownloading = false;
    h.vm->saveSettings(settings);
    EXPECT_FALSE(h.vm->isHoldingSleepInhibition());  // at once, before the coordinator has it
    EXPECT_EQ(*h.power->held, 0);
    settings.preventSleepWhileDownloading = true;
    h.vm->saveSettings(settings);
    EXPECT_TRUE(h.vm->isHoldingSleepInhibition());

    h.vm->pause(h.vm->tasks().front().id);
    ASSERT_TRUE(pumpUntil([&] { return h.vm->activeTasksCount() == 0; }));
    EXPECT_FALSE(h.vm->isHoldingSleepInhibition());
}

TEST(ViewModelGuards, TelemetryKeepsFortySamplesAndStopsAfterOneClosingZero) {
    ViewModelHarness h;
    auto running = ViewModelHarness::task(DownloadStatus::downloading, "fast.bin", "/tmp");
    running.currentSpeedBytesPerSec = 2'000'000;
    h.showTasks({running});
    ASSERT_TRUE(pumpUntil([&] {
        const auto& history = h.vm->speedHistoryBytesPerSec();
        return history.size() == 40 && history.front() == 2'000'000;
    }));
    EXPECT_EQ(h.vm->peakSpeedBytesPerSec(), 2'000'000);

    running.status = DownloadStatus::completed;
    running.currentSpeedBytesPerSec = 0;
    h.showTasks({running});
    ASSERT_TRUE(pumpUntil([&] { return !h.vm->isTelemetryTimerRunning(); }));
    const auto& history = h.vm->speedHistoryBytesPerSec();
    ASSERT_EQ(history.size(), 40u);
    EXPECT_EQ(history.back(), 0);
    EXPECT_EQ(history[38], 2'000'000);  // exactly one closing zero
    EXPECT_EQ(h.vm->peakSpeedBytesPerSec(), 2'000'000);
}

TEST(ViewModelCompletion, RealDownloadCompletesWithSoundToastAndFlash) {
    TestHttpServer server;
    server.addFile("/files/payload.bin", ServedFile{std::string(300'000, 'x')});
    ViewModelHarness::Config config;
    config.runDownloads = true;
    ViewModelHarness h(config);

    h.vm->setQuickURLInput(server.url("/files/payload.bin"));
    h.vm->enqueueQuickURL();
    ASSERT_TRUE(h.waitForToast("Completed: payload.bin", 20s));
    EXPECT_EQ(h.shell->sounds, 1);
    EXPECT_EQ(h.shell->attentionRequests, 0);
    ASSERT_EQ(h.dockBadge->flashes.size(), 1u);
    EXPECT_TRUE(h.dockBadge->lastFlashEnabled);
    EXPECT_EQ(test::readFile(h.downloads / "payload.bin").size(), 300'000u);
}

TEST(ViewModelCompletion, InactiveApplicationGetsAttentionAndSilencedNotificationsGetNothing) {
    TestHttpServer server;
    server.addFile("/files/one.bin", ServedFile{std::string(1000, 'a')});
    server.addFile("/files/two.bin", ServedFile{std::string(1000, 'b')});
    ViewModelHarness::Config config;
    config.runDownloads = true;
    ViewModelHarness h(config);
    h.shell->active = false;

    h.vm->setQuickURLInput(server.url("/files/one.bin"));
    h.vm->enqueueQuickURL();
    ASSERT_TRUE(pumpUntil([&] { return h.shell->attentionRequests == 1; }, 20s));
    EXPECT_EQ(h.shell->sounds, 1);
    EXPECT_NE(h.toast().rfind("Completed", 0), 0u);

    FetchwellSettings settings = h.vm->settings();
    settings.notifyOnCompletion = false;
    h.vm->saveSettings(settings);
    ASSERT_TRUE(h.settle());
    h.vm->setQuickURLInput(server.url("/files/two.bin"));
    h.vm->enqueueQuickURL();
    ASSERT_TRUE(pumpUntil([&] { return h.vm->completedTasksCount() == 2; }));
    // Every completion the coordinator told is handled on the main thread.
    ASSERT_TRUE(h.settle());
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(h.shell->sounds, 1);
    EXPECT_EQ(h.shell->attentionRequests, 1);
    EXPECT_EQ(h.dockBadge->flashes.size(), 2u);  // the flash does not depend on the notification setting
}

// Under "Skip if File Already Exists" a name already taken is reported as skipped, not as a
// fresh download; a free name under the same policy still downloads and completes as usual.
TEST(ViewModelCompletion, AKeptExistingFileIsReportedAsSkippedWithoutSpeed) {
    TestHttpServer server;
    server.addFile("/files/taken.bin", ServedFile{std::string(300'000, 'n')});
    server.addFile("/files/free.bin", ServedFile{std::string(1000, 'f')});
    ViewModelHarness::Config config;
    config.runDownloads = true;
    FetchwellSettings settings;
    settings.fileConflictPolicy = FileConflictPolicy::skipIfExists;
    const std::filesystem::path folder = makeTempDir("skip-downloads");
    settings.defaultDownloadDirectory = folder.string();
    config.settings = settings;
    ViewModelHarness h(config);
    test::writeFile(folder / "taken.bin", "old");

    h.vm->setQuickURLInput(server.url("/files/taken.bin"));
    h.vm->enqueueQuickURL();
    ASSERT_TRUE(h.waitForToast("Skipped, existing file kept: taken.bin", 20s));
    EXPECT_EQ(h.shell->sounds, 0) << "nothing was fetched";
    EXPECT_EQ(test::readFile(folder / "taken.bin"), "old");
    auto find = [&](const std::string& name) -> std::optional<DownloadTaskRecord> {
        for (const auto& task : h.coordinator->currentTasks()) {
            if (task.fileName == name) return task;
        }
        return std::nullopt;
    };
    const auto kept = find("taken.bin");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, DownloadStatus::completed);
    EXPECT_TRUE(kept->keptExistingFile);
    EXPECT_FALSE(kept->averageSpeedBytesPerSec());
    EXPECT_EQ(DownloadTaskRecord::fromJson(kept->toJson()).keptExistingFile, true) << "kept across a restart";

    h.vm->setQuickURLInput(server.url("/files/free.bin"));
    h.vm->enqueueQuickURL();
    ASSERT_TRUE(h.waitForToast("Completed: free.bin", 20s));
    const auto fetched = find("free.bin");
    ASSERT_TRUE(fetched);
    EXPECT_FALSE(fetched->keptExistingFile);
    EXPECT_FALSE(fetched->toJson().contains("keptExistingFile")) << "only a set mark is written";
}

TEST(ViewModelShutdown, PrepareForTerminationPausesWritesAndRestoresTheDesktop) {
    ViewModelHarness::Config config;
    config.tasks = {taskNamed(DownloadStatus::queued, "q1.bin"), taskNamed(DownloadStatus::queued, "q2.bin")};
    ViewModelHarness h(config);
    ASSERT_TRUE(h.vm->isHoldingSleepInhibition());
    ASSERT_TRUE(h.vm->isTelemetryTimerRunning());

    bool done = false;
    h.vm->prepareForTermination([&] { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    for (const auto& task : h.coordinator->currentTasks()) EXPECT_EQ(task.status, DownloadStatus::paused);
    const auto file = nlohmann::json::parse(test::readFile(h.stateFolder / "state.json"));
    EXPECT_EQ(file["tasks"][0]["status"], "paused");
    EXPECT_EQ(file["tasks"][1]["status"], "paused");
    EXPECT_FALSE(h.vm->isHoldingSleepInhibition());
    EXPECT_EQ(h.dockBadge->restores, 1);
    EXPECT_FALSE(h.vm->isTelemetryTimerRunning());
    EXPECT_FALSE(h.vm->suiteBridge().didPublishLiveTile);
}

// A disk that does not answer holds up neither the window's Pause All nor the commands after it;
// quitting waits for it, so the file holds every task paused before the program goes on to end.
TEST(ViewModelShutdown, OnlyQuittingWaitsForTheStateFile) {
    for (const bool quitting : {false, true}) {
        SCOPED_TRACE(quitting ? "quit" : "Pause All");
        auto disk = std::make_shared<StoppedDisk>();
        const auto first = taskNamed(DownloadStatus::queued, "q1.bin");
        const auto second = taskNamed(DownloadStatus::queued, "q2.bin");
        ViewModelHarness::Config config;
        config.tasks = {first, second};
        config.writeFile = [disk](const fs::path& path, const std::string& text) { disk->write(path, text); };
        ViewModelHarness h(config);
        // Whatever happens below, the disk answers again before the store is closed.
        const std::shared_ptr<void> answersAtEnd(nullptr, [disk](void*) { disk->stop(false); });
        const auto statusOf = [&](const DownloadTaskRecord& task) { return h.coordinator->task(task.id)->status; };
        const auto inFile = [&] {
            std::vector<std::string> statuses;
            const auto file = nlohmann::json::parse(test::readFile(h.stateFolder / "state.json"));
            for (const auto& task : file["tasks"]) statuses.push_back(task["status"]);
            return statuses;
        };
        disk->stop(true);

        if (!quitting) {
            h.vm->pauseAll();
            // The next command is not held behind a write.
            h.vm->resume(second.id);
            EXPECT_TRUE(pumpUntil([&] {
                return statusOf(first) == DownloadStatus::paused && statusOf(second) == DownloadStatus::queued;
            })) << "Pause All waited for the disk";
            disk->stop(false);
            EXPECT_TRUE(pumpUntil([&] {
                return inFile() == std::vector<std::string>{"paused", "queued"};
            })) << "written behind";
            continue;
        }
        std::optional<std::vector<std::string>> inFileAtDone;
        h.vm->prepareForTermination([&] { inFileAtDone = inFile(); });
        ASSERT_TRUE(pumpUntil(
            [&] { return statusOf(first) == DownloadStatus::paused && statusOf(second) == DownloadStatus::paused; }));
        EXPECT_FALSE(inFileAtDone) << "the quit went on before the file held the pause";
        disk->stop(false);
        ASSERT_TRUE(pumpUntil([&] { return inFileAtDone.has_value(); }));
        EXPECT_EQ(*inFileAtDone, (std::vector<std::string>{"paused", "paused"}));
    }
}

TEST(ViewModelShared, SharedInstanceIsBuiltOnceAndReleased) {
    coreApplication();
    const fs::path folder = makeTempDir("shared-state");
    FetchwellViewModel::Options options;
    options.startBridge = false;
    options.inspectMediaTools = [] { return MediaDependencyStatus{}; };
    options.discoverVideoPlayers = [] { return PlayerList{}; };
    FetchwellViewModel::configureShared(options, folder);
    EXPECT_FALSE(FetchwellViewModel::hasShared());
    FetchwellViewModel& first = FetchwellViewModel::shared();
    EXPECT_EQ(&first, &FetchwellViewModel::shared());
    EXPECT_TRUE(pumpUntil([&] { return first.isStarted(); }));
    FetchwellViewModel::releaseShared();
    EXPECT_FALSE(FetchwellViewModel::hasShared());
    EXPECT_TRUE(fs::exists(folder / "state.json"));
}

}  // namespace
}  // namespace fetchwell::test
