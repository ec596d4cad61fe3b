/*
 * Checks how the bridge service finds sibling programs, chooses the ones that suit a download,
 * hands files and links to them, publishes the live tile and links the command-line tool. Siblings
 * are desktop entries written into the data folders, some of them starting a script that records
 * its arguments, and a fake workspace says what is running. The tile tests move the service's
 * clock by hand and can hold its writer thread at a gate, which makes the interval and the order
 * of writes testable without sleeping.
 */
#include "app/desktop/ZanthSuiteBridgeService.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/XdgDirectories.h"
#include "kit/suite/ZanthLiveActivityTile.h"
#include "kit/suite/ZanthSuiteApp.h"
#include "kit/suite/ZanthSuiteCommandBus.h"
#include "kit/suite/ZanthSuiteTelemetryBus.h"
#include "tests/kit/suite/SuiteCommandTestSupport.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using T = ZanthSuiteTargetApp;
using zanth::ZanthSuiteApp;

using test::suite::FakeWorkspace;

// Every test starts with no sibling installed (user and system application folders empty) and
// a desktop on which nothing runs.
class SuiteBridge : public ::testing::Test {
protected:
    // Both places where desktop entries are looked up are emptied: the system folders by pointing
    // XDG_DATA_DIRS at a new folder, the user's by deleting its applications folder. The installed
    // workspace is shared by the whole process, so TearDown takes it out again.
    void SetUp() override {
        systemData_ = test::makeTempDir("system-data");
        dataDirs_.emplace("XDG_DATA_DIRS", systemData_.string());
        applications_ = zanth::xdg::dataHome() / "applications";
        fs::remove_all(applications_);
        zanth::ZanthSuiteWorkspace::install(workspace_);
        work_ = test::makeTempDir("bridge");
    }
    void TearDown() override {
        zanth::ZanthSuiteWorkspace::install(nullptr);
        fs::remove_all(applications_);
        dataDirs_.reset();
    }

    // A sibling whose program records its arguments, one per line, into the returned file.
    fs::path installRecordingSibling(std::string_view lowercasedName, const std::string& codes) {
        // The script writes to a .tmp name and renames it when done, so whoever waits for the
        // record sees either no file or a complete one. One argument per line shows whether a path
        // with blanks arrived whole.
        const fs::path record = work_ / (std::string(lowercasedName) + "-args.txt");
        const fs::path script = work_ / (std::string(lowercasedName) + ".sh");
        test::writeScript(script, "printf '%s\\n' \"$@\" > \"" + record.string() + ".tmp\" && mv \"" + record.string() +
                                      ".tmp\" \"" + record.string() + "\"\n");
        // The field codes come from the caller, because they decide whether the program is given a
        // path (%f) or a URI (%u).
        test::writeFile(applications_ / (std::string(lowercasedName) + ".desktop"),
                        "[Desktop Entry]\nType=Application\nExec=" + script.string() + " " + codes + "\n");
        return record;
    }
    void installSibling(std::string_view lowercasedName) {
        // "true" exits at once and records nothing, which is enough where only the presence of the
        // entry counts.
        test::writeFile(applications_ / (std::string(lowercasedName) + ".desktop"),
                        "[Desktop Entry]\nType=Application\nExec=true %f\n");
    }
    void installAll() {
        for (const char* name : {"zanthplay", "zanthconvert", "zanthtorrent", "zanthzip", "zanthcut", "zanthmusic",
                                 "zanthpdf", "zanthvoice", "zanthbeam"}) {
            installSibling(name);
        }
    }

    std::shared_ptr<FakeWorkspace> workspace_ = std::make_shared<FakeWorkspace>();
    // The commands' bus, on a fixed wall-clock time.
    const zanth::ZanthSuiteCommandBus::SystemTime now_ = test::suite::kSuiteTestTime;
    // The clock callback reads now_, so now_ is declared above the bus. A fixed time lets the
    // tests compare a command's stamp exactly and keeps its age at zero when it is consumed.
    zanth::ZanthSuiteCommandBus bus_{{.baseDirectory = test::makeTempDir("suite"), .now = [this] { return now_; }}};
    std::optional<test::ScopedEnv> dataDirs_;
    fs::path systemData_;
    fs::path applications_;
    fs::path work_;
};

TEST(ZanthSuiteTargetApp, CasesInMenuOrderWithTheirNamesSymbolsAndLabels) {
    std::vector<std::string> ids;
    for (auto target : T::allCases()) ids.emplace_back(target.id());
    EXPECT_EQ(ids, (std::vector<std::string>{"ZanthPlay", "ZanthConvert", "ZanthTorrent", "ZanthZip", "ZanthCut",
                                             "ZanthMusic", "ZanthPDF", "ZanthVoice", "ZanthBeam"}));
    EXPECT_EQ(T(T::zanthTorrent).symbolName(), "arrow.down.left.arrow.up.right.circle.fill");
    EXPECT_EQ(T(T::zanthVoice).symbolName(), "waveform.badge.mic");
    EXPECT_EQ(T(T::zanthZip).actionLabel(zanth::ZanthLanguage::en), "Extract / Inspect in ZanthZip");
    EXPECT_EQ(T(T::zanthZip).actionLabel(zanth::ZanthLanguage::tr), "ZanthZip ile Aç");
    EXPECT_EQ(T(T::zanthVoice).actionLabel(zanth::ZanthLanguage::tr), "ZanthVoice ile Metne Çevir");
    EXPECT_EQ(T(T::zanthBeam).actionLabel(zanth::ZanthLanguage::en), "Share via ZanthBeam");
    // Raw values must match to the letter: the lowercase form is refused, and so is the name of
    // this application, which is no target of its own.
    EXPECT_EQ(T::fromRawValue("ZanthCut"), T(T::zanthCut));
    EXPECT_FALSE(T::fromRawValue("zanthcut"));
    EXPECT_FALSE(T::fromRawValue("Fetchwell"));
}

