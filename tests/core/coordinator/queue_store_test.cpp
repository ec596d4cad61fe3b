#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/coordinator/DownloadQueueStore.h"
#include "core/coordinator/StateWriteWatch.h"
#include "core/coordinator/TransferCaps.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/XdgDirectories.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;

DownloadTaskRecord task(std::string url, DownloadStatus status = DownloadStatus::queued) {
    return DownloadTaskRecord::make({.urlString = std::move(url),
                                     .fileName = "file.bin",
                                     .baseDestinationDirectory = "/home/user/Downloads",
                                     .status = status});
}

// The default smart rules get fresh ids each time they are made; everything else must match.
bool isDefaultSettings(FetchwellSettings settings) {
    FetchwellSettings defaults;
    if (settings.smartRules.size() != defaults.smartRules.size()) return false;
    settings.smartRules = defaults.smartRules;
    return settings == defaults;
}

struct LogCapture {
    std::mutex mutex;
    std::vector<std::string> lines;
    DownloadQueueStore::LogSink sink() {
        return [this](zanth::ZanthLogLevel, std::string_view message) {
            std::lock_guard lock(mutex);
            lines.emplace_back(message);
        };
    }
    bool contains(std::string_view part) {
        std::lock_guard lock(mutex);
        for (const auto& line : lines) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }
};

class QueueStoreTest : public ::testing::Test {
protected:
    fs::path dir = test::makeTempDir("store");
    fs::path file = dir / "state.json";
    LogCapture logs;

    DownloadQueueStore::Options syncOptions() {
        return {.minimumWriteInterval = {}, .writeBehind = false, .log = logs.sink()};
    }

    std::vector<fs::path> corruptCopies() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().filename().string().starts_with("state.json.corrupt-")) out.push_back(entry.path());
        }
        return out;
    }
};

TEST_F(QueueStoreTest, DefaultFolderIsUnderTheDataHome) {
    DownloadQueueStore store(std::nullopt, syncOptions());
    EXPECT_EQ(store.stateFileURL(), zanth::xdg::dataHome() / "Fetchwell" / "state.json");
}

