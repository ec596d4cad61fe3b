/*
 * Exercises the bus through which suite apps share live tiles and status records: JSON files in a
 * common folder, plus a notice telling peers to read again. Most tests swap the sending of notices
 * for a hook that records them, so files and announcements can be checked within one process. A
 * table covers the choice of a dock drop target. The last tests use a private dbus-daemon and a
 * main queue pumped by hand, first with a single process and then with a second one started from
 * this same program.
 */
#include "kit/suite/ZanthSuiteTelemetryBus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "kit/platform/DistributedNotificationCenter.h"
#include "kit/platform/MainQueue.h"
#include "tests/kit/suite/SuiteCommandTestSupport.h"
#include "tests/support/TestSupport.h"

// POSIX leaves it to the program to declare this variable. The two-process test copies it for its
// child.
extern char** environ;

using namespace zanth;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using fetchwell::test::writeFile;
using fetchwell::test::suite::kSuiteTestTime;
using Tone = ZanthLiveActivityTile::Tone;

namespace {

std::int32_t selfPID() { return static_cast<std::int32_t>(::getpid()); }

// Fixes the texts and leaves open what ordering and freshness depend on. With the default pid the
// sender is this running process, so only the timestamp decides whether the tile is fresh.
ZanthLiveActivityTile tile(ZanthSuiteApp app, SuiteTime timestamp, std::int64_t priority,
                           std::int32_t pid = selfPID()) {
    return ZanthLiveActivityTile(app, timestamp, pid, "Downloads", "İndirmeler", "3 active", std::nullopt, 0.5,
                                 std::nullopt, Tone::active, priority);
}

// One call of the bus's posting hook, kept so that tests can count announcements and check their
// name.
struct Posted {
    std::string name;
    std::string object;
};

class TelemetryBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder itself is not created here; the first successful publish has to make it and
        // the levels it needs.
        base = fetchwell::test::makeTempDir("telemetry") / "Morrowvane" / "SuiteTelemetry";
        bus.emplace(base, [this](const std::string& name, const std::string& object) {
            posted.push_back({name, object});
            return true;
        });
    }

    fs::path base;
    std::vector<Posted> posted;
    // Declared after posted, so it is destroyed first and its hook cannot outlive the vector it
    // writes to.
    std::optional<ZanthSuiteTelemetryBus> bus;
    SuiteTime now = kSuiteTestTime;
};

}  // namespace

TEST_F(TelemetryBusTest, DefaultFolderFollowsXdgDataHome) {
    // XDG_DATA_HOME must be set when this runs, because a path cannot be built from the null
    // pointer getenv returns otherwise.
    EXPECT_EQ(ZanthSuiteTelemetryBus::defaultBaseDirectory(),
              fs::path(std::getenv("XDG_DATA_HOME")) / "Morrowvane" / "SuiteTelemetry");
    EXPECT_FALSE(fs::exists(base));  // creating a bus makes no folder
}