TEST_F(SuiteBridge, InstalledSiblingsAreFoundWhereTheSuiteRegistryLooks) {
    for (auto target : T::allCases()) EXPECT_FALSE(ZanthSuiteBridgeService::isInstalled(target)) << target.id();
    EXPECT_FALSE(ZanthSuiteBridgeService::installedAppURL("ZanthConvert"));

    // A registry member (ZanthPlay) and a sibling the registry does not list (ZanthConvert).
    installSibling("zanthplay");
    // This entry lies in the system folder and the one above in the user's, so both places are
    // covered. The lookup accepts a name with or without ".app" and turns it into the lowercase
    // entry name.
    test::writeFile(systemData_ / "applications" / "zanthconvert.desktop", "[Desktop Entry]\nExec=c %f\n");
    EXPECT_EQ(ZanthSuiteBridgeService::installedAppURL("ZanthPlay"), applications_ / "zanthplay.desktop");
    EXPECT_EQ(ZanthSuiteBridgeService::installedAppURL("ZanthConvert.app"),
              systemData_ / "applications" / "zanthconvert.desktop");
    EXPECT_TRUE(ZanthSuiteBridgeService::isInstalled(T::zanthPlay));
    EXPECT_TRUE(ZanthSuiteBridgeService::isInstalled(T::zanthConvert));
    EXPECT_FALSE(ZanthSuiteBridgeService::isInstalled(T::zanthZip));

    // Names that would reach outside the applications folders find nothing.
    test::writeFile(zanth::xdg::dataHome() / "evil.desktop", "[Desktop Entry]\nExec=x\n");
    // "../evil" is the telling case: evil.desktop does exist next to the applications folder, so
    // simply joining the name to the folder would find it. ".app" is empty once its suffix is
    // gone.
    for (const char* name : {"../evil", "", ".app", "..", "a/b"}) {
        EXPECT_FALSE(ZanthSuiteBridgeService::installedAppURL(name)) << name;
    }
}

// The record gets a final path under /dl, but no file is created there. The choice of targets is
// thus tested on the record and the installed siblings alone.
DownloadTaskRecord finished(const std::string& file, DownloadStatus status = DownloadStatus::completed,
                            DownloadSourceKind kind = DownloadSourceKind::directHTTP) {
    auto record = DownloadTaskRecord::make({.urlString = "http://example.com/" + file,
                                            .fileName = file,
                                            .baseDestinationDirectory = "/dl",
                                            .sourceKind = kind,
                                            .status = status});
    record.finalFilePath = "/dl/" + file;
    return record;
}

TEST_F(SuiteBridge, RelevantTargetsFollowTheFileAndWhatIsInstalled) {
    installAll();
    struct Case {
        DownloadTaskRecord task;
        std::vector<T> expected;
    };
    // A completed download without a final path has nothing to hand over, so its list must be
    // empty although its name and status would qualify.
    auto noFinalPath = finished("a.mp4");
    noFinalPath.finalFilePath.reset();
    // Every list that is not empty ends with ZanthConvert and ZanthBeam, which take any finished
    // file. "clip.MP4" shows that the extension's case does not matter. "stream.bin" has a name
    // that says nothing, and is treated as media because of its source kind.
    const Case cases[] = {
        {finished("clip.MP4"), {T::zanthPlay, T::zanthCut, T::zanthVoice, T::zanthConvert, T::zanthBeam}},
        // A media task by its name: the player and the transcriber come first, ZanthVoice once.
        {finished("song.mp3"), {T::zanthPlay, T::zanthVoice, T::zanthMusic, T::zanthConvert, T::zanthBeam}},
        {finished("stream.bin", DownloadStatus::completed, DownloadSourceKind::hlsStream),
         {T::zanthPlay, T::zanthVoice, T::zanthConvert, T::zanthBeam}},
        {finished("backup.tar.gz"), {T::zanthZip, T::zanthConvert, T::zanthBeam}},
        {finished("paper.pdf"), {T::zanthPDF, T::zanthConvert, T::zanthBeam}},
        {finished("linux.torrent"), {T::zanthTorrent, T::zanthConvert, T::zanthBeam}},
        {finished("notes.txt"), {T::zanthConvert, T::zanthBeam}},
        {finished("clip.mp4", DownloadStatus::paused), {}},
        {finished("clip.mp4", DownloadStatus::failed), {}},
        {noFinalPath, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZanthSuiteBridgeService::relevantSuiteTargets(c.task), c.expected) << c.task.fileName;
    }

    // The list follows the disk at the time it is asked for.
    fs::remove_all(applications_);
    // The same kind of download gives an empty list once the entries are gone, and only
    // ZanthConvert after that one is back, so an answer cached from the table above would fail
    // here.
    EXPECT_TRUE(ZanthSuiteBridgeService::relevantSuiteTargets(finished("a.zip")).empty());
    installSibling("zanthconvert");
    EXPECT_EQ(ZanthSuiteBridgeService::relevantSuiteTargets(finished("a.zip")), std::vector<T>{T::zanthConvert});
}