TEST_F(QueueStoreTest, FirstSaveWritesPrivatePrettySortedFileWithEscapedSlashes) {
    fs::path nested = dir / "fresh" / "Fetchwell";
    DownloadQueueStore store(nested, syncOptions());
    auto snapshot = store.currentSnapshot();
    EXPECT_TRUE(snapshot.tasks.empty());
    EXPECT_TRUE(isDefaultSettings(snapshot.settings));
    EXPECT_FALSE(fs::exists(nested / "state.json"));  // loading writes nothing

    store.saveTasks({task("https://example.com/a/b.zip")});
    std::string text = test::readFile(nested / "state.json");
    EXPECT_LT(text.find("\"settings\""), text.find("\"tasks\""));
    EXPECT_NE(text.find("https:\\/\\/example.com\\/a\\/b.zip"), std::string::npos);
    EXPECT_NE(text.find("\n  "), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((nested / "state.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(QueueStoreTest, EachSaveKeepsTheOtherHalfAndActiveTasksComeBackPaused) {
    auto downloading = task("https://example.com/d.iso", DownloadStatus::downloading);
    downloading.downloadedBytes = 4096;
    downloading.totalBytes = 10000;
    downloading.currentSpeedBytesPerSec = 5000;
    downloading.etaSeconds = 1.5;
    downloading.segments = {SegmentState{}};
    auto verifying = task("https://example.com/v.iso", DownloadStatus::verifying);
    auto queued = task("https://example.com/q.iso", DownloadStatus::queued);
    auto failed = task("https://example.com/f.iso", DownloadStatus::failed);
    failed.errorMessage = "boom";
    FetchwellSettings settings;
    settings.maxConcurrentDownloads = 5;
    settings.queues.front().maxConcurrentDownloads = 5;
    {
        DownloadQueueStore store(dir, syncOptions());
        store.saveTasks({downloading, verifying, queued, failed});
        store.saveSettings(settings);
    }
    DownloadQueueStore reloaded(dir, syncOptions());
    auto snapshot = reloaded.currentSnapshot();
    EXPECT_EQ(snapshot.settings, settings);
    ASSERT_EQ(snapshot.tasks.size(), 4u);
    EXPECT_EQ(reloaded.loadResult().pausedOnLoad, 2u);
    auto expected = downloading;
    expected.status = DownloadStatus::paused;
    expected.currentSpeedBytesPerSec = 0;
    expected.etaSeconds.reset();
    EXPECT_EQ(snapshot.tasks[0], expected);
    EXPECT_EQ(snapshot.tasks[1].status, DownloadStatus::paused);
    EXPECT_EQ(snapshot.tasks[2], queued);
    EXPECT_EQ(snapshot.tasks[3], failed);

    // A settings save writes the tasks as loaded (reset included), not as they were in the file.
    FetchwellSettings replaced;
    reloaded.saveSettings(replaced);
    auto onDisk = DownloadQueueStore::decodeStateFile(test::readFile(file));
    EXPECT_EQ(onDisk.pausedOnLoad, 0u);
    EXPECT_EQ(onDisk.state.tasks, snapshot.tasks);
    EXPECT_EQ(onDisk.state.settings, replaced);
}

// A task stored as stopped whose lanes are still marked in flight (its pause was written, then
// the process was killed) loads with those lanes paused; finished lanes and finished tasks stay.
TEST_F(QueueStoreTest, LanesLeftInFlightByAKillComeBackPaused) {
    auto lanes = [](SegmentStatus first, SegmentStatus second) {
        return std::vector<SegmentState>{SegmentState{0, 0, 99, 40, first}, SegmentState{1, 100, 199, 100, second}};
    };
    struct Case {
        DownloadStatus status;
        std::vector<SegmentState> stored;
        std::vector<SegmentStatus> loaded;
    };
    const std::vector<Case> cases{
        {DownloadStatus::paused,
         lanes(SegmentStatus::active, SegmentStatus::completed),
         {SegmentStatus::paused, SegmentStatus::completed}},
        {DownloadStatus::queued,
         lanes(SegmentStatus::active, SegmentStatus::active),
         {SegmentStatus::paused, SegmentStatus::paused}},
        {DownloadStatus::failed,
         lanes(SegmentStatus::failed, SegmentStatus::active),
         {SegmentStatus::failed, SegmentStatus::paused}},
        {DownloadStatus::paused,
         lanes(SegmentStatus::paused, SegmentStatus::pending),
         {SegmentStatus::paused, SegmentStatus::pending}},
        {DownloadStatus::completed,
         lanes(SegmentStatus::completed, SegmentStatus::completed),
         {SegmentStatus::completed, SegmentStatus::completed}},
    };
    std::vector<DownloadTaskRecord> tasks;
    for (const Case& c : cases) {
        auto t = task("https://example.com/" + std::to_string(tasks.size()), c.status);
        t.segments = c.stored;
        tasks.push_back(t);
    }
    {
        DownloadQueueStore store(dir, syncOptions());
        store.saveTasks(tasks);
    }
    DownloadQueueStore reloaded(dir, syncOptions());
    const auto snapshot = reloaded.currentSnapshot();
    ASSERT_EQ(snapshot.tasks.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(snapshot.tasks[i].status, cases[i].status) << i;
        std::vector<SegmentStatus> loaded;
        for (const SegmentState& segment : snapshot.tasks[i].segments) loaded.push_back(segment.status);
        EXPECT_EQ(loaded, cases[i].loaded) << i;
    }
    EXPECT_EQ(reloaded.loadResult().pausedOnLoad, 0u);
}

TEST_F(QueueStoreTest, UnreadableFileIsMovedAsideAndNeverOverwritten) {
    const std::string goodSettings = zanth::json::dump(FetchwellSettings{}.toJson());
    const std::string goodTask = zanth::json::dump(task("https://example.com/x").toJson());
    const std::vector<std::string> cases{
        "",
        "{ not json",
        "[]",
        "{\"settings\": " + goodSettings + "}",
        "{\"tasks\": [" + goodTask + "]}",
        "{\"settings\": " + goodSettings + ", \"tasks\": {}}",
        "{\"settings\": {\"queues\": [{\"colorToken\": \"mauve\"}]}, \"tasks\": [" + goodTask + "]}",
        "{\"settings\": {\"schedule\": {\"isEnabled\": true}}, \"tasks\": []}",
    };
    for (const auto& contents : cases) {
        SCOPED_TRACE(contents);
        fs::remove_all(dir);
        fs::create_directories(dir);
        test::writeFile(file, contents);
        DownloadQueueStore store(dir, syncOptions());
        EXPECT_TRUE(store.currentSnapshot().tasks.empty());
        EXPECT_TRUE(isDefaultSettings(store.currentSnapshot().settings));
        auto aside = store.movedAsideFile();
        ASSERT_TRUE(aside.has_value());
        EXPECT_EQ(test::readFile(*aside), contents);

        store.saveTasks({task("https://example.com/new")});
        EXPECT_EQ(test::readFile(*aside), contents);
        EXPECT_EQ(corruptCopies().size(), 1u);
        EXPECT_TRUE(DownloadQueueStore::decodeStateFile(test::readFile(file)).readable);
    }
}

TEST_F(QueueStoreTest, AStateFileThatIsAFolderIsMovedAsideToo) {
    fs::create_directories(file / "inner");
    DownloadQueueStore store(dir, syncOptions());
    ASSERT_TRUE(store.movedAsideFile().has_value());
    EXPECT_TRUE(fs::is_directory(*store.movedAsideFile() / "inner"));
    EXPECT_TRUE(store.flush());
    store.saveTasks({});
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_TRUE(logs.contains("could not be read"));
}

TEST_F(QueueStoreTest, AFifoInPlaceOfTheStateFileNeitherHoldsTheStartNorIsWrittenThrough) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    std::atomic<bool> started{false};
    std::optional<fs::path> aside;
    std::thread start([&] {
        DownloadQueueStore store(dir, syncOptions());
        aside = store.movedAsideFile();
        started = true;
    });
    const bool inTime = test::waitUntil([&] { return started.load(); }, test::kStatePatience);
    if (!inTime) {
        // Release the waiting open so that the test ends.
        const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    start.join();
    EXPECT_TRUE(inTime) << "the start waited on a FIFO";
    ASSERT_TRUE(aside.has_value());
    EXPECT_TRUE(fs::is_fifo(*aside));
    EXPECT_TRUE(logs.contains("not a regular file"));
}

// A state file another local user put in the folder (renamed over the user's while the folder
// was open to all) chose where the user's downloads go: it is set aside unread. The user's own
// file loads as ever, whatever its mode or links.
TEST_F(QueueStoreTest, AnotherUsersStateFileIsSetAsideUnread) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    const uid_t anotherUser = 65534;
    FetchwellSettings chosen;
    chosen.defaultDownloadDirectory = "/elsewhere/Downloads";
    const std::string contents = "{\"settings\": " + zanth::json::dump(chosen.toJson()) + ", \"tasks\": [" +
                                 zanth::json::dump(task("https://example.com/theirs").toJson()) + "]}";
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
        bool secondName;  // also linked under another name in the folder
        bool loads;
        std::optional<uid_t> linkBy = std::nullopt;  // the name is a link this user made to the file
    };
    const Case cases[] = {
        {"another user's, open to all", anotherUser, 0666, false, false},
        {"another user's, closed", anotherUser, 0600, false, false},
        {"the user's own", ::geteuid(), 0600, false, true},
        {"the user's own, readable by all", ::geteuid(), 0644, false, true},
        {"the user's own with a second name", ::geteuid(), 0600, true, true},
        {"another user's link to a file of the user's", ::geteuid(), 0600, false, false, anotherUser},
        {"the user's own link to a file of the user's", ::geteuid(), 0600, false, true, ::geteuid()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        test::writeFile(file, contents);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(file.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        if (c.secondName) fs::create_hard_link(file, dir / "state-copy.json");
        if (c.linkBy) {
            fs::rename(file, dir / "kept.json");
            fs::create_symlink("kept.json", file);
            ASSERT_EQ(::lchown(file.c_str(), *c.linkBy, static_cast<gid_t>(-1)), 0);
        }
        LogCapture caseLogs;
        DownloadQueueStore store(dir, {.minimumWriteInterval = {}, .writeBehind = false, .log = caseLogs.sink()});
        const FetchwellState loaded = store.currentSnapshot();
        EXPECT_EQ(loaded.settings.defaultDownloadDirectory == chosen.defaultDownloadDirectory, c.loads);
        EXPECT_EQ(loaded.tasks.size(), c.loads ? 1u : 0u);
        EXPECT_EQ(store.movedAsideFile().has_value(), !c.loads);
        EXPECT_EQ(caseLogs.contains("state.json could not be read: it belongs to another user"), !c.loads);
        if (c.loads) continue;
        ASSERT_TRUE(store.movedAsideFile());
        EXPECT_EQ(test::readFile(*store.movedAsideFile()), contents) << "kept as it was";
        store.saveTasks({task("https://example.com/mine")});
        struct stat written {};
        ASSERT_EQ(::stat(file.c_str(), &written), 0);
        EXPECT_EQ(written.st_uid, ::geteuid()) << "the user's next state is the user's own file";
    }
}

TEST_F(QueueStoreTest, OneUndecodableTaskIsSkippedWithALogLineAndTheFileIsKept) {
    auto first = task("https://example.com/1");
    auto third = task("https://example.com/3");
    auto broken = task("https://example.com/2").toJson();
    broken.erase("urlString");
    nlohmann::json root = {{"settings", FetchwellSettings{}.toJson()},
                           {"tasks", nlohmann::json::array({first.toJson(), broken, third.toJson()})}};
    const std::string original = zanth::json::dump(root);
    test::writeFile(file, original);

    DownloadQueueStore store(dir, syncOptions());
    auto snapshot = store.currentSnapshot();
    ASSERT_EQ(snapshot.tasks.size(), 2u);
    EXPECT_EQ(snapshot.tasks[0], first);
    EXPECT_EQ(snapshot.tasks[1], third);
    ASSERT_EQ(store.loadResult().skippedTasks.size(), 1u);
    EXPECT_TRUE(logs.contains("task #2 (" + broken["id"].get<std::string>() + ")"));
    EXPECT_FALSE(store.movedAsideFile().has_value());
    auto copies = corruptCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(test::readFile(copies[0]), original);
}

// The global, daytime and site-profile caps load as stored (their readers take 0 or less as no
// cap); a queue's or a task's loads as none.
TEST_F(QueueStoreTest, HandEditedCapsOfZeroOrLessLoadAsEachRecordKeepsThem) {
    for (const std::int64_t edited : {0, -1}) {
        SCOPED_TRACE(edited);
        nlohmann::json settings = FetchwellSettings{}.toJson();
        settings["globalSpeedLimitBytesPerSec"] = edited;
        settings["queues"][0]["speedLimitBytesPerSec"] = edited;
        settings["schedule"]["daytimeSpeedLimitBytesPerSec"] = edited;
        settings["siteProfiles"] =
            nlohmann::json::array({{{"domainPattern", "example.com"}, {"speedLimitBytesPerSec", edited}}});
        nlohmann::json capped = task("https://example.com/1").toJson();
        capped["speedLimitBytesPerSec"] = edited;
        test::writeFile(file, zanth::json::dump({{"settings", settings}, {"tasks", nlohmann::json::array({capped})}}));

        DownloadQueueStore store(dir, syncOptions());
        const auto snapshot = store.currentSnapshot();
        ASSERT_EQ(snapshot.tasks.size(), 1u);
        EXPECT_EQ(snapshot.tasks[0].speedLimitBytesPerSec, edited);
        EXPECT_EQ(snapshot.settings.globalSpeedLimitBytesPerSec, edited);
        EXPECT_EQ(snapshot.settings.queues.at(0).speedLimitBytesPerSec, std::nullopt);
        EXPECT_EQ(snapshot.settings.schedule.daytimeSpeedLimitBytesPerSec, edited);
        EXPECT_EQ(snapshot.settings.siteProfiles.at(0).speedLimitBytesPerSec, edited);
        // Each is read as no cap by the runs.
        const auto at = std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000 + 12));
        const auto utc = WallClockCalendar::fixedOffset(std::chrono::seconds(0));
        EXPECT_EQ(TransferCaps::effectiveTaskCapFor(snapshot.tasks[0], snapshot.settings, at, utc), std::nullopt);
        EXPECT_EQ(TransferCaps::mediaToolCapFor(snapshot.tasks[0], snapshot.settings, at, utc), std::nullopt);
    }
}

TEST_F(QueueStoreTest, ALargeStateKeepsItsOrderAndSkipsOnlyTheBrokenTasks) {
    std::vector<DownloadTaskRecord> tasks;
    for (int i = 0; i < 1500; ++i) tasks.push_back(task("https://example.com/" + std::to_string(i)));
    FetchwellState state{.tasks = tasks};
    std::string text = DownloadQueueStore::encodeStateFile(state);
    // Task 3 loses a required key; task 1001 is not even JSON any more.
    auto cut = [&](const std::string& from, const std::string& to) {
        auto at = text.find(from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, from.size(), to);
    };
    cut("\"urlString\": \"https:\\/\\/example.com\\/3\"", "\"elsewhere\": 1");
    cut("\"urlString\": \"https:\\/\\/example.com\\/1001\"", "\"urlString\": tru");
    auto result = DownloadQueueStore::decodeStateFile(text);
    ASSERT_TRUE(result.readable);
    ASSERT_EQ(result.skippedTasks.size(), 2u);
    EXPECT_NE(result.skippedTasks[0].find("task #4"), std::string::npos) << result.skippedTasks[0];
    EXPECT_NE(result.skippedTasks[1].find("task #1002"), std::string::npos) << result.skippedTasks[1];
    tasks.erase(tasks.begin() + 1001);
    tasks.erase(tasks.begin() + 3);
    EXPECT_EQ(result.state.tasks, tasks);
}

TEST_F(QueueStoreTest, FailedWriteIsLoggedAndRetriedAtTheNextChange) {
    DownloadQueueStore store(dir, syncOptions());
    fs::remove_all(dir);
    test::writeFile(dir, "a file where the folder was");

    store.saveTasks({task("https://example.com/lost?")});
    auto stats = store.writeStats();
    EXPECT_EQ(stats.failedWrites, 1u);
    EXPECT_TRUE(stats.lastError.has_value());
    EXPECT_TRUE(logs.contains("could not be written"));
    EXPECT_FALSE(store.flush());

    fs::remove(dir);
    store.saveSettings(FetchwellSettings{});
    stats = store.writeStats();
    EXPECT_EQ(stats.writes, 1u);
    EXPECT_FALSE(stats.lastError.has_value());
    auto onDisk = DownloadQueueStore::decodeStateFile(test::readFile(file));
    ASSERT_EQ(onDisk.state.tasks.size(), 1u);
    EXPECT_EQ(onDisk.state.tasks[0].urlString, "https://example.com/lost?");
}

// A folder that refuses writes outright answers a try at once the same way: the store says so,
// so a quit tells it rather than trying again. Other failures may pass; a write that works
// clears it.
TEST_F(QueueStoreTest, AWriteTheFolderRefusesOutrightIsToldFromOtherFailures) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        bool refused;
    };
    const auto failing = [](int error) {
        return [error] { throw std::system_error(error, std::generic_category(), "create state.json.tmp"); };
    };
    const Case cases[] = {
        {"no permission", failing(EACCES), true},
        {"a read-only file system", failing(EROFS), true},
        {"a full disk", failing(ENOSPC), true},
        {"no quota left", failing(EDQUOT), true},
        {"not permitted", failing(EPERM), true},
        {"a disk error", failing(EIO), false},
        {"a folder in the file's place", failing(EISDIR), false},
        {"a failure with no error number", [] { throw std::runtime_error("disk full"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool failNext = true;
        DownloadQueueStore::Options options = syncOptions();
        options.writeFile = [&](const fs::path& path, const std::string& text) {
            if (failNext) c.fail();
            zanth::writeFileAtomically(path, text, 0600);
        };
        DownloadQueueStore store(test::makeTempDir("store-refused"), options);
        EXPECT_FALSE(store.lastWriteRefused()) << "nothing failed yet";
        store.saveTasks({task("https://example.com/a")});
        EXPECT_FALSE(store.flush());
        EXPECT_EQ(store.lastWriteRefused(), c.refused);
        failNext = false;
        EXPECT_TRUE(store.flush());
        EXPECT_FALSE(store.lastWriteRefused()) << "a write that worked clears it";
    }
}

// What the file holds, by id: the list last written while it is that very file; what a file put
// in its place holds; none once it is gone. The same after a load.
TEST_F(QueueStoreTest, TheFileOnDiskHoldsTheWrittenListUntilAnotherTakesItsPlace) {
    const DownloadTaskRecord a = task("https://example.com/a");
    const DownloadTaskRecord b = task("https://example.com/b");
    const DownloadTaskRecord other = task("https://example.com/other");
    std::string replacement;
    {
        const fs::path elsewhere = test::makeTempDir("store-elsewhere");
        DownloadQueueStore writer(elsewhere, syncOptions());
        writer.saveTasks({other});
        replacement = test::readFile(elsewhere / "state.json");
    }
    for (const bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "the file as loaded" : "the file as written");
        fs::remove_all(dir);
        if (loaded) {
            DownloadQueueStore writer(dir, syncOptions());
            writer.saveTasks({a, b});
        }
        DownloadQueueStore store(dir, syncOptions());
        if (!loaded) store.saveTasks({a, b});
        EXPECT_EQ(store.taskIDsOnDisk(), (std::vector{a.id, b.id}));

        // Another file put in its place (a restored copy), as the folder then refuses writes.
        const fs::path staged = dir / "restored.json";
        test::writeFile(staged, replacement);
        fs::rename(staged, file);
        EXPECT_EQ(store.taskIDsOnDisk(), std::vector{other.id});
        fs::remove(file);
        EXPECT_TRUE(store.taskIDsOnDisk().empty());
        EXPECT_EQ(store.writtenTaskIDs(), (std::vector{a.id, b.id})) << "what was written stays known";
    }
}

TEST_F(QueueStoreTest, WriteBehindCoalescesAStormAndFlushesOnDemandAndAtTheEnd) {
    DownloadQueueStore::Options options{.minimumWriteInterval = std::chrono::milliseconds(300), .log = logs.sink()};
    std::vector<DownloadTaskRecord> tasks;
    {
        DownloadQueueStore store(dir, options);
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 400; ++i) {
            tasks.insert(tasks.begin(), task("https://example.com/" + std::to_string(i)));
            store.saveTasks(tasks);
        }
        auto elapsed = std::chrono::steady_clock::now() - start;
        // At most one write per interval, however many saves came in.
        EXPECT_LE(store.writeStats().writes, 2 + static_cast<std::uint64_t>(elapsed / options.minimumWriteInterval));
        EXPECT_EQ(store.writeStats().saves, 400u);
        EXPECT_TRUE(store.flush());
        EXPECT_EQ(DownloadQueueStore::decodeStateFile(test::readFile(file)).state.tasks, tasks);
        EXPECT_TRUE(store.flush());  // nothing new: no write
        auto writesAfterFlush = store.writeStats().writes;
        EXPECT_EQ(store.writeStats().writes, writesAfterFlush);

        tasks.pop_back();
        store.saveTasks(tasks);
        // The writer gets there on its own within the interval.
        const auto written = [&] {
            return DownloadQueueStore::decodeStateFile(test::readFile(file)).state.tasks.size() == tasks.size();
        };
        test::waitUntil(written, test::kStatePatience, std::chrono::milliseconds(20));
        EXPECT_EQ(DownloadQueueStore::decodeStateFile(test::readFile(file)).state.tasks.size(), tasks.size());

        tasks.pop_back();
        store.saveTasks(tasks);  // pending when the store goes away
    }
    EXPECT_EQ(DownloadQueueStore::decodeStateFile(test::readFile(file)).state.tasks, tasks);
}

