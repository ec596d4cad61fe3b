#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/model/SegmentState.h"

namespace fetchwell {

// The range bookkeeper of one segmented run, shared by the run and all its lanes. It hands out
// ranges, splits the largest remainder of a busy lane when nothing untouched is left, and keeps
// two lanes from ever writing the same byte. One mutex, held only for a few additions: no I/O,
// no callbacks under it.
//
// A lane's chunk goes through three steps: reserveWriteRange() moves the segment's write cursor
// (so a split never cuts below bytes a lane may still write), the lane writes, and
// commitWrittenBytes() counts them. Only committed bytes are "downloaded": they alone appear in
// segments(), snapshot() and totalDownloaded(), so a resume map never claims bytes not yet on disk.
class AdaptiveSegmentPool {
public:
    using Clock = std::chrono::steady_clock;

    struct ClaimedSegment {
        int index = 0;
        std::int64_t startByte = 0;
        std::int64_t endByte = 0;  // inclusive
        std::int64_t initialDownloadedBytes = 0;
        bool wasStolen = false;
        friend bool operator==(const ClaimedSegment&, const ClaimedSegment&) = default;
    };

    struct WriteReservation {
        std::int64_t offset = 0;  // file offset of the granted bytes
        std::int64_t allowedBytes = 0;
        bool completedAfterWrite = false;  // the grant reaches the segment's (current) end
    };

    // Throttle grants: a progress report and a resume-map save are due.
    struct Throttle {
        bool shouldEmit = false;
        bool shouldPersistMeta = false;
    };

    struct ProgressRecord {
        std::int64_t downloaded = 0;
        std::vector<SegmentState> segments;
        double speed = 0;
        bool shouldEmit = false;
        bool shouldPersistMeta = false;
    };

    struct Snapshot {
        std::int64_t downloaded = 0;
        std::vector<SegmentState> segments;
        double speed = 0;
    };

    // The bytes written without a gap from the file's first byte on, and how many times the pool
    // started the file over (resetSingleStream): bytes counted before a start-over may since
    // have been written again.
    struct WrittenPrefix {
        std::int64_t bytes = 0;
        std::uint64_t startOvers = 0;
        friend bool operator==(const WrittenPrefix&, const WrittenPrefix&) = default;
    };

    static constexpr std::int64_t smallestSplittableRemainder = 16'384;
    static constexpr int segmentLimit = 64;
    // A busy lane that, at the pace it has shown since its claim, ends its range sooner than
    // this keeps it whole: the server has likely sent much of that remainder already, and a
    // split would have it sent twice for little gain. A lane watched for less than
    // paceObservationTime has shown no pace yet.
    static constexpr std::chrono::milliseconds minimumStealRemainingTime{500};
    static constexpr std::chrono::milliseconds paceObservationTime{20};

    // The least time between two throttled resume-map saves. Each save first syncs the part
    // file, a fixed cost for a fast run; a kill loses at most this much transfer plus a sync.
    static constexpr std::chrono::milliseconds defaultSaveInterval{1'500};

    // Segments are taken as they are (statuses included). The steal minimum is raised to 16 KiB;
    // the segment limit is min(given, 64) but never below the plan's own length.
    // `now` is the clock for speed samples and throttles (tests pass their own), `saveInterval`
    // the least time between two granted resume-map saves.
    AdaptiveSegmentPool(std::vector<SegmentState> segments, std::int64_t minimumStealRemainingBytes,
                        int maxTotalSegments, std::function<Clock::time_point()> now = {},
                        std::chrono::milliseconds saveInterval = defaultSaveInterval);

    AdaptiveSegmentPool(const AdaptiveSegmentPool&) = delete;
    AdaptiveSegmentPool& operator=(const AdaptiveSegmentPool&) = delete;

    // From now on a claim takes the unfinished, unowned range nearest the file's start, cut to at
    // most `pieceBytes` past its written bytes (the rest stays for a later claim), so that the
    // file fills from its start with about one piece per lane in flight. Finished neighbours are
    // joined into one range to make room for the cut-off rests. 0: claims as usual.
    void claimInFileOrder(std::int64_t pieceBytes);

    // The first unfinished, unowned range; else half of the largest remainder of a busy lane.
    std::optional<ClaimedSegment> claimNextOrSteal();
    // (write cursor, endByte), or nothing when the position is invalid or nothing is left.
    std::optional<std::pair<std::int64_t, std::int64_t>> nextRangeToRequest(int index) const;

    // Grants up to `requestedBytes` at the segment's write cursor and moves the cursor past them.
    WriteReservation reserveWriteRange(int segmentIndex, std::int64_t requestedBytes);
    // The granted bytes are on disk: they count as downloaded now. Takes the speed sample.
    Throttle commitWrittenBytes(int segmentIndex, std::int64_t bytes);
    // The granted bytes were not written (failed write, stop while pacing): the cursor moves back.
    void rollbackReservedBytes(int segmentIndex, std::int64_t bytes);

    void markCompleted(int index);
    // Any status but active also releases the lane's claim.
    void updateSegmentStatus(int index, SegmentStatus status);

    // The single stream's path: bytes it has already written count at once.
    ProgressRecord recordBytes(int segmentIndex, std::int64_t delta);
    // A 200 answer restarted the single stream from byte 0.
    void resetSingleStream();

    Snapshot snapshot() const;
    std::vector<SegmentState> segments() const;
    std::int64_t totalDownloaded() const;
    bool isSegmentFinished(int index) const;
    // Bytes of all ranges not yet committed; 0 means every byte of the file is written.
    std::int64_t missingBytes() const;
    WrittenPrefix writtenPrefix() const;

private:
    bool isFinishedLocked(std::size_t i) const;
    std::int64_t cursorLocked(std::size_t i) const;
    std::int64_t remainderLocked(std::size_t i) const;
    Throttle sampleSpeedAndThrottleLocked();
    void noteClaimLocked(std::size_t i, Clock::time_point now);
    bool endsSoonLocked(std::size_t i, std::int64_t remainder, Clock::time_point now) const;
    std::optional<std::size_t> firstInFileOrderLocked() const;
    std::optional<std::size_t> freeSlotLocked();
    void cutPieceLocked(std::size_t i);

    mutable std::mutex lock_;
    std::vector<SegmentState> segments_;
    std::vector<std::int64_t> reservedBytes_;        // per segment: granted, not yet committed
    std::vector<char> claimed_;                      // per segment: owned by a lane
    std::vector<Clock::time_point> claimedAt_;       // per segment: when its lane claimed it
    std::vector<std::int64_t> committedSinceClaim_;  // per segment: bytes its lane committed since
    std::int64_t totalDownloaded_ = 0;
    Clock::time_point lastSampleTime_;
    std::int64_t lastSampleBytes_ = 0;
    double smoothedSpeed_ = 0;
    std::optional<Clock::time_point> lastEmitTime_;
    std::optional<Clock::time_point> lastMetaSaveTime_;
    std::int64_t pieceBytes_ = 0;  // claims in file order when above 0
    std::uint64_t startOvers_ = 0;
    const std::int64_t minimumStealRemainingBytes_;
    const std::size_t maxTotalSegments_;
    const std::function<Clock::time_point()> now_;
    const std::chrono::milliseconds saveInterval_;
};

}  // namespace fetchwell
