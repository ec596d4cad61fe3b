// The inspector's decisions: plain functions of the task and the view model's values.

#include "app/views/downloads/DownloadInspectorView.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/desktop/ZanthSuiteBridgeService.h"
#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/downloads/DownloadRowCard.h"
#include "app/views/downloads/VideoThumbnailView.h"
#include "app/views/parts/BarWidgets.h"
#include "app/views/parts/WorkspaceParts.h"
#include "core/media/MediaClipRangeParser.h"
#include "core/media/MediaThumbnailService.h"
#include "core/model/DownloadDurationFormatter.h"
#include "core/model/InstallerSecurityInspector.h"
#include "core/model/NetworkProxyConfig.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthFlowLayout.h"
#include "kit-ui/design/ZanthGlassCard.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthSymbols.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

using zanth::ZanthGlassTokens;
using zanth::ZanthLanguage;
using zanth::zanthText;

InspectorSections inspectorSections(const DownloadTaskRecord& task) {
    InspectorSections s;
    s.errorCard = task.status == DownloadStatus::failed;
    // Without a final path the section stays off, even if a report exists.
    if (task.status == DownloadStatus::completed && task.finalFilePath) {
        // An existing report is enough by itself; the file type is asked only when there is none.
        s.installer = task.securityReport.has_value() ||
                      InstallerSecurityInspector::isInspectableInstaller(std::filesystem::path(*task.finalFilePath));
    }
    s.segments = !task.segments.empty();
    // Also for a finished download whose file it no longer names: Verify then says so.
    s.verify = task.status == DownloadStatus::completed;
    return s;
}

// The push order is the order of the returned buttons. A completed media task that is no live
// recording gives, with two players, quickLook, play, playWith, copyURL, reveal. copyURL is the
// one button added for every task.
std::vector<InspectorHeaderButton> inspectorHeaderButtons(const DownloadTaskRecord& task, std::size_t playerCount) {
    using B = InspectorHeaderButton;
    std::vector<B> out;
    // As the row menu: a finished download whose file it no longer names keeps them, Reveal
    // showing its folder and Quick Look saying the file is not there.
    const bool completed = task.status == DownloadStatus::completed;
    if (task.isLiveRecording && isActive(task.status)) out.push_back(B::stopAndSave);
    if (completed) out.push_back(B::quickLook);
    if (completed && MediaThumbnailService::isMediaTask(task)) {
        out.push_back(B::play);
        // With fewer than two players there is nothing to choose between, so plain play suffices.
        if (playerCount >= 2) out.push_back(B::playWith);
    }
    // A new address is offered only for direct HTTP downloads that have stopped short; media and
    // HLS tasks do not get the button.
    if ((task.status == DownloadStatus::failed || task.status == DownloadStatus::paused) &&
        task.sourceKind == DownloadSourceKind::directHTTP) {
        out.push_back(B::refreshURL);
    }
    out.push_back(B::copyURL);
    if (completed) out.push_back(B::reveal);
    return out;
}

namespace {

// Whether a server has told anything of a direct download's file: until then neither its ranges
// nor its lanes are known. Every answer leaves one of these behind.
bool serverHasAnswered(const DownloadTaskRecord& task) {
    return task.status == DownloadStatus::completed || task.supportsRangeRequests || task.totalBytes > 0 ||
           task.downloadedBytes > 0 || !task.segments.empty() || task.stagingPartPath || task.eTag ||
           task.lastModified || task.mimeType;
}

}  // namespace

