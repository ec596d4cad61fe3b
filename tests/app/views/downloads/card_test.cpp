// The card's decisions without widgets (chips, status line, footer, bar, icons), then its
// layout under hostile records, and the PNGs of cards in every state.

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QPainter>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>

#include "app/views/downloads/DownloadRowCard.h"
#include "app/views/downloads/VideoThumbnailView.h"
#include "core/model/DownloadError.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "tests/app/views/ViewsTestSupport.h"

namespace fetchwell {
namespace {

using zanth::ZanthGlassTokens;
using zanth::ZanthLanguage;

const QColor kCardAccent = zanth::accentColor(zanth::ZanthProductPalette::deepCyan);

DownloadTaskRecord baseTask() {
    DownloadTaskRecord t;
    t.urlString = "https://cdn.example.com/files/setup.bin";
    t.fileName = "setup.bin";
    t.baseDestinationDirectory = "/tmp";
    return t;
}

std::vector<SegmentState> segments(int n, SegmentStatus status = SegmentStatus::active) {
    std::vector<SegmentState> out;
    for (int i = 0; i < n; ++i) out.push_back({i, i * 100, i * 100 + 99, 50, status});
    return out;
}

std::vector<std::string> chipTexts(const std::vector<CardChip>& chips) {
    std::vector<std::string> out;
    for (const auto& c : chips) out.push_back(c.text);
    return out;
}

TEST(CardDecisions, ChipsInTheirOrderForEachKindOfTask) {
    FetchwellSettings settings;
    DownloadQueueProfile purple;
    purple.name = "Night";
    purple.colorToken = QueueColorToken::purple;
    settings.queues.push_back(purple);

    struct Case {
        std::string name;
        std::function<void(DownloadTaskRecord&)> edit;
        std::vector<std::string> chips;
    };
    const std::vector<Case> cases{
        {"one segment", [](auto& t) { t.segments = segments(1); }, {}},
        {"16 segments", [](auto& t) { t.segments = segments(16); }, {"16\u00D7"}},
        {"HLS with segments",
         [](auto& t) {
             t.sourceKind = DownloadSourceKind::hlsStream;
             t.segments = segments(4);
         },
         {"HLS"}},
        {"media tool", [](auto& t) { t.sourceKind = DownloadSourceKind::mediaAdapter; }, {"yt-dlp"}},
        {"live beats the tool",
         [](auto& t) {
             t.sourceKind = DownloadSourceKind::mediaAdapter;
             t.isLiveRecording = true;
         },
         {"LIVE"}},
        {"cap 500", [](auto& t) { t.speedLimitBytesPerSec = 500; }, {"500 B/s"}},
        {"cap 2 MB", [](auto& t) { t.speedLimitBytesPerSec = 2'000'000; }, {"2.0 MB/s"}},
        {"cap 0", [](auto& t) { t.speedLimitBytesPerSec = 0; }, {}},
        {"negative cap", [](auto& t) { t.speedLimitBytesPerSec = -5; }, {}},
        {"empty proxy", [](auto& t) { t.proxyURLString = ""; }, {}},
        {"blank proxy", [](auto& t) { t.proxyURLString = "   "; }, {}},
        {"proxy", [](auto& t) { t.proxyURLString = "socks5h://127.0.0.1:1080"; }, {"Proxy"}},
        {"purple queue", [&](auto& t) { t.queueID = purple.id; }, {"Night"}},
        {"queue gone", [](auto& t) { t.queueID = zanth::ZanthUUID::random(); }, {}},
        {"playlist #03",
         [](auto& t) {
             t.playlistTitle = "Course";
             t.playlistIndex = 3;
         },
         {"#03 Course"}},
        {"playlist #123",
         [](auto& t) {
             t.playlistTitle = "Course";
             t.playlistIndex = 123;
         },
         {"#123 Course"}},
        {"playlist no index", [](auto& t) { t.playlistTitle = "Course"; }, {"Course"}},
        {"all of them",
         [&](auto& t) {
             t.segments = segments(8);
             t.speedLimitBytesPerSec = 500;
             t.proxyURLString = "http://proxy.local:3128";
             t.queueID = purple.id;
             t.playlistTitle = "Course";
             t.playlistIndex = 1;
             t.resolvedSubfolder = "Videos";
         },
         {"8\u00D7", "500 B/s", "Proxy", "Night", "#01 Course", "Videos"}},
    };
    for (const auto& c : cases) {
        auto task = baseTask();
        c.edit(task);
        EXPECT_EQ(chipTexts(cardChips(task, settings, kCardAccent)), c.chips) << c.name;
    }

    auto live = baseTask();
    live.isLiveRecording = true;
    const auto liveChip = cardChips(live, settings, kCardAccent).front();
    EXPECT_EQ(liveChip.foreground, QColor(Qt::white));
    EXPECT_EQ(liveChip.fill, ZanthGlassTokens::danger());

    auto queued = baseTask();
    queued.queueID = purple.id;
    const auto queueChip = cardChips(queued, settings, kCardAccent).front();
    EXPECT_EQ(queueChip.foreground, QColor::fromRgbF(0.78f, 0.36f, 1.0f));
    EXPECT_NEAR(queueChip.fill.alphaF(), 0.15, 0.01);
}

TEST(CardDecisions, StatusLineHostLabelAndBadges) {
    auto plain = baseTask();
    auto line = cardStatusLine(plain, ZanthLanguage::en, kCardAccent);
    EXPECT_EQ(line.host, "cdn.example.com");
    EXPECT_EQ(line.statusLabel, "Queued");
    EXPECT_EQ(line.statusColor, ZanthGlassTokens::warning());
    EXPECT_FALSE(line.checksum);
    EXPECT_FALSE(line.installer);

    // A link without a host is shown whole, but never with its password.
    struct Masked {
        std::string url;
        std::string shown;
    };
    for (const auto& m : std::vector<Masked>{
             {"not a link", "not a link"},
             {"magnet:?xt=urn:btih:abc", "magnet:?xt=urn:btih:abc"},
             {"ftp//alice:s3cret@files/x.iso", "ftp//\u2022\u2022\u2022@files/x.iso"},
             {"alice:s3cret@files x.iso", "\u2022\u2022\u2022@files x.iso"},
             {"weird://alice:s3cret@/x", "weird://\u2022\u2022\u2022@/x"},
             {"x:///a?to=b@c", "x:///a?to=b@c"},
         }) {
        auto t = baseTask();
        t.urlString = m.url;
        if (!t.hostName().empty()) continue;
        EXPECT_EQ(cardStatusLine(t, ZanthLanguage::en, kCardAccent).host, m.shown) << m.url;
    }
    EXPECT_EQ(maskedURLCredentials("https://alice:s3cret@example.com/a@b"),
              "https://\u2022\u2022\u2022@example.com/a@b");

    auto verified = baseTask();
    verified.status = DownloadStatus::completed;
    verified.checksum.status = VerificationStatus::verified;
    EXPECT_EQ(cardStatusLine(verified, ZanthLanguage::en, kCardAccent).checksum->text, "SHA-256");
    verified.checksum.expectedAlgorithm = HashAlgorithm::md5;
    EXPECT_EQ(cardStatusLine(verified, ZanthLanguage::en, kCardAccent).checksum->text, "MD5");
    verified.checksum.status = VerificationStatus::computedOnly;
    EXPECT_FALSE(cardStatusLine(verified, ZanthLanguage::en, kCardAccent).checksum);
    verified.checksum.status = VerificationStatus::mismatch;
    const auto mismatch = cardStatusLine(verified, ZanthLanguage::tr, kCardAccent).checksum;
    EXPECT_EQ(mismatch->text, "Hash Hatas\u0131");
    EXPECT_EQ(mismatch->color, ZanthGlassTokens::danger());

    auto installer = baseTask();
    installer.securityReport = InstallerSecurityReport{};
    for (auto status : {InstallerTrustStatus::notApplicable, InstallerTrustStatus::unknown}) {
        installer.securityReport->status = status;
        EXPECT_FALSE(cardStatusLine(installer, ZanthLanguage::en, kCardAccent).installer);
    }
    installer.securityReport->status = InstallerTrustStatus::unsignedOrRejected;
    const auto badge = cardStatusLine(installer, ZanthLanguage::en, kCardAccent).installer;
    EXPECT_EQ(badge->text, "Unsigned / Unverified");
    EXPECT_EQ(badge->symbol, "exclamationmark.triangle.fill");

    auto kept = baseTask();
    kept.status = DownloadStatus::completed;
    kept.keptExistingFile = true;
    EXPECT_EQ(cardStatusLine(kept, ZanthLanguage::en, kCardAccent).statusLabel, "Skipped");
    EXPECT_EQ(cardStatusLine(kept, ZanthLanguage::tr, kCardAccent).statusLabel, "Atland\u0131");
    kept.keptExistingFile = false;
    EXPECT_EQ(cardStatusLine(kept, ZanthLanguage::en, kCardAccent).statusLabel, "Completed");
}

struct FooterCase {
    std::string name;
    std::function<void(DownloadTaskRecord&)> edit;
    std::string bytes, percent;
    std::optional<std::string> speed{}, eta{}, completion{}, average{};
    std::optional<std::string> lostPart{};
};

void expectFooters(ZanthLanguage language, const std::vector<FooterCase>& cases) {
    for (const auto& c : cases) {
        auto t = baseTask();
        c.edit(t);
        const auto f = cardFooter(t, language);
        EXPECT_EQ(f.bytes, c.bytes) << c.name;
        EXPECT_EQ(f.percent, c.percent) << c.name;
        EXPECT_EQ(f.speed, c.speed) << c.name;
        EXPECT_EQ(f.eta, c.eta) << c.name;
        EXPECT_EQ(f.completion, c.completion) << c.name;
        EXPECT_EQ(f.averageSpeed, c.average) << c.name;
        EXPECT_EQ(f.lostPart, c.lostPart) << c.name;
    }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::vector<FooterCase> footerCases(ZanthLanguage language) {
    const bool tr = language == ZanthLanguage::tr;
    auto downloading = [](std::int64_t done, std::int64_t total, double speed, std::optional<double> eta) {
        return [=](DownloadTaskRecord& t) {
            t.status = DownloadStatus::downloading;
            t.downloadedBytes = done;
            t.totalBytes = total;
            t.currentSpeedBytesPerSec = speed;
            t.etaSeconds = eta;
        };
    };
    auto stoppedWith = [](DownloadStatus status, bool ranges, std::int64_t total = 63'000'000) {
        return [=](DownloadTaskRecord& t) {
            t.status = status;
            t.supportsRangeRequests = ranges;
            t.downloadedBytes = 2'800'000;
            t.totalBytes = total;
        };
    };
    return {
        {"running", downloading(1'500'000, 700'000'000, 2'500'000, 207), "1.5 MB / 700.0 MB", "0.2%", "2.5 MB/s",
         "ETA 03:27"},
        {"unknown size", downloading(12'400'000, 0, 0, 0.0), "12.4 MB", "0.0%"},
        {"NaN speed and ETA", downloading(10, 100, kNaN, kNaN), "10 B / 100 B", "10.0%"},
        {"endless speed", downloading(10, 100, kInf, kInf), "10 B / 100 B", "10.0%"},
        {"negative sizes", downloading(-50, -1, -3, -4), "0 B", "0.0%"},
        {"more than the total", downloading(900, 100, 1, 1), "900 B / 100 B", "99.9%", "1 B/s", "ETA 00:01"},
        // Every byte in but not done (converting, placing, paused before the file was made): never 100 %.
        {"every byte in, still running", downloading(100, 100, 0, std::nullopt), "100 B / 100 B", "99.9%"},
        {"every byte in, paused", stoppedWith(DownloadStatus::paused, true, 2'800'000), "2.8 MB / 2.8 MB", "99.9%"},
        {"huge",
         downloading(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), 1e300, 1e300),
         "9223372.04 TB / 9223372.04 TB", "99.9%"},
        {"probing with a speed",
         [](auto& t) {
             t.status = DownloadStatus::probing;
             t.currentSpeedBytesPerSec = 100;
             t.etaSeconds = 5;
         },
         "0 B", "0.0%"},
        {"done in 65 s",
         [](auto& t) {
             t.status = DownloadStatus::completed;
             t.totalBytes = 6'500'000;
             t.downloadedBytes = 1;
             t.elapsedDurationSeconds = 65;
         },
         "1 B / 6.5 MB", "100.0%", std::nullopt, std::nullopt, tr ? "1 dk 5 sn s\u00FCrd\u00FC" : "Done in 1m 5s",
         "\u2022 100.0 KB/s"},
        {"done at once",
         [](auto& t) {
             t.status = DownloadStatus::completed;
             t.totalBytes = 10;
             t.downloadedBytes = 10;
             t.elapsedDurationSeconds = 0.01;
         },
         "10 B / 10 B", "100.0%", std::nullopt, std::nullopt, tr ? "<0.1 sn s\u00FCrd\u00FC" : "Done in <0.1s"},
        {"done, time unknown", [](auto& t) { t.status = DownloadStatus::completed; }, "0 B", "100.0%"},
        // The file was already there and kept: its size alone, no share of a transfer, no time and
        // no speed, though the run took a moment.
        {"existing file kept",
         [](auto& t) {
             t.status = DownloadStatus::completed;
             t.totalBytes = 8'000'000;
             t.downloadedBytes = 8'000'000;
             t.elapsedDurationSeconds = 0.01;
             t.keptExistingFile = true;
         },
         "8.0 MB", "", std::nullopt, std::nullopt, tr ? "Mevcut dosya korundu" : "Existing file kept"},
        {"existing file kept, size unknown",
         [](auto& t) {
             t.status = DownloadStatus::completed;
             t.downloadedBytes = 8'000'000;
             t.keptExistingFile = true;
         },
         "8.0 MB", "", std::nullopt, std::nullopt, tr ? "Mevcut dosya korundu" : "Existing file kept"},
        // A fetched file that failed its expected digest arrived whole: the card shows it all,
        // though Retry fetches it afresh; a kept file that failed was never fetched.
        {"fetched file failed its digest",
         [](auto& t) {
             t.status = DownloadStatus::failed;
             t.supportsRangeRequests = true;
             t.totalBytes = 8'000'000;
             t.checksum.status = VerificationStatus::mismatch;
         },
         "8.0 MB / 8.0 MB", "99.9%"},
        {"fetched file failed its digest, server without ranges",
         [](auto& t) {
             t.status = DownloadStatus::failed;
             t.totalBytes = 8'000'000;
             t.checksum.status = VerificationStatus::mismatch;
         },
         "8.0 MB / 8.0 MB", "99.9%"},
        {"kept file failed its digest",
         [](auto& t) {
             t.status = DownloadStatus::failed;
             t.supportsRangeRequests = true;
             t.totalBytes = 8'000'000;
             t.checksum.status = VerificationStatus::mismatch;
             t.keptExistingFile = true;
         },
         "0 B / 8.0 MB", "0.0%"},
        {"failed otherwise, server without ranges",
         [](auto& t) {
             t.status = DownloadStatus::failed;
             t.totalBytes = 8'000'000;
             t.downloadedBytes = 3'000'000;
         },
         "0 B / 8.0 MB", "0.0%"},
        {"digest mismatch retried, queued",
         [](auto& t) {
             t.status = DownloadStatus::queued;
             t.supportsRangeRequests = true;
             t.totalBytes = 8'000'000;
             t.checksum.status = VerificationStatus::mismatch;
         },
         "0 B / 8.0 MB", "0.0%"},
        // Its kept bytes' part gone as a run was to go on: no bytes, and where the part was, in
        // every status until the file is placed.
        {"part gone, paused",
         [](auto& t) {
             t.status = DownloadStatus::paused;
             t.totalBytes = 200'000'000;
             t.lostPartPath = "/home/u/Downloads/.A.fetchwell.part";
         },
         "0 B / 200.0 MB", "0.0%", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         tr ? "Kayıtlı parça artık /home/u/Downloads içinde değil" : "Saved part no longer in /home/u/Downloads"},
        {"part gone, started over",
         [](auto& t) {
             t.status = DownloadStatus::downloading;
             t.totalBytes = 200'000'000;
             t.downloadedBytes = 2'000'000;
             t.lostPartPath = "/home/u/Downloads/.A.fetchwell.part";
         },
         "2.0 MB / 200.0 MB", "1.0%", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         tr ? "Kayıtlı parça artık /home/u/Downloads içinde değil" : "Saved part no longer in /home/u/Downloads"},
        {"part gone, the new run stopped with bytes of its own",
         [](auto& t) {
             t.status = DownloadStatus::paused;
             t.supportsRangeRequests = true;
             t.totalBytes = 200'000'000;
             t.downloadedBytes = 2'000'000;
             t.lostPartPath = "/home/u/Downloads/.A.fetchwell.part";
         },
         "2.0 MB / 200.0 MB", "1.0%"},
        // The server's file changed since the bytes were kept: said while the run starts over.
        {"file changed on the server, started over",
         [](auto& t) {
             t.status = DownloadStatus::downloading;
             t.supportsRangeRequests = true;
             t.totalBytes = 200'000'000;
             t.downloadedBytes = 2'000'000;
             t.startedOverForNewVersion = true;
         },
         "2.0 MB / 200.0 MB", "1.0%", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         tr ? "Dosya sunucuda değişti" : "File changed on the server"},
        {"file changed on the server, the new run stopped with bytes of its own",
         [](auto& t) {
             t.status = DownloadStatus::paused;
             t.supportsRangeRequests = true;
             t.totalBytes = 200'000'000;
             t.downloadedBytes = 2'000'000;
             t.startedOverForNewVersion = true;
         },
         "2.0 MB / 200.0 MB", "1.0%"},
        {"part gone, then placed",
         [](auto& t) {
             t.status = DownloadStatus::completed;
             t.totalBytes = 8'000'000;
             t.downloadedBytes = 8'000'000;
             t.lostPartPath = "/home/u/Downloads/.A.fetchwell.part";
         },
         "8.0 MB / 8.0 MB", "100.0%"},
        // A server without byte ranges sends the next run the file from its first byte: stopped,
        // the download shows none of the bytes on disk; running, the bytes of its run.
        {"paused, the server takes no ranges", stoppedWith(DownloadStatus::paused, false), "0 B / 63.0 MB", "0.0%"},
        {"queued again, the server takes no ranges", stoppedWith(DownloadStatus::queued, false), "0 B / 63.0 MB",
         "0.0%"},
        {"paused, the server takes ranges", stoppedWith(DownloadStatus::paused, true), "2.8 MB / 63.0 MB", "4.4%"},
        // No size, no resume map: the next run starts over whatever the ranges.
        {"failed, the server gives no size", stoppedWith(DownloadStatus::failed, true, 0), "0 B", "0.0%"},
        {"paused, the server gives no size", stoppedWith(DownloadStatus::paused, true, 0), "0 B", "0.0%"},
        {"running, the server gives no size", stoppedWith(DownloadStatus::downloading, true, 0), "2.8 MB", "0.0%"},
        {"running, the server takes no ranges", stoppedWith(DownloadStatus::downloading, false), "2.8 MB / 63.0 MB",
         "4.4%"},
        // Short of the whole by a few bytes reads just under it, never as complete.
        {"failed 2 bytes short",
         [](auto& t) {
             t.status = DownloadStatus::failed;
             t.supportsRangeRequests = true;
             t.totalBytes = 63'000'000;
             t.downloadedBytes = 62'999'998;
         },
         "63.0 MB / 63.0 MB", "99.9%"},
        {"running, 1 byte short", downloading(99'999, 100'000, 1, 1), "100.0 KB / 100.0 KB", "99.9%", "1 B/s",
         "ETA 00:01"},
        // A download placed over nothing keeps its figures.
        {"fetched, same size",
         [](auto& t) {
             t.status = DownloadStatus::completed;
             t.totalBytes = 8'000'000;
             t.downloadedBytes = 8'000'000;
         },
         "8.0 MB / 8.0 MB", "100.0%"},
    };
}

// A pause of a download the server cannot resume starts it over: the card says so while it runs,
// and the pause button says so before it is pressed.
// A server without byte ranges: running, the card and Pause warn that a pause throws the bytes
// away; paused with bytes on disk, the card and Resume say the download starts over.
TEST(CardDecisions, ADownloadThatCannotResumeSaysSoBeforeAndAfterThePause) {
    using S = DownloadStatus;
    using K = DownloadSourceKind;
    struct Case {
        const char* name;
        DownloadStatus status;
        DownloadSourceKind kind;
        bool ranges;
        int rangesRecorded;
        std::int64_t downloaded;
        bool warned;
        bool partGone = false;    // its kept bytes' part was not where it was as a run was to go on
        bool newVersion = false;  // its kept bytes were of a version the server no longer serves
        std::int64_t size = 63'000'000;
    };
    const Case cases[] = {
        {"running, no ranges", S::downloading, K::directHTTP, false, 0, 0, true},
        {"running, ranges", S::downloading, K::directHTTP, true, 0, 0, false},
        {"running in several ranges", S::downloading, K::directHTTP, false, 4, 0, false},
        {"queued, not probed yet", S::queued, K::directHTTP, false, 0, 0, false},
        {"media tool", S::downloading, K::mediaAdapter, false, 0, 0, false},
        {"paused with bytes, no ranges", S::paused, K::directHTTP, false, 0, 7'400'000, true},
        {"paused with bytes, ranges", S::paused, K::directHTTP, true, 0, 7'400'000, false},
        {"running, ranges, no size", S::downloading, K::directHTTP, true, 0, 0, true, false, false, 0},
        {"paused with bytes, ranges, no size", S::paused, K::directHTTP, true, 0, 7'400'000, true, false, false, 0},
        {"paused before any byte", S::paused, K::directHTTP, false, 0, 0, false},
        {"paused, its part gone", S::paused, K::directHTTP, true, 0, 0, true, true},
        {"running again, its part gone", S::downloading, K::directHTTP, true, 0, 0, true, true},
        {"running again with bytes, its part gone", S::downloading, K::directHTTP, true, 0, 7'400'000, true, true},
        {"paused again with bytes of its own, its part gone before", S::paused, K::directHTTP, true, 0, 7'400'000,
         false, true},
        {"running again with bytes, the file changed on the server", S::downloading, K::directHTTP, true, 0, 7'400'000,
         true, false, true},
        {"paused again with bytes of its own, the file changed before", S::paused, K::directHTTP, true, 0, 7'400'000,
         false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = baseTask();
        t.status = c.status;
        t.sourceKind = c.kind;
        t.supportsRangeRequests = c.ranges;
        t.segments = segments(c.rangesRecorded);
        t.downloadedBytes = c.downloaded;
        t.totalBytes = c.size;
        if (c.partGone) t.lostPartPath = "/home/u/Downloads/.A.fetchwell.part";
        t.startedOverForNewVersion = c.newVersion;
        const bool paused = c.status == S::paused;
        for (auto language : {ZanthLanguage::en, ZanthLanguage::tr}) {
            const bool en = language == ZanthLanguage::en;
            const std::string label = cardStatusLine(t, language, kCardAccent).statusLabel;
            const bool startedOver = c.partGone || c.newVersion;
            const std::string marker = paused || startedOver ? (en ? "starts over" : "baştan başlar")
                                                             : (en ? "no resume" : "devam ettirilemez");
            EXPECT_EQ(label.find(marker) != std::string::npos, c.warned) << label;
            const auto buttons = cardActionButtons(t, language);
            ASSERT_EQ(buttons.front().kind, paused ? CardActionKind::resume : CardActionKind::pause);
            const std::string over = en ? "from 0" : "yeniden başlar";
            // Resume of a task showing no bytes needs no word on throwing them away.
            EXPECT_EQ(buttons.front().tooltip.find(over) != std::string::npos, c.warned && !startedOver)
                << buttons.front().tooltip;
        }
    }
}

TEST(CardDecisions, FooterFiguresInBothLanguages) {
    for (auto language : {ZanthLanguage::en, ZanthLanguage::tr}) expectFooters(language, footerCases(language));
}

// A Turkish process locale must not turn "1.5 MB" into "1,5 MB" (nor "i" into a dotted capital).
TEST(CardDecisions, FiguresIgnoreTheProcessLocale) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) GTEST_SKIP() << "tr_TR.UTF-8 locale not installed";
    std::locale::global(std::locale("tr_TR.UTF-8"));
    expectFooters(ZanthLanguage::tr, footerCases(ZanthLanguage::tr));
    auto t = baseTask();
    t.speedLimitBytesPerSec = 1'500'000;
    t.fileName = "VIDEO.MKV";
    EXPECT_EQ(chipTexts(cardChips(t, {}, kCardAccent)), std::vector<std::string>{"1.5 MB/s"});
    EXPECT_EQ(cardIconName(t), "film.fill");
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, before.c_str());
}

