// Thumbnails end to end: a still from the loopback server through microsocks (the settings'
// proxy) into the memory cache, a second view served from the cache, superseded and cancelled
// loads leaving the cache alone.

#include <gtest/gtest.h>

#include <atomic>

#include "app/views/downloads/ThumbnailMemoryCache.h"
#include "app/views/downloads/VideoThumbnailLoader.h"
#include "app/views/downloads/VideoThumbnailView.h"
#include "app/views/downloads/DownloadRowCard.h"
#include "core/media/MediaThumbnailService.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "tests/app/views/ViewsTestSupport.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestHttpServer.h"

namespace fetchwell {
namespace {

// The memory cache and the fetch function are shared by the whole process, so the fixture resets
// both around each test. Setting an empty function at the end matters because the lambdas given to
// setFetch refer to local variables of the test that has just finished.
class ThumbnailTest : public test::ViewsTest {
protected:
    void SetUp() override { ThumbnailMemoryCache::shared().clear(); }
    void TearDown() override { VideoThumbnailLoader::setFetch({}); }

    static std::string jpeg(int width, int height) { return test::encodedPicture(width, height, "JPEG"); }

    static DownloadTaskRecord mediaTask(const std::string& still) {
        DownloadTaskRecord t;
        t.urlString = "https://example.com/watch";
        t.fileName = "clip.mp4";
        t.thumbnailURLString = still;
        return t;
    }
};

TEST_F(ThumbnailTest, StillThroughTheSettingsProxyThenFromTheCache) {
    auto socks = test::MicrosocksPeer::start(test::makeTempDir("socks"));
    if (!socks) GTEST_SKIP() << "microsocks is needed";
    test::TestHttpServer server;
    server.addFile("/still.jpg", test::ServedFile{jpeg(320, 180), "image/jpeg"});
    // Keeps the proxy's host and port, everything after the '@', and replaces the credentials with
    // wrong ones. The proxy is therefore reached but turns the connection down.
    const std::string refused = "socks5h://fetch:wrong@" + socks->proxyURL.substr(socks->proxyURL.find('@') + 1);

    MediaThumbnailService service(test::makeTempDir("thumbs"));
    // Atomic because the fetch runs on worker threads while the test reads the count.
    std::atomic<int> calls{0};
    VideoThumbnailLoader::setFetch(
        [&](const DownloadTaskRecord& task, std::stop_token stop, const std::optional<std::string>& proxy) {
            ++calls;
            return service.thumbnailJPEGData(task, std::move(stop), proxy);
        });

    // The settings' proxy refuses: no picture, and the site saw nothing.
    const auto refusedTask = mediaTask(server.url("/still.jpg"));
    VideoThumbnailLoader blocked;
    blocked.load(refusedTask, thumbnailCacheKey(refusedTask), refused);
    ASSERT_TRUE(test::pumpUntil([&] { return !blocked.isLoading(); }));
    EXPECT_EQ(blocked.image(), nullptr);
    // No request at all means that the loader did not fall back to a direct connection when the
    // proxy refused.
    EXPECT_EQ(server.requestCount(), 0u);

    // The same still again, this time with credentials the proxy accepts.
    const auto task = mediaTask(server.url("/still.jpg"));
    const QString key = thumbnailCacheKey(task);
    VideoThumbnailLoader first;
    first.load(task, key, socks->proxyURL);
    ASSERT_TRUE(test::pumpUntil([&] { return first.image() != nullptr; }));
    EXPECT_EQ(first.image()->size(), QSize(320, 180));
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_TRUE(ThumbnailMemoryCache::shared().contains(key));
    const int callsBefore = calls;

    VideoThumbnailLoader second;
    second.load(task, key, socks->proxyURL);
    ASSERT_NE(second.image(), nullptr);  // at once, from memory
    EXPECT_FALSE(second.isLoading());
    // An unchanged count shows that the second loader never called the fetch function: the shared
    // cache answered it inside load().
    EXPECT_EQ(calls, callsBefore);
}

// A full-size still would cost megabytes in the cache: it is decoded down, aspect kept.
TEST_F(ThumbnailTest, StillsAreDecodedWithinTheBoundAndGarbageIsNoPicture) {
    struct Case {
        int width, height, expectedWidth, expectedHeight;
    };
    // 1280x720 shrinks by four to 320x180; the square is limited by the height and becomes
    // 180x180; 64x36 is already within the bound and is not enlarged.
    for (const Case c : {Case{1280, 720, 320, 180}, Case{1000, 1000, 180, 180}, Case{64, 36, 64, 36}}) {
        const QImage image = decodeThumbnail(jpeg(c.width, c.height));
        EXPECT_EQ(image.size(), QSize(c.expectedWidth, c.expectedHeight)) << c.width << "x" << c.height;
    }
    EXPECT_TRUE(decodeThumbnail("").isNull());
    EXPECT_TRUE(decodeThumbnail(std::string(4096, '\xff')).isNull());
}

TEST_F(ThumbnailTest, SupersededAndCancelledLoadsLeaveTheCacheAlone) {
    // Held by the test thread until all three loads have been started, so no answer can arrive
    // before its loader is destroyed or given another key. The same thread has to unlock it, as
    // std::mutex requires.
    std::mutex gate;
    gate.lock();
    const std::string bytes = jpeg(64, 36);
    VideoThumbnailLoader::setFetch([&](const DownloadTaskRecord&, std::stop_token, const std::optional<std::string>&) {
        std::lock_guard wait(gate);
        return std::optional<std::string>(bytes);
    });
    const auto a = mediaTask("https://example.com/a.jpg");
    const auto b = mediaTask("https://example.com/b.jpg");
    auto gone = std::make_unique<VideoThumbnailLoader>();
    gone->load(a, thumbnailCacheKey(a), std::nullopt);
    // Destroys the loader while its load is still open; the late answer has to cope with the
    // loader being gone and must not be cached.
    gone.reset();  // the view went away
    VideoThumbnailLoader moved;
    moved.load(a, thumbnailCacheKey(a), std::nullopt);
    moved.load(b, thumbnailCacheKey(b), std::nullopt);  // the key moved on before the answer
    gate.unlock();
    ASSERT_TRUE(test::pumpUntil([&] { return moved.image() != nullptr; }));
    // The two answers for "a" may come after the one for "b": all three are handled here.
    ASSERT_TRUE(waitForThumbnailWorkers(test::kStatePatience));
    // Finished workers are not enough: their results are handled on the main queue, so it is
    // emptied before the cache is checked. Otherwise a late "a" could still be on its way when the
    // test looks for it.
    ASSERT_TRUE(test::drainMainQueue());
    EXPECT_FALSE(ThumbnailMemoryCache::shared().contains(thumbnailCacheKey(a)));
    EXPECT_TRUE(ThumbnailMemoryCache::shared().contains(thumbnailCacheKey(b)));
    EXPECT_EQ(moved.loadedKey(), thumbnailCacheKey(b));
}

TEST_F(ThumbnailTest, ViewShowsPlaceholderThenPictureWithBadge) {
    test::ViewModelHarness harness;
    const std::string bytes = jpeg(320, 180);
    VideoThumbnailLoader::setFetch(
        [&](const DownloadTaskRecord& task, std::stop_token, const std::optional<std::string>&) {
            // One fetch function serves both views: the status decides whether a picture or
            // nothing comes back.
            return task.status == DownloadStatus::completed ? std::optional<std::string>(bytes) : std::nullopt;
        });
    auto task = mediaTask("https://example.com/c.jpg");
    task.status = DownloadStatus::downloading;
    QWidget ground;
    ground.setStyleSheet("background: #0c1c26;");
    ground.resize(300, 120);
    VideoThumbnailView placeholder(*harness.vm, 60, 34, 7, true, &ground);
    placeholder.setGeometry(10, 10, 60, 34);
    placeholder.setTask(task, "play.rectangle.fill", zanth::ZanthGlassTokens::warning());
    // Taken now, because the edits below give the same record a different key.
    const QString placeholderKey = thumbnailCacheKey(task);
    task.status = DownloadStatus::completed;
    task.finalFilePath = "/nowhere/c.mp4";  // the key changes when the file is in place
    VideoThumbnailView pictured(*harness.vm, std::nullopt, 100, 10, true, &ground);
    pictured.setGeometry(90, 10, 200, 100);
    pictured.setTask(task, "play.rectangle.fill", zanth::ZanthGlassTokens::success());
    ground.show();
    ASSERT_TRUE(test::pumpUntil([&] { return pictured.loader().image() != nullptr; }));
    // The placeholder's own load has come back, with nothing.
    EXPECT_EQ(placeholder.loader().loadedKey(), placeholderKey);
    // A null image alone could also mean that the load is still running, so the test waits for its
    // end before taking it as an empty answer.
    ASSERT_TRUE(test::pumpUntil([&] { return !placeholder.loader().isLoading(); }));
    EXPECT_EQ(placeholder.loader().image(), nullptr);
    test::saveViewPNG(ground, "thumbnails");
}

}  // namespace
}  // namespace fetchwell
