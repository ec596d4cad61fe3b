#pragma once

// The transfer steps of one run of SegmentedDownloadEngine: the lane group over ranged
// requests, and the single stream for files that are not split. Private to the engine.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "core/http/CurlTransfer.h"
#include "core/http/SegmentedDownloadEngine.h"
#include "core/model/DownloadStatus.h"

namespace fetchwell {

class AdaptiveSegmentPool;
class BandwidthLimiter;
class CurlTransferHandle;
class ParallelRandomAccessFile;
struct SegmentTransferContext;

// Whether the server answers a range whose If-Range does not hold with the whole file, as it
// must: then a 206 to a request carrying the run's If-Range is of the run's version, whatever
// headers it carries. Checked once per run, by the first lane that needs to know.
class IfRangeProof {
public:
    std::optional<bool> known() const;
    // Runs the check unless it is known (other callers wait for it): one request for the first
    // byte with an If-Range that cannot hold. Without an If-Range to send (a weak tag only) the
    // answer is no. A question that goes unanswered (429 and 503 wait as their Retry-After says,
    // other failures as a lane's retries do) is retried like a range, and after the last retry
    // the answer is no, so the file comes over one stream. Throws only DownloadError::cancelled().
    bool settle(const SegmentTransferContext& context, std::stop_token stop);

private:
    mutable std::mutex mutex_;
    std::optional<bool> honoured_;
};

// What every lane (and the single stream) of one run shares.
struct SegmentTransferContext {
    std::string url;  // the probe's final URL
    std::optional<std::string> eTag;
    std::optional<std::string> lastModified;
    std::optional<std::int64_t> totalLength;  // known size: a 206 naming another size is refused
    bool acceptsRanges = false;
    std::map<std::string, std::string> customHeaders;
    std::optional<std::string> proxyURLString;
    ParallelRandomAccessFile* writer = nullptr;
    AdaptiveSegmentPool* pool = nullptr;
    // Counts each lane once, at its first range: the lanes that fetch. Null: not counted.
    std::atomic<int>* lanesAtWork = nullptr;
    std::shared_ptr<BandwidthLimiter> bandwidthLimiter;
    std::shared_ptr<BandwidthLimiter> taskBandwidthLimiter;
    const SegmentedDownloadEngine::LogCallback* onLog = nullptr;  // null or empty: no log lines
    std::function<void()> onEmit;                                 // a progress report with status downloading
    std::function<void()> onPersist;                              // a resume-map save
    int maxRetries = 4;
    std::chrono::milliseconds headTimeout{30'000};   // for each response head
    std::chrono::milliseconds stallTimeout{60'000};  // for each stretch without a received byte
    SegmentedDownloadEngine::PauseFunction pause;    // never empty here
    std::shared_ptr<IfRangeProof> ifRangeProof = std::make_shared<IfRangeProof>();

    void log(const std::string& line) const;
};

// A response whose validators differ from the ones the run started with: the file changed on
// the server, and no byte of it may join the bytes already written. Never retried.
struct FileChangedOnServer : std::exception {
    const char* what() const noexcept override { return "The file changed on the server."; }
};

// The lanes' ranges cannot be used, though the file stays the same: the run goes on as one
// stream from byte 0. Never retried.
struct RangesUnusable : std::exception {};

// A 200 carrying the whole file answered a range that does not start at byte 0, from the same
// version of the file: the server ignores ranges.
struct RangesIgnoredByServer : RangesUnusable {
    const char* what() const noexcept override { return "The server ignores byte ranges."; }
};

// A 206 carries none of the run's validators and the server was not shown to honour If-Range:
// nothing tells which version its bytes belong to.
struct VersionUnshownByRanges : RangesUnusable {
    const char* what() const noexcept override { return "The server's ranges do not show their version."; }
};

// Whether the run has no validator If-Range can carry: no strong entity tag and no date (a weak
// tag promises equivalent content, not equal bytes). Nothing then shows that two answers hold one
// version: such a file comes over one stream from its first byte, and a drop starts it over.
bool noIfRangeValidator(const std::optional<std::string>& eTag, const std::optional<std::string>& lastModified);

// Which version of the file a response holds, held to the run's validators.
enum class ResponseVersion {
    same,   // as far as the validators tell
    other,  // validators that both sides carry differ (see ChunkedHTTPStream::validatorsDiffer)
    // A 206 carrying none of the validators the run has: it may be of any version.
    unshown,
};
ResponseVersion responseVersion(const HTTPResponseHead& head, const std::optional<std::string>& eTag,
                                const std::optional<std::string>& lastModified);

// Starts `laneCount` lanes (one thread each), waits for all of them and throws when some byte
// range is still incomplete: the first lane error, or (when no lane failed) a lost connection.
// A lane that failed on a range that another lane then finished does not fail the group.
// FileChangedOnServer and RangesUnusable stop every lane and leave the group as they are.
void runLaneGroup(const SegmentTransferContext& context, int laneCount, std::stop_token stop);

// One lane's transfer of the claimed range at `segmentIndex`, with its retries. Returns once the
// range is complete; throws its last error otherwise (DownloadError::cancelled() on a stop).
void downloadSegmentWithRetry(const SegmentTransferContext& context, int segmentIndex, CurlTransferHandle& handle,
                              std::stop_token stop);

// What sets one transfer apart in the retry loop that lanes and the single stream share (the
// attempts and their count, the If-Range question, cancellation, rate limits, pauses).
struct TransferPolicy {
    // One request; returns once the transfer is complete. A 429 or 503 it wants paced by the
    // server's Retry-After is thrown as a rate limit; the single stream throws none.
    std::function<void(std::stop_token)> attempt;
    std::function<void(SegmentStatus)> setStatus;
    // Put before "Retry k/max: <reason>" ahead of each retry pause; empty: retries go unlogged.
    std::string retryLogTag;
    // Ranges that cannot be used: the transfer takes the file from its first byte itself (not an
    // attempt). Empty: such an answer ends the transfer as it is, for the lane group.
    std::function<void()> startOver;
    // After each failed attempt is counted (`attempts` so far): may throw to end the transfer.
    std::function<void(const std::exception_ptr& error, int attempts)> afterFailure;
    // Before each new attempt that follows a pause.
    std::function<void()> beforeRetry;
};

// Runs `policy.attempt` until it succeeds, with at most context.maxRetries retries. Throws the
// last error, DownloadError::httpError for a rate limit that outlasts them, or
// DownloadError::cancelled() on a stop; FileChangedOnServer and RangesUnusable pass through.
void transferWithRetries(const SegmentTransferContext& context, const TransferPolicy& policy, std::stop_token stop);

// The whole file over one plain request per attempt, resuming from the first missing byte when
// the server accepts ranges and restarting from zero when it answers 200, or when its 206 does
// not show the run's version (and after every drop when only a weak tag names the file).
void runSingleStreamTransfer(const SegmentTransferContext& context, const std::function<void(DownloadStatus)>& report,
                             std::stop_token stop);

}  // namespace fetchwell
