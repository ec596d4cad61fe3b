#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http/BeforePlacementHook.h"
#include "core/media/HLSPlaylist.h"
#include "kit/platform/EnumText.h"

namespace zanth {
class ZanthUUID;
}

namespace fetchwell {

class BandwidthLimiter;
struct CompletedDownloadResult;
struct DownloadProgressSnapshot;
struct DownloadTaskRecord;
struct FetchwellSettings;

// Thrown by an HLS run for a stream the built-in engine does not handle; the media tool takes it
// over. A hand-over, not a failure: like DirectHTTPMediaUpgradeSignal it does not derive from
// std::exception and has no message. Catch it by type, before the error handlers.
class HLSEngineFallbackReason {
public:
    enum class Kind { encryptedStream, separateAudioTracks, liveStream };

    static HLSEngineFallbackReason encryptedStream() { return HLSEngineFallbackReason(Kind::encryptedStream); }
    static HLSEngineFallbackReason separateAudioTracks() { return HLSEngineFallbackReason(Kind::separateAudioTracks); }
    static HLSEngineFallbackReason liveStream() { return HLSEngineFallbackReason(Kind::liveStream); }

    Kind kind() const { return kind_; }

    friend bool operator==(const HLSEngineFallbackReason&, const HLSEngineFallbackReason&) = default;

private:
    explicit HLSEngineFallbackReason(Kind kind) : kind_(kind) {}
    Kind kind_;
};

// Downloads one plain on-demand HLS stream into one file: playlist, variant, parallel pieces in a
// private work folder, join, remux of transport streams with ffmpeg, digest, placement. The
// value holds no run state; one engine serves any number of concurrent runs.
class HLSDownloadEngine {
public:
    using LogCallback = std::function<void(const std::string&)>;
    using ProgressCallback = std::function<void(const DownloadProgressSnapshot&)>;
    // How a request waits before its next attempt; must throw DownloadError::cancelled() once
    // `stop` is requested. Empty: a real, stoppable sleep.
    using PauseFunction = std::function<void(std::chrono::milliseconds, std::stop_token)>;

    PauseFunction pause{};
    // Attempts after the first failed one, for every playlist and piece request.
    int maxRetries = 3;
    // Before each move of the finished file into place (see BeforePlacementHook).
    BeforePlacementHook beforePlacement{};
    // Told once every piece is in, before the run makes its file of them (join, conversion,
    // digest, placement); throws DownloadError::cancelled() for a run stopped by then. A run
    // stopped after it (a quit: ffmpeg is ended) keeps its pieces in the work folder, and the
    // task's next run makes its file of them without fetching anything.
    std::function<void(const DownloadTaskRecord&, std::stop_token)> beforeFinishing{};
    // Where the stream's file goes, given the task, its folder and its name (a stream is never
    // placed over a file: a taken name gets a number); asked again when the answer was taken
    // before the move. Empty: the first free name.
    std::function<std::filesystem::path(const DownloadTaskRecord&, const std::filesystem::path&, const std::string&)>
        numberedPlacement{};
    // Whether a link with this owner, met on the way into a smart subfolder, is followed.
    // Empty: the user's own links only.
    std::function<bool(uid_t owner)> followsFolderLink{};

    static constexpr int maxLanes = 32;
    // A playlist is parsed in memory; a larger one is refused. Segments go to disk as they arrive
    // and have no such limit.
    static constexpr std::size_t maxPlaylistBytes = 16 * 1024 * 1024;

    // --- Playlist parsing: pure, never throws; bad input gives empty or absent results --------

