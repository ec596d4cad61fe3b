#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

struct DownloadTaskRecord;

// A small JPEG still per media task: the cover art of the finished file, a frame of the finished
// video (both through ffprobe and ffmpeg), or the site's own still fetched over HTTP and
// re-encoded. Stills are cached on disk under the task id (0700 folder, 0600 files) and each
// task's still is produced at most once at a time. Thread-safe; nothing throws.
class MediaThumbnailService {
public:
    // Largest side of artwork and remote stills; frames fit in 480 x 270.
    static constexpr int maxPixelSize = 480;
    static constexpr std::int64_t maxRemoteBytes = 4'000'000;
    static constexpr std::int64_t minRemoteBytes = 257;  // 256 bytes or fewer is a placeholder

    // Stills made ahead of time at once; more wait their turn, up to maxPendingPrewarms.
    static constexpr std::size_t defaultPrewarmWorkers = 2;
    static constexpr std::size_t maxPendingPrewarms = 64;

    // An absent folder means $XDG_CACHE_HOME/Fetchwell/thumbnails.
    explicit MediaThumbnailService(std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
                                   std::size_t prewarmWorkers = defaultPrewarmWorkers);
    // Stops the prewarming first (stopPrewarming).
    ~MediaThumbnailService();
    MediaThumbnailService(const MediaThumbnailService&) = delete;
    MediaThumbnailService& operator=(const MediaThumbnailService&) = delete;

    // The process-wide service with the default folder.
    static MediaThumbnailService& shared();

    const std::filesystem::path& cacheDirectory() const;
    // cacheDirectory / (upper-case id + ".jpg"); the file may not exist.
    std::filesystem::path cachedFileURL(const zanth::ZanthUUID& taskID) const;
    bool hasCachedThumbnail(const zanth::ZanthUUID& taskID) const;
    // Deletes the cache file; every failure (also a missing file) is ignored. The task counts as
    // removed from then on: a prewarm still waiting for it is dropped, and a still made for it,
    // now or later, is no longer written to the cache.
    void removeCachedThumbnail(const zanth::ZanthUUID& taskID) const;

    // The task's still: the cached one, else a new one (written to the cache); nothing for a
    // task that is not a media task or when no still can be made. A second caller for the same
    // task while the still is being made waits for that job and gets the same bytes. `stop`
    // ends this caller's wait (and, for the job's creator, the job) with nothing. A remote still
    // is fetched through the task's own proxy, else through `proxyURLString` (the settings'
    // effective proxy), else directly.
    std::optional<std::string> thumbnailJPEGData(const DownloadTaskRecord& record, std::stop_token stop = {},
                                                 const std::optional<std::string>& proxyURLString = std::nullopt);
    // Queues making the still on the service's few prewarm threads; returns at once. Nothing for
    // a non-media task, a removed one, one already waiting, or when the queue is full.
    void prewarm(const DownloadTaskRecord& record, std::optional<std::string> proxyURLString = std::nullopt);
    // For quitting: drops the waiting prewarms, stops the running ones and returns once their
    // threads have ended. A later prewarm starts the threads afresh.
    void stopPrewarming();

    static bool isMediaTask(const DownloadTaskRecord& record);
    static bool isVideoFile(std::string_view path);

    // YouTube's medium-quality still for the link's video id.
    static std::optional<std::string> derivedYouTubeThumbnailURL(std::string_view link);
    // The YouTube still, else Dailymotion's still for a video or embed link.
    static std::optional<std::string> derivedThumbnailURL(std::string_view link);

    // Re-encodes image bytes as a JPEG whose sides are at most `largestSide` pixels (never
    // enlarged). Only bytes that start like an image (JPEG, PNG, GIF, WebP, BMP, TIFF) are
    // decoded, and only with that image format's decoder; anything else gives nothing.
    static std::optional<std::string> normalizeToJPEG(std::string_view imageBytes, int largestSide,
                                                      std::stop_token stop = {});

    // The local extraction on its own (artwork first, then frames for video files).
    static std::optional<std::string> extractLocalThumbnail(const std::filesystem::path& file,
                                                            std::stop_token stop = {});
    // The times a frame is tried at for a video of `durationSeconds` (nothing: unknown).
    static std::vector<double> frameCandidateTimes(std::optional<double> durationSeconds);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace fetchwell
