#include "kit/process/ZanthProcessRunner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "kit/localization/ZanthLanguage.h"
#include "tests/support/ChildSignals.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zanth::ZanthProcessCancellation;
using zanth::ZanthProcessError;
using zanth::ZanthProcessResult;
using zanth::ZanthProcessRunner;

namespace {

using Clock = std::chrono::steady_clock;
const std::string replacementCharacter = "\xEF\xBF\xBD";

ZanthProcessResult runShell(const std::string& script, bool captureFullStdout = false,
                            std::shared_ptr<ZanthProcessCancellation> cancellation = nullptr,
                            std::function<void(const std::string&)> onOutput = nullptr) {
    return ZanthProcessRunner::run("/bin/sh", {"-c", script}, {}, {}, captureFullStdout, std::move(cancellation),
                                   std::move(onOutput));
}

// Collects the callback's text from whichever thread calls it.
struct OutputLog {
    std::mutex mutex;
    std::string text;
    std::function<void(const std::string&)> callback() {
        return [this](const std::string& chunk) {
            std::lock_guard guard(mutex);
            text += chunk;
        };
    }
};

void expectCancelled(const std::function<void()>& body) {
    try {
        body();
        FAIL() << "expected the run to end in cancelled";
    } catch (const ZanthProcessError& error) {
        EXPECT_EQ(error.kind(), ZanthProcessError::Kind::cancelled);
    }
}

// True once the process is gone or only a zombie waiting for its new parent.
bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

// The fourth field of /proc/<pid>/stat, after the parenthesised name.
pid_t parentOf(pid_t pid) {
    const std::string line = fetchwell::test::readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

bool waitUntilEnded(pid_t pid, std::chrono::milliseconds limit) {
    return fetchwell::test::waitUntil([pid] { return processEnded(pid); }, limit, 20ms);
}

std::string numberedLines(int count) {
    std::string s;
    for (int i = 1; i <= count; ++i) s += std::to_string(i) + "\n";
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Results

TEST(ZanthProcessRunnerTest, KeepsTheTailOfEachStreamOrAllOfStdoutOnRequest) {
    // About 109,000 bytes on each stream, numbered so that the kept part shows which end survived.
    const std::string full = numberedLines(20000);
    ASSERT_GT(full.size(), 100000u);
    const std::string tail = full.substr(full.size() - ZanthProcessRunner::tailLimit);

    for (bool captureFull : {false, true}) {
        SCOPED_TRACE(captureFull ? "full capture" : "tail only");
        ZanthProcessResult result = runShell("seq 1 20000; seq 1 20000 >&2", captureFull);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.stdoutBytes, captureFull ? full : tail);
        EXPECT_EQ(result.stderrBytes, tail);
    }
}

TEST(ZanthProcessRunnerTest, ReturnsEveryExitStatusAsAResult) {
    struct Case {
        const char* script;
        std::int32_t exitCode;
    };
    // A death by signal reads as 128 + the signal number.
    for (const Case& c : {Case{"printf out; printf err >&2; exit 3", 3}, Case{"exit 0", 0},
                          Case{"kill -KILL $$", 128 + SIGKILL}, Case{"kill -TERM $$", 128 + SIGTERM}}) {
        SCOPED_TRACE(c.script);
        ZanthProcessResult result = runShell(c.script);
        EXPECT_EQ(result.exitCode, c.exitCode);
        if (c.exitCode == 3) {
            EXPECT_EQ(result.stdoutString(), "out");
            EXPECT_EQ(result.stderrString(), "err");
        }
    }
}

TEST(ZanthProcessRunnerTest, StringsDecodeInvalidBytesAsReplacementCharacters) {
    ZanthProcessResult result = runShell(R"(printf 'a\377b'; printf '\342\202\254' >&2)");
    EXPECT_EQ(result.stdoutBytes,
              "a\xFF"
              "b");
    EXPECT_EQ(result.stdoutString(), "a" + replacementCharacter + "b");
    EXPECT_EQ(result.stderrString(), "\xE2\x82\xAC");
}

TEST(ZanthProcessRunnerTest, EnvironmentMapIsLaidOverTheInheritedOne) {
    fetchwell::test::ScopedEnv kept("FETCHWELL_RUNNER_KEPT", "kept value");
    fetchwell::test::ScopedEnv replaced("FETCHWELL_RUNNER_REPLACED", "old");

    auto lines = [](const std::string& text) {
        std::vector<std::string> result;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    };
    auto count = [](const std::vector<std::string>& v, const std::string& s) {
        return std::count(v.begin(), v.end(), s);
    };

    std::map<std::string, std::string> overrides{
        {"PATH", "/nowhere"}, {"FETCHWELL_RUNNER_REPLACED", "new"}, {"FETCHWELL_RUNNER_ADDED", "a=b"}};
    auto env = lines(ZanthProcessRunner::run("/usr/bin/env", {}, {}, overrides).stdoutString());
    EXPECT_EQ(count(env, "PATH=/nowhere"), 1);
    EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const std::string& l) { return l.rfind("PATH=", 0) == 0; }), 1);
    EXPECT_EQ(count(env, "FETCHWELL_RUNNER_KEPT=kept value"), 1);
    EXPECT_EQ(count(env, "FETCHWELL_RUNNER_REPLACED=new"), 1);
    EXPECT_EQ(count(env, "FETCHWELL_RUNNER_REPLACED=old"), 0);
    EXPECT_EQ(count(env, "FETCHWELL_RUNNER_ADDED=a=b"), 1);
    EXPECT_EQ(count(env, "HOME=" + std::string(std::getenv("HOME"))), 1);

    auto inherited = lines(ZanthProcessRunner::run("/usr/bin/env", {}).stdoutString());
    EXPECT_EQ(count(inherited, "PATH=" + std::string(std::getenv("PATH"))), 1);
    EXPECT_EQ(count(inherited, "FETCHWELL_RUNNER_REPLACED=old"), 1);
}

