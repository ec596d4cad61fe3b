/*
 * Checks how a suite command becomes a command-line call and how the outcome of that call is
 * reported. An envelope is first turned into an application and its arguments, then the
 * application's executable is looked up by name and directory, then it is run under a time limit,
 * and finally its output is reduced to one summary line. The first three tests take the mapping,
 * the lookup and the summary rules separately, and the last two run real shell scripts through the
 * bridge, including one that refuses to stop.
 */
#include "kit/suite/ZanthSuiteCommandLineBridge.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <chrono>
#include <thread>

#include "kit/platform/XdgDirectories.h"
#include "kit/process/ZanthProcessRunner.h"
#include "tests/kit/suite/SuiteCommandTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

namespace fs = std::filesystem;
using K = ZanthSuiteCommandKind;
using A = ZanthSuiteApp;
using Args = std::vector<std::string>;
using fetchwell::test::makeTempDir;
using fetchwell::test::readFile;
using fetchwell::test::writeFile;
using fetchwell::test::writeScript;
using fetchwell::test::suite::kSuiteTestTime;

// The target is ZanthPlay whatever the kind, so an expected call to another application proves
// that the tool is chosen by kind and not by target.
ZanthSuiteCommandEnvelope envelope(K kind, std::optional<std::int32_t> pid, std::optional<std::string> name,
                                   std::optional<std::string> payload) {
    return {ZanthUUID::random(), kSuiteTestTime,    A::fetchwell, A::zanthPlay, kind, pid,
            std::move(name),     std::move(payload)};
}