TEST(ZanthSuiteBridgeService, MagnetAndTorrentInputs) {
    struct Case {
        const char* text;
        bool expected;
    };
    // For a link, ".torrent" must end the last part of the path with a name before it. A query or
    // fragment after it is ignored, as in "ubuntu.torrent?token=1#top", and one that merely
    // mentions a torrent does not count, as in "?file=a.torrent". A magnet link needs its "?", and
    // a bare "example.torrent" has no scheme.
    const Case cases[] = {
        {"  \n MAGNET:?XT=URN:BTIH:ABCDEF", true},
        {"magnet:?xt=urn:btih:abc&dn=name with blanks", true},
        {"https://example.com/files/ubuntu.torrent?token=1#top", true},
        {"HTTPS://EXAMPLE.COM/Files/Ubuntu.TORRENT", true},
        {"https://example.com/dir.torrent/", true},
        {"file:///home/u/a.torrent", true},
        {"https://example.com/notes.txt", false},
        {"https://example.com/?file=a.torrent", false},
        {"https://example.com/torrent", false},
        {"https://example.com/.torrent", false},
        {"magnet:xt=urn:btih:abc", false},
        {"not a url.torrent", false},
        {"example.torrent", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZanthSuiteBridgeService::isMagnetOrTorrentInput(c.text), c.expected) << c.text;
}

TEST_F(SuiteBridge, FilesAndLinksAreHandedToTheSiblingsProgram) {
    const fs::path file = work_ / "movie night.mkv";
    test::writeFile(file, "x");
    // Nothing is installed yet, so both calls must report failure instead of claiming a hand-off.
    EXPECT_FALSE(ZanthSuiteBridgeService::send(file, T::zanthConvert, std::nullopt));
    EXPECT_FALSE(ZanthSuiteBridgeService::handoffToZanthTorrent("magnet:?xt=urn:btih:abc"));

    // The fixed "--input" and the path arrive as two arguments, and the blank in "movie night.mkv"
    // does not split the path. The title is dropped, since it only matters to the player.
    const fs::path convertRecord = installRecordingSibling("zanthconvert", "--input %f");
    ASSERT_TRUE(ZanthSuiteBridgeService::send(file, T::zanthConvert, "ignored title"));
    EXPECT_EQ(test::awaitFile(convertRecord), "--input\n" + file.string() + "\n");

    const fs::path torrentRecord = installRecordingSibling("zanthtorrent", "%U");
    const std::string magnet = "magnet:?xt=urn:btih:ABC&dn=Some%20Name&tr=udp://t.example:80";
    // The surrounding blanks and the line break are trimmed, while the link itself passes
    // unchanged: "%20" is not decoded and "&" does not cut it short.
    ASSERT_TRUE(ZanthSuiteBridgeService::handoffToZanthTorrent("  " + magnet + "\n"));
    EXPECT_EQ(test::awaitFile(torrentRecord), magnet + "\n");
    // Without this the next wait would be satisfied at once by the record of the first run.
    fs::remove(torrentRecord);

    ASSERT_TRUE(ZanthSuiteBridgeService::handoffToZanthTorrent("https://example.com/a.torrent?x=1"));
    EXPECT_EQ(test::awaitFile(torrentRecord), "https://example.com/a.torrent?x=1\n");

    // "-rf /" could be taken for options by the program that receives it. The last entry has a
    // line break inside the link, where trimming the ends does not help.
    for (const char* bad : {"not a link", "", "-rf /", "magnet:?xt=a\nb"}) {
        EXPECT_FALSE(ZanthSuiteBridgeService::handoffToZanthTorrent(bad)) << bad;
    }
}

// Follows one file down both routes. While the workspace lists no player, the desktop entry is
// started with the file's URI; once it lists one, a command goes onto the bus and the player is
// activated. The old record is deleted in between, so a second start would show.
TEST_F(SuiteBridge, PlayerThatIsNotRunningOpensTheFileThatIsRunningGetsACommand) {
    const fs::path file = work_ / "concert.final.mp4";
    test::writeFile(file, "x");
    EXPECT_FALSE(ZanthSuiteBridgeService::sendToZanthPlay(file, std::nullopt));

    const fs::path record = installRecordingSibling("zanthplay", "%u");
    ASSERT_TRUE(ZanthSuiteBridgeService::send(file, T::zanthPlay, std::nullopt));
    auto opened = test::awaitFile(record);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, "file://" + work_.string() + "/concert.final.mp4\n");
    fs::remove(record);

    {
        std::lock_guard lock(workspace_->mutex);
        // The player is recognised by its name here, as the entry has no other identifier besides
        // the process number.
        workspace_->running = {{4242, std::nullopt, "ZanthPlay"}};
    }
    ASSERT_TRUE(ZanthSuiteBridgeService::sendToZanthPlay(file, std::nullopt, bus_));
    auto command = bus_.consumePendingCommand(ZanthSuiteApp::zanthPlay, now_, 60);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->timestamp, now_);
    EXPECT_EQ(command->kind, zanth::ZanthSuiteCommandKind::playOpenMediaURL);
    EXPECT_EQ(command->sourceApp, ZanthSuiteApp::fetchwell);
    EXPECT_EQ(command->targetApp, ZanthSuiteApp::zanthPlay);
    // The command is addressed to the application and not to process 4242, so it carries no
    // process number.
    EXPECT_FALSE(command->targetPID);
    // Without a title the file name is used, less its last extension only: "concert.final.mp4"
    // becomes "concert.final".
    EXPECT_EQ(command->targetName, "concert.final");
    EXPECT_EQ(command->payload, file.string());
    {
        std::lock_guard lock(workspace_->mutex);
        EXPECT_EQ(workspace_->activated, std::vector<std::string>{"com.morrowvane.zanthplay"});
    }

    // The general send() has to take the same route for the player as the direct call, and a given
    // title replaces the one made from the file name.
    ASSERT_TRUE(ZanthSuiteBridgeService::send(file, T::zanthPlay, "Live at the Hall", bus_));
    command = bus_.consumePendingCommand(ZanthSuiteApp::zanthPlay, now_, 60);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->targetName, "Live at the Hall");
    // The running player got a command; the program was not started again.
    EXPECT_FALSE(fs::exists(record));
}