// Builds the rows in display order. Engine, Resume Support, Size and Smart Folder are present for
// every task, with a dash or a default where nothing is known; the others are left out when they
// have no value. applyTransfer puts each label and value into its rebuild key, so a changed value
// here is enough to refresh the column.
std::vector<InspectorInfoRow> transferInfoRows(const DownloadTaskRecord& task, ZanthLanguage language) {
    std::vector<InspectorInfoRow> rows;
    // Used for HLS only. Direct downloads take laneCount() below, which can differ from the
    // planned number of segments.
    const std::string count = zanth::number::formatInteger(task.segmentCount);
    // A file the Skip rule kept was fetched by no lane: like a download no server answered yet, it
    // has neither lanes nor ranges to tell.
    const bool unknown =
        task.sourceKind == DownloadSourceKind::directHTTP && (task.keptExistingFile || !serverHasAnswered(task));
    std::string engine;
    switch (task.sourceKind) {
        case DownloadSourceKind::mediaAdapter: engine = "yt-dlp / ffmpeg"; break;
        case DownloadSourceKind::hlsStream: engine = "Native HLS (" + count + "\u00d7)"; break;
        case DownloadSourceKind::directHTTP:
            // The lanes the run really uses: one for a single stream.
            engine = unknown ? "\u2014" : "HTTP Range (" + zanth::number::formatInteger(task.laneCount()) + "\u00d7)";
            break;
    }
    rows.push_back({zanthText("Engine", "Motor", language), engine});
    // The dash is possible for direct downloads only, because `unknown` is false for the other
    // kinds; those answer from supportsRangeRequests straight away.
    rows.push_back({zanthText("Resume Support", "Devam Desteği", language),
                    unknown                      ? "\u2014"
                    : task.supportsRangeRequests ? zanthText("Yes (206 Range)", "Evet (206 Range)", language)
                                                 : zanthText("Single Stream", "Tek Akış", language)});
    // A total of zero or less means the size is not known, so it must not be printed as "0".
    rows.push_back({zanthText("Size", "Boyut", language),
                    task.totalBytes >= 1 ? zanth::ZanthByteFormatter::format(task.totalBytes) : "\u2014"});
    // For a kept file this row takes the place of the duration, even if the record has one.
    if (task.status == DownloadStatus::completed && task.keptExistingFile) {
        rows.push_back({zanthText("Result", "Sonuç", language),
                        zanthText("Existing file kept", "Mevcut dosya korundu", language)});
    } else if (const auto seconds = task.completionDurationSeconds()) {
        rows.push_back({zanthText("Completed In", "Tamamlanma Süresi", language),
                        DownloadDurationFormatter::format(*seconds, language)});
    }
    // Tests both that a speed exists and that it is above zero, so a zero average adds no row.
    if (const auto speed = task.averageSpeedBytesPerSec(); speed && *speed > 0) {
        rows.push_back(
            {zanthText("Average Speed", "Ortalama Hız", language), zanth::ZanthByteFormatter::formatRate(*speed)});
    }
    rows.push_back({zanthText("Smart Folder", "Akıllı Klasör", language),
                    task.resolvedSubfolder.value_or(zanthText("Default", "Varsayılan", language))});
    if (task.mediaOptions) {
        // The stored start and end times are validated again here. A pair that fails gets no row,
        // and its error is not shown in this list.
        const auto clip =
            MediaClipRangeParser::validate(task.mediaOptions->clipStartTime, task.mediaOptions->clipEndTime, language);
        if (clip.isValid()) rows.push_back({zanthText("Clip Range", "Klip Aralığı", language), clip.displayLabel});
        if (task.mediaOptions->sponsorBlockMode != SponsorBlockMode::off) {
            rows.push_back({"SponsorBlock", label(task.mediaOptions->sponsorBlockMode, language)});
        }
    }
    if (task.eTag) rows.push_back({"ETag", *task.eTag});
    if (task.proxyURLString && !task.proxyURLString->empty()) {
        // The address goes through the masking helper because a proxy URL can carry a user name
        // and password.
        rows.push_back({"Proxy", NetworkProxyConfig::maskedProxyURLString(*task.proxyURLString)});
    }
    if (!task.customHeaders.empty()) {
        // Shows just the number of headers; their values may hold cookies or tokens.
        rows.push_back({zanthText("Custom Headers", "Özel Başlıklar", language),
                        zanth::number::formatInteger(static_cast<std::int64_t>(task.customHeaders.size()))});
    }
    return rows;
}

// A lost part takes precedence over a file changed on the server, so at most one note appears, and
// nullopt means neither applies.
std::optional<std::string> lostPartNote(const DownloadTaskRecord& task, ZanthLanguage language) {
    if (!showsLostPart(task)) {
        if (!showsStartOver(task)) return std::nullopt;
        return zanthText("The file changed on the server: the download starts over.",
                         "Dosya sunucuda değişti: indirme baştan başlar.", language);
    }
    // Relies on showsLostPart being true only when lostPartPath is set; the dereference has no
    // check of its own. The note names the folder: "/a/b/x.part" gives "/a/b".
    const std::string folder = std::filesystem::path(*task.lostPartPath).parent_path().string();
    return zanthText("Saved part no longer in " + folder + ": the download starts over.",
                     "Kayıtlı parça artık " + folder + " içinde değil: indirme baştan başlar.", language);
}

