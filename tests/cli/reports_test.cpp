/*
 * Runs the command line program's health, status and queues reports and compares their text and
 * JSON with exact expected values. A report is pointed at a local port: when a test server there
 * answers properly as Fetchwell, the output comes from its replies, otherwise from the state file
 * written to disk beforehand. The fixtures build on each other, from a clean state folder, to
 * unusable state files, to a live server with a stored state behind it. The last tests skip
 * processes and servers and call the parsing and line formatting functions directly. Expected
 * lines for the stored state are kept once and reused wherever a fallback is expected.
 */
#include "cli/ZanthDLCLI.h"
#include "tests/cli/ZanthdlRunner.h"
#include "tests/support/BridgePortCases.h"

#include <gtest/gtest.h>

namespace zanthdl::test {
namespace {

using fetchwell::test::HttpFault;
using fetchwell::test::HttpRequest;
using fetchwell::test::HttpResponse;
using fetchwell::test::TestHttpServer;

// Each record probes a different gap. Among the queues, one has no name, one gives its maximum as
// 5.0, and "Odd" has a wrong type or a fraction in each field but its name. Among the tasks, sizes
// are zero, exceeded or at odds with the status, and keys are missing. The numbers are tied to the
// two line constants below, so a change here needs the same change there.
const Json kStoredState = Json::parse(R"({
  "settings": {"defaultSegmentCount": 8, "queues": [
    {"id": "00000000-0000-0000-0000-000000000001", "name": "Main Queue", "isPaused": false, "maxConcurrentDownloads": 3, "colorToken": "blue"},
    {"name": "Gece", "isPaused": true, "maxConcurrentDownloads": 1, "speedLimitBytesPerSec": 500000},
    {"isPaused": false, "speedLimitBytesPerSec": 2500000},
    {"name": "Fast", "maxConcurrentDownloads": 5.0, "speedLimitBytesPerSec": 2000000},
    {"name": "Odd", "isPaused": "yes", "maxConcurrentDownloads": "2", "speedLimitBytesPerSec": 1.5}
  ]},
  "tasks": [
    {"fileName": "a.iso", "status": "completed", "downloadedBytes": 10, "totalBytes": 100, "currentSpeedBytesPerSec": 0, "createdAt": 700000000.5},
    {"fileName": "b.zip", "status": "queued", "downloadedBytes": 0, "totalBytes": 0},
    {"fileName": "c.mkv", "status": "downloading", "downloadedBytes": 250, "totalBytes": 1000, "currentSpeedBytesPerSec": 1500000},
    {"fileName": "d.bin", "downloadedBytes": 900, "totalBytes": 600},
    {"status": "paused", "downloadedBytes": 1, "totalBytes": 3, "currentSpeedBytesPerSec": "fast"}
  ]
})");

// The status is padded to 11 columns, the width of "downloading" and "interrupted". A completed
// task shows 100.0% although its bytes say 10 of 100, a total of 0 gives 0.0% instead of a
// division by zero, 900 of 600 is held at 100.0%, and 1 of 3 rounds to 33.3%. A missing status or
// name becomes "?".
const char* const kStoredTaskLines =
    "[completed  ] 100.0%  a.iso\n"
    "[queued     ]   0.0%  b.zip\n"
    "[interrupted]  25.0%  c.mkv\n"  // its program is gone: no run, no speed
    "[?          ] 100.0%  d.bin\n"
    "[paused     ]  33.3%  ?\n";

// A missing name reads as "Queue", and a missing or wrongly typed maximum as 3, so the "2" in
// quotes is not taken as a number while 5.0 is taken as 5. "yes" does not pause a queue. A limit
// of 1.5 bytes per second yields no cap text at all.
const char* const kStoredQueueLines =
    "• Main Queue [ACTIVE] — max 3 concurrent\n"
    "• Gece [PAUSED] — max 1 concurrent • cap 0.5 MB/s\n"
    "• Queue [ACTIVE] — max 3 concurrent • cap 2 MB/s\n"
    "• Fast [ACTIVE] — max 5 concurrent • cap 2 MB/s\n"
    "• Odd [ACTIVE] — max 3 concurrent\n";

class ZanthdlReports : public testing::Test {
protected:
    // The whole folder goes, not just the file, so a test starts with no state left by an earlier
    // run that was cut short before its TearDown.
    void SetUp() override { fs::remove_all(stateFilePath().parent_path()); }
    // Removal is recursive, which also clears the folder that one test creates at the state file's
    // own path.
    void TearDown() override { fs::remove_all(stateFilePath().parent_path()); }

