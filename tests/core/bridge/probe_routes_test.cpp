// The probe routes against a scripted stand-in for the media extractor and a loopback server that
// serves manifests: bad bodies, the missing extractor, the caches and their expiry, failure
// objects, the user's proxy, and one probe through a running bridge.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge/BridgeProbeRoutes.h"
#include "core/bridge/BridgeRouter.h"
#include "core/bridge/BrowserExtensionBridgeServer.h"
#include "core/model/FetchwellSettings.h"
#include "kit/platform/JsonSupport.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using Json = zanth::json::Json;
using namespace std::chrono_literals;

// What one request got back. The status is the status line without its protocol prefix, such as
// "400 Bad Request"; a response with no complete head leaves the status empty and the body null.
struct Reply {
    std::string status;
    Json body;
};

// Sends one POST straight into a fresh router, with no socket in between. The responder's sink
// writes into a local by reference, and that local is read as soon as handle returns, so a route
// has to answer before it returns.
Reply call(BridgeProbeRoutes& routes, const std::string& path, std::string body) {
    BridgeRouter router;
    routes.registerOn(router);
    std::string raw;
    router.handle(BridgeRequest{"POST", path, std::move(body), std::nullopt},
                  BridgeResponder::make(std::nullopt, [&raw](std::string bytes) { raw = std::move(bytes); }));
    const auto lineEnd = raw.find("\r\n");
    const auto headEnd = raw.find("\r\n\r\n");
    if (lineEnd == std::string::npos || headEnd == std::string::npos) return {};
    // The 9 skips "HTTP/1.1 ". For "HTTP/1.1 400 Bad Request" the line ends at 24, so the 15
    // characters "400 Bad Request" remain. The 4 skips the blank line that closes the head.
    return {raw.substr(9, lineEnd - 9), Json::parse(raw.substr(headEnd + 4))};
}

// The extractor: each run records its arguments, then prints reply.json, or fails with the text
// of fail.txt when that file exists.
class FakeExtractor {
public:
    // The script keeps its state in files, because each run is a new process. It raises the
    // counter and stores the arguments before it looks at fail.txt, so failed runs are numbered
    // and recorded too. The directory is written into the script, which therefore does not depend
    // on the caller's working directory.
    FakeExtractor() : dir_(test::makeTempDir("extractor")) {
        test::writeScript(path(),
                          "tooldir='" + dir_.string() +
                              "'\n"
                              "n=$(cat \"$tooldir/count\" 2>/dev/null || echo 0); n=$((n+1))\n"
                              "echo \"$n\" > \"$tooldir/count\"\n"
                              "printf '%s\\n' \"$@\" > \"$tooldir/args.$n\"\n"
                              "if [ -f \"$tooldir/fail.txt\" ]; then cat \"$tooldir/fail.txt\" >&2; exit 1; fi\n"
                              "cat \"$tooldir/reply.json\"\n");
    }
    fs::path path() const { return dir_ / "yt-dlp"; }
    // Removing fail.txt comes with every new reply because the script checks that file first and
    // would go on failing. Removing a file that does not exist is no error.
    void reply(const std::string& json) const {
        fs::remove(dir_ / "fail.txt");
        test::writeFile(dir_ / "reply.json", json);
    }
    // Stays in force until the next reply call; a stored reply.json is left alone but not printed
    // meanwhile.
    void fail(const std::string& message) const { test::writeFile(dir_ / "fail.txt", message + "\n"); }
    // The counter file appears with the first run, so its absence means zero.
    int runs() const { return fs::exists(dir_ / "count") ? std::stoi(test::readFile(dir_ / "count")) : 0; }
    std::string arguments(int run) const { return test::readFile(dir_ / ("args." + std::to_string(run))); }

private:
    fs::path dir_;
};

// Builds the adapter from fixed lookups, so results do not depend on what is installed: the given
// extractor or none, an existing system program for the second tool, and no JavaScript runtime.
MediaAdapterService adapterFor(std::optional<fs::path> tool) {
    return MediaAdapterService([tool] { return tool; }, [] { return std::optional<fs::path>("/usr/bin/true"); },
                               [] { return std::optional<JSRuntimeInfo>(); });
}

