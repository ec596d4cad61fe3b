// The adapter with the real extractor and converter against media served on loopback. The
// providers are fixed and PATH is narrowed: most tests run with no JavaScript runtime; one hands
// the installed Node.js over, whose option the installed extractor may not know.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/media/MediaAdapterService.h"
#include "core/model/DownloadError.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/JsonSupport.h"
#include "kit/process/ZanthProcessRunner.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;

// The tools are named by full path, so the fixture's own runs of the converter and the prober do
// not depend on the PATH it sets.
const fs::path kYtDlp = "/usr/bin/yt-dlp";
const fs::path kRealFFmpeg = "/usr/bin/ffmpeg";
const fs::path kRealFFprobe = "/usr/bin/ffprobe";

// access() also fails for a path that does not exist, so this one check covers both a missing tool
// and one this user may not run.
bool executable(const fs::path& path) { return ::access(path.c_str(), X_OK) == 0; }

// The generated clip is shared by the whole suite. The server, the environment values and the
// recorded callbacks belong to one fixture object, which gtest builds anew for each test, so no
// test sees another's log lines or progress.
class RealMediaToolTest : public ::testing::Test {
protected:
    // When a tool is missing this returns before clipDir_ is set. SetUp takes the null pointer as
    // its signal to skip.
    static void SetUpTestSuite() {
        if (!executable(kYtDlp) || !executable(kRealFFmpeg) || !executable(kRealFFprobe)) return;
        clipDir_ = new fs::path(test::makeTempDir("clip"));
        // Two synthetic sources give a clip with one video and one audio stream: a test pattern at
        // 10 frames a second for 2 seconds, so about 20 frames, and a 440 Hz tone. faststart puts
        // the MP4 index ahead of the media data.
        auto result = zanth::ZanthProcessRunner::run(kRealFFmpeg, {"-hide_banner",
                                                                   "-loglevel",
                                                                   "error",
                                                                   "-f",
                                                                   "lavfi",
                                                                   "-i",
                                                                   "testsrc=size=160x120:rate=10:duration=2",
                                                                   "-f",
                                                                   "lavfi",
                                                                   "-i",
                                                                   "sine=frequency=440:duration=2",
                                                                   "-c:v",
                                                                   "libx264",
                                                                   "-pix_fmt",
                                                                   "yuv420p",
                                                                   "-c:a",
                                                                   "aac",
                                                                   "-shortest",
                                                                   "-movflags",
                                                                   "+faststart",
                                                                   (*clipDir_ / "clip.mp4").string()});
        ASSERT_EQ(result.exitCode, 0) << result.stderrString();
    }

    static void TearDownTestSuite() {
        delete clipDir_;
        clipDir_ = nullptr;
    }

    void SetUp() override {
        if (clipDir_ == nullptr) GTEST_SKIP() << "yt-dlp, ffmpeg or ffprobe is not installed";
        // The clip is read back as bytes and registered again for each test, because server_ is a
        // new object each time.
        server_.addFile("/media/clip.mp4", test::ServedFile{test::readFile(*clipDir_ / "clip.mp4"), "video/mp4"});
        // The video's address is relative to the page, so the extractor must resolve it against
        // the server's address before it can fetch the clip.
        server_.setHandler("/page.html", [](const test::HttpRequest&) {
            return test::HttpResponse::text(200,
                                            "<!DOCTYPE html><html><head><title>Test Page</title></head><body>"
                                            "<video controls src=\"/media/clip.mp4\"></video></body></html>",
                                            "text/html; charset=utf-8");
        });
    }

    // Each call builds a new adapter with fixed providers, the last of which reports no JavaScript
    // runtime. Two calls share no adapter object, so a second run can continue a first one only
    // from what lies on disk.
    static MediaAdapterService adapter() {
        return MediaAdapterService([] { return std::optional<fs::path>(kYtDlp); },
                                   [] { return std::optional<fs::path>(kRealFFmpeg); },
                                   [] { return std::optional<JSRuntimeInfo>(); });
    }