TEST(CardDecisions, IconsAndRecoverySymbols) {
    struct Icon {
        std::string name;
        DownloadSourceKind kind;
        std::string_view icon;
    };
    for (const auto& c : std::vector<Icon>{
             {"movie.MKV", DownloadSourceKind::directHTTP, "film.fill"},
             {"movie.MKV", DownloadSourceKind::mediaAdapter, "play.rectangle.fill"},
             {"a.tar.gz", DownloadSourceKind::directHTTP, "archivebox.fill"},
             {"a.mpkg", DownloadSourceKind::directHTTP, "arrow.down.doc.fill"},
             {"a.jpg", DownloadSourceKind::directHTTP, "arrow.down.doc.fill"},
             {"README", DownloadSourceKind::directHTTP, "arrow.down.doc.fill"},
             {"dir.v2/README", DownloadSourceKind::directHTTP, "arrow.down.doc.fill"},
             {"x.ISO", DownloadSourceKind::directHTTP, "shippingbox.fill"},
             {"song.flac", DownloadSourceKind::directHTTP, "waveform"},
             {"book.epub", DownloadSourceKind::directHTTP, "doc.text.fill"},
         }) {
        auto t = baseTask();
        t.fileName = c.name;
        t.sourceKind = c.kind;
        EXPECT_EQ(cardIconName(t), c.icon) << c.name;
    }
    using K = DownloadRecoveryActionKind;
    EXPECT_EQ(recoveryIcon(K::goToSourcePageAndRefresh("https://a")), "safari.fill");
    EXPECT_EQ(recoveryIcon(K::goToSourcePageAndRefresh(std::nullopt)), "safari.fill");
    EXPECT_EQ(recoveryIcon(K::pasteFreshURL()), "link.badge.plus");
    EXPECT_EQ(recoveryIcon(K::retryWithBrowserCookies()), "person.badge.key.fill");
    EXPECT_EQ(recoveryIcon(K::installMediaEngine()), "arrow.down.circle.fill");
    EXPECT_EQ(recoveryIcon(K::updateMediaEngine()), "arrow.triangle.2.circlepath");
    EXPECT_EQ(recoveryIcon(K::retryWithProxy()), "network.badge.shield.half.filled");
    EXPECT_EQ(recoveryIcon(K::chooseDifferentFolder()), "folder.badge.plus");
    EXPECT_EQ(recoveryIcon(K::simpleRetry()), "arrow.clockwise");

    auto failed = baseTask();
    failed.status = DownloadStatus::failed;
    DownloadErrorAdvice install{.primaryAction = K::installMediaEngine(), .primaryActionLabel = "Install"};
    EXPECT_FALSE(cardRecovery(failed, install, false));  // no message, no button
    failed.errorMessage = "yt-dlp missing";
    EXPECT_FALSE(cardRecovery(failed, install, true)->enabled);
    EXPECT_TRUE(cardRecovery(failed, install, false)->enabled);
    DownloadErrorAdvice retry{.primaryAction = K::simpleRetry(), .primaryActionLabel = "Retry"};
    EXPECT_TRUE(cardRecovery(failed, retry, true)->enabled);
}