// The running player has the file once the bus took the command: whether or not it answers the
// activation, no second player is started.
TEST_F(SuiteBridge, ARunningPlayerIsNeverStartedASecondTime) {
    const fs::path file = work_ / "encore.mp4";
    test::writeFile(file, "x");
    const fs::path record = installRecordingSibling("zanthplay", "%f");
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "answers the activation" : "does not answer the activation");
        {
            std::lock_guard lock(workspace_->mutex);
            workspace_->running = {{4242, std::nullopt, "ZanthPlay"}};
            workspace_->activateResult = answers;
            // The recorded calls are cleared in each round, so the checks below see this round's
            // calls alone.
            workspace_->activated.clear();
            workspace_->opened.clear();
        }
        // The result is true even when the activation goes unanswered: what counts is that the bus
        // accepted the command. Opening the file as well would play it twice.
        ASSERT_TRUE(ZanthSuiteBridgeService::sendToZanthPlay(file, std::nullopt, bus_));
        const auto command = bus_.consumePendingCommand(ZanthSuiteApp::zanthPlay, now_, 60);
        ASSERT_TRUE(command);
        EXPECT_EQ(command->payload, file.string());
        std::lock_guard lock(workspace_->mutex);
        EXPECT_EQ(workspace_->activated, std::vector<std::string>{"com.morrowvane.zanthplay"});
        EXPECT_TRUE(workspace_->opened.empty());
    }
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(SuiteBridge, ARunningPlayerWhoseCommandTheBusRefusedGetsTheFileOpenedInstead) {
    const fs::path file = work_ / "late show.mp4";
    test::writeFile(file, "x");
    const fs::path record = installRecordingSibling("zanthplay", "%f");
    {
        std::lock_guard lock(workspace_->mutex);
        workspace_->running = {{4242, std::nullopt, "ZanthPlay"}};
    }
    // A file where the commands folder belongs: no command file can be written.
    const fs::path commands = bus_.commandsDirectory();
    // The folder is replaced by a plain file, which makes every write below it fail. Its parent is
    // created first, because it may not exist before the bus has written anything.
    fs::remove_all(commands);
    fs::create_directories(commands.parent_path());
    test::writeFile(commands, "in the way");

    ASSERT_TRUE(ZanthSuiteBridgeService::sendToZanthPlay(file, std::nullopt, bus_));
    // The call falls back to starting the desktop entry, so the file still reaches the player and
    // the user's request is not lost.
    EXPECT_EQ(test::awaitFile(record), file.string() + "\n");
    fs::remove(commands);
}

// --- Live tile --------------------------------------------------------------------------------------

DownloadTaskRecord activeTask(const std::string& name, std::int64_t done, std::int64_t total, double speed,
                              bool live = false, DownloadStatus status = DownloadStatus::downloading) {
    return DownloadTaskRecord::make({.urlString = "https://example.com/" + name,
                                     .fileName = name,
                                     .baseDestinationDirectory = "/dl",
                                     .status = status,
                                     .totalBytes = total,
                                     .downloadedBytes = done,
                                     .isLiveRecording = live,
                                     .currentSpeedBytesPerSec = speed});
}

// Holds the live tile's writer inside the peers' notification, which follows a write once the file
// is in place; open, it lets every notification through.
class TileWriteGate {
public:
    // Runs on the thread that sends the notification. The counter and the thread are noted and
    // announced before the wait, and the wait gives up the mutex, so a test can read entered()
    // while the writer is stuck here. passed_ grows only after the wait, so entered() being larger
    // than passed() means that a writer is being held.
    bool pass() {
        std::unique_lock lock(mutex_);
        ++entered_;
        enteredOn_ = std::this_thread::get_id();
        changed_.notify_all();
        // Bounded, so a writer that is wrongly the caller fails the test instead of hanging it.
        changed_.wait_for(lock, test::kStatePatience, [this] { return open_; });
        ++passed_;
        return true;
    }
    // Takes effect for the notifications that come after it; one that has already passed is not
    // affected.
    void hold() { set(false); }
    void release() { set(true); }
    int entered() const {
        std::lock_guard lock(mutex_);
        return entered_;
    }
    int passed() const {
        std::lock_guard lock(mutex_);
        return passed_;
    }
    std::thread::id enteredOn() const {
        std::lock_guard lock(mutex_);
        return enteredOn_;
    }

private:
    // Waiters check open_ under the same mutex, so a release cannot slip in between their check
    // and their sleep.
    void set(bool open) {
        std::lock_guard lock(mutex_);
        open_ = open;
        changed_.notify_all();
    }
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int entered_ = 0;
    int passed_ = 0;
    std::thread::id enteredOn_{};
};