    static void writeState(std::string_view text) { fetchwell::test::writeFile(stateFilePath(), text); }

    // Runs a report on the bridge at `port`, which must succeed quietly.
    static RunResult report(const std::vector<std::string>& args, std::uint16_t port) {
        // The checks are EXPECT and not ASSERT because a fatal assertion can't be used in a
        // function that returns a value. A failed run is therefore still returned, and the
        // caller's comparison of its output fails as well. Runs that should exit with an error
        // can't go through this helper.
        RunResult r = runZanthdlReportingAt(args, port);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        return r;
    }
};

TEST_F(ZanthdlReports, OfflineReportsReadTheStateFile) {
    writeState(kStoredState.dump(2));
    // The object lives until the test ends, beyond the last report pointed at its port. The
    // "offline" in the expected text shows that no bridge is found there.
    const fetchwell::test::HeldLoopbackPort closed;
    const std::uint16_t port = closed.port();
    const std::string p = portWord(port);

    EXPECT_EQ(report({"health"}, port).out,
              "Fetchwell daemon is idle (bridge 127.0.0.1:" + p + " offline, 5 stored task(s)).\n");
    // Parsing the output first means that its spacing and line breaks don't matter, only the
    // values. The outer parentheses around the expected object are needed: the preprocessor does
    // not group by braces and would split the macro's arguments at the commas.
    EXPECT_EQ(Json::parse(report({"health", "--json"}, port).out),
              (Json{{"ok", true},
                    {"running", false},
                    {"port", port},
                    {"storedTasks", 5},
                    {"summary", "Fetchwell daemon idle (5 stored task(s))"}}));

    EXPECT_EQ(report({"status"}, port).out, kStoredTaskLines);
    // The stray word "extra" must be ignored without a warning, as report() also demands an empty
    // error stream. The tasks come out just as stored: c.mkv keeps its "downloading" status and
    // speed here, while the text report turns it into "interrupted".
    EXPECT_EQ(Json::parse(report({"status", "--json", "extra"}, port).out), (Json{{"ok", true},
                                                                                  {"live", false},
                                                                                  {"count", 5},
                                                                                  {"tasks", kStoredState["tasks"]},
                                                                                  {"summary", "5 download task(s)"}}));

    EXPECT_EQ(report({"queues"}, port).out, kStoredQueueLines);
    // Defaults belong to the text lines only. In JSON the unnamed queue stays without a name, and
    // "Odd" keeps its wrongly typed values.
    EXPECT_EQ(Json::parse(report({"queues", "--json"}, port).out), (Json{{"ok", true},
                                                                         {"live", false},
                                                                         {"count", 5},
                                                                         {"queues", kStoredState["settings"]["queues"]},
                                                                         {"summary", "5 download queue(s)"}}));
}

// Each unusable state file on its own: five reports run for each, which a starved machine
// would not finish for all of them within one test's time.
struct UnusableState {
    // Becomes the last part of the test's name, so it has to be unique in the list and made of
    // letters and digits, as GoogleTest requires.
    const char* name;
    std::optional<std::string> text;  // none: no file at all
};

// Inherits the clean up before and after, so one parameter's file can't be seen by the next.
class ZanthdlUnusableState : public ZanthdlReports, public testing::WithParamInterface<UnusableState> {};

TEST_P(ZanthdlUnusableState, GivesEmptyReports) {
    const fetchwell::test::HeldLoopbackPort closed;
    const std::uint16_t port = closed.port();
    // With no text nothing is written, and since SetUp removed the folder, the file is truly
    // absent. An empty string is a different case: it goes through writeState.
    if (GetParam().text) writeState(*GetParam().text);
    EXPECT_EQ(report({"health"}, port).out,
              "Fetchwell daemon is idle (bridge 127.0.0.1:" + portWord(port) + " offline, 0 stored task(s)).\n");
    EXPECT_EQ(report({"status"}, port).out, "Queue is empty.\n");
    EXPECT_EQ(report({"queues"}, port).out, "No custom download queues configured.\n");
    // An unusable file is not reported as an error: "ok" stays true, and the list is present as an
    // empty array instead of being left out or null.
    EXPECT_EQ(Json::parse(report({"status", "--json"}, port).out), (Json{{"ok", true},
                                                                         {"live", false},
                                                                         {"count", 0},
                                                                         {"tasks", Json::array()},
                                                                         {"summary", "Download queue is empty"}}));
    EXPECT_EQ(Json::parse(report({"queues", "--json"}, port).out), (Json{{"ok", true},
                                                                         {"live", false},
                                                                         {"count", 0},
                                                                         {"queues", Json::array()},
                                                                         {"summary", "0 download queue(s)"}}));
}

// The cases go from no file, through text that isn't JSON, to valid JSON of the wrong shape. In
// listsOfOddItems one bad item discards its whole list: tasks holds a number beside a proper
// record, yet the expected count is 0 and not 1.
INSTANTIATE_TEST_SUITE_P(
    States, ZanthdlUnusableState,
    testing::Values(UnusableState{"absent", std::nullopt}, UnusableState{"empty", ""},
                    UnusableState{"brokenJson", "not json {"}, UnusableState{"html", "<html></html>"},
                    UnusableState{"array", "[1, 2]"},
                    UnusableState{"objectsForLists", R"({"tasks": {"a": 1}, "settings": {"queues": {}}})"},
                    UnusableState{"listsOfOddItems",
                                  R"({"tasks": [1, {"fileName": "x"}], "settings": {"queues": [{"name": "A"}, "B"]}})"},
                    UnusableState{"nullAndWrongKinds", R"({"tasks": null, "settings": []})"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ZanthdlReports, AFolderWhereTheStateFileShouldBeGivesAnEmptyReport) {
    const fetchwell::test::HeldLoopbackPort closed;
    // Creates a folder at the very path of the file, so the path exists but can't be read as a
    // file. The report must still exit with 0 and print nothing to the error stream.
    fs::create_directories(stateFilePath());
    EXPECT_EQ(report({"status"}, closed.port()).out, "Queue is empty.\n");
}

class ZanthdlLiveReports : public ZanthdlReports {
protected:
    void SetUp() override {
        ZanthdlReports::SetUp();
        // A full stored state lies behind the live one on purpose. It holds five tasks and the
        // server three, so a report that took the wrong source would show it in its count.
        writeState(kStoredState.dump());
        answerHealth(server);
        // The handler reads the list through `this` when a request arrives, not when it is set, so
        // a test can assign liveTasks between two reports and the next one sees the change.
        server.setHandler("/api/v1/tasks", [this](const HttpRequest&) {
            return jsonReply(200, Json{{"tasks", liveTasks}});
        });
        server.setHandler("/api/v1/queues", [this](const HttpRequest&) {
            return jsonReply(200, Json{{"queues", liveQueues}});
        });
    }

    // The fraction takes precedence over the byte counts: 0.4567 prints as 45.7%, where 1 of 1000
    // bytes would give 0.1%. A speed of 2345678.9 prints as 2.3 MB/s and a speed of 0 prints
    // nothing. The last status is longer than 11 columns and must come out whole, not cut.
    Json liveTasks = Json::parse(R"([
      {"id": "A", "fileName": "live.mp4", "status": "downloading", "fractionCompleted": 0.4567, "speedBytesPerSec": 2345678.9,
       "downloadedBytes": 1, "totalBytes": 1000, "segmentCount": 8, "sourceKind": "mediaAdapter"},
      {"id": "B", "fileName": "done.iso", "status": "completed", "fractionCompleted": 1, "speedBytesPerSec": 0},
      {"id": "C", "fileName": "long", "status": "verifyingAndMore", "fractionCompleted": 0}
    ])");
    // The limit of 1234567 is expected as "cap 1 MB/s", with the remainder dropped.
    Json liveQueues = Json::parse(R"([
      {"id": "Q1", "name": "Main Queue", "isMain": true, "isPaused": false, "maxConcurrentDownloads": 4},
      {"id": "Q2", "name": "Slow", "isMain": false, "isPaused": true, "maxConcurrentDownloads": 2, "speedLimitBytesPerSec": 1234567}
    ])");
    // Declared after the lists so that it is destroyed before them, since members go in reverse
    // order. Its handlers refer to those lists and must not outlast them.
    TestHttpServer server;
};

TEST_F(ZanthdlLiveReports, ReportsComeFromTheBridge) {
    const std::uint16_t port = server.port();
    // The version, the counts and the tool states come from the reply that answerHealth set up,
    // not from the three tasks served by the list handler.
    EXPECT_EQ(report({"health"}, port).out,
              "Fetchwell v2.0.1 — Port " + portWord(port) + " — Active: 2/5 — yt-dlp: OK, ffmpeg: missing\n");
    EXPECT_EQ(Json::parse(report({"health", "--json"}, port).out),
              (Json{{"ok", true},
                    {"running", true},
                    {"version", "2.0.1"},
                    {"port", port},
                    {"activeCount", 2},
                    {"totalTasks", 5},
                    {"ytDlpAvailable", true},
                    {"ffmpegAvailable", false},
                    {"summary",
                     "Fetchwell v2.0.1 — Port " + portWord(port) + " — Active: 2/5 — yt-dlp: OK, ffmpeg: missing"}}));

    EXPECT_EQ(report({"status"}, port).out,
              "[downloading]  45.7%  live.mp4 @ 2.3 MB/s\n"
              "[completed  ] 100.0%  done.iso\n"
              "[verifyingAndMore]   0.0%  long\n");
    // The records pass through unchanged, including keys that the text lines don't use, such as
    // segmentCount and sourceKind.
    EXPECT_EQ(
        Json::parse(report({"status", "--json"}, port).out),
        (Json{{"ok", true}, {"live", true}, {"count", 3}, {"tasks", liveTasks}, {"summary", "3 download task(s)"}}));

    EXPECT_EQ(report({"queues"}, port).out,
              "• Main Queue [ACTIVE] — max 4 concurrent\n"
              "• Slow [PAUSED] — max 2 concurrent • cap 1 MB/s\n");
    EXPECT_EQ(
        Json::parse(report({"queues", "--json"}, port).out),
        (Json{{"ok", true}, {"live", true}, {"count", 2}, {"queues", liveQueues}, {"summary", "2 download queue(s)"}}));

    // An empty list from a working bridge is a valid answer. If it were treated as a failure, the
    // reports would fall back to the file and show its five tasks and five queues.
    liveTasks = Json::array();
    liveQueues = Json::array();
    EXPECT_EQ(report({"status"}, port).out, "Queue is empty.\n");
    EXPECT_EQ(report({"queues"}, port).out, "No custom download queues configured.\n");
    // The log was not cleared during this test, so the check covers the requests of all the
    // reports above. None may carry an Origin header.
    for (const auto& entry : server.requests()) EXPECT_EQ(entry.request.header("Origin"), std::nullopt);
}

TEST_F(ZanthdlLiveReports, HealthKeysOfTheWrongTypeTakeTheirDefaults) {
    // Replaces the reply from SetUp. The app name is right, so the bridge is still accepted and
    // only single values fall back: "2" in quotes gives 0, the number 1 is not a true, and the
    // absent version becomes "?". 3.0 is still a number and counts as 3.
    server.setHandler("/api/v1/health", [](const HttpRequest&) {
        return jsonReply(200,
                         Json{{"app", "Fetchwell"}, {"activeCount", "2"}, {"totalTasks", 3.0}, {"ytDlpAvailable", 1}});
    });
    EXPECT_EQ(Json::parse(report({"health", "--json"}, server.port()).out),
              (Json{{"ok", true},
                    {"running", true},
                    {"version", "?"},
                    {"port", server.port()},
                    {"activeCount", 0},
                    {"totalTasks", 3},
                    {"ytDlpAvailable", false},
                    {"ffmpegAvailable", false},
                    {"summary", "Fetchwell v? — Port " + portWord(server.port()) +
                                    " — Active: 0/3 — yt-dlp: missing, ffmpeg: missing"}}));
}

// A bridge that is not Fetchwell, or that fails the list request, leaves the reports to the state file.
TEST_F(ZanthdlLiveReports, ForeignOrFailingBridgesFallBackToTheStateFile) {
    const std::uint16_t port = server.port();
    // The first three replies are wrong in their body. The last has a proper Fetchwell body and is
    // refused for its status 500 alone, so the body can't be the only thing checked.
    const std::vector<std::pair<const char*, HttpResponse>> badHealth = {
        {"other app", jsonReply(200, Json{{"app", "Something"}, {"version", "9"}})},
        {"html", HttpResponse::text(200, "<!doctype html><p>hi</p>", "text/html")},
        {"array", jsonReply(200, Json::array())},
        {"500", jsonReply(500, fetchwellHealth(port))},
    };
    for (const auto& [name, reply] : badHealth) {
        SCOPED_TRACE(name);
        // The server is a fixture member and outlives this loop and its table, so the handler
        // captures a copy of its own.
        HttpResponse health = reply;
        server.setHandler("/api/v1/health", [health](const HttpRequest&) { return health; });
        EXPECT_EQ(report({"health"}, port).out,
                  "Fetchwell daemon is idle (bridge 127.0.0.1:" + portWord(port) + " offline, 5 stored task(s)).\n");
        EXPECT_EQ(report({"status"}, port).out, kStoredTaskLines);
        EXPECT_EQ(report({"queues"}, port).out, kStoredQueueLines);
    }

    // Restores a good health reply, so that from here on only the list request can cause the
    // fallback.
    answerHealth(server);
    // One reply serves both list paths, which is why "not objects" carries both keys. "wrong key"
    // holds an empty array under another name, and must count as a failure and not as an empty
    // list.
    const std::vector<std::pair<const char*, HttpResponse>> badLists = {
        {"404", HttpResponse::text(404, "not found")},
        {"garbage", HttpResponse::text(200, "}{")},
        {"not objects", jsonReply(200, Json{{"tasks", Json::array({1})}, {"queues", Json::array({"x"})}})},
        {"wrong key", jsonReply(200, Json{{"items", Json::array()}})},
    };
    for (const auto& [name, reply] : badLists) {
        SCOPED_TRACE(name);
        HttpResponse list = reply;
        server.setHandler("/api/v1/tasks", [list](const HttpRequest&) { return list; });
        server.setHandler("/api/v1/queues", [list](const HttpRequest&) { return list; });
        EXPECT_EQ(Json::parse(report({"status", "--json"}, port).out)["live"], false);
        EXPECT_EQ(report({"queues"}, port).out, kStoredQueueLines);
    }

    // A Fetchwell that takes the connection but does not answer within the ping's 2 s (stopped,
    // or too busy) is told so, not as idle and offline.
    HttpFault silent;
    // Longer than the 2 s limit by 0.6 s, so the ping gives up before the header arrives.
    silent.shape.headerDelay = std::chrono::milliseconds(2600);
    // Three runs follow, two of health and one of status, and each has to meet the same silence.
    silent.times = 0;
    server.addFault("/api/v1/health", silent);
    const std::string health = report({"health"}, port).out;
    const std::string runs = "Fetchwell is running on 127.0.0.1:" + portWord(port) + " but does not answer (";
    // rfind with position 0 can match only at the very start, so this is a "starts with" test. The
    // reason in the parentheses is left open, and the end of the line is checked separately.
    EXPECT_EQ(health.rfind(runs, 0), 0u) << health;
    EXPECT_TRUE(health.ends_with("), 5 stored task(s).\n")) << health;
    const Json json = Json::parse(report({"health", "--json"}, port).out);
    // "running" is false although the summary says Fetchwell is running: the flag stays false when
    // the health request gets no answer in time, and scripts must read the summary to tell the two
    // apart.
    EXPECT_EQ(json["running"], false);
    EXPECT_EQ(json["storedTasks"], 5);
    EXPECT_EQ(json["summary"].get<std::string>().rfind(runs, 0), 0u) << json.dump();
    EXPECT_EQ(report({"status"}, port).out, kStoredTaskLines);
}

// Every command finds the bridge one way: the last readable "--port", else FETCHWELL_BRIDGE_PORT,
// else the default port. A variable that names no port is refused rather than read as the
// default, which may be another Fetchwell's; an empty one is an unset one. Run as the program runs, so nothing but the words
// and the environment points it anywhere.
TEST_F(ZanthdlLiveReports, EveryCommandAsksThePortTheFlagOrTheEnvironmentNames) {
    // A second bridge that would answer just as well. It must stay unasked in every case, so a
    // wrong choice of port shows up as a request in its log.
    TestHttpServer other;
    answerHealth(other);
    const std::string here = portWord(server.port());
    const std::string there = portWord(other.port());
    enum class Asks { thisBridge, defaultPort, refused };
    struct Case {
        const char* name;
        std::vector<std::string> words;          // after the command
        std::optional<std::string> environment;  // FETCHWELL_BRIDGE_PORT's value; none: unset
        Asks asks;
    };
    // For example, the words "--port here --port x" with the variable set to the other port must
    // reach `here`: the unreadable "x" is skipped, the earlier flag still counts, and a readable
    // flag beats the variable. 70000 is unreadable as a flag because ports end at 65535. In the
    // variable the same value is an error, unless a readable flag makes the variable irrelevant.
    const std::vector<Case> cases = {
        {"flag", {"--port", here}, std::nullopt, Asks::thisBridge},
        {"environment", {}, here, Asks::thisBridge},
        {"flag before environment", {"--port", here}, there, Asks::thisBridge},
        {"last flag", {"--port", there, "--port", here}, std::nullopt, Asks::thisBridge},
        {"unreadable flag keeps the environment's", {"--port", "70000"}, here, Asks::thisBridge},
        {"unreadable flag after a readable one", {"--port", here, "--port", "x"}, there, Asks::thisBridge},
        {"neither", {}, std::nullopt, Asks::defaultPort},
        {"environment with a sign", {}, "+" + here, Asks::refused},
        {"environment in letters", {}, "abc", Asks::refused},
        {"environment beyond the ports", {}, "70000", Asks::refused},
        // Set empty, as shells and service files leave it: unset.
        {"environment empty", {}, "", Asks::defaultPort},
        {"environment empty, flag", {"--port", here}, "", Asks::thisBridge},
        {"environment zero", {}, "0", Asks::refused},
        {"environment no port, unreadable flag", {"--port", "x"}, "abc", Asks::refused},
        {"environment no port, readable flag", {"--port", here}, "abc", Asks::thisBridge},
    };
    for (const Case& c : cases) {
        for (const char* command : {"health", "status", "queues"}) {
            SCOPED_TRACE(std::string(c.name) + " " + command);
            // Both logs are emptied before each run, as the counts below are meant for one run
            // only.
            server.clearLog();
            other.clearLog();
            std::vector<std::string> args{command, "--json"};
            args.insert(args.end(), c.words.begin(), c.words.end());
            RunOptions options;
            // This tests whether a value is present, not whether it is empty: the case with ""
            // sets the variable to nothing, while no value removes it. The removal must be
            // explicit, or a variable set in the shell that runs the tests could reach the
            // program.
            if (c.environment) {
                options.environment = {"FETCHWELL_BRIDGE_PORT=" + *c.environment};
            } else {
                options.unset = {"FETCHWELL_BRIDGE_PORT"};
            }
            // Not report(), which passes a port itself and expects success. Here the words and the
            // environment must decide alone.
            const RunResult r = runZanthdl(args, options);
            EXPECT_EQ(other.requestCount(), 0u);
            if (c.asks == Asks::refused) {
                EXPECT_EQ(r.exitCode, 1);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, "Error: FETCHWELL_BRIDGE_PORT=" + *c.environment +
                                     " is not a port (digits 1 to 65535 expected).\n");
                // The refusal comes before any request is sent, so a bad variable never leads to a
                // bridge being asked.
                EXPECT_EQ(server.requestCount(), 0u);
                continue;
            }
            EXPECT_EQ(r.exitCode, 0) << r.err;
            // What listens on the default port of the machine is unknown, so the output is not
            // checked. It is enough that the run succeeds and neither test server was asked.
            if (c.asks == Asks::defaultPort) {
                EXPECT_EQ(server.requestCount(), 0u);
                continue;
            }
            // Checks that there was at least one ping and leaves their exact number open.
            EXPECT_FALSE(server.requestsFor("/api/v1/health").empty());
            const Json out = Json::parse(r.out);
            if (std::string(command) == "health") {
                EXPECT_EQ(out["running"], true);
                EXPECT_EQ(out["port"], server.port());
            } else {
                EXPECT_EQ(out["live"], true);
            }
        }
    }

