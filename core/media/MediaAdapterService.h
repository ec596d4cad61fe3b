#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/CompletedDownloadResult.h"
#include "core/http/DestinationFolder.h"
#include "core/media/LiveProcessSignalHandle.h"
#include "core/media/MediaBinaryInstallerService.h"
#include "core/media/MediaProgressUpdate.h"
#include "core/media/MediaToolArguments.h"
#include "core/media/MediaToolOutput.h"
#include "core/model/CookieBrowserSource.h"
#include "core/model/FileConflictPolicy.h"
#include "core/model/MediaDownloadOptions.h"
#include "core/model/PlacedFileStamp.h"
#include "core/model/MediaFormatOption.h"
#include "core/model/MediaMetadataInfo.h"
#include "core/model/PlaylistMetadataInfo.h"
#include "kit/platform/JsonSupport.h"

namespace fetchwell {

// One media-tool download as the caller asks for it.
struct MediaDownloadRequest {
    std::string url;  // the media page or stream
    // Walked from the root and held for the run; missing folders are made. Another user's link
    // on the way is refused.
    std::filesystem::path outputDirectory;
    // A folder of this name inside it, the run's own, takes all the tool writes, so two runs of
    // one link never write the same ".part" file and the tool never takes a file already in the
    // folder for its download. It stays while the run is stopped (the tool continues from it) and
    // goes, with all in it, after a finished or failed run. None: a folder for this call alone.
    std::optional<std::string> workFolderName;
    // How the finished file takes its name in the folder, as a direct download's does.
    FileConflictPolicy conflictPolicy = FileConflictPolicy::renameWithNumber;
    // Under "rename with a number": the task's given name (see FinishedFilePlacement::Naming).
    std::function<std::filesystem::path(const std::filesystem::path& folder, const std::string& name)> givenName;
    // Called with the final path, the file's size and its stamp before each move into place.
    std::function<void(const std::filesystem::path&, std::int64_t, const std::optional<PlacedFileStamp>&)>
        beforePlacement;
    // Each file the tool fetches must fit, with the direct engine's margin, once its size is known.
    bool diskSpaceGuard = false;
    // The free bytes of the folder's volume; empty: read from the volume.
    std::function<std::optional<std::int64_t>(const std::filesystem::path&)> freeSpace;
    MediaDownloadOptions options;
    // The task's first run: the date and time a naming template gives the file on every run.
    std::chrono::system_clock::time_point namedAt{};
    std::map<std::string, std::string> customHeaders;
    int concurrentFragments = 1;
    std::optional<std::string> proxyURLString;
    std::optional<std::int64_t> rateLimitBytesPerSec;
    // The caller's handle for a graceful stop of a live recording.
    std::shared_ptr<LiveProcessSignalHandle> liveStopHandle;
    bool autoComputeSHA256 = false;
    // Any digest text MultiHashVerifier reads (MD5, SHA-1, SHA-256 or SHA-512, prefix allowed).
    std::optional<std::string> expectedSHA256;
    // Called on the threads that deliver the tool's output; the receiver hops to its own.
    std::function<void(const std::string&)> onLogLine;
    std::function<void(const MediaProgressUpdate&)> onProgress;
};

// The media-tool adapter: probes and downloads through the extractor, run as a process and
// steered only by its arguments. A value; copies share the providers, which are asked again at
// every use so a tool installed or removed meanwhile is seen by the next run.
class MediaAdapterService {
public:
    using BinaryProvider = std::function<std::optional<std::filesystem::path>()>;
    using JSRuntimeProvider = std::function<std::optional<JSRuntimeInfo>()>;
    // Writes the two-language subtitle file beside a finished video, when its subtitles allow.
    using BilingualSubtitleWriter = std::function<std::optional<std::filesystem::path>(
        const std::filesystem::path& videoFile, const std::string& subtitleLanguages)>;

    BinaryProvider ytDlpProvider;
    BinaryProvider ffmpegProvider;
    JSRuntimeProvider jsRuntimeProvider;
    // Nothing is written while it is empty.
    BilingualSubtitleWriter bilingualSubtitleWriter;
    // Which links the walk into a download's folder follows; empty: the user's own and root's.
    DestinationFolder::LinkOwnerCheck followsFolderLink;
    // How a question to the server that went unanswered waits before it is asked again; must
    // throw once `stop` is requested. Empty: a real, stoppable sleep.
    using PauseFunction = std::function<void(std::chrono::milliseconds, std::stop_token)>;
    PauseFunction pause;
    // The folder of the state whose tasks the runs are: recorded as the owner of each work
    // folder's unfinished files (see PartFileOwner). None: no owner is recorded.
    std::optional<std::filesystem::path> ownerStateFolder;

    static constexpr std::string_view homebrewInstallCommand = "brew install yt-dlp ffmpeg";

    // The installer's locators.
    MediaAdapterService();
    MediaAdapterService(BinaryProvider ytDlp, BinaryProvider ffmpeg, JSRuntimeProvider jsRuntime);

    std::optional<std::filesystem::path> ytDlpURL() const;
    std::optional<std::filesystem::path> ffmpegURL() const;
    std::optional<JSRuntimeInfo> jsRuntime() const;
    bool isYtDlpAvailable() const { return ytDlpURL().has_value(); }
    bool isFFmpegAvailable() const { return ffmpegURL().has_value(); }