class LiveTile : public ::testing::Test {
protected:
    fs::path tileFile() const { return base_ / "LiveTiles" / "fetchwell.json"; }
    // The tile as it stands, whatever the writer is doing.
    std::optional<zanth::ZanthLiveActivityTile> tileOnDisk() const {
        // Reads without waiting for the writer, which the held-writer tests need: there a wait
        // would run into its time limit.
        if (!fs::exists(tileFile())) return std::nullopt;
        return zanth::ZanthLiveActivityTile::fromJson(zanth::json::parse(test::readFile(tileFile())));
    }
    // The tile once the writer has landed everything it was given.
    std::optional<zanth::ZanthLiveActivityTile> readTile() const {
        // A sync only hands the tile over, so a read straight after it could find the old file.
        // EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_TRUE(bridge_.waitForLiveTileWriter(test::kStatePatience));
        return tileOnDisk();
    }
    bool tileExists() const {
        EXPECT_TRUE(bridge_.waitForLiveTileWriter(test::kStatePatience));
        return fs::exists(tileFile());
    }
    void advance(std::chrono::milliseconds span) { now_ += span; }
    // The callback owns a share of the gate, so the gate lives as long as the bus does, even on a
    // writer thread that outlives the test's own pointer.
    zanth::ZanthSuiteTelemetryBus telemetry(std::shared_ptr<TileWriteGate> gate) const {
        return zanth::ZanthSuiteTelemetryBus(base_,
                                             [gate](const std::string&, const std::string&) { return gate->pass(); });
    }

    const fs::path base_ = test::makeTempDir("telemetry");
    // Moved only by advance(), so the interval between two syncs is exactly what a test says it
    // is.
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    // The tile's stamp, a wall-clock time the suite's other programs read.
    const std::chrono::system_clock::time_point wallNow_ = test::suite::kSuiteTestTime;
    const std::shared_ptr<TileWriteGate> gate_ = std::make_shared<TileWriteGate>();
    // Declared last because its callbacks and its bus use the clock, the folder and the gate
    // above. It is also destroyed first, while those still exist.
    ZanthSuiteBridgeService bridge_{[this] { return now_; }, [this] { return wallNow_; }, telemetry(gate_)};
};