// A caller that must not answer before its change is on disk does not wait out the write-behind
// interval, and callers waiting together share writes rather than each paying for one.
TEST_F(QueueStoreTest, AWaitedChangeIsWrittenAtOnceAndWaitersShareWrites) {
    DownloadQueueStore store(dir, {.minimumWriteInterval = std::chrono::seconds(30), .log = logs.sink()});
    store.saveTasks({task("https://example.com/first")});
    ASSERT_TRUE(store.waitUntilWritten(store.latestGeneration()));  // no 30 s wait
    const auto writesBefore = store.writeStats().writes;

    std::mutex listMutex;
    std::vector<DownloadTaskRecord> list;
    std::atomic<int> acknowledged{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                std::uint64_t generation = 0;
                {
                    std::lock_guard lock(listMutex);
                    list.push_back(task("https://example.com/" + std::to_string(t) + "/" + std::to_string(i)));
                    store.saveTasks(list);
                    generation = store.latestGeneration();
                }
                ASSERT_TRUE(store.waitUntilWritten(generation));
                // Acknowledged: the file already holds this change.
                const auto onDisk = DownloadQueueStore::decodeStateFile(test::readFile(file)).state.tasks;
                const std::string mine = "https://example.com/" + std::to_string(t) + "/" + std::to_string(i);
                EXPECT_TRUE(std::any_of(onDisk.begin(), onDisk.end(), [&](const DownloadTaskRecord& r) {
                    return r.urlString == mine;
                })) << mine;
                ++acknowledged;
            }
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(acknowledged.load(), 80);
    EXPECT_LT(store.writeStats().writes - writesBefore, 80u) << "every waiter paid for a write of its own";
}