TEST(CardDecisions, SegmentBar) {
    auto t = baseTask();
    t.status = DownloadStatus::completed;
    auto bar = cardBar(t, kCardAccent);
    ASSERT_FALSE(bar.segmented);
    EXPECT_EQ(bar.cells.front().fraction, 1.0);
    EXPECT_EQ(bar.cells.front().color, ZanthGlassTokens::success());
    // Paused, a download from a server without ranges keeps nothing for its next run.
    t.status = DownloadStatus::paused;
    t.totalBytes = 100;
    t.downloadedBytes = 50;
    EXPECT_EQ(cardBar(t, kCardAccent).cells.front().fraction, 0.0);
    t.supportsRangeRequests = true;
    EXPECT_EQ(cardBar(t, kCardAccent).cells.front().fraction, 0.5);

    t.status = DownloadStatus::downloading;
    t.segments = segments(2);
    t.segments[1].downloadedBytes = 5000;  // beyond its range: full, not more
    t.segments[0].status = SegmentStatus::failed;
    bar = cardBar(t, kCardAccent);
    ASSERT_TRUE(bar.segmented);
    ASSERT_EQ(bar.cells.size(), 2u);
    EXPECT_EQ(bar.cells[0].color, ZanthGlassTokens::danger());
    EXPECT_EQ(bar.cells[1].fraction, 1.0);

    // A thousand segments are drawn as runs of neighbours; a failed one still shows.
    t.segments = segments(1000, SegmentStatus::completed);
    t.segments[500].status = SegmentStatus::failed;
    bar = cardBar(t, kCardAccent);
    ASSERT_EQ(bar.cells.size(), maxSegmentCells);
    int failedCells = 0;
    for (const auto& cell : bar.cells) failedCells += cell.color == ZanthGlassTokens::danger();
    EXPECT_EQ(failedCells, 1);
}