TEST_F(LiveTile, TileContentsForOneSeveralAndLiveDownloads) {
    using Tone = zanth::ZanthLiveActivityTile::Tone;
    struct Case {
        const char* label;
        std::vector<DownloadTaskRecord> tasks;
        std::string titleEN, titleTR, primary;
        std::optional<std::string> secondary;
        std::optional<double> progress;
        std::string symbol;
        Tone tone;
    };
    // In the case with several downloads only a.bin and b.bin count. Their speeds add up to 1.5
    // MB/s, their 500 of 2000 bytes make 0.25, and the first of them gives the second metric. A
    // single live recording is enough to show LIVE, drop the progress and change symbol and tone.
    // Probing and verifying count as active, hence "3 Active Downloads" in the last case.
    const Case cases[] = {
        {"one, moving",
         {activeTask("big.iso", 250, 1000, 2'500'000)},
         "big.iso",
         "big.iso",
         "2.5 MB/s",
         "25%",
         0.25,
         "arrow.down.to.line.circle.fill",
         Tone::active},
        {"one, stalled: the percent stands in for the speed (rounded as printf does, half to even)",
         {activeTask("big.iso", 125, 1000, 0)},
         "big.iso",
         "big.iso",
         "12%",
         "12%",
         0.125,
         "arrow.down.to.line.circle.fill",
         Tone::active},
        {"one, live",
         {activeTask("stream.ts", 0, 0, 1000, true)},
         "stream.ts",
         "stream.ts",
         "LIVE",
         "0%",
         std::nullopt,
         "dot.radiowaves.left.and.right",
         Tone::danger},
        {"several; paused, queued and finished ones do not count",
         {activeTask("done.zip", 1, 1, 0, false, DownloadStatus::completed), activeTask("a.bin", 500, 1000, 1'000'000),
          activeTask("q.bin", 0, 10, 0, false, DownloadStatus::queued),
          activeTask("b.bin", 0, 1000, 500'000, false, DownloadStatus::probing),
          activeTask("p.bin", 10, 100, 0, false, DownloadStatus::paused)},
         "2 Active Downloads",
         "2 Aktif İndirme",
         "1.5 MB/s",
         "a.bin",
         0.25,
         "arrow.down.to.line.circle.fill",
         Tone::active},
        {"several, one live",
         {activeTask("first.mp4", 100, 100, 0, false, DownloadStatus::verifying), activeTask("x", 0, 0, 10),
          activeTask("live.ts", 0, 0, 10, true)},
         "3 Active Downloads",
         "3 Aktif İndirme",
         "LIVE",
         "first.mp4",
         std::nullopt,
         "dot.radiowaves.left.and.right",
         Tone::danger},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The clock stands still in this loop. Clearing the tile is what lets the next case's sync
        // write at once, as an update of a published tile would fall inside the interval and be
        // dropped.
        bridge_.clearPublishedLiveTile();
        bridge_.syncZanthNotchLiveTile(c.tasks, true);
        auto tile = readTile();
        ASSERT_TRUE(tile);
        EXPECT_EQ(tile->app, ZanthSuiteApp::fetchwell);
        EXPECT_EQ(tile->titleEN, c.titleEN);
        EXPECT_EQ(tile->titleTR, c.titleTR);
        EXPECT_EQ(tile->primaryMetric, c.primary);
        EXPECT_EQ(tile->secondaryMetric, c.secondary);
        EXPECT_EQ(tile->progress, c.progress);
        EXPECT_EQ(tile->symbolName, c.symbol);
        EXPECT_EQ(tile->tone, c.tone);
        EXPECT_EQ(tile->priority, 80);
        EXPECT_EQ(tile->senderPID, ::getpid());
        // The stamp comes from the wall clock given to the service, not from the steady clock that
        // measures the interval.
        EXPECT_EQ(tile->timestamp, wallNow_);
        EXPECT_TRUE(bridge_.didPublishLiveTile);
    }
}

TEST_F(LiveTile, RewritesAtMostEveryOnePointTwoSeconds) {
    bridge_.syncZanthNotchLiveTile({activeTask("one.bin", 1, 10, 1)}, true);
    ASSERT_TRUE(readTile());
    EXPECT_EQ(readTile()->titleEN, "one.bin");

    advance(std::chrono::milliseconds(500));
    bridge_.syncZanthNotchLiveTile({activeTask("two.bin", 1, 10, 1)}, true);
    EXPECT_EQ(readTile()->titleEN, "one.bin") << "an update inside the interval is dropped, not deferred";

    // This makes 1199 ms since the first write, one short of the interval.
    advance(std::chrono::milliseconds(699));
    bridge_.syncZanthNotchLiveTile({activeTask("two.bin", 1, 10, 1)}, true);
    EXPECT_EQ(readTile()->titleEN, "one.bin");

    // At exactly 1200 ms the rewrite is due, so the bound is inclusive. Had the dropped calls
    // restarted the interval, only 1 ms of it would have passed here and "three.bin" would be
    // dropped too.
    advance(std::chrono::milliseconds(1));
    bridge_.syncZanthNotchLiveTile({activeTask("three.bin", 1, 10, 1)}, true);
    EXPECT_EQ(readTile()->titleEN, "three.bin");

    // The dropped calls did not move the interval's start.
    advance(std::chrono::milliseconds(1200));
    bridge_.syncZanthNotchLiveTile({activeTask("four.bin", 1, 10, 1)}, true);
    EXPECT_EQ(readTile()->titleEN, "four.bin");
}

// Follows the published flag through its changes. A sync that finds the feature disabled or
// nothing active removes the tile if one was published, and otherwise leaves the disk alone. After
// a clear the interval no longer applies, so the next active download shows at once.
TEST_F(LiveTile, ClearsOnceWhenDisabledOrIdleAndPublishesAtOnceAfterwards) {
    bridge_.syncZanthNotchLiveTile({activeTask("a.bin", 1, 10, 1)}, true);
    ASSERT_TRUE(tileExists());

    bridge_.syncZanthNotchLiveTile({activeTask("a.bin", 1, 10, 1)}, false);
    EXPECT_FALSE(tileExists());
    EXPECT_FALSE(bridge_.didPublishLiveTile);

    // Further syncs with nothing published touch nothing (another writer's file stays).
    test::writeFile(tileFile(), "{}");
    // Both reasons for clearing are tried, the disabled setting and the empty list. Neither may
    // delete the file, because this service has no tile of its own out.
    bridge_.syncZanthNotchLiveTile({activeTask("a.bin", 1, 10, 1)}, false);
    bridge_.syncZanthNotchLiveTile(SharedTaskList{}, true);
    EXPECT_TRUE(tileExists());
    fs::remove(tileFile());

    // Not published any more: the next sync writes at once, inside the old interval.
    advance(std::chrono::milliseconds(100));
    // Only 100 ms have passed since the first publish, so this tile gets through only because the
    // clear ended the interval.
    bridge_.syncZanthNotchLiveTile({activeTask("b.bin", 1, 10, 1)}, true);
    ASSERT_TRUE(readTile());
    EXPECT_EQ(readTile()->titleEN, "b.bin");

    // Only queued or paused tasks left: nothing is active, so the tile goes.
    bridge_.syncZanthNotchLiveTile({activeTask("q.bin", 0, 10, 0, false, DownloadStatus::queued)}, true);
    EXPECT_FALSE(tileExists());

    // The shutdown's clearing: only with a published tile.
    bridge_.syncZanthNotchLiveTile({activeTask("c.bin", 1, 10, 1)}, true);
    ASSERT_TRUE(bridge_.didPublishLiveTile);
    bridge_.clearPublishedLiveTile();
    EXPECT_FALSE(tileExists());
    EXPECT_FALSE(bridge_.didPublishLiveTile);
}

TEST_F(LiveTile, SyncReturnsWhileTheWriterIsHeldAndOnlyTheNewestWaitingTileIsWrittenNext) {
    gate_->hold();
    bridge_.syncZanthNotchLiveTile({activeTask("one.bin", 1, 10, 1)}, true);
    // The notification follows the write, so once the writer has entered the gate "one.bin" is on
    // disk and can be read while the writer is held.
    ASSERT_TRUE(test::waitUntil([&] { return gate_->entered() == 1; }));
    EXPECT_NE(gate_->enteredOn(), std::this_thread::get_id()) << "the caller wrote the tile itself";
    ASSERT_TRUE(tileOnDisk());
    EXPECT_EQ(tileOnDisk()->titleEN, "one.bin");

    // Rewrites due while the disk holds the writer return at once and keep only the newest.
    for (const char* name : {"two.bin", "three.bin", "four.bin"}) {
        // A whole interval passes before each sync, so none is dropped for coming too early. What
        // thins them out is the waiting place, where a newer tile replaces an older one.
        advance(ZanthSuiteBridgeService::liveTileMinimumInterval);
        bridge_.syncZanthNotchLiveTile({activeTask(name, 1, 10, 1)}, true);
    }
    // With no time to wait this is a plain question, and the answer is no while the writer is
    // held.
    EXPECT_FALSE(bridge_.waitForLiveTileWriter(std::chrono::milliseconds(0)));
    EXPECT_EQ(gate_->passed(), 0);
    EXPECT_EQ(tileOnDisk()->titleEN, "one.bin");

    gate_->release();
    ASSERT_TRUE(readTile());
    EXPECT_EQ(readTile()->titleEN, "four.bin");
    // One entry is for the held "one.bin" and one for "four.bin".
    EXPECT_EQ(gate_->entered(), 2) << "two.bin and three.bin were never written";
}

TEST_F(LiveTile, StepsGivenWhileAWriteIsHeldLandInOrderNewestWins) {
    // Each step after the held publish of "held.bin": a file name publishes, none clears.
    struct Case {
        const char* label;
        std::vector<std::optional<std::string>> steps;
        std::optional<std::string> tile;
        int writes;  // publishes that reached the disk, the held one included
    };
    // In the second case "held.bin" is written and held, the clear waits, and "b.bin" then takes
    // its place: two writes, with "b.bin" left. In the third the clear comes last and replaces
    // both waiting publishes, so the held write stays the only one and its file is removed
    // afterwards.
    const Case cases[] = {
        {"publish then clear leaves no tile", {std::nullopt}, std::nullopt, 1},
        {"clear then publish leaves the newest tile", {std::nullopt, "b.bin"}, "b.bin", 2},
        {"publishes then a clear: none of them is written", {"b.bin", "c.bin", std::nullopt}, std::nullopt, 1},
        {"publish, clear, publish: only the last", {"b.bin", std::nullopt, "c.bin"}, "c.bin", 2},
        {"several publishes: only the last", {"b.bin", "c.bin", "d.bin"}, "d.bin", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case has to start with no tile and an idle writer. The wait comes before the count
        // is taken, so work left over from the previous case is not added to this one.
        bridge_.clearPublishedLiveTile();
        ASSERT_TRUE(bridge_.waitForLiveTileWriter(test::kStatePatience));
        const int before = gate_->entered();
        gate_->hold();
        advance(ZanthSuiteBridgeService::liveTileMinimumInterval);
        bridge_.syncZanthNotchLiveTile({activeTask("held.bin", 1, 10, 1)}, true);
        // The steps may start only when the writer is inside the gate. Earlier, the first step
        // could replace "held.bin" before it was written, and the counts would be off.
        ASSERT_TRUE(test::waitUntil([&] { return gate_->entered() == before + 1; }));
        for (const auto& step : c.steps) {
            advance(ZanthSuiteBridgeService::liveTileMinimumInterval);
            if (step) {
                bridge_.syncZanthNotchLiveTile({activeTask(*step, 1, 10, 1)}, true);
            } else {
                bridge_.syncZanthNotchLiveTile(SharedTaskList{}, true);
            }
        }
        gate_->release();
        const auto tile = readTile();
        EXPECT_EQ(tile ? std::optional<std::string>(tile->titleEN) : std::nullopt, c.tile);
        EXPECT_EQ(gate_->entered() - before, c.writes);
    }
}

TEST_F(LiveTile, TheServiceEndsWithoutWaitingOnAHeldWriteAndALastClearStillLands) {
    auto held = std::make_shared<TileWriteGate>();
    // Lets the test see when the writer lets go of the gate without keeping the gate alive itself.
    const std::weak_ptr<TileWriteGate> writerKeeps = held;
    held->hold();
    {
        // With a patience of zero the destructor must not wait. It leaves the writer thread to
        // finish alone what it was given, here the held write and the clear queued behind it.
        ZanthSuiteBridgeService bridge([this] { return now_; }, [this] { return wallNow_; }, telemetry(held),
                                       std::chrono::milliseconds(0));
        bridge.syncZanthNotchLiveTile({activeTask("a.bin", 1, 10, 1)}, true);
        ASSERT_TRUE(test::waitUntil([&] { return held->entered() == 1; }));
        bridge.clearPublishedLiveTile();
    }
    EXPECT_EQ(held->passed(), 0) << "the service's end waited for the held write";
    // With the test's own pointer gone, the writer's bus is what still keeps the gate, so the weak
    // pointer expires when the writer is done.
    held.reset();
    // The writer's thread holds its bus (and so the gate) until it has finished alone.
    ASSERT_FALSE(writerKeeps.expired());
    // The temporary pointer ends with this statement and so does not delay the expiry that the
    // next line waits for.
    writerKeeps.lock()->release();
    ASSERT_TRUE(test::waitUntil([&] { return writerKeeps.expired(); }));
    EXPECT_FALSE(fs::exists(tileFile())) << "the clear given before the end was dropped";

    // An end with patience, as on quitting: the last clear is on disk when it returns.
    {
        // The default patience is used here, so the clear must have landed by the time the
        // destructor returns, and the check after the block needs no waiting.
        ZanthSuiteBridgeService bridge([this] { return now_; }, [this] { return wallNow_; }, telemetry(gate_));
        bridge.syncZanthNotchLiveTile({activeTask("b.bin", 1, 10, 1)}, true);
        ASSERT_TRUE(bridge.waitForLiveTileWriter(test::kStatePatience));
        ASSERT_TRUE(fs::exists(tileFile()));
        bridge.clearPublishedLiveTile();
    }
    EXPECT_FALSE(fs::exists(tileFile()));
}

// --- Command-line tool link ---------------------------------------------------------------------

class CLILink : public ::testing::Test {
protected:
    // The whole .local folder under the home directory is deleted before and after each test, so
    // these tests must run with a home folder made for them. The language is set because the error
    // messages are compared word for word, and it is shared by the process.
    void SetUp() override {
        fs::remove_all(zanth::xdg::homeDirectory() / ".local");
        dir_ = test::makeTempDir("cli");
        tool_ = dir_ / "zanthdl";
        test::writeScript(tool_, "exit 0\n");
        zanth::ZanthLanguage::setCurrent(zanth::ZanthLanguage::en);
    }
    void TearDown() override {
        zanth::ZanthLanguage::setCurrent(zanth::ZanthLanguage::en);
        fs::remove_all(zanth::xdg::homeDirectory() / ".local");
    }
    static fs::path link() { return zanth::xdg::homeDirectory() / ".local" / "bin" / "zanthdl"; }
    // Lists the folder that holds the link, so that a temporary left over from replacing it would
    // show up as a second entry.
    static std::vector<std::string> folderEntries() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(link().parent_path())) out.push_back(e.path().filename());
        return out;
    }

    fs::path dir_;
    fs::path tool_;
};

