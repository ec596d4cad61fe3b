/*
 * Tests how a media file name is judged a placeholder or built from a title, and how engine
 * callbacks pass reports to a sink through EngineReportDispatcher. Three of the four dispatcher
 * tests share one sequence: hold the RecordingSink shut, send one log, wait until that delivery
 * blocks, then send more reports so that they have to queue. Releasing the sink and calling
 * waitUntilIdle drains the queue before the recorded deliveries are compared. The fourth calls the
 * callbacks after their dispatcher is destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/coordinator/EngineReportDispatcher.h"
#include "core/coordinator/PlaceholderMediaName.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

TEST(PlaceholderMediaName, Decisions) {
    struct Case {
        std::string name;
        bool placeholder;
    };
    // Near misses are paired on purpose: the 12 characters of ab_cd-EF1234 count as a placeholder,
    // while three-letter abc and a 27-character string with an underscore do not. VIDEO.mp4
    // matches despite its case and extension, but 12345.mp4 does not.
    const std::vector<Case> cases{
        {"watch", true},
        {"  reels ", true},
        {"VIDEO.mp4", true},
        {"status.html", true},
        {"", true},
        {" \n", true},
        {"1234567890123", true},
        {"dQw4w9WgXcQ", true},
        {"ab_cd-EF1234", true},
        {"\u0661\u0662\u0663", true},        // Arabic-Indic digits
        {"\u00e9t\u00e9_vid\u00e9o", true},  // letters of any script
        {"my song", false},
        {"abc", false},
        {"abcdefghijklmnopqrstuvwxy_z", false},
        {"A Song Title.mp3", false},
        {"watch?v=abc", false},
        {"12345.mp4", false},
    };
    for (const auto& c : cases) {
        // The quotes in the message keep the empty and blank names visible when a row fails.
        EXPECT_EQ(isPlaceholderMediaFileName(c.name), c.placeholder) << '"' << c.name << '"';
    }
}

TEST(PlaceholderMediaName, TitleNameTakesTheExtensionOfTheChosenQuality) {
    const std::vector<std::pair<MediaQualityPreset, std::string>> cases{
        {MediaQualityPreset::best, "Song.mp4"},       {MediaQualityPreset::p720, "Song.mp4"},
        {MediaQualityPreset::audioM4A, "Song.m4a"},   {MediaQualityPreset::audioMP3, "Song.mp3"},
        {MediaQualityPreset::audioFLAC, "Song.flac"}, {MediaQualityPreset::audioWAV, "Song.wav"},
        {MediaQualityPreset::audioOPUS, "Song.opus"},
    };
    for (const auto& [quality, expected] : cases) {
        MediaDownloadOptions options;
        options.quality = quality;
        EXPECT_EQ(mediaFileNameForTitle("Song", options), expected);
    }
    EXPECT_EQ(mediaFileNameForTitle("Song", std::nullopt), "Song.mp4");
    // Only the absence of a slash is checked, so what replaces it is left open.
    EXPECT_EQ(mediaFileNameForTitle("a/b: c", std::nullopt).find('/'), std::string::npos);

    MediaDownloadOptions custom;
    EXPECT_FALSE(hasUsableCustomOutputTitle(custom));
    // A title of nothing but white space counts the same as one never set.
    custom.customOutputTitle = " \n";
    EXPECT_FALSE(hasUsableCustomOutputTitle(custom));
    custom.customOutputTitle = "Mine";
    EXPECT_TRUE(hasUsableCustomOutputTitle(custom));
    EXPECT_FALSE(hasUsableCustomOutputTitle(std::nullopt));
}

// A receiver that can be held shut, as a busy coordinator would be.
class RecordingSink : public EngineReportSink {
public:
    // One record for all three report kinds: 'L' log, 'P' progress, 'M' media progress. The text
    // holds the line, the file name or the title; bytes stay 0 for a log.
    struct Delivery {
        char kind;
        zanth::ZanthUUID taskID;
        std::uint64_t generation;
        std::string text;
        std::int64_t bytes;
    };

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        cv_.notify_all();
    }
    // Waits until a delivery is blocked in the sink.
    void waitUntilBlocked() {
        // Call hold() before the delivery: record() copies held_ into blocked_, so with an open
        // sink this would wait forever.
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return blocked_; });
    }
    // Returns a copy made under the lock, so a test can read it while another thread still
    // records.
    std::vector<Delivery> deliveries() {
        std::lock_guard lock(mutex_);
        return deliveries_;
    }

    void deliverLog(const zanth::ZanthUUID& id, std::uint64_t generation, const std::string& line) override {
        record({'L', id, generation, line, 0});
    }
    void deliverProgress(const zanth::ZanthUUID& id, std::uint64_t generation,
                         const DownloadProgressSnapshot& snapshot) override {
        // The flag travels as a "+saved" suffix, so one text comparison covers both fields.
        record({'P', id, generation, snapshot.fileName + (snapshot.resumeMapSaved ? "+saved" : ""),
                snapshot.downloadedBytes});
    }
    void deliverMediaProgress(const zanth::ZanthUUID& id, std::uint64_t generation,
                              const MediaProgressUpdate& update) override {
        record({'M', id, generation, update.resolvedTitle.value_or(""), update.downloadedBytes});
    }

private:
    // Stalls the delivering thread while the sink is held. The wait gives up the mutex, so
    // release() and deliveries() still get in.
    void record(Delivery delivery) {
        std::unique_lock lock(mutex_);
        blocked_ = held_;
        // Wakes waitUntilBlocked(), which shares this condition variable with the held deliveries.
        cv_.notify_all();
        cv_.wait(lock, [&] { return !held_; });
        blocked_ = false;
        // Appended only after the release, so a blocked delivery is not yet in the list.
        deliveries_.push_back(std::move(delivery));
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
    bool blocked_ = false;
    std::vector<Delivery> deliveries_;
};

DownloadProgressSnapshot snapshot(std::int64_t bytes) {
    DownloadProgressSnapshot s;
    s.downloadedBytes = bytes;
    return s;
}

MediaProgressUpdate mediaBytes(std::int64_t bytes) {
    MediaProgressUpdate u;
    u.downloadedBytes = bytes;
    return u;
}

TEST(EngineReportDispatcher, CallbacksReturnAtOnceAndReportsArriveLaterInOrder) {
    RecordingSink sink;
    // Declared after the sink, so it is destroyed first and its reference never dangles.
    EngineReportDispatcher dispatcher(sink);
    auto task = zanth::ZanthUUID::random();
    auto callbacks = dispatcher.callbacksFor(task, 7);

    sink.hold();
    callbacks.onLog("first");
    sink.waitUntilBlocked();  // the receiver is busy with the first report
    // None of these wait for it: the receiver stays held until they have all returned.
    auto calls = std::async(std::launch::async, [&callbacks] {
        callbacks.onLog("second");
        callbacks.onMediaProgress(MediaProgressUpdate::title("Clip"));
        callbacks.onLog("third");
    });
    // A fatal assertion would return here with the sink still held, and blocked calls would then
    // never finish.
    EXPECT_TRUE(test::waitUntil([&] { return calls.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(sink.deliveries().empty());

    sink.release();
    dispatcher.waitUntilIdle();
    auto got = sink.deliveries();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].text, "first");
    EXPECT_EQ(got[1].text, "second");
    EXPECT_EQ(got[2].kind, 'M');
    EXPECT_EQ(got[2].text, "Clip");
    EXPECT_EQ(got[3].text, "third");
    for (const auto& d : got) {
        EXPECT_EQ(d.taskID, task);
        EXPECT_EQ(d.generation, 7u);
    }
}

TEST(EngineReportDispatcher, PendingProgressIsReplacedByTheNewestButTitlesAndRunsStaySeparate) {
    RecordingSink sink;
    EngineReportDispatcher dispatcher(sink);
    auto task = zanth::ZanthUUID::random();
    auto oldRun = dispatcher.callbacksFor(task, 1);
    auto newRun = dispatcher.callbacksFor(task, 2);

    sink.hold();
    oldRun.onLog("busy");
    sink.waitUntilBlocked();
    std::vector<std::thread> engines;
    for (int lane = 0; lane < 4; ++lane) {
        engines.emplace_back([&, lane] {
            // Lanes send 1 to 250, 1001 to 1250 and so on up to 3250: 1000 snapshots from four
            // threads for one run.
            for (int i = 1; i <= 250; ++i) newRun.onProgress(snapshot(lane * 1000 + i));
        });
    }
    for (auto& t : engines) t.join();
    oldRun.onProgress(snapshot(5));
    newRun.onMediaProgress(mediaBytes(10));
    newRun.onMediaProgress(mediaBytes(20));
    newRun.onMediaProgress(MediaProgressUpdate::title("Title"));
    newRun.onMediaProgress(mediaBytes(30));
    newRun.onMediaProgress(mediaBytes(40));
    newRun.onProgress(snapshot(99999));

    sink.release();
    dispatcher.waitUntilIdle();
    auto got = sink.deliveries();
    std::vector<std::string> shape;
    for (const auto& d : got) {
        shape.push_back(std::string(1, d.kind) + std::to_string(d.generation) + ":" + std::to_string(d.bytes) + d.text);
    }
    // 99999 was sent last but arrives second, because it takes the place of the run's first queued
    // snapshot. The old run's 5 keeps its own entry. Media 20 replaces 10 and 40 replaces 30, but
    // neither pair merges across the title between them.
    EXPECT_EQ(shape, (std::vector<std::string>{"L1:0busy", "P2:99999", "P1:5", "M2:20", "M2:0Title", "M2:40"}));
}

TEST(EngineReportDispatcher, ANewerSnapshotKeepsTheMarkOfASavedResumeMapItReplaces) {
    // The mark tells the coordinator to count the run's time so far; losing it would lose that time.
    RecordingSink sink;
    EngineReportDispatcher dispatcher(sink);
    auto callbacks = dispatcher.callbacksFor(zanth::ZanthUUID::random(), 1);
    sink.hold();
    callbacks.onLog("busy");
    sink.waitUntilBlocked();
    DownloadProgressSnapshot saved = snapshot(10);
    saved.resumeMapSaved = true;
    callbacks.onProgress(saved);
    callbacks.onProgress(snapshot(20));
    sink.release();
    dispatcher.waitUntilIdle();
    auto got = sink.deliveries();
    ASSERT_EQ(got.size(), 2u);
    // The two snapshots became one delivery: the bytes come from the newer, the mark from the
    // older.
    EXPECT_EQ(got[1].bytes, 20);
    EXPECT_EQ(got[1].text, "+saved");
}

TEST(EngineReportDispatcher, ReportsAfterStopAreDroppedSafely) {
    RecordingSink sink;
    // Declared outside the block so that the callbacks outlive the dispatcher that made them.
    EngineCallbacks callbacks;
    {
        EngineReportDispatcher dispatcher(sink);
        callbacks = dispatcher.callbacksFor(zanth::ZanthUUID::random(), 1);
        callbacks.onLog("kept");
        // Makes sure "kept" is delivered before destruction, so the test does not depend on what
        // happens to reports still queued then.
        dispatcher.waitUntilIdle();
    }
    callbacks.onLog("late");
    callbacks.onProgress(snapshot(1));
    callbacks.onMediaProgress(mediaBytes(1));
    auto got = sink.deliveries();
    // All three kinds of late report must leave the count at 1.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "kept");
}

}  // namespace
}  // namespace fetchwell
