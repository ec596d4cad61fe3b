#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/http/AdaptiveSegmentPool.h"
#include "core/http/DownloadProbeResult.h"
#include "core/http/DownloadResumeMap.h"
#include "core/http/ParallelRandomAccessFile.h"
#include "core/http/SegmentPlan.h"
#include "core/model/DownloadTaskRecord.h"
#include "core/model/PartFileNames.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;

SegmentState range(std::int64_t index, std::int64_t start, std::int64_t end, std::int64_t downloaded,
                   SegmentStatus status) {
    return SegmentState{index, start, end, downloaded, status};
}

TEST(SegmentPlanTest, LaneCount) {
    struct Case {
        std::int64_t total, requested, minimumSplit;
        int lanes;
    } cases[] = {
        {65'535, 8, 0, 1},
        {65'536, 8, 0, 8},
        {999'999, 8, 1'000'000, 1},
        {1'000'000, 8, 1'000'000, 8},
        {4'194'303, 32, 0, 8},
        {4'194'304, 32, 0, 16},
        {16'777'215, 32, 0, 16},
        {16'777'216, 32, 0, 32},
        {20'000'000, 100, 0, 32},
        {20'000'000, 1, 0, 1},
        {0, 8, 0, 1},
        {20'000'000, 3, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        EXPECT_EQ(SegmentPlan::recommendedSegmentCount(c.total, c.requested, c.minimumSplit), c.lanes);
    }
}

TEST(SegmentPlanTest, EvenCutCoversTheFileOnce) {
    const auto ten = SegmentPlan::planSegments(10, 3);
    ASSERT_EQ(ten.size(), 3u);
    EXPECT_EQ(ten[0], range(0, 0, 3, 0, SegmentStatus::pending));
    EXPECT_EQ(ten[1], range(1, 4, 6, 0, SegmentStatus::pending));
    EXPECT_EQ(ten[2], range(2, 7, 9, 0, SegmentStatus::pending));
    EXPECT_EQ(SegmentPlan::planSegments(5, 8).size(), 5u);
    EXPECT_TRUE(SegmentPlan::planSegments(0, 8).empty());
    const auto single = SegmentPlan::planSegments(33, 0);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].endByte, 32);
    for (std::int64_t total : std::initializer_list<std::int64_t>{1, 31, 32, 33, 1'000'003, 4'294'967'311}) {
        for (std::int64_t requested : std::initializer_list<std::int64_t>{1, 7, 32, 99}) {
            const auto plan = SegmentPlan::planSegments(total, requested);
            EXPECT_TRUE(SegmentPlan::coversFileExactlyOnce(plan, total)) << total << "/" << requested;
            EXPECT_LE(plan.size(), 32u);
            EXPECT_LE(plan.front().totalBytes() - plan.back().totalBytes(), 1);
        }
    }
}

class ResumeMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::makeTempDir();
        part = dir / ".id.fetchwell.part";
        map = PartFileNames::resumeMapPath(part);
        test::writeFile(part, std::string(1'000, 'x'));
        probe.finalURL = "https://example.test/file.bin";
        probe.eTag = "\"v1\"";
        probe.lastModified = "Wed, 01 Jan 2025 00:00:00 GMT";
        record.totalBytes = 1'000;
        record.segments = {range(0, 0, 999, 0, SegmentStatus::pending)};
    }

    PersistedSegmentMetadata stored() const {
        PersistedSegmentMetadata m;
        m.urlString = "https://old.test/file.bin";
        m.totalBytes = 1'000;
        m.eTag = "\"v1\"";
        m.lastModified = probe.lastModified;
        m.segments = {range(0, 0, 499, 500, SegmentStatus::completed), range(1, 500, 749, 100, SegmentStatus::active),
                      range(2, 750, 999, 250, SegmentStatus::paused)};
        return m;
    }

    std::vector<SegmentState> load(std::int64_t length = 1'000, bool canSegment = true) const {
        return DownloadResumeMap::loadResumableSegments(map, part, record, probe, canSegment, length);
    }

    fs::path dir, part, map;
    DownloadProbeResult probe;
    DownloadTaskRecord record;
};

TEST_F(ResumeMapTest, CompactJsonRoundTripAndStrictReading) {
    ASSERT_TRUE(DownloadResumeMap::write(map, stored()));
    const std::string text = test::readFile(map);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(DownloadResumeMap::read(map), stored());

    PersistedSegmentMetadata bare = stored();
    bare.eTag.reset();
    bare.lastModified.reset();
    ASSERT_TRUE(DownloadResumeMap::write(map, bare));
    EXPECT_EQ(test::readFile(map).find("eTag"), std::string::npos);

    for (const char* broken : {R"({"totalBytes":1000,"segments":[]})", R"({"urlString":"u","segments":[]})",
                               R"({"urlString":"u","totalBytes":"1000","segments":[]})",
                               R"({"urlString":"u","totalBytes":1000,"segments":[{"index":0}]})", "not json"}) {
        test::writeFile(map, broken);
        EXPECT_EQ(DownloadResumeMap::read(map), std::nullopt) << broken;
    }
}

TEST_F(ResumeMapTest, AcceptedMapKeepsOnlyFinishedStatuses) {
    ASSERT_TRUE(DownloadResumeMap::write(map, stored()));
    const auto segments = load();
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0], range(0, 0, 499, 500, SegmentStatus::completed));
    EXPECT_EQ(segments[1], range(1, 500, 749, 100, SegmentStatus::pending));
    EXPECT_EQ(segments[2], range(2, 750, 999, 250, SegmentStatus::paused));  // fully written: kept
}

TEST_F(ResumeMapTest, MapChecksAndRecordFallback) {
    const std::vector<SegmentState> fromMap = [&] {
        auto s = stored().segments;
        s[1].status = SegmentStatus::pending;
        return s;
    }();
    struct Case {
        const char* name;
        std::function<void(PersistedSegmentMetadata&, DownloadProbeResult&, DownloadTaskRecord&)> change;
        std::int64_t length;
        bool canSegment;
        enum { map, recordSegments, fresh } expected;
    } cases[] = {
        {"matching", [](auto&, auto&, auto&) {}, 1'000, true, Case::map},
        {"server sends no eTag now", [](auto&, auto& p, auto&) { p.eTag.reset(); }, 1'000, true, Case::map},
        {"map has no lastModified", [](auto& m, auto&, auto&) { m.lastModified.reset(); }, 1'000, true, Case::map},
        {"canSegment plays no part for the map", [](auto&, auto&, auto&) {}, 1'000, false, Case::map},
        {"changed eTag, record matches neither", [](auto&, auto& p, auto&) { p.eTag = "\"v2\""; }, 1'000, true,
         Case::fresh},
        {"changed eTag, record has none",
         [](auto&, auto& p, auto& r) {
             p.eTag = "\"v2\"";
             r.eTag.reset();
         },
         1'000, true, Case::recordSegments},
        {"changed lastModified, record fallback", [](auto&, auto& p, auto&) { p.lastModified = "later"; }, 1'000, true,
         Case::recordSegments},
        {"size off by one byte", [](auto& m, auto&, auto&) { m.totalBytes = 999; }, 1'000, true, Case::recordSegments},
        {"record that names every byte is no proof",
         [](auto& m, auto&, auto& r) {
             m.totalBytes = 999;
             for (auto& s : r.segments) {
                 s.downloadedBytes = s.totalBytes();
                 s.status = SegmentStatus::completed;
             }
         },
         1'000, true, Case::fresh},
        {"no fallback without segmenting", [](auto& m, auto&, auto&) { m.totalBytes = 999; }, 1'000, false,
         Case::fresh},
        {"record of another size",
         [](auto& m, auto&, auto& r) {
             m.totalBytes = 999;
             r.totalBytes = 5;
         },
         1'000, true, Case::fresh},
        {"overlapping ranges",
         [](auto& m, auto&, auto& r) {
             m.segments[1].startByte = 400;
             r.segments.clear();
         },
         1'000, true, Case::fresh},
        {"range past the end",
         [](auto& m, auto&, auto& r) {
             m.segments[2].endByte = 1'500;
             r.segments.clear();
         },
         1'000, true, Case::fresh},
        {"more counted than held",
         [](auto& m, auto&, auto& r) {
             m.segments[1].downloadedBytes = 251;
             r.segments.clear();
         },
         1'000, true, Case::fresh},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        PersistedSegmentMetadata metadata = stored();
        record.eTag = "\"v1\"";
        c.change(metadata, probe, record);
        ASSERT_TRUE(DownloadResumeMap::write(map, metadata));
        const auto segments = load(c.length, c.canSegment);
        switch (c.expected) {
            case Case::map: EXPECT_EQ(segments, fromMap); break;
            case Case::recordSegments: EXPECT_EQ(segments, record.segments); break;
            case Case::fresh: EXPECT_TRUE(segments.empty()); break;
        }
    }
}

TEST_F(ResumeMapTest, SavedForAnotherVersionWhenTagsDifferWeakOrStrongElseByDate) {
    const std::string date = "Wed, 01 Jan 2025 00:00:00 GMT";
    const std::string later = "Thu, 02 Jan 2025 00:00:00 GMT";
    struct Case {
        std::optional<std::string> savedTag, savedDate, probedTag, probedDate;
        bool other;
    } cases[] = {
        {"W/\"v1\"", std::nullopt, "W/\"v2\"", std::nullopt, true},
        {"W/\"v1\"", date, "W/\"v2\"", date, true},
        {"W/\"v1\"", std::nullopt, "W/\"v1\"", std::nullopt, false},
        {"W/\"v1\"", date, "W/\"v1\"", later, true},
        {"\"v1\"", date, "\"v1\"", later, false},
        {"\"v1\"", std::nullopt, "\"v2\"", std::nullopt, true},
        {std::nullopt, date, "\"v2\"", date, false},
        {std::nullopt, std::nullopt, "W/\"v2\"", std::nullopt, false},
    };
    for (const Case& c : cases) {
        PersistedSegmentMetadata saved = stored();
        saved.eTag = c.savedTag;
        saved.lastModified = c.savedDate;
        ASSERT_TRUE(DownloadResumeMap::write(map, saved));
        probe.eTag = c.probedTag;
        probe.lastModified = c.probedDate;
        EXPECT_EQ(DownloadResumeMap::savedForOtherVersion(map, probe), c.other)
            << c.savedTag.value_or("-") << " " << c.probedTag.value_or("-");
    }
}

TEST_F(ResumeMapTest, ZeroLengthRangeComesBackPending) {
    PersistedSegmentMetadata metadata = stored();
    metadata.segments.push_back(range(3, 10, 9, 0, SegmentStatus::completed));
    ASSERT_TRUE(DownloadResumeMap::write(map, metadata));
    const auto segments = load();
    ASSERT_EQ(segments.size(), 4u);
    EXPECT_EQ(segments[3].status, SegmentStatus::pending);
}

TEST_F(ResumeMapTest, NoPartFileMeansAFreshStart) {
    ASSERT_TRUE(DownloadResumeMap::write(map, stored()));
    fs::remove(part);
    EXPECT_TRUE(load().empty());
}

TEST_F(ResumeMapTest, SaveRecordsOnlyWrittenBytes) {
    fs::remove(part);
    ParallelRandomAccessFile file(part, 1'000);
    AdaptiveSegmentPool pool(SegmentPlan::planSegments(1'000, 2), 16'384, 64);
    ASSERT_TRUE(pool.claimNextOrSteal());
    const auto grant = pool.reserveWriteRange(0, 300);

    // Reserved but unwritten bytes are not in the map.
    ASSERT_TRUE(DownloadResumeMap::save(map, pool, file, probe, 1'000));
    auto saved = DownloadResumeMap::read(map);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->segments[0].downloadedBytes, 0);

    file.write(std::string(300, 'y'), grant.offset);
    pool.commitWrittenBytes(0, grant.allowedBytes);
    ASSERT_TRUE(DownloadResumeMap::save(map, pool, file, probe, 1'000));
    saved = DownloadResumeMap::read(map);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->urlString, probe.finalURL);
    EXPECT_EQ(saved->totalBytes, 1'000);
    EXPECT_EQ(saved->eTag, probe.eTag);
    EXPECT_EQ(saved->lastModified, probe.lastModified);
    EXPECT_EQ(saved->segments, pool.segments());
    EXPECT_EQ(saved->segments[0].downloadedBytes, 300);

    // A folder in the map's place: the save fails quietly.
    fs::remove(map);
    fs::create_directories(map / "x");
    EXPECT_FALSE(DownloadResumeMap::save(map, pool, file, probe, 1'000));
}

TEST_F(ResumeMapTest, LinkRefreshDropsValidatorsSoANewServerResumes) {
    ASSERT_TRUE(DownloadResumeMap::write(map, stored()));
    DownloadResumeMap::refreshPersistedMetadata(part.string(), "https://mirror.test/file.bin");
    const auto refreshed = DownloadResumeMap::read(map);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->urlString, "https://mirror.test/file.bin");
    EXPECT_EQ(refreshed->eTag, std::nullopt);
    EXPECT_EQ(refreshed->lastModified, std::nullopt);
    EXPECT_EQ(refreshed->segments, stored().segments);
    EXPECT_TRUE(refreshed->awaitsByteCheck());
    EXPECT_FALSE(stored().awaitsByteCheck());

    probe.eTag = "\"other\"";
    probe.lastModified = "Thu, 02 Jan 2025 00:00:00 GMT";
    EXPECT_EQ(load().size(), 3u);

    // Nothing to refresh: nothing is created.
    const fs::path other = dir / ".none.fetchwell.part";
    DownloadResumeMap::refreshPersistedMetadata(other.string(), "https://x.test/", stored().segments, 1'000);
    EXPECT_FALSE(fs::exists(PartFileNames::resumeMapPath(other)));
}

TEST_F(ResumeMapTest, ARunOfTheOldLinkStoppingAfterARefreshKeepsTheMark) {
    fs::remove(part);
    ParallelRandomAccessFile file(part, 1'000);
    AdaptiveSegmentPool pool(SegmentPlan::planSegments(1'000, 2), 16'384, 64);
    ASSERT_TRUE(pool.claimNextOrSteal());
    const auto grant = pool.reserveWriteRange(0, 300);
    file.write(std::string(300, 'y'), grant.offset);
    pool.commitWrittenBytes(0, grant.allowedBytes);
    ASSERT_TRUE(DownloadResumeMap::save(map, pool, file, probe, 1'000, "https://old.test/file.bin"));
    DownloadResumeMap::refreshPersistedMetadata(part.string(), "https://mirror.test/file.bin");

    // The old run's last save: its bytes count, its link and validators do not come back.
    ASSERT_TRUE(DownloadResumeMap::save(map, pool, file, probe, 1'000, "https://old.test/file.bin"));
    auto saved = DownloadResumeMap::read(map);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->awaitsByteCheck());
    EXPECT_EQ(saved->urlString, "https://mirror.test/file.bin");
    EXPECT_FALSE(saved->eTag);
    EXPECT_FALSE(saved->lastModified);
    EXPECT_EQ(saved->segments, pool.segments());

    // The run of the new link owns the map: its save is an ordinary one.
    ASSERT_TRUE(DownloadResumeMap::save(map, pool, file, probe, 1'000, "https://mirror.test/file.bin"));
    saved = DownloadResumeMap::read(map);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->linkReplaced);
    EXPECT_EQ(saved->urlString, probe.finalURL);
    EXPECT_EQ(saved->eTag, probe.eTag);
}

TEST_F(ResumeMapTest, LinkRefreshWithoutAMapMarksTheTasksOwnRangesForTheCheck) {
    // Without a map the task's own ranges would be resumed unchecked: the refresh writes them down.
    DownloadResumeMap::refreshPersistedMetadata(part.string(), "https://mirror.test/file.bin", stored().segments,
                                                1'000);
    const auto written = DownloadResumeMap::read(map);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->urlString, "https://mirror.test/file.bin");
    EXPECT_EQ(written->totalBytes, 1'000);
    EXPECT_EQ(written->segments, stored().segments);
    EXPECT_TRUE(written->awaitsByteCheck());
    EXPECT_NE(test::readFile(map).find(R"("linkReplaced":true)"), std::string::npos);

    // Nothing saved to describe: no map.
    fs::remove(map);
    DownloadResumeMap::refreshPersistedMetadata(part.string(), "https://mirror.test/file.bin", {}, 1'000);
    EXPECT_FALSE(fs::exists(map));
}

}  // namespace
}  // namespace fetchwell
