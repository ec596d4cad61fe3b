/*
 * Drives a ZanthSuiteCommandBus over real files in a temporary folder and checks how a command is
 * written for its target, peeked at, claimed by one receiver, or dropped when it is stale,
 * misaddressed or unreadable. The fixture owns the clock the bus reads, so tests set a command's
 * age instead of waiting for it. The send and execute tests replace the desktop with a fake
 * workspace and follow the route a command takes: a command file for a running target, a start
 * through its desktop entry, or a run of its command-line tool. The listener tests pump a main
 * queue themselves, because the start-up check runs there.
 */
#include "kit/suite/ZanthSuiteCommandBus.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "kit/platform/XdgDirectories.h"
#include "kit/process/StartedPrograms.h"
#include "tests/kit/suite/SuiteCommandTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using K = ZanthSuiteCommandKind;
using A = ZanthSuiteApp;
using T = ZanthSuiteCommandTransport;
using fetchwell::test::makeTempDir;
using fetchwell::test::readFile;
using fetchwell::test::writeFile;
using fetchwell::test::writeScript;
using fetchwell::test::suite::ScopedMainQueue;
using fetchwell::test::suite::ScopedWorkspace;

// Members are initialised in the order they are declared, and the later ones lean on the earlier:
// bus and playFile are built from base, and the bus's clock lambda reads now through this. Moving
// base below them would hand them a path that is not yet constructed. GoogleTest makes a new
// fixture for each test, so no command file carries over.
class SuiteCommandBusTest : public ::testing::Test {
protected:
    using SystemTime = ZanthSuiteCommandBus::SystemTime;

    // The bus's clock: a fixed wall-clock time that only the test moves.
    SystemTime now = fetchwell::test::suite::kSuiteTestTime;
    fs::path base = makeTempDir("suite");
    ZanthSuiteCommandBus bus{{.baseDirectory = base, .now = [this] { return now; }}};
    // Spelled out rather than taken from commandFile(), so a change to the naming scheme makes
    // these tests fail.
    fs::path playFile = base / "Commands" / "zanthplay-cmd.json";

    // The random ID keeps two commands with equal fields apart, which the replacement test relies
    // on when it compares whole envelopes.
    ZanthSuiteCommandEnvelope command(K kind = K::playOpenMediaURL, A target = A::zanthPlay,
                                      std::optional<SystemTime> when = std::nullopt) {
        // The stamp is cut to whole seconds, so a fraction in the requested time is lost. A test
        // that needs millisecond ages has to move the bus's clock instead, as
        // ListenerJudgesAgeOnTheBusClock does.
        return {ZanthUUID::random(),
                std::chrono::time_point_cast<std::chrono::seconds>(when.value_or(now)),
                A::fetchwell,
                target,
                kind,
                std::nullopt,
                "Clip",
                "/home/u/Clip.mp4"};
    }
    // Uses lstat so that a symbolic link reports its own mode and not its target's. If the call
    // fails, the zeroed struct yields 0, which matches neither mode the tests expect.
    static int fileMode(const fs::path& p) {
        struct stat info {};
        ::lstat(p.c_str(), &info);
        // Keeps the nine permission bits and drops the file type, so a folder and a file can both
        // be compared with plain octal modes.
        return static_cast<int>(info.st_mode & 0777);
    }
};

TEST_F(SuiteCommandBusTest, FoldersAndNames) {
    EXPECT_EQ(ZanthSuiteCommandBus().commandsDirectory(),
              xdg::dataHome() / "Morrowvane" / "SuiteTelemetry" / "Commands");
    EXPECT_EQ(bus.commandsDirectory(), base / "Commands");
    // Asking for the paths must not create the folder. This has to run before anything is
    // enqueued, since the first enqueue makes it.
    EXPECT_FALSE(fs::exists(base / "Commands"));
    EXPECT_EQ(ZanthSuiteCommandBus::notificationName(A::zanthPlay), "com.morrowvane.suite.command.zanthplay");
    EXPECT_EQ(bus.commandFile(A::zanthSMART), base / "Commands" / "zanthsmart-cmd.json");
}

