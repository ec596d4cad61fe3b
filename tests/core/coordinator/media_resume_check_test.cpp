// A paused media task resumed with the real media tool: before its unfinished file is continued
// the server is asked whether the file at the link is still the version those bytes came from.
// Where it cannot be asked the task fails saying so and what the server answered, and keeps the
// bytes for a later try; where it is asked, the run goes on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/media/DownloadErrorAdvisor.h"
#include "core/media/MediaAdapterService.h"
#include "core/media/MediaSourceVersion.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/UnicodeText.h"
#include "tests/support/CoordinatorHarness.h"
#include "tests/support/TestHttpServer.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;

const fs::path kMediaTool = "/usr/bin/yt-dlp";

std::string pseudoRandomBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
    return bytes;
}

// A paused media task of `link` into `base` under `name`, fetching the file alone.
DownloadTaskRecord pausedMediaTask(const std::string& link, const fs::path& base, const std::string& name) {
    DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = link,
                                                        .fileName = name,
                                                        .baseDestinationDirectory = base.string(),
                                                        .status = DownloadStatus::paused});
    task.sourceKind = DownloadSourceKind::mediaAdapter;
    MediaDownloadOptions options;
    options.downloadSubtitles = false;
    options.embedThumbnail = false;
    options.embedMetadataAndChapters = false;
    task.mediaOptions = options;
    return task;
}

// The same as a stopped run left it: the first third of the first version of the file in its
// work folder, and the version those bytes came from.
struct StoppedMediaTask {
    DownloadTaskRecord task;
    fs::path part;
};
StoppedMediaTask stoppedMediaTask(const std::string& link, const fs::path& base, const std::string& firstBytes) {
    DownloadTaskRecord task = pausedMediaTask(link, base, "v.mp4");
    const fs::path work = base / MediaAdapterService::workFolderNameFor(task.id.uuidString());
    fs::create_directories(work);
    fs::permissions(work, fs::perms::owner_all);
    const fs::path part = work / "v [v].mp4.part";
    test::writeFile(part, firstBytes.substr(0, firstBytes.size() / 3));
    MediaSourceVersion recorded;
    recorded.files.push_back(MediaSourceFile{"\"v1\"", std::nullopt, static_cast<std::int64_t>(firstBytes.size())});
    test::writeFile(work / MediaSourceVersion::fileName, zanth::json::dump(recorded.toJson()));
    return {task, part};
}

