/*
 * Tracks which lane owns which byte range of a file and how far each range has got, in five
 * parallel vectors indexed by segment position. A claim marks a range as owned; its lane then
 * reserves, writes and commits or rolls back, until it marks the range completed or hands it back
 * with another status. Helpers ending in Locked touch this shared state without locking, so their
 * callers must already hold lock_, which cannot be taken twice by one thread. Commits and
 * recordBytes also drive the speed sample and the throttle grants.
 */
#include "core/http/AdaptiveSegmentPool.h"

#include <algorithm>

#include "core/http/SegmentPlan.h"

namespace fetchwell {
namespace {

// A speed sample spans at least this long, so a burst of small commits does not swing the figure.
constexpr auto sampleInterval = std::chrono::milliseconds(250);
constexpr auto emitInterval = std::chrono::milliseconds(120);

// A negative count becomes 0, but the plan's own length wins over both bounds: 100 given for a
// plan of 80 ranges yields 80, and 4 given for a plan of 2 yields 4.
std::size_t segmentLimitFor(int given, std::size_t planLength) {
    const std::size_t capped =
        given < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(given), AdaptiveSegmentPool::segmentLimit);
    return std::max(capped, planLength);
}

}  // namespace

// The segment limit is computed from segments_, because the parameter has been moved from by then.
// This relies on segments_ being declared before maxTotalSegments_ in the class.
AdaptiveSegmentPool::AdaptiveSegmentPool(std::vector<SegmentState> segments, std::int64_t minimumStealRemainingBytes,
                                         int maxTotalSegments, std::function<Clock::time_point()> now,
                                         std::chrono::milliseconds saveInterval)
    : segments_(std::move(segments)),
      minimumStealRemainingBytes_(std::max(minimumStealRemainingBytes, smallestSplittableRemainder)),
      maxTotalSegments_(segmentLimitFor(maxTotalSegments, segments_.size())),
      now_(now ? std::move(now) : std::function<Clock::time_point()>([] { return Clock::now(); })),
      saveInterval_(saveInterval) {
    // One position indexes all five vectors, so these four must stay as long as segments_.
    reservedBytes_.assign(segments_.size(), 0);
    claimed_.assign(segments_.size(), 0);
    claimedAt_.assign(segments_.size(), Clock::time_point{});
    committedSinceClaim_.assign(segments_.size(), 0);
    // Room for every split up front, so a steal never reallocates under the lock.
    segments_.reserve(maxTotalSegments_);
    reservedBytes_.reserve(maxTotalSegments_);
    claimed_.reserve(maxTotalSegments_);
    claimedAt_.reserve(maxTotalSegments_);
    committedSinceClaim_.reserve(maxTotalSegments_);
    // Bytes from an earlier run count towards the total, and the speed baseline starts there too,
    // so the first sample measures only new bytes.
    for (const SegmentState& s : segments_) totalDownloaded_ += s.downloadedBytes;
    lastSampleBytes_ = totalDownloaded_;
    lastSampleTime_ = now_();
}

bool AdaptiveSegmentPool::isFinishedLocked(std::size_t i) const { return segments_[i].isComplete(); }

// Reserved bytes lie ahead of the committed ones: with nextOffset() at 1000 and 200 bytes
// reserved, the cursor is 1200.
std::int64_t AdaptiveSegmentPool::cursorLocked(std::size_t i) const {
    return segments_[i].nextOffset() + reservedBytes_[i];
}

// endByte is inclusive, hence the + 1: a cursor at 1200 and an endByte of 1999 leave 800 bytes. A
// fully reserved range gives 0.
std::int64_t AdaptiveSegmentPool::remainderLocked(std::size_t i) const {
    return segments_[i].endByte - cursorLocked(i) + 1;
}

// Restarts the pace measurement, so that endsSoonLocked judges a new owner by its own bytes and
// not by those of an earlier one.
void AdaptiveSegmentPool::noteClaimLocked(std::size_t i, Clock::time_point now) {
    claimedAt_[i] = now;
    committedSinceClaim_[i] = 0;
}