TEST(ZanthProcessRunnerTest, RunsInTheGivenWorkingFolderWithEmptyStandardInput) {
    fs::path folder = fs::canonical(fetchwell::test::makeTempDir("cwd"));
    ZanthProcessResult result = ZanthProcessRunner::run("/bin/sh", {"-c", "pwd; wc -c"}, folder);
    EXPECT_EQ(result.stdoutString(), folder.string() + "\n0\n");
}

// A descriptor someone left without close-on-exec, and signals the calling thread blocked, stay
// with the caller.
TEST(ZanthProcessRunnerTest, ProgramsStartWithoutTheCallersDescriptorsOrBlockedSignals) {
    const fs::path marker = fetchwell::test::makeTempDir("inherit") / "leaked-marker";
    fetchwell::test::writeFile(marker, "x");
    const int leaked = ::open(marker.c_str(), O_RDONLY);
    ASSERT_GE(leaked, 0);
    std::string descriptors;
    std::string status;
    std::thread([&] {
        fetchwell::test::blockInterruptAndTerminate();
        descriptors = ZanthProcessRunner::run("/bin/ls", {"-l", "/proc/self/fd/"}).stdoutString();
        status = ZanthProcessRunner::run("/bin/cat", {"/proc/self/status"}).stdoutString();
    }).join();
    ::close(leaked);
    EXPECT_NE(descriptors.find("/dev/null"), std::string::npos) << descriptors;
    EXPECT_EQ(descriptors.find("leaked-marker"), std::string::npos) << descriptors;
    EXPECT_EQ(fetchwell::test::statusMask(status, "SigBlk"), 0u) << status;
    EXPECT_EQ(fetchwell::test::statusMask(status, "SigIgn") & fetchwell::test::kOrdinarySignals, 0u) << status;
}

