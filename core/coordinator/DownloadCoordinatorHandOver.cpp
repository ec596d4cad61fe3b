// A direct link that turned out to be a stream manifest or a media page goes to the engine
// that can fetch it.
#include <exception>
#include <filesystem>

#include "core/coordinator/DownloadCoordinator.h"
#include "core/coordinator/PlaceholderMediaName.h"
#include "core/http/DestinationFolder.h"
#include "core/model/DownloadError.h"
#include "core/model/MediaQualityPreset.h"

namespace fetchwell {

// Changes the stored task under mutex_ and calls deliverNotifications only after the inner block
// has released that lock. A run that is no longer current, or a task that can't be found, returns
// before anything is changed, saved or announced. Passing std::nullopt for the title or thumbnail
// leaves those fields as they are.
void DownloadCoordinator::upgradeTaskSourceKind(const TaskID& taskID, std::uint64_t generation, DownloadSourceKind kind,
                                                const std::optional<std::string>& title,
                                                const std::optional<std::string>& thumbnailURL) {
    {
        Lock lock(mutex_);
        if (!isCurrentRunLocked(lock, taskID, generation)) return;
        DownloadTaskRecord* task = editTaskLocked(lock, taskID);
        if (task == nullptr) return;
        task->sourceKind = kind;
        // The direct run's ranges are no part of a stream or of the media tool's run, which fetch
        // in pieces of their own.
        if (kind != DownloadSourceKind::directHTTP) task->segments.clear();
        // Options already on the task are kept. Defaults must be filled in before the title step
        // below, which reads them to build the file name.
        if (kind == DownloadSourceKind::mediaAdapter && !task->mediaOptions)
            task->mediaOptions = MediaDownloadOptions{};
        if (title && !title->empty()) {
            task->mediaTitle = title;
            // The name follows the task's quality, so an audio download is not named ".mp4".
            if (isPlaceholderMediaFileName(task->fileName)) {
                task->fileName = mediaFileNameForTitle(*title, task->mediaOptions);
            }
        }
        // The first thumbnail stays, whereas a new non-empty title replaces the old one.
        if (thumbnailURL && !thumbnailURL->empty() && !task->thumbnailURLString) {
            task->thumbnailURLString = thumbnailURL;
        }
        persistAndNotifyLocked(lock);
    }
    deliverNotifications();
}

// Chooses the next engine from the signal's kind. An HLS manifest tries the stream engine before
// the media tool, a DASH manifest goes straight to the tool, and a page is probed first. The
// record is a read-only snapshot, so upgradeTaskSourceKind changes the stored task but not this
// copy; engines that need the new kind get an adjusted copy.
CompletedDownloadResult DownloadCoordinator::handleDirectHTTPMediaUpgrade(
    const DirectHTTPMediaUpgradeSignal& signal, const DownloadTaskRecord& record, const FetchwellSettings& settings,
    std::shared_ptr<BandwidthLimiter> bandwidthLimiter, std::shared_ptr<BandwidthLimiter> taskBandwidthLimiter,
    const std::optional<std::string>& proxyURLString, std::uint64_t generation, std::stop_token stop) {
    const EngineCallbacks callbacks = reports_->callbacksFor(record.id, generation);
    const std::filesystem::path baseFolder(record.baseDestinationDirectory);
    const MediaDownloadOptions options = record.mediaOptions.value_or(MediaDownloadOptions{});
    std::optional<std::string> subfolder;
    // With smart folders on, a base of "/dl" becomes "/dl/Audio" for an audio-only quality and
    // "/dl/Videos" for the rest; with them off, the base itself is used.
    if (settings.enableSmartFolders) subfolder = isAudioOnly(options.quality) ? "Audio" : "Videos";
    const std::filesystem::path mediaFolder = subfolder ? baseFolder / *subfolder : baseFolder;
    // Worked out once for this handover and passed to the tool as a number, while the stream and
    // direct engines receive the shared limiter objects.
    const std::optional<std::int64_t> mediaCap = mediaToolCapFor(record, settings, now());

    auto runMediaDownload = [&](const std::string& url) {
        // Made only for the media tool's file, which the folder is for; the page or manifest
        // saved as itself goes where the direct engine puts it. The tool writes by path: never
        // into a link another user planted at "Videos".
        DestinationFolder::enter(baseFolder, subfolder, true);
        MediaDownloadRequest request;
        request.url = url;
        request.outputDirectory = mediaFolder;
        request.workFolderName = MediaAdapterService::workFolderNameFor(record.id.uuidString());
        request.options = options;
        request.customHeaders = record.customHeaders;
        request.concurrentFragments = static_cast<int>(DownloadTaskRecord::clampSegmentCount(record.segmentCount));
        request.proxyURLString = proxyURLString;
        request.rateLimitBytesPerSec = mediaCap;
        request.autoComputeSHA256 = settings.autoComputeSHA256;
        request.expectedSHA256 = record.checksum.expectedSHA256;
        return runMediaTool(record.id, generation, stop, std::move(request), subfolder);
    };
    auto fallbackDirectRun = [&] {
        // A link first sent to the media tool is saved as the direct engine's own task.
        if (record.sourceKind != DownloadSourceKind::directHTTP)
            upgradeTaskSourceKind(record.id, generation, DownloadSourceKind::directHTTP, std::nullopt, std::nullopt);
        DownloadTaskRecord direct = record;
        direct.sourceKind = DownloadSourceKind::directHTTP;
        return segmentedEngine_.download(direct, settings, bandwidthLimiter, taskBandwidthLimiter, proxyURLString,
                                         false, callbacks.onLog, callbacks.onProgress, stop);
    };

    switch (signal.kind()) {
        case DirectHTTPMediaUpgradeSignal::Kind::hlsManifest: {
            upgradeTaskSourceKind(record.id, generation, DownloadSourceKind::hlsStream, std::nullopt, std::nullopt);
            DownloadTaskRecord streamRecord = record;
            streamRecord.sourceKind = DownloadSourceKind::hlsStream;
            const auto ffmpeg = mediaAdapter_.ffmpegURL();
            // A task without media options passes no height limit.
            const auto height = record.mediaOptions ? maxHeight(record.mediaOptions->quality) : std::nullopt;
            try {
                // Only HLSEngineFallbackReason leads on to the media tool; other exceptions,
                // cancellation included, leave this method.
                return hlsEngine_.download(streamRecord, settings, bandwidthLimiter, taskBandwidthLimiter,
                                           proxyURLString, ffmpeg, height, callbacks.onLog, callbacks.onProgress, stop);
            } catch (const HLSEngineFallbackReason&) {
                // The tool runs under the same task ID and generation, so the stream engine's
                // pending reports must finish first or they could mix with the tool's.
                reports_->waitUntilIdle();
            }
            // Unlike the other two kinds, an HLS manifest is not saved as itself when the tool is
            // absent; the task fails with this error.
            if (!mediaAdapter_.isYtDlpAvailable()) throw DownloadError::ytDlpNotInstalled();
            return runMediaDownload(signal.finalURL());
        }

        case DirectHTTPMediaUpgradeSignal::Kind::dashManifest:
            // Checked before the upgrade, so the task isn't marked for a tool that can't run.
            if (!mediaAdapter_.isYtDlpAvailable()) return fallbackDirectRun();
            upgradeTaskSourceKind(record.id, generation, DownloadSourceKind::mediaAdapter, std::nullopt, std::nullopt);
            return runMediaDownload(signal.finalURL());

        case DirectHTTPMediaUpgradeSignal::Kind::htmlMediaPage: {
            if (!mediaAdapter_.isYtDlpAvailable()) return fallbackDirectRun();
            std::optional<MediaMetadataInfo> info;
            try {
                info = mediaAdapter_.probeMetadata(signal.finalURL(), {}, false, CookieBrowserSource::chrome,
                                                   proxyURLString, stop);
            } catch (...) {
                // A stop during the probe may surface as any exception, so the token is checked
                // first; otherwise a cancelled task would go on to a direct download. Other probe
                // failures count as finding no media.
                if (stop.stop_requested()) throw DownloadError::cancelled();
                info.reset();
            }
            // A title alone doesn't count, since ordinary pages have one too. A result with empty
            // lists but a duration of 90 seconds passes; one with only a title is saved as a plain
            // file.
            const bool showsMedia = info && (!info->formatOptions.empty() || !info->availableHeights.empty() ||
                                             info->durationSeconds.has_value());
            if (!showsMedia) return fallbackDirectRun();
            upgradeTaskSourceKind(record.id, generation, DownloadSourceKind::mediaAdapter, info->title,
                                  info->thumbnailURLString);
            return runMediaDownload(signal.finalURL());
        }
    }
    // Every case above returns or throws, so this is reached only by a kind the switch doesn't
    // list.
    return fallbackDirectRun();
}

}  // namespace fetchwell