// Lanes stored as running in a task that does not run (back paused after a crash, failed) are
// drawn stopped, on the card and in the inspector; a running task's lanes keep the accent.
TEST(CardDecisions, LanesOfAStoppedTaskAreNotDrawnRunning) {
    struct Case {
        DownloadStatus task;
        QColor color;
    };
    const std::vector<Case> cases{
        {DownloadStatus::paused, ZanthGlassTokens::warning()},
        {DownloadStatus::queued, ZanthGlassTokens::warning()},
        {DownloadStatus::failed, ZanthGlassTokens::danger()},
        {DownloadStatus::downloading, kCardAccent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.task));
        auto t = baseTask();
        t.status = c.task;
        t.segments = segments(2, SegmentStatus::active);
        const CardBar bar = cardBar(t, kCardAccent);
        ASSERT_TRUE(bar.segmented);
        for (const auto& cell : bar.cells) EXPECT_EQ(cell.color, c.color);
        EXPECT_EQ(shownSegmentStatus(SegmentStatus::completed, c.task), SegmentStatus::completed);
        EXPECT_EQ(shownSegmentStatus(SegmentStatus::pending, c.task), SegmentStatus::pending);
    }
}

// A wrapped label takes its direction from the first letter of its text: a Hebrew-first name,
// isolated in the window's direction, no longer turns the line around (".bin" first).
TEST(CardDecisions, IsolatedNamesKeepTheWindowsDirection) {
    const QString hebrewFirst = QString::fromUtf8("\u05E9\u05DC\u05D5\u05DD (1).bin");
    ASSERT_TRUE(hebrewFirst.isRightToLeft());
    EXPECT_FALSE(isolatedDisplayName(hebrewFirst, Qt::LeftToRight).isRightToLeft());
    EXPECT_EQ(isolatedDisplayName(hebrewFirst, Qt::LeftToRight).mid(1).chopped(1), hebrewFirst);
    EXPECT_EQ(isolatedDisplayName("a.zip", Qt::RightToLeft).front(), QChar(char16_t(0x2067)));
}

