/*
 * Checks what happens when a download run as a direct HTTP transfer turns out to be a playlist, a
 * manifest or a web page and passes to another engine. The first two tests go through the public
 * path: they enqueue a request, wait for a status, then read the record, the saved file and the
 * log. The fixture's tests keep the queue paused, register a run by hand and call the hand-over
 * through the test peer, so its result or exception reaches the test directly. There the order is
 * fixed: make, then add, then the hand-over with the generation that add stored.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/PlaceholderMediaName.h"
#include "core/model/SmartFolderRouter.h"
#include "tests/support/CoordinatorHarness.h"
#include "tests/support/TestHttpServer.h"

namespace fetchwell {
namespace {

using namespace test;
using Harness = CoordinatorHarness;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Peer = DownloadCoordinatorTestPeer;

bool logHas(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& line : lines) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

// A stand-in extractor whose every run prints the given JSON and succeeds, or with an exit code
// other than 0, prints the text on standard error and fails.
fs::path fakeExtractor(const std::string& json, int exitCode = 0) {
    const fs::path tool = test::makeTempDir("tool") / "yt-dlp";
    // The quoted 'EOF' keeps the shell from expanding dollar signs, backticks or backslashes, so
    // the text comes out exactly as given. It must not hold a line that is just EOF, which would
    // end it early. With exitCode 1 the script reads "cat >&2 <<'EOF'", then the text, then "exit
    // 1".
    return test::writeScript(tool, "cat " + std::string(exitCode == 0 ? "" : ">&2 ") + "<<'EOF'\n" + json +
                                       "\nEOF\nexit " + std::to_string(exitCode) + "\n");
}

TEST(CoordinatorHandOver, DirectLinkAnsweringAPlaylistIsFinishedByTheHLSEngine) {
    test::TestHttpServer server;
    // The path has no playlist extension, so the kind shows only in the answer. The segment names
    // are relative: seg0.ts next to /v/stream resolves to /v/seg0.ts, which is served below.
    server.addFile("/v/stream", {.content = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg0.ts\n"
                                            "#EXTINF:2,\nseg1.ts\n#EXT-X-ENDLIST\n",
                                 .contentType = "application/vnd.apple.mpegurl"});
    // The two segments differ in their letter, so comparing the joined file also proves their
    // order, not just its length of 2,000 bytes.
    server.addFile("/v/seg0.ts", {.content = std::string(1'000, 'a'), .contentType = "video/mp2t"});
    server.addFile("/v/seg1.ts", {.content = std::string(1'000, 'b'), .contentType = "video/mp2t"});
    Harness h{runConfig()};
    std::vector<DownloadSourceKind> seenKinds;
    h.coordinator->setObserver([&](const std::vector<DownloadTaskRecord>& tasks) {
        // Only one task is ever enqueued here, so the front record is that task. The check for an
        // empty list comes first because front() on an empty vector is undefined.
        if (!tasks.empty()) seenKinds.push_back(tasks.front().sourceKind);
    });

    const auto added = h.coordinator->enqueue(h.request(server.url("/v/stream"))).record();
    const auto done = h.waitForStatus(added.id, DownloadStatus::completed);
    ASSERT_EQ(done.status, DownloadStatus::completed) << done.errorMessage.value_or("");
    EXPECT_EQ(done.sourceKind, DownloadSourceKind::hlsStream);
    ASSERT_TRUE(done.finalFilePath);
    EXPECT_EQ(test::readFile(*done.finalFilePath), std::string(1'000, 'a') + std::string(1'000, 'b'));
    const auto lines = h.coordinator->logs(added.id);
    EXPECT_TRUE(logHas(lines, "[HTTP] Detected streaming/media response")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(logHas(lines, "[HLS] Loading playlist "));
    // Completion alone does not rule out a report still under way. Waiting for idle first gives a
    // late one the chance to show up in the record and in seenKinds before they are checked.
    ASSERT_TRUE(h.coordinator->waitUntilIdle(test::kStatePatience));
    // No late report of the direct run switched the task back.
    EXPECT_EQ(h.coordinator->task(added.id)->sourceKind, DownloadSourceKind::hlsStream);
    bool sawDirectAfterHLS = false;
    bool sawHLS = false;
    // Finds a direct kind anywhere after the first HLS kind. Direct, direct, HLS, HLS passes;
    // direct, HLS, direct sets the flag and fails. Direct reports before the switch are expected
    // and do not count.
    for (auto kind : seenKinds) {
        if (kind == DownloadSourceKind::hlsStream) sawHLS = true;
        if (sawHLS && kind == DownloadSourceKind::directHTTP) sawDirectAfterHLS = true;
    }
    EXPECT_FALSE(sawDirectAfterHLS);
}

// Without the media tool a DASH manifest is saved as its text, whether the direct engine found
// it by its answer or the link was sent to the media tool by its ".mpd" path; a link the media
// tool alone can fetch still fails for want of it.
TEST(CoordinatorHandOver, ManifestWithoutExtractorIsSavedAsItsText) {
    // enqueuedAs is the engine the request asks for, and saved tells whether the task ends with a
    // file or with the missing tool error. The same .mpd path appears under both engines to show
    // that the two routes end alike.
    struct Case {
        const char* name;
        const char* path;
        DownloadSourceKind enqueuedAs;
        bool saved;
    };
    const Case cases[] = {
        {"found by its answer", "/v/stream", DownloadSourceKind::directHTTP, true},
        {"found by its answer, .mpd path", "/v/manifest.mpd", DownloadSourceKind::directHTTP, true},
        {"routed to the media tool by its .mpd path", "/v/manifest.mpd", DownloadSourceKind::mediaAdapter, true},
        {"a media page for the tool", "/watch", DownloadSourceKind::mediaAdapter, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHttpServer server;
        server.addFile(c.path, {.content = "<MPD/>", .contentType = "application/dash+xml"});
        Harness h{runConfig()};
        auto request = h.request(server.url(c.path));
        // Sets the kind outright, so the case decides the starting engine and not whatever the
        // harness put in the request.
        request.sourceKind = c.enqueuedAs;
        if (c.enqueuedAs == DownloadSourceKind::mediaAdapter) request.mediaOptions = MediaDownloadOptions{};
        const auto added = h.coordinator->enqueue(request).record();
        if (!c.saved) {
            const auto failed = h.waitForStatus(added.id, DownloadStatus::failed);
            EXPECT_EQ(failed.errorMessage, DownloadError::ytDlpNotInstalled().errorDescription());
            continue;
        }
        const auto done = h.waitForStatus(added.id, DownloadStatus::completed);
        ASSERT_EQ(done.status, DownloadStatus::completed) << done.errorMessage.value_or("");
        // Holds for the case enqueued as mediaAdapter too: its record must have moved to the
        // direct engine by the end.
        EXPECT_EQ(done.sourceKind, DownloadSourceKind::directHTTP);
        ASSERT_TRUE(done.finalFilePath);
        EXPECT_EQ(test::readFile(*done.finalFilePath), "<MPD/>");
        // The hand-over writes no line of its own.
        EXPECT_FALSE(logHas(h.coordinator->logs(added.id), "[Media]"));
    }
}

// Fixture that runs the hand-over as a plain call on a registered run. It holds one harness, one
// server and the generation of the latest run.
class CoordinatorPageHandOver : public ::testing::Test {
protected:
    // Builds a new coordinator in place of any earlier one, so records from a former call are
    // gone. Passing nullopt stands for a machine without the media tool.
    void make(std::optional<fs::path> extractor) {
        harness = std::make_unique<Harness>(runConfig(adapterWithTools(extractor), [](FetchwellSettings& s) {
            // A paused queue keeps the coordinator from starting the added task by itself, which
            // would compete with the run registered in add.
            s.queues[0].isPaused = true;
            // The subfolder checks for "Audio" and "Videos" depend on this setting.
            s.enableSmartFolders = true;
        }));
    }
    // Enqueues a task, registers a run for it and returns a record that looks like a direct
    // download. Each call overwrites generation, so a task must be handed over before the next one
    // is added.
    DownloadTaskRecord add(const std::string& url, std::optional<MediaDownloadOptions> options = {},
                           std::optional<std::string> thumbnail = {}) {
        auto request = harness->request(url);
        request.customFileName = "watch";
        // Direct requests carry no media options; a stream request keeps them.
        if (options) request.sourceKind = DownloadSourceKind::hlsStream;
        request.mediaOptions = options;
        request.thumbnailURLString = thumbnail;
        const auto added = harness->coordinator->enqueue(request).record();
        generation = Peer::registerRun(*harness->coordinator, added.id, DownloadTaskRecord::currentTime());
        DownloadTaskRecord record = *harness->coordinator->task(added.id);
        // Changes the returned copy only. A task added with options is still stored as hlsStream,
        // while the hand-over is given a directHTTP record.
        record.sourceKind = DownloadSourceKind::directHTTP;
        return record;
    }
    // Reads the coordinator's present record, since the one add returned is a snapshot that does
    // not follow the switch. The task must exist, as the optional is dereferenced unchecked.
    DownloadTaskRecord current(const DownloadTaskRecord& t) { return *harness->coordinator->task(t.id); }
    std::unique_ptr<Harness> harness;
    std::uint64_t generation = 0;
    test::TestHttpServer server;
};

// Without the media tool a page or a DASH manifest is saved as it stands, by the direct engine
// with detection off; an HLS stream handed back without it fails (CoordinatorRun).
TEST_F(CoordinatorPageHandOver, WithoutTheToolAPageOrAManifestIsSavedByTheDirectEngine) {
    struct Case {
        const char* name;
        // Picks the signal: an HTML page when true, a DASH manifest when false.
        bool page;
        const char* path;
        const char* type;
        const char* body;
    };
    const Case cases[] = {
        {"page", true, "/page.html", "text/html", "<html>hello</html>"},
        {"manifest", false, "/v/manifest.mpd", "application/dash+xml", "<MPD><Period/></MPD>"},
    };
    // A saved page or manifest makes no media folder, and a plain file that has its name is no
    // obstacle.
    for (const auto& c : cases)
        for (const bool fileNamedVideos : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fileNamedVideos ? ", a file named Videos" : ""));
            // Each of the four rounds gets its own harness, so no task or log line carries over
            // from the round before.
            make(std::nullopt);
            server.addFile(c.path, {.content = c.body, .contentType = c.type});
            const auto task = add(server.url(c.path));
            const fs::path videos = fs::path(task.baseDestinationDirectory) / "Videos";
            // Has to be in place before the hand-over, because it occupies the very path where a
            // Videos folder would go.
            if (fileNamedVideos) test::writeFile(videos, "mine");
            const auto signal = c.page ? DirectHTTPMediaUpgradeSignal::htmlMediaPage(server.url(c.path))
                                       : DirectHTTPMediaUpgradeSignal::dashManifest(server.url(c.path));
            CompletedDownloadResult result;
            try {
                result = Peer::handOver(*harness->coordinator, signal, task, generation);
            } catch (const std::exception& e) {
                // Reports the exception's text and leaves the test, so the checks below never look
                // at an empty result.
                FAIL() << e.what();
            }
            EXPECT_EQ(test::readFile(result.finalFileURL), c.body);
            EXPECT_EQ(current(task).sourceKind, DownloadSourceKind::directHTTP);
            EXPECT_FALSE(current(task).mediaOptions);
            if (fileNamedVideos) {
                EXPECT_EQ(test::readFile(videos), "mine");
            } else {
                EXPECT_FALSE(fs::exists(videos));
            }
            // Log lines may still be on their way when the hand-over returns. Without this wait
            // the check for an absent line could pass too early.
            harness->coordinator->waitForReports();
            EXPECT_FALSE(logHas(harness->coordinator->logs(task.id), "[Media]"));
        }
}

TEST_F(CoordinatorPageHandOver, PageTheProbeRejectsIsSavedByTheDirectEngine) {
    // Exit code 1 sends the message to standard error and makes the probe fail, though the tool
    // itself is present.
    make(fakeExtractor("ERROR: Unsupported URL", 1));
    server.addFile("/page.html", {.content = "<html>hello</html>", .contentType = "text/html"});
    const auto task = add(server.url("/page.html"));
    CompletedDownloadResult result;
    try {
        result =
            Peer::handOver(*harness->coordinator, DirectHTTPMediaUpgradeSignal::htmlMediaPage(server.url("/page.html")),
                           task, generation);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    EXPECT_EQ(test::readFile(result.finalFileURL), "<html>hello</html>");
    EXPECT_EQ(current(task).sourceKind, DownloadSourceKind::directHTTP);
    // The probe writes nothing to the task's log: the log holds the direct run's lines alone.
    harness->coordinator->waitForReports();
    const auto lines = harness->coordinator->logs(task.id);
    EXPECT_FALSE(logHas(lines, "[Media]")) << ::testing::PrintToString(lines);
    EXPECT_FALSE(logHas(lines, "Unsupported URL")) << ::testing::PrintToString(lines);
}

TEST_F(CoordinatorPageHandOver, PageWithMediaSwitchesTheTaskAndNamesItAfterTheTitle) {
    // The script ignores its arguments, so both hand-overs below get the same title and thumbnail.
    // The colon in the title makes the file name differ from the title if the sanitizer replaces
    // it.
    make(
        fakeExtractor(R"({"title": "Concert: Live", "duration": 12.5, "thumbnail": "https://img.example.com/t.jpg"})"));
    MediaDownloadOptions mp3;
    mp3.quality = MediaQualityPreset::audioMP3;
    const auto audio = add("https://video.example.com/watch?v=2", mp3);
    // The direct run's ranges are no lanes of the tool's run: they go with the switch.
    DownloadProgressSnapshot direct;
    direct.taskID = audio.id;
    direct.status = DownloadStatus::downloading;
    direct.fileName = "watch";
    direct.totalBytes = 20;
    direct.downloadedBytes = 4;
    // Two halves of a 20-byte file: bytes 0 to 9 with 4 received, and bytes 10 to 19 with none
    // yet, which agrees with the 4 downloaded bytes above.
    direct.segments = {{.index = 0, .endByte = 9, .downloadedBytes = 4, .status = SegmentStatus::active},
                       {.index = 1, .startByte = 10, .endByte = 19, .status = SegmentStatus::active}};
    Peer::deliverProgress(*harness->coordinator, audio.id, generation, direct);
    // Proves that the ranges reached the record. Otherwise the later check for empty segments
    // would pass even if nothing had been cleared.
    ASSERT_EQ(current(audio).segments.size(), 2U);
    // The stand-in tool writes no media file, so the download itself fails after the switch.
    EXPECT_ANY_THROW(Peer::handOver(*harness->coordinator,
                                    DirectHTTPMediaUpgradeSignal::htmlMediaPage("https://video.example.com/watch?v=2"),
                                    audio, generation));
    const auto switched = current(audio);
    EXPECT_EQ(switched.sourceKind, DownloadSourceKind::mediaAdapter);
    EXPECT_TRUE(switched.segments.empty());
    EXPECT_EQ(switched.mediaTitle, "Concert: Live");
    // The name "watch" from the request gives way to the title, and the mp3 preset decides the
    // extension.
    EXPECT_EQ(switched.fileName, SmartFolderRouter::sanitizeFileName("Concert: Live") + ".mp3");
    // This request named no thumbnail, so the probe's is taken.
    EXPECT_EQ(switched.thumbnailURLString, "https://img.example.com/t.jpg");
    EXPECT_EQ(switched.resolvedSubfolder, "Audio");

    // The opposite case: no media options, but a thumbnail of its own.
    const auto video = add("https://video.example.com/watch?v=3", std::nullopt, "https://img.example.com/own.jpg");
    EXPECT_ANY_THROW(Peer::handOver(*harness->coordinator,
                                    DirectHTTPMediaUpgradeSignal::htmlMediaPage("https://video.example.com/watch?v=3"),
                                    video, generation));
    // A task without options receives the default ones at the switch, and these lead to "Videos"
    // below.
    EXPECT_EQ(current(video).mediaOptions, MediaDownloadOptions{});
    // The request's own thumbnail wins over the t.jpg that the probe reports.
    EXPECT_EQ(current(video).thumbnailURLString, "https://img.example.com/own.jpg");
    EXPECT_EQ(current(video).resolvedSubfolder, "Videos");
    // The tool's file goes there: the folder is made for it.
    EXPECT_TRUE(fs::is_directory(fs::path(video.baseDestinationDirectory) / "Videos"));
}

}  // namespace
}  // namespace fetchwell