TEST_F(SuiteCommandBusTest, EnqueuePeekAndConsume) {
    auto first = command();
    ASSERT_TRUE(bus.enqueue(first));
    // Folder and file are open to their owner alone, so other users can neither read commands nor
    // place them here.
    EXPECT_EQ(fileMode(base / "Commands"), 0700);
    EXPECT_EQ(fileMode(playFile), 0600);
    EXPECT_EQ(bus.peekPendingCommand(A::zanthPlay, now, 25), first);
    // The second peek shows that the first one left the file in place; consuming is what removes
    // it.
    EXPECT_EQ(bus.peekPendingCommand(A::zanthPlay, now, 25), first);
    EXPECT_EQ(bus.consumePendingCommand(A::zanthPlay, now, 25), first);
    EXPECT_FALSE(fs::exists(playFile));
    EXPECT_FALSE(bus.consumePendingCommand(A::zanthPlay, now, 25));
    // An empty folder also proves that neither writing nor claiming leaves a temporary or renamed
    // file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(base / "Commands"), fs::directory_iterator()), 0);

    // A regular file stands where the base folder should be, so Commands cannot be created beneath
    // it. The failure must come back as false and not as an exception.
    writeFile(base / "blocker", "");
    ZanthSuiteCommandBus blocked(base / "blocker");
    EXPECT_FALSE(blocked.enqueue(first));
}

// One file per target: the later command wins, and the one it replaces is handed back instead
// of vanishing unseen.
TEST_F(SuiteCommandBusTest, ANewerCommandReportsTheOneItReplaces) {
    std::vector<ZanthSuiteCommandEnvelope> reported;
    auto token = bus.supersededCommands().subscribe([&](const ZanthSuiteCommandEnvelope& e) { reported.push_back(e); });
    auto first = command(K::playOpenMediaURL);
    auto second = command(K::playOpenMediaURL);
    // Nothing was pending yet, so no envelope is handed back. The subscriber stays silent too,
    // because the later comparison finds exactly one report.
    EXPECT_FALSE(bus.enqueueReportingSuperseded(first).superseded);
    auto outcome = bus.enqueueReportingSuperseded(second);
    EXPECT_TRUE(outcome.written);
    EXPECT_EQ(outcome.superseded, first);
    EXPECT_EQ(reported, std::vector<ZanthSuiteCommandEnvelope>{first});
    EXPECT_EQ(bus.peekPendingCommand(A::zanthPlay, now, 25), second);
    EXPECT_EQ(std::distance(fs::directory_iterator(base / "Commands"), fs::directory_iterator()), 1);
    // The subscriber refers to the local vector, while the bus is a fixture member that outlives
    // it, so the subscription has to end inside the test.
    bus.supersededCommands().unsubscribe(token);
}

TEST_F(SuiteCommandBusTest, FreshnessAndAddressing) {
    struct Case {
        std::chrono::seconds offset;
        bool handled;
    };
    // With a limit of 25 s the window reaches both ways from now: 24 s old and 20 s ahead are
    // handled, while 26 s old and 26 s ahead are refused. A stamp in the future can therefore
    // expire a command as well.
    for (auto [offset, handled] : {Case{-26s, false}, Case{-24s, true}, Case{20s, true}, Case{26s, false}}) {
        auto c = command(K::playOpenMediaURL, A::zanthPlay, now + offset);
        ASSERT_TRUE(bus.enqueue(c));
        EXPECT_EQ(bus.peekPendingCommand(A::zanthPlay, now, 25).has_value(), handled) << offset.count();
        EXPECT_EQ(bus.consumePendingCommand(A::zanthPlay, now, 25).has_value(), handled) << offset.count();
        EXPECT_FALSE(fs::exists(playFile)) << "consumed or dropped, never left behind";
    }
    // Addressed to another target but stored under this one's name.
    writeFile(playFile, command(K::playOpenMediaURL, A::zanthMusic, now).encodedJSON());
    // Peeking refuses the misaddressed command but leaves its file alone. Consuming refuses it too
    // and removes the file, so it cannot block the slot.
    EXPECT_FALSE(bus.peekPendingCommand(A::zanthPlay, now, 25));
    EXPECT_TRUE(fs::exists(playFile));
    EXPECT_FALSE(bus.consumePendingCommand(A::zanthPlay, now, 25));
    EXPECT_FALSE(fs::exists(playFile));
}