// With a single queue there is nowhere to move a task. Only completed tasks are excluded here, so
// a failed one keeps the row, whereas showsSpeedCapRow leaves out every status that isTerminal
// accepts.
bool showsQueueRow(const DownloadTaskRecord& task, const FetchwellSettings& settings) {
    return settings.queues.size() >= 2 && task.status != DownloadStatus::completed;
}

bool showsSpeedCapRow(const DownloadTaskRecord& task) { return !isTerminal(task.status); }

// A cap below 1 byte per second, zero included, counts as no cap. The flag beside the text lets
// applyTransfer color a real cap as a warning.
SpeedCapLabel speedCapLabel(const DownloadTaskRecord& task, ZanthLanguage language) {
    if (!task.speedLimitBytesPerSec || *task.speedLimitBytesPerSec < 1)
        return {zanthText("Unlimited", "Sınırsız", language), false};
    return {zanth::ZanthByteFormatter::formatRate(static_cast<double>(*task.speedLimitBytesPerSec)), true};
}

// Joins the status label with the expected algorithm's name unless the label already contains it.
// The color depends on the status alone.
InspectorStateText checksumHeading(const ChecksumRecord& checksum, ZanthLanguage language, const QColor& accent) {
    std::string text = checksum.statusLabel(language);
    if (checksum.expectedAlgorithm) {
        const std::string name(displayName(*checksum.expectedAlgorithm));
        // "MD5 Verified" needs no "(MD5)" after it.
        if (text.find(name) == std::string::npos) text += " (" + name + ")";
    }
    QColor color;
    switch (checksum.status) {
        case VerificationStatus::notRun: color = ZanthGlassTokens::textMuted(); break;
        case VerificationStatus::verifying: color = accent; break;
        case VerificationStatus::verified: color = ZanthGlassTokens::success(); break;
        case VerificationStatus::mismatch: color = ZanthGlassTokens::danger(); break;
        case VerificationStatus::computedOnly: color = accent; break;
    }
    return {std::move(text), color};
}

// While the task itself is verifying, its checksum record may still hold an earlier result. The
// status is changed on a copy, so the heading shows the running check and the task's record stays
// as it is.
InspectorStateText checksumHeading(const DownloadTaskRecord& task, ZanthLanguage language, const QColor& accent) {
    if (task.status != DownloadStatus::verifying) return checksumHeading(task.checksum, language, accent);
    ChecksumRecord hashing = task.checksum;
    hashing.status = VerificationStatus::verifying;
    return checksumHeading(hashing, language, accent);
}

// Splits the digests for display. The second digest appears only for a mismatch against an
// algorithm other than SHA-256. Take an expected MD5: if actualDigestForExpected is set, both
// digests are returned; if it is missing and actualSHA256 holds 32 hex digits, those move to
// `other` and sha256 becomes empty. A 64 digit value stays where it is.
InspectorDigests checksumDigests(const ChecksumRecord& checksum) {
    InspectorDigests digests;
    digests.sha256 = checksum.actualSHA256;
    const bool otherAlgorithm = checksum.status == VerificationStatus::mismatch && checksum.expectedAlgorithm &&
                                *checksum.expectedAlgorithm != HashAlgorithm::sha256;
    if (!otherAlgorithm) return digests;
    std::optional<std::string> other = checksum.actualDigestForExpected;
    // A record written before the SHA-256 field was kept apart holds the other digest there: no
    // SHA-256 has its length.
    if (!other && checksum.actualSHA256 && checksum.actualSHA256->size() != 64) {
        other = checksum.actualSHA256;
        digests.sha256.reset();
    }
    // An empty digest is dropped, so otherAlgorithm and other are either both set or both empty.
    if (other && !other->empty()) {
        digests.otherAlgorithm = checksum.expectedAlgorithm;
        digests.other = other;
    }
    return digests;
}

// Returns nullopt until a report exists, which applyInstaller takes as the cue to offer the check
// button.
std::optional<InspectorStateText> installerVerdict(const DownloadTaskRecord& task, ZanthLanguage language) {
    if (!task.securityReport) return std::nullopt;
    const auto status = task.securityReport->status;
    // These two statuses are drawn green; any status added later falls to the warning color unless
    // it is listed here.
    const bool trusted =
        status == InstallerTrustStatus::signedAndNotarized || status == InstallerTrustStatus::signedDeveloperOrAdHoc;
    return InspectorStateText{label(status, language),
                              trusted ? ZanthGlassTokens::success() : ZanthGlassTokens::warning()};
}

