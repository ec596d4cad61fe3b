#include "cli/ZanthDLCLI.h"
#include "tests/cli/ZanthdlRunner.h"

#include <gtest/gtest.h>

#include <pwd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace zanthdl::test {
namespace {

using fetchwell::test::HttpFault;
using fetchwell::test::HttpRequest;
using fetchwell::test::HttpResponse;
using fetchwell::test::TestHttpServer;

const std::string kUrl = "https://example.com/file.iso";

class ZanthdlEnqueue : public testing::Test {
protected:
    // The default is a healthy bridge that accepts every enqueue. Setting a handler for the same
    // path again replaces it, which is how tests here play other answers.
    void SetUp() override {
        answerHealth(server);
        server.setHandler("/api/v1/enqueue", [](const HttpRequest&) {
            return jsonReply(200,
                             Json{{"ok", true}, {"id", "ID"}, {"fileName", "file.iso"}, {"sourceKind", "directHTTP"}});
        });
    }

    // The port goes first so that a value option can stay the last word.
    std::vector<std::string> withPort(const std::vector<std::string>& args) const {
        std::vector<std::string> all{"--port", portWord(server.port())};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    // Runs an enqueue that must succeed and returns the body the bridge received.
    Json sentBody(const std::vector<std::string>& args, const RunOptions& options = {}) {
        // Requests from earlier calls must go first, because the count below has to cover this run
        // alone.
        server.clearLog();
        RunResult r = runZanthdl(withPort(args), options);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        auto posts = server.requestsFor("/api/v1/enqueue");
        // The ASSERT macros return without a value and so cannot be used in a function that
        // returns Json. The null value handed back instead makes the caller's comparison fail as
        // well, without reading a request that is not there.
        if (posts.size() != 1u) {
            ADD_FAILURE() << "expected one enqueue request, got " << posts.size();
            return Json();
        }
        return enqueueBodyWithoutToken(posts[0].request.body);
    }

    TestHttpServer server;
};

TEST_F(ZanthdlEnqueue, SendsTheRequestAndReportsTheFileName) {
    RunResult r = runZanthdl(withPort({kUrl}));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "✅ Enqueued in Fetchwell: file.iso\n");
    EXPECT_EQ(r.err, "");

    auto posts = server.requestsFor("/api/v1/enqueue");
    ASSERT_EQ(posts.size(), 1u);
    const HttpRequest& post = posts[0].request;
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.header("Content-Type"), std::optional<std::string>("application/json"));
    EXPECT_EQ(post.header("Origin"), std::nullopt);
    // The bridge serves only requests whose Host names the loopback and its port.
    const std::string host = "127.0.0.1:" + portWord(server.port());
    EXPECT_EQ(post.header("Host"), host);
    EXPECT_EQ(enqueueBodyWithoutToken(post.body), (Json{{"url", kUrl}}));
    // One ping goes out for each enqueue, and like the enqueue it carries no Origin and names the
    // loopback with its port as Host.
    auto pings = server.requestsFor("/api/v1/health");
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0].request.method, "GET");
    EXPECT_EQ(pings[0].request.header("Origin"), std::nullopt);
    EXPECT_EQ(pings[0].request.header("Host"), host);

    r = runZanthdl(withPort({kUrl, "--json"}));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(
        Json::parse(r.out),
        (Json{{"ok", true}, {"fileName", "file.iso"}, {"url", kUrl}, {"summary", "Enqueued in Fetchwell: file.iso"}}));
    // Each run names its request its own way.
    posts = server.requestsFor("/api/v1/enqueue");
    // The log was not cleared between the two runs, so it holds the plain run's request first and
    // the --json run's second.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_NE(Json::parse(posts[0].request.body)["requestToken"], Json::parse(posts[1].request.body)["requestToken"]);
}

