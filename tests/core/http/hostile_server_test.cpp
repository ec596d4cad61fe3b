// Servers that change the file under a run, ignore ranges or trickle their heads: a run either
// ends with one version's bytes, or fails in bounded time. Never a mix, never hours.

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/http/ChunkedHTTPStream.h"
#include "core/http/DownloadResumeMap.h"
#include "core/http/NetworkTransferError.h"
#include "core/http/SegmentTransfer.h"
#include "tests/core/http/EngineTestHarness.h"

namespace fetchwell::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ServedFile withoutIfRange(ServedFile file) {
    file.ignoreIfRange = true;
    return file;
}

// A file that only a weak tag names (no date), or nothing at all names, If-Range ignored.
ServedFile weakTagOnly(std::string content, std::optional<std::string> tag) {
    ServedFile file = withoutIfRange(servedFile(std::move(content), std::move(tag)));
    file.lastModified.reset();
    return file;
}

ServedFile withoutValidators(std::string content) { return weakTagOnly(std::move(content), std::nullopt); }

// What a case expects of the run: the finished file's bytes and a log line, or a failure in time.
struct HostileOutcome {
    std::optional<std::string> content;
    std::string logLine;
};

// The cases script the server and the engine from outside the fixture.
class HostileServerTest : public EngineTest {
public:
    using EngineTest::addFaultsAfterProbe;
    using EngineTest::engine;
    using EngineTest::interruptedRun;
    using EngineTest::server;

    const std::string oldContent = patternBytes(1'200'000, 41);
    const std::string newContent = patternBytes(1'200'000, 42);

protected:
    // The server's threads may still be answering when a test ends; its handlers read the
    // contents above, which go before the server does.
    void TearDown() override { server.stop(); }
};

struct HostileCase {
    const char* name;
    std::function<HostileOutcome(HostileServerTest&, DownloadTaskRecord&)> setUp;
};

class HostileServerTableTest : public HostileServerTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileServerTableTest, RunEndsWithOneVersionOrFailsInTime) {
    DownloadTaskRecord record = task("/f.bin", 4);
    const HostileOutcome outcome = GetParam().setUp(*this, record);
    clearRecords();
    server.clearLog();