// The writer's clock, moved only by the test, and its writes, each taking `writeTakes` of that
// clock: what a long list's write costs, without a long list.
struct PacedWrites {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<std::int64_t> nowMs{1'000'000};
    std::chrono::milliseconds writeTakes{500};
    struct Write {
        std::int64_t startMs;
        std::int64_t endMs;
        std::size_t tasks;
        std::size_t bytes = 0;
    };
    std::vector<Write> writes;

    std::chrono::steady_clock::time_point now() const {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs.load()));
    }
    void move(DownloadQueueStore& store, std::chrono::milliseconds by) {
        nowMs += by.count();
        store.clockMoved();
    }
    void moveTo(DownloadQueueStore& store, std::int64_t ms) {
        nowMs = ms;
        store.clockMoved();
    }
    DownloadQueueStore::Options options(LogCapture& logs) {
        return {.minimumWriteInterval = std::chrono::milliseconds(250),
                .log = logs.sink(),
                .writeFile =
                    [this](const fs::path&, const std::string& text) {
                        const std::int64_t start = nowMs.load();
                        nowMs += writeTakes.count();
                        const auto tasks = DownloadQueueStore::decodeStateFile(text).state.tasks.size();
                        std::lock_guard lock(mutex);
                        writes.push_back({start, nowMs.load(), tasks, text.size()});
                        changed.notify_all();
                    },
                .longestRestForWaiter = std::chrono::seconds(1),
                .now = [this] { return now(); }};
    }
    std::vector<Write> taken() {
        std::lock_guard lock(mutex);
        return writes;
    }
    bool hasWriteOf(std::size_t tasks) {
        std::lock_guard lock(mutex);
        return !writes.empty() && writes.back().tasks == tasks;
    }
    // Waits (as long as a test may) until a write holds `tasks` tasks.
    bool waitForWriteOf(std::size_t tasks) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, test::kStatePatience,
                                [&] { return !writes.empty() && writes.back().tasks == tasks; });
    }
};