    // Streams and duration of a media file as ffprobe reads them.
    static zanth::json::Json probe(const fs::path& file) {
        auto result = zanth::ZanthProcessRunner::run(
            kRealFFprobe,
            {"-v", "error", "-show_entries", "format=duration:stream=codec_type", "-of", "json", file.string()},
            std::nullopt, std::nullopt, true);
        // An ASSERT needs a function returning void, so a failed run is recorded here and parsing
        // still goes on.
        EXPECT_EQ(result.exitCode, 0) << result.stderrString();
        return zanth::json::parse(result.stdoutBytes);
    }

    static void expectTwoSecondClipWithVideoAndAudio(const fs::path& file) {
        auto info = probe(file);
        std::vector<std::string> types;
        for (const auto& stream : info["streams"]) types.push_back(stream["codec_type"].get<std::string>());
        EXPECT_NE(std::find(types.begin(), types.end(), "video"), types.end());
        EXPECT_NE(std::find(types.begin(), types.end(), "audio"), types.end());
        // ffprobe writes the duration as a JSON string, not a number, hence the conversion. The
        // tolerance accepts 1.7 to 2.3 seconds, since container and audio framing need not end
        // exactly on 2.
        double duration = std::stod(info["format"]["duration"].get<std::string>());
        EXPECT_NEAR(duration, 2.0, 0.3);
    }

    // The callbacks keep a pointer to the fixture, so the request must not be used after the test
    // ends. They lock because a download may run on another thread while the test reads the same
    // vectors.
    MediaDownloadRequest request(const std::string& url, const fs::path& folder) {
        MediaDownloadRequest r;
        r.url = url;
        r.outputDirectory = folder;
        r.autoComputeSHA256 = true;
        r.onLogLine = [this](const std::string& line) {
            std::lock_guard guard(lock_);
            logs_.push_back(line);
        };
        r.onProgress = [this](const MediaProgressUpdate& update) {
            std::lock_guard guard(lock_);
            updates_.push_back(update);
        };
        return r;
    }

    // Takes lock_ itself, and std::mutex is not recursive: calling this, or either of the two
    // helpers below, with the lock held would deadlock.
    std::string logText() {
        std::lock_guard guard(lock_);
        std::string all;
        for (const auto& l : logs_) all += l + "\n";
        return all;
    }

    // The earliest update that carries a title decides, and later titles are not looked at.
    // Without one the result is nullopt, which compares unequal to any expected title.
    std::optional<std::string> resolvedTitle() {
        std::lock_guard guard(lock_);
        for (const auto& u : updates_) {
            if (u.resolvedTitle) return u.resolvedTitle;
        }
        return std::nullopt;
    }

    // Updates carrying a title or thumbnail are passed over, so only a pure transfer update
    // counts. The fraction must be exactly 1.0 with some bytes counted; a last report of 0.999
    // would not do.
    bool sawCompleteProgress() {
        std::lock_guard guard(lock_);
        for (const auto& u : updates_) {
            if (!u.resolvedTitle && !u.resolvedThumbnailURL && u.fraction == 1.0 && u.downloadedBytes > 0) return true;
        }
        return false;
    }

    static inline fs::path* clipDir_ = nullptr;
    // These members are built before SetUp runs and, being declared ahead of server_, are
    // destroyed after it, so the environment holds for the server's whole life.
    test::ScopedEnv path_{"PATH", "/usr/bin:/bin"};
    // Proxy variables are read in lower and upper case by different tools, so both spellings are
    // covered. A proxy taken from the shell could keep requests from reaching the loopback server.
    test::ScopedEnv proxy1_{"http_proxy", std::nullopt};
    test::ScopedEnv proxy2_{"HTTP_PROXY", std::nullopt};
    test::ScopedEnv proxy3_{"https_proxy", std::nullopt};
    test::ScopedEnv proxy4_{"HTTPS_PROXY", std::nullopt};
    test::ScopedEnv proxy5_{"all_proxy", std::nullopt};
    test::ScopedEnv proxy6_{"ALL_PROXY", std::nullopt};
    test::TestHttpServer server_;
    // Guards logs_ and updates_.
    std::mutex lock_;
    std::vector<std::string> logs_;
    std::vector<MediaProgressUpdate> updates_;
};

