// End-to-end runs of the engine against the loopback server: lanes, work stealing, retries,
// rate limits and the single stream.

#include <atomic>
#include <condition_variable>
#include <optional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/http/NetworkTransferError.h"
#include "tests/core/http/EngineTestHarness.h"
#include "tests/support/SavedPartFile.h"

namespace fetchwell::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(EngineTest, SegmentedRunWritesEveryByteOnceAndLeavesOnlyTheFile) {
    const std::string content = patternBytes(1'000'003);
    server.addFile("/data.bin", servedFile(content));
    settings.autoComputeSHA256 = true;
    auto record = task("/data.bin", 8);
    // A custom Range must not move the lanes' bytes.
    record.customHeaders = {{"Range", "bytes=0-9"}, {"X-Extra", "yes"}};

    auto result = run(record);

    EXPECT_EQ(result.finalFileURL, folder / "data.bin");
    EXPECT_EQ(readFile(folder / "data.bin"), content);
    EXPECT_EQ(result.totalBytes, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(result.checksum.status, VerificationStatus::computedOnly);
    EXPECT_FALSE(fs::exists(partPath(record)));
    EXPECT_FALSE(fs::exists(mapPath(record)));
    EXPECT_EQ(logsContaining("lanes=8\xC3\x97)"), 1u);
    const auto lines = logs();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[HTTP] Probing 127.0.0.1\xE2\x80\xA6");
    EXPECT_EQ(lines[1], "[HTTP] Ready: data.bin (1.0 MB, ranges=206, lanes=8\xC3\x97)");

    auto gets = server.requestsFor("/data.bin");
    std::set<std::string> ranges;
    for (const auto& entry : gets) {
        if (entry.request.method != "GET") continue;
        ranges.insert(entry.request.header("Range").value_or(""));
        EXPECT_EQ(entry.request.header("If-Range"), "\"v1\"");
        EXPECT_EQ(entry.request.header("X-Extra"), "yes");
        EXPECT_EQ(entry.status, 206);
    }
    EXPECT_EQ(ranges.size(), 8u);
    EXPECT_FALSE(ranges.contains("bytes=0-9"));
    EXPECT_LE(server.bodyBytesSent("/data.bin"), content.size());

    auto all = reports();
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all.front().status, DownloadStatus::probing);
    EXPECT_EQ(all[1].status, DownloadStatus::downloading);
    EXPECT_EQ(all[all.size() - 2].status, DownloadStatus::verifying);
    EXPECT_EQ(all.back().status, DownloadStatus::completed);
    EXPECT_EQ(all.back().downloadedBytes, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(all.back().fileName, "data.bin");
}

TEST_F(EngineTest, FastLaneStealsFromSlowLaneWhichStopsAtItsNewEnd) {
    const std::string content = patternBytes(2 * 1024 * 1024);
    std::atomic<int> slowRequests{0};
    server.setHandler("/steal.bin", [&](const HttpRequest& request) {
        HttpResponse response = answerRange(request, content, "\"s1\"");
        auto range = parseRangeHeader(request.header("Range"), content.size());
        if (request.method == "GET" && range && range->first == 0) {
            ++slowRequests;
            response.shape.bytesPerSecond = 256 * 1024;
        }
        return response;
    });
    engine.minimumStealRemainingBytes = 16'384;

    auto result = run(task("/steal.bin", 2));

    EXPECT_EQ(readFile(result.finalFileURL), content);
    EXPECT_EQ(slowRequests.load(), 1);  // the slow lane never asked again for its shortened range
    auto last = reports().back();
    EXPECT_GT(last.segments.size(), 2u);
    EXPECT_LT(last.segments.front().endByte, static_cast<std::int64_t>(content.size() / 2 - 1));
    // The slow lane's connection was dropped at its new end, not read to the old one.
    EXPECT_LT(server.bodyBytesSent("/steal.bin"), content.size() + content.size() / 4);
}

// A slow server's piece counts when it comes, not when the lane's next piece does: a lane that
// got 1000 bytes and then nothing more for a while shows them, so its speed is not taken for a
// stall between pieces, and a kill in that while keeps them.
TEST_F(EngineTest, ASlowLanesBytesCountWhenTheyCome) {
    const std::string content = patternBytes(2 * 1024 * 1024, 5);
    server.setHandler("/slow.bin", [&](const HttpRequest& request) {
        HttpResponse response = answerRange(request, content, "\"p1\"");
        auto range = parseRangeHeader(request.header("Range"), content.size());
        if (request.method != "GET" || !range) return response;
        if (range->first == 0) {
            response.shape.stallAfterBodyBytes = 1000;
        } else {
            response.shape.bytesPerSecond = 64 * 1024;  // the other lane keeps reporting
        }
        return response;
    });
    engine.stallTimeout = std::chrono::minutes(10);
    std::mutex shown;
    std::condition_variable changed;
    bool counted = false;
    progressHook = [&](const DownloadProgressSnapshot& s) {
        if (s.segments.empty() || s.segments.front().startByte != 0 || s.segments.front().downloadedBytes < 1) return;
        std::lock_guard lock(shown);
        counted = true;
        changed.notify_all();
    };
    std::stop_source stop;
    std::thread running([&] { EXPECT_THROW(run(task("/slow.bin", 2), stop.get_token()), DownloadError); });
    {
        std::unique_lock lock(shown);
        // A bound for a broken build only, below the 30 s after which the test server ends a stall
        // (and the lane's held bytes are written on the way out); a sound build is done at once.
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return counted; }))
            << "the stalled lane's bytes were never counted";
    }
    stop.request_stop();
    running.join();
    progressHook = nullptr;
}