// Extrapolates the average pace since the claim. A lane that committed 1,000,000 bytes in 2 s
// would do 250,000 in the next 500 ms, so a remainder of 200,000 ends soon and one of 300,000 does
// not. A stalled lane has pace 0 and can therefore be split.
bool AdaptiveSegmentPool::endsSoonLocked(std::size_t i, std::int64_t remainder, Clock::time_point now) const {
    const auto watched = now - claimedAt_[i];
    // Also keeps the division below from running on a zero or tiny time span.
    if (watched < paceObservationTime) return false;
    const double seconds = std::chrono::duration<double>(watched).count();
    const double bytesPerSecond = static_cast<double>(committedSinceClaim_[i]) / seconds;
    const double needed = std::chrono::duration<double>(minimumStealRemainingTime).count();
    return static_cast<double>(remainder) < bytesPerSecond * needed;
}

// A negative size counts as 0. Ranges already claimed keep their bounds; only later claims are
// cut.
void AdaptiveSegmentPool::claimInFileOrder(std::int64_t pieceBytes) {
    std::lock_guard guard(lock_);
    pieceBytes_ = std::max<std::int64_t>(pieceBytes, 0);
}

// Compares start bytes because list positions do not follow file order once stolen halves and
// cut-off rests have been added.
std::optional<std::size_t> AdaptiveSegmentPool::firstInFileOrderLocked() const {
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        if (isFinishedLocked(i) || claimed_[i]) continue;
        if (!first || segments_[i].startByte < segments_[*first].startByte) first = i;
    }
    return first;
}

// A position for a new range: one freed by joining two finished, unowned neighbours (the first
// takes the second's bytes), else a new one while the list is below its limit.
std::optional<std::size_t> AdaptiveSegmentPool::freeSlotLocked() {
    const std::size_t count = segments_.size();
    for (std::size_t b = 0; b < count; ++b) {
        // A claimed range is passed over even when finished, since its lane still uses the
        // position as its index.
        if (claimed_[b] || !isFinishedLocked(b)) continue;
        for (std::size_t a = 0; a < count; ++a) {
            if (a == b || claimed_[a] || !isFinishedLocked(a)) continue;
            if (segments_[a].endByte + 1 != segments_[b].startByte) continue;
            // Finished ranges 0-99 and 100-199 become 0-199 with 200 downloaded bytes at position
            // a, which frees position b.
            segments_[a].endByte = segments_[b].endByte;
            segments_[a].downloadedBytes += segments_[b].downloadedBytes;
            // Position b still holds its old bounds, which a now covers too. The caller must
            // overwrite it before releasing the lock, or those bytes would be counted twice.
            return b;
        }
    }
    if (count >= maxTotalSegments_) return std::nullopt;
    segments_.emplace_back();
    reservedBytes_.push_back(0);
    claimed_.push_back(0);
    claimedAt_.push_back(Clock::time_point{});
    committedSinceClaim_.push_back(0);
    return count;
}

// Keeps at most a piece past the range's written bytes in it; the rest becomes a range of its
// own, unowned. A rest shorter than half a piece stays with the piece.
void AdaptiveSegmentPool::cutPieceLocked(std::size_t i) {
    // With 1000 as the next offset and pieces of 400 bytes, the cut is at 1400. An endByte of 1599
    // leaves a rest of 200, which is split off; an endByte of 1598 leaves 199, which stays.
    const std::int64_t cut = segments_[i].nextOffset() + pieceBytes_;
    if (segments_[i].endByte - cut + 1 < pieceBytes_ / 2) return;
    const auto slot = freeSlotLocked();
    // Without a free position the lane simply keeps the whole range.
    if (!slot) return;
    SegmentState rest;
    rest.index = static_cast<std::int64_t>(*slot);
    rest.startByte = cut;
    rest.endByte = segments_[i].endByte;
    rest.downloadedBytes = 0;
    rest.status = SegmentStatus::pending;
    segments_[*slot] = rest;
    // A reused position still carries its former range's bookkeeping. claimedAt_ can stay as it
    // is, because it is read only for claimed ranges and each claim sets it anew.
    reservedBytes_[*slot] = 0;
    claimed_[*slot] = 0;
    committedSinceClaim_[*slot] = 0;
    // Shortened last, because the rest takes over the old endByte above.
    segments_[i].endByte = cut - 1;
}