    // --- Probes (block until the extractor has answered) ------------------------------------
    // Throws DownloadError (ytDlpNotInstalled, mediaExtractionFailed), zanth::json::JsonReadError
    // for output that is not JSON, ZanthProcessError::cancelled() when `stop` is requested, and
    // std::system_error when the extractor cannot be started.
    MediaMetadataInfo probeMetadata(const std::string& url, const std::map<std::string, std::string>& customHeaders,
                                    bool useBrowserCookies, CookieBrowserSource cookieBrowser,
                                    const std::optional<std::string>& proxyURLString, std::stop_token stop = {}) const;
    // `maxEntries` only limits the extractor; the parser keeps whatever it lists.
    PlaylistMetadataInfo probePlaylist(const std::string& url, bool useBrowserCookies,
                                       CookieBrowserSource cookieBrowser,
                                       const std::optional<std::string>& proxyURLString,
                                       std::optional<std::int64_t> maxEntries, std::stop_token stop = {}) const;
    // The same listing the first `count` entries and the last `count` (a playlist that adds at
    // its end), in that order; a playlist shorter than both may list an entry twice.
    PlaylistMetadataInfo probePlaylistEnds(const std::string& url, bool useBrowserCookies,
                                           CookieBrowserSource cookieBrowser,
                                           const std::optional<std::string>& proxyURLString, std::int64_t count,
                                           std::stop_token stop = {}) const;

    // The parsing halves of the probes. Throw zanth::json::JsonReadError for text that is not
    // JSON and DownloadError::mediaExtractionFailed when the top level is not an object.
    static MediaMetadataInfo parseMetadataJSON(std::string_view bytes);
    static PlaylistMetadataInfo parsePlaylistJSON(std::string_view bytes, std::string_view fallbackURL);

    // Size of a quality class: its bytes and whether its audio comes separately.
    struct HeightSize {
        std::int64_t bytes = 0;
        bool needsSeparateAudio = false;
    };
    // `sortedHeights` largest first.
    static std::vector<MediaFormatOption> buildFormatOptions(const std::vector<std::int64_t>& sortedHeights,
                                                             const std::map<std::int64_t, HeightSize>& sizeByHeight,
                                                             std::int64_t bestAudioSize);
    // Nested playlists (seasons, channel tabs) replaced in place by their entries, three levels
    // deep at most.
    static std::vector<nlohmann::json> flattenPlaylistEntries(const std::vector<nlohmann::json>& entries, int depth);
    // The entry's page on a known site, from its id and extractor key or the playlist's link.
    static std::optional<std::string> canonicalEntryURL(std::string_view id, std::string_view ieKey,
                                                        std::string_view webpageURL);

    // --- Downloads ---------------------------------------------------------------------------
    // Runs the extractor and, after a recognised subtitle, cover-embedding or impersonation
    // failure, once more without that cause (four runs at most). A run succeeds only with a
    // finished media file: one whose only output is an intermediate (".part", ".ytdl", a
    // per-format piece) fails, except a live recording stopped through the handle, whose
    // ".part" file is renamed to its final name first. The file is one version of the source:
    // the server's version is taken before the tool asks for the bytes and asked again once it
    // is done; a change in between fetches the file again from nothing, as a direct download
    // does. A 429 or 503 to either question waits as its Retry-After says (1 to 15 s, else 2, 4,
    // 6, 8 s), a network failure as a direct download's retries do, four times at most; a
    // question still unanswered then fails the run. Throws DownloadError (ytDlpNotInstalled before anything is created, diskWriteFailed
    // for another user's link on the way to the folder, mediaExtractionFailed (also when the
    // server cannot be asked again), invalidResponse when the file keeps changing,
    // checksumMismatch with the file left in place),
    // DownloadError::folderUnusable when the folder cannot be made or entered,
    // ZanthProcessError::cancelled() when `stop` is requested, std::system_error from launching
    // and hashing.
    CompletedDownloadResult downloadMedia(const MediaDownloadRequest& request, std::stop_token stop = {}) const;

    // The hidden work folder of one task, by its id.
    static std::string workFolderNameFor(const std::string& taskID);
    // Removes a task's work folder in `folder` with all in it, never through another user's link
    // on the way. Silent on every failure.
    static void removeWorkFolder(const std::filesystem::path& folder, const std::string& taskID);
    // The subtitle files the extractor wrote beside a finished media file and that were placed
    // with it under its name ("<stem>.en.vtt", "<stem>.srt"): this user's own regular files, no
    // links.
    static std::vector<std::filesystem::path> subtitleSidecarsOf(const std::filesystem::path& mediaFile);

    // A path the extractor writes while working, never a finished file: ".part", ".ytdl",
    // ".part-FragN", ".temp.<ext>" or a per-format piece "<name>.f<id>.<ext>".
    static bool isIntermediateOutputPath(const std::filesystem::path& path);

    // The error or log text says that the site wants the user signed in (or cookies).
    static bool isAuthenticationRequiredError(std::string_view text);

    // The argument lists and error-text rules the runs use, under the adapter's name.
    static std::vector<std::string> buildArguments(const MediaDownloadArgumentInputs& inputs) {
        return MediaToolArguments::buildArguments(inputs);
    }
    static std::string extractMeaningfulError(std::string_view standardError, std::int32_t exitCode) {
        return MediaToolOutput::extractMeaningfulError(standardError, exitCode);
    }
    static bool isImpersonationRequiredError(std::string_view text) {
        return MediaToolOutput::isImpersonationRequiredError(text);
    }
    static bool isSubtitleDownloadFailure(std::string_view text) {
        return MediaToolOutput::isSubtitleDownloadFailure(text);
    }
    static bool isThumbnailEmbedFailure(std::string_view text) {
        return MediaToolOutput::isThumbnailEmbedFailure(text);
    }
};

}  // namespace fetchwell