struct TransientFault {
    const char* name;
    HttpFault fault;
};

class EngineTransientFaultTest : public EngineTest, public ::testing::WithParamInterface<TransientFault> {};

TEST_P(EngineTransientFaultTest, AttemptFailsAndTheRangeIsFetchedAgainWithoutBadBytes) {
    const std::string content = patternBytes(400'000, 7);
    server.addFile("/f.bin", servedFile(content));
    addFaultsAfterProbe("/f.bin", {GetParam().fault});

    auto result = run(task("/f.bin", 4));

    EXPECT_EQ(readFile(result.finalFileURL), content);
    EXPECT_EQ(logsContaining("] Retry 1/4: "), 1u);
    EXPECT_EQ(pauses(), std::vector<std::chrono::milliseconds>{250ms});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EngineTransientFaultTest,
    ::testing::Values(TransientFault{"dropMidBody", HttpFault{.shape = {.dropAfterBodyBytes = 5000}}},
                      TransientFault{"wrongContentRange", HttpFault{.contentRange = "bytes 1-100000/400000"}},
                      TransientFault{"serverError", HttpFault{.status = 500}},
                      TransientFault{"shortBody", HttpFault{.shape = {.declaredLength = 200}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(EngineTest, RangeDownloadedByAnotherLaneAfterItsOwnLaneGaveUpDoesNotFailTheRun) {
    const std::string content = patternBytes(256 * 1024, 3);
    const std::uint64_t secondHalf = content.size() / 2;
    std::mutex mutex;
    int secondHalfRequests = 0;
    std::optional<std::uint64_t> lastFailureConnection;
    server.setHandler("/g.bin", [&](const HttpRequest& request) {
        auto range = parseRangeHeader(request.header("Range"), content.size());
        {
            std::lock_guard lock(mutex);
            if (request.method == "GET" && range && range->first == secondHalf && ++secondHalfRequests <= 5) {
                if (secondHalfRequests == 5) lastFailureConnection = request.connectionId;
                return HttpResponse::text(500, "busy\n");
            }
        }
        HttpResponse response = answerRange(request, content, "\"g\"");
        // The first lane answers only once the second has given up, however slow the machine: its
        // last answer was read and its connection ended (the one-byte probe is not a lane). The
        // pace keeps the first lane busy while the other records its range as failed.
        if (request.method == "GET" && range && range->first == 0 && range->last > 0) {
            EXPECT_TRUE(test::waitUntil([&] {
                std::lock_guard lock(mutex);
                return lastFailureConnection && server.connectionClosed(*lastFailureConnection);
            }));
            response.shape.bytesPerSecond = 512 * 1024;
        }
        return response;
    });

    auto result = run(task("/g.bin", 2));

    EXPECT_EQ(readFile(result.finalFileURL), content);
    std::lock_guard lock(mutex);
    EXPECT_EQ(secondHalfRequests, 6);  // five for the lane that gave up, one for the other
    EXPECT_EQ(logsContaining("Server returned HTTP 500"), 5u);
}

TEST_F(EngineTest, RunFailsWhenARangeStaysIncomplete) {
    const std::string content = patternBytes(200'000, 4);
    server.addFile("/bad.bin", servedFile(content));
    addFaultsAfterProbe("/bad.bin", {HttpFault{.status = 404, .times = 0}});

    auto record = task("/bad.bin", 2);
    try {
        run(record);
        FAIL() << "expected an HTTP error";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::httpError);
        EXPECT_EQ(e.statusCode(), 404);
    }
    // Five attempts per lane; pauses 250, 500, 1000, 2000 ms each.
    auto waits = pauses();
    std::sort(waits.begin(), waits.end());
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{250ms, 250ms, 500ms, 500ms, 1s, 1s, 2s, 2s}));
    EXPECT_TRUE(fs::exists(partPath(record)));
    EXPECT_TRUE(fs::exists(mapPath(record)));
    EXPECT_FALSE(fs::exists(folder / "bad.bin"));
}

TEST_F(EngineTest, LanesHonourRetryAfterClampedToOneToFifteenSeconds) {
    const std::string content = patternBytes(200'000, 6);
    server.addFile("/r.bin", servedFile(content));
    const std::vector<std::pair<std::optional<std::string>, std::chrono::milliseconds>> table = {
        {"120", 15'000ms},
        {"0", 1'000ms},
        {"2.5", 2'500ms},
        {"Wed, 21 Oct 2026 07:28:00 GMT", 2'000ms},
        {std::nullopt, 2'000ms}};
    for (const auto& [retryAfter, expected] : table) {
        SCOPED_TRACE(retryAfter.value_or("(none)"));
        clearRecords();
        server.clearAllFaults();
        addFaultsAfterProbe("/r.bin", {HttpFault{.status = 503, .retryAfter = retryAfter, .times = 1}});
        auto result = run(task("/r.bin", 2));
        EXPECT_EQ(readFile(result.finalFileURL), content);
        EXPECT_EQ(pauses(), std::vector<std::chrono::milliseconds>{expected});
        EXPECT_EQ(logsContaining("Rate limited (HTTP 503) \xE2\x80\x94 backing off"), 1u);
        EXPECT_EQ(logsContaining("Retry "), 0u);
        fs::remove(result.finalFileURL);
    }
}

TEST_F(EngineTest, EndlessRateLimitEndsAfterFiveAttemptsPerRange) {
    const std::string content = patternBytes(200'000, 8);
    server.addFile("/r.bin", servedFile(content));
    addFaultsAfterProbe("/r.bin", {HttpFault{.status = 429, .times = 0}});

    try {
        run(task("/r.bin", 2));
        FAIL() << "expected an HTTP error";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::httpError);
        EXPECT_EQ(e.statusCode(), 429);
    }
    auto waits = pauses();
    std::sort(waits.begin(), waits.end());
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2s, 2s, 4s, 4s, 6s, 6s, 8s, 8s}));
    EXPECT_EQ(logsContaining("Rate limited (HTTP 429)"), 10u);
    const auto last = reports().back();
    for (const auto& segment : last.segments) EXPECT_NE(segment.status, SegmentStatus::completed);
}

struct SingleStreamCase {
    const char* name;
    bool acceptRanges;
    std::vector<HttpFault> faults;
    std::vector<std::string> expectedRanges;  // "" for no Range header
};

class EngineSingleStreamTest : public EngineTest, public ::testing::WithParamInterface<SingleStreamCase> {};

TEST_P(EngineSingleStreamTest, ResumesOrRestartsAfterADrop) {
    const auto& param = GetParam();
    const std::string content = patternBytes(100'000, 9);
    ServedFile file = servedFile(content);
    file.acceptRanges = param.acceptRanges;
    server.addFile("/s.bin", file);
    addFaultsAfterProbe("/s.bin", param.faults);

    auto result = run(task("/s.bin", 1));

    EXPECT_EQ(readFile(result.finalFileURL), content);
    std::vector<std::string> ranges;
    for (const auto& entry : server.requestsFor("/s.bin")) {
        const bool transfer = entry.request.header("User-Agent") == "Fetchwell/1.5 (Linux; Morrowvane)";
        if (transfer) ranges.push_back(entry.request.header("Range").value_or(""));
    }
    EXPECT_EQ(ranges, param.expectedRanges);
    EXPECT_EQ(logsContaining("lanes=1\xC3\x97)"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineSingleStreamTest,
                         ::testing::Values(SingleStreamCase{"noRangesRestartsFromZero",
                                                            false,
                                                            {HttpFault{.shape = {.dropAfterBodyBytes = 60'000}}},
                                                            {"", ""}},
                                           SingleStreamCase{"rangesResumeFromTheWritePosition",
                                                            true,
                                                            {HttpFault{.shape = {.dropAfterBodyBytes = 60'000}}},
                                                            {"", "bytes=60000-"}},
                                           SingleStreamCase{"answer200ToARangeTruncatesAndRestarts",
                                                            true,
                                                            {HttpFault{.shape = {.dropAfterBodyBytes = 60'000}},
                                                             HttpFault{.ignoreRange = true}},
                                                            {"", "bytes=60000-"}}),
                         [](const auto& p) { return std::string(p.param.name); });

// Every report after the lanes start tells the ones that took a range: each lane of a fresh
// split, one once the server's answers to ranges turn the run into a single stream, and on a
// resume only the lanes that found bytes left to fetch. A report before any lane took a range
// tells what the record held.
TEST_F(EngineTest, ReportsTellTheLanesTheTransferRuns) {
    const std::string content = patternBytes(1'200'000, 61);
    server.addFile("/l.bin", servedFile(content));
    struct Case {
        const char* name;
        bool rangesIgnored;
        std::int64_t asked;
        int savedRanges;     // a saved plan of this many ranges; 0: a fresh split
        int finishedRanges;  // the first of them written whole, the rest half
        std::int64_t lanes;
    };
    for (const Case& c :
         {Case{"four lanes", false, 4, 0, 0, 4}, Case{"ranges answered with the whole file", true, 4, 0, 0, 1},
          Case{"resume of sixteen ranges, fifteen finished", false, 16, 16, 15, 1},
          Case{"resume of sixteen ranges, none finished", false, 16, 16, 0, 16}}) {
        SCOPED_TRACE(c.name);
        clearRecords();
        // Every lane that takes a range holds its answer until all the lanes expected are in
        // flight, so none ends its range early and leaves a later lane nothing to take.
        ArrivalGate gate(static_cast<int>(c.lanes));
        server.setHandler("/g.bin", [&](const HttpRequest& request) {
            if (request.method == "GET" && request.header("Range")) gate.pass();
            return answerRange(request, content, "\"v1\"");
        });
        if (c.rangesIgnored) addFaultsAfterProbe("/l.bin", {HttpFault{.ignoreRange = true, .times = 0}});
        auto record = task(c.rangesIgnored ? "/l.bin" : "/g.bin", c.asked);
        record.lanesInUse = 9;  // an earlier run's
        if (c.savedRanges > 0) {
            record.supportsRangeRequests = true;
            record.totalBytes = static_cast<std::int64_t>(content.size());
            record.eTag = "\"v1\"";
            const std::int64_t range = record.totalBytes / c.savedRanges;
            for (int i = 0; i < c.savedRanges; ++i) {
                const std::int64_t end = i + 1 == c.savedRanges ? record.totalBytes - 1 : (i + 1) * range - 1;
                const bool finished = i < c.finishedRanges;
                record.segments.push_back({i, i * range, end, finished ? end - i * range + 1 : range / 2,
                                           finished ? SegmentStatus::completed : SegmentStatus::paused});
            }
            writeSavedPart(record, folder, content);
        }
        const auto result = run(record);
        EXPECT_EQ(readFile(result.finalFileURL), content);
        const auto all = reports();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.front().lanesInUse, 9);
        EXPECT_EQ(all.back().lanesInUse, c.lanes);
        EXPECT_EQ(afterReports(record).laneCount(), c.lanes);
        EXPECT_EQ(all.back().supportsRangeRequests, !c.rangesIgnored);
        server.clearAllFaults();
        logHook = nullptr;
    }
}

// A body that stops coming: a server that cannot resume gets a few attempts from byte 0, then
// the run fails with that reason; one that can resume goes on from where it stopped.
struct StallCase {
    const char* name;
    bool acceptRanges;
    int stalls;                                         // answers that stop after 1000 bytes; 0: every answer
    std::size_t transfers;                              // the requests the file takes; the most a failing run makes
    std::optional<DownloadError::ResponseFault> fault;  // none: the file completes
};

class EngineStallTest : public EngineTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(EngineStallTest, StalledBodyWithoutResumeFailsAfterAFewAttempts) {
    const StallCase& param = GetParam();
    const std::string content = patternBytes(100'000, 12);
    ServedFile file = servedFile(content);
    file.acceptRanges = param.acceptRanges;
    server.addFile("/st.bin", file);
    addFaultsAfterProbe("/st.bin", {HttpFault{.shape = {.stallAfterBodyBytes = 1000}, .times = param.stalls}});
    // Short enough for a test, long enough that a busy machine's pause is not taken for a stall.
    engine.stallTimeout = std::chrono::milliseconds(1000);
    engine.maxRetriesPerSegment = 8;

    try {
        auto result = run(task("/st.bin", 1));
        EXPECT_FALSE(param.fault) << "the run was expected to fail";
        EXPECT_EQ(readFile(result.finalFileURL), content);
    } catch (const DownloadError& e) {
        ASSERT_TRUE(param.fault) << e.what();
        EXPECT_EQ(e.kind(), DownloadError::Kind::invalidResponse);
        EXPECT_EQ(e.responseFault(), *param.fault);
        EXPECT_EQ(e.errorDescription(zanth::ZanthLanguage::en),
                  "The server stopped sending and cannot resume this file.");
        EXPECT_EQ(logsContaining("cannot resume this file \xE2\x80\x94 giving up"), 1u);
    } catch (const NetworkTransferError& e) {
        ADD_FAILURE() << "a stall ended the run without its reason: " << e.what();
    }
    std::size_t transfers = 0;
    for (const auto& entry : server.requestsFor("/st.bin")) {
        if (entry.request.header("User-Agent") == "Fetchwell/1.5 (Linux; Morrowvane)") ++transfers;
    }
    // A run that completes may meet one more stall than scripted on a busy machine.
    if (param.fault) {
        EXPECT_EQ(transfers, param.transfers);
    } else {
        EXPECT_GE(transfers, param.transfers);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineStallTest,
    ::testing::Values(StallCase{"noRangesEveryAnswerStalls", false, 0,
                                static_cast<std::size_t>(SegmentedDownloadEngine::maxStallsWithoutResume),
                                DownloadError::ResponseFault::stoppedSendingWithoutResume},
                      StallCase{"noRangesOneStallThenWhole", false, 1, 2, std::nullopt},
                      // Each resumed answer brings 1000 more bytes and stalls: the last attempt finishes it.
                      StallCase{"rangesResumeAfterEachStall", true, 2, 3, std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(EngineTest, SingleStreamOfUnknownSizeTakesTheWholeBody) {
    const std::string content = patternBytes(70'000, 10);
    server.setHandler("/u.bin", [&](const HttpRequest& request) {
        HttpResponse response;
        response.headers = {{"Content-Type", "application/octet-stream"}};
        response.body = request.method == "GET" ? content : std::string();
        response.omitContentLength = true;
        response.closeConnection = true;
        return response;
    });

    auto result = run(task("/u.bin", 8));

    EXPECT_EQ(readFile(result.finalFileURL), content);
    EXPECT_EQ(result.totalBytes, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(logsContaining("(unknown size, ranges=no, lanes=1\xC3\x97)"), 1u);
}

TEST_F(EngineTest, SpeedCapBelowOneChunkPerSecondStillFinishesAtTheCap) {
    // Chunks of up to 128 KiB against a cap of 100 kB/s: each charge exceeds the bucket.
    const std::string content = patternBytes(160'000, 11);
    server.addFile("/c.bin", servedFile(content));
    taskLimiter = std::make_shared<BandwidthLimiter>(std::optional<std::int64_t>(100'000));

    auto start = std::chrono::steady_clock::now();
    auto result = run(task("/c.bin", 1));
    auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(readFile(result.finalFileURL), content);
    EXPECT_GE(elapsed, 1s);  // (160 kB - 25 kB in the bucket) / 100 kB/s
    EXPECT_LT(elapsed, 6s);
}

}  // namespace
}  // namespace fetchwell::test
