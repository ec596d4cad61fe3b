// The inspector's decisions without widgets (sections, header buttons, transfer rows, lanes, the
// hash heading, the log), then the widget over a real view model, and its PNGs.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <clocale>
#include <limits>
#include <map>
#include <memory>

#include "app/views/downloads/DownloadInspectorView.h"
#include "app/views/downloads/DownloadInspectorWidgets.h"
#include "app/views/downloads/DownloadRowCard.h"
#include "core/model/DownloadError.h"
#include "kit-ui/chrome/ZanthMainMenu.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "kit/localization/ZanthText.h"
#include "tests/app/views/ViewsTestSupport.h"
#include "tests/support/SavedPartFile.h"
#include "tests/support/SubtitleMediaTool.h"
#include "tests/support/TestHttpServer.h"

namespace fetchwell {
namespace {

using zanth::ZanthGlassTokens;
using zanth::ZanthLanguage;
using B = InspectorHeaderButton;

const QColor kInspectorAccent = zanth::accentColor(zanth::ZanthProductPalette::deepCyan);

DownloadTaskRecord task(DownloadStatus status, std::string name = "file.bin") {
    DownloadTaskRecord t;
    t.urlString = "https://example.com/" + name;
    t.fileName = name;
    t.baseDestinationDirectory = "/tmp";
    t.status = status;
    return t;
}

TEST(InspectorDecisions, SectionsFollowStatusPathAndReport) {
    struct Case {
        std::string name;
        DownloadStatus status;
        std::optional<std::string> finalPath;
        bool report;
        InspectorSections expected;
    };
    const std::vector<Case> cases{
        {"failed shows the card", DownloadStatus::failed, std::nullopt, false, {true, false, false}},
        {"cancelled does not", DownloadStatus::cancelled, std::nullopt, false, {false, false, false}},
        {"pkg without report", DownloadStatus::completed, "/d/a.pkg", false, {false, true, false, true}},
        {"upper-case DMG", DownloadStatus::completed, "/d/a.DMG", false, {false, true, false, true}},
        {"zip without report", DownloadStatus::completed, "/d/a.zip", false, {false, false, false, true}},
        {"zip with report", DownloadStatus::completed, "/d/a.zip", true, {false, true, false, true}},
        // Its file taken by a later download of its name: no installer to check, while Verify is
        // there as for every finished download and says the file is not there.
        {"no final path", DownloadStatus::completed, std::nullopt, true, {false, false, false, true}},
        {"failed after inspection", DownloadStatus::failed, "/d/a.pkg", true, {true, false, false}},
    };
    for (const auto& c : cases) {
        auto t = task(c.status);
        t.finalFilePath = c.finalPath;
        if (c.report) t.securityReport = InstallerSecurityReport{};
        EXPECT_EQ(inspectorSections(t), c.expected) << c.name;
    }
    auto segmented = task(DownloadStatus::downloading);
    segmented.segments = {{0, 0, 99, 10, SegmentStatus::active}};
    EXPECT_TRUE(inspectorSections(segmented).segments);
}

TEST(InspectorDecisions, HeaderButtonsByStatusKindAndPlayers) {
    struct Case {
        std::string name;
        DownloadStatus status;
        std::string file;
        DownloadSourceKind kind;
        bool live;
        std::size_t players;
        std::vector<B> expected;
        bool fileReplaced = false;  // a later download of its name replaced its file
    };
    const auto direct = DownloadSourceKind::directHTTP;
    const std::vector<Case> cases{
        {"completed video, two players",
         DownloadStatus::completed,
         "a.mp4",
         direct,
         false,
         2,
         {B::quickLook, B::play, B::playWith, B::copyURL, B::reveal}},
        {"completed video, one player",
         DownloadStatus::completed,
         "a.mp4",
         direct,
         false,
         1,
         {B::quickLook, B::play, B::copyURL, B::reveal}},
        {"completed archive",
         DownloadStatus::completed,
         "a.zip",
         direct,
         false,
         3,
         {B::quickLook, B::copyURL, B::reveal}},
        // Its file taken by a later download of its name: as the row menu, it keeps them all
        // (Reveal shows its folder, Quick Look says the file is not there).
        {"completed video, its file replaced",
         DownloadStatus::completed,
         "a.mp4",
         direct,
         false,
         2,
         {B::quickLook, B::play, B::playWith, B::copyURL, B::reveal},
         true},
        {"paused direct", DownloadStatus::paused, "a.zip", direct, false, 0, {B::refreshURL, B::copyURL}},
        {"paused HLS", DownloadStatus::paused, "a.ts", DownloadSourceKind::hlsStream, false, 0, {B::copyURL}},
        {"failed direct", DownloadStatus::failed, "a.zip", direct, false, 0, {B::refreshURL, B::copyURL}},
        {"queued direct", DownloadStatus::queued, "a.zip", direct, false, 0, {B::copyURL}},
        {"live downloading",
         DownloadStatus::downloading,
         "a.ts",
         DownloadSourceKind::hlsStream,
         true,
         0,
         {B::stopAndSave, B::copyURL}},
        {"live verifying",
         DownloadStatus::verifying,
         "a.ts",
         DownloadSourceKind::hlsStream,
         true,
         0,
         {B::stopAndSave, B::copyURL}},
        {"live paused", DownloadStatus::paused, "a.ts", DownloadSourceKind::hlsStream, true, 0, {B::copyURL}},
    };
    for (const auto& c : cases) {
        auto t = task(c.status, c.file);
        t.sourceKind = c.kind;
        t.isLiveRecording = c.live;
        if (c.status == DownloadStatus::completed && !c.fileReplaced) t.finalFilePath = "/tmp/" + c.file;
        EXPECT_EQ(inspectorHeaderButtons(t, c.players), c.expected) << c.name;
    }
}

std::map<std::string, std::string> rowMap(const std::vector<InspectorInfoRow>& rows) {
    std::map<std::string, std::string> out;
    for (const auto& r : rows) out[r.label] = r.value;
    return out;
}

TEST(InspectorDecisions, TransferRows) {
    auto t = task(DownloadStatus::downloading);
    t.segmentCount = 16;
    t.totalBytes = 0;
    t.eTag = "";
    t.proxyURLString = "http://user:secret@proxy.example:8080";
    t.customHeaders = {{"A", "1"}, {"B", "2"}};
    auto rows = rowMap(transferInfoRows(t, ZanthLanguage::en));
    EXPECT_EQ(rows["Engine"], "HTTP Range (1\u00d7)") << "a server without ranges is read in one stream";
    EXPECT_EQ(rows["Size"], "\u2014");
    EXPECT_EQ(rows["Resume Support"], "Single Stream");
    t.supportsRangeRequests = true;
    EXPECT_EQ(rowMap(transferInfoRows(t, ZanthLanguage::en))["Engine"], "HTTP Range (16\u00d7)");
    t.supportsRangeRequests = false;
    EXPECT_EQ(rows["Smart Folder"], "Default");
    ASSERT_TRUE(rows.count("ETag"));  // empty, still shown
    EXPECT_EQ(rows["ETag"], "");
    EXPECT_EQ(rows["Proxy"].find("secret"), std::string::npos) << rows["Proxy"];
    EXPECT_NE(rows["Proxy"].find("proxy.example"), std::string::npos);
    EXPECT_EQ(rows["Custom Headers"], "2");
    EXPECT_FALSE(rows.count("Completed In"));
    EXPECT_FALSE(rows.count("Average Speed"));

    // Before any server answered (its host not found, say), neither lanes nor ranges are known.
    auto unanswered = task(DownloadStatus::failed);
    unanswered.totalBytes = 0;
    for (const ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        rows = rowMap(transferInfoRows(unanswered, language));
        EXPECT_EQ(rows[zanth::zanthText("Engine", "Motor", language)], "\u2014");
        EXPECT_EQ(rows[zanth::zanthText("Resume Support", "Devam Desteği", language)], "\u2014");
    }

    t.sourceKind = DownloadSourceKind::hlsStream;
    t.segmentCount = 1;
    t.totalBytes = -5;
    t.proxyURLString = "";
    rows = rowMap(transferInfoRows(t, ZanthLanguage::en));
    EXPECT_EQ(rows["Engine"], "Native HLS (1\u00d7)");
    EXPECT_EQ(rows["Size"], "\u2014");
    EXPECT_FALSE(rows.count("Proxy"));

    t.sourceKind = DownloadSourceKind::mediaAdapter;
    t.mediaOptions = MediaDownloadOptions{};
    t.mediaOptions->clipStartTime = "1:00";
    rows = rowMap(transferInfoRows(t, ZanthLanguage::en));
    EXPECT_EQ(rows["Engine"], "yt-dlp / ffmpeg");
    EXPECT_EQ(rows["Clip Range"], "01:00 \u2013 \u221e");
    t.mediaOptions->clipEndTime = "0:30";  // end before start: no row
    EXPECT_FALSE(rowMap(transferInfoRows(t, ZanthLanguage::en)).count("Clip Range"));
}

// A direct download names the lanes it really uses, one for a single stream, in each language;
// the other engines keep their names whatever their count. "Single Stream" is left to the resume
// row, for a server without ranges.
TEST(InspectorDecisions, TheEngineCountsTheLanesADirectDownloadUses) {
    struct Case {
        const char* name;
        DownloadSourceKind kind;
        bool ranges;
        std::int64_t asked;
        int ranged;  // ranges planned
        std::string engine;
        std::string resumeEn, resumeTr;
    };
    const std::vector<Case> cases{
        {"server without ranges", DownloadSourceKind::directHTTP, false, 16, 1, "HTTP Range (1\u00d7)", "Single Stream",
         "Tek Akış"},
        {"ranges, file too small to split", DownloadSourceKind::directHTTP, true, 16, 1, "HTTP Range (1\u00d7)",
         "Yes (206 Range)", "Evet (206 Range)"},
        {"ranges, one lane asked", DownloadSourceKind::directHTTP, true, 1, 0, "HTTP Range (1\u00d7)",
         "Yes (206 Range)", "Evet (206 Range)"},
        {"sixteen lanes", DownloadSourceKind::directHTTP, true, 16, 16, "HTTP Range (16\u00d7)", "Yes (206 Range)",
         "Evet (206 Range)"},
        {"three ranges of sixteen asked", DownloadSourceKind::directHTTP, true, 16, 3, "HTTP Range (3\u00d7)",
         "Yes (206 Range)", "Evet (206 Range)"},
        {"HLS, one at a time", DownloadSourceKind::hlsStream, false, 1, 0, "Native HLS (1\u00d7)", "Single Stream",
         "Tek Akış"},
        {"media tool", DownloadSourceKind::mediaAdapter, false, 1, 0, "yt-dlp / ffmpeg", "Single Stream", "Tek Akış"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = task(DownloadStatus::downloading);
        t.sourceKind = c.kind;
        t.supportsRangeRequests = c.ranges;
        t.segmentCount = c.asked;
        t.totalBytes = 48'000'000;
        for (int i = 0; i < c.ranged; ++i) t.segments.push_back({i, i * 1'000, i * 1'000 + 999, 10});
        const auto en = rowMap(transferInfoRows(t, ZanthLanguage::en));
        const auto tr = rowMap(transferInfoRows(t, ZanthLanguage::tr));
        EXPECT_EQ(en.at("Engine"), c.engine);
        EXPECT_EQ(tr.at("Motor"), c.engine);
        EXPECT_EQ(en.at("Resume Support"), c.resumeEn);
        EXPECT_EQ(tr.at("Devam Desteği"), c.resumeTr);
    }
}

// A file kept under the skip policy was never fetched: the inspector says so, with no time, speed,
// lanes or stream, whatever the server said of its ranges.
TEST(InspectorDecisions, AKeptExistingFileShowsNoTransferFigures) {
    auto t = task(DownloadStatus::completed);
    t.totalBytes = 851'100'000;
    t.downloadedBytes = t.totalBytes;
    t.elapsedDurationSeconds = 0.5;
    auto rows = rowMap(transferInfoRows(t, ZanthLanguage::en));
    EXPECT_TRUE(rows.count("Completed In"));
    EXPECT_TRUE(rows.count("Average Speed"));
    EXPECT_FALSE(rows.count("Result"));

    t.keptExistingFile = true;
    rows = rowMap(transferInfoRows(t, ZanthLanguage::en));
    EXPECT_EQ(rows["Result"], "Existing file kept");
    EXPECT_FALSE(rows.count("Completed In"));
    EXPECT_FALSE(rows.count("Average Speed"));
    rows = rowMap(transferInfoRows(t, ZanthLanguage::tr));
    EXPECT_EQ(rows["Sonu\u00E7"], "Mevcut dosya korundu");
    for (const bool ranges : {false, true}) {
        t.supportsRangeRequests = ranges;
        for (const ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
            rows = rowMap(transferInfoRows(t, language));
            EXPECT_EQ(rows[zanth::zanthText("Engine", "Motor", language)], "\u2014") << ranges;
            EXPECT_EQ(rows[zanth::zanthText("Resume Support", "Devam Desteği", language)], "\u2014") << ranges;
            EXPECT_EQ(rows[zanth::zanthText("Size", "Boyut", language)],
                      zanth::ZanthByteFormatter::format(t.totalBytes));
        }
    }
}

// A download whose kept bytes' part was gone as a run was to go on says where it was, and that it
// starts over, until its file is placed or the new run stops with bytes of its own; one whose file
// changed on the server says that.
TEST(InspectorDecisions, APartGoneIsToldWithWhereItWasUntilTheFileIsPlaced) {
    const struct Case {
        DownloadStatus status;
        bool partGone;
        bool told;
        std::int64_t downloaded = 0;
        bool newVersion = false;  // not the part: the server's file changed since
    } cases[] = {
        {DownloadStatus::paused, true, true},
        {DownloadStatus::failed, true, true},
        {DownloadStatus::queued, true, true},
        {DownloadStatus::downloading, true, true},
        {DownloadStatus::completed, true, false},
        {DownloadStatus::paused, false, false},
        // Stopped again with bytes of the run that started over: those are kept.
        {DownloadStatus::paused, true, false, 7'400'000},
        {DownloadStatus::downloading, false, true, 7'400'000, true},
        {DownloadStatus::paused, false, true, 0, true},
        {DownloadStatus::paused, false, false, 7'400'000, true},
        {DownloadStatus::completed, false, false, 0, true},
    };
    for (const Case& c : cases) {
        auto t = task(c.status);
        if (c.partGone) t.lostPartPath = "/home/u/Downloads/.A.fetchwell.part";
        t.startedOverForNewVersion = c.newVersion;
        t.downloadedBytes = c.downloaded;
        const auto en = lostPartNote(t, ZanthLanguage::en);
        EXPECT_EQ(en.has_value(), c.told) << static_cast<int>(c.status);
        if (!c.told) continue;
        if (c.newVersion) {
            EXPECT_EQ(en, "The file changed on the server: the download starts over.");
            EXPECT_EQ(lostPartNote(t, ZanthLanguage::tr),
                      "Dosya sunucuda de\u011Fi\u015Fti: indirme ba\u015Ftan ba\u015Flar.");
            continue;
        }
        EXPECT_EQ(en, "Saved part no longer in /home/u/Downloads: the download starts over.");
        EXPECT_EQ(lostPartNote(t, ZanthLanguage::tr),
                  "Kay\u0131tl\u0131 par\u00E7a art\u0131k /home/u/Downloads i\u00E7inde de\u011Fil: indirme "
                  "ba\u015Ftan ba\u015Flar.");
    }
}

TEST(InspectorDecisions, QueueAndCapRows) {
    FetchwellSettings settings;
    auto paused = task(DownloadStatus::paused);
    EXPECT_FALSE(showsQueueRow(paused, settings));
    settings.queues.push_back(DownloadQueueProfile{});
    for (auto s : {DownloadStatus::paused, DownloadStatus::failed, DownloadStatus::cancelled})
        EXPECT_TRUE(showsQueueRow(task(s), settings));
    EXPECT_FALSE(showsQueueRow(task(DownloadStatus::completed), settings));

    EXPECT_TRUE(showsSpeedCapRow(paused));
    for (auto s : {DownloadStatus::completed, DownloadStatus::failed, DownloadStatus::cancelled})
        EXPECT_FALSE(showsSpeedCapRow(task(s)));

    // No cap, and a stored cap below 1 byte per second, read as unlimited.
    for (const std::optional<std::int64_t> none :
         {std::optional<std::int64_t>(), std::optional<std::int64_t>(0), std::optional<std::int64_t>(-7)}) {
        paused.speedLimitBytesPerSec = none;
        EXPECT_FALSE(speedCapLabel(paused, ZanthLanguage::tr).limited);
        EXPECT_EQ(speedCapLabel(paused, ZanthLanguage::tr).text, "Sınırsız");
    }
    paused.speedLimitBytesPerSec = 1;
    EXPECT_TRUE(speedCapLabel(paused, ZanthLanguage::en).limited);
    paused.speedLimitBytesPerSec = 5'000'000;
    EXPECT_TRUE(speedCapLabel(paused, ZanthLanguage::en).limited);
    EXPECT_EQ(speedCapLabel(paused, ZanthLanguage::en).text, zanth::ZanthByteFormatter::formatRate(5'000'000.0));
}

// While the card reads the file being verified, the hash heading reads hashing; a task in any
// other status shows its record's state.
TEST(InspectorDecisions, AFileBeingVerifiedReadsHashing) {
    struct Case {
        DownloadStatus status;
        VerificationStatus stored;
        std::optional<HashAlgorithm> algorithm;
        ZanthLanguage language;
        std::string text;
        QColor color;
    };
    const std::vector<Case> cases{
        {DownloadStatus::verifying, VerificationStatus::notRun, std::nullopt, ZanthLanguage::en, "Hashing\u2026",
         kInspectorAccent},
        {DownloadStatus::verifying, VerificationStatus::notRun, std::nullopt, ZanthLanguage::tr,
         "Hesaplan\u0131yor\u2026", kInspectorAccent},
        {DownloadStatus::verifying, VerificationStatus::notRun, HashAlgorithm::md5, ZanthLanguage::en,
         "Hashing\u2026 (MD5)", kInspectorAccent},
        {DownloadStatus::verifying, VerificationStatus::computedOnly, std::nullopt, ZanthLanguage::en, "Hashing\u2026",
         kInspectorAccent},
        {DownloadStatus::downloading, VerificationStatus::notRun, std::nullopt, ZanthLanguage::en, "Not Verified",
         ZanthGlassTokens::textMuted()},
        {DownloadStatus::downloading, VerificationStatus::notRun, std::nullopt, ZanthLanguage::tr, "Doğrulanmadı",
         ZanthGlassTokens::textMuted()},
        {DownloadStatus::completed, VerificationStatus::verified, std::nullopt, ZanthLanguage::en, "SHA-256 Verified",
         ZanthGlassTokens::success()},
        {DownloadStatus::completed, VerificationStatus::computedOnly, std::nullopt, ZanthLanguage::tr, "SHA-256 Hazır",
         kInspectorAccent},
        {DownloadStatus::failed, VerificationStatus::mismatch, HashAlgorithm::sha1, ZanthLanguage::en,
         "Checksum Mismatch (SHA-1)", ZanthGlassTokens::danger()},
    };
    for (const auto& c : cases) {
        auto t = task(c.status);
        t.checksum.status = c.stored;
        t.checksum.expectedAlgorithm = c.algorithm;
        const auto heading = checksumHeading(t, c.language, kInspectorAccent);
        EXPECT_EQ(heading.text, c.text);
        EXPECT_EQ(heading.color, c.color) << c.text;
    }
}

// The box above "Copy SHA-256" holds the file's SHA-256 only; the digest that did not match in
// another algorithm is shown under that algorithm's name, also from a record that kept it in the
// SHA-256 field.
TEST(InspectorDecisions, DigestsAreShownByTheirOwnAlgorithm) {
    const std::string sha256(64, 'c');
    struct Case {
        const char* name;
        VerificationStatus status;
        std::optional<HashAlgorithm> algorithm;
        std::optional<std::string> actualSHA256, forExpected;
        InspectorDigests shown;
    };
    const std::vector<Case> cases{
        {"MD5 mismatch",
         VerificationStatus::mismatch,
         HashAlgorithm::md5,
         sha256,
         std::string(32, 'b'),
         {sha256, HashAlgorithm::md5, std::string(32, 'b')}},
        {"SHA-1 mismatch",
         VerificationStatus::mismatch,
         HashAlgorithm::sha1,
         sha256,
         std::string(40, 'b'),
         {sha256, HashAlgorithm::sha1, std::string(40, 'b')}},
        {"SHA-512 mismatch",
         VerificationStatus::mismatch,
         HashAlgorithm::sha512,
         sha256,
         std::string(128, 'b'),
         {sha256, HashAlgorithm::sha512, std::string(128, 'b')}},
        {"SHA-512 mismatch, no SHA-256 computed",
         VerificationStatus::mismatch,
         HashAlgorithm::sha512,
         std::nullopt,
         std::string(128, 'b'),
         {std::nullopt, HashAlgorithm::sha512, std::string(128, 'b')}},
        {"MD5 mismatch stored in the SHA-256 field",
         VerificationStatus::mismatch,
         HashAlgorithm::md5,
         std::string(32, 'b'),
         std::nullopt,
         {std::nullopt, HashAlgorithm::md5, std::string(32, 'b')}},
        {"SHA-256 mismatch", VerificationStatus::mismatch, HashAlgorithm::sha256, sha256, sha256, {sha256}},
        {"MD5 verified", VerificationStatus::verified, HashAlgorithm::md5, sha256, std::string(32, 'b'), {sha256}},
        {"SHA-256 computed", VerificationStatus::computedOnly, std::nullopt, sha256, std::nullopt, {sha256}},
        {"not verified", VerificationStatus::notRun, std::nullopt, std::nullopt, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChecksumRecord record;
        record.status = c.status;
        record.expectedAlgorithm = c.algorithm;
        record.actualSHA256 = c.actualSHA256;
        record.actualDigestForExpected = c.forExpected;
        EXPECT_EQ(checksumDigests(record), c.shown);
    }
}

TEST(InspectorDecisions, HashHeadingNamesTheAlgorithmUsed) {
    struct Case {
        VerificationStatus status;
        std::optional<HashAlgorithm> algorithm;
        ZanthLanguage language;
        std::string text;
        QColor color;
    };
    const std::vector<Case> cases{
        {VerificationStatus::verified, HashAlgorithm::md5, ZanthLanguage::en, "MD5 Verified",
         ZanthGlassTokens::success()},
        {VerificationStatus::verified, std::nullopt, ZanthLanguage::en, "SHA-256 Verified",
         ZanthGlassTokens::success()},
        {VerificationStatus::mismatch, HashAlgorithm::sha1, ZanthLanguage::tr, "SHA-1 Uyuşmazlığı",
         ZanthGlassTokens::danger()},
        {VerificationStatus::mismatch, HashAlgorithm::sha512, ZanthLanguage::en, "Checksum Mismatch (SHA-512)",
         ZanthGlassTokens::danger()},
        {VerificationStatus::notRun, HashAlgorithm::md5, ZanthLanguage::en, "Not Verified (MD5)",
         ZanthGlassTokens::textMuted()},
        {VerificationStatus::verifying, std::nullopt, ZanthLanguage::en, "Hashing\u2026", kInspectorAccent},
        {VerificationStatus::computedOnly, std::nullopt, ZanthLanguage::en, "SHA-256 Ready", kInspectorAccent},
    };
    for (const auto& c : cases) {
        ChecksumRecord record;
        record.status = c.status;
        record.expectedAlgorithm = c.algorithm;
        const auto heading = checksumHeading(record, c.language, kInspectorAccent);
        EXPECT_EQ(heading.text, c.text);
        EXPECT_EQ(heading.color, c.color) << c.text;
    }
}

TEST(InspectorDecisions, InstallerVerdicts) {
    auto t = task(DownloadStatus::completed);
    EXPECT_FALSE(installerVerdict(t, ZanthLanguage::en));
    t.securityReport = InstallerSecurityReport{};
    t.securityReport->status = InstallerTrustStatus::unknown;
    EXPECT_EQ(*installerVerdict(t, ZanthLanguage::en),
              (InspectorStateText{"Could Not Verify", ZanthGlassTokens::warning()}));
    t.securityReport->status = InstallerTrustStatus::signedDeveloperOrAdHoc;
    EXPECT_EQ(installerVerdict(t, ZanthLanguage::en)->color, ZanthGlassTokens::success());
}

TEST(InspectorDecisions, LaneRowsUnderAnyLocale) {
    const char* old = std::setlocale(LC_ALL, "tr_TR.UTF-8");
    const auto half = inspectorLaneRow({0, 0, 999'999, 500'000, SegmentStatus::active}, kInspectorAccent);
    if (old) std::setlocale(LC_ALL, "C");
    EXPECT_EQ(half.number, "#1");
    EXPECT_EQ(half.bytes, "500.0 KB / 1.0 MB");
    EXPECT_EQ(half.percent, "50%");
    EXPECT_EQ(half.color, kInspectorAccent);

    // A finished lane is green below 1; a backwards range has length 0; overshoot clamps.
    EXPECT_EQ(inspectorLaneRow({1, 0, 99, 10, SegmentStatus::completed}, kInspectorAccent).color,
              ZanthGlassTokens::success());
    // Every lane not completed, paused or failed too, is drawn in the accent.
    for (SegmentStatus status : {SegmentStatus::pending, SegmentStatus::paused, SegmentStatus::failed})
        EXPECT_EQ(inspectorLaneRow({1, 0, 99, 10, status}, kInspectorAccent).color, kInspectorAccent);
    const auto backwards = inspectorLaneRow({2, 500, 100, 0, SegmentStatus::pending}, kInspectorAccent);
    EXPECT_EQ(backwards.number, "#3");
    EXPECT_GE(backwards.fraction, 0.0);
    EXPECT_LE(backwards.fraction, 1.0);
    const auto over = inspectorLaneRow({3, 0, 99, 10'000, SegmentStatus::active}, kInspectorAccent);
    EXPECT_LE(over.fraction, 1.0);
    EXPECT_EQ(over.percent, "100%");
    // A lane 2 bytes short of its range is not shown done.
    EXPECT_EQ(inspectorLaneRow({4, 0, 999, 998, SegmentStatus::failed}, kInspectorAccent).percent, "99%");
}

// A direct download's lone lane is the whole file: it shows what the next run keeps of it (none
// when that run starts over), and the file's size where the server sent none before the end.
TEST(InspectorDecisions, ALoneLaneShowsTheWholeFile) {
    struct Case {
        const char* name;
        DownloadStatus status;
        bool ranges;
        std::int64_t total, downloaded;
        SegmentState lane;
        std::string bytes, percent;
    };
    const std::vector<Case> cases{
        {"paused, the server takes no ranges",
         DownloadStatus::paused,
         false,
         63'000'000,
         2'800'000,
         {0, 0, 62'999'999, 2'800'000, SegmentStatus::paused},
         "0 B / 63.0 MB",
         "0%"},
        {"paused, the server takes ranges",
         DownloadStatus::paused,
         true,
         63'000'000,
         2'800'000,
         {0, 0, 62'999'999, 2'800'000, SegmentStatus::paused},
         "2.8 MB / 63.0 MB",
         "4%"},
        {"no length sent, running",
         DownloadStatus::downloading,
         false,
         0,
         2'100'000,
         {0, 0, 0, 2'100'000, SegmentStatus::active},
         "2.1 MB",
         "0%"},
        {"no length sent, completed",
         DownloadStatus::completed,
         false,
         5'242'880,
         5'242'880,
         {0, 0, 0, 1, SegmentStatus::completed},
         "5.2 MB / 5.2 MB",
         "100%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadTaskRecord t;
        t.status = c.status;
        t.supportsRangeRequests = c.ranges;
        t.totalBytes = c.total;
        t.downloadedBytes = c.downloaded;
        t.segments = {c.lane};
        const auto lanes = inspectorLaneRows(t, kInspectorAccent);
        ASSERT_EQ(lanes.size(), 1u);
        EXPECT_EQ(lanes[0].number, "#1");
        EXPECT_EQ(lanes[0].bytes, c.bytes);
        EXPECT_EQ(lanes[0].percent, c.percent);
    }
}

// The lane rows are the ranges lanes have taken or that hold bytes, in the list's order: a piece
// left for later and a range waiting for a free lane are no lanes, while a lane that gets nothing
// still shows as it is.
TEST(InspectorDecisions, LaneRowsAreTheRangesLanesHaveTaken) {
    using S = SegmentStatus;
    constexpr std::int64_t MB = 1'000'000;
    // Four ranges of 10 MB, as planned; a digest run fills the file from its start in 1 MB pieces.
    const std::vector<SegmentState> plan{{0, 0, 10 * MB - 1, 0, S::pending},
                                         {1, 10 * MB, 20 * MB - 1, 0, S::pending},
                                         {2, 20 * MB, 30 * MB - 1, 0, S::pending},
                                         {3, 30 * MB, 40 * MB - 1, 0, S::pending}};
    struct Case {
        const char* name;
        DownloadStatus status;
        std::vector<SegmentState> segments;
        std::vector<std::string> rows;  // "#n bytes percent"
    };
    const std::vector<Case> cases{
        {"planned, nothing taken yet",
         DownloadStatus::downloading,
         plan,
         {"#1 0 B / 10.0 MB 0%", "#2 0 B / 10.0 MB 0%", "#3 0 B / 10.0 MB 0%", "#4 0 B / 10.0 MB 0%"}},
        {"pieces in flight",
         DownloadStatus::downloading,
         {{0, 0, 1 * MB - 1, 500'000, S::active},
          {1, 10 * MB, 20 * MB - 1, 0, S::pending},
          {2, 20 * MB, 30 * MB - 1, 0, S::pending},
          {3, 30 * MB, 40 * MB - 1, 0, S::pending},
          {4, 1 * MB, 2 * MB - 1, 250'000, S::active},
          {5, 2 * MB, 3 * MB - 1, 0, S::active},
          {6, 3 * MB, 10 * MB - 1, 0, S::pending}},
         {"#1 500.0 KB / 1.0 MB 50%", "#5 250.0 KB / 1.0 MB 25%", "#6 0 B / 1.0 MB 0%"}},
        {"finished pieces",
         DownloadStatus::downloading,
         {{0, 0, 1 * MB - 1, 1 * MB, S::completed},
          {1, 10 * MB, 20 * MB - 1, 0, S::pending},
          {2, 20 * MB, 30 * MB - 1, 0, S::pending},
          {3, 30 * MB, 40 * MB - 1, 0, S::pending},
          {4, 1 * MB, 2 * MB - 1, 1 * MB, S::completed},
          {5, 2 * MB, 3 * MB - 1, 700'000, S::active},
          {6, 3 * MB, 4 * MB - 1, 100'000, S::active},
          {7, 4 * MB, 10 * MB - 1, 0, S::pending}},
         {"#1 1.0 MB / 1.0 MB 100%", "#5 1.0 MB / 1.0 MB 100%", "#6 700.0 KB / 1.0 MB 70%",
          "#7 100.0 KB / 1.0 MB 10%"}},
        {"pieces paused",
         DownloadStatus::paused,
         {{0, 0, 1 * MB - 1, 1 * MB, S::completed},
          {1, 10 * MB, 20 * MB - 1, 0, S::pending},
          {2, 1 * MB, 2 * MB - 1, 300'000, S::paused},
          {3, 2 * MB, 10 * MB - 1, 0, S::pending}},
         {"#1 1.0 MB / 1.0 MB 100%", "#3 300.0 KB / 1.0 MB 30%"}},
        {"the even cut",
         DownloadStatus::downloading,
         {{0, 0, 10 * MB - 1, 10 * MB, S::completed},
          {1, 10 * MB, 20 * MB - 1, 4 * MB, S::active},
          {2, 20 * MB, 30 * MB - 1, 2 * MB, S::active},
          {3, 30 * MB, 40 * MB - 1, 5 * MB, S::active}},
         {"#1 10.0 MB / 10.0 MB 100%", "#2 4.0 MB / 10.0 MB 40%", "#3 2.0 MB / 10.0 MB 20%",
          "#4 5.0 MB / 10.0 MB 50%"}},
        {"a stalled lane and a failed one",
         DownloadStatus::downloading,
         {{0, 0, 10 * MB - 1, 3 * MB, S::active},
          {1, 10 * MB, 20 * MB - 1, 0, S::active},
          {2, 20 * MB, 30 * MB - 1, 1 * MB, S::failed},
          {3, 30 * MB, 40 * MB - 1, 0, S::paused}},
         {"#1 3.0 MB / 10.0 MB 30%", "#2 0 B / 10.0 MB 0%", "#3 1.0 MB / 10.0 MB 10%", "#4 0 B / 10.0 MB 0%"}},
        {"the even cut, a range waiting for a free lane",
         DownloadStatus::downloading,
         {{0, 0, 10 * MB - 1, 1 * MB, S::active},
          {1, 10 * MB, 20 * MB - 1, 0, S::pending},
          {2, 20 * MB, 40 * MB - 1, 1 * MB, S::active}},
         {"#1 1.0 MB / 10.0 MB 10%", "#3 1.0 MB / 20.0 MB 5%"}},
        {"completed",
         DownloadStatus::completed,
         {{0, 0, 1 * MB - 1, 1 * MB, S::completed}, {1, 1 * MB, 40 * MB - 1, 39 * MB, S::completed}},
         {"#1 1.0 MB / 1.0 MB 100%", "#2 39.0 MB / 39.0 MB 100%"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = task(c.status);
        t.supportsRangeRequests = true;
        t.segmentCount = 4;
        t.totalBytes = 40 * MB;
        t.segments = c.segments;
        std::vector<std::string> rows;
        for (const auto& row : inspectorLaneRows(t, kInspectorAccent))
            rows.push_back(row.number + " " + row.bytes + " " + row.percent);
        EXPECT_EQ(rows, c.rows);
    }
}

TEST(InspectorDecisions, LogTextsAndVerifyGate) {
    EXPECT_EQ(diagnosticsCopyText({"a", "b", "c"}), "a\nb\nc");
    EXPECT_EQ(diagnosticsCopyText({}), "");
    EXPECT_EQ(diagnosticsHeading(120, ZanthLanguage::en), "DIAGNOSTICS LOG (120)");
    EXPECT_EQ(diagnosticsHeading(0, ZanthLanguage::tr), "TEŞHİS GÜNLÜĞÜ (0)");

    // 10 KB of control bytes and broken UTF-8 come out as one bounded, printable line.
    std::string hostile(10'000, '\x07');
    hostile += "\xff\xfe\x1b[31m\r\nend";
    const QString shown = diagnosticsDisplayLine(hostile);
    EXPECT_LE(shown.size(), 2001);
    for (QChar c : shown) EXPECT_NE(c.category(), QChar::Other_Control);

    for (auto [text, enabled] : std::vector<std::pair<std::string, bool>>{
             {"", false}, {"   ", false}, {"\t\n", false}, {"  abc  ", true}, {"d41d8cd9", true}}) {
        EXPECT_EQ(verifyEnabled(text), enabled) << '"' << text << '"';
    }
}

// --- The widget ------------------------------------------------------------------------------------

using test::ViewModelHarness;

class InspectorViewTest : public test::ViewsTest {
protected:
    void TearDown() override {
        view.reset();
        h.reset();
    }

    void make(std::vector<DownloadTaskRecord> tasks, ZanthLanguage language = ZanthLanguage::en,
              std::function<void(ViewModelHarness::Config&)> configure = {}) {
        ViewModelHarness::Config config;
        config.settings = test::idleSettings();
        config.tasks = std::move(tasks);
        if (configure) configure(config);
        h = std::make_unique<ViewModelHarness>(std::move(config));
        h->vm->setLanguage(language);
        view = std::make_unique<DownloadInspectorView>(*h->vm, kInspectorAccent);
        view->resize(316, 900);
        view->show();
    }

    QPushButton* headerButton(B which) const {
        return view->findChild<QPushButton*>(QStringLiteral("header-%1").arg(static_cast<int>(which)));
    }

    std::unique_ptr<ViewModelHarness> h;
    std::unique_ptr<DownloadInspectorView> view;
};

TEST_F(InspectorViewTest, ExpectedDigestFollowsAChangeOfSelectionNotTheFirstShow) {
    const auto folder = test::makeTempDir("dl");
    auto a = ViewModelHarness::task(DownloadStatus::completed, "a.zip", folder);
    a.checksum.expectedSHA256 = "d41d8cd98f00b204e9800998ecf8427e";
    auto b = ViewModelHarness::task(DownloadStatus::completed, "b.zip", folder);
    for (auto* t : {&a, &b}) t->finalFilePath = (std::filesystem::path(folder) / t->fileName).string();
    make({a});
    ASSERT_EQ(view->shownTaskID(), a.id);
    // The first task shown leaves the field empty, its stored digest notwithstanding.
    EXPECT_EQ(view->expectedHashField()->text(), "");
    EXPECT_FALSE(view->verifyButton()->isEnabled());

    h->showTasks({a, b});
    h->vm->setSelectedTaskID(b.id);
    EXPECT_EQ(view->expectedHashField()->text(), "");
    EXPECT_FALSE(view->verifyButton()->isEnabled());
    h->vm->setSelectedTaskID(a.id);
    EXPECT_EQ(view->expectedHashField()->text().toStdString(), *a.checksum.expectedSHA256);
    EXPECT_TRUE(view->verifyButton()->isEnabled());
    h->vm->setSelectedTaskID(b.id);
    EXPECT_EQ(view->expectedHashField()->text(), "");
    view->expectedHashField()->setText("   ");
    emit view->expectedHashField()->textEdited("   ");
    EXPECT_FALSE(view->verifyButton()->isEnabled());
    emit view->expectedHashField()->textEdited("  abc ");
    EXPECT_TRUE(view->verifyButton()->isEnabled());
    EXPECT_EQ(view->uiState().expectedHashInput, "  abc ");
    EXPECT_TRUE(view->verifyButton()->isVisibleTo(view.get()));
}

// A finished download whose file it no longer names keeps the header's buttons of every finished
// download, as its menu does: Reveal opens its folder, Quick Look says the file is not there.
TEST_F(InspectorViewTest, AFinishedDownloadWithoutItsFileKeepsItsHeaderButtons) {
    const auto folder = test::makeTempDir("dl");
    auto done = ViewModelHarness::task(DownloadStatus::completed, "a.zip", folder);
    done.finalFilePath.reset();
    make({done});
    h->vm->setSelectedTaskID(done.id);
    ASSERT_EQ(view->shownTaskID(), done.id);
    for (B b : {B::quickLook, B::copyURL, B::reveal}) {
        ASSERT_NE(headerButton(b), nullptr) << static_cast<int>(b);
        EXPECT_TRUE(headerButton(b)->isVisibleTo(view.get())) << static_cast<int>(b);
    }
    headerButton(B::reveal)->click();
    ASSERT_TRUE(test::pumpUntil([&] { return !h->workspace->openedFolders.empty(); }));
    EXPECT_EQ(h->workspace->openedFolders, (std::vector<std::filesystem::path>{folder}));
    EXPECT_TRUE(h->workspace->revealed.empty());
    headerButton(B::quickLook)->click();
    ASSERT_TRUE(h->waitForToast("File is not yet available for Quick Look."));
    EXPECT_TRUE(h->vm->toastIsError());
}

// Verify needs more than white space of any kind: no-break and other Unicode spaces leave it
// disabled, and a stored result stays as it was. A finished download whose file it no longer names
// (or whose file is gone from the disk) shows the field as every finished download does; pressing
// Verify says the file is not there, in the window's language, and keeps what was stored.
TEST_F(InspectorViewTest, VerifyNeedsADigestAndSaysWhenTheFileIsNotThere) {
    const auto folder = test::makeTempDir("dl");
    auto unnamed = ViewModelHarness::task(DownloadStatus::completed, "a.zip", folder);
    unnamed.finalFilePath.reset();
    auto gone = ViewModelHarness::task(DownloadStatus::completed, "b.zip", folder);
    gone.finalFilePath = (std::filesystem::path(folder) / "b.zip").string();
    for (auto* t : {&unnamed, &gone}) {
        t->checksum.expectedSHA256 = "0123456789abcdef0123456789abcdef";
        t->checksum.expectedAlgorithm = HashAlgorithm::md5;
        t->checksum.actualDigestForExpected = t->checksum.expectedSHA256;
        t->checksum.actualSHA256 = std::string(64, 'e');
        t->checksum.status = VerificationStatus::verified;
    }
    make({unnamed, gone});
    const auto type = [&](const QString& text) {
        view->expectedHashField()->setText(text);
        emit view->expectedHashField()->textEdited(text);
    };
    const std::vector<std::pair<DownloadTaskRecord, ZanthLanguage>> cases{{unnamed, ZanthLanguage::en},
                                                                          {gone, ZanthLanguage::tr}};
    for (const auto& [task, language] : cases) {
        SCOPED_TRACE(task.fileName);
        h->vm->setLanguage(language);
        h->vm->setSelectedTaskID(task.id);
        ASSERT_EQ(view->shownTaskID(), task.id);
        ASSERT_TRUE(view->expectedHashField()->isVisibleTo(view.get()));
        ASSERT_TRUE(view->verifyButton()->isVisibleTo(view.get()));
        for (const char* blank : {"\u00A0\u00A0", " \u2003\n", "\u3000", "\u202F\t\u0085\u2028"}) {
            type(QString::fromUtf8(blank));
            EXPECT_FALSE(view->verifyButton()->isEnabled()) << blank;
            // Nor does the view model check anything for such a text.
            h->vm->verifyExpectedSHA256(blank, task.id);
        }
        type(QStringLiteral("\u00A0md5:0123456789ABCDEF0123456789ABCDEF\u00A0"));
        ASSERT_TRUE(view->verifyButton()->isEnabled());
        view->verifyButton()->click();
        ASSERT_TRUE(h->waitForToast(language == ZanthLanguage::en ? "The file is not there to verify."
                                                                  : "Doğrulanacak dosya yerinde yok."));
        EXPECT_TRUE(h->vm->toastIsError());
        ASSERT_TRUE(h->settle());
        EXPECT_EQ(h->coordinator->task(task.id)->checksum, task.checksum);
        test::settleLayout();
        test::saveViewPNG(*view, "inspector-completed-file-not-there-" + std::string(language.rawValue()));
    }
}

TEST_F(InspectorViewTest, LogStaysOpenAcrossSelectionsAndEmptyStateWithoutTasks) {
    const auto folder = test::makeTempDir("dl");
    auto a = ViewModelHarness::task(DownloadStatus::paused, "a.zip", folder);
    auto b = ViewModelHarness::task(DownloadStatus::paused, "b.zip", folder);
    make({a, b});
    h->vm->setSelectedTaskID(a.id);
    auto* heading = view->findChild<QToolButton*>("log-heading");
    ASSERT_NE(heading, nullptr);
    heading->click();
    EXPECT_TRUE(view->uiState().showDiagnosticsLog);
    h->vm->setSelectedTaskID(b.id);
    EXPECT_TRUE(view->uiState().showDiagnosticsLog);
    EXPECT_EQ(view->shownTaskID(), b.id);

    h->showTasks({});
    EXPECT_FALSE(h->vm->selectedTask());
}

// The stored link is copied with its password; a feed's episode, whose link the media tool marked
// with a fragment of its own, shows and copies the link the feed gave.
TEST_F(InspectorViewTest, CopyButtonsCopyTheStoredLink) {
    const auto folder = test::makeTempDir("dl");
    auto a = ViewModelHarness::task(DownloadStatus::completed, "a.zip", folder);
    a.urlString = "https://user:pw@example.com/a.zip";
    auto episode = ViewModelHarness::task(DownloadStatus::completed, "01 - ep1 [ep1].mp3", folder);
    episode.urlString = "http://127.0.0.1:18891/f/ep1.mp3#__youtubedl_smuggle=%7B%22force_videoid%22%3A+%22ep1%22%7D";
    const struct {
        const DownloadTaskRecord& task;
        std::string copied;
    } cases[] = {{a, a.urlString}, {episode, "http://127.0.0.1:18891/f/ep1.mp3"}};
    for (const auto& c : cases) {
        make({c.task});
        h->vm->setSelectedTaskID(c.task.id);
        auto* copy = headerButton(B::copyURL);
        ASSERT_NE(copy, nullptr);
        copy->click();
        EXPECT_EQ(h->clipboard->plainText(), c.copied);
        // What the header shows has no password in it, nor the media tool's mark.
        for (QLabel* label : view->findChildren<QLabel*>()) {
            EXPECT_FALSE(label->text().contains("pw@")) << label->text().toStdString();
            EXPECT_FALSE(label->text().contains("smuggle")) << label->text().toStdString();
        }
    }
}

// The name, the link and the SHA-256 digest can be selected, by mouse and keyboard, and copied as
// they read; a long signed link takes two lines at most, so the buttons under it stay where a
// short one leaves them.
TEST_F(InspectorViewTest, NameLinkAndDigestAreSelectableAndTheLinkTakesTwoLines) {
    const auto folder = test::makeTempDir("dl");
    const std::string sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    auto shortLink = ViewModelHarness::task(DownloadStatus::failed, "report-2024-final.pdf", folder);
    shortLink.urlString = "https://example.com/a.pdf";
    shortLink.errorMessage = "HTTP 403 Forbidden";
    shortLink.checksum.actualSHA256 = sha256;
    shortLink.checksum.status = VerificationStatus::computedOnly;
    auto longLink = shortLink;
    longLink.id = zanth::ZanthUUID::random();
    longLink.urlString = "https://cdn.example.com/files/report.pdf?signature=" + std::string(350, 'q');
    for (auto language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        make({shortLink, longLink}, language);
        QLabel* link = view->linkLabel();
        QLabel* name = view->nameLabel();
        const int lineHeight = QFontMetrics(link->font()).lineSpacing();
        std::map<bool, int> copyTop;
        for (const bool isLong : {false, true}) {
            const DownloadTaskRecord& shown = isLong ? longLink : shortLink;
            SCOPED_TRACE(isLong ? "long link" : "short link");
            h->vm->setSelectedTaskID(shown.id);
            test::settleLayout();
            EXPECT_LE(link->height(), 2 * lineHeight + 2);
            QPushButton* copy = headerButton(B::copyURL);
            ASSERT_NE(copy, nullptr);
            copyTop[isLong] = copy->mapTo(view.get(), QPoint(0, 0)).y();
            if (isLong) {
                EXPECT_GT(link->height(), lineHeight);
                EXPECT_TRUE(link->text().endsWith(QChar(0x2026))) << link->text().toStdString();
            }
        }
        EXPECT_LE(copyTop[true] - copyTop[false], lineHeight + 2);
        test::saveViewPNG(*view, std::string("inspector-long-link-") + (language == ZanthLanguage::en ? "en" : "tr"));

        h->vm->setSelectedTaskID(shortLink.id);
        test::settleLayout();
        auto* digest = view->findChild<QLabel*>("digest");
        ASSERT_NE(digest, nullptr);
        EXPECT_TRUE(digest->isVisibleTo(view.get()));
        for (QLabel* label : {digest, name, link}) {
            EXPECT_TRUE(label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
            EXPECT_TRUE(label->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
            label->setSelection(0, static_cast<int>(label->text().size()));
            label->setFocus();
            QTest::keySequence(label, QKeySequence::Copy);
        }
        // The last copy, the link's, reads as shown, with no hidden break chances in it.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://example.com/a.pdf");
        name->setSelection(0, static_cast<int>(name->text().size()));
        QTest::keySequence(name, QKeySequence::Copy);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "report-2024-final.pdf");
        // A click gives the digest the keyboard, which then selects all of it and copies; the Copy
        // button stays.
        QTest::mouseClick(digest, Qt::LeftButton, {}, QPoint(4, 4));
        EXPECT_EQ(QApplication::focusWidget(), digest);
        QTest::keySequence(digest, QKeySequence::SelectAll);
        QTest::keySequence(digest, QKeySequence::Copy);
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), sha256);
        QGuiApplication::clipboard()->setText("before");
        QPushButton* copyDigest = nullptr;
        for (QPushButton* button : view->findChildren<QPushButton*>()) {
            if (button->isVisibleTo(view.get()) &&
                button->text() == (language == ZanthLanguage::en ? QStringLiteral("Copy SHA-256")
                                                                 : QStringLiteral("SHA-256 Kopyala")))
                copyDigest = button;
        }
        ASSERT_NE(copyDigest, nullptr);
        copyDigest->click();
        EXPECT_EQ(h->clipboard->plainText(), sha256);
    }
}

// A cut link copies what it stands for: selected through its ellipsis, the rest of the link whole;
// a selection short of the ellipsis, what it covers. Ctrl+C, Edit > Copy (the focused widget's
// copy slot) and the label's menu copy the same.
TEST_F(InspectorViewTest, ASelectedCutLinkCopiesTheWholeLink) {
    const auto folder = test::makeTempDir("dl");
    auto task = ViewModelHarness::task(DownloadStatus::failed, "report.pdf", folder);
    // Longer than the 2,000 characters the label lays out.
    task.urlString = "https://cdn.example.com/files/report.pdf?signature=" + std::string(2'400, 'q') + "&end=1";
    make({task});
    h->vm->setSelectedTaskID(task.id);
    test::settleLayout();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QLabel* link = view->linkLabel();
    const QString shown = link->text();
    ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    const QString whole = QString::fromStdString(task.urlString);

    const auto plainLength = [](const QString& text) {
        QString plain = text;
        plain.remove(QChar(0x200B));
        return plain.size();
    };
    const int beforeEllipsis = static_cast<int>(shown.size()) - 1;
    const struct Case {
        const char* name;
        int start;
        int length;
        QString copied;
    } cases[] = {
        {"all of it", 0, static_cast<int>(shown.size()), whole},
        {"from the middle through the ellipsis", 8, static_cast<int>(shown.size()) - 8,
         whole.mid(plainLength(shown.left(8)))},
        {"the start, short of the ellipsis", 0, 23, whole.left(plainLength(shown.left(23)))},
        {"up to the ellipsis, not on it", 0, beforeEllipsis, whole.left(plainLength(shown.left(beforeEllipsis)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* how : {"Ctrl+C", "Edit > Copy"}) {
            SCOPED_TRACE(how);
            QGuiApplication::clipboard()->setText("before");
            link->setSelection(c.start, c.length);
            link->setFocus();
            ASSERT_EQ(QApplication::focusWidget(), link);
            if (std::string_view(how) == "Ctrl+C") {
                QTest::keySequence(link, QKeySequence::Copy);
            } else {
                ASSERT_TRUE(zanth::zanthSendEditAction("copy"));
            }
            EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), c.copied.toStdString());
        }
    }
    // Nothing selected: nothing copied.
    QGuiApplication::clipboard()->setText("before");
    link->setSelection(0, 0);
    ASSERT_TRUE(zanth::zanthSendEditAction("copy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
}

// The card's chip, the engine row and the lanes heading count the same lanes: the ones asked for,
// fewer when the file had room for fewer, one for a single stream; ranges that work stealing split
// off start no lane of their own.
// The engine and the card's chip count the lanes a run uses; the lanes heading counts the rows
// under it, which leave out ranges no lane has taken.
TEST_F(InspectorViewTest, TheEngineCountsLanesAndTheLanesHeadingItsRows) {
    struct Case {
        const char* name;
        std::int64_t asked;
        int ranges;
        int taken;  // the first ranges, in flight; the others untouched
        std::string engine, chip, rows;
    };
    const std::vector<Case> cases{
        {"8 asked, 2 ranges stolen", 8, 10, 10, "HTTP Range (8\u00d7)", "8\u00d7", "10"},
        {"8 asked, 8 ranges", 8, 8, 8, "HTTP Range (8\u00d7)", "8\u00d7", "8"},
        {"16 asked, small file of 3 ranges", 16, 3, 3, "HTTP Range (3\u00d7)", "3\u00d7", "3"},
        {"4 asked, pieces in flight, 5 ranges left for later", 4, 9, 4, "HTTP Range (4\u00d7)", "4\u00d7", "4"},
        {"8 asked, nothing taken yet", 8, 8, 0, "HTTP Range (8\u00d7)", "8\u00d7", "8"},
        {"single stream", 8, 1, 1, "HTTP Range (1\u00d7)", "", "1"},
    };
    const auto folder = test::makeTempDir("dl");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = ViewModelHarness::task(DownloadStatus::downloading, "lanes.bin", folder);
        t.segmentCount = c.asked;
        t.supportsRangeRequests = true;
        t.totalBytes = 10'000'000;
        for (int i = 0; i < c.ranges; ++i) {
            const bool taken = i < c.taken;
            t.segments.push_back({i, i * 1'000, i * 1'000 + 999, taken ? 10 : 0,
                                  taken ? SegmentStatus::active : SegmentStatus::pending});
        }
        std::vector<std::string> chips;
        for (const auto& chip : cardChips(t, FetchwellSettings{}, kInspectorAccent)) chips.push_back(chip.text);
        EXPECT_EQ(chips, c.chip.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.chip});
        make({t});
        h->vm->setSelectedTaskID(t.id);
        std::vector<std::string> texts;
        for (QLabel* label : view->findChildren<QLabel*>()) {
            if (label->isVisibleTo(view.get())) texts.push_back(label->text().toStdString());
        }
        const auto shows = [&](const std::string& text) {
            return std::find(texts.begin(), texts.end(), text) != texts.end();
        };
        EXPECT_TRUE(shows(c.engine)) << ::testing::PrintToString(texts);
        EXPECT_TRUE(shows("PARALLEL LANES (" + c.rows + ")")) << ::testing::PrintToString(texts);
        std::size_t drawn = 0;
        for (QWidget* child : view->findChildren<QWidget*>()) {
            if (auto* lanes = dynamic_cast<InspectorLanesView*>(child)) drawn = lanes->rows().size();
        }
        EXPECT_EQ(std::to_string(drawn), c.rows);
    }
}

// The engine row names the lanes the run really used, as its reports told them: one for a single
// stream (whether or not the server takes ranges), every unfinished range of a saved plan that had
// more than the task asked for, unless a digest makes the lanes take the file in order, and none
// for ranges a resume finds finished. A record written before runs told their lanes shows what it
// always showed.
TEST_F(InspectorViewTest, TheEngineRowNamesTheLanesTheRunUsed) {
    test::TestHttpServer server;
    std::string body(1'200'000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    server.addFile("/ranged.bin", {.content = body, .etag = "\"l1\""});
    server.addFile("/whole.bin", {.content = body, .etag = "\"l1\"", .acceptRanges = false});
    // The ranged file again, each range held until as many lanes as the row tells are in flight,
    // so that no lane ends its range before a later one has taken its own.
    std::unique_ptr<test::ArrivalGate> gate;
    server.setHandler("/gated.bin", [&](const test::HttpRequest& request) {
        test::HttpResponse response;
        response.headers = {{"Accept-Ranges", "bytes"}, {"ETag", "\"l1\""}};
        const std::string asked = request.header("Range").value_or("");
        const std::size_t dash = asked.find('-');
        if (request.method != "GET" || asked.rfind("bytes=", 0) != 0 || dash == std::string::npos) {
            response.body = body;
            return response;
        }
        gate->pass();
        const std::size_t first = std::stoull(asked.substr(6, dash - 6));
        const std::size_t last = dash + 1 < asked.size()
                                     ? std::min<std::size_t>(std::stoull(asked.substr(dash + 1)), body.size() - 1)
                                     : body.size() - 1;
        response.status = 206;
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                           "/" + std::to_string(body.size()));
        response.body = body.substr(first, last - first + 1);
        return response;
    });
    struct Case {
        const char* name;
        const char* path;  // none: a stored record that no run reports on
        std::int64_t asked;
        int savedRanges;  // a paused task's resume map of this many ranges
        int finished;     // the first of them written whole, the rest half
        bool digest;
        std::optional<std::int64_t> told;  // what the record keeps of the run's report
        std::string engine, resume;
    };
    const std::vector<Case> cases{
        {"fresh split", "/gated.bin", 4, 0, 0, false, 4, "HTTP Range (4\u00d7)", "Yes (206 Range)"},
        {"one stream asked of a server with ranges", "/ranged.bin", 1, 0, 0, true, 1, "HTTP Range (1\u00d7)",
         "Yes (206 Range)"},
        {"server without ranges", "/whole.bin", 4, 0, 0, false, 1, "HTTP Range (1\u00d7)", "Single Stream"},
        {"resume of six saved ranges, two asked", "/gated.bin", 2, 6, 0, false, 6, "HTTP Range (6\u00d7)",
         "Yes (206 Range)"},
        {"the same resume computing a digest", "/gated.bin", 2, 6, 0, true, 2, "HTTP Range (2\u00d7)",
         "Yes (206 Range)"},
        {"resume of sixteen saved ranges, fifteen finished", "/gated.bin", 16, 16, 15, false, 1, "HTTP Range (1\u00d7)",
         "Yes (206 Range)"},
        {"record from before runs told their lanes", nullptr, 8, 10, 0, false, std::nullopt, "HTTP Range (8\u00d7)",
         "Yes (206 Range)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gate = std::make_unique<test::ArrivalGate>(static_cast<int>(c.told.value_or(1)));
        const auto folder = test::makeTempDir("lanes");
        auto task =
            ViewModelHarness::task(c.path ? DownloadStatus::paused : DownloadStatus::completed, "saved.bin", folder);
        task.urlString = server.url(c.path ? c.path : "/ranged.bin");
        task.segmentCount = c.asked;
        task.supportsRangeRequests = true;
        task.totalBytes = static_cast<std::int64_t>(body.size());
        task.eTag = "\"l1\"";
        const std::int64_t range = task.totalBytes / std::max(c.savedRanges, 1);
        for (int i = 0; i < c.savedRanges; ++i) {
            const std::int64_t end = i + 1 == c.savedRanges ? task.totalBytes - 1 : (i + 1) * range - 1;
            const bool finished = !c.path || i < c.finished;
            task.segments.push_back({i, i * range, end, finished ? end - i * range + 1 : range / 2,
                                     finished ? SegmentStatus::completed : SegmentStatus::paused});
        }
        if (c.savedRanges > 0 && c.path) {
            // The part holds the saved bytes (and more); the map beside it names them.
            test::writeSavedPart(task, folder, body);
        }
        const bool stored = !c.path || c.savedRanges > 0;
        make(stored ? std::vector<DownloadTaskRecord>{task} : std::vector<DownloadTaskRecord>{}, ZanthLanguage::en,
             [&](ViewModelHarness::Config& config) {
                 FetchwellSettings settings;
                 settings.defaultDownloadDirectory = folder.string();
                 settings.minimumSplitSizeBytes = 0;
                 settings.enableSmartFolders = false;
                 settings.autoComputeSHA256 = c.digest;
                 config.settings = settings;
                 config.runDownloads = true;
             });
        zanth::ZanthUUID id = task.id;
        if (c.path && stored) {
            h->vm->resume(id);
        } else if (c.path) {
            auto request = h->request(server.url(c.path));
            request.baseDestinationDirectory = folder.string();
            request.segmentCount = c.asked;
            id = h->coordinator->enqueue(request).record().id;
        }
        const DownloadTaskRecord shown =
            c.path ? h->waitForStatus(id, DownloadStatus::completed) : h->coordinator->task(id).value();
        ASSERT_EQ(shown.status, DownloadStatus::completed) << shown.errorMessage.value_or("");
        EXPECT_EQ(shown.lanesInUse, c.told);
        if (c.path) {
            EXPECT_EQ(test::readFile(folder / shown.fileName), body);
        }
        h->vm->setSelectedTaskID(id);
        const auto shows = [&](const std::string& text) {
            for (QLabel* label : view->findChildren<QLabel*>()) {
                if (label->isVisibleTo(view.get()) && label->text().toStdString() == text) return true;
            }
            return false;
        };
        EXPECT_TRUE(test::pumpUntil([&] { return shows(c.engine) && shows(c.resume); })) << c.engine;
    }
}

TEST_F(InspectorViewTest, ProxyRetryWithoutAProxyRetriesNothingAndOpensSettings) {
    auto failed = ViewModelHarness::task(DownloadStatus::failed, "a.zip", test::makeTempDir("dl"));
    failed.errorMessage = "HTTP 451";
    make({failed});
    ASSERT_EQ(h->vm->settings().proxy.mode, NetworkProxyMode::none);
    h->vm->setSelectedTaskID(failed.id);
    auto* retry = view->findChild<QPushButton*>("recovery-primary");
    ASSERT_NE(retry, nullptr);
    retry->click();
    EXPECT_EQ(h->toast(), "Choose a proxy in Settings first, then retry.");
    EXPECT_TRUE(h->vm->toastIsError());
    EXPECT_EQ(h->vm->selectedFilter().kind, FetchSidebarFilter::Kind::settings);
    ASSERT_TRUE(h->settle());
    ASSERT_TRUE(test::drainMainQueue());
    EXPECT_EQ(h->vm->tasks()[0].status, DownloadStatus::failed);
    EXPECT_FALSE(h->vm->tasks()[0].proxyURLString);
}

// A media task that asked for the two-language file runs with a stand-in media tool; the finished
// task's row names the merged file, and its button shows that file in the file manager.
TEST_F(InspectorViewTest, TheMergedSubtitleFileOfAFinishedMediaRunHasItsRow) {
    const auto tool =
        test::writeSubtitleMediaTool(test::makeTempDir("inspector-tool"),
                                     {{"en.srt", "subtitles/Talk.en.srt"}, {"tr.srt", "subtitles/Talk.tr.srt"}});
    make({}, ZanthLanguage::en, [&](ViewModelHarness::Config& config) {
        config.settings.reset();
        config.runDownloads = true;
        config.ytDlp = tool;
    });
    EnqueueDownloadRequest request = h->request("https://media.example/videos/watch/abcdefghijklmnop");
    request.sourceKind = DownloadSourceKind::mediaAdapter;
    MediaDownloadOptions options;
    options.subtitleLanguages = "en,tr";
    options.generateBilingualSubtitles = true;
    request.mediaOptions = options;
    const DownloadTaskRecord added = h->coordinator->enqueue(request).record();
    const DownloadTaskRecord done = h->waitForStatus(added.id, DownloadStatus::completed);
    ASSERT_TRUE(done.bilingualSubtitlePath) << ::testing::PrintToString(h->coordinator->logs(added.id));
    ASSERT_TRUE(test::pumpUntil([&] {
        const auto tasks = h->vm->tasks();
        return tasks.size() == 1 && tasks[0].bilingualSubtitlePath;
    }));
    h->vm->setSelectedTaskID(added.id);
    QToolButton* row = nullptr;
    ASSERT_TRUE(test::pumpUntil([&] {
        for (QToolButton* button : view->findChildren<QToolButton*>()) {
            if (button->isVisible() && button->text() == "Talk.en+tr.bilingual.srt") row = button;
        }
        return row != nullptr;
    }));
    bool labelled = false;
    for (QLabel* label : view->findChildren<QLabel*>()) labelled = labelled || label->text() == "Bilingual SRT";
    EXPECT_TRUE(labelled);
    row->click();
    ASSERT_TRUE(test::pumpUntil([&] { return !h->workspace->revealed.empty(); }));
    EXPECT_EQ(h->workspace->revealed.back(), std::filesystem::path(*done.bilingualSubtitlePath));
}

// A download whose site profile names a proxy that does not answer: once the profile is removed
// (the global proxy Direct), "Retry via Settings Proxy" and "Retry Download" both go direct, the
// file arrives and the inspector no longer names the proxy.
TEST_F(InspectorViewTest, ARetryAfterADeadSiteProxyGoesWhereTheSettingsSayNow) {
    test::TestHttpServer server;
    const std::string body(30'000, 'x');
    server.addFile("/files/a.zip", {.content = body});
    const std::string dead = "socks5://127.0.0.1:9";
    for (const char* button : {"recovery-primary", "recovery-secondary"}) {
        SCOPED_TRACE(button);
        make({}, ZanthLanguage::en, [&](ViewModelHarness::Config& config) {
            FetchwellSettings settings;
            settings.defaultDownloadDirectory = test::makeTempDir("downloads").string();
            settings.siteProfiles = {
                SiteConnectionProfile::make(zanth::ZanthUUID::random(), "127.0.0.1", 4, std::nullopt, dead)};
            config.settings = settings;
            config.runDownloads = true;
        });
        const DownloadTaskRecord added = h->coordinator->enqueue(h->request(server.url("/files/a.zip"))).record();
        ASSERT_EQ(h->waitForStatus(added.id, DownloadStatus::failed).status, DownloadStatus::failed);
        h->vm->setSelectedTaskID(added.id);
        const auto shows = [&](const QString& text) {
            for (QLabel* label : view->findChildren<QLabel*>()) {
                if (label->isVisibleTo(view.get()) && label->text() == text) return true;
            }
            return false;
        };
        ASSERT_TRUE(test::pumpUntil([&] {
            auto* primary = view->findChild<QPushButton*>("recovery-primary");
            return primary && primary->text() == "Retry via Settings Proxy" && shows("Proxy");
        }));
        FetchwellSettings settings = h->vm->settings();
        settings.siteProfiles.clear();
        h->vm->saveSettings(settings);
        ASSERT_TRUE(h->settle());
        view->findChild<QPushButton*>(button)->click();
        ASSERT_EQ(h->waitForStatus(added.id, DownloadStatus::completed).status, DownloadStatus::completed);
        EXPECT_EQ(h->coordinator->task(added.id)->proxyURLString, std::nullopt);
        ASSERT_TRUE(test::pumpUntil([&] { return !shows("Proxy"); }));
        EXPECT_NE(h->vm->selectedFilter().kind, FetchSidebarFilter::Kind::settings);
    }
}

// A connection refused while the window spoke English: once the window speaks Turkish, the error
// card tells the cause in Turkish too, not the message as it was stored.
TEST_F(InspectorViewTest, ARefusedConnectionIsToldInTheWindowsLanguage) {
    make({}, ZanthLanguage::en, [&](ViewModelHarness::Config& config) {
        config.settings.reset();
        config.runDownloads = true;
    });
    const DownloadTaskRecord added = h->coordinator->enqueue(h->request("http://127.0.0.1:9/files/a.zip")).record();
    const DownloadTaskRecord failed = h->waitForStatus(added.id, DownloadStatus::failed);
    ASSERT_EQ(failed.errorMessageIn(ZanthLanguage::en).value_or("").rfind("Could not connect to the server.", 0), 0u)
        << failed.errorMessage.value_or("");
    h->vm->setSelectedTaskID(added.id);
    const auto shown = [&] {
        std::vector<std::string> texts;
        for (QLabel* label : view->findChildren<QLabel*>()) {
            if (label->isVisibleTo(view.get())) texts.push_back(label->text().remove(QChar(0x200B)).toStdString());
        }
        return texts;
    };
    const auto startsAny = [](const std::vector<std::string>& texts, const std::string& start) {
        return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.starts_with(start); });
    };
    ASSERT_TRUE(test::pumpUntil([&] { return startsAny(shown(), "Could Not Connect to the Server"); }));
    h->vm->setLanguage(ZanthLanguage::tr);
    ASSERT_TRUE(test::pumpUntil([&] { return startsAny(shown(), "Sunucuya Bağlanılamadı"); }));
    const auto texts = shown();
    EXPECT_TRUE(startsAny(texts, "Sunucuya bağlanılamadı. (")) << ::testing::PrintToString(texts);
    EXPECT_FALSE(startsAny(texts, "Could not connect")) << ::testing::PrintToString(texts);
}

TEST_F(InspectorViewTest, SurvivesHostileRecords) {
    auto t = ViewModelHarness::task(DownloadStatus::paused, "a.bin", test::makeTempDir("dl"));
    t.fileName = std::string(2000, 'n') + "\n\u202e\x01evil.exe";
    t.totalBytes = -10;
    t.speedLimitBytesPerSec = std::numeric_limits<std::int64_t>::max();
    t.bilingualSubtitlePath = "/tmp/" + std::string(400, 's') + ".en+tr.bilingual.srt";
    for (int i = 0; i < 1000; ++i) {
        const std::int64_t start = i * 100;
        // Every third range runs backwards, every fifth has more bytes than it holds.
        t.segments.push_back(
            {i, start, i % 3 == 0 ? start - 50 : start + 99, i % 5 == 0 ? 10'000 : 40, SegmentStatus::active});
    }
    make({t});
    h->vm->setSelectedTaskID(t.id);
    test::settleLayout();
    EXPECT_EQ(view->shownTaskID(), t.id);
    // The column never grows wider than its 316 points, whatever the name.
    EXPECT_LE(view->minimumSizeHint().width(), 316);
    // The subtitle file's name is shortened in the middle: its ending stays in view.
    auto* subtitle = view->findChild<QToolButton*>("subtitle-file");
    ASSERT_NE(subtitle, nullptr);
    EXPECT_TRUE(subtitle->text().contains(QChar(0x2026))) << subtitle->text().toStdString();
    EXPECT_TRUE(subtitle->text().endsWith(QStringLiteral("bilingual.srt"))) << subtitle->text().toStdString();
    auto* scroll = view->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_LE(subtitle->mapTo(scroll->viewport(), QPoint(subtitle->width(), 0)).x(), scroll->viewport()->width());
    test::saveViewPNG(*view, "inspector-hostile");
}

// A wrong hash, found by the engine (failed) or by Verify (completed), keeps every value and the
// Verify button inside the column, in both languages.
TEST_F(InspectorViewTest, AChecksumMismatchKeepsEverythingInsideTheColumn) {
    const auto folder = test::makeTempDir("dl");
    const std::string expected(64, 'a');
    const std::string actual = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    auto mismatched = [&](DownloadStatus status, const char* name) {
        auto t = ViewModelHarness::task(status, name, folder);
        if (status == DownloadStatus::completed) t.finalFilePath = (std::filesystem::path(folder) / name).string();
        t.totalBytes = 52'000'000;
        t.downloadedBytes = 52'000'000;
        t.checksum.expectedSHA256 = expected;
        t.checksum.expectedAlgorithm = HashAlgorithm::sha256;
        t.checksum.actualSHA256 = actual;
        t.checksum.status = VerificationStatus::mismatch;
        return t;
    };
    auto failed = mismatched(DownloadStatus::failed, "ubuntu-24.04-desktop-amd64.iso");
    failed.errorMessage =
        DownloadError::checksumMismatch(expected, actual, HashAlgorithm::sha256).errorDescription(ZanthLanguage::en);
    auto verified = mismatched(DownloadStatus::completed, "Setup-Tool-x86_64.AppImage");
    auto md5 = mismatched(DownloadStatus::completed, "archive.tar.gz");
    md5.checksum.expectedSHA256 = "d41d8cd98f00b204e9800998ecf8427e";
    md5.checksum.expectedAlgorithm = HashAlgorithm::md5;
    for (auto language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        make({failed, verified, md5}, language);
        auto* scroll = view->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        for (const auto& shown : {failed, verified, md5}) {
            const std::string name = std::string("inspector-checksum-mismatch-") +
                                     (shown.status == DownloadStatus::failed ? "failed-" : "verified-") +
                                     (shown.id == md5.id ? "md5-" : "") + (language == ZanthLanguage::en ? "en" : "tr");
            SCOPED_TRACE(name);
            h->vm->setSelectedTaskID(shown.id);
            view->expectedHashField()->setText(QString::fromStdString(expected));
            test::settleLayout();
            EXPECT_LE(view->minimumSizeHint().width(), 316);
            QWidget* content = scroll->widget();
            EXPECT_LE(content->width(), scroll->viewport()->width());
            for (QWidget* child : content->findChildren<QWidget*>()) {
                if (!child->isVisibleTo(content) || child->width() == 0) continue;
                const QRect onViewport(child->mapTo(scroll->viewport(), QPoint(0, 0)), child->size());
                EXPECT_LE(onViewport.right(), scroll->viewport()->width())
                    << child->metaObject()->className() << " " << child->objectName().toStdString();
            }
            // The heading and its verdict share one line.
            const std::string verdict = checksumHeading(shown.checksum, language, kInspectorAccent).text;
            for (QLabel* label : content->findChildren<QLabel*>()) {
                if (label->text().toStdString() != verdict) continue;
                EXPECT_LE(label->height(), QFontMetrics(label->font()).lineSpacing() + 2) << verdict << " wraps";
            }
            if (shown.status == DownloadStatus::completed) {
                ASSERT_TRUE(view->verifyButton()->isVisibleTo(view.get()));
                const QRect verify(view->verifyButton()->mapTo(scroll->viewport(), QPoint(0, 0)),
                                   view->verifyButton()->size());
                EXPECT_TRUE(scroll->viewport()->rect().contains(verify.topRight()));
            }
            test::saveViewPNG(*view, name);
        }
    }
}

// After a download failed an expected digest of another algorithm, the box above "Copy SHA-256"
// holds the file's SHA-256, which the button copies, and the digest that did not match stands
// under its own algorithm's name.
TEST_F(InspectorViewTest, AMismatchShowsEachDigestUnderItsOwnAlgorithm) {
    const auto folder = test::makeTempDir("dl");
    const std::string sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    struct Case {
        HashAlgorithm algorithm;
        std::string computed;
        const char* png;
    };
    const std::vector<Case> cases{
        {HashAlgorithm::md5, "098f6bcd4621d373cade4e832627b4f6", "md5"},
        {HashAlgorithm::sha1, "a94a8fe5ccb19ba61c4c0873d391e987982fbbd3", "sha1"},
        {HashAlgorithm::sha512, std::string(128, 'e'), "sha512"},
        {HashAlgorithm::sha256, sha256, "sha256"},
    };
    for (const Case& c : cases) {
        auto t = ViewModelHarness::task(DownloadStatus::failed, "release-2.4.tar.gz", folder);
        t.totalBytes = 52'000'000;
        t.supportsRangeRequests = true;
        t.checksum.expectedSHA256 = std::string(c.computed.size(), 'a');
        t.checksum.expectedAlgorithm = c.algorithm;
        t.checksum.actualSHA256 = sha256;
        t.checksum.actualDigestForExpected = c.computed;
        t.checksum.status = VerificationStatus::mismatch;
        const DownloadError error = DownloadError::checksumMismatch(*t.checksum.expectedSHA256, c.computed);
        t.errorMessage = error.errorDescription(ZanthLanguage::en);
        t.localizedErrorMessages = {{"en", error.errorDescription(ZanthLanguage::en)},
                                    {"tr", error.errorDescription(ZanthLanguage::tr)}};
        for (const ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
            const std::string lang = language == ZanthLanguage::en ? "en" : "tr";
            SCOPED_TRACE(std::string(c.png) + "-" + lang);
            make({t}, language);
            h->vm->setSelectedTaskID(t.id);
            test::settleLayout();
            auto* digest = view->findChild<QLabel*>("digest");
            auto* other = view->findChild<QLabel*>("other-digest");
            ASSERT_NE(digest, nullptr);
            ASSERT_NE(other, nullptr);
            EXPECT_TRUE(digest->isVisibleTo(view.get()));
            EXPECT_EQ(inspectorShownPlainText(digest->text()).toStdString(), sha256);
            const bool apart = c.algorithm != HashAlgorithm::sha256;
            EXPECT_EQ(other->isVisibleTo(view.get()), apart);
            if (apart) {
                EXPECT_EQ(inspectorShownPlainText(other->text()).toStdString(), c.computed);
                bool named = false;
                for (QLabel* label : view->findChildren<QLabel*>()) {
                    named = named ||
                            (label->isVisibleTo(view.get()) && label->text().toStdString() == displayName(c.algorithm));
                }
                EXPECT_TRUE(named);
            }
            QPushButton* copy = nullptr;
            for (QPushButton* button : view->findChildren<QPushButton*>()) {
                if (button->text().toStdString() == zanth::zanthText("Copy SHA-256", "SHA-256 Kopyala", language))
                    copy = button;
            }
            ASSERT_NE(copy, nullptr);
            copy->click();
            EXPECT_EQ(h->clipboard->plainText(), sha256);
            test::saveViewPNG(*view, std::string("inspector-mismatch-") + c.png + "-" + lang);
        }
    }
}

// Whether the lanes section shows its heading and its first row whole: the section has the height
// its content needs, and both lie inside what the column's scroll area shows.
::testing::AssertionResult firstLaneRowShown(QWidget& inspector) {
    InspectorLanesView* lanes = nullptr;
    for (QWidget* child : inspector.findChildren<QWidget*>()) {
        if (auto* found = dynamic_cast<InspectorLanesView*>(child)) lanes = found;
    }
    auto* scroll = inspector.findChild<QScrollArea*>();
    if (!lanes || !scroll || !lanes->isVisibleTo(&inspector)) return ::testing::AssertionFailure() << "no lanes shown";
    QWidget* section = lanes->parentWidget();
    QWidget* viewport = scroll->viewport();
    // Scrolled to the section's top where the column is too short to show it, as a user would.
    if (section->mapTo(viewport, QPoint(0, section->height())).y() > viewport->height()) {
        scroll->verticalScrollBar()->setValue(section->mapTo(scroll->widget(), QPoint(0, 0)).y());
    }
    const auto inViewport = [&](QWidget* w, QRect r) { return QRect(w->mapTo(viewport, r.topLeft()), r.size()); };
    const QRect shown = viewport->rect();
    const QRect sectionRect = inViewport(section, section->rect());
    const QRect row = inViewport(lanes, QRect(0, 0, lanes->width(), 19));  // a row's text and bar
    QLabel* heading = section->findChild<QLabel*>();
    const QRect headingRect = inViewport(heading, heading->rect());
    if (section->height() < section->minimumSizeHint().height() || heading->height() < heading->sizeHint().height() ||
        lanes->height() < 19 || !sectionRect.contains(row) || !sectionRect.contains(headingRect) ||
        !shown.contains(row) || !shown.contains(headingRect)) {
        return ::testing::AssertionFailure()
               << "section " << sectionRect.y() << "+" << sectionRect.height() << " (needs "
               << section->minimumSizeHint().height() << "), heading " << headingRect.y() << "+" << headingRect.height()
               << ", first row " << row.y() << "+" << row.height() << ", shown " << shown.height();
    }
    return ::testing::AssertionSuccess();
}

// The PNGs of a digest run's pieces in flight and of its file being hashed, in both languages.
TEST_F(InspectorViewTest, GalleryOfPiecesAndHashing) {
    const auto folder = test::makeTempDir("dl");
    constexpr std::int64_t MB = 1'000'000;
    auto pieces = ViewModelHarness::task(DownloadStatus::downloading, "ubuntu-24.04-desktop-amd64.iso", folder);
    pieces.totalBytes = 1'000 * MB;
    pieces.segmentCount = 16;
    pieces.supportsRangeRequests = true;
    pieces.checksum.expectedSHA256 = std::string(64, 'a');
    pieces.checksum.expectedAlgorithm = HashAlgorithm::sha256;
    // The first 16 ranges as planned, the front one cut into 4 MB pieces: 3 finished, 16 in
    // flight, the rest left for later.
    for (int i = 0; i < 16; ++i)
        pieces.segments.push_back({i, i * 62'500'000, (i + 1) * 62'500'000 - 1, 0, SegmentStatus::pending});
    pieces.segments[0].endByte = 4 * MB - 1;
    pieces.segments[0].downloadedBytes = 4 * MB;
    pieces.segments[0].status = SegmentStatus::completed;
    for (int k = 1; k < 19; ++k) {
        const bool done = k < 3;
        pieces.segments.push_back({15 + k, k * 4 * MB, (k + 1) * 4 * MB - 1, done ? 4 * MB : (k * 211'000) % (4 * MB),
                                   done ? SegmentStatus::completed : SegmentStatus::active});
    }
    pieces.segments.push_back({34, 76 * MB, 62'500'000 - 1, 0, SegmentStatus::pending});
    pieces.downloadedBytes = 40 * MB;
    auto hashing = pieces;
    hashing.id = zanth::ZanthUUID::random();
    hashing.fileName = "dataset-archive.tar.gz";
    hashing.status = DownloadStatus::verifying;
    hashing.downloadedBytes = hashing.totalBytes;
    for (auto& segment : hashing.segments) {
        segment.downloadedBytes = segment.totalBytes();
        segment.status = SegmentStatus::completed;
    }
    for (const ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        const std::string lang = language == ZanthLanguage::en ? "en" : "tr";
        make({pieces, hashing}, language);
        for (const auto& [shown, name] : std::vector<std::pair<DownloadTaskRecord, std::string>>{
                 {pieces, "inspector-pieces-" + lang}, {hashing, "inspector-hashing-" + lang}}) {
            SCOPED_TRACE(name);
            // A stored task comes back paused: its run reports as a real one does.
            using Peer = DownloadCoordinatorTestPeer;
            DownloadProgressSnapshot report;
            report.taskID = shown.id;
            report.status = shown.status;
            report.downloadedBytes = shown.downloadedBytes;
            report.totalBytes = shown.totalBytes;
            report.segments = shown.segments;
            report.supportsRangeRequests = true;
            report.fileName = shown.fileName;
            Peer::deliverProgress(*h->coordinator, shown.id,
                                  Peer::registerRun(*h->coordinator, shown.id, h->instantAt(10)), report);
            h->vm->setSelectedTaskID(shown.id);
            ASSERT_TRUE(test::pumpUntil([&, &shown = shown] {
                const auto selected = h->vm->selectedTask();
                return selected && selected->status == shown.status;
            }));
            test::settleLayout();
            std::vector<std::string> texts;
            for (QLabel* label : view->findChildren<QLabel*>()) {
                if (label->isVisibleTo(view.get())) texts.push_back(label->text().toStdString());
            }
            const std::string state = checksumHeading(shown, language, kInspectorAccent).text;
            EXPECT_NE(std::find(texts.begin(), texts.end(), state), texts.end()) << state;
            if (shown.id == pieces.id) {
                const std::string heading =
                    zanth::zanthText("PARALLEL LANES (", "PARALEL PARÇALAR (", language) + "19)";
                EXPECT_NE(std::find(texts.begin(), texts.end(), heading), texts.end())
                    << ::testing::PrintToString(texts);
            }
            EXPECT_TRUE(firstLaneRowShown(*view));
            test::saveViewPNG(*view, name);
            // As tall as the window's column at 1400x900.
            view->resize(316, 530);
            test::settleLayout();
            EXPECT_TRUE(firstLaneRowShown(*view)) << "316x530";
            test::saveViewPNG(*view, name + "-530");
            // As tall as that column at the window's least size (1020x650).
            view->resize(316, 420);
            test::settleLayout();
            EXPECT_TRUE(firstLaneRowShown(*view)) << "316x420";
            test::saveViewPNG(*view, name + "-420");
            view->resize(316, 900);
            test::settleLayout();
        }
    }
}

TEST_F(InspectorViewTest, Gallery) {
    const auto folder = test::makeTempDir("dl");
    auto lanes = ViewModelHarness::task(DownloadStatus::downloading, "ubuntu-24.04-desktop-amd64.iso", folder);
    lanes.totalBytes = 8'000'000;
    lanes.segmentCount = 8;
    lanes.supportsRangeRequests = true;
    lanes.eTag = "\"abc123\"";
    for (int i = 0; i < 8; ++i)
        lanes.segments.push_back({i, i * 1'000'000, i * 1'000'000 + 999'999, (i + 1) * 110'000,
                                  i == 2 ? SegmentStatus::completed : SegmentStatus::active});
    auto done = ViewModelHarness::task(DownloadStatus::completed, "holiday-video.mp4", folder);
    done.totalBytes = 52'000'000;
    done.checksum.actualSHA256 = std::string(64, 'a');
    done.checksum.status = VerificationStatus::computedOnly;
    auto failed = ViewModelHarness::task(DownloadStatus::failed,
                                         std::string(300, 'x') + "-a-very-long-name-that-goes-on.zip", folder);
    failed.errorMessage = "HTTP 403 Forbidden";
    auto paused = lanes;
    paused.id = zanth::ZanthUUID::random();
    paused.status = DownloadStatus::paused;
    for (auto& segment : paused.segments) {
        if (segment.status == SegmentStatus::active) segment.status = SegmentStatus::paused;
    }
    auto kept = ViewModelHarness::task(DownloadStatus::completed, "pic.png", folder);
    kept.totalBytes = kept.downloadedBytes = 851'100'000;
    kept.elapsedDurationSeconds = 0.01;
    kept.keptExistingFile = true;
    make({lanes, done, failed, paused, kept});
    for (auto [id, name] : std::vector<std::pair<zanth::ZanthUUID, std::string>>{{lanes.id, "inspector-lanes"},
                                                                                 {done.id, "inspector-completed"},
                                                                                 {failed.id, "inspector-failed"},
                                                                                 {paused.id, "inspector-paused-lanes"},
                                                                                 {kept.id, "inspector-kept"}}) {
        h->vm->setSelectedTaskID(id);
        view->setDiagnosticsLogShown(true);
        test::settleLayout();
        test::saveViewPNG(*view, name);
    }
    h->vm->setSelectedTaskID(failed.id);
    h->vm->setLanguage(ZanthLanguage::tr);
    test::settleLayout();
    test::saveViewPNG(*view, "inspector-failed-tr");
    // Straight from the failed task, with no turn of the event loop between: nothing stale.
    const auto shownTexts = [&] {
        std::string all;
        for (QLabel* label : view->findChildren<QLabel*>()) {
            if (label->isVisibleTo(view.get())) all += label->text().toStdString() + "\n";
        }
        return all;
    };
    // The failed task's name and what the advisor says about it.
    const std::vector<std::string> failedMarks{std::string(16, 'x'), "Kaynak Bulunamad\u0131"};
    for (const std::string& mark : failedMarks) ASSERT_NE(shownTexts().find(mark), std::string::npos) << shownTexts();
    for (auto [id, name] :
         std::vector<std::pair<zanth::ZanthUUID, std::string>>{{lanes.id, "inspector-lanes-tr"},
                                                               {paused.id, "inspector-paused-lanes-tr"},
                                                               {kept.id, "inspector-kept-tr"}}) {
        h->vm->setSelectedTaskID(id);
        EXPECT_EQ(view->shownTaskID(), id) << name;
        const std::string shown = shownTexts();
        for (const std::string& mark : failedMarks)
            EXPECT_EQ(shown.find(mark), std::string::npos) << name << ": " << mark;
        test::saveViewPNG(*view, name);
    }
}

}  // namespace
}  // namespace fetchwell
