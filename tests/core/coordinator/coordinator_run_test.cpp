#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/LeftoverPartFiles.h"
#include "core/http/CurlTransfer.h"
#include "core/http/DownloadResumeMap.h"
#include "core/http/SegmentedDownloadEngine.h"
#include "core/media/DownloadErrorAdvisor.h"
#include "core/media/HLSDownloadEngine.h"
#include "core/media/MediaThumbnailService.h"
#include "core/model/FileNamingTemplate.h"
#include "core/model/PartFileNames.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/format/ZanthChecksum.h"
#include "kit/platform/UniqueFd.h"
#include "tests/support/CoordinatorHarness.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/SavedPartFile.h"
#include "tests/support/TestHttpServer.h"

namespace fetchwell {
namespace {

using namespace test;
using Harness = CoordinatorHarness;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Peer = DownloadCoordinatorTestPeer;

std::string patterned(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return body;
}

bool hasLogLine(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& line : lines) {
        if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

TEST(CoordinatorRun, DirectDownloadRunsToCompletionAndIsPersisted) {
    test::TestHttpServer server;
    const std::string body = patterned(300'000);
    server.addFile("/files/data.bin", {.content = body});
    Harness h{runConfig()};
    int completions = 0;
    h.coordinator->setCompletionObserver([&](const DownloadTaskRecord&) { ++completions; });

    const auto added = h.coordinator->enqueue(h.request(server.url("/files/data.bin"))).record();
    const auto done = h.waitForStatus(added.id, DownloadStatus::completed);

    ASSERT_EQ(done.status, DownloadStatus::completed);
    ASSERT_TRUE(done.finalFilePath);
    EXPECT_EQ(test::readFile(*done.finalFilePath), body);
    EXPECT_EQ(done.downloadedBytes, done.totalBytes);
    EXPECT_EQ(done.totalBytes, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(done.etaSeconds, std::optional<double>(0.0));
    EXPECT_EQ(done.currentSpeedBytesPerSec, 0);
    EXPECT_FALSE(done.stagingPartPath);
    EXPECT_FALSE(done.errorMessage);
    EXPECT_TRUE(done.startedAt && done.completedAt && done.elapsedDurationSeconds);
    for (const auto& segment : done.segments) {
        EXPECT_EQ(segment.status, SegmentStatus::completed);
        EXPECT_EQ(segment.downloadedBytes, segment.endByte - segment.startByte + 1);
    }
    ASSERT_TRUE(h.coordinator->waitUntilIdle(test::kStatePatience));
    EXPECT_TRUE(hasLogLine(h.coordinator->logs(added.id), "[HTTP] Probing"));
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(h.coordinator->isRunning(added.id));

    ASSERT_TRUE(h.coordinator->flushState());
    const auto decoded = DownloadQueueStore::decodeStateFile(test::readFile(h.store->stateFileURL()));
    ASSERT_EQ(decoded.state.tasks.size(), 1u);
    EXPECT_EQ(decoded.state.tasks[0].status, DownloadStatus::completed);
}

// A download that fails its expected digest keeps, in the SHA-256 field, the file's SHA-256
// whatever the expected algorithm, and the digest that did not match in its own field; it shows
// the whole file arrived. A right digest still verifies.
TEST(CoordinatorRun, AFailedDigestKeepsTheFilesSHA256ApartFromTheDigestThatDidNotMatch) {
    using zanth::ZanthChecksum::DigestAlgorithm;
    const struct Case {
        const char* name;
        HashAlgorithm algorithm;
        DigestAlgorithm digest;
        bool right = false;
        bool sized = true;
    } cases[] = {
        {"MD5", HashAlgorithm::md5, DigestAlgorithm::md5},
        {"SHA-1", HashAlgorithm::sha1, DigestAlgorithm::sha1},
        {"SHA-512", HashAlgorithm::sha512, DigestAlgorithm::sha512},
        {"SHA-256", HashAlgorithm::sha256, DigestAlgorithm::sha256},
        {"MD5, no length sent", HashAlgorithm::md5, DigestAlgorithm::md5, false, false},
        {"MD5, right", HashAlgorithm::md5, DigestAlgorithm::md5, true},
    };
    const std::string body = patterned(300'000);
    std::string other = body;
    other[7] = static_cast<char>(other[7] ^ 1);
    const fs::path references = test::makeTempDir("digests");
    test::writeFile(references / "body.bin", body);
    test::writeFile(references / "other.bin", other);
    const std::string sha256 = zanth::ZanthChecksum::sha256(references / "body.bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHttpServer server;
        server.addFile("/data.bin", {.content = body, .etag = "\"v1\""});
        if (!c.sized)
            server.addFault("/data.bin", {.contentRange = "bytes 0-0/*", .omitContentLength = true, .times = 0});
        Harness h{runConfig()};
        auto request = h.request(server.url("/data.bin"));
        const std::string wanted =
            zanth::ZanthChecksum::fileDigest(references / (c.right ? "body.bin" : "other.bin"), c.digest);
        request.expectedSHA256 = wanted;
        const auto added = h.coordinator->enqueue(request).record();
        const std::string computed = zanth::ZanthChecksum::fileDigest(references / "body.bin", c.digest);
        if (c.right) {
            const auto done = h.waitForStatus(added.id, DownloadStatus::completed);
            EXPECT_EQ(done.checksum.status, VerificationStatus::verified);
            EXPECT_EQ(done.checksum.actualSHA256, sha256);
            EXPECT_EQ(done.checksum.actualDigestForExpected, computed);
            continue;
        }
        const auto failed = h.waitForStatus(added.id, DownloadStatus::failed);
        ASSERT_EQ(failed.status, DownloadStatus::failed) << ::testing::PrintToString(h.coordinator->logs(added.id));
        EXPECT_EQ(failed.checksum.status, VerificationStatus::mismatch);
        EXPECT_EQ(failed.checksum.expectedAlgorithm, c.algorithm);
        EXPECT_EQ(failed.checksum.expectedSHA256, wanted);
        EXPECT_EQ(failed.checksum.actualSHA256, sha256);
        EXPECT_EQ(failed.checksum.actualDigestForExpected, computed);
        // What arrived is shown; the retry still keeps none of it.
        EXPECT_EQ(failed.keptBytes(), static_cast<std::int64_t>(body.size()));
        EXPECT_EQ(failed.totalBytes, static_cast<std::int64_t>(body.size()));
        EXPECT_EQ(failed.downloadedBytes, 0);
        ASSERT_TRUE(h.coordinator->flushState());
        const auto decoded = DownloadQueueStore::decodeStateFile(test::readFile(h.store->stateFileURL()));
        ASSERT_EQ(decoded.state.tasks.size(), 1u);
        EXPECT_EQ(decoded.state.tasks[0].checksum, failed.checksum);
    }
}

TEST(CoordinatorRun, HTTPErrorEndsFailedWithErrorLine) {
    test::TestHttpServer server;
    Harness h{runConfig()};
    const auto added = h.coordinator->enqueue(h.request(server.url("/missing.bin"))).record();
    const auto failed = h.waitForStatus(added.id, DownloadStatus::failed);
    ASSERT_EQ(failed.status, DownloadStatus::failed);
    ASSERT_TRUE(failed.errorMessage);
    EXPECT_TRUE(hasLogLine(h.coordinator->logs(added.id), "[Error] " + *failed.errorMessage));
    EXPECT_EQ(failed.currentSpeedBytesPerSec, 0);
    EXPECT_FALSE(failed.etaSeconds);
}

// --- Proxies -----------------------------------------------------------------------------

TEST(CoordinatorRun, AnInvalidCustomProxyFailsTheRunInsteadOfGoingDirect) {
    auto socks = MicrosocksPeer::start(makeTempDir("socks"));
    if (!socks) GTEST_SKIP() << "microsocks is not installed";
    test::TestHttpServer server;
    const std::string body = patterned(40'000);
    server.addFile("/files/data.bin", {.content = body});
    Harness h{runConfig()};

    const std::string typo = "ftp://fetch:hunter2@127.0.0.1:1080";  // a scheme no proxy speaks
    struct Case {
        const char* name;
        NetworkProxyMode mode;
        std::string custom;
        std::optional<std::string> taskProxy, siteProxy;
        std::optional<std::string> failure;  // none: the file arrives
    };
    const std::vector<Case> cases = {
        {"typo",
         NetworkProxyMode::custom,
         typo,
         {},
         {},
         "The custom proxy \u201Cftp://fetch:\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022@127.0.0.1:1080\u201D "
         "is not a valid proxy address. Fix it in Settings or choose Direct."},
        {"blank",
         NetworkProxyMode::custom,
         "  ",
         {},
         {},
         "The custom proxy is turned on but has no address. Enter one in Settings or choose Direct."},
        {"the task's own proxy", NetworkProxyMode::custom, typo, socks->proxyURL, {}, {}},
        {"the site's proxy", NetworkProxyMode::custom, typo, {}, socks->proxyURL, {}},
        {"a valid custom proxy", NetworkProxyMode::custom, socks->proxyURL, {}, {}, {}},
        {"direct", NetworkProxyMode::none, typo, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FetchwellSettings settings = h.coordinator->currentSettings();
        settings.proxy = {.mode = c.mode, .customURLString = c.custom};
        settings.siteProfiles.clear();
        if (c.siteProxy) {
            settings.siteProfiles.push_back(
                SiteConnectionProfile::make(zanth::ZanthUUID::random(), "127.0.0.1", 2, std::nullopt, c.siteProxy));
        }
        h.coordinator->updateSettings(settings);
        server.clearLog();

        auto request = h.request(server.url("/files/data.bin"));
        request.proxyURLString = c.taskProxy;
        const auto added = h.coordinator->enqueue(request).record();
        const auto ended = h.waitForStatus(added.id, c.failure ? DownloadStatus::failed : DownloadStatus::completed);
        if (c.failure) {
            ASSERT_EQ(ended.status, DownloadStatus::failed);
            EXPECT_EQ(ended.errorMessage, c.failure);
            EXPECT_EQ(server.requestCount(), 0u);
        } else {
            ASSERT_EQ(ended.status, DownloadStatus::completed);
            EXPECT_EQ(test::readFile(ended.finalFilePath.value()), body);
        }
        h.coordinator->remove(added.id, true, false);
    }
}

// A finished media file's still is fetched ahead of time, through the proxy in force when the
// download ends: a custom proxy that stopped validating meanwhile must not send it out directly.
TEST(CoordinatorRun, AnInvalidCustomProxyFetchesNoStillDirectly) {
    // Read by the server's handler threads, which may still look once after the last check.
    std::atomic<bool> release{false};
    test::TestHttpServer server;
    server.addFile("/files/clip.mp4", {.content = patterned(300'000)});
    server.addFault("/files/clip.mp4", {.shape = {.bytesPerSecond = 100'000}, .times = 0});
    server.addFile("/still.jpg", {.content = "not really a picture"});
    auto config = runConfig();
    // The real prefetch, not the harness's stand-in.
    config.customize = [](DownloadCoordinator::Options& options) { options.prewarmThumbnail = {}; };
    Harness h{std::move(config)};
    auto request = h.request(server.url("/files/clip.mp4"));
    request.thumbnailURLString = server.url("/still.jpg");
    const auto added = h.coordinator->enqueue(request).record();
    ASSERT_TRUE(test::waitUntil([&] { return !server.requestsFor("/files/clip.mp4").empty(); }));
    FetchwellSettings settings = h.coordinator->currentSettings();
    settings.proxy = {.mode = NetworkProxyMode::custom, .customURLString = "ftp://127.0.0.1:1080"};
    h.coordinator->updateSettings(settings);
    ASSERT_EQ(h.waitForStatus(added.id, DownloadStatus::completed).status, DownloadStatus::completed);
    // The run's end decides about the still before the run counts as ended.
    ASSERT_TRUE(h.coordinator->waitUntilIdle(kStatePatience));
    // The prewarm queue is first in, first out: once every prewarm thread holds a still asked for
    // after that decision, a still the finished download had queued has been fetched already.
    server.setPrefixHandler("/held/", [&](const HttpRequest&) {
        waitUntil([&] { return release.load(); });
        return HttpResponse{.status = 404};
    });
    for (std::size_t i = 0; i < MediaThumbnailService::defaultPrewarmWorkers; ++i) {
        DownloadTaskRecord later;
        later.id = zanth::ZanthUUID::random();
        later.fileName = "later.mp4";
        later.thumbnailURLString = server.url("/held/" + std::to_string(i));
        MediaThumbnailService::shared().prewarm(later);
    }
    const bool held = waitUntil([&] {
        std::size_t asked = 0;
        for (const auto& entry : server.requests()) asked += entry.request.path.starts_with("/held/") ? 1 : 0;
        return asked == MediaThumbnailService::defaultPrewarmWorkers;
    });
    release = true;
    ASSERT_TRUE(held);
    EXPECT_TRUE(server.requestsFor("/still.jpg").empty());
}

// A retry goes through the proxy the settings give at its start: a site profile's proxy that did
// not answer goes with its profile (the task then runs direct and no longer names it) or follows
// the profile to another proxy; a proxy the user chose for the task stays its own. A task added
// without a proxy takes up a profile added before it starts.
TEST(CoordinatorRun, ARetryTakesTheProxyTheSettingsGiveNow) {
    test::TestHttpServer server;
    const std::string body = patterned(40'000);
    server.addFile("/files/data.bin", {.content = body});
    const std::string dead = "socks5://127.0.0.1:9";
    const std::string otherDead = "socks5://127.0.0.1:11";
    const auto profile = [](const std::string& proxy) {
        return SiteConnectionProfile::make(zanth::ZanthUUID::random(), "127.0.0.1", 4, std::nullopt, proxy);
    };
    struct Case {
        const char* name;
        std::optional<std::string> siteProxy;  // the profile's when the task is added
        std::optional<std::string> taskProxy;  // the user's for the task
        std::optional<std::string> siteProxyLater;
        std::optional<std::string> retriedThrough;  // none: direct, and the file arrives
    };
    const std::vector<Case> cases = {
        {"the site's proxy, its profile removed", dead, {}, {}, {}},
        {"the site's proxy, its profile changed", dead, {}, otherDead, otherDead},
        {"the user's proxy, the profile removed", dead, dead, {}, dead},
        {"no proxy, a profile added before it starts", {}, {}, dead, dead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> first = c.taskProxy ? c.taskProxy : c.siteProxy;
        Harness h{runConfig(adapterWithTools(std::nullopt), [&](FetchwellSettings& s) {
            if (c.siteProxy) s.siteProfiles = {profile(*c.siteProxy)};
            s.queues[0].isPaused = !first;  // without a proxy it waits for the profile
        })};
        auto request = h.request(server.url("/files/data.bin"));
        request.proxyURLString = c.taskProxy;
        const auto added = h.coordinator->enqueue(request).record();
        EXPECT_EQ(added.proxyURLString, first);
        EXPECT_EQ(added.proxyFromSiteProfile, !c.taskProxy && c.siteProxy);
        if (first) {
            ASSERT_EQ(h.waitForStatus(added.id, DownloadStatus::failed).status, DownloadStatus::failed);
        }

        FetchwellSettings settings = h.coordinator->currentSettings();
        settings.siteProfiles.clear();
        if (c.siteProxyLater) settings.siteProfiles = {profile(*c.siteProxyLater)};
        settings.queues[0].isPaused = false;
        h.coordinator->updateSettings(settings);
        if (first) h.coordinator->resume(added.id);
        const auto ended =
            h.waitForStatus(added.id, c.retriedThrough ? DownloadStatus::failed : DownloadStatus::completed);
        EXPECT_EQ(ended.proxyURLString, c.retriedThrough);
        if (c.retriedThrough) {
            ASSERT_EQ(ended.status, DownloadStatus::failed);
            EXPECT_NE(ended.errorMessage.value_or("").find("proxy"), std::string::npos)
                << ended.errorMessage.value_or("");
        } else {
            ASSERT_EQ(ended.status, DownloadStatus::completed);
            EXPECT_EQ(test::readFile(ended.finalFilePath.value()), body);
        }
        EXPECT_EQ(ended.proxyFromSiteProfile, !c.taskProxy && c.retriedThrough);
        // The state file says the same, so a restart keeps to it.
        EXPECT_EQ(DownloadTaskRecord::fromJson(ended.toJson()).proxyFromSiteProfile, ended.proxyFromSiteProfile);
    }
}

TEST(CoordinatorRun, PauseThenImmediateResumeFinishesTheFileOnce) {
    test::TestHttpServer server;
    const std::string body = patterned(400'000);
    server.addFile("/slow.bin", {.content = body});
    server.addFault("/slow.bin", {.shape = {.bytesPerSecond = 200'000}, .times = 0});
    Harness h{runConfig()};
    const auto added = h.coordinator->enqueue(h.request(server.url("/slow.bin"))).record();
    h.waitFor(added.id, [](const DownloadTaskRecord& t) { return t.downloadedBytes > 0; });

    h.coordinator->pause(added.id);
    EXPECT_EQ(h.coordinator->task(added.id)->status, DownloadStatus::paused);
    h.coordinator->resume(added.id);
    server.clearAllFaults();

    const auto done = h.waitForStatus(added.id, DownloadStatus::completed);
    ASSERT_EQ(done.status, DownloadStatus::completed);
    EXPECT_EQ(test::readFile(*done.finalFilePath), body);
    ASSERT_TRUE(h.coordinator->waitUntilIdle(test::kStatePatience));
    // The stopped run's late reports and finish never touch the finished task.
    h.coordinator->waitForReports();
    EXPECT_EQ(h.coordinator->task(added.id)->status, DownloadStatus::completed);
}

// A stop writes what each lane had read and saves the resume map after the run's last report
// reached the task: a paused download (by a pause, or by a quit, in the next start's file)
// shows and keeps the bytes its map names, which its next run goes on from.
TEST(CoordinatorRun, APausedDownloadKeepsTheBytesItsStopWrote) {
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "stopped by a quit" : "paused");
        test::TestHttpServer server;
        server.addFile("/paced.bin", {.content = patterned(8'000'000)});
        server.addFault("/paced.bin", {.shape = {.bytesPerSecond = 2'000'000}, .times = 0});
        Harness h{runConfig()};
        const auto added = h.coordinator->enqueue(h.request(server.url("/paced.bin"))).record();
        h.waitFor(added.id,
                  [](const DownloadTaskRecord& t) { return t.downloadedBytes > 512 * 1024 && t.stagingPartPath; });
        DownloadTaskRecord paused;
        if (quit) {
            // As the quit wrote it, before a start looks at the part.
            h.coordinator.reset();
            const auto file = DownloadQueueStore::decodeStateFile(test::readFile(h.store->stateFileURL()));
            ASSERT_EQ(file.state.tasks.size(), 1u);
            paused = file.state.tasks.front();
        } else {
            h.coordinator->pause(added.id);
            ASSERT_TRUE(h.coordinator->waitUntilIdle(test::kStatePatience));
            paused = *h.coordinator->task(added.id);
        }
        ASSERT_EQ(paused.status, DownloadStatus::paused);
        ASSERT_TRUE(paused.stagingPartPath);
        const auto map = DownloadResumeMap::read(PartFileNames::resumeMapPath(*paused.stagingPartPath));
        ASSERT_TRUE(map);
        std::int64_t kept = 0;
        for (const SegmentState& segment : map->segments) kept += segment.downloadedBytes;
        EXPECT_GT(kept, 512 * 1024);
        EXPECT_EQ(paused.downloadedBytes, kept);
        ASSERT_EQ(paused.segments.size(), map->segments.size());
        for (std::size_t i = 0; i < map->segments.size(); ++i) {
            EXPECT_EQ(paused.segments[i].downloadedBytes, map->segments[i].downloadedBytes) << "segment " << i;
        }
        if (quit) continue;
        // The state file holds them too.
        ASSERT_TRUE(h.store->waitUntilWritten(h.store->latestGeneration()));
        const auto file = DownloadQueueStore::decodeStateFile(test::readFile(h.store->stateFileURL()));
        ASSERT_EQ(file.state.tasks.size(), 1u);
        EXPECT_EQ(file.state.tasks.front().downloadedBytes, kept);
    }
}

// Whether another program's write lock on the file at `path` is refused: fcntl's lock, taken as
// an editor would, and flock's.
bool writeLockRefused(const fs::path& path) {
    const zanth::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) {
        ADD_FAILURE() << "cannot open " << path;
        return true;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool fcntlRefused = ::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0;
    if (fcntlRefused) {
        EXPECT_EQ(errno, EAGAIN);
    }
    const bool flockRefused = ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
    return fcntlRefused || flockRefused;
}

// A download that stopped keeps its part file held for its next run; the file of one that
// finished is the user's at once, held by nothing, before anything else changes in the list.
TEST(CoordinatorRun, AFinishedFileIsHeldByNothingAndAStoppedOnesPartFileStaysHeld) {
    enum class End { finished, paused, failed };
    struct Case {
        const char* name;
        End end;
        bool held;
    };
    const Case cases[] = {
        {"finished", End::finished, false},
        {"paused", End::paused, true},
        {"failed", End::failed, true},
    };
    const std::string body = patterned(300'000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHttpServer server;
        server.addFile("/held.bin", {.content = body, .etag = "\"v1\""});
        server.addFault("/held.bin", {.shape = {.stallAfterBodyBytes = 64 * 1024}, .times = 0});
        Harness h{runConfig()};
        auto request = h.request(server.url("/held.bin"));
        request.segmentCount = 1;
        const auto added = h.coordinator->enqueue(request).record();
        const DownloadTaskRecord live = h.waitFor(
            added.id, [](const DownloadTaskRecord& t) { return t.downloadedBytes >= 64 * 1024 && t.stagingPartPath; });
        ASSERT_TRUE(live.stagingPartPath);
        h.coordinator->pause(added.id);
        ASSERT_TRUE(test::waitUntil([&] { return !h.coordinator->isRunning(added.id); }));
        fs::path file = *live.stagingPartPath;
        if (c.end != End::paused) {
            server.clearAllFaults();
            if (c.end == End::failed) server.addFault("/held.bin", {.status = 500, .times = 0});
            h.coordinator->resume(added.id);
            const DownloadStatus status = c.end == End::finished ? DownloadStatus::completed : DownloadStatus::failed;
            const auto ended = h.waitForStatus(added.id, status);
            ASSERT_EQ(ended.status, status) << ::testing::PrintToString(h.coordinator->logs(added.id));
            if (c.end == End::finished) file = ended.finalFilePath.value();
        }
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(writeLockRefused(file), c.held);
    }
}

// A first run of 100 s is stopped, the next run fetches the file in 5 s. The time shown beside
// the file counts a run whose bytes are kept, never one whose bytes the next run threw away.
TEST(CoordinatorRun, TheTimeOfARunWhoseBytesAreThrownAwayIsNotTheFilesTime) {
    // Unsized: no length, and a range that names no size either.
    auto sized = [](bool known, test::HttpFault fault) {
        if (!known) {
            fault.contentRange = "bytes 0-0/*";
            fault.omitContentLength = true;
        }
        return fault;
    };
    const struct Case {
        const char* name;
        bool ranges;
        bool quit;  // stopped by a quit and a new start, else by a pause
        double shown;
        bool sized = true;  // false: the server sends no length, so no run can resume the bytes
        // The first run ends with bytes that fail the task's digest; the server then sends the
        // right ones. Those bytes stay on disk, and the retry fetches every byte again.
        bool wrongDigest = false;
        bool changedMeanwhile = false;  // the server serves another version when the run resumes
    } cases[] = {
        {"ranges, pause and resume", true, false, 105.0},
        {"ranges, quit and restart", true, true, 105.0},
        {"no ranges, pause and resume", false, false, 5.0},
        {"no ranges, quit and restart", false, true, 5.0},
        {"ranges without a size, pause and resume", true, false, 5.0, false},
        {"ranges, wrong digest and retry", true, false, 5.0, true, true},
        {"ranges, changed on the server, pause and resume", true, false, 5.0, true, false, true},
        {"ranges, changed on the server, quit and restart", true, true, 5.0, true, false, true},
    };
    const std::string original = patterned(400'000);
    std::string other = original;
    other[1] = static_cast<char>(other[1] ^ 1);
    const std::string changed(original.rbegin(), original.rend());
    const fs::path reference = test::makeTempDir("digest") / "once.bin";
    test::writeFile(reference, original);
    for (const Case& c : cases) {
        const std::string& body = c.changedMeanwhile ? changed : original;
        SCOPED_TRACE(c.name);
        test::TestHttpServer server;
        const std::string& first = c.wrongDigest ? other : original;
        server.addFile("/once.bin", {.content = first, .etag = "\"v1\"", .acceptRanges = c.ranges});
        server.addFault("/once.bin", sized(c.sized, {.shape = {.bytesPerSecond = 100'000}, .times = 0}));
        Harness h{runConfig(adapterWithTools(std::nullopt), {}, test::atHour(10))};
        auto request = h.request(server.url("/once.bin"));
        if (c.wrongDigest) request.expectedSHA256 = zanth::ZanthChecksum::sha256(reference);
        const auto added = h.coordinator->enqueue(request).record();
        h.waitFor(added.id, [](const DownloadTaskRecord& t) { return t.downloadedBytes > 0; });
        h.advanceClock(100s);
        if (c.wrongDigest) {
            server.clearAllFaults();
            const auto failed = h.waitForStatus(added.id, DownloadStatus::failed);
            EXPECT_EQ(failed.downloadedBytes, 0) << "no byte is kept for the retry";
            const fs::path part = failed.stagingPartPath.value_or("");
            ASSERT_TRUE(fs::is_regular_file(part)) << "the fetched bytes stay";
            EXPECT_EQ(test::readFile(part), other);
            server.addFile("/once.bin", {.content = body, .etag = "\"v2\"", .acceptRanges = c.ranges});
            server.addFault("/once.bin", {.shape = {.bytesPerSecond = 100'000}, .times = 0});
        } else if (c.quit) {
            h.restart();
        } else {
            h.coordinator->pause(added.id);
            ASSERT_TRUE(test::waitUntil([&] { return !h.coordinator->isRunning(added.id); }));
        }
        EXPECT_EQ(h.get(added.id).startsOverEachRun(), !c.ranges || !c.sized);
        if (c.changedMeanwhile) server.addFile("/once.bin", {.content = changed, .etag = "\"v2\""});
        h.coordinator->resume(added.id);
        h.waitFor(added.id, [](const DownloadTaskRecord& t) { return t.status == DownloadStatus::downloading; });
        h.advanceClock(5s);
        server.clearAllFaults();
        if (!c.sized) server.addFault("/once.bin", sized(false, {.times = 0}));
        const auto done = h.waitForStatus(added.id, DownloadStatus::completed);
        ASSERT_EQ(done.status, DownloadStatus::completed) << ::testing::PrintToString(h.coordinator->logs(added.id));
        EXPECT_EQ(test::readFile(*done.finalFilePath), body);
        EXPECT_DOUBLE_EQ(done.completionDurationSeconds().value_or(-1), c.shown);
        EXPECT_DOUBLE_EQ(done.averageSpeedBytesPerSec().value_or(-1), static_cast<double>(body.size()) / c.shown);
    }
}

// A stopped download keeps its bytes in its part file. When that part is no longer where the task
// left it as a run is to go on (its folder moved away, removed, replaced by a file, or the part
// deleted), the task says where it was and shows no bytes it no longer has before the run starts
// over; a folder that cannot be used then fails as the folder, and another folder chosen starts
// from 0 B as shown. A part still there is resumed, with nothing to say, whatever the status; so
// is one found again, by choosing the folder it was moved to or by putting its folder back.
TEST(CoordinatorRun, AStoppedDownloadWhosePartIsGoneSaysWhereItWasAndStartsOver) {
    enum class Loss { none, folderMoved, folderRemoved, folderReplacedByFile, folderMovedForAFile, partDeleted };
    enum class Found { no, relocatedToIt, folderBackBeforeRetry };
    const struct Case {
        const char* name;
        Loss loss;
        DownloadStatus stopped;  // queued: waiting for a free slot
        Found found = Found::no;
    } cases[] = {
        {"folder moved away, paused", Loss::folderMoved, DownloadStatus::paused},
        {"folder moved away, waiting in the queue", Loss::folderMoved, DownloadStatus::queued},
        {"folder removed, failed", Loss::folderRemoved, DownloadStatus::failed},
        {"folder removed, waiting in the queue", Loss::folderRemoved, DownloadStatus::queued},
        {"folder replaced by a file, paused", Loss::folderReplacedByFile, DownloadStatus::paused},
        {"folder replaced by a file, failed", Loss::folderReplacedByFile, DownloadStatus::failed},
        {"part deleted, paused", Loss::partDeleted, DownloadStatus::paused},
        {"part there, paused", Loss::none, DownloadStatus::paused},
        {"part there, failed", Loss::none, DownloadStatus::failed},
        {"part there, waiting in the queue", Loss::none, DownloadStatus::queued},
        {"folder moved away for a file, failed, relocated to where it is", Loss::folderMovedForAFile,
         DownloadStatus::paused, Found::relocatedToIt},
        {"folder moved away for a file, failed, put back before retry", Loss::folderMovedForAFile,
         DownloadStatus::paused, Found::folderBackBeforeRetry},
    };
    const std::string body = patterned(400'000);
    constexpr std::int64_t kept = 150'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHttpServer server;
        server.addFile("/kept.bin", {.content = body, .etag = "\"v1\""});
        // No task starts before the loss: a concurrency of 0 holds them all back.
        Harness h{
            runConfig(adapterWithTools(std::nullopt), [](FetchwellSettings& s) { s.maxConcurrentDownloads = 0; })};
        DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = server.url("/kept.bin"),
                                                            .fileName = "kept.bin",
                                                            .baseDestinationDirectory = h.downloads.string(),
                                                            .status = c.stopped,
                                                            .totalBytes = static_cast<std::int64_t>(body.size()),
                                                            .downloadedBytes = kept,
                                                            .supportsRangeRequests = true,
                                                            .segmentCount = 2,
                                                            .eTag = "\"v1\""});
        task.segments = {SegmentState{0, 0, 399'999, kept, SegmentStatus::paused}};
        const fs::path part = test::writeSavedPart(task, h.downloads, body.substr(0, static_cast<std::size_t>(kept)));
        if (c.stopped == DownloadStatus::failed) task.errorMessage = "The connection was lost.";
        // The kept bytes' runs took an hour: a run that starts over makes the file in its own time.
        task.elapsedDurationSeconds = 3'600.0;
        h.coordinator.reset();
        h.store->saveTasks({task});
        ASSERT_TRUE(h.store->flush());
        h.startCoordinator();

        const fs::path moved = h.dir / "moved-away";
        switch (c.loss) {
            case Loss::none: break;
            case Loss::folderMoved: fs::rename(h.downloads, moved); break;
            case Loss::folderRemoved: fs::remove_all(h.downloads); break;
            case Loss::folderReplacedByFile:
                fs::remove_all(h.downloads);
                test::writeFile(h.downloads, "a file now");
                break;
            case Loss::folderMovedForAFile:
                fs::rename(h.downloads, moved);
                test::writeFile(h.downloads, "a file now");
                break;
            case Loss::partDeleted: fs::remove(part); break;
        }
        server.addFault("/kept.bin", {.shape = {.bytesPerSecond = 100'000}, .times = 0});
        FetchwellSettings settings = h.coordinator->currentSettings();
        settings.maxConcurrentDownloads = 1;
        h.coordinator->updateSettings(settings);
        if (c.stopped != DownloadStatus::queued) h.coordinator->resume(task.id);

        const bool lost = c.loss != Loss::none;
        const bool foundAgain = c.found != Found::no;
        if (c.loss == Loss::folderReplacedByFile || c.loss == Loss::folderMovedForAFile) {
            // Told as the folder, with the bytes that went with it shown gone and where they were.
            const auto failed = h.waitForStatus(task.id, DownloadStatus::failed);
            ASSERT_EQ(failed.status, DownloadStatus::failed);
            EXPECT_EQ(failed.downloadedBytes, 0);
            EXPECT_TRUE(failed.segments.empty());
            EXPECT_EQ(failed.lostPartPath, part.string());
            EXPECT_NE(failed.errorMessage.value_or("").find(h.downloads.string()), std::string::npos);
            switch (c.found) {
                case Found::no: {
                    const fs::path chosen = h.dir / "chosen";
                    fs::create_directories(chosen);
                    EXPECT_FALSE(h.coordinator->relocateAndResume(task.id, chosen.string())) << "no part there";
                    break;
                }
                case Found::relocatedToIt:
                    EXPECT_TRUE(h.coordinator->relocateAndResume(task.id, moved.string())) << "its part is there";
                    break;
                case Found::folderBackBeforeRetry:
                    fs::remove(h.downloads);
                    fs::rename(moved, h.downloads);
                    h.coordinator->resume(task.id);
                    break;
            }
        } else {
            const auto running = h.waitFor(task.id, [](const DownloadTaskRecord& t) {
                return t.status == DownloadStatus::downloading && t.totalBytes > 0;
            });
            EXPECT_EQ(running.lostPartPath.has_value(), lost);
            if (lost) {
                EXPECT_EQ(running.lostPartPath, part.string());
                EXPECT_LT(running.downloadedBytes, kept) << "the lost bytes are not shown";
            }
        }
        if (foundAgain) {
            // The run goes on from the kept bytes, and says nothing of a part gone.
            const auto resumed = h.waitFor(task.id, [&](const DownloadTaskRecord& t) {
                return t.status == DownloadStatus::downloading && t.downloadedBytes >= kept;
            });
            EXPECT_GE(resumed.downloadedBytes, kept);
            EXPECT_FALSE(resumed.lostPartPath);
        }
        // The note lasts across a restart while the download has not finished, and only while it is true.
        if (lost) {
            ASSERT_TRUE(h.coordinator->flushState());
            const auto decoded = DownloadQueueStore::decodeStateFile(test::readFile(h.store->stateFileURL()));
            ASSERT_EQ(decoded.state.tasks.size(), 1u);
            EXPECT_EQ(decoded.state.tasks[0].lostPartPath,
                      foundAgain ? std::nullopt : std::optional<std::string>(part.string()));
        }
        server.clearAllFaults();
        const auto done = h.waitForStatus(task.id, DownloadStatus::completed);
        ASSERT_EQ(done.status, DownloadStatus::completed) << ::testing::PrintToString(h.coordinator->logs(task.id));
        EXPECT_EQ(test::readFile(*done.finalFilePath), body);
        EXPECT_FALSE(done.lostPartPath);
        // Started over only when the part was gone.
        EXPECT_EQ(server.bodyBytesSent("/kept.bin") >= body.size(), lost && !foundAgain);
        EXPECT_EQ(done.completionDurationSeconds().value_or(0) < 3'600.0, lost && !foundAgain)
            << done.completionDurationSeconds().value_or(0);
        EXPECT_EQ(
            hasLogLine(h.coordinator->logs(task.id), "[HTTP] The saved part file is no longer at " + part.string()),
            lost);
        if (c.loss == Loss::folderMoved) {
            EXPECT_TRUE(fs::exists(moved / part.filename())) << "left where it was moved";
        }
    }
}

// A second download of a name an older, still listed download holds: it shows from the start the
// name it will be placed under, and a file placed over the older one's is its own: the older
// entry no longer claims it, so removing that entry with its file leaves the newer file alone. A
// file both entries name (the second kept it by the Skip rule) goes to the Trash with neither
// while the other is listed, only with the last.
TEST(CoordinatorRun, ASecondDownloadOfATakenNameShowsItsOwnNameAndKeepsItsFile) {
    const struct Case {
        const char* name;
        FileConflictPolicy policy;
        const char* shownAndPlaced;
        bool olderClaimsItsFile;
        bool secondRemovedFirst;
        const char* trashedFirst;  // "" when the first removal trashes nothing
        const char* keptThen;      // the file left after it, and whose bytes it holds
        bool keptIsNewer;
        const char* trashedLast;  // "" when the last removal trashes nothing: the file stays
        // The state folder takes no write (read-only, full) from the second download on until
        // Fetchwell ends: the state file holds the older entry as completed with its file, and
        // not the second download at all.
        bool stateRefusedFromSecond = false;
    } cases[] = {
        {"overwrite", FileConflictPolicy::overwrite, "same.bin", false, false, "", "same.bin", true, "same.bin"},
        {"overwrite, the state folder taking no writes until the end", FileConflictPolicy::overwrite, "same.bin", false,
         false, "", "same.bin", true, "", true},
        {"rename with a number", FileConflictPolicy::renameWithNumber, "same (1).bin", true, false, "same.bin",
         "same (1).bin", true, "same (1).bin"},
        {"skip, the older removed first", FileConflictPolicy::skipIfExists, "same.bin", true, false, "", "same.bin",
         false, "same.bin"},
        {"skip, the skipped removed first", FileConflictPolicy::skipIfExists, "same.bin", true, true, "", "same.bin",
         false, "same.bin"},
    };
    const std::string older = patterned(120'000);
    const std::string newer(200'000, 'n');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHttpServer server;
        server.addFile("/a/same.bin", {.content = older, .etag = "\"a\""});
        server.addFile("/b/same.bin", {.content = newer, .etag = "\"b\""});
        auto trashed = std::make_shared<std::vector<fs::path>>();
        auto refused = std::make_shared<std::atomic<bool>>(false);
        auto config = runConfig();
        config.customize = [trashed](DownloadCoordinator::Options& options) {
            options.moveToTrash = [trashed](const fs::path& file) {
                trashed->push_back(file);
                return fs::remove(file);
            };
            options.placementWritePatience = 2s;
        };
        config.writeFile = [refused](const fs::path& path, const std::string& text) {
            if (*refused) throw std::runtime_error("Read-only file system");
            zanth::writeFileAtomically(path, text, 0600);
        };
        Harness h{config};
        const auto first = h.coordinator->enqueue(h.request(server.url("/a/same.bin"))).record();
        ASSERT_EQ(h.waitForStatus(first.id, DownloadStatus::completed).status, DownloadStatus::completed);
        FetchwellSettings settings = h.coordinator->currentSettings();
        settings.fileConflictPolicy = c.policy;
        h.coordinator->updateSettings(settings);

        ASSERT_TRUE(h.coordinator->waitUntilStateWritten());
        *refused = c.stateRefusedFromSecond;
        server.addFault("/b/same.bin", {.shape = {.bytesPerSecond = 100'000}, .times = 0});
        const auto second = h.coordinator->enqueue(h.request(server.url("/b/same.bin"))).record();
        if (c.policy != FileConflictPolicy::skipIfExists) {
            const auto running = h.waitFor(second.id, [](const DownloadTaskRecord& t) {
                return t.status == DownloadStatus::downloading && t.downloadedBytes > 0;
            });
            EXPECT_EQ(running.fileName, c.shownAndPlaced) << ::testing::PrintToString(h.coordinator->logs(second.id));
        }
        server.clearAllFaults();
        const auto done = h.waitForStatus(second.id, DownloadStatus::completed);
        ASSERT_EQ(done.status, DownloadStatus::completed);
        EXPECT_EQ(done.fileName, c.shownAndPlaced);
        EXPECT_EQ(done.finalFilePath, (h.downloads / c.shownAndPlaced).string());
        const auto olderNow = h.get(first.id);
        EXPECT_EQ(olderNow.finalFilePath.has_value(), c.olderClaimsItsFile);
        if (c.olderClaimsItsFile) {
            EXPECT_EQ(olderNow.finalFilePath, (h.downloads / "same.bin").string());
        }
        EXPECT_EQ(h.coordinator->flushState(), !c.stateRefusedFromSecond);
        h.restart();
        *refused = false;
        ASSERT_TRUE(h.coordinator->waitForCompletedFileChecks(test::kStatePatience));
        EXPECT_EQ(h.get(first.id).finalFilePath.has_value(), c.olderClaimsItsFile) << "as written down";
        EXPECT_EQ(h.get(first.id).status, DownloadStatus::completed);
        EXPECT_EQ(h.coordinator->task(second.id).has_value(), !c.stateRefusedFromSecond);

        const auto names = [&trashed] {
            std::vector<std::string> out;
            for (const fs::path& file : *trashed) out.push_back(file.filename().string());
            return out;
        };
        const auto expected = [](std::initializer_list<const char*> files) {
            std::vector<std::string> out;
            for (const char* file : files) {
                if (*file != '\0') out.emplace_back(file);
            }
            return out;
        };
        h.coordinator->remove(c.secondRemovedFirst ? second.id : first.id, true, true);
        EXPECT_EQ(names(), expected({c.trashedFirst}));
        EXPECT_EQ(test::readFile(h.downloads / c.keptThen), c.keptIsNewer ? newer : older);
        h.coordinator->remove(c.secondRemovedFirst ? first.id : second.id, true, true);
        EXPECT_EQ(names(), expected({c.trashedFirst, c.trashedLast}));
        EXPECT_EQ(fs::exists(h.downloads / c.keptThen), *c.trashedLast == '\0');
    }
}

// Two downloads of one name at once under the Skip rule: the one that finishes first places its
// file and keeps it; the other cannot place its own there and fails, claiming no file.
TEST(CoordinatorRun, UnderSkipTheLaterOfTwoSameNameDownloadsClaimsNoFileOfTheFirst) {
    test::TestHttpServer server;
    const std::string first(200'000, 'f');
    const std::string later = patterned(600'000);
    server.addFile("/a/same.bin", {.content = first, .etag = "\"a\""});
    server.addFile("/b/same.bin", {.content = later, .etag = "\"b\""});
    Harness h{runConfig()};
    FetchwellSettings settings = h.coordinator->currentSettings();
    settings.fileConflictPolicy = FileConflictPolicy::skipIfExists;
    h.coordinator->updateSettings(settings);

    server.addFault("/b/same.bin", {.shape = {.bytesPerSecond = 200'000}, .times = 0});
    const auto slow = h.coordinator->enqueue(h.request(server.url("/b/same.bin"))).record();
    h.waitFor(slow.id, [](const DownloadTaskRecord& t) { return t.downloadedBytes > 0; });
    const auto quick = h.coordinator->enqueue(h.request(server.url("/a/same.bin"))).record();
    ASSERT_EQ(h.waitForStatus(quick.id, DownloadStatus::completed).status, DownloadStatus::completed);
    server.clearAllFaults();
    const auto failed = h.waitForStatus(slow.id, DownloadStatus::failed);
    ASSERT_EQ(failed.status, DownloadStatus::failed);
    EXPECT_FALSE(failed.finalFilePath) << *failed.finalFilePath;
    EXPECT_EQ(h.get(quick.id).finalFilePath, (h.downloads / "same.bin").string());
    EXPECT_EQ(test::readFile(h.downloads / "same.bin"), first);
    EXPECT_EQ(test::readFile(failed.stagingPartPath.value_or("")), later) << "its bytes stay in its part";
    // Told in each language as the name taken, not as the library's English text.
    EXPECT_EQ(failed.localizedErrorMessages.at("en"),
              "Failed writing download to disk: \"same.bin\" already exists in " + h.downloads.string());
    EXPECT_EQ(failed.localizedErrorMessages.at("tr"),
              "İndirilen dosya diske yazılamadı: " + h.downloads.string() + " klasöründe \"same.bin\" zaten var");
}

// Three downloads of one name placing their files together: whatever the rule, a file an entry
// names holds that entry's own bytes, and no two entries name one file. "Overwrite" places all
// three, the last over the others, and only the last names the file; "rename with a number" gives
// each a name of its own; "skip" places one and fails the others, which keep their bytes. Each
// placement is held until all three have come to the name or wait for their turn at it.
TEST(CoordinatorRun, SameNameDownloadsPlacingTogetherNeverNameAnotherOnesBytes) {
    const struct Case {
        const char* name;
        FileConflictPolicy policy;
        std::size_t completed;
        std::set<std::string> files;
    } cases[] = {
        {"overwrite", FileConflictPolicy::overwrite, 3, {"same.bin"}},
        {"rename with a number", FileConflictPolicy::renameWithNumber, 3, {"same.bin", "same (1).bin", "same (2).bin"}},
        {"skip", FileConflictPolicy::skipIfExists, 1, {"same.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHttpServer server;
        std::map<std::string, std::string> bodies;  // by link
        for (const char* from : {"/a/same.bin", "/b/same.bin", "/c/same.bin"}) {
            const std::string body(150'000, from[1]);
            server.addFile(from, {.content = body});
            bodies[server.url(from)] = body;
        }
        const fs::path folder = test::makeTempDir("together");
        const fs::path stateDir = test::makeTempDir("together-state");
        FetchwellSettings settings;
        settings.enableSmartFolders = false;
        settings.autoComputeSHA256 = false;
        settings.fileConflictPolicy = c.policy;
        settings.maxConcurrentDownloads = 3;
        {
            DownloadQueueStore seed(stateDir);
            seed.saveSettings(settings);
        }
        std::atomic<int> atTheName{0};
        SegmentedDownloadEngine engine;
        engine.maxRetriesPerSegment = 0;
        engine.beforePlacement = [&](const DownloadTaskRecord&, const fs::path&, std::int64_t, std::stop_token,
                                     const std::optional<PlacedFileStamp>&) {
            ++atTheName;
            test::waitUntil([&] { return atTheName.load() >= 3; });
        };
        engine.waitsForPlacementOfName = [&] { ++atTheName; };
        DownloadQueueStore store(stateDir);
        DownloadCoordinator coordinator(store, engine, HLSDownloadEngine{}, test::adapterWithTools(std::nullopt));
        std::vector<DownloadCoordinator::TaskID> ids;
        for (const auto& [url, body] : bodies) {
            EnqueueDownloadRequest request;
            request.urlString = url;
            request.baseDestinationDirectory = folder.string();
            ids.push_back(coordinator.enqueue(request).record().id);
        }
        std::vector<DownloadTaskRecord> ended;
        ASSERT_TRUE(test::waitUntil([&] {
            coordinator.waitForReports();
            ended.clear();
            for (const auto& id : ids) {
                const auto seen = coordinator.task(id);
                if (!seen || coordinator.isRunning(id) ||
                    (seen->status != DownloadStatus::completed && seen->status != DownloadStatus::failed)) {
                    return false;
                }
                ended.push_back(*seen);
            }
            return true;
        }));

        std::set<std::string> named;
        std::size_t completed = 0;
        for (const DownloadTaskRecord& task : ended) {
            SCOPED_TRACE(task.urlString);
            if (task.status == DownloadStatus::completed) ++completed;
            if (task.status == DownloadStatus::failed) {
                EXPECT_EQ(test::readFile(task.stagingPartPath.value_or("")), bodies.at(task.urlString))
                    << "its bytes stay in its part";
            }
            if (!task.finalFilePath) continue;
            EXPECT_EQ(task.status, DownloadStatus::completed);
            EXPECT_TRUE(named.insert(fs::path(*task.finalFilePath).filename().string()).second)
                << "named by another entry too: " << *task.finalFilePath;
            EXPECT_EQ(test::readFile(*task.finalFilePath), bodies.at(task.urlString));
        }
        EXPECT_EQ(completed, c.completed);
        EXPECT_EQ(named, c.files) << "every file is named by one entry";
        std::set<std::string> placed;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.front() != '.') placed.insert(name);
        }
        EXPECT_EQ(placed, c.files);
    }
}

// A download whose name another download took is resumed under the Skip rule, from a pause with
// some bytes or after it failed to place its whole file there: it keeps that file, shows no lanes
// of its own, and its part and resume map go. The user keeps the existing file and wants none of
// this download's bytes; left, they would lie hidden with no entry to resume or remove them.
TEST(CoordinatorRun, ADownloadThatSkipsWhenResumedShowsNoLanesAndDropsItsOwnPart) {
    struct Case {
        const char* name;
        bool failedAtPlacement;
    };
    for (const Case& c : {Case{"paused with bytes", false}, Case{"failed at placement", true}}) {
        SCOPED_TRACE(c.name);
        test::TestHttpServer server;
        const std::string own = patterned(2'000'000);
        const std::string taken(300'000, 't');
        server.addFile("/a/same.bin", {.content = own, .etag = "\"a\""});
        server.addFile("/b/same.bin", {.content = taken, .etag = "\"b\""});
        Harness h{runConfig()};
        FetchwellSettings settings = h.coordinator->currentSettings();
        settings.fileConflictPolicy = FileConflictPolicy::skipIfExists;
        settings.minimumSplitSizeBytes = 0;
        h.coordinator->updateSettings(settings);

        server.addFault("/a/same.bin", {.shape = {.bytesPerSecond = 200'000}, .times = 0});
        const auto mine = h.coordinator->enqueue(h.request(server.url("/a/same.bin"))).record();
        const auto live = h.waitFor(mine.id, [](const DownloadTaskRecord& t) {
            return t.downloadedBytes > 0 && t.segments.size() > 1 && t.stagingPartPath;
        });
        const fs::path part = live.stagingPartPath.value();
        if (!c.failedAtPlacement) {
            h.coordinator->pause(mine.id);
            ASSERT_TRUE(test::waitUntil([&] { return !h.coordinator->isRunning(mine.id); }));
        }
        const auto other = h.coordinator->enqueue(h.request(server.url("/b/same.bin"))).record();
        ASSERT_EQ(h.waitForStatus(other.id, DownloadStatus::completed).status, DownloadStatus::completed);
        if (c.failedAtPlacement) {
            server.clearAllFaults();
            ASSERT_EQ(h.waitForStatus(mine.id, DownloadStatus::failed).status, DownloadStatus::failed);
            ASSERT_EQ(test::readFile(part), own) << "the failed placement keeps the whole part";
        }
        ASSERT_TRUE(fs::exists(PartFileNames::resumeMapPath(part)));

        h.coordinator->resume(mine.id);
        const auto skipped = h.waitForStatus(mine.id, DownloadStatus::completed);
        ASSERT_EQ(skipped.status, DownloadStatus::completed);
        EXPECT_TRUE(skipped.keptExistingFile);
        EXPECT_EQ(test::readFile(h.downloads / "same.bin"), taken);
        EXPECT_EQ(skipped.finalFilePath, (h.downloads / "same.bin").string());
        EXPECT_TRUE(skipped.segments.empty()) << "no lane of it fetched the kept file";
        EXPECT_FALSE(skipped.stagingPartPath);
        // Removed once the completion is told, before the run's thread ends.
        ASSERT_TRUE(h.coordinator->waitUntilIdle(test::kStatePatience));
        EXPECT_FALSE(fs::exists(part));
        EXPECT_FALSE(fs::exists(PartFileNames::resumeMapPath(part)));
        EXPECT_TRUE(h.coordinator->scanOrphanPartFiles().empty());
    }
}

TEST(CoordinatorRun, QuitMidRunComesBackPausedAndResumesFromThePartFile) {
    test::TestHttpServer server;
    const std::string body = patterned(600'000);
    server.addFile("/big.bin", {.content = body, .etag = "\"v1\""});
    server.addFault("/big.bin", {.shape = {.bytesPerSecond = 150'000}, .times = 0});
    Harness h{runConfig()};
    const auto added = h.coordinator->enqueue(h.request(server.url("/big.bin"))).record();
    h.waitFor(added.id, [](const DownloadTaskRecord& t) { return t.downloadedBytes >= 100'000; });

    h.restart();
    const auto back = h.coordinator->task(added.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, DownloadStatus::paused);
    const auto sentBefore = server.bodyBytesSent("/big.bin");

    server.clearAllFaults();
    h.coordinator->resume(added.id);
    const auto done = h.waitForStatus(added.id, DownloadStatus::completed);
    ASSERT_EQ(done.status, DownloadStatus::completed);
    ASSERT_TRUE(done.finalFilePath && !done.finalFilePath->empty())
        << ::testing::PrintToString(h.coordinator->logs(added.id));
    EXPECT_EQ(test::readFile(*done.finalFilePath), body);
    // The second run fetched only what the first had not written.
    EXPECT_LT(server.bodyBytesSent("/big.bin") - sentBefore, body.size());
}

// A naming template names a download once: a run that starts again, however it comes to start
// (its own resume, Resume All, a quit and restart, a kill and restart), keeps the name the first
// run gave, so the template never stacks on its own output.
TEST(CoordinatorRun, ANamingTemplateNamesADownloadOnceThroughEveryRunAgain) {
    enum class Again { resume, resumeAll, restart, kill };
    const struct Case {
        const char* name;
        const char* naming;
        Again again;
    } cases[] = {
        {"host, pause and resume", "{host}_{filename}", Again::resume},
        {"host, Resume All", "{host}_{filename}", Again::resumeAll},
        {"host, quit and restart", "{host}_{filename}", Again::restart},
        {"host, killed and restarted", "{host}_{filename}", Again::kill},
        {"date, pause and resume", "{date}_{filename}", Again::resume},
        {"date, killed and restarted", "{date}_{filename}", Again::kill},
        {"host and date, Resume All", "{host}-{date}_{filename}", Again::resumeAll},
    };
    const std::string body = patterned(400'000);
    const std::regex dated(R"(\d{4}-\d{2}-\d{2})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHttpServer server;
        server.addFile("/q5.bin", {.content = body, .etag = "\"v1\""});
        server.addFault("/q5.bin", {.shape = {.bytesPerSecond = 100'000}, .times = 0});
        Harness h{
            runConfig(adapterWithTools(std::nullopt), [&](FetchwellSettings& s) { s.fileNamingTemplate = c.naming; })};
        const auto added = h.coordinator->enqueue(h.request(server.url("/q5.bin"))).record();
        const auto named = h.waitFor(added.id, [](const DownloadTaskRecord& t) { return t.downloadedBytes > 0; });
        const std::string first = named.fileName;
        ASSERT_TRUE(first.ends_with("_q5.bin")) << first;

        switch (c.again) {
            case Again::resume:
                h.coordinator->pause(added.id);
                ASSERT_TRUE(test::waitUntil([&] { return !h.coordinator->isRunning(added.id); }));
                h.coordinator->resume(added.id);
                break;
            case Again::resumeAll:
                h.coordinator->pauseAll();
                ASSERT_TRUE(test::waitUntil([&] { return !h.coordinator->isRunning(added.id); }));
                h.coordinator->resumeAll();
                break;
            case Again::restart:
                h.restart();
                h.coordinator->resume(added.id);
                break;
            case Again::kill: {
                // The state file as the process left it, mid-run.
                ASSERT_TRUE(h.coordinator->flushState());
                const std::string atTheKill = test::readFile(h.store->stateFileURL());
                h.coordinator.reset();
                h.store.reset();
                test::writeFile(h.dir / "state" / "state.json", atTheKill);
                h.restart();
                h.coordinator->resume(added.id);
                break;
            }
        }
        // The second run is under way before the rest is let through.
        h.waitFor(added.id, [](const DownloadTaskRecord& t) { return t.status == DownloadStatus::downloading; });
        server.clearAllFaults();
        const auto done = h.waitForStatus(added.id, DownloadStatus::completed);
        ASSERT_EQ(done.status, DownloadStatus::completed) << ::testing::PrintToString(h.coordinator->logs(added.id));
        EXPECT_EQ(done.fileName, first);
        ASSERT_TRUE(done.finalFilePath);
        const std::string placed = fs::path(*done.finalFilePath).filename().string();
        EXPECT_EQ(placed, first);
        EXPECT_EQ(test::readFile(*done.finalFilePath), body);
        // Each token once.
        const std::string naming = c.naming;
        const auto count = [&](const std::regex& token) {
            return std::distance(std::sregex_iterator(placed.begin(), placed.end(), token), std::sregex_iterator());
        };
        EXPECT_EQ(count(std::regex("127\\.0\\.0\\.1")), naming.find("{host}") != std::string::npos ? 1 : 0);
        EXPECT_EQ(count(dated), naming.find("{date}") != std::string::npos ? 1 : 0);
    }
}

// A fresh link to another file names the task after that file (named once more by the template);
// a fresh link to the same file keeps the name the task has.
TEST(CoordinatorRun, AFreshLinkToAnotherFileTakesThatFilesName) {
    const std::string iso = patterned(300'000);
    const std::string zip(iso.rbegin(), iso.rend());
    const struct Case {
        const char* name;
        const char* fresh;
        const std::string& served;
        const char* placed;
    } cases[] = {
        {"another file", "/other/archive.zip", zip, "127.0.0.1_archive.zip"},
        {"the same file elsewhere", "/mirror/disk.iso?sig=2", iso, "127.0.0.1_disk.iso"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHttpServer server;
        server.addFile("/disk.iso", {.content = iso, .etag = "\"v1\""});
        server.addFault("/disk.iso", {.shape = {.bytesPerSecond = 100'000}, .times = 0});
        const std::string path = std::string(c.fresh).substr(0, std::string(c.fresh).find('?'));
        server.addFile(path, {.content = c.served, .etag = "\"v2\""});
        Harness h{runConfig(adapterWithTools(std::nullopt),
                            [](FetchwellSettings& s) { s.fileNamingTemplate = "{host}_{filename}"; })};
        const auto added = h.coordinator->enqueue(h.request(server.url("/disk.iso"))).record();
        h.waitFor(added.id, [](const DownloadTaskRecord& t) { return t.downloadedBytes > 0; });
        h.coordinator->pause(added.id);
        ASSERT_TRUE(test::waitUntil([&] { return !h.coordinator->isRunning(added.id); }));

        h.coordinator->refreshDownloadURL(added.id, server.url(c.fresh), true);
        const auto done = h.waitForStatus(added.id, DownloadStatus::completed);
        ASSERT_EQ(done.status, DownloadStatus::completed) << ::testing::PrintToString(h.coordinator->logs(added.id));
        ASSERT_TRUE(done.finalFilePath);
        EXPECT_EQ(fs::path(*done.finalFilePath).filename(), c.placed);
        EXPECT_EQ(test::readFile(*done.finalFilePath), c.served);
    }
}

// A fresh link to another file is routed as a new link of that name is: to its category's
// folder, the part left in the old one gone, from its first byte (paused or failed alike). A
// fresh link to the same file, or to another file of the same category, keeps the part where it is.
TEST(CoordinatorRun, AFreshLinkToAnotherFileGoesWhereANewLinkOfThatNameGoes) {
    const std::string iso = patterned(300'000);
    const std::string zip(iso.rbegin(), iso.rend());
    const struct Case {
        const char* name;
        const char* fresh;
        const std::string& served;
        bool failFirst;  // else paused part way
        const char* folder;
        bool partKept;
    } cases[] = {
        {"another category, paused", "/other/archive.zip", zip, false, "Archives", false},
        {"another category, failed", "/other/archive.zip", zip, true, "Archives", false},
        {"the same category", "/other/setup.exe", zip, false, "Installers", true},
        {"the same file elsewhere", "/mirror/disk.iso?sig=2", iso, false, "Installers", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHttpServer server;
        server.addFile("/disk.iso", {.content = iso, .etag = "\"v1\""});
        if (c.failFirst) {
            server.addFault("/disk.iso", {.status = 404, .times = 0});
        } else {
            server.addFault("/disk.iso", {.shape = {.bytesPerSecond = 100'000}, .times = 0});
        }
        const std::string path = std::string(c.fresh).substr(0, std::string(c.fresh).find('?'));
        server.addFile(path, {.content = c.served, .etag = "\"v2\""});
        Harness h{runConfig(adapterWithTools(std::nullopt), [](FetchwellSettings& s) { s.enableSmartFolders = true; })};
        const auto added = h.coordinator->enqueue(h.request(server.url("/disk.iso"))).record();
        DownloadTaskRecord before;
        if (c.failFirst) {
            before = h.waitForStatus(added.id, DownloadStatus::failed);
        } else {
            h.waitFor(added.id, [](const DownloadTaskRecord& t) { return t.downloadedBytes > 0; });
            h.coordinator->pause(added.id);
            ASSERT_TRUE(test::waitUntil([&] { return !h.coordinator->isRunning(added.id); }));
            before = *h.coordinator->task(added.id);
            ASSERT_TRUE(before.stagingPartPath);
            ASSERT_TRUE(fs::exists(*before.stagingPartPath));
        }

        ASSERT_TRUE(before.elapsedDurationSeconds) << "the first run's time";
        const auto refreshed = h.coordinator->refreshDownloadURL(added.id, server.url(c.fresh), false);
        // Another file's finished time counts only its own runs; the same file's goes on.
        EXPECT_EQ(refreshed.elapsedDurationSeconds.has_value(), &c.served == &iso);
        if (before.stagingPartPath) {
            // A part that goes may wait for the stopped run to let go of it; one kept is there.
            if (c.partKept) {
                EXPECT_TRUE(fs::exists(*before.stagingPartPath));
            }
            EXPECT_EQ(refreshed.stagingPartPath, c.partKept ? before.stagingPartPath : std::nullopt);
        }
        if (!c.partKept) {
            EXPECT_EQ(refreshed.downloadedBytes, 0);
            EXPECT_FALSE(refreshed.resolvedSubfolder) << "no badge of the old file's category";
        }
        server.clearAllFaults();
        h.coordinator->resume(added.id);
        const auto done = h.waitForStatus(added.id, DownloadStatus::completed);
        ASSERT_EQ(done.status, DownloadStatus::completed) << ::testing::PrintToString(h.coordinator->logs(added.id));
        ASSERT_TRUE(done.finalFilePath);
        EXPECT_EQ(fs::path(*done.finalFilePath).parent_path().filename(), c.folder);
        EXPECT_EQ(done.resolvedSubfolder, std::optional<std::string>(c.folder));
        EXPECT_EQ(test::readFile(*done.finalFilePath), c.served);
        if (before.stagingPartPath) {
            EXPECT_FALSE(fs::exists(*before.stagingPartPath)) << "nothing left behind";
        }
    }
}

// A replaced link carries on with the saved bytes only when it serves them; other bytes of the
// same size start the file over, with a line in the task's log. The refresh drops the old link's
// validators, so nothing but the bytes tells the two links apart; the new link's date only lets
// its own answers show their version (a file nothing versions is never resumed).
TEST(CoordinatorRun, RefreshedLinkResumesTheSavedBytesOnlyWhenItServesThem) {
    const std::string body = patterned(600'000);
    const std::string other(body.rbegin(), body.rend());
    const struct Case {
        const char* name;
        const std::string& served;
        bool pauseFirst;  // else the link is replaced while the old one is still downloading
        const char* log;
        bool resumes;
    } cases[] = {
        {"same bytes, paused", body, true, "[HTTP] The new link serves the saved bytes", true},
        {"other bytes, paused", other, true, "[HTTP] The new link serves other bytes", false},
        {"other bytes, while downloading", other, false, "[HTTP] The new link serves other bytes", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHttpServer server;
        server.addFile("/old.bin", {.content = body});
        server.addFault("/old.bin", {.shape = {.bytesPerSecond = 150'000}, .times = 0});
        server.addFile("/new.bin", {.content = c.served, .lastModified = "Sat, 05 Dec 2026 10:00:00 GMT"});
        const fs::path expected = test::makeTempDir("expected") / "new.bin";
        test::writeFile(expected, c.served);
        Harness h{runConfig(adapterWithTools(std::nullopt), [](FetchwellSettings& s) { s.autoComputeSHA256 = true; })};
        const auto added = h.coordinator->enqueue(h.request(server.url("/old.bin"))).record();
        h.waitFor(added.id, [](const DownloadTaskRecord& t) { return t.downloadedBytes >= 150'000; });
        if (c.pauseFirst) {
            h.coordinator->pause(added.id);
            ASSERT_TRUE(test::waitUntil([&] { return !h.coordinator->isRunning(added.id); }));
        }

        const auto refreshed = h.coordinator->refreshDownloadURL(added.id, server.url("/new.bin"), true);
        EXPECT_EQ(refreshed.status, DownloadStatus::queued);
        const auto done = h.waitForStatus(added.id, DownloadStatus::completed);
        ASSERT_EQ(done.status, DownloadStatus::completed) << ::testing::PrintToString(h.coordinator->logs(added.id));
        ASSERT_TRUE(done.finalFilePath);
        EXPECT_EQ(done.checksum.actualSHA256, zanth::ZanthChecksum::sha256(expected));
        EXPECT_EQ(zanth::ZanthChecksum::sha256(*done.finalFilePath), zanth::ZanthChecksum::sha256(expected));
        EXPECT_TRUE(hasLogLine(h.coordinator->logs(added.id), c.log))
            << ::testing::PrintToString(h.coordinator->logs(added.id));
        if (c.resumes) {
            // What was missing and the sample that checked the rest.
            const std::size_t missing = body.size() - static_cast<std::size_t>(refreshed.downloadedBytes);
            EXPECT_LE(server.bodyBytesSent("/new.bin"), missing + SegmentedDownloadEngine::replacedLinkSampleBytes + 1);
        } else {
            EXPECT_GE(server.bodyBytesSent("/new.bin"), body.size());
        }
    }
}

TEST(CoordinatorRun, HLSStreamHandedBackWithoutExtractorFails) {
    test::TestHttpServer server;
    server.addFile("/live/index.m3u8",
                   {.content = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n"
                               "#EXTINF:4,\nseg0.ts\n#EXT-X-ENDLIST\n",
                    .contentType = "application/vnd.apple.mpegurl"});
    Harness h{runConfig()};
    auto request = h.request(server.url("/live/index.m3u8"));
    request.sourceKind = DownloadSourceKind::hlsStream;
    const auto added = h.coordinator->enqueue(request).record();
    const auto failed = h.waitForStatus(added.id, DownloadStatus::failed);
    ASSERT_EQ(failed.status, DownloadStatus::failed);
    EXPECT_EQ(failed.errorMessage, DownloadError::ytDlpNotInstalled().errorDescription());
    EXPECT_EQ(failed.sourceKind, DownloadSourceKind::hlsStream);
}

// An answer at a stream's address that is not a playlist (a page served with 200, noise labelled
// as one) fails the task with a clear error after its first request: none of its lines is
// fetched as a segment. Whether the task was added as a stream or found to be one on the way.
TEST(CoordinatorRun, AnAnswerThatIsNotAPlaylistFailsClearlyAtOnce) {
    test::TestHttpServer server;
    server.addFile("/watch/page.m3u8",
                   {.content = "<!doctype html>\n<html>\nclip0.ts\nclip1.ts\n</html>\n", .contentType = "text/html"});
    server.addFile("/watch/labelled", {.content = "clip0.ts\nclip1.ts\nclip2.ts\n" + patterned(20'000),
                                       .contentType = "application/vnd.apple.mpegurl"});
    struct Case {
        const char* path;
        DownloadSourceKind kind;
    };
    const Case cases[] = {
        {"/watch/page.m3u8", DownloadSourceKind::hlsStream},
        {"/watch/labelled", DownloadSourceKind::directHTTP},
    };
    Harness h{runConfig()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        server.clearLog();
        auto request = h.request(server.url(c.path));
        request.sourceKind = c.kind;
        const auto added = h.coordinator->enqueue(request).record();
        const auto failed = h.waitForStatus(added.id, DownloadStatus::failed);
        ASSERT_EQ(failed.status, DownloadStatus::failed);
        EXPECT_EQ(failed.errorMessage, DownloadError::mediaExtractionFailed(
                                           "The server's answer is not an HLS playlist; nothing was downloaded.")
                                           .errorDescription());
        for (const auto& entry : server.requests()) {
            EXPECT_EQ(entry.request.path, c.path) << "fetched as a segment";
        }
        EXPECT_LE(server.requestCount(), 3u);
    }
}

// A pause while a stream's run makes its file of every piece it fetched (ffmpeg converting) lets
// the conversion finish: the task completes and shows no pause. A quit stops ffmpeg and keeps the
// pieces: after the next start the task makes its file of them without fetching anything.
TEST(CoordinatorRun, APauseLetsAStreamsConversionFinishAndAQuitKeepsItsPieces) {
    const fs::path tools = test::makeTempDir("held-converter");
    // Says it started and waits to be let go; then "converts" by copying its input to its output.
    const fs::path converter = test::writeScript(
        tools / "ffmpeg", ": > '" + (tools / "started").string() + "'\nwhile [ ! -e '" + (tools / "go").string() +
                              "' ]; do sleep 0.02; done\ncp \"$6\" \"${11}\"\n");
    test::TestHttpServer server;
    server.addFile("/v/list.m3u8", {.content = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg0.ts\n#EXTINF:2,\n"
                                               "seg1.ts\n#EXTINF:2,\nseg2.ts\n#EXT-X-ENDLIST\n"});
    std::string joined;
    for (int i = 0; i < 3; ++i) {
        const std::string piece(2'000, static_cast<char>('a' + i));
        server.addFile("/v/seg" + std::to_string(i) + ".ts", {.content = piece});
        joined += piece;
    }
    const struct Case {
        const char* name;
        bool quit;             // else a pause
        bool removed = false;  // after the quit, with its partial files
    } cases[] = {{"pause", false}, {"quit", true}, {"quit, then removed", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(tools / "started");
        fs::remove(tools / "go");
        server.clearLog();
        Harness h{runConfig(adapterWithTools(std::nullopt, converter))};
        auto request = h.request(server.url("/v/list.m3u8"));
        request.sourceKind = DownloadSourceKind::hlsStream;
        const auto added = h.coordinator->enqueue(request).record();
        ASSERT_TRUE(test::awaitFile(tools / "started")) << "the conversion never began";
        // Every piece reported: a stream's record holds no ranges for lanes to be read from.
        h.coordinator->waitForReports();
        EXPECT_TRUE(h.get(added.id).segments.empty()) << h.get(added.id).segments.size();
        if (c.quit) {
            h.restart();
            const auto paused = h.get(added.id);
            EXPECT_EQ(paused.status, DownloadStatus::paused);
            EXPECT_TRUE(fs::exists(HLSDownloadEngine::workFolderFor(added.id))) << "the pieces were not kept";
            test::writeFile(tools / "go", "");
            if (c.removed) {
                h.coordinator->remove(added.id, true, false);
                EXPECT_FALSE(fs::exists(HLSDownloadEngine::workFolderFor(added.id))) << "its kept pieces stayed";
                continue;
            }
            h.coordinator->resume(added.id);
        } else {
            h.coordinator->pause(added.id);
            h.coordinator->waitForReports();
            EXPECT_NE(h.get(added.id).status, DownloadStatus::paused);
            test::writeFile(tools / "go", "");
        }
        const auto done = h.waitForStatus(added.id, DownloadStatus::completed);
        ASSERT_EQ(done.status, DownloadStatus::completed) << done.errorMessage.value_or("");
        ASSERT_TRUE(done.finalFilePath);
        EXPECT_EQ(test::readFile(*done.finalFilePath), joined);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(server.requestsFor("/v/seg" + std::to_string(i) + ".ts").size(), 1u) << "piece " << i;
        }
        EXPECT_EQ(server.requestsFor("/v/list.m3u8").size(), 1u);
        EXPECT_FALSE(fs::exists(HLSDownloadEngine::workFolderFor(added.id)));
    }
}

// State files of earlier versions hold a stream's progress as ranges 0-99 of its lanes, and the
// ranges of a direct run handed to the media tool: they load without ranges, whatever the state,
// and a direct download keeps its own.
TEST(CoordinatorRun, AStreamsStoredProgressMarksLoadAsNoRanges) {
    const fs::path folder = test::makeTempDir("stored-marks");
    test::writeFile(folder / "big.bin", std::string(4'000, 'b'));
    test::writeFile(folder / "stream.mp4", "stream");
    const auto marks = [](int count, std::int64_t percent, SegmentStatus status) {
        std::vector<SegmentState> out;
        for (int i = 0; i < count; ++i) out.push_back({i, 0, 99, percent, status});
        return out;
    };
    struct Case {
        const char* name;
        DownloadSourceKind kind;
        DownloadStatus status;
        std::vector<SegmentState> segments;
        std::size_t kept;
    };
    const std::vector<Case> cases{
        {"finished stream, 32 lanes", DownloadSourceKind::hlsStream, DownloadStatus::completed,
         marks(32, 100, SegmentStatus::completed), 0},
        {"paused stream", DownloadSourceKind::hlsStream, DownloadStatus::paused, marks(4, 37, SegmentStatus::active),
         0},
        {"failed stream", DownloadSourceKind::hlsStream, DownloadStatus::failed, marks(2, 50, SegmentStatus::active),
         0},
        {"paused media-tool download after a direct run",
         DownloadSourceKind::mediaAdapter,
         DownloadStatus::paused,
         {{0, 0, 1'999, 700, SegmentStatus::active}, {1, 2'000, 3'999, 2'000, SegmentStatus::completed}},
         0},
        {"finished direct download",
         DownloadSourceKind::directHTTP,
         DownloadStatus::completed,
         {{0, 0, 1'999, 2'000, SegmentStatus::completed}, {1, 2'000, 3'999, 2'000, SegmentStatus::completed}},
         2},
    };
    std::vector<DownloadTaskRecord> tasks;
    for (const Case& c : cases) {
        const bool direct = c.kind == DownloadSourceKind::directHTTP;
        DownloadTaskRecord task = DownloadTaskRecord::make(
            {.urlString = direct ? "http://example.invalid/big.bin" : "http://example.invalid/s.m3u8",
             .fileName = direct ? "big.bin" : "stream.mp4",
             .baseDestinationDirectory = folder.string(),
             .status = c.status});
        task.sourceKind = c.kind;
        task.supportsRangeRequests = true;
        task.totalBytes = direct ? 4'000 : 6;
        task.segmentCount = 32;
        task.segments = c.segments;
        if (c.status == DownloadStatus::completed) task.finalFilePath = (folder / task.fileName).string();
        tasks.push_back(task);
    }
    auto config = runConfig();
    config.tasks = tasks;
    Harness h{std::move(config)};
    for (int pass = 0; pass < 2; ++pass) {  // as loaded, and as written back
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(std::string(cases[i].name) + (pass == 0 ? "" : ", after a restart"));
            const auto loaded = h.get(tasks[i].id);
            EXPECT_EQ(loaded.status, cases[i].status);
            EXPECT_EQ(loaded.segments.size(), cases[i].kept);
        }
        h.restart();
    }
}

// A pause while a run makes its file of all it fetched: a stream's conversion is let finish (its
// fetched pieces would not outlive the pause), while the media tool keeps its fetched formats
// across runs, so its merge or audio extraction is stopped and the task paused; the resumed run
// makes the file of the formats the stopped one fetched. Neighbour: a pause while the tool still
// fetches pauses as ever.
TEST(CoordinatorRun, APauseStopsTheMediaToolsMergeButLetsAStreamsConversionFinish) {
    enum class Step { streamConversion, merge, audioExtraction, fetching };
    const struct Case {
        const char* name;
        Step step;
    } cases[] = {{"stream conversion", Step::streamConversion},
                 {"media tool merge", Step::merge},
                 {"media tool audio extraction", Step::audioExtraction},
                 {"media tool still fetching", Step::fetching}};
    test::TestHttpServer server;
    server.addFile("/v/list.m3u8",
                   {.content = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg0.ts\n#EXT-X-ENDLIST\n"});
    server.addFile("/v/seg0.ts", {.content = "piece"});
    server.addFile("/v/clip.mp4", {.content = "format", .etag = "\"v1\""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path tools = test::makeTempDir("held-tool");
        const std::string started = (tools / "started").string();
        const std::string go = (tools / "go").string();
        const std::string waitForGo = ": > '" + started + "'\nwhile [ ! -e '" + go + "' ]; do sleep 0.02; done\n";
        const bool stream = c.step == Step::streamConversion;
        fs::path tool;
        if (stream) {
            tool = test::writeScript(tools / "ffmpeg", waitForGo + "cp \"$6\" \"${11}\"\n");
        } else {
            // Fetches its format only where no earlier run left it, and tells which it did.
            const std::string said = c.step == Step::merge ? "[Merger] Merging formats into \\\"$out/Clip.mp4\\\""
                                     : c.step == Step::audioExtraction ? "[ExtractAudio] Destination: $out/Clip.mp4"
                                                                       : "[download] Destination: $out/Clip.f1.mp4";
            tool = test::writeScript(
                tools / "yt-dlp",
                "[ \"$1\" = --help ] && exit 0\n"
                "prev=; gate=; simulate=0\n"
                "for a in \"$@\"; do\n"
                "  [ \"$prev\" = -P ] && out=$a\n"
                "  [ \"$prev\" = --exec ] && gate=${a#before_dl:}\n"
                "  [ \"$a\" = --simulate ] && simulate=1\n"
                "  prev=$a\n"
                "done\n"
                // The file's version, asked of the server before the format is fetched and again
                // before a resumed run builds on it.
                "echo \"FETCHWELL_SOURCE:\\\"" +
                    server.url("/v/clip.mp4") +
                    "\\\"\"\n"
                    "[ $simulate = 1 ] && exit 0\n"
                    "[ -n \"$gate\" ] && sh -c \"${gate%\\{\\}}\"\n"
                    "if [ -e \"$out/Clip.f1.mp4\" ]; then echo reused >> '" +
                    (tools / "runs").string() + "'; else printf format > \"$out/Clip.f1.mp4\"; echo fetched >> '" +
                    (tools / "runs").string() + "'; fi\necho \"" + said + "\"\n" + waitForGo +
                    "cat \"$out/Clip.f1.mp4\" > \"$out/Clip.mp4\"\necho \"FETCHWELL_FILE:$out/Clip.mp4\"\n");
        }
        Harness h{runConfig(stream ? adapterWithTools(std::nullopt, tool) : adapterWithTools(tool))};
        EnqueueDownloadRequest request =
            h.request(stream ? server.url("/v/list.m3u8") : "https://media.example/videos/watch/abcdefghijklmnop");
        request.sourceKind = stream ? DownloadSourceKind::hlsStream : DownloadSourceKind::mediaAdapter;
        const auto added = h.coordinator->enqueue(request).record();
        ASSERT_TRUE(test::awaitFile(tools / "started")) << "the tool never ran";
        if (!stream) {
            // The line the tool printed first has been read once the task's log shows it.
            h.waitFor(added.id, [&](const DownloadTaskRecord&) {
                return hasLogLine(h.coordinator->logs(added.id), c.step == Step::merge             ? "[Merger]"
                                                                 : c.step == Step::audioExtraction ? "[ExtractAudio]"
                                                                                                   : "[download]");
            });
        }
        h.coordinator->pause(added.id);
        h.coordinator->waitForReports();
        if (stream) {
            EXPECT_NE(h.get(added.id).status, DownloadStatus::paused);
        } else {
            ASSERT_EQ(h.waitForStatus(added.id, DownloadStatus::paused).status, DownloadStatus::paused);
            EXPECT_EQ(test::readFile(tools / "runs"), "fetched\n");
            fs::remove(tools / "started");
            h.coordinator->resume(added.id);
            ASSERT_TRUE(test::awaitFile(tools / "started")) << "the tool never ran again";
        }
        test::writeFile(tools / "go", "");
        const auto done = h.waitForStatus(added.id, DownloadStatus::completed);
        ASSERT_EQ(done.status, DownloadStatus::completed) << ::testing::PrintToString(h.coordinator->logs(added.id));
        ASSERT_TRUE(done.finalFilePath);
        if (stream) {
            EXPECT_EQ(test::readFile(*done.finalFilePath), "piece");
        } else {
            EXPECT_EQ(test::readFile(*done.finalFilePath), "format");
            EXPECT_EQ(test::readFile(tools / "runs"), "fetched\nreused\n") << "the resumed run fetched again";
        }
    }
}

// The bytes a failed download shows follow what its latest run met: the whole file of a run whose
// fetched file failed its digest, the bytes kept of a later run that broke off part-way (not the
// earlier mismatch's whole file), and the finished file once a later run brings the right one.
// Neighbour: a run that breaks off without any digest shows the bytes it kept.
TEST(CoordinatorRun, TheBytesShownFollowTheLatestRunsFailure) {
    const std::string body = patterned(400'000);
    std::string other = body;
    other[5] = static_cast<char>(other[5] ^ 1);
    const fs::path reference = test::makeTempDir("shown") / "s.bin";
    test::writeFile(reference, body);
    const struct Case {
        const char* name;
        bool mismatchFirst;
        bool breaksOff;  // the latest run's answer stops part-way, else it brings the right file
    } cases[] = {
        {"mismatch, then broken off", true, true},
        {"mismatch, then the right file", true, false},
        {"broken off, no digest", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHttpServer server;
        server.addFile("/s.bin", {.content = c.mismatchFirst ? other : body, .etag = "\"v1\""});
        Harness h{runConfig()};
        auto request = h.request(server.url("/s.bin"));
        request.segmentCount = 1;
        if (c.mismatchFirst) {
            request.expectedSHA256 = zanth::ZanthChecksum::sha256(reference);
        } else {
            server.addFault("/s.bin", {.shape = {.dropAfterBodyBytes = 150'000}, .times = 0});
        }
        const auto added = h.coordinator->enqueue(request).record();
        const auto total = static_cast<std::int64_t>(body.size());
        if (c.mismatchFirst) {
            const auto failed = h.waitForStatus(added.id, DownloadStatus::failed);
            ASSERT_EQ(failed.checksum.status, VerificationStatus::mismatch);
            EXPECT_EQ(failed.keptBytes(), total) << "the whole file arrived";
            EXPECT_EQ(failed.keptFraction(), 1.0);
            server.addFile("/s.bin", {.content = body, .etag = "\"v2\""});
            if (c.breaksOff) server.addFault("/s.bin", {.shape = {.dropAfterBodyBytes = 150'000}, .times = 0});
            h.coordinator->resume(added.id);
        }
        const auto latest = h.waitFor(added.id, [&](const DownloadTaskRecord& t) {
            if (t.status == DownloadStatus::completed) return true;
            return t.status == DownloadStatus::failed && t.errorMessage &&
                   t.errorMessage->find("verification failed") == std::string::npos;
        });
        if (!c.breaksOff) {
            ASSERT_EQ(latest.status, DownloadStatus::completed);
            EXPECT_EQ(latest.checksum.status, VerificationStatus::verified);
            EXPECT_EQ(latest.keptBytes(), total);
            EXPECT_EQ(latest.keptFraction(), 1.0);
            continue;
        }
        ASSERT_EQ(latest.status, DownloadStatus::failed) << latest.errorMessage.value_or("");
        EXPECT_EQ(latest.checksum.status, c.mismatchFirst ? VerificationStatus::mismatch : VerificationStatus::notRun)
            << "the record keeps the earlier digests";
        EXPECT_LT(latest.downloadedBytes, total);
        EXPECT_EQ(latest.keptBytes(), latest.downloadedBytes) << "this run's bytes, not the earlier whole file";
        EXPECT_LT(latest.keptFraction(), 1.0);
    }
}

// A task is advised on what its latest run met: a file that once failed its hash and is then
// gone from the server is told as a link to refresh, and a wrong hash again as a wrong hash. A
// server that refuses the connection tells its cause.
TEST(CoordinatorRun, TheAdviceFollowsWhatTheLatestRunMet) {
    using ActionKind = DownloadRecoveryActionKind::Kind;
    test::TestHttpServer server;
    const std::string body = patterned(40'000);
    server.addFile("/files/a.bin", {.content = body});
    Harness h{runConfig()};
    auto request = h.request(server.url("/files/a.bin"));
    request.expectedSHA256 = std::string(64, 'a');
    const auto added = h.coordinator->enqueue(request).record();
    const auto advised = [&](const DownloadTaskRecord& t) {
        return DownloadErrorAdvisor::diagnose(t, h.coordinator->logs(t.id), true, zanth::ZanthLanguage::en);
    };
    const auto first = h.waitForStatus(added.id, DownloadStatus::failed);
    ASSERT_EQ(first.checksum.status, VerificationStatus::mismatch);
    EXPECT_EQ(advised(first).title, "Downloaded File Does Not Match Its Hash");

    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        std::string words;  // of the latest run's error
        std::string title;
        ActionKind primary;
        std::optional<ActionKind> secondary;
    };
    const Case cases[] = {
        {"the file gone", [&] { server.removeRoute("/files/a.bin"); }, "404",
         "Download Link Expired or Source Not Found", ActionKind::goToSourcePageAndRefresh, ActionKind::pasteFreshURL},
        {"the file back, hash wrong again", [&] { server.addFile("/files/a.bin", {.content = body}); },
         "verification failed", "Downloaded File Does Not Match Its Hash", ActionKind::simpleRetry, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.meanwhile();
        h.coordinator->resume(added.id);
        const auto failed = h.waitFor(added.id, [&](const DownloadTaskRecord& t) {
            return t.status == DownloadStatus::failed && t.errorMessage &&
                   t.errorMessage->find(c.words) != std::string::npos;
        });
        ASSERT_EQ(failed.status, DownloadStatus::failed) << failed.errorMessage.value_or("");
        EXPECT_EQ(failed.checksum.status, VerificationStatus::mismatch) << "the record keeps the earlier digests";
        const auto advice = advised(failed);
        EXPECT_EQ(advice.title, c.title);
        EXPECT_EQ(advice.primaryAction.kind, c.primary);
        ASSERT_EQ(advice.secondaryAction.has_value(), c.secondary.has_value());
        if (c.secondary) {
            EXPECT_EQ(advice.secondaryAction->kind, *c.secondary);
        }
    }

    test::TestHttpServer gone;
    const std::string goneLink = gone.url("/files/a.bin");
    gone.stop();
    const auto refused = h.coordinator->enqueue(h.request(goneLink)).record();
    const auto failed = h.waitForStatus(refused.id, DownloadStatus::failed);
    ASSERT_EQ(failed.status, DownloadStatus::failed);
    const auto advice = advised(failed);
    EXPECT_EQ(advice.title, "Could Not Connect to the Server");
    EXPECT_EQ(advice.explanation, failed.errorMessage.value_or(""));
    EXPECT_EQ(advice.primaryAction.kind, ActionKind::simpleRetry);
}

// A download folder that is there but takes no new file is told as a folder that cannot be
// written, with another folder first; one a file took the place of stays a folder not available.
TEST(CoordinatorRun, AFolderThatCannotBeWrittenIsToldSo) {
    test::TestHttpServer server;
    server.addFile("/files/b.bin", {.content = patterned(40'000)});
    // Root may write anywhere but into an immutable folder.
    const fs::path locked = makeTempDir("locked") / "Films";
    fs::create_directories(locked);
    const auto setImmutable = [&](bool on) {
        const zanth::UniqueFd fd(::open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        int flags = 0;
        if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
    };
    if (!setImmutable(true)) GTEST_SKIP() << "this file system keeps no immutable folders";
    struct Unlock {
        std::function<bool(bool)> set;
        ~Unlock() { set(false); }
    } unlock{setImmutable};
    const fs::path taken = makeTempDir("taken") / "Films";
    test::writeFile(taken, "a file now");

    struct Case {
        fs::path folder;
        std::string message;
        std::string title;
    };
    const Case cases[] = {
        {locked, "Cannot save into the folder " + locked.string() + " (no permission to write there).",
         "Download Folder Cannot Be Written"},
        {taken, "Cannot save into the folder " + taken.string() + " (a file has taken its name).",
         "Download Folder Not Available"},
    };
    Harness h{runConfig()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        auto request = h.request(server.url("/files/b.bin"));
        request.baseDestinationDirectory = c.folder.string();
        const auto added = h.coordinator->enqueue(request).record();
        const auto failed = h.waitForStatus(added.id, DownloadStatus::failed);
        ASSERT_EQ(failed.status, DownloadStatus::failed);
        EXPECT_EQ(failed.errorMessage, c.message);
        const auto advice =
            DownloadErrorAdvisor::diagnose(failed, h.coordinator->logs(added.id), true, zanth::ZanthLanguage::en);
        EXPECT_EQ(advice.title, c.title);
        EXPECT_EQ(advice.primaryAction, DownloadRecoveryActionKind::chooseDifferentFolder());
    }
}

// A stream the media tool takes over is written under the task's given name, as the stream
// engine's own file is: the first title no file in the folder has, whatever its extension, and
// a name given before a restart stays the task's.
TEST(CoordinatorRun, AStreamHandedToTheMediaToolIsWrittenUnderItsGivenName) {
    test::TestHttpServer server;
    server.addFile("/live/clip.m3u8",
                   {.content = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n"
                               "#EXTINF:4,\nseg0.ts\n#EXT-X-ENDLIST\n",
                    .contentType = "application/vnd.apple.mpegurl"});
    // Writes the file the output template names in the folder after "-P", as an .mp4.
    const fs::path tool = test::writeScript(test::makeTempDir("stream-tool") / "yt-dlp",
                                            "for a in \"$@\"; do [ \"$a\" = --help ] && exit 0; done\n"
                                            "prev=; for a in \"$@\"; do\n"
                                            "  [ \"$prev\" = -P ] && out=$a; [ \"$prev\" = -o ] && name=$a; prev=$a\n"
                                            "done\n"
                                            "file=\"$out/${name%.%(ext)s}.mp4\"\n"
                                            "printf 'tool bytes' > \"$file\"\n"
                                            "echo \"FETCHWELL_FILE:$file\"\n");
    struct Case {
        const char* name;
        std::vector<std::string> filesThere;
        std::optional<std::string> givenBefore;
        std::string written;
    };
    const Case cases[] = {
        {"name free", {}, std::nullopt, "clip.mp4"},
        {"name taken under another extension", {"clip.mp4"}, std::nullopt, "clip (1).mp4"},
        {"name given before a restart", {}, "clip (2).ts", "clip (2).mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = test::makeTempDir("stream-out");
        for (const std::string& name : c.filesThere) test::writeFile(folder / name, "theirs");
        DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = server.url("/live/clip.m3u8"),
                                                            .fileName = "clip.ts",
                                                            .baseDestinationDirectory = folder.string(),
                                                            .status = DownloadStatus::queued});
        task.sourceKind = DownloadSourceKind::hlsStream;
        if (c.givenBefore) {
            task.givenFilePath = (folder / *c.givenBefore).string();
            task.givenForFileName = "clip.ts";
        }
        auto config = runConfig(test::adapterWithTools(tool));
        config.settings.enableSmartFolders = false;
        config.tasks = {task};
        Harness h{std::move(config)};
        h.coordinator->scheduleNextQueued();
        const auto done = h.waitForStatus(task.id, DownloadStatus::completed);
        ASSERT_EQ(done.status, DownloadStatus::completed) << ::testing::PrintToString(h.coordinator->logs(task.id));
        EXPECT_EQ(done.finalFilePath, (folder / c.written).string());
        EXPECT_TRUE(fs::exists(folder / c.written) && test::readFile(folder / c.written) == "tool bytes");
        for (const std::string& name : c.filesThere) EXPECT_EQ(test::readFile(folder / name), "theirs");
        EXPECT_FALSE(done.givenFilePath) << "a placed task holds no name";
    }
}

// A media task's naming template takes its date and time from the task's first run: a run three
// hours later, after a pause, names the file as the first run did.
TEST(CoordinatorRun, AMediaTasksTemplateDateAndTimeAreThoseOfItsFirstRun) {
    const fs::path work = test::makeTempDir("named-once-tool");
    const fs::path asked = work / "asked.txt";
    const fs::path gate = work / "gate";
    // Notes the output template of each download run; holds the run until the gate is there.
    const std::string script =
        "for a in \"$@\"; do [ \"$a\" = --help ] && exit 0; done\n"
        "prev=; name=; for a in \"$@\"; do\n"
        "  [ \"$prev\" = -P ] && out=$a; [ \"$prev\" = -o ] && name=$a; prev=$a\n"
        "done\n"
        "[ -n \"$name\" ] || exit 0\n"
        "printf '%s\\n' \"$name\" >> '" +
        asked.string() + "'\n" + "while [ ! -e '" + gate.string() + "' ]; do sleep 0.05; done\n" +
        "printf 'tool bytes' > \"$out/clip.mp4\"\n"
        "echo \"FETCHWELL_FILE:$out/clip.mp4\"\n";
    const fs::path tool = test::writeScript(work / "yt-dlp", script);
    const std::string naming = "{date}_{time}_{title}";
    const fs::path folder = test::makeTempDir("named-once-out");
    DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = "https://media.example/watch/clip",
                                                        .fileName = "clip.mp4",
                                                        .baseDestinationDirectory = folder.string(),
                                                        .status = DownloadStatus::queued});
    task.sourceKind = DownloadSourceKind::mediaAdapter;
    task.mediaOptions = MediaDownloadOptions{};
    task.mediaOptions->namingTemplate = naming;
    task.createdAt = test::atHour(8);
    auto config = runConfig(test::adapterWithTools(tool), {}, test::atHour(10));
    config.settings.enableSmartFolders = false;
    config.tasks = {task};
    Harness h{std::move(config)};
    const auto lines = [&] {
        std::vector<std::string> out;
        std::istringstream text(fs::exists(asked) ? test::readFile(asked) : std::string());
        for (std::string line; std::getline(text, line);) out.push_back(line);
        return out;
    };
    h.coordinator->scheduleNextQueued();
    ASSERT_TRUE(test::waitUntil([&] { return lines().size() == 1; }));
    h.coordinator->pause(task.id);
    ASSERT_TRUE(test::waitUntil([&] { return !h.coordinator->isRunning(task.id); }));
    h.advanceClock(3h);
    test::writeFile(gate, "");
    h.coordinator->resume(task.id);
    const auto done = h.waitForStatus(task.id, DownloadStatus::completed);
    ASSERT_EQ(done.status, DownloadStatus::completed) << ::testing::PrintToString(h.coordinator->logs(task.id));
    const std::vector<std::string> runs = lines();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1], runs[0]);
    EXPECT_EQ(runs[0], FileNamingTemplate::ytDlpOutputTemplate(naming, test::atHour(10)));
}

// Media-tool tasks whose files the tool names alike (two DASH links, both "manifest"), a file of
// the user's at that name, and a task killed after the tool finished but before its file was
// placed: each ends with its own bytes under a name of its own, and no hidden folder stays.
TEST(CoordinatorRun, MediaTasksEndWithTheirOwnBytesUnderTheirOwnNames) {
    // Keeps a finished file already in its folder, as the tool does; else writes the link there.
    const fs::path tool = test::writeScript(test::makeTempDir("same-title-tool") / "yt-dlp",
                                            "for a in \"$@\"; do [ \"$a\" = --help ] && exit 0; done\n"
                                            "prev=; for a in \"$@\"; do [ \"$prev\" = -P ] && out=$a; prev=$a; "
                                            "url=$a; done\n"
                                            "file=\"$out/manifest.mp4\"\n"
                                            "[ -e \"$file\" ] || printf '%s' \"$url\" > \"$file\"\n"
                                            "echo \"FETCHWELL_FILE:$file\"\n");
    const fs::path folder = test::makeTempDir("same-title-out");
    test::writeFile(folder / "manifest.mp4", "the user's");
    auto mediaTask = [&](const std::string& url) {
        DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = url,
                                                            .fileName = "manifest.mp4",
                                                            .baseDestinationDirectory = folder.string(),
                                                            .status = DownloadStatus::queued});
        task.sourceKind = DownloadSourceKind::mediaAdapter;
        return task;
    };
    const DownloadTaskRecord first = mediaTask("https://cdn.example/a/manifest.mpd");
    const DownloadTaskRecord second = mediaTask("https://cdn.example/b/manifest.mpd");
    const DownloadTaskRecord killed = mediaTask("https://cdn.example/c/manifest.mpd");
    const fs::path killedWork = folder / MediaAdapterService::workFolderNameFor(killed.id.uuidString());
    fs::create_directory(killedWork);
    fs::permissions(killedWork, fs::perms::owner_all);
    test::writeFile(killedWork / "manifest.mp4", "finished before the kill");

    auto config = runConfig(test::adapterWithTools(tool));
    config.settings.enableSmartFolders = false;
    config.settings.maxConcurrentDownloads = 3;
    config.tasks = {first, second, killed};
    Harness h{std::move(config)};
    h.coordinator->scheduleNextQueued();
    std::set<std::string> placed;
    for (const auto& [task, bytes] : {std::pair{first, first.urlString}, std::pair{second, second.urlString},
                                      std::pair{killed, std::string("finished before the kill")}}) {
        const auto done = h.waitForStatus(task.id, DownloadStatus::completed);
        ASSERT_EQ(done.status, DownloadStatus::completed) << ::testing::PrintToString(h.coordinator->logs(task.id));
        ASSERT_TRUE(done.finalFilePath);
        EXPECT_FALSE(done.keptExistingFile);
        EXPECT_EQ(test::readFile(*done.finalFilePath), bytes);
        placed.insert(*done.finalFilePath);
    }
    EXPECT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed.count((folder / "manifest.mp4").string()), 0u);
    EXPECT_EQ(test::readFile(folder / "manifest.mp4"), "the user's");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names,
              (std::set<std::string>{"manifest.mp4", "manifest (1).mp4", "manifest (2).mp4", "manifest (3).mp4"}));
}

// A paused media task whose folder changed before the resume: its work folder is used where it
// still lies; where the run must start elsewhere, the one left behind is offered by the leftover
// scan once the task is done. An empty work folder holds nothing to continue: the task goes where
// it is routed now, and the empty folder goes.
TEST(CoordinatorRun, APausedMediaTaskWhoseFolderChangedLeavesNothingBehind) {
    const fs::path tool = test::writeScript(test::makeTempDir("folder-change-tool") / "yt-dlp",
                                            "for a in \"$@\"; do [ \"$a\" = --help ] && exit 0; done\n"
                                            "prev=; for a in \"$@\"; do [ \"$prev\" = -P ] && out=$a; prev=$a; done\n"
                                            "printf 'whole' >> \"$out/Clip.mp4.part\"; mv \"$out/Clip.mp4.part\" "
                                            "\"$out/Clip.mp4\"\n"
                                            "echo \"FETCHWELL_FILE:$out/Clip.mp4\"\n");
    enum class Change { rulesSortElsewhere, folderRenamed, folderRemovedAndMadeAgain };
    struct Case {
        const char* name;
        Change change;
        const char* placedIn;      // below the task's folder; "" for the folder itself
        bool offeredFromRenamed;   // the scan finds the first run's work folder there
        bool keptNothing = false;  // the first run's work folder is empty
    };
    const Case cases[] = {
        {"the rules now sort it elsewhere", Change::rulesSortElsewhere, "Videos", false},
        {"the rules now sort it elsewhere, nothing kept", Change::rulesSortElsewhere, "", false, true},
        {"its folder renamed", Change::folderRenamed, "", true},
        {"its folder removed and made again", Change::folderRemovedAndMadeAgain, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = test::makeTempDir("folder-change");
        DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = "https://media.example/watch?v=1",
                                                            .fileName = "Clip.mp4",
                                                            .baseDestinationDirectory = base.string(),
                                                            .status = DownloadStatus::paused});
        task.sourceKind = DownloadSourceKind::mediaAdapter;
        // A run that the smart folders sent to "Videos" was paused there.
        task.resolvedSubfolder = "Videos";
        const std::string workName = MediaAdapterService::workFolderNameFor(task.id.uuidString());
        fs::create_directories(base / "Videos" / workName);
        fs::permissions(base / "Videos" / workName, fs::perms::owner_all);
        if (!c.keptNothing) test::writeFile(base / "Videos" / workName / "Clip.mp4.part", "first run's");
        switch (c.change) {
            case Change::rulesSortElsewhere: break;  // smart folders are off now
            case Change::folderRenamed: fs::rename(base / "Videos", base / "Renamed"); break;
            case Change::folderRemovedAndMadeAgain:
                fs::remove_all(base / "Videos");
                fs::create_directories(base / "Videos");
                break;
        }

        auto config = runConfig(test::adapterWithTools(tool));
        config.settings.enableSmartFolders = false;
        config.tasks = {task};
        Harness h{std::move(config)};
        h.coordinator->resume(task.id);
        const auto done = h.waitForStatus(task.id, DownloadStatus::completed);
        ASSERT_EQ(done.status, DownloadStatus::completed) << ::testing::PrintToString(h.coordinator->logs(task.id));
        EXPECT_EQ(done.finalFilePath, std::optional<std::string>((base / c.placedIn / "Clip.mp4").string()));
        EXPECT_FALSE(fs::exists(base / "Videos" / workName));
        EXPECT_FALSE(fs::exists(base / workName));

        const std::vector<std::string> expected =
            c.offeredFromRenamed ? std::vector<std::string>{(base / "Renamed" / workName / "Clip.mp4.part").string()}
                                 : std::vector<std::string>{};
        std::vector<std::string> offered;
        waitUntil([&] {
            h.coordinator->waitForReports();
            offered.clear();
            for (const auto& item : h.coordinator->scanOrphanPartFiles()) offered.push_back(item.fileURL.string());
            return offered == expected;
        });
        EXPECT_EQ(offered, expected) << zanth::enumName(h.get(task.id).status);
    }
}

// A media run killed before the tool wrote a byte left its empty work folder in the folder it was
// routed to then; the state file holds that folder once the run has begun, so the run after the
// restart, routed elsewhere now, starts over there and the empty folder goes.
TEST(CoordinatorRun, AMediaRunKilledBeforeTheToolWroteLeavesNoWorkFolderBehind) {
    const fs::path toolDir = test::makeTempDir("killed-media-tool");
    const fs::path started = toolDir / "started";
    const fs::path gate = toolDir / "gate";
    const fs::path tool = test::writeScript(toolDir / "yt-dlp",
                                            "for a in \"$@\"; do [ \"$a\" = --help ] && exit 0; done\n"
                                            "prev=; for a in \"$@\"; do [ \"$prev\" = -P ] && out=$a; "
                                            "prev=$a; done\n"
                                            ": > '" +
                                                started.string() +
                                                "'\n"
                                                "while [ ! -e '" +
                                                gate.string() +
                                                "' ]; do sleep 0.05; done\n"
                                                "printf 'whole' > \"$out/Clip.mp4\"\n"
                                                "echo \"FETCHWELL_FILE:$out/Clip.mp4\"\n");
    auto config = runConfig(test::adapterWithTools(tool));
    config.settings.enableSmartFolders = true;
    Harness h{std::move(config)};
    auto request = h.request("https://media.example/watch?v=killed");
    request.sourceKind = DownloadSourceKind::mediaAdapter;
    request.customFileName = "Clip";
    const auto added = h.coordinator->enqueue(request).record();
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(started); }));
    const std::string workName = MediaAdapterService::workFolderNameFor(added.id.uuidString());
    ASSERT_TRUE(fs::is_directory(h.downloads / "Videos" / workName));
    // The state file as the process left it, mid-run, once it holds the run's folder.
    std::string atTheKill;
    EXPECT_TRUE(test::waitUntil([&] {
        atTheKill = test::readFile(h.store->stateFileURL());
        const auto decoded = DownloadQueueStore::decodeStateFile(atTheKill);
        return decoded.state.tasks.size() == 1 &&
               decoded.state.tasks[0].resolvedSubfolder == std::optional<std::string>("Videos");
    })) << atTheKill;
    h.coordinator.reset();
    h.store.reset();
    test::writeFile(h.dir / "state" / "state.json", atTheKill);
    h.restart();
    FetchwellSettings settings = h.coordinator->currentSettings();
    settings.enableSmartFolders = false;
    h.coordinator->updateSettings(settings);
    test::writeFile(gate, "");
    h.coordinator->resume(added.id);
    const auto done = h.waitForStatus(added.id, DownloadStatus::completed);
    ASSERT_EQ(done.status, DownloadStatus::completed) << ::testing::PrintToString(h.coordinator->logs(added.id));
    EXPECT_EQ(done.finalFilePath, std::optional<std::string>((h.downloads / "Clip.mp4").string()));
    EXPECT_FALSE(fs::exists(h.downloads / "Videos" / workName));
    EXPECT_FALSE(fs::exists(h.downloads / workName));
}

// --- Caps --------------------------------------------------------------------------------

TEST(CoordinatorRun, CapsTakeTheSmallestLimitInForce) {
    Harness h{runConfig()};
    struct Case {
        const char* name;
        std::optional<std::int64_t> taskCap, queueCap, daytimeCap, globalCap;
        int hour;
        std::optional<std::int64_t> expectedTask, expectedMedia;
        // The global schedule's daytime cap, its window 02:00-07:00 without pausing; none: off.
        std::optional<std::int64_t> globalDaytimeCap = std::nullopt;
    };
    // The queue's schedule window is 01:00-07:00 with pauseOutsideWindow off.
    const std::vector<Case> cases = {
        {"nothing capped", {}, {}, {}, {}, 12, {}, {}},
        {"global only: engines unlimited, tool at global", {}, {}, {}, 5'000'000, 12, {}, 5'000'000},
        {"daytime cap outside window", 3'000'000, {}, 2'000'000, {}, 12, 2'000'000, 2'000'000},
        {"daytime cap inside window", 3'000'000, {}, 2'000'000, {}, 3, 3'000'000, 3'000'000},
        {"task cap above global: tool kept under global", 3'000'000, {}, {}, 1'000'000, 12, 3'000'000, 1'000'000},
        {"queue cap below task cap", 3'000'000, 500'000, {}, {}, 12, 500'000, 500'000},
        {"global daytime cap outside window", {}, {}, {}, 5'000'000, 12, {}, 8'000'000, 8'000'000},
        {"global daytime 0 outside window: no limit at all", {}, {}, {}, 5'000'000, 12, {}, {}, 0},
        {"global daytime 0 inside window: the global cap", {}, {}, {}, 5'000'000, 3, {}, 5'000'000, 0},
        {"global cap 0: none", {}, {}, {}, 0, 12, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FetchwellSettings settings = h.coordinator->currentSettings();
        settings.globalSpeedLimitBytesPerSec = c.globalCap;
        settings.schedule =
            DownloadScheduleConfig::make(c.globalDaytimeCap.has_value(), 2, 0, 7, 0, false, c.globalDaytimeCap);
        DownloadQueueProfile queue = DownloadQueueProfile::defaultMainQueue(3);
        queue.id = zanth::ZanthUUID::random();
        queue.speedLimitBytesPerSec = c.queueCap;
        if (c.daytimeCap) queue.schedule = DownloadScheduleConfig::make(true, 1, 0, 7, 0, false, c.daytimeCap);
        settings.queues.push_back(queue);
        DownloadTaskRecord record;
        record.queueID = queue.id;
        record.speedLimitBytesPerSec = c.taskCap;
        EXPECT_EQ(Peer::taskCap(*h.coordinator, record, settings, h.instantAt(c.hour)), c.expectedTask);
        EXPECT_EQ(Peer::mediaToolCap(*h.coordinator, record, settings, h.instantAt(c.hour)), c.expectedMedia);
    }
}

TEST(CoordinatorRun, ACapOfZeroOrLessIsNoCapFromItsSource) {
    // Every mix of the four sources, each positive, zero, negative or absent; the request's cap
    // wins over the site profile's when it is a cap at all.
    Harness h(Harness::Config{.clock = atHour(12)});
    const std::optional<std::int64_t> kinds[] = {std::nullopt, 0, -1, 1};  // 1: the source's own cap
    const std::int64_t taskCap = 4'000'000, queueCap = 3'000'000, profileCap = 2'000'000, globalCap = 2'500'000;
    auto pick = [](std::optional<std::int64_t> kind, std::int64_t cap) {
        return kind == 1 ? std::optional(cap) : kind;
    };
    auto smallest = [](std::initializer_list<std::optional<std::int64_t>> caps) {
        std::optional<std::int64_t> result;
        for (const auto& cap : caps) {
            if (cap && *cap > 0 && (!result || *cap < *result)) result = cap;
        }
        return result;
    };
    for (const auto& task : kinds) {
        for (const auto& queue : kinds) {
            for (const auto& profile : kinds) {
                for (const auto& global : kinds) {
                    SCOPED_TRACE(::testing::Message()
                                 << "task " << task.value_or(99) << " queue " << queue.value_or(99) << " profile "
                                 << profile.value_or(99) << " global " << global.value_or(99));
                    FetchwellSettings settings = h.coordinator->currentSettings();
                    settings.globalSpeedLimitBytesPerSec = pick(global, globalCap);
                    DownloadQueueProfile held = DownloadQueueProfile::defaultMainQueue(3);
                    held.id = zanth::ZanthUUID::random();
                    held.isPaused = true;
                    held.speedLimitBytesPerSec = pick(queue, queueCap);
                    settings.queues = {DownloadQueueProfile::defaultMainQueue(3), held};
                    settings.queues[0].isPaused = true;
                    SiteConnectionProfile site;
                    site.domainPattern = "files.example.com";
                    site.maxSegments = 2;
                    site.speedLimitBytesPerSec = pick(profile, profileCap);
                    settings.siteProfiles = {site};
                    h.coordinator->updateSettings(settings);

                    auto request = h.request("https://files.example.com/a.bin");
                    request.queueID = held.id;
                    request.speedLimitBytesPerSec = pick(task, taskCap);
                    const DownloadTaskRecord record = h.coordinator->enqueue(request).record();
                    const auto taskOrProfile = smallest({pick(task, taskCap)}) ? smallest({pick(task, taskCap)})
                                                                               : smallest({pick(profile, profileCap)});
                    const auto engines = smallest({taskOrProfile, pick(queue, queueCap)});
                    EXPECT_EQ(Peer::taskCap(*h.coordinator, record, settings, atHour(12)), engines);
                    EXPECT_EQ(Peer::mediaToolCap(*h.coordinator, record, settings, atHour(12)),
                              smallest({engines, pick(global, globalCap)}));
                    h.coordinator->remove(record.id, false, false);
                }
            }
        }
    }
}

TEST(CoordinatorRun, ASiteProfileCapHoldsARealDownloadNearItsRate) {
    test::TestHttpServer server;
    constexpr std::int64_t cap = 1'000'000;
    const std::string body = patterned(2'500'000);
    server.addFile("/files/capped.bin", {.content = body});
    Harness h{runConfig(adapterWithTools(std::nullopt), [&](FetchwellSettings& s) {
        s.siteProfiles = {SiteConnectionProfile::make(zanth::ZanthUUID::random(), "127.0.0.1", 4, cap)};
    })};

    const auto started = std::chrono::steady_clock::now();
    const auto added = h.coordinator->enqueue(h.request(server.url("/files/capped.bin"))).record();
    EXPECT_EQ(added.speedLimitBytesPerSec, cap);
    const auto done = h.waitForStatus(added.id, DownloadStatus::completed);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    ASSERT_EQ(done.status, DownloadStatus::completed);
    EXPECT_EQ(test::readFile(*done.finalFilePath), body);
    // Uncapped, loopback moves this in a blink; a slow, loaded machine may lag, never run ahead.
    const double rate = static_cast<double>(body.size()) / seconds;
    EXPECT_LT(rate, 1.3 * cap) << seconds << " s";
    EXPECT_GT(rate, 0.4 * cap) << seconds << " s";
}

// --- Progress and the ends of a run ------------------------------------------------------

class CoordinatorProgress : public ::testing::Test {
protected:
    CoordinatorProgress()
        : h(runConfig(
              adapterWithTools(std::nullopt),
              [](FetchwellSettings& s) { s.queues[0].isPaused = true; },  // nothing starts by itself
              atHour(10))) {}
    DownloadTaskRecord add(std::string fileName, std::optional<MediaDownloadOptions> options = {}) {
        auto request = h.request("https://media.example.com/" + fileName);
        request.customFileName = std::move(fileName);
        if (options) {
            request.sourceKind = DownloadSourceKind::mediaAdapter;
            request.mediaOptions = options;
        }
        return h.coordinator->enqueue(request).record();
    }
    DownloadTaskRecord current(const DownloadTaskRecord& t) { return *h.coordinator->task(t.id); }
    Harness h{runConfig()};
};

TEST_F(CoordinatorProgress, MediaTitleRenamesPlaceholdersWithTheQualitysExtension) {
    MediaDownloadOptions mp3;
    mp3.quality = MediaQualityPreset::audioMP3;
    MediaDownloadOptions flac;
    flac.quality = MediaQualityPreset::audioFLAC;
    MediaDownloadOptions titled;
    titled.customOutputTitle = " x ";
    const auto a = add("watch", mp3);
    const auto b = add("watch", flac);
    const auto c = add("watch", titled);
    const auto d = add("report.pdf", mp3);
    for (const auto& t : {a, b, c, d}) {
        Peer::applyMediaProgress(*h.coordinator, t.id, MediaProgressUpdate::title("My: Song"));
    }
    const std::string safe = SmartFolderRouter::sanitizeFileName("My: Song");
    EXPECT_EQ(current(a).fileName, safe + ".mp3");
    EXPECT_EQ(current(b).fileName, safe + ".flac");
    EXPECT_EQ(current(c).fileName, "watch");
    EXPECT_EQ(current(d).fileName, "report.pdf");
    EXPECT_EQ(current(d).mediaTitle, "My: Song");
    EXPECT_EQ(current(a).status, DownloadStatus::downloading);
}

TEST_F(CoordinatorProgress, MediaNumbersEstimateTotalsAndZerosChangeNothing) {
    const auto t = add("clip.mp4", MediaDownloadOptions{});
    MediaProgressUpdate update;
    update.fraction = 0.25;
    update.downloadedBytes = 1'000;
    update.speedBytesPerSec = 10;
    update.etaSeconds = 3;
    Peer::applyMediaProgress(*h.coordinator, t.id, update);
    EXPECT_EQ(current(t).totalBytes, 4'000);
    EXPECT_EQ(current(t).etaSeconds, std::optional<double>(3));

    // A quotient beyond any byte count keeps the previous total.
    update.fraction = 1e-300;
    Peer::applyMediaProgress(*h.coordinator, t.id, update);
    EXPECT_EQ(current(t).totalBytes, 4'000);

    Peer::applyMediaProgress(*h.coordinator, t.id, MediaProgressUpdate::thumbnail("https://img.example.com/a.jpg"));
    EXPECT_EQ(current(t).downloadedBytes, 1'000);
    EXPECT_EQ(current(t).thumbnailURLString, "https://img.example.com/a.jpg");
}

TEST_F(CoordinatorProgress, EndStatusFollowsPauseAndCancelMarks) {
    struct Case {
        bool pausing, cancelling;
        bool failure;
        DownloadStatus expected;
        // One stream from a server without byte ranges: its next run fetches the file from its
        // first byte, so a failed run keeps none of its bytes and shows none.
        bool noRanges = false;
    };
    const std::vector<Case> cases = {
        {true, true, false, DownloadStatus::paused},        {false, true, false, DownloadStatus::cancelled},
        {false, false, false, DownloadStatus::paused},      {true, false, true, DownloadStatus::paused},
        {false, true, true, DownloadStatus::failed},        {false, false, true, DownloadStatus::failed},
        {false, false, true, DownloadStatus::failed, true}, {true, false, true, DownloadStatus::paused, true},
    };
    for (const auto& c : cases) {
        const auto t = add("file.bin");
        const auto generation = Peer::registerRun(*h.coordinator, t.id, atHour(10));
        DownloadProgressSnapshot running;
        running.taskID = t.id;
        running.status = DownloadStatus::downloading;
        running.fileName = "file.bin";
        running.bytesPerSecond = 2'000'000;
        running.downloadedBytes = 14;
        running.totalBytes = 20;
        running.segments = {
            {.index = 0, .endByte = 9, .downloadedBytes = 10, .status = SegmentStatus::completed},
            {.index = 1, .startByte = 10, .endByte = 19, .downloadedBytes = 4, .status = SegmentStatus::active}};
        if (c.noRanges) {
            running.segments = {{.index = 0, .endByte = 19, .downloadedBytes = 14, .status = SegmentStatus::active}};
        }
        Peer::deliverProgress(*h.coordinator, t.id, generation, running);
        Peer::markStopping(*h.coordinator, t.id, c.pausing, c.cancelling);
        if (c.failure) {
            Peer::finishFailure(*h.coordinator, t.id, generation,
                                std::make_exception_ptr(DownloadError::httpError(500, "https://x.example/")));
        } else {
            Peer::finishCancelledOrPaused(*h.coordinator, t.id, generation);
        }
        const auto after = current(t);
        EXPECT_EQ(after.status, c.expected) << c.pausing << c.cancelling << c.failure;
        const bool keepsNothing = c.noRanges && c.expected == DownloadStatus::failed;
        EXPECT_EQ(after.downloadedBytes, keepsNothing ? 0 : 14);
        if (keepsNothing) {
            EXPECT_TRUE(after.segments.empty());
        } else if (c.noRanges) {
            ASSERT_EQ(after.segments.size(), 1u);
            EXPECT_EQ(after.segments[0].status, SegmentStatus::paused);
        } else {
            // The lanes of a stopped run show it stopped, as its resume map says.
            ASSERT_EQ(after.segments.size(), 2u);
            EXPECT_EQ(after.segments[0].status, SegmentStatus::completed);
            EXPECT_EQ(after.segments[1].status, SegmentStatus::paused);
        }
        EXPECT_EQ(after.currentSpeedBytesPerSec, 0);
        // A failure during a pause is logged but leaves the error text alone.
        EXPECT_EQ(after.errorMessage.has_value(), c.expected == DownloadStatus::failed);
        if (c.failure) {
            EXPECT_TRUE(hasLogLine(h.coordinator->logs(t.id), "[Error] "));
        }
    }
}

// A server that stops sending is not shown as still sending: three seconds without a byte, or
// twice the last gap between its bytes, take the speed and the ETA away, whether or not further
// reports arrive; new bytes bring them back. A slow server's pieces, seconds apart, keep them.
TEST_F(CoordinatorProgress, SpeedAndEtaFallToZeroOnceTheBytesStopForLongerThanTheirPace) {
    const auto t = add("file.bin");
    const auto generation = Peer::registerRun(*h.coordinator, t.id, atHour(10));
    auto report = [&](std::int64_t downloaded) {
        DownloadProgressSnapshot snapshot;
        snapshot.taskID = t.id;
        snapshot.status = DownloadStatus::downloading;
        snapshot.fileName = "file.bin";
        snapshot.totalBytes = 100'000'000;
        snapshot.downloadedBytes = downloaded;
        snapshot.bytesPerSecond = 2'400'000;
        snapshot.etaSeconds = 40;
        Peer::deliverProgress(*h.coordinator, t.id, generation, snapshot);
    };
    auto settled = [&](std::chrono::milliseconds after) {
        h.advanceClock(after);
        h.coordinator->settleStalledTransfers();
        return current(t).currentSpeedBytesPerSec;
    };
    report(3'000'000);
    report(3'100'000);
    EXPECT_EQ(settled(2900ms), 2'400'000);
    EXPECT_EQ(settled(100ms), 0);
    EXPECT_FALSE(current(t).etaSeconds);
    EXPECT_EQ(current(t).status, DownloadStatus::downloading);

    // A late report of the same bytes, carrying the engine's last sample, keeps them at zero.
    report(3'100'000);
    EXPECT_EQ(current(t).currentSpeedBytesPerSec, 0);
    EXPECT_FALSE(current(t).etaSeconds);

    report(3'500'000);
    EXPECT_EQ(current(t).currentSpeedBytesPerSec, 2'400'000);
    EXPECT_EQ(current(t).etaSeconds, std::optional<double>(40));

    // A server sending 16 KiB to each lane every 8 s: once its pace shows, it is still sending
    // between its pieces; when it stops, twice its pace takes the speed away.
    report(3'600'000);
    EXPECT_EQ(settled(8s), 0) << "the first gap is longer than any seen";
    report(3'700'000);
    for (std::int64_t piece = 1; piece <= 4; ++piece) {
        EXPECT_EQ(settled(8s), 2'400'000) << piece;
        report(3'700'000 + piece * 100'000);
    }
    EXPECT_EQ(settled(15s), 2'400'000);
    EXPECT_EQ(settled(1s), 0);

    // The same holds for the media tool's reports.
    const auto clip = add("clip.mp4", MediaDownloadOptions{});
    MediaProgressUpdate update;
    update.downloadedBytes = 1'000;
    update.totalBytes = 10'000;
    update.speedBytesPerSec = 500;
    update.etaSeconds = 18;
    Peer::applyMediaProgress(*h.coordinator, clip.id, update);
    h.advanceClock(3s);
    Peer::applyMediaProgress(*h.coordinator, clip.id, update);
    EXPECT_EQ(current(clip).currentSpeedBytesPerSec, 0);
    EXPECT_FALSE(current(clip).etaSeconds);
}

TEST_F(CoordinatorProgress, ChecksumMismatchKeepsTheDetectedAlgorithm) {
    const std::string md5(32, 'A');
    const auto t = add("file.bin");
    auto generation = Peer::registerRun(*h.coordinator, t.id, atHour(10));
    Peer::finishFailure(*h.coordinator, t.id, generation,
                        std::make_exception_ptr(DownloadError::checksumMismatch("md5:" + md5, std::string(32, 'b'))));
    auto checksum = current(t).checksum;
    EXPECT_EQ(checksum.expectedSHA256, std::string(32, 'a'));
    EXPECT_EQ(checksum.expectedAlgorithm, HashAlgorithm::md5);
    EXPECT_EQ(checksum.actualDigestForExpected, std::string(32, 'b'));
    EXPECT_FALSE(checksum.actualSHA256) << "no SHA-256 of the file came with the error";
    EXPECT_EQ(checksum.status, VerificationStatus::mismatch);

    const auto u = add("other.bin");
    generation = Peer::registerRun(*h.coordinator, u.id, atHour(10));
    Peer::finishFailure(*h.coordinator, u.id, generation,
                        std::make_exception_ptr(DownloadError::checksumMismatch("not a digest", "abcd")));
    EXPECT_FALSE(current(u).checksum.expectedAlgorithm);
    EXPECT_FALSE(current(u).keptExistingFile);

    // The file the Skip rule kept is the one that does not match: the task says so.
    const auto kept = add("kept.bin");
    generation = Peer::registerRun(*h.coordinator, kept.id, atHour(10));
    Peer::finishFailure(
        *h.coordinator, kept.id, generation,
        std::make_exception_ptr(DownloadError::checksumMismatch(md5, std::string(32, 'b')).judgedExistingFile()));
    EXPECT_EQ(current(kept).checksum.status, VerificationStatus::mismatch);
    EXPECT_TRUE(current(kept).keptExistingFile);
}

TEST_F(CoordinatorProgress, ElapsedTimeAddsEachRunOnceAndNeverGoesBack) {
    for (const auto& [startHour, expected] : std::vector<std::pair<int, double>>{{9, 3'600.0}, {11, 0.0}}) {
        const auto t = add("file.bin");
        const auto generation = Peer::registerRun(*h.coordinator, t.id, atHour(startHour));
        Peer::finishCancelledOrPaused(*h.coordinator, t.id, generation);
        EXPECT_DOUBLE_EQ(current(t).elapsedDurationSeconds.value_or(-1), expected);
        // The same run ending twice adds nothing.
        Peer::finishCancelledOrPaused(*h.coordinator, t.id, generation);
        EXPECT_DOUBLE_EQ(current(t).elapsedDurationSeconds.value_or(-1), expected);
    }
}

// The average speed is the file's size over the time shown beside it. A run counts its time so far
// at each save of its resume map, so the next write of the state file carries it.
TEST_F(CoordinatorProgress, AverageSpeedIsTheSizeOverTheTimeShown) {
    struct Case {
        const char* name;
        bool savedReport;        // the report at 10:00:08 came with a resume-map save
        double storedAtTheSave;  // the elapsed time the task holds after that report
    };
    for (const Case& c : std::vector<Case>{{"saved report", true, 8.0}, {"unsaved report", false, 0.0}}) {
        h.setClock(atHour(10));
        const auto t = add(std::string("file-") + (c.savedReport ? "saved" : "unsaved") + ".bin");
        const auto generation = Peer::registerRun(*h.coordinator, t.id, atHour(10));
        DownloadProgressSnapshot report;
        report.taskID = t.id;
        report.status = DownloadStatus::downloading;
        report.fileName = t.fileName;
        report.totalBytes = 30'000'000;
        Peer::deliverProgress(*h.coordinator, t.id, generation, report);  // the first: a new phase, written
        h.setClock(atHour(10) + std::chrono::seconds(8));
        report.downloadedBytes = 12'000'000;
        report.resumeMapSaved = c.savedReport;
        Peer::deliverProgress(*h.coordinator, t.id, generation, report);
        EXPECT_DOUBLE_EQ(current(t).elapsedDurationSeconds.value_or(-1), c.storedAtTheSave) << c.name;
        h.setClock(atHour(10) + std::chrono::seconds(20));
        CompletedDownloadResult result;
        result.finalFileURL = h.downloads / t.fileName;
        result.totalBytes = 30'000'000;
        Peer::finishSuccess(*h.coordinator, t.id, generation, result);
        const auto done = current(t);
        ASSERT_EQ(done.status, DownloadStatus::completed) << c.name;
        EXPECT_DOUBLE_EQ(done.completionDurationSeconds().value_or(-1), 20.0) << c.name;
        EXPECT_DOUBLE_EQ(done.averageSpeedBytesPerSec().value_or(-1), 1'500'000.0) << c.name;
    }
}

// Progress never writes the state file, not even with the resume map's saves: a killed run's bytes
// are in its map, which the start-up look reads. Only a new phase (probed, verifying) and the end
// of the run do: a few writes a download, however long it runs.
TEST_F(CoordinatorProgress, ProgressWritesNothingOnlyANewPhaseOrTheEndDoes) {
    const auto t = add("long.bin");
    const auto generation = Peer::registerRun(*h.coordinator, t.id, atHour(10));
    struct Step {
        const char* name;
        DownloadStatus status;
        std::int64_t bytes;
        bool mapSaved;
        bool written;
    };
    DownloadProgressSnapshot report;
    report.taskID = t.id;
    report.fileName = t.fileName;
    report.totalBytes = 30'000'000;
    for (const Step& step : {Step{"the first report: a new phase", DownloadStatus::downloading, 0, false, true},
                             Step{"bytes", DownloadStatus::downloading, 1'000'000, false, false},
                             Step{"bytes with a resume-map save", DownloadStatus::downloading, 2'000'000, true, false},
                             Step{"more bytes with a save", DownloadStatus::downloading, 3'000'000, true, false},
                             Step{"verifying: a new phase", DownloadStatus::verifying, 30'000'000, true, true},
                             Step{"verifying goes on", DownloadStatus::verifying, 30'000'000, false, false}}) {
        SCOPED_TRACE(step.name);
        const std::uint64_t before = h.store->latestGeneration();
        report.status = step.status;
        report.downloadedBytes = step.bytes;
        report.resumeMapSaved = step.mapSaved;
        Peer::deliverProgress(*h.coordinator, t.id, generation, report);
        EXPECT_EQ(h.store->latestGeneration() - before, step.written ? 1u : 0u);
        EXPECT_EQ(current(t).downloadedBytes, step.bytes) << "shown all the same";
    }
    // A media tool's reports write nothing either.
    const auto media = add("clip", MediaDownloadOptions{});
    const std::uint64_t beforeMedia = h.store->latestGeneration();
    MediaProgressUpdate update;
    update.fraction = 0.5;
    update.downloadedBytes = 5'000'000;
    update.totalBytes = 10'000'000;
    Peer::applyMediaProgress(*h.coordinator, media.id, update);
    EXPECT_EQ(h.store->latestGeneration(), beforeMedia);
    EXPECT_EQ(current(media).downloadedBytes, 5'000'000);

    const std::uint64_t beforeEnd = h.store->latestGeneration();
    CompletedDownloadResult result;
    result.finalFileURL = h.downloads / t.fileName;
    result.totalBytes = 30'000'000;
    Peer::finishSuccess(*h.coordinator, t.id, generation, result);
    EXPECT_GT(h.store->latestGeneration(), beforeEnd);
}

// A run killed with the process left 10 MB and 8 saved seconds; the second run fetches the rest in
// 10 s. The label and the speed both speak of the 18 s: 30 MB over 18 s.
TEST_F(CoordinatorProgress, AverageSpeedAfterAKilledRunCountsItsSavedTime) {
    const auto t = add("resumed.bin");
    std::vector<DownloadTaskRecord> tasks = h.coordinator->currentTasks();
    for (auto& task : tasks) {
        if (task.id != t.id) continue;
        task.downloadedBytes = 10'000'000;
        task.elapsedDurationSeconds = 8.0;
    }
    Peer::replaceTasks(*h.coordinator, tasks);
    const auto generation = Peer::registerRun(*h.coordinator, t.id, atHour(10) - std::chrono::seconds(10));
    CompletedDownloadResult result;
    result.finalFileURL = h.downloads / "resumed.bin";
    result.totalBytes = 30'000'000;
    Peer::finishSuccess(*h.coordinator, t.id, generation, result);
    const auto done = current(t);
    EXPECT_DOUBLE_EQ(done.completionDurationSeconds().value_or(-1), 18.0);
    EXPECT_DOUBLE_EQ(done.averageSpeedBytesPerSec().value_or(-1), 30'000'000.0 / 18.0);
    EXPECT_EQ(DownloadTaskRecord::fromJson(done.toJson()).averageSpeedBytesPerSec(), done.averageSpeedBytesPerSec());
}

// A stored error keeps its text in each language, so a later switch of language shows it anew;
// a text with no translation (a bare exception's) is shown as stored in any language.
TEST_F(CoordinatorProgress, AStoredErrorReadsInTheLanguageShownNow) {
    zanth::ZanthLanguage::setCurrent(zanth::ZanthLanguage::en);
    const auto t = add("missing.bin");
    auto generation = Peer::registerRun(*h.coordinator, t.id, atHour(10));
    Peer::finishFailure(
        *h.coordinator, t.id, generation,
        std::make_exception_ptr(DownloadError::httpError(404, "https://media.example.com/missing.bin")));
    const auto failed = current(t);
    ASSERT_TRUE(failed.errorMessage);
    const DownloadError notFound = DownloadError::httpError(404, "https://media.example.com/missing.bin");
    const std::string turkish = notFound.errorDescription(zanth::ZanthLanguage::tr);
    EXPECT_EQ(failed.errorMessageIn(zanth::ZanthLanguage::en), notFound.errorDescription(zanth::ZanthLanguage::en));
    EXPECT_EQ(failed.errorMessageIn(zanth::ZanthLanguage::tr), turkish);
    EXPECT_NE(turkish, *failed.errorMessage);
    EXPECT_EQ(DownloadTaskRecord::fromJson(failed.toJson()).errorMessageIn(zanth::ZanthLanguage::tr), turkish);

    // Failed while the window was Turkish: a language with no texts of its own shows the English.
    zanth::ZanthLanguage::setCurrent(zanth::ZanthLanguage::tr);
    const auto v = add("gone.bin");
    generation = Peer::registerRun(*h.coordinator, v.id, atHour(10));
    Peer::finishFailure(*h.coordinator, v.id, generation, std::make_exception_ptr(notFound));
    zanth::ZanthLanguage::setCurrent(zanth::ZanthLanguage::en);
    const auto failedInTurkish = current(v);
    EXPECT_EQ(failedInTurkish.errorMessage, turkish);
    EXPECT_EQ(failedInTurkish.errorMessageIn(zanth::ZanthLanguage::de),
              notFound.errorDescription(zanth::ZanthLanguage::en));
    EXPECT_EQ(failedInTurkish.errorMessageIn(zanth::ZanthLanguage::tr), turkish);

    const auto u = add("odd.bin");
    generation = Peer::registerRun(*h.coordinator, u.id, atHour(10));
    Peer::finishFailure(*h.coordinator, u.id, generation,
                        std::make_exception_ptr(std::runtime_error("the disk said no")));
    EXPECT_EQ(current(u).errorMessageIn(zanth::ZanthLanguage::tr), "the disk said no");
    // No error, no text, whatever was stored before.
    auto retried = current(t);
    retried.errorMessage.reset();
    EXPECT_FALSE(retried.errorMessageIn(zanth::ZanthLanguage::tr));
}

TEST_F(CoordinatorProgress, FinishedInstallersAreInspectedWhenTheCheckIsOn) {
    struct Case {
        const char* file;
        bool checkOn;
        bool inspected;
    };
    for (const auto& c :
         std::vector<Case>{{"Setup.PKG", true, true}, {"bundle.zip", true, false}, {"Setup.pkg", false, false}}) {
        FetchwellSettings settings = h.coordinator->currentSettings();
        settings.enableInstallerSecurityCheck = c.checkOn;
        h.coordinator->updateSettings(settings);
        const auto t = add("file.bin");
        const auto generation = Peer::registerRun(*h.coordinator, t.id, atHour(10));
        Peer::finishSuccess(*h.coordinator, t.id, generation,
                            CompletedDownloadResult{.finalFileURL = h.downloads / c.file, .totalBytes = 1});
        ASSERT_TRUE(h.coordinator->waitUntilIdle(test::kStatePatience));
        EXPECT_EQ(current(t).securityReport.has_value(), c.inspected) << c.file;
        EXPECT_EQ(current(t).fileName, c.file);
    }
}

TEST_F(CoordinatorProgress, ReportsOfAnEndedOrReplacedRunAreDropped) {
    const auto t = add("file.bin");
    const auto first = Peer::registerRun(*h.coordinator, t.id, atHour(10));
    const auto second = Peer::registerRun(*h.coordinator, t.id, atHour(10));

    DownloadProgressSnapshot snapshot;
    snapshot.taskID = t.id;
    snapshot.status = DownloadStatus::downloading;
    snapshot.fileName = "late.bin";
    Peer::deliverProgress(*h.coordinator, t.id, first, snapshot);
    Peer::finishFailure(*h.coordinator, t.id, first, std::make_exception_ptr(DownloadError::invalidResponse()));
    EXPECT_EQ(current(t).status, DownloadStatus::queued);
    EXPECT_EQ(current(t).fileName, "file.bin");

    Peer::finishSuccess(*h.coordinator, t.id, second,
                        CompletedDownloadResult{.finalFileURL = h.downloads / "file.bin", .totalBytes = 5});
    Peer::deliverProgress(*h.coordinator, t.id, second, snapshot);
    EXPECT_EQ(current(t).status, DownloadStatus::completed);
    EXPECT_EQ(current(t).fileName, "file.bin");

    // Nor the end of a removed task's run: its error line would bring the task's log back.
    const auto u = add("gone.bin");
    const auto third = Peer::registerRun(*h.coordinator, u.id, atHour(10));
    ASSERT_TRUE(h.coordinator->remove(u.id, false, false).removed);
    Peer::finishFailure(*h.coordinator, u.id, third, std::make_exception_ptr(DownloadError::invalidResponse()));
    EXPECT_TRUE(h.coordinator->logs(u.id).empty());
}

// A pause reaches a run that verifies its file either before the run starts moving the file into
// place, and then the file is not placed (the task's next run finds the finished bytes), or
// after, and then the run is left to end with the task completed: never a placed file on a task
// shown paused, which a resume would fetch again.
TEST(CoordinatorPlacement, APauseStopsARunBeforeItPlacesItsFileOrLetsAPlacingRunComplete) {
    struct Command {
        std::string name;
        std::function<void(DownloadCoordinator&, const DownloadTaskRecord&)> pause;
    };
    const std::vector<Command> commands = {
        {"pause", [](DownloadCoordinator& c, const DownloadTaskRecord& t) { c.pause(t.id); }},
        {"pause all", [](DownloadCoordinator& c, const DownloadTaskRecord&) { c.pauseAll(); }},
        {"queue pause", [](DownloadCoordinator& c, const DownloadTaskRecord& t) { c.toggleQueuePause(t.queueID); }},
    };
    for (const Command& command : commands) {
        for (const bool placing : {false, true}) {
            const std::string name = command.name + (placing ? " while placing" : " before placing");
            SCOPED_TRACE(name);
            Harness h{runConfig()};
            DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = "https://example.com/f.bin",
                                                                .fileName = "f.bin",
                                                                .baseDestinationDirectory = h.downloads.string(),
                                                                .status = DownloadStatus::verifying});
            task.totalBytes = 100;
            Peer::replaceTasks(*h.coordinator, {task});
            const std::uint64_t generation =
                Peer::registerRun(*h.coordinator, task.id, DownloadTaskRecord::currentTime());
            const std::stop_token stop = Peer::runStop(*h.coordinator, task.id);
            const fs::path target = h.downloads / "f.bin";

            if (!placing) {
                command.pause(*h.coordinator, task);
                EXPECT_THROW(Peer::beforePlacement(*h.coordinator, task.id, stop, target, 100), DownloadError);
                EXPECT_EQ(h.get(task.id).status, DownloadStatus::paused);
                EXPECT_FALSE(h.get(task.id).finalFilePath);
                continue;
            }
            Peer::beforePlacement(*h.coordinator, task.id, stop, target, 100);
            command.pause(*h.coordinator, task);
            EXPECT_FALSE(stop.stop_requested());
            EXPECT_TRUE(h.coordinator->isRunning(task.id));
            EXPECT_EQ(h.get(task.id).status, DownloadStatus::verifying);
            EXPECT_EQ(h.get(task.id).finalFilePath, target.string());
            test::writeFile(target, std::string(100, 'x'));
            CompletedDownloadResult result;
            result.finalFileURL = target;
            result.totalBytes = 100;
            Peer::finishSuccess(*h.coordinator, task.id, generation, result);
            EXPECT_EQ(h.get(task.id).status, DownloadStatus::completed);
        }
    }
}

// A run that wrote down where it places its file and did not complete: its move failed (another
// user's file at the name under Overwrite, a full disk), or quitting stopped it meanwhile. The
// entry names that file only when the file there is the one the run placed, as the stamp it wrote
// down tells; a file the run did not place is never the entry's, now or after a restart.
TEST(CoordinatorPlacement, ARunThatDidNotCompleteNamesOnlyAFileItPlaced) {
    const struct Case {
        const char* name;
        bool moved;   // the finished file reached its name
        bool failed;  // else quitting stopped the run
        bool named;
    } cases[] = {
        {"the move failed at another user's file", false, true, false},
        {"the move failed, then quitting stopped the run", false, false, false},
        {"placed, then a later step failed", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h{runConfig()};
        DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = "https://example.com/f.bin",
                                                            .fileName = "f.bin",
                                                            .baseDestinationDirectory = h.downloads.string(),
                                                            .status = DownloadStatus::verifying});
        task.totalBytes = 100;
        task.createdAt = DownloadTaskRecord::currentTime() - 60s;
        Peer::replaceTasks(*h.coordinator, {task});
        const std::uint64_t generation = Peer::registerRun(*h.coordinator, task.id, DownloadTaskRecord::currentTime());
        const fs::path part = h.downloads / ("." + task.id.uuidString() + ".fetchwell.part");
        const fs::path target = h.downloads / "f.bin";
        test::writeFile(part, std::string(100, 'p'));
        test::writeFile(target, std::string(100, 'u'));
        fs::last_write_time(target, fs::last_write_time(part) + 5s);  // written apart, as two files are
        ASSERT_TRUE(test::giveToAnotherUser(target));

        Peer::beforePlacement(*h.coordinator, task.id, Peer::runStop(*h.coordinator, task.id), target, 100,
                              PlacedFileStamp::ofPath(part));
        ASSERT_EQ(h.get(task.id).finalFilePath, target.string());
        if (c.moved) fs::rename(part, target);
        if (c.failed) {
            Peer::finishFailure(*h.coordinator, task.id, generation,
                                std::make_exception_ptr(fs::filesystem_error(
                                    "move", part, target, std::make_error_code(std::errc::operation_not_permitted))));
        } else {
            Peer::markStopping(*h.coordinator, task.id, true, false);
            Peer::finishCancelledOrPaused(*h.coordinator, task.id, generation);
        }
        const auto ended = h.get(task.id);
        EXPECT_EQ(ended.status, c.failed ? DownloadStatus::failed : DownloadStatus::paused);
        EXPECT_EQ(ended.finalFilePath.has_value(), c.named);
        EXPECT_EQ(ended.finalFileStamp.has_value(), c.named);
        if (!c.moved) {
            EXPECT_EQ(test::readFile(target), std::string(100, 'u')) << "the other user's file stays";
        }

        ASSERT_TRUE(h.coordinator->flushState());
        if (!c.moved) fs::remove(part);  // even with its part gone, the other file is not taken for it
        h.restart();
        const auto again = h.get(task.id);
        EXPECT_EQ(again.status, ended.status);
        EXPECT_EQ(again.finalFilePath.has_value(), c.named);
    }
}

// What a finished download leaves (its resume map, the part a skipped one kept) and what a task
// moved to another folder leaves is removed with the coordinator's lock let go: a download disk
// slow to answer holds no look at the list, no count of runs and no download added to another
// folder. The task's next run waits until the removal is done. Neighbours remove nothing: a part
// that is the finished file, and a part another entry names.
TEST(CoordinatorPlacement, LeftFilesAreRemovedWithTheLockLetGo) {
    enum class End { placed, skipped, relocated };
    const struct Case {
        const char* name;
        End end;
        bool partIsTheFile;
        bool partOfAnother;
        bool removed;
    } cases[] = {
        {"a placed download's left resume map", End::placed, false, false, true},
        {"a skipped download's part", End::skipped, false, false, true},
        {"a paused download moved to another folder", End::relocated, false, false, true},
        {"a part that is the finished file", End::skipped, true, false, false},
        {"a part another entry names", End::placed, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex gateMutex;
        std::condition_variable gate;
        bool open = false;
        std::vector<std::string> removing;
        auto config = runConfig();
        config.settings.maxConcurrentDownloads = 0;  // nothing starts: the next run is only waited for
        config.customize = [&](DownloadCoordinator::Options& options) {
            options.removePartFiles = [&](const std::string& part) {
                std::unique_lock lock(gateMutex);
                removing.push_back(part);
                gate.notify_all();
                gate.wait(lock, [&] { return open; });
            };
        };
        Harness h{config};
        const auto openGate = [&] {
            std::lock_guard lock(gateMutex);
            open = true;
            gate.notify_all();
        };
        DownloadTaskRecord task = DownloadTaskRecord::make(
            {.urlString = "https://example.com/f.bin",
             .fileName = "f.bin",
             .baseDestinationDirectory = h.downloads.string(),
             .status = c.end == End::relocated ? DownloadStatus::paused : DownloadStatus::verifying});
        task.totalBytes = 100;
        const fs::path target = h.downloads / "f.bin";
        const fs::path part = c.partIsTheFile ? target : h.downloads / ("." + task.id.uuidString() + ".fetchwell.part");
        task.stagingPartPath = part.string();
        std::vector<DownloadTaskRecord> tasks{task};
        if (c.partOfAnother) {
            DownloadTaskRecord other = task;
            other.id = DownloadCoordinator::TaskID::random();
            other.status = DownloadStatus::paused;
            tasks.push_back(other);
        }
        test::writeFile(target, std::string(100, 'f'));
        if (!c.partIsTheFile) test::writeFile(part, std::string(100, 'p'));
        Peer::replaceTasks(*h.coordinator, tasks);

        std::jthread ending([&] {
            if (c.end == End::relocated) {
                h.coordinator->relocateAndResume(task.id, (h.downloads / "elsewhere").string());
                return;
            }
            const std::uint64_t generation =
                Peer::registerRun(*h.coordinator, task.id, DownloadTaskRecord::currentTime());
            CompletedDownloadResult result;
            result.finalFileURL = target;
            result.totalBytes = 100;
            result.keptExistingFile = c.end == End::skipped;
            Peer::finishSuccess(*h.coordinator, task.id, generation, result);
        });
        // Opened before the thread is joined, whatever fails.
        const std::unique_ptr<void, std::function<void(void*)>> openAtEnd(&open, [&](void*) { openGate(); });
        if (!c.removed) {
            ending.join();
            EXPECT_TRUE(removing.empty());
            EXPECT_TRUE(fs::exists(part));
            continue;
        }
        {
            std::unique_lock lock(gateMutex);
            ASSERT_TRUE(gate.wait_for(lock, test::kStatePatience, [&] { return !removing.empty(); }));
            EXPECT_EQ(removing, std::vector<std::string>{part.string()});
        }
        // The removal holds: everything else answers meanwhile.
        std::atomic<bool> answered{false};
        std::jthread asking([&] {
            const auto listed = h.coordinator->currentTasks();
            const auto seen = h.coordinator->task(task.id);
            EXPECT_EQ(seen->status, c.end == End::relocated ? DownloadStatus::queued : DownloadStatus::completed);
            EXPECT_EQ(h.coordinator->runningCount(), 0u);
            const fs::path other = test::makeTempDir("elsewhere");
            EnqueueDownloadRequest request = h.request("https://example.com/other.bin");
            request.baseDestinationDirectory = other.string();
            EXPECT_TRUE(h.coordinator->enqueue(request).saved);
            answered = true;
        });
        EXPECT_TRUE(test::waitUntil([&] { return answered.load(); })) << "held up by the removal";
        asking.join();
        const auto nextRunWaitsFor = Peer::nextRunWaitsFor(*h.coordinator, task.id);
        ASSERT_TRUE(nextRunWaitsFor);
        {
            std::lock_guard lock(nextRunWaitsFor->mutex);
            EXPECT_FALSE(nextRunWaitsFor->done) << "a next run would start before the removal";
        }
        openGate();
        ending.join();
        nextRunWaitsFor->wait();
        // The task stays listed and a refreshed link may run it again under its id: a state file
        // put back later must keep that run's part, so the id is not written down as ended.
        EXPECT_FALSE(EndedTasks::read(h.dir / "state").contains(task.id.uuidString()));
    }
}

// Commands that would replace a run leave one that is placing its file alone, so no second run
// fetches the file again beside it.
TEST(CoordinatorPlacement, CommandsThatReplaceARunLeaveAPlacingRunAlone) {
    struct Command {
        std::string name;
        std::function<void(DownloadCoordinator&, const DownloadTaskRecord&)> apply;
    };
    const std::vector<Command> commands = {
        {"new link",
         [](DownloadCoordinator& c, const DownloadTaskRecord& t) {
             c.refreshDownloadURL(t.id, "https://example.com/fresh/f.bin", true);
         }},
        {"retry with a proxy", [](DownloadCoordinator& c, const DownloadTaskRecord& t) { c.retryWithProxy(t.id, {}); }},
        {"retry with cookies",
         [](DownloadCoordinator& c, const DownloadTaskRecord& t) { c.retryWithBrowserCookies(t.id, {}); }},
        {"new folder",
         [](DownloadCoordinator& c, const DownloadTaskRecord& t) { c.relocateAndResume(t.id, "/elsewhere"); }},
    };
    for (const Command& command : commands) {
        SCOPED_TRACE(command.name);
        Harness h{runConfig()};
        DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = "https://example.com/f.bin",
                                                            .fileName = "f.bin",
                                                            .baseDestinationDirectory = h.downloads.string(),
                                                            .status = DownloadStatus::verifying});
        task.totalBytes = 100;
        Peer::replaceTasks(*h.coordinator, {task});
        const std::uint64_t generation = Peer::registerRun(*h.coordinator, task.id, DownloadTaskRecord::currentTime());
        const std::stop_token stop = Peer::runStop(*h.coordinator, task.id);
        const fs::path target = h.downloads / "f.bin";
        Peer::beforePlacement(*h.coordinator, task.id, stop, target, 100);

        command.apply(*h.coordinator, task);
        EXPECT_FALSE(stop.stop_requested());
        EXPECT_TRUE(h.coordinator->isRunning(task.id));
        EXPECT_EQ(h.get(task.id).status, DownloadStatus::verifying);
        EXPECT_EQ(h.get(task.id).urlString, task.urlString);
        test::writeFile(target, std::string(100, 'x'));
        CompletedDownloadResult result;
        result.finalFileURL = target;
        result.totalBytes = 100;
        Peer::finishSuccess(*h.coordinator, task.id, generation, result);
        EXPECT_EQ(h.get(task.id).status, DownloadStatus::completed);
    }
}

// The whole run: a pause and a resume that arrive while the run places its file leave one file
// and a completed task; the resume starts no second download.
TEST(CoordinatorPlacement, PauseAndResumeWhileTheFileIsPlacedLeaveOneFile) {
    struct Case {
        std::string name;
        std::function<void(DownloadCoordinator&, const DownloadCoordinator::TaskID&)> pauseThenResume;
    };
    const std::vector<Case> cases = {
        {"pause, resume",
         [](DownloadCoordinator& c, const DownloadCoordinator::TaskID& id) {
             c.pause(id);
             c.resume(id);
         }},
        {"pause all, resume all",
         [](DownloadCoordinator& c, const DownloadCoordinator::TaskID&) {
             c.pauseAll();
             c.resumeAll();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHttpServer server;
        const std::string body = patterned(200'000);
        server.addFile("/files/v.bin", {.content = body});
        const fs::path folder = test::makeTempDir("placing");
        const fs::path dir = test::makeTempDir("placing-state");
        FetchwellSettings settings;
        settings.enableSmartFolders = false;
        settings.autoComputeSHA256 = true;  // the run verifies before it places
        {
            DownloadQueueStore store(dir);
            store.saveSettings(settings);
        }
        std::atomic<int> placements{0};
        std::atomic<bool> release{false};
        SegmentedDownloadEngine engine;
        engine.maxRetriesPerSegment = 0;
        engine.beforePlacement = [&](const DownloadTaskRecord&, const fs::path&, std::int64_t, std::stop_token,
                                     const std::optional<PlacedFileStamp>&) {
            ++placements;
            test::waitUntil([&] { return release.load(); });
        };
        DownloadQueueStore store(dir);
        DownloadCoordinator coordinator(store, engine, HLSDownloadEngine{}, test::adapterWithTools(std::nullopt));
        EnqueueDownloadRequest request;
        request.urlString = server.url("/files/v.bin");
        request.baseDestinationDirectory = folder.string();
        request.segmentCount = 2;
        const auto id = coordinator.enqueue(request).record().id;
        ASSERT_TRUE(test::waitUntil([&] { return placements.load() == 1; }));

        c.pauseThenResume(coordinator, id);
        release = true;
        ASSERT_TRUE(test::waitUntil([&] {
            coordinator.waitForReports();
            const auto seen = coordinator.task(id);
            return seen && seen->status == DownloadStatus::completed && !coordinator.isRunning(id);
        }));
        ASSERT_TRUE(coordinator.waitUntilIdle(test::kStatePatience));
        EXPECT_EQ(placements.load(), 1);
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename());
        EXPECT_EQ(files, std::vector<fs::path>{"v.bin"});
        EXPECT_EQ(test::readFile(folder / "v.bin"), body);
    }
}

// Two downloads of one name, added while another may finish first: each is told its name when it
// is added and its file is written there, whichever run ends first.
class CoordinatorNaming : public ::testing::Test {
protected:
    void SetUp() override {
        settings.enableSmartFolders = false;
        DownloadQueueStore seed(stateDir);
        seed.saveSettings(settings);
        server.addFile("/a/pic.png", {.content = "bytes of a"});
        server.addFile("/b/pic.png", {.content = "bytes of b"});
        // The first task's run waits before it moves its file until the test lets it go.
        engine.beforePlacement = [this](const DownloadTaskRecord& r, const fs::path&, std::int64_t, std::stop_token,
                                        const std::optional<PlacedFileStamp>&) {
            if (r.urlString.find("/a/") == std::string::npos) return;
            holding = true;
            test::waitUntil([this] { return release.load(); });
        };
    }

    void TearDown() override {
        release = true;
        serveThird = true;
        coordinator.reset();
    }

    DownloadCoordinator& start() {
        store.emplace(stateDir);
        coordinator.emplace(*store, engine, HLSDownloadEngine{}, test::adapterWithTools(std::nullopt));
        return *coordinator;
    }

    DownloadCoordinator::TaskID add(const std::string& path) {
        EnqueueDownloadRequest request;
        request.urlString = server.url(path);
        request.baseDestinationDirectory = folder.string();
        return coordinator->enqueue(request).record().id;
    }

    bool completed(const DownloadCoordinator::TaskID& id) {
        return test::waitUntil([&] {
            coordinator->waitForReports();
            const auto seen = coordinator->task(id);
            return seen && seen->status == DownloadStatus::completed;
        });
    }

    test::TestHttpServer server;
    const fs::path folder = test::makeTempDir("naming");
    const fs::path stateDir = test::makeTempDir("naming-state");
    FetchwellSettings settings;
    SegmentedDownloadEngine engine;
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::atomic<bool> serveThird{false};
    std::optional<DownloadQueueStore> store;
    std::optional<DownloadCoordinator> coordinator;
};

TEST_F(CoordinatorNaming, EachFileIsWrittenUnderTheNameItWasToldWhicheverRunEndsFirst) {
    struct Case {
        std::string name;
        bool fileThere;
        std::string first, second;
    };
    for (const Case& c : std::vector<Case>{{"name taken", true, "pic (1).png", "pic (2).png"},
                                           {"name free", false, "pic.png", "pic (1).png"}}) {
        SCOPED_TRACE(c.name);
        release = false;
        holding = false;
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (c.fileThere) test::writeFile(folder / "pic.png", "mine");
        DownloadCoordinator& running = start();

        const auto first = add("/a/pic.png");
        EXPECT_EQ(running.plannedFileName(first), c.first);
        ASSERT_TRUE(test::waitUntil([&] { return holding.load(); }));
        const auto second = add("/b/pic.png");
        EXPECT_EQ(running.plannedFileName(second), c.second);
        ASSERT_TRUE(completed(second));
        release = true;
        ASSERT_TRUE(completed(first));

        EXPECT_EQ(test::readFile(folder / c.first), "bytes of a");
        EXPECT_EQ(test::readFile(folder / c.second), "bytes of b");
        EXPECT_EQ(fs::path(*running.task(first)->finalFilePath).filename(), c.first);
        EXPECT_EQ(running.plannedFileName(second), c.second);
        if (c.fileThere) {
            EXPECT_EQ(test::readFile(folder / "pic.png"), "mine");
        }
        ASSERT_TRUE(running.waitUntilIdle(test::kStatePatience));
        coordinator.reset();
        store.reset();
    }
}

// Names spelt in another composition are one name: a task asking for "café.png" decomposed while
// another was told it composed is told a numbered name, and both files stay.
TEST_F(CoordinatorNaming, ANameSpeltInAnotherCompositionIsToldANameOfItsOwn) {
    const std::string composed = "caf\u00E9.png";
    const std::string decomposed = "cafe\u0301.png";
    DownloadCoordinator& running = start();
    auto addNamed = [&](const std::string& path, const std::string& name) {
        EnqueueDownloadRequest request;
        request.urlString = server.url(path);
        request.baseDestinationDirectory = folder.string();
        request.customFileName = name;
        return running.enqueue(request).record().id;
    };
    const auto first = addNamed("/a/pic.png", composed);
    ASSERT_TRUE(test::waitUntil([&] { return holding.load(); }));
    const auto second = addNamed("/b/pic.png", decomposed);
    EXPECT_EQ(running.plannedFileName(second), "cafe\u0301 (1).png");
    ASSERT_TRUE(completed(second));
    release = true;
    ASSERT_TRUE(completed(first));
    EXPECT_EQ(test::readFile(folder / composed), "bytes of a");
    EXPECT_EQ(test::readFile(folder / "cafe\u0301 (1).png"), "bytes of b");
    EXPECT_FALSE(fs::exists(folder / decomposed));
}

// A folder written with a trailing or doubled separator, or with "." or ".." in it, is the same
// folder: its tasks are told names of their own, not one another's.
TEST_F(CoordinatorNaming, AFolderWrittenAnotherWayIsTheSameFolder) {
    for (const char* path : {"/c/pic.png", "/d/pic.png", "/e/pic.png"}) server.addFile(path, {.content = "bytes"});
    DownloadCoordinator& running = start();
    auto addIn = [&](const std::string& path, const std::string& folderText) {
        EnqueueDownloadRequest request;
        request.urlString = server.url(path);
        request.baseDestinationDirectory = folderText;
        request.customFileName = "pic.png";
        return running.enqueue(request).record().id;
    };
    const auto first = addIn("/a/pic.png", folder.string());
    ASSERT_TRUE(test::waitUntil([&] { return holding.load(); }));
    const auto second = addIn("/b/pic.png", folder.string() + "/");
    const auto third = addIn("/c/pic.png", folder.parent_path().string() + "//" + folder.filename().string());
    const auto fourth = addIn("/d/pic.png", folder.parent_path().string() + "/./" + folder.filename().string());
    const auto fifth = addIn("/e/pic.png", (folder / ".." / folder.filename()).string() + "/.");
    EXPECT_EQ(running.plannedFileName(second), "pic (1).png");
    EXPECT_EQ(running.plannedFileName(third), "pic (2).png");
    EXPECT_EQ(running.plannedFileName(fourth), "pic (3).png");
    EXPECT_EQ(running.plannedFileName(fifth), "pic (4).png");
    release = true;
    ASSERT_TRUE(completed(first));
}

// A told name somebody else takes on disk first is given up for the next one nobody was told;
// a removed task's name is free again.
TEST_F(CoordinatorNaming, ANameTakenOnDiskMeanwhileGoesToTheNextNobodyWasTold) {
    server.setHandler("/c/pic.png", [this](const test::HttpRequest&) {
        test::waitUntil([this] { return serveThird.load(); });
        return test::HttpResponse::text(200, "bytes of c", "image/png");
    });
    DownloadCoordinator& running = start();
    const auto first = add("/a/pic.png");
    ASSERT_TRUE(test::waitUntil([&] { return holding.load(); }));
    const auto second = add("/c/pic.png");
    ASSERT_EQ(running.plannedFileName(second), "pic (1).png");
    test::writeFile(folder / "pic (1).png", "theirs");
    serveThird = true;
    ASSERT_TRUE(completed(second));
    EXPECT_EQ(running.plannedFileName(second), "pic (2).png");
    EXPECT_EQ(test::readFile(folder / "pic (2).png"), "bytes of c");
    EXPECT_EQ(test::readFile(folder / "pic (1).png"), "theirs");

    running.remove(first, true, false);
    EXPECT_EQ(running.plannedFileName(add("/b/pic.png")), "pic.png");
}

// A kill leaves the state file as it was last written: the names given then are still given at
// the next start, so a task added afterwards gets the next number and nobody gets two.
TEST_F(CoordinatorNaming, GivenNamesHoldAcrossAKillAndRestart) {
    server.addFile("/c/pic.png", {.content = "bytes of c"});
    settings.maxConcurrentDownloads = 1;
    DownloadQueueStore(stateDir).saveSettings(settings);
    test::writeFile(folder / "pic.png", "mine");
    DownloadCoordinator& running = start();
    // The first run records where it places its file and is killed before the move; the second
    // waits in the queue.
    const auto first = add("/a/pic.png");
    ASSERT_TRUE(test::waitUntil([&] { return holding.load(); }));
    const auto second = add("/b/pic.png");
    ASSERT_EQ(running.plannedFileName(first), "pic (1).png");
    ASSERT_EQ(running.plannedFileName(second), "pic (2).png");
    ASSERT_TRUE(running.flushState());
    const std::string atTheKill = test::readFile(stateDir / "state.json");

    release = true;
    coordinator.reset();
    store.reset();
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() != "pic.png") fs::remove(entry.path());
    }
    test::writeFile(stateDir / "state.json", atTheKill);

    DownloadCoordinator& restarted = start();
    const auto third = add("/c/pic.png");
    EXPECT_EQ(restarted.plannedFileName(third), "pic (3).png");
    EXPECT_EQ(restarted.plannedFileName(first), "pic (1).png");
    EXPECT_EQ(restarted.plannedFileName(second), "pic (2).png");
    restarted.resume(first);
    ASSERT_TRUE(completed(third));
    ASSERT_TRUE(completed(second));
    ASSERT_TRUE(completed(first));

    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.insert(entry.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"pic.png", "pic (1).png", "pic (2).png", "pic (3).png"}));
    EXPECT_EQ(test::readFile(folder / "pic (1).png"), "bytes of a");
    EXPECT_EQ(test::readFile(folder / "pic (2).png"), "bytes of b");
    EXPECT_EQ(test::readFile(folder / "pic (3).png"), "bytes of c");
    // Placed, a task no longer holds a name: a restart now frees them.
    EXPECT_FALSE(restarted.task(first)->givenFilePath);
    EXPECT_FALSE(restarted.task(third)->givenForFileName);
}

// A task paused and resumed keeps the name it was given, though the name given to another task
// was still free on disk when its first run began.
TEST_F(CoordinatorNaming, APausedAndResumedTaskKeepsItsName) {
    // The probe is answered; the transfer waits.
    server.setHandler("/c/pic.png", [this](const test::HttpRequest& request) {
        if (request.header("User-Agent") == std::string(kTransferUserAgent)) {
            test::waitUntil([this] { return serveThird.load(); });
        }
        return test::HttpResponse::text(200, "bytes of c", "image/png");
    });
    test::writeFile(folder / "pic.png", "mine");
    DownloadCoordinator& running = start();
    const auto first = add("/a/pic.png");
    ASSERT_TRUE(test::waitUntil([&] { return holding.load(); }));
    const auto second = add("/c/pic.png");
    ASSERT_EQ(running.plannedFileName(second), "pic (2).png");
    EXPECT_EQ(running.task(second)->fileName, "pic (2).png");
    ASSERT_TRUE(test::waitUntil([&] {
        running.waitForReports();
        return running.task(second)->status == DownloadStatus::downloading;
    }));

    running.pause(second);
    ASSERT_TRUE(test::waitUntil([&] { return !running.isRunning(second); }));
    serveThird = true;
    running.resume(second);
    ASSERT_TRUE(completed(second));
    EXPECT_EQ(test::readFile(folder / "pic (2).png"), "bytes of c");
    release = true;
    ASSERT_TRUE(completed(first));
    EXPECT_EQ(test::readFile(folder / "pic (1).png"), "bytes of a");
}

// One download at a time: the same link added twice and another link of the same name, all
// waiting, are each shown under a name of their own, and keep it through their runs.
TEST_F(CoordinatorNaming, WaitingDownloadsOfOneNameAreShownUnderNamesOfTheirOwn) {
    settings.maxConcurrentDownloads = 1;
    DownloadQueueStore(stateDir).saveSettings(settings);
    server.addFile("/a/q4.bin", {.content = "bytes of a"});
    server.addFile("/b/q4.bin", {.content = "bytes of b"});
    DownloadCoordinator& running = start();
    std::vector<DownloadCoordinator::TaskID> ids{add("/a/pic.png")};
    ASSERT_TRUE(test::waitUntil([&] { return holding.load(); }));
    for (const char* path : {"/b/q4.bin", "/b/q4.bin", "/a/q4.bin"}) ids.push_back(add(path));
    const auto shownNames = [&] {
        std::multiset<std::string> names;
        for (const DownloadTaskRecord& t : running.currentTasks()) {
            names.insert(t.finalFilePath ? fs::path(*t.finalFilePath).filename().string() : t.fileName);
        }
        return names;
    };
    EXPECT_EQ(shownNames(), (std::multiset<std::string>{"pic.png", "q4.bin", "q4 (1).bin", "q4 (2).bin"}));
    release = true;
    int repeated = 0;
    ASSERT_TRUE(test::waitUntil([&] {
        running.waitForReports();
        const auto names = shownNames();
        if (std::set<std::string>(names.begin(), names.end()).size() != names.size()) ++repeated;
        return std::all_of(ids.begin(), ids.end(),
                           [&](const auto& id) { return running.task(id)->status == DownloadStatus::completed; });
    }));
    EXPECT_EQ(repeated, 0);
    EXPECT_EQ(shownNames(), (std::multiset<std::string>{"pic.png", "q4.bin", "q4 (1).bin", "q4 (2).bin"}));
    EXPECT_EQ(test::readFile(folder / "q4 (2).bin"), "bytes of a");
}

}  // namespace
// The program killed as a stream's file was moved into place, on a disk whose move dates the file
// anew: the state file names the file with the time it had before, so the next start does not
// know it, and the stream's pieces and its mark of the placement are still in its work folder.
// The task's next run finds its file by that mark: one file, the task completed with it.
TEST(StreamPlacementKill, TheNextRunFindsThePlacedFileAndPlacesNoSecondCopy) {
    TestHttpServer server;
    const std::string content(64 * 1024, 'q');
    server.addFile("/s/a.ts", ServedFile{.content = content.substr(0, 40 * 1024)});
    server.addFile("/s/b.ts", ServedFile{.content = content.substr(40 * 1024)});
    server.addFile("/s/clip.m3u8", ServedFile{.content = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\na.ts\n"
                                                         "#EXTINF:1,\nb.ts\n#EXT-X-ENDLIST\n"});
    const fs::path folder = makeTempDir("stream-placed");
    const fs::path dir = makeTempDir("stream-state");
    const fs::path crashDir = makeTempDir("stream-crash");
    const fs::path workAtTheKill = makeTempDir("stream-work") / "work";
    DownloadTaskRecord task = DownloadTaskRecord::make({.urlString = server.url("/s/clip.m3u8"),
                                                        .fileName = "clip.ts",
                                                        .baseDestinationDirectory = folder.string(),
                                                        .status = DownloadStatus::queued});
    task.sourceKind = DownloadSourceKind::hlsStream;
    FetchwellSettings settings;
    settings.enableSmartFolders = false;
    {
        DownloadQueueStore store(dir);
        store.saveSettings(settings);
        store.saveTasks({task});
    }
    {
        DownloadQueueStore store(dir);
        HLSDownloadEngine stream;
        // The gate: the moment of the move, with the placement written down. What a kill leaves
        // is kept: the state file and the work folder.
        stream.beforePlacement = [&](const DownloadTaskRecord& record, const fs::path&, std::int64_t, std::stop_token,
                                     const std::optional<PlacedFileStamp>&) {
            fs::copy_file(store.stateFileURL(), crashDir / "state.json", fs::copy_options::overwrite_existing);
            fs::copy(HLSDownloadEngine::workFolderFor(record.id), workAtTheKill, fs::copy_options::recursive);
        };
        DownloadCoordinator coordinator(store, SegmentedDownloadEngine{}, stream, adapterWithTools(std::nullopt));
        coordinator.scheduleNextQueued();
        ASSERT_TRUE(waitUntil([&] {
            coordinator.waitForReports();
            const auto seen = coordinator.task(task.id);
            return seen && seen->status == DownloadStatus::completed && !coordinator.isRunning(task.id);
        }));
    }
    // What the kill left: the work folder, and the placed file dated by its move.
    fs::copy(workAtTheKill, HLSDownloadEngine::workFolderFor(task.id), fs::copy_options::recursive);
    fs::last_write_time(folder / "clip.ts", fs::last_write_time(folder / "clip.ts") + 1h);
    server.clearLog();

    DownloadQueueStore crashed(crashDir);
    DownloadCoordinator again(crashed, SegmentedDownloadEngine{}, HLSDownloadEngine{}, adapterWithTools(std::nullopt));
    ASSERT_TRUE(again.waitForUnfinishedTaskLooks(kStatePatience));
    ASSERT_TRUE(again.task(task.id));
    ASSERT_NE(again.task(task.id)->status, DownloadStatus::completed) << "the start knew the file: nothing to show";
    if (again.task(task.id)->status == DownloadStatus::paused) again.resume(task.id);
    again.scheduleNextQueued();
    ASSERT_TRUE(waitUntil([&] {
        again.waitForReports();
        const auto seen = again.task(task.id);
        return seen && seen->status == DownloadStatus::completed && !again.isRunning(task.id);
    }));
    EXPECT_EQ(again.task(task.id)->finalFilePath, (folder / "clip.ts").string());
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename());
    EXPECT_EQ(files, std::vector<fs::path>{"clip.ts"});
    EXPECT_EQ(readFile(folder / "clip.ts"), content);
    EXPECT_TRUE(server.requestsFor("/s/a.ts").empty()) << "the kept pieces were fetched again";
}

}  // namespace fetchwell
