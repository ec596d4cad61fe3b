/*
 * Checks the small value types around a download: status names and labels, segment arithmetic,
 * checksum cleaning and the duration text. Enum names are tested as exact text because JSON stores
 * them that way, while labels are tested in English and Turkish. Digest text passes through
 * normalize() inside make(), which then settles the algorithm that the labels name; fromJson()
 * takes stored digests as they are. Much of the work is done by tables of rows whose edge cases,
 * such as empty ranges, integer limits and NaN, fix the behaviour.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/model/ChecksumRecord.h"
#include "core/model/DownloadDurationFormatter.h"
#include "core/model/DownloadSourceKind.h"
#include "core/model/DownloadStatus.h"
#include "core/model/SegmentState.h"
#include "core/model/VerificationStatus.h"
#include "kit/platform/EnumText.h"

namespace fetchwell {
namespace {

using zanth::ZanthLanguage;
using Json = nlohmann::json;

// 64 digits is the length by which a digest is taken for SHA-256; which digits they are does not
// matter.
const std::string kSha256(64, 'a');
// The same 32 digits as kMd5 in capitals, so tests can see that cleaning lowers the case.
const std::string kMd5Upper = "D41D8CD98F00B204E9800998ECF8427E";
const std::string kMd5 = "d41d8cd98f00b204e9800998ecf8427e";

// The list must match in order as well as in spelling, so a case that is added, moved or renamed
// fails here. Renaming one would also make records already stored under the old name unreadable,
// since parsing does not forgive even a change of case.
TEST(TaskStatusTest, CaseNamesAreExactAndOrdered) {
    std::vector<std::string> names;
    for (auto s : zanth::allEnumCases<DownloadStatus>()) names.emplace_back(zanth::enumName(s));
    EXPECT_EQ(names, (std::vector<std::string>{"queued", "probing", "downloading", "paused", "verifying", "completed",
                                               "failed", "cancelled"}));
    EXPECT_EQ(zanth::parseEnum<DownloadSourceKind>("hlsStream"), DownloadSourceKind::hlsStream);
    EXPECT_FALSE(zanth::parseEnum<DownloadStatus>("Paused"));
    EXPECT_FALSE(zanth::parseEnum<SegmentStatus>("done"));
    EXPECT_FALSE(zanth::parseEnum<VerificationStatus>("notrun"));
}

TEST(TaskStatusTest, FlagsAndLabels) {
    struct Row {
        DownloadStatus status;
        bool active, terminal;
        const char* en;
        const char* tr;
    };
    // Queued and paused are neither active nor terminal, so one flag cannot be taken as the
    // opposite of the other. The verifying label names SHA-256 when the caller gives no algorithm.
    const Row rows[] = {
        {DownloadStatus::queued, false, false, "Queued", "Sırada"},
        {DownloadStatus::probing, true, false, "Probing", "Analiz"},
        {DownloadStatus::downloading, true, false, "Downloading", "İndiriliyor"},
        {DownloadStatus::paused, false, false, "Paused", "Duraklatıldı"},
        {DownloadStatus::verifying, true, false, "Verifying SHA-256", "SHA-256 Doğrulanıyor"},
        {DownloadStatus::completed, false, true, "Completed", "Tamamlandı"},
        {DownloadStatus::failed, false, true, "Failed", "Hata"},
        {DownloadStatus::cancelled, false, true, "Cancelled", "İptal"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.en);
        EXPECT_EQ(isActive(row.status), row.active);
        EXPECT_EQ(isTerminal(row.status), row.terminal);
        EXPECT_EQ(label(row.status, ZanthLanguage::en), row.en);
        EXPECT_EQ(label(row.status, ZanthLanguage::tr), row.tr);
    }
}

TEST(TaskStatusTest, VerificationLabelsNameTheAlgorithmUsed) {
    EXPECT_EQ(label(VerificationStatus::notRun, ZanthLanguage::tr), "Doğrulanmadı");
    EXPECT_EQ(label(VerificationStatus::verifying, ZanthLanguage::en), "Hashing\u2026");
    EXPECT_EQ(label(VerificationStatus::verifying, ZanthLanguage::tr), "Hesaplanıyor\u2026");
    EXPECT_EQ(label(VerificationStatus::verified, ZanthLanguage::en), "SHA-256 Verified");
    // The English mismatch text names no algorithm, while the Turkish one does, so only the
    // Turkish text changes for an MD5 record.
    EXPECT_EQ(label(VerificationStatus::mismatch, ZanthLanguage::en), "Checksum Mismatch");
    EXPECT_EQ(label(VerificationStatus::mismatch, ZanthLanguage::tr), "SHA-256 Uyuşmazlığı");
    EXPECT_EQ(label(VerificationStatus::computedOnly, ZanthLanguage::tr), "SHA-256 Hazır");

    // A record verified against an MD5 digest says MD5, not SHA-256.
    auto md5 = ChecksumRecord::make(kMd5Upper, kSha256, std::nullopt, kMd5, VerificationStatus::verified);
    EXPECT_EQ(md5.statusLabel(ZanthLanguage::en), "MD5 Verified");
    EXPECT_EQ(md5.statusLabel(ZanthLanguage::tr), "MD5 Doğrulandı");
    md5.status = VerificationStatus::mismatch;
    EXPECT_EQ(md5.statusLabel(ZanthLanguage::tr), "MD5 Uyuşmazlığı");
    // The download's own label does not look into the checksum; the caller passes the algorithm as
    // the third argument.
    EXPECT_EQ(label(DownloadStatus::verifying, ZanthLanguage::en, md5.verificationAlgorithm()), "Verifying MD5");
    EXPECT_EQ(label(DownloadStatus::verifying, ZanthLanguage::tr, HashAlgorithm::sha512), "SHA-512 Doğrulanıyor");
    // Only the SHA-256 is computed when nothing is expected.
    ChecksumRecord computed;
    computed.status = VerificationStatus::computedOnly;
    // The expected algorithm is set to show that it is ignored for computedOnly: the label still
    // says SHA-256.
    computed.expectedAlgorithm = HashAlgorithm::sha1;
    EXPECT_EQ(computed.statusLabel(ZanthLanguage::en), "SHA-256 Ready");
    // An explicit algorithm wins over the digest's length.
    ChecksumRecord given =
        ChecksumRecord::make(kSha256, std::nullopt, HashAlgorithm::sha1, std::nullopt, VerificationStatus::verified);
    EXPECT_EQ(given.statusLabel(ZanthLanguage::en), "SHA-1 Verified");
}

TEST(SegmentStateTest, DerivedValues) {
    struct Row {
        SegmentState s;
        std::int64_t total, next;
        bool complete;
        double fraction;
    };
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // Both ends of a range are included, so 0 to 99 is 100 bytes, and the next offset is the start
    // plus the bytes held: 0 + 50 = 50. An end before the start gives 0 bytes, not a negative
    // number, and such a range is not complete, though its fraction is 1.0 if its status is
    // completed. The widest range has 2^64 bytes: its total is capped at max, but completeness and
    // fraction go by the real length, so max bytes are about half.
    const Row rows[] = {
        {{0, 0, 99, 50, SegmentStatus::active}, 100, 50, false, 0.5},
        {{1, 100, 199, 100, SegmentStatus::completed}, 100, 200, true, 1.0},
        {{2, 100, 199, 150, SegmentStatus::active}, 100, 250, true, 1.0},  // more than the length
        {{3, 100, 99, 0, SegmentStatus::completed}, 0, 100, false, 1.0},   // empty range
        {{4, 100, 50, 0, SegmentStatus::active}, 0, 100, false, 0.0},
        {{5, 0, 9, -5, SegmentStatus::failed}, 10, -5, false, 0.0},
        // Values from a hostile file must not overflow.
        {{6, min, max, max, SegmentStatus::active}, max, -1, false, 0.5},
        {{7, max, max, max, SegmentStatus::active}, 1, max, true, 1.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.s.index);
        EXPECT_EQ(row.s.totalBytes(), row.total);
        EXPECT_EQ(row.s.nextOffset(), row.next);
        EXPECT_EQ(row.s.isComplete(), row.complete);
        EXPECT_DOUBLE_EQ(row.s.fractionCompleted(), row.fraction);
    }
}

TEST(SegmentStateTest, JsonIsStrict) {
    // Unlike the task record, a segment has no defaults: a missing or null status is an error.
    SegmentState s{3, 10, 20, 5, SegmentStatus::paused};
    Json j = s.toJson();
    EXPECT_EQ(j, Json::parse(R"({"index":3,"startByte":10,"endByte":20,"downloadedBytes":5,"status":"paused"})"));
    EXPECT_EQ(SegmentState::fromJson(j), s);
    // 3.0 has a whole value and is read as the index 3.
    EXPECT_EQ(SegmentState::fromJson(Json::parse(R"({"index":3.0,"startByte":10,"endByte":20,"downloadedBytes":5,
                                                     "status":"paused"})")),
              s);

    // Each text has one fault. 9223372036854775808 is one more than the largest signed 64-bit
    // value, so it is refused rather than wrapped to a negative count.
    const char* bad[] = {
        R"({"index":3,"startByte":10,"endByte":20,"downloadedBytes":5})",
        R"({"index":3,"startByte":10,"endByte":20,"downloadedBytes":5,"status":null})",
        R"({"index":3,"startByte":10,"endByte":20,"downloadedBytes":5,"status":"Paused"})",
        R"({"index":3,"startByte":"10","endByte":20,"downloadedBytes":5,"status":"paused"})",
        R"({"index":3,"startByte":10,"endByte":1e300,"downloadedBytes":5,"status":"paused"})",
        R"({"index":3,"startByte":10,"endByte":20,"downloadedBytes":5.5,"status":"paused"})",
        R"({"index":3,"startByte":10,"endByte":20,"downloadedBytes":9223372036854775808,"status":"paused"})",
        R"([3,10,20,5,"paused"])",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(SegmentState::fromJson(Json::parse(text)), zanth::json::JsonReadError);
    }
}

TEST(ChecksumRecordTest, Normalize) {
    struct Row {
        std::optional<std::string> in;
        std::optional<std::string> out;
    };
    // The text is lowered, known prefixes are cut out and the first word is kept if it is wholly
    // hexadecimal. "sha1:md5:AbC123 extra words" loses both prefixes, then the words after the
    // space, and gives "abc123". In "xSHA1:abc MD5:" the cut leaves "xabc", and the x rules it
    // out. The no-break and ideographic spaces separate words too. The over-long literal is split
    // in two because "def" would otherwise be read as part of the \xA0 escape.
    const Row rows[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" \n\t", std::nullopt},
        {"sha256:", std::nullopt},
        {"abcdefg", std::nullopt},
        {"  SHA256:" + kSha256 + "  file.iso", kSha256},  // recognised as a whole
        {"ABCDEF", "abcdef"},                             // short but hexadecimal
        {"xSHA1:abc MD5:", std::nullopt},                 // "x" stays
        {"sha1:md5:AbC123 extra words", "abc123"},
        {"12sha512:34", "1234"},  // removed wherever it stands
        {"\u00a0sha-256:00ff\u3000file", "00ff"},
        // Only five spellings are removed here; the recogniser's others stay and spoil the word.
        {"sha-512:00ff", std::nullopt},
        {"md5=00FF", std::nullopt},
        {"sha-512:" + std::string(127, 'a'), std::nullopt},
        {"dead beef", "dead"},
        {"çok", std::nullopt},
        {"abc\xC0\xA0"
         "def",
         std::nullopt},  // an over-long space does not split
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in.value_or("<absent>"));
        EXPECT_EQ(ChecksumRecord::normalize(row.in), row.out);
    }
}

TEST(ChecksumRecordTest, MakeCleansAndDetects) {
    // The expected digest is cleaned before it is measured: without its prefix it has 32 digits,
    // which means MD5. expectedSHA256 holds the expected digest whatever its algorithm, here an
    // MD5 one.
    auto r = ChecksumRecord::make("MD5:" + kMd5Upper, " SHA256:" + kSha256 + " x", std::nullopt, kMd5Upper,
                                  VerificationStatus::verified);
    EXPECT_EQ(r.expectedSHA256, kMd5);
    EXPECT_EQ(r.actualSHA256, kSha256);
    EXPECT_EQ(r.expectedAlgorithm, HashAlgorithm::md5);
    EXPECT_EQ(r.actualDigestForExpected, kMd5);
    EXPECT_EQ(r.status, VerificationStatus::verified);

    // The 32 digits would mean MD5, but an algorithm given by the caller is kept without comparing
    // it to the length.
    auto given =
        ChecksumRecord::make(kMd5, std::nullopt, HashAlgorithm::sha512, std::nullopt, VerificationStatus::notRun);
    EXPECT_EQ(given.expectedAlgorithm, HashAlgorithm::sha512);

    // "abc12" is valid hexadecimal, so it is kept, but five digits match no algorithm. "zz" and
    // the empty string clean to nothing and become absent.
    auto unknown = ChecksumRecord::make("sha1:ABC12 notes", "zz", std::nullopt, "", VerificationStatus::mismatch);
    EXPECT_EQ(unknown.expectedSHA256, "abc12");
    EXPECT_EQ(unknown.expectedAlgorithm, std::nullopt);
    EXPECT_EQ(unknown.actualSHA256, std::nullopt);
    EXPECT_EQ(unknown.actualDigestForExpected, std::nullopt);
}

TEST(ChecksumRecordTest, JsonIsLenientButTyped) {
    EXPECT_EQ(ChecksumRecord::fromJson(Json::object()), ChecksumRecord{});
    EXPECT_EQ(ChecksumRecord{}.toJson(), Json::parse(R"({"status":"notRun"})"));
    auto nulls = ChecksumRecord::fromJson(Json::parse(
        R"({"expectedSHA256":null,"actualSHA256":null,"expectedAlgorithm":null,"actualDigestForExpected":null,"status":null})"));
    EXPECT_EQ(nulls, ChecksumRecord{});

    // Filled member by member, this record skips the cleaning in make(), so "ABC" keeps its
    // capitals. If fromJson() cleaned it, "abc" would come back and the comparison below would
    // fail.
    ChecksumRecord full{"ABC", kSha256, HashAlgorithm::sha1, "def", VerificationStatus::mismatch};
    Json j = full.toJson();
    EXPECT_EQ(j["expectedAlgorithm"], "sha1");
    // Stored values come back as stored, not cleaned again.
    EXPECT_EQ(ChecksumRecord::fromJson(j), full);

    // Leniency ends at missing and null: a present value must have the right type and the exact
    // name of a known case, and the whole must be an object.
    const char* bad[] = {
        R"({"status":"Verified"})",
        R"({"status":1})",
        R"({"expectedAlgorithm":"sha384"})",
        R"({"expectedAlgorithm":"SHA256"})",
        R"({"actualSHA256":42})",
        R"({"expectedSHA256":["a"]})",
        R"("notRun")",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ChecksumRecord::fromJson(Json::parse(text)), zanth::json::JsonReadError);
    }
}

TEST(DurationFormatterTest, EnglishAndTurkish) {
    struct Row {
        double seconds;
        const char* en;
        const char* tr;
    };
    // Below 10 seconds one decimal is shown, and that choice is made before rounding, so 9.96
    // gives "10.0s" but 10 gives "10s". From there on the value is rounded to whole seconds first:
    // 59.5 becomes 60 and shows as "1m". Zero seconds are left out after minutes but kept once
    // there are hours, while zero minutes are left out: 3600 gives "1h 0s". There are no days, so
    // 90061 is 25 hours. Infinity is capped at the largest signed 64-bit number of seconds.
    const Row rows[] = {
        {-3, "<0.1s", "<0.1 sn"},
        {std::nan(""), "<0.1s", "<0.1 sn"},
        {0.05, "<0.1s", "<0.1 sn"},
        {0.1, "0.1s", "0.1 sn"},
        {3.42, "3.4s", "3.4 sn"},
        {9.96, "10.0s", "10.0 sn"},
        {10, "10s", "10 sn"},
        {59.4, "59s", "59 sn"},
        {59.5, "1m", "1 dk"},
        {125, "2m 5s", "2 dk 5 sn"},
        {3599.6, "1h 0s", "1 sa 0 sn"},
        {3600, "1h 0s", "1 sa 0 sn"},
        {3720, "1h 2m 0s", "1 sa 2 dk 0 sn"},
        {3661, "1h 1m 1s", "1 sa 1 dk 1 sn"},
        {90061, "25h 1m 1s", "25 sa 1 dk 1 sn"},
        {std::numeric_limits<double>::infinity(), "2562047788015215h 30m 7s", "2562047788015215 sa 30 dk 7 sn"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seconds);
        EXPECT_EQ(DownloadDurationFormatter::format(row.seconds, ZanthLanguage::en), row.en);
        EXPECT_EQ(DownloadDurationFormatter::format(row.seconds, ZanthLanguage::tr), row.tr);
    }
}

}  // namespace
}  // namespace fetchwell