TEST_F(TelemetryBusTest, TileConstructionAndFileForm) {
    // No symbol is given, so the tile takes the one that belongs to its app. The progress of 1.7
    // is cut to 1, as -0.2 below is raised to 0.
    auto t = ZanthLiveActivityTile(ZanthSuiteApp::fetchwell, now, 1, "a", "b", "c", std::nullopt, 1.7, std::nullopt,
                                   Tone::neutral, 80);
    EXPECT_EQ(t.progress, 1.0);
    EXPECT_EQ(t.symbolName, "arrow.down.to.line.circle.fill");
    EXPECT_EQ(t.id(), "Fetchwell");
    EXPECT_EQ(ZanthLiveActivityTile(ZanthSuiteApp::fetchwell, now, 1, "a", "b", "c", std::nullopt, -0.2, "x",
                                    Tone::neutral, 80)
                  .progress,
              0.0);
    // Emptied so that the file can show that a missing progress leaves no key.
    t.progress.reset();

    ASSERT_TRUE(bus->publishLiveTile(t, false));
    const fs::path file = base / "LiveTiles" / "fetchwell.json";
    auto written = json::parse(fetchwell::test::readFile(file));
    EXPECT_FALSE(written.contains("progress"));
    EXPECT_FALSE(written.contains("secondaryMetric"));
    EXPECT_EQ(written["app"], "Fetchwell");
    EXPECT_EQ(written["tone"], "neutral");
    EXPECT_EQ(written["timestamp"], suite::formatInternetDate(now));
    EXPECT_TRUE(posted.empty());
    // Folders and files are open to their owner alone. The mask drops bits outside perms::all, so
    // only the permission bits take part in the comparison.
    EXPECT_EQ(fs::status(base).permissions() & fs::perms::all, fs::perms(0700));
    EXPECT_EQ(fs::status(base / "LiveTiles").permissions() & fs::perms::all, fs::perms(0700));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));

    auto tiles = bus->readLiveTiles(now, 10);
    // The tile names pid 1 as its sender, which exists on a running system, so it passes the
    // freshness check. Its two missing keys must decode to empty optionals for the equality to
    // hold.
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0], t);

    ASSERT_TRUE(bus->publishLiveTile(t, true));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].name, "com.morrowvane.suite.telemetryUpdated");
    bus->clearLiveTile(ZanthSuiteApp::fetchwell);
    bus->clearLiveTile(ZanthSuiteApp::fetchwell);  // a missing file is fine
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(posted.size(), 1u);  // clearing never posts
}

// A failed write is reported to the caller, and peers asked to look are told all the same: they
// re-read whatever is there. Only a tile that cannot be encoded goes unannounced; a status record
// that cannot be encoded is still announced.
TEST_F(TelemetryBusTest, FailedWritesAreReportedAndStillAnnounced) {
    ZanthRAMLiveStatus memory;
    memory.timestamp = now;
    memory.senderPID = selfPID();
    ZanthMusicLiveStatus music(now, selfPID(), "", "", "", "", true, 1, 2, 1);
    ZanthMusicLiveStatus silentMusic = music;
    // Set after construction, so that the NaN reaches the encoder whatever the constructor does
    // with a volume.
    silentMusic.volume = std::nan("");
    ZanthLiveActivityTile unencodable = tile(ZanthSuiteApp::fetchwell, now, 80);
    unencodable.progress = std::nan("");
    struct Case {
        const char* name;
        bool folderIsAFile;  // a file where the shared folder should be: nothing can be written
        std::function<bool(ZanthSuiteTelemetryBus&)> publish;
        bool posts;
    };
    const Case cases[] = {
        {"tile, no folder", true,
         [&](auto& b) { return b.publishLiveTile(tile(ZanthSuiteApp::fetchwell, now, 80), true); }, true},
        {"tile, no folder, not asked", true,
         [&](auto& b) { return b.publishLiveTile(tile(ZanthSuiteApp::fetchwell, now, 80), false); }, false},
        {"memory status, no folder", true, [&](auto& b) { return b.publishRAMStatus(memory, true); }, true},
        {"music status, no folder", true, [&](auto& b) { return b.publishMusicStatus(music, true); }, true},
        {"unencodable music status", false, [&](auto& b) { return b.publishMusicStatus(silentMusic, true); }, true},
        {"unencodable music status, not asked", false,
         [&](auto& b) { return b.publishMusicStatus(silentMusic, false); }, false},
        {"unencodable tile", false, [&](auto& b) { return b.publishLiveTile(unencodable, true); }, false},
    };
    // All cases share one bus and one folder, so each starts by removing what the last one left.
    // The parent is made again because the next step may have to put a plain file at base.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(base, ignored);
        fs::create_directories(base.parent_path());
        if (c.folderIsAFile) writeFile(base, "not a folder");
        posted.clear();
        EXPECT_FALSE(c.publish(*bus));
        // Must be an ASSERT: posted[0] is read right after it and exists only if a notice was
        // recorded.
        ASSERT_EQ(posted.size(), c.posts ? 1u : 0u);
        if (c.posts) {
            EXPECT_EQ(posted[0].name, "com.morrowvane.suite.telemetryUpdated");
        }
        // Here the folder could have been written, so this shows that a failed encoding leaves no
        // file behind, not even an empty one.
        if (!c.folderIsAFile) {
            EXPECT_FALSE(fs::exists(base / "zanthmusic-live.json"));
            EXPECT_FALSE(fs::exists(base / "LiveTiles" / "fetchwell.json"));
        }
    }
}