// A long list's write costs its whole length: a storm of changes (failures one after another)
// goes out in few writes, each followed by a rest four times as long as it took, and once the
// storm is over the writer writes the newest state by itself.
TEST_F(QueueStoreTest, AStormIsWrittenInFewWritesThatTakeAFifthOfTheTime) {
    PacedWrites paced;
    DownloadQueueStore store(dir, paced.options(logs));
    std::vector<DownloadTaskRecord> tasks{task("https://example.com/first")};
    store.saveTasks(tasks);
    ASSERT_TRUE(store.waitUntilWritten(store.latestGeneration()));

    const std::int64_t stormStart = paced.nowMs.load();
    for (int i = 0; i < 200; ++i) {
        tasks.push_back(task("https://example.com/" + std::to_string(i), DownloadStatus::failed));
        store.saveTasks(tasks);
        paced.move(store, std::chrono::milliseconds(50));
    }
    const std::int64_t stormEnd = paced.nowMs.load();
    const std::vector<PacedWrites::Write> duringStorm = paced.taken();
    ASSERT_FALSE(duringStorm.empty());
    for (std::size_t k = 1; k < duringStorm.size(); ++k) {
        const auto& before = duringStorm[k - 1];
        EXPECT_GE(duringStorm[k].startMs - before.endMs, 4 * (before.endMs - before.startMs)) << "write " << k;
    }
    // 10 s of changes (and the writes' own time): a write with its rest takes 2.5 s.
    EXPECT_LE(duringStorm.size(), 2 + static_cast<std::size_t>((stormEnd - stormStart) / 2500));

    // No change after the storm: the writer gets to the newest state by itself. A move that lands
    // while a write is under way lengthens that write and its rest, so the clock goes on moving
    // until the write comes.
    EXPECT_TRUE(test::waitUntil([&] {
        paced.move(store, std::chrono::seconds(60));
        return paced.hasWriteOf(tasks.size());
    }));
}

// A long list that keeps changing with nobody waiting (runs failing as they start) costs the disk
// at most unwaitedBytesPerSecond on average, whatever the list's length: after a write of N bytes
// the next begins N / that rate later at the soonest, and the last change still gets there by
// itself. A caller waiting for its change and a flush are written at once, the budget or not.
TEST_F(QueueStoreTest, ChangesNobodyWaitsForKeepToTheByteBudgetAndAWaiterIsNotHeldByIt) {
    PacedWrites paced;
    paced.writeTakes = std::chrono::milliseconds(0);
    DownloadQueueStore::Options options = paced.options(logs);
    options.minimumWriteInterval = {};
    options.restAfterWrite = 0;  // only the budget paces the writes here
    const double bytesPerMs = static_cast<double>(options.unwaitedBytesPerSecond) / 1000.0;
    ASSERT_EQ(options.unwaitedBytesPerSecond, 10'000'000u);
    DownloadQueueStore store(dir, options);
    std::vector<DownloadTaskRecord> tasks;
    for (int i = 0; i < 3000; ++i) tasks.push_back(task("https://example.com/" + std::to_string(i)));
    store.saveTasks(tasks);
    ASSERT_TRUE(store.waitUntilWritten(store.latestGeneration()));
    const std::size_t writesBefore = paced.taken().size();
    ASSERT_GT(paced.taken().back().bytes, 1'500'000u) << "a list long enough for the budget to show";

    const std::int64_t churnStart = paced.nowMs.load();
    for (int step = 0; step < 200; ++step) {
        tasks[static_cast<std::size_t>(step)].status = DownloadStatus::failed;
        tasks[static_cast<std::size_t>(step)].errorMessage = "Connection refused";
        store.saveTasks(tasks);
        paced.move(store, std::chrono::milliseconds(100));
    }
    const std::int64_t churnEnd = paced.nowMs.load();
    EXPECT_TRUE(test::waitUntil([&] {
        paced.move(store, std::chrono::seconds(1));
        return paced.taken().back().bytes > 0 && store.holdsNewest();
    })) << "the last change was never written";
    const std::vector<PacedWrites::Write> writes = paced.taken();
    std::size_t churnBytes = 0;
    for (std::size_t k = writesBefore; k < writes.size(); ++k) {
        const auto& before = writes[k - 1];
        EXPECT_GE(static_cast<double>(writes[k].startMs - before.startMs),
                  static_cast<double>(before.bytes) / bytesPerMs - 1.0)
            << "write " << k << " came before the bytes of the one before were paid for";
        if (writes[k].startMs <= churnEnd) churnBytes += writes[k].bytes;
    }
    EXPECT_LE(static_cast<double>(churnBytes),
              bytesPerMs * static_cast<double>(churnEnd - churnStart) + static_cast<double>(writes.back().bytes));
    EXPECT_GE(writes.size() - writesBefore, 2u) << "written during the changes";

    // Right after a write, the clock standing still: a caller waiting for its change and a flush
    // are not held by the budget.
    for (const bool flushing : {false, true}) {
        SCOPED_TRACE(flushing ? "a flush" : "a caller waiting");
        tasks.insert(tasks.begin(), task("https://example.com/added-" + std::to_string(flushing)));
        store.saveTasks(tasks);
        const std::int64_t at = paced.nowMs.load();
        ASSERT_TRUE(flushing ? store.flush() : store.waitUntilWritten(store.latestGeneration()));
        EXPECT_EQ(paced.taken().back().startMs, at);
        EXPECT_EQ(paced.taken().back().tasks, tasks.size());
    }
}

