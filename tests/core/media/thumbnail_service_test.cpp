/*
 * Checks how preview stills for download tasks are chosen, made and cached. The first group of
 * tests calls pure rules and path helpers on hand-built task records and needs no external tools.
 * The second group shares a fixture that gives a test its own cache folder, service and local HTTP
 * server, while the media made by ffmpeg is shared by the whole suite. Those tests follow a record
 * from its local file or remote link through conversion to JPEG and into a cache file keyed by
 * task id. The last ones add threads, removal, stopping and proxies, using delayed or held server
 * answers and the server's request log to prove what was fetched.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/media/MediaBinaryInstallerService.h"
#include "core/media/MediaThumbnailService.h"
#include "core/model/DownloadTaskRecord.h"
#include "kit/platform/XdgDirectories.h"
#include "kit/process/ZanthProcessRunner.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using fetchwell::DownloadSourceKind;
using fetchwell::DownloadTaskRecord;
using fetchwell::MediaBinaryInstallerService;
using fetchwell::MediaThumbnailService;
using fetchwell::test::HttpFault;
using fetchwell::test::HttpResponse;
using fetchwell::test::ServedFile;
using fetchwell::test::TestHttpServer;

namespace {

// Builds a record with only the fields these tests vary. The page link is a fixed placeholder, so
// a still has to come from finalPath or thumbnail; a test that needs another kind, MIME type, id
// or proxy sets it on the result.
DownloadTaskRecord record(const std::string& fileName, std::optional<std::string> finalPath = std::nullopt,
                          std::optional<std::string> thumbnail = std::nullopt) {
    DownloadTaskRecord r;
    r.urlString = "https://example.com/x";
    r.fileName = fileName;
    r.finalFilePath = std::move(finalPath);
    r.thumbnailURLString = std::move(thumbnail);
    return r;
}

// Returns the permission bits including setuid, setgid and sticky, without the file type. A failed
// stat gives 0, so a missing file fails a comparison with 0600 or 0700 instead of passing
// unnoticed.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The neutral name a.bin isolates one signal per row: with no help from the extension, the source
// kind, the MIME type or the thumbnail link must decide by itself. "a.MKV" and "Video/mp4" also
// show that letter case does not matter for extensions and MIME types.
TEST(ThumbnailRules, MediaTasks) {
    struct Case {
        std::string name;
        std::string fileName;
        DownloadSourceKind kind;
        std::optional<std::string> mime;
        std::optional<std::string> thumbnail;
        bool media;
    };
    const std::vector<Case> cases{
        {"archive", "a.zip", DownloadSourceKind::directHTTP, std::nullopt, std::nullopt, false},
        {"capital extension", "a.MKV", DownloadSourceKind::directHTTP, std::nullopt, std::nullopt, true},
        {"audio extension", "a.opus", DownloadSourceKind::directHTTP, std::nullopt, std::nullopt, true},
        {"media tool task", "a.bin", DownloadSourceKind::mediaAdapter, std::nullopt, std::nullopt, true},
        {"hls task", "a.bin", DownloadSourceKind::hlsStream, std::nullopt, std::nullopt, true},
        {"MIME type", "a.bin", DownloadSourceKind::directHTTP, "Video/mp4", std::nullopt, true},
        {"empty thumbnail link", "a.bin", DownloadSourceKind::directHTTP, "application/zip", "", true},
    };
    for (const auto& c : cases) {
        auto r = record(c.fileName, std::nullopt, c.thumbnail);
        r.sourceKind = c.kind;
        r.mimeType = c.mime;
        EXPECT_EQ(MediaThumbnailService::isMediaTask(r), c.media) << c.name;
    }
}

// Pins the seek positions, in seconds, in the order they are listed. For 60 s the first is 7.2,
// which is 12% of the length; for 100 s the same share would be 12, but 8 is expected, so long
// videos are capped. An unknown or negative length gives 0 twice, so the list still has entries to
// try.
TEST(ThumbnailRules, FrameTimes) {
    struct Case {
        std::optional<double> duration;
        std::vector<double> times;
    };
    const std::vector<Case> cases{
        {60, {7.2, 1, 0}}, {100, {8, 1, 0}}, {4, {1, 0}}, {8, {1.5, 0}}, {-3, {0, 0}}, {std::nullopt, {0, 0}},
    };
    for (const auto& c : cases) {
        auto times = MediaThumbnailService::frameCandidateTimes(c.duration);
        // Fatal on purpose: the loop below indexes the expected list with the actual list's size,
        // so a length mismatch must end the test before it reads past the end.
        ASSERT_EQ(times.size(), c.times.size());
        for (std::size_t i = 0; i < times.size(); ++i) EXPECT_DOUBLE_EQ(times[i], c.times[i]);
    }
}

// Pairs page links with the still link worked out from the link text alone. Refused rows matter as
// much as accepted ones: an id that is too short, an embed path without its video segment, a
// foreign host with a familiar path and text that is no link must all give nothing. A Dailymotion
// slug after the id is kept in the result.
TEST(ThumbnailRules, DerivedStillLinks) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"https://youtu.be/dQw4w9WgXcQ", "https://i.ytimg.com/vi/dQw4w9WgXcQ/mqdefault.jpg"},
        {"https://www.youtube.com/shorts/dQw4w9WgXcQ", "https://i.ytimg.com/vi/dQw4w9WgXcQ/mqdefault.jpg"},
        {"https://www.youtube.com/watch?v=abcde", std::nullopt},
        {"https://www.dailymotion.com/video/x8abcd1", "https://www.dailymotion.com/thumbnail/video/x8abcd1"},
        {"https://dailymotion.com/video/x8abcd1_some-slug",
         "https://www.dailymotion.com/thumbnail/video/x8abcd1_some-slug"},
        {"https://www.dailymotion.com/embed/video/x8abcd1", "https://www.dailymotion.com/thumbnail/video/x8abcd1"},
        {"https://www.dailymotion.com/embed/x8abcd1", std::nullopt},
        {"https://www.dailymotion.com/video/x8a", std::nullopt},
        {"https://dai.ly/x8abcd1", "https://www.dailymotion.com/thumbnail/video/x8abcd1"},
        {"https://example.com/video/x8abcd1", std::nullopt},
        {"not a link", std::nullopt},
    };
    for (const auto& [link, still] : cases) EXPECT_EQ(MediaThumbnailService::derivedThumbnailURL(link), still) << link;
    // The YouTube-only helper must not fall back to the Dailymotion rule, although the general
    // function accepts this same link.
    EXPECT_EQ(MediaThumbnailService::derivedYouTubeThumbnailURL("https://www.dailymotion.com/video/x8abcd1"),
              std::nullopt);
}

// Uses the default constructor, so the paths point into the real user cache folder. The random id
// keeps the removal from hitting a file that belongs to a real task.
TEST(ThumbnailRules, DefaultCacheFolderAndRemoval) {
    MediaThumbnailService service;
    EXPECT_EQ(service.cacheDirectory(), zanth::xdg::cacheHome() / "Fetchwell" / "thumbnails");
    const auto id = zanth::ZanthUUID::random();
    EXPECT_EQ(service.cachedFileURL(id).filename(), id.uuidString() + ".jpg");
    service.removeCachedThumbnail(id);  // never had one: nothing happens
    EXPECT_FALSE(service.hasCachedThumbnail(id));
}

// Media made by ffmpeg once for the suite, an image server and a service with its own cache.
class ThumbnailMedia : public ::testing::Test {
protected:
    // Leaves media null when either tool is missing, which SetUp later turns into a skip.
    // Otherwise it builds the fixture folder through a chain of && that stops at the first failed
    // command. The order counts: art.png has to exist before song.mp3 embeds it as an attached
    // picture, next to one second of sound.
    static void SetUpTestSuite() {
        if (!MediaBinaryInstallerService::locateBinary("ffmpeg") ||
            !MediaBinaryInstallerService::locateBinary("ffprobe")) {
            return;
        }
        // Made once for every test process of the build.
        media = new fs::path(fetchwell::test::sharedFixtureFolder("thumbnail-media-v1", [](const fs::path& folder) {
            const auto in = [&](const char* name) { return (folder / name).string(); };
            return ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x480:rate=10:duration=3", "-pix_fmt", "yuv420p",
                           in("clip.mp4")}) &&
                   ffmpeg({"-f", "lavfi", "-i", "testsrc=size=1280x720", "-frames:v", "1", in("big.png")}) &&
                   ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", in("art.png")}) &&
                   ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-i", in("art.png"), "-map", "0", "-map", "1",
                           "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic", in("song.mp3")}) &&
                   ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libmp3lame", in("tone.mp3")});
        }));
        ASSERT_FALSE(media->empty()) << "ffmpeg could not make the test media";
    }
    // Resets the pointer as well as freeing it, because a null media is the sign that there are no
    // fixtures.
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }
    // Dereferences media, so it may be called only in tests that SetUp did not skip.
    static std::string m(const std::string& name) { return (*media / name).string(); }
    // Puts the common flags in front, since the output path must stay last in the caller's list. A
    // failure is recorded with ffmpeg's error text and also returned, so that the chain of fixture
    // commands can stop. The binary lookup is dereferenced unchecked and relies on the test in
    // SetUpTestSuite.
    static bool ffmpeg(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-v", "error", "-y"});
        auto result = zanth::ZanthProcessRunner::run(*MediaBinaryInstallerService::locateBinary("ffmpeg"), arguments);
        EXPECT_EQ(result.exitCode, 0) << result.stderrString();
        return result.exitCode == 0;
    }
    // "codec,width,height" of an image, read back with ffprobe.
    static std::string sizeOf(const std::string& jpeg) {
        // ffprobe is given a path, so the bytes go to a file in a temporary folder first. Its csv
        // output ends in a line break, which is trimmed below so that callers can compare with
        // plain text such as "mjpeg,64,48"; mjpeg is its codec name for a JPEG.
        auto dir = fetchwell::test::makeTempDir("probe");
        fetchwell::test::writeFile(dir / "a.jpg", jpeg);
        auto result = zanth::ZanthProcessRunner::run(*MediaBinaryInstallerService::locateBinary("ffprobe"),
                                                     {"-v", "error", "-show_entries", "stream=codec_name,width,height",
                                                      "-of", "csv=p=0", (dir / "a.jpg").string()});
        auto text = result.stdoutString();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }

    // Skipping here keeps the test body from running, so a null service is not used. Only the
    // outer temporary folder exists at this point; the two levels below it are left for the
    // service to create, which lets a test check the mode they get.
    void SetUp() override {
        if (!media) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        cache = fetchwell::test::makeTempDir("cache") / "Fetchwell" / "thumbnails";
        service = std::make_unique<MediaThumbnailService>(cache);
    }

    // Shared by the whole suite, unlike the members below: googletest builds a new fixture object
    // per test, so cache, service and server start fresh.
    static inline fs::path* media = nullptr;
    fs::path cache;
    std::unique_ptr<MediaThumbnailService> service;
    TestHttpServer server;
};

// Takes one task id through its whole cache life: produced from a local video, answered from the
// cache, produced again from a link, then removed.
TEST_F(ThumbnailMedia, FrameOfAFinishedVideoIsCachedPrivately) {
    auto copy = fetchwell::test::makeTempDir("v") / "clip.mp4";
    fs::copy_file(m("clip.mp4"), copy);
    auto task = record("clip.mp4", copy.string());
    auto still = service->thumbnailJPEGData(task);
    ASSERT_TRUE(still);
    // The 640x480 clip is scaled by 270/480 to fit a 480x270 box, which gives 360x270.
    EXPECT_EQ(sizeOf(*still), "mjpeg,360,270");
    const auto file = service->cachedFileURL(task.id);
    EXPECT_EQ(fetchwell::test::readFile(file), *still);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(cache), 0700u);

    fs::remove(copy);  // the cache answers from now on
    EXPECT_EQ(service->thumbnailJPEGData(task), still);

    fetchwell::test::writeFile(file, "");  // an empty cache file is produced again
    // This record has the first task's id but no local file, so both share one cache path and only
    // the link can supply a picture. The new still is 480x270, from a 1280x720 source, so it
    // cannot be mistaken for the earlier 360x270 one.
    auto remote = record("clip.mp4", std::nullopt, server.url("/still.png"));
    remote.id = task.id;
    server.addFile("/still.png", ServedFile{fetchwell::test::readFile(m("big.png")), "image/png"});
    auto again = service->thumbnailJPEGData(remote);
    ASSERT_TRUE(again);
    EXPECT_EQ(sizeOf(*again), "mjpeg,480,270");
    EXPECT_EQ(fetchwell::test::readFile(file), *again);

    service->removeCachedThumbnail(task.id);
    EXPECT_FALSE(service->hasCachedThumbnail(task.id));
}

TEST_F(ThumbnailMedia, ArtworkBeforeFramesAndAudioWithoutArtwork) {
    auto art = service->thumbnailJPEGData(record("song.mp3", m("song.mp3")));
    ASSERT_TRUE(art);
    // The embedded picture is smaller than the 480x270 box and keeps its size: stills are shrunk,
    // not enlarged.
    EXPECT_EQ(sizeOf(*art), "mjpeg,64,48");

    auto plain = record("tone.mp3", m("tone.mp3"));
    // Sound without artwork has no picture to offer, so the answer is empty and no cache file may
    // be left behind.
    EXPECT_EQ(service->thumbnailJPEGData(plain), std::nullopt);
    EXPECT_FALSE(service->hasCachedThumbnail(plain.id));

    // Not a media task: nothing is read, fetched or written.
    auto archive = record("a.zip", m("clip.mp4"));
    EXPECT_EQ(service->thumbnailJPEGData(archive), std::nullopt);
    service->prewarm(archive);
    EXPECT_FALSE(service->hasCachedThumbnail(archive.id));
}

TEST_F(ThumbnailMedia, RemoteStillsAreCappedAndMustBeImages) {
    const std::string png = fetchwell::test::readFile(m("big.png"));
    server.addFile("/ok.png", ServedFile{png, "image/png"});
    // Sites send stills under any type; the bytes decide.
    const std::optional<std::string> jpeg = MediaThumbnailService::normalizeToJPEG(png, 1280);
    ASSERT_TRUE(jpeg);
    server.addFile("/ok.jpg", ServedFile{*jpeg, "image/jpeg"});
    server.addFile("/octet", ServedFile{png, "application/octet-stream"});
    server.addFile("/binary", ServedFile{*jpeg, "binary/octet-stream"});
    server.addFile("/text", ServedFile{png, "text/plain"});
    server.setHandler("/empty.png", [](const auto&) {
        HttpResponse response;
        response.status = 204;
        response.headers = {{"Content-Type", "image/png"}};
        return response;
    });
    server.addFile("/page", ServedFile{"<html>" + std::string(2000, 'x') + "</html>", "text/html"});
    // Labelled as an image, but the bytes are a playlist that points to a local file. The padding
    // makes it a body of over a thousand bytes, so being short is not what gets it refused.
    server.addFile("/playlist.png",
                   ServedFile{"#EXTM3U\n#EXTINF:1,\nfile:///etc/passwd\n" + std::string(1000, '#'), "image/png"});
    // Keeps the PNG signature but cuts the data off after 256 bytes, so a check of the first bytes
    // alone would accept it.
    server.addFile("/tiny.png", ServedFile{png.substr(0, 256), "image/png"});
    server.addFile("/missing.png", ServedFile{png, "image/png"});
    // The path also serves a valid PNG, so the 404 status is the only reason to refuse it.
    server.addFault("/missing.png", HttpFault{.status = 404, .times = 0});
    // Starts with a complete PNG and then adds 4,000,001 zero bytes. With no Content-Length and
    // the end marked by closing the connection, the client can learn the size only while reading.
    server.setHandler("/huge.png", [&](const auto&) {
        HttpResponse response;
        response.headers = {{"Content-Type", "image/png"}};
        response.body = png + std::string(4'000'001, '\0');
        response.omitContentLength = true;
        response.closeConnection = true;
        return response;
    });
    struct Case {
        std::string link;
        bool still;
    };
    // The second row rewrites the scheme in capitals, which must still count as HTTP. The last one
    // names a good picture on disk, so only its file scheme can be the reason for refusal.
    const std::vector<Case> cases{
        {server.url("/ok.png"), true},     {"HTTP" + server.url("/ok.png").substr(4), true},
        {server.url("/ok.jpg"), true},     {server.url("/octet"), true},
        {server.url("/binary"), true},     {server.url("/text"), true},
        {server.url("/page"), false},      {server.url("/playlist.png"), false},
        {server.url("/tiny.png"), false},  {server.url("/missing.png"), false},
        {server.url("/empty.png"), false}, {server.url("/huge.png"), false},
        {"file://" + m("big.png"), false},
    };
    for (const auto& c : cases) {
        // A new record per row matters, because the cache is looked up by id: with a shared id,
        // the still from the first row would answer the later ones.
        auto task = record("remote.mp4", std::nullopt, c.link);
        auto still = service->thumbnailJPEGData(task);
        EXPECT_EQ(still.has_value(), c.still) << c.link;
        EXPECT_EQ(service->hasCachedThumbnail(task.id), c.still) << c.link;
        if (still) {
            EXPECT_EQ(sizeOf(*still), "mjpeg,480,270");
        }
    }
    EXPECT_LT(server.bodyBytesSent("/huge.png"), 4'500'000u + png.size());
    // The converter must refuse playlist text by itself too, without the download step in front of
    // it.
    EXPECT_EQ(MediaThumbnailService::normalizeToJPEG("#EXTM3U\n" + std::string(500, 'a'), 480), std::nullopt);
}

// Two callers for one task must share a single fetch. The 400 ms header delay keeps the first job
// busy long enough for the second caller to meet it.
TEST_F(ThumbnailMedia, OneJobPerTaskAtATime) {
    const std::string png = fetchwell::test::readFile(m("big.png"));
    server.setHandler("/slow.png", [&](const auto&) {
        auto response = HttpResponse::text(200, png, "image/png");
        response.shape.headerDelay = std::chrono::milliseconds(400);
        return response;
    });
    auto task = record("remote.mp4", std::nullopt, server.url("/slow.png"));
    std::optional<std::string> first, second;
    std::thread a([&] { first = service->thumbnailJPEGData(task); });
    std::thread b([&] { second = service->thumbnailJPEGData(task); });
    a.join();
    b.join();
    // first and second are written by the two threads and may be read only after both joins.
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(server.requestsFor("/slow.png").size(), 1u);

    // A waiter that is stopped leaves at once with nothing.
    auto other = record("remote.mp4", std::nullopt, server.url("/slow.png"));
    std::thread creator([&] { service->thumbnailJPEGData(other); });
    // The count includes the single request of the first half, so 2 means the creator's fetch has
    // reached the server and its job is in progress when the stopped caller arrives.
    ASSERT_TRUE(server.waitForRequests(2));
    std::stop_source stop;
    // Stopping before the call means the waiter has nothing to wait for. Its token is its own, so
    // the creator's job is not cancelled by it.
    stop.request_stop();
    EXPECT_EQ(service->thumbnailJPEGData(other, stop.get_token()), std::nullopt);
    creator.join();

    auto warm = record("remote.mp4", std::nullopt, server.url("/slow.png"));
    service->prewarm(warm);
    fetchwell::test::waitUntil([&] { return service->hasCachedThumbnail(warm.id); });
    EXPECT_TRUE(service->hasCachedThumbnail(warm.id));
}

// One prewarm thread here, so the jobs run in the order given. A task removed while its still
// waits, or while it is being made, gets no cache entry; stopping ends the work in hand.
TEST_F(ThumbnailMedia, PrewarmsRunOnABoundedPoolThatSkipsRemovedTasksAndStops) {
    const std::string png = fetchwell::test::readFile(m("big.png"));
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int inside = 0;
    int most = 0;
    // Holds a request inside the server until the gate opens. inside counts the requests held now
    // and most keeps the highest count seen. Waiting on the condition releases the mutex, so the
    // test thread can read the counters and open the gate meanwhile; inside drops before the
    // answer is sent.
    const auto gated = [&](const auto&) {
        std::unique_lock lock(mutex);
        most = std::max(most, ++inside);
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        --inside;
        return HttpResponse::text(200, png, "image/png");
    };
    // Blocks until exactly one request is held, or returns false once the patience runs out.
    const auto waitInside = [&] {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, fetchwell::test::kStatePatience, [&] { return inside == 1; });
    };
    const auto setOpen = [&](bool value) {
        std::lock_guard lock(mutex);
        open = value;
        changed.notify_all();
    };
    std::vector<DownloadTaskRecord> tasks;
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        const std::string path = std::string("/gated/") + name + ".png";
        server.setHandler(path, gated);
        tasks.push_back(record(std::string(name) + ".mp4", std::nullopt, server.url(path)));
    }
    // These refer to elements of tasks, so the vector must not grow after this point, or a
    // reallocation would leave them dangling.
    const DownloadTaskRecord& running = tasks[0];
    const DownloadTaskRecord& waiting = tasks[1];
    const DownloadTaskRecord& later = tasks[2];
    const DownloadTaskRecord& stopped = tasks[3];
    const DownloadTaskRecord& dropped = tasks[4];
    // The second argument sets one prewarm thread. While that thread is held at the gate, the
    // later jobs must stay queued, and the removals below depend on this.
    auto pool = std::make_unique<MediaThumbnailService>(cache, 1);

    for (const DownloadTaskRecord* task : {&running, &waiting, &later}) pool->prewarm(*task);
    ASSERT_TRUE(waitInside());
    // At this moment the first job is held at the server and the second is still queued, so the
    // two removals cover both situations. They must come before the gate opens, otherwise the jobs
    // could finish first.
    pool->removeCachedThumbnail(running.id);
    pool->removeCachedThumbnail(waiting.id);
    setOpen(true);
    // One thread: the later still comes only after the two before it were dealt with.
    ASSERT_TRUE(fetchwell::test::waitUntil([&] { return pool->hasCachedThumbnail(later.id); }));
    EXPECT_FALSE(pool->hasCachedThumbnail(running.id)) << "removed while it was made";
    EXPECT_FALSE(pool->hasCachedThumbnail(waiting.id));
    EXPECT_TRUE(server.requestsFor("/gated/b.png").empty()) << "removed while it waited";
    EXPECT_EQ(most, 1);

    // Closed again before new work is queued, so the next request is held. By now inside is back
    // to 0, because the cached later still shows that its handler had already returned, and
    // waitInside can wait for 1 once more.
    setOpen(false);
    pool->prewarm(stopped);
    pool->prewarm(dropped);
    ASSERT_TRUE(waitInside());
    pool->stopPrewarming();  // returns with the server still holding the answer back
    // The stop does not release the held handler, which waits only for the gate. Opening it lets
    // that handler finish and lets the final prewarm be answered.
    setOpen(true);
    EXPECT_FALSE(pool->hasCachedThumbnail(stopped.id));
    EXPECT_TRUE(server.requestsFor("/gated/e.png").empty());
    EXPECT_FALSE(pool->hasCachedThumbnail(dropped.id));

    // A prewarm after the stop starts the pool again.
    pool->prewarm(dropped);
    EXPECT_TRUE(fetchwell::test::waitUntil([&] { return pool->hasCachedThumbnail(dropped.id); }));
}

// A remote still leaves the way the task's download does: through the task's proxy, else the
// settings' proxy. microsocks with a password tells the routes apart: through a proxy that
// refuses the password no still arrives and the site sees nothing, where a direct fetch would
// have succeeded.
TEST_F(ThumbnailMedia, RemoteStillsGoThroughTheTasksProxyElseTheSettingsProxy) {
    auto socks = fetchwell::test::MicrosocksPeer::start(fetchwell::test::makeTempDir("socks"));
    if (!socks) GTEST_SKIP() << "microsocks is needed";
    // Keeps the address after the @ of the working proxy and swaps in a wrong password, so the two
    // links differ only in their credentials.
    const std::string refused = "socks5h://fetch:wrong@" + socks->proxyURL.substr(socks->proxyURL.find('@') + 1);
    server.addFile("/still.png", ServedFile{fetchwell::test::readFile(m("big.png")), "image/png"});

    struct Case {
        std::optional<std::string> taskProxy;
        std::optional<std::string> settingsProxy;
        bool still;
    };
    // The fourth row gives the order of preference: the task's working proxy must win over refused
    // settings, since using the settings' one would yield no still.
    const std::vector<Case> cases{
        {refused, std::nullopt, false},   {std::nullopt, refused, false},
        {"  ", refused, false},  // a blank task proxy is no proxy: the settings' one counts
        {socks->proxyURL, refused, true}, {std::nullopt, socks->proxyURL, true},
    };
    for (const auto& c : cases) {
        // Clears the log so that the request count below belongs to this row alone: 1 when the
        // still arrived through the proxy, 0 when the proxy refused and nothing may reach the site
        // directly.
        server.clearLog();
        auto task = record("remote.mp4", std::nullopt, server.url("/still.png"));
        task.proxyURLString = c.taskProxy;
        const auto still = service->thumbnailJPEGData(task, {}, c.settingsProxy);
        const std::string label = c.taskProxy.value_or("-") + " / " + c.settingsProxy.value_or("-");
        EXPECT_EQ(still.has_value(), c.still) << label;
        EXPECT_EQ(server.requestCount(), c.still ? 1u : 0u) << label;
    }
}

}  // namespace