TEST_F(TelemetryBusTest, ReadOrderAndSkippedEntries) {
    // The numbers separate the two sort keys. Fetchwell is the oldest but leads with priority 80;
    // the two at 50 follow with the newer one first; ZanthNet comes last with 10 although it is
    // the newest. All are at most 8 seconds old, within the limit of 10.
    ASSERT_TRUE(bus->publishLiveTile(tile(ZanthSuiteApp::zanthPlay, now - 5s, 50), false));
    ASSERT_TRUE(bus->publishLiveTile(tile(ZanthSuiteApp::zanthMusic, now - 1s, 50), false));
    ASSERT_TRUE(bus->publishLiveTile(tile(ZanthSuiteApp::fetchwell, now - 8s, 80), false));
    const fs::path folder = base / "LiveTiles";
    // An extension in capitals still reads; the file name is not checked against the content.
    writeFile(folder / "other.JSON", json::dump(tile(ZanthSuiteApp::zanthNet, now, 10).toJson()));
    // Both ZanthGit files hold valid, fresh tiles with the top priority of 99, so reading a wrong
    // extension or a hidden file would put them at the head of the list.
    writeFile(folder / "notes.txt", json::dump(tile(ZanthSuiteApp::zanthGit, now, 99).toJson()));
    writeFile(folder / ".hidden.json", json::dump(tile(ZanthSuiteApp::zanthGit, now, 99).toJson()));
    writeFile(folder / "broken.json", "{\"app\":");
    writeFile(folder / "array.json", "[1,2]");

    auto tiles = bus->readLiveTiles(now, 10);
    std::vector<std::string> ids;
    for (const auto& t : tiles) ids.push_back(t.id());
    EXPECT_EQ(ids, (std::vector<std::string>{"Fetchwell", "ZanthMusic", "ZanthPlay", "ZanthNet"}));

    // A base folder without LiveTiles gives an empty list and no error.
    EXPECT_TRUE(ZanthSuiteTelemetryBus(fetchwell::test::makeTempDir("empty")).readLiveTiles(now, 10).empty());
}

TEST_F(TelemetryBusTest, HostileTileFilesAreIgnored) {
    // This tile creates the folder for the entries below and must still be found among them.
    ASSERT_TRUE(bus->publishLiveTile(tile(ZanthSuiteApp::fetchwell, now, 80), false));
    const fs::path folder = base / "LiveTiles";
    const fs::path outside = fetchwell::test::makeTempDir("outside") / "planted.json";
    // The content is a valid, fresh tile, so the link itself is the only reason to skip it.
    writeFile(outside, json::dump(tile(ZanthSuiteApp::zanthGit, now, 99).toJson()));
    fs::create_symlink(outside, folder / "link.json");
    ASSERT_EQ(::mkfifo((folder / "fifo.json").c_str(), 0600), 0);  // would block a plain open
    fs::create_directory(folder / "dir.json");
    {
        std::ofstream big(folder / "big.json");
        // 2 << 20 makes 2097152 spaces: a large file with no JSON value in it.
        big << std::string(2 << 20, ' ');
    }

    // Starts from a valid ZanthNet tile and replaces one field, so each file has a single reason
    // to be refused.
    auto withField = [&](const char* key, const json::Json& value) {
        auto j = tile(ZanthSuiteApp::zanthNet, now, 1).toJson();
        j[key] = value;
        return json::dump(j);
    };
    // Priority 1e300 exceeds 64 bits and pid 99999999999 exceeds 32. The insert at index 19 lands
    // just before the Z and turns 08:15:30Z into 08:15:30.5Z style text. The app must be spelled
    // Fetchwell, since the lower-case form serves only as a file name. Dates far ahead fail the
    // age limit just as old ones do.
    const std::pair<const char*, std::string> hostile[] = {
        {"tone.json", withField("tone", "loud")},
        {"priority.json", withField("priority", 1e300)},
        {"pid.json", withField("senderPID", 99999999999LL)},
        {"deadpid.json", withField("senderPID", 0)},
        {"future.json", withField("timestamp", "2999-01-01T00:00:00Z")},
        {"farfuture.json", withField("timestamp", "9999-12-31T23:59:59Z")},
        {"fraction.json", withField("timestamp", suite::formatInternetDate(now).insert(19, ".5"))},
        {"app.json", withField("app", "fetchwell")},
        {"title.json", withField("titleEN", 5)},
    };
    for (const auto& [name, contents] : hostile) writeFile(folder / name, contents);

    auto tiles = bus->readLiveTiles(now, 60);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].app, ZanthSuiteApp::fetchwell);

    // A progress out of range in a file is taken as it stands.
    writeFile(folder / "progress.json", withField("progress", 7.5));
    tiles = bus->readLiveTiles(now, 60);
    ASSERT_EQ(tiles.size(), 2u);
    // Index 1 is the ZanthNet tile, because its priority of 1 sorts behind Fetchwell's 80.
    EXPECT_EQ(tiles[1].progress, 7.5);
}

