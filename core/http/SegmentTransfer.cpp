#include "core/http/SegmentTransfer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/http/AdaptiveSegmentPool.h"
#include "core/http/BandwidthLimiter.h"
#include "core/http/ChunkedHTTPStream.h"
#include "core/http/CurlTransfer.h"
#include "core/http/NetworkTransferError.h"
#include "core/http/ParallelRandomAccessFile.h"
#include "core/http/RetryPacing.h"
#include "core/model/DownloadError.h"
#include "kit/platform/NumberFormat.h"

namespace fetchwell {
namespace {

using std::chrono::milliseconds;

constexpr std::size_t laneWriteBufferSize = 128 * 1024;  // 256 KiB measured twice as slow
// The longest a pause waits for bytes already on their way (see downloadSegmentOnce).
constexpr std::chrono::milliseconds laneDrainOnStop{100};
// A lane gathers bytes into one write for at most this long after its last write.
constexpr std::chrono::milliseconds lanePieceMaxAge{100};

// A 429 or 503 answer: paced by the server's Retry-After, never logged as a retry.
struct RateLimitedRetryError {
    int statusCode = 0;
    std::string url;
    std::optional<double> retryAfterSeconds;  // clamped to 1...15 s
};

bool isCancellation(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const DownloadError& e) {
        return e.kind() == DownloadError::Kind::cancelled;
    } catch (...) {
        return false;
    }
}

void consumeLimiters(const SegmentTransferContext& context, std::int64_t bytes, std::stop_token stop) {
    if (context.bandwidthLimiter) context.bandwidthLimiter->consume(bytes, stop);
    if (context.taskBandwidthLimiter) context.taskBandwidthLimiter->consume(bytes, stop);
}

// A request of the run: its URL, validators, known size, headers, proxy and time limits.
ChunkedHTTPStream::Request runRequest(const SegmentTransferContext& context) {
    ChunkedHTTPStream::Request request;
    request.url = context.url;
    request.eTag = context.eTag;
    request.lastModified = context.lastModified;
    request.expectedTotalLength = context.totalLength;
    request.customHeaders = context.customHeaders;
    request.requestTimeout = context.stallTimeout;
    request.headTimeout = context.headTimeout;
    request.proxyURLString = context.proxyURLString;
    return request;
}

std::string laneTag(int segmentIndex) { return "[Lane #" + zanth::number::formatInteger(segmentIndex) + "] "; }

std::string_view trimmedValue(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A 206 that does not show its version met a run that does not know yet whether the server
// honours If-Range: the caller settles that and asks again.
struct IfRangeProofNeeded {};

// Holds an answer to the run's version: FileChangedOnServer for another version; for a 206 that
// does not show its own, IfRangeProofNeeded until the server's If-Range is known, then
// VersionUnshownByRanges unless the server honours it.
void checkVersion(const HTTPResponseHead& head, const SegmentTransferContext& context, const std::string& tag) {
    switch (responseVersion(head, context.eTag, context.lastModified)) {
        case ResponseVersion::same: return;
        case ResponseVersion::other:
            context.log(tag + "The file changed on the server (ETag " + head.header("ETag").value_or("none") +
                        ", Last-Modified " + head.header("Last-Modified").value_or("none") + ").");
            throw FileChangedOnServer{};
        case ResponseVersion::unshown: break;
    }
    const std::optional<bool> honoured = context.ifRangeProof->known();
    if (!honoured) throw IfRangeProofNeeded{};
    if (!*honoured) throw VersionUnshownByRanges{};
}

// An If-Range that cannot hold for the file whose validator is `validator`, of the same kind.
std::string ifRangeDecoy(const std::string& validator) {
    if (validator.front() == '"') {
        std::string tag = validator;
        if (tag.size() >= 2 && tag.back() == '"') {
            tag.insert(tag.size() - 1, "-0");
            return tag;
        }
        return "\"0\"";
    }
    const std::string epoch = "Thu, 01 Jan 1970 00:00:00 GMT";
    return validator == epoch ? std::string("Fri, 02 Jan 1970 00:00:00 GMT") : epoch;
}

// One attempt of a lane on its range. Returns normally when the range is complete.
void downloadSegmentOnce(const SegmentTransferContext& context, int segmentIndex, CurlTransferHandle& handle,
                         std::stop_token stop) {
    AdaptiveSegmentPool& pool = *context.pool;
    if (stop.stop_requested()) throw DownloadError::cancelled();

    auto range = pool.nextRangeToRequest(segmentIndex);
    if (!range) {
        pool.markCompleted(segmentIndex);
        context.onEmit();
        context.onPersist();
        return;
    }
    pool.updateSegmentStatus(segmentIndex, SegmentStatus::active);

    ChunkedHTTPStream::Request request = runRequest(context);
    request.range = RequestedRange{range->first, range->second};
    // A pause keeps what the server already sent: it is in our socket buffers, and a resume
    // would ask for it again. Servers that pace a connection send it in bursts.
    request.drainOnStop = laneDrainOnStop;
    const bool startsAtZero = range->first == 0;

    auto onHead = [&](const HTTPResponseHead& head) -> bool {
        const int status = head.statusCode;
        if (status == 429 || status == 503) {
            context.log(laneTag(segmentIndex) + "Rate limited (HTTP " + zanth::number::formatInteger(status) +
                        ") \xE2\x80\x94 backing off\xE2\x80\xA6");
            throw RateLimitedRetryError{status, context.url, RetryPacing::parseRetryAfter(head.header("Retry-After"))};
        }
        if (status == 206 || status == 200) checkVersion(head, context, laneTag(segmentIndex));
        if (status == 206) return true;
        if (status == 200) {
            if (startsAtZero) return true;
            throw RangesIgnoredByServer{};
        }
        context.log(laneTag(segmentIndex) + "Server returned HTTP " + zanth::number::formatInteger(status));
        throw DownloadError::httpError(status, context.url);
    };

    // libcurl hands over at most 16 KiB per call, and 16 lanes writing that finely into one file
    // spend their time on its inode lock. So a lane gathers contiguous, already reserved and paced
    // bytes into pieces of at most laneWriteBufferSize and counts them only once they are written;
    // the limiters are still charged per chunk, so a cap still slows the socket.
    std::string pending;
    pending.reserve(laneWriteBufferSize);
    std::int64_t pendingOffset = 0;
    // None yet: a lane's first bytes are written as they come.
    std::chrono::steady_clock::time_point lastWriteAt{};
    auto flush = [&] {
        if (pending.empty()) return;
        context.writer->write(pending, pendingOffset);
        lastWriteAt = std::chrono::steady_clock::now();
        const auto written = static_cast<std::int64_t>(pending.size());
        pending.clear();
        auto throttle = pool.commitWrittenBytes(segmentIndex, written);
        if (throttle.shouldEmit) context.onEmit();
        if (throttle.shouldPersistMeta) context.onPersist();
    };

    // After a stop the transport still hands over what arrives while it drains the connection.
    auto onChunk = [&](std::string_view chunk) -> ChunkDisposition {
        auto reservation = pool.reserveWriteRange(segmentIndex, static_cast<std::int64_t>(chunk.size()));
        if (reservation.allowedBytes <= 0) return ChunkDisposition::stop;
        std::string_view data = chunk.substr(0, static_cast<std::size_t>(reservation.allowedBytes));
        try {
            consumeLimiters(context, reservation.allowedBytes, stop);
        } catch (...) {
            pool.rollbackReservedBytes(segmentIndex, reservation.allowedBytes);
            throw;
        }
        const bool contiguous = reservation.offset == pendingOffset + static_cast<std::int64_t>(pending.size());
        if (!pending.empty() && (!contiguous || pending.size() + data.size() > laneWriteBufferSize)) {
            try {
                flush();
            } catch (...) {
                pool.rollbackReservedBytes(segmentIndex, reservation.allowedBytes);
                throw;
            }
        }
        if (pending.empty()) pendingOffset = reservation.offset;
        pending.append(data);
        // Bytes count once written, so a lane that last wrote a while ago (a slow server's) writes
        // what just came at once rather than holding it for its next chunk: its bytes are in the
        // resume map against a kill and in the progress as they come, so a server sending a
        // piece every second or two is never shown as stalled between its pieces.
        if (pending.size() >= laneWriteBufferSize || reservation.completedAfterWrite ||
            std::chrono::steady_clock::now() - lastWriteAt >= lanePieceMaxAge) {
            flush();
        }
        return reservation.completedAfterWrite ? ChunkDisposition::stop : ChunkDisposition::proceed;
    };

    try {
        ChunkedHTTPStream::open(request, stop, onHead, onChunk, &handle);
        flush();
    } catch (...) {
        // The bytes gathered so far arrived intact: keep them as the unbuffered lane would have.
        // Only bytes that could not be written go back to the range.
        try {
            flush();
        } catch (...) {
            pool.rollbackReservedBytes(segmentIndex, static_cast<std::int64_t>(pending.size()));
        }
        throw;
    }

    // The body ended (or was stopped at the range's end, which may have moved down by a split).
    if (pool.nextRangeToRequest(segmentIndex)) throw NetworkTransferError::connectionLost();
    pool.markCompleted(segmentIndex);
    context.onEmit();
    context.onPersist();
}

void laneLoop(const SegmentTransferContext& context, std::stop_token stop) {
    CurlTransferHandle handle;  // one connection per lane, kept alive across its ranges
    bool counted = false;
    for (;;) {
        auto claim = context.pool->claimNextOrSteal();
        if (!claim) return;
        if (!counted && context.lanesAtWork != nullptr) ++*context.lanesAtWork;
        counted = true;
        if (claim->wasStolen) {
            context.onEmit();
            context.onPersist();
        }
        downloadSegmentWithRetry(context, claim->index, handle, stop);
    }
}

}  // namespace

ResponseVersion responseVersion(const HTTPResponseHead& head, const std::optional<std::string>& eTag,
                                const std::optional<std::string>& lastModified) {
    if (auto differ = ChunkedHTTPStream::validatorsDiffer(eTag, lastModified, head.header("ETag"),
                                                          head.header("Last-Modified"))) {
        return *differ ? ResponseVersion::other : ResponseVersion::same;
    }
    const bool tagged = eTag && !trimmedValue(*eTag).empty();
    const bool dated = lastModified && !trimmedValue(*lastModified).empty();
    // A whole-file 200 is one version by itself; a range that names none may be of any version.
    return head.statusCode == 206 && (tagged || dated) ? ResponseVersion::unshown : ResponseVersion::same;
}

std::optional<bool> IfRangeProof::known() const {
    std::lock_guard lock(mutex_);
    return honoured_;
}

bool IfRangeProof::settle(const SegmentTransferContext& context, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    if (honoured_) return *honoured_;
    const std::optional<std::string> validator = ChunkedHTTPStream::ifRangeValue(context.eTag, context.lastModified);
    if (!validator) {
        honoured_ = false;
        return false;
    }
    ChunkedHTTPStream::Request request = runRequest(context);
    request.range = RequestedRange{0, 0};
    request.eTag.reset();
    request.lastModified.reset();
    if (validator->front() == '"') {
        request.eTag = ifRangeDecoy(*validator);
    } else {
        request.lastModified = ifRangeDecoy(*validator);
    }
    // Each unanswered question would cost every lane a range it cannot use, so it is asked again
    // here, paced like a range; one that stays unanswered sends the file over one stream.
    for (int attempt = 1;; ++attempt) {
        int status = 0;
        std::optional<std::string> retryAfter;
        std::exception_ptr failure;
        try {
            ChunkedHTTPStream::open(
                request, stop,
                [&status, &retryAfter](const HTTPResponseHead& head) {
                    status = head.statusCode;
                    retryAfter = head.header("Retry-After");
                    return false;
                },
                [](std::string_view) { return ChunkDisposition::stop; });
        } catch (...) {
            failure = std::current_exception();
        }
        if (stop.stop_requested() || isCancellation(failure)) throw DownloadError::cancelled();
        // The whole file answers an If-Range that does not hold; a 206 shows that it was ignored.
        // Any other answer shows neither.
        if (!failure && (status == 200 || status == 206)) {
            honoured_ = status == 200;
            break;
        }
        if (attempt > context.maxRetries) {
            context.log(
                "[HTTP] The server did not say whether it honours If-Range \xE2\x80\x94 its ranges cannot show "
                "their version.");
            honoured_ = false;
            break;
        }
        const bool rateLimited = !failure && (status == 429 || status == 503);
        const std::optional<double> serverWait = rateLimited ? RetryPacing::parseRetryAfter(retryAfter) : std::nullopt;
        context.pause(
            rateLimited ? RetryPacing::rateLimitWait(serverWait, attempt) : RetryPacing::errorBackoff(attempt), stop);
    }
    if (*honoured_) {
        context.log(
            "[HTTP] The server's ranges carry no validators, but it honours If-Range \xE2\x80\x94 they keep to "
            "the probed version.");
    }
    return *honoured_;
}

void SegmentTransferContext::log(const std::string& line) const {
    if (onLog != nullptr && *onLog) (*onLog)(line);
}

void transferWithRetries(const SegmentTransferContext& context, const TransferPolicy& policy, std::stop_token stop) {
    int attempts = 0;  // never reset while this transfer runs, not even after progress
    for (;;) {
        std::exception_ptr error;
        std::exception_ptr unusable;
        std::optional<RateLimitedRetryError> rateLimited;
        try {
            policy.attempt(stop);
            return;
        } catch (const FileChangedOnServer&) {
            policy.setStatus(SegmentStatus::paused);
            throw;
        } catch (const RangesUnusable&) {
            unusable = std::current_exception();
        } catch (const IfRangeProofNeeded&) {
            // Not an attempt: the next request is judged by the answer.
            try {
                if (context.ifRangeProof->settle(context, stop)) continue;
                unusable = std::make_exception_ptr(VersionUnshownByRanges{});
            } catch (...) {
                error = std::current_exception();
            }
        } catch (const RateLimitedRetryError& e) {
            rateLimited = e;
            error = std::current_exception();
        } catch (...) {
            error = std::current_exception();
        }

        if (unusable && !policy.startOver) {
            policy.setStatus(SegmentStatus::paused);
            std::rethrow_exception(unusable);
        }
        if (stop.stop_requested() || isCancellation(error)) {
            policy.setStatus(SegmentStatus::paused);
            throw DownloadError::cancelled();
        }
        if (unusable) {
            // Not an attempt either: the next request asks for no range.
            policy.startOver();
            continue;
        }
        ++attempts;
        if (policy.afterFailure) policy.afterFailure(error, attempts);
        if (rateLimited) {
            if (attempts > context.maxRetries) {
                policy.setStatus(SegmentStatus::failed);
                throw DownloadError::httpError(rateLimited->statusCode, rateLimited->url);
            }
            context.pause(RetryPacing::rateLimitWait(rateLimited->retryAfterSeconds, attempts), stop);
        } else {
            if (attempts > context.maxRetries) {
                policy.setStatus(SegmentStatus::failed);
                std::rethrow_exception(error);
            }
            if (!policy.retryLogTag.empty()) {
                context.log(policy.retryLogTag + "Retry " + zanth::number::formatInteger(attempts) + "/" +
                            zanth::number::formatInteger(context.maxRetries) + ": " + describeDownloadError(error));
            }
            context.pause(RetryPacing::errorBackoff(attempts), stop);
        }
        if (stop.stop_requested()) throw DownloadError::cancelled();
        if (policy.beforeRetry) policy.beforeRetry();
    }
}

void downloadSegmentWithRetry(const SegmentTransferContext& context, int segmentIndex, CurlTransferHandle& handle,
                              std::stop_token stop) {
    AdaptiveSegmentPool& pool = *context.pool;
    TransferPolicy policy;
    policy.attempt = [&](std::stop_token attemptStop) {
        downloadSegmentOnce(context, segmentIndex, handle, attemptStop);
    };
    policy.setStatus = [&](SegmentStatus status) { pool.updateSegmentStatus(segmentIndex, status); };
    policy.retryLogTag = laneTag(segmentIndex);
    transferWithRetries(context, policy, stop);
}

void runLaneGroup(const SegmentTransferContext& context, int laneCount, std::stop_token stop) {
    std::mutex errorMutex;
    std::exception_ptr firstError;
    std::exception_ptr decisiveError;  // ends the group for every lane
    std::stop_source groupStop;
    {
        std::stop_callback forward(stop, [&groupStop] { groupStop.request_stop(); });
        std::vector<std::jthread> lanes;
        lanes.reserve(static_cast<std::size_t>(std::max(laneCount, 0)));
        for (int i = 0; i < laneCount; ++i) {
            lanes.emplace_back([&context, &errorMutex, &firstError, &decisiveError, &groupStop] {
                try {
                    laneLoop(context, groupStop.get_token());
                } catch (const FileChangedOnServer&) {
                    std::lock_guard lock(errorMutex);
                    if (!decisiveError) decisiveError = std::current_exception();
                    groupStop.request_stop();
                } catch (const RangesUnusable&) {
                    std::lock_guard lock(errorMutex);
                    if (!decisiveError) decisiveError = std::current_exception();
                    groupStop.request_stop();
                } catch (...) {
                    std::lock_guard lock(errorMutex);
                    if (!firstError) firstError = std::current_exception();
                }
            });
        }
    }  // every lane is joined here

    // A stopped run stays stopped even when the lanes drained its last bytes: its owner has
    // moved on, and the next run places the complete part file.
    if (stop.stop_requested()) throw DownloadError::cancelled();
    if (decisiveError) std::rethrow_exception(decisiveError);
    // A lane error on a range that another lane then finished costs nothing.
    if (context.pool->missingBytes() == 0) return;
    if (firstError) std::rethrow_exception(firstError);
    throw NetworkTransferError::connectionLost();
}

void runSingleStreamTransfer(const SegmentTransferContext& context, const std::function<void(DownloadStatus)>& report,
                             std::stop_token stop) {
    AdaptiveSegmentPool& pool = *context.pool;
    if (stop.stop_requested()) throw DownloadError::cancelled();

    auto first = pool.snapshot().segments;
    std::int64_t requestedOffset = 0;
    if (!first.empty() && context.acceptsRanges && first.front().downloadedBytes >= 0) {
        requestedOffset = first.front().downloadedBytes;
    }
    std::int64_t writePosition = requestedOffset;
    const std::int64_t total = context.totalLength.value_or(0);
    int stalls = 0;  // bodies that stopped coming from a server that cannot resume them
    // The server's ranges do not show their version: every attempt asks for the whole file.
    bool fromStartOnly = noIfRangeValidator(context.eTag, context.lastModified);
    bool bodyStarted = false;

    // An earlier run wrote every byte but ended before placement (or before a verdict on them):
    // asking for "bytes=<size>-" could only be refused, so the transfer is already done.
    if (total >= 1 && pool.missingBytes() == 0) {
        pool.markCompleted(0);
        report(DownloadStatus::downloading);
        context.onPersist();
        return;
    }

    TransferPolicy policy;
    policy.setStatus = [&pool](SegmentStatus status) { pool.updateSegmentStatus(0, status); };
    policy.attempt = [&](std::stop_token attemptStop) {
        bodyStarted = false;
        pool.updateSegmentStatus(0, SegmentStatus::active);
        ChunkedHTTPStream::Request request = runRequest(context);
        if (context.acceptsRanges && !fromStartOnly && requestedOffset > 0)
            request.range = RequestedRange{requestedOffset, std::nullopt};

        auto onHead = [&](const HTTPResponseHead& head) -> bool {
            const int status = head.statusCode;
            if (status < 200 || status > 299) {
                context.log("[HTTP] Server returned HTTP " + zanth::number::formatInteger(status));
                throw DownloadError::httpError(status, context.url);
            }
            checkVersion(head, context, "[HTTP] ");
            if (status == 200 && (requestedOffset > 0 || pool.snapshot().downloaded > 0)) {
                // The server sends the whole file again: start over from its first byte.
                writePosition = 0;
                context.writer->emptyFile();
                pool.resetSingleStream();
                report(DownloadStatus::downloading);
            } else {
                writePosition = requestedOffset;
            }
            bodyStarted = true;
            return true;
        };
        auto onChunk = [&](std::string_view chunk) -> ChunkDisposition {
            if (attemptStop.stop_requested()) throw DownloadError::cancelled();
            const auto size = static_cast<std::int64_t>(chunk.size());
            consumeLimiters(context, size, attemptStop);
            context.writer->write(chunk, writePosition);
            writePosition += size;
            auto record = pool.recordBytes(0, size);
            if (record.shouldEmit) report(DownloadStatus::downloading);
            if (record.shouldPersistMeta) context.onPersist();
            return ChunkDisposition::proceed;
        };

        ChunkedHTTPStream::open(request, attemptStop, onHead, onChunk);
        if (total >= 1 && writePosition < total) throw NetworkTransferError::connectionLost();
        pool.markCompleted(0);
        report(DownloadStatus::downloading);
        context.onPersist();
    };
    policy.startOver = [&] {
        context.log(
            "[HTTP] The server's ranges do not show which version of the file they hold \xE2\x80\x94 fetching "
            "it again from its first byte.");
        fromStartOnly = true;
    };
    // Each new attempt fetches the whole file again, and such a server tends to stall again.
    policy.afterFailure = [&](const std::exception_ptr& error, int attempts) {
        bool stalled = false;
        try {
            std::rethrow_exception(error);
        } catch (const NetworkTransferError& e) {
            stalled = bodyStarted && e.kind() == NetworkTransferError::Kind::timedOut;
        } catch (...) {}
        if (!stalled || (context.acceptsRanges && !fromStartOnly)) return;
        ++stalls;
        if (stalls >= SegmentedDownloadEngine::maxStallsWithoutResume || attempts > context.maxRetries) {
            pool.updateSegmentStatus(0, SegmentStatus::failed);
            context.log("[HTTP] The server stopped sending again and cannot resume this file \xE2\x80\x94 giving up.");
            throw DownloadError::invalidResponse(DownloadError::ResponseFault::stoppedSendingWithoutResume);
        }
        context.log("[HTTP] The server stopped sending \xE2\x80\x94 fetching the file again from its first byte.");
    };
    policy.beforeRetry = [&] { requestedOffset = writePosition; };
    transferWithRetries(context, policy, stop);
}

bool noIfRangeValidator(const std::optional<std::string>& eTag, const std::optional<std::string>& lastModified) {
    return !ChunkedHTTPStream::ifRangeValue(eTag, lastModified);
}

}  // namespace fetchwell