TEST(MediaResumeCheck, ATaskWhoseServerCannotBeAskedFailsSayingWhyAndKeepsItsBytes) {
    if (::access(kMediaTool.c_str(), X_OK) != 0) GTEST_SKIP() << "the media tool is not installed";
    test::ScopedEnv path{"PATH", "/usr/bin:/bin"};
    test::ScopedEnv proxies[] = {{"http_proxy", std::nullopt},  {"HTTP_PROXY", std::nullopt},
                                 {"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                                 {"all_proxy", std::nullopt},   {"ALL_PROXY", std::nullopt}};
    const std::string firstBytes = pseudoRandomBytes(600'000, 21);
    const std::string newBytes = pseudoRandomBytes(600'000, 22);

    test::TestHttpServer server;
    test::TestHttpServer gone;
    const std::string goneLink = gone.url("/media/v.mp4");
    gone.stop();

    struct Case {
        const char* name;
        // Sets the server up for the resumed run and returns the task's link.
        std::function<std::string()> serve;
        // Empty: the run completes with the file now at the link.
        std::vector<std::string> says;
    };
    // The media tool asks the link once before the check's own request.
    const auto afterTheToolsQuestion = [&](test::HttpFault fault) {
        server.addFault("/media/v.mp4", test::HttpFault{.extraHeaders = {{"X-Answered", "1"}}, .times = 1});
        server.addFault("/media/v.mp4", std::move(fault));
        return server.url("/media/v.mp4");
    };
    const Case cases[] = {
        {"the check answered 503", [&] { return afterTheToolsQuestion({.status = 503, .times = 0}); }, {"503"}},
        {"the check answered 404", [&] { return afterTheToolsQuestion({.status = 404, .times = 0}); }, {"404"}},
        {"the check's connection reset",
         [&] { return afterTheToolsQuestion({.shape = {.resetInsteadOfAnswer = true}, .times = 0}); },
         {"connection"}},
        {"every request answered 503",
         [&] {
             server.addFault("/media/v.mp4", {.status = 503, .times = 0});
             return server.url("/media/v.mp4");
         },
         {"503"}},
        {"connection refused", [&] { return goneLink; }, {"refused"}},
        {"a redirect loop",
         [&] {
             server.addRedirect("/media/loop", "/media/loop");
             return server.url("/media/loop");
         },
         {"redirect"}},
        {"the check answered", [&] { return server.url("/media/v.mp4"); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearAllFaults();
        test::ServedFile file{newBytes, "video/mp4"};
        file.etag = "\"v2\"";
        server.addFile("/media/v.mp4", file);
        const std::string link = c.serve();

        const auto [task, part] = stoppedMediaTask(link, test::makeTempDir("resume-check"), firstBytes);
        auto config = test::runConfig(test::adapterWithTools(kMediaTool));
        config.tasks = {task};
        test::CoordinatorHarness h{std::move(config)};
        h.coordinator->resume(task.id);
        const DownloadStatus expected = c.says.empty() ? DownloadStatus::completed : DownloadStatus::failed;
        const DownloadTaskRecord done = h.waitForStatus(task.id, expected);
        const std::string logs = ::testing::PrintToString(h.coordinator->logs(task.id));
        ASSERT_EQ(done.status, expected) << logs;
        if (c.says.empty()) {
            EXPECT_EQ(test::readFile(done.finalFilePath.value()), newBytes);
            continue;
        }
        const std::string text = zanth::text::lowercased(done.errorMessage.value_or(""));
        EXPECT_NE(text.find("could not be asked whether the file changed"), std::string::npos) << text;
        for (const std::string& word : c.says) EXPECT_NE(text.find(word), std::string::npos) << text << logs;
        // Kept for a try once the server answers.
        ASSERT_TRUE(fs::exists(part)) << logs;
        EXPECT_EQ(test::readFile(part), firstBytes.substr(0, 200'000));
    }
}

// The file re-published right after the check, before the tool asks for the rest with no
// condition: the task completes with the new version whole and says it started over.
TEST(MediaResumeCheck, ATaskRePublishedAfterTheCheckCompletesOneVersionWhole) {
    if (::access(kMediaTool.c_str(), X_OK) != 0) GTEST_SKIP() << "the media tool is not installed";
    test::ScopedEnv path{"PATH", "/usr/bin:/bin"};
    test::ScopedEnv proxies[] = {{"http_proxy", std::nullopt},  {"HTTP_PROXY", std::nullopt},
                                 {"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                                 {"all_proxy", std::nullopt},   {"ALL_PROXY", std::nullopt}};
    const std::string firstBytes = pseudoRandomBytes(600'000, 23);
    const std::string newBytes = pseudoRandomBytes(600'000, 24);
    test::TestHttpServer server;
    test::ServedFile first{firstBytes, "video/mp4"};
    first.etag = "\"v1\"";
    test::ServedFile second{newBytes, "video/mp4"};
    second.etag = "\"v2\"";
    server.addFile("/media/v.mp4", first);
    // The tool's look at the link and the check's request are answered from the first version.
    server.changeFileAfter("/media/v.mp4", 2, second);

    const DownloadTaskRecord task =
        stoppedMediaTask(server.url("/media/v.mp4"), test::makeTempDir("resume-republished"), firstBytes).task;
    auto config = test::runConfig(test::adapterWithTools(kMediaTool));
    config.tasks = {task};
    test::CoordinatorHarness h{std::move(config)};
    h.coordinator->resume(task.id);
    const DownloadTaskRecord done = h.waitForStatus(task.id, DownloadStatus::completed);
    const std::string logs = ::testing::PrintToString(h.coordinator->logs(task.id));
    ASSERT_EQ(done.status, DownloadStatus::completed) << logs;
    EXPECT_TRUE(test::readFile(done.finalFilePath.value()) == newBytes) << "not the new version whole";
    EXPECT_NE(logs.find("changed on the server during the download"), std::string::npos) << logs;
}

// A media task whose file changes at every answer is given up on with nothing kept: it shows no
// bytes downloaded, and the advice is to retry once the file stops changing, not a link refresh.
TEST(MediaResumeCheck, ATaskWhoseFileKeepsChangingFailsShowingNothingKept) {
    if (::access(kMediaTool.c_str(), X_OK) != 0) GTEST_SKIP() << "the media tool is not installed";
    test::ScopedEnv path{"PATH", "/usr/bin:/bin"};
    test::ScopedEnv proxies[] = {{"http_proxy", std::nullopt},  {"HTTP_PROXY", std::nullopt},
                                 {"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                                 {"all_proxy", std::nullopt},   {"ALL_PROXY", std::nullopt}};
    test::TestHttpServer server;
    std::mutex lock;
    std::uint32_t answered = 0;
    server.setHandler("/media/c.mp4", [&](const test::HttpRequest&) {
        std::lock_guard guard(lock);
        ++answered;
        auto response = test::HttpResponse::text(200, pseudoRandomBytes(300'000, answered), "video/mp4");
        response.headers.emplace_back("ETag", "\"v" + std::to_string(answered) + "\"");
        return response;
    });
    const DownloadTaskRecord task =
        pausedMediaTask(server.url("/media/c.mp4"), test::makeTempDir("keeps-changing"), "c.mp4");

    auto config = test::runConfig(test::adapterWithTools(kMediaTool));
    config.tasks = {task};
    test::CoordinatorHarness h{std::move(config)};
    h.coordinator->resume(task.id);
    const DownloadTaskRecord failed = h.waitForStatus(task.id, DownloadStatus::failed);
    const auto logs = h.coordinator->logs(task.id);
    ASSERT_EQ(failed.status, DownloadStatus::failed) << ::testing::PrintToString(logs);
    EXPECT_EQ(failed.errorMessage, "The file keeps changing on the server.");
    // The tool told of whole files on the way; none of them was kept.
    EXPECT_NE(::testing::PrintToString(logs).find("starting over from zero"), std::string::npos);
    EXPECT_EQ(failed.downloadedBytes, 0);
    EXPECT_EQ(failed.fractionCompleted(), 0.0);
    const auto advice = DownloadErrorAdvisor::diagnose(failed, logs, true, zanth::ZanthLanguage::en);
    EXPECT_EQ(advice.title, "File Keeps Changing on the Server");
    EXPECT_EQ(advice.primaryAction.kind, DownloadRecoveryActionKind::Kind::simpleRetry);
    EXPECT_FALSE(advice.secondaryAction.has_value());
}

}  // namespace
}  // namespace fetchwell
