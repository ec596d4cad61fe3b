/*
 * Turns one download record into the card drawn for it in a list, and turns mouse positions on
 * that card back into actions. Plain functions first settle colors, symbols, chips, labels and bar
 * cells from the record; makeCardContent gathers their results, already converted to display text,
 * into a CardContent. CardContent::layout then places the pieces for a given size and button width
 * and keeps the result until one of these changes. Painting, press targets and tooltips read that
 * same layout, so they agree on where a piece lies. The layout is written left to right, and
 * CardMirror flips it at the last moment for right-to-left windows.
 */
#include "app/views/downloads/DownloadRowCard.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/parts/BarWidgets.h"
#include "app/views/downloads/DownloadInspectorView.h"
#include "app/views/downloads/DownloadTaskListModel.h"
#include "app/views/downloads/VideoThumbnailView.h"
#include "core/media/MediaThumbnailService.h"
#include "core/model/DownloadDurationFormatter.h"
#include "core/model/NetworkProxyConfig.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/SingleLineText.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

using zanth::ZanthGlassTokens;
using zanth::zanthText;
using zanth::zanthWithOpacity;

// --- Decisions ----------------------------------------------------------------------------------

QColor cardStatusColor(DownloadStatus status, const QColor& accent) {
    switch (status) {
        case DownloadStatus::queued:
        case DownloadStatus::paused: return ZanthGlassTokens::warning();
        case DownloadStatus::probing:
        case DownloadStatus::downloading:
        case DownloadStatus::verifying: return accent;
        case DownloadStatus::completed: return ZanthGlassTokens::success();
        case DownloadStatus::failed:
        case DownloadStatus::cancelled: return ZanthGlassTokens::danger();
    }
    return accent;
}

// The chosen color serves as the queue chip's text color and, thinned by cardChips, as its fill,
// so it has to stay readable on a pale wash of itself.
QColor cardQueueColor(QueueColorToken token, const QColor& accent) {
    (void)accent;
    switch (token) {
        case QueueColorToken::cyan: return zanth::accentColor(zanth::ZanthProductPalette::deepCyan);
        case QueueColorToken::purple: return QColor::fromRgbF(0.78f, 0.36f, 1.0f);
        case QueueColorToken::emerald: return ZanthGlassTokens::success();
        case QueueColorToken::amber: return ZanthGlassTokens::warning();
        case QueueColorToken::rose: return ZanthGlassTokens::danger();
    }
    return accent;
}

// A media task gets the play symbol whatever its file is called; the name's extension decides for
// the other sources.
std::string_view cardIconName(const DownloadTaskRecord& task) {
    if (task.sourceKind == DownloadSourceKind::mediaAdapter) return "play.rectangle.fill";
    return fileKindSymbol(task.fileName);
}

// Picks the symbol from the extension alone, compared in lower case. "backup.tar.gz" gives "gz"
// and so the archive box; a name without a dot gives an empty extension, which matches no list and
// ends at the generic document.
std::string_view fileKindSymbol(std::string_view name) {
    const auto slash = name.find_last_of('/');
    // Only the part after the last slash is searched for a dot. In "v1.2/README" the dot belongs
    // to the folder, and without this cut "2/readme" would be taken for the extension.
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const auto dot = last.find_last_of('.');
    const std::string ext =
        dot == std::string_view::npos ? std::string() : zanth::text::lowercased(last.substr(dot + 1));
    auto in = [&ext](std::initializer_list<std::string_view> list) {
        return std::find(list.begin(), list.end(), ext) != list.end();
    };
    if (in({"dmg", "pkg", "iso"})) return "shippingbox.fill";
    if (in({"zip", "rar", "7z", "tar", "gz", "tgz"})) return "archivebox.fill";
    if (in({"mp4", "mkv", "mov", "webm"})) return "film.fill";
    if (in({"mp3", "m4a", "flac", "wav"})) return "waveform";
    if (in({"pdf", "epub", "docx"})) return "doc.text.fill";
    return "arrow.down.doc.fill";
}

// The symbol travels with the action in CardRecovery, so the painter needs no knowledge of action
// kinds. A kind outside the enumerators falls back to the plain retry arrow.
std::string_view recoveryIcon(const DownloadRecoveryActionKind& action) {
    using Kind = DownloadRecoveryActionKind::Kind;
    switch (action.kind) {
        case Kind::goToSourcePageAndRefresh: return "safari.fill";
        case Kind::pasteFreshURL: return "link.badge.plus";
        case Kind::retryWithBrowserCookies: return "person.badge.key.fill";
        case Kind::installMediaEngine: return "arrow.down.circle.fill";
        case Kind::updateMediaEngine: return "arrow.triangle.2.circlepath";
        case Kind::retryWithProxy: return "network.badge.shield.half.filled";
        case Kind::chooseDifferentFolder: return "folder.badge.plus";
        case Kind::simpleRetry: return "arrow.clockwise";
    }
    return "arrow.clockwise";
}

std::string maskedURLCredentials(std::string_view url) {
    // The user part is what stands before the first "@" back to the nearest "/": also in a text
    // that does not parse as a link, which is exactly when it is shown whole.
    const auto at = url.substr(0, std::min(url.find_first_of("?#"), url.size())).find('@');
    if (at == std::string_view::npos) return std::string(url);
    const auto slash = url.substr(0, at).rfind('/');
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    if (start == at) return std::string(url);
    return std::string(url.substr(0, start)) + "\u2022\u2022\u2022" + std::string(url.substr(at));
}

// The link itself stands in when the record yields no host name, and it is masked first because it
// then appears on the card in full.
std::string cardHostText(const DownloadTaskRecord& task) {
    std::string host = task.hostName();
    return host.empty() ? maskedURLCredentials(task.urlString) : host;
}

// The name, host, chip texts, error and lost-part lines pass through here before they are
// measured. A folder that is to be found inside such a line must pass through here too, or the
// search compares two different forms of the same text.
QString cardDisplayLine(std::string_view text) {
    return QString::fromStdString(zanth::text::singleLineDisplayText(text));
}

// Cuts the name but keeps its ending visible, so that "Report (2).pdf" and "Report (3).pdf" can
// still be told apart when narrow. The ending is measured first and the front part is elided into
// what remains. A name that fits is returned untouched.
QString cardElidedFileName(const QString& name, const QFontMetricsF& metrics, double width) {
    if (metrics.horizontalAdvance(name) <= width) return name;
    // The ending: an extension of up to five letters or digits, with the " (n)" before it.
    qsizetype endingStart = name.size();
    const qsizetype dot = name.lastIndexOf(QChar('.'));
    // The dot must not be the first character, so ".bashrc" has no ending to keep. The tail must
    // be one to five letters or digits; "notes.final draft" fails this and is treated as having no
    // extension.
    if (dot > 0 && name.size() - dot - 1 >= 1 && name.size() - dot - 1 <= 5) {
        bool plain = true;
        for (qsizetype i = dot + 1; i < name.size(); ++i) plain = plain && name[i].isLetterOrNumber();
        if (plain) endingStart = dot;
    }
    if (endingStart > 1 && name[endingStart - 1] == QChar(')')) {
        // Walks back over the digits before the ")". In "Report (2).pdf" the dot is at 10 and the
        // ")" at 9, so open starts at 8, passes the "2" and stops on the "(" at 7; the space at 6
        // becomes the start of the ending " (2).pdf".
        qsizetype open = endingStart - 2;
        while (open >= 0 && name[open].isDigit()) --open;
        // At least one digit is required, which is what open < endingStart - 2 checks: "()" leaves
        // open where it began. The space before the bracket is required too, so "f(2).txt" keeps
        // only ".txt".
        if (open >= 1 && open < endingStart - 2 && name[open] == QChar('(') && name[open - 1] == QChar(' ')) {
            endingStart = open - 1;
        }
    }
    const QString ending = name.mid(endingStart);
    const double endingWidth = metrics.horizontalAdvance(ending);
    // With no ending to protect, or one that would take more than half the width, the cut goes in
    // the middle of the whole name instead, which still leaves some of both ends.
    if (ending.isEmpty() || endingWidth > width / 2) return metrics.elidedText(name, Qt::ElideMiddle, width);
    return metrics.elidedText(name.left(endingStart), Qt::ElideRight, width - endingWidth) + ending;
}

// Wraps the name in a Unicode directional isolate of the given direction, closed by U+2069, so its
// letters do not reorder the text around it and that text does not reorder the name.
QString isolatedDisplayName(const QString& shown, Qt::LayoutDirection direction) {
    const QChar opening(direction == Qt::RightToLeft ? char16_t(0x2067) : char16_t(0x2066));
    return opening + shown + QChar(char16_t(0x2069));
}