// Each case is compared with the whole body, so a field sent without being asked for fails just as
// a missing one does. An option that is absent or unusable leaves its field out; it is not sent as
// null or with a default.
TEST_F(ZanthdlEnqueue, WordsBecomeTheRequestBody) {
    struct Case {
        std::vector<std::string> args;
        Json body;
    };
    // The limit is given in millions of bytes and cut to whole bytes: 2.5 becomes 2500000, and
    // 1.9999999 becomes 1999999 without rounding up. Some flags set more than one field:
    // --live-from-start also marks the recording as live, and --bilingual also asks for the
    // subtitles to be downloaded. The words --json and --no-launch steer only the tool and leave
    // no trace in the body. Segment counts are passed on as whole numbers with no range applied,
    // so 0, 64 and -3 arrive as given, while "2.5" is dropped.
    const std::vector<Case> cases = {
        {{kUrl,
          "-s",
          "8",
          "-d",
          "/data/dl",
          "-n",
          "out.mp4",
          "-q",
          "Gece",
          "-l",
          "2.5",
          "-p",
          "socks5://127.0.0.1:9050",
          "--quality",
          "1080p",
          "--hash",
          "abc123",
          "--live-from-start",
          "--embed-subs",
          "--bilingual",
          "--json",
          "--no-launch"},
         {{"url", kUrl},
          {"segmentCount", 8},
          {"baseDestinationDirectory", "/data/dl"},
          {"fileName", "out.mp4"},
          {"queueName", "Gece"},
          {"speedLimitBytesPerSec", 2500000},
          {"proxyURLString", "socks5://127.0.0.1:9050"},
          {"mediaQuality", "p1080"},
          {"expectedSHA256", "abc123"},
          {"isLiveRecording", true},
          {"liveFromStart", true},
          {"embedSubtitlesInVideo", true},
          {"generateBilingualSubtitles", true},
          {"downloadSubtitles", true}}},
        // Long forms; a repeated option keeps its last value.
        {{"--segments", "4",          "--dir",     "/a",   "--name", " n ", "--queue",    "q", "--limit", "1.9999999",
          "--proxy",    "http://p:1", "--quality", "FLAC", "--live", kUrl,  "--segments", "6", "--dir",   "/b"},
         {{"url", kUrl},
          {"segmentCount", 6},
          {"baseDestinationDirectory", "/b"},
          {"fileName", " n "},
          {"queueName", "q"},
          {"speedLimitBytesPerSec", 1999999},
          {"proxyURLString", "http://p:1"},
          {"mediaQuality", "audioFLAC"},
          {"isLiveRecording", true}}},
        // A value that does not parse is still consumed and never becomes the URL.
        {{"-s", "abc", kUrl}, {{"url", kUrl}}},
        {{"-s", "0", kUrl}, {{"url", kUrl}, {"segmentCount", 0}}},
        {{"-s", "64", kUrl}, {{"url", kUrl}, {"segmentCount", 64}}},
        {{"-s", "+5", kUrl}, {{"url", kUrl}, {"segmentCount", 5}}},
        {{"-s", "-3", kUrl}, {{"url", kUrl}, {"segmentCount", -3}}},
        {{"-s", "2.5", kUrl}, {{"url", kUrl}}},
        {{"-l", "0.5", kUrl}, {{"url", kUrl}, {"speedLimitBytesPerSec", 500000}}},
        {{"-l", "0", kUrl, "-l", "-2"}, {{"url", kUrl}}},
        // Below a byte a second is no cap, as 0 is: the bridge refuses a cap of 0.
        {{"-l", "0.0000005", kUrl}, {{"url", kUrl}}},
        {{"-l", "0.000001", kUrl}, {{"url", kUrl}, {"speedLimitBytesPerSec", 1}}},
        {{"-l", "0.0000019", kUrl}, {{"url", kUrl}, {"speedLimitBytesPerSec", 1}}},
        {{"-l", "nan", kUrl}, {{"url", kUrl}}},
        {{"-l", "fast", kUrl}, {{"url", kUrl}}},
        {{"-l", "1e300", kUrl}, {{"url", kUrl}}},
        {{"--quality", "p1080", kUrl}, {{"url", kUrl}, {"mediaQuality", "best"}}},
        // Unknown options are skipped alone; the next free word is the URL, later ones are ignored.
        {{"--frobnicate", kUrl, "https://example.com/second"}, {{"url", kUrl}}},
        {{kUrl, "-s"}, {{"url", kUrl}}},
        {{"--embed-subs", kUrl}, {{"url", kUrl}, {"embedSubtitlesInVideo", true}}},
        // Words that are not UTF-8 still make a valid body.
        {{"-n", "caf\xE9.bin", kUrl}, {{"url", kUrl}, {"fileName", "caf\xEF\xBF\xBD.bin"}}},
    };
    // For the smallest limits the cut decides whether a field is sent at all: 0.0000005 is half a
    // byte, becomes 0 and is left out, while 0.000001 and 0.0000019 both become 1. Negative,
    // non-numeric and "nan" limits, and 1e300, which is far beyond any 64-bit count, are left out
    // too. The run still succeeds, since an unusable value is no error.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(sentBody(c.args), c.body);
    }
}