// One video-only and one audio-only format, each with a size but only the first with a height. The
// probe test parses the same text directly and compares the two results.
const std::string kMetadata = R"({"title":"Clip","uploader":"Chan","duration":61.5,"extractor_key":"Generic",)"
                              R"("thumbnail":"https://img.example/c.jpg","subtitles":{"en":[{"ext":"vtt"}]},)"
                              R"("formats":[{"vcodec":"avc1","acodec":"none","height":720,"filesize":9000},)"
                              R"({"vcodec":"none","acodec":"mp4a","filesize":500}]})";

// The routes hold callbacks into this fixture, so a test can change the clock or the settings
// between two requests without rebuilding anything. Those members are declared before the routes
// and so outlive them.
struct ProbeFixture : ::testing::Test {
    FakeExtractor tool;
    // Starts at the real time but moves only when a test adds to it, which makes the expiry checks
    // exact to the second.
    BridgeProbeRoutes::Clock::time_point clock = BridgeProbeRoutes::Clock::now();
    FetchwellSettings settings;
    std::optional<BridgeProbeRoutes> routes;

    void SetUp() override { makeRoutes(tool.path()); }
    // Replaces the routes that SetUp built. Passing nullopt gives a bridge without an extractor.
    void makeRoutes(std::optional<fs::path> extractor) {
        routes.reset();
        routes.emplace(BridgeProbeRoutes::Options{adapterFor(std::move(extractor)), StreamManifestInspector{},
                                                  [this] { return settings; }, [this] { return clock; }});
    }
    // Takes parsed JSON, so it cannot send a malformed body; tests that need one use call
    // directly.
    Reply post(const std::string& path, const Json& body) { return call(*routes, path, body.dump()); }
};