// The order of the chips is also their rank: the layout drops chips from the end when room runs
// out, so the kind of transfer survives longest and the subfolder goes first.
std::vector<CardChip> cardChips(const DownloadTaskRecord& task, const FetchwellSettings& settings,
                                const QColor& accent) {
    std::vector<CardChip> chips;
    const QColor success = ZanthGlassTokens::success();
    const QColor warning = ZanthGlassTokens::warning();
    // At most one chip of this group appears, and the first match wins: a live recording shows
    // LIVE even when its source is an HLS stream. The lane count is shown only for a task of none
    // of these kinds that has at least two segments and two lanes.
    if (task.isLiveRecording) {
        chips.push_back({CardChip::Kind::live, "LIVE", "dot.radiowaves.left.and.right", Qt::white,
                         ZanthGlassTokens::danger(), QFont::Bold});
    } else if (task.sourceKind == DownloadSourceKind::hlsStream) {
        chips.push_back({CardChip::Kind::hls, "HLS", {}, success, zanthWithOpacity(success, 0.16), QFont::Bold});
    } else if (task.sourceKind == DownloadSourceKind::mediaAdapter) {
        chips.push_back(
            {CardChip::Kind::mediaTool, "yt-dlp", {}, warning, zanthWithOpacity(warning, 0.16), QFont::Bold});
    } else if (task.segments.size() >= 2 && task.laneCount() >= 2) {
        chips.push_back({CardChip::Kind::segments,
                         zanth::number::formatInteger(task.laneCount()) + "\u00D7",
                         {},
                         accent,
                         zanthWithOpacity(accent, 0.16),
                         QFont::Bold});
    }
    if (task.speedLimitBytesPerSec && *task.speedLimitBytesPerSec >= 1) {
        chips.push_back({CardChip::Kind::speedCap,
                         zanth::ZanthByteFormatter::formatRate(static_cast<double>(*task.speedLimitBytesPerSec)),
                         "speedometer", warning, zanthWithOpacity(warning, 0.14), QFont::DemiBold});
    }
    // The chip depends on the address passing validation, not on the field being filled, so a
    // proxy text that does not validate is not announced on the card.
    if (NetworkProxyConfig::validatedProxyURLString(task.proxyURLString)) {
        chips.push_back({CardChip::Kind::proxy, "Proxy", "network.badge.shield.half.filled", success,
                         zanthWithOpacity(success, 0.14), QFont::DemiBold});
    }
    // The main queue is the normal case and gets no chip. A queue id that the settings do not list
    // gets none either, because there is no name or color to show.
    if (task.queueID != DownloadQueueProfile::mainQueueID()) {
        const auto queue = std::find_if(settings.queues.begin(), settings.queues.end(),
                                        [&](const DownloadQueueProfile& q) { return q.id == task.queueID; });
        if (queue != settings.queues.end()) {
            const QColor color = cardQueueColor(queue->colorToken, accent);
            chips.push_back(
                {CardChip::Kind::queue, queue->name, {}, color, zanthWithOpacity(color, 0.15), QFont::DemiBold});
        }
    }
    if (task.playlistTitle) {
        std::string text;
        // The index is padded to two digits: entry 3 of "Talks" reads "#03 Talks". Without an
        // index the title stands alone.
        if (task.playlistIndex) text = "#" + zanth::number::formatZeroPadded(*task.playlistIndex, 2) + " ";
        chips.push_back({CardChip::Kind::playlist, text + *task.playlistTitle, "play.square.stack.fill", accent,
                         zanthWithOpacity(accent, 0.14), QFont::DemiBold});
    }
    if (task.resolvedSubfolder) {
        chips.push_back({CardChip::Kind::subfolder, *task.resolvedSubfolder, "folder.fill",
                         ZanthGlassTokens::textSecondary(), ZanthGlassTokens::surface2(), QFont::Medium});
    }
    return chips;
}

// True while a task is fetching from the beginning again, because its saved part went missing or
// the server has a new version. It holds during an active run, and in other unfinished states only
// while no byte has been fetched. The status line and the footer both rely on it.
bool showsStartOver(const DownloadTaskRecord& task) {
    const bool partGone = task.lostPartPath && !task.lostPartPath->empty();
    // Once the run that started over has stopped with bytes of its own, the next run keeps those.
    return (partGone || task.startedOverForNewVersion) && task.status != DownloadStatus::completed &&
           (isActive(task.status) || task.downloadedBytes < 1);
}

// Narrows showsStartOver to the missing-part case. cardFooter reads lostPartPath without a further
// test after this returns true, so the check for a filled path must stay here.
bool showsLostPart(const DownloadTaskRecord& task) {
    return showsStartOver(task) && task.lostPartPath && !task.lostPartPath->empty();
}

// Completion alone is not enough: a finished task may name no file, and then this is false.
bool ownsFinishedFile(const DownloadTaskRecord& task) {
    return task.status == DownloadStatus::completed && task.finalFilePath && !task.finalFilePath->empty();
}

// This and resumeStartsOver ask the same question from the two sides of a pause. This one covers a
// running task, where pausing would cost what has been fetched; the other covers a paused one that
// already holds bytes.
bool pauseStartsOver(const DownloadTaskRecord& task) {
    return task.status == DownloadStatus::downloading && task.startsOverEachRun();
}

bool resumeStartsOver(const DownloadTaskRecord& task) {
    return task.status == DownloadStatus::paused && task.downloadedBytes > 0 && task.startsOverEachRun();
}

CardStatusLine cardStatusLine(const DownloadTaskRecord& task, zanth::ZanthLanguage language, const QColor& accent) {
    CardStatusLine line;
    line.host = cardHostText(task);
    line.statusLabel = label(task.status, language, task.checksum.verificationAlgorithm());
    // At most one of the two suffixes is added. The running case is handled here, and the second
    // test leaves out tasks that pauseStartsOver covers.
    if (pauseStartsOver(task))
        line.statusLabel += zanthText(" \u00B7 no resume", " \u00B7 devam ettirilemez", language);
    // A run that started over because its bytes went says so until it ends or keeps bytes.
    if (resumeStartsOver(task) || (showsStartOver(task) && !pauseStartsOver(task)))
        line.statusLabel += zanthText(" \u00B7 starts over", " \u00B7 baştan başlar", language);
    // Replaces the label instead of adding to it: the task counts as completed, but the file on
    // disk was there before and nothing was downloaded.
    if (task.status == DownloadStatus::completed && task.keptExistingFile)
        line.statusLabel = zanthText("Skipped", "Atlandı", language);
    line.statusColor = cardStatusColor(task.status, accent);
    // Only a finished comparison earns a badge. A digest that was merely computed, with nothing to
    // compare it to, says nothing about the file and so shows none.
    switch (task.checksum.status) {
        case VerificationStatus::verified:
            // The badge carries the algorithm's name, with SHA-256 as the fallback when the record
            // does not name the expected one.
            line.checksum =
                CardBadge{std::string(displayName(task.checksum.expectedAlgorithm.value_or(HashAlgorithm::sha256))),
                          "checkmark.shield.fill", ZanthGlassTokens::success()};
            break;
        case VerificationStatus::mismatch:
            line.checksum = CardBadge{zanthText("Hash Mismatch", "Hash Hatası", language),
                                      "exclamationmark.shield.fill", ZanthGlassTokens::danger()};
            break;
        case VerificationStatus::notRun:
        case VerificationStatus::verifying:
        case VerificationStatus::computedOnly: break;
    }
    // No report, or a report with no verdict to give, leaves the installer badge empty, and the
    // layout then reserves no room for it.
    if (task.securityReport) {
        switch (task.securityReport->status) {
            case InstallerTrustStatus::signedAndNotarized:
            case InstallerTrustStatus::signedDeveloperOrAdHoc:
                line.installer = CardBadge{label(task.securityReport->status, language), "checkmark.seal.fill",
                                           ZanthGlassTokens::success()};
                break;
            case InstallerTrustStatus::unsignedOrRejected:
                line.installer = CardBadge{label(task.securityReport->status, language),
                                           "exclamationmark.triangle.fill", ZanthGlassTokens::warning()};
                break;
            case InstallerTrustStatus::notApplicable:
            case InstallerTrustStatus::unknown: break;
        }
    }
    return line;
}