TEST(ZanthProcessRunnerTest, LaunchFailureCarriesTheSpawnError) {
    fs::path folder = fetchwell::test::makeTempDir("launch");
    fetchwell::test::writeScript(folder / "plain.txt", "", false);
    struct Case {
        fs::path executable;
        std::optional<fs::path> workingDirectory;
        int error;
    };
    for (const Case& c : {Case{folder / "missing", {}, ENOENT}, Case{folder / "plain.txt", {}, EACCES},
                          Case{"/bin/sh", folder / "no-such-folder", ENOENT}}) {
        SCOPED_TRACE(c.executable.string());
        try {
            ZanthProcessRunner::run(c.executable, {}, c.workingDirectory);
            ADD_FAILURE() << "expected a launch failure";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::error_code(c.error, std::generic_category()));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Output callback

TEST(ZanthProcessRunnerTest, CallbackGetsCharactersSplitAcrossWritesIntact) {
    // Each stream writes the first two bytes of "€", pauses so that they arrive as a chunk of
    // their own, then the last byte and a marker line.
    OutputLog log;
    ZanthProcessResult result = runShell(R"(printf 'a\342\202'; sleep 0.3; printf '\254 out\n';
                                            sleep 0.3;
                                            printf 'b\342' >&2; sleep 0.3; printf '\202\254 err\n' >&2; sleep 0.3)",
                                         false, nullptr, log.callback());
    EXPECT_EQ(log.text, "a\xE2\x82\xAC out\nb\xE2\x82\xAC err\n");
    EXPECT_EQ(result.stdoutString(), "a\xE2\x82\xAC out\n");
    EXPECT_EQ(result.stderrString(), "b\xE2\x82\xAC err\n");
}

TEST(ZanthProcessRunnerTest, CallbackGetsInvalidBytesAsReplacementCharacters) {
    struct Case {
        const char* script;
        std::string expected;
    };
    for (const Case& c : {Case{R"(printf '\377ok\n')", replacementCharacter + "ok\n"},
                          // Output ends inside a character: it is shown, not lost.
                          Case{R"(printf 'x'; sleep 0.2; printf '\342\202')", "x" + replacementCharacter}}) {
        SCOPED_TRACE(c.script);
        OutputLog log;
        runShell(c.script, false, nullptr, log.callback());
        EXPECT_EQ(log.text, c.expected);
    }
}

TEST(ZanthProcessRunnerTest, LingeringGrandchildDoesNotHoldTheRunAfterItsParentExits) {
    // The background sleep keeps both pipes open; the run still ends with its parent.
    auto start = Clock::now();
    ZanthProcessResult result = runShell("sleep 30 & echo $!; echo done >&2");
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_EQ(result.stderrString(), "done\n");
    pid_t grandchild = std::stoi(result.stdoutString());
    ::kill(grandchild, SIGKILL);
}

// A converter that exits while a process it started still holds its output must not leave that
// process writing into the file its caller places: whatever the program left, however far it
// went, is gone by the time the run returns, and the exit status stays the program's own.
TEST(ZanthProcessRunnerTest, WhatAnEndedProgramLeftIsGoneWhenItsRunReturns) {
    struct Case {
        const char* name;
        const char* script;
        int exitCode;
        bool leavesAChild;
    };
    const Case cases[] = {
        {"a child left running", "sleep 100 & echo $!", 0, true},
        {"a child left running by a failed program", "sleep 100 & echo $!; exit 3", 3, true},
        {"a child that ignores the request to end", "sh -c \"trap '' TERM; exec sleep 100\" & echo $!", 0, true},
        {"a child in a session of its own", "setsid sleep 100 & echo $!", 0, true},
        {"an orphan in a session of its own", "( setsid sleep 100 & echo $! )", 0, true},
        {"a child in a session of its own that ignores the request to end",
         "setsid sh -c \"trap '' TERM; exec sleep 100\" & echo $!", 0, true},
        {"nothing left", "echo $$", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZanthProcessResult result = runShell(c.script);
        EXPECT_EQ(result.exitCode, c.exitCode);
        const pid_t left = std::stoi(result.stdoutString());
        if (!c.leavesAChild) continue;
        EXPECT_TRUE(processEnded(left));
        if (!processEnded(left)) ::kill(left, SIGKILL);
    }
}

// ---------------------------------------------------------------------------------------------
// Cancellation

TEST(ZanthProcessRunnerTest, CancelledTokenLaunchesNothing) {
    fs::path marker = fetchwell::test::makeTempDir("precancel") / "ran";
    auto token = std::make_shared<ZanthProcessCancellation>();
    token->cancel();
    EXPECT_TRUE(token->isCancelled());
    expectCancelled([&] { runShell("touch '" + marker.string() + "'", false, token); });
    EXPECT_FALSE(fs::exists(marker));
}

TEST(ZanthProcessRunnerTest, CancelStopsARunningProgramPromptly) {
    auto token = std::make_shared<ZanthProcessCancellation>();
    const fs::path running = fetchwell::test::makeTempDir("running") / "started";
    // Cancelled once the program shows it runs.
    std::atomic<Clock::rep> cancelledAt{0};
    std::jthread canceller([token, running, &cancelledAt] {
        if (!fetchwell::test::waitUntil([&] { return fs::exists(running); })) return;
        cancelledAt = Clock::now().time_since_epoch().count();
        token->cancel();
    });
    expectCancelled([&] {
        ZanthProcessRunner::run("/bin/sh", {"-c", "touch '" + running.string() + "'; exec sleep 30"}, {}, {}, false,
                                token);
    });
    // Well inside the grace from the cancel: SIGTERM did it.
    ASSERT_NE(cancelledAt.load(), 0);
    EXPECT_LT(Clock::now() - Clock::time_point(Clock::duration(cancelledAt.load())),
              ZanthProcessRunner::terminationGrace);
}

TEST(ZanthProcessRunnerTest, CancelRacingTheLaunchStillStopsTheProgram) {
    for (int i = 0; i < 20; ++i) {
        auto token = std::make_shared<ZanthProcessCancellation>();
        std::jthread canceller([token, i] {
            std::this_thread::sleep_for(std::chrono::microseconds(i * 250));
            token->cancel();
        });
        auto start = Clock::now();
        expectCancelled([&] { ZanthProcessRunner::run("/bin/sleep", {"30"}, {}, {}, false, token); });
        // SIGTERM, not the kill after the grace, must have ended it.
        EXPECT_LT(Clock::now() - start, ZanthProcessRunner::terminationGrace);
    }
}

TEST(ZanthProcessCancellationTest, AttachingToACancelledTokenTerminatesAtOnce) {
    pid_t pid = -1;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    char sleepPath[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {sleepPath, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&pid, sleepPath, nullptr, &attributes, argv, environ), 0);
    posix_spawnattr_destroy(&attributes);

    ZanthProcessCancellation token;
    token.cancel();
    EXPECT_TRUE(token.attach({pid, -1, pid, -1}));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    token.detach(pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(ZanthProcessRunnerTest, ProgramIgnoringTerminationIsKilledAfterTheGrace) {
    auto token = std::make_shared<ZanthProcessCancellation>();
    std::atomic<bool> ready = false;
    Clock::time_point cancelledAt;
    // The ignored SIGTERM is inherited by the sleep as well.
    auto onOutput = [&](const std::string& text) {
        if (!ready && text.find("ready") != std::string::npos) {
            ready = true;
            cancelledAt = Clock::now();
            token->cancel();
        }
    };
    expectCancelled([&] { runShell("trap '' TERM; echo ready; sleep 60; echo survived", false, token, onOutput); });
    ASSERT_TRUE(ready);
    auto elapsed = Clock::now() - cancelledAt;
    EXPECT_GE(elapsed, ZanthProcessRunner::terminationGrace - 100ms);
    EXPECT_LT(elapsed, ZanthProcessRunner::terminationGrace + 5s);
}

// Whatever the program started ends with it: in its group, in a session of its own, or left
// behind by a parent that ended (the program adopts it).
TEST(ZanthProcessRunnerTest, CancelStopsTheProgramsChildrenToo) {
    struct Case {
        const char* name;
        const char* script;
    };
    const Case cases[] = {
        {"a child in its group", "sleep 100 & echo $!; wait"},
        {"a child in a session of its own", "setsid sleep 100 & echo $!; wait"},
        {"an orphan in a session of its own", "( setsid sleep 100 & echo $! ); sleep 100"},
        {"a child that ignores the request", "sh -c \"trap '' TERM; exec sleep 100\" & echo $!; wait"},
        {"a child in a session of its own that ignores the request",
         "setsid sh -c \"trap '' TERM; exec sleep 100\" & echo $!; wait"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto token = std::make_shared<ZanthProcessCancellation>();
        std::atomic<pid_t> grandchild = -1;
        auto onOutput = [&](const std::string& text) {
            if (grandchild < 0) grandchild = std::stoi(text);
        };
        // Cancelled once the grandchild runs sleep, so that it has left the group where it will.
        std::jthread canceller([&] {
            fetchwell::test::waitUntil([&] {
                return grandchild > 0 && fetchwell::test::readFile("/proc/" + std::to_string(grandchild) + "/cmdline")
                                             .starts_with("sleep");
            });
            token->cancel();
        });
        auto start = Clock::now();
        expectCancelled([&] { runShell(c.script, false, token, onOutput); });
        EXPECT_LT(Clock::now() - start, ZanthProcessRunner::terminationGrace);
        ASSERT_GT(grandchild, 0);
        EXPECT_TRUE(waitUntilEnded(grandchild, 5s));
        if (!processEnded(grandchild)) ::kill(grandchild, SIGKILL);
    }
}

// The program's watchdog killed by someone, or stopped: the run does not hang on it once it is
// cancelled, and neither the program nor what it left runs on unwatched, nor the stopped watchdog
// itself. A watchdog stopped while its program ends of itself holds the run until it goes on, but what the program left is
// ended meanwhile: it must not write into the output the run is waited for with.
TEST(ZanthProcessRunnerTest, AWatchdogThatIsKilledOrStoppedLeavesNothingOfItsProgramRunning) {
    struct Case {
        const char* name;
        int signal;  // sent to the watchdog once the program runs
        bool cancel;
        bool programEnds;  // of itself, once the watchdog is stopped
    };
    for (const Case& c :
         {Case{"killed", SIGKILL, false, false}, Case{"stopped, the run cancelled", SIGSTOP, true, false},
          Case{"stopped as the program ends", SIGSTOP, false, true}}) {
        SCOPED_TRACE(c.name);
        auto token = std::make_shared<ZanthProcessCancellation>();
        const fs::path go = fetchwell::test::makeTempDir("watchdog") / "go";
        std::mutex mutex;
        std::string told;
        std::atomic<pid_t> watchdog = -1;
        std::atomic<bool> leftEndedWhileStopped = false;
        std::vector<pid_t> pids;
        auto onOutput = [&](const std::string& text) {
            std::lock_guard guard(mutex);
            told += text;
        };
        std::jthread disturber([&] {
            ASSERT_TRUE(fetchwell::test::waitUntil([&] {
                std::lock_guard guard(mutex);
                return std::count(told.begin(), told.end(), '\n') >= 2;
            }));
            {
                std::lock_guard guard(mutex);
                std::istringstream lines(told);
                for (pid_t pid = 0; lines >> pid;) pids.push_back(pid);
            }
            watchdog = parentOf(pids.back());
            ::kill(watchdog, c.signal);
            if (c.cancel) token->cancel();
            if (!c.programEnds) return;
            fetchwell::test::writeFile(go, "");
            leftEndedWhileStopped = waitUntilEnded(pids.front(), fetchwell::test::kStatePatience);
            ::kill(watchdog, SIGCONT);
        });
        // A leftover that ignores the request to end, in a session of its own, then the program.
        const std::string script =
            "setsid sh -c \"trap '' TERM; exec sleep 100\" & echo $!; echo $$; " +
            std::string(c.programEnds ? "until [ -e '" + go.string() + "' ]; do sleep 0.05; done" : "exec sleep 100");
        if (c.cancel) {
            expectCancelled([&] { runShell(script, false, token, onOutput); });
        } else {
            EXPECT_EQ(runShell(script, false, token, onOutput).exitCode, c.programEnds ? 0 : 128 + SIGKILL);
        }
        disturber.join();
        ASSERT_EQ(pids.size(), 2u);
        if (c.programEnds) EXPECT_TRUE(leftEndedWhileStopped.load());
        for (const pid_t pid : pids) {
            EXPECT_TRUE(waitUntilEnded(pid, fetchwell::test::kStatePatience)) << pid << " runs on";
            if (!processEnded(pid)) ::kill(pid, SIGKILL);
        }
        // Let go while stopped, it does not stay behind, stopped.
        if (!c.cancel) ::kill(watchdog, SIGCONT);
        EXPECT_TRUE(waitUntilEnded(watchdog, fetchwell::test::kStatePatience)) << "the watchdog stays";
    }
}

// ---------------------------------------------------------------------------------------------
// The caller's end

// The host half: runs only when the test below starts this program as a second process.
TEST(ProgramHost, DISABLED_RunsTheGivenScript) {
    const char* script = std::getenv("FETCHWELL_HOSTED_SCRIPT");
    if (!script) GTEST_SKIP();
    runShell(script);
}

// A program the runner waits for ends when the program running it is killed outright, with what it
// started, each writing to its output all the while: in its group (a converter the media tool
// started), in a session of its own, and one that ignores the request to end (killed after the
// grace). And a program that ends of itself, its caller living on, takes what it left with it, in
// its group or in a session of its own.
TEST(ZanthProcessRunnerTest, ProgramsEndWithTheirCallerKilledOutright) {
    const std::string writes = "while :; do printf x >> \"$out\"; sleep 0.01; done";
    const struct Case {
        const char* name;
        std::string script;
        std::size_t programs;  // the pids the script tells, one a line
        bool killCaller = true;
    } cases[] = {
        {"with a child in its group and one in a session of its own",
         "(" + writes + ") & echo $! >> \"$pids\"; setsid sh -c 'echo $$ >> \"$pids\"; " + writes +
             "' & echo $$ >> \"$pids\"; " + writes,
         3},
        {"ignoring the request to end", "trap '' TERM; echo $$ >> \"$pids\"; " + writes, 1},
        {"ended of itself, the caller lives on", "(" + writes + ") & echo $! >> \"$pids\"", 1, false},
        {"ended of itself leaving a session of its own, the caller lives on",
         "setsid sh -c '" + writes + "' & echo $! >> \"$pids\"", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = fetchwell::test::makeTempDir("hosted");
        const fs::path pids = folder / "pids";
        std::vector<std::string> arguments = {"/proc/self/exe",
                                              "--gtest_filter=ProgramHost.DISABLED_RunsTheGivenScript",
                                              "--gtest_also_run_disabled_tests"};
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
        environment.push_back("FETCHWELL_HOSTED_SCRIPT=export out='" + (folder / "out").string() + "' pids='" +
                              pids.string() + "'; " + c.script);
        std::vector<char*> argv;
        std::vector<char*> envp;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        pid_t host = -1;
        ASSERT_EQ(::posix_spawn(&host, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()), 0);

        std::vector<pid_t> started;
        ASSERT_TRUE(fetchwell::test::waitUntil([&] {
            std::ifstream list(pids);
            started.clear();
            for (pid_t pid = 0; list >> pid;) started.push_back(pid);
            return started.size() == c.programs;
        }));
        if (c.killCaller) ::kill(host, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(host, &status, 0), host);
        for (const pid_t pid : started) {
            EXPECT_TRUE(waitUntilEnded(pid, fetchwell::test::kStatePatience)) << pid << " outlived its program";
            ::kill(pid, SIGKILL);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Errors

TEST(ZanthProcessErrorTest, DescriptionsInBothLanguages) {
    using zanth::ZanthLanguage;
    struct Case {
        ZanthProcessError error;
        std::string en;
        std::string tr;
    };
    const Case cases[] = {
        {ZanthProcessError::binaryNotFound("yt-dlp"), "Required executable 'yt-dlp' was not found.",
         "Gerekli 'yt-dlp' aracı bulunamadı."},
        {ZanthProcessError::cancelled(), "Operation cancelled.", "İşlem iptal edildi."},
        {ZanthProcessError::nonZeroExit(5, " \n\t \r\n"), "Process exited with code 5.", "Process exited with code 5."},
        {ZanthProcessError::nonZeroExit(-1, ""), "Process exited with code -1.", "Process exited with code -1."},
        {ZanthProcessError::nonZeroExit(1, "\n  ERROR: unsupported URL \n\n"), "ERROR: unsupported URL",
         "ERROR: unsupported URL"},
        // Unicode white space too, not only ASCII.
        {ZanthProcessError::nonZeroExit(2, "\xC2\xA0hata\xE2\x80\x83"), "hata", "hata"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.en);
        EXPECT_EQ(c.error.errorDescription(ZanthLanguage::en), c.en);
        EXPECT_EQ(c.error.errorDescription(ZanthLanguage::tr), c.tr);
        EXPECT_EQ(std::string(c.error.what()), c.error.errorDescription(ZanthLanguage::current()));
    }
}

// A detached program leads its own session with quiet standard streams, and a descriptor the
// caller holds (without close-on-exec) does not reach it.
TEST(ZanthSpawnDetachedTest, StartsAloneWithQuietStreamsAndNoInheritedDescriptor) {
    const fs::path dir = fetchwell::test::makeTempDir("detached");
    const fs::path report = dir / "report.txt";
    const int opened = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(opened, 0);
    const int held = ::fcntl(opened, F_DUPFD, 50);
    ::close(opened);
    ASSERT_GE(held, 50);
    const std::string script = "if [ -e /proc/$$/fd/" + std::to_string(held) +
                               " ]; then h=held; else h=closed; fi; "
                               "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
                               "{ echo $h; echo \"$streams\"; cut -d' ' -f6 /proc/$$/stat; echo $$; } "
                               "> \"$1.tmp\" && mv \"$1.tmp\" \"$1\"";
    const bool started = zanth::zanthSpawnDetached({"sh", "-c", script, "recorder", report.string()});
    ::close(held);
    ASSERT_TRUE(started);

    auto written = fetchwell::test::awaitFile(report);
    ASSERT_TRUE(written);
    std::vector<std::string> lines;
    std::istringstream in(*written);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u) << *written;
    EXPECT_EQ(lines[0], "closed");
    EXPECT_EQ(lines[1], "/dev/null");
    EXPECT_EQ(lines[2], "/dev/null");
    EXPECT_EQ(lines[3], "/dev/null");
    EXPECT_EQ(lines[4], lines[5]) << "not a session leader";
}

TEST(ZanthSpawnDetachedTest, NothingToStartIsNoSuccess) {
    EXPECT_FALSE(zanth::zanthSpawnDetached({}));
    EXPECT_FALSE(zanth::zanthSpawnDetached({""}));
    EXPECT_FALSE(zanth::zanthSpawnDetached({"/nonexistent/fetchwell-no-such-program"}));
}