// The error tells two kinds of fault apart. A body that does not parse, is not an object or has no
// string under "url" is "Missing url"; a string that is no http(s) link with a host is "Invalid
// URL", and that includes the empty string.
TEST_F(ProbeFixture, BadBodiesAndLinksAnswerTheRouteErrors) {
    struct Case {
        std::string body;
        std::string error;
    };
    // The raw strings keep their backslashes, so the \r\n in the last referer is a JSON escape. It
    // becomes a real line break only once the route has parsed the body.
    const std::vector<Case> cases{
        {"", "Missing url"},
        {"[]", "Missing url"},
        {R"([{"url":"https://a.example/"}])", "Missing url"},
        {R"({"url":5})", "Missing url"},
        {R"({"link":"https://a.example/"})", "Missing url"},
        {"{\"url\":", "Missing url"},
        {R"({"url":""})", "Invalid URL"},
        {R"({"url":"ftp://files.example/a"})", "Invalid URL"},
        {R"({"url":"https://"})", "Invalid URL"},
        {R"({"url":"https://a.example/v","referer":"https://a.example/\r\nCookie: x"})", "Invalid header value"},
    };
    for (const char* path : {"/api/v1/probe", "/api/v1/probe-playlist", "/api/v1/inspect-stream"}) {
        for (const auto& c : cases) {
            // The header case is asked only of the two routes that are expected to check the
            // referer.
            if (c.error == "Invalid header value" && std::string(path) == "/api/v1/probe-playlist") continue;
            auto reply = call(*routes, path, c.body);
            EXPECT_EQ(reply.status, "400 Bad Request") << path << " " << c.body;
            EXPECT_EQ(reply.body, (Json{{"error", c.error}})) << path << " " << c.body;
        }
    }
    // All these requests are turned down before the extractor is started.
    EXPECT_EQ(tool.runs(), 0);
}

// A missing extractor is a normal answer, 200 with ok false, not an HTTP error. The whole object
// is compared, so an extra key fails the test just as a missing one does.
TEST_F(ProbeFixture, MissingExtractorIsReportedInTheBody) {
    makeRoutes(std::nullopt);
    auto probe = post("/api/v1/probe", {{"url", "https://videos.example/watch?v=1"}});
    EXPECT_EQ(probe.status, "200 OK");
    EXPECT_EQ(probe.body, (Json{{"ok", false},
                                {"needsMediaEngine", true},
                                {"ytDlpAvailable", false},
                                {"ffmpegAvailable", true},
                                {"formats", Json::array()}}));
    auto playlist = post("/api/v1/probe-playlist", {{"url", "https://videos.example/list"}});
    EXPECT_EQ(playlist.body, (Json{{"ok", false},
                                   {"needsMediaEngine", true},
                                   {"ytDlpAvailable", false},
                                   {"ffmpegAvailable", true},
                                   {"entries", Json::array()}}));
}

// An entry lives 600 s. The clock stands at 0, 599, 600 and 1200 s in turn, which checks both
// sides of the limit and then the sweep.
TEST_F(ProbeFixture, ProbeRepliesFromTheCacheUntilTheEntryExpires) {
    tool.reply(kMetadata);
    const std::string page = "https://videos.example/watch?v=abc";
    auto first = post("/api/v1/probe", {{"url", page}, {"referer", "https://a.example/"}});
    ASSERT_EQ(first.status, "200 OK");
    ASSERT_EQ(first.body["ok"], true) << first.body.dump();
    // Ten of the eleven keys are looked at by name below; the count reveals a key that was added
    // or dropped.
    EXPECT_EQ(first.body.size(), 11u);
    EXPECT_EQ(first.body["needsMediaEngine"], false);
    EXPECT_EQ(first.body["ytDlpAvailable"], true);
    EXPECT_EQ(first.body["ffmpegAvailable"], true);
    EXPECT_EQ(first.body["title"], "Clip");
    EXPECT_EQ(first.body["uploader"], "Chan");
    EXPECT_EQ(first.body["durationSeconds"], 61.5);
    EXPECT_EQ(first.body["thumbnailUrl"], "https://img.example/c.jpg");
    EXPECT_TRUE(first.body["subtitles"].is_array());
    // Every format carries exactly what the extractor's option has.
    const auto expected = MediaAdapterService::parseMetadataJSON(kMetadata).formatOptions;
    ASSERT_EQ(first.body["formats"].size(), expected.size());
    // Without this the loop below could pass by comparing nothing.
    ASSERT_FALSE(expected.empty());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Json& format = first.body["formats"][i];
        EXPECT_EQ(format["id"], expected[i].id);
        // Four keys are always there, and height and estimatedBytes appear only when known. An
        // option with both has 6 keys, one with neither has 4, so an unknown value is left out and
        // not sent as null.
        EXPECT_EQ(format.size(), 4u + (expected[i].height ? 1 : 0) + (expected[i].estimatedBytes ? 1 : 0));
        if (expected[i].height) {
            EXPECT_EQ(format["height"], *expected[i].height);
        }
    }
    EXPECT_EQ(tool.runs(), 1);
    EXPECT_NE(tool.arguments(1).find("--referer\nhttps://a.example/\n"), std::string::npos) << tool.arguments(1);

    // Other page headers do not make another question.
    clock += 599s;
    // At 599 s the entry is one second short of its limit. The changed referer and the added user
    // agent still get the first body, and the run count stays at 1.
    auto cached = post("/api/v1/probe", {{"url", page}, {"referer", "https://b.example/"}, {"userAgent", "UA/2"}});
    EXPECT_EQ(cached.body, first.body);
    EXPECT_EQ(tool.runs(), 1);
    // Browser cookies do.
    post("/api/v1/probe", {{"url", page}, {"useBrowserCookies", true}});
    EXPECT_EQ(tool.runs(), 2);
    EXPECT_EQ(routes->cacheSizes().probe, 2u);

    // The first entry is 600 s old: asked again; storing sweeps whatever else expired.
    clock += 1s;
    // Age 600 s already counts as expired, so the limit itself is outside the lifetime. The new
    // answer is stored at 600 s, beside the cookie entry from 599 s.
    post("/api/v1/probe", {{"url", page}});
    EXPECT_EQ(tool.runs(), 3);
    // At 1200 s the two stored entries are 600 and 601 s old. Neither is asked for again, so only
    // the sweep during the next store can remove them, leaving the new entry alone.
    clock += 600s;
    post("/api/v1/probe", {{"url", "https://videos.example/watch?v=other"}});
    EXPECT_EQ(tool.runs(), 4);
    EXPECT_EQ(routes->cacheSizes().probe, 1u);
}

TEST_F(ProbeFixture, FailuresAreAnsweredInTheBodyAndNeverCached) {
    tool.fail("ERROR: [site] abc: Sign in to confirm your age. This video requires login");
    const std::string page = "https://videos.example/watch?v=gated";
    // Each pass asks both routes once, which makes the four runs counted after the loop.
    for (bool cookies : {false, true}) {
        auto reply = post("/api/v1/probe", {{"url", page}, {"useBrowserCookies", cookies}});
        ASSERT_EQ(reply.status, "200 OK");
        EXPECT_EQ(reply.body.size(), 7u);
        EXPECT_EQ(reply.body["ok"], false);
        EXPECT_EQ(reply.body["needsMediaEngine"], false);
        // The first pass sent no browser cookies and is told they are needed. The second did send
        // them, so the flag drops although the extractor's message is the same.
        EXPECT_EQ(reply.body["requiresCookies"], !cookies);
        EXPECT_EQ(reply.body["ytDlpAvailable"], true);
        EXPECT_NE(reply.body["error"].get<std::string>().find("Sign in to confirm"), std::string::npos);
        EXPECT_EQ(reply.body["formats"], Json::array());

        auto playlist = post("/api/v1/probe-playlist", {{"url", page}, {"useBrowserCookies", cookies}});
        EXPECT_EQ(playlist.body.size(), 6u);
        // Unlike requiresCookies on the probe route, this flag stays true in both passes.
        EXPECT_EQ(playlist.body["authRequired"], true);
        EXPECT_EQ(playlist.body["entries"], Json::array());
    }
    EXPECT_EQ(tool.runs(), 4);
    // Repeats the first question of the loop. A stored failure would have answered it and left the
    // count at 4.
    post("/api/v1/probe", {{"url", page}});
    EXPECT_EQ(tool.runs(), 5);
    EXPECT_EQ(routes->cacheSizes().probe, 0u);
    EXPECT_EQ(routes->cacheSizes().playlist, 0u);
}

// Entries 3 and 7 carry the placeholder titles of videos that cannot be fetched. They stay in the
// list, marked unavailable, so ten entries are listed while count says 8.
TEST_F(ProbeFixture, PlaylistListsEveryEntryAndCountsTheAvailableOnes) {
    Json entries = Json::array();
    for (int i = 1; i <= 10; ++i) {
        Json entry{{"id", "v" + std::to_string(i)},
                   {"url", "https://videos.example/watch?v=v" + std::to_string(i)},
                   {"title", i == 3   ? "[Private video]"
                             : i == 7 ? "[Deleted video]"
                                      : "Part " + std::to_string(i)}};
        // Only the first entry has a length; the second one shows below that an unknown length is
        // sent as 0.
        if (i == 1) entry["duration"] = 30;
        entries.push_back(entry);
    }
    tool.reply(Json{{"title", "Series"}, {"entries", entries}}.dump());
    auto reply = post("/api/v1/probe-playlist", {{"url", "https://videos.example/series"}});
    ASSERT_EQ(reply.body["ok"], true) << reply.body.dump();
    EXPECT_EQ(reply.body.size(), 8u);
    EXPECT_EQ(reply.body["title"], "Series");
    // The reply has no uploader, which arrives as an empty string and not as a missing key.
    EXPECT_EQ(reply.body["uploader"], "");
    EXPECT_EQ(reply.body["count"], 8);
    ASSERT_EQ(reply.body["entries"].size(), 10u);
    const Json& first = reply.body["entries"][0];
    // The id is taken from the reply itself, so this pins the set of keys and the other values but
    // not the id.
    EXPECT_EQ(first, (Json{{"id", first["id"]},
                           {"index", 1},
                           {"title", "Part 1"},
                           {"url", "https://videos.example/watch?v=v1"},
                           {"durationSeconds", 30.0},
                           {"isUnavailable", false}}));
    EXPECT_EQ(reply.body["entries"][1]["durationSeconds"], 0);
    EXPECT_EQ(std::count_if(reply.body["entries"].begin(), reply.body["entries"].end(),
                            [](const Json& e) { return e["isUnavailable"] == true; }),
              2);
    // No limit is passed to the extractor, so the whole list is requested.
    EXPECT_EQ(tool.arguments(1).find("--playlist-end"), std::string::npos);

    clock += 599s;
    // Playlists are still cached at 599 s, and browser cookies again make a separate question,
    // which brings the runs to 2.
    EXPECT_EQ(post("/api/v1/probe-playlist", {{"url", "https://videos.example/series"}}).body, reply.body);
    post("/api/v1/probe-playlist", {{"url", "https://videos.example/series"}, {"useBrowserCookies", true}});
    EXPECT_EQ(tool.runs(), 2);
}

// The settings change while the same routes object stays in use, so the proxy has to be read for
// each request. Each post uses a new link, which keeps the cache out of the way and numbers the
// runs 1, 2 and 3.
TEST_F(ProbeFixture, ProbesGoThroughTheUsersProxy) {
    tool.reply(kMetadata);
    post("/api/v1/probe", {{"url", "https://videos.example/watch?v=direct"}});
    EXPECT_EQ(tool.arguments(1).find("--proxy"), std::string::npos);
    settings.proxy.mode = NetworkProxyMode::custom;
    settings.proxy.customURLString = "http://127.0.0.1:3128";
    post("/api/v1/probe", {{"url", "https://videos.example/watch?v=proxied"}});
    post("/api/v1/probe-playlist", {{"url", "https://videos.example/list"}});
    EXPECT_NE(tool.arguments(2).find("--proxy\nhttp://127.0.0.1:3128\n"), std::string::npos) << tool.arguments(2);
    EXPECT_NE(tool.arguments(3).find("--proxy\nhttp://127.0.0.1:3128\n"), std::string::npos) << tool.arguments(3);
}

// A plain loopback HTTP server handing out a manifest and a page, counting the fetches and keeping
// their request lines; it answers the absolute form a proxy receives as well, so it can stand in
// for the user's HTTP proxy. (The bridge itself refuses web origins, which the inspector derives
// from a referer.)
class ManifestHost {
public:
    // The port is left at 0 so that the kernel picks a free one, and getsockname reads it back for
    // base. The socket already listens before the thread starts, so a client may connect as soon
    // as the constructor returns. The thread starts in the body, when the mutex and the list it
    // uses exist, although they are declared after it.
    ManifestHost() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("manifest host");
        }
        base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters. The shutdown makes the blocked accept fail, which ends serve; the join
    // waits for that; only then is the descriptor closed, so the thread never uses a number that
    // has been handed out again.
    ~ManifestHost() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    ManifestHost(const ManifestHost&) = delete;
    ManifestHost& operator=(const ManifestHost&) = delete;

    std::string base;
    // Atomic because the server thread raises it while the test thread reads it.
    std::atomic<int> fetches{0};

    // Returns a copy made under the lock, so the caller can compare it while the server goes on.
    std::vector<std::string> requestLines() const {
        std::lock_guard guard(lock_);
        return requestLines_;
    }

private:
    // Handles one connection at a time and one request on each, until accept fails.
    void serve() {
        for (;;) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            std::string request;
            char buffer[4096];
            // The head may arrive in pieces, so reading goes on until its blank line. If the peer
            // closes early, whatever has arrived is used, and it still counts as a fetch.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const auto n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            const std::string line = request.substr(0, request.find("\r\n"));
            {
                std::lock_guard guard(lock_);
                requestLines_.push_back(line);
            }
            // Both records are made before the reply is sent, so a test that has its answer also
            // sees the fetch that produced it.
            ++fetches;
            const bool manifest = line.starts_with("GET ") && line.find("/live.m3u8 HTTP/") != std::string::npos;
            const std::string body = manifest
                                         ? "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4.0,\nseg1.ts\n#EXT-X-ENDLIST\n"
                                         : "<html>not a manifest</html>";
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                      "\r\nConnection: close\r\n\r\n" + body;
            (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int listener_;
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<std::string> requestLines_;
};

TEST_F(ProbeFixture, StreamInspectionIsCachedByLinkAndRefererOnly) {
    makeRoutes(std::nullopt);  // the extractor plays no part
    ManifestHost host;
    const std::string link = host.base + "/live.m3u8";
    auto first = post("/api/v1/inspect-stream", {{"url", link}, {"referer", "https://a.example/"}});
    ASSERT_EQ(first.status, "200 OK");
    ASSERT_EQ(first.body["ok"], true) << first.body.dump();
    EXPECT_TRUE(first.body.contains("variants"));
    EXPECT_EQ(host.fetches, 1);

    // A new origin does not make another question, but a new referer does, and each referer then
    // has its own entry.
    auto again = post("/api/v1/inspect-stream",
                      {{"url", link}, {"referer", "https://a.example/"}, {"origin", "https://x.example"}});
    EXPECT_EQ(again.body, first.body);
    EXPECT_EQ(host.fetches, 1);
    post("/api/v1/inspect-stream", {{"url", link}, {"referer", "https://b.example/"}});
    EXPECT_EQ(host.fetches, 2);
    EXPECT_EQ(routes->cacheSizes().manifest, 2u);

    // Manifests live 300 s, half as long as probes. The first entry is exactly that old here, so
    // it is fetched again.
    clock += 300s;
    post("/api/v1/inspect-stream", {{"url", link}, {"referer", "https://a.example/"}});
    EXPECT_EQ(host.fetches, 3);

    // The server answers this with 200 and HTML, so the failure comes from reading the content. It
    // is reported like a failed probe: status 200, ok false, an error text and empty lists.
    auto failed = post("/api/v1/inspect-stream", {{"url", host.base + "/page.html"}});
    EXPECT_EQ(failed.status, "200 OK");
    EXPECT_EQ(failed.body.size(), 5u);
    EXPECT_EQ(failed.body["ok"], false);
    EXPECT_FALSE(failed.body["error"].get<std::string>().empty());
    EXPECT_EQ(failed.body["variants"], Json::array());
    EXPECT_EQ(failed.body["audioTracks"], Json::array());
    EXPECT_EQ(failed.body["subtitleTracks"], Json::array());
}

TEST_F(ProbeFixture, StreamInspectionGoesThroughTheUsersProxy) {
    makeRoutes(std::nullopt);
    ManifestHost proxy;
    settings.proxy.mode = NetworkProxyMode::custom;
    settings.proxy.customURLString = proxy.base;
    // The name never resolves: only the proxy can answer for it.
    auto reply = post("/api/v1/inspect-stream", {{"url", "http://stream.invalid/live.m3u8"}});
    ASSERT_EQ(reply.body["ok"], true) << reply.body.dump();
    // The absolute form is what a client sends to an HTTP proxy. Comparing the whole list also
    // shows that there was just one request.
    EXPECT_EQ(proxy.requestLines(), (std::vector<std::string>{"GET http://stream.invalid/live.m3u8 HTTP/1.1"}));

    // Switching the proxy off takes effect on the next request: the second server sees the short
    // form of the target, and the proxy's count stays at 1.
    settings.proxy.mode = NetworkProxyMode::none;
    ManifestHost direct;
    ASSERT_EQ(post("/api/v1/inspect-stream", {{"url", direct.base + "/live.m3u8"}}).body["ok"], true);
    EXPECT_EQ(proxy.fetches, 1);
    EXPECT_EQ(direct.requestLines(), (std::vector<std::string>{"GET /live.m3u8 HTTP/1.1"}));
}

// The same routes behind the real server, so that the request and the answer cross a socket. Port
// 0 asks for a free port, and start returns the one in use.
TEST_F(ProbeFixture, ProbeThroughARunningBridgeWithCurl) {
    tool.reply(kMetadata);
    BridgeRouter router;
    routes->registerOn(router);
    BrowserExtensionBridgeServer server(router.handler());
    const std::string url = "http://127.0.0.1:" + std::to_string(server.start(0)) + "/api/v1/probe";

    // Hides the fixture's post inside this test and takes the body as raw text, so malformed JSON
    // can be sent. A failed transfer leaves the code at 0, which matches neither expected status.
    auto post = [&](const std::string& body) {
        std::pair<long, std::string> reply{0, {}};
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Setting this option also makes the request a POST. libcurl keeps only the pointer, so
        // body has to live until the transfer is done.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        // curl_easy_setopt is variadic and would take the lambda as an object; the unary plus
        // turns it into the plain function pointer libcurl expects. Returning anything but the
        // full size would abort the transfer.
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t n, void* out) {
                static_cast<std::string*>(out)->append(data, size * n);
                return size * n;
            });
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.second);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
        // Keeps proxy variables in the environment from diverting the loopback request.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.first);
        curl_easy_cleanup(curl);
        return reply;
    };
    auto bad = post("[1,2");
    EXPECT_EQ(bad.first, 400);
    EXPECT_EQ(Json::parse(bad.second), (Json{{"error", "Missing url"}}));
    auto good = post(R"({"url":"https://videos.example/watch?v=curl"})");
    ASSERT_EQ(good.first, 200);
    EXPECT_EQ(Json::parse(good.second)["title"], "Clip");
}

}  // namespace
}  // namespace fetchwell
