#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/http/BeforePlacementHook.h"
#include "core/http/DirectHTTPMediaUpgradeSignal.h"
#include "core/http/DownloadMetadataProber.h"
#include "core/http/DownloadProbeResult.h"
#include "core/http/ParallelRandomAccessFile.h"
#include "core/http/PartFileDigest.h"
#include "core/model/SegmentState.h"

namespace fetchwell {

class BandwidthLimiter;
struct CompletedDownloadResult;
struct DownloadProgressSnapshot;
struct DownloadTaskRecord;
struct FetchwellSettings;

// The direct-download engine: one call of download() is one run of one task. The value holds
// no run state, so one engine serves any number of concurrent runs (of different tasks).
struct SegmentedDownloadEngine {
    // How a lane or the single stream waits before its next attempt. It must return early by
    // throwing DownloadError::cancelled() once `stop` is requested. Empty: a real, stoppable sleep.
    using PauseFunction = std::function<void(std::chrono::milliseconds, std::stop_token)>;
    using LogCallback = std::function<void(const std::string&)>;
    using ProgressCallback = std::function<void(const DownloadProgressSnapshot&)>;

    DownloadMetadataProber prober{};
    int maxRetriesPerSegment = 4;
    std::int64_t minimumBytesForSplitting = 65'536;
    std::int64_t minimumStealRemainingBytes = 1'048'576;
    PauseFunction pause{};
    // Free bytes on the volume of a folder; none when unknown. Empty: the volume's own figure.
    std::function<std::optional<std::int64_t>(const std::filesystem::path&)> freeSpace{};
    // The longest a lane's response head may take to arrive, however it trickles (the probe
    // has its own, prober.headTimeout).
    std::chrono::milliseconds responseHeadTimeout{30'000};
    // The least time between two resume-map saves a run's throttle asks for (saves at a range's
    // end or after a split come at once). Each save syncs the part file first.
    std::chrono::milliseconds resumeMapSaveInterval{1'500};
    // Before each move of the finished file into place (see BeforePlacementHook).
    BeforePlacementHook beforePlacement{};
    // Where a file goes under "rename with a number", given the task, its folder and its name;
    // asked again when the answer was taken before the move. Empty: the first free name.
    std::function<std::filesystem::path(const DownloadTaskRecord&, const std::filesystem::path&, const std::string&)>
        numberedPlacement{};
    // Whether a link with this owner, met on the way into a smart subfolder, is followed.
    // Empty: the user's own links only.
    std::function<bool(uid_t owner)> followsFolderLink{};
    // The longest a lane or the single stream waits for its next byte before the attempt fails.
    std::chrono::milliseconds stallTimeout{60'000};
    // How the part file is synced and closed (see ParallelRandomAccessFile::DurabilityCalls).
    ParallelRandomAccessFile::DurabilityCalls partFileDurability{};
    // Told when a run finds an earlier run of the same task still going, before it waits for that
    // one to end. Empty: nothing is told.
    std::function<void()> waitsForEarlierRun{};
    // Told when a run's finished file waits for another run's placement of the same name to end
    // (see FinishedFilePlacement::Naming::waitsForTurn). Empty: nothing is told.
    std::function<void()> waitsForPlacementOfName{};
    // How far ahead of the bytes written from the file's start, in all, the lanes of a run that
    // computes a digest fetch: each lane takes pieces of this ÷ lanes (at least
    // smallestDigestPieceBytes) in file order, and the digest follows the written start, so that
    // after the last byte about this much is left to hash.
    std::int64_t digestLeadBytes = 67'108'864;
    // Opens the part file by its name, read-only, for the digest's reads: while the lanes write
    // it, and its last stretch (see PartFileDigest::Open). Empty: open(2).
    PartFileDigest::Open openPartForDigest{};
    // The folder of the state whose tasks the runs are: recorded in each resume map as its owner
    // (see PartFileOwner). None: maps name no owner.
    std::optional<std::filesystem::path> ownerStateFolder{};

    // The most lanes one run uses.
    static constexpr int maxSegments = 32;
    // Free space asked for beyond the bytes still missing.
    static constexpr std::int64_t diskSpaceSafetyMarginBytes = 104'857'600;
    static constexpr std::int64_t smallestDigestPieceBytes = 65'536;
    // How often a run starts over because the file changed on the server before it gives up.
    static constexpr int maxVersionRestarts = 3;
    // How many times the body of a file that cannot be resumed may stop coming (stallTimeout)
    // before the run gives up: each new attempt fetches it from its first byte.
    static constexpr int maxStallsWithoutResume = 3;

    // One run: probe, hand-over check, naming and routing, conflict pre-check, plan or resume,
    // disk check, transfer (lanes or single stream), verification and placement. Every answer
    // is held to the validators the run started with: when the file changes on the server the
    // run starts over from byte 0 (saved ranges discarded) with a new probe, at most
    // maxVersionRestarts times. A server answering ranges with the whole file of the same
    // version is read as one stream from byte 0, and so is one whose ranges carry none of the
    // run's validators, unless it shows that it honours If-Range, and a file that only a weak
    // ETag names (nothing shows that its ranges hold one version; a drop starts it over).
    // `onLog` and `onProgress` may be called from several threads at once.
    //
    // Throws DownloadError (cancelled() when `stop` is requested before the transfer has ended),
    // NetworkTransferError, std::filesystem::filesystem_error for folders and placement, and
    // DirectHTTPMediaUpgradeSignal (not an error: a hand-over to another engine).
    //
    // Runs of the same task id never overlap: a second run waits (stoppably) until the first
    // has closed its part file and saved its resume map.
    CompletedDownloadResult download(const DownloadTaskRecord& record, const FetchwellSettings& settings,
                                     std::shared_ptr<BandwidthLimiter> bandwidthLimiter,
                                     std::shared_ptr<BandwidthLimiter> taskBandwidthLimiter,
                                     const std::optional<std::string>& proxyURLString, bool allowMediaUpgrade,
                                     const LogCallback& onLog, const ProgressCallback& onProgress,
                                     std::stop_token stop = {}) const;

    // The lane count for a file: 1 to 32.
    static int recommendedSegmentCount(std::int64_t totalBytes, std::int64_t requestedSegments,
                                       std::int64_t minimumSplit);
    // The even cut of a fresh download.
    static std::vector<SegmentState> planSegments(std::int64_t totalBytes, std::int64_t requestedSegments);
    // After the user replaced a task's link: the resume map keeps its ranges and size, takes the
    // new link, drops the validators and asks the next run to check the saved bytes against the
    // new link before resuming them (see DownloadResumeMap). Silent on every failure.
    static void refreshPersistedMetadata(const std::string& stagingPartPath, const std::string& newURLString,
                                         const std::vector<SegmentState>& fallbackSegments = {},
                                         std::int64_t fallbackTotalBytes = 0);
    // The most bytes of a saved range that a run compares with a replaced link.
    static constexpr std::int64_t replacedLinkSampleBytes = 65'536;
    static std::optional<DirectHTTPMediaUpgradeSignal> detectMediaUpgradeSignal(const DownloadProbeResult& probe,
                                                                                bool allowHTMLUpgrade);
};

}  // namespace fetchwell