TEST(CardDecisions, DisplayLineDropsControlsAndBidiOverrides) {
    EXPECT_EQ(cardDisplayLine("a\u202Egpj.exe\u202C\tb\nc\x01\x7F"), QString("agpj.exe b c"));
    EXPECT_EQ(cardDisplayLine("\u2067\u0645\u0644\u0641\u2069.mp4"), QString("\u0645\u0644\u0641.mp4"));
}

TEST(CardDecisions, ThumbnailSymbolSizes) {
    struct Size {
        double height, placeholder, badge;
    };
    for (const auto& s : std::vector<Size>{{34, 15.64, 8.16}, {22, 10.12, 7}, {100, 18, 10}}) {
        EXPECT_NEAR(thumbnailPlaceholderSymbolSize(s.height), s.placeholder, 1e-9) << s.height;
        EXPECT_NEAR(thumbnailBadgeSymbolSize(s.height), s.badge, 1e-9) << s.height;
    }
}

// --- Drawn cards ---------------------------------------------------------------------------------

class CardDrawing : public test::ViewsTest {
protected:
    test::ViewModelHarness harness{};
    DownloadRowCard card{*harness.vm, kCardAccent};

    CardContent content(DownloadTaskRecord task, ZanthLanguage language = ZanthLanguage::en,
                        std::optional<DownloadErrorAdvice> advice = std::nullopt) {
        CardInputs inputs;
        inputs.language = language;
        inputs.settings = &harness.vm->settings();
        inputs.accent = kCardAccent;
        inputs.advice = std::move(advice);
        return makeCardContent(std::make_shared<const DownloadTaskRecord>(std::move(task)), inputs);
    }
};