TEST_F(SuiteCommandBusTest, HostileCommandFilesAreIgnored) {
    fs::create_directories(base / "Commands");
    fs::path elsewhere = makeTempDir("elsewhere") / "cmd.json";
    // The link's target holds a valid, fresh command. If the bus followed the link it would return
    // that command, so the refusal can come only from the link itself.
    writeFile(elsewhere, command().encodedJSON());

    fs::create_symlink(elsewhere, playFile);
    EXPECT_FALSE(bus.peekPendingCommand(A::zanthPlay, now, 25));
    EXPECT_FALSE(bus.consumePendingCommand(A::zanthPlay, now, 25));
    // Consuming may remove the link but must never reach through it and delete the file it points
    // to.
    EXPECT_TRUE(fs::exists(elsewhere));
    // Frees the name for mkfifo, which fails if anything exists there, a dangling link included.
    // Removing a path that is already gone is no error.
    fs::remove(playFile);

    ASSERT_EQ(::mkfifo(playFile.c_str(), 0600), 0);  // would block a plain read forever
    EXPECT_FALSE(bus.peekPendingCommand(A::zanthPlay, now, 25));
    EXPECT_FALSE(bus.consumePendingCommand(A::zanthPlay, now, 25));

    std::string huge = command().encodedJSON();
    // The padding goes in before the closing brace, so the text remains a well-formed command and
    // its size alone is the reason to refuse it. The pad by itself already has maxCommandFileBytes
    // characters, and the rest of the JSON pushes the file over the limit.
    huge.insert(huge.size() - 1, ",\"pad\":\"" + std::string(ZanthSuiteCommandBus::maxCommandFileBytes, 'x') + "\"");
    // After the oversized command come a truncated object, bytes that are not UTF-8, and a PID of
    // about 1e20, which overflows even a 64-bit integer. Each has to read as no command, without
    // an exception.
    for (const std::string& text : {huge, std::string("{\"id\":"), std::string("\xff\xfe"),
                                    std::string(R"({"targetPID":99999999999999999999})")}) {
        writeFile(playFile, text);
        EXPECT_FALSE(bus.peekPendingCommand(A::zanthPlay, now, 25));
        EXPECT_FALSE(bus.consumePendingCommand(A::zanthPlay, now, 25));
    }
}