TEST_F(TelemetryBusTest, LinkedTileFolderIsNeitherReadNorWritten) {
    const fs::path elsewhere = fetchwell::test::makeTempDir("elsewhere");
    fs::create_directories(base);
    fs::create_symlink(elsewhere, base / "LiveTiles");
    writeFile(elsewhere / "zanthnet.json", json::dump(tile(ZanthSuiteApp::zanthNet, now, 1).toJson()));

    // The linked folder does hold a fresh, valid tile, so the empty result can only come from
    // refusing to follow the link.
    EXPECT_TRUE(bus->readLiveTiles(now, 60).empty());
    EXPECT_FALSE(bus->publishLiveTile(tile(ZanthSuiteApp::fetchwell, now, 80), true));
    EXPECT_FALSE(fs::exists(elsewhere / "fetchwell.json"));
    EXPECT_EQ(posted.size(), 1u) << "peers are told also when the write was refused";
    // Clearing must refuse the link as well, or it would delete a file outside the bus's own
    // folder.
    bus->clearLiveTile(ZanthSuiteApp::zanthNet);
    EXPECT_TRUE(fs::exists(elsewhere / "zanthnet.json"));
    EXPECT_EQ(posted.size(), 1u);
}

TEST_F(TelemetryBusTest, StatusFilesPublishReadAndClear) {
    const std::int32_t pid = selfPID();
    // The records all carry the same time and this process's id, because a read returns only what
    // is recent and has a living sender.
    ZanthRAMLiveStatus memory;
    memory.timestamp = now;
    memory.senderPID = pid;
    memory.pressureLevel = "normal";
    ZanthPulseLiveStatus pulse;
    pulse.timestamp = now;
    pulse.senderPID = pid;
    ZanthKillLiveStatus kill;
    kill.timestamp = now;
    kill.senderPID = pid;
    kill.problematicCount = 2;
    ZanthMixerLiveStatus mixer(now, pid, 0.5, "Speakers", {});
    ZanthMusicLiveStatus music(now, pid, "t", "a", "al", "FLAC", true, 1, 2, 1);
    ZanthFocusLiveStatus focus;
    focus.timestamp = now;
    focus.senderPID = pid;
    ZanthTaskLiveStatus task;
    task.timestamp = now;
    task.senderPID = pid;

    EXPECT_TRUE(bus->publishRAMStatus(memory, true));
    EXPECT_TRUE(bus->publishPulseStatus(pulse));
    EXPECT_TRUE(bus->publishKillStatus(kill));
    EXPECT_TRUE(bus->publishMixerStatus(mixer, false));
    EXPECT_TRUE(bus->publishMusicStatus(music, true));
    EXPECT_TRUE(bus->publishFocusStatus(focus, false));
    EXPECT_TRUE(bus->publishTaskStatus(task, true));
    // Memory, music and task status ask for a notice. Mixer and focus decline it, and pulse and
    // kill, called without the flag, do not post.
    EXPECT_EQ(posted.size(), 3u);

    for (const char* name :
         {"zanthram-live.json", "zanthpulse-live.json", "zanthkill-live.json", "zanthmixer-live.json",
          "zanthmusic-live.json", "zanthfocus-live.json", "zanthtask-live.json"}) {
        EXPECT_TRUE(fs::is_regular_file(base / name)) << name;
    }
    // Read back at the very time they were stamped, so their age is 0 and only the sender check is
    // left to pass.
    EXPECT_EQ(bus->readRAMStatus(now, 5), memory);
    EXPECT_EQ(bus->readPulseStatus(now, 5), pulse);
    EXPECT_EQ(bus->readKillStatus(now, 5), kill);
    EXPECT_EQ(bus->readMixerStatus(now, 5), mixer);
    EXPECT_EQ(bus->readMusicStatus(now, 5), music);
    EXPECT_EQ(bus->readFocusStatus(now, 5), focus);
    EXPECT_EQ(bus->readTaskStatus(now, 5), task);
    EXPECT_FALSE(bus->readKillStatus(now + 6s, 5));  // stale, but the file stays
    EXPECT_TRUE(fs::exists(base / "zanthkill-live.json"));

    // Fetchwell owns none of the seven status files, so clearing its status must leave them all in
    // place.
    bus->clearStatus(ZanthSuiteApp::fetchwell);
    EXPECT_EQ(std::distance(fs::directory_iterator(base), fs::directory_iterator()), 7);
    bus->clearStatus(ZanthSuiteApp::zanthRAM);
    EXPECT_FALSE(fs::exists(base / "zanthram-live.json"));
    EXPECT_FALSE(bus->readRAMStatus(now, 5));

    // A status file replaced by a link to a valid record elsewhere counts as absent.
    const fs::path outside = fetchwell::test::makeTempDir("outside") / "kill.json";
    fs::copy_file(base / "zanthkill-live.json", outside);
    fs::remove(base / "zanthkill-live.json");
    fs::create_symlink(outside, base / "zanthkill-live.json");
    EXPECT_FALSE(bus->readKillStatus(now, 5));
}

