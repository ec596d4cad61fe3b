/*
 * Posts JSON bodies to the write routes of the bridge and checks both the HTTP answer and what the
 * coordinator holds afterwards. Harness joins a coordinator, a router and two recording hooks; its
 * post() sends a request in-process, and taskOf() turns the id in a reply into the stored task.
 * The destination tests call checkBridgeDestination directly on temporary folders and links,
 * without a coordinator. The last test sends requests with libcurl to a running server on the same
 * router. The base class has to build the coordinator before the routes are registered on it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "core/bridge/BridgeHttp.h"
#include "core/bridge/BridgeRouter.h"
#include "core/bridge/BridgeWriteRoutes.h"
#include "core/bridge/BrowserExtensionBridgeServer.h"
#include "core/coordinator/DownloadCoordinator.h"
#include "core/model/DownloadQueueProfile.h"
#include "core/model/NetworkProxyConfig.h"
#include "kit/platform/EnumText.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/XdgDirectories.h"
#include "tests/support/CoordinatorHarness.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using json = zanth::json::Json;
using namespace std::chrono_literals;

// status holds the code with its reason, such as "400 Bad Request", so the tests compare both at
// once.
struct WriteReply {
    std::string status;
    json body;
};

// What the client reads: the status after "HTTP/1.1 " and the JSON body.
WriteReply parseResponse(const std::string& wire) {
    WriteReply reply;
    const auto lineEnd = wire.find("\r\n");
    // Skips the nine characters of "HTTP/1.1 ". The text must be a complete response: on an empty
    // one substr throws, which fails the test.
    reply.status = wire.substr(9, lineEnd - 9);
    const auto headEnd = wire.find("\r\n\r\n");
    reply.body = json::parse(wire.substr(headEnd + 4));
    return reply;
}

// A fixed id lets the tests name this queue both by id and by name. The parse result is read
// without a check, so the text has to stay a well-formed id.
const zanth::ZanthUUID nightQueueID = *zanth::ZanthUUID::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301");

// A coordinator on its own state folder in which nothing starts, behind a router with the
// write routes, driven without a socket.
struct Harness : test::CoordinatorHarness {
    BridgeRouter router;
    // Guards enqueued and grabbed, which the hooks fill and the tests read.
    std::mutex mutex;
    // Gets one record for each call of the hook, not for each task: a batch that adds two tasks
    // leaves one entry.
    std::vector<DownloadTaskRecord> enqueued;
    std::vector<std::vector<std::string>> grabbed;
    // What the receiver of a bulk grab does with its links: by default keeps them all at once.
    std::function<void(const std::vector<std::string>&, BridgeBulkGrabSettled)> settleGrab =
        [](const std::vector<std::string>&, BridgeBulkGrabSettled settled) { settled({}, false); };

    // The download folder is the harness's own, outside the home folder. `adjust` has the last
    // word on the harness's configuration.
    explicit Harness(const std::function<void(Config&)>& adjust = {}) : CoordinatorHarness(config(adjust)) {
        // The hooks capture this and the routes refer to the coordinator. The router is a member
        // of the derived struct, so it is destroyed before the base class and its coordinator.
        BridgeWriteRouteHooks hooks;
        hooks.onExternalEnqueue = [this](const DownloadTaskRecord& record, bool, bool) {
            std::lock_guard lock(mutex);
            enqueued.push_back(record);
        };
        hooks.onBulkGrab = [this](const std::vector<std::string>& links, BridgeBulkGrabSettled settled) {
            {
                // The lock covers only the push. settleGrab runs after it is released, so a test's
                // own function may take the mutex itself without a deadlock.
                std::lock_guard lock(mutex);
                grabbed.push_back(links);
            }
            // Looked up at the moment of the grab, so a test can replace settleGrab after the
            // harness is built.
            settleGrab(links, std::move(settled));
        };
        registerWriteRoutes(router, *coordinator, hooks);
    }
    // Static because it runs while the base class is still being constructed, when no member of
    // Harness exists yet. adjust is applied after the defaults and can therefore replace each of
    // them.
    static Config config(const std::function<void(Config&)>& adjust) {
        Config config{.settings = settings(),
                      .downloadsAsDefaultFolder = true,
                      .writeInterval = 10ms,
                      .failedWriteRetry = 10ms,
                      .folderPrefix = "write-routes"};
        if (adjust) adjust(config);
        return config;
    }
    static FetchwellSettings settings() {
        FetchwellSettings settings;
        // With no download allowed at a time, tasks stay queued and the tests can inspect them
        // without network traffic.
        settings.maxConcurrentDownloads = 0;
        // The cookie source and the SponsorBlock mode are set here so that tests can see them
        // arrive on media tasks whose request names neither.
        settings.defaultCookieBrowser = CookieBrowserSource::firefox;
        settings.defaultSponsorBlockMode = SponsorBlockMode::markAsChapters;
        // Starts as a copy of the main queue's profile, so it needs an id and a name of its own;
        // otherwise two queues would answer to the main id.
        DownloadQueueProfile night = DownloadQueueProfile::defaultMainQueue(2);
        night.id = nightQueueID;
        night.name = "Night Shift";
        settings.queues.push_back(night);
        return settings;
    }

    // Sends one request and waits for nothing: the answer has to arrive before handle returns,
    // because the callback refers to locals of this method. A route that answers later is driven
    // by hand instead, as in the bulk-grab test that holds back its answer.
    WriteReply post(const std::string& path, const std::string& body) {
        std::string wire;
        int deliveries = 0;
        BridgeRequest request{"POST", path, body, std::nullopt};
        router.handle(request, BridgeResponder::make(std::nullopt, [&](std::string bytes) {
                          wire = std::move(bytes);
                          ++deliveries;
                      }));
        // Exactly one answer is expected for each request. The check comes before the parsing, so
        // a request with no answer is reported with its path and body before the empty text makes
        // parseResponse throw.
        EXPECT_EQ(deliveries, 1) << path << " " << body;
        return parseResponse(wire);
    }
    // A bare string literal would fit both overloads, since the JSON type can also be built from
    // text. Raw bodies are therefore passed as std::string.
    WriteReply post(const std::string& path, const json& body) { return post(path, body.dump()); }

    // Finds the stored task through the id in the reply. It throws when the id is absent,
    // malformed or unknown, so it belongs after a check of the status wherever the request might
    // be refused.
    DownloadTaskRecord taskOf(const WriteReply& reply) {
        auto id = zanth::ZanthUUID::parse(reply.body.at("id").get<std::string>());
        auto task = id ? coordinator->task(*id) : std::nullopt;
        if (!task) throw std::runtime_error("no task for reply " + reply.body.dump());
        return *task;
    }
};

json errorBody(const std::string& message) { return json{{"error", message}}; }

// --- POST /api/v1/enqueue -----------------------------------------------------------------

struct KindCase {
    const char* name;
    json body;
    DownloadSourceKind kind;
    // When false, the task must carry no media options, and the three expectations that follow are
    // not looked at.
    bool hasOptions;
    bool subtitles;
    bool embedThumbnail;
    MediaQualityPreset quality;
};

// Each row sends a link with optional hints and names the kind and options the task must get. The
// kind is settled first, and the defaults for subtitles and thumbnail follow from it: on for the
// media tool, off for an HLS stream, while a direct file has no options at all.
TEST(WriteRoutesEnqueue, KindAndMediaOptionsFollowHintQualityAndLink) {
    const std::string hls = "https://cdn.example.com/live/index.m3u8";
    const std::string page = "https://www.youtube.com/watch?v=abc123";
    const std::string file = "https://files.example.com/a.zip";
    const std::string dash = "https://cdn.example.com/v/manifest.mpd";
    // An audio quality moves an HLS link to the media tool, and a DASH manifest goes there even
    // with a direct hint. The hint matches in other capitals, as HLSStream shows, but not with
    // blanks around it. Quality names must match exactly: p720 is taken, P720 falls back to best.
    // The direct file has no media options even though its body asks for subtitles.
    const std::vector<KindCase> cases{
        {"hls auto", {{"url", hls}}, DownloadSourceKind::hlsStream, true, false, false, MediaQualityPreset::best},
        {"hls audio",
         {{"url", hls}, {"mediaQuality", "audioMP3"}},
         DownloadSourceKind::mediaAdapter,
         true,
         true,
         true,
         MediaQualityPreset::audioMP3},
        {"media page", {{"url", page}}, DownloadSourceKind::mediaAdapter, true, true, true, MediaQualityPreset::best},
        {"Direct dash",
         {{"url", dash}, {"sourceKind", "Direct"}},
         DownloadSourceKind::mediaAdapter,
         true,
         true,
         true,
         MediaQualityPreset::best},
        {"direct file",
         {{"url", file}, {"sourceKind", "direct"}, {"downloadSubtitles", true}},
         DownloadSourceKind::directHTTP,
         false,
         false,
         false,
         MediaQualityPreset::best},
        {"spaced hint ignored",
         {{"url", page}, {"sourceKind", " direct "}},
         DownloadSourceKind::mediaAdapter,
         true,
         true,
         true,
         MediaQualityPreset::best},
        {"hint hls",
         {{"url", file}, {"sourceKind", "HLSStream"}, {"mediaQuality", "p720"}},
         DownloadSourceKind::hlsStream,
         true,
         false,
         false,
         MediaQualityPreset::p720},
        {"unknown quality",
         {{"url", page}, {"mediaQuality", "P720"}},
         DownloadSourceKind::mediaAdapter,
         true,
         true,
         true,
         MediaQualityPreset::best},
    };
    // All rows share one coordinator and their tasks pile up in it, which does no harm because
    // each is looked up by the id in its own reply.
    Harness h;
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WriteReply reply = h.post("/api/v1/enqueue", c.body);
        ASSERT_EQ(reply.status, "200 OK") << reply.body.dump();
        const DownloadTaskRecord task = h.taskOf(reply);
        // The five keys are the ones checked next. A sixth, warning, would appear only if the task
        // had not been saved.
        EXPECT_EQ(reply.body.size(), 5u);
        EXPECT_EQ(reply.body["ok"], true);
        EXPECT_EQ(reply.body["saved"], true);
        EXPECT_EQ(reply.body["id"], task.id.uuidString());
        EXPECT_EQ(reply.body["fileName"], task.fileName);
        EXPECT_EQ(reply.body["sourceKind"], std::string(zanth::enumName(c.kind)));
        EXPECT_EQ(task.sourceKind, c.kind);
        ASSERT_EQ(task.mediaOptions.has_value(), c.hasOptions);
        // A direct task has no media options to read, so the remaining checks would dereference an
        // empty optional.
        if (!c.hasOptions) continue;
        EXPECT_EQ(task.mediaOptions->quality, c.quality);
        EXPECT_EQ(task.mediaOptions->downloadSubtitles, c.subtitles);
        EXPECT_EQ(task.mediaOptions->embedThumbnail, c.embedThumbnail);
        // None of the rows sends languages, a cookie source or a SponsorBlock mode. The last two
        // come from Harness::settings.
        EXPECT_EQ(task.mediaOptions->subtitleLanguages, "tr,en");
        EXPECT_EQ(task.mediaOptions->cookieBrowser, CookieBrowserSource::firefox);
        EXPECT_EQ(task.mediaOptions->sponsorBlockMode, SponsorBlockMode::markAsChapters);
        EXPECT_FALSE(task.mediaOptions->liveOptions);
    }
}

// The subtitle keys of an enqueue reach the media task as sent, the two-language file among them.
TEST(WriteRoutesEnqueue, SubtitleKeysReachTheMediaTask) {
    struct SubtitleCase {
        const char* name;
        json extra;
        bool subtitles;
        std::string languages;
        bool bilingual;
    };
    // The row that asks for nothing shows the defaults of a media page: subtitles on, languages
    // "tr,en", no two-language file. The last row shows that the keys are independent: the
    // two-language flag is kept even when subtitles are turned off.
    const std::vector<SubtitleCase> cases{
        {"asked with its languages",
         {{"downloadSubtitles", true}, {"subtitleLanguages", "en,tr"}, {"generateBilingualSubtitles", true}},
         true,
         "en,tr",
         true},
        {"asked as zanthdl asks",
         {{"downloadSubtitles", true}, {"generateBilingualSubtitles", true}},
         true,
         "tr,en",
         true},
        {"not asked", json::object(), true, "tr,en", false},
        {"asked without subtitles",
         {{"downloadSubtitles", false}, {"generateBilingualSubtitles", true}},
         false,
         "tr,en",
         true},
    };
    Harness h;
    for (const SubtitleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's keys are copied first and the link is added to the copy, so the table itself
        // stays unchanged.
        json body = c.extra;
        body["url"] = "https://www.youtube.com/watch?v=abc123";
        const WriteReply reply = h.post("/api/v1/enqueue", body);
        ASSERT_EQ(reply.status, "200 OK") << reply.body.dump();
        const DownloadTaskRecord task = h.taskOf(reply);
        ASSERT_TRUE(task.mediaOptions);
        EXPECT_EQ(task.mediaOptions->downloadSubtitles, c.subtitles);
        EXPECT_EQ(task.mediaOptions->subtitleLanguages, c.languages);
        EXPECT_EQ(task.mediaOptions->generateBilingualSubtitles, c.bilingual);
    }
}

// A .ts link alone would be a direct download. The live flag sends it to the media tool, but the
// subtitle and thumbnail options keep the values chosen for the direct kind, which is why both are
// expected off.
TEST(WriteRoutesEnqueue, LiveRecordingsGoToTheMediaToolWithTheirLimit) {
    Harness h;
    struct Case {
        json extra;
        bool fromStart;
        std::optional<std::int64_t> limit;
    };
    // A limit of 0 or a negative one means no limit, and 3600.0 is accepted as the whole number
    // 3600. Recording from the start is off unless the body asks for it.
    const std::vector<Case> cases{{json::object(), false, std::nullopt},
                                  {{{"liveFromStart", true}, {"liveMaxDurationSeconds", 0}}, true, std::nullopt},
                                  {{{"liveMaxDurationSeconds", -30}}, false, std::nullopt},
                                  {{{"liveMaxDurationSeconds", 3600.0}}, false, 3600}};
    for (const Case& c : cases) {
        json body = c.extra;
        body["url"] = "https://files.example.com/stream.ts";
        body["isLiveRecording"] = true;
        const WriteReply reply = h.post("/api/v1/enqueue", body);
        ASSERT_EQ(reply.status, "200 OK") << reply.body.dump();
        const DownloadTaskRecord task = h.taskOf(reply);
        EXPECT_EQ(reply.body["sourceKind"], "mediaAdapter");
        // Both optionals are checked before the lines below read through them.
        ASSERT_TRUE(task.mediaOptions && task.mediaOptions->liveOptions) << body.dump();
        EXPECT_FALSE(task.mediaOptions->downloadSubtitles);
        EXPECT_FALSE(task.mediaOptions->embedThumbnail) << "the chosen kind before the live override was direct";
        EXPECT_TRUE(task.mediaOptions->liveOptions->isLiveRecording);
        EXPECT_EQ(task.mediaOptions->liveOptions->liveFromStart, c.fromStart);
        EXPECT_EQ(task.mediaOptions->liveOptions->maxDurationSeconds, c.limit) << body.dump();
    }
}

// Every number is taken as the task's own fields take it: a cap of 0 or below (or a fraction of
// a byte) is no cap, a number beyond 64 bits the nearest that fits, a segment count clamped.
TEST(WriteRoutesEnqueue, NumbersAreTakenAsTheTaskTakesThem) {
    Harness h;
    // Read from a task whose request sends no segment count, so the table does not depend on what
    // the default is.
    const std::int64_t defaultSegments =
        h.taskOf(h.post("/api/v1/enqueue", json{{"url", "https://files.example.com/plain.zip"}})).segmentCount;
    struct Case {
        // Each row sends this one key and states all three outcomes, so the table also shows that
        // a speed cap leaves the segment count alone.
        const char* key;
        json value;
        std::optional<std::int64_t> speed;
        std::int64_t segments;
        std::optional<std::int64_t> liveLimit;
    };
    // A speed loses its fraction before it is judged: 1500.9 becomes 1500, while 0.5 becomes 0 and
    // so means no cap. A segment count with a fraction, 4.5, is ignored instead, and whole ones
    // are held between 1 and 32. The 18446744073709551615 row is the largest unsigned 64-bit
    // number; read as signed it would be -1 and end at 1 instead of 32. 9.3e18 lies just above the
    // signed maximum of about 9.22e18 and stops there.
    const std::vector<Case> cases{
        {"speedLimitBytesPerSec", 1500.9, 1500, defaultSegments, std::nullopt},
        {"speedLimitBytesPerSec", 1, 1, defaultSegments, std::nullopt},
        {"speedLimitBytesPerSec", 0, std::nullopt, defaultSegments, std::nullopt},
        {"speedLimitBytesPerSec", -1, std::nullopt, defaultSegments, std::nullopt},
        {"speedLimitBytesPerSec", 0.5, std::nullopt, defaultSegments, std::nullopt},
        {"speedLimitBytesPerSec", -0.5, std::nullopt, defaultSegments, std::nullopt},
        {"speedLimitBytesPerSec", 9.3e18, INT64_MAX, defaultSegments, std::nullopt},
        {"speedLimitBytesPerSec", -1e300, std::nullopt, defaultSegments, std::nullopt},
        {"segmentCount", 4, std::nullopt, 4, std::nullopt},
        {"segmentCount", 4.5, std::nullopt, defaultSegments, std::nullopt},
        {"segmentCount", 0, std::nullopt, 1, std::nullopt},
        {"segmentCount", 1e30, std::nullopt, 32, std::nullopt},
        {"segmentCount", -1e30, std::nullopt, 1, std::nullopt},
        {"segmentCount", json::parse("18446744073709551615"), std::nullopt, 32, std::nullopt},
        {"liveMaxDurationSeconds", 3600, std::nullopt, defaultSegments, 3600},
        {"liveMaxDurationSeconds", 1e19, std::nullopt, defaultSegments, INT64_MAX},
        {"liveMaxDurationSeconds", -1e19, std::nullopt, defaultSegments, std::nullopt},
        {"liveMaxDurationSeconds", 0, std::nullopt, defaultSegments, std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
        // The duration limit is stored in the live options, which a task has only when its body
        // asks for a live recording.
        const bool live = std::string_view(c.key) == "liveMaxDurationSeconds";
        // The running number gives each row a link and file name of its own.
        json body{{"url", "https://files.example.com/n" + std::to_string(++n) + (live ? ".ts" : ".zip")},
                  {c.key, c.value}};
        if (live) body["isLiveRecording"] = true;
        const WriteReply reply = h.post("/api/v1/enqueue", body);
        ASSERT_EQ(reply.status, "200 OK") << reply.body.dump();
        const DownloadTaskRecord task = h.taskOf(reply);
        EXPECT_EQ(task.speedLimitBytesPerSec, c.speed);
        // Rows with a duration check the limit and skip the segment count, so the default entered
        // there is only a filler.
        if (live) {
            ASSERT_TRUE(task.mediaOptions && task.mediaOptions->liveOptions);
            EXPECT_EQ(task.mediaOptions->liveOptions->maxDurationSeconds, c.liveLimit);
        } else {
            EXPECT_EQ(task.segmentCount, c.segments);
        }
    }
}

// Sends nearly every optional key in one request, several with blanks around them, then follows
// each into the stored task. The blank fileName counts as absent, so the name is made from
// mediaTitle.
TEST(WriteRoutesEnqueue, OptionalKeysMapOntoTheTaskAndTheHookSeesIt) {
    Harness h;
    const fs::path music = zanth::xdg::homeDirectory() / "Music" / "new";
    const WriteReply reply = h.post("/api/v1/enqueue", json{{"url", "https://files.example.com/a.zip"},
                                                            {"fileName", "   "},
                                                            {"mediaTitle", "  ../../Holiday: clip  "},
                                                            {"segmentCount", 4.0},
                                                            {"speedLimitBytesPerSec", 1500.9},
                                                            {"thumbnailUrl", "  https://img.example.com/t.jpg "},
                                                            {"pageUrl", " https://example.com/article "},
                                                            {"referer", "https://example.com/page"},
                                                            {"origin", "https://example.com"},
                                                            {"userAgent", "Agent/1"},
                                                            {"proxyURLString", "socks5://127.0.0.1:1080"},
                                                            {"queueName", "  night SHIFT "},
                                                            {"baseDestinationDirectory", music.string() + "/"},
                                                            {"expectedSHA256", std::string(64, 'a')}});
    ASSERT_EQ(reply.status, "200 OK") << reply.body.dump();
    const DownloadTaskRecord task = h.taskOf(reply);
    // The title starts with "../../", and a slash left in the name would let the file land outside
    // its folder. The test pins that no slash remains and that the readable part survives, not the
    // exact spelling.
    EXPECT_EQ(task.fileName.find('/'), std::string::npos) << task.fileName;
    EXPECT_NE(task.fileName.find("Holiday"), std::string::npos) << task.fileName;
    EXPECT_EQ(task.segmentCount, 4);
    EXPECT_EQ(task.speedLimitBytesPerSec, 1500);
    EXPECT_EQ(task.thumbnailURLString, "https://img.example.com/t.jpg");
    EXPECT_EQ(task.sourcePageURLString, "https://example.com/article") << "pageUrl wins over the referer";
    EXPECT_EQ(task.customHeaders, (std::map<std::string, std::string>{{"Referer", "https://example.com/page"},
                                                                      {"Origin", "https://example.com"},
                                                                      {"User-Agent", "Agent/1"}}));
    // Compared with the validator's own result, so the stored text is the validated form. The next
    // line is needed because two empty optionals would also be equal.
    EXPECT_EQ(task.proxyURLString, NetworkProxyConfig::validatedProxyURLString("socks5://127.0.0.1:1080"));
    EXPECT_TRUE(task.proxyURLString);
    // Blanks are trimmed and capitals ignored, so "  night SHIFT " finds "Night Shift".
    EXPECT_EQ(task.queueID, nightQueueID);
    // The folder was sent with a slash at its end. weakly_canonical resolves the part of a path
    // that exists and keeps the rest, so the comparison also works if the folder has not been
    // made.
    EXPECT_EQ(fs::path(task.baseDestinationDirectory), fs::weakly_canonical(music));
    EXPECT_EQ(task.checksum.expectedSHA256, std::string(64, 'a'));
    {
        // The hook received the same task that the reply names, and received it once.
        std::lock_guard lock(h.mutex);
        ASSERT_EQ(h.enqueued.size(), 1u);
        EXPECT_EQ(h.enqueued[0].id, task.id);
    }

    // Without pageUrl the referer is the source page; a parsed queueID wins over the name, and
    // one naming no queue ends in the main queue.
    const WriteReply second = h.post("/api/v1/enqueue", json{{"url", "https://files.example.com/b.zip"},
                                                             {"referer", "https://example.com/other"},
                                                             {"queueID", nightQueueID.uuidString()},
                                                             {"queueName", "Main"},
                                                             {"baseDestinationDirectory", h.downloads.string()}});
    ASSERT_EQ(second.status, "200 OK") << second.body.dump();
    EXPECT_EQ(h.taskOf(second).sourcePageURLString, "https://example.com/other");
    EXPECT_EQ(h.taskOf(second).queueID, nightQueueID);
    EXPECT_EQ(fs::path(h.taskOf(second).baseDestinationDirectory), fs::weakly_canonical(h.downloads));
    // The id is well formed but belongs to no queue. The download is still accepted and goes to
    // the main queue.
    const WriteReply third = h.post("/api/v1/enqueue", json{{"url", "https://files.example.com/c.zip"},
                                                            {"queueID", zanth::ZanthUUID::random().uuidString()}});
    EXPECT_EQ(h.taskOf(third).queueID, DownloadQueueProfile::mainQueueID());
}

// A queue name pasted with its accents as separate marks, or in other capitals, finds its queue.
TEST(WriteRoutesEnqueue, QueueNamesMatchWhateverTheirCaseOrComposition) {
    Harness h;
    // Works on a copy of the current settings and hands it back, so the queues from the harness
    // stay in place beside the new one.
    FetchwellSettings settings = h.coordinator->currentSettings();
    DownloadQueueProfile filming = DownloadQueueProfile::defaultMainQueue(2);
    // The copied profile still carries the main queue's id at this point. Without a new one the
    // test could not tell a match from the fallback.
    filming.id = zanth::ZanthUUID::random();
    filming.name = "\u00C7ekim Gecesi";  // composed, as typed in Settings
    settings.queues.push_back(filming);
    h.coordinator->updateSettings(settings);
    // The first three names spell the same queue: composed, as C with a combining cedilla, and in
    // mixed capitals with blanks. A plain C without the cedilla is a different name, so that
    // request falls back to the main queue. The last row shows that an ordinary name still matches
    // in small letters.
    const std::pair<const char*, zanth::ZanthUUID> cases[] = {
        {"\u00C7ekim Gecesi", filming.id},    {"C\u0327ekim Gecesi", filming.id},  // decomposed
        {" c\u0327EKIM gecesi ", filming.id}, {"Cekim Gecesi", DownloadQueueProfile::mainQueueID()},
        {"night shift", nightQueueID},
    };
    int n = 0;
    for (const auto& [name, queueID] : cases) {
        SCOPED_TRACE(name);
        const WriteReply reply =
            h.post("/api/v1/enqueue",
                   json{{"url", "https://files.example.com/q" + std::to_string(++n) + ".zip"}, {"queueName", name}});
        ASSERT_EQ(reply.status, "200 OK") << reply.body.dump();
        EXPECT_EQ(h.taskOf(reply).queueID, queueID);
    }
}

// One coordinator takes the whole table, and the check that it holds no task comes after the loop,
// so a single row that added something fails the test.
TEST(WriteRoutesEnqueue, RefusedRequestsAddNothing) {
    Harness h;
    const fs::path home = zanth::xdg::homeDirectory();
    struct Case {
        std::string body;
        // Left empty for texts that come from the coordinator; those rows only require that some
        // message is present.
        std::string error;
    };
    const std::string outside =
        "baseDestinationDirectory must be a folder inside your home folder or the download folder";
    const std::string hidden = "baseDestinationDirectory must not be or lie inside a hidden folder";
    // The link in this body is valid, so a refusal can only come from the folder.
    auto withDir = [](const std::string& dir) {
        return json{{"url", "https://files.example.com/a.zip"}, {"baseDestinationDirectory", dir}}.dump();
    };
    // Does the same for one header key: everything else in the body would be accepted.
    auto with = [](const char* key, const json& value) {
        return json{{"url", "https://files.example.com/a.zip"}, {key, value}}.dump();
    };
    fs::create_directories(home / ".config" / "autostart");
    // This link has a visible name and leads into .config, so a check of the spelling alone would
    // let it through.
    fs::create_directory_symlink(home / ".config", home / "Dotfiles");
    // the user's own link to a hidden folder the desktop has not made yet
    fs::create_directory_symlink(home / ".config" / "later", home / "Auto");
    // A body that is no JSON object and one whose url is no text give the same answer as one
    // without a url. A relative folder such as "Downloads" is refused with the outside text. The
    // path with two ".." steps begins in the home folder by spelling but ends outside it. Hidden
    // names are refused at any depth below the home folder and below the download folder.
    const std::vector<Case> cases{
        {"", "Missing url"},
        {"not json", "Missing url"},
        {R"(["https://files.example.com/a.zip"])", "Missing url"},
        {R"({"url": 5})", "Missing url"},
        {R"({"url": "ftp://files.example.com/a.zip"})", ""},  // the coordinator's own text
        {R"({"url": "not a link"})", ""},
        {with("referer", "https://example.com/\r\nX-Evil: 1"), "Invalid header value"},
        {with("userAgent", "Agent\n"), "Invalid header value"},
        {with("origin", "https://a.example\r"), "Invalid header value"},
        {withDir("/etc"), outside},
        {withDir("Downloads"), outside},
        {withDir((home / ".." / ".." / "etc").string()), outside},
        {withDir((home / ".ssh").string()), hidden},
        {withDir((home / "Music" / ".cache" / "x").string()), hidden},
        {withDir((h.downloads / ".hidden").string()), hidden},
        // the user's own link into a hidden folder of the home
        {withDir((home / "Dotfiles" / "autostart").string()), hidden},
        {withDir((home / "Auto").string()), hidden},
        {withDir((home / "Auto" / "sub").string()), hidden},
    };
    for (const Case& c : cases) {
        const WriteReply reply = h.post("/api/v1/enqueue", c.body);
        EXPECT_EQ(reply.status, "400 Bad Request") << c.body;
        // The error is the only key, so a refused request returns no id and no ok flag. The check
        // is fatal because the lines below read that key.
        ASSERT_EQ(reply.body.size(), 1u) << c.body;
        if (!c.error.empty()) {
            EXPECT_EQ(reply.body, errorBody(c.error)) << c.body;
        } else {
            EXPECT_FALSE(reply.body["error"].get<std::string>().empty());
        }
    }
    // The refusals reached neither the coordinator nor the hook that announces new downloads.
    EXPECT_TRUE(h.coordinator->currentTasks().empty());
    std::lock_guard lock(h.mutex);
    EXPECT_TRUE(h.enqueued.empty());
}

// A sender whose answer was lost asks, by the token its request carried, what that request came
// to: two senders of one link each learn their own task; a refused or unknown request none.
TEST(WriteRoutesEnqueue, AReceiptTellsWhatTheRequestWithThatTokenCameTo) {
    Harness h;
    const std::string link = "https://files.example.com/same.zip";
    // The link is the same in both requests on purpose: only the token can tell which task belongs
    // to which sender.
    const WriteReply first = h.post("/api/v1/enqueue", json{{"url", link}, {"requestToken", "first-run"}});
    // The token is sent with a blank and a line end and is later found without them, so it is
    // trimmed when it is stored.
    const WriteReply second = h.post("/api/v1/enqueue", json{{"url", link}, {"requestToken", " second-run\n"}});
    ASSERT_EQ(first.status, "200 OK");
    ASSERT_EQ(second.status, "200 OK");
    // The same link is not merged into one task. The second gets its own id and its own file name,
    // without which the receipts below could not be told apart.
    EXPECT_NE(first.body["id"], second.body["id"]);
    EXPECT_NE(first.body["fileName"], second.body["fileName"]);
    // A receipt has the same body as the lost answer, so a sender can read both in the same way.
    // The second token is asked first, which shows that the order of the requests does not matter.
    EXPECT_EQ(h.post("/api/v1/enqueue-receipt", json{{"requestToken", "second-run"}}).body, second.body);
    const WriteReply receipt = h.post("/api/v1/enqueue-receipt", json{{"requestToken", "first-run"}});
    EXPECT_EQ(receipt.status, "200 OK");
    EXPECT_EQ(receipt.body, first.body);

    // A refused request leaves no receipt behind. Its token is answered just like one that was
    // never sent.
    EXPECT_EQ(h.post("/api/v1/enqueue", json{{"url", "not a link"}, {"requestToken", "refused"}}).status,
              "400 Bad Request");
    for (const char* token : {"refused", "never-sent"}) {
        const WriteReply none = h.post("/api/v1/enqueue-receipt", json{{"requestToken", token}});
        EXPECT_EQ(none.status, "404 Not Found") << token;
        EXPECT_EQ(none.body, errorBody("No download was added for this requestToken")) << token;
    }
    EXPECT_EQ(h.post("/api/v1/enqueue-receipt", json::object()).body, errorBody("Missing requestToken"));
    // Asking for receipts adds nothing: only the two accepted requests made tasks.
    EXPECT_EQ(h.coordinator->currentTasks().size(), 2u);
}

// A 200 without a warning promises the download survives a crash. Where the state folder takes
// no writes the download is added all the same and runs from memory, and every answer says it is
// not saved until the folder takes writes again; then what was added is written.
TEST(WriteRoutesEnqueue, AnAdditionThatCannotBeSavedRunsAndTheAnswerSaysItIsNotSaved) {
    Harness h;
    const fs::path stateFolder = h.dir / "state";
    // The folder is replaced by a plain file of the same name. No file can be created beneath it
    // then, not even by root, whom withdrawn permissions would not stop.
    fs::remove_all(stateFolder);
    test::writeFile(stateFolder, "a file where the state folder was");

    const json single{{"url", "https://files.example.com/a.zip"}};
    // Two valid items, so that the batch route shows the same warning as the single one.
    const json batch{{"items", json::array({{{"url", "https://www.youtube.com/watch?v=d1"}},
                                            {{"url", "https://www.youtube.com/watch?v=d2"}}})}};
    const std::string warning =
        "Fetchwell cannot write its state folder, so this download is not saved to disk: it runs, but is lost if "
        "Fetchwell ends before the folder takes writes again";
    // The status stays 200 because the download was accepted. A client has to read saved and
    // warning to learn that it is held in memory only.
    const WriteReply one = h.post("/api/v1/enqueue", single);
    EXPECT_EQ(one.status, "200 OK");
    EXPECT_EQ(one.body["ok"], true);
    EXPECT_EQ(one.body["fileName"], "a.zip");
    EXPECT_EQ(one.body["saved"], false);
    EXPECT_EQ(one.body["warning"], warning);
    const WriteReply many = h.post("/api/v1/enqueue-batch", batch);
    EXPECT_EQ(many.status, "200 OK");
    EXPECT_EQ(many.body["count"], 2);
    EXPECT_EQ(many.body["saved"], false);
    EXPECT_EQ(many.body["warning"], warning);
    // One task from the single request and two from the batch; none is dropped because the write
    // failed.
    EXPECT_EQ(h.coordinator->currentTasks().size(), 3u);
    {
        std::lock_guard lock(h.mutex);
        // Two calls of the hook stand for three tasks, since a batch is announced once.
        EXPECT_EQ(h.enqueued.size(), 2u);
    }

    // The plain file has to go before a folder can take its name.
    fs::remove(stateFolder);
    fs::create_directories(stateFolder);
    // The unsaved tasks are written again in the background, so the test waits until the
    // coordinator no longer reports a problem before it expects a saved answer.
    ASSERT_TRUE(test::waitUntil([&] { return !h.coordinator->stateSaveProblem(); }));
    const WriteReply saved = h.post("/api/v1/enqueue", json{{"url", "https://files.example.com/b.zip"}});
    EXPECT_EQ(saved.status, "200 OK");
    EXPECT_EQ(saved.body["saved"], true);
    EXPECT_FALSE(saved.body.contains("warning"));
    const auto onDisk = DownloadQueueStore::decodeStateFile(test::readFile(stateFolder / "state.json")).state.tasks;
    // The three earlier tasks and the new one are in the file, so what was held in memory has been
    // written and not merely forgotten as a problem.
    EXPECT_EQ(onDisk.size(), 4u);
}

// A state write that never returns holds no door: past its patience the enqueue is answered as
// added but not saved, the window is told why, and the task is written once the disk answers.
TEST(WriteRoutesEnqueue, AStalledStateWriteIsAnsweredAsNotSavedAndTheTaskIsWrittenLater) {
    const std::string warning =
        "Fetchwell cannot write its state folder, so this download is not saved to disk: it runs, but is lost if "
        "Fetchwell ends before the folder takes writes again";
    // Each row is a disk and how long an enqueue waits for it.
    struct Case {
        const char* name;
        bool stalled;
        std::chrono::milliseconds patience;  // a stalled write outlasts any; a working one ends well within
    };
    // The first row is the control: the same steps with a disk that answers must give a saved
    // download and no problem, so the second row's outcome is due to the stall alone.
    const Case cases[] = {
        {"a disk that answers", false, test::kStatePatience},
        {"a disk that does not", true, 20ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared with the write function, which holds its own copy, so the disk exists for as long
        // as the coordinator may still write to it.
        auto disk = std::make_shared<test::StoppedDisk>();
        Harness h([&](test::CoordinatorHarness::Config& config) {
            config.writeFile = [disk](const fs::path& path, const std::string& text) { disk->write(path, text); };
            // Shortens the wait for a write, so the stalled row is answered after 20 ms. Capturing
            // c by reference works because the harness lives only within this round of the loop.
            config.customize = [&c](DownloadCoordinator::Options& options) {
                options.enqueueWritePatience = c.patience;
            };
        });
        // Whatever happens below, the disk answers again before the store is closed.
        const std::shared_ptr<void> answersAtEnd(nullptr, [disk](void*) { disk->stop(false); });
        // Called only once the harness is complete, so construction itself does not meet a stopped
        // disk.
        disk->stop(c.stalled);

        const WriteReply reply = h.post("/api/v1/enqueue", json{{"url", "https://files.example.com/stalled.zip"}});
        EXPECT_EQ(reply.status, "200 OK");
        EXPECT_EQ(reply.body["fileName"], "stalled.zip");
        EXPECT_EQ(reply.body["saved"], !c.stalled);
        // The warning key is there only when the task was not saved; a client can rely on its
        // absence.
        EXPECT_EQ(reply.body.contains("warning"), c.stalled);
        if (c.stalled) {
            EXPECT_EQ(reply.body["warning"], warning);
        }
        const std::optional<std::string> problem = h.coordinator->stateSaveProblem();
        EXPECT_EQ(problem.has_value(), c.stalled);
        // The text is read only where a problem exists. Its wording sets a write that is still
        // running apart from one that has failed.
        if (problem) {
            EXPECT_NE(problem->find("has not finished"), std::string::npos) << *problem;
        }
        ASSERT_EQ(h.coordinator->currentTasks().size(), 1u) << "added all the same";

        // The stalled write may now finish. In the control row the disk was already answering and
        // this changes nothing.
        disk->stop(false);
        // Reads the state file again on each try, because the write ends at a moment the test does
        // not control. The name is checked along with the count, so the file must hold this very
        // task.
        const auto written = [&] {
            const auto onDisk =
                DownloadQueueStore::decodeStateFile(test::readFile(h.dir / "state" / "state.json")).state.tasks;
            return onDisk.size() == 1 && onDisk.front().fileName == "stalled.zip";
        };
        EXPECT_TRUE(test::waitUntil(written));
        // The reported problem clears by itself once the write is through; no further request is
        // needed.
        EXPECT_TRUE(test::waitUntil([&] { return !h.coordinator->stateSaveProblem(); }));
    }
}

// Calls the check directly with a home and a download folder of its own. An accepted path comes
// back in folder, and folder is empty for a refused one.
TEST(WriteRoutesDestination, AcceptsFoldersInsideTheRootsOnly) {
    const fs::path home = test::makeTempDir("home");
    const fs::path downloads = test::makeTempDir("dl") / ".hidden-root" / "Downloads";
    fs::create_directories(downloads);
    // The home folder itself is accepted, not only what lies below it.
    EXPECT_EQ(checkBridgeDestination(home.string(), home, downloads).folder, home.string());
    // The result is a tidied path: "a/./b" becomes "a/b", and on the next check the slash at the
    // end goes.
    EXPECT_EQ(checkBridgeDestination((home / "a" / "." / "b").string(), home, downloads).folder,
              (home / "a" / "b").string());
    EXPECT_EQ(checkBridgeDestination((home / "a" / "").string(), home, downloads).folder, (home / "a").string());
    // The configured folder may itself sit below a hidden folder; only what lies below it counts.
    EXPECT_TRUE(checkBridgeDestination((downloads / "sub").string(), home, downloads).folder);
    // The ".." leads to a neighbour of the download folder. It lies in neither root, although the
    // path as written begins with one of them.
    EXPECT_FALSE(checkBridgeDestination((downloads / ".." / "other").string(), home, downloads).folder);
    // A NUL would make the folder checked differ from the folder used.
    std::string withNul = home.string() + "/a";
    // The NUL is added as a single character, because text joined from a literal would stop at it.
    withNul.push_back('\0');
    withNul += "b";
    EXPECT_FALSE(checkBridgeDestination(withNul, home, downloads).folder);
    EXPECT_FALSE(checkBridgeDestination("", home, downloads).folder);
}

// The folder is kept as given for the run's folder walk, which follows the user's own links again
// and refuses another user's: neither the user's own link to another disk is refused here nor
// another user's link followed into home.
TEST(WriteRoutesDestination, KeepsLinkedFoldersAsGivenForTheWalkToJudge) {
    // Sets up links owned by the user and links handed to another account. The accepted ones must
    // come back as spelled, with no link replaced by its target.
    const fs::path home = test::makeTempDir("home");
    const fs::path downloads = home / "Downloads";
    // Lies outside both roots, so it can be reached only through the links made below.
    const fs::path elsewhere = test::makeTempDir("disk");
    fs::create_directories(downloads);
    fs::create_directories(elsewhere / "Documents");
    fs::create_directories(home / "Docs");
    fs::create_directories(home / ".config" / "autostart");
    fs::create_directory_symlink(elsewhere / "Documents", downloads / "Documents");
    // A link to a link, so two steps lead from the download folder to the other disk.
    fs::create_directory_symlink(downloads / "Documents", downloads / "Chain");
    fs::create_directory_symlink(elsewhere, home / "Private");
    fs::create_directories(home / "shared" / "a");
    fs::create_directory_symlink(home / "Docs", home / "shared" / "swapped");
    fs::create_directory_symlink(home / "Docs", home / "shared" / "a" / "deeper");
    fs::create_directory_symlink(home / ".config" / "autostart", home / "shared" / "hidden");
    fs::create_directory_symlink(home / ".config" / "later", home / "shared" / "dangling");
    // The outcome depends on who owns a link, so these four must change hands before the check
    // runs. The test stops here if that cannot be done, since the rows below would then prove
    // nothing.
    for (const char* name : {"swapped", "a/deeper", "hidden", "dangling"})
        ASSERT_TRUE(test::giveToAnotherUser(home / "shared" / name));

    struct Case {
        fs::path given;
        // Without a value the folder must be refused.
        std::optional<fs::path> kept;
    };
    // The last three rows have no link of another user to excuse them. The first is tidied to the
    // home's .config and is hidden, the second leaves the home, and the third names a folder that
    // is accepted through a link but lies outside the roots when named directly.
    const Case cases[] = {
        // the user's own links, wherever they lead
        {downloads / "Documents", downloads / "Documents"},
        {downloads / "Chain" / "sub", downloads / "Chain" / "sub"},
        {home / "Private" / "x", home / "Private" / "x"},
        // another user's links at depth 1 and 2 below the given folder's parent are not followed
        {home / "shared" / "swapped", home / "shared" / "swapped"},
        {home / "shared" / "a" / "deeper", home / "shared" / "a" / "deeper"},
        {home / "shared" / "hidden", home / "shared" / "hidden"},
        {home / "shared" / "dangling" / "x", home / "shared" / "dangling" / "x"},
        // neighbours: spelling still decides
        {downloads / ".." / ".config", std::nullopt},
        {home / ".." / "other", std::nullopt},
        {elsewhere / "Documents", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.string());
        const BridgeDestinationCheck check = checkBridgeDestination(c.given.string(), home, downloads);
        if (c.kept) {
            EXPECT_EQ(check.folder, c.kept->string());
        } else {
            EXPECT_FALSE(check.folder);
        }
    }
}

// The rule against hidden folders of the home holds where the user's own links lead, so a visible
// name cannot carry a download into ~/.config; links out of the home stay followed.
TEST(WriteRoutesDestination, JudgesHiddenFoldersWhereTheUsersOwnLinksLead) {
    // Three homes are used: an ordinary one, one whose download folder is a link, and one whose
    // download folder lies below a hidden folder.
    const fs::path home = test::makeTempDir("home");
    const fs::path downloads = home / "Downloads";
    const fs::path disk = test::makeTempDir("disk");
    for (const fs::path& folder : {home / ".config" / "autostart", home / ".local" / "share", home / "Docs", downloads,
                                   disk / "Documents", disk / ".vault", disk / "dl"}) {
        fs::create_directories(folder);
    }
    fs::create_directory_symlink(home / ".config", home / "Dotfiles");
    // A relative target is resolved from the folder that holds the link, here the home folder.
    fs::create_directory_symlink(".config", home / "RelDot");
    // B does not exist yet at this point. A symbolic link is only stored text, so the order in
    // which a chain is made does not matter.
    fs::create_directory_symlink(home / "B", home / "A");
    fs::create_directory_symlink(home / ".local" / "share", home / "B");
    fs::create_directory_symlink(home / ".config" / "autostart", home / "Start");
    fs::create_directory_symlink(home / "D", home / "C");
    fs::create_directory_symlink(home / "Docs", home / "D");
    fs::create_directory_symlink(disk / "Documents", downloads / "Documents");
    fs::create_directory_symlink(disk / ".vault", downloads / "Vault");
    fs::create_directory_symlink(home / ".config", downloads / "Dot");
    // links whose targets do not exist yet: they are judged where the folder will be made
    fs::create_directory_symlink(home / ".config" / "later", home / "Auto");
    fs::create_directory_symlink(home / ".nothere", home / "Dangling");
    fs::create_directory_symlink("F", home / "E");
    fs::create_directory_symlink(".local/nothere", home / "F");
    // Docs exists, so ".." climbs from it to the home folder and the target becomes the hidden
    // .cache/none. Judging only the first part of the target would miss that.
    fs::create_directory_symlink("Docs/../.cache/none", home / "Climb");
    // Nope does not exist, so its ".." can only cancel it. What remains is Dotfiles/autostart, and
    // Dotfiles is itself a link, so the target is .config/autostart.
    fs::create_directory_symlink("Nope/../Dotfiles/autostart", home / "Back");
    fs::create_directory_symlink(home / "NotYet", home / "Later");
    fs::create_directory_symlink(disk / "notyet", home / "Elsewhere");
    fs::create_directory_symlink(disk / ".notyet", downloads / "VaultLater");
    // The two links point at each other and so never reach a folder.
    fs::create_directory_symlink(home / "Loop2", home / "Loop1");
    fs::create_directory_symlink("Loop1", home / "Loop2");
    // a second home whose download folder is itself a link to another disk
    const fs::path linkedHome = test::makeTempDir("linked-home");
    fs::create_directory_symlink(disk / "dl", linkedHome / "Downloads");
    // a third whose chosen download folder lies below a hidden one
    const fs::path hiddenHome = test::makeTempDir("hidden-home");
    fs::create_directories(hiddenHome / ".local" / "dl" / "music");
    // The target has the hidden .local in its path but lies inside the chosen download folder, and
    // only hidden parts below that folder count.
    fs::create_directory_symlink(hiddenHome / ".local" / "dl" / "music", hiddenHome / "Music");

    const std::string hidden = "baseDestinationDirectory must not be or lie inside a hidden folder";
    struct Case {
        fs::path home;
        fs::path downloads;
        fs::path given;
        // When true, the folder must come back exactly as given; when false, the refusal must
        // carry the hidden-folder text.
        bool accepted;
    };
    // The refused rows have visible names, apart from the one spelled with .config, and end in a
    // hidden folder of the home. For example, A leads to B, B to .local/share, so A/applications
    // means .local/share/applications. The accepted rows show the limits of the rule: a hidden
    // folder on another disk is allowed, and a target that does not exist is judged like one that
    // does.
    const Case cases[] = {
        // refused where the user's own links lead into a hidden folder of the home
        {home, downloads, home / "Dotfiles" / "autostart", false},
        {home, downloads, home / "Dotfiles", false},
        {home, downloads, home / "RelDot" / "autostart", false},
        {home, downloads, home / "A" / "applications", false},           // a chain ending below ~/.local
        {home, downloads, home / "Start", false},                        // a link to below a hidden folder
        {home, downloads, home / "Dotfiles" / "new" / "deeper", false},  // not made yet
        {home, downloads, downloads / "Dot" / "autostart", false},
        // ...even where the link's target does not exist yet
        {home, downloads, home / "Auto", false},
        {home, downloads, home / "Auto" / "sub", false},
        {home, downloads, home / "Dangling" / "x", false},
        {home, downloads, home / "E" / "x", false},  // a relative chain ending dangling below ~/.local
        {home, downloads, home / "Climb", false},    // ".." in a target climbs from the real folder
        {home, downloads, home / "Back", false},     // ...and back out of one not made yet, into a link
        // neighbours that do not change
        {home, downloads, downloads / "Documents" / "x", true},  // own link to another disk
        {home, downloads, downloads / "Vault", true},            // ...even to a hidden folder there
        {home, downloads, home / "C" / "x", true},               // a chain to a visible folder
        {home, downloads, home / "C" / "new" / "deeper", true},  // not made yet below a link
        {home, downloads, home / "Fresh" / "new", true},         // not made yet, no link
        {home, downloads, home / "Later" / "x", true},           // a dangling link to a visible folder
        {home, downloads, home / "Elsewhere" / "x", true},       // ...to another disk
        {home, downloads, downloads / "VaultLater", true},       // ...to a hidden folder there
        {home, downloads, home / ".config" / "x", false},        // hidden as spelled
        {linkedHome, linkedHome / "Downloads", linkedHome / "Downloads" / "sub", true},
        {hiddenHome, hiddenHome / ".local" / "dl", hiddenHome / "Music", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.string());
        const BridgeDestinationCheck check = checkBridgeDestination(c.given.string(), c.home, c.downloads);
        if (c.accepted) {
            EXPECT_EQ(check.folder, c.given.string()) << check.error;
        } else {
            EXPECT_FALSE(check.folder);
            // The text is compared as well, so a folder refused merely for lying outside the roots
            // would not pass for this rule.
            EXPECT_EQ(check.error, hidden);
        }
    }
    // Links that lead round in a loop lead nowhere that could be judged.
    const BridgeDestinationCheck loop = checkBridgeDestination((home / "Loop1" / "x").string(), home, downloads);
    // A loop ends in a refusal and not in an endless walk. It gets the outside text, because no
    // hidden folder was found either.
    EXPECT_FALSE(loop.folder);
    EXPECT_EQ(loop.error, "baseDestinationDirectory must be a folder inside your home folder or the download folder");
}

// --- POST /api/v1/enqueue-batch -----------------------------------------------------------

TEST(WriteRoutesBatch, SkipsItemsWithoutLinksAndNumbersByPosition) {
    // Three items are sent and the middle one has an empty link. It is skipped, yet it keeps its
    // place in the numbering.
    Harness h;
    const WriteReply reply =
        h.post("/api/v1/enqueue-batch", json{{"playlistTitle", "  Road Trip "},
                                             {"items", json::array({{{"url", "https://www.youtube.com/watch?v=a1"}},
                                                                    {{"title", "no link"}, {"url", ""}},
                                                                    {{"url", "https://www.youtube.com/watch?v=a3"}}})},
                                             {"referer", "https://www.youtube.com/playlist?list=PL1"},
                                             {"origin", "https://ignored.example"},
                                             {"userAgent", "Agent/2"}});
    ASSERT_EQ(reply.status, "200 OK") << reply.body.dump();
    EXPECT_EQ(reply.body["ok"], true);
    EXPECT_EQ(reply.body["count"], 2);
    EXPECT_EQ(reply.body["playlistTitle"], "Road Trip");
    const std::vector<DownloadTaskRecord> tasks = h.coordinator->currentTasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(reply.body["subfolder"], tasks[0].resolvedSubfolder.value_or("<none>"));
    EXPECT_NE(reply.body["subfolder"], "");
    std::vector<std::string> names;
    for (const DownloadTaskRecord& task : tasks) {
        names.push_back(task.fileName);
        ASSERT_TRUE(task.mediaOptions);
        // A batch without a quality uses p1080, whereas a single enqueue without one uses best.
        EXPECT_EQ(task.mediaOptions->quality, MediaQualityPreset::p1080);
        EXPECT_TRUE(task.mediaOptions->downloadSubtitles);
        EXPECT_EQ(task.mediaOptions->subtitleLanguages, "tr,en");
        EXPECT_EQ(task.mediaOptions->cookieBrowser, CookieBrowserSource::firefox);
        // Of the three headers sent, the origin is left out here, although a single enqueue passes
        // it on.
        EXPECT_EQ(task.customHeaders,
                  (std::map<std::string, std::string>{{"Referer", "https://www.youtube.com/playlist?list=PL1"},
                                                      {"User-Agent", "Agent/2"}}));
    }
    // Sorted so that the check does not depend on the order in which the coordinator lists its
    // tasks.
    std::sort(names.begin(), names.end());
    // Items without a title are named by their position, with two digits in the prefix. The third
    // keeps number 3 even though only two were added.
    EXPECT_EQ(names, (std::vector<std::string>{"01 - Video 1.mp4", "03 - Video 3.mp4"}));
    std::lock_guard lock(h.mutex);
    // The hook runs once for the batch, whatever the number of tasks.
    ASSERT_EQ(h.enqueued.size(), 1u);
}

TEST(WriteRoutesBatch, TitlesIndicesAndEmptyBatches) {
    Harness h;
    // No playlist title is sent, so the reply falls back to "Playlist". With the number prefix
    // off, index 7 leaves no mark on the name, and the audio quality decides the ending:
    // Intro.mp3.
    const WriteReply noTitle = h.post(
        "/api/v1/enqueue-batch",
        json{
            {"items", json::array({{{"url", "https://www.youtube.com/watch?v=b1"}, {"title", "Intro"}, {"index", 7}}})},
            {"mediaQuality", "audioMP3"},
            {"numberedFilenamePrefix", false}});
    ASSERT_EQ(noTitle.status, "200 OK") << noTitle.body.dump();
    EXPECT_EQ(noTitle.body["playlistTitle"], "Playlist");
    EXPECT_EQ(h.coordinator->currentTasks().at(0).fileName, "Intro.mp3");

    // A title of blanks is not the same as none: it is trimmed to an empty text and gets no
    // fallback. Neither item has a usable link, and the answer is still 200 with a count of 0.
    // saved is true because there was nothing to write.
    const WriteReply blank =
        h.post("/api/v1/enqueue-batch",
               json{{"playlistTitle", "   "}, {"items", json::array({{{"url", 5}}, {{"title", "x"}}})}});
    ASSERT_EQ(blank.status, "200 OK") << blank.body.dump();
    EXPECT_EQ(blank.body,
              (json{{"ok", true}, {"count", 0}, {"playlistTitle", ""}, {"subfolder", ""}, {"saved", true}}));
    EXPECT_EQ(h.coordinator->currentTasks().size(), 1u);
    std::lock_guard lock(h.mutex);
    // The one entry is from the first batch.
    EXPECT_EQ(h.enqueued.size(), 1u) << "an empty batch tells nobody";
}

TEST(WriteRoutesBatch, RefusalsAndInvalidLinksAddNothing) {
    Harness h;
    // A good item is placed beside a bad one in several rows, to show that it does not rescue the
    // request.
    const std::string valid = R"({"url": "https://www.youtube.com/watch?v=c1"})";
    // items must be an array that is not empty and holds objects only: a plain link or a number
    // among them refuses the whole request. An index of 1e40 is refused as well and is not pulled
    // into range, unlike the segment count of a single enqueue.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "Missing playlist items"},
        {"[]", "Missing playlist items"},
        {R"({"items": []})", "Missing playlist items"},
        {R"({"items": ["https://www.youtube.com/watch?v=c1"]})", "Missing playlist items"},
        {R"({"items": [)" + valid + R"(, 5]})", "Missing playlist items"},
        {R"({"items": {"url": "https://www.youtube.com/watch?v=c1"}})", "Missing playlist items"},
        {R"({"items": [)" + valid + R"(], "referer": "https://a.example/\r\n"})", "Invalid header value"},
        {R"({"items": [{"url": "https://www.youtube.com/watch?v=c1", "index": 1e40}]})", "index is out of range"},
    };
    for (const auto& [body, error] : cases) {
        const WriteReply reply = h.post("/api/v1/enqueue-batch", body);
        EXPECT_EQ(reply.status, "400 Bad Request") << body;
        EXPECT_EQ(reply.body, errorBody(error)) << body;
    }
    // One bad link refuses the whole batch.
    const WriteReply mixed =
        h.post("/api/v1/enqueue-batch", R"({"items": [)" + valid + R"(, {"url": "ftp://example.com/x"}]})");
    EXPECT_EQ(mixed.status, "400 Bad Request");
    EXPECT_FALSE(mixed.body["error"].get<std::string>().empty());
    EXPECT_TRUE(h.coordinator->currentTasks().empty());
    std::lock_guard lock(h.mutex);
    EXPECT_TRUE(h.enqueued.empty());
}

// --- POST /api/v1/bulk-grab ---------------------------------------------------------------

TEST(WriteRoutesBulkGrab, KeepsDistinctWebLinksOfTheFirst500) {
    Harness h;
    // Five entries give two links: the first three are the same once trimmed, and the ftp one is
    // dropped.
    const WriteReply reply =
        h.post("/api/v1/bulk-grab", json{{"urls",
                                          {"https://a.example/x", "https://a.example/x", "  https://a.example/x ",
                                           "ftp://a.example/y", "http://b.example/z"}}});
    ASSERT_EQ(reply.status, "200 OK");
    EXPECT_EQ(reply.body, (json{{"ok", true}, {"count", 2}, {"saved", true}}));

    json many = json::array();
    for (int i = 0; i < 600; ++i) many.push_back("https://c.example/" + std::to_string(i));
    // Of 600 distinct links the first 500 are taken, and the count says so instead of refusing the
    // request.
    EXPECT_EQ(h.post("/api/v1/bulk-grab", json{{"urls", many}}).body["count"], 500);

    // The cut comes before the filter. The only valid link is number 501, so it is never looked at
    // and the request counts as having none.
    json lateValid = json::array();
    for (int i = 0; i < 500; ++i) lateValid.push_back("mailto:x" + std::to_string(i) + "@example.com");
    lateValid.push_back("https://d.example/");
    const WriteReply late = h.post("/api/v1/bulk-grab", json{{"urls", lateValid}});
    EXPECT_EQ(late.status, "400 Bad Request");
    EXPECT_EQ(late.body, errorBody("No valid HTTP/HTTPS URLs"));

    // urls must be an array of texts. One number in it refuses the whole list, even beside a valid
    // link.
    for (const std::string body : {"", "[]", R"({"urls": "https://a.example/"})",
                                   R"({"urls": ["https://a.example/", 1]})", R"({"links": []})"}) {
        const WriteReply refused = h.post("/api/v1/bulk-grab", body);
        EXPECT_EQ(refused.status, "400 Bad Request") << body;
        EXPECT_EQ(refused.body, errorBody("Missing urls array")) << body;
    }
    // An empty array is a proper list without a usable link, so it gets the other error text.
    EXPECT_EQ(h.post("/api/v1/bulk-grab", std::string(R"({"urls": []})")).body, errorBody("No valid HTTP/HTTPS URLs"));

    std::lock_guard lock(h.mutex);
    // Only the two accepted requests reached the receiver; the refused ones never got that far.
    ASSERT_EQ(h.grabbed.size(), 2u);
    EXPECT_EQ(h.grabbed[0], (std::vector<std::string>{"https://a.example/x", "http://b.example/z"}));
    ASSERT_EQ(h.grabbed[1].size(), 500u);
    // The last link handed on is number 499, counted from 0, so the first 500 were kept in their
    // order.
    EXPECT_EQ(h.grabbed[1].back(), "https://c.example/499");
    EXPECT_TRUE(h.coordinator->currentTasks().empty()) << "bulk grab queues nothing";
}

// A bulk grab is answered when the receiver has kept its links (queued and saved, or held on disk
// for a sheet), never before, and says whether they were kept as an enqueue does.
TEST(WriteRoutesBulkGrab, IsAnsweredOnceTheLinksAreKeptAndSaysWhetherTheyWere) {
    const std::string warning =
        "Fetchwell cannot write its state folder, so this download is not saved to disk: it runs, but is lost if "
        "Fetchwell ends before the folder takes writes again";
    const std::string inSheetWarning =
        "Fetchwell cannot write its state folder, so these links are not saved to disk: they wait in the Bulk URL "
        "Link Grabber sheet and are kept in memory only until the state folder takes writes again";
    const json body{{"urls", {"https://a.example/1", "https://a.example/2"}}};
    struct Case {
        const char* name;
        // Lists the links that could not be saved. An empty list means that all were kept, which
        // differs from having no value here.
        std::optional<std::vector<std::string>> unsaved;  // none: the receiver drops its call
        std::string status;
        json reply;
        bool inSheet = false;           // the receiver shows them in a sheet rather than queueing them
        bool keptForNextStart = false;  // a quit cut their queuing short and kept the rest
    };
    // One unsaved link is enough to make saved false for the whole answer, while count stays at 2.
    // The warning depends on where the links wait: queued downloads run from memory, those in a
    // sheet are only held there.
    const std::vector<Case> cases = {
        {"all kept", std::vector<std::string>{}, "200 OK", json{{"ok", true}, {"count", 2}, {"saved", true}}},
        {"one not kept", std::vector<std::string>{"https://a.example/2"}, "200 OK",
         json{{"ok", true}, {"count", 2}, {"saved", false}, {"warning", warning}}},
        {"all kept in a sheet", std::vector<std::string>{}, "200 OK", json{{"ok", true}, {"count", 2}, {"saved", true}},
         true},
        {"not kept, waiting in a sheet", std::vector<std::string>{"https://a.example/1", "https://a.example/2"},
         "200 OK", json{{"ok", true}, {"count", 2}, {"saved", false}, {"warning", inSheetWarning}}, true},
        {"the receiver is gone", std::nullopt, "500 Internal Server Error", json{{"error", "Internal error"}}},
        // Not a failure, which a client takes as "send them again": they would be queued twice.
        {"a quit kept them for the next start", std::nullopt, "202 Accepted",
         json{{"ok", true},
              {"count", 2},
              {"saved", true},
              {"warning",
               "Fetchwell is quitting: these links are kept and queued when it starts again, so do not "
               "send them again"}},
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        BridgeBulkGrabSettled held;
        // Takes the callback out of the hook and keeps it, so the test decides when and how the
        // grab is settled. A new harness for each row means that no earlier callback is still
        // waiting.
        h.settleGrab = [&held](const std::vector<std::string>&, BridgeBulkGrabSettled settled) {
            held = std::move(settled);
        };
        std::string wire;
        int deliveries = 0;
        // post() cannot be used here, as it expects the answer before handle returns.
        h.router.handle(BridgeRequest{"POST", "/api/v1/bulk-grab", body.dump(), std::nullopt},
                        BridgeResponder::make(std::nullopt, [&](std::string bytes) {
                            wire = std::move(bytes);
                            ++deliveries;
                        }));
        ASSERT_TRUE(held);
        EXPECT_EQ(deliveries, 0) << "answered before the links were kept";
        if (c.keptForNextStart) {
            // The mark is set before the callback is let go, since a callback dropped without one
            // is answered as an internal error, as in the branch at the end. The count is read
            // after both steps, so only a single answer in total is pinned.
            held.keptForNextStart();
            held = nullptr;
        } else if (c.unsaved) {
            held(*c.unsaved, c.inSheet);
        } else {
            // Letting go of the last copy without a call still answers the client, with a 500, so
            // the connection is not left waiting for a receiver that is gone.
            held = nullptr;
        }
        ASSERT_EQ(deliveries, 1);
        const WriteReply reply = parseResponse(wire);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.reply);
    }

    // With nobody to take them, none is kept.
    BridgeRouter bare;
    test::CoordinatorHarness coordinatorOnly({.folderPrefix = "bulk-bare"});
    registerWriteRoutes(bare, *coordinatorOnly.coordinator);
    std::string wire;
    bare.handle(BridgeRequest{"POST", "/api/v1/bulk-grab", body.dump(), std::nullopt},
                BridgeResponder::make(std::nullopt, [&](std::string bytes) { wire = std::move(bytes); }));
    EXPECT_EQ(parseResponse(wire).body, (json{{"ok", true}, {"count", 2}, {"saved", false}, {"warning", warning}}));
}

// --- POST /api/v1/pause, /api/v1/resume -----------------------------------------------------

TEST(WriteRoutesPauseResume, ActOnTheTaskByIdInEitherCase) {
    Harness h;
    // Added through the coordinator directly, so this test does not depend on the enqueue route.
    const DownloadTaskRecord task = h.coordinator->enqueue({.urlString = "https://files.example.com/a.zip"}).record();
    const std::string lower = zanth::text::lowercased(task.id.uuidString());

    EXPECT_EQ(h.post("/api/v1/pause", json{{"id", lower}}).body, (json{{"ok", true}}));
    EXPECT_EQ(h.coordinator->task(task.id)->status, DownloadStatus::paused);
    EXPECT_EQ(h.post("/api/v1/resume", json{{"id", task.id.uuidString()}}).body, (json{{"ok", true}}));
    // Resuming puts the task back in the queue. It does not start, because the harness allows no
    // downloads at a time.
    EXPECT_EQ(h.coordinator->task(task.id)->status, DownloadStatus::queued);

    // A well-formed id that no task has is not an error: the answer is 200 and the existing task
    // keeps its status.
    const WriteReply unknown = h.post("/api/v1/pause", json{{"id", zanth::ZanthUUID::random().uuidString()}});
    EXPECT_EQ(unknown.status, "200 OK");
    EXPECT_EQ(h.coordinator->task(task.id)->status, DownloadStatus::queued);

    // Here the id is not trimmed, unlike the texts of an enqueue: one blank on either side makes
    // it invalid. A number, another key or a body that is no object gets the same answer.
    for (const std::string path : {"/api/v1/pause", "/api/v1/resume"}) {
        for (const std::string& body :
             {std::string(), std::string("[]"), json{{"id", 5}}.dump(), json{{"id", " " + lower}}.dump(),
              json{{"id", lower + " "}}.dump(), json{{"id", "not-a-uuid"}}.dump(), json{{"taskId", lower}}.dump()}) {
            const WriteReply refused = h.post(path, body);
            EXPECT_EQ(refused.status, "400 Bad Request") << path << " " << body;
            EXPECT_EQ(refused.body, errorBody("Invalid task id")) << path << " " << body;
        }
    }
    // Had one of the refused pause requests acted on the task, it would no longer be queued unless
    // a later resume hid it.
    EXPECT_EQ(h.coordinator->task(task.id)->status, DownloadStatus::queued);
}

// --- Over a real socket -------------------------------------------------------------------

struct WriteCurlReply {
    // Remains 0 if no answer came, for instance when the time limit ran out.
    long code = 0;
    std::string body;
};

std::size_t writeCollect(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    // Any other number would make libcurl treat the write as failed and end the transfer.
    return size * count;
}

// Setting the body fields makes libcurl send a POST, so no method is named. The text and the
// header list are not copied and have to outlive the transfer.
WriteCurlReply curlPost(std::uint16_t port, const std::string& path, const std::string& body) {
    WriteCurlReply reply;
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    // Given explicitly, so the body is sent in full and not only up to a first NUL.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeCollect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.code);
    // Freed only after the transfer, which still reads the list.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

// Repeats a few of the earlier cases over a socket to show that status, body and effect on the
// coordinator are the same there. The server is declared after the harness and so goes away before
// the router it calls.
TEST(WriteRoutesOverHTTP, CurlEnqueuesPausesAndIsRefused) {
    Harness h;
    BrowserExtensionBridgeServer server(h.router.handler());
    const std::uint16_t port = server.start(0);

    const WriteCurlReply added = curlPost(
        port, "/api/v1/enqueue", R"({"url":"https://files.example.com/report.pdf","fileName":"Q3 report.pdf"})");
    ASSERT_EQ(added.code, 200) << added.body;
    const json body = json::parse(added.body);
    EXPECT_EQ(body["ok"], true);
    EXPECT_EQ(body["fileName"], "Q3 report.pdf");
    EXPECT_EQ(body["sourceKind"], "directHTTP");
    const auto id = zanth::ZanthUUID::parse(body["id"].get<std::string>());
    // Checks the parsed id before reading it, and then that the reply names a task that really
    // exists.
    ASSERT_TRUE(id && h.coordinator->task(*id));

    const WriteCurlReply paused = curlPost(port, "/api/v1/pause", json{{"id", id->uuidString()}}.dump());
    EXPECT_EQ(paused.code, 200);
    EXPECT_EQ(json::parse(paused.body), (json{{"ok", true}}));
    EXPECT_EQ(h.coordinator->task(*id)->status, DownloadStatus::paused);

    const WriteCurlReply escaped =
        curlPost(port, "/api/v1/enqueue",
                 json{{"url", "https://files.example.com/a.zip"}, {"baseDestinationDirectory", "/etc/cron.d"}}.dump());
    EXPECT_EQ(escaped.code, 400);
    EXPECT_EQ(json::parse(escaped.body)["error"],
              "baseDestinationDirectory must be a folder inside your home folder or the download folder");
    // Links that run past the body limit are cut with it: what arrives is no whole JSON object,
    // so none of them is taken as if it were the whole list.
    json longList = json::array();
    // Each entry takes 34 to 37 bytes with its quotes and comma, so 8,000 of them make roughly
    // 295,000 bytes. The check below confirms that this is more than the limit, and fails if the
    // limit is ever raised past it.
    for (int i = 0; i < 8'000; ++i) longList.push_back("https://long.example/file-" + std::to_string(i) + ".bin");
    const std::string longBody = json{{"urls", longList}}.dump();
    ASSERT_GT(longBody.size(), BridgeRequestParser::maxBodyBytes);
    const WriteCurlReply cut = curlPost(port, "/api/v1/bulk-grab", longBody);
    EXPECT_EQ(cut.code, 400) << cut.body;
    // The text is the one for a body without a urls array, because a body cut in the middle does
    // not parse as an object.
    EXPECT_EQ(json::parse(cut.body), errorBody("Missing urls array"));
    {
        // Held only for this check. The next request makes the hook take the same mutex, so
        // keeping it would block the answer until the client gives up.
        std::lock_guard lock(h.mutex);
        EXPECT_TRUE(h.grabbed.empty());
    }
    // A short grab on the same server shows that it still serves after the oversized one.
    const WriteCurlReply grabbed = curlPost(port, "/api/v1/bulk-grab", R"({"urls":["https://a.example/1"]})");
    EXPECT_EQ(grabbed.code, 200);
    // The single task is the report from the start; the grab handed its link to the hook and
    // queued nothing.
    EXPECT_EQ(h.coordinator->currentTasks().size(), 1u);
    server.stop();
}

}  // namespace
}  // namespace fetchwell
