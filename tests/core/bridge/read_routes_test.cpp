// The route table, the shared body rules and the read routes, driven in-process through a
// socket-free responder, plus a few requests from libcurl against a running server.

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge/BridgeReadRoutes.h"
#include "core/bridge/BridgeRouter.h"
#include "core/bridge/BrowserExtensionBridgeServer.h"
#include "core/model/DownloadQueueProfile.h"
#include "core/model/DownloadTaskRecord.h"
#include "core/model/FetchwellSettings.h"
#include "kit/platform/JsonSupport.h"

namespace fetchwell {
namespace {

using Json = zanth::json::Json;
using namespace std::chrono_literals;

// The pieces of one raw HTTP response as readCall cuts them. All three stay empty when the
// response had no complete head, so a status check then fails against an empty text. json() parses
// the body anew on each call and suits JSON replies only, not the JPEG one.
struct ReadReply {
    std::string status;
    std::string head;
    std::string body;
    Json json() const { return Json::parse(body); }
};

// Sends one request through the router without a socket and splits what comes back. The responder
// writes into the local raw through a reference, so the route has to answer before handle returns;
// a later answer would be lost here and would write to a dead variable.
ReadReply readCall(const BridgeRouter& router, std::string method, std::string path, std::string body = {}) {
    std::string raw;
    {
        BridgeRequest request{std::move(method), std::move(path), std::move(body), std::nullopt};
        router.handle(request,
                      BridgeResponder::make(std::nullopt, [&raw](std::string bytes) { raw = std::move(bytes); }));
    }
    ReadReply reply;
    const auto lineEnd = raw.find("\r\n");
    const auto headEnd = raw.find("\r\n\r\n");
    // Without this guard an empty response would make substr(9) throw instead of failing the
    // caller's own check with its message.
    if (lineEnd == std::string::npos || headEnd == std::string::npos) return reply;
    // "HTTP/1.1 " is nine characters: in "HTTP/1.1 200 OK" the line ends at 15, so six characters
    // from position 9 give "200 OK".
    reply.status = raw.substr(9, lineEnd - 9);
    reply.head = raw.substr(0, headEnd);
    reply.body = raw.substr(headEnd + 4);
    return reply;
}

// Builds an adapter whose tool lookups give fixed answers, so the availability flags depend on the
// two arguments and not on what the machine has installed. The third lookup reports no JavaScript
// runtime.
MediaAdapterService adapterWith(bool ytDlp, bool ffmpeg) {
    auto provide = [](bool present) {
        return [present]() -> std::optional<std::filesystem::path> {
            if (!present) return std::nullopt;
            return std::filesystem::path("/usr/bin/true");
        };
    };
    return MediaAdapterService(provide(ytDlp), provide(ffmpeg), [] { return std::optional<JSRuntimeInfo>(); });
}

DownloadTaskRecord task(std::string name, DownloadStatus status,
                        DownloadSourceKind kind = DownloadSourceKind::directHTTP) {
    DownloadTaskRecord record;
    record.fileName = name;
    record.urlString = "https://files.example/" + name;
    record.status = status;
    record.sourceKind = kind;
    return record;
}

// The callbacks read the fixture's members when a request arrives, so a test may change tasks,
// settings or image between two requests and the next reply follows. GoogleTest builds a new
// fixture for each test, so nothing carries over.
struct ReadFixture : ::testing::Test {
    std::vector<DownloadTaskRecord> tasks;
    FetchwellSettings settings;
    std::optional<std::string> image;
    std::vector<zanth::ZanthUUID> thumbnailAsks;
    BridgeRouter router;