TEST_F(RealMediaToolTest, DownloadsADirectMediaLink) {
    // Only a path is formed for the subfolder; the test never creates it, so the adapter has to.
    auto folder = test::makeTempDir("out") / "Videos";
    auto result = adapter().downloadMedia(request(server_.url("/media/clip.mp4"), folder));
    // The log is copied at this point, so the trace must come after the download to have anything
    // to show when a check below fails.
    SCOPED_TRACE(logText());
    EXPECT_EQ(result.finalFileURL.parent_path(), folder);
    EXPECT_EQ(result.finalFileURL.extension(), ".mp4");
    EXPECT_FALSE(MediaAdapterService::isIntermediateOutputPath(result.finalFileURL));
    EXPECT_EQ(result.resolvedSubfolder, "Videos");
    EXPECT_EQ(result.totalBytes, static_cast<std::int64_t>(fs::file_size(result.finalFileURL)));
    // The request asks for a SHA-256 but gives no expected value, so the sum can be computed but
    // not compared.
    EXPECT_EQ(result.checksum.status, VerificationStatus::computedOnly);
    // A bare media link has no page title, so the title comes from the file name: clip.mp4 gives
    // "clip".
    EXPECT_EQ(resolvedTitle(), "clip");
    EXPECT_TRUE(sawCompleteProgress());
    expectTwoSecondClipWithVideoAndAudio(result.finalFileURL);
}

TEST_F(RealMediaToolTest, DownloadsTheVideoOfAnHTML5Page) {
    auto folder = test::makeTempDir("out");
    auto req = request(server_.url("/page.html"), folder);
    // The page's own title is "Test Page", so a file named "From Page.mp4" shows that the custom
    // title was used.
    req.options.customOutputTitle = "From Page";
    auto result = adapter().downloadMedia(req);
    SCOPED_TRACE(logText());
    EXPECT_EQ(result.finalFileURL, folder / "From Page.mp4");
    // Shows that the clip itself was requested from the server, not just the page.
    EXPECT_FALSE(server_.requestsFor("/media/clip.mp4").empty());
    expectTwoSecondClipWithVideoAndAudio(result.finalFileURL);
}

TEST_F(RealMediaToolTest, APagesVideoIsProbedAndFetchedWithAJavaScriptRuntimePresent) {
    const fs::path node = "/usr/bin/node";
    if (!executable(node)) GTEST_SKIP() << "Node.js is not installed";
    const MediaAdapterService withRuntime([] { return std::optional<fs::path>(kYtDlp); },
                                          [] { return std::optional<fs::path>(kRealFFmpeg); },
                                          [node] {
                                              return std::optional<JSRuntimeInfo>(JSRuntimeInfo{"node", node});
                                          });
    const auto info =
        withRuntime.probeMetadata(server_.url("/page.html"), {}, false, CookieBrowserSource::chrome, std::nullopt);
    // Either a duration or a list of formats is enough, because a plain page need not yield both.
    EXPECT_TRUE(info.durationSeconds.has_value() || !info.formatOptions.empty());

    auto folder = test::makeTempDir("out");
    auto req = request(server_.url("/page.html"), folder);
    req.options.customOutputTitle = "With Runtime";
    auto result = withRuntime.downloadMedia(req);
    SCOPED_TRACE(logText());
    EXPECT_EQ(result.finalFileURL, folder / "With Runtime.mp4");
    expectTwoSecondClipWithVideoAndAudio(result.finalFileURL);
}