    // The enqueue finds it the same way, and refuses the same way.
    server.setHandler("/api/v1/enqueue", [](const HttpRequest&) {
        return jsonReply(200, Json{{"ok", true}, {"fileName", "file.iso"}});
    });
    const RunResult sent =
        runZanthdl({"https://example.com/file.iso", "--no-launch"}, {.environment = {"FETCHWELL_BRIDGE_PORT=" + here}});
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    // The log was last cleared before the final report of the loop, and reports don't enqueue, so
    // this counts only the download just sent.
    EXPECT_EQ(server.requestsFor("/api/v1/enqueue").size(), 1u);
    const RunResult refused =
        runZanthdl({"https://example.com/file.iso", "--no-launch"}, {.environment = {"FETCHWELL_BRIDGE_PORT=x"}});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "Error: FETCHWELL_BRIDGE_PORT=x is not a port (digits 1 to 65535 expected).\n");
    const RunResult flagWins = runZanthdl({"https://example.com/file.iso", "--no-launch", "--port", here},
                                          {.environment = {"FETCHWELL_BRIDGE_PORT=x"}});
    EXPECT_EQ(flagWins.exitCode, 0) << flagWins.err;
    // Two in total: the first download and this one. The refused run between them added none.
    EXPECT_EQ(server.requestsFor("/api/v1/enqueue").size(), 2u);
    EXPECT_EQ(other.requestCount(), 0u);
}

