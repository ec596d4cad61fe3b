#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/model/DownloadTaskRecord.h"

namespace fetchwell {

// A still decoded at most `thumbnailDecodeBound` in size (aspect kept), so the 120 cached stills
// stay within about 30 MiB whatever the service found; null for bytes that are no picture.
inline constexpr QSize thumbnailDecodeBound{320, 180};
QImage decodeThumbnail(const std::string& bytes);

// Runs `fetch` on the loaders' worker threads, decodes its bytes there as above and hands the
// picture (null for none) to `done` on the main thread. `done` itself checks that whatever it
// writes to is still there.
void decodeThumbnailOffThread(std::function<std::optional<std::string>()> fetch, std::function<void(QImage)> done);

// Blocks until every fetch and decode started on those worker threads so far has handed its
// answer to the main queue (where it runs when that queue next runs); false when `limit` passed
// first. Tests use it to know that a late answer has arrived before they check what it did.
bool waitForThumbnailWorkers(std::chrono::milliseconds limit);

// The picture of one thumbnail view: served from the process's memory cache when it holds the
// key, else asked of the thumbnail service on a worker thread (decoded there), and kept only if
// the view still wants that key when it arrives. Main thread only; it never retries.
class VideoThumbnailLoader : public QObject {
    Q_OBJECT
public:
    // The service's JPEG of a task: (task, stop, the settings' proxy). Tests count calls.
    using Fetch = std::function<std::optional<std::string>(const DownloadTaskRecord&, std::stop_token,
                                                           const std::optional<std::string>&)>;

    explicit VideoThumbnailLoader(QObject* parent = nullptr);
    // Stops a pending load; its result is dropped.
    ~VideoThumbnailLoader() override;

    // The fetch every loader uses; empty: MediaThumbnailService::shared().
    static void setFetch(Fetch fetch);

    // Shows the cached picture of `key` at once, else clears a picture of another key and loads.
    // The same key while it loads changes nothing. `proxy` is the settings' effective proxy,
    // used when the task has none of its own.
    void load(const DownloadTaskRecord& task, const QString& key, std::optional<std::string> proxy);
    // Drops a pending load (the view went away); the picture stays.
    void cancel();

    // Null: no picture (the placeholder shows).
    const QImage* image() const { return image_.isNull() ? nullptr : &image_; }
    const std::optional<QString>& loadedKey() const { return loadedKey_; }
    bool isLoading() const { return pending_ != nullptr; }

signals:
    void imageChanged();

private:
    struct Request;
    void finish(const std::shared_ptr<Request>& request, QImage image);
    void setImage(QImage image);

    QImage image_;
    std::optional<QString> loadedKey_;
    std::shared_ptr<Request> pending_;
};

}  // namespace fetchwell