// Nothing returned means there is no work to hand out at this moment; other lanes may still be
// writing their ranges.
std::optional<AdaptiveSegmentPool::ClaimedSegment> AdaptiveSegmentPool::claimNextOrSteal() {
    std::lock_guard guard(lock_);
    const std::size_t count = segments_.size();
    if (count == 0) return std::nullopt;
    const Clock::time_point now = now_();

    std::optional<std::size_t> first;
    if (pieceBytes_ > 0) {
        first = firstInFileOrderLocked();
    } else {
        for (std::size_t i = 0; i < count && !first; ++i) {
            if (!isFinishedLocked(i) && !claimed_[i]) first = i;
        }
    }
    if (first) {
        const std::size_t i = *first;
        // Claimed before the cut below, so that freeSlotLocked cannot pick this position.
        claimed_[i] = 1;
        noteClaimLocked(i, now);
        // A range handed back with bytes still reserved (a lane ended mid-chunk) restarts at its
        // committed position: those bytes were never counted.
        reservedBytes_[i] = 0;
        if (pieceBytes_ > 0) cutPieceLocked(i);
        // Read after the cut, so the lane is told the shortened end.
        SegmentState& s = segments_[i];
        s.status = SegmentStatus::active;
        return ClaimedSegment{static_cast<int>(i), s.startByte, s.endByte, s.downloadedBytes, false};
    }

    // A steal only appends; joining finished ranges to win a position is left to cutPieceLocked.
    if (segments_.size() >= maxTotalSegments_) return std::nullopt;

    std::optional<std::size_t> victim;
    std::int64_t victimRemainder = 0;
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        if (!claimed_[i] || segments_[i].status != SegmentStatus::active) continue;
        const std::int64_t remainder = remainderLocked(i);
        if (remainder < minimumStealRemainingBytes_ || endsSoonLocked(i, remainder, now)) continue;
        if (!victim || remainder > victimRemainder) {
            victim = i;
            victimRemainder = remainder;
        }
    }
    if (!victim || victimRemainder < smallestSplittableRemainder) return std::nullopt;

    SegmentState& v = segments_[*victim];
    const std::int64_t cursor = cursorLocked(*victim);
    // A cursor at 100,000 and an endByte of 199,999 give a middle of 150,000: the owner keeps
    // 100,000-149,999 and the new lane gets the rest. With an odd remainder the new lane gets the
    // extra byte.
    const std::int64_t mid = cursor + victimRemainder / 2;
    if (!(cursor < mid && mid <= v.endByte)) return std::nullopt;

    const std::int64_t formerEnd = v.endByte;
    // The owner is not notified. It meets the new end at its next reserveWriteRange, which grants
    // nothing past the current endByte.
    v.endByte = mid - 1;
    SegmentState stolen;
    const std::size_t position = segments_.size();
    stolen.index = static_cast<std::int64_t>(position);
    stolen.startByte = mid;
    stolen.endByte = formerEnd;
    stolen.downloadedBytes = 0;
    stolen.status = SegmentStatus::active;
    segments_.push_back(stolen);
    reservedBytes_.push_back(0);
    // The new half starts out owned and active, so it can itself be split by a later steal.
    claimed_.push_back(1);
    claimedAt_.push_back(now);
    committedSinceClaim_.push_back(0);
    return ClaimedSegment{static_cast<int>(position), mid, formerEnd, 0, true};
}