// Every part of the card stays inside it whatever the record holds.
TEST_F(CardDrawing, HostileRecordsStayInsideTheCard) {
    auto t = baseTask();
    std::string name;
    for (int i = 0; i < 200; ++i) name += "\u202Eabc\u05D0\u05D1\x07\u2066xyz\n";
    t.fileName = name;
    t.playlistTitle = std::string(2000, 'P');
    t.resolvedSubfolder = std::string(2000, 'S');
    t.urlString = std::string(2000, 'u');
    t.status = DownloadStatus::failed;
    t.errorMessage = std::string(2000, 'e');
    t.segments = segments(1000);
    t.totalBytes = -1;
    t.downloadedBytes = std::numeric_limits<std::int64_t>::min();
    t.currentSpeedBytesPerSec = kNaN;
    const DownloadErrorAdvice advice{.primaryAction = DownloadRecoveryActionKind::simpleRetry(),
                                     .primaryActionLabel = "Retry"};
    const auto c = content(t, ZanthLanguage::en, advice);
    EXPECT_FALSE(c.name.contains(QChar(0x202E)));
    EXPECT_FALSE(c.name.contains(QChar('\n')));
    for (int width : {260, 640, 1400}) {
        const QSize size(width, downloadRowCardHeight());
        const QRectF inside(QPointF(0, 0), QSizeF(size));
        const CardLayout& l = c.layout(size, 0);
        for (const QRectF& r :
             {l.leading, l.title, l.host, l.statusLabel, l.bar, l.bytes, l.percent, l.error, l.recovery}) {
            if (!r.isEmpty()) {
                EXPECT_TRUE(inside.contains(r)) << width << " " << r.x() << "," << r.width();
            }
        }
        for (const QRectF& r : l.chips) EXPECT_LE(r.right(), width - 11.0) << width;
        EXPECT_LE(l.error.right(), l.recovery.left());
        EXPECT_LT(l.shownName.size(), 400);
    }
}

// A failed card's line says what went wrong at any width, in either language: a folder or link
// in it gives way first, cut in its middle; a line with neither is cut at its end.
TEST_F(CardDrawing, TheErrorLineKeepsWhatHappened) {
    const std::string folder = "/home/someone/Downloads/Conference Recordings 2026/Archives";
    const std::string spaced = "/home/someone/Downloads/Conference Recordings 2026";
    struct Case {
        const char* name;
        ZanthLanguage language;
        std::string error;
        std::string kept;           // what must show at every width
        std::string pathKept = "";  // the start of the folder or link named, kept readable
        std::string taskFolder = "/home/someone/Downloads/Conference Recordings 2026/Archives";
    };
    const Case cases[] = {
        {"folder fault, English", ZanthLanguage::en, "Cannot save into the folder " + folder + " (it is a file now).",
         "Cannot save into", "/ho"},
        {"folder fault, Turkish", ZanthLanguage::tr, folder + " klasörüne kaydedilemiyor (artık bir dosya).",
         "kaydedilemiyor", "/ho"},
        {"folder with spaces in its last part, Turkish", ZanthLanguage::tr,
         spaced + " klasörüne kaydedilemiyor (artık bir dosya).", "kaydedil", "/ho", spaced},
        {"link in the middle", ZanthLanguage::en,
         "HTTP 404 for https://files.example.com/releases/2026/12/very-long-name-of-the-file.tar.gz: not found",
         "HTTP 404 for", "htt"},
        {"short", ZanthLanguage::tr, "Sunucuya bağlanılamadı.", "Sunucuya bağlanılamadı."},
    };
    const DownloadErrorAdvice advice{.primaryAction = DownloadRecoveryActionKind::chooseDifferentFolder(),
                                     .primaryActionLabel = "Klasör Seç & Devam Et"};
    QImage image(1020, 10 * (downloadRowCardHeight() + 10) + 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(12, 28, 38));
    QPainter p(&image);
    int y = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = baseTask();
        t.status = DownloadStatus::failed;
        t.errorMessage = c.error;
        t.baseDestinationDirectory = c.taskFolder;
        const auto content = this->content(t, c.language, advice);
        // The least window's list and a wide one.
        for (int width : {440, 560, 1000}) {
            const CardLayout& l = content.layout(QSize(width, downloadRowCardHeight()), 0);
            EXPECT_TRUE(l.shownError.contains(QString::fromStdString(c.kept)))
                << width << ": " << l.shownError.toStdString();
            EXPECT_TRUE(l.shownError.contains(QString::fromStdString(c.pathKept)))
                << width << ": " << l.shownError.toStdString();
            EXPECT_LE(l.error.right(), l.recovery.left());
        }
        // Its kept bytes' part gone too: both lines show, neither over the other nor over the
        // button. With room beside the figures each keeps its words and both ends of its folder;
        // on a narrow card (the least window's list is about 390 wide) the error takes the empty
        // bar's row and the lost part the figures' place, each still saying what happened.
        t.lostPartPath = "/home/someone/Downloads/Conference Recordings 2026/.A.fetchwell.part";
        const auto withPart = this->content(t, c.language, advice);
        const QString lead = c.language == ZanthLanguage::en ? "Saved part" : QString::fromUtf8("Kayıtlı parça");
        for (int width : {390, 440, 560, 1000}) {
            SCOPED_TRACE(width);
            const QRectF inside(0, 0, width, downloadRowCardHeight());
            const CardLayout& l = withPart.layout(QSize(width, downloadRowCardHeight()), 0);
            EXPECT_TRUE(inside.contains(l.lostPart));
            EXPECT_TRUE(inside.contains(l.error));
            EXPECT_TRUE(l.shownLostPart.contains(lead)) << l.shownLostPart.toStdString();
            const bool tight = width == 560;  // beside the figures, the error keeps its first words
            EXPECT_TRUE(l.shownError.contains(QString::fromStdString(tight ? c.kept.substr(0, 8) : c.kept)))
                << l.shownError.toStdString();
            if (!tight) {
                EXPECT_TRUE(l.shownError.contains(QString::fromStdString(c.pathKept))) << l.shownError.toStdString();
            }
            if (width < 560) {
                EXPECT_LE(l.error.bottom(), l.lostPart.top());
                EXPECT_TRUE(l.bar.isEmpty());
                EXPECT_TRUE(l.bytes.isEmpty());
                // Its words whole, the folder (named by the error above) cut in its middle.
                EXPECT_FALSE(l.shownLostPart.endsWith(QChar(0x2026))) << l.shownLostPart.toStdString();
            } else {
                EXPECT_TRUE(l.shownLostPart.contains("/ho")) << l.shownLostPart.toStdString();
                EXPECT_LE(l.lostPart.right(), l.error.left());
                EXPECT_LE(l.error.right(), l.recovery.left());
            }
            EXPECT_LE(l.lostPart.right(), l.recovery.left());
            if (width == 390 || width == 1000) {
                card.paintCard(p, QRect(10, y, width, downloadRowCardHeight()), withPart, false);
                y += downloadRowCardHeight() + 10;
            }
        }
    }
    p.end();
    const std::filesystem::path gallery = std::filesystem::path(FETCHWELL_GALLERY_DIR) / "app-views";
    std::filesystem::create_directories(gallery);
    EXPECT_TRUE(image.save(QString::fromStdString((gallery / "cards-lost-part-and-error.png").string())));
    // Nothing to shorten inside: the end goes.
    auto plain = baseTask();
    plain.status = DownloadStatus::failed;
    plain.errorMessage = std::string(400, 'e');
    const CardLayout& l = content(plain, ZanthLanguage::en, advice).layout(QSize(440, downloadRowCardHeight()), 0);
    EXPECT_TRUE(l.shownError.startsWith("eee"));
    EXPECT_TRUE(l.shownError.endsWith(QChar(0x2026)));
}

