#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/http/BandwidthLimiter.h"
#include "core/model/DownloadError.h"

namespace fetchwell {
namespace {

using Clock = BandwidthLimiter::Clock;
using namespace std::chrono_literals;

// A clock that moves only when a waiting call sleeps: every sleep passes at once and moves the
// clock by its length. `onSleep` runs first; `blockSleeps` makes sleeps wait for their stop.
struct FakeTime {
    std::atomic<std::int64_t> nanos{1'000'000'000'000};
    std::atomic<int> sleeps{0};
    std::atomic<bool> blockSleeps{false};
    std::atomic<bool> blocked{false};
    std::function<void()> onSleep;

    Clock::time_point now() const { return Clock::time_point(std::chrono::nanoseconds(nanos.load())); }
    void advance(Clock::duration d) { nanos += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }
    double secondsSince(Clock::time_point start) const { return std::chrono::duration<double>(now() - start).count(); }

    std::unique_ptr<BandwidthLimiter> limiter(std::optional<std::int64_t> cap) {
        return std::make_unique<BandwidthLimiter>(
            cap, [this] { return now(); },
            [this](Clock::duration d, const std::stop_token& stop) {
                ++sleeps;
                if (onSleep) onSleep();
                if (blockSleeps) {
                    std::mutex mutex;
                    std::condition_variable_any wake;
                    std::unique_lock lock(mutex);
                    blocked = true;
                    wake.wait(lock, stop, [] { return false; });
                    return false;
                }
                if (stop.stop_requested()) return false;
                advance(d);
                return true;
            });
    }
    // Seconds on this clock that consume(bytes) took.
    double consume(BandwidthLimiter& limiter, std::int64_t bytes) {
        const auto start = now();
        limiter.consume(bytes);
        return secondsSince(start);
    }
};

std::stop_token stopped() {
    static std::stop_source source;
    source.request_stop();
    return source.get_token();
}

TEST(BandwidthLimiterTest, UnlimitedAndEmptyChargesNeverWait) {
    FakeTime time;
    for (std::optional<std::int64_t> cap :
         {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0}, std::optional<std::int64_t>{-5}}) {
        auto created = time.limiter(cap);
        EXPECT_NO_THROW(created->consume(1'000'000'000, stopped()));
        auto changed = time.limiter(1'000);
        changed->setLimit(cap);
        EXPECT_EQ(changed->limit(), std::nullopt);
        EXPECT_NO_THROW(changed->consume(1'000'000'000, stopped()));
    }
    auto capped = time.limiter(1);
    EXPECT_NO_THROW(capped->consume(0, stopped()));
    EXPECT_NO_THROW(capped->consume(-3, stopped()));
    EXPECT_THROW(capped->consume(1, stopped()), DownloadError);
    EXPECT_EQ(time.sleeps, 0);
}

// Made with a cap, the bucket holds a quarter of a second's worth; made unlimited and capped
// later, nothing (a new cap adds no tokens).
TEST(BandwidthLimiterTest, ACappedLimiterStartsWithAQuarterSecondsWorth) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> created;
        std::optional<std::int64_t> setTo;  // then setLimit, when given
        std::int64_t atOnce;                // passes without a sleep; one byte more sleeps
    };
    const Case cases[] = {
        {"4,000,000 B/s", 4'000'000, std::nullopt, 1'000'000},
        {"1,000 B/s", 1'000, std::nullopt, 250},
        {"made unlimited, capped later", std::nullopt, 4'000'000, 0},
        {"lowered at once", 4'000'000, 400'000, 400'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTime time;
        auto limiter = time.limiter(c.created);
        if (c.setTo) limiter->setLimit(c.setTo);
        if (c.atOnce > 0) {
            EXPECT_EQ(time.consume(*limiter, c.atOnce), 0.0);
        }
        EXPECT_EQ(time.sleeps, 0);
        limiter->consume(1);
        EXPECT_EQ(time.sleeps, 1) << "one byte beyond the stored tokens passed without a wait";
    }
}

TEST(BandwidthLimiterTest, OverAnyStretchNoMoreThanTheStoredTokensAndTheCapPass) {
    // However long the limiter waited before its first bytes, a transfer's first seconds pass the
    // tokens stored by then (a quarter second's worth to begin with, at most one second's) and the
    // cap on top, no more.
    constexpr std::int64_t cap = 1'000'000;
    constexpr std::int64_t chunk = 16'384;
    struct Case {
        std::chrono::milliseconds idleBefore;
        std::int64_t stored;
    };
    for (const Case& c : {Case{0ms, cap / 4}, Case{500ms, cap * 3 / 4}, Case{30'000ms, cap}}) {
        SCOPED_TRACE(c.idleBefore.count());
        FakeTime time;
        auto limiter = time.limiter(cap);
        time.advance(c.idleBefore);
        const auto start = time.now();
        std::int64_t inFirstSecond = 0;
        std::int64_t inFiveSeconds = 0;
        while (time.now() - start <= 5s) {
            limiter->consume(chunk);
            if (time.now() - start <= 1s) inFirstSecond += chunk;
            if (time.now() - start <= 5s) inFiveSeconds += chunk;
        }
        EXPECT_LE(inFirstSecond, c.stored + cap + chunk);
        EXPECT_GE(inFirstSecond, c.stored + cap - 2 * chunk);
        EXPECT_LE(inFiveSeconds, c.stored + 5 * cap + chunk);
        EXPECT_GE(inFiveSeconds, c.stored + 5 * cap - 2 * chunk);
    }
}

TEST(BandwidthLimiterTest, APauseIsCreditedUpToOneSecondsWorth) {
    FakeTime time;
    auto limiter = time.limiter(400'000);
    EXPECT_EQ(time.consume(*limiter, 100'000), 0.0);  // the quarter second it started with
    time.advance(800ms);
    EXPECT_EQ(time.consume(*limiter, 320'000), 0.0);
    EXPECT_NEAR(time.consume(*limiter, 100'000), 0.25, 0.02);

    time.advance(30s);  // a long pause fills the bucket, and no further
    EXPECT_EQ(time.consume(*limiter, 400'000), 0.0);
    EXPECT_NEAR(time.consume(*limiter, 100'000), 0.25, 0.02);
}

TEST(BandwidthLimiterTest, ChargeAboveOneSecondIsPacedInPieces) {
    FakeTime time;
    auto limiter = time.limiter(1'000'000);
    EXPECT_NEAR(time.consume(*limiter, 1'500'000), 1.25, 0.02);  // a quarter second's worth was there
    EXPECT_NEAR(time.consume(*limiter, 250'000), 0.25, 0.02);
}

TEST(BandwidthLimiterTest, StopWakesAWaitingCallAndTakesNothing) {
    FakeTime time;
    auto limiter = time.limiter(1'000);
    limiter->consume(1);
    time.advance(1s);  // a full bucket at the next call: 1,000
    time.blockSleeps = true;
    std::stop_source source;
    auto waiting = std::async(std::launch::async, [&] {
        try {
            limiter->consume(1'500, source.get_token());  // the first piece passes, the second waits
        } catch (const DownloadError& error) {
            return error.kind() == DownloadError::Kind::cancelled;
        }
        return false;
    });
    while (!time.blocked) std::this_thread::yield();
    source.request_stop();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "the stop did not wake the call";
    EXPECT_TRUE(waiting.get());
    // The piece already taken went back into the bucket.
    time.blockSleeps = false;
    const int sleepsBefore = time.sleeps;
    EXPECT_EQ(time.consume(*limiter, 1'000), 0.0);
    EXPECT_EQ(time.sleeps, sleepsBefore);
}

TEST(BandwidthLimiterTest, SetLimitTrimsTokensAndRestartsTheRefill) {
    FakeTime time;
    auto lowered = time.limiter(4'000'000);
    lowered->consume(1);
    time.advance(1s);
    lowered->consume(1);  // 4,000,000 stored
    lowered->setLimit(400'000);
    EXPECT_EQ(lowered->limit(), 400'000);
    EXPECT_EQ(time.consume(*lowered, 400'000), 0.0);
    EXPECT_NEAR(time.consume(*lowered, 200'000), 0.5, 0.02);

    auto raised = time.limiter(100'000);
    raised->consume(25'000);  // what it started with
    time.advance(300ms);
    raised->consume(1);           // 30,000 credited at the old cap, 29,999 left
    raised->setLimit(1'000'000);  // the time before the change is not credited at the new cap
    EXPECT_EQ(time.consume(*raised, 29'999), 0.0);
    EXPECT_NEAR(time.consume(*raised, 400'000), 0.4, 0.02);
}

TEST(BandwidthLimiterTest, WaitingCallKeepsTheCapItBeganWith) {
    FakeTime time;
    auto limiter = time.limiter(100'000);
    limiter->consume(25'000);  // what it started with
    bool changed = false;
    time.onSleep = [&] {
        if (!changed) limiter->setLimit(100'000'000);
        changed = true;
    };
    // Two sleeps at the old cap; the new one would have let the bytes through after the first.
    EXPECT_NEAR(time.consume(*limiter, 100'000), 1.0, 0.02);
    EXPECT_TRUE(changed);
}

TEST(BandwidthLimiterTest, SharedLimiterHoldsTheCapAcrossThreads) {
    constexpr std::int64_t cap = 400'000;
    constexpr std::int64_t chunk = 16'384;
    FakeTime time;
    time.onSleep = [] { std::this_thread::yield(); };
    auto limiter = time.limiter(cap);
    const auto start = time.now();
    std::atomic<std::int64_t> passed{0};
    {
        std::vector<std::jthread> lanes;
        for (int i = 0; i < 6; ++i) {
            lanes.emplace_back([&] {
                while (time.now() - start < 3s) {
                    limiter->consume(chunk);
                    passed += chunk;
                }
            });
        }
    }
    // Sleeping lanes each move the clock, so it runs ahead of the tokens: only the cap is certain,
    // on top of the quarter second's worth it started with.
    EXPECT_LE(passed.load(), static_cast<std::int64_t>(cap * time.secondsSince(start)) + cap / 4 + 6 * chunk);
    EXPECT_GE(passed.load(), cap);
}

}  // namespace
}  // namespace fetchwell