TEST(ZanthSuiteCLIBridge, ArgumentVectors) {
    struct Case {
        K kind;
        // PID 1 is never passed on. Freezing needs a usable PID and yields no call even when a
        // name is given, while killing a tree falls back to the name, so PID 1 with "node" becomes
        // kill-tree node.
        std::optional<std::int32_t> pid;
        // A name of blanks counts as absent: freezing PID 4321 with one leaves out the --name
        // option.
        std::optional<std::string> name;
        // Switch words are trimmed and compared without regard to case, so "  ENABLED \n" gives on
        // and "0" gives off. An unknown word such as "nah", or none at all, gives toggle.
        std::optional<std::string> payload;
        // Empty when the kind has no command-line form or when an argument it cannot do without is
        // missing.
        std::optional<ZanthSuiteCLIInvocation> expected;
    };
    auto call = [](A app, Args args) { return std::optional<ZanthSuiteCLIInvocation>({app, std::move(args)}); };
    // Typed as nullopt_t so that the one name converts to each of the different optional fields.
    const std::nullopt_t none = std::nullopt;
    // For a database query the payload is tried as a JSON object with file and query, then split
    // at "::", and last taken whole as the query with the name as the file. So "/d.db :: select 1"
    // gives /d.db and select 1, both trimmed, while a bare "select 1" without a name gives no
    // call. An object lacking those keys is passed on as the query text, and text that only looks
    // like JSON can still be split.
    const Case cases[] = {
        {K::ramSmartOffload, none, none, none, call(A::zanthRAM, {"offload", "--mode", "gentle", "--json"})},
        {K::ramFreezePID, 4321, "Safari", none, call(A::zanthRAM, {"freeze", "4321", "--json", "--name", "Safari"})},
        {K::ramFreezePID, 4321, "  ", none, call(A::zanthRAM, {"freeze", "4321", "--json"})},
        {K::ramFreezePID, 1, "Safari", none, none},
        {K::ramFreezePID, none, "Safari", none, none},
        {K::killProcessTree, 1, "node", "p", call(A::zanthKill, {"kill-tree", "node", "--json"})},
        {K::killProcessTree, 77, "node", none, call(A::zanthKill, {"kill-tree", "77", "--json"})},
        {K::killProcessTree, none, none, none, none},
        {K::voltToggleTopUp, none, none, "  ENABLED \n", call(A::zanthVolt, {"topup", "on", "--json"})},
        {K::voltToggleTopUp, none, none, "nah", call(A::zanthVolt, {"topup", "toggle", "--json"})},
        {K::dnsToggleShield, none, none, "0", call(A::zanthDNS, {"shield", "off", "--json"})},
        {K::wallToggleLockdown, none, none, none, call(A::zanthWall, {"lockdown", "toggle", "--json"})},
        {K::dnsSwitchProfile, none, "Home", none, call(A::zanthDNS, {"profile", "Home", "--json"})},
        {K::dnsSwitchProfile, none, none, " ", none},
        {K::flowRunWorkflow, none, "Backup", "x", call(A::zanthFlow, {"run", "Backup", "--json"})},
        {K::flowRunWorkflow, none, none, none, call(A::zanthFlow, {"run", "--json"})},
        {K::findQuickSearch, none, "invoice", none,
         call(A::zanthFind, {"search", "invoice", "--limit", "25", "--json"})},
        {K::readSaveURL, none, "Title", "https://e.x/a",
         call(A::zanthRead, {"save", "https://e.x/a", "--json", "--title", "Title"})},
        {K::readSaveURL, none, "Title", none, call(A::zanthRead, {"save", "--clipboard", "--json"})},
        {K::mindAskPrompt, none, none, none, none},
        {K::dbRunQuery, none, none, R"({"file":" /d.db ","query":"select 1"})",
         call(A::zanthDB, {"query", "/d.db", "select 1", "--json"})},
        {K::dbRunQuery, none, none, "/d.db :: select 1", call(A::zanthDB, {"query", "/d.db", "select 1", "--json"})},
        {K::dbRunQuery, none, "/d.db", "select 1", call(A::zanthDB, {"query", "/d.db", "select 1", "--json"})},
        {K::dbRunQuery, none, none, "select 1", none},
        {K::dbRunQuery, none, "/n.db", R"({"path":"/d.db"})",
         call(A::zanthDB, {"query", "/n.db", R"({"path":"/d.db"})", "--json"})},
        {K::sheetRunSQL, none, none, "{not json::select 2",
         call(A::zanthSheet, {"sql", "{not json", "select 2", "--json"})},
        {K::serveToggleTLS, none, none, none, call(A::zanthServe, {"secure", "all"})},
        {K::rescueScanSnapshots, none, none, none, call(A::zanthRescue, {"snapshots", "/", "--json"})},
        {K::gitRefresh, none, "repo", "/src", call(A::zanthGit, {"refresh", "/src", "--json"})},
        {K::wallBlockProcess, none, "curl", "p", call(A::zanthWall, {"block", "curl", "--json"})},
        {K::vmStartMachine, none, none, "Debian", call(A::zanthVM, {"start", "Debian", "--headless"})},
        {K::vmCreateSnapshot, none, "Debian", "before", call(A::zanthVM, {"snapshot", "Debian", "before"})},
        {K::vmCreateSnapshot, none, none, "Debian", call(A::zanthVM, {"snapshot", "Debian"})},
        {K::vmCreateSnapshot, none, none, none, none},
        {K::backupRunPlan, none, none, none, call(A::zanthBackup, {"run", "--all"})},
        {K::backupRunPlan, none, "Daily", none, call(A::zanthBackup, {"run", "Daily"})},
        {K::taskCompleteTask, none, none, "T-1", call(A::zanthTask, {"done", "T-1"})},
        {K::musicNextTrack, none, none, "x", none},
        {K::playOpenMediaURL, none, "x", "/a.mp4", none},
        {K::taskOpenToday, none, none, none, none},
    };
    for (const auto& c : cases) {
        auto got = ZanthSuiteCLIBridge::invocation(envelope(c.kind, c.pid, c.name, c.payload));
        EXPECT_EQ(got, c.expected) << toString(c.kind) << " name=" << c.name.value_or("-")
                                   << " payload=" << c.payload.value_or("-");
    }
    // The tool is the kind's application whatever the envelope's target; 41 kinds have a form.
    int withForm = 0;
    for (K kind : allCommandKinds()) {
        // PID, name and payload are all filled in, so a kind returns nothing here because it has
        // no form and not because an argument is missing.
        auto got = ZanthSuiteCLIBridge::invocation(envelope(kind, 4321, "N", "P"));
        if (got) {
            ++withForm;
            // The rule holds in one direction: a kind with a command-line form is headless, but a
            // headless kind such as musicNextTrack may have no form.
            EXPECT_TRUE(isHeadlessFeature(kind)) << toString(kind);
        }
    }
    // Adding or removing a command-line form for a kind means changing this count.
    EXPECT_EQ(withForm, 41);
}