namespace {

// A finished lane is green; every other one, paused or failed too, is drawn in the accent.
QColor laneColor(SegmentStatus status, const QColor& accent) {
    return status == SegmentStatus::completed ? ZanthGlassTokens::success() : accent;
}

}  // namespace

InspectorLaneRow inspectorLaneRow(const SegmentState& segment, const QColor& accent) {
    const std::int64_t length = segment.totalBytes();
    double fraction = segment.fractionCompleted();
    // Must come before the clamp: NaN compares false with both bounds, so std::clamp would pass it
    // on to the bar and the percent text.
    if (!std::isfinite(fraction)) fraction = 0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    // The index counts from zero, so segment 0 is shown as "#1".
    return {
        "#" + zanth::number::formatInteger(segment.index + 1),
        zanth::ZanthByteFormatter::format(segment.downloadedBytes) + " / " + zanth::ZanthByteFormatter::format(length),
        zanth::number::formatProgressPercent(fraction, 0), fraction, laneColor(segment.status, accent)};
}

// Once any lane has started, those that are pending with no bytes are hidden: 8 segments of which
// 3 were taken give 3 rows. If none has started, all 8 are listed, so the section is not blank.
std::vector<InspectorLaneRow> inspectorLaneRows(const DownloadTaskRecord& task, const QColor& accent) {
    const auto untaken = [](const SegmentState& s) {
        return s.status == SegmentStatus::pending && s.downloadedBytes == 0;
    };
    const bool anyTaken = !std::all_of(task.segments.begin(), task.segments.end(), untaken);
    std::vector<InspectorLaneRow> lanes;
    lanes.reserve(task.segments.size());
    for (const SegmentState& segment : task.segments) {
        // A lone segment is never skipped: if untaken, anyTaken is false, and if taken, the second
        // test fails. The access to lanes[0] below depends on this.
        if (anyTaken && untaken(segment)) continue;
        lanes.push_back(inspectorLaneRow(segment, accent));
    }
    // A direct download's lone range is the whole file, planned with no end where the server sent
    // no length: its lane shows the task's figures, what the next run keeps.
    if (task.segments.size() == 1 && task.sourceKind == DownloadSourceKind::directHTTP) {
        using zanth::ZanthByteFormatter::format;
        // Replaces the bytes, fraction and percent of the row built above; its label and color
        // still come from the segment.
        const std::int64_t kept = task.keptBytes();
        double fraction = task.keptFraction();
        if (!std::isfinite(fraction)) fraction = 0;
        // Without a known total only the kept amount is printed, since there is nothing to set it
        // against.
        lanes[0].bytes = task.totalBytes < 1 ? format(kept) : format(kept) + " / " + format(task.totalBytes);
        lanes[0].fraction = std::clamp(fraction, 0.0, 1.0);
        // Formats the clamped fraction, so the text cannot disagree with the bar.
        lanes[0].percent = zanth::number::formatProgressPercent(lanes[0].fraction, 0);
    }
    return lanes;
}

std::string diagnosticsHeading(std::size_t lineCount, ZanthLanguage language) {
    return zanthText("DIAGNOSTICS LOG (", "TEŞHİS GÜNLÜĞÜ (", language) +
           zanth::number::formatInteger(static_cast<std::int64_t>(lineCount)) + ")";
}

// Puts line breaks between the lines and none after the last; no lines give an empty string. The
// text is copied as logged, without the shortening and replacing done by diagnosticsDisplayLine.
std::string diagnosticsCopyText(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

QString diagnosticsDisplayLine(std::string_view line) {
    constexpr qsizetype kMax = 2000;
    // Bounds the decoding work for huge lines. A UTF-8 character takes at most 4 bytes, so 8000
    // bytes of valid text still decode to more than 2000 UTF-16 units. A character split by the
    // byte cut lies beyond that limit and is removed by the next step.
    QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(std::min<std::size_t>(line.size(), 4 * kMax)));
    if (text.size() > kMax) text = text.left(kMax) + QChar(0x2026);
    for (QChar& c : text) {
        // The tab is tested first because it is a control character too and would otherwise become
        // U+FFFD. Line breaks do become U+FFFD, which keeps the entry on one line, and so do
        // format characters such as direction overrides, which could change how the text reads.
        if (c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QChar(0xFFFD);
    }
    return text;
}

// Text made of spaces or line breaks alone does not enable the check.
bool verifyEnabled(std::string_view expected) { return !zanth::text::trimWhitespaceAndNewlines(expected).empty(); }

}  // namespace fetchwell