    const auto started = std::chrono::steady_clock::now();
    if (outcome.content) {
        auto result = run(record);
        EXPECT_TRUE(readFile(result.finalFileURL) == *outcome.content) << "the finished file mixes versions";
    } else {
        try {
            run(record);
            ADD_FAILURE() << "the run was expected to fail";
        } catch (const NetworkTransferError& e) {
            EXPECT_EQ(e.kind(), NetworkTransferError::Kind::timedOut);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, 8s) << "a trickled head held the run";
    }
    EXPECT_GE(logsContaining(outcome.logLine), 1u) << outcome.logLine;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileServerTableTest,
    ::testing::Values(
        // The probe sees the old file; the lanes then get 206s of the new one, If-Range ignored.
        HostileCase{"fileChangesWithoutIfRange",
                    [](HostileServerTest& f, DownloadTaskRecord&) {
                        f.server.addFile("/f.bin", withoutIfRange(servedFile(f.oldContent, "\"old\"")));
                        f.server.changeFileAfter("/f.bin", 2, withoutIfRange(servedFile(f.newContent, "\"new\"")));
                        return HostileOutcome{f.newContent, "changed on the server during the download"};
                    }},
        // Only the date tells the versions apart.
        HostileCase{"fileChangesWithoutETag",
                    [](HostileServerTest& f, DownloadTaskRecord&) {
                        f.server.addFile("/f.bin", withoutIfRange(servedFile(f.oldContent, std::nullopt)));
                        ServedFile next = withoutIfRange(servedFile(f.newContent, std::nullopt));
                        next.lastModified = "Sun, 06 Dec 2026 10:00:00 GMT";
                        f.server.changeFileAfter("/f.bin", 2, next);
                        return HostileOutcome{f.newContent, "changed on the server during the download"};
                    }},
        // Only weak tags tell the versions apart.
        HostileCase{"fileChangesWithOnlyWeakTags",
                    [](HostileServerTest& f, DownloadTaskRecord&) {
                        f.server.addFile("/f.bin", weakTagOnly(f.oldContent, "W/\"v1\""));
                        const ServedFile next = weakTagOnly(f.newContent, "W/\"v2\"");
                        // Such a file comes over one stream: the change meets its one request.
                        f.server.changeFileAfter("/f.bin", 1, next);
                        return HostileOutcome{f.newContent, "changed on the server during the download"};
                    }},
        // The bytes change under one weak tag, which If-Range cannot carry: lanes would mix the
        // first lane's old range with new ones; one stream takes one version whole.
        HostileCase{"sameWeakTagWhileTheBytesChange",
                    [](HostileServerTest& f, DownloadTaskRecord&) {
                        f.server.addFile("/f.bin", weakTagOnly(f.oldContent, "W/\"v1\""));
                        const ServedFile next = weakTagOnly(f.newContent, "W/\"v1\"");
                        f.server.changeFileAfter("/f.bin", 2, next);
                        return HostileOutcome{f.oldContent, "as one stream from its first byte"};
                    }},
        // The one stream drops, then the bytes change under the same weak tag: a resume would
        // append new bytes to old ones, so the stream starts over.
        HostileCase{"dropUnderTheSameWeakTag",
                    [](HostileServerTest& f, DownloadTaskRecord&) {
                        f.server.addFile("/f.bin", weakTagOnly(f.oldContent, "W/\"v1\""));
                        const ServedFile next = weakTagOnly(f.newContent, "W/\"v1\"");
                        f.server.changeFileAfter("/f.bin", 2, next);
                        f.addFaultsAfterProbe("/f.bin", {HttpFault{.shape = {.dropAfterBodyBytes = 300'000}}});
                        return HostileOutcome{f.newContent, "as one stream from its first byte"};
                    }},
        // Nothing names the file and its bytes change between requests: lanes would each take a
        // range of another version; one stream takes one version whole.
        HostileCase{"bytesChangeWithoutValidators",
                    [](HostileServerTest& f, DownloadTaskRecord&) {
                        f.server.addFile("/f.bin", withoutValidators(f.oldContent));
                        f.server.changeFileAfter("/f.bin", 2, withoutValidators(f.newContent));
                        return HostileOutcome{f.oldContent, "Neither an ETag nor a date names this file"};
                    }},
        HostileCase{"dropWithoutValidators",
                    [](HostileServerTest& f, DownloadTaskRecord&) {
                        f.server.addFile("/f.bin", withoutValidators(f.oldContent));
                        f.server.changeFileAfter("/f.bin", 2, withoutValidators(f.newContent));
                        f.addFaultsAfterProbe("/f.bin", {HttpFault{.shape = {.dropAfterBodyBytes = 300'000}}});
                        return HostileOutcome{f.newContent, "as one stream from its first byte"};
                    }},
        // Neighbours that keep their lanes: a weak tag with a date (If-Range carries the date)
        // resumes a dropped range, and a CDN that sends the probed tag now weak, now strong.
        HostileCase{"weakTagWithDateResumesADroppedRange",
                    [](HostileServerTest& f, DownloadTaskRecord&) {
                        f.server.addFile("/f.bin", servedFile(f.oldContent, "W/\"v1\""));
                        f.addFaultsAfterProbe("/f.bin", {HttpFault{.shape = {.dropAfterBodyBytes = 100'000}}});
                        return HostileOutcome{f.oldContent, "lanes=4"};
                    }},
        HostileCase{"tagsAlternateWeakAndStrong",
                    [](HostileServerTest& f, DownloadTaskRecord&) {
                        auto answers = std::make_shared<std::atomic<int>>(0);
                        f.server.setHandler("/f.bin", [&f, answers](const HttpRequest& request) {
                            return answerRange(request, f.oldContent, (*answers)++ % 2 == 0 ? "\"v1\"" : "W/\"v1\"");
                        });
                        return HostileOutcome{f.oldContent, "lanes=4"};
                    }},
        // The new version's ranges carry no validator at all: nothing shows which version they
        // are, so the file comes whole over one stream.
        HostileCase{"fileChangesToOneWithoutValidators",
                    [](HostileServerTest& f, DownloadTaskRecord&) {
                        f.server.addFile("/f.bin", withoutIfRange(servedFile(f.oldContent, "\"old\"")));
                        ServedFile next = withoutIfRange(servedFile(f.newContent, std::nullopt));
                        next.lastModified.reset();
                        f.server.changeFileAfter("/f.bin", 2, next);
                        return HostileOutcome{f.newContent, "as a single stream from the start"};
                    }},
        // A resumed run: the probe still sees the old file, its saved ranges must go.
        HostileCase{"fileChangesUnderAResumedRun",
                    [](HostileServerTest& f, DownloadTaskRecord& record) {
                        f.server.addFile("/f.bin", withoutIfRange(servedFile(f.oldContent, "\"old\"")));
                        record = f.interruptedRun("/f.bin", f.oldContent, 0.4);
                        f.server.changeFileAfter("/f.bin", 1, withoutIfRange(servedFile(f.newContent, "\"new\"")));
                        return HostileOutcome{f.newContent, "changed on the server during the download"};
                    }},
        HostileCase{"wholeFileAnswersEveryRange",
                    [](HostileServerTest& f, DownloadTaskRecord&) {
                        f.server.addFile("/f.bin", servedFile(f.oldContent, "\"old\""));
                        f.server.addFault("/f.bin", HttpFault{.ignoreRange = true, .times = 0});
                        return HostileOutcome{f.oldContent, "continuing as a single stream"};
                    }},
        HostileCase{"probeHeadTrickles",
                    [](HostileServerTest& f, DownloadTaskRecord&) {
                        f.server.addFile("/f.bin", servedFile(f.oldContent, "\"old\""));
                        f.server.addFault("/f.bin", HttpFault{.shape = {.headByteInterval = 150ms}, .times = 0});
                        f.engine.prober.headTimeout = 1s;
                        return HostileOutcome{std::nullopt, "Probing"};
                    }},
        HostileCase{"laneHeadTrickles",
                    [](HostileServerTest& f, DownloadTaskRecord&) {
                        f.server.addFile("/f.bin", servedFile(f.oldContent, "\"old\""));
                        f.addFaultsAfterProbe("/f.bin", {HttpFault{.shape = {.headByteInterval = 150ms}, .times = 0}});
                        f.engine.responseHeadTimeout = 1s;
                        f.engine.maxRetriesPerSegment = 1;
                        return HostileOutcome{std::nullopt, "Ready"};
                    }}),
    [](const auto& p) { return std::string(p.param.name); });

// The probe's validators against the lanes' answers: the lanes' ranges either show their
// version, or the server shows that it honours If-Range, or the file comes over one stream from
// byte 0. A run fails only when validators that are there differ, and it never mixes versions.
enum class ProbedValidators {
    strong,
    weak,
    date,
    none,
    weakUnchanging,  // the new version keeps the old weak tag
};

struct VersionProofCase {
    ProbedValidators validators;
    bool lanesCarryThem;  // on their 206s; whole answers always carry them
    bool changes;         // after the first lane's range, every answer is of a new version
    bool honoursIfRange;
};

std::string versionProofCaseName(const VersionProofCase& c) {
    const char* kinds[] = {"strong", "weak", "date", "none", "weakUnchanging"};
    return std::string(kinds[static_cast<int>(c.validators)]) + (c.lanesCarryThem ? "_lanesCarry" : "_lanesBare") +
           (c.changes ? "_changed" : "_unchanged") + (c.honoursIfRange ? "_ifRangeHonoured" : "_ifRangeIgnored");
}

std::vector<VersionProofCase> versionProofCases() {
    std::vector<VersionProofCase> cases;
    for (ProbedValidators kind :
         {ProbedValidators::strong, ProbedValidators::weak, ProbedValidators::date, ProbedValidators::weakUnchanging}) {
        for (bool carry : {true, false}) {
            for (bool changes : {false, true}) {
                for (bool honours : {true, false}) cases.push_back({kind, carry, changes, honours});
            }
        }
    }
    // Without any validator the file comes as one stream, which a change after it cannot reach.
    for (bool changes : {false, true}) {
        for (bool honours : {true, false}) cases.push_back({ProbedValidators::none, false, changes, honours});
    }
    return cases;
}

class VersionProofTableTest : public HostileServerTest, public ::testing::WithParamInterface<VersionProofCase> {
protected:
    static std::string dateOf(int version) {
        return version == 1 ? "Sat, 05 Dec 2026 10:00:00 GMT" : "Sun, 06 Dec 2026 10:00:00 GMT";
    }

    void addValidators(HttpResponse& response, int version) const {
        const std::string name = "v" + std::to_string(version);
        switch (GetParam().validators) {
            case ProbedValidators::strong: response.headers.emplace_back("ETag", "\"" + name + "\""); break;
            case ProbedValidators::weak: response.headers.emplace_back("ETag", "W/\"" + name + "\""); break;
            case ProbedValidators::date: response.headers.emplace_back("Last-Modified", dateOf(version)); break;
            case ProbedValidators::none: break;
            case ProbedValidators::weakUnchanging: response.headers.emplace_back("ETag", "W/\"v1\""); break;
        }
    }

    bool ifRangeHolds(const std::string& value, int version) const {
        switch (GetParam().validators) {
            case ProbedValidators::strong: return value == "\"v" + std::to_string(version) + "\"";
            case ProbedValidators::date: return value == dateOf(version);
            case ProbedValidators::weak:
            case ProbedValidators::weakUnchanging:
            case ProbedValidators::none: return false;
        }
        return false;
    }

    HttpResponse answer(const HttpRequest& request) {
        const VersionProofCase& c = GetParam();
        const bool transfer = request.header("User-Agent") == std::string(kTransferUserAgent);
        const auto range = parseRangeHeader(request.header("Range"), oldContent.size());
        int version = 1;
        {
            std::unique_lock lock(gateMutex_);
            // The other lanes' ranges wait for the first lane's: it is the last of the first version.
            if (c.changes && transfer && range && range->first > 0) {
                gateChanged_.wait_for(lock, kStatePatience, [this] { return switched_; });
            }
            version = switched_ ? 2 : 1;
            if (c.changes && transfer && range && range->first == 0 && range->last > 0 && !switched_) {
                switched_ = true;
                gateChanged_.notify_all();
            }
        }
        const std::string& content = version == 1 ? oldContent : newContent;
        HttpResponse response;
        response.headers = {{"Accept-Ranges", "bytes"}, {"Content-Type", "application/octet-stream"}};
        bool whole = !range || request.method == "HEAD";
        if (!whole && c.honoursIfRange) {
            if (auto ifRange = request.header("If-Range")) whole = !ifRangeHolds(*ifRange, version);
        }
        if (whole) {
            addValidators(response, version);
            response.body = content;
            return response;
        }
        response.status = 206;
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                           std::to_string(range->last) + "/" +
                                                           std::to_string(content.size()));
        if (c.lanesCarryThem || !transfer) addValidators(response, version);
        response.body = content.substr(range->first, range->last - range->first + 1);
        return response;
    }

private:
    std::mutex gateMutex_;
    std::condition_variable gateChanged_;
    bool switched_ = false;
};

TEST_P(VersionProofTableTest, LanesProveTheirVersionOrTheFileComesAsOneStream) {
    const VersionProofCase& c = GetParam();
    server.setHandler("/v.bin", [this](const HttpRequest& request) { return answer(request); });

    auto result = run(task("/v.bin", 4));

    // No strong tag and no date: no lanes at all, and the one whole answer comes before anything
    // changes.
    const bool weakOnly = c.validators == ProbedValidators::weak || c.validators == ProbedValidators::weakUnchanging ||
                          c.validators == ProbedValidators::none;
    EXPECT_TRUE(readFile(result.finalFileURL) == (c.changes && !weakOnly ? newContent : oldContent))
        << "the finished file is not one whole version";
    const bool bare = !c.lanesCarryThem && !weakOnly;
    const bool proven = bare && c.honoursIfRange;
    EXPECT_EQ(logsContaining("honours If-Range") >= 1, proven);
    EXPECT_EQ(logsContaining("as a single stream from the start") >= 1, bare && !proven);
    EXPECT_EQ(logsContaining("as one stream from its first byte") >= 1, weakOnly);
    EXPECT_EQ(logsContaining("changed on the server during the download") >= 1, c.changes && !weakOnly);
    EXPECT_EQ(logsContaining("keeps changing"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionProofTableTest, ::testing::ValuesIn(versionProofCases()),
                         [](const auto& p) { return versionProofCaseName(p.param); });

// The question whether the server honours If-Range is answered only by a whole file or a range:
// a passing error on the way leaves it open, and the lanes keep their ranges once it is answered.
TEST_F(HostileServerTest, APassingErrorOnTheIfRangeQuestionDoesNotCostTheLanes) {
    std::atomic<int> questions{0};
    server.setHandler("/v.bin", [this, &questions](const HttpRequest& request) {
        HttpResponse response;
        response.headers = {{"Accept-Ranges", "bytes"}, {"Content-Type", "application/octet-stream"}};
        const auto range = parseRangeHeader(request.header("Range"), oldContent.size());
        const auto ifRange = request.header("If-Range");
        const bool whole = !range || request.method == "HEAD" || (ifRange && *ifRange != "\"v1\"");
        if (whole && range && questions++ == 0) return HttpResponse::text(503, "busy");
        if (whole) {
            response.headers.emplace_back("ETag", "\"v1\"");
            response.body = oldContent;
            return response;
        }
        response.status = 206;  // ranges that do not show their version
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                           std::to_string(range->last) + "/" +
                                                           std::to_string(oldContent.size()));
        response.body = oldContent.substr(range->first, range->last - range->first + 1);
        return response;
    });

    auto result = run(task("/v.bin", 4));

    EXPECT_TRUE(readFile(result.finalFileURL) == oldContent);
    EXPECT_GE(questions.load(), 2);
    EXPECT_GE(logsContaining("honours If-Range"), 1u);
    EXPECT_EQ(logsContaining("as a single stream from the start"), 0u);
}

// The If-Range question met with passing errors: it is asked again, paced like a range (a 429 or
// 503 by its Retry-After), and one that stays unanswered sends the file over one stream. The
// lanes' ranges are never fetched again meanwhile, so the run costs at most about the file again.
struct IfRangeQuestionCase {
    const char* name;
    int unanswered;  // questions answered badly before a good answer; -1: every one
    std::function<HttpResponse()> badAnswer;
    std::vector<std::chrono::milliseconds> waits;  // the pauses before it is asked again
    // One lane: the single stream, whose first answer drops, meets the bare range on its resume
    // (after the drop's own pause), and starts over from byte 0 once the question stays open.
    bool singleStream = false;
};

class IfRangeQuestionTableTest : public HostileServerTest, public ::testing::WithParamInterface<IfRangeQuestionCase> {};

TEST_P(IfRangeQuestionTableTest, IsAskedAgainThenTheFileComesAsOneStream) {
    const IfRangeQuestionCase& c = GetParam();
    std::atomic<int> questions{0};
    std::atomic<int> transfers{0};
    server.setHandler("/v.bin", [this, &c, &questions, &transfers](const HttpRequest& request) {
        HttpResponse response;
        response.headers = {{"Accept-Ranges", "bytes"}, {"Content-Type", "application/octet-stream"}};
        const auto range = parseRangeHeader(request.header("Range"), oldContent.size());
        const auto ifRange = request.header("If-Range");
        const bool whole = !range || request.method == "HEAD" || (ifRange && *ifRange != "\"v1\"");
        if (whole && range) {
            const int n = questions++;
            if (c.unanswered < 0 || n < c.unanswered) return c.badAnswer();
        }
        if (whole) {
            response.headers.emplace_back("ETag", "\"v1\"");
            response.body = oldContent;
            const bool transfer = request.header("User-Agent") == std::string(kTransferUserAgent);
            if (c.singleStream && transfer && !range && transfers++ == 0) response.shape.dropAfterBodyBytes = 300'000;
            return response;
        }
        response.status = 206;  // ranges that do not show their version
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                           std::to_string(range->last) + "/" +
                                                           std::to_string(oldContent.size()));
        response.body = oldContent.substr(range->first, range->last - range->first + 1);
        return response;
    });

    auto result = run(task("/v.bin", c.singleStream ? 1 : 4));

    EXPECT_TRUE(readFile(result.finalFileURL) == oldContent);
    const int asked = c.unanswered < 0 ? engine.maxRetriesPerSegment + 1 : c.unanswered + 1;
    EXPECT_EQ(questions.load(), asked);
    EXPECT_EQ(pauses(), c.waits);
    EXPECT_EQ(logsContaining("but it honours If-Range"), c.unanswered < 0 ? 0u : 1u);
    EXPECT_EQ(logsContaining("did not say whether it honours If-Range"), c.unanswered < 0 ? 1u : 0u);
    EXPECT_EQ(logsContaining("as a single stream from the start") >= 1, c.unanswered < 0 && !c.singleStream);
    EXPECT_EQ(logsContaining("fetching it again from its first byte") >= 1, c.unanswered < 0 && c.singleStream);
    // The lanes' first ranges are cut after their heads, and so is a question answered with the
    // whole file; on loopback all of their bytes may be sent before the cut.
    const std::size_t cutAnswers = c.unanswered < 0 ? 1 : 2;
    EXPECT_LE(server.bodyBytesSent("/v.bin"), (1 + cutAnswers) * oldContent.size() + 4096)
        << "the ranges were fetched again";
    server.stop();  // its handler counts in `questions`, which ends here
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IfRangeQuestionTableTest,
    ::testing::Values(
        IfRangeQuestionCase{"answeredAfterOneBusy", 1, [] { return HttpResponse::text(503, "busy"); }, {2000ms}},
        IfRangeQuestionCase{"alwaysBusyWithRetryAfter",
                            -1,
                            [] { return HttpResponse::text(503, "busy").withHeader("Retry-After", "3"); },
                            {3000ms, 3000ms, 3000ms, 3000ms}},
        IfRangeQuestionCase{"alwaysTooManyRequests",
                            -1,
                            [] { return HttpResponse::text(429, "slow down").withHeader("Retry-After", "120"); },
                            {15000ms, 15000ms, 15000ms, 15000ms}},
        IfRangeQuestionCase{
            "alwaysServerError", -1, [] { return HttpResponse::text(500, "oops"); }, {250ms, 500ms, 1000ms, 2000ms}},
        IfRangeQuestionCase{"alwaysReset",
                            -1,
                            [] {
                                HttpResponse reset = HttpResponse::text(200, "");
                                reset.shape.resetInsteadOfAnswer = true;
                                return reset;
                            },
                            {250ms, 500ms, 1000ms, 2000ms}},
        IfRangeQuestionCase{"singleStreamAlwaysBusy",
                            -1,
                            [] { return HttpResponse::text(503, "busy").withHeader("Retry-After", "3"); },
                            {250ms, 3000ms, 3000ms, 3000ms, 3000ms},
                            true}),
    [](const auto& p) { return std::string(p.param.name); });

// A run stopped part-way: the next run resumes its saved bytes when If-Range can carry a
// validator of the file (a strong tag, or a date beside a weak tag); with only a weak tag nothing
// shows that the saved bytes and the new ones are of one version, so it starts over.
struct WeakResumeCase {
    const char* name;
    std::optional<std::string> etag;
    bool dated;
    bool resumes;
};

class WeakResumeTableTest : public HostileServerTest, public ::testing::WithParamInterface<WeakResumeCase> {};

TEST_P(WeakResumeTableTest, SavedBytesResumeOnlyUnderAValidatorIfRangeCarries) {
    const WeakResumeCase& c = GetParam();
    ServedFile file = servedFile(oldContent, c.etag);
    if (!c.dated) file.lastModified.reset();
    server.addFile("/r.bin", file);
    DownloadTaskRecord record = interruptedRun("/r.bin", oldContent, 0.4);
    clearRecords();
    server.clearLog();

    auto result = run(record);

    EXPECT_TRUE(readFile(result.finalFileURL) == oldContent);
    EXPECT_EQ(logsContaining("saved bytes and new ones are of one version") == 1, !c.resumes);
    if (c.resumes) {
        EXPECT_LT(server.bodyBytesSent("/r.bin"), oldContent.size()) << "the saved bytes were fetched again";
    } else {
        EXPECT_GE(server.bodyBytesSent("/r.bin"), oldContent.size()) << "saved bytes were kept";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WeakResumeTableTest,
                         ::testing::Values(WeakResumeCase{"strongTag", "\"v1\"", false, true},
                                           WeakResumeCase{"weakTagWithDate", "W/\"v1\"", true, true},
                                           WeakResumeCase{"weakTagOnly", "W/\"v1\"", false, false},
                                           WeakResumeCase{"noValidators", std::nullopt, false, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// A single stream that resumes after a drop gets a range without validators from a server that
// ignores If-Range: it takes the file again from its first byte instead of giving up on it.
TEST_F(HostileServerTest, ResumedStreamWhoseRangeShowsNoVersionStartsFromItsFirstByte) {
    std::atomic<int> wholeAnswers{0};
    server.setHandler("/one.bin", [&](const HttpRequest& request) {
        const bool transfer = request.header("User-Agent") == std::string(kTransferUserAgent);
        const auto range = parseRangeHeader(request.header("Range"), oldContent.size());
        HttpResponse response;
        response.headers = {{"Accept-Ranges", "bytes"}, {"Content-Type", "application/octet-stream"}};
        if (!range || request.method == "HEAD") {
            response.headers.emplace_back("ETag", "\"v1\"");
            response.body = oldContent;
            if (transfer && wholeAnswers++ == 0) response.shape.dropAfterBodyBytes = 60'000;
            return response;
        }
        response.status = 206;
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                           std::to_string(range->last) + "/" +
                                                           std::to_string(oldContent.size()));
        if (!transfer) response.headers.emplace_back("ETag", "\"v1\"");
        response.body = oldContent.substr(range->first, range->last - range->first + 1);
        return response;
    });

    auto result = run(task("/one.bin", 1));

    EXPECT_TRUE(readFile(result.finalFileURL) == oldContent);
    EXPECT_EQ(logsContaining("fetching it again from its first byte"), 1u);
    EXPECT_EQ(logsContaining("changed on the server"), 0u);
    server.stop();  // its handler counts in `wholeAnswers`, which ends here
}

// Ranged answers whose bodies are not the bytes their Content-Range names: each lane retries,
// then the task fails with that reason; none of those bytes is ever called a finished file.
struct RangeBodyCase {
    const char* name;
    HttpFault fault;
};

class RangeBodyTableTest : public HostileServerTest, public ::testing::WithParamInterface<RangeBodyCase> {};

std::string firstThird(const std::string& bytes) { return bytes.substr(0, bytes.size() / 3); }

TEST_P(RangeBodyTableTest, FailsTheLaneThenTheTaskNeverCompletes) {
    server.addFile("/f.bin", servedFile(oldContent, "\"v1\""));
    HttpFault fault = GetParam().fault;
    fault.times = 0;
    addFaultsAfterProbe("/f.bin", {fault});
    engine.maxRetriesPerSegment = 2;
    DownloadTaskRecord record = task("/f.bin", 4);
    try {
        run(record);
        FAIL() << "a run of mismatched ranges completed";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::invalidResponse);
        EXPECT_EQ(e.responseFault(), DownloadError::ResponseFault::rangeBodyMismatch);
    }
    EXPECT_GE(logsContaining("Retry 2/2"), 1u);
    EXPECT_FALSE(fs::exists(folder / "f.bin"));
    for (const HttpLogEntry& entry : server.requestsFor("/f.bin")) {
        if (entry.request.method == "GET") {
            EXPECT_EQ(entry.request.header("Accept-Encoding"), "identity");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RangeBodyTableTest,
    ::testing::Values(
        // Compressed ranges: the coded length announced, the asked Content-Range kept.
        RangeBodyCase{"gzippedRanges",
                      HttpFault{.partialBody = firstThird, .extraHeaders = {{"Content-Encoding", "gzip"}}}},
        RangeBodyCase{"codedRangesOfTheSameLength",
                      HttpFault{.partialBody = [](const std::string& b) { return std::string(b.rbegin(), b.rend()); },
                                .extraHeaders = {{"Content-Encoding", "gzip"}}}},
        RangeBodyCase{"shorterLengthAnnounced", HttpFault{.partialBody = firstThird}},
        RangeBodyCase{"longerBodyUntilClose",
                      HttpFault{.partialBody = [](const std::string& b) { return b + b; }, .omitContentLength = true}},
        RangeBodyCase{"shorterBodyUntilClose", HttpFault{.partialBody = firstThird, .omitContentLength = true}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RangeBodySpan, IsTheContentRangeOfAnUncodedAnswerWithAMatchingLength) {
    struct Case {
        std::optional<std::string> coding, length;
        std::string contentRange;
        std::optional<std::int64_t> span;
    } cases[] = {
        {std::nullopt, std::nullopt, "bytes 10-19/100", 10},  {"identity", "10", "bytes 10-19/100", 10},
        {"gzip", "10", "bytes 10-19/100", std::nullopt},      {"br", std::nullopt, "bytes 0-99/100", std::nullopt},
        {std::nullopt, "7", "bytes 10-19/100", std::nullopt}, {std::nullopt, "x", "bytes 10-19/100", std::nullopt},
        {std::nullopt, std::nullopt, "bytes 10-19/*", 10},
    };
    for (const Case& c : cases) {
        HTTPResponseHead head;
        head.statusCode = 206;
        head.headers.add("Content-Range", c.contentRange);
        if (c.coding) head.headers.add("Content-Encoding", *c.coding);
        if (c.length) head.headers.add("Content-Length", *c.length);
        EXPECT_EQ(ChunkedHTTPStream::partialContentSpan(head), c.span)
            << c.coding.value_or("-") << " " << c.length.value_or("-") << " " << c.contentRange;
    }
}

TEST(VersionCheck, DifferentTagsElseDatesDecide) {
    const std::string date = "Sat, 05 Dec 2026 10:00:00 GMT";
    const std::string later = "Sun, 06 Dec 2026 10:00:00 GMT";
    constexpr auto same = ResponseVersion::same;
    constexpr auto other = ResponseVersion::other;
    constexpr auto unshown = ResponseVersion::unshown;
    struct Case {
        std::optional<std::string> runETag, runDate, eTag, lastModified;
        ResponseVersion version;
    } cases[] = {
        {"\"a\"", date, "\"a\"", later, same},  // the strong tag decides
        {"\"a\"", date, "\"b\"", date, other},
        {"\"/a\"", std::nullopt, "\"/b\"", std::nullopt, other},  // quoted, so strong
        {"W/\"a\"", date, "W/\"b\"", date, other},                // two different tags are two files, weak or not
        {"W/\"a\"", std::nullopt, "W/\"b\"", std::nullopt, other},
        {"\"a\"", std::nullopt, "W/\"b\"", std::nullopt, other},
        {"W/\"a\"", std::nullopt, "W/\"a\"", std::nullopt, same},  // equal weak tags, nothing to tell
        {"\"a\"", std::nullopt, "W/\"a\"", std::nullopt, same},
        {"W/\"a\"", date, "W/\"a\"", later, other},
        {"\"a\"", date, std::nullopt, later, other},            // no tag in the answer: the date
        {std::nullopt, std::nullopt, "\"b\"", later, same},     // nothing to compare with
        {"\"a\"", std::nullopt, std::nullopt, later, unshown},  // a range without the run's validator
        {std::nullopt, date, "\"b\"", std::nullopt, unshown},
        {"\"a\"", date, std::nullopt, std::nullopt, unshown},
        {"W/\"a\"", std::nullopt, std::nullopt, std::nullopt, unshown},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, same},  // the run had none to miss
    };
    for (const Case& c : cases) {
        HTTPResponseHead head;
        head.statusCode = 206;
        if (c.eTag) head.headers.add("ETag", *c.eTag);
        if (c.lastModified) head.headers.add("Last-Modified", *c.lastModified);
        EXPECT_EQ(responseVersion(head, c.runETag, c.runDate), c.version)
            << c.runETag.value_or("-") << " " << c.eTag.value_or("-") << " " << c.lastModified.value_or("-");
    }
    // A whole-file 200 is one version by itself: judged by what it carries.
    HTTPResponseHead whole;
    whole.statusCode = 200;
    EXPECT_EQ(responseVersion(whole, "\"a\"", date), same);
    whole.headers.add("ETag", "W/\"b\"");
    EXPECT_EQ(responseVersion(whole, "W/\"a\"", std::nullopt), other);
}

TEST_F(HostileServerTest, FileThatChangesOnEveryRequestIsGivenUp) {
    std::atomic<int> requests{0};
    server.setHandler("/flip.bin", [&](const HttpRequest& request) {
        const int n = requests++;
        return answerRange(request, n % 2 == 0 ? oldContent : newContent, n % 2 == 0 ? "\"even\"" : "\"odd\"");
    });
    try {
        run(task("/flip.bin", 4));
        FAIL() << "a file that never holds still cannot finish";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::invalidResponse);
        EXPECT_EQ(e.responseFault(), DownloadError::ResponseFault::fileKeepsChanging);
        EXPECT_EQ(e.errorDescription(zanth::ZanthLanguage::en), "The file keeps changing on the server.");
    }
    EXPECT_EQ(logsContaining("starting over from zero"),
              static_cast<std::size_t>(SegmentedDownloadEngine::maxVersionRestarts));
    EXPECT_GE(logsContaining("keeps changing"), 1u);
    EXPECT_FALSE(fs::exists(folder / "flip.bin"));
    server.stop();  // its handler counts in `requests`, which ends here
}

}  // namespace
}  // namespace fetchwell::test
