/*
 * Checks how a download task's record is read from JSON, written back and asked for derived
 * values. Many tests start from minimal(), change one key and read the result with fromJson();
 * others build a record in code and call its methods. fullRecord() stands at the other end, with
 * the optional fields filled, so that the trip through toJson() can be compared by equality. Three
 * reading policies are kept apart: absent or null optionals take defaults, wrong types fail the
 * whole record except for the lane count, and lane and segment counts out of range are clamped.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/model/DownloadTaskRecord.h"
#include "kit/platform/JsonSupport.h"

namespace fetchwell {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Holds only the keys the reader insists on, so when a test adds one bad key a throw can be put
// down to that key. Each call parses anew, and callers may edit the result freely.
Json minimal() {
    return Json::parse(
        R"({"urlString":"https://example.com/a.zip","fileName":"a.zip","baseDestinationDirectory":"/d"})");
}

// Values differ from the defaults because a field that toJson() or fromJson() forgot would come
// back as its default, and the equality check would miss it if the default was what went in. The
// numbers agree with each other: the ranges 0 to 499 and 500 to 999 include both ends, so they
// hold 500 bytes each and make up the 1000 of totalBytes. A new optional field belongs here too,
// and raises the key count expected further down.
DownloadTaskRecord fullRecord() {
    DownloadTaskRecord r = DownloadTaskRecord::make({
        .urlString = "https://example.com/a.zip",
        .fileName = "a.zip",
        .baseDestinationDirectory = "/home/u/Downloads",
        .resolvedSubfolder = "Archives",
        .sourceKind = DownloadSourceKind::mediaAdapter,
        .status = DownloadStatus::completed,
        .totalBytes = 1000,
        .downloadedBytes = 1000,
        .supportsRangeRequests = true,
        .segmentCount = 8,
        .segments = {{0, 0, 499, 500, SegmentStatus::completed}, {1, 500, 999, 500, SegmentStatus::completed}},
        .lanesInUse = 2,
        .eTag = "\"abc\"",
        .lastModified = "Wed, 21 Oct 2015 07:28:00 GMT",
        .mimeType = "application/zip",
        .checksum = ChecksumRecord::make(std::string(64, 'b'), std::string(64, 'b'), std::nullopt, std::string(64, 'b'),
                                         VerificationStatus::verified),
        .mediaOptions = MediaDownloadOptions{},
        .mediaTitle = "Title",
        .thumbnailURLString = "https://img.example.com/t.jpg",
        .playlistTitle = "List",
        .playlistIndex = 3,
        .customOutputSubfolder = "Batch",
        .customHeaders = {{"Referer", "https://example.com/"}, {"X-Token", "t"}},
        .sourcePageURLString = "https://example.com/page",
        .proxyURLString = "socks5h://127.0.0.1:9050",
        .isLiveRecording = true,
        .queueID = *zanth::ZanthUUID::parse("12345678-1234-4234-8234-123456789ABC"),
        .pausedByQueue = true,
        .pausedBySchedule = true,
        .securityReport = InstallerSecurityReport{InstallerTrustStatus::notApplicable, std::nullopt, "n/a",
                                                  zanth::json::dateFromReferenceSeconds(700000000)},
        .bilingualSubtitlePath = "/d/a.srt",
        .speedLimitBytesPerSec = 500000,
        .currentSpeedBytesPerSec = 1234.5,
        .etaSeconds = 2.5,
        .errorMessage = "old",
        .startedAt = DownloadTaskRecord::currentTime() - 5s,
        .completedAt = DownloadTaskRecord::currentTime(),
        .elapsedDurationSeconds = 4.25,
    });
    // These three are assigned after make() and are optional keys as well; without them the null
    // test and the count of 43 keys would not cover them.
    r.finalURLString = "https://cdn.example.com/a.zip";
    r.finalFilePath = "/home/u/Downloads/Archives/a.zip";
    r.stagingPartPath = "/home/u/Downloads/.X.fetchwell.part";
    return r;
}

TEST(TaskRecordTest, MinimalObjectTakesTheDefaults) {
    // The second of slack keeps the later comparison true even if createdAt is held more coarsely
    // than the system clock.
    auto before = std::chrono::system_clock::now() - 1s;
    auto a = DownloadTaskRecord::fromJson(minimal());
    auto b = DownloadTaskRecord::fromJson(minimal());
    // A record stored without an id gets a new one at each read, so two reads of the same text are
    // not the same task.
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.sourceKind, DownloadSourceKind::directHTTP);
    EXPECT_EQ(a.status, DownloadStatus::queued);
    EXPECT_EQ(a.totalBytes, 0);
    EXPECT_EQ(a.downloadedBytes, 0);
    EXPECT_FALSE(a.supportsRangeRequests);
    EXPECT_EQ(a.segmentCount, 16);
    EXPECT_TRUE(a.segments.empty());
    EXPECT_EQ(a.checksum, ChecksumRecord{});
    EXPECT_TRUE(a.customHeaders.empty());
    EXPECT_FALSE(a.isLiveRecording);
    // The id is spelled out rather than compared with defaultQueueID(), so a change of the
    // constant itself fails here.
    EXPECT_EQ(a.queueID.uuidString(), "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(a.currentSpeedBytesPerSec, 0);
    EXPECT_GE(a.createdAt, before);
    // An optional converts to true when it holds a value, even 0 or an empty string, so a single
    // field wrongly filled with a default turns the whole expression true.
    EXPECT_FALSE(a.finalURLString || a.resolvedSubfolder || a.finalFilePath || a.stagingPartPath || a.eTag ||
                 a.lastModified || a.mimeType || a.mediaOptions || a.mediaTitle || a.thumbnailURLString ||
                 a.playlistTitle || a.playlistIndex || a.customOutputSubfolder || a.sourcePageURLString ||
                 a.proxyURLString || a.securityReport || a.bilingualSubtitlePath || a.speedLimitBytesPerSec ||
                 a.etaSeconds || a.errorMessage || a.startedAt || a.completedAt || a.elapsedDurationSeconds ||
                 a.lanesInUse);

    // Every key null reads like the minimal object.
    Json nulls = fullRecord().toJson();
    // items() hands out references, so the assignment edits the object in place. The three
    // required keys are skipped because null is an error for them.
    for (auto& [key, value] : nulls.items()) {
        if (key != "urlString" && key != "fileName" && key != "baseDestinationDirectory") value = nullptr;
    }
    auto fromNulls = DownloadTaskRecord::fromJson(nulls);
    EXPECT_EQ(fromNulls.segmentCount, 16);
    EXPECT_EQ(fromNulls.queueID, DownloadTaskRecord::defaultQueueID());
    EXPECT_FALSE(fromNulls.mediaOptions);
}

TEST(TaskRecordTest, RequiredKeys) {
    for (const char* key : {"urlString", "fileName", "baseDestinationDirectory"}) {
        SCOPED_TRACE(key);
        Json j = minimal();
        j.erase(key);
        EXPECT_THROW(DownloadTaskRecord::fromJson(j), zanth::json::JsonReadError);
        // operator[] puts the erased key back, now holding null, so a missing key and a null one
        // are both shown to throw.
        j[key] = nullptr;
        EXPECT_THROW(DownloadTaskRecord::fromJson(j), zanth::json::JsonReadError);
    }
    EXPECT_THROW(DownloadTaskRecord::fromJson(Json::object()), zanth::json::JsonReadError);
    EXPECT_THROW(DownloadTaskRecord::fromJson(Json::array()), zanth::json::JsonReadError);
}

TEST(TaskRecordTest, SegmentCountIsClamped) {
    // The range is 1 to 32: 0 and -5 rise to 1, 33 and 1000 fall to 32. A float with a whole value
    // such as 8.0 counts as an integer. Clamping covers only numbers that fit the integer type;
    // 1e300 fails the record instead, as the table of bad values shows.
    const std::pair<Json, std::int64_t> rows[] = {{0, 1},   {-5, 1},  {1, 1},     {2, 2},  {7, 7},
                                                  {32, 32}, {33, 32}, {1000, 32}, {8.0, 8}};
    for (const auto& [value, expected] : rows) {
        SCOPED_TRACE(value.dump());
        Json j = minimal();
        j["segmentCount"] = value;
        EXPECT_EQ(DownloadTaskRecord::fromJson(j).segmentCount, expected);
    }
    // make() clamps by the same limits, so a record built in code cannot start with a count that
    // reading it back would change.
    EXPECT_EQ(DownloadTaskRecord::make({.segmentCount = 64}).segmentCount, 32);
    EXPECT_EQ(DownloadTaskRecord::make({.segmentCount = -1}).segmentCount, 1);
}

// A stored speed cap is kept as stored, 0 and below too (its readers take those as no cap), and
// written back unchanged.
TEST(TaskRecordTest, StoredSpeedCapIsKeptAsStored) {
    const std::pair<Json, std::optional<std::int64_t>> rows[] = {
        {500000, 500000}, {1, 1}, {0, 0}, {-7, -7}, {nullptr, std::nullopt}};
    for (const auto& [value, expected] : rows) {
        SCOPED_TRACE(value.dump());
        Json j = minimal();
        j["speedLimitBytesPerSec"] = value;
        const DownloadTaskRecord read = DownloadTaskRecord::fromJson(j);
        EXPECT_EQ(read.speedLimitBytesPerSec, expected);
        // The second read goes through toJson(), which shows that -7 is neither raised to 0 nor
        // dropped on writing. For the null row the optional stays empty both times.
        EXPECT_EQ(DownloadTaskRecord::fromJson(read.toJson()).speedLimitBytesPerSec, expected);
    }
}

TEST(TaskRecordTest, BadValuesFailTheWholeRecord) {
    // Each row puts one bad value into an otherwise good record. Enum names are matched with their
    // case, booleans and integers do not stand in for each other, and integers refuse fractions
    // and values beyond their range. The queueID row is one digit short in its last group. Errors
    // inside nested objects, such as a segment without a status, also reach the caller as
    // JsonReadError.
    const std::pair<const char*, Json> rows[] = {
        {"status", "Paused"},
        {"status", 3},
        {"sourceKind", "http"},
        {"id", "not-a-uuid"},
        {"id", 5},
        {"queueID", "00000000-0000-4000-8000-00000000000"},
        {"totalBytes", 1e300},
        {"totalBytes", 1.5},
        {"downloadedBytes", "10"},
        {"segmentCount", 1e300},
        {"segmentCount", 18446744073709551615ULL},
        {"playlistIndex", true},
        {"supportsRangeRequests", 1},
        {"segments", Json::object()},
        {"segments", Json::parse(R"([{"index":0,"startByte":0,"endByte":9,"downloadedBytes":0}])")},
        {"checksum", Json::parse(R"({"status":"ok"})")},
        {"checksum", "notRun"},
        {"customHeaders", Json::parse(R"({"A":1})")},
        {"customHeaders", Json::array()},
        {"mediaOptions", Json::parse(R"({"quality":"ultra"})")},
        {"securityReport", Json::object()},
        {"createdAt", "2024-01-01"},
        {"currentSpeedBytesPerSec", "fast"},
        {"errorMessage", Json::array()},
    };
    for (const auto& [key, value] : rows) {
        SCOPED_TRACE(std::string(key) + " = " + value.dump());
        Json j = minimal();
        j[key] = value;
        EXPECT_THROW(DownloadTaskRecord::fromJson(j), zanth::json::JsonReadError);
    }
    Json ok = minimal();
    // The counterpart of the first bad row: the same word in its exact spelling is accepted, so
    // the throw there comes from the capital letter.
    ok["status"] = "paused";
    EXPECT_EQ(DownloadTaskRecord::fromJson(ok).status, DownloadStatus::paused);
}

TEST(TaskRecordTest, WritesOnlyPresentOptionalsAndReadsBackEqual) {
    DownloadTaskRecord fresh =
        DownloadTaskRecord::make({.urlString = "u", .fileName = "f", .baseDestinationDirectory = "d"});
    Json j = fresh.toJson();
    for (const char* key :
         {"id", "urlString", "fileName", "baseDestinationDirectory", "sourceKind", "status", "totalBytes",
          "downloadedBytes", "supportsRangeRequests", "segmentCount", "segments", "checksum", "customHeaders",
          "isLiveRecording", "queueID", "currentSpeedBytesPerSec", "createdAt"}) {
        EXPECT_TRUE(j.contains(key)) << key;
    }
    // With the 17 names above each found, the size proves that nothing else was written, so an
    // empty optional leaves no key behind.
    EXPECT_EQ(j.size(), 17u);
    // The checksum object is written even when it holds no digest, and its own empty fields are
    // left out in the same way.
    EXPECT_EQ(j["checksum"], Json::parse(R"({"status":"notRun"})"));
    EXPECT_EQ(DownloadTaskRecord::fromJson(j), fresh);

    DownloadTaskRecord full = fullRecord();
    Json written = full.toJson();
    // The 17 standing keys, 24 optionals and the two pause marks make 43. A field added to the
    // record but not to toJson() or fullRecord() leaves this number as it was, so both need the
    // change.
    EXPECT_EQ(written.size(), 43u);
    EXPECT_EQ(written["queueID"], "12345678-1234-4234-8234-123456789ABC");
    EXPECT_EQ(written["pausedByQueue"], true);
    EXPECT_EQ(written["pausedBySchedule"], true);
    // Times are stored as floating-point seconds, not as date strings; the row with "2024-01-01"
    // above is refused for that reason.
    EXPECT_TRUE(written["createdAt"].is_number_float());
    // Through text, as the state file does.
    EXPECT_EQ(DownloadTaskRecord::fromJson(zanth::json::parse(zanth::json::dump(written, {.pretty = true}))), full);

    // UUIDs read in either case.
    written["queueID"] = "12345678-1234-4234-8234-123456789abc";
    // Writing uses capitals, so the lower-case spelling has to parse to the same id rather than be
    // compared as text.
    EXPECT_EQ(DownloadTaskRecord::fromJson(written).queueID, full.queueID);
}

// The queue's and the window's pause marks are written only when set, and a file from before
// them reads as unmarked.
TEST(TaskRecordTest, PauseMarksAreOptional) {
    struct Mark {
        const char* key;
        // A pointer to member lets one loop body read and set either flag.
        bool DownloadTaskRecord::*field;
    };
    for (const Mark& mark : {Mark{"pausedByQueue", &DownloadTaskRecord::pausedByQueue},
                             Mark{"pausedBySchedule", &DownloadTaskRecord::pausedBySchedule}}) {
        SCOPED_TRACE(mark.key);
        // A record built without make() starts with both marks off, so the key must be absent
        // before the flag is set.
        DownloadTaskRecord r;
        EXPECT_FALSE(r.toJson().contains(mark.key));
        EXPECT_FALSE(DownloadTaskRecord::fromJson(minimal()).*mark.field);
        r.*mark.field = true;
        EXPECT_TRUE(DownloadTaskRecord::fromJson(r.toJson()).*mark.field);
        Json wrong = minimal();
        // An absent mark means false, but one of the wrong type is still an error for the whole
        // record.
        wrong[mark.key] = "yes";
        EXPECT_THROW(DownloadTaskRecord::fromJson(wrong), zanth::json::JsonReadError);
    }
}

// The lanes the last run reported are the count, whether or not its ranges are still the record's
// (a failure that keeps no byte clears them); a record without a report (one written before runs
// told it, or started from zero since) counts as before. A stored count is read leniently: one out of range is brought into 1...32, one that
// is no number is dropped, not the record.
TEST(TaskRecordTest, LaneCountFollowsTheRunsReport) {
    struct Row {
        const char* name;
        Json stored;  // "lanesInUse" as the state file holds it; null: absent
        bool ranges;
        int segments;
        std::optional<std::int64_t> read;
        std::int64_t lanes;
    };
    // The stored count decides when there is one, after clamping: 99 becomes 32. Without it, a
    // server without ranges gives 1, no segments yet gives the default segmentCount of 16, and
    // otherwise the number of segments counts up to that 16, so 8 stays 8 and 20 becomes 16.
    const Row rows[] = {
        {"no report, sixteen asked, eight ranges", nullptr, true, 8, std::nullopt, 8},
        {"no report, ranges split by stealing", nullptr, true, 20, std::nullopt, 16},
        {"no report, no ranges from the server", nullptr, false, 1, std::nullopt, 1},
        {"no report, nothing planned yet", nullptr, true, 0, std::nullopt, 16},
        {"twenty lanes resumed from a saved plan", 20, true, 20, 20, 20},
        {"one stream of a server with ranges", 1, true, 1, 1, 1},
        {"a report, its ranges cleared by a failure", 20, true, 0, 20, 20},
        {"one stream of unknown size that failed, ranges cleared", 1, true, 0, 1, 1},
        {"above the most lanes", 99, true, 40, 32, 32},
        {"not a number", "six", true, 8, std::nullopt, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json j = minimal();
        j["supportsRangeRequests"] = row.ranges;
        j["segments"] = Json::array();
        // Segment i covers ten bytes, from i * 10 to i * 10 + 9, with nothing downloaded. Zero
        // segments leave the empty array.
        for (int i = 0; i < row.segments; ++i) j["segments"].push_back(SegmentState{i, i * 10, i * 10 + 9, 0}.toJson());
        if (!row.stored.is_null()) j["lanesInUse"] = row.stored;
        const DownloadTaskRecord read = DownloadTaskRecord::fromJson(j);
        EXPECT_EQ(read.lanesInUse, row.read);
        EXPECT_EQ(read.laneCount(), row.lanes);
        // A dropped value is not written back: after "six" is read the key disappears, while 99
        // returns as 32.
        EXPECT_EQ(read.toJson().contains("lanesInUse"), row.read.has_value());
    }
}

TEST(TaskRecordTest, NonFiniteDoublesNeverWriteNull) {
    DownloadTaskRecord r;
    // The JSON library prints NaN and infinity as null, so toJson() has to replace them first. The
    // speed is a standing key and becomes 0.0; the remaining time is optional and is left out.
    r.currentSpeedBytesPerSec = std::numeric_limits<double>::quiet_NaN();
    r.etaSeconds = std::numeric_limits<double>::infinity();
    Json j = r.toJson();
    EXPECT_EQ(j["currentSpeedBytesPerSec"], 0.0);
    EXPECT_FALSE(j.contains("etaSeconds"));
}

TEST(TaskRecordTest, FractionCompleted) {
    DownloadTaskRecord r;
    r.status = DownloadStatus::completed;
    // A completed record is at 1.0 even though its totalBytes is still 0.
    EXPECT_EQ(r.fractionCompleted(), 1.0);
    r.status = DownloadStatus::downloading;
    // With a total of 0 there is nothing to divide by, and the fraction is 0.0.
    EXPECT_EQ(r.fractionCompleted(), 0.0);
    r.totalBytes = 100;
    r.downloadedBytes = 150;
    // 150 of 100 bytes would be 1.5, and -5 of 100 would be -0.05; both are held within 0 to 1.
    EXPECT_EQ(r.fractionCompleted(), 1.0);
    r.downloadedBytes = 25;
    EXPECT_EQ(r.fractionCompleted(), 0.25);
    r.downloadedBytes = -5;
    EXPECT_EQ(r.fractionCompleted(), 0.0);
}

TEST(TaskRecordTest, HostName) {
    // The host keeps its case and loses the port, the user part and the brackets of an IPv6
    // address. Text without a scheme gives an empty string, even when it begins like a host name.
    const std::pair<const char*, const char*> rows[] = {
        {"https://Example.com:8443/a?b=c", "Example.com"},
        {"http://user:pw@files.example.org/x", "files.example.org"},
        {"http://[::1]:8080/", "::1"},
        {"file:///tmp/x", ""},
        {"not a url", ""},
        {"example.com/path", ""},
        {"", ""},
    };
    for (const auto& [url, host] : rows) {
        SCOPED_TRACE(url);
        DownloadTaskRecord r;
        r.urlString = url;
        EXPECT_EQ(r.hostName(), host);
    }
}

TEST(TaskRecordTest, CompletionDurationAndAverageSpeed) {
    DownloadTaskRecord r;
    r.status = DownloadStatus::completed;
    r.totalBytes = 1000;
    r.createdAt = DownloadTaskRecord::currentTime();
    EXPECT_EQ(r.completionDurationSeconds(), std::nullopt);  // no completedAt, no elapsed time
    // An elapsed time of 0 counts as not measured, so the duration falls back to the timestamps.
    // startedAt is empty here, which leaves createdAt as the start: 10 seconds.
    r.elapsedDurationSeconds = 0;
    r.completedAt = r.createdAt + 10s;
    EXPECT_DOUBLE_EQ(r.completionDurationSeconds().value(), 10.0);
    // The start is now startedAt, and 10 - 12 = -2 seconds is raised to 0. A duration of 0 gives
    // no average speed, which avoids a division by zero.
    r.startedAt = r.createdAt + 12s;  // completed before it started
    EXPECT_DOUBLE_EQ(r.completionDurationSeconds().value(), 0.0);
    EXPECT_EQ(r.averageSpeedBytesPerSec(), std::nullopt);
    r.elapsedDurationSeconds = 0.04;
    EXPECT_EQ(r.averageSpeedBytesPerSec(), std::nullopt);
    // 0.05 seconds is accepted where 0.04 was not, and 1000 bytes / 0.05 s = 20000. Shorter times
    // would give meaningless peaks.
    r.elapsedDurationSeconds = 0.05;
    EXPECT_DOUBLE_EQ(r.averageSpeedBytesPerSec().value(), 20000.0);
    // Both values belong to completed tasks only; the measured time is still set, yet neither is
    // reported after a failure.
    r.status = DownloadStatus::failed;
    EXPECT_EQ(r.completionDurationSeconds(), std::nullopt);
    EXPECT_EQ(r.averageSpeedBytesPerSec(), std::nullopt);
}

TEST(TaskRecordTest, InferredThumbnail) {
    DownloadTaskRecord r;
    r.urlString = "https://example.com/file.zip";
    r.thumbnailURLString = "  https://img.example.com/t.jpg \n";
    EXPECT_EQ(r.inferredThumbnailURLString(), "https://img.example.com/t.jpg");
    // A thumbnail of nothing but white space counts as absent, and this page address offers no
    // other source.
    r.thumbnailURLString = " \t ";
    EXPECT_EQ(r.inferredThumbnailURLString(), std::nullopt);
    // The stored thumbnail is still blank, so the video id from the address is used to build the
    // image address.
    r.urlString = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
    EXPECT_EQ(r.inferredThumbnailURLString(), "https://i.ytimg.com/vi/dQw4w9WgXcQ/mqdefault.jpg");
}

TEST(TaskRecordTest, StatusLabelNamesTheExpectedAlgorithm) {
    DownloadTaskRecord r;
    r.status = DownloadStatus::verifying;
    EXPECT_EQ(r.statusLabel(zanth::ZanthLanguage::en), "Verifying SHA-256");
    // No algorithm is passed, so it is found from the digest's length: 40 hexadecimal digits mean
    // SHA-1. Before this the empty checksum gave SHA-256.
    r.checksum = ChecksumRecord::make(std::string(40, 'c'), std::nullopt, std::nullopt, std::nullopt,
                                      VerificationStatus::verifying);
    EXPECT_EQ(r.statusLabel(zanth::ZanthLanguage::en), "Verifying SHA-1");
    EXPECT_EQ(r.statusLabel(zanth::ZanthLanguage::tr), "SHA-1 Doğrulanıyor");
}

}  // namespace
}  // namespace fetchwell