// After a write that took 500 ms the writer rests 2 s, cut short to longestRestForWaiter (1 s)
// while a caller waits for its change (an add's answer, a completion); callers waiting meanwhile
// share the one write, and flush() (the quit) writes at once, rest or not. The clock moves only
// while the writer is idle, so each write starts exactly when its rest ends.
TEST_F(QueueStoreTest, AWaitingCallerCutsTheRestShortAndAFlushWritesAtOnce) {
    PacedWrites paced;
    DownloadQueueStore store(dir, paced.options(logs));
    store.saveTasks({task("https://example.com/a")});
    ASSERT_TRUE(store.waitUntilWritten(store.latestGeneration()));
    const std::int64_t firstEnd = paced.taken().back().endMs;

    store.saveTasks({task("https://example.com/a"), task("https://example.com/b")});
    paced.moveTo(store, firstEnd + 2000);
    ASSERT_TRUE(paced.waitForWriteOf(2)) << "written by itself once the rest is over";
    ASSERT_TRUE(store.waitUntilWritten(store.latestGeneration()));
    const auto rested = paced.taken();
    ASSERT_EQ(rested.size(), 2u);
    EXPECT_EQ(rested[1].startMs, firstEnd + 2000);

    store.saveTasks({task("https://example.com/a"), task("https://example.com/b"), task("https://example.com/c")});
    const std::uint64_t firstWaited = store.latestGeneration();
    std::atomic<int> served{0};
    std::thread first([&] { served += store.waitUntilWritten(firstWaited) ? 1 : 0; });
    store.saveTasks({task("https://example.com/a"), task("https://example.com/b"), task("https://example.com/c"),
                     task("https://example.com/d")});
    const std::uint64_t secondWaited = store.latestGeneration();
    std::thread second([&] { served += store.waitUntilWritten(secondWaited) ? 1 : 0; });
    paced.moveTo(store, rested[1].endMs + 1000);
    first.join();
    second.join();
    EXPECT_EQ(served.load(), 2);
    const auto waited = paced.taken();
    ASSERT_EQ(waited.size(), 3u) << "both callers served by one write";
    EXPECT_EQ(waited[2].startMs, rested[1].endMs + 1000);
    EXPECT_EQ(waited[2].tasks, 4u);

    // Within the rest after that write: the quit's flush does not wait for it.
    store.saveTasks({task("https://example.com/quit")});
    EXPECT_TRUE(store.flush());
    const auto flushed = paced.taken();
    ASSERT_EQ(flushed.size(), 4u);
    EXPECT_EQ(flushed[3].startMs, waited[2].endMs);
    EXPECT_EQ(flushed[3].tasks, 1u);
}

// An add right after another at a long list waits mostly for its own write: however long the
// write before it took (a quiet machine's, a loaded one's), the rest behind it is cut to under
// half a second for a caller that waits.
TEST_F(QueueStoreTest, AnAddRightAfterAnotherWaitsUnderHalfASecondBehindTheRest) {
    for (const std::chrono::milliseconds took : {std::chrono::milliseconds(300), std::chrono::milliseconds(2000)}) {
        SCOPED_TRACE(took.count());
        fs::remove_all(dir);
        PacedWrites paced;
        paced.writeTakes = took;
        DownloadQueueStore::Options options = paced.options(logs);
        options.longestRestForWaiter = DownloadQueueStore::Options{}.longestRestForWaiter;
        DownloadQueueStore store(dir, options);
        store.saveTasks({task("https://example.com/first")});
        ASSERT_TRUE(store.waitUntilWritten(store.latestGeneration()));
        const std::int64_t firstEnd = paced.taken().back().endMs;

        store.saveTasks({task("https://example.com/first"), task("https://example.com/second")});
        const std::uint64_t second = store.latestGeneration();
        std::atomic<bool> served{false};
        std::thread adding([&] { served = store.waitUntilWritten(second); });
        paced.moveTo(store, firstEnd + 499);
        ASSERT_TRUE(paced.waitForWriteOf(2));
        adding.join();
        EXPECT_TRUE(served.load());
        EXPECT_LT(paced.taken().back().startMs - firstEnd, 500);
    }
}

// A write under way tells how far it has gone without waiting on it: held by the disk, it shows
// as under way and stays where it is; each piece the disk takes moves it on; once over it is no
// longer under way.
TEST_F(QueueStoreTest, AWriteUnderWayTellsHowFarItHasGoneWhileTheDiskHoldsIt) {
    std::mutex mutex;
    std::condition_variable changed;
    int allowed = 0;  // pieces the test lets the disk take
    std::atomic<bool> atTheDisk{false};
    DownloadQueueStore::Options options = syncOptions();
    options.writeFileTelling = [&](const fs::path& path, const std::string& text, const zanth::WriteProgress& told) {
        atTheDisk = true;
        for (int piece = 1; piece <= 2; ++piece) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return allowed >= piece; });
            told(static_cast<std::uint64_t>(piece) << 20);
        }
        zanth::writeFileAtomically(path, text);
    };
    DownloadQueueStore store(dir, options);
    EXPECT_FALSE(store.writeActivity().writing);
    std::thread saving([&] { store.saveTasks({task("https://example.com/slow")}); });
    // Writing shows before the text is encoded, which moves it: held is taken at the disk.
    ASSERT_TRUE(test::waitUntil([&] { return atTheDisk.load(); }));
    const auto held = store.writeActivity();
    EXPECT_TRUE(held.writing);
    EXPECT_EQ(held.bytesOnDisk, 0u);
    EXPECT_EQ(store.writeActivity().progress, held.progress) << "moved while the disk held it";
    for (int piece = 1; piece <= 2; ++piece) {
        {
            std::lock_guard lock(mutex);
            allowed = piece;
        }
        changed.notify_all();
        ASSERT_TRUE(test::waitUntil(
            [&] { return store.writeActivity().bytesOnDisk == static_cast<std::uint64_t>(piece) << 20; }));
    }
    saving.join();
    const auto over = store.writeActivity();
    EXPECT_FALSE(over.writing);
    EXPECT_GT(over.progress, held.progress + 2);
    EXPECT_EQ(DownloadQueueStore::decodeStateFile(test::readFile(file)).state.tasks.size(), 1u);
}