TEST_F(CLILink, FreshInstallCreatesTheFolderAndTheLink) {
    EXPECT_EQ(ZanthSuiteBridgeService::zanthDLCLILinkPath(), link());
    auto result = ZanthSuiteBridgeService::installZanthDLCLI(tool_);
    ASSERT_TRUE(result.succeeded()) << result.errorMessage;
    EXPECT_EQ(result.linkPath, link());
    EXPECT_TRUE(fs::is_symlink(link()));
    EXPECT_EQ(fs::read_symlink(link()), tool_);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"zanthdl"}) << "no temporary left behind";
}

TEST_F(CLILink, AnExistingOrDanglingLinkIsReplaced) {
    fs::create_directories(link().parent_path());
    const fs::path other = dir_ / "old-zanthdl";
    test::writeFile(other, "old");
    fs::create_symlink(other, link());
    auto result = ZanthSuiteBridgeService::installZanthDLCLI(tool_);
    ASSERT_TRUE(result.succeeded()) << result.errorMessage;
    EXPECT_EQ(fs::read_symlink(link()), tool_);
    EXPECT_EQ(test::readFile(other), "old") << "the old link's target is left alone";

    fs::remove(link());
    // The target does not exist, so a check that follows the link would call the place free
    // although the name is taken. The installer has to look at the link itself.
    fs::create_symlink(dir_ / "gone", link());
    result = ZanthSuiteBridgeService::installZanthDLCLI(tool_);
    ASSERT_TRUE(result.succeeded()) << result.errorMessage;
    EXPECT_EQ(fs::read_symlink(link()), tool_);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"zanthdl"});
}