// Videos of one playlist share their chips and the start of their names: at the narrowest list
// the names still show where they differ, the long chips giving way first; a card with room
// shows every chip whole.
TEST_F(CardDrawing, PlaylistVideosCanBeToldApartBesideTheirChips) {
    auto video = [](std::string name, int index) {
        auto t = baseTask();
        t.fileName = std::move(name);
        t.sourceKind = DownloadSourceKind::mediaAdapter;
        t.status = DownloadStatus::downloading;
        t.playlistTitle = "Spring Conference 2026 Recordings";
        t.playlistIndex = index;
        t.resolvedSubfolder = "Videos";
        return t;
    };
    const CardContent first = content(video("Talk: Rust in Production.mp4", 1));
    const CardContent second = content(video("Talk: Scaling Postgres.mp4", 2));
    // Queued again: both numbered alike, differing only past their shared start.
    const CardContent firstAgain = content(video("Episode 01 - Spring Conference Opening (1).mp4", 1));
    const CardContent secondAgain = content(video("Episode 02 - Spring Conference Opening (1).mp4", 2));
    const CardContent plain = content(baseTask());
    QImage image(720, 10 * (downloadRowCardHeight() + 10) + 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(12, 28, 38));
    QPainter p(&image);
    int y = 10;
    for (int width : {400, 700}) {
        SCOPED_TRACE(width);
        const QSize size(width, downloadRowCardHeight());
        const double buttons = card.actionButtonsWidth(first);
        const CardLayout& a = first.layout(size, buttons);
        const CardLayout& b = second.layout(size, buttons);
        EXPECT_TRUE(a.shownName.startsWith("Talk: R")) << a.shownName.toStdString();
        EXPECT_TRUE(b.shownName.startsWith("Talk: S")) << b.shownName.toStdString();
        EXPECT_FALSE(a.chips.empty()) << "the source chip stays";
        if (width == 700) {
            for (std::size_t i = 0; i < first.chips.size(); ++i) EXPECT_EQ(a.chipTexts[i], first.chips[i].text);
            EXPECT_EQ(a.shownName, first.name);
        }
        const CardLayout& c = plain.layout(size, buttons);
        EXPECT_EQ(c.shownName, plain.name);
        const QString againA = firstAgain.layout(size, buttons).shownName;
        const QString againB = secondAgain.layout(size, buttons).shownName;
        EXPECT_NE(againA, againB);
        EXPECT_TRUE(againA.startsWith("Episode 01")) << againA.toStdString();
        EXPECT_TRUE(againB.startsWith("Episode 02")) << againB.toStdString();
        EXPECT_TRUE(againA.endsWith("(1).mp4")) << againA.toStdString();
        for (const CardContent* shown : {&first, &second, &firstAgain, &secondAgain, &plain}) {
            card.paintCard(p, QRect(10, y, width, downloadRowCardHeight()), *shown, false);
            y += downloadRowCardHeight() + 10;
        }
    }
    p.end();
    const std::filesystem::path folder = std::filesystem::path(FETCHWELL_GALLERY_DIR) / "app-views";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(image.save(QString::fromStdString((folder / "cards-playlist.png").string())));
}