// A write whose bytes are all on disk and whose flush never returns (a disk that stopped
// answering) stands still, however much the same disk completes for other programs meanwhile: a
// quit gives up on it after its stall time. Neighbour: the same write telling a further piece
// moves again and is waited for.
TEST_F(QueueStoreTest, AWriteHeldInItsFlushStandsStillWhateverElseTheDiskWrites) {
    std::mutex mutex;
    std::condition_variable changed;
    bool flushed = false;
    bool nextPiece = false;
    DownloadQueueStore::Options options = syncOptions();
    options.writeFileTelling = [&](const fs::path& path, const std::string& text, const zanth::WriteProgress& told) {
        told(1);
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return nextPiece; });
        told(text.size());
        changed.wait(lock, [&] { return flushed; });
        zanth::writeFileAtomically(path, text);
    };
    DownloadQueueStore store(dir, options);
    std::thread saving([&] { store.saveTasks({task("https://example.com/flushed")}); });
    ASSERT_TRUE(test::waitUntil([&] { return store.writeActivity().bytesOnDisk > 0; }));
    const auto start = std::chrono::steady_clock::time_point{};
    StateWriteWatch watch(std::chrono::seconds(15), store.writeActivity().movement(), start);
    // Other programs' writes to the same disk, flushed: no progress of ours.
    for (int n = 0; n < 20; ++n) {
        zanth::writeFileAtomically(dir / ("other-" + std::to_string(n)), std::string(65536, 'x'));
    }
    EXPECT_TRUE(watch.moving(store.writeActivity().movement(), start + std::chrono::seconds(14)));
    EXPECT_FALSE(watch.moving(store.writeActivity().movement(), start + std::chrono::seconds(16)));
    // Our write goes a piece further: it goes on, and is waited for a stall time from then.
    {
        std::lock_guard lock(mutex);
        nextPiece = true;
    }
    changed.notify_all();
    ASSERT_TRUE(test::waitUntil([&] { return store.writeActivity().bytesOnDisk > 1; }));
    EXPECT_TRUE(watch.moving(store.writeActivity().movement(), start + std::chrono::seconds(17)));
    EXPECT_TRUE(watch.moving(store.writeActivity().movement(), start + std::chrono::seconds(31)));
    EXPECT_FALSE(watch.moving(store.writeActivity().movement(), start + std::chrono::seconds(33)));
    {
        std::lock_guard lock(mutex);
        flushed = true;
    }
    changed.notify_all();
    saving.join();
    EXPECT_FALSE(store.writeActivity().writing);
    EXPECT_EQ(DownloadQueueStore::decodeStateFile(test::readFile(file)).state.tasks.size(), 1u);
}

// A write whose text the file holds already is not made: the same list handed over again (the
// quit's last list), a change undone. A changed record or settings, a file put in the place of
// the one written, or a rewrite are written. holdsTasks tells whether the file as last written
// holds a list and the settings saved, without looking at the disk.
TEST_F(QueueStoreTest, AWriteOfWhatTheFileHoldsIsNotMadeUnlessTheFileOrTheStateChanged) {
    std::atomic<bool> refuse{false};
    DownloadQueueStore::Options options = syncOptions();
    options.writeFile = [&](const fs::path& path, const std::string& text) {
        if (refuse) throw std::system_error(EACCES, std::generic_category(), "create state.json.tmp");
        zanth::writeFileAtomically(path, text);
    };
    DownloadQueueStore store(dir, options);
    std::vector<DownloadTaskRecord> tasks{task("https://example.com/a"), task("https://example.com/b")};
    EXPECT_FALSE(store.holdsTasks(tasks)) << "nothing written yet";
    store.saveTasks(tasks);
    ASSERT_EQ(store.writeStats().writes, 1u);
    EXPECT_TRUE(store.holdsTasks(tasks));
    EXPECT_FALSE(store.holdsTasks({tasks[0]}));

    const struct {
        const char* name;
        std::function<void()> change;
        bool written;
    } cases[] = {
        {"the same list again", [] {}, false},
        {"the same list handed over as the last", [&] { store.endTaskSource(tasks); }, false},
        {"a change undone",
         [&] {
             tasks[1].status = DownloadStatus::failed;
             store.markTasksChanged();  // not written: no writer without write-behind
             tasks[1].status = DownloadStatus::queued;
         },
         false},
        {"a record changed", [&] { tasks[1].errorMessage = "refused"; }, true},
        {"the file put in place of the one written",
         [&] {
             const std::string text = test::readFile(file);
             fs::remove(file);
             zanth::writeFileAtomically(file, text);
         },
         true},
        {"a rewrite", [&] { ASSERT_TRUE(store.rewrite()); }, true},
        {"settings changed",
         [&] {
             FetchwellSettings settings;
             settings.maxConcurrentDownloads = 5;
             store.saveSettings(settings);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = store.writeStats().writes;
        c.change();
        store.saveTasks(tasks);
        EXPECT_EQ(store.writeStats().writes > before, c.written);
        EXPECT_TRUE(store.holdsNewest());
        EXPECT_TRUE(store.holdsTasks(tasks));
        EXPECT_EQ(DownloadQueueStore::decodeStateFile(test::readFile(file)).state.tasks, tasks);
    }

    // Settings the file could not take: it does not hold the state, whatever the list.
    refuse = true;
    FetchwellSettings unsaved;
    unsaved.maxConcurrentDownloads = 7;
    store.saveSettings(unsaved);
    EXPECT_FALSE(store.holdsTasks(tasks));
    EXPECT_FALSE(store.holdsNewest());
}

// A caller that waits with a patience (an add's answer) waits on for a long list's write that goes
// on past that patience, and is told of a problem only by a write that stands still.
TEST_F(QueueStoreTest, AWaitedWriteThatGoesOnOutlastsThePatienceAndOneThatStandsStillDoesNot) {
    for (const bool moves : {true, false}) {
        SCOPED_TRACE(moves ? "the write goes on" : "the write stands still");
        fs::remove_all(dir);
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        DownloadQueueStore::Options options{.minimumWriteInterval = {}, .log = logs.sink()};
        options.writeFileTelling = [&](const fs::path& path, const std::string& text,
                                       const zanth::WriteProgress& told) {
            if (moves) {
                // A slow disk: a piece every 20 ms, four times the caller's patience in all. The
                // patience is long beside a piece, so that a busy machine's pause between two
                // pieces is not taken for a disk that stands still.
                for (std::uint64_t piece = 1; piece <= 200; ++piece) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    told(piece << 10);
                }
            } else {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return released; });
            }
            zanth::writeFileAtomically(path, text);
        };
        DownloadQueueStore store(dir, options);
        store.saveTasks({task("https://example.com/long")});
        const std::uint64_t generation = store.latestGeneration();
        EXPECT_EQ(store.waitUntilWritten(generation, std::chrono::seconds(1)), moves);
        if (moves) {
            EXPECT_FALSE(store.savingProblem());
        } else {
            ASSERT_TRUE(store.savingProblem());
            EXPECT_NE(store.savingProblem()->find("does not answer"), std::string::npos);
            {
                std::lock_guard lock(mutex);
                released = true;
            }
            changed.notify_all();
            EXPECT_TRUE(store.waitUntilWritten(generation));
            EXPECT_FALSE(store.savingProblem()) << "a write that ended well clears it";
        }
    }
}