TEST_F(RealMediaToolTest, ProbesTheMetadataOfADirectLinkAndFailsOnAMissingOne) {
    auto info =
        adapter().probeMetadata(server_.url("/media/clip.mp4"), {}, false, CookieBrowserSource::chrome, std::nullopt);
    EXPECT_EQ(info.title, "clip");
    EXPECT_EQ(zanth::text::lowercased(info.extractor.value_or("")), "generic");
    // An ASSERT, because back() on an empty vector is undefined.
    ASSERT_FALSE(info.formatOptions.empty());
    EXPECT_EQ(info.formatOptions.back().id, "audioMP3");

    try {
        adapter().probeMetadata(server_.url("/media/missing.mp4"), {}, false, CookieBrowserSource::chrome,
                                std::nullopt);
        // Reached only if the probe returns normally. FAIL records the failure and leaves the
        // test; an exception of another type is not caught here and fails the test through gtest.
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::mediaExtractionFailed);
        // The text must begin with the extractor's error line, with no earlier output in front of
        // it, and still carry the server's status.
        EXPECT_TRUE(e.text().starts_with("ERROR:")) << e.text();
        EXPECT_NE(e.text().find("404"), std::string::npos) << e.text();
    }
}

// A stopped media download is continued only where the file at its link is shown to be the one
// its unfinished bytes came from: validators that prove one version resume it (and the bytes
// fetched are not fetched again); a file re-published with other bytes, or one nothing versions,
// is fetched again whole. The record of what the first run saw lies beside those bytes, so a run
// killed before writing it starts over too.
TEST_F(RealMediaToolTest, AStoppedDownloadResumesOnlyTheSameVersionOfTheFile) {
    std::string firstBytes(600'000, '\0');
    std::uint32_t seed = 11;
    // A fixed seed gives the same bytes on every run. The unsigned product wraps modulo 2^32 and
    // the top byte is kept: the first state is 11 * 1664525 + 1013904223 = 1032213998, whose top
    // byte is 61.
    for (char& byte : firstBytes) byte = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
    std::string otherBytes = firstBytes;
    // Changes 100 bytes, at 0, 1000 and so on up to 99000. All lie in the part the first run
    // receives and the length stays the same, so wrongly continuing old bytes gives a file of the
    // right size that fails the comparison.
    for (std::size_t i = 0; i < 100'000; i += 1000) otherBytes[i] = static_cast<char>(otherBytes[i] ^ 0x5a);
    const std::string dayOne = "Mon, 01 Jan 2024 00:00:00 GMT";
    const std::string dayTwo = "Tue, 02 Jan 2024 00:00:00 GMT";
    // What the server offers during one of the two runs: the validators sent and which of the two
    // contents.
    struct Side {
        std::optional<std::string> etag;
        std::optional<std::string> lastModified;
        bool otherBytes;
        bool headFromAnotherCopy = false;  // a HEAD answers with one unchanging tag and date
    };
    struct Case {
        const char* name;
        Side first;
        Side second;
        // Whether the second run is expected to ask for a later range rather than the whole file.
        bool resumes;
        bool recordLost = false;
    };
    // The weak tag stays the same while the bytes change, since a weak tag does not promise
    // identical bytes. In the last two cases HEAD answers alike in both runs, so only the
    // validators on the download's own answer can tell the versions apart.
    const Case cases[] = {
        {"re-published with a new strong tag", {"\"v1\"", dayOne, false}, {"\"v2\"", dayOne, true}, false},
        {"re-published with a new date only", {std::nullopt, dayOne, false}, {std::nullopt, dayTwo, true}, false},
        {"the same file by its strong tag", {"\"v1\"", std::nullopt, false}, {"\"v1\"", std::nullopt, false}, true},
        {"the same file by its date", {std::nullopt, dayOne, false}, {std::nullopt, dayOne, false}, true},
        {"a weak tag only, re-published", {"W/\"v1\"", std::nullopt, false}, {"W/\"v1\"", std::nullopt, true}, false},
        {"no validators, re-published", {std::nullopt, std::nullopt, false}, {std::nullopt, std::nullopt, true}, false},
        {"killed before its record was written", {"\"v1\"", dayOne, false}, {"\"v1\"", dayOne, false}, false, true},
        {"re-published where a HEAD answers from another copy",
         {"\"v1\"", dayOne, false, true},
         {"\"v2\"", dayTwo, true, true},
         false},
        {"the same file where a HEAD answers from another copy",
         {"\"v1\"", dayOne, false, true},
         {"\"v1\"", dayOne, false, true},
         true},
    };
    const auto served = [&](const Side& side) {
        test::ServedFile file{side.otherBytes ? otherBytes : firstBytes, "video/mp4"};
        file.etag = side.etag;
        file.lastModified = side.lastModified;
        if (side.headFromAnotherCopy) file.headValidators = {{"\"copy\"", dayOne}};
        return file;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner block releases the lock before the download starts, as its callbacks need
            // it.
            std::lock_guard guard(lock_);
            logs_.clear();
            updates_.clear();
        }
        server_.clearAllFaults();
        server_.clearLog();
        server_.addFile("/media/v.mp4", served(c.first));
        // The answer stops after a third of the file and the run is stopped there.
        server_.addFault("/media/v.mp4", test::HttpFault{.shape = {.stallAfterBodyBytes = 200'000}, .times = 0});
        const fs::path folder = test::makeTempDir("resume-out");
        auto req = request(server_.url("/media/v.mp4"), folder);
        req.autoComputeSHA256 = false;
        // The bytes are no media a converter could read: nothing is embedded in them.
        req.options.downloadSubtitles = false;
        req.options.embedThumbnail = false;
        req.options.embedMetadataAndChapters = false;
        // Both runs use the same request and therefore the same work folder, which is how the
        // second finds the first's bytes. The output folder is new for each case, so nothing
        // carries over between cases.
        req.workFolderName = MediaAdapterService::workFolderNameFor("task-v");
        const fs::path work = folder / *req.workFolderName;
        std::stop_source stop;
        // The answer stalls, so the download runs on its own thread while this one watches its
        // progress and stops it.
        std::thread first([&] { EXPECT_ANY_THROW(adapter().downloadMedia(req, stop.get_token())); });
        // The mark of 100,000 bytes lies below the stall at 200,000, so it can be reached. This is
        // an EXPECT because leaving the test with the thread still joinable would end the process.
        EXPECT_TRUE(test::waitUntil([&] {
            std::lock_guard guard(lock_);
            return std::any_of(updates_.begin(), updates_.end(),
                               [](const MediaProgressUpdate& u) { return u.downloadedBytes >= 100'000; });
        }));
        stop.request_stop();
        // The work folder is looked at only once the first run has ended and no longer writes to
        // it.
        first.join();
        // Only unfinished media counts here, not the record beside it. Without such bytes the
        // second run would have nothing to resume and the case would prove nothing.
        std::uintmax_t partBytes = 0;
        for (const auto& entry : fs::directory_iterator(work)) {
            if (entry.path().extension() == ".part") partBytes += entry.file_size();
        }
        ASSERT_GT(partBytes, 0u) << logText();
        ASSERT_TRUE(fs::exists(work / ".fetchwell.source.json")) << logText();
        // Leaves the partial bytes in place without their record, the state after a kill that came
        // too early.
        if (c.recordLost) fs::remove(work / ".fetchwell.source.json");

        // The stall is lifted so the second answer can finish, and the request log is emptied so
        // that the range check below sees the second run alone.
        server_.clearAllFaults();
        server_.addFile("/media/v.mp4", served(c.second));
        server_.clearLog();
        const auto result = adapter().downloadMedia(req);
        SCOPED_TRACE(logText());
        // Compared inside EXPECT_TRUE so that a mismatch does not print 600,000 bytes.
        EXPECT_TRUE(test::readFile(result.finalFileURL) == (c.second.otherBytes ? otherBytes : firstBytes))
            << "the placed file is not the second version whole";
        // A range from byte 0 still fetches the whole file and does not count as resuming; one
        // such as "bytes=200000-" does. A single request of that kind is enough.
        bool ranged = false;
        for (const auto& entry : server_.requestsFor("/media/v.mp4")) {
            const auto range = entry.request.header("Range");
            ranged = ranged || (range && !range->starts_with("bytes=0-"));
        }
        EXPECT_EQ(ranged, c.resumes);
        // After a successful run the work folder must be gone, whether the run resumed or started
        // over.
        EXPECT_FALSE(fs::exists(work));
    }
}

}  // namespace
}  // namespace fetchwell
