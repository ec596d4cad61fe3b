#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "core/http/AdaptiveSegmentPool.h"
#include "core/http/DownloadProgressSnapshot.h"
#include "core/http/SegmentPlan.h"

namespace fetchwell {
namespace {

using Pool = AdaptiveSegmentPool;
using namespace std::chrono_literals;

SegmentState poolRange(std::int64_t index, std::int64_t start, std::int64_t end, std::int64_t downloaded = 0,
                       SegmentStatus status = SegmentStatus::pending) {
    return SegmentState{index, start, end, downloaded, status};
}

// A clock the test moves by hand.
struct ManualClock {
    Pool::Clock::time_point now = Pool::Clock::time_point{} + 1h;
    std::function<Pool::Clock::time_point()> source() {
        return [this] { return now; };
    }
};

TEST(SegmentPoolTest, ClaimsUnfinishedUnownedRangesWhateverTheirStatus) {
    Pool pool({poolRange(0, 0, 99, 100, SegmentStatus::completed), poolRange(1, 100, 199, 10, SegmentStatus::failed),
               poolRange(2, 200, 299, 0, SegmentStatus::active), poolRange(3, 300, 299)},
              1 << 20, 64);
    EXPECT_EQ(pool.totalDownloaded(), 110);  // resumed bytes count before any lane runs

    EXPECT_EQ(pool.claimNextOrSteal(), (Pool::ClaimedSegment{1, 100, 199, 10, false}));
    EXPECT_EQ(pool.claimNextOrSteal(), (Pool::ClaimedSegment{2, 200, 299, 0, false}));
    // An empty range never counts as finished: it is handed out but has nothing to request.
    EXPECT_EQ(pool.claimNextOrSteal(), (Pool::ClaimedSegment{3, 300, 299, 0, false}));
    EXPECT_EQ(pool.nextRangeToRequest(3), std::nullopt);
    EXPECT_EQ(pool.nextRangeToRequest(1), (std::pair<std::int64_t, std::int64_t>{110, 199}));
    EXPECT_EQ(pool.nextRangeToRequest(7), std::nullopt);
    EXPECT_EQ(pool.segments()[1].status, SegmentStatus::active);
    EXPECT_EQ(pool.claimNextOrSteal(), std::nullopt);  // remainders far below the steal minimum

    Pool empty({}, 0, 64);
    EXPECT_EQ(empty.claimNextOrSteal(), std::nullopt);
}

TEST(SegmentPoolTest, ReleasedRangeIsClaimedAgainFromItsWrittenPosition) {
    Pool pool({poolRange(0, 0, 999)}, 1 << 20, 64);
    ASSERT_TRUE(pool.claimNextOrSteal());
    const auto first = pool.reserveWriteRange(0, 300);
    pool.commitWrittenBytes(0, first.allowedBytes);
    pool.reserveWriteRange(0, 200);  // the lane ends before writing these
    pool.updateSegmentStatus(0, SegmentStatus::failed);

    const auto again = pool.claimNextOrSteal();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->initialDownloadedBytes, 300);
    EXPECT_EQ(pool.nextRangeToRequest(0), (std::pair<std::int64_t, std::int64_t>{300, 999}));
    EXPECT_EQ(pool.reserveWriteRange(0, 10).offset, 300);
}

TEST(SegmentPoolTest, StealSplitsTheLargestActiveRemainderAtItsMiddle) {
    const std::int64_t mib = 1 << 20;
    Pool pool({poolRange(0, 0, mib - 1), poolRange(1, mib, 2 * mib - 1)}, mib, 64);
    ASSERT_TRUE(pool.claimNextOrSteal());
    ASSERT_TRUE(pool.claimNextOrSteal());

    // Equal remainders: the lower position is the victim.
    const auto stolen = pool.claimNextOrSteal();
    EXPECT_EQ(stolen, (Pool::ClaimedSegment{2, 524'288, mib - 1, 0, true}));
    const auto segments = pool.segments();
    EXPECT_EQ(segments[0].endByte, 524'287);
    EXPECT_EQ(segments[2], poolRange(2, 524'288, mib - 1, 0, SegmentStatus::active));
    // The other 1 MiB remainder is next; the halves are now below the 1 MiB minimum.
    EXPECT_EQ(pool.claimNextOrSteal()->startByte, mib + 524'288);
    EXPECT_EQ(pool.claimNextOrSteal(), std::nullopt);
}

// A lane whose pace since its claim ends its remainder within half a second keeps it: the server
// has likely sent those bytes already, so a split would have them sent twice.
TEST(SegmentPoolTest, LaneAboutToFinishAtItsPaceIsNotStolenFrom) {
    const std::int64_t mib = 1 << 20;
    struct Case {
        std::chrono::milliseconds watched;
        std::int64_t committed;  // by the lane since its claim
        bool splits;
    } cases[] = {
        {10ms, 6 * mib, true},    // too soon to judge its pace
        {100ms, 3 * mib, false},  // 30 MiB/s: the other 5 MiB take about 0.17 s
        {1000ms, 3 * mib, true},  // 3 MiB/s: about 1.7 s left
        {200ms, 0, true},         // nothing yet: no end in sight
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.watched.count());
        ManualClock clock;
        Pool pool({poolRange(0, 0, 8 * mib - 1)}, mib, 64, clock.source());
        ASSERT_TRUE(pool.claimNextOrSteal());
        if (c.committed > 0) {
            ASSERT_EQ(pool.reserveWriteRange(0, c.committed).allowedBytes, c.committed);
            pool.commitWrittenBytes(0, c.committed);
        }
        clock.now += c.watched;
        EXPECT_EQ(pool.claimNextOrSteal().has_value(), c.splits);
    }
}

TEST(SegmentPoolTest, StealThresholdsAndLimits) {
    struct Case {
        std::int64_t givenMinimum;
        int givenMaximum;
        std::int64_t remainder;
        bool splits;
    } cases[] = {
        {4'096, 64, 16'384, true},                                   // a minimum below 16 KiB acts as 16 KiB
        {4'096, 64, 16'383, false},   {100'000, 64, 100'000, true},  // exactly the minimum may be split
        {100'000, 64, 99'999, false}, {16'384, 1, 1 << 20, false},   // the list already holds the maximum
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remainder);
        Pool pool({poolRange(0, 0, c.remainder - 1)}, c.givenMinimum, c.givenMaximum);
        ASSERT_TRUE(pool.claimNextOrSteal());
        EXPECT_EQ(pool.claimNextOrSteal().has_value(), c.splits);
    }

    // A maximum of 100 acts as 64: one range split 63 times, then no more.
    Pool wide({poolRange(0, 0, (1 << 30) - 1)}, 16'384, 100);
    int steals = 0;
    while (wide.claimNextOrSteal()) ++steals;
    EXPECT_EQ(steals, 64);  // the first claim plus 63 splits
    EXPECT_EQ(wide.segments().size(), 64u);

    // A plan longer than the maximum keeps its length as the maximum and never splits.
    std::vector<SegmentState> seventy;
    for (int i = 0; i < 70; ++i) seventy.push_back(poolRange(i, i * 100'000, i * 100'000 + 99'999));
    Pool longPlan(seventy, 16'384, 64);
    for (int i = 0; i < 70; ++i) ASSERT_TRUE(longPlan.claimNextOrSteal());
    EXPECT_EQ(longPlan.claimNextOrSteal(), std::nullopt);
}

TEST(SegmentPoolTest, ReservationGrantsAtMostTheRemainder) {
    struct Case {
        std::int64_t requested;
        std::int64_t allowed;
        bool completed;
    } cases[] = {{65'536, 10'000, true}, {10'000, 10'000, true}, {9'999, 9'999, false}, {0, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        Pool pool({poolRange(0, 0, 19'999, 10'000)}, 16'384, 64);
        const auto grant = pool.reserveWriteRange(0, c.requested);
        EXPECT_EQ(grant.allowedBytes, c.allowed);
        EXPECT_EQ(grant.completedAfterWrite, c.completed);
        if (c.requested > 0) {
            EXPECT_EQ(grant.offset, 10'000);
        }
    }
    Pool pool({poolRange(0, 0, 9, 10)}, 16'384, 64);
    const auto full = pool.reserveWriteRange(0, 5);
    EXPECT_EQ(full.offset, 10);
    EXPECT_EQ(full.allowedBytes, 0);
    EXPECT_TRUE(full.completedAfterWrite);
    EXPECT_EQ(pool.reserveWriteRange(3, 5).allowedBytes, 0);  // invalid position
}

TEST(SegmentPoolTest, BytesCountOnlyOnceCommitted) {
    Pool pool({poolRange(0, 0, 99'999)}, 16'384, 64);
    ASSERT_TRUE(pool.claimNextOrSteal());
    const auto a = pool.reserveWriteRange(0, 4'000);
    const auto b = pool.reserveWriteRange(0, 1'000);
    EXPECT_EQ(b.offset, a.offset + 4'000);  // reserved bytes are never granted twice
    EXPECT_EQ(pool.totalDownloaded(), 0);
    EXPECT_EQ(pool.segments()[0].downloadedBytes, 0);
    EXPECT_EQ(pool.missingBytes(), 100'000);

    pool.commitWrittenBytes(0, 4'000);
    EXPECT_EQ(pool.totalDownloaded(), 4'000);
    EXPECT_EQ(pool.snapshot().segments[0].downloadedBytes, 4'000);

    // A commit can never count more than was reserved; a rollback never goes below zero.
    pool.commitWrittenBytes(0, 50'000);
    EXPECT_EQ(pool.totalDownloaded(), 5'000);
    pool.reserveWriteRange(0, 100);
    pool.rollbackReservedBytes(0, 1'000'000);
    EXPECT_EQ(pool.totalDownloaded(), 5'000);
    EXPECT_EQ(pool.nextRangeToRequest(0)->first, 5'000);
}

TEST(SegmentPoolTest, SplitNeverCutsBelowReservedBytes) {
    Pool pool({poolRange(0, 0, 16'383)}, 16'384, 64);
    ASSERT_TRUE(pool.claimNextOrSteal());
    // With 8,192 bytes reserved and unwritten, the remainder (8,192) is too small to split.
    pool.reserveWriteRange(0, 8'192);
    EXPECT_EQ(pool.claimNextOrSteal(), std::nullopt);
    pool.rollbackReservedBytes(0, 8'192);

    // The smallest splittable remainder leaves the victim 8,192 bytes; its grant to the new end
    // reports completion.
    const auto stolen = pool.claimNextOrSteal();
    ASSERT_TRUE(stolen);
    EXPECT_EQ(stolen->startByte, 8'192);
    const auto grant = pool.reserveWriteRange(0, 65'536);
    EXPECT_EQ(grant.allowedBytes, 8'192);
    EXPECT_TRUE(grant.completedAfterWrite);
}

TEST(SegmentPoolTest, ThrottlesAndSmoothedSpeed) {
    ManualClock clock;
    Pool pool({poolRange(0, 0, 9'999'999)}, 16'384, 64, clock.source());
    ASSERT_TRUE(pool.claimNextOrSteal());
    auto write = [&](std::int64_t bytes) {
        pool.reserveWriteRange(0, bytes);
        return pool.commitWrittenBytes(0, bytes);
    };

    auto first = write(1'000);
    EXPECT_TRUE(first.shouldEmit && first.shouldPersistMeta);
    clock.now += 50ms;
    auto soon = write(1'000);
    EXPECT_FALSE(soon.shouldEmit || soon.shouldPersistMeta);
    clock.now += 70ms;
    EXPECT_TRUE(write(0).shouldEmit);
    clock.now += 1'380ms;
    auto later = write(0);
    EXPECT_TRUE(later.shouldPersistMeta);

    // 2,000 bytes over 1.5 s; then 3,000 bytes in 0.5 s blend in at 35 %.
    EXPECT_NEAR(pool.snapshot().speed, 2'000 / 1.5, 1e-6);
    clock.now += 500ms;
    write(3'000);
    EXPECT_NEAR(pool.snapshot().speed, 6'000 * 0.35 + (2'000 / 1.5) * 0.65, 1e-6);
    clock.now += 100ms;
    write(100'000);  // under a quarter second: no new sample
    EXPECT_NEAR(pool.snapshot().speed, 6'000 * 0.35 + (2'000 / 1.5) * 0.65, 1e-6);
}

TEST(SegmentPoolTest, ResumeMapSaveIsDueOnceItsIntervalHasPassed) {
    // Each save syncs the part file: a run of a few seconds must not pay for one every moment.
    struct Case {
        std::optional<std::chrono::milliseconds> given;  // none: the pool's own
        std::chrono::milliseconds interval;
    };
    for (const Case& c : {Case{std::nullopt, 1'500ms}, Case{100ms, 100ms}}) {
        SCOPED_TRACE(c.interval.count());
        ManualClock clock;
        auto made =
            c.given
                ? std::make_unique<Pool>(std::vector{poolRange(0, 0, 9'999'999)}, 16'384, 64, clock.source(), *c.given)
                : std::make_unique<Pool>(std::vector{poolRange(0, 0, 9'999'999)}, 16'384, 64, clock.source());
        Pool& pool = *made;
        ASSERT_TRUE(pool.claimNextOrSteal());
        auto write = [&](std::int64_t bytes) {
            pool.reserveWriteRange(0, bytes);
            return pool.commitWrittenBytes(0, bytes);
        };
        EXPECT_TRUE(write(1'000).shouldPersistMeta);
        clock.now += c.interval - 1ms;
        EXPECT_FALSE(write(1'000).shouldPersistMeta);
        clock.now += 1ms;
        EXPECT_TRUE(write(1'000).shouldPersistMeta);
        clock.now += c.interval;
        EXPECT_TRUE(pool.recordBytes(0, 10).shouldPersistMeta);
    }
}

TEST(SegmentPoolTest, SingleStreamRecordsAndResets) {
    ManualClock clock;
    Pool pool({poolRange(0, 0, 999)}, 16'384, 64, clock.source());
    const auto record = pool.recordBytes(0, 400);
    EXPECT_EQ(record.downloaded, 400);
    EXPECT_EQ(record.segments[0].downloadedBytes, 400);
    EXPECT_TRUE(record.shouldEmit && record.shouldPersistMeta);
    clock.now += 1s;
    pool.recordBytes(0, 100);
    EXPECT_GT(pool.snapshot().speed, 0);

    pool.resetSingleStream();
    const auto after = pool.snapshot();
    EXPECT_EQ(after.downloaded, 0);
    EXPECT_EQ(after.speed, 0);
    EXPECT_EQ(after.segments[0].downloadedBytes, 0);
    EXPECT_EQ(after.segments[0].status, SegmentStatus::active);
}

// Claims in file order cut pieces off the start of the first range not yet taken; the rest
// stays for a later claim, and finished neighbours are joined to make room for it.
TEST(SegmentPoolTest, InFileOrderClaimsCutPiecesFromTheStart) {
    Pool pool(SegmentPlan::planSegments(1'000, 4), 16'384, 64);
    pool.claimInFileOrder(100);
    EXPECT_EQ(pool.claimNextOrSteal(), (Pool::ClaimedSegment{0, 0, 99, 0, false}));
    EXPECT_EQ(pool.segments()[4], poolRange(4, 100, 249));
    EXPECT_EQ(pool.claimNextOrSteal(), (Pool::ClaimedSegment{4, 100, 199, 0, false}));
    // A rest of half a piece is cut off; a shorter one stays with the piece.
    EXPECT_EQ(pool.claimNextOrSteal(), (Pool::ClaimedSegment{5, 200, 249, 0, false}));
    EXPECT_EQ(pool.claimNextOrSteal(), (Pool::ClaimedSegment{1, 250, 349, 0, false}));
    EXPECT_EQ(pool.segments().size(), 7u);

    auto finish = [&pool](int index, std::int64_t bytes) {
        pool.commitWrittenBytes(index, pool.reserveWriteRange(index, bytes).allowedBytes);
        pool.markCompleted(index);
    };
    EXPECT_EQ(pool.writtenPrefix(), (Pool::WrittenPrefix{0, 0}));
    finish(4, 100);
    EXPECT_EQ(pool.writtenPrefix(), (Pool::WrittenPrefix{0, 0})) << "bytes 0 to 99 are not written yet";
    finish(0, 100);
    EXPECT_EQ(pool.writtenPrefix(), (Pool::WrittenPrefix{200, 0}));
    pool.commitWrittenBytes(5, pool.reserveWriteRange(5, 30).allowedBytes);
    EXPECT_EQ(pool.writtenPrefix(), (Pool::WrittenPrefix{230, 0}));

    // The next rest goes where two finished neighbours were joined.
    EXPECT_EQ(pool.claimNextOrSteal(), (Pool::ClaimedSegment{6, 350, 449, 0, false}));
    const auto segments = pool.segments();
    EXPECT_EQ(segments[0], poolRange(0, 0, 199, 200, SegmentStatus::completed));
    EXPECT_EQ(segments[4], poolRange(4, 450, 499));
    EXPECT_EQ(segments.size(), 7u);
    EXPECT_TRUE(SegmentPlan::coversFileExactlyOnce(segments, 1'000));
    EXPECT_EQ(pool.writtenPrefix(), (Pool::WrittenPrefix{230, 0}));

    // A range with bytes written (a resumed one) is cut a piece past them.
    Pool resumed({poolRange(0, 0, 999, 300, SegmentStatus::paused)}, 16'384, 64);
    resumed.claimInFileOrder(100);
    EXPECT_EQ(resumed.claimNextOrSteal(), (Pool::ClaimedSegment{0, 0, 399, 300, false}));
    EXPECT_EQ(resumed.segments()[1], poolRange(1, 400, 999));
    // At its limit, with nothing to join, the list takes no rest: the range is claimed whole.
    Pool full(SegmentPlan::planSegments(1'000, 2), 16'384, 2);
    full.claimInFileOrder(100);
    EXPECT_EQ(full.claimNextOrSteal(), (Pool::ClaimedSegment{0, 0, 499, 0, false}));
}

TEST(SegmentPoolTest, WrittenPrefixAndStartOvers) {
    // Counted in file order, whatever the positions; an unknown size counts past the range.
    Pool pool({poolRange(0, 0, 0)}, 16'384, 64);
    pool.recordBytes(0, 5'000);
    EXPECT_EQ(pool.writtenPrefix(), (Pool::WrittenPrefix{5'000, 0}));
    pool.resetSingleStream();
    EXPECT_EQ(pool.writtenPrefix(), (Pool::WrittenPrefix{0, 1}));

    EXPECT_EQ(SegmentPlan::writtenPrefix({poolRange(0, 500, 999, 500), poolRange(1, 0, 499, 500)}), 1'000);
    EXPECT_EQ(SegmentPlan::writtenPrefix({poolRange(0, 500, 999, 500), poolRange(1, 0, 499, 499)}), 499);
    EXPECT_EQ(SegmentPlan::writtenPrefix({poolRange(0, 1, 999, 999)}), 0);
    EXPECT_EQ(SegmentPlan::writtenPrefix({}), 0);
}

// Many lanes claim, steal, reserve, write and commit at once; some fail mid-range and hand it
// back. Every byte must be written exactly once and counted exactly once, whether claims follow
// the plan or cut pieces in file order.
class ConcurrentLanesTest : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(ConcurrentLanesTest, WriteEveryByteExactlyOnce) {
    const std::int64_t fileSize = 6 * 1024 * 1024 + 12'345;
    Pool pool(SegmentPlan::planSegments(fileSize, 4), 16'384, 64);
    pool.claimInFileOrder(GetParam());
    std::unique_ptr<std::atomic<std::uint8_t>[]> writes(new std::atomic<std::uint8_t>[fileSize]);
    for (std::int64_t i = 0; i < fileSize; ++i) writes[i].store(0, std::memory_order_relaxed);
    std::atomic<int> steals{0};
    std::atomic<int> failures{0};
    constexpr unsigned laneCount = 16;
    std::latch allClaimed(laneCount);

    auto lane = [&](unsigned seed) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<std::int64_t> chunk(1, 40'000);
        std::uniform_int_distribution<int> percent(0, 999);
        auto claim = pool.claimNextOrSteal();
        // Every lane holds a claim before any lane writes, however the threads are scheduled: the
        // lanes past the four planned segments can only have stolen theirs.
        allClaimed.arrive_and_wait();
        for (; claim; claim = pool.claimNextOrSteal()) {
            if (claim->wasStolen) ++steals;
            for (;;) {
                const auto grant = pool.reserveWriteRange(claim->index, chunk(random));
                if (grant.allowedBytes == 0) {
                    pool.markCompleted(claim->index);
                    break;
                }
                if (percent(random) == 0) {  // the write fails: hand the range back
                    pool.rollbackReservedBytes(claim->index, grant.allowedBytes);
                    pool.updateSegmentStatus(claim->index, SegmentStatus::failed);
                    ++failures;
                    break;
                }
                for (std::int64_t b = grant.offset; b < grant.offset + grant.allowedBytes; ++b) {
                    writes[b].fetch_add(1, std::memory_order_relaxed);
                }
                pool.commitWrittenBytes(claim->index, grant.allowedBytes);
                if (grant.completedAfterWrite) {
                    pool.markCompleted(claim->index);
                    break;
                }
            }
        }
    };
    std::vector<std::thread> lanes;
    for (unsigned i = 0; i < laneCount; ++i) lanes.emplace_back(lane, 1'000 + i);
    for (auto& t : lanes) t.join();

    std::int64_t wrongBytes = 0;
    for (std::int64_t i = 0; i < fileSize; ++i) wrongBytes += writes[i].load() != 1 ? 1 : 0;
    EXPECT_EQ(wrongBytes, 0);
    if (GetParam() == 0) {
        EXPECT_GT(steals.load(), 0);
    }
    EXPECT_EQ(pool.totalDownloaded(), fileSize);
    EXPECT_EQ(pool.missingBytes(), 0);
    EXPECT_EQ(pool.writtenPrefix().bytes, fileSize);
    const auto segments = pool.segments();
    EXPECT_TRUE(SegmentPlan::coversFileExactlyOnce(segments, fileSize));
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].index, static_cast<std::int64_t>(i));
        EXPECT_TRUE(pool.isSegmentFinished(static_cast<int>(i)));
    }
}

INSTANTIATE_TEST_SUITE_P(Claims, ConcurrentLanesTest, ::testing::Values(0, 65'536), [](const auto& p) {
    return p.param == 0 ? std::string("asPlanned") : std::string("inFileOrder");
});

TEST(ProgressSnapshotTest, TimeEstimate) {
    struct Case {
        std::int64_t total, downloaded;
        double speed;
        std::optional<double> eta;
    } cases[] = {
        {1'000, 0, 100, std::nullopt},  // exactly 100 B/s is too slow to estimate
        {1'000, 0, 100.5, 1'000 / 100.5},
        {0, 0, 1e6, std::nullopt},  // no length from the server
        {1'000, 2'000, 500, 0.0},   // more counted than expected: 0, never negative
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DownloadProgressSnapshot::estimatedSeconds(c.total, c.downloaded, c.speed), c.eta) << c.speed;
    }
    DownloadProgressSnapshot absent;
    DownloadProgressSnapshot zero = absent;
    zero.etaSeconds = 0.0;
    EXPECT_NE(absent, zero);
}

}  // namespace
}  // namespace fetchwell