// Many receivers race for one command: exactly one of them gets it.
TEST_F(SuiteCommandBusTest, ConsumingIsAnAtomicClaim) {
    // Copied once so that the threads share a constant and do not touch the fixture's clock.
    const SystemTime at = now;
    for (int round = 0; round < 40; ++round) {
        ASSERT_TRUE(bus.enqueue(command()));
        std::atomic<int> winners{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> receivers;
        for (int i = 0; i < 6; ++i) {
            receivers.emplace_back([&] {
                // Each receiver has a bus of its own, so no lock inside a bus object could decide
                // the race. The claim has to be settled in the file system, as it would be between
                // processes.
                ZanthSuiteCommandBus own(base);
                while (!go) std::this_thread::yield();
                if (own.consumePendingCommand(A::zanthPlay, at, 25)) ++winners;
            });
        }
        // Released only after all six threads exist; otherwise the first could claim the command
        // before the others started and there would be no race.
        go = true;
        for (auto& t : receivers) t.join();
        // Zero winners would mean a lost command and two a command run twice. The assertion waits
        // until after the joins, because leaving the test with joinable threads would terminate
        // the process.
        ASSERT_EQ(winners.load(), 1) << "round " << round;
    }
}

TEST_F(SuiteCommandBusTest, SendDeliversOnlyWhatItCanHandOver) {
    ScopedWorkspace workspace;
    auto& fake = *workspace.fake;
    auto pending = [&] { return bus.peekPendingCommand(A::zanthPlay, now, 25); };

    // Values below 2 are refused before anything is written: to kill(), 0 and negative numbers
    // mean process groups, and 1 is the init process.
    for (std::int32_t pid : {0, 1, -4}) {
        EXPECT_FALSE(bus.send(K::playOpenMediaURL, A::fetchwell, A::zanthPlay, pid));
    }
    EXPECT_FALSE(fs::exists(playFile));

    // Running: the file is written, and a window kind is brought forward when asked.
    workspace.setRunning({{10, std::nullopt, "ZanthPlay"}});
    // PID 2 is the lowest one accepted. It is copied into the envelope and is not matched against
    // the running application's PID 10. Of the two closing flags, the first allows a start and the
    // second asks for the window to come forward.
    EXPECT_TRUE(bus.send(K::playOpenMediaURL, A::fetchwell, A::zanthPlay, 2, "Clip", "/a.mp4", true, true));
    ASSERT_TRUE(pending());
    EXPECT_EQ(pending()->timestamp, now) << "stamped on the bus's clock";
    EXPECT_EQ(pending()->targetPID, 2);
    EXPECT_EQ(pending()->payload, "/a.mp4");
    EXPECT_EQ(fake.activated.size(), 1u);
    // An overlay kind never is.
    EXPECT_TRUE(
        bus.send(K::ramToggleHUD, A::fetchwell, A::zanthPlay, std::nullopt, std::nullopt, std::nullopt, true, true));
    EXPECT_EQ(fake.activated.size(), 1u);
    EXPECT_EQ(pending()->kind, K::ramToggleHUD);
    // Empties the slot, so that a pending command in the next steps could come only from the sends
    // made there.
    bus.consumePendingCommand(A::zanthPlay, now, 25);

    // Not running: written then started, active as asked; a start that fails takes it back.
    workspace.setRunning({});
    // Starting is allowed, but no desktop entry exists yet, so there is nothing to start. The next
    // send has the entry and is refused because its first flag forbids a start.
    EXPECT_FALSE(bus.send(K::playOpenMediaURL, A::fetchwell, A::zanthPlay, std::nullopt, "Clip", "/a.mp4", true, true));
    fs::path desktop = xdg::dataHome() / "applications" / "zanthplay.desktop";
    writeFile(desktop, "[Desktop Entry]\nExec=zanthplay\n");
    EXPECT_FALSE(
        bus.send(K::playOpenMediaURL, A::fetchwell, A::zanthPlay, std::nullopt, "Clip", "/a.mp4", false, true));
    EXPECT_FALSE(pending());
    EXPECT_TRUE(bus.send(K::playOpenMediaURL, A::fetchwell, A::zanthPlay, std::nullopt, "Clip", "/a.mp4", true, true));
    ASSERT_EQ(fake.opened.size(), 1u);
    EXPECT_EQ(fake.opened[0], std::make_pair(desktop, true));
    EXPECT_TRUE(pending());
    // The Clip command from the successful start is still pending here. The failing send replaces
    // it and then withdraws its own, so the slot ends up empty and the older command is not
    // restored.
    fake.openResult = false;
    EXPECT_FALSE(
        bus.send(K::playOpenMediaURL, A::fetchwell, A::zanthPlay, std::nullopt, "Other", "/b.mp4", true, true));
    EXPECT_FALSE(pending()) << "a failed start leaves no command behind";
    // The entry lies in the data home and not under the fixture's base. ExecuteResults expects
    // ZanthPlay to be missing until it writes this same file.
    fs::remove(desktop);

    // A headless kind without a command-line form needs a running target, launch or not.
    EXPECT_FALSE(bus.send(K::musicNextTrack, A::fetchwell, A::zanthMusic, std::nullopt, std::nullopt, std::nullopt,
                          true, false));
    // The count is one successful start plus the one that failed, which the fake records as well.
    // The music command added none.
    EXPECT_TRUE(fake.opened.size() == 2u);
}

TEST_F(SuiteCommandBusTest, SendRunsTheToolOfAHeadlessKind) {
    ScopedWorkspace workspace;
    fs::path marker = makeTempDir("marker") / "ran";
    fs::path tool = xdg::homeDirectory() / ".local" / "bin" / "zanthram-cli";
    // Written whole by a rename, so the check never reads it half written.
    writeScript(tool, "echo \"$@\" > '" + marker.string() + ".tmp' && mv '" + marker.string() + ".tmp' '" +
                          marker.string() + "'");
    EXPECT_TRUE(bus.send(K::ramThawAll, A::fetchwell, A::zanthRAM));
    // send() returns without waiting for the tool, so the test has to wait for its marker.
    fetchwell::test::waitUntil([&] { return fs::exists(marker); });
    EXPECT_EQ(readFile(marker), "thaw --all --json\n");
    // The tool carries out the command itself. A file left here as well could make the application
    // run it a second time.
    EXPECT_FALSE(fs::exists(bus.commandFile(A::zanthRAM)));
    // This folder is searched whatever directories a caller passes, so a leftover tool would be
    // found by later lookups.
    fs::remove(tool);
}

// What the exit handler below needs, made so that exit does not destroy it.
struct ExitDuringRun {
    std::string gate;
    // The threads alive before the send; any other thread counts as part of the run whose end the
    // handler awaits.
    std::set<int> threadsBefore;
};
// A function given to std::atexit takes no arguments, so its data travels through this pointer. It
// must be set before the handler can run, as the handler does not test it for null.
ExitDuringRun* exitDuringRun = nullptr;

// Registered before the run first records a program, so it runs after exit has destroyed what was
// made from then on. Only now does the tool end, and its detached run record that end.
void endTheToolOnceExitIsUnderWay() {
    int gate = -1;
    fetchwell::test::waitUntil([&] {
        // Opening a FIFO for writing without blocking fails until a reader has it open, so the
        // loop ends once the tool's cat is reading. Closing the descriptor then gives cat end of
        // file, and the tool finishes.
        gate = ::open(exitDuringRun->gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return gate >= 0;
    });
    ::close(gate);
    fetchwell::test::waitUntil([] { return fetchwell::test::onlyThreadsOf(exitDuringRun->threadsBefore); });
}

TEST_F(SuiteCommandBusTest, AToolThatEndsWhileTheProcessExitsLeavesItCleanly) {
    // In this style the child process is a new run of the test program that repeats this body up
    // to EXPECT_EXIT, instead of a fork that inherits a copy of a process with threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScopedWorkspace workspace;
    fs::path gate = makeTempDir("gate") / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    fs::path tool = xdg::homeDirectory() / ".local" / "bin" / "zanthram-cli";
    fs::path started = gate.parent_path() / "started";
    // The marker is created before cat blocks on the gate, so its existence proves that the tool
    // is running and has not ended.
    writeScript(tool, ": > '" + started.string() + "'; cat '" + gate.string() + "' > /dev/null");
    auto sendAndExit = [&] {
        exitDuringRun = new ExitDuringRun{gate.string(), fetchwell::test::threadIDs()};
        std::atexit(endTheToolOnceExitIsUnderWay);
        // _Exit skips the exit handlers, which would otherwise wait for a tool that never started.
        // The codes 2 and 3 tell a failed send from a tool that did not come up.
        if (!bus.send(K::ramThawAll, A::fetchwell, A::zanthRAM)) std::_Exit(2);
        if (!fetchwell::test::waitUntil([&] { return fs::exists(started); })) std::_Exit(3);
        // Returns once every start begun has recorded its program: the run holds a record.
        (void)StartedPrograms::holdSocket(0);
        // Handlers and static destructors run in reverse order of registration. Local objects such
        // as workspace are not destroyed by std::exit, so they last through the handler.
        std::exit(0);
    };
    EXPECT_EXIT(sendAndExit(), testing::ExitedWithCode(0), "");
    fs::remove(tool);
}

TEST_F(SuiteCommandBusTest, ExecuteResults) {
    ScopedWorkspace workspace;
    const std::string none;
    // PID 1 is rejected with code 2 before any route is tried. Whole results are compared here, so
    // a change in any field or wording shows up.
    EXPECT_EQ(bus.execute(K::ramThawAll, A::fetchwell, A::zanthRAM, 1),
              (ZanthSuiteCommandResult{false, 2, none, "Invalid target PID.", T::unavailable(),
                                       "Invalid target process ID."}));
    EXPECT_EQ(
        bus.execute(K::musicNextTrack, A::fetchwell, A::zanthMusic),
        (ZanthSuiteCommandResult{false, 127, none, "ZanthMusic CLI is unavailable and ZanthMusic is not running.",
                                 T::unavailable(), "ZanthMusic CLI not found and app is not running in background."}));
    // Matched by application identifier this time; the ZanthPlay entries are matched by name
    // alone.
    workspace.setRunning({{10, "com.morrowvane.zanthmusic", std::nullopt}});
    EXPECT_EQ(bus.execute(K::musicNextTrack, A::fetchwell, A::zanthMusic),
              (ZanthSuiteCommandResult{true, 0, none, none, T::liveDaemonSilentIPC(),
                                       "Sent musicNextTrack silently to running ZanthMusic."}));
    EXPECT_TRUE(bus.peekPendingCommand(A::zanthMusic, now, 25));

    fs::path tools = makeTempDir("tools");
    // The tool's exit code 5 is passed through and makes the result a failure, yet the summary
    // still comes from the JSON it printed.
    writeScript(tools / "zanthram", "echo '{\"summary\":\"Thawed 3 apps\"}'; exit 5");
    auto ran = bus.execute(K::ramThawAll, A::fetchwell, A::zanthRAM, std::nullopt, std::nullopt, std::nullopt, true,
                           false, {tools.string()}, 5);
    EXPECT_EQ(ran, (ZanthSuiteCommandResult{false, 5, "{\"summary\":\"Thawed 3 apps\"}", none, T::cli("zanthram"),
                                            "Thawed 3 apps"}));

    EXPECT_EQ(bus.execute(K::playOpenMediaURL, A::fetchwell, A::zanthPlay),
              (ZanthSuiteCommandResult{false, 1, none, "ZanthPlay is not installed or unavailable.", T::unavailable(),
                                       "ZanthPlay is not installed."}));
    fs::path desktop = xdg::dataHome() / "applications" / "zanthplay.desktop";
    writeFile(desktop, "[Desktop Entry]\nExec=zanthplay\n");
    EXPECT_EQ(bus.execute(K::playOpenMediaURL, A::fetchwell, A::zanthPlay).transport, T::guiLaunch());
    workspace.fake->openResult = false;
    EXPECT_FALSE(bus.execute(K::playOpenMediaURL, A::fetchwell, A::zanthPlay).succeeded);
    // openResult is still false, so this success shows that a running target gets the command file
    // and no start is attempted.
    workspace.setRunning({{11, std::nullopt, "ZanthPlay"}});
    EXPECT_EQ(bus.execute(K::playOpenMediaURL, A::fetchwell, A::zanthPlay),
              (ZanthSuiteCommandResult{true, 0, none, none, T::liveDaemonSilentIPC(),
                                       "Dispatched playOpenMediaURL to ZanthPlay."}));
    fs::remove(desktop);
}

// Without any notification, a listener picks up a command written before it started, and drops
// a stale one.
TEST_F(SuiteCommandBusTest, ListenerStartupCheck) {
    // Has to exist before listening begins, since the listener's work is delivered through the
    // main queue.
    ScopedMainQueue main;
    auto c = command();
    ASSERT_TRUE(bus.enqueue(c));
    std::vector<ZanthSuiteCommandEnvelope> handled;
    auto started = std::chrono::steady_clock::now();
    auto token = bus.startListening(A::zanthPlay, [&](const ZanthSuiteCommandEnvelope& e) { handled.push_back(e); });
    EXPECT_TRUE(main.pumpUntil([&] { return !handled.empty(); }));
    // The start-up check is delayed, so the handler cannot have run earlier than 300 ms after the
    // call.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_EQ(handled, std::vector<ZanthSuiteCommandEnvelope>{c});
    EXPECT_FALSE(fs::exists(playFile));
    DistributedNotificationCenter::shared().removeObserver(token);

    ASSERT_TRUE(bus.enqueue(command(K::playOpenMediaURL, A::zanthPlay, now - 30s)));
    token = bus.startListening(A::zanthPlay, [&](const ZanthSuiteCommandEnvelope& e) { handled.push_back(e); });
    // The start-up check takes the stale command and drops it, in one turn of the main queue.
    EXPECT_TRUE(main.pumpUntil([&] { return !fs::exists(playFile); }));
    EXPECT_EQ(handled.size(), 1u);
    DistributedNotificationCenter::shared().removeObserver(token);
}

// The listener judges a command's age on the bus's clock: a stamp up to 25 s either side of it.
TEST_F(SuiteCommandBusTest, ListenerJudgesAgeOnTheBusClock) {
    ScopedMainQueue main;
    const SystemTime stamped = now;
    struct Case {
        const char* label;
        // How far the clock moves after the command is stamped; a negative age puts the stamp in
        // the future.
        std::chrono::milliseconds age;
        bool handled;
    };
    const Case cases[] = {
        {"fresh", 0ms, true},
        {"at the max age", 25'000ms, true},
        {"just over the max age", 25'001ms, false},
        {"stamped the max age ahead", -25'000ms, true},
        {"stamped just over the max age ahead", -25'001ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        now = stamped;
        ASSERT_TRUE(bus.enqueue(command()));
        // The command is stamped first and the clock moved afterwards, which gives exact
        // millisecond ages: 25,000 ms is still handled and 25,001 ms is not. The edge cases need a
        // starting time on a whole second, because command() cuts off any fraction.
        now = stamped + c.age;
        std::vector<ZanthSuiteCommandEnvelope> handled;
        auto token =
            bus.startListening(A::zanthPlay, [&](const ZanthSuiteCommandEnvelope& e) { handled.push_back(e); });
        // The start-up check claims the command and handles or drops it in one turn of the queue.
        EXPECT_TRUE(main.pumpUntil([&] { return !fs::exists(playFile); }));
        EXPECT_EQ(handled.size(), c.handled ? 1u : 0u);
        // Without this, the listener of one round could claim the next round's command and write
        // to a vector that no longer exists.
        DistributedNotificationCenter::shared().removeObserver(token);
    }
}

}  // namespace
}  // namespace zanth