// Both wordings are built, each with the duration formatted for its own language, since the words
// stand on different sides of the figure: before it in English, after it in Turkish.
std::string cardCompletionLabel(double seconds, zanth::ZanthLanguage language) {
    return zanthText("Done in " + DownloadDurationFormatter::format(seconds, zanth::ZanthLanguage::en),
                     DownloadDurationFormatter::format(seconds, zanth::ZanthLanguage::tr) + " s\u00FCrd\u00FC",
                     language);
}

// Builds the texts below the bar. Fields left unset take no room in the layout, so what a status
// has no use for is left out here rather than blanked later.
CardFooter cardFooter(const DownloadTaskRecord& task, zanth::ZanthLanguage language) {
    using zanth::ZanthByteFormatter::format;
    using zanth::ZanthByteFormatter::formatRate;
    CardFooter footer;
    if (task.status == DownloadStatus::completed && task.keptExistingFile) {
        // No byte was fetched: the kept file's size alone, and no share of a transfer.
        footer.bytes = format(task.totalBytes > 0 ? task.totalBytes : task.downloadedBytes);
        footer.completion = zanthText("Existing file kept", "Mevcut dosya korundu", language);
        return footer;
    }
    // A total below one byte means the size is not known, and the line then shows the kept bytes
    // alone instead of a share of zero.
    footer.bytes =
        task.totalBytes < 1 ? format(task.keptBytes()) : format(task.keptBytes()) + " / " + format(task.totalBytes);
    // 100 % means done: a task with every byte in that still converts, places or failed reads just below it.
    double shown = task.keptFraction();
    // nextafter gives the largest double below 1, so a fraction of exactly 1 no longer equals a
    // whole before it is formatted.
    if (task.status != DownloadStatus::completed) shown = std::min(shown, std::nextafter(1.0, 0.0));
    footer.percent = zanth::number::formatProgressPercent(shown, 1);
    if (showsLostPart(task)) {
        const std::string folder = std::filesystem::path(*task.lostPartPath).parent_path().string();
        footer.lostPart =
            zanthText("Saved part no longer in " + folder, "Kayıtlı parça artık " + folder + " içinde değil", language);
        // The folder is handed over beside the sentence that contains it, so that makeCardContent
        // can find its position there and the layout can shorten the folder before the words.
        footer.lostPartFolder = folder;
    } else if (showsStartOver(task)) {
        footer.lostPart = zanthText("File changed on the server", "Dosya sunucuda değişti", language);
    }
    // NaN, infinity, zero and negative values are all treated as no figure.
    auto positive = [](double v) { return std::isfinite(v) && v > 0; };
    // Figures no transfer reaches (a broken record) are left out rather than shown as a number
    // hundreds of digits long or as a clock that wrapped to zero.
    constexpr double kMostBytesPerSecond = 1e13;
    constexpr double kMostSeconds = 1e9;
    // Current speed and remaining time belong to a running transfer. A completed one shows how
    // long it took, with the average speed only when that duration is known. Other statuses show
    // neither.
    if (task.status == DownloadStatus::downloading) {
        if (positive(task.currentSpeedBytesPerSec) && task.currentSpeedBytesPerSec < kMostBytesPerSecond)
            footer.speed = formatRate(task.currentSpeedBytesPerSec);
        if (task.etaSeconds && positive(*task.etaSeconds) && *task.etaSeconds < kMostSeconds)
            footer.eta = "ETA " + zanth::ZanthByteFormatter::formatDuration(*task.etaSeconds);
    } else if (task.status == DownloadStatus::completed) {
        if (const auto duration = task.completionDurationSeconds()) {
            footer.completion = cardCompletionLabel(*duration, language);
            if (const auto average = task.averageSpeedBytesPerSec(); average && positive(*average))
                footer.averageSpeed = "\u2022 " + formatRate(*average);
        }
    }
    return footer;
}

namespace {

// Keeps a broken record from drawing outside its track: NaN and infinities become 0, and the rest
// is held between 0 and 1. The test must come first, since clamp does not repair NaN.
double finiteFraction(double value) {
    if (!std::isfinite(value)) return 0;
    return std::clamp(value, 0.0, 1.0);
}

// Of several segments drawn as one cell, the state the user most needs to see.
int segmentUrgency(SegmentStatus status) {
    switch (status) {
        case SegmentStatus::failed: return 4;
        case SegmentStatus::paused: return 3;
        case SegmentStatus::active: return 2;
        case SegmentStatus::pending: return 1;
        case SegmentStatus::completed: return 0;
    }
    return 0;
}

// Segments have their own palette, apart from cardStatusColor: a pending segment is muted, not a
// warning, because waiting for a lane is normal within a running download.
QColor segmentColor(SegmentStatus status, const QColor& accent) {
    switch (status) {
        case SegmentStatus::pending: return ZanthGlassTokens::textMuted();
        case SegmentStatus::active: return accent;
        case SegmentStatus::paused: return ZanthGlassTokens::warning();
        case SegmentStatus::completed: return ZanthGlassTokens::success();
        case SegmentStatus::failed: return ZanthGlassTokens::danger();
    }
    return accent;
}

}  // namespace

// A segment can still be recorded as active after its task has stopped. Such a segment is shown as
// failed if the task failed and as paused otherwise, so a stopped card never shows a segment in
// the working color.
SegmentStatus shownSegmentStatus(SegmentStatus segment, DownloadStatus task) {
    if (segment != SegmentStatus::active || isActive(task)) return segment;
    return task == DownloadStatus::failed ? SegmentStatus::failed : SegmentStatus::paused;
}

// Gives the painter one plain bar for fewer than two segments, and otherwise a row of cells no
// longer than maxSegmentCells. The plain form holds exactly one cell, which paintCard relies on
// when it takes the front one.
CardBar cardBar(const DownloadTaskRecord& task, const QColor& accent) {
    CardBar bar;
    const std::size_t n = task.segments.size();
    if (n < 2) {
        bar.segmented = false;
        bar.cells.push_back({finiteFraction(task.keptFraction()), cardStatusColor(task.status, accent)});
        return bar;
    }
    bar.segmented = true;
    const std::size_t cells = std::min(n, maxSegmentCells);
    bar.cells.reserve(cells);
    for (std::size_t c = 0; c < cells; ++c) {
        // Integer division spreads the segments evenly without gaps or overlap, as one cell's end
        // is the next one's start. Ten segments in four cells give the bounds 0, 2, 5, 7, 10. As
        // there are never more cells than segments, no cell is empty and the division by to - from
        // below cannot meet zero.
        const std::size_t from = c * n / cells;
        const std::size_t to = (c + 1) * n / cells;
        double sum = 0;
        // Starts from the group's first segment and moves on only to a more urgent state, so
        // completed, active, paused shows as paused. A cell gets the completed color only when
        // each segment in it is completed.
        SegmentStatus shown = shownSegmentStatus(task.segments[from].status, task.status);
        for (std::size_t i = from; i < to; ++i) {
            sum += finiteFraction(task.segments[i].fractionCompleted());
            const SegmentStatus status = shownSegmentStatus(task.segments[i].status, task.status);
            if (segmentUrgency(status) > segmentUrgency(shown)) shown = status;
        }
        // The fill is the plain mean of the segments' fractions, not weighted by their sizes: 1,
        // 0.5 and 0 give 0.5.
        bar.cells.push_back({sum / static_cast<double>(to - from), segmentColor(shown, accent)});
    }
    return bar;
}

// Offers a remedy only for a failed task that has a message. While the media engine is being
// installed, the button for that very action stays on the card but is disabled; other actions are
// not affected.
std::optional<CardRecovery> cardRecovery(const DownloadTaskRecord& task, const DownloadErrorAdvice& advice,
                                         bool isInstallingMediaEngine) {
    if (task.status != DownloadStatus::failed || !task.errorMessage) return std::nullopt;
    const bool installing =
        advice.primaryAction.kind == DownloadRecoveryActionKind::Kind::installMediaEngine && isInstallingMediaEngine;
    return CardRecovery{advice.primaryAction, advice.primaryActionLabel, recoveryIcon(advice.primaryAction),
                        !installing};
}

// Joins the task's id, final path and thumbnail link, so the key changes when the file gets its
// place or another picture is named, and an image stored under the old key is not taken for the
// new one.
QString thumbnailCacheKey(const DownloadTaskRecord& task) {
    std::string key = task.id.uuidString();
    key += '|';
    key += task.finalFilePath.value_or("");
    key += '|';
    key += task.inferredThumbnailURLString().value_or("");
    return QString::fromStdString(key);
}

