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

const fs::path kYtDlp = "/usr/bin/yt-dlp";
const fs::path kRealFFmpeg = "/usr/bin/ffmpeg";
const fs::path kRealFFprobe = "/usr/bin/ffprobe";

bool executable(const fs::path& path) { return ::access(path.c_str(), X_OK) == 0; }

class RealMediaToolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!executable(kYtDlp) || !executable(kRealFFmpeg) || !executable(kRealFFprobe)) return;
        clipDir_ = new fs::path(test::makeTempDir("clip"));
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
        server_.addFile("/media/clip.mp4", test::ServedFile{test::readFile(*clipDir_ / "clip.mp4"), "video/mp4"});
        server_.setHandler("/page.html", [](const test::HttpRequest&) {
            return test::HttpResponse::text(200,
                                            "<!DOCTYPE html><html><head><title>Test Page</title></head><body>"
                                            "<video controls src=\"/media/clip.mp4\"></video></body></html>",
                                            "text/html; charset=utf-8");
        });
    }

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
        EXPECT_EQ(result.exitCode, 0) << result.stderrString();
        return zanth::json::parse(result.stdoutBytes);
    }

    static void expectTwoSecondClipWithVideoAndAudio(const fs::path& file) {
        auto info = probe(file);
        std::vector<std::string> types;
        for (const auto& stream : info["streams"]) types.push_back(stream["codec_type"].get<std::string>());
        EXPECT_NE(std::find(types.begin(), types.end(), "video"), types.end());
        EXPECT_NE(std::find(types.begin(), types.end(), "audio"), types.end());
        double duration = std::stod(info["format"]["duration"].get<std::string>());
        EXPECT_NEAR(duration, 2.0, 0.3);
    }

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

    std::string logText() {
        std::lock_guard guard(lock_);
        std::string all;
        for (const auto& l : logs_) all += l + "\n";
        return all;
    }

    std::optional<std::string> resolvedTitle() {
        std::lock_guard guard(lock_);
        for (const auto& u : updates_) {
            if (u.resolvedTitle) return u.resolvedTitle;
        }
        return std::nullopt;
    }

    bool sawCompleteProgress() {
        std::lock_guard guard(lock_);
        for (const auto& u : updates_) {
            if (!u.resolvedTitle && !u.resolvedThumbnailURL && u.fraction == 1.0 && u.downloadedBytes > 0) return true;
        }
        return false;
    }

    static inline fs::path* clipDir_ = nullptr;
    test::ScopedEnv path_{"PATH", "/usr/bin:/bin"};
    test::ScopedEnv proxy1_{"http_proxy", std::nullopt};
    test::ScopedEnv proxy2_{"HTTP_PROXY", std::nullopt};
    test::ScopedEnv proxy3_{"https_proxy", std::nullopt};
    test::ScopedEnv proxy4_{"HTTPS_PROXY", std::nullopt};
    test::ScopedEnv proxy5_{"all_proxy", std::nullopt};
    test::ScopedEnv proxy6_{"ALL_PROXY", std::nullopt};
    test::TestHttpServer server_;
    std::mutex lock_;
    std::vector<std::string> logs_;
    std::vector<MediaProgressUpdate> updates_;
};

TEST_F(RealMediaToolTest, DownloadsADirectMediaLink) {
    auto folder = test::makeTempDir("out") / "Videos";
    auto result = adapter().downloadMedia(request(server_.url("/media/clip.mp4"), folder));
    SCOPED_TRACE(logText());
    EXPECT_EQ(result.finalFileURL.parent_path(), folder);
    EXPECT_EQ(result.finalFileURL.extension(), ".mp4");
    EXPECT_FALSE(MediaAdapterService::isIntermediateOutputPath(result.finalFileURL));
    EXPECT_EQ(result.resolvedSubfolder, "Videos");
    EXPECT_EQ(result.totalBytes, static_cast<std::int64_t>(fs::file_size(result.finalFileURL)));
    EXPECT_EQ(result.checksum.status, VerificationStatus::computedOnly);
    EXPECT_EQ(resolvedTitle(), "clip");
    EXPECT_TRUE(sawCompleteProgress());
    expectTwoSecondClipWithVideoAndAudio(result.finalFileURL);
}

TEST_F(RealMediaToolTest, DownloadsTheVideoOfAnHTML5Page) {
    auto folder = test::makeTempDir("out");
    auto req = request(server_.url("/page.html"), folder);
    req.options.customOutputTitle = "From Page";
    auto result = adapter().downloadMedia(req);
    SCOPED_TRACE(logText());
    EXPECT_EQ(result.finalFileURL, folder / "From Page.mp4");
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
    ASSERT_FALSE(info.formatOptions.empty());
    EXPECT_EQ(info.formatOptions.back().id, "audioMP3");

    try {
        adapter().probeMetadata(server_.url("/media/missing.mp4"), {}, false, CookieBrowserSource::chrome,
                                std::nullopt);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::mediaExtractionFailed);
        EXPECT_TRUE(e.text().starts_with("ERROR:")) << e.text();
        EXPECT_NE(e.text().find("404"), std::string::npos) << e.text();
    }
}

}  // namespace
}  // namespace fetchwell