// The variable's values read as Fetchwell reads them: one table for both programs.
TEST(ZanthdlLines, TheEnvironmentPortIsReadAsFetchwellReadsIt) {
    // Calls the parser directly, with no process or server, so the values can be checked in bulk.
    // The text is printed in quotes on failure to make empty values and spaces visible.
    for (const fetchwell::test::BridgePortCase& c : fetchwell::test::bridgePortCases) {
        EXPECT_EQ(ZanthDLCLI::parseEnvironmentPort(c.text), c.port) << '"' << c.text << '"';
    }
}

TEST(ZanthdlLines, TaskAndQueueLinesFromRecords) {
    // Negative bytes give 0.0%, and so do bytes without a total. 0.9996 is 99.96% and rounds to
    // 100.0%. A speed of 49999 still prints, as 0.0 MB/s, and wins over the 9e9 beside it, while
    // the quoted "1" is skipped in favour of the second speed key. A fraction of true is not a
    // number. The "ü" takes two bytes in UTF-8 but gets ten spaces like "?", so padding counts
    // characters.
    const std::vector<std::pair<Json, std::string>> tasks = {
        {Json::object(), "[?          ]   0.0%  ?"},
        {Json{{"status", "failed"}, {"fileName", "x"}, {"downloadedBytes", -5}, {"totalBytes", 10}},
         "[failed     ]   0.0%  x"},
        {Json{{"status", "queued"}, {"fileName", "y"}, {"downloadedBytes", 5}}, "[queued     ]   0.0%  y"},
        {Json{{"status", "downloading"},
              {"fileName", "z"},
              {"fractionCompleted", 0.9996},
              {"speedBytesPerSec", 49999},
              {"currentSpeedBytesPerSec", 9e9}},
         "[downloading] 100.0%  z @ 0.0 MB/s"},
        {Json{
             {"status", "downloading"}, {"fileName", "w"}, {"speedBytesPerSec", "1"}, {"currentSpeedBytesPerSec", 1e6}},
         "[downloading]   0.0%  w @ 1.0 MB/s"},
        {Json{{"status", "ü"}, {"fileName", "ğ.txt"}, {"fractionCompleted", true}}, "[ü          ]   0.0%  ğ.txt"},
    };
    for (const auto& [task, line] : tasks) EXPECT_EQ(ZanthDLCLI::taskLine(task), line) << task.dump();

    // From the state file, with no program running: a run it shows has ended with that program.
    const std::vector<std::pair<Json, std::string>> stored = {
        {Json{{"status", "downloading"},
              {"fileName", "z"},
              {"fractionCompleted", 0.5},
              {"currentSpeedBytesPerSec", 3e5}},
         "[interrupted]  50.0%  z"},
        {Json{{"status", "probing"}, {"fileName", "p"}}, "[interrupted]   0.0%  p"},
        {Json{{"status", "verifying"}, {"fileName", "v"}, {"fractionCompleted", 1}}, "[interrupted] 100.0%  v"},
        {Json{{"status", "paused"}, {"fileName", "s"}, {"currentSpeedBytesPerSec", 3e5}}, "[paused     ]   0.0%  s"},
        {Json{{"status", "queued"}, {"fileName", "q"}}, "[queued     ]   0.0%  q"},
        {Json{{"status", "completed"}, {"fileName", "c"}}, "[completed  ] 100.0%  c"},
    };
    // The second argument false selects the reading for stored records. The loop above leaves it
    // out and gets the live reading, where "downloading" keeps its name and speed.
    for (const auto& [task, line] : stored) EXPECT_EQ(ZanthDLCLI::taskLine(task, false), line) << task.dump();

    // A limit of zero or below means no cap text, not a cap of 0.
    const std::vector<std::pair<Json, std::string>> queues = {
        {Json::object(), "• Queue [ACTIVE] — max 3 concurrent"},
        {Json{{"speedLimitBytesPerSec", 0}}, "• Queue [ACTIVE] — max 3 concurrent"},
        {Json{{"speedLimitBytesPerSec", -1000000}}, "• Queue [ACTIVE] — max 3 concurrent"},
        // Whole MB/s with the rest dropped; a decimal only below 1 MB/s.
        {Json{{"speedLimitBytesPerSec", 1999999}}, "• Queue [ACTIVE] — max 3 concurrent • cap 1 MB/s"},
        {Json{{"speedLimitBytesPerSec", 2500000}}, "• Queue [ACTIVE] — max 3 concurrent • cap 2 MB/s"},
        {Json{{"speedLimitBytesPerSec", 500000}}, "• Queue [ACTIVE] — max 3 concurrent • cap 0.5 MB/s"},
        {Json{{"speedLimitBytesPerSec", 10000000}, {"isPaused", true}},
         "• Queue [PAUSED] — max 3 concurrent • cap 10 MB/s"},
    };
    for (const auto& [queue, line] : queues) EXPECT_EQ(ZanthDLCLI::queueLine(queue), line) << queue.dump();
}

}  // namespace
}  // namespace zanthdl::test