    // MediaPlatformCatalog::isHLSURL, the link test the model's floor owns.
    static bool isHLSURL(std::string_view url);
    // The variants of a master playlist, best first (taller, then higher bandwidth; stable).
    // Empty for a media playlist.
    static std::vector<HLSVariant> parseMasterVariants(std::string_view text, std::string_view baseURL);
    // The first variant no taller than the cap (a variant without height counts as endlessly
    // tall), else the last one; the first one without a cap or with a cap below 1.
    static std::optional<HLSVariant> selectVariant(const std::vector<HLSVariant>& variants,
                                                   std::optional<std::int64_t> preferredMaxHeight);
    // Segments, initialisation section and flags of a media playlist. Byte ranges without an
    // offset continue after the previous range of the same resource.
    static HLSMediaPlaylist parseMediaPlaylist(std::string_view text, std::string_view baseURL);
    // An "#EXT-X-MEDIA:" audio rendition with a URI of its own.
    static bool hasSeparateAudioTracks(std::string_view text);
    // Every link a playlist names, resolved against `baseURL`: its lines that are not tags, and
    // the URI attribute of any tag (keys, init sections, renditions).
    static std::vector<std::string> referencedURLs(std::string_view text, std::string_view baseURL);
    // The smaller side of a "RESOLUTION" value such as "1920x1080"; absent unless both sides
    // read as integers of at least 1.
    static std::optional<std::int64_t> parseResolutionHeight(std::string_view resolutionValue);
    // "<length>[@<offset>]"; the default offset when none is given; absent for a length below 1.
    static std::optional<HLSByteRange> parseByteRange(std::string_view text, std::int64_t defaultOffset);

    // --- Download --------------------------------------------------------------------------

    // The work folder's name: "fetchwell-hls-" + the task id (upper case).
    static std::string workFolderPrefix(const zanth::ZanthUUID& taskID);
    // The task's work folder, private (0700), in "Fetchwell/hls" under the cache folder: named
    // after the task, so that a later run of it reuses the folder a killed run left (and the
    // pieces a run stopped while it made its file of them left), and the start-up clean-up
    // finds it.
    static std::filesystem::path workFolderFor(const zanth::ZanthUUID& taskID);
    // At start-up: removes the work folders of every task not in `unfinishedTaskIDs` (upper-case
    // ids), and those that older versions left in the temporary folder ("fetchwell-hls-" + id + a
    // random suffix) for the same tasks. A folder a live run holds stays, whether the run is this
    // Fetchwell's or that of another one sharing the cache folder.
    static void removeStaleWorkFolders(const std::set<std::string>& unfinishedTaskIDs);
    // The task's work folder and the pieces a stopped run kept in it, unless a live run holds it.
    static void removeWorkFolder(const zanth::ZanthUUID& taskID);

    // One run. `onLog` gets the "[HLS]" lines from the calling thread; `onProgress` gets a
    // snapshot after every finished piece, from the lanes, possibly at the same time.
    // "Cookie" and "Authorization" of the task go only to the task link's host.
    //
    // Throws HLSEngineFallbackReason (a hand-over), DownloadError (invalidURL, unsupportedScheme,
    // httpError, mediaExtractionFailed, checksumMismatch, cancelled() once `stop` is requested),
    // NetworkTransferError, and std::filesystem::filesystem_error / std::system_error for files.
    CompletedDownloadResult download(const DownloadTaskRecord& record, const FetchwellSettings& settings,
                                     std::shared_ptr<BandwidthLimiter> bandwidthLimiter,
                                     std::shared_ptr<BandwidthLimiter> taskBandwidthLimiter,
                                     const std::optional<std::string>& proxyURLString,
                                     const std::optional<std::filesystem::path>& ffmpegURL,
                                     std::optional<std::int64_t> preferredMaxHeight, const LogCallback& onLog,
                                     const ProgressCallback& onProgress, std::stop_token stop = {}) const;
};

}  // namespace fetchwell

template <>
struct zanth::EnumCases<fetchwell::HLSEngineFallbackReason::Kind> {
    using E = fetchwell::HLSEngineFallbackReason::Kind;
    static constexpr std::array<std::pair<E, std::string_view>, 3> values{{
        {E::encryptedStream, "encryptedStream"},
        {E::separateAudioTracks, "separateAudioTracks"},
        {E::liveStream, "liveStream"},
    }};
};

template <>
struct std::hash<fetchwell::HLSEngineFallbackReason> {
    std::size_t operator()(const fetchwell::HLSEngineFallbackReason& reason) const noexcept {
        return std::hash<int>{}(static_cast<int>(reason.kind()));
    }
};