TEST(ZanthSuiteCLIBridge, ToolNamesAndWhereTheyAreFound) {
    // The order of the names is part of the contract, because within a directory the earlier name
    // is tried first. It differs between applications: ZanthRAM puts the -cli name first and
    // ZanthVM puts it last.
    EXPECT_EQ(ZanthSuiteApp(A::fetchwell).cliBinaryNames(), (Args{"zanthdl", "fetchwell-cli", "fetchwell"}));
    EXPECT_EQ(ZanthSuiteApp(A::zanthVM).cliBinaryNames(), (Args{"zanthvm", "zanthvm-cli"}));
    EXPECT_EQ(ZanthSuiteApp(A::zanthRAM).cliBinaryNames(), (Args{"zanthram-cli", "zanthram"}));

    ZanthSuiteApp ram = A::zanthRAM;
    fs::path first = makeTempDir("first");
    fs::path second = makeTempDir("second");
    EXPECT_FALSE(ram.cliExecutableURL({first.string()}));
    // Holds only while the default places contain no such tool, which is why tests that install
    // one under the home folder remove it again.
    EXPECT_FALSE(ram.isCLIAvailable());

    writeFile(first / "zanthram-cli", "not executable");  // skipped
    writeScript(first / "zanthram", "exit 0");
    writeScript(second / "zanthram-cli", "exit 0");
    // Directory order outranks name order. The preferred zanthram-cli in the second directory
    // loses to zanthram in the first, where the file with the preferred name is skipped because it
    // cannot be executed.
    EXPECT_EQ(ram.cliExecutableURL({first.string(), second.string()}), first / "zanthram");
    EXPECT_EQ(ram.cliExecutableURL({second.string(), first.string()}), second / "zanthram-cli");

    fs::path localBin = xdg::homeDirectory() / ".local" / "bin";
    writeScript(localBin / "zanthram", "exit 0");
    // The user's own bin folder is searched even when the caller passes no directories.
    EXPECT_EQ(ram.cliExecutableURL({}), localBin / "zanthram");
    EXPECT_TRUE(ram.isCLIAvailable());
    fs::remove(localBin / "zanthram");
}

TEST(ZanthSuiteCLIBridge, SummaryRules) {
    struct Case {
        const char* out;
        const char* err;
        std::int32_t code;
        const char* summary;
    };
    // A JSON object gives its first usable text from summary, message and error, so an empty
    // summary or the number 5 is passed over. An array gives its item count. Otherwise a failed
    // run shows the first line of the error output that is not blank, ahead of standard output,
    // and with no output at all the exit code decides the wording. A bare JSON string is shown as
    // printed, quotes included.
    const Case cases[] = {
        {R"({"summary":"Freed 2 GB","message":"m"})", "", 0, "Freed 2 GB"},
        {R"({"summary":"","message":"Working"})", "", 0, "Working"},
        {R"({"summary":5,"error":"Denied"})", "", 1, "Denied"},
        {"[1,2,3]", "", 0, "zanthram: 3 item(s)"},
        {"\n\n  done  \n", "", 0, "done"},
        {"", "", 3, "zanthram exited with code 3."},
        {"", "", 0, "zanthram completed."},
        {R"({"other":1})", "first problem\nsecond", 1, "first problem"},
        {R"({"other":1})", "", 0, R"({"other":1})"},
        {"out", " \t \r\n\u2028 late line", 2, "late line"},
        {"\"just a string\"", "", 0, "\"just a string\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZanthSuiteCLIBridge::extractSummary(c.out, c.err, "zanthram", c.code), c.summary) << c.out;
    }
}

TEST(ZanthSuiteCLIBridge, RunsToolsAndReportsTheirOutcome) {
    fs::path dir = makeTempDir("tools");
    auto missing = ZanthSuiteCLIBridge::runRawCLI(A::zanthDisk, {"list"}, {dir.string()}, 5);
    // A missing tool is reported with 127, the code a shell uses for a command it cannot find.
    EXPECT_EQ(missing,
              (ZanthSuiteCommandResult{false, 127, "", "ZanthDisk CLI binary not found.",
                                       ZanthSuiteCommandTransport::unavailable(), "ZanthDisk CLI is not installed."}));

    // Both outputs are padded to show that they are trimmed. The argument "two words" must arrive
    // as one, so the bridge cannot be joining arguments into a shell line.
    writeScript(dir / "zanthdisk-cli", "printf '  %s|%s  \\n' \"$1\" \"$2\"; echo '  warn  ' >&2; exit 0");
    auto ran = ZanthSuiteCLIBridge::runRawCLI(A::zanthDisk, {"list", "two words"}, {dir.string()}, 5);
    // The run succeeded, so the summary comes from standard output although the tool also wrote a
    // warning.
    EXPECT_EQ(ran, (ZanthSuiteCommandResult{true, 0, "list|two words", "warn",
                                            ZanthSuiteCommandTransport::cli("zanthdisk-cli"), "list|two words"}));

    writeScript(dir / "zanthram", "echo '[1,2]'; exit 4");
    auto failed = ZanthSuiteCLIBridge::runCLI(envelope(K::ramThawAll, std::nullopt, std::nullopt, std::nullopt),
                                              {dir.string()}, 5);
    // Stops the test here when there is no result, because the following lines dereference it.
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->succeeded);
    EXPECT_EQ(failed->exitCode, 4);
    // An array is counted even when the tool fails: exit code 4 affects success but not the choice
    // of summary.
    EXPECT_EQ(failed->summary, "zanthram: 2 item(s)");
    EXPECT_EQ(failed->transport, ZanthSuiteCommandTransport::cli("zanthram"));
    // No command-line form, or no tool: nothing.
    EXPECT_FALSE(ZanthSuiteCLIBridge::runCLI(envelope(K::musicNextTrack, std::nullopt, std::nullopt, std::nullopt),
                                             {dir.string()}, 5));
    // runCLI returns no result here, where runRawCLI would report 127, so a caller can go on to
    // another route.
    EXPECT_FALSE(ZanthSuiteCLIBridge::runCLI(envelope(K::vmRefresh, std::nullopt, std::nullopt, std::nullopt),
                                             {dir.string()}, 5));

    // The literal is split because a hex escape takes in every hex digit that follows, and the E
    // of ELF is one. The file has the executable bit and the right first bytes but no usable
    // header, so the lookup would accept it and the launch fails.
    writeFile(dir / "broken",
              "\x7f"
              "ELF garbage");
    ::chmod((dir / "broken").c_str(), 0755);
    auto unlaunchable = ZanthSuiteCLIBridge::runExecutable(dir / "broken", {}, 5);
    EXPECT_FALSE(unlaunchable.succeeded);
    // -1 stands for a run without an exit code of its own; the time-out below gives the same
    // value.
    EXPECT_EQ(unlaunchable.exitCode, -1);
    EXPECT_FALSE(unlaunchable.stderr.empty());
    EXPECT_EQ(unlaunchable.summary, unlaunchable.stderr);
}