// The range begins after reserved bytes too, so a failed write has to be rolled back first or its
// bytes would be left out of the request.
std::optional<std::pair<std::int64_t, std::int64_t>> AdaptiveSegmentPool::nextRangeToRequest(int index) const {
    std::lock_guard guard(lock_);
    if (index < 0 || static_cast<std::size_t>(index) >= segments_.size()) return std::nullopt;
    const auto i = static_cast<std::size_t>(index);
    const std::int64_t cursor = cursorLocked(i);
    if (segments_[i].endByte < cursor) return std::nullopt;
    return std::pair{cursor, segments_[i].endByte};
}

AdaptiveSegmentPool::WriteReservation AdaptiveSegmentPool::reserveWriteRange(int segmentIndex,
                                                                             std::int64_t requestedBytes) {
    std::lock_guard guard(lock_);
    // Invalid input is answered with an empty grant marked as completed, the same signal as a
    // range with nothing left.
    if (segmentIndex < 0 || static_cast<std::size_t>(segmentIndex) >= segments_.size() || requestedBytes < 1) {
        return WriteReservation{0, 0, true};
    }
    const auto i = static_cast<std::size_t>(segmentIndex);
    const std::int64_t cursor = cursorLocked(i);
    const std::int64_t remainder = segments_[i].endByte - cursor + 1;
    if (remainder <= 0) return WriteReservation{cursor, 0, true};
    // A cursor at 900 with an endByte of 999 and 400 bytes requested grants 100 bytes at 900 and
    // reports that the range ends with them.
    const std::int64_t allowed = std::min(remainder, requestedBytes);
    reservedBytes_[i] += allowed;
    return WriteReservation{cursor, allowed, requestedBytes >= remainder};
}

AdaptiveSegmentPool::Throttle AdaptiveSegmentPool::commitWrittenBytes(int segmentIndex, std::int64_t bytes) {
    std::lock_guard guard(lock_);
    if (bytes > 0 && segmentIndex >= 0 && static_cast<std::size_t>(segmentIndex) < segments_.size()) {
        const auto i = static_cast<std::size_t>(segmentIndex);
        // Only what was reserved can be committed: the cursor already lies past it.
        const std::int64_t counted = std::min(bytes, reservedBytes_[i]);
        reservedBytes_[i] -= counted;
        committedSinceClaim_[i] += counted;
        segments_[i].downloadedBytes += counted;
        totalDownloaded_ += counted;
    }
    // Runs even when nothing was counted, so time-based grants do not depend on the byte count.
    return sampleSpeedAndThrottleLocked();
}

// Meant for the part of a grant that was not written: of 4096 granted bytes with 1000 committed,
// 3096 go back. The floor of 0 keeps the cursor from falling behind the committed bytes.
void AdaptiveSegmentPool::rollbackReservedBytes(int segmentIndex, std::int64_t bytes) {
    if (bytes <= 0) return;
    std::lock_guard guard(lock_);
    if (segmentIndex < 0 || static_cast<std::size_t>(segmentIndex) >= segments_.size()) return;
    auto& reserved = reservedBytes_[static_cast<std::size_t>(segmentIndex)];
    reserved = std::max<std::int64_t>(reserved - bytes, 0);
}

void AdaptiveSegmentPool::markCompleted(int index) {
    std::lock_guard guard(lock_);
    if (index < 0 || static_cast<std::size_t>(index) >= segments_.size()) return;
    segments_[static_cast<std::size_t>(index)].status = SegmentStatus::completed;
    claimed_[static_cast<std::size_t>(index)] = 0;
}

void AdaptiveSegmentPool::updateSegmentStatus(int index, SegmentStatus status) {
    std::lock_guard guard(lock_);
    if (index < 0 || static_cast<std::size_t>(index) >= segments_.size()) return;
    segments_[static_cast<std::size_t>(index)].status = status;
    // Releasing a range keeps its downloaded bytes, so the next claim continues from them.
    if (status != SegmentStatus::active) claimed_[static_cast<std::size_t>(index)] = 0;
}