// --- Layout -------------------------------------------------------------------------------------

namespace {

// Distances in card coordinates. downloadRowCardHeight adds up the vertical ones and layout places
// the rows by the same constants, so a row's height is changed here and not in either of them.
constexpr double kPadding = 12;
constexpr double kRowSpacing = 9;
constexpr double kHeaderHeight = 34;
constexpr double kBarHeight = 7;
constexpr double kFooterHeight = 18;
// Inner measures of a chip. They enter its width in makeCardContent and are taken off again in
// paintCard, and the text fits only while both use the same sum.
constexpr double kChipPadX = 6;
constexpr double kChipSymbol = 9;

// Each font is paired with its metrics, since widths are measured in one place and drawn in
// another. Members are initialized in the order of declaration, so the metrics must stay below the
// fonts they are built from.
struct CardFonts {
    QFont title = zanth::zanthFont(13.5, QFont::DemiBold);
    QFont caption = zanth::zanthFont(10);
    QFont captionSemibold = zanth::zanthFont(10, QFont::DemiBold);
    QFont captionBold = zanth::zanthFont(10, QFont::Bold);
    QFont caption2Bold = zanth::zanthFont(9, QFont::Bold);
    QFont caption2Semibold = zanth::zanthFont(9, QFont::DemiBold);
    QFont caption2Medium = zanth::zanthFont(9, QFont::Medium);
    QFont separator = zanth::zanthFont(13);
    QFontMetricsF titleMetrics{title};
    QFontMetricsF captionMetrics{caption};
    QFontMetricsF captionSemiboldMetrics{captionSemibold};
    QFontMetricsF captionBoldMetrics{captionBold};
    QFontMetricsF caption2BoldMetrics{caption2Bold};
    QFontMetricsF caption2SemiboldMetrics{caption2Semibold};
    QFontMetricsF caption2MediumMetrics{caption2Medium};
    QFontMetricsF separatorMetrics{separator};
};

// Built at the first call, which must come after the application object exists, because Qt's fonts
// depend on it. The object is never deleted, so no font is destroyed during static teardown.
const CardFonts& fonts() {
    static const CardFonts* f = new CardFonts();  // main thread; kept for the process
    return *f;
}

// Must sort weights exactly as chipMetrics does, or a chip would be measured in one font and drawn
// in another. Any weight besides bold and medium counts as semibold in both.
const QFont& chipFont(QFont::Weight weight) {
    if (weight == QFont::Bold) return fonts().caption2Bold;
    if (weight == QFont::Medium) return fonts().caption2Medium;
    return fonts().caption2Semibold;
}

const QFontMetricsF& chipMetrics(QFont::Weight weight) {
    if (weight == QFont::Bold) return fonts().caption2BoldMetrics;
    if (weight == QFont::Medium) return fonts().caption2MediumMetrics;
    return fonts().caption2SemiboldMetrics;
}

// Chips longer than this are elided: a 2,000-character playlist title must not push the name away.
constexpr double kChipMaxText = 160;

// The symbol, a gap of 3 and the text. An empty text gives 0, which the layout reads as no badge
// and so adds no gap for it.
double badgeWidth(const QString& text, const QFontMetricsF& metrics) {
    return text.isEmpty() ? 0 : kChipSymbol + 3 + metrics.horizontalAdvance(text);
}

// A line cut to `room`: the folder it names (from `start` to `end`) gives way first, cut in its
// middle, keeping `folderShare` of the room so both of its ends stay readable; then the tail goes.
QString fittedAroundFolder(const QString& text, qsizetype start, qsizetype end, const QFontMetricsF& metrics,
                           double room, double folderShare) {
    const double width = metrics.horizontalAdvance(text);
    if (width <= room) return text;
    const QString path = text.mid(start, end - start);
    const double pathWidth = metrics.horizontalAdvance(path);
    // The folder loses just what is missing, but keeps its share. With a line of 300, room for 200
    // and a folder of 180, it shrinks by 100 to 80 and the line fits. A folder of 150 would go
    // down to 50, but a share of a third holds it at about 67, so the final elision takes the rest
    // from the tail.
    const double pathRoom = std::max({0.0, pathWidth - (width - room), std::min(pathWidth, room * folderShare)});
    QString cut = metrics.elidedText(path, Qt::ElideMiddle, pathRoom);
    // Some mark of the folder stays where it was named.
    if (cut.isEmpty()) cut = QString(QChar(0x2026));
    return metrics.elidedText(text.left(start) + cut + text.mid(end), Qt::ElideRight, room);
}

// The error line cut to `room`: the folder or link it names gives way first (from the first word
// with a slash to the last: a folder's name may hold spaces), so a message that names a folder
// before saying what went wrong still says it; then the tail goes.
QString fittedErrorLine(const QString& text, const QFontMetricsF& metrics, double room) {
    const qsizetype firstSlash = text.indexOf(QChar('/'));
    if (firstSlash < 0) return metrics.elidedText(text, Qt::ElideRight, room);
    // In "Cannot write /a b/c now" the start is 13, just after the space before the first slash,
    // and the end is 19, the space after the last one, so "/a b/c" is cut as one piece. With no
    // space before the slash, lastIndexOf gives -1 and the start becomes 0.
    const qsizetype start = text.lastIndexOf(QChar(' '), firstSlash) + 1;
    qsizetype end = text.indexOf(QChar(' '), text.lastIndexOf(QChar('/')));
    if (end < 0) end = text.size();
    return fittedAroundFolder(text, start, end, metrics, room, 1.0 / 3);
}

// Where `text` names one of the task's folders, the longest one it names: the whole name of a
// folder with spaces in its last part, which no reading of the text alone can tell from the
// words after it. {-1, 0} when it names none.
std::pair<qsizetype, qsizetype> taskFolderNamedIn(const QString& text, const DownloadTaskRecord& task) {
    std::vector<std::string> folders{task.baseDestinationDirectory};
    if (task.resolvedSubfolder && !task.resolvedSubfolder->empty()) {
        folders.push_back((std::filesystem::path(task.baseDestinationDirectory) / *task.resolvedSubfolder).string());
    }
    for (const std::optional<std::string>& file : {task.finalFilePath, task.stagingPartPath, task.lostPartPath}) {
        if (file && !file->empty()) folders.push_back(std::filesystem::path(*file).parent_path().string());
    }
    std::pair<qsizetype, qsizetype> found{-1, 0};
    for (std::string folder : folders) {
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        const QString shown = cardDisplayLine(folder);
        // A text without a slash is too weak a match, and this also skips an empty directory. One
        // no longer than the folder already found cannot improve on it, so the order of the list
        // does not matter except between equal lengths.
        if (!shown.contains(QChar('/')) || shown.size() <= found.second) continue;
        // Named as a whole: not the start of a longer folder's name, nor a piece of a link.
        for (qsizetype at = text.indexOf(shown); at >= 0; at = text.indexOf(shown, at + 1)) {
            const qsizetype end = at + shown.size();
            const bool starts = at == 0 || text[at - 1].isSpace() || text[at - 1] == QChar('\'');
            // With the folder "/data/in", the text "/data/inbox is full" is refused because a
            // letter follows the match. A full stop or a closing quote after it is accepted, as a
            // sentence may end there.
            const bool ends = end == text.size() || !(text[end].isLetterOrNumber() || text[end] == QChar('/') ||
                                                      text[end] == QChar('-') || text[end] == QChar('_'));
            if (starts && ends) {
                found = {at, shown.size()};
                break;
            }
        }
    }
    return found;
}

}  // namespace

// With the constants above this is 12 * 2 + 34 + 9 + 7 + 9 + 18 = 101, the same for any record, so
// the list can size its rows without looking at their content.
int downloadRowCardHeight() {
    return static_cast<int>(kPadding * 2 + kHeaderHeight + kRowSpacing + kBarHeight + kRowSpacing + kFooterHeight);
}

