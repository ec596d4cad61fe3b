/*
 * Fetches and decodes thumbnails on a small worker pool and delivers the results on the main
 * thread. A load first tries the memory cache; otherwise it hands a shared Request to a worker,
 * which fetches the bytes, decodes them and queues finish() through a main-thread inbox object.
 * The Request doubles as a token: finish() accepts a result only while pending_ still points to
 * that same request. Loader state and the cache are touched only on the main thread and need no
 * lock; the replaceable fetch function is the one guarded global.
 */
#include "app/views/downloads/VideoThumbnailLoader.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPointer>
#include <QThreadPool>

#include <mutex>

#include "app/views/downloads/ThumbnailMemoryCache.h"
#include "core/media/MediaThumbnailService.h"

namespace fetchwell {

namespace {

std::mutex gFetchMutex;
VideoThumbnailLoader::Fetch gFetch;  // guarded by gFetchMutex

// Returns a copy, so the lock is released before the fetch runs, and a later setFetch() does not
// change loads already started.
VideoThumbnailLoader::Fetch currentFetch() {
    std::lock_guard lock(gFetchMutex);
    if (gFetch) return gFetch;
    return [](const DownloadTaskRecord& task, std::stop_token stop, const std::optional<std::string>& proxy) {
        return MediaThumbnailService::shared().thumbnailJPEGData(task, std::move(stop), proxy);
    };
}

// Workers of the loads: a few, so a screen of new cards does not start a process storm.
QThreadPool& pool() {
    static QThreadPool* threads = [] {
        auto* p = new QThreadPool();  // kept for the process: loads may still run at exit
        p->setMaxThreadCount(3);
        return p;
    }();
    return *threads;
}

// Results come back through this object of the main thread, which outlives every loader.
QObject& mainThreadInbox() {
    static QObject* inbox = new QObject();
    return *inbox;
}

}  // namespace

QImage decodeThumbnail(const std::string& bytes) {
    // Wraps the bytes without copying them, so `bytes` must stay alive until read() has returned.
    const QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // The scaled size is set before decoding: 1280 x 720 is read as 320 x 180, a portrait 480 x
    // 640 as 135 x 180. Smaller pictures are not enlarged.
    if (size.isValid() &&
        (size.width() > thumbnailDecodeBound.width() || size.height() > thumbnailDecodeBound.height())) {
        reader.setScaledSize(size.scaled(thumbnailDecodeBound, Qt::KeepAspectRatio));
    }
    return reader.read();
}

void decodeThumbnailOffThread(std::function<std::optional<std::string>()> fetch, std::function<void(QImage)> done) {
    // Creates the inbox on the calling main thread before a worker can: a QObject belongs to the
    // thread that creates it, and queued calls run there.
    mainThreadInbox();
    pool().start([fetch = std::move(fetch), done = std::move(done)]() mutable {
        QImage image;
        try {
            if (const auto bytes = fetch()) image = decodeThumbnail(*bytes);
        } catch (...) {
            image = QImage();
        }
        QMetaObject::invokeMethod(
            &mainThreadInbox(),
            [done = std::move(done), image = std::move(image)]() mutable { done(std::move(image)); },
            Qt::QueuedConnection);
    });
}

bool waitForThumbnailWorkers(std::chrono::milliseconds limit) {
    return pool().waitForDone(static_cast<int>(limit.count()));
}

struct VideoThumbnailLoader::Request {
    QString key;
    std::stop_source stop;
};

VideoThumbnailLoader::VideoThumbnailLoader(QObject* parent) : QObject(parent) { mainThreadInbox(); }

VideoThumbnailLoader::~VideoThumbnailLoader() { cancel(); }

void VideoThumbnailLoader::setFetch(Fetch fetch) {
    std::lock_guard lock(gFetchMutex);
    gFetch = std::move(fetch);
}

void VideoThumbnailLoader::cancel() {
    if (!pending_) return;
    // The stop request lets the worker give up early; dropping pending_ makes finish() ignore a
    // result that is already queued.
    pending_->stop.request_stop();
    pending_.reset();
}

void VideoThumbnailLoader::setImage(QImage image) {
    if (image.isNull() && image_.isNull()) return;
    image_ = std::move(image);
    emit imageChanged();
}

void VideoThumbnailLoader::load(const DownloadTaskRecord& task, const QString& key, std::optional<std::string> proxy) {
    if (const QImage* cached = ThumbnailMemoryCache::shared().image(key)) {
        cancel();
        loadedKey_ = key;
        setImage(*cached);
        return;
    }
    if (pending_ && pending_->key == key) return;
    cancel();
    // Another key clears the old picture at once. Reloading the same key, say after the cache
    // evicted it, keeps the picture until the new one arrives.
    if (loadedKey_ != key) setImage(QImage());
    loadedKey_ = key;

    auto request = std::make_shared<Request>();
    request->key = key;
    pending_ = request;
    QPointer<VideoThumbnailLoader> self(this);
    Fetch fetch = currentFetch();
    pool().start([request, self, fetch = std::move(fetch), task, proxy = std::move(proxy)]() mutable {
        const std::stop_token stop = request->stop.get_token();
        std::optional<std::string> bytes;
        try {
            bytes = fetch(task, stop, proxy);
        } catch (...) {
            bytes.reset();
        }
        // Nothing found still reports back, so the loader knows the load is over.
        QImage image;
        if (bytes && !stop.stop_requested()) image = decodeThumbnail(*bytes);
        QMetaObject::invokeMethod(
            &mainThreadInbox(),
            [self, request, image = std::move(image)]() mutable {
                if (self) self->finish(request, std::move(image));
            },
            Qt::QueuedConnection);
    });
}

void VideoThumbnailLoader::finish(const std::shared_ptr<Request>& request, QImage image) {
    // A superseded or cancelled load touches neither the cache nor the picture.
    if (pending_ != request) return;
    pending_.reset();
    // pending_ is already reset here, so after a failed load isLoading() is false and a later
    // load() of the same key starts afresh.
    if (image.isNull() || request->stop.stop_requested() || loadedKey_ != request->key) return;
    ThumbnailMemoryCache::shared().insert(request->key, image);
    setImage(std::move(image));
}

}  // namespace fetchwell