TEST(TelemetryDockTarget, DropTargetTable) {
    const ZanthRect dragged{0, 0, 100, 100};
    struct Case {
        const char* what;
        ZanthRect dragged;
        std::optional<ZanthRect> mini;
        std::optional<ZanthRect> studio;
        std::optional<std::string> expected;
    };
    // The dragged frame has an area of 10000. A target starting at x = 78 shares 22 x 100 = 2200
    // of it, which is enough; at x = 79 the share is 2100, which is not. Frames 1 point thin are
    // refused even when they cover the centre or lie wholly inside. The negative size stands for x
    // 50 to 200 and y 0 to 100, half of the dragged frame.
    const Case cases[] = {
        {"22 per cent overlap", dragged, ZanthRect{78, 0, 200, 100}, std::nullopt, "mini"},
        {"21 per cent overlap", dragged, ZanthRect{79, 0, 200, 100}, std::nullopt, std::nullopt},
        {"centre in both: mini first", dragged, ZanthRect{0, 0, 200, 200}, ZanthRect{0, 0, 200, 200}, "mini"},
        {"studio only", dragged, ZanthRect{500, 500, 10, 10}, ZanthRect{40, 40, 300, 300}, "studio"},
        {"target 1 point wide", dragged, ZanthRect{50, 0, 1, 100}, std::nullopt, std::nullopt},
        {"dragged 1 point tall", ZanthRect{0, 0, 100, 1}, ZanthRect{0, 0, 200, 200}, std::nullopt, std::nullopt},
        {"edges only touch", dragged, ZanthRect{100, 0, 100, 100}, std::nullopt, std::nullopt},
        {"negative size is standardised", dragged, ZanthRect{200, 100, -150, -100}, std::nullopt, "mini"},
        {"no frames", dragged, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZanthSuiteTelemetryBus::detectDockDropTarget(c.dragged, c.mini, c.studio), c.expected) << c.what;
    }
}

