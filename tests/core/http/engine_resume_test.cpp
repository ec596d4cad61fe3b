// Interrupted runs: stop and resume, validators, runs of one task that must not overlap, and a
// disk that fills up.

#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>

#include "core/http/DownloadResumeMap.h"
#include "core/http/ParallelRandomAccessFile.h"
#include "core/http/SegmentPlan.h"
#include "core/model/MultiHashVerifier.h"
#include "core/model/OrphanPartCleaner.h"
#include "core/model/SmartFolderRule.h"
#include "kit/platform/JsonSupport.h"
#include "tests/core/http/EngineTestHarness.h"

namespace fetchwell::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every byte the resume map counts is in the part file: no hole is reported as done.
void expectMapCountsOnlyWrittenBytes(const fs::path& map, const fs::path& part, const std::string& content) {
    auto json = nlohmann::json::parse(readFile(map));
    const std::string bytes = readFile(part);
    std::int64_t counted = 0;
    for (const auto& segmentJson : json.at("segments")) {
        auto segment = SegmentState::fromJson(segmentJson);
        counted += segment.downloadedBytes;
        ASSERT_LE(segment.startByte + segment.downloadedBytes, static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(bytes.substr(segment.startByte, segment.downloadedBytes),
                  content.substr(segment.startByte, segment.downloadedBytes))
            << "range " << segment.index;
    }
    EXPECT_GT(counted, 0);
    EXPECT_LT(counted, static_cast<std::int64_t>(content.size()));
}

using EngineResumeTest = EngineTest;

struct ValidatorCase {
    const char* name;
    std::optional<std::string> etag;
    std::optional<std::string> expectedIfRange;
};

class EngineResumeValidatorTest : public EngineResumeTest, public ::testing::WithParamInterface<ValidatorCase> {};

TEST_P(EngineResumeValidatorTest, ResumeFetchesOnlyTheMissingBytes) {
    const std::string content = patternBytes(1'200'000, 21);
    server.addFile("/big.bin", servedFile(content, GetParam().etag));
    auto paused = interruptedRun("/big.bin", content, 0.4);
    expectMapCountsOnlyWrittenBytes(mapPath(paused), partPath(paused), content);
    const std::int64_t before = paused.downloadedBytes;
    server.clearLog();
    clearRecords();

    auto result = run(paused);

    EXPECT_EQ(readFile(result.finalFileURL), content);
    EXPECT_LE(server.bodyBytesSent("/big.bin"), content.size() - static_cast<std::uint64_t>(before) + 4 * 128 * 1024);
    for (const auto& report : reports()) EXPECT_FALSE(report.startedOverForNewVersion);
    for (const auto& entry : server.requestsFor("/big.bin")) {
        if (entry.request.method != "GET") continue;
        EXPECT_EQ(entry.request.header("If-Range"), GetParam().expectedIfRange);
        EXPECT_EQ(entry.status, 206);
    }
    EXPECT_FALSE(fs::exists(mapPath(paused)));
}

INSTANTIATE_TEST_SUITE_P(Validators, EngineResumeValidatorTest,
                         ::testing::Values(ValidatorCase{"strongETag", "\"abc\"", "\"abc\""},
                                           // A weak tag promises no identical bytes: the date is sent instead.
                                           ValidatorCase{"weakETag", "W/\"abc\"", "Sat, 05 Dec 2026 10:00:00 GMT"}),
                         [](const auto& p) { return std::string(p.param.name); });

// A part file whose size changed while the task was paused: one that lost saved bytes starts
// over, one that still holds them resumes.
struct PartSizeCase {
    const char* name;
    std::function<std::int64_t(std::int64_t)> newSize;  // of the part's size
    bool startsOver;
};

class EngineResumePartSizeTest : public EngineResumeTest, public ::testing::WithParamInterface<PartSizeCase> {};

TEST_P(EngineResumePartSizeTest, OnlyAPartHoldingItsSavedBytesResumes) {
    const std::string content = patternBytes(1'200'000, 24);
    server.addFile("/big.bin", servedFile(content, "\"v1\""));
    auto paused = interruptedRun("/big.bin", content, 0.4);
    const auto size = static_cast<std::int64_t>(fs::file_size(partPath(paused)));
    const std::int64_t wanted = GetParam().newSize(size);
    if (wanted > size) {
        std::ofstream(partPath(paused), std::ios::binary | std::ios::app) << std::string(wanted - size, 'J');
    } else {
        fs::resize_file(partPath(paused), static_cast<std::uintmax_t>(wanted));
    }
    server.clearLog();
    clearRecords();

    auto result = run(paused);

    EXPECT_TRUE(readFile(result.finalFileURL) == content) << "the completed file is not the server's";
    const std::string startOver = "shorter than the bytes saved in it";
    if (GetParam().startsOver) {
        EXPECT_EQ(logsContaining(startOver), 1u);
        EXPECT_GE(server.bodyBytesSent("/big.bin"), content.size());
    } else {
        EXPECT_EQ(logsContaining(startOver), 0u);
        EXPECT_LT(server.bodyBytesSent("/big.bin"), content.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineResumePartSizeTest,
                         ::testing::Values(PartSizeCase{"cutInHalf", [](std::int64_t size) { return size / 2; }, true},
                                           PartSizeCase{"emptied", [](std::int64_t) { return std::int64_t{0}; }, true},
                                           PartSizeCase{"unchanged", [](std::int64_t size) { return size; }, false},
                                           PartSizeCase{"longerThanTheFile",
                                                        [](std::int64_t size) { return size + 1000; }, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(EngineResumeTest, ChangedFileOnTheServerStartsAfresh) {
    const std::string oldContent = patternBytes(600'000, 22);
    const std::string newContent = patternBytes(600'000, 23);
    server.addFile("/big.bin", servedFile(oldContent, "\"old\""));
    auto paused = interruptedRun("/big.bin", oldContent, 0.4);
    server.addFile("/big.bin", servedFile(newContent, "\"new\""));
    server.clearLog();
    clearRecords();

    auto result = run(paused);

    EXPECT_EQ(readFile(result.finalFileURL), newContent);
    // The run's reports tell why the saved bytes went.
    ASSERT_GE(reports().size(), 2u);
    for (const auto& report : reports()) {
        EXPECT_EQ(report.startedOverForNewVersion, report.status != DownloadStatus::probing);
    }
    EXPECT_GE(server.bodyBytesSent("/big.bin"), newContent.size());
    for (const auto& entry : server.requestsFor("/big.bin")) {
        if (entry.request.method == "GET") {
            EXPECT_EQ(entry.request.header("If-Range"), "\"new\"");
        }
    }
}

// A paused task whose folder changed before the resume: its part file is continued where it still
// lies as the task's own; a run that must start elsewhere leaves its first part only where the
// leftover scan finds it once nothing can continue it.
TEST_F(EngineResumeTest, APausedTaskWhoseFolderChangedLeavesNothingBehind) {
    enum class Change { rulesSortElsewhere, folderRenamed, folderRemovedAndMadeAgain };
    struct Case {
        const char* name;
        Change change;
        bool resumes;
        std::vector<std::string> leftInRenamed;  // what the scan finds there afterwards
    };
    const std::string content = patternBytes(600'000, 31);
    server.addFile("/sorted.bin", servedFile(content, "\"v1\""));
    const auto sortInto = [&](const std::string& subfolder) {
        settings.smartRules = {SmartFolderRule(zanth::ZanthUUID::random(), "Binaries", SmartFileCategory::custom,
                                               {"bin"}, std::nullopt, subfolder, true)};
    };
    const auto cases = std::to_array<Case>({
        {"the rules now sort it elsewhere", Change::rulesSortElsewhere, true, {}},
        {"its folder renamed", Change::folderRenamed, false, {".fetchwell.part", ".fetchwell.part.meta.json"}},
        {"its folder removed and made again", Change::folderRemovedAndMadeAgain, false, {}},
    });
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.enableSmartFolders = true;
        sortInto("Sorted");
        DownloadTaskRecord record = task("/sorted.bin", 4);
        const fs::path base = folder / ("case" + std::to_string(++number));
        record.baseDestinationDirectory = base.string();
        addFaultsAfterProbe("/sorted.bin", {HttpFault{.shape = {.bytesPerSecond = 400'000}, .times = 0}});
        std::stop_source stop;
        progressHook = [&](const DownloadProgressSnapshot& s) {
            if (s.downloadedBytes >= 240'000) stop.request_stop();
        };
        EXPECT_THROW(run(record, stop.get_token()), DownloadError);
        progressHook = nullptr;
        logHook = nullptr;
        server.clearAllFaults();
        record = afterReports(record);
        const fs::path part = base / "Sorted" / ("." + record.id.uuidString() + ".fetchwell.part");
        ASSERT_EQ(record.stagingPartPath, std::optional<std::string>(part.string()));
        ASSERT_TRUE(fs::exists(part));

        switch (c.change) {
            case Change::rulesSortElsewhere: sortInto("Elsewhere"); break;
            case Change::folderRenamed: fs::rename(base / "Sorted", base / "Renamed"); break;
            case Change::folderRemovedAndMadeAgain:
                fs::remove_all(base / "Sorted");
                fs::create_directories(base / "Sorted");
                break;
        }
        server.clearLog();
        const auto result = run(record);
        EXPECT_EQ(result.finalFileURL, base / "Sorted" / "sorted.bin");
        EXPECT_EQ(readFile(result.finalFileURL), content);
        EXPECT_EQ(server.bodyBytesSent("/sorted.bin") < content.size(), c.resumes);

        // Nothing of the task's is left where its runs wrote; what the renamed folder holds is
        // offered once the task is done.
        for (const auto& entry : fs::recursive_directory_iterator(base)) {
            if (entry.path().parent_path().filename() == "Renamed") continue;
            EXPECT_EQ(entry.path().filename().string().find(record.id.uuidString()), std::string::npos) << entry.path();
        }
        DownloadTaskRecord done = record;
        done.status = DownloadStatus::completed;
        std::vector<std::string> found;
        for (const auto& item : OrphanPartCleaner::scan({base}, std::vector<DownloadTaskRecord>{done})) {
            EXPECT_EQ(item.fileURL.parent_path(), base / "Renamed");
            found.push_back(item.fileURL.filename().string().substr(1 + record.id.uuidString().size()));
        }
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.leftInRenamed);
    }
}

// Things planted at the part file's name while a task is paused: the run never writes through
// them, starts over beside them, and places only the file it wrote.
struct PlantedPartCase {
    const char* name;
    std::function<void(const fs::path& part, const fs::path& victim)> plant;
};

class PlantedPartTest : public EngineResumeTest, public ::testing::WithParamInterface<PlantedPartCase> {};

TEST_P(PlantedPartTest, ResumeStartsOverBesideItAndLeavesItsTargetAlone) {
    const std::string content = patternBytes(1'200'000, 51);
    server.addFile("/big.bin", servedFile(content, "\"v1\""));
    auto paused = interruptedRun("/big.bin", content, 0.4);
    const fs::path part = partPath(paused);
    const fs::path victim = makeTempDir("victim") / "notes.txt";
    writeFile(victim, "the user's own words");
    fs::remove(part);
    GetParam().plant(part, victim);

    auto result = run(paused);

    EXPECT_EQ(readFile(result.finalFileURL), content);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(result.finalFileURL)));
    EXPECT_EQ(readFile(victim), "the user's own words");
    EXPECT_GE(logsContaining("starting over beside it"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Planted, PlantedPartTest,
    ::testing::Values(PlantedPartCase{"symlink", [](const fs::path& part,
                                                    const fs::path& victim) { fs::create_symlink(victim, part); }},
                      PlantedPartCase{"secondName", [](const fs::path& part,
                                                       const fs::path& victim) { fs::create_hard_link(victim, part); }},
                      PlantedPartCase{"fifo", [](const fs::path& part,
                                                 const fs::path&) { ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0); }}),
    [](const auto& p) { return std::string(p.param.name); });

// A link planted at the part's name while the run writes, just before the server sends the whole
// file again: the run empties the file it holds, never the one the link leads to.
struct EmptiedPartCase {
    const char* name;
    std::int64_t lanes;
    // Whether the transfer's first GET is cut short (the single stream then asks for the rest).
    bool firstAnswerCut;
    const char* logged;  // what the run says on the way
};

class EmptiedPartTest : public EngineResumeTest, public ::testing::WithParamInterface<EmptiedPartCase> {};

TEST_P(EmptiedPartTest, OnlyTheRunsOwnFileIsEmptied) {
    const EmptiedPartCase& c = GetParam();
    const std::string content = patternBytes(1'200'000, 55);
    const fs::path victim = makeTempDir("victim") / "notes.txt";
    writeFile(victim, "the user's own words");
    DownloadTaskRecord record = task("/f.bin", c.lanes);
    std::atomic<bool> transferring{false};
    std::atomic<int> gets{0};
    std::atomic<bool> planted{false};
    logHook = [&](const std::string& line) {
        if (line.rfind("[HTTP] Ready: ", 0) == 0) transferring = true;
    };
    server.setHandler("/f.bin", [&](const HttpRequest& request) {
        HttpResponse response = answerRange(request, content, "\"v1\"");
        if (!transferring || request.method != "GET") return response;
        if (c.firstAnswerCut && gets++ == 0) {
            response.shape.dropAfterBodyBytes = 300'000;
            return response;
        }
        if (!planted.exchange(true)) {
            fs::remove(partPath(record));
            fs::create_symlink(victim, partPath(record));
        }
        // The whole file again, whatever was asked for.
        response = answerRange(HttpRequest{}, content, "\"v1\"");
        return response;
    });

    try {
        run(record);
        FAIL() << "placed a part file whose name was taken by a link";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::diskWriteFailed);
    }
    EXPECT_TRUE(planted);
    EXPECT_GE(logsContaining(c.logged), 1u);
    EXPECT_EQ(readFile(victim), "the user's own words");
}

INSTANTIATE_TEST_SUITE_P(Restarts, EmptiedPartTest,
                         ::testing::Values(EmptiedPartCase{"singleStreamAnsweredWithTheWholeFile", 1, true, "Ready:"},
                                           EmptiedPartCase{"lanesSwitchedToOneStream", 4, false,
                                                           "continuing as a single stream"}),
                         [](const auto& p) { return std::string(p.param.name); });

// The part file swapped for a link to the user's file while it is verified, or taken away: the
// run fails as the disk's fault, whichever step finds it (the digest's read of it, or the look
// before the placement), places nothing and touches nothing of the user's.
TEST_F(EngineResumeTest, PartFileSwappedForALinkBeforePlacementIsNotPlaced) {
    const std::string content = patternBytes(300'000, 52);
    server.addFile("/f.bin", servedFile(content, "\"v1\""));
    settings.autoComputeSHA256 = true;
    const fs::path victim = makeTempDir("victim") / "notes.txt";
    writeFile(victim, "the user's own words");
    for (const bool linked : {true, false}) {
        SCOPED_TRACE(linked ? "swapped for a link" : "taken away");
        DownloadTaskRecord record = task("/f.bin", 4);
        progressHook = [&](const DownloadProgressSnapshot& s) {
            if (s.status != DownloadStatus::verifying || !fs::exists(fs::symlink_status(partPath(record))) ||
                fs::is_symlink(partPath(record)))
                return;
            fs::rename(partPath(record), folder / "moved.part");
            if (linked) fs::create_symlink(victim, partPath(record));
        };
        try {
            run(record);
            ADD_FAILURE() << "a swapped part file was placed";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Kind::diskWriteFailed);
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "f.bin")));
        EXPECT_EQ(readFile(victim), "the user's own words");
        progressHook = nullptr;
        fs::remove(partPath(record));
        fs::remove(folder / "moved.part");
    }
}

// The destination folder moved elsewhere and replaced by a link after the run began: the file
// goes into the folder the run checked, where it is now, and the result says so.
TEST_F(EngineResumeTest, DestinationFolderSwappedForALinkWhileVerifyingIsPlacedWhereTheRunChecked) {
    const std::string content = patternBytes(300'000, 54);
    server.addFile("/f.bin", servedFile(content, "\"v1\""));
    settings.autoComputeSHA256 = true;
    settings.defaultDownloadDirectory = folder.string();
    const fs::path inbox = folder / "inbox";
    const fs::path outside = makeTempDir("outside") / "inbox";
    const fs::path linked = makeTempDir("linked");
    fs::create_directories(inbox);
    DownloadTaskRecord record = task("/f.bin", 4);
    record.baseDestinationDirectory = inbox.string();
    progressHook = [&](const DownloadProgressSnapshot& s) {
        if (s.status != DownloadStatus::verifying || fs::exists(outside)) return;
        fs::rename(inbox, outside);
        fs::create_directory_symlink(linked, inbox);
    };
    const auto result = run(record);
    EXPECT_EQ(readFile(outside / "f.bin"), content);
    EXPECT_EQ(result.finalFileURL, outside / "f.bin");
    EXPECT_TRUE(fs::is_empty(linked));
}

TEST_F(EngineResumeTest, RecordedPartPathThatIsNotOursIsNeitherWrittenNorRemoved) {
    const std::string content = patternBytes(300'000, 53);
    server.addFile("/f.bin", servedFile(content, "\"v1\""));
    const fs::path elsewhere = makeTempDir("elsewhere") / "keep.txt";
    const fs::path beside = folder / "keep.txt";
    for (const fs::path& named : {elsewhere, beside}) {
        SCOPED_TRACE(named.string());
        writeFile(named, "keep me");
        DownloadTaskRecord record = task("/f.bin", 4);
        record.stagingPartPath = named.string();
        auto result = run(record);
        EXPECT_EQ(readFile(result.finalFileURL), content);
        EXPECT_EQ(readFile(named), "keep me");
        EXPECT_GE(logsContaining("not one of ours"), 1u);
        fs::remove(result.finalFileURL);
    }
}

TEST_F(EngineResumeTest, FileChangingDuringTheRunStartsOverWithTheNewVersion) {
    const std::string oldContent = patternBytes(400'000, 24);
    const std::string newContent = patternBytes(400'000, 25);
    // The file changes when the first range is asked for: its If-Range fails and the server
    // answers 200 with the new version, which it serves from then on.
    std::atomic<bool> changed{false};
    server.setHandler("/m.bin", [&](const HttpRequest& request) {
        auto range = parseRangeHeader(request.header("Range"), oldContent.size());
        if (!changed && request.method == "GET" && range && range->first == 0) {
            changed = true;
            HttpResponse whole;
            whole.headers = {{"ETag", "\"new\""}, {"Accept-Ranges", "bytes"}};
            whole.body = newContent;
            return whole;
        }
        return changed ? answerRange(request, newContent, "\"new\"") : answerRange(request, oldContent, "\"old\"");
    });

    auto result = run(task("/m.bin", 2));
    EXPECT_TRUE(readFile(result.finalFileURL) == newContent) << "the finished file mixes versions";
    EXPECT_EQ(logsContaining("starting over from zero"), 1u);
}

TEST_F(EngineResumeTest, SecondRunOfTheSameTaskWaitsForTheFirstAndResumesIt) {
    const std::string content = patternBytes(500'000, 26);
    server.addFile("/t.bin", servedFile(content));
    server.addFault("/t.bin", HttpFault{.shape = {.bytesPerSecond = 300'000}, .times = 0});
    auto record = task("/t.bin", 4);
    record.stagingPartPath = partPath(record).string();

    std::stop_source firstStop;
    auto first = std::async(std::launch::async, [&] { return run(record, firstStop.get_token()); });
    ASSERT_TRUE(server.waitForRequests(3));  // the first run is transferring
    auto probes = [&] {
        auto all = server.requestsFor("/t.bin");
        return std::count_if(all.begin(), all.end(), [](const HttpLogEntry& e) { return e.request.method == "HEAD"; });
    };

    std::atomic<bool> secondWaits{false};
    engine.waitsForEarlierRun = [&] { secondWaits = true; };
    auto second = std::async(std::launch::async, [&] {
        auto copy = record;
        return run(copy);
    });
    // The second run waits before it probes, and has not even probed while the first one lives.
    ASSERT_TRUE(waitUntil([&] { return secondWaits.load(); }));
    EXPECT_EQ(probes(), 1);
    EXPECT_EQ(second.wait_for(0ms), std::future_status::timeout);
    server.clearAllFaults();
    firstStop.request_stop();
    EXPECT_THROW(first.get(), DownloadError);

    auto result = second.get();
    EXPECT_EQ(readFile(result.finalFileURL), content);
}

TEST_F(EngineResumeTest, FullDiskKeepsPartFileAndMapForTheNextRun) {
    const std::string content = patternBytes(300'000, 27);
    server.addFile("/d.bin", servedFile(content));
    auto record = task("/d.bin", 1);

    // Writes beyond 100 kB fail as they would on a full volume.
    struct rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = previous;
    small.rlim_cur = 100'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    try {
        run(record);
        ADD_FAILURE() << "expected a write failure";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::diskWriteFailed);
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(fs::exists(partPath(record)));
    ASSERT_TRUE(fs::exists(mapPath(record)));
    expectMapCountsOnlyWrittenBytes(mapPath(record), partPath(record), content);
    EXPECT_FALSE(fs::exists(folder / "d.bin"));

    auto paused = afterReports(record);
    server.clearLog();
    auto result = run(paused);
    EXPECT_EQ(readFile(result.finalFileURL), content);
    EXPECT_LE(server.bodyBytesSent("/d.bin"), content.size() - 90'000);
}

TEST_F(EngineResumeTest, RangesSplitByStealingSurviveInTheMapAndResume) {
    const std::string content = patternBytes(2 * 1024 * 1024, 29);
    std::atomic<bool> slow{true};
    server.setHandler("/w.bin", [&](const HttpRequest& request) {
        HttpResponse response = answerRange(request, content, "\"w\"");
        auto range = parseRangeHeader(request.header("Range"), content.size());
        if (slow && request.method == "GET" && range && range->first == 0) response.shape.bytesPerSecond = 128 * 1024;
        return response;
    });
    engine.minimumStealRemainingBytes = 16'384;
    auto record = task("/w.bin", 2);
    std::stop_source stop;
    progressHook = [&](const DownloadProgressSnapshot& s) {
        if (s.segments.size() >= 4 && s.downloadedBytes > static_cast<std::int64_t>(content.size() / 2)) {
            stop.request_stop();
        }
    };
    EXPECT_THROW(run(record, stop.get_token()), DownloadError);
    progressHook = nullptr;
    slow = false;

    auto map = nlohmann::json::parse(readFile(mapPath(record)));
    ASSERT_GE(map.at("segments").size(), 4u);
    expectMapCountsOnlyWrittenBytes(mapPath(record), partPath(record), content);
    auto paused = afterReports(record);
    server.clearLog();

    auto result = run(paused);
    EXPECT_EQ(readFile(result.finalFileURL), content);
    EXPECT_LE(server.bodyBytesSent("/w.bin"), content.size() / 2 + 64 * 1024);
}

// A kill leaves the map of the last save and a part file that holds more, the bytes past the
// map's counts possibly torn: the next run fetches only what that map lacks, so a kill costs no
// more than what arrived since that save, whatever the lanes were fetching. The kill is played by
// keeping a copy of a map saved mid-run, stopping the run a little later, putting the copy back
// and tearing every byte it does not count. What had arrived by the save is what the server had
// sent when the save synced the part file.
struct KilledRunCase {
    const char* name;
    std::int64_t lanes;
    bool digestKilled;   // the killed run computed a digest: its lanes took pieces in file order
    bool digestResumed;  // so did the next run
    std::int64_t digestLeadBytes;
    // The save copied is one after which the lanes' counts show this many unfinished ranges
    // holding bytes and these bytes in them; and, when asked, a finished range longer than a
    // piece (finished pieces joined).
    int rangesInFlight;
    std::int64_t bytesInFlight;
    bool joinedPieces = false;
};

class EngineKilledRunTest : public EngineResumeTest, public ::testing::WithParamInterface<KilledRunCase> {};

TEST_P(EngineKilledRunTest, FetchesAgainNoMoreThanArrivedSinceTheLastSave) {
    const KilledRunCase& c = GetParam();
    const std::string content = patternBytes(6'000'000, 51);
    server.addFile("/k.bin", servedFile(content));
    engine.digestLeadBytes = c.digestLeadBytes;
    engine.resumeMapSaveInterval = 200ms;
    // No range is split: a split lane's answer goes on past its new end, which would blur the count.
    engine.minimumStealRemainingBytes = 64 * 1024 * 1024;
    // Saves are made one after another on one thread, each reported after its sync.
    std::atomic<std::uint64_t> servedAtLastSync{0};
    engine.partFileDurability.fdatasync = [&](int fd) {
        servedAtLastSync = server.bodyBytesSent("/k.bin");
        return ::fdatasync(fd);
    };
    settings.autoComputeSHA256 = c.digestKilled;
    const std::int64_t pieceBytes = c.digestLeadBytes / c.lanes;
    addFaultsAfterProbe("/k.bin", {HttpFault{.shape = {.bytesPerSecond = 400'000}, .times = 0}});
    DownloadTaskRecord record = task("/k.bin", c.lanes);

    std::mutex captureMutex;
    std::optional<std::string> savedMap;
    std::uint64_t servedAtSave = 0;
    std::int64_t countedAtSave = 0;
    std::stop_source stop;
    progressHook = [&](const DownloadProgressSnapshot& s) {
        std::lock_guard lock(captureMutex);
        if (savedMap) {
            // The kill comes once more bytes have arrived since the copied save.
            if (s.downloadedBytes >= countedAtSave + 200'000) stop.request_stop();
            return;
        }
        if (!s.resumeMapSaved || s.status != DownloadStatus::downloading) return;
        int inFlight = 0;
        std::int64_t inFlightBytes = 0;
        bool joined = false;
        for (const SegmentState& segment : s.segments) {
            if (!segment.isComplete() && segment.downloadedBytes > 0) {
                ++inFlight;
                inFlightBytes += segment.downloadedBytes;
            }
            if (segment.isComplete() && segment.totalBytes() > pieceBytes) joined = true;
        }
        if (inFlight < c.rangesInFlight || inFlightBytes < c.bytesInFlight || (c.joinedPieces && !joined)) return;
        savedMap = readFile(mapPath(record));
        servedAtSave = servedAtLastSync;
        countedAtSave = s.downloadedBytes;
    };
    EXPECT_THROW(run(record, stop.get_token()), DownloadError) << "the run ended before its kill";
    progressHook = nullptr;
    logHook = nullptr;
    server.clearAllFaults();
    ASSERT_TRUE(savedMap) << "no save came with the ranges in flight";
    const std::uint64_t servedBeforeKill = server.bodyBytesSent("/k.bin");

    writeFile(mapPath(record), *savedMap);
    const auto map = PersistedSegmentMetadata::fromJson(nlohmann::json::parse(*savedMap));
    EXPECT_LE(map.segments.size(), 64u);
    {
        ParallelRandomAccessFile part(partPath(record), std::nullopt);
        const auto partSize = static_cast<std::int64_t>(fs::file_size(partPath(record)));
        for (const SegmentState& segment : map.segments) {
            const std::int64_t from = segment.startByte + segment.downloadedBytes;
            const std::int64_t to = std::min(segment.endByte, partSize - 1);
            if (from <= to) part.write(std::string(static_cast<std::size_t>(to - from + 1), 'k'), from);
        }
        part.close();
    }
    DownloadTaskRecord killed = afterReports(record);
    killed.segments = map.segments;
    killed.downloadedBytes = static_cast<std::int64_t>(content.size()) - SegmentPlan::missingBytes(map.segments);
    settings.autoComputeSHA256 = c.digestResumed;
    server.clearLog();
    clearRecords();

    const CompletedDownloadResult result = run(killed);

    ASSERT_TRUE(readFile(result.finalFileURL) == content) << "the resumed file is not the server's";
    const auto fetchedAgain = static_cast<std::int64_t>(servedBeforeKill + server.bodyBytesSent("/k.bin")) -
                              static_cast<std::int64_t>(content.size());
    const auto arrivedSinceSave = static_cast<std::int64_t>(servedBeforeKill - servedAtSave);
    EXPECT_GE(arrivedSinceSave, 200'000);
    // Allowed beyond: what each lane had been sent by the save but not yet written (its last
    // tenth of a second, gathered for one write, and what its socket held); far less than the
    // bytes the ranges in flight held at the save, which a map without them would fetch again.
    EXPECT_LE(fetchedAgain, arrivedSinceSave + c.lanes * 192 * 1024)
        << "served " << servedAtSave << " by the save, " << servedBeforeKill << " by the kill and "
        << server.bodyBytesSent("/k.bin") << " after";
    if (c.digestResumed) {
        EXPECT_EQ(result.checksum.status, VerificationStatus::computedOnly);
        EXPECT_EQ(result.checksum.actualSHA256,
                  MultiHashVerifier::computeHash(result.finalFileURL, HashAlgorithm::sha256));
    } else {
        EXPECT_FALSE(result.checksum.actualSHA256);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineKilledRunTest,
    ::testing::Values(
        // Pieces of 1 MiB, four in flight.
        KilledRunCase{"midPieces", 4, true, true, 4 * 1024 * 1024, 3, 1'200'000},
        // Pieces of 64 KiB: the finished ones are joined in the map.
        KilledRunCase{"joinedPieces", 4, true, true, 4 * SegmentedDownloadEngine::smallestDigestPieceBytes, 2, 1, true},
        KilledRunCase{"evenCut", 4, false, false, 4 * 1024 * 1024, 3, 1'200'000},
        // The map of an even cut, as runs without a digest and older runs leave it, resumed in pieces.
        KilledRunCase{"evenCutResumedWithADigest", 4, false, true, 4 * 1024 * 1024, 3, 1'200'000},
        KilledRunCase{"singleStream", 1, true, true, 4 * 1024 * 1024, 1, 600'000}),
    [](const auto& p) { return std::string(p.param.name); });

// A replaced link is held to the saved bytes: a sample of them is fetched from it and compared
// before they are resumed; other bytes, or no way to fetch the sample, start the file over.
TEST_F(EngineResumeTest, ReplacedLinkResumesOnlyWhenItServesTheSavedBytes) {
    const std::string saved = patternBytes(600'000, 28);
    const std::string other = patternBytes(600'000, 29);
    const struct Case {
        const char* name;
        const std::string& served;
        bool ranges;
        bool mapLost;  // only the task's own ranges are left to resume from
        const char* log;
        bool resumes;
        bool unversioned = false;  // the new link sends neither a tag nor a date
    } cases[] = {
        {"same bytes", saved, true, false, "The new link serves the saved bytes", true},
        {"same bytes, nothing versions the new link", saved, true, false,
         "cannot show that saved bytes and new ones are of one version", false, true},
        {"other bytes of the same size", other, true, false, "The new link serves other bytes", false},
        {"other bytes, map lost", other, true, true, "The new link serves other bytes", false},
        {"same bytes, no ranges", saved, false, false, "The new link cannot serve the byte range", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string oldPath = "/old" + std::to_string(n) + ".bin";
        const std::string newPath = "/new" + std::to_string(n++) + ".bin";
        server.addFile(oldPath, servedFile(saved, "\"a\""));
        auto paused = interruptedRun(oldPath, saved, 0.4, 100'000);
        ASSERT_LT(paused.downloadedBytes, static_cast<std::int64_t>(saved.size()));
        ServedFile fresh = servedFile(c.served, "\"b\"");
        fresh.acceptRanges = c.ranges;
        if (c.unversioned) {
            fresh.etag.reset();
            fresh.lastModified.reset();
        }
        server.addFile(newPath, fresh);
        if (c.mapLost) fs::remove(mapPath(paused));

        SegmentedDownloadEngine::refreshPersistedMetadata(*paused.stagingPartPath, server.url(newPath), paused.segments,
                                                          paused.totalBytes);
        paused.urlString = server.url(newPath);
        paused.eTag.reset();
        paused.lastModified.reset();
        server.clearLog();
        clearRecords();

        auto result = run(paused);
        EXPECT_EQ(readFile(result.finalFileURL), c.served);
        EXPECT_EQ(logsContaining(c.log), 1u);
        // Other bytes at the new link are another version of the file, which the task is told (its card
        // says it starts over); bytes that only cannot be checked are not known to be another's.
        const bool otherVersion = &c.served == &other;
        for (const auto& report : reports()) {
            if (report.status == DownloadStatus::downloading) {
                EXPECT_EQ(report.startedOverForNewVersion, otherVersion);
            }
        }
        // Bytes that cannot be resumed are not sampled first.
        if (c.unversioned) {
            EXPECT_EQ(logsContaining("The new link serves"), 0u);
        }
        const auto missing =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(saved.size()) - paused.downloadedBytes);
        if (c.resumes) {
            // The missing bytes and the sample; the saved bytes are not fetched again.
            EXPECT_LE(server.bodyBytesSent(newPath), missing + SegmentedDownloadEngine::replacedLinkSampleBytes + 1);
        } else {
            EXPECT_GE(server.bodyBytesSent(newPath), saved.size());
        }
    }
}

// The check belongs to the run: a stop while the new link keeps its answer back ends the run at
// once, and the saved bytes stay marked for the next run's check.
TEST_F(EngineResumeTest, StopDuringTheReplacedLinkCheckKeepsTheMark) {
    const std::string saved = patternBytes(600'000, 31);
    server.addFile("/old.bin", servedFile(saved, "\"a\""));
    auto paused = interruptedRun("/old.bin", saved, 0.4);
    server.addFile("/new.bin", servedFile(saved, "\"b\""));
    SegmentedDownloadEngine::refreshPersistedMetadata(*paused.stagingPartPath, server.url("/new.bin"));
    paused.urlString = server.url("/new.bin");

    std::stop_source stop;
    std::jthread stopper;
    logHook = [&](const std::string& line) {
        if (line.rfind("[HTTP] Ready: ", 0) != 0) return;
        server.addFault("/new.bin", HttpFault{.shape = {.headerDelay = 20s}});
        const std::size_t asked = server.requestsFor("/new.bin").size();
        // Stops once the server holds the next request's head back.
        stopper = std::jthread([&stop, this, asked] {
            waitUntil([&] { return server.requestsFor("/new.bin").size() > asked; });
            stop.request_stop();
        });
    };
    const auto started = std::chrono::steady_clock::now();
    try {
        run(paused, stop.get_token());
        ADD_FAILURE() << "the run went on";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::cancelled);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    const auto map = DownloadResumeMap::read(mapPath(paused));
    ASSERT_TRUE(map);
    EXPECT_TRUE(map->awaitsByteCheck());
    EXPECT_EQ(logsContaining("The new link"), 0u);
}

}  // namespace
}  // namespace fetchwell::test

namespace fetchwell::test {
namespace {

TEST_F(EngineResumeTest, SingleStreamWhoseBytesAreAllWrittenGoesStraightToPlacement) {
    const std::string content = patternBytes(50'000, 30);
    server.addFile("/done.bin", servedFile(content));
    auto record = task("/done.bin", 1);
    // A run that wrote everything and stopped before it could place the file.
    writeFile(partPath(record), content);
    PersistedSegmentMetadata map;
    map.urlString = server.url("/done.bin");
    map.totalBytes = static_cast<std::int64_t>(content.size());
    map.eTag = "\"v1\"";
    map.segments = {SegmentState{0, 0, map.totalBytes - 1, map.totalBytes, SegmentStatus::completed}};
    ASSERT_TRUE(DownloadResumeMap::write(mapPath(record), map));

    auto result = run(record);

    EXPECT_EQ(readFile(result.finalFileURL), content);
    for (const auto& entry : server.requestsFor("/done.bin")) {
        EXPECT_NE(entry.request.header("User-Agent"), "Fetchwell/1.5 (Linux; Morrowvane)") << "no transfer was needed";
    }
}

}  // namespace
}  // namespace fetchwell::test

namespace fetchwell::test {
namespace {

TEST_F(EngineResumeTest, DiskGuardAsksOnlyForTheMissingBytesAndShowsTheFigureItCompared) {
    const std::string content = patternBytes(1'000'000, 31);
    server.addFile("/g.bin", servedFile(content));
    auto paused = interruptedRun("/g.bin", content, 0.5);
    settings.enableDiskSpaceGuard = true;
    constexpr std::int64_t margin = SegmentedDownloadEngine::diskSpaceSafetyMarginBytes;
    // Room for the half still missing and the margin, not for the whole file.
    const std::int64_t available = margin + 600'000;
    engine.freeSpace = [&](const std::filesystem::path&) { return std::optional<std::int64_t>(available); };

    auto result = run(paused);
    EXPECT_EQ(readFile(result.finalFileURL), content);

    try {
        run(task("/g.bin", 4));
        ADD_FAILURE() << "a fresh download of the whole file does not fit";
    } catch (const DownloadError& e) {
        ASSERT_EQ(e.kind(), DownloadError::Kind::insufficientDiskSpace);
        EXPECT_EQ(e.requiredBytes(), static_cast<std::int64_t>(content.size()) + margin);
        EXPECT_EQ(e.availableBytes(), available);
    }
}

// A failed single stream's last report tells the bytes its next run goes on from: all its part
// holds, or, when the disk took no map past some point (a full disk), those its stored map names.
TEST_F(EngineTest, FailedSingleStreamReportsTheBytesItsPartFileHolds) {
    const struct Case {
        const char* name;
        bool syncsFailPastAMegabyte;
    } cases[] = {
        {"every sync made", false},
        {"no sync made past 1 MB", true},
    };
    const std::string content = patternBytes(3'000'000, 32);
    server.addFile("/s.bin", servedFile(content));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearAllFaults();
        clearRecords();
        addFaultsAfterProbe(
            "/s.bin", {HttpFault{.shape = {.bytesPerSecond = 4'000'000, .dropAfterBodyBytes = 2'000'000}, .times = 0}});
        engine.maxRetriesPerSegment = 0;
        engine.resumeMapSaveInterval = 50ms;
        engine.partFileDurability = {};
        if (c.syncsFailPastAMegabyte) {
            engine.partFileDurability.fdatasync = [](int fd) {
                struct stat info {};
                if (::fstat(fd, &info) == 0 && info.st_size < 1'000'000) return ::fdatasync(fd);
                errno = ENOSPC;
                return -1;
            };
        }
        auto record = task("/s.bin", 1);
        EXPECT_THROW(run(record), std::exception);

        const auto last = reports().back();
        const auto held = static_cast<std::int64_t>(std::filesystem::file_size(partPath(record)));
        EXPECT_EQ(held, 2'000'000);
        const auto map = DownloadResumeMap::read(mapPath(record));
        ASSERT_TRUE(map);
        ASSERT_EQ(map->segments.size(), 1u);
        const std::int64_t kept = map->segments[0].downloadedBytes;
        EXPECT_EQ(kept < 1'000'000, c.syncsFailPastAMegabyte) << kept;
        EXPECT_EQ(last.downloadedBytes, kept);
        ASSERT_EQ(last.segments.size(), 1u);
        EXPECT_EQ(last.segments[0].downloadedBytes, kept);
        fs::remove(partPath(record));
        fs::remove(mapPath(record));
    }
}

TEST_F(EngineTest, ReportsSayWhenTheResumeMapWasSavedSoTheStateFileCanFollow) {
    const std::string content = patternBytes(1'500'000, 33);
    server.addFile("/p.bin", servedFile(content));
    addFaultsAfterProbe("/p.bin", {HttpFault{.shape = {.bytesPerSecond = 600'000}, .times = 0}});
    engine.resumeMapSaveInterval = 100ms;
    run(task("/p.bin", 2));

    std::int64_t savedMidway = 0;
    for (const auto& report : reports()) {
        if (report.resumeMapSaved && report.status == DownloadStatus::downloading && report.downloadedBytes > 0 &&
            report.downloadedBytes < static_cast<std::int64_t>(content.size())) {
            ++savedMidway;
        }
    }
    // About a second of transfer, a save every tenth of a second.
    EXPECT_GE(savedMidway, 2);
}

}  // namespace
}  // namespace fetchwell::test