// Returns a reference to the layout stored in this content, and a call with another size or button
// width overwrites it, so do not hold on to an earlier result. Text, fonts and chips are not part
// of the test below; they are expected to stay as makeCardContent left them.
const CardLayout& CardContent::layout(const QSize& size, double actionButtonsWidth) const {
    if (size == layoutSize_ && actionButtonsWidth == layoutButtons_) return layout_;
    layoutSize_ = size;
    layoutButtons_ = actionButtonsWidth;
    CardLayout& l = layout_;
    const CardFonts& f = fonts();
    const double inner = std::max(0.0, size.width() - 2 * kPadding);
    const double left = kPadding;
    const double right = kPadding + inner;

    // Header row.
    const double headerTop = kPadding;
    const QSizeF leadingSize = isMedia ? QSizeF(60, 34) : QSizeF(28, 28);
    l.leading = QRectF(QPointF(left, headerTop + (kHeaderHeight - leadingSize.height()) / 2), leadingSize);
    l.actionButtons = QRectF(right - actionButtonsWidth, headerTop, actionButtonsWidth, kHeaderHeight);
    const double textLeft = l.leading.right() + 10;
    // The gap before the buttons exists only if there are buttons. The lower bound keeps the text
    // width from going negative on a very narrow card.
    const double textRight = std::max(textLeft, l.actionButtons.left() - (actionButtonsWidth > 0 ? 10 : 0));
    const double textWidth = textRight - textLeft;
    const double titleHeight = f.titleMetrics.height();
    const double statusHeight = f.captionMetrics.height();
    // The title and the status line, 2 apart, are centered as one block within the header's
    // height.
    const double blockTop = headerTop + (kHeaderHeight - titleHeight - 2 - statusHeight) / 2;

    // Title row: the name keeps room enough to tell names apart (playlist videos differ past
    // their shared start). The chips with free text (queue, playlist, subfolder) give way to it
    // first, down to their first letters; then the chips that still leave it too little are left
    // out from the end.
    const double fullName = f.titleMetrics.horizontalAdvance(name);
    const double minName = std::min(fullName, f.titleMetrics.averageCharWidth() * 6);
    // The room the name may claim: 55 % of the text width, or six average characters if that is
    // more, but never more than its full length. With 400 of text width and a name of 500, it
    // claims 220; a name of 90 claims just 90 and leaves the rest to the chips.
    const double keptName = std::min(fullName, std::max(minName, textWidth * 0.55));
    l.chipTexts.clear();
    std::vector<double> chipWidths;
    double chipsWidth = 0;
    for (const Chip& chip : chips) {
        l.chipTexts.push_back(chip.text);
        chipWidths.push_back(chip.width);
        chipsWidth += 6 + chip.width;
    }
    // Goes from the last chip to the first and stops as soon as the name has its room, so the
    // earlier free-text chips are shortened only if the later ones did not give enough. Chips with
    // fixed words are passed over, as a cut "Proxy" or rate would mislead.
    for (std::size_t i = chips.size(); i-- > 0 && textWidth - chipsWidth < keptName;) {
        const CardChip::Kind kind = chips[i].chip.kind;
        if (kind != CardChip::Kind::queue && kind != CardChip::Kind::playlist && kind != CardChip::Kind::subfolder) {
            continue;
        }
        const QFontMetricsF& metrics = chipMetrics(chips[i].chip.weight);
        const double frame = chips[i].width - metrics.horizontalAdvance(chips[i].text);
        const double floorText = std::min(metrics.horizontalAdvance(chips[i].text), metrics.averageCharWidth() * 8);
        // Takes the shortage from this chip's text, down to about eight characters. If the name
        // claims 220 and the chips leave 160, the chip gives up 60 of its text, or less if it
        // meets its floor first.
        const double text = std::max(floorText, chipWidths[i] - frame - (keptName - (textWidth - chipsWidth)));
        l.chipTexts[i] = metrics.elidedText(chips[i].text, Qt::ElideRight, text);
        // Measured again, since an elided text usually comes out narrower than the room it was
        // given; the difference goes back to the name.
        const double width = frame + metrics.horizontalAdvance(l.chipTexts[i]);
        chipsWidth -= chipWidths[i] - width;
        chipWidths[i] = width;
    }
    double nameWidth = std::max(0.0, textWidth - chipsWidth);
    std::size_t shownChips = chips.size();
    // The last resort after shortening: whole chips go, each with its gap of 6, until the name has
    // its claim or no chip is left.
    while (shownChips > 0 && nameWidth < keptName) {
        --shownChips;
        chipsWidth -= 6 + chipWidths[shownChips];
        nameWidth = std::max(0.0, textWidth - chipsWidth);
    }
    l.shownName = cardElidedFileName(name, f.titleMetrics, nameWidth);
    // The title's box is as wide as the text that is shown, not the room kept for it, so the chips
    // follow right behind a short name.
    const double nameShown = std::min(nameWidth, f.titleMetrics.horizontalAdvance(l.shownName));
    l.title = QRectF(textLeft, blockTop, nameShown, titleHeight);
    l.chips.clear();
    double x = l.title.right();
    // Rectangles exist only for the chips that stay, while chipTexts holds an entry for each one.
    // Chips are dropped from the end, so the same index still means the same chip in both lists.
    for (std::size_t i = 0; i < shownChips; ++i) {
        x += 6;
        const double h = chipMetrics(chips[i].chip.weight).height() + 3;
        l.chips.emplace_back(x, blockTop + (titleHeight - h) / 2, chipWidths[i], h);
        x += chipWidths[i];
    }

    // Status line: badges and label keep their width, the host is elided.
    const double statusTop = blockTop + titleHeight + 2;
    const double sepWidth = f.separatorMetrics.horizontalAdvance(QStringLiteral("\u2022"));
    const double labelWidth = f.captionSemiboldMetrics.horizontalAdvance(statusLabel);
    const double checksumWidth = badgeWidth(checksumText, f.caption2BoldMetrics);
    const double installerWidth = badgeWidth(installerText, f.caption2SemiboldMetrics);
    // What the status line cannot give up: the separator with 8 on both sides, the label, and each
    // badge with its gap. The host gets the remainder, down to nothing.
    double fixed = 8 + sepWidth + 8 + labelWidth;
    if (checksumWidth > 0) fixed += 8 + checksumWidth;
    if (installerWidth > 0) fixed += 8 + installerWidth;
    const double hostWidth = std::max(0.0, textWidth - fixed);
    l.shownHost = f.captionMetrics.elidedText(host, Qt::ElideRight, hostWidth);
    x = textLeft;
    const double hostShown = std::min(hostWidth, f.captionMetrics.horizontalAdvance(l.shownHost));
    l.host = QRectF(x, statusTop, hostShown, statusHeight);
    x += hostShown + 8;
    l.separator = QRectF(x, statusTop, sepWidth, statusHeight);
    x += sepWidth + 8;
    l.statusLabel = QRectF(x, statusTop, labelWidth, statusHeight);
    x += labelWidth;
    // The layout object is reused for each new size, so pieces that are placed only under a
    // condition must be cleared first, or they would keep their old place.
    l.checksum = l.installer = QRectF();
    if (checksumWidth > 0) {
        x += 8;
        l.checksum = QRectF(x, statusTop, checksumWidth, statusHeight);
        x += checksumWidth;
    }
    if (installerWidth > 0) {
        x += 8;
        l.installer = QRectF(x, statusTop, installerWidth, statusHeight);
    }

    // Segment bar.
    const double barTop = headerTop + kHeaderHeight + kRowSpacing;
    l.bar = QRectF(left, barTop, inner, kBarHeight);

    // Footer: the figures from the leading edge, the error group from the trailing one.
    const double footerTop = barTop + kBarHeight + kRowSpacing;
    const double lineHeight = f.captionMetrics.height();
    const double lineTop = footerTop + (kFooterHeight - lineHeight) / 2;
    l.error = l.recovery = l.lostPart = QRectF();
    l.shownError.clear();
    l.shownLostPart.clear();
    double linesRight = right;
    if (!errorMessage.isEmpty() && recovery) {
        // The capsule's padding, symbol, gap and label. paintCard takes the same 8, symbol width
        // and 4 off again when it draws the inside. The text lines must then end 8 before the
        // capsule.
        const double w = 8 + kChipSymbol + 4 + f.caption2BoldMetrics.horizontalAdvance(recoveryLabel) + 8;
        l.recovery = QRectF(right - w, footerTop, w, kFooterHeight);
        linesRight = l.recovery.left() - 8;
    }
    x = left;
    // Places one figure and moves x past it. An empty text clears its rectangle and leaves x
    // alone, so the next figure closes the gap. The extra is room for a symbol before the text.
    auto place = [&](QRectF& rect, const QString& text, const QFontMetricsF& metrics, double extra = 0) {
        if (text.isEmpty()) {
            rect = QRectF();
            return;
        }
        const double w = extra + metrics.horizontalAdvance(text);
        rect = QRectF(x, lineTop, w, lineHeight);
        x += w + 10;
    };
    place(l.bytes, bytes, f.captionMetrics);
    place(l.percent, percent, f.captionBoldMetrics);
    place(l.speed, speed, f.captionSemiboldMetrics);
    place(l.eta, eta, f.captionMetrics);
    place(l.completion, completion, f.captionSemiboldMetrics, kChipSymbol + 3);
    place(l.averageSpeed, averageSpeed, f.captionMetrics);
    const double free = std::max(0.0, linesRight - x);
    const double gap = 10;
    // Uses the task's own folder where makeCardContent found one in the message, and otherwise
    // falls back on reading the slashes.
    const auto fittedError = [&](double room) {
        if (errorFolderAt < 0) return fittedErrorLine(errorMessage, f.captionMetrics, room);
        return fittedAroundFolder(errorMessage, errorFolderAt, errorFolderAt + errorFolderLength, f.captionMetrics,
                                  room, 1.0 / 3);
    };
    const auto fittedLostPart = [&](double room, double folderShare) {
        if (lostPartFolderAt < 0) return fittedErrorLine(lostPart, f.captionMetrics, room);
        return fittedAroundFolder(lostPart, lostPartFolderAt, lostPartFolderAt + lostPartFolderLength, f.captionMetrics,
                                  room, folderShare);
    };
    // A failed card whose part is gone too has fetched nothing of its own, so its bar and figures
    // tell nothing: where beside the figures the two lines would each keep only a few words, the
    // error takes the bar's row and the lost part the figures' place, each across its row.
    if (!lostPart.isEmpty() && !errorMessage.isEmpty() && (free - gap) / 2 < f.captionMetrics.averageCharWidth() * 24) {
        l.bar = l.bytes = l.percent = l.speed = l.eta = l.completion = l.averageSpeed = QRectF();
        // Centers the error line in the whole space between header and footer, the bar's height
        // with the spacing above and below it, since the bar is not drawn in this case.
        const double top = headerTop + kHeaderHeight + (footerTop - headerTop - kHeaderHeight - lineHeight) / 2;
        l.shownError = fittedError(inner);
        l.error = QRectF(left, top, std::min(inner, f.captionMetrics.horizontalAdvance(l.shownError)), lineHeight);
        const double room = std::max(0.0, linesRight - left);
        // The error above names the folder: this line keeps its words whole before its folder.
        l.shownLostPart = fittedLostPart(room, 0);
        l.lostPart =
            QRectF(left, lineTop, std::min(room, f.captionMetrics.horizontalAdvance(l.shownLostPart)), lineHeight);
        return l;
    }
    // Where a lost part was, after the figures: beside an error each line has half the room at
    // least, and the one that needs less leaves the rest to the other.
    double lostRoom = 0;
    if (!lostPart.isEmpty()) {
        lostRoom = free;
        if (!errorMessage.isEmpty()) {
            const double lostNeeds = f.captionMetrics.horizontalAdvance(lostPart);
            const double errorNeeds = f.captionMetrics.horizontalAdvance(errorMessage);
            const double half = std::max(0.0, (free - gap) / 2);
            // With 410 free, each half is 200. If the lost part needs 300 and the error 120, the
            // lost part gets 410 - 10 - 120 = 280 and the error the 120 left after the gap. If the
            // lost part needs only 150 it takes that, and the error has 250.
            lostRoom = lostNeeds <= half ? lostNeeds : std::max(half, free - gap - errorNeeds);
        }
        l.shownLostPart = fittedLostPart(lostRoom, 1.0 / 3);
        const double w = std::min(lostRoom, f.captionMetrics.horizontalAdvance(l.shownLostPart));
        l.lostPart = QRectF(x, lineTop, w, lineHeight);
        x += w + gap;
    }
    if (!errorMessage.isEmpty()) {
        const double room = std::max(0.0, linesRight - x);
        l.shownError = fittedError(room);
        const double w = std::min(room, f.captionMetrics.horizontalAdvance(l.shownError));
        // The error is set against the trailing edge, or against the recovery button, whereas the
        // lost part follows the figures.
        l.error = QRectF(linesRight - w, lineTop, w, lineHeight);
    }
    return l;
}

