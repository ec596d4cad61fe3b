#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/http/BandwidthLimiter.h"
#include "core/model/DownloadError.h"

namespace fetchwell {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double secondsToConsume(BandwidthLimiter& limiter, std::int64_t bytes, std::stop_token stop = {}) {
    const auto start = Clock::now();
    limiter.consume(bytes, stop);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::stop_token stopped() {
    static std::stop_source source;
    source.request_stop();
    return source.get_token();
}

TEST(BandwidthLimiterTest, UnlimitedAndEmptyChargesNeverWait) {
    for (std::optional<std::int64_t> cap : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0},
                                            std::optional<std::int64_t>{-5}}) {
        BandwidthLimiter created(cap);
        EXPECT_LT(secondsToConsume(created, 1'000'000'000, stopped()), 0.05);
        BandwidthLimiter changed(1'000);
        changed.setLimit(cap);
        EXPECT_EQ(changed.limit(), std::nullopt);
        EXPECT_LT(secondsToConsume(changed, 1'000'000'000, stopped()), 0.05);
    }
    BandwidthLimiter capped(1);
    EXPECT_NO_THROW(capped.consume(0, stopped()));
    EXPECT_NO_THROW(capped.consume(-3, stopped()));
    EXPECT_THROW(capped.consume(1, stopped()), DownloadError);
}

TEST(BandwidthLimiterTest, StartsWithAQuarterSecondAndPacesAtTheCap) {
    BandwidthLimiter limiter(4'000'000);
    EXPECT_LT(secondsToConsume(limiter, 1'000'000), 0.05);
    // Empty bucket: 2,000,000 bytes need half a second.
    const double waited = secondsToConsume(limiter, 2'000'000);
    EXPECT_GE(waited, 0.45);
    EXPECT_LT(waited, 1.0);
}

TEST(BandwidthLimiterTest, IdleTimeStoresAtMostOneSecond) {
    BandwidthLimiter limiter(400'000);
    limiter.consume(100'000);
    std::this_thread::sleep_for(1'300ms);
    EXPECT_LT(secondsToConsume(limiter, 400'000), 0.05);
    EXPECT_GE(secondsToConsume(limiter, 100'000), 0.2);
}

TEST(BandwidthLimiterTest, ChargeAboveOneSecondIsPacedInPieces) {
    BandwidthLimiter limiter(1'000'000);
    std::stop_source guard;
    auto done = std::async(std::launch::async, [&] { return secondsToConsume(limiter, 1'500'000, guard.get_token()); });
    // 250,000 stored at start: 1,250,000 still owed at the cap.
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready) << "an oversized charge waited for ever";
    const double waited = done.get();
    EXPECT_GE(waited, 1.15);
    EXPECT_LT(waited, 2.5);
}

TEST(BandwidthLimiterTest, StopWakesAWaitingCallAndTakesNothing) {
    BandwidthLimiter limiter(1'000);  // 250 stored
    std::stop_source source;
    auto waiting = std::async(std::launch::async, [&] {
        const auto start = Clock::now();
        try {
            limiter.consume(1'500, source.get_token());  // the first piece of 1,000 takes 0.75 s
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.kind(), DownloadError::Kind::cancelled);
            return std::chrono::duration<double>(Clock::now() - start).count();
        }
        return -1.0;
    });
    std::this_thread::sleep_for(900ms);  // inside the wait for the second piece
    const auto stopAt = Clock::now();
    source.request_stop();
    const double total = waiting.get();
    ASSERT_GT(total, 0) << "the call was not cancelled";
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - stopAt).count(), 0.2);
    // The piece already taken went back into the bucket.
    EXPECT_LT(secondsToConsume(limiter, 1'000), 0.1);
}

TEST(BandwidthLimiterTest, SetLimitTrimsTokensAndRestartsTheRefill) {
    BandwidthLimiter lowered(4'000'000);  // 1,000,000 stored
    lowered.setLimit(400'000);
    EXPECT_EQ(lowered.limit(), 400'000);
    EXPECT_LT(secondsToConsume(lowered, 400'000), 0.05);
    EXPECT_GE(secondsToConsume(lowered, 200'000), 0.45);

    BandwidthLimiter raised(100'000);  // 25,000 stored
    std::this_thread::sleep_for(300ms);
    raised.setLimit(1'000'000);  // the idle time before the change is not credited
    EXPECT_LT(secondsToConsume(raised, 25'000), 0.05);
    EXPECT_GE(secondsToConsume(raised, 400'000), 0.35);
}

TEST(BandwidthLimiterTest, WaitingCallKeepsTheCapItBeganWith) {
    BandwidthLimiter limiter(100'000);
    limiter.consume(25'000);
    auto waiting = std::async(std::launch::async, [&] { return secondsToConsume(limiter, 50'000); });
    std::this_thread::sleep_for(50ms);
    limiter.setLimit(100'000'000);
    EXPECT_GE(waiting.get(), 0.4);
}

TEST(BandwidthLimiterTest, SharedLimiterHoldsTheCapAcrossThreads) {
    constexpr std::int64_t cap = 400'000;
    BandwidthLimiter limiter(cap);
    std::atomic<std::int64_t> passed{0};
    std::atomic<bool> running{true};
    std::vector<std::jthread> lanes;
    const auto start = Clock::now();
    for (int i = 0; i < 6; ++i) {
        lanes.emplace_back([&](std::stop_token stop) {
            while (running) {
                try {
                    limiter.consume(16'384, stop);
                } catch (const DownloadError&) {
                    return;
                }
                passed += 16'384;
            }
        });
    }
    std::this_thread::sleep_for(1'500ms);
    running = false;
    for (auto& lane : lanes) lane.request_stop();
    lanes.clear();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // At most the quarter second stored at start plus the cap over the time, give or take a chunk.
    EXPECT_LE(passed.load(), static_cast<std::int64_t>(cap * elapsed) + cap / 4 + 6 * 16'384);
    EXPECT_GE(passed.load(), static_cast<std::int64_t>(cap * 1.0));
}

}  // namespace
}  // namespace fetchwell