// Only a link may be replaced, since a file or folder of that name may be the user's own. The
// refusal must leave its contents as they were and must be worded in the current language.
TEST_F(CLILink, ARegularFileOrFolderInTheWayIsRefusedAndKept) {
    fs::create_directories(link().parent_path());
    test::writeFile(link(), "my own zanthdl script");
    auto result = ZanthSuiteBridgeService::installZanthDLCLI(tool_);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.errorMessage, "~/.local/bin/zanthdl exists and is not a link; remove it first.");
    EXPECT_FALSE(fs::is_symlink(link()));
    EXPECT_EQ(test::readFile(link()), "my own zanthdl script");
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"zanthdl"});

    zanth::ZanthLanguage::setCurrent(zanth::ZanthLanguage::tr);
    result = ZanthSuiteBridgeService::installZanthDLCLI(tool_);
    EXPECT_EQ(result.errorMessage, "~/.local/bin/zanthdl var ve bir bağlantı değil; önce onu kaldırın.");
    zanth::ZanthLanguage::setCurrent(zanth::ZanthLanguage::en);

    fs::remove(link());
    // A folder with something in it is the harder case: the check on "inside" shows that it was
    // neither moved nor emptied.
    fs::create_directories(link() / "inside");
    result = ZanthSuiteBridgeService::installZanthDLCLI(tool_);
    EXPECT_FALSE(result.succeeded());
    EXPECT_TRUE(fs::is_directory(link() / "inside"));
}

TEST_F(CLILink, AMissingOrNonExecutableToolIsReportedAndNothingIsCreated) {
    const std::string notFound = "zanthdl binary not found beside the application.";
    auto result = ZanthSuiteBridgeService::installZanthDLCLI(dir_ / "absent");
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.errorMessage, notFound);

    // Takes away every execute bit. A tool that cannot run is reported with the same message as
    // one that is absent.
    fs::permissions(tool_, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    EXPECT_EQ(ZanthSuiteBridgeService::installZanthDLCLI(tool_).errorMessage, notFound);
    EXPECT_EQ(ZanthSuiteBridgeService::installZanthDLCLI(dir_).errorMessage, notFound) << "a folder is no tool";
    // symlink_status looks at the link and not at its target, so even a dangling link left behind
    // would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link())));

    zanth::ZanthLanguage::setCurrent(zanth::ZanthLanguage::tr);
    EXPECT_EQ(ZanthSuiteBridgeService::installZanthDLCLI(dir_ / "absent").errorMessage,
              "zanthdl programı uygulamanın yanında bulunamadı.");
}

TEST_F(CLILink, TheDefaultToolIsTheOneBesideTheRunningProgram) {
    std::error_code ec;
    // On Linux this link names the running binary, here the test program, so the expected tool
    // lies in that program's folder.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(ZanthSuiteBridgeService::defaultZanthDLToolPath(), exe.parent_path() / "zanthdl");
}

TEST_F(CLILink, AFileInPlaceOfTheFolderIsReported) {
    // Creates only .local, so that a plain file can take the name "bin" and the folder for the
    // link cannot be made.
    fs::create_directories(link().parent_path().parent_path());
    test::writeFile(link().parent_path(), "not a folder");
    auto result = ZanthSuiteBridgeService::installZanthDLCLI(tool_);
    EXPECT_FALSE(result.succeeded());
    // The rest of the message may vary with the system's wording, so only the path that caused the
    // trouble is looked for.
    EXPECT_NE(result.errorMessage.find(link().parent_path().string()), std::string::npos) << result.errorMessage;
    EXPECT_EQ(test::readFile(link().parent_path()), "not a folder");
}

}  // namespace
}  // namespace fetchwell