// Does the work that depends on the record but not on the card's size, so that resizing repeats
// only the layout. The record must not be null; the content keeps a share of it, which paintCard
// and activate read later.
CardContent makeCardContent(const SharedTaskRecord& record, const CardInputs& inputs) {
    const DownloadTaskRecord& task = *record;
    static const FetchwellSettings noSettings{};
    CardContent c;
    c.id = task.id;
    c.record = record;
    c.statusColor = cardStatusColor(task.status, inputs.accent);
    c.iconName = cardIconName(task);
    c.isMedia = MediaThumbnailService::isMediaTask(task);
    c.actions = cardActionButtons(task, inputs.language);
    // Opening a finished download whose file it no longer names shows its folder.
    c.thumbnailIsButton = c.isMedia && task.status == DownloadStatus::completed;
    if (c.isMedia) c.thumbnailKey = thumbnailCacheKey(task);
    c.name = cardDisplayLine(task.fileName);
    for (CardChip& chip : cardChips(task, inputs.settings ? *inputs.settings : noSettings, inputs.accent)) {
        const QFontMetricsF& metrics = chipMetrics(chip.weight);
        // The first of two cuts, at a fixed limit that is independent of the card. The layout may
        // shorten the text again and takes this result and its width as its starting point.
        QString text = metrics.elidedText(cardDisplayLine(chip.text), Qt::ElideRight, kChipMaxText);
        double width = 2 * kChipPadX + metrics.horizontalAdvance(text);
        if (!chip.symbol.empty()) width += kChipSymbol + 3;
        // The chip is moved away here, so its symbol, weight and text have to be read before this
        // line.
        c.chips.push_back({std::move(chip), std::move(text), width});
    }
    CardStatusLine line = cardStatusLine(task, inputs.language, inputs.accent);
    c.host = cardDisplayLine(line.host);
    c.statusLabel = QString::fromStdString(line.statusLabel);
    c.checksum = line.checksum;
    c.installer = line.installer;
    if (c.checksum) c.checksumText = QString::fromStdString(c.checksum->text);
    if (c.installer) c.installerText = QString::fromStdString(c.installer->text);
    const CardFooter footer = cardFooter(task, inputs.language);
    c.bytes = QString::fromStdString(footer.bytes);
    c.percent = QString::fromStdString(footer.percent);
    if (footer.speed) c.speed = QString::fromStdString(*footer.speed);
    if (footer.eta) c.eta = QString::fromStdString(*footer.eta);
    if (footer.completion) c.completion = QString::fromStdString(*footer.completion);
    if (footer.averageSpeed) c.averageSpeed = QString::fromStdString(*footer.averageSpeed);
    if (footer.lostPart) {
        c.lostPart = cardDisplayLine(*footer.lostPart);
        const QString folder = cardDisplayLine(footer.lostPartFolder);
        // The folder gets the same display treatment as the sentence, so it can be found there. A
        // position of -1, for an empty or unfound folder, makes the layout fall back on the
        // slashes.
        c.lostPartFolderAt = folder.isEmpty() ? -1 : c.lostPart.indexOf(folder);
        c.lostPartFolderLength = folder.size();
    }
    c.bar = cardBar(task, inputs.accent);
    if (task.status == DownloadStatus::failed && task.errorMessage) {
        // Prefers the message in the card's language and uses the stored one if there is none. The
        // folder search next runs on this displayed text, because its positions index into it.
        c.errorMessage = cardDisplayLine(task.errorMessageIn(inputs.language).value_or(*task.errorMessage));
        std::tie(c.errorFolderAt, c.errorFolderLength) = taskFolderNamedIn(c.errorMessage, task);
        // Without advice the message is shown alone, with no recovery button.
        if (inputs.advice) {
            c.recovery = cardRecovery(task, *inputs.advice, inputs.isInstallingMediaEngine);
            if (c.recovery) c.recoveryLabel = cardDisplayLine(c.recovery->label);
        }
    }
    return c;
}

// --- Painting -----------------------------------------------------------------------------------

DownloadRowCard::DownloadRowCard(FetchwellViewModel& viewModel, QColor accent, QObject* parent)
    : QStyledItemDelegate(parent), viewModel_(viewModel), accent_(std::move(accent)) {}

// Three buttons of 24 take 72 plus two gaps of 6, so 84. The emptiness test keeps size() - 1 from
// wrapping around at zero. The result is also part of the layout's cache test, so painting and hit
// testing must both obtain it here.
double DownloadRowCard::actionButtonsWidth(const CardContent& content) const {
    double width = 0;
    for (const auto& button : content.actions) width += cardActionButtonWidth(button);
    if (!content.actions.empty()) width += 6.0 * static_cast<double>(content.actions.size() - 1);
    return width;
}