// Quitting waits for a write for as long as it goes further within the stall time: a long write
// that keeps moving is never given up, one that stands still is given up once the stall time
// has passed since it last moved, and a move after a long pause counts from then on.
TEST(StateWriteWatch, AWriteGoesOnWhileItMovesWithinTheStallTime) {
    using namespace std::chrono_literals;
    const StateWriteWatch::Clock::time_point start{};
    struct Look {
        std::chrono::milliseconds at;
        std::uint64_t progress;
        bool moving;
    };
    const std::vector<std::pair<const char*, std::vector<Look>>> cases = {
        {"moves a little every few seconds for a minute",
         {{4s, 1, true}, {8s, 2, true}, {30s, 9, true}, {40s, 10, true}, {60s, 12, true}}},
        {"stands still from the start", {{1s, 0, true}, {9'999ms, 0, true}, {10s, 0, false}, {60s, 0, false}}},
        {"moves, then stands still", {{5s, 3, true}, {14'999ms, 3, true}, {15s, 3, false}}},
        {"stands still long, then moves again",
         {{12s, 0, false}, {13s, 1, true}, {22'999ms, 1, true}, {23s, 1, false}}},
    };
    for (const auto& [name, looks] : cases) {
        SCOPED_TRACE(name);
        StateWriteWatch watch(10s, 0, start);
        for (const Look& look : looks) {
            EXPECT_EQ(watch.moving(look.progress, start + look.at), look.moving) << look.at.count() << " ms";
        }
    }
}

TEST_F(QueueStoreTest, AWaitedChangeThatCannotBeWrittenReportsIt) {
    DownloadQueueStore store(dir, {.minimumWriteInterval = std::chrono::seconds(30), .log = logs.sink()});
    fs::remove_all(dir);
    test::writeFile(dir, "a file where the folder was");
    store.saveTasks({task("https://example.com/lost")});
    EXPECT_FALSE(store.waitUntilWritten(store.latestGeneration()));
    fs::remove(dir);
    store.saveTasks({task("https://example.com/kept")});
    EXPECT_TRUE(store.waitUntilWritten(store.latestGeneration()));
}

// What a crash left half written in the state folder goes at the next start; every other file stays.
TEST_F(QueueStoreTest, TemporaryFilesOfInterruptedWritesGoAtTheNextStart) {
    const std::string id = zanth::ZanthUUID::random().uuidString();
    const struct {
        std::string name;
        bool removed;
    } files[] = {
        {".state.json.tmp-Ab12Cd", true},
        {".subscription-" + id + ".seen.tmp-Ab12Cd", true},
        {"subscription-" + id + ".seen", false},
        {".notes.txt.tmp-Ab12Cd", false},
        {"subscription-" + id + ".seen.tmp-Ab12Cd", false},
        {".subscription-feed-0123456789ab-1700000000-" + id + ".record.tmp-Ab12Cd", true},
        {"subscription-feed-0123456789ab-1700000000-" + id + ".record", false},
    };
    fs::create_directories(dir);
    for (const auto& left : files) zanth::writeFileAtomically(dir / left.name, "x", 0600);
    DownloadQueueStore store(dir, syncOptions());
    for (const auto& left : files) EXPECT_EQ(!fs::exists(dir / left.name), left.removed) << left.name;
}

TEST_F(QueueStoreTest, KilledMidWriteLeavesEitherTheOldOrTheNewState) {
    // Two states large enough that a write takes a while, written in turn by a child process
    // that is killed at a random moment.
    std::vector<DownloadTaskRecord> a, b;
    for (int i = 0; i < 1500; ++i) {
        a.push_back(task("https://example.com/a/" + std::to_string(i)));
        b.push_back(task("https://example.com/b/" + std::to_string(i)));
    }
    {
        DownloadQueueStore store(dir, syncOptions());
        store.saveTasks(a);
    }
    for (int round = 0; round < 4; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            DownloadQueueStore store(dir, {.minimumWriteInterval = {},
                                           .writeBehind = false,
                                           .log = [](zanth::ZanthLogLevel, std::string_view) {}});
            for (;;) {
                store.saveTasks(b);
                store.saveTasks(a);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + 70 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        DownloadQueueStore store(dir, syncOptions());
        EXPECT_FALSE(store.movedAsideFile().has_value());
        auto loaded = store.currentSnapshot().tasks;
        EXPECT_TRUE(loaded == a || loaded == b) << "round " << round;
        for (const auto& entry : fs::directory_iterator(dir)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".state.json.tmp-")) << entry.path();
        }
    }
}

}  // namespace
}  // namespace fetchwell
