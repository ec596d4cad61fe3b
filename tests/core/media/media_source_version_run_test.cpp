// A media-tool download whose file is re-published while it runs, first or resumed: the tool asks
// for the rest of a file with no condition, so the adapter shows the file one version from before
// the tool's first request for its bytes to after the tool is done, or fetches it again. Each
// re-publish is timed to a request by counting the server's answers, never by waiting.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/media/MediaAdapterService.h"
#include "core/media/MediaSourceVersion.h"
#include "core/model/DownloadError.h"
#include "kit/platform/JsonSupport.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;

const fs::path kVersionRunTool = "/usr/bin/yt-dlp";

std::string versionRunBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
    return bytes;
}

// A stand-in for the tool that fetches as it does: the link named, then the wait it is given
// before it asks for bytes, then the rest of the file's ".part" asked for with no condition. As
// the tool does, it fetches nothing once that wait has failed (ended by a stop of the run).
fs::path rangeContinuingTool() {
    const fs::path dir = test::makeTempDir("continuing-tool");
    return test::writeScript(dir / "yt-dlp",
                             "[ \"$1\" = '--help' ] && exit 0\n"
                             "out=''; prev=''; url=''; gate=''; simulate=0\n"
                             "for a in \"$@\"; do\n"
                             "  if [ \"$prev\" = '-P' ]; then case \"$a\" in temp:*) ;; *) out=\"$a\" ;; esac; fi\n"
                             "  if [ \"$prev\" = '--exec' ]; then gate=\"${a#before_dl:}\"; fi\n"
                             "  [ \"$a\" = '--simulate' ] && simulate=1\n"
                             "  prev=\"$a\"; url=\"$a\"\n"
                             "done\n"
                             "echo \"FETCHWELL_SOURCE:\\\"$url\\\"\"\n"
                             "[ $simulate = 1 ] && exit 0\n"
                             "file=\"$out/v [v].mp4\"\n"
                             "if [ -n \"$gate\" ]; then sh -c \"${gate%\\{\\}}\" || "
                             "{ echo 'ERROR: the command before the download failed' >&2; exit 1; }; fi\n"
                             "echo \"recorded: $(cat \"$out/.fetchwell.source.json\" 2>/dev/null)\"\n"
                             "/usr/bin/curl -s -f -C - -o \"$file.part\" \"$url\" || "
                             "{ echo 'ERROR: the fetch failed' >&2; exit 1; }\n"
                             "mv \"$file.part\" \"$file\"\n"
                             "echo \"FETCHWELL_FILE:$file\"\n");
}

struct VersionRunLog {
    std::mutex lock;
    std::vector<std::string> lines;
    void attach(MediaDownloadRequest& request) {
        request.onLogLine = [this](const std::string& line) {
            std::lock_guard guard(lock);
            lines.push_back(line);
        };
    }
    std::string text() {
        std::lock_guard guard(lock);
        std::string all;
        for (const auto& line : lines) all += line + "\n";
        return all;
    }
};

struct Validators {
    const char* name;
    std::optional<std::string> first, second;  // entity tags
    std::optional<std::string> firstDate, secondDate;
};