    void SetUp() override {
        BridgeReadRouteContext context;
        context.tasks = [this] { return tasks; };
        context.settings = [this] { return settings; };
        // One tool is present and the other absent, so a route that mixed up the two flags would
        // fail the health test.
        context.mediaAdapter = adapterWith(true, false);
        context.activePort = [] { return std::uint16_t{43123}; };
        context.thumbnailJPEG = [this](const DownloadTaskRecord& record) {
            // Keeps a trace of each lookup, from which the thumbnail test can tell whether a
            // request got as far as a task.
            thumbnailAsks.push_back(record.id);
            return image;
        };
        registerReadRoutes(router, context);
    }
};

// Both method and path must match exactly: a known path under another method, one with an extra
// slash at its end and a method in lower case all miss. The thumbnail path without its closing
// slash misses too.
TEST_F(ReadFixture, UnknownMethodsAndPathsAnswerNotFound) {
    const std::vector<std::pair<std::string, std::string>> misses{
        {"GET", "/api/v1/probe"},
        {"POST", "/api/v1/health"},
        {"PUT", "/api/v1/tasks"},
        {"DELETE", "/api/v1/tasks"},
        {"GET", "/api/v1/health/"},
        {"GET", "/api/v1/thumbnail"},
        {"GET", "/"},
        {"get", "/api/v1/health"},
    };
    for (const auto& [method, path] : misses) {
        auto reply = readCall(router, method, path);
        EXPECT_EQ(reply.status, "404 Not Found") << method << " " << path;
        EXPECT_EQ(reply.json(), (Json{{"error", "Not found"}})) << method << " " << path;
    }
    // One hit on the same router shows that the misses above come from the lookup and not from an
    // empty table.
    EXPECT_EQ(readCall(router, "GET", "/api/v1/queues").status, "200 OK");
}

// Of the four tasks the downloading and the queued one count as active, which gives 2, while the
// paused and the completed one count only in the total of 4.
TEST_F(ReadFixture, HealthCountsActiveTasksAndDownloadingSpeed) {
    auto downloading = task("a.zip", DownloadStatus::downloading);
    downloading.currentSpeedBytesPerSec = 2'000'000;
    auto paused = task("b.zip", DownloadStatus::paused);
    paused.currentSpeedBytesPerSec = 500;  // a stale speed of a paused task does not count
    tasks = {downloading, paused, task("c.zip", DownloadStatus::queued), task("d.zip", DownloadStatus::completed)};
    settings.defaultSegmentCount = 12;

    auto reply = readCall(router, "GET", "/api/v1/health");
    ASSERT_EQ(reply.status, "200 OK");
    Json health = reply.json();
    // The nine keys are the ones checked below, so a key added to the reply has to be added here
    // as well.
    EXPECT_EQ(health.size(), 9u);
    EXPECT_EQ(health["app"], "Fetchwell");
    EXPECT_TRUE(health["version"].is_string());
    EXPECT_FALSE(health["version"].get<std::string>().empty());
    EXPECT_EQ(health["port"], 43123);
    EXPECT_EQ(health["activeCount"], 2);
    EXPECT_EQ(health["totalTasks"], 4);
    EXPECT_EQ(health["totalSpeedBytesPerSec"], 2'000'000.0);
    EXPECT_EQ(health["defaultSegmentCount"], 12);
    EXPECT_EQ(health["ytDlpAvailable"], true);
    EXPECT_EQ(health["ffmpegAvailable"], false);
}

// The reply follows the order of the task list and stops after fifteen entries: of file0 to file19
// it holds file0 to file14.
TEST_F(ReadFixture, TaskListKeepsTheFifteenNewestWithTheirFields) {
    for (int i = 0; i < 20; ++i) tasks.push_back(task("file" + std::to_string(i) + ".bin", DownloadStatus::queued));
    // This reference into the vector stays valid because nothing is added to or removed from tasks
    // until the clear() near the end, after its last use.
    auto& media = tasks[0];
    media.sourceKind = DownloadSourceKind::mediaAdapter;
    media.segments.resize(8);
    media.status = DownloadStatus::completed;
    media.elapsedDurationSeconds = 42.5;
    media.resolvedSubfolder = "Videos";
    // Five billion does not fit in 32 bits, so a byte count narrowed on its way into the reply
    // would show.
    media.totalBytes = 5'000'000'000;
    media.downloadedBytes = 5'000'000'000;
    // A playlist entry's stored link carries the media tool's own fragment; the list gives the link
    // the feed gave, as the window does.
    media.urlString = "https://feed.example/ep1.mp3#__youtubedl_smuggle=%7B%22force_videoid%22%3A+%22ep1%22%7D";
    tasks[1].segments.resize(1);

    auto reply = readCall(router, "GET", "/api/v1/tasks");
    ASSERT_EQ(reply.status, "200 OK");
    Json list = reply.json()["tasks"];
    ASSERT_EQ(list.size(), 15u);
    for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(list[i]["fileName"], tasks[i].fileName);

    Json first = list[0];
    // A media task has one key more than the direct one below, 14 against 13: its thumbnailUrl.
    EXPECT_EQ(first.size(), 14u);
    EXPECT_EQ(first["id"], media.id.uuidString());
    EXPECT_EQ(first["url"], "https://feed.example/ep1.mp3");
    EXPECT_EQ(first["status"], "completed");
    EXPECT_EQ(first["sourceKind"], "mediaAdapter");
    EXPECT_EQ(first["segmentCount"], 8);
    EXPECT_EQ(first["durationSeconds"], 42.5);
    EXPECT_EQ(first["resolvedSubfolder"], "Videos");
    // The type is checked apart from the value, because a JSON comparison also takes 5000000000.0
    // as equal.
    EXPECT_TRUE(first["totalBytes"].is_number_integer());
    EXPECT_EQ(first["totalBytes"], 5'000'000'000);
    EXPECT_EQ(first["fractionCompleted"], 1.0);
    EXPECT_EQ(first["checksumStatus"], "notRun");
    // The link is built from the port that the activePort callback gives, here 43123.
    EXPECT_EQ(first["thumbnailUrl"], "http://127.0.0.1:43123/api/v1/thumbnail/" + media.id.uuidString());

    Json plain = list[1];
    EXPECT_EQ(plain.size(), 13u);
    EXPECT_FALSE(plain.contains("thumbnailUrl"));
    EXPECT_EQ(plain["url"], tasks[1].urlString);
    // The segment count never reads below one: a task with one segment and a task with none both
    // report 1.
    EXPECT_EQ(plain["segmentCount"], 1);
    // A task that has not run and has no subfolder still carries both keys, with 0 and an empty
    // text in place of null.
    EXPECT_EQ(plain["durationSeconds"], 0);
    EXPECT_EQ(plain["resolvedSubfolder"], "");
    EXPECT_EQ(list[2]["segmentCount"], 1);  // no segments at all

    // With no tasks the reply keeps its key and holds an empty array.
    tasks.clear();
    EXPECT_EQ(readCall(router, "GET", "/api/v1/tasks").json(), (Json{{"tasks", Json::array()}}));
}

// Default settings already contain the main queue, so adding one profile makes two, with the main
// queue first.
TEST_F(ReadFixture, QueueListMarksTheMainQueueAndOnlyCappedQueuesCarryTheirCap) {
    DownloadQueueProfile night;
    night.id = zanth::ZanthUUID::random();
    night.name = "Night";
    night.maxConcurrentDownloads = 2;
    night.speedLimitBytesPerSec = 9'000'000'000;
    night.isPaused = true;
    settings.queues.push_back(night);

    Json queues = readCall(router, "GET", "/api/v1/queues").json()["queues"];
    ASSERT_EQ(queues.size(), 2u);
    EXPECT_EQ(queues[0]["isMain"], true);
    EXPECT_EQ(queues[0]["id"], DownloadQueueProfile::mainQueueID().uuidString());
    // The five keys are id, name, isMain, isPaused and maxConcurrentDownloads; a sixth appears
    // only for a queue with a speed cap.
    EXPECT_EQ(queues[0].size(), 5u);
    EXPECT_FALSE(queues[0].contains("speedLimitBytesPerSec"));
    EXPECT_EQ(queues[1], (Json{{"id", night.id.uuidString()},
                               {"name", "Night"},
                               {"isMain", false},
                               {"isPaused", true},
                               {"maxConcurrentDownloads", 2},
                               {"speedLimitBytesPerSec", 9'000'000'000}}));
}

// Runs in two rounds: without an image every path gets the same 404, then with an image the
// differently written forms of one id all find it.
TEST_F(ReadFixture, ThumbnailFindsTheTaskByTrimmedIdAndOtherwiseAnswersNotAvailable) {
    tasks = {task("clip.mp4", DownloadStatus::completed, DownloadSourceKind::mediaAdapter)};
    const std::string id = tasks[0].id.uuidString();
    std::string lower = id;
    // Shifts only the letters A to F, so digits and hyphens stay as they are; the id has to match
    // in small letters too.
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);

    image = std::nullopt;
    for (const std::string& path :
         {std::string("/api/v1/thumbnail/"), std::string("/api/v1/thumbnail/not-a-uuid"),
          "/api/v1/thumbnail/" + zanth::ZanthUUID::random().uuidString(), "/api/v1/thumbnail/" + id /* no image */}) {
        auto reply = readCall(router, "GET", path);
        EXPECT_EQ(reply.status, "404 Not Found") << path;
        EXPECT_EQ(reply.json(), (Json{{"error", "Thumbnail not available"}})) << path;
    }
    // Of the four paths only the last names a known task, so the image callback ran once; an
    // empty, malformed or unknown id is answered without it.
    EXPECT_EQ(thumbnailAsks.size(), 1u);

    // The length is given because the text holds a NUL, at which a plain conversion would stop.
    // Fifteen characters are written out and the sixteenth is the literal's own terminator.
    image = std::string("\xFF\xD8\xFF\xE0 jpeg\0bytes", 16);
    // Slashes and blanks on either side of the id are dropped before it is parsed.
    for (const std::string& path : {"/api/v1/thumbnail/" + id + "/", "/api/v1/thumbnail/ /" + lower + " "}) {
        auto reply = readCall(router, "GET", path);
        ASSERT_EQ(reply.status, "200 OK") << path;
        EXPECT_NE(reply.head.find("Content-Type: image/jpeg"), std::string::npos);
        EXPECT_EQ(reply.body, *image);
    }
}

TEST(BridgeBodyRules, LenientReadsNeverCoerceTypes) {
    // The whole body has to be one JSON object: another JSON type, a cut-off object or text after
    // the closing brace gives no value.
    for (const std::string bad : {"", "[]", "[{\"url\":1}]", "5", "\"text\"", "{", "{\"a\":1} trailing", "null"}) {
        EXPECT_FALSE(parseBridgeJSONObject(bad)) << bad;
    }
    auto object = parseBridgeJSONObject(
        R"({"s":" padded\n","n":5,"f":5.0,"half":5.5,"huge":1e30,"neg":-7,"t":true,"text":"5","blank":"  "})");
    ASSERT_TRUE(object);
    EXPECT_EQ(bridgeString(*object, "s"), " padded\n");
    // The plain read keeps blanks and line ends as sent. The trimmed read removes them and treats
    // a text of blanks alone as absent.
    EXPECT_EQ(bridgeTrimmedString(*object, "s"), "padded");
    EXPECT_EQ(bridgeTrimmedString(*object, "blank"), std::nullopt);
    EXPECT_EQ(bridgeString(*object, "n"), std::nullopt);
    EXPECT_EQ(bridgeInteger(*object, "n"), 5);
    // A number written as 5.0 is whole and reads as 5, while 5.5 has a fraction, 1e30 does not fit
    // in 64 bits and "5" is a text, so those three give none.
    EXPECT_EQ(bridgeInteger(*object, "f"), 5);
    EXPECT_EQ(bridgeInteger(*object, "neg"), -7);
    EXPECT_EQ(bridgeInteger(*object, "half"), std::nullopt);
    EXPECT_EQ(bridgeInteger(*object, "huge"), std::nullopt);
    EXPECT_EQ(bridgeInteger(*object, "text"), std::nullopt);
    EXPECT_EQ(bridgeBool(*object, "t"), true);
    EXPECT_EQ(bridgeBool(*object, "n"), std::nullopt);
    EXPECT_EQ(bridgeString(*object, "missing"), std::nullopt);
}

TEST(BridgeBodyRules, ForwardedHeadersTakeNonEmptyStringsAndRefuseLineBreaks) {
    // The three body keys map to Referer, Origin and User-Agent. The empty origin and the unknown
    // key x are left out, and the blanks around the referer stay.
    auto headers = forwardedBridgeHeaders(
        *parseBridgeJSONObject(R"({"referer":" https://p.example/ ","origin":"","userAgent":"UA/1","x":"y"})"));
    ASSERT_TRUE(headers);
    EXPECT_EQ(*headers,
              (std::map<std::string, std::string>{{"Referer", " https://p.example/ "}, {"User-Agent", "UA/1"}}));
    auto withOrigin = *parseBridgeJSONObject(R"({"origin":"https://o.example","referer":5})");
    EXPECT_EQ(forwardedBridgeHeaders(withOrigin)->count("Origin"), 1u);
    // Passing false leaves out the origin; the referer is a number and is skipped, so nothing
    // remains.
    EXPECT_TRUE(forwardedBridgeHeaders(withOrigin, false)->empty());
    // The JSON escapes decode to real line breaks. Inside a header value such a break would end
    // the line and turn the rest into a header of its own, so the whole set is refused.
    for (const char* body :
         {R"({"referer":"https://a/\r\nX-Evil: 1"})", R"({"userAgent":"UA\n"})", R"({"origin":"o\rp"})"}) {
        EXPECT_FALSE(forwardedBridgeHeaders(*parseBridgeJSONObject(body))) << body;
    }
}

// --- Through a running server ------------------------------------------------------------------

struct CurlReply {
    // Stays 0 when the transfer itself fails, which no expected status equals.
    long status = 0;
    std::string body;
};

CurlReply curlRequest(const std::string& url, const char* method, const std::string& body = {}) {
    CurlReply reply;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    // libcurl keeps only the pointer, so body must live until the transfer ends, and it measures
    // the text up to the first NUL.
    if (std::string(method) == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    // The plus sign turns the lambda into a plain function pointer, which a C function with
    // variable arguments needs.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* out) {
            static_cast<std::string*>(out)->append(data, size * count);
            // libcurl aborts the transfer when the callback reports another number of bytes than
            // it was given.
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    // The star bypasses any proxy set in the environment, so the loopback address is reached
    // directly.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_cleanup(curl);
    return reply;
}

TEST(ReadRoutesOverHTTP, RoutesAnswerThroughTheServerAndBadRequestsLeaveItServing) {
    std::vector<DownloadTaskRecord> tasks{task("one.iso", DownloadStatus::downloading)};
    BridgeRouter router;
    // The routes need the server's port and the server needs the router's handler, so the port
    // callback goes through this pointer. It is filled before start(), and thus before a request
    // can use it.
    BrowserExtensionBridgeServer* serverPointer = nullptr;
    BridgeReadRouteContext context;
    context.tasks = [&tasks] { return tasks; };
    context.settings = [] { return FetchwellSettings{}; };
    context.mediaAdapter = adapterWith(false, false);
    context.activePort = [&serverPointer] { return serverPointer->activePort(); };
    context.thumbnailJPEG = [](const DownloadTaskRecord&) { return std::optional<std::string>(); };
    registerReadRoutes(router, context);
    router.add("POST", "/api/v1/echo-missing", [](const BridgeRequest& request, BridgeResponder responder) {
        auto object = parseBridgeJSONObject(request.body);
        if (!object || !bridgeString(*object, "url"))
            return sendBridgeError(responder, "400 Bad Request", "Missing url");
        responder.sendJSON("200 OK", *object);
    });

    // Declared after the router and the tasks, so it is destroyed before the objects its handlers
    // refer to.
    BrowserExtensionBridgeServer server(router.handler());
    serverPointer = &server;
    // Port 0 lets the system choose a free port, and start() returns the one in use.
    const std::uint16_t port = server.start(0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    auto bad = curlRequest(base + "/api/v1/echo-missing", "POST", "{not json");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(Json::parse(bad.body), (Json{{"error", "Missing url"}}));
    auto unknown = curlRequest(base + "/api/v1/nothing", "PATCH");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(Json::parse(unknown.body), (Json{{"error", "Not found"}}));

    // The query after the question mark takes no part in matching the route.
    auto listed = curlRequest(base + "/api/v1/tasks?limit=3&x=%20", "GET");
    ASSERT_EQ(listed.status, 200);
    EXPECT_EQ(Json::parse(listed.body)["tasks"][0]["fileName"], "one.iso");
    auto health = curlRequest(base + "/api/v1/health", "GET");
    ASSERT_EQ(health.status, 200);
    EXPECT_EQ(Json::parse(health.body)["port"], port);
    EXPECT_EQ(Json::parse(health.body)["ytDlpAvailable"], false);
}

}  // namespace
}  // namespace fetchwell