// --- Two processes on a private session bus -----------------------------------------------------

namespace {

// A private dbus-daemon for the test suite; its address is given to this process and the peer.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        // With --fork the daemon carries on in the background after the command returns, so
        // closing the pipe does not end it. File descriptor 1 is standard output, which this pipe
        // reads.
        FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        // On failure the address stays empty, which the fixture takes as its sign to skip.
        if (!out) return;
        char line[1024];
        // The daemon prints its address first and its process id second, so the two reads must
        // stay in this order. fgets keeps the line end, which is trimmed from the address below.
        if (std::fgets(line, sizeof line, out)) address_ = line;
        if (std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
        ::pclose(out);
        while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
    }
    ~PrivateSessionBus() {
        // Only a positive number is one process: kill() takes 0 and -1 as whole groups, and pid_
        // can hold either if no id was read.
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    const std::string& address() const { return address_; }

private:
    std::string address_;
    pid_t pid_ = -1;
};

// Pumps the queue before each look at the predicate, so that callbacks waiting on it get to run on
// the calling thread. Merely sleeping until done() holds would leave them queued.
template <typename Predicate>
bool pumpUntil(ManualMainQueue& queue, Predicate done, std::chrono::seconds limit = 15s) {
    return fetchwell::test::waitUntil(
        [&] {
            queue.pump();
            return done();
        },
        limit);
}

// Gives each test a session bus of its own and a main queue it drives itself. Tests put the tokens
// of their observers into the shared list, and TearDown removes them.
class TelemetryOverDBus : public ::testing::Test {
protected:
    void SetUp() override {
        daemon = std::make_unique<PrivateSessionBus>();
        // Skipping returns from SetUp at once, with env and queue still empty. TearDown runs all
        // the same, so its steps have to work in that state too.
        if (daemon->address().empty()) GTEST_SKIP() << "dbus-daemon is not available";
        // Set before the test body adds an observer, because a D-Bus client finds its session bus
        // through this variable.
        env.emplace("DBUS_SESSION_BUS_ADDRESS", daemon->address());
        queue = std::make_shared<ManualMainQueue>();
        MainQueue::install(queue);
    }
    void TearDown() override {
        // Takes things down from the user to the used: observers, then the connection, then the
        // queue, then the address variable. The daemon goes last, when nothing needs it any more.
        for (auto token : tokens) DistributedNotificationCenter::shared().removeObserver(token);
        DistributedNotificationCenter::shared().stop();
        MainQueue::install(nullptr);
        env.reset();
        daemon.reset();
    }

    std::unique_ptr<PrivateSessionBus> daemon;
    std::optional<fetchwell::test::ScopedEnv> env;
    std::shared_ptr<ManualMainQueue> queue;
    std::vector<ZanthSuiteTelemetryBus::ObserverToken> tokens;
};

}  // namespace

TEST_F(TelemetryOverDBus, FocusDockHoverTargets) {
    ZanthSuiteTelemetryBus bus(fetchwell::test::makeTempDir("hover"));
    // Guards the vector on both sides, so the test does not depend on which thread runs the
    // handler.
    std::mutex mutex;
    std::vector<std::optional<std::string>> received;
    tokens.push_back(bus.observeFocusDockHover([&](std::optional<std::string> target) {
        std::lock_guard lock(mutex);
        received.push_back(std::move(target));
    }));
    bus.postFocusDockHoverTarget(std::nullopt);
    bus.postFocusDockHoverTarget("studio");
    // Target names match exactly, so the capital letter makes this arrive as no target.
    bus.postFocusDockHoverTarget("Studio");
    bus.postFocusDockHoverTarget("mini");
    // Waits for all four posts: the one with the unknown name is delivered too, as an empty
    // target, and the order of posting is kept.
    ASSERT_TRUE(pumpUntil(*queue, [&] {
        std::lock_guard lock(mutex);
        return received.size() >= 4;
    }));
    EXPECT_EQ(received, (std::vector<std::optional<std::string>>{std::nullopt, "studio", std::nullopt, "mini"}));
}