namespace {

// Cards are laid out left to right; a right-to-left window shows each piece at the same distance
// from the other edge, so one layout (and its cache) serves both directions.
struct CardMirror {
    double width;
    bool rtl;
    QRectF operator()(const QRectF& r) const {
        return rtl && !r.isNull() ? QRectF(width - r.right(), r.top(), r.width(), r.height()) : r;
    }
    QPointF operator()(const QPointF& at) const { return rtl ? QPointF(width - at.x(), at.y()) : at; }
};

}  // namespace

// Gives null for an invalid index or for a model of another type, and each caller checks for that.
// Putting a proxy model between list and model would end here too.
const CardContent* DownloadRowCard::contentAt(const QModelIndex& index) const {
    const auto* model = qobject_cast<const DownloadTaskListModel*>(index.model());
    return model ? model->contentAt(index.row()) : nullptr;
}

QRect DownloadRowCard::actionButtonsRect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const CardContent* content = contentAt(index);
    if (!content) return {};
    const CardLayout& l = content->layout(option.rect.size(), actionButtonsWidth(*content));
    const CardMirror m{static_cast<double>(option.rect.width()), option.direction == Qt::RightToLeft};
    // The layout is relative to the card, so the box is moved to the row's place in the view.
    // toAlignedRect rounds outward, so no part of a button is cut off.
    return m(l.actionButtons).translated(option.rect.topLeft()).toAlignedRect();
}

QSize DownloadRowCard::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    (void)index;
    return {std::max(option.rect.width(), 200), downloadRowCardHeight()};
}

void DownloadRowCard::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const CardContent* content = contentAt(index);
    if (!content) return;
    // The cast needs no check: contentAt returned content, which it does only after recognizing
    // this model type.
    const auto* model = static_cast<const DownloadTaskListModel*>(index.model());
    paintCard(*painter, option.rect, *content, model->isHighlighted(content->id), option.direction);
    // The list has the keyboard: the current card shows it.
    if (option.state & QStyle::State_HasFocus) {
        zanth::zanthPaintFocusRing(*painter, QRectF(option.rect), 12, option.palette);
    }
}