TEST_F(ZanthdlEnqueue, DestinationFoldersAreSentAbsolute) {
    // getcwd reports the physical folder.
    const fs::path cwd = fs::canonical(fetchwell::test::makeTempDir("cwd"));
    const std::string home = fetchwell::test::sandboxRoot() / "home";
    passwd* root = ::getpwnam("root");
    // Copied into a string at once, because getpwnam may reuse its storage when "nobody" is looked
    // up below.
    const std::string rootHome = root && root->pw_dir ? root->pw_dir : "/root";
    // Relative folders are joined to the child's working folder without being tidied: from /tmp/w,
    // "./x" is sent as /tmp/w/./x and "../up" as /tmp/w/../up. A leading "~" gives the sandbox's
    // home and "~root" that user's home from the password database; an absolute path passes
    // unchanged.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"sub/dir", (cwd / "sub/dir").string()},
        {"./x", (cwd / "./x").string()},
        {"../up", (cwd / "../up").string()},
        {"~", home},
        {"~/Downloads", home + "/Downloads"},
        {"~root/dl", rootHome + "/dl"},
        {"/srv/dl", "/srv/dl"},
    };
    // Not every system has this account, so the case is added only where a home folder can be
    // looked up.
    if (passwd* nobody = ::getpwnam("nobody"); nobody && nobody->pw_dir) {
        cases.emplace_back("~nobody/x", std::string(nobody->pw_dir) + "/x");
    }
    RunOptions options;
    // Only the child changes to this folder; the test process stays where it is.
    options.workingDirectory = cwd;
    for (const auto& [given, sent] : cases) {
        SCOPED_TRACE(given);
        EXPECT_EQ(sentBody({kUrl, "-d", given}, options)["baseDestinationDirectory"], sent);
    }
}

// "~user" of a user that does not exist would otherwise become a folder named "~user".
TEST_F(ZanthdlEnqueue, AFolderOfAnUnknownUserIsAnError) {
    for (const std::string folder : {"~no-such-user-zz/dl", "~no-such-user-zz"}) {
        SCOPED_TRACE(folder);
        RunResult r = runZanthdl(withPort({kUrl, "-d", folder}));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        // The message gives the bare user name, without the tilde or the rest of the path, and
        // then the folder as it was typed.
        EXPECT_EQ(r.err, "Error: No user named \"no-such-user-zz\" for the folder " + folder + ".\n");
    }
    // The folder is resolved before any contact with the bridge, so there is no health ping
    // either.
    EXPECT_EQ(server.requestCount(), 0u);
}