// Signal 0 delivers nothing and only tests whether the process exists. ESRCH alone counts as gone,
// since a refusal for lack of permission means it is still there. The wait is needed because a
// killed process keeps its PID until it is reaped.
bool processGone(pid_t pid) {
    return fetchwell::test::waitUntil([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; });
}

// A tool that ignores SIGTERM and leaves a child behind: the time-out (0 s counts as 1 s) ends
// the whole process group, escalating to SIGKILL after the grace.
TEST(ZanthSuiteCLIBridge, TimeOutEndsTheWholeProcessGroup) {
    fs::path dir = makeTempDir("slow");
    fs::path pidFile = dir / "child.pid";
    // The background sleep starts before the trap, so it does not inherit the ignored SIGTERM. The
    // shell itself does ignore it and can be ended only by SIGKILL. The child's PID is written
    // first, well inside the 1 s allowed.
    fs::path tool = writeScript(dir / "stubborn", "sleep 60 & echo $! > '" + pidFile.string() +
                                                      "'\ntrap '' TERM\n"
                                                      "while :; do sleep 0.1; done");
    auto start = std::chrono::steady_clock::now();
    auto result = ZanthSuiteCLIBridge::runExecutable(tool, {}, 0);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // The lower bound proves that a time-out of 0 was raised to 1 s, with 50 ms of tolerance. The
    // upper bound adds the grace period and 3 s of slack, far less than the child's 60 s sleep.
    EXPECT_GE(elapsed, std::chrono::milliseconds(950));
    EXPECT_LT(elapsed, std::chrono::seconds(1) + ZanthProcessRunner::terminationGrace + std::chrono::seconds(3));
    std::string cancelled = ZanthProcessError::cancelled().errorDescription();
    EXPECT_EQ(result, (ZanthSuiteCommandResult{false, -1, "", cancelled, ZanthSuiteCommandTransport::cli("stubborn"),
                                               cancelled}));
    // Ending the tool alone would leave this child running, so its disappearance is what proves
    // that the group was signalled.
    auto childPid = static_cast<pid_t>(std::stoi(readFile(pidFile)));
    EXPECT_TRUE(processGone(childPid));

    // Not a number and negative time-outs also allow the tool 1 s.
    fs::path quick = writeScript(dir / "quick", "sleep 0.3; echo fine");
    for (double timeout : {-5.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_TRUE(ZanthSuiteCLIBridge::runExecutable(quick, {}, timeout).succeeded) << timeout;
    }
}

}  // namespace
}  // namespace zanth