namespace {

// Centers a square of the given size in the box. The pixmap is requested for the device's pixel
// ratio, so that symbols stay sharp on dense screens.
void drawSymbol(QPainter& p, std::string_view symbol, const QRectF& box, double size, const QColor& tint) {
    if (symbol.empty()) return;
    const QPixmap& pixmap = viewSymbolPixmap(symbol, size, tint, p.device()->devicePixelRatioF());
    p.drawPixmap(QPointF(box.left() + (box.width() - size) / 2, box.top() + (box.height() - size) / 2), pixmap);
}

void drawLine(QPainter& p, const CardMirror& m, const QRectF& rect, const QString& text, const QFont& font,
              const QColor& color) {
    if (rect.isEmpty() || text.isEmpty()) return;
    p.setFont(font);
    p.setPen(color);
    // Left to right whatever the text holds: a name or a figure never flips its own order.
    const Qt::Alignment edge = (m.rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
    p.drawText(m(rect), edge | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextForceLeftToRight, text);
}

}  // namespace

// Draws in card coordinates after the translate, using the rectangles from layout. Sub-boxes are
// computed unmirrored and passed through m last, so a symbol stays on the leading side of its text
// in both directions.
void DownloadRowCard::paintCard(QPainter& p, const QRect& rect, const CardContent& c, bool selected,
                                Qt::LayoutDirection direction) const {
    const CardFonts& f = fonts();
    const CardLayout& l = c.layout(rect.size(), actionButtonsWidth(c));
    const CardMirror m{static_cast<double>(rect.width()), direction == Qt::RightToLeft};
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.translate(rect.topLeft());
    p.setClipRect(QRect(QPoint(0, 0), rect.size()));

    // The rounded outline is kept from card to card, since the rows of one list share a size; it
    // is built again only when the size differs.
    if (backgroundSize_ != rect.size()) {
        backgroundSize_ = rect.size();
        background_ = zanth::zanthContinuousRoundedRect(QRectF(QPointF(0, 0), rect.size()), 12);
    }
    p.fillPath(background_, selected ? ZanthGlassTokens::surface3() : ZanthGlassTokens::surface1());
    if (selected) {
        zanth::zanthStrokeInside(p, QRectF(QPointF(0, 0), rect.size()), 12, zanthWithOpacity(accent_, 0.85), 1.4);
    } else {
        zanth::zanthStrokeInside(p, QRectF(QPointF(0, 0), rect.size()), 12, ZanthGlassTokens::borderSubtle(), 1.0);
    }

    // Leading visual.
    if (c.isMedia) {
        // Both the source and the picture may be absent. A null image is handed on with the icon
        // name and color, which give the thumbnail painter something to draw from.
        const QImage* image = thumbnailSource_ ? thumbnailSource_(c) : nullptr;
        ThumbnailLook look{34, 7, c.thumbnailIsButton, c.iconName, c.statusColor};
        paintVideoThumbnail(p, m(l.leading), look, image, c.thumbnailKey,
                            c.record->status == DownloadStatus::completed);
    } else {
        p.setPen(Qt::NoPen);
        zanth::zanthFillShape(p, m(l.leading), 8, zanthWithOpacity(c.statusColor, 0.14));
        drawSymbol(p, c.iconName, m(l.leading), 16, c.statusColor);
    }

    // Title row.
    drawLine(p, m, l.title, l.shownName, f.title, ZanthGlassTokens::textPrimary());
    for (std::size_t i = 0; i < l.chips.size(); ++i) {
        const CardContent::Chip& chip = c.chips[i];
        const QRectF& box = l.chips[i];
        p.setPen(Qt::NoPen);
        p.setBrush(chip.chip.fill);
        p.drawRoundedRect(m(box), box.height() / 2, box.height() / 2);
        // Takes off the same padding, symbol and gap that makeCardContent added to the width,
        // which leaves just the room of the measured text.
        QRectF inner = box.adjusted(kChipPadX, 0, -kChipPadX, 0);
        if (!chip.chip.symbol.empty()) {
            drawSymbol(p, chip.chip.symbol, m(QRectF(inner.left(), inner.top(), kChipSymbol, inner.height())),
                       kChipSymbol, chip.chip.foreground);
            inner.setLeft(inner.left() + kChipSymbol + 3);
        }
        drawLine(p, m, inner, l.chipTexts[i], chipFont(chip.chip.weight), chip.chip.foreground);
    }

    // Status line.
    drawLine(p, m, l.host, l.shownHost, f.caption, ZanthGlassTokens::textMuted());
    drawLine(p, m, l.separator, QStringLiteral("\u2022"), f.separator, ZanthGlassTokens::textMuted());
    drawLine(p, m, l.statusLabel, c.statusLabel, f.captionSemibold, c.statusColor);
    // Expects a box from badgeWidth, with the symbol first and the text 3 after it. An empty box
    // means the layout placed no badge.
    auto badge = [&](const QRectF& box, const std::optional<CardBadge>& b, const QString& text, const QFont& font) {
        if (!b || box.isEmpty()) return;
        drawSymbol(p, b->symbol, m(QRectF(box.left(), box.top(), kChipSymbol, box.height())), kChipSymbol, b->color);
        drawLine(p, m, box.adjusted(kChipSymbol + 3, 0, 0, 0), text, font, b->color);
    };
    badge(l.checksum, c.checksum, c.checksumText, f.caption2Bold);
    badge(l.installer, c.installer, c.installerText, f.caption2Semibold);

    // Segment bar (unless its row holds the error line): lanes and fills run from the leading edge.
    p.setPen(Qt::NoPen);
    if (!l.bar.isEmpty() && !c.bar.segmented) {
        const CardBarCell& cell = c.bar.cells.front();
        p.setBrush(ZanthGlassTokens::surface2());
        p.drawRoundedRect(m(l.bar), 3.5, 3.5);
        const double w = std::max(0.0, l.bar.width() * cell.fraction);
        if (w > 0) {
            p.setBrush(cell.color);
            // The corner radius is at most half the fill's width, so the first few percent appear
            // as a small rounded sliver. A fill of zero is skipped altogether.
            p.drawRoundedRect(m(QRectF(l.bar.left(), l.bar.top(), w, l.bar.height())), std::min(3.5, w / 2), 3.5);
        }
    } else if (!l.bar.isEmpty()) {
        const double n = static_cast<double>(c.bar.cells.size());
        // The cells share what remains after gaps of 2 between them. Four cells in a width of 302
        // get (302 - 6) / 4 = 74 each and start at 0, 76, 152 and 228. With too many cells for the
        // width, the lower bound stops at 0.
        const double cellWidth = std::max(0.0, (l.bar.width() - 2 * (n - 1)) / n);
        for (std::size_t i = 0; i < c.bar.cells.size(); ++i) {
            const QRectF track(l.bar.left() + static_cast<double>(i) * (cellWidth + 2), l.bar.top(), cellWidth,
                               l.bar.height());
            p.setBrush(ZanthGlassTokens::surface2());
            p.drawRoundedRect(m(track), std::min(2.5, cellWidth / 2), 2.5);
            const double w = std::max(0.0, c.bar.cells[i].fraction * cellWidth);
            if (w > 0) {
                p.setBrush(c.bar.cells[i].color);
                p.drawRoundedRect(m(QRectF(track.left(), track.top(), w, track.height())), std::min(2.5, w / 2), 2.5);
            }
        }
    }

    // Footer.
    drawLine(p, m, l.bytes, c.bytes, f.caption, ZanthGlassTokens::textSecondary());
    drawLine(p, m, l.percent, c.percent, f.captionBold, ZanthGlassTokens::textPrimary());
    drawLine(p, m, l.speed, c.speed, f.captionSemibold, accent_);
    drawLine(p, m, l.eta, c.eta, f.caption, ZanthGlassTokens::textMuted());
    if (!l.completion.isEmpty()) {
        drawSymbol(p, "timer", m(QRectF(l.completion.left(), l.completion.top(), kChipSymbol, l.completion.height())),
                   kChipSymbol, ZanthGlassTokens::success());
        drawLine(p, m, l.completion.adjusted(kChipSymbol + 3, 0, 0, 0), c.completion, f.captionSemibold,
                 ZanthGlassTokens::success());
    }
    drawLine(p, m, l.averageSpeed, c.averageSpeed, f.caption, ZanthGlassTokens::textMuted());
    drawLine(p, m, l.lostPart, l.shownLostPart, f.caption, ZanthGlassTokens::warning());
    drawLine(p, m, l.error, l.shownError, f.caption, ZanthGlassTokens::danger());
    if (c.recovery && !l.recovery.isEmpty()) {
        // The primary button's look: white capsule, dark label; faded while it cannot be used.
        p.setOpacity(c.recovery->enabled ? 1.0 : 0.45);
        p.setPen(Qt::NoPen);
        p.setBrush(zanth::zanthWhite(0.96));
        p.drawRoundedRect(m(l.recovery), l.recovery.height() / 2, l.recovery.height() / 2);
        const QColor ink = QColor::fromRgbF(0, 0, 0, 0.9f);
        QRectF inner = l.recovery.adjusted(8, 0, -8, 0);
        drawSymbol(p, c.recovery->icon, m(QRectF(inner.left(), inner.top(), kChipSymbol, inner.height())), kChipSymbol,
                   ink);
        inner.setLeft(inner.left() + kChipSymbol + 4);
        drawLine(p, m, inner, c.recoveryLabel, f.caption2Bold, ink);
        // Must be undone before the action buttons, or they would fade together with a disabled
        // recovery button.
        p.setOpacity(1.0);
    }
    std::vector<QRectF> actionRects = cardActionButtonRects(c.actions, l.actionButtons);
    // The buttons are laid out in card coordinates and each box is mirrored afterwards, so their
    // order also runs from the trailing edge in a right-to-left window.
    for (QRectF& r : actionRects) r = m(r);
    paintCardActionButtons(p, c.actions, actionRects);
    p.restore();
}

// Finds what lies under a position given in the view's coordinates. Nothing is run here: the
// result names the card by id and the part, which activate checks again against the content it is
// given.
std::optional<CardPress> DownloadRowCard::pressTargetAt(const QStyleOptionViewItem& option, const QModelIndex& index,
                                                        const QPointF& position) const {
    const CardContent* c = contentAt(index);
    if (!c) return std::nullopt;
    const CardLayout& l = c->layout(option.rect.size(), actionButtonsWidth(*c));
    const CardMirror m{static_cast<double>(option.rect.width()), option.direction == Qt::RightToLeft};
    // The point is mirrored once and compared with unmirrored boxes. target mirrors the box it
    // returns, so the caller gets it in view coordinates again.
    const QPointF at = m(position - QPointF(option.rect.topLeft()));
    // The default action is only a filler for the other parts; activate reads the action for
    // Part::action alone.
    auto target = [&](CardPress::Part part, const QRectF& box, CardActionKind action = CardActionKind::remove) {
        return CardPress{c->id, part, action, m(box).translated(option.rect.topLeft())};
    };
    const auto actionRects = cardActionButtonRects(c->actions, l.actionButtons);
    for (std::size_t i = 0; i < actionRects.size(); ++i) {
        if (actionRects[i].contains(at)) return target(CardPress::Part::action, actionRects[i], c->actions[i].kind);
    }
    // A disabled recovery button is no target, so a press on it finds nothing here.
    if (c->recovery && c->recovery->enabled && l.recovery.contains(at)) {
        return target(CardPress::Part::recovery, l.recovery);
    }
    if (c->thumbnailIsButton && l.leading.contains(at)) return target(CardPress::Part::picture, l.leading);
    return std::nullopt;
}

// Carries out a press found by pressTargetAt. The content may have changed in between, so each
// part is tested again: a button that has gone, a recovery now disabled or a picture no longer
// clickable makes the press do nothing.
void DownloadRowCard::activate(const CardPress& press, const CardContent& c) {
    // The record may be gone by the time the view model acts: each call gets a copy.
    const DownloadTaskRecord task = *c.record;
    switch (press.part) {
        case CardPress::Part::action:
            for (const CardActionButton& button : c.actions) {
                if (button.kind != press.action) continue;
                // The return right after the call matters as well: c.actions is not read again
                // once the action has run.
                runCardAction(viewModel_, press.action, task);
                return;
            }
            return;
        case CardPress::Part::recovery:
            if (c.recovery && c.recovery->enabled) viewModel_.executeRecoveryAction(c.recovery->action, task);
            return;
        case CardPress::Part::picture:
            if (c.thumbnailIsButton) viewModel_.openDownloadedFile(task);
            return;
    }
}

// Shows the full text of whatever the layout had to cut, and explains the buttons. Events other
// than tooltips, and rows without content, go to the base class.
bool DownloadRowCard::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index) {
    const CardContent* c = contentAt(index);
    if (!c || !event || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const CardLayout& l = c->layout(option.rect.size(), actionButtonsWidth(*c));
    const QPointF at = CardMirror{static_cast<double>(option.rect.width()), option.direction == Qt::RightToLeft}(
        QPointF(event->pos()) - QPointF(option.rect.topLeft()));
    QString tip;
    const auto actionRects = cardActionButtonRects(c->actions, l.actionButtons);
    for (std::size_t i = 0; i < actionRects.size(); ++i) {
        if (actionRects[i].contains(at)) tip = QString::fromStdString(c->actions[i].tooltip);
    }
    // Left empty on purpose: a button's tip has already been found, and this branch keeps the ones
    // below from replacing it.
    if (!tip.isEmpty()) {
    } else if (c->thumbnailIsButton && l.leading.contains(at)) {
        tip = QString::fromStdString(zanthText("Play Video", "Videoyu Oynat", viewModel_.language()));
    } else if (l.title.contains(at) && l.shownName != c->name) {
        tip = c->name.left(500);
    } else if (l.error.contains(at) && l.shownError != c->errorMessage) {
        tip = c->errorMessage.left(500);
    } else if (l.lostPart.contains(at) && l.shownLostPart != c->lostPart) {
        tip = c->lostPart.left(500);
    }
    if (tip.isEmpty()) {
        // Takes away a tip left over from another piece of the card. Returning true marks the
        // event as handled, so the view does not look for a tip elsewhere.
        QToolTip::hideText();
        return true;
    }
    // The error and the lost part are sentences that may run long, so their tips are wrapped;
    // names and button labels use the plain form.
    const bool paragraph = l.error.contains(at) || l.lostPart.contains(at);
    QToolTip::showText(event->globalPos(), paragraph ? bars::wrappedToolTip(tip) : bars::plainToolTip(tip), view);
    return true;
}

}  // namespace fetchwell