// A repeated folder replaces the earlier one before either is read, so only the last can fail.
TEST_F(ZanthdlEnqueue, OnlyTheLastFolderCounts) {
    // The same unknown folder is harmless when a good one follows it and fatal when it comes last.
    // Resolving each folder as it is parsed would break the first run.
    const std::string unknown = "~no-such-user-zz/x";
    RunResult r = runZanthdl(withPort({kUrl, "-d", unknown, "--dir", "/srv/ok"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto posts = server.requestsFor("/api/v1/enqueue");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(Json::parse(posts[0].request.body)["baseDestinationDirectory"], "/srv/ok");

    // Needed for the count of zero below, since the successful run has left its requests in the
    // log.
    server.clearLog();
    r = runZanthdl(withPort({kUrl, "-d", "/srv/ok", "-d", unknown}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error: No user named \"no-such-user-zz\" for the folder " + unknown + ".\n");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ZanthdlEnqueue, PortWordsOutOfRangeKeepThePreviousPort) {
    // 70000 is above 65535, the highest port, and the others are negative, not a number or empty.
    // Each is consumed as the value of the last --port and then ignored. The request reaching this
    // server proves that the earlier port was kept, as a fall back to the default would have gone
    // elsewhere.
    for (const char* bad : {"70000", "-1", "abc", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(sentBody({kUrl, "--port", portWord(server.port()), "--port", bad}), (Json{{"url", kUrl}}));
    }
}

TEST_F(ZanthdlEnqueue, BridgeFailuresAreOneErrorLine) {
    struct Case {
        HttpResponse reply;
        std::string line;
    };
    // A string under "error" is shown whatever the status, even with 200. Without one, the line
    // names the HTTP status. Success needs both a good status and a file name that is a string:
    // 200 with the number 7 fails, and so does 500 with the name "f". Replies that are not JSON,
    // or are JSON but not an object, end in the same status line.
    const std::vector<Case> cases = {
        {jsonReply(400, Json{{"error", "Missing url"}}), "Error: Missing url\n"},
        {jsonReply(200, Json{{"error", "Unsupported URL"}}), "Error: Unsupported URL\n"},
        {jsonReply(200, Json{{"ok", true}}), "Error: Bridge returned HTTP 200.\n"},
        {jsonReply(200, Json{{"ok", true}, {"fileName", 7}}), "Error: Bridge returned HTTP 200.\n"},
        {jsonReply(500, Json{{"fileName", "f"}}), "Error: Bridge returned HTTP 500.\n"},
        {jsonReply(500, Json{{"error", "The queue could not be read"}}), "Error: The queue could not be read\n"},
        {HttpResponse::text(200, "<html><body>Hello</body></html>", "text/html"), "Error: Bridge returned HTTP 200.\n"},
        {HttpResponse::text(502, "garbage {"), "Error: Bridge returned HTTP 502.\n"},
        {jsonReply(200, Json::array({1, 2})), "Error: Bridge returned HTTP 200.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        HttpResponse reply = c.reply;
        server.setHandler("/api/v1/enqueue", [reply](const HttpRequest&) { return reply; });
        // --json changes only the output of a success; an error stays a plain line on stderr and
        // leaves stdout empty.
        for (bool json : {false, true}) {
            std::vector<std::string> args{kUrl};
            if (json) args.push_back("--json");
            RunResult r = runZanthdl(withPort(args));
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.line);
        }
    }
}

// Fetchwell adds the download but cannot save it (its state folder takes no writes): the tool
// says both. The JSON output tells "saved" whenever the bridge told it; an answer that says
// nothing of saving is a plain success.
TEST_F(ZanthdlEnqueue, AnAdditionNotSavedToDiskIsToldWithAWarning) {
    // err is what the plain run writes to stderr, and json is the whole object that the --json run
    // prints.
    struct Case {
        Json reply;
        std::string err;
        Json json;
    };
    const Json plain{
        {"ok", true}, {"fileName", "file.iso"}, {"url", kUrl}, {"summary", "Enqueued in Fetchwell: file.iso"}};
    // The two variants start from the plain answer, so they differ from it only in what the bridge
    // said about saving.
    Json unsaved = plain;
    unsaved["saved"] = false;
    unsaved["warning"] = "the state folder takes no writes";
    Json saved = plain;
    saved["saved"] = true;
    const std::vector<Case> cases = {
        {Json{
             {"ok", true}, {"fileName", "file.iso"}, {"saved", false}, {"warning", "the state folder takes no writes"}},
         "Warning: the state folder takes no writes.\n", unsaved},
        {Json{{"ok", true}, {"fileName", "file.iso"}, {"saved", true}}, "", saved},
        // A warning without a refusal to save is no warning.
        {Json{{"ok", true}, {"fileName", "file.iso"}, {"saved", true}, {"warning", "w"}}, "", saved},
        {Json{{"ok", true}, {"fileName", "file.iso"}, {"saved", "no"}}, "", plain},
        {Json{{"ok", true}, {"fileName", "file.iso"}}, "", plain},
    };
    // Each reply is tried in both output forms. An addition that was not saved still exits with 0,
    // because the download is in the queue and a failing status would invite a second attempt. The
    // tool ends the warning with a full stop that the bridge's text lacks. A "saved" that is not a
    // boolean, such as "no", is treated as if it were absent, so the JSON output does not repeat
    // it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.dump());
        const HttpResponse reply = jsonReply(200, c.reply);
        server.setHandler("/api/v1/enqueue", [reply](const HttpRequest&) { return reply; });
        RunResult r = runZanthdl(withPort({kUrl}));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "✅ Enqueued in Fetchwell: file.iso\n");
        EXPECT_EQ(r.err, c.err);
        r = runZanthdl(withPort({kUrl, "--json"}));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(Json::parse(r.out), c.json);
    }
}

TEST_F(ZanthdlEnqueue, TransportErrorOnTheRequestIsReported) {
    HttpFault fault;
    // The reply promises 1000 bytes but the connection ends after 2, so the client sees a broken
    // transfer and not a short answer. No receipt handler is installed in this test, so the tool
    // cannot learn what became of its request and has to report a failure.
    fault.shape.declaredLength = 1000;
    fault.shape.dropAfterBodyBytes = 2;
    fault.times = 0;
    server.addFault("/api/v1/enqueue", fault);
    RunResult r = runZanthdl(withPort({kUrl}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    // The exact wording is left open; the line must only hold some text after the prefix, and its
    // one line break must come at the end.
    EXPECT_GT(r.err.size(), std::string("Error: \n").size());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
}

// A stand-in bridge that records what each enqueue came to under its request token, as the bridge
// does, and loses every answer: as a reset connection, or as a reply cut before its body.
struct LosingBridge {
    explicit LosingBridge(TestHttpServer& server, bool adds, bool cut, bool saved = true) {
        // The handlers hold the shared state and not this object, so they stay valid on the server
        // after the object has gone out of scope. Each new instance installs new handlers over a
        // fresh state, so names start again at "file.iso".
        auto shared = state;
        server.setHandler("/api/v1/enqueue", [state = shared, adds, cut, saved](const HttpRequest& request) {
            const Json body = Json::parse(request.body);
            Json reply{{"ok", true}, {"sourceKind", "directHTTP"}, {"saved", saved}};
            if (!saved) reply["warning"] = "not on disk";
            {
                // Two runs may be in flight together, and both the counter and the receipts are
                // written here.
                std::lock_guard lock(state->mutex);
                // Named as the coordinator names copies of one link: in the order they arrive.
                const int copy = state->added++;
                // The first request gets "file.iso", the second "file (1).iso". The number is
                // taken under the lock, so two simultaneous requests cannot share a name.
                reply["fileName"] = copy == 0 ? std::string("file.iso") : "file (" + std::to_string(copy) + ").iso";
                // The receipt is stored before the answer is lost, which is what lets the tool
                // recover it. With adds false nothing is stored, and the later question is
                // answered with 404.
                if (adds) state->receipts[body.value("requestToken", "")] = reply;
            }
            // Either way the client has no usable answer: here it gets a 200 with an empty body,
            // below a reset connection. Both must lead it to ask for the receipt.
            if (cut) return HttpResponse{.status = 200, .body = ""};
            HttpResponse lost = jsonReply(200, reply);
            lost.shape.resetInsteadOfAnswer = true;
            return lost;
        });
        server.setHandler("/api/v1/enqueue-receipt", [state = shared](const HttpRequest& request) {
            const std::string token = Json::parse(request.body).value("requestToken", "");
            std::lock_guard lock(state->mutex);
            const auto found = state->receipts.find(token);
            // An unknown token gets an error, never another run's receipt, so a client cannot
            // report a task that is not its own.
            if (found == state->receipts.end()) return jsonReply(404, Json{{"ok", false}, {"error", "unknown"}});
            return jsonReply(200, found->second);
        });
    }

    // The mutex guards both other members; hold it for any access, since handlers may run at the
    // same time.
    struct State {
        std::mutex mutex;
        int added = 0;
        std::map<std::string, Json> receipts;
    };
    // Initialized before the constructor's body runs, which is why the constructor can already
    // copy it into the handlers.
    std::shared_ptr<State> state = std::make_shared<State>();
};

// The bridge added the task but its answer was lost: running the command again would add a second
// copy. The run asks the bridge what its own request, by its token, came to, and reports that as
// the answer; a request the bridge did not add is a failure.
TEST_F(ZanthdlEnqueue, ALostReplyIsAnsweredByWhatThisRunsRequestCameTo) {
    // added tells whether the bridge keeps a receipt, and saved is the value that receipt carries.
    // An added task counts as success even when it is not on disk.
    struct Case {
        std::string name;
        bool added;
        bool saved;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"added", true, true, 0},
        {"added, not on disk", true, false, 0},
        {"not added", false, true, 1},
    };
    for (const auto& c : cases) {
        // The pairs cover both output forms with both ways of losing the answer, so each case runs
        // four times.
        for (const auto& [json, cut] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
            SCOPED_TRACE(c.name + (json ? " --json" : "") + (cut ? ", cut before its body" : ", reset"));
            const LosingBridge bridge(server, c.added, cut, c.saved);
            server.clearLog();
            std::vector<std::string> words{kUrl};
            if (json) words.push_back("--json");
            RunResult r = runZanthdl(withPort(words));
            EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
            // The tool must not send the enqueue again after the loss, as a second request would
            // add a copy. It asks for the receipt once, with the token of the request it already
            // sent.
            EXPECT_EQ(server.requestsFor("/api/v1/enqueue").size(), 1u);
            const auto asked = server.requestsFor("/api/v1/enqueue-receipt");
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(Json::parse(asked[0].request.body)["requestToken"],
                      Json::parse(server.requestsFor("/api/v1/enqueue")[0].request.body)["requestToken"]);
            if (c.exitCode != 0) {
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
            } else if (json) {
                // The receipt carries "saved", so the field is expected here even when it is true.
                // The warning moves into the JSON object, and stderr stays empty.
                Json expected{{"ok", true},
                              {"fileName", "file.iso"},
                              {"url", kUrl},
                              {"summary", "Enqueued in Fetchwell: file.iso"},
                              {"saved", c.saved}};
                if (!c.saved) expected["warning"] = "not on disk";
                EXPECT_EQ(Json::parse(r.out), expected);
                EXPECT_EQ(r.err, "");
            } else {
                EXPECT_EQ(r.out, "✅ Enqueued in Fetchwell: file.iso\n");
                EXPECT_EQ(r.err, c.saved ? "" : "Warning: not on disk.\n");
            }
        }
    }
}

// Two runs at once with one link, both answers lost: each names its own task, never the other's.
TEST_F(ZanthdlEnqueue, TwoRunsOfOneLinkWhoseAnswersWereLostEachNameTheirOwnTask) {
    // Even rounds reset the connection and odd rounds cut the reply before its body. The bridge is
    // made anew each round, so the same two names are expected every time.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const LosingBridge bridge(server, true, round % 2 == 1);
        RunResult first;
        RunResult second;
        // Each thread writes only its own result, and the join comes before either is read.
        std::thread other([&] { second = runZanthdl(withPort({kUrl})); });
        first = runZanthdl(withPort({kUrl}));
        other.join();
        EXPECT_EQ(first.exitCode, 0) << first.err;
        EXPECT_EQ(second.exitCode, 0) << second.err;
        // Which run reaches the bridge first is open, so the outputs are compared as a set. If
        // both runs named the same task, the set would shrink to one entry and the comparison
        // would fail.
        const std::set<std::string> told{first.out, second.out};
        EXPECT_EQ(told, (std::set<std::string>{"✅ Enqueued in Fetchwell: file.iso\n",
                                               "✅ Enqueued in Fetchwell: file (1).iso\n"}));
    }
}

// Only a bridge that says it is Fetchwell counts as running.
TEST(ZanthdlNoLaunch, UnreachableOrForeignBridgeFailsAfterOnePing) {
    struct Case {
        const char* name;
        HttpResponse health;
    };
    // Each reply comes close to a healthy one but misses a condition: another or no app name, the
    // right object wrapped in an array, the right word in a page that is not JSON, or the right
    // object under status 503.
    const std::vector<Case> cases = {
        {"not fetchwell", jsonReply(200, Json{{"app", "Other"}, {"version", "1"}})},
        {"no app", jsonReply(200, Json{{"version", "1"}})},
        {"array", jsonReply(200, Json::array({Json{{"app", "Fetchwell"}}}))},
        {"html", HttpResponse::text(200, "<html>Fetchwell</html>", "text/html")},
        {"status 503", jsonReply(503, Json{{"app", "Fetchwell"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        HttpResponse health = c.health;
        server.setHandler("/api/v1/health", [health](const HttpRequest&) { return health; });
        RunResult r = runZanthdl({kUrl, "--no-launch", "--port", portWord(server.port())});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: Could not connect to Fetchwell on 127.0.0.1:" + portWord(server.port()) + ".\n");
        // The total covers every path, so a single request means one health ping with no retry and
        // no enqueue.
        EXPECT_EQ(server.requestCount(), 1u);
        EXPECT_TRUE(server.requestsFor("/api/v1/enqueue").empty());
    }

    // This object must outlive the run below, as it keeps the port reserved while nothing answers
    // there.
    const fetchwell::test::HeldLoopbackPort closed;
    const std::uint16_t nobody = closed.port();
    RunResult r = runZanthdl({"--no-launch", kUrl, "--port", portWord(nobody), "--json"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error: Could not connect to Fetchwell on 127.0.0.1:" + portWord(nobody) + ".\n");

    // Zero is taken as a port, unlike the words that keep the previous one, so the message names 0
    // and not the default.
    r = runZanthdl({kUrl, "--no-launch", "--port", "0"});
    EXPECT_EQ(r.err, "Error: Could not connect to Fetchwell on 127.0.0.1:0.\n");
}

// A Fetchwell busy with a burst answers its health late: it is waited for as long as an enqueue
// is, and one that took the connection but never answers is told as running, not as absent.
TEST(ZanthdlNoLaunch, ABridgeSlowerThanTwoSecondsIsWaitedFor) {
    TestHttpServer server;
    answerHealth(server);
    server.setHandler("/api/v1/enqueue", [](const HttpRequest&) {
        return jsonReply(200, Json{{"ok", true}, {"fileName", "file.iso"}, {"saved", true}});
    });
    HttpFault slow;
    // Longer than two seconds, so a client that gave up on the health check by then would fail
    // this run.
    slow.shape.headerDelay = std::chrono::milliseconds(2600);
    slow.times = 0;
    server.addFault("/api/v1/health", slow);
    RunResult r = runZanthdl({kUrl, "--no-launch", "--port", portWord(server.port())});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "✅ Enqueued in Fetchwell: file.iso\n");
    EXPECT_EQ(server.requestsFor("/api/v1/enqueue").size(), 1u);

    // Where even that wait ends unanswered (here cut short), the words tell which it was.
    struct Case {
        const char* name;
        bool listens;
        std::string text;  // after the port
    };
    // Stands for the absent bridge, while the server above, whose health answer is still delayed,
    // stands for the silent one.
    const fetchwell::test::HeldLoopbackPort closed;
    const Case cases[] = {
        {"runs but does not answer", true, " but does not answer"},
        {"nothing listens", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint16_t port = c.listens ? server.port() : closed.port();
        // The wait of 300 ms ends well before the delayed answer at 2600 ms. The listening server
        // therefore leaves an empty health with runsSilent set, whereas the closed port leaves
        // both unset.
        const ZanthDLCLI::HealthAnswer answer = ZanthDLCLI::askHealth(port, std::chrono::milliseconds(300));
        EXPECT_FALSE(answer.health);
        EXPECT_EQ(answer.runsSilent, c.listens);
        const std::string text = ZanthDLCLI::unreachableText(port, answer);
        if (c.listens) {
            // Only the start is compared, because what follows the opening bracket is a detail
            // this test does not fix. rfind with position 0 can match only at the very beginning.
            EXPECT_EQ(text.rfind("Fetchwell is running on 127.0.0.1:" + portWord(port) + " but does not answer (", 0),
                      0u)
                << text;
        } else {
            EXPECT_EQ(text, "Could not connect to Fetchwell on 127.0.0.1:" + portWord(port) + ".");
        }
    }
}

}  // namespace
}  // namespace zanthdl::test