const Validators kVersionRunServers[] = {
    {"a strong tag", "\"v1\"", "\"v2\"", std::nullopt, std::nullopt},
    {"a weak tag", "W/\"v1\"", "W/\"v2\"", std::nullopt, std::nullopt},
    {"a date only", std::nullopt, std::nullopt, "Mon, 01 Jan 2024 00:00:00 GMT", "Tue, 02 Jan 2024 00:00:00 GMT"},
    {"no validators", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
};

MediaDownloadRequest versionRunRequest(const std::string& link, const fs::path& folder) {
    MediaDownloadRequest request;
    request.url = link;
    request.outputDirectory = folder;
    request.options.downloadSubtitles = false;
    request.options.embedThumbnail = false;
    request.options.embedMetadataAndChapters = false;
    request.workFolderName = MediaAdapterService::workFolderNameFor("00000000-0000-4000-8000-000000000777");
    return request;
}

// What a stopped run left: the first third of the first version and the version it came from.
void leaveStoppedRun(const fs::path& work, const std::string& bytes, const Validators& server) {
    fs::create_directories(work);
    fs::permissions(work, fs::perms::owner_all);
    test::writeFile(work / "v [v].mp4.part", bytes.substr(0, bytes.size() / 3));
    MediaSourceVersion first;
    first.files.push_back(MediaSourceFile{server.first, server.firstDate, static_cast<std::int64_t>(bytes.size())});
    test::writeFile(work / MediaSourceVersion::fileName, zanth::json::dump(first.toJson()));
}

// A pause that records how long each wait would be and returns at once.
struct RecordedPauses {
    std::mutex lock;
    std::vector<long long> millis;
    void attach(MediaAdapterService& adapter) {
        adapter.pause = [this](std::chrono::milliseconds wait, std::stop_token stop) {
            if (stop.stop_requested()) throw DownloadError::cancelled();
            std::lock_guard guard(lock);
            millis.push_back(wait.count());
        };
    }
    void reset() {
        std::lock_guard guard(lock);
        millis.clear();
    }
    std::vector<long long> taken() {
        std::lock_guard guard(lock);
        return millis;
    }
};

// The server's answers to a path in order: "q" a question about the version (the first byte
// only), "t" the tool's request for the bytes, each with its status (0: no answer).
std::string versionRunAnswers(const test::TestHttpServer& server, const std::string& path) {
    std::string shown;
    for (const test::HttpLogEntry& entry : server.requestsFor(path)) {
        if (!shown.empty()) shown += ' ';
        shown += entry.request.header("Range") == std::optional<std::string>("bytes=0-0") ? "q" : "t";
        shown += std::to_string(entry.status);
    }
    return shown;
}

// Whatever request the re-publish follows (none, the check before the tool's request, the tool's
// own request, the check after it), first run or resumed, with strong, weak, date or no
// validators, the placed file is one version whole.
TEST(MediaSourceVersionRun, ARePublishAtAnyRequestEndsInOneWholeVersion) {
    if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "curl is not installed";
    const std::string firstBytes = versionRunBytes(300'000, 31);
    const std::string secondBytes = versionRunBytes(300'000, 32);
    const fs::path tool = rangeContinuingTool();
    const MediaAdapterService adapter([tool] { return std::optional<fs::path>(tool); },
                                      [] { return std::optional<fs::path>(); },
                                      [] { return std::optional<JSRuntimeInfo>(); });
    test::TestHttpServer server;
    for (const Validators& validators : kVersionRunServers) {
        for (const bool resumed : {false, true}) {
            for (int after = 0; after <= 3; ++after) {
                SCOPED_TRACE(std::string(validators.name) + (resumed ? ", resumed" : ", first run") +
                             ", re-published after request " + std::to_string(after));
                test::ServedFile first{firstBytes, "video/mp4"};
                first.etag = validators.first;
                first.lastModified = validators.firstDate;
                test::ServedFile second{secondBytes, "video/mp4"};
                second.etag = validators.second;
                second.lastModified = validators.secondDate;
                const std::string path = "/v" + std::to_string(after) + (resumed ? "r" : "f") + ".mp4";
                server.addFile(path, first);
                server.changeFileAfter(path, after, second);
                const fs::path folder = test::makeTempDir("version-run");
                auto request = versionRunRequest(server.url(path), folder);
                VersionRunLog log;
                log.attach(request);
                if (resumed) leaveStoppedRun(folder / *request.workFolderName, firstBytes, validators);

                const auto result = adapter.downloadMedia(request);
                SCOPED_TRACE(log.text());
                const std::string placed = test::readFile(result.finalFileURL);
                EXPECT_TRUE(placed == firstBytes || placed == secondBytes) << "the placed file mixes two versions";
                // Resumed and re-published between the check and the tool's request: the case.
                if (resumed && after == 1 && validators.first && !validators.first->starts_with("W/")) {
                    EXPECT_NE(log.text().find("changed on the server during the download"), std::string::npos);
                    EXPECT_EQ(placed, secondBytes);
                }
            }
        }
    }
}

// A file that changes at every request is given up on, saying so; a server that cannot be asked
// once the tool is done fails the run saying so, never completes it unproven.
TEST(MediaSourceVersionRun, AFileThatKeepsChangingOrCannotBeAskedAfterwardsFailsSayingSo) {
    if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "curl is not installed";
    const fs::path tool = rangeContinuingTool();
    MediaAdapterService adapter([tool] { return std::optional<fs::path>(tool); },
                                [] { return std::optional<fs::path>(); },
                                [] { return std::optional<JSRuntimeInfo>(); });
    RecordedPauses pauses;
    pauses.attach(adapter);
    test::TestHttpServer server;
    std::mutex lock;
    int answered = 0;
    server.setHandler("/changing.mp4", [&](const test::HttpRequest&) {
        std::lock_guard guard(lock);
        auto response =
            test::HttpResponse::text(200, versionRunBytes(50'000, static_cast<std::uint32_t>(++answered)), "video/mp4");
        response.headers.emplace_back("ETag", "\"v" + std::to_string(answered) + "\"");
        return response;
    });
    const fs::path folder = test::makeTempDir("version-run");
    try {
        (void)adapter.downloadMedia(versionRunRequest(server.url("/changing.mp4"), folder));
        ADD_FAILURE() << "a file that keeps changing completed";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.responseFault(), DownloadError::ResponseFault::fileKeepsChanging);
        EXPECT_STREQ(e.what(), "The file keeps changing on the server.");
    }
    EXPECT_FALSE(fs::exists(folder / MediaAdapterService::workFolderNameFor("00000000-0000-4000-8000-000000000777")));

    test::ServedFile file{versionRunBytes(50'000, 7), "video/mp4"};
    file.etag = "\"v1\"";
    server.addFile("/gone.mp4", file);
    // The check before the tool and the tool's request are answered; the check after it is not.
    server.addFault("/gone.mp4", test::HttpFault{.extraHeaders = {{"X-Answered", "1"}}, .times = 2});
    server.addFault("/gone.mp4", test::HttpFault{.status = 503, .times = 0});
    try {
        (void)adapter.downloadMedia(versionRunRequest(server.url("/gone.mp4"), folder));
        ADD_FAILURE() << "a run the server could not be asked about completed";
    } catch (const DownloadError& e) {
        EXPECT_NE(e.text().find("could not be asked whether the file changed during the download"), std::string::npos)
            << e.text();
        EXPECT_NE(e.text().find("503"), std::string::npos) << e.text();
    }
    // Asked again four times, as long as the server asks no other wait.
    EXPECT_EQ(pauses.taken(), (std::vector<long long>{2000, 4000, 6000, 8000}));
}

// A question about the version answered 429 or 503, or not at all, is asked again after the wait
// the server asks for (1 to 15 s) or the usual backoff, before and after the tool and before a
// resume; one that stays unanswered ends the run before the tool asks for a byte, saying so.
TEST(MediaSourceVersionRun, AnUnansweredVersionQuestionIsAskedAgainThenFailsTheRunSayingSo) {
    if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "curl is not installed";
    const std::string bytes = versionRunBytes(120'000, 51);
    const fs::path tool = rangeContinuingTool();
    MediaAdapterService adapter([tool] { return std::optional<fs::path>(tool); },
                                [] { return std::optional<fs::path>(); },
                                [] { return std::optional<JSRuntimeInfo>(); });
    RecordedPauses pauses;
    pauses.attach(adapter);
    adapter.ownerStateFolder = "/owner/state";
    const test::HttpFault passed{.extraHeaders = {{"X-Answered", "1"}}, .times = 1};
    const test::HttpFault unavailable{.status = 503};
    struct Case {
        const char* name;
        bool validators;
        bool resumed;
        std::vector<test::HttpFault> faults;
        const char* answers;  // empty: the run fails saying the server could not be asked
        std::vector<long long> pauses;
    };
    const Case cases[] = {
        {"a 503 before the tool, then an answer", true, false, {unavailable}, "q503 q206 t200 q206", {2000}},
        {"no validators, a 503 before the tool", false, false, {unavailable}, "q503 q206 t200 q206", {2000}},
        {"a 503 after the tool, then an answer",
         true,
         false,
         {passed, passed, unavailable},
         "q206 t200 q503 q206",
         {2000}},
        {"429 asking for 3 s, then for 120 s",
         true,
         false,
         {{.status = 429, .retryAfter = "3"}, {.status = 429, .retryAfter = "120"}},
         "q429 q429 q206 t200 q206",
         {3000, 15000}},
        {"a connection reset before the tool",
         true,
         false,
         {{.shape = {.resetInsteadOfAnswer = true}}},
         "q0 q206 t200 q206",
         {250}},
        {"resumed, a 503 to the check before the resume", true, true, {unavailable}, "q503 q206 t206 q206", {2000}},
        {"a 503 before the tool every time", true, false, {{.status = 503, .times = 0}}, "", {2000, 4000, 6000, 8000}},
    };
    test::TestHttpServer server;
    int served = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ServedFile file{bytes, "video/mp4"};
        if (c.validators) file.etag = "\"v1\"";
        const std::string path = "/asked" + std::to_string(++served) + ".mp4";
        server.addFile(path, file);
        for (const test::HttpFault& fault : c.faults) server.addFault(path, fault);
        const fs::path folder = test::makeTempDir("version-asked");
        auto request = versionRunRequest(server.url(path), folder);
        VersionRunLog log;
        log.attach(request);
        if (c.resumed) leaveStoppedRun(folder / *request.workFolderName, bytes, kVersionRunServers[0]);
        pauses.reset();
        try {
            const auto result = adapter.downloadMedia(request);
            EXPECT_NE(*c.answers, '\0') << "a run the server could not be asked about completed";
            EXPECT_EQ(test::readFile(result.finalFileURL), bytes);
            EXPECT_EQ(versionRunAnswers(server, path), c.answers) << log.text();
            if (c.resumed) {
                EXPECT_NE(log.text().find("resuming it"), std::string::npos) << log.text();
            } else {
                // The version recorded before the tool's request names the run's owner.
                EXPECT_NE(log.text().find("\"ownerStateFolder\":\"/owner/state\""), std::string::npos) << log.text();
            }
        } catch (const DownloadError& e) {
            EXPECT_EQ(*c.answers, '\0') << e.text();
            EXPECT_NE(e.text().find("could not be asked whether the file changed during the download"),
                      std::string::npos)
                << e.text();
            EXPECT_NE(e.text().find("503"), std::string::npos) << e.text();
            // The tool never asked for a byte, and nothing of the run is left.
            EXPECT_EQ(versionRunAnswers(server, path), "q503 q503 q503 q503 q503");
            EXPECT_FALSE(fs::exists(folder / *request.workFolderName));
        }
        EXPECT_EQ(pauses.taken(), c.pauses);
    }
}

// A run the tool breaks off is resumed through the version check, up to three times; a fourth
// break fails the download saying it kept breaking off and keeps what it fetched, with its version,
// so a retry resumes it through the same check as a paused download's resume.
TEST(MediaSourceVersionRun, ABrokenOffRunIsResumedAndAFourthBreakKeepsItsBytesForARetry) {
    if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "curl is not installed";
    const std::string bytes = versionRunBytes(1'000'000, 71);
    const fs::path tool = rangeContinuingTool();
    const MediaAdapterService adapter([tool] { return std::optional<fs::path>(tool); },
                                      [] { return std::optional<fs::path>(); },
                                      [] { return std::optional<JSRuntimeInfo>(); });
    // Each run: the question about the version answered, then the tool's request broken off.
    const auto breaks = [](int times) {
        std::vector<test::HttpFault> faults;
        for (int i = 0; i < times; ++i) {
            faults.push_back({.extraHeaders = {{"X-Answered", "1"}}, .times = 1});
            faults.push_back({.shape = {.dropAfterBodyBytes = 100'000}});
        }
        return faults;
    };
    struct Case {
        const char* name;
        int breaks;
        bool paused;  // the run starts from a third of the file, left by a paused run
        bool fails;   // the first call fails; a retry follows
    };
    const Case cases[] = {
        {"broke off once, then fine", 1, false, false},
        {"broke off three times, then fine", 3, false, false},
        {"broke off a fourth time, then retried", 4, false, true},
        {"paused, then resumed", 0, true, false},
    };
    test::TestHttpServer server;
    int served = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ServedFile file{bytes, "video/mp4"};
        file.etag = "\"v1\"";
        const std::string path = "/breaks" + std::to_string(++served) + ".mp4";
        server.addFile(path, file);
        for (const test::HttpFault& fault : breaks(c.breaks)) server.addFault(path, fault);
        const fs::path folder = test::makeTempDir("version-breaks");
        auto request = versionRunRequest(server.url(path), folder);
        VersionRunLog log;
        log.attach(request);
        const fs::path work = folder / *request.workFolderName;
        if (c.paused) leaveStoppedRun(work, bytes, kVersionRunServers[0]);
        if (c.fails) {
            try {
                (void)adapter.downloadMedia(request);
                ADD_FAILURE() << "a download that broke off four times completed";
            } catch (const DownloadError& e) {
                EXPECT_EQ(e.text(), "The download kept breaking off: ERROR: the fetch failed") << log.text();
            }
            // What the four runs fetched stays, with the version it came from.
            ASSERT_TRUE(fs::exists(work / "v [v].mp4.part")) << log.text();
            EXPECT_EQ(test::readFile(work / "v [v].mp4.part"), bytes.substr(0, 400'000));
            EXPECT_TRUE(fs::exists(work / MediaSourceVersion::fileName));
        }
        const auto result = adapter.downloadMedia(request);
        SCOPED_TRACE(log.text() + versionRunAnswers(server, path));
        EXPECT_EQ(test::readFile(result.finalFileURL), bytes);
        // Every run after the first continued the bytes before it, never fetched them again.
        std::size_t fetchedWhole = 0;
        for (const test::HttpLogEntry& entry : server.requestsFor(path)) {
            const auto range = entry.request.header("Range");
            if (range == std::optional<std::string>("bytes=0-0")) continue;
            if (!range) ++fetchedWhole;
        }
        EXPECT_EQ(fetchedWhole, c.paused ? 0u : 1u);
        if (c.fails || c.paused) {
            EXPECT_NE(log.text().find("resuming it"), std::string::npos);
        }
        EXPECT_FALSE(fs::exists(work));
    }
}

// The real tool: re-published right after the check of a resumed run, and right after the version
// of a first run was recorded, each before the tool's request for the bytes.
TEST(MediaSourceVersionRun, TheRealToolNeverCompletesTwoVersions) {
    if (::access(kVersionRunTool.c_str(), X_OK) != 0) GTEST_SKIP() << "the media tool is not installed";
    test::ScopedEnv pathEnv{"PATH", "/usr/bin:/bin"};
    test::ScopedEnv proxies[] = {{"http_proxy", std::nullopt},  {"HTTP_PROXY", std::nullopt},
                                 {"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                                 {"all_proxy", std::nullopt},   {"ALL_PROXY", std::nullopt}};
    const MediaAdapterService adapter([] { return std::optional<fs::path>(kVersionRunTool); },
                                      [] { return std::optional<fs::path>(); },
                                      [] { return std::optional<JSRuntimeInfo>(); });
    const std::string firstBytes = versionRunBytes(600'000, 41);
    const std::string secondBytes = versionRunBytes(600'000, 42);
    const Validators& strong = kVersionRunServers[0];
    struct Case {
        const char* name;
        bool resumed;
        int after;  // requests answered before the re-publish
    };
    const Case cases[] = {
        // The tool's look at the link, then the check's request: the tool's request for the rest follows.
        {"resumed, re-published after the check", true, 2},
        // The tool's look at the link, then the request that records the version: the tool's
        // request for the bytes follows.
        {"first run, re-published after the version was recorded", false, 2},
    };
    test::TestHttpServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ServedFile first{firstBytes, "video/mp4"};
        first.etag = strong.first;
        test::ServedFile second{secondBytes, "video/mp4"};
        second.etag = strong.second;
        const std::string path = std::string("/media/") + (c.resumed ? "r" : "f") + "/v.mp4";
        server.addFile(path, first);
        server.changeFileAfter(path, c.after, second);
        const fs::path folder = test::makeTempDir("version-run-real");
        auto request = versionRunRequest(server.url(path), folder);
        VersionRunLog log;
        log.attach(request);
        if (c.resumed) leaveStoppedRun(folder / *request.workFolderName, firstBytes, strong);
        const auto result = adapter.downloadMedia(request);
        SCOPED_TRACE(log.text());
        EXPECT_TRUE(test::readFile(result.finalFileURL) == secondBytes) << "not the second version whole";
    }
}

// A change of the served file: after this many further requests (counted from the change before
// it), the first or the second version.
struct BrokenRunChange {
    int after;
    bool second;
};

struct BrokenRunCase {
    const char* name;
    const Validators& server;
    bool resumed;  // the run starts from a third of the first version, left by a stopped run
    std::vector<test::HttpFault> faults;
    std::vector<BrokenRunChange> changes;
    bool endsSecond;
    const char* lastFetch;  // the answer to the tool's last request for bytes, and whether it was ranged
};

const test::HttpFault kBrokenRunPassed{.extraHeaders = {{"X-Answered", "1"}}, .times = 1};
const test::HttpFault kBrokenRunDropped{.shape = {.dropAfterBodyBytes = 200'000}};

// Runs each case with the real tool against its own path and checks that the placed file is the
// version the case names, whole, and how the tool's last request for bytes was answered.
void runBrokenOffCases(const std::vector<BrokenRunCase>& cases) {
    test::ScopedEnv pathEnv{"PATH", "/usr/bin:/bin"};
    test::ScopedEnv proxies[] = {{"http_proxy", std::nullopt},  {"HTTP_PROXY", std::nullopt},
                                 {"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                                 {"all_proxy", std::nullopt},   {"ALL_PROXY", std::nullopt}};
    MediaAdapterService adapter([] { return std::optional<fs::path>(kVersionRunTool); },
                                [] { return std::optional<fs::path>(); },
                                [] { return std::optional<JSRuntimeInfo>(); });
    RecordedPauses pauses;
    pauses.attach(adapter);
    const std::string firstBytes = versionRunBytes(600'000, 61);
    const std::string secondBytes = versionRunBytes(600'000, 62);
    test::TestHttpServer server;
    int served = 0;
    for (const BrokenRunCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto version = [&](bool second) {
            test::ServedFile file{second ? secondBytes : firstBytes, "video/mp4"};
            file.etag = second ? c.server.second : c.server.first;
            file.lastModified = second ? c.server.secondDate : c.server.firstDate;
            return file;
        };
        const std::string path = "/broken/" + std::to_string(++served) + "/v.mp4";
        server.addFile(path, version(false));
        for (const BrokenRunChange& change : c.changes) {
            server.changeFileAfter(path, change.after, version(change.second));
        }
        for (const test::HttpFault& fault : c.faults) server.addFault(path, fault);
        const fs::path folder = test::makeTempDir("version-broken");
        auto request = versionRunRequest(server.url(path), folder);
        VersionRunLog log;
        log.attach(request);
        if (c.resumed) leaveStoppedRun(folder / *request.workFolderName, firstBytes, c.server);
        const auto result = adapter.downloadMedia(request);
        SCOPED_TRACE(log.text() + versionRunAnswers(server, path));
        const std::string placed = test::readFile(result.finalFileURL);
        EXPECT_TRUE(placed == (c.endsSecond ? secondBytes : firstBytes))
            << (placed == firstBytes || placed == secondBytes ? "the other version" : "two versions mixed");
        // The tool's look at the link comes before its request for the bytes; only the check follows it.
        std::string lastFetch;
        for (const test::HttpLogEntry& entry : server.requestsFor(path)) {
            const auto range = entry.request.header("Range");
            if (range == std::optional<std::string>("bytes=0-0")) continue;
            lastFetch = std::to_string(entry.status) + (range ? " ranged" : "");
        }
        EXPECT_EQ(lastFetch, c.lastFetch);
    }
}

// The requests of a first run: 1 the tool's look at the link, 2 the version recorded, 3 the tool's
// request for the bytes (broken off here), then the resume: 4 the look, 5 the check, 6 the tool's
// look, 7 its request. The tool never continues a file by itself; the adapter continues one only
// with the request for the rest conditional on the kept bytes' version, else fetches it again.
TEST(MediaSourceVersionRun, TheRealToolBrokenOffAndRePublishedEndsInOneWholeVersion) {
    if (::access(kVersionRunTool.c_str(), X_OK) != 0) GTEST_SKIP() << "the media tool is not installed";
    const Validators& strong = kVersionRunServers[0];
    const test::HttpFault reset{.shape = {.resetInsteadOfAnswer = true}};
    const std::vector<test::HttpFault> broken{kBrokenRunPassed, kBrokenRunPassed, kBrokenRunDropped};
    runBrokenOffCases({
        {"no validators, the same size re-published", kVersionRunServers[3], false, broken, {{3, true}}, true, "200"},
        {"a strong tag, the second version, then the first again at the check",
         strong,
         false,
         broken,
         {{3, true}, {0, false}},
         false,
         "206 ranged"},
        {"a strong tag, the second version until the resume's check",
         strong,
         false,
         broken,
         {{3, true}, {2, false}},
         false,
         "200"},
        {"a weak tag, re-published", kVersionRunServers[1], false, broken, {{3, true}}, true, "200"},
        {"a date, re-published after the resume's check",
         kVersionRunServers[2],
         false,
         broken,
         {{5, true}},
         true,
         "200"},
        {"the version question reset, then a break and a re-publish",
         strong,
         false,
         {kBrokenRunPassed, reset, kBrokenRunPassed, kBrokenRunDropped},
         {{4, true}},
         true,
         "200"},
    });
}

// A stopped run resumed: 1 the look, 2 the check, 3 the tool's look, 4 its request for the rest.
// Answered with another version, the whole of it is fetched, and its bytes are never continued
// as the recorded version's.
TEST(MediaSourceVersionRun, TheRealToolResumedIntoAnotherVersionEndsInOneWholeVersion) {
    if (::access(kVersionRunTool.c_str(), X_OK) != 0) GTEST_SKIP() << "the media tool is not installed";
    const Validators& strong = kVersionRunServers[0];
    runBrokenOffCases({
        {"the second version for the request for the rest, the first again after it",
         strong,
         true,
         {},
         {{3, true}, {0, false}},
         true,
         "200 ranged"},
        {"the second version whole broken off, the first again",
         strong,
         true,
         {kBrokenRunPassed, kBrokenRunPassed, kBrokenRunPassed, kBrokenRunDropped},
         {{3, true}, {0, false}},
         false,
         "200"},
    });
}

// A plain break with nothing re-published: kept bytes whose version a strong tag or a date shows
// are continued, never fetched again; without validators the file is fetched again whole.
TEST(MediaSourceVersionRun, TheRealToolBrokenOffContinuesTheKeptBytesWhereValidatorsShowThem) {
    if (::access(kVersionRunTool.c_str(), X_OK) != 0) GTEST_SKIP() << "the media tool is not installed";
    const std::vector<test::HttpFault> broken{kBrokenRunPassed, kBrokenRunPassed, kBrokenRunDropped};
    runBrokenOffCases({
        {"a strong tag", kVersionRunServers[0], false, broken, {}, false, "206 ranged"},
        {"a date", kVersionRunServers[2], false, broken, {}, false, "206 ranged"},
        {"no validators", kVersionRunServers[3], false, broken, {}, false, "200"},
    });
}

}  // namespace
}  // namespace fetchwell