// The peer half: runs only when the test below starts this program as a second process.
TEST(TelemetryPeer, DISABLED_PublishTileAndWait) {
    const char* dir = std::getenv("FETCHWELL_TELEMETRY_PEER_DIR");
    const char* address = std::getenv("FETCHWELL_TELEMETRY_PEER_BUS");
    const char* done = std::getenv("FETCHWELL_TELEMETRY_PEER_DONE");
    // Turning on disabled tests by hand also reaches this one; without its three variables it has
    // nothing to talk to and skips.
    if (!dir || !address || !done) GTEST_SKIP();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    // The braces matter. With round brackets this line would declare a function with a parameter
    // called dir.
    ZanthSuiteTelemetryBus bus{fs::path(dir)};
    auto t = ZanthLiveActivityTile(ZanthSuiteApp::zanthPlay, kSuiteTestTime, selfPID(), "Playing", "Oynatılıyor",
                                   "Song", std::nullopt, 0.25, std::nullopt, Tone::active, 60);
    // The notice sent along with the file is what the parent is waiting for.
    ASSERT_TRUE(bus.publishLiveTile(t, true));
    // Stay alive until the reader has seen the tile, so that it counts as fresh.
    fetchwell::test::waitUntil([&] { return fs::exists(done); }, 20s);
}

TEST_F(TelemetryOverDBus, AnotherProcessPublishesATileAndNotifies) {
    const fs::path shared = fetchwell::test::makeTempDir("peer") / "SuiteTelemetry";
    const fs::path done = fetchwell::test::makeTempDir("peer-done") / "done";
    ZanthSuiteTelemetryBus bus{shared};
    // Atomic, so the count can be raised and read without a lock whichever thread the handler runs
    // on.
    std::atomic<int> updates{0};
    // Observing has to begin before the child starts, as the child posts only once and an earlier
    // notice would be missed.
    tokens.push_back(bus.observeTelemetryUpdates([&] { ++updates; }));

    // The path leads to this very program. The filter narrows it to the peer test, and the last
    // flag is needed because that test's name marks it as disabled.
    std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=TelemetryPeer.DISABLED_PublishTileAndWait",
                                     "--gtest_also_run_disabled_tests"};
    std::vector<std::string> envStrings;
    // The child starts with a copy of this environment and gets the three variables its test looks
    // for.
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    envStrings.push_back("FETCHWELL_TELEMETRY_PEER_DIR=" + shared.string());
    envStrings.push_back("FETCHWELL_TELEMETRY_PEER_BUS=" + daemon->address());
    envStrings.push_back("FETCHWELL_TELEMETRY_PEER_DONE=" + done.string());
    // The pointers are taken only now that both string lists are complete, since further growth
    // could move the strings. posix_spawn needs a null pointer at the end of each array.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()), 0);

    const bool notified = pumpUntil(*queue, [&] { return updates.load() > 0; });
    std::vector<ZanthLiveActivityTile> tiles;
    // Must come before the done file is written, because a tile counts only while its sender
    // lives. The child stamps the tile with kSuiteTestTime, so the same time is passed as now.
    if (notified) tiles = bus.readLiveTiles(kSuiteTestTime, 30);
    // Written even if no notice came, so that the child ends without sitting out its 20 seconds
    // and the wait below is short.
    writeFile(done, "");
    int status = 0;
    // An exited child still exists as a process until it is reaped, so the later check for a gone
    // publisher depends on this call.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Checked only after the child has been reaped, as a failed ASSERT leaves the test at once.
    ASSERT_TRUE(notified);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].app, ZanthSuiteApp::zanthPlay);
    // The sender in the file is the spawned process, which shows that the tile did not come from
    // this one.
    EXPECT_EQ(tiles[0].senderPID, child);
    EXPECT_EQ(tiles[0].titleTR, "Oynatılıyor");
    // The publisher has exited: its tile file is left alone but no longer counts.
    EXPECT_TRUE(bus.readLiveTiles(kSuiteTestTime, 30).empty());
    EXPECT_TRUE(fs::exists(shared / "LiveTiles" / "zanthplay.json"));
}