AdaptiveSegmentPool::ProgressRecord AdaptiveSegmentPool::recordBytes(int segmentIndex, std::int64_t delta) {
    std::lock_guard guard(lock_);
    if (segmentIndex >= 0 && static_cast<std::size_t>(segmentIndex) < segments_.size()) {
        segments_[static_cast<std::size_t>(segmentIndex)].downloadedBytes += delta;
    }
    totalDownloaded_ += delta;
    const Throttle throttle = sampleSpeedAndThrottleLocked();
    // The range list is copied under the same lock as the total, so both describe one moment.
    return ProgressRecord{totalDownloaded_, segments_, smoothedSpeed_, throttle.shouldEmit, throttle.shouldPersistMeta};
}

void AdaptiveSegmentPool::resetSingleStream() {
    std::lock_guard guard(lock_);
    if (segments_.empty()) return;
    segments_[0].downloadedBytes = 0;
    segments_[0].status = SegmentStatus::active;
    reservedBytes_[0] = 0;
    // Lets a reader of writtenPrefix() notice that a prefix it saw earlier no longer holds.
    ++startOvers_;
    totalDownloaded_ = 0;
    // Reset along with the total; otherwise the next sample would come out negative.
    lastSampleBytes_ = 0;
    smoothedSpeed_ = 0;
    lastSampleTime_ = now_();
}

AdaptiveSegmentPool::Snapshot AdaptiveSegmentPool::snapshot() const {
    std::lock_guard guard(lock_);
    return Snapshot{totalDownloaded_, segments_, smoothedSpeed_};
}

std::vector<SegmentState> AdaptiveSegmentPool::segments() const {
    std::lock_guard guard(lock_);
    return segments_;
}

std::int64_t AdaptiveSegmentPool::totalDownloaded() const {
    std::lock_guard guard(lock_);
    return totalDownloaded_;
}

bool AdaptiveSegmentPool::isSegmentFinished(int index) const {
    std::lock_guard guard(lock_);
    if (index < 0 || static_cast<std::size_t>(index) >= segments_.size()) return false;
    return isFinishedLocked(static_cast<std::size_t>(index));
}

std::int64_t AdaptiveSegmentPool::missingBytes() const {
    std::lock_guard guard(lock_);
    std::int64_t missing = 0;
    // Clamped per range, so a surplus in one range cannot hide a gap in another.
    for (const SegmentState& s : segments_) missing += std::max<std::int64_t>(s.totalBytes() - s.downloadedBytes, 0);
    return missing;
}

AdaptiveSegmentPool::WrittenPrefix AdaptiveSegmentPool::writtenPrefix() const {
    std::lock_guard guard(lock_);
    // Prefix and start-over count are read under one lock, so they belong together.
    return WrittenPrefix{SegmentPlan::writtenPrefix(segments_), startOvers_};
}

AdaptiveSegmentPool::Throttle AdaptiveSegmentPool::sampleSpeedAndThrottleLocked() {
    const Clock::time_point now = now_();
    const auto sinceSample = now - lastSampleTime_;
    if (sinceSample >= sampleInterval) {
        const double seconds = std::chrono::duration<double>(sinceSample).count();
        const double instant = static_cast<double>(totalDownloaded_ - lastSampleBytes_) / seconds;
        // The first sample is taken as it is, later ones are blended: a smoothed 1000 and a new
        // 2000 give 2000 * 0.35 + 1000 * 0.65 = 1350.
        smoothedSpeed_ = smoothedSpeed_ <= 0 ? instant : instant * 0.35 + smoothedSpeed_ * 0.65;
        lastSampleTime_ = now;
        lastSampleBytes_ = totalDownloaded_;
    }
    Throttle throttle;
    // The first call is granted at once. Taking a grant restarts the interval for all lanes, so
    // one caller per interval gets it and must act on it.
    if (!lastEmitTime_ || now - *lastEmitTime_ >= emitInterval) {
        throttle.shouldEmit = true;
        lastEmitTime_ = now;
    }
    if (!lastMetaSaveTime_ || now - *lastMetaSaveTime_ >= saveInterval_) {
        throttle.shouldPersistMeta = true;
        lastMetaSaveTime_ = now;
    }
    return throttle;
}

}  // namespace fetchwell
