#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/FeedMemoryFile.h"
#include "core/http/DownloadResumeMap.h"
#include "core/media/MediaSourceVersion.h"
#include "core/model/PartFileNames.h"
#include "kit/platform/FileIO.h"
#include "tests/support/CompressedBody.h"
#include "tests/support/CoordinatorHarness.h"
#include "tests/support/TestHttpServer.h"

namespace fetchwell {
namespace {

using namespace test;
using Harness = CoordinatorHarness;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Newest first, as feeds list them, or oldest first.
std::string rssWithEpisodes(int first, int last, bool oldestFirst = false) {
    std::string items;
    for (int k = first; k <= last; ++k) {
        const std::string n = std::to_string(oldestFirst ? k : last + first - k);
        items += "<item><title><![CDATA[Episode " + n + "]]></title><guid>ep-" + n +
                 "</guid><enclosure url=\"https://cdn.example.com/ep" + n + ".mp3\" type=\"audio/mpeg\"/></item>";
    }
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Show</title>" + items + "</channel></rss>";
}

DownloadQueueProfile pausedQueue() {
    DownloadQueueProfile queue = DownloadQueueProfile::defaultMainQueue(3);
    queue.id = zanth::ZanthUUID::random();
    queue.name = "Feeds";
    queue.isPaused = true;
    return queue;
}

TEST(CoordinatorAutomation, UnknownQueueOrTaskChangesNothing) {
    Harness h{runConfig()};
    int settingsCalls = 0;
    int listCalls = 0;
    h.coordinator->setSettingsObserver([&](const FetchwellSettings&) { ++settingsCalls; });
    h.coordinator->setObserver([&](const std::vector<DownloadTaskRecord>&) { ++listCalls; });
    const int listCallsBefore = listCalls;
    const auto saves = h.store->writeStats().saves;

    h.coordinator->toggleQueuePause(zanth::ZanthUUID::random());
    h.coordinator->moveTask(zanth::ZanthUUID::random(), DownloadQueueProfile::mainQueueID());
    h.coordinator->applyInstallerSecurityReport(InstallerSecurityReport{}, zanth::ZanthUUID::random());
    EXPECT_FALSE(h.coordinator->inspectInstallerSecurityNow(zanth::ZanthUUID::random()));

    EXPECT_EQ(settingsCalls, 0);
    EXPECT_EQ(listCalls, listCallsBefore);
    EXPECT_EQ(h.store->writeStats().saves, saves);
}

TEST(CoordinatorAutomation, QueuePauseStopsRunsAndResumeLeavesUserPausedTasksAlone) {
    test::TestHttpServer server;
    const std::string body(300'000, 'q');
    for (const char* path : {"/a.bin", "/b.bin", "/c.bin"}) {
        server.addFile(path, {.content = body});
        server.addFault(path, {.shape = {.bytesPerSecond = 100'000}, .times = 0});
    }
    Harness h(runConfig(adapterWithTools(std::nullopt), [](FetchwellSettings& s) {
        s.maxConcurrentDownloads = 2;
        s.queues[0].maxConcurrentDownloads = 1;
    }));
    const auto queueID = DownloadQueueProfile::mainQueueID();
    const auto a = h.coordinator->enqueue(h.request(server.url("/a.bin"))).record();
    const auto b = h.coordinator->enqueue(h.request(server.url("/b.bin"))).record();
    const auto c = h.coordinator->enqueue(h.request(server.url("/c.bin"))).record();
    h.waitFor(a.id, [](const DownloadTaskRecord& t) { return t.downloadedBytes > 0; });
    h.coordinator->pause(c.id);  // the user's own pause
    ASSERT_EQ(h.coordinator->task(c.id)->status, DownloadStatus::paused);

    h.coordinator->toggleQueuePause(queueID);
    EXPECT_EQ(h.coordinator->task(a.id)->status, DownloadStatus::paused);
    EXPECT_EQ(h.coordinator->task(b.id)->status, DownloadStatus::queued);
    EXPECT_FALSE(h.coordinator->isRunning(a.id));
    ASSERT_TRUE(h.coordinator->waitUntilIdle(test::kStatePatience));
    h.coordinator->waitForReports();
    EXPECT_EQ(h.coordinator->task(a.id)->status, DownloadStatus::paused);
    EXPECT_TRUE(h.coordinator->currentSettings().queueProfile(queueID).isPaused);

    server.clearAllFaults();
    h.coordinator->toggleQueuePause(queueID);
    EXPECT_FALSE(h.coordinator->currentSettings().queueProfile(queueID).isPaused);
    EXPECT_EQ(h.waitForStatus(a.id, DownloadStatus::completed).status, DownloadStatus::completed);
    EXPECT_EQ(h.waitForStatus(b.id, DownloadStatus::completed).status, DownloadStatus::completed);
    EXPECT_EQ(h.coordinator->task(c.id)->status, DownloadStatus::paused);
}

// What a queue's pause stopped comes back when the queue resumes, also after restarts and after
// the pause of every task that quitting makes: the queue's waiting task stays the queue's.
TEST(CoordinatorAutomation, QueuePauseMarksSurviveRestarts) {
    for (const bool pauseAllBeforeQuit : {false, true}) {
        SCOPED_TRACE(pauseAllBeforeQuit ? "quit through pause-all" : "plain restart");
        test::TestHttpServer server;
        const std::string body(300'000, 'q');
        for (const char* path : {"/r1.bin", "/r2.bin", "/r3.bin"}) {
            server.addFile(path, {.content = body});
            server.addFault(path, {.shape = {.bytesPerSecond = 100'000}, .times = 0});
        }
        Harness h(runConfig(adapterWithTools(std::nullopt), [](FetchwellSettings& s) {
            s.maxConcurrentDownloads = 3;
            s.queues[0].maxConcurrentDownloads = 2;
        }));
        const auto queueID = DownloadQueueProfile::mainQueueID();
        const auto r1 = h.coordinator->enqueue(h.request(server.url("/r1.bin"))).record();
        const auto r2 = h.coordinator->enqueue(h.request(server.url("/r2.bin"))).record();
        const auto r3 = h.coordinator->enqueue(h.request(server.url("/r3.bin"))).record();
        for (const auto& id : {r1.id, r2.id}) {
            h.waitFor(id, [](const DownloadTaskRecord& t) { return t.downloadedBytes > 0; });
        }
        ASSERT_EQ(h.coordinator->task(r3.id)->status, DownloadStatus::queued);

        h.coordinator->toggleQueuePause(queueID);
        ASSERT_TRUE(h.coordinator->waitUntilIdle(test::kStatePatience));
        for (int quit = 0; quit < 2; ++quit) {
            SCOPED_TRACE(quit);
            if (pauseAllBeforeQuit) h.coordinator->pauseAll();
            h.restart();
            EXPECT_EQ(h.coordinator->task(r1.id)->status, DownloadStatus::paused);
            EXPECT_EQ(h.coordinator->task(r2.id)->status, DownloadStatus::paused);
            // Pause-all pauses the waiting task too, but as the queue's own.
            EXPECT_EQ(h.coordinator->task(r3.id)->status,
                      pauseAllBeforeQuit ? DownloadStatus::paused : DownloadStatus::queued);
            EXPECT_EQ(h.coordinator->task(r3.id)->pausedByQueue, pauseAllBeforeQuit);
        }

        server.clearAllFaults();
        h.coordinator->toggleQueuePause(queueID);
        EXPECT_EQ(h.waitForStatus(r1.id, DownloadStatus::completed).status, DownloadStatus::completed);
        EXPECT_EQ(h.waitForStatus(r2.id, DownloadStatus::completed).status, DownloadStatus::completed);
        EXPECT_FALSE(h.coordinator->task(r1.id)->pausedByQueue);
        EXPECT_EQ(h.waitForStatus(r3.id, DownloadStatus::completed).status, DownloadStatus::completed);
    }
}

TEST(CoordinatorAutomation, MoveTaskNeedsAnExistingQueue) {
    const DownloadQueueProfile feeds = pausedQueue();
    Harness h(runConfig(adapterWithTools(std::nullopt), [&](FetchwellSettings& s) {
        s.queues[0].isPaused = true;
        s.queues.push_back(feeds);
    }));
    const auto t = h.coordinator->enqueue(h.request("https://files.example.com/a.bin")).record();
    EXPECT_FALSE(h.coordinator->moveTask(t.id, zanth::ZanthUUID::random()));
    EXPECT_EQ(h.coordinator->task(t.id)->queueID, DownloadQueueProfile::mainQueueID());
    EXPECT_FALSE(h.coordinator->moveTask(zanth::ZanthUUID::random(), feeds.id));
    EXPECT_TRUE(h.coordinator->moveTask(t.id, feeds.id));
    EXPECT_EQ(h.coordinator->task(t.id)->queueID, feeds.id);
}

// A running transfer moved into a capped queue slows at once; moved back out, its own cap (or
// none) holds again. A task's own cap never lifts its queue's. Its queue's cap edited in
// Settings, or changed by the queue's hours, reaches it at once too.
TEST(CoordinatorAutomation, ARunningTaskTakesItsNewQueuesCapAtOnce) {
    using Peer = DownloadCoordinatorTestPeer;
    DownloadQueueProfile capped = pausedQueue();
    capped.speedLimitBytesPerSec = 1'000'000;
    Harness h(runConfig(adapterWithTools(std::nullopt), [&](FetchwellSettings& s) {
        s.queues[0].isPaused = true;
        s.queues.push_back(capped);
    }));
    const auto t = h.coordinator->enqueue(h.request("https://files.example.com/a.bin")).record();
    Peer::giveRunLimiter(*h.coordinator, t.id, std::nullopt);  // running without a cap
    const auto utc = WallClockCalendar::fixedOffset(std::chrono::seconds(0));
    // Through the Settings window's door, which keeps what the user does not edit there.
    auto editCapped = [&](const std::function<void(DownloadQueueProfile&)>& edit) {
        FetchwellSettings settings = h.coordinator->currentSettings();
        for (auto& queue : settings.queues) {
            if (queue.id == capped.id) edit(queue);
        }
        h.coordinator->updateUserSettings(settings);
    };

    struct Step {
        const char* name;
        std::function<void()> act;
        std::optional<std::int64_t> limit;
    };
    const std::vector<Step> steps{
        {"into the capped queue", [&] { h.coordinator->moveTask(t.id, capped.id); }, 1'000'000},
        {"a larger own cap keeps the queue's", [&] { h.coordinator->setTaskSpeedLimit(t.id, 5'000'000); }, 1'000'000},
        {"a smaller own cap wins", [&] { h.coordinator->setTaskSpeedLimit(t.id, 300'000); }, 300'000},
        {"no own cap: the queue's", [&] { h.coordinator->setTaskSpeedLimit(t.id, std::nullopt); }, 1'000'000},
        {"back to the main queue: none", [&] { h.coordinator->moveTask(t.id, DownloadQueueProfile::mainQueueID()); },
         std::nullopt},
        {"into the capped queue again", [&] { h.coordinator->moveTask(t.id, capped.id); }, 1'000'000},
        {"its cap lowered in Settings", [&] { editCapped([](auto& q) { q.speedLimitBytesPerSec = 400'000; }); },
         400'000},
        {"its cap lifted in Settings", [&] { editCapped([](auto& q) { q.speedLimitBytesPerSec.reset(); }); },
         std::nullopt},
        // Hours of its own, 02:00 to 07:00, running on outside them at 250,000 (the Settings door
        // reads noon).
        {"its hours set in Settings, outside them",
         [&] {
             editCapped([](auto& q) {
                 q.speedLimitBytesPerSec = 400'000;
                 q.schedule = DownloadScheduleConfig::make(true, 2, 0, 7, 0, false, 250'000);
             });
         },
         250'000},
        {"its hours open", [&] { h.coordinator->evaluateScheduleTick(atHour(3), utc); }, 400'000},
        {"its hours close", [&] { h.coordinator->evaluateScheduleTick(atHour(12), utc); }, 250'000},
        {"its queue removed in Settings: the main queue's none",
         [&] {
             FetchwellSettings settings = h.coordinator->currentSettings();
             std::erase_if(settings.queues, [&](const DownloadQueueProfile& q) { return q.id == capped.id; });
             h.coordinator->updateUserSettings(settings);
         },
         std::nullopt},
    };
    for (const Step& step : steps) {
        step.act();
        const auto limit = Peer::runLimit(*h.coordinator, t.id);
        ASSERT_TRUE(limit) << step.name;
        EXPECT_EQ(*limit, step.limit) << step.name;
    }
    EXPECT_EQ(h.coordinator->task(t.id)->queueID, capped.id) << "a removed queue's task keeps its id";
}

class CoordinatorSubscriptions : public ::testing::Test {
protected:
    CoordinatorSubscriptions()
        : feeds(pausedQueue()), h(runConfig(adapterWithTools(std::nullopt), [this](FetchwellSettings& s) {
              s.queues[0].isPaused = true;
              s.queues.push_back(feeds);
          })) {
        server.addFile("/feed.xml", {.content = rssWithEpisodes(1, 3), .contentType = "application/rss+xml"});
    }
    FeedSubscription subscription(const std::string& path, std::vector<std::string> seen = {}) {
        FeedSubscription s;
        s.name = path;
        s.urlString = server.url(path);
        s.kind = SubscriptionSourceKind::rssPodcastFeed;
        s.checkIntervalMinutes = 15;
        s.queueID = feeds.id;
        s.seenEntryIDs = std::move(seen);
        return s;
    }
    void install(std::vector<FeedSubscription> list) {
        FetchwellSettings settings = h.coordinator->currentSettings();
        settings.subscriptions = std::move(list);
        h.coordinator->updateSettings(settings);
    }
    FeedSubscription stored(const zanth::ZanthUUID& id) {
        for (const auto& s : h.coordinator->currentSettings().subscriptions) {
            if (s.id == id) return s;
        }
        ADD_FAILURE() << "subscription gone";
        return {};
    }
    // Serves each answer in turn at `path` to one subscription, with a restart after each check,
    // and expects what each check adds (answer, step, count); then `episodes` addresses, each
    // queued once (an address's query, a token that changes, not counted).
    void checkInTurn(const std::string& path, const std::vector<std::tuple<std::string, std::string, int>>& checks,
                     std::size_t episodes) {
        const auto s = subscription(path);
        install({s});
        for (const auto& [content, step, added] : checks) {
            server.addFile(path, {.content = content, .contentType = "application/rss+xml"});
            EXPECT_EQ(h.coordinator->checkSubscription(s.id).first, added) << step;
            h.restart();
        }
        std::map<std::string, int> queuedTimes;
        for (const auto& task : h.coordinator->currentTasks())
            ++queuedTimes[task.urlString.substr(0, task.urlString.find('?'))];
        EXPECT_EQ(queuedTimes.size(), episodes);
        for (const auto& [url, times] : queuedTimes) EXPECT_EQ(times, 1) << url;
    }
    test::TestHttpServer server;
    DownloadQueueProfile feeds;
    Harness h{runConfig()};
};

TEST_F(CoordinatorSubscriptions, CheckEnqueuesNewItemsOnceAndRecordsThem) {
    const auto s = subscription("/feed.xml");
    install({s});
    int settingsCalls = 0;
    h.coordinator->setSettingsObserver([&](const FetchwellSettings&) { ++settingsCalls; });

    const auto [added, error] = h.coordinator->checkSubscription(s.id);
    EXPECT_EQ(added, 3);
    EXPECT_FALSE(error);
    const auto after = stored(s.id);
    // What it listed is remembered in the subscription's own file.
    EXPECT_TRUE(after.seenEntriesInFile);
    EXPECT_TRUE(fs::exists(h.dir / "state" / ("subscription-" + s.id.uuidString() + ".seen")));
    EXPECT_EQ(after.totalEnqueuedCount, 3);
    EXPECT_TRUE(after.lastCheckedAt);
    EXPECT_EQ(settingsCalls, 1);
    const auto tasks = h.coordinator->currentTasks();
    ASSERT_EQ(tasks.size(), 3u);
    for (const auto& task : tasks) {
        EXPECT_EQ(task.queueID, feeds.id);
        EXPECT_EQ(task.sourceKind, DownloadSourceKind::directHTTP);
        EXPECT_EQ(task.status, DownloadStatus::queued);
    }

    EXPECT_EQ(h.coordinator->checkSubscription(s.id).first, 0);
    EXPECT_EQ(h.coordinator->currentTasks().size(), 3u);
    EXPECT_EQ(h.coordinator->checkSubscription(zanth::ZanthUUID::random()),
              (std::pair<int, std::optional<std::string>>{0, "Subscription not found"}));
}

// A check's episodes and its record of what it took reach the state file in one write: a quit
// or a crash between the two would have the next check queue the same episodes again. The
// store writes as often as it can, so a write between any two of a check's changes shows.
TEST_F(CoordinatorSubscriptions, EveryStateFileHoldsAChecksEpisodesWithItsRecord) {
    std::atomic<int> listed{15};
    server.setHandler("/growing.xml", [&listed](const test::HttpRequest&) {
        return test::HttpResponse::text(200, rssWithEpisodes(1, listed.load()), "application/rss+xml");
    });
    std::mutex writing;
    std::vector<std::string> torn;
    std::int64_t lastWritten = -1;  // the episodes the latest state file holds
    Harness::Config config = runConfig(adapterWithTools(std::nullopt), [this](FetchwellSettings& s) {
        s.queues[0].isPaused = true;
        s.queues.push_back(feeds);
    });
    config.writeInterval = 0ms;
    config.writeFile = [&](const fs::path& path, const std::string& text) {
        const FetchwellState state = DownloadQueueStore::decodeStateFile(text).state;
        const auto episodes = std::count_if(state.tasks.begin(), state.tasks.end(), [](const DownloadTaskRecord& t) {
            return t.urlString.find("cdn.example.com/ep") != std::string::npos;
        });
        std::int64_t recorded = 0;
        for (const FeedSubscription& s : state.settings.subscriptions) recorded += s.totalEnqueuedCount;
        {
            std::lock_guard lock(writing);
            lastWritten = episodes;
            if (episodes != recorded)
                torn.push_back(std::to_string(episodes) + " episodes, " + std::to_string(recorded) + " recorded");
        }
        zanth::writeFileAtomically(path, text, 0600);
    };
    Harness own(std::move(config));
    const auto s = subscription("/growing.xml");
    FetchwellSettings settings = own.coordinator->currentSettings();
    settings.subscriptions = {s};
    own.coordinator->updateSettings(settings);

    int taken = 0;
    for (const int episodes : {15, 22, 30, 31}) {
        listed = episodes;
        EXPECT_EQ(own.coordinator->checkSubscription(s.id).first, episodes - taken) << episodes;
        taken = episodes;
        // Each check reaches a state file, however the writes fall together under load.
        ASSERT_TRUE(own.coordinator->waitUntilStateWritten());
        std::lock_guard lock(writing);
        EXPECT_EQ(lastWritten, episodes);
    }
    own.restart();
    EXPECT_EQ(own.coordinator->checkSubscription(s.id).first, 0);
    EXPECT_EQ(own.coordinator->currentTasks().size(), 31u);
    std::lock_guard lock(writing);
    EXPECT_EQ(torn, std::vector<std::string>{});
}

// A video page's title names its download whole, slash and all.
TEST_F(CoordinatorSubscriptions, AVideoEntryIsNamedAfterItsWholeTitle) {
    server.addFile("/videos.xml",
                   {.content = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Channel</title>"
                               "<item><title>AC/DC: Live 1/2</title><guid>v1</guid>"
                               "<link>https://www.youtube.com/watch?v=abc123def45</link></item></channel></rss>",
                    .contentType = "application/rss+xml"});
    const auto s = subscription("/videos.xml");
    install({s});
    ASSERT_EQ(h.coordinator->checkSubscription(s.id).first, 1);
    const auto tasks = h.coordinator->currentTasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].sourceKind, DownloadSourceKind::mediaAdapter);
    EXPECT_EQ(tasks[0].fileName.rfind("AC_DC_ Live 1_2", 0), 0u) << tasks[0].fileName;
}

TEST_F(CoordinatorSubscriptions, ANewSubscriptionTakesTheNewestFifteenAndCountsTheRestAsSeen) {
    server.addFile("/sixteen.xml", {.content = rssWithEpisodes(1, 16), .contentType = "application/rss+xml"});
    const auto s = subscription("/sixteen.xml");
    install({s});
    EXPECT_EQ(h.coordinator->checkSubscription(s.id).first, 15);
    EXPECT_EQ(stored(s.id).totalEnqueuedCount, 15);
    std::set<std::string> urls;
    for (const auto& task : h.coordinator->currentTasks()) urls.insert(task.urlString);
    EXPECT_EQ(urls.size(), 15u);
    EXPECT_FALSE(urls.contains("https://cdn.example.com/ep1.mp3"));
    EXPECT_TRUE(urls.contains("https://cdn.example.com/ep16.mp3"));
    EXPECT_EQ(h.coordinator->checkSubscription(s.id).first, 0);
}

// An undated feed that adds its episodes at its end: each check takes what was added, across a
// restart and an edit in Settings made from a copy taken before the check.
TEST_F(CoordinatorSubscriptions, AnUndatedFeedAddingAtItsEndYieldsEachNewEpisodeOnce) {
    std::atomic<int> listed{4};
    server.setHandler("/undated.xml", [&listed](const test::HttpRequest&) {
        std::string items;
        for (int i = 1; i <= listed.load(); ++i) {
            const std::string n = std::to_string(i);
            items +=
                "<item><guid>ep-" + n + "</guid><enclosure url=\"https://cdn.example.com/ep" + n + ".mp3\"/></item>";
        }
        return test::HttpResponse::text(
            200, "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel>" + items + "</channel></rss>",
            "application/rss+xml");
    });
    const auto s = subscription("/undated.xml");
    install({s});
    EXPECT_EQ(h.coordinator->checkSubscription(s.id).first, 4);
    const FetchwellSettings editedFromBefore = h.coordinator->currentSettings();
    listed = 6;
    h.restart();
    EXPECT_EQ(h.coordinator->checkSubscription(s.id).first, 2);
    h.coordinator->updateUserSettings(editedFromBefore);
    listed = 7;
    EXPECT_EQ(h.coordinator->checkSubscription(s.id).first, 1);
    h.restart();
    EXPECT_EQ(h.coordinator->checkSubscription(s.id).first, 0);
    std::map<std::string, int> queuedTimes;
    for (const auto& task : h.coordinator->currentTasks()) ++queuedTimes[task.urlString];
    EXPECT_EQ(queuedTimes.size(), 7u);
    for (const auto& [url, times] : queuedTimes) EXPECT_EQ(times, 1) << url;

    // An older record read up to "ep-2" of an undated feed listed newest first: "ep-1", below
    // what was read, stays behind at every later check, also after restarts.
    server.addFile("/twenty.xml", {.content = rssWithEpisodes(1, 20), .contentType = "application/rss+xml"});
    const auto older = subscription("/twenty.xml", {"ep-2"});
    install({older});
    EXPECT_EQ(h.coordinator->checkSubscription(older.id).first, 15);
    h.restart();
    EXPECT_EQ(h.coordinator->checkSubscription(older.id).first, 3);
    h.restart();
    EXPECT_EQ(h.coordinator->checkSubscription(older.id).first, 0);
}

// A long feed: its newest items come first, and an item whose id the capped seen list dropped
// long ago stays read. New items between two checks all come, newest first, none twice.
TEST_F(CoordinatorSubscriptions, ALongFeedIsReadFromItsNewestItemAndNeverAgain) {
    server.addFile("/long.xml", {.content = rssWithEpisodes(1, 10000), .contentType = "application/rss+xml"});
    const auto s = subscription("/long.xml");
    install({s});
    std::map<std::string, int> queuedTimes;
    auto countTasks = [&] {
        queuedTimes.clear();
        for (const auto& task : h.coordinator->currentTasks()) ++queuedTimes[task.urlString];
    };
    auto episode = [](int n) { return "https://cdn.example.com/ep" + std::to_string(n) + ".mp3"; };

    EXPECT_EQ(h.coordinator->checkSubscription(s.id).first, 15);
    countTasks();
    EXPECT_EQ(queuedTimes.count(episode(10000)), 1u);
    EXPECT_EQ(queuedTimes.count(episode(9986)), 1u);
    EXPECT_EQ(queuedTimes.count(episode(1)), 0u);
    // Every entry listed is remembered by four keys of 8 characters each, in the subscription's
    // own file beside the state file; the state file, which every progress save rewrites, holds
    // only the two that name each of the newest entries, for a lost file.
    const fs::path memoryFile = h.dir / "state" / ("subscription-" + s.id.uuidString() + ".seen");
    EXPECT_GT(fs::file_size(memoryFile), 10000u * 4 * 8);
    EXPECT_LT(fs::file_size(memoryFile), 10000u * 4 * 8 + 1024);
    EXPECT_EQ(fs::status(memoryFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_LT(stored(s.id).toJson().dump().size(), 1024u + FeedSubscription::listedEntriesKept * 2 * 8);
    ASSERT_TRUE(h.coordinator->waitUntilStateWritten());
    EXPECT_LT(fs::file_size(h.dir / "state" / "state.json"), 10000u * 8);
    for (int check = 0; check < 3; ++check) EXPECT_EQ(h.coordinator->checkSubscription(s.id).first, 0) << check;

    // 40 new items between two checks: the newest 15, then the next 15, then the last 10.
    server.addFile("/long.xml", {.content = rssWithEpisodes(1, 10040), .contentType = "application/rss+xml"});
    EXPECT_EQ(h.coordinator->checkSubscription(s.id).first, 15);
    countTasks();
    EXPECT_EQ(queuedTimes.count(episode(10040)), 1u);
    EXPECT_EQ(queuedTimes.count(episode(10025)), 0u);
    // Two more arrive meanwhile: the oldest of those still waiting go first, as a listing that
    // slides would drop them first, and the two come with the rest.
    server.addFile("/long.xml", {.content = rssWithEpisodes(1, 10042), .contentType = "application/rss+xml"});
    EXPECT_EQ(h.coordinator->checkSubscription(s.id).first, 15);
    countTasks();
    EXPECT_EQ(queuedTimes.count(episode(10001)), 1u);
    EXPECT_EQ(queuedTimes.count(episode(10016)), 0u);
    EXPECT_EQ(queuedTimes.count(episode(10042)), 0u);
    EXPECT_EQ(h.coordinator->checkSubscription(s.id).first, 12);
    EXPECT_EQ(h.coordinator->checkSubscription(s.id).first, 0);
    EXPECT_EQ(h.coordinator->checkSubscription(s.id).first, 0);

    countTasks();
    EXPECT_EQ(queuedTimes.size(), 57u);
    for (int n = 9986; n <= 10042; ++n) EXPECT_EQ(queuedTimes[episode(n)], 1) << n;
    EXPECT_EQ(stored(s.id).totalEnqueuedCount, 57);
}

// The state folder as a crash can leave it: the state file's text and the memory file's bytes
// (none: no file).
struct FeedStateOnDisk {
    std::string state;
    std::optional<std::string> memory;
    int answer = 0;  // the answer being checked when it was written
    friend bool operator<(const FeedStateOnDisk& a, const FeedStateOnDisk& b) {
        return std::tie(a.state, a.memory, a.answer) < std::tie(b.state, b.memory, b.answer);
    }
};

// A kill at any moment of a row of checks: every state the folder passes through, a state file
// with the memory file of the moment it was written or of the next write (the memory file is
// written between the two), started from and checked on with the answers from then on, takes
// each episode of the row once and loses none.
TEST_F(CoordinatorSubscriptions, AKillAtAnyMomentNeitherRepeatsNorLosesAnEpisode) {
    const std::vector<int> answers{20, 22, 40, 40};
    std::atomic<int> answer{0};
    server.setHandler("/kill.xml", [&](const test::HttpRequest&) {
        return test::HttpResponse::text(200, rssWithEpisodes(1, answers[static_cast<std::size_t>(answer.load())]),
                                        "application/rss+xml");
    });
    const auto s = subscription("/kill.xml");
    const std::string memoryName = "subscription-" + s.id.uuidString() + ".seen";
    std::mutex writing;
    std::vector<FeedStateOnDisk> writes;
    Harness::Config config = runConfig(adapterWithTools(std::nullopt), [this](FetchwellSettings& settings) {
        settings.queues[0].isPaused = true;
        settings.queues.push_back(feeds);
    });
    config.writeInterval = 0ms;
    config.writeFile = [&](const fs::path& path, const std::string& text) {
        zanth::writeFileAtomically(path, text, 0600);
        std::optional<std::string> memory;
        if (fs::exists(path.parent_path() / memoryName))
            memory = zanth::readFileContents(path.parent_path() / memoryName);
        std::lock_guard lock(writing);
        writes.push_back({text, memory, answer.load()});
    };
    Harness own(std::move(config));
    FetchwellSettings settings = own.coordinator->currentSettings();
    settings.subscriptions = {s};
    own.coordinator->updateSettings(settings);
    ASSERT_TRUE(own.coordinator->waitUntilStateWritten());
    {
        // From the state that lists the subscription on.
        std::lock_guard lock(writing);
        writes.erase(writes.begin(), writes.end() - 1);
    }
    for (std::size_t i = 0; i < answers.size(); ++i) {
        answer = static_cast<int>(i);
        own.coordinator->checkSubscription(s.id);
        ASSERT_TRUE(own.coordinator->waitUntilStateWritten());
    }
    auto episodes = [](const std::vector<DownloadTaskRecord>& tasks) {
        std::map<std::string, int> times;
        for (const auto& task : tasks) ++times[task.urlString];
        return times;
    };
    const std::map<std::string, int> whole = episodes(own.coordinator->currentTasks());
    ASSERT_EQ(whole.size(), 35u);  // 6...40

    std::set<FeedStateOnDisk> moments;
    {
        std::lock_guard lock(writing);
        for (std::size_t i = 0; i < writes.size(); ++i) {
            moments.insert(writes[i]);
            if (i + 1 < writes.size()) moments.insert({writes[i].state, writes[i + 1].memory, writes[i].answer});
        }
    }
    Harness::Config plain = runConfig(adapterWithTools(std::nullopt));
    for (const FeedStateOnDisk& moment : moments) {
        Harness after(plain);
        after.coordinator.reset();
        after.store.reset();
        zanth::writeFileAtomically(after.dir / "state" / "state.json", moment.state, 0600);
        if (moment.memory) zanth::writeFileAtomically(after.dir / "state" / memoryName, *moment.memory, 0600);
        after.restart();
        for (std::size_t i = static_cast<std::size_t>(moment.answer); i < answers.size(); ++i) {
            answer = static_cast<int>(i);
            after.coordinator->checkSubscription(s.id);
        }
        EXPECT_EQ(episodes(after.coordinator->currentTasks()), whole)
            << "answer " << moment.answer << (moment.memory ? ", with" : ", without") << " a memory file";
    }
}

// A memory file gone or broken: the next check takes no old episode (only one its date shows
// newer than all that was handled), and the checks after it go on as before. Removing the
// subscription removes its file.
TEST_F(CoordinatorSubscriptions, ALostMemoryFileBringsBackNoOldEpisode) {
    // `ahead`: above them an episode dated far ahead of every check (announced, or its year typed wrong).
    // `stamp`: every episode dated that day of February, the time of the answer.
    // `guids`: none when false, each known by its address and date.
    // `aheadEpisode`: that episode dated far ahead where it is listed.
    auto datedEpisodes = [](int last, bool ahead, int stamp, bool guids, int aheadEpisode) {
        std::string items;
        if (ahead)
            items +=
                "<item><guid>ep-ahead</guid><pubDate>01 Jan 2099 10:00:00 GMT</pubDate>"
                "<enclosure url=\"https://cdn.example.com/ahead.mp3\"/></item>";
        for (int i = last; i >= 1; --i) {
            const std::string n = std::to_string(i);
            const std::string day = (i < 10 ? "0" : "") + n;
            const std::string date = i == aheadEpisode ? "01 Jan 2099"
                                     : stamp > 0       ? "0" + std::to_string(stamp) + " Feb 2025"
                                                       : day + " Jan 2025";
            items += "<item>" + (guids ? "<guid>ep-" + n + "</guid>" : std::string()) + "<pubDate>" + date +
                     " 10:00:00 GMT</pubDate><enclosure url=\"https://cdn.example.com/ep" + n + ".mp3\"/></item>";
        }
        return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Show</title>" + items + "</channel></rss>";
    };
    struct Case {
        std::string name;
        bool dated;
        std::optional<std::string> fileText;       // none: the file is removed; "folder": unreadable for one check
        std::vector<int> added;                    // by the checks of `listings`, the loss before the second
        std::vector<int> listings = {20, 21, 22};  // the newest episode each check lists
        std::size_t lostAt = 1;                    // the check the loss comes before
        int oldestAtLoss = 1;                      // the oldest episode that check lists, undated
        bool ahead = false;                        // every listing has an episode dated ahead of its check
        bool stamped = false;                      // every episode dated the time of the answer
        bool guids = true;
        int aheadEpisode = 0;      // that episode dated far ahead of every check where it is listed
        bool storedAhead = false;  // the record names a date handled years ahead, as earlier builds stored it
        std::string pinned{};      // an entry every listing shows above its episodes
        bool oldestFirst = false;  // undated, listed oldest first
    };
    const std::string trailer =
        "<item><title>Start here</title><guid>trailer</guid><enclosure url=\"https://cdn.example.com/trailer.mp3\"/>";
    const std::vector<Case> cases{
        // The record names the newest entry the last check handled: what is listed above it is new.
        {"undated, file removed", false, std::nullopt, {15, 1, 1}},
        // Every date moved at every answer: only what is listed above the newest handled is new.
        {"dated the time of every answer, file removed",
         true,
         std::nullopt,
         {15, 1, 1, 0},
         {20, 21, 22, 22},
         1,
         1,
         false,
         true},
        {"dated the time of every answer without guids, file removed",
         true,
         std::nullopt,
         {15, 1, 1, 0},
         {20, 21, 22, 22},
         1,
         1,
         false,
         true,
         false},
        {"dated, file removed", true, std::nullopt, {15, 1, 1}},
        {"dated, file cut short", true, std::string("fetchwell-seen 1 60 "), {15, 1, 1}},
        // An episode taken while dated ahead of its check is not taken again once the file is lost.
        {"dated, one ahead of its check, file removed", true, std::nullopt, {15, 0, 1}, {20, 20, 21}, 1, 1, true},
        {"dated, one ahead of its check, file cut short",
         true,
         std::string("fetchwell-seen 1 60 "),
         {15, 0, 1},
         {20, 20, 21},
         1,
         1,
         true},
        // A date ahead of its check does not count as handled: the check after the loss takes
        // the episode dated after what was handled.
        {"dated, one in the list taken while ahead of its check, file removed",
         true,
         std::nullopt,
         {15, 1, 1},
         {20, 21, 22},
         1,
         1,
         false,
         false,
         true,
         15},
        // A read or taken date the state file holds ahead of the check is dropped before it, so
        // the check after the loss takes its new episode.
        {"dated, a date ahead stored before, file removed",
         true,
         std::nullopt,
         {15, 1, 1},
         {20, 21, 22},
         1,
         1,
         false,
         false,
         true,
         0,
         true},
        // A trailer pinned above the episodes, older or undated: the newest entries the record names
        // are it and the newest episode, and what came above the lower of them is new: the trailer
        // on top hides no episode.
        {"dated, a trailer of years before pinned on top, file removed",
         true,
         std::nullopt,
         {15, 1, 1},
         {20, 21, 22},
         1,
         1,
         false,
         false,
         true,
         0,
         false,
         trailer + "<pubDate>01 Jan 2019 10:00:00 GMT</pubDate></item>"},
        {"undated, a trailer pinned on top, file removed",
         false,
         std::nullopt,
         {15, 1, 1},
         {20, 21, 22},
         1,
         1,
         false,
         false,
         true,
         0,
         false,
         trailer + "</item>"},
        // More than one check takes came while the memory was lost, after the order had shown:
        // the 16 above the newest handled are new (the last at the next check), the rest below
        // are not. The lost check keeps the order shown before.
        {"undated, 16 new while the file was removed", false, std::nullopt, {15, 1, 15, 2}, {30, 31, 47, 48}, 2, 18},
        // Lost after the first check, 16 new above the newest handled: before, they read as the
        // archive, and those below were taken again.
        {"undated, 16 new while the file was removed after the first check",
         false,
         std::nullopt,
         {15, 15, 2},
         {30, 46, 47},
         1,
         17},
        // More came than one check takes while the file was lost after the first check: the
        // record names what that check listed, and the rest of them comes at the next check.
        {"undated, 25 new while the file was removed after the first check",
         false,
         std::nullopt,
         {15, 15, 11},
         {30, 55, 56},
         1,
         26},
        {"undated, 20 new in a window of 25 while the file was removed",
         false,
         std::nullopt,
         {15, 15, 6},
         {25, 45, 46},
         1,
         21},
        // Listed oldest first, its window slid by 20 while the file was lost after the first check
        // (which took the first 15 listed): the end the recorded entries left from is the old one,
        // and what came at the other end comes.
        {"undated oldest first, 20 new in a window of 25 while the file was removed",
         false,
         std::nullopt,
         {15, 15, 6, 0},
         {25, 45, 46, 46},
         1,
         21,
         false,
         false,
         true,
         0,
         false,
         "",
         true},
        {"undated oldest first, file removed",
         false,
         std::nullopt,
         {10, 2, 1},
         {10, 12, 13},
         1,
         1,
         false,
         false,
         true,
         0,
         false,
         "",
         true},
        {"undated, a byte changed", false, std::string(), {15, 1, 1}},
        // A long listing's file cut to half: it keeps the newest it held, so nothing between the
        // entries the record names and those the file still holds comes again.
        {"undated, a file of a long listing cut to half", false, std::string("half"), {15, 1, 1}, {200, 201, 202}, 2},
        // What a file that is not whole still holds is kept: the episodes the feed leaves out of
        // the check after the loss do not come back when it lists them again.
        {"undated, a byte changed while the feed lists only its latest",
         false,
         std::string(),
         {15, 1, 1},
         {20, 21, 22},
         1,
         12},
        // Whole, but another subscription's: before, its keys shared nothing with the answer, so
        // the feed read as replacing every entry and gave its newest 15 again.
        {"undated, another subscription's file", false, std::string("another's"), {15, 1, 1}},
        // Entries a check left new (more than 15 came at once) are still taken after the loss.
        {"dated, entries left new before the loss", true, std::nullopt, {15, 15, 5, 0}, {20, 40, 40, 40}, 2},
        // A file that cannot be read for a while is not lost: that check fails and says so, and
        // the next one reads the file whole and takes what came meanwhile.
        {"dated, file unreadable for one check", true, std::string("folder"), {15, 0, 2}},
        {"undated, file unreadable for one check", false, std::string("folder"), {15, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A feed of its own: one followed again takes over what the one removed before listed.
        const auto s = subscription("/lost.xml?" + std::to_string(&c - cases.data()));
        install({s});
        const fs::path memoryFile = h.dir / "state" / ("subscription-" + s.id.uuidString() + ".seen");
        std::optional<std::string> keptAside;
        for (std::size_t i = 0; i < c.listings.size(); ++i) {
            const int listed = c.listings[i];
            const int oldest = i == c.lostAt ? c.oldestAtLoss : 1;
            std::string content = c.dated ? datedEpisodes(listed, c.ahead, c.stamped ? static_cast<int>(i) + 1 : 0,
                                                          c.guids, c.aheadEpisode)
                                          : rssWithEpisodes(oldest, listed, c.oldestFirst);
            content.insert(content.find("<item>"), c.pinned);
            server.addFile("/lost.xml", {.content = content, .contentType = "application/rss+xml"});
            if (i == c.lostAt) {
                h.restart();
                if (!c.fileText) {
                    fs::remove(memoryFile);
                } else if (*c.fileText == "another's") {
                    FeedMemoryFile::write(memoryFile, zanth::ZanthUUID::random(), {1, 2, 3});
                } else if (*c.fileText == "folder") {
                    keptAside = zanth::readFileContents(memoryFile);
                    fs::remove(memoryFile);
                    fs::create_directory(memoryFile);
                } else if (*c.fileText == "half") {
                    const std::string text = zanth::readFileContents(memoryFile);
                    zanth::writeFileAtomically(memoryFile, text.substr(0, text.size() / 2), 0600);
                } else if (c.fileText->empty()) {
                    std::string text = zanth::readFileContents(memoryFile);
                    text[text.size() / 2] = text[text.size() / 2] == 'A' ? 'B' : 'A';
                    zanth::writeFileAtomically(memoryFile, text, 0600);
                } else {
                    zanth::writeFileAtomically(memoryFile, *c.fileText, 0600);
                }
                if (c.storedAhead) {
                    FetchwellSettings settings = h.coordinator->currentSettings();
                    settings.subscriptions[0].takenThroughDate = std::chrono::sys_days{std::chrono::January / 1 / 2099};
                    h.coordinator->updateSettings(settings);
                }
            } else if (keptAside) {
                fs::remove(memoryFile);
                zanth::writeFileAtomically(memoryFile, *keptAside, 0600);
                keptAside.reset();
            }
            const auto [added, error] = h.coordinator->checkSubscription(s.id);
            EXPECT_EQ(added, c.added[i]) << listed;
            const bool fails = i == c.lostAt && c.fileText == "folder";
            EXPECT_EQ(error.has_value(), fails) << error.value_or("");
            if (fails) {
                EXPECT_NE(error.value_or("").find("could not be read"), std::string::npos) << error.value_or("");
                EXPECT_EQ(stored(s.id).lastError, error);
            }
            EXPECT_TRUE(fs::exists(memoryFile)) << listed;
        }
        EXPECT_EQ(h.coordinator->checkSubscription(s.id).first, 0);
        install({});
        EXPECT_FALSE(fs::exists(memoryFile));
    }
}

// A subscription removed and followed again takes only what its feed added since, also across a
// restart, for 30 days; after them, or for another address, it is a new subscription that takes
// the newest 15.
TEST_F(CoordinatorSubscriptions, ASubscriptionFollowedAgainTakesOnlyWhatCameSince) {
    struct Case {
        std::string name;
        std::string address;  // followed again
        std::chrono::hours after;
        int added;
        bool kept;  // the memory is still kept once the second subscription is there
        // A crash before the removal reached the state file: the removed subscription comes back.
        bool removalLost = false;
        // The feed before the removal and after it (none: 20 episodes, then 22), and what its first check takes.
        std::string before{};
        std::string afterwards{};
        int first = 15;
        bool removedWhileChecking = false;  // by the user while the first check fetches the feed
        // Followed again and removed once more in between, a day later, while the feed listed 22:
        // the memory kept last is the one taken over, and the feed then lists 24.
        bool followedBetween = false;
    };
    // Three dated episodes; `renamed`: each under a new guid, title and address, and a fourth.
    const auto datedShow = [](bool renamed) {
        std::string items;
        for (int i = renamed ? 4 : 3; i >= 1; --i) {
            const std::string n = std::to_string(i);
            const std::string name = (renamed ? "moved-" : "ep-") + n;
            items += "<item><title>" + name + "</title><guid>" + name + "</guid><pubDate>0" + n +
                     " Jan 2024 10:00:00 GMT</pubDate><enclosure url=\"https://cdn.example.com/" + name +
                     ".mp3\"/></item>";
        }
        return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Show</title>"
               "<link>https://show.example.com/</link>" +
               items + "</channel></rss>";
    };
    const std::string own = server.url("/kept.xml");
    const std::vector<Case> cases{
        {"the same address the next day", own, std::chrono::hours(24), 2, true},
        {"the address written otherwise", " HTTP" + own.substr(own.find(':')) + "#latest ", std::chrono::hours(24), 2,
         true},
        {"the address with an empty query", own + "?", std::chrono::hours(24), 2, true},
        // "localhost" may name another server than 127.0.0.1 (::1, the hosts file): another address.
        {"the address under another name of its host", server.urlWithHost("localhost", "/kept.xml"),
         std::chrono::hours(24), 15, true},
        {"the same address on the 30th day", own, std::chrono::hours(24 * 30), 2, true},
        {"the same address after 30 days", own, std::chrono::hours(24 * 30 + 1), 15, false},
        {"another address", server.url("/kept.xml?edition=2"), std::chrono::hours(1), 15, true},
        {"the removal lost in a crash", own, std::chrono::hours(1), 2, true, true},
        // Its every entry replaced after the removal: the same feed by its title and link, whose
        // episodes dated as those handled are old.
        {"every entry replaced meanwhile", own, std::chrono::hours(24), 1, true, false, datedShow(false),
         datedShow(true), 3},
        // What that check took is kept with the memory of the address all the same.
        {"removed while its first check runs", own, std::chrono::hours(24), 2, true, false, {}, {}, 15, true},
        {"followed and removed once more between",
         own,
         std::chrono::hours(24),
         2,
         true,
         false,
         {},
         {},
         15,
         false,
         true},
    };
    std::string served;
    std::function<void()> whileFetched;  // once, as the feed is fetched
    server.setHandler("/kept.xml", [&](const test::HttpRequest&) {
        if (const auto hook = std::exchange(whileFetched, nullptr)) hook();
        return test::HttpResponse::text(200, served, "application/rss+xml");
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness::Config config = runConfig(
            adapterWithTools(std::nullopt),
            [this](FetchwellSettings& settings) {
                settings.queues[0].isPaused = true;
                settings.queues.push_back(feeds);
            },
            atHour(12));
        Harness clocked(config);
        const auto follow = [&](const FeedSubscription& subscription) {
            FetchwellSettings settings = clocked.coordinator->currentSettings();
            settings.subscriptions.insert(settings.subscriptions.begin(), subscription);
            clocked.coordinator->updateSettings(settings);
        };
        const auto removeAll = [&] {
            FetchwellSettings settings = clocked.coordinator->currentSettings();
            settings.subscriptions.clear();
            clocked.coordinator->updateSettings(settings);
        };
        const auto keptFiles = [&] {
            int count = 0;
            for (const auto& entry : fs::directory_iterator(clocked.dir / "state"))
                count += entry.path().filename().string().starts_with("subscription-removed-") ? 1 : 0;
            return count;
        };
        served = c.before.empty() ? rssWithEpisodes(1, 20) : c.before;
        const FeedSubscription first = subscription("/kept.xml");
        follow(first);
        if (c.removedWhileChecking) whileFetched = removeAll;
        EXPECT_EQ(clocked.coordinator->checkSubscription(first.id).first, c.first);
        clocked.store->flush();
        const fs::path stateFile = clocked.dir / "state" / "state.json";
        const std::string followed = zanth::readFileContents(stateFile);
        removeAll();
        EXPECT_FALSE(fs::exists(clocked.dir / "state" / ("subscription-" + first.id.uuidString() + ".seen")));
        EXPECT_EQ(keptFiles(), 1);

        if (c.followedBetween) {
            clocked.setClock(atHour(12) + std::chrono::hours(24));
            clocked.restart();
            served = rssWithEpisodes(1, 22);
            const FeedSubscription between = subscription("/kept.xml");
            follow(between);
            EXPECT_EQ(clocked.coordinator->checkSubscription(between.id).first, 2);
            removeAll();
            EXPECT_EQ(keptFiles(), 1);
        }
        clocked.setClock(atHour(12) + c.after + (c.followedBetween ? std::chrono::hours(24) : std::chrono::hours(0)));
        if (c.removalLost) {
            clocked.coordinator.reset();
            zanth::writeFileAtomically(stateFile, followed, 0600);
        }
        clocked.restart();
        served = c.afterwards.empty() ? rssWithEpisodes(1, c.followedBetween ? 24 : 22) : c.afterwards;
        FeedSubscription again = first;
        if (!c.removalLost) {
            again = subscription("/kept.xml");
            again.urlString = c.address;
            follow(again);
        }
        EXPECT_EQ(clocked.coordinator->checkSubscription(again.id).first, c.added);
        EXPECT_EQ(clocked.coordinator->checkSubscription(again.id).first, 0);
        EXPECT_EQ(keptFiles(), c.kept ? 1 : 0);
        // Kept no longer than the bound, from the next start on.
        clocked.setClock(atHour(12) + c.after + FeedMemoryFile::keptAfterRemoval + std::chrono::hours(25));
        clocked.restart();
        EXPECT_EQ(keptFiles(), 0);
    }
}

// Without dates, in the order given; without a guid prefix no guids, with a token a new query
// on every address; the files at `host`.
std::string undatedFeed(const std::vector<int>& numbers, const std::string& guidPrefix = "ep-",
                        const std::string& token = "", const std::string& host = "https://cdn.example.com/") {
    std::string items;
    for (int n : numbers) {
        const std::string i = std::to_string(n);
        const std::string guid = guidPrefix.empty() ? "" : "<guid>" + guidPrefix + i + "</guid>";
        const std::string query = token.empty() ? "" : "?tok=" + token + i;
        items += "<item><title>Episode " + i + "</title>" + guid + "<enclosure url=\"" + host + "ep" + i + ".mp3" +
                 query + "\"/></item>";
    }
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel>" + items + "</channel></rss>";
}

// An undated feed through the coordinator's checks, with restarts between them: its newest
// episode taken down, then every guid rewritten, then no guids and a new token in every
// address at every answer. Each new episode comes once and no old one comes back.
TEST_F(CoordinatorSubscriptions, AnUndatedFeedChangingUnderItsEpisodesYieldsEachNewOneOnce) {
    // Newest first, episode 10 taken down once episode 11 is out.
    auto upTo = [](int newest) {
        std::vector<int> numbers;
        for (int n = newest; n >= 1; --n) {
            if (n != 10 || newest == 10) numbers.push_back(n);
        }
        return numbers;
    };
    const std::vector<std::tuple<std::string, std::string, int>> checks{
        {undatedFeed(upTo(10), "ep-", ""), "first check", 10},
        {undatedFeed(upTo(9), "ep-", ""), "the newest taken down", 0},
        {undatedFeed(upTo(11), "ep-", ""), "a new one after it", 1},
        {undatedFeed(upTo(12), "new-", ""), "every guid rewritten, one new", 1},
        {undatedFeed(upTo(12), "new-", ""), "the same again", 0},
        {undatedFeed(upTo(12), "", "a"), "no guids, a token in every address", 0},
        {undatedFeed(upTo(13), "", "b"), "a new token, one new", 1},
        {undatedFeed(upTo(13), "", "c"), "another token", 0},
    };
    checkInTurn("/changing.xml", checks, 13);
}

// An undated archive of 300 moved to another host, every guid and file new, each title kept (with
// guids and without): the titles name the episodes taken or seen, so none comes again and each
// new one before and after the move comes once.
TEST_F(CoordinatorSubscriptions, AnUndatedFeedMovedToAnotherHostBringsNothingBack) {
    auto down = [](int newest) {
        std::vector<int> numbers;
        for (int n = newest; n >= 1; --n) numbers.push_back(n);
        return numbers;
    };
    std::size_t episodes = 0;
    for (const std::string guids : {"tag:newhost:", ""}) {
        SCOPED_TRACE(guids.empty() ? "without guids" : "new guids");
        // Each round's files apart from the other's.
        const std::string round = guids.empty() ? "b/" : "a/";
        const std::string oldHost = "https://cdn.example.com/" + round;
        const std::string newHost = "https://media.example.net/shows/" + round;
        const std::vector<std::tuple<std::string, std::string, int>> checks{
            {undatedFeed(down(300), "ep-", "", oldHost), "first check", 15},
            {undatedFeed(down(301), "ep-", "", oldHost), "a new one", 1},
            {undatedFeed(down(302), guids, "", newHost), "moved, one new", 1},
            {undatedFeed(down(302), guids, "", newHost), "the same again", 0},
            {undatedFeed(down(303), guids, "", newHost), "another new one", 1},
        };
        episodes += 18;
        checkInTurn("/moved-" + round.substr(0, 1) + ".xml", checks, episodes);
    }
}

// An undated feed listed oldest first, with restarts between checks: 590 older episodes show at
// its start before its order is known (the first 15 taken: they look like new ones at the top of
// a feed listed newest first, the rest stays old once the next new one at the end shows the
// order); later five more old ones at its start (taken as such), and the new ones at its end
// still come. Each comes once.
TEST_F(CoordinatorSubscriptions, AnUndatedFeedGrowingAtItsStartStillYieldsTheEpisodesAtItsEnd) {
    auto upFrom = [](int oldest, int newest) {
        std::vector<int> numbers;
        for (int n = oldest; n <= newest; ++n) numbers.push_back(n);
        return numbers;
    };
    const std::vector<std::tuple<std::string, std::string, int>> checks{
        {undatedFeed(upFrom(591, 600)), "first check", 10},
        {undatedFeed(upFrom(1, 600)), "590 older ones at the start", 15},
        {undatedFeed(upFrom(1, 601)), "a new one at the end", 1},
        {undatedFeed(upFrom(-4, 601)), "five older ones at the start", 5},
        {undatedFeed(upFrom(-4, 602)), "a new one at the end", 1},
        {undatedFeed(upFrom(-4, 603)), "another", 1},
        {undatedFeed(upFrom(-4, 603)), "the same again", 0},
    };
    checkInTurn("/oldest-first.xml", checks, 33);
}

// A feed past the read cap: the check takes what it could read and says why newer entries at
// its end cannot come; a check of a feed back under the cap clears that.
TEST_F(CoordinatorSubscriptions, AFeedTooLongToReadSaysSoInItsLastError) {
    std::string items;
    for (int i = 1; i <= 450; ++i) {
        const std::string n = std::to_string(i);
        items += "<item><description>" + std::string(20000, 'n') + "</description><guid>ep-" + n +
                 "</guid><enclosure url=\"https://cdn.example.com/ep" + n + ".mp3\"/></item>";
    }
    server.addFile("/huge.xml",
                   {.content = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel>" + items + "</channel></rss>",
                    .contentType = "application/rss+xml"});
    const auto s = subscription("/huge.xml");
    install({s});
    const auto [added, error] = h.coordinator->checkSubscription(s.id);
    EXPECT_EQ(added, 15);
    EXPECT_FALSE(error);
    const auto after = stored(s.id).lastError;
    ASSERT_TRUE(after);
    EXPECT_NE(after->find("8 MB"), std::string::npos) << *after;
    server.addFile("/huge.xml", {.content = rssWithEpisodes(1, 3), .contentType = "application/rss+xml"});
    h.coordinator->checkSubscription(s.id);
    EXPECT_FALSE(stored(s.id).lastError);
}

TEST_F(CoordinatorSubscriptions, TicksAFewSecondsEarlyOrLateKeepTheInterval) {
    // Ticks every 300 s, each a little early or late, for an hour; a check takes a few seconds.
    server.addFile("/five.xml", {.content = rssWithEpisodes(1, 1), .contentType = "application/rss+xml"});
    server.addFile("/fifteen.xml", {.content = rssWithEpisodes(1, 1), .contentType = "application/rss+xml"});
    auto five = subscription("/five.xml");
    five.checkIntervalMinutes = 5;
    auto fifteen = subscription("/fifteen.xml");
    fifteen.checkIntervalMinutes = 15;
    install({five, fifteen});
    const auto start = h.instantAt(12);
    const std::chrono::seconds jitter[] = {-3s, 2s, -1s, 4s};
    for (int tick = 0; tick < 12; ++tick) {
        h.coordinator->checkDueSubscriptions(start + tick * 300s + jitter[tick % 4]);
    }
    EXPECT_EQ(server.requestsFor("/five.xml").size(), 12u);
    EXPECT_EQ(server.requestsFor("/fifteen.xml").size(), 4u);
    // Recorded as the tick that began the check.
    EXPECT_EQ(stored(five.id).lastCheckedAt, start + 11 * 300s + jitter[3]);
    // A tick a minute early is not taken for the next one.
    h.coordinator->checkDueSubscriptions(start + 12 * 300s - 60s);
    EXPECT_EQ(server.requestsFor("/five.xml").size(), 12u);
}

// A record's earlier seen ids, listed or not, stay seen once its memory holds them.
TEST_F(CoordinatorSubscriptions, ARecordsEarlierSeenIDsStaySeen) {
    std::vector<std::string> seen;
    for (int i = 1; i <= 599; ++i) seen.push_back("old-" + std::to_string(i));
    seen.push_back("ep-1");
    auto s = subscription("/feed.xml", seen);
    install({s});
    EXPECT_EQ(h.coordinator->checkSubscription(s.id).first, 2);
    EXPECT_TRUE(stored(s.id).seenEntryIDs.empty());
    h.restart();
    const std::string old =
        "<item><guid>old-7</guid><enclosure url=\"https://cdn.example.com/moved/old7.mp3\"/></item>";
    std::string feed = rssWithEpisodes(1, 4);
    feed.insert(feed.find("</channel>"), old);
    server.addFile("/feed.xml", {.content = feed, .contentType = "application/rss+xml"});
    EXPECT_EQ(h.coordinator->checkSubscription(s.id).first, 1);
    EXPECT_EQ(h.coordinator->currentTasks().size(), 3u);
}

// A feed that lists no entry yet (a new show, or one emptied for a while) is a check with nothing
// new: no error, and what the subscription remembers stays, so its first episodes all come and
// the ones it handled before never come again. Each check queues its episodes as the feed lists them.
TEST_F(CoordinatorSubscriptions, AFeedWithNoEntriesYetIsACheckWithNothingNew) {
    const std::string empty =
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Show</title></channel></rss>";
    auto s = subscription("/new-show.xml");
    s.lastError = "The answer was not a feed.";
    install({s});
    struct Step {
        std::string feed;
        std::vector<std::string> queued;  // new tasks' files, in the order queued
    };
    const std::vector<Step> steps{
        {empty, {}},
        {rssWithEpisodes(1, 2), {"ep2.mp3", "ep1.mp3"}},
        {empty, {}},
        {rssWithEpisodes(1, 3), {"ep3.mp3"}},
        {rssWithEpisodes(1, 6), {"ep6.mp3", "ep5.mp3", "ep4.mp3"}},
    };
    std::size_t known = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.feed.size() == empty.size() ? "empty" : std::to_string(step.queued.size()) + " new");
        server.addFile("/new-show.xml", {.content = step.feed, .contentType = "application/rss+xml"});
        const FeedSubscription before = stored(s.id);
        EXPECT_EQ(h.coordinator->checkSubscription(s.id),
                  (std::pair<int, std::optional<std::string>>{static_cast<int>(step.queued.size()), {}}));
        FeedSubscription after = stored(s.id);
        EXPECT_FALSE(after.lastError);
        EXPECT_TRUE(after.lastCheckedAt);
        if (step.queued.empty() && known > 0) {
            after.lastCheckedAt = before.lastCheckedAt;
            EXPECT_EQ(after, before) << "an empty answer changes nothing remembered";
        }
        // The coordinator lists its tasks newest first.
        const auto tasks = h.coordinator->currentTasks();
        ASSERT_EQ(tasks.size(), known + step.queued.size());
        std::vector<std::string> queued;
        for (std::size_t i = step.queued.size(); i-- > 0;) queued.push_back(tasks[i].fileName);
        EXPECT_EQ(queued, step.queued);
        known = tasks.size();
    }
}

// A check that cannot read the feed: its last error says why, in the language in use, and
// nothing it stored changes.
TEST_F(CoordinatorSubscriptions, FailedChecksRecordWhyAndKeepWhatWasSeen) {
    server.addFile("/sign-in.xml", {.content = "<!DOCTYPE html><html><body><form><input name=\"user\"></form></body>"
                                               "</html>",
                                    .contentType = "text/html"});
    server.addFile("/garbage.xml", {.content = "just some words, no markup", .contentType = "application/rss+xml"});
    // Items, but none with an http(s) address to fetch.
    server.addFile("/unusable.xml",
                   {.content = "<rss version=\"2.0\"><channel><title>Show</title><item><guid>a</guid>"
                               "<enclosure url=\"ftp://cdn.example.com/a.mp3\"/></item><item><guid>b</guid></item>"
                               "</channel></rss>",
                    .contentType = "application/rss+xml"});
    server.addFile("/unreadable.xml", {.content = "<?xml version=\"1.0\" encoding=\"x-mystery\"?><rss><channel/></rss>",
                                       .contentType = "application/rss+xml"});
    server.addFile(
        "/broken-text.xml",
        {.content = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss><channel><item><title>Caf\xFF</title>"
                    "<guid>x</guid><enclosure url=\"https://cdn.example.com/x.mp3\"/></item></channel></rss>",
         .contentType = "application/rss+xml"});
    const std::vector<std::tuple<std::string, zanth::ZanthLanguage, std::string>> cases{
        {"/missing.xml", zanth::ZanthLanguage::en, "404"},
        {"/sign-in.xml", zanth::ZanthLanguage::en, "The answer was not a feed."},
        {"/sign-in.xml", zanth::ZanthLanguage::tr, "Yanıt bir besleme değildi."},
        {"/garbage.xml", zanth::ZanthLanguage::en, "The answer was not a feed."},
        {"/unusable.xml", zanth::ZanthLanguage::en, "The feed listed no entry that can be read."},
        {"/unusable.xml", zanth::ZanthLanguage::tr, "Besleme okunabilecek hiçbir öge listelemedi."},
        {"/unreadable.xml", zanth::ZanthLanguage::en, "cannot be read (x-mystery)"},
        {"/unreadable.xml", zanth::ZanthLanguage::tr, "okunamayan bir kodlamayla yazılmış (x-mystery)"},
        {"/broken-text.xml", zanth::ZanthLanguage::en, "The feed's text is not valid in its encoding (UTF-8)."},
        {"/broken-text.xml", zanth::ZanthLanguage::tr, "Beslemenin metni kendi kodlamasında (UTF-8) geçerli değil."},
    };
    const zanth::ZanthLanguage before = zanth::ZanthLanguage::current();
    for (const auto& [path, language, says] : cases) {
        SCOPED_TRACE(path);
        zanth::ZanthLanguage::setCurrent(language);
        auto s = subscription(path, {"ep-9"});
        s.readThroughEntryID = "ep-9";
        s.totalEnqueuedCount = 4;
        install({s});
        const auto [added, error] = h.coordinator->checkSubscription(s.id);
        EXPECT_EQ(added, 0);
        ASSERT_TRUE(error);
        EXPECT_NE(error->find(says), std::string::npos) << *error;
        FeedSubscription after = stored(s.id);
        EXPECT_EQ(after.lastError, error);
        EXPECT_TRUE(after.lastCheckedAt);
        after.lastError.reset();
        after.lastCheckedAt.reset();
        EXPECT_EQ(after, s);
    }
    // A new subscription's first answer stops at a fault: the entries read before it are the
    // answer, and the last error says where and what the fault is.
    const std::string whole = rssWithEpisodes(1, 20);
    server.addFile("/cut.xml", {.content = whole.substr(0, whole.find("<item>", whole.find("ep15.mp3"))) +
                                           "<item><guid>broken</gu></item></channel></rss>",
                                .contentType = "application/rss+xml"});
    for (const auto& [language, says] :
         {std::pair{zanth::ZanthLanguage::en, "The feed could not be read to its end (line 1: mismatched tag)."},
          std::pair{zanth::ZanthLanguage::tr, "Besleme sonuna kadar okunamadı (line 1: mismatched tag)."}}) {
        zanth::ZanthLanguage::setCurrent(language);
        // A feed of its own: one followed again takes over what the one removed before listed.
        const auto s = subscription(language == zanth::ZanthLanguage::en ? "/cut.xml?en" : "/cut.xml?tr");
        install({s});
        EXPECT_EQ(h.coordinator->checkSubscription(s.id), (std::pair<int, std::optional<std::string>>{6, {}}));
        EXPECT_EQ(stored(s.id).lastError, says);
        EXPECT_EQ(h.coordinator->checkSubscription(s.id), (std::pair<int, std::optional<std::string>>{0, {}}));
    }
    // An established one takes what the answer shows to be new, and still says the answer stopped.
    zanth::ZanthLanguage::setCurrent(zanth::ZanthLanguage::en);
    auto established = subscription("/cut.xml", {"ep-18"});
    established.readThroughEntryID = "ep-18";
    install({established});
    EXPECT_EQ(h.coordinator->checkSubscription(established.id), (std::pair<int, std::optional<std::string>>{2, {}}));
    EXPECT_EQ(stored(established.id).lastError, "The feed could not be read to its end (line 1: mismatched tag).");
    zanth::ZanthLanguage::setCurrent(before);
}

// Feeds answered compressed without being asked, listing their episodes by relative address,
// or written with prefixed Atom elements: each check takes the episode.
TEST_F(CoordinatorSubscriptions, CompressedRelativeAndPrefixedFeedsGiveTheirEpisodes) {
    const std::string episode = "<guid>ep</guid><title>Ep</title><enclosure url=\"https://cdn.example.com/ep.mp3\"/>";
    const std::vector<std::tuple<std::string, ServedFile, std::string>> cases{
        {"/gzip.xml",
         {.content = test::compressedBody("<rss><channel><item>" + episode + "</item></channel></rss>",
                                          test::ContentCoding::gzip),
          .contentType = "application/rss+xml",
          .extraHeaders = {{"Content-Encoding", "gzip"}}},
         "https://cdn.example.com/ep.mp3"},
        {"/shows/relative.xml",
         {.content = "<rss><channel><item><guid>r</guid><enclosure url=\"r.mp3\"/></item></channel></rss>",
          .contentType = "application/rss+xml"},
         server.url("/shows/r.mp3")},
        {"/atom.xml",
         {.content = "<atom:feed xmlns:atom=\"http://www.w3.org/2005/Atom\"><atom:entry><atom:id>a</atom:id>"
                     "<atom:link rel=\"enclosure\" href=\"https://cdn.example.com/a.mp3\"/></atom:entry></atom:feed>",
          .contentType = "application/atom+xml"},
         "https://cdn.example.com/a.mp3"},
    };
    for (const auto& [path, file, url] : cases) {
        SCOPED_TRACE(path);
        server.addFile(path, file);
        const auto s = subscription(path);
        install({s});
        const auto [added, error] = h.coordinator->checkSubscription(s.id);
        EXPECT_EQ(added, 1);
        EXPECT_FALSE(error) << error.value_or("");
        EXPECT_FALSE(stored(s.id).lastError);
        const auto tasks = h.coordinator->currentTasks();
        EXPECT_TRUE(
            std::any_of(tasks.begin(), tasks.end(), [&url = url](const auto& task) { return task.urlString == url; }));
    }
}

TEST_F(CoordinatorSubscriptions, AnInvalidCustomProxyFailsTheCheckBeforeTheFeedIsFetched) {
    const auto s = subscription("/feed.xml");
    install({s});
    FetchwellSettings settings = h.coordinator->currentSettings();
    settings.proxy = {.mode = NetworkProxyMode::custom, .customURLString = "ftp://fetch:hunter2@127.0.0.1:1080"};
    h.coordinator->updateSettings(settings);

    const auto [added, error] = h.coordinator->checkSubscription(s.id);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(
        error,
        "The custom proxy \u201Cftp://fetch:\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022@127.0.0.1:1080\u201D "
        "is not a valid proxy address. Fix it in Settings or choose Direct.");
    EXPECT_EQ(stored(s.id).lastError, error);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(h.coordinator->currentTasks().empty());
}

TEST_F(CoordinatorSubscriptions, DueChecksFollowIntervalEnabledFlagAndNightWindow) {
    const auto noon = h.instantAt(12);
    struct Case {
        const char* path;
        bool enabled;
        std::optional<std::chrono::seconds> checkedAgo;
        bool nightOnly;
        bool expectChecked;
    };
    const std::vector<Case> cases = {
        {"/never.xml", true, std::nullopt, false, true},
        {"/disabled.xml", false, std::nullopt, false, false},
        {"/recent.xml", true, std::chrono::seconds(880), false, false},
        {"/due-at-next-seconds.xml", true, std::chrono::seconds(890), false, true},
        {"/due.xml", true, std::chrono::seconds(900), false, true},
        {"/night.xml", true, std::nullopt, true, false},
    };
    std::vector<FeedSubscription> list;
    for (const auto& c : cases) {
        server.addFile(c.path, {.content = rssWithEpisodes(1, 1), .contentType = "application/rss+xml"});
        auto s = subscription(c.path);
        s.isEnabled = c.enabled;
        s.onlyDuringNightWindow = c.nightOnly;
        if (c.checkedAgo) s.lastCheckedAt = noon - *c.checkedAgo;
        list.push_back(s);
    }
    install(list);
    FetchwellSettings settings = h.coordinator->currentSettings();
    settings.schedule = DownloadScheduleConfig::make(true, 1, 0, 7, 0, false, std::nullopt);
    h.coordinator->updateSettings(settings);

    h.coordinator->checkDueSubscriptions(noon);
    for (const auto& c : cases) {
        EXPECT_EQ(server.requestsFor(c.path).empty(), !c.expectChecked) << c.path;
    }

    // With the global schedule off the night-only subscription is checked at any hour.
    settings.schedule.isEnabled = false;
    h.coordinator->updateSettings(settings);
    server.clearLog();
    h.coordinator->checkDueSubscriptions(noon);
    EXPECT_FALSE(server.requestsFor("/night.xml").empty());
}

TEST(CoordinatorAutomation, OrphanScanSparesPartFilesTasksStillNeed) {
    Harness h(runConfig(adapterWithTools(std::nullopt), [](FetchwellSettings& s) { s.queues[0].isPaused = true; }));
    const auto task = h.coordinator->enqueue(h.request("https://files.example.com/kept.bin")).record();
    const fs::path kept = h.downloads / ("." + task.id.uuidString() + ".fetchwell.part");
    const fs::path orphan = h.downloads / ".00000000-0000-4000-8000-0000000000D1.fetchwell.part";
    test::writeFile(kept, "keep");
    test::writeFile(orphan, "orphan!");
    // Downloads of the user's own whose names only look like ours.
    for (const char* mine : {"rep.fetchwell.part", "Rep.FETCHWELL.PART.meta.json", "report.fetchwell.part"}) {
        test::writeFile(h.downloads / mine, "mine");
    }
    // A task saved straight into a home folder makes the scan walk it: the user's own partial
    // files there are not ours.
    const fs::path home = test::makeTempDir("home");
    auto inHome = h.request("https://files.example.com/home.bin");
    inHome.baseDestinationDirectory = home.string();
    h.coordinator->enqueue(inHome).record();
    for (const char* mine :
         {"Music/song.flac.part", "Documents/Work/report.final.part", "Videos/video.f137.mp4.part", "clip.mp4.ytdl"}) {
        test::writeFile(home / mine, "mine");
    }

    const auto items = h.coordinator->scanOrphanPartFiles();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].fileURL.filename(), orphan.filename());
    EXPECT_EQ(h.coordinator->cleanOrphanPartFiles(items), (std::pair<int, std::int64_t>{1, 7}));
    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_TRUE(fs::exists(kept));
    for (const char* mine : {"rep.fetchwell.part", "Rep.FETCHWELL.PART.meta.json", "report.fetchwell.part"}) {
        EXPECT_TRUE(fs::exists(h.downloads / mine)) << mine;
    }
}

// At start-up the part files of our own downloads that no task names go by themselves only when
// this state folder ended the download (removed it, or cleared it once completed) and a kill cut
// the removal of its files short. A part of ours whose download the list does not know otherwise
// (a state file from before it was put back, one that could not be read) stays, and Scan Disk
// lists it apart from true leftovers; a state file put back that lists an ended download keeps
// its part; another Fetchwell's part stays and is listed as before.
TEST(CoordinatorAutomation, AStartRemovesOnlyThePartsOfDownloadsThisFolderEnded) {
    enum class Before {
        removed,
        clearedCompleted,
        olderStatePutBack,
        removedThenListedAgain,
        anotherFolders,
        unreadable
    };
    enum class Listed { no, plain, apart };
    struct Case {
        const char* name;
        Before before;
        bool subjectStays;
        Listed subjectListed;
        // The other download, paused and listed until the state file is not read.
        Listed otherListed = Listed::no;
    };
    const Case cases[] = {
        {"removed, its removal cut short", Before::removed, false, Listed::no},
        {"completed and cleared, the removal cut short", Before::clearedCompleted, false, Listed::no},
        {"a state file from before it was added", Before::olderStatePutBack, true, Listed::apart},
        {"removed, then a state file listing it put back", Before::removedThenListedAgain, true, Listed::no},
        {"another Fetchwell's, unknown here", Before::anotherFolders, true, Listed::plain},
        {"removed, then the state file could not be read", Before::unreadable, true, Listed::plain, Listed::apart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto paused = [](const std::string& name) {
            return DownloadTaskRecord::make(
                {.urlString = "https://files.example.com/" + name, .fileName = name, .status = DownloadStatus::paused});
        };
        // The default folder: where a start that lost its settings looks.
        const fs::path downloads = FetchwellSettings{}.defaultDownloadDirectory;
        fs::create_directories(downloads);
        const fs::path anotherState = test::makeTempDir("another-state");
        DownloadTaskRecord other = paused("other.bin");
        DownloadTaskRecord subject = paused("subject.bin");
        if (c.before == Before::clearedCompleted) subject.status = DownloadStatus::completed;
        for (DownloadTaskRecord* task : {&other, &subject}) {
            task->baseDestinationDirectory = downloads.string();
            task->stagingPartPath = (downloads / PartFileNames::hiddenPartName(task->id.uuidString())).string();
        }
        Harness::Config config;
        config.tasks = {subject, other};
        config.settings.defaultDownloadDirectory = downloads.string();
        // A kill cuts every removal of a run's files short.
        config.customize = [](DownloadCoordinator::Options& options) {
            options.removePartFiles = [](const std::string&) {};
        };
        Harness h(config);
        // The first start's own look for leftovers is over before the kept bytes below are made:
        // found by it, they would be taken for a lost download's and keep every file at the restart.
        ASSERT_TRUE(h.coordinator->waitForLeftoverPartFiles(test::kStatePatience));
        const fs::path stateFolder = h.dir / "state";
        // The bytes a run of the download kept, its map naming `owner` as the download's.
        const auto leave = [&](const DownloadTaskRecord& task, const fs::path& owner) {
            const fs::path part = *task.stagingPartPath;
            test::writeFile(part, std::string(8192, 'p'));
            PersistedSegmentMetadata map;
            map.urlString = task.urlString;
            map.totalBytes = 60000;
            map.ownerStateFolder = owner.string();
            EXPECT_TRUE(DownloadResumeMap::write(PartFileNames::resumeMapPath(part), map));
            return part;
        };
        const fs::path otherPart = leave(other, stateFolder);
        const fs::path part = leave(subject, c.before == Before::anotherFolders ? anotherState : stateFolder);
        const auto quit = [&] {
            h.coordinator.reset();
            h.store.reset();
        };
        const auto putBack = [&](const std::vector<DownloadTaskRecord>& tasks) {
            DownloadQueueStore(stateFolder).saveTasks(tasks);
        };
        switch (c.before) {
            case Before::removed:
                h.coordinator->remove(subject.id, true, false);
                quit();
                break;
            case Before::clearedCompleted:
                h.coordinator->clearCompleted();
                quit();
                break;
            case Before::olderStatePutBack:
            case Before::anotherFolders:
                quit();
                putBack({other});
                break;
            case Before::removedThenListedAgain:
                h.coordinator->remove(subject.id, true, false);
                quit();
                putBack({subject, other});
                break;
            case Before::unreadable:
                h.coordinator->remove(subject.id, true, false);
                quit();
                test::writeFile(stateFolder / DownloadQueueStore::stateFileName, "{\"tasks\": [{\"id\"");
                break;
        }
        h.restart();
        ASSERT_TRUE(h.coordinator->waitForLeftoverPartFiles(test::kStatePatience));
        EXPECT_EQ(fs::exists(part), c.subjectStays);
        EXPECT_EQ(fs::exists(PartFileNames::resumeMapPath(part)), c.subjectStays);
        EXPECT_TRUE(fs::exists(otherPart));
        EXPECT_TRUE(fs::exists(PartFileNames::resumeMapPath(otherPart)));

        const std::vector<OrphanPartItem> items = h.coordinator->scanOrphanPartFiles();
        const auto listed = [&](const fs::path& file) {
            for (const OrphanPartItem& item : items) {
                if (item.fileURL == file) return item.unlistedDownload ? Listed::apart : Listed::plain;
            }
            return Listed::no;
        };
        for (const fs::path& file : {part, PartFileNames::resumeMapPath(part)}) {
            EXPECT_EQ(listed(file), c.subjectListed) << file;
        }
        for (const fs::path& file : {otherPart, PartFileNames::resumeMapPath(otherPart)}) {
            EXPECT_EQ(listed(file), c.otherListed) << file;
        }
        // Clean All removes what is listed, apart or not, as the user asked.
        if (c.subjectListed != Listed::no) {
            h.coordinator->cleanOrphanPartFiles(items);
            EXPECT_FALSE(fs::exists(part));
        }
    }
}

// The ended downloads are written down without end in sight: the file keeps the newest.
TEST(CoordinatorAutomation, TheEndedDownloadsFileKeepsTheNewest) {
    const fs::path folder = test::makeTempDir("ended");
    const auto idOf = [](std::size_t n) {
        char text[40];
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zu", n);
        return std::string(text);
    };
    const std::size_t total = 2 * EndedTasks::kKept + 10;
    for (std::size_t n = 0; n < total; n += 100) {
        std::vector<std::string> ids;
        for (std::size_t i = n; i < std::min(total, n + 100); ++i) ids.push_back(idOf(i));
        EndedTasks::add(folder, ids);
    }
    const auto ended = EndedTasks::read(folder);
    EXPECT_LE(ended.size(), 2 * EndedTasks::kKept);
    EXPECT_GE(ended.size(), EndedTasks::kKept);
    EXPECT_TRUE(ended.contains(idOf(total - 1)));
    EXPECT_FALSE(ended.contains(idOf(0)));
    EXPECT_LE(fs::file_size(folder / EndedTasks::fileName), 2 * EndedTasks::kKept * 37);
    // A line that is no id (a write cut short) is passed over.
    std::FILE* file = std::fopen((folder / EndedTasks::fileName).c_str(), "a");
    ASSERT_NE(file, nullptr);
    std::fputs("00000000-00", file);
    std::fclose(file);
    EndedTasks::add(folder, {idOf(total)});
    EXPECT_TRUE(EndedTasks::read(folder).contains(idOf(total - 1)));
}

// A second Fetchwell with a data folder of its own downloads into the first one's folder: the
// first one's Clean All leaves its live part file and, while the second runs, its paused one, and
// the download completes whole; a leftover of no task beside them goes.
TEST(CoordinatorAutomation, CleanAllKeepsTheFilesOfAnotherInstancesDownloads) {
    TestHttpServer server;
    const std::string content = std::string(256 * 1024, 'a') + std::string(256 * 1024, 'b');
    server.addFile("/big.bin", ServedFile{.content = content});
    server.addFault("/big.bin", HttpFault{.shape = {.stallAfterBodyBytes = 64 * 1024}, .times = 0});
    Harness first(runConfig());
    Harness second(runConfig());
    auto request = second.request(server.url("/big.bin"));
    request.segmentCount = 1;
    const auto task = second.coordinator->enqueue(request).record();
    const DownloadTaskRecord live = second.waitFor(task.id, [](const DownloadTaskRecord& t) {
        return t.status == DownloadStatus::downloading && t.downloadedBytes >= 64 * 1024 && t.stagingPartPath;
    });
    ASSERT_TRUE(live.stagingPartPath);
    const fs::path part = *live.stagingPartPath;
    ASSERT_EQ(part.parent_path(), second.downloads);
    // The first instance scans that folder too.
    auto elsewhere = first.request("https://files.example.com/x.bin");
    elsewhere.baseDestinationDirectory = second.downloads.string();
    first.coordinator->pause(first.coordinator->enqueue(elsewhere).record().id);
    const fs::path orphan = second.downloads / ".00000000-0000-4000-8000-0000000000D2.fetchwell.part";
    test::writeFile(orphan, "orphan");

    const auto whileLive = first.coordinator->scanOrphanPartFiles();
    ASSERT_EQ(whileLive.size(), 1u);
    EXPECT_EQ(whileLive[0].fileURL, orphan);
    EXPECT_EQ(first.coordinator->cleanOrphanPartFiles(whileLive).first, 1);

    second.coordinator->pause(task.id);
    second.waitForStatus(task.id, DownloadStatus::paused);
    // Started again, the second instance holds its paused task's part file from the start.
    second.restart();
    ASSERT_EQ(second.get(task.id).status, DownloadStatus::paused);
    ASSERT_TRUE(fs::exists(part));
    EXPECT_TRUE(first.coordinator->scanOrphanPartFiles().empty());
    // A list made before it was paused deletes nothing either.
    struct stat info {};
    ASSERT_EQ(::lstat(part.c_str(), &info), 0);
    const OrphanPartItem stale(part, info.st_size, std::nullopt,
                               OrphanPartOrigin{second.downloads, static_cast<std::uint64_t>(info.st_dev),
                                                static_cast<std::uint64_t>(info.st_ino)});
    EXPECT_EQ(first.coordinator->cleanOrphanPartFiles({stale}).first, 0);

    server.clearFaults("/big.bin");
    second.coordinator->resume(task.id);
    const auto done = second.waitForStatus(task.id, DownloadStatus::completed);
    ASSERT_EQ(done.status, DownloadStatus::completed) << testing::PrintToString(second.coordinator->logs(task.id));
    EXPECT_EQ(test::readFile(done.finalFilePath.value()), content);
}

// Another Fetchwell of the user, with a data folder of its own, stopped with a download paused in
// a folder the first one scans (it quit, or was killed while the download ran: either way nothing
// holds its files then). Clean All keeps the part file, its resume map and the task's work folder
// while that instance's state lists the task as one that can resume, also when the state cannot
// be read; it lists them once that state folder is gone or open to other users, its state file is
// a link, or the state lists the task done or not at all. A list made meanwhile deletes nothing
// the state needs again.
TEST(CoordinatorAutomation, CleanAllKeepsAStoppedInstancesPausedDownloadWhileItsStateNeedsIt) {
    TestHttpServer server;
    server.addFile("/paused.bin", ServedFile{.content = std::string(512 * 1024, 'p')});
    server.addFault("/paused.bin", HttpFault{.shape = {.stallAfterBodyBytes = 64 * 1024}, .times = 0});
    Harness first(runConfig());
    auto second = std::make_unique<Harness>(runConfig());
    auto request = second->request(server.url("/paused.bin"));
    request.segmentCount = 1;
    const auto task = second->coordinator->enqueue(request).record();
    const DownloadTaskRecord live = second->waitFor(task.id, [](const DownloadTaskRecord& t) {
        return t.status == DownloadStatus::downloading && t.downloadedBytes >= 64 * 1024 && t.stagingPartPath;
    });
    ASSERT_TRUE(live.stagingPartPath);
    second->coordinator->pause(task.id);
    second->waitForStatus(task.id, DownloadStatus::paused);
    const fs::path stateFolder = second->dir / "state";
    const fs::path part = *live.stagingPartPath;
    const fs::path map = PartFileNames::resumeMapPath(part);
    // The run named its instance's state folder as the owner of what it left.
    ASSERT_EQ(DownloadResumeMap::read(map).value_or(PersistedSegmentMetadata{}).ownerStateFolder, stateFolder.string());
    // What a media run of that task leaves in its work folder, its owner named the same way.
    const fs::path work = second->downloads / PartFileNames::mediaWorkFolderName(task.id.uuidString());
    fs::create_directory(work);
    fs::permissions(work, fs::perms::owner_all);
    const fs::path toolPart = work / "v.mp4.part";
    const fs::path record = work / MediaSourceVersion::fileName;
    test::writeFile(toolPart, "tool bytes");
    MediaSourceVersion version;
    version.files.push_back(MediaSourceFile{"\"v1\"", std::nullopt, 100});
    version.ownerStateFolder = stateFolder.string();
    test::writeFile(record, zanth::json::dump(version.toJson()));
    second->coordinator.reset();
    second->store.reset();

    // The first instance scans that folder too, where a leftover that names no owner lies.
    auto elsewhere = first.request("https://files.example.com/x.bin");
    elsewhere.baseDestinationDirectory = second->downloads.string();
    first.coordinator->pause(first.coordinator->enqueue(elsewhere).record().id);
    const fs::path orphan = second->downloads / ".00000000-0000-4000-8000-0000000000D3.fetchwell.part";
    test::writeFile(orphan, "orphan");
    // Its map was written before owners were recorded.
    const fs::path orphanMap = PartFileNames::resumeMapPath(orphan);
    PersistedSegmentMetadata ownerless;
    ownerless.urlString = "https://files.example.com/o.bin";
    ownerless.totalBytes = 6;
    ASSERT_TRUE(DownloadResumeMap::write(orphanMap, ownerless));

    const fs::path stateFile = stateFolder / "state.json";
    const fs::path moved = second->dir / "state-moved";
    const std::string saved = test::readFile(stateFile);
    auto writeState = [&](const std::string& text) { zanth::writeFileAtomically(stateFile, text); };
    auto withStatus = [&](std::optional<DownloadStatus> status) {
        StateFileDecodeResult decoded = DownloadQueueStore::decodeStateFile(saved);
        if (status) {
            for (DownloadTaskRecord& t : decoded.state.tasks) t.status = *status;
        } else {
            decoded.state.tasks.clear();
        }
        return DownloadQueueStore::encodeStateFile(decoded.state);
    };
    auto restore = [&] {
        if (fs::is_symlink(stateFolder)) fs::remove(stateFolder);
        if (fs::exists(moved)) fs::rename(moved, stateFolder);
        fs::permissions(stateFolder, fs::perms::owner_all);
        fs::remove(stateFolder / "real.json");
        fs::remove(stateFile);
        writeState(saved);
    };
    auto listed = [&] {
        std::set<fs::path> files;
        for (const OrphanPartItem& item : first.coordinator->scanOrphanPartFiles()) files.insert(item.fileURL);
        return files;
    };
    const std::set<fs::path> onlyOrphan{orphan, orphanMap};
    const std::set<fs::path> all{orphan, orphanMap, part, map, toolPart, record};
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool kept;
    };
    const Case cases[] = {
        {"quit with the task paused", [] {}, true},
        {"killed while the task downloaded", [&] { writeState(withStatus(DownloadStatus::downloading)); }, true},
        {"its state unreadable", [&] { writeState("{\"tasks\": [tru"); }, true},
        {"its state readable only in part, the task among what reads",
         [&] {
             std::string text = saved;
             const std::size_t list = text.find('[', text.find("\"tasks\""));
             ASSERT_NE(list, std::string::npos);
             text.insert(list + 1, "{\"urlString\": 7},");
             ASSERT_FALSE(DownloadQueueStore::decodeStateFile(text).skippedTasks.empty());
             writeState(text);
         },
         true},
        {"its state folder reached through a link of the user's",
         [&] {
             fs::rename(stateFolder, moved);
             fs::create_directory_symlink(moved, stateFolder);
         },
         true},
        {"its state folder gone", [&] { fs::rename(stateFolder, moved); }, false},
        {"its state folder open to other users", [&] { fs::permissions(stateFolder, fs::perms::all); }, false},
        {"its state file a link",
         [&] {
             fs::rename(stateFile, stateFolder / "real.json");
             fs::create_symlink("real.json", stateFile);
         },
         false},
        {"the task no longer listed", [&] { writeState(withStatus(std::nullopt)); }, false},
        {"the task completed", [&] { writeState(withStatus(DownloadStatus::completed)); }, false},
        {"the task cancelled", [&] { writeState(withStatus(DownloadStatus::cancelled)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        EXPECT_EQ(listed(), c.kept ? onlyOrphan : all);
        restore();
    }

    // Listed while the state folder was away, cleaned once it is back: only the leftover goes.
    fs::rename(stateFolder, moved);
    const auto stale = first.coordinator->scanOrphanPartFiles();
    ASSERT_EQ(stale.size(), all.size());
    restore();
    EXPECT_EQ(first.coordinator->cleanOrphanPartFiles(stale).first, 2);
    for (const fs::path& file : {part, map, toolPart, record}) EXPECT_TRUE(fs::exists(file)) << file;

    // Once the task is done there, its files go, the work folder with them.
    writeState(withStatus(DownloadStatus::completed));
    EXPECT_EQ(first.coordinator->cleanOrphanPartFiles(first.coordinator->scanOrphanPartFiles()).first, 4);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(work));
}

}  // namespace
}  // namespace fetchwell