// A cut name keeps its ending (" (1)" and the extension) whole and gives the rest to its start,
// so two re-queued videos of one series still differ; a name that fits is untouched.
TEST(CardDecisions, ACutNameKeepsItsEndingAndItsStart) {
    QFont font = zanth::zanthFont(13.5, QFont::DemiBold);
    const QFontMetricsF metrics(font);
    struct Case {
        QString name;
        double width;
        QString startsWith;
        QString endsWith;
    };
    const Case cases[] = {
        {"Episode 01 - The Long Road Home (1).mp4", 200, "Episode 01", "… (1).mp4"},
        {"Episode 02 - The Long Road Home (1).mp4", 200, "Episode 02", "… (1).mp4"},
        {"Episode 02 - The Long Road Home.mp4", 200, "Episode 02", "….mp4"},
        {"dataset-archive-2026-final.tar.gz", 200, "dataset-ar", "….gz"},
        // No extension to keep: cut in the middle as before.
        {"README-of-a-very-long-project-name", 200, "READ", ""},
        {"short.zip", 200, "short.zip", "short.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString shown = cardElidedFileName(c.name, metrics, c.width);
        EXPECT_LE(metrics.horizontalAdvance(shown), c.width);
        EXPECT_TRUE(shown.startsWith(c.startsWith)) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(c.endsWith)) << shown.toStdString();
    }
    // A name whose ending takes more than half the room is cut in its middle.
    const QString longEnding = "a (123456789012).mp4";
    EXPECT_EQ(cardElidedFileName(longEnding, metrics, 60), metrics.elidedText(longEnding, Qt::ElideMiddle, 60));
}

TEST_F(CardDrawing, PNGsOfCardsInEachState) {
    FetchwellSettings settings = harness.vm->settings();
    auto make = [](DownloadStatus status, std::string name) {
        auto t = baseTask();
        t.status = status;
        t.fileName = std::move(name);
        t.totalBytes = 700'000'000;
        t.downloadedBytes = 240'000'000;
        return t;
    };
    std::vector<std::pair<std::string, CardContent>> cards;
    for (auto language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        const std::string lang = language == ZanthLanguage::en ? "en" : "tr";
        auto queued = make(DownloadStatus::queued, "ubuntu-24.04-desktop-amd64.iso");
        queued.downloadedBytes = 0;
        cards.emplace_back("queued-" + lang, content(queued, language));
        auto running = make(DownloadStatus::downloading, "dataset-archive.tar.gz");
        running.segments = segments(16);
        running.segments[3].status = SegmentStatus::completed;
        running.segments[3].downloadedBytes = 100;
        running.speedLimitBytesPerSec = 500;
        running.proxyURLString = "socks5h://127.0.0.1:9050";
        running.currentSpeedBytesPerSec = 4'200'000;
        running.etaSeconds = 207;
        running.supportsRangeRequests = true;
        cards.emplace_back("downloading-" + lang, content(running, language));
        auto single = make(DownloadStatus::downloading, "big200.bin");
        single.currentSpeedBytesPerSec = 2'400'000;
        single.etaSeconds = 190;
        cards.emplace_back("no-resume-" + lang, content(single, language));
        auto paused = make(DownloadStatus::paused, "lecture-03.pdf");
        paused.playlistTitle = "Course";
        paused.playlistIndex = 3;
        paused.resolvedSubfolder = "Documents";
        paused.segments = segments(8, SegmentStatus::paused);
        paused.segments[0].status = SegmentStatus::completed;
        paused.segments[0].downloadedBytes = 100;
        cards.emplace_back("paused-" + lang, content(paused, language));
        auto done = make(DownloadStatus::completed, "Setup-Tool.pkg");
        done.elapsedDurationSeconds = 65;
        done.checksum.status = VerificationStatus::verified;
        done.securityReport = InstallerSecurityReport{};
        done.securityReport->status = InstallerTrustStatus::unsignedOrRejected;
        cards.emplace_back("completed-" + lang, content(done, language));
        auto live = make(DownloadStatus::downloading, "Evening news live.mp4");
        live.sourceKind = DownloadSourceKind::mediaAdapter;
        live.isLiveRecording = true;
        live.totalBytes = 0;
        cards.emplace_back("live-" + lang, content(live, language));
        auto failed = make(DownloadStatus::failed, "private-video.mp4");
        failed.sourceKind = DownloadSourceKind::mediaAdapter;
        failed.errorMessage = "HTTP Error 403: Forbidden — the link has expired";
        const DownloadErrorAdvice advice{
            .primaryAction = DownloadRecoveryActionKind::goToSourcePageAndRefresh(std::nullopt),
            .primaryActionLabel =
                language == ZanthLanguage::en ? "Open Page & Refresh" : "Sayfay\u0131 A\u00E7 ve Yenile"};
        cards.emplace_back("failed-" + lang, content(failed, language, advice));
        auto wrongDigest = make(DownloadStatus::failed, "release-2.4.tar.gz");
        wrongDigest.downloadedBytes = 0;
        wrongDigest.supportsRangeRequests = true;
        wrongDigest.checksum.status = VerificationStatus::mismatch;
        wrongDigest.checksum.expectedAlgorithm = HashAlgorithm::md5;
        wrongDigest.checksum.actualDigestForExpected = std::string(32, 'b');
        wrongDigest.errorMessage =
            DownloadError::checksumMismatch(std::string(32, 'a'), std::string(32, 'b')).errorDescription(language);
        cards.emplace_back("failed-digest-" + lang, content(wrongDigest, language));
        auto kept = make(DownloadStatus::completed, "pic.png");
        kept.totalBytes = kept.downloadedBytes = 851'100'000;
        kept.elapsedDurationSeconds = 0.01;
        kept.keptExistingFile = true;
        cards.emplace_back("kept-" + lang, content(kept, language));
        auto cancelled = make(DownloadStatus::cancelled, "old-backup.zip");
        cancelled.urlString = "ftp//alice:s3cret@backup/old-backup.zip";
        cards.emplace_back("cancelled-" + lang, content(cancelled, language));
    }
    auto bidi = make(DownloadStatus::downloading, "");
    for (int i = 0; i < 100; ++i) bidi.fileName += "\u202E\u0645\u0644\u0641 file \u05E7\u05D5\u05D1\u05E5 ";
    bidi.fileName += ".mkv";
    bidi.segments = segments(1000);
    cards.emplace_back("long-bidi", content(bidi, ZanthLanguage::en));

    QWidget sheet;
    sheet.resize(720, static_cast<int>(cards.size()) * (downloadRowCardHeight() + 10) + 10);
    QImage image(sheet.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(12, 28, 38));
    {
        QPainter p(&image);
        int y = 10;
        bool selected = true;
        for (const auto& [name, c] : cards) {
            card.paintCard(p, QRect(10, y, 700, downloadRowCardHeight()), c, selected);
            selected = false;
            y += downloadRowCardHeight() + 10;
        }
    }
    const std::filesystem::path folder = std::filesystem::path(FETCHWELL_GALLERY_DIR) / "app-views";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(image.save(QString::fromStdString((folder / "cards.png").string())));
}

}  // namespace
}  // namespace fetchwell
