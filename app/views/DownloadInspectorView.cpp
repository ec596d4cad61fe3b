/*
 * Shows the selected task in a side panel: its header, error advice, transfer details, installer
 * check, checksum, lanes and log. The functions at the top turn a record into plain values, and
 * the view only puts those into widgets. The constructor builds the fixed widgets once and ties
 * the view model's signals to refresh(), which keeps a copy of the selected task in `parts_->task`
 * and hands it to applyTask(). Simple labels are set again at each refresh, while a RebuildBox
 * remakes its content only when the key describing it differs. Button handlers compare the task ID
 * and read `parts_->task` when clicked, so they work on the newest record.
 */
#include "app/views/DownloadInspectorView.h"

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
#include "app/views/BarWidgets.h"
#include "app/views/DownloadRowCard.h"
#include "app/views/VideoThumbnailView.h"
#include "app/views/WorkspaceParts.h"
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

namespace fetchwell {

using zanth::ZanthGlassTokens;
using zanth::ZanthLanguage;
using zanth::zanthText;

// --- Decisions ------------------------------------------------------------------------------------

InspectorSections inspectorSections(const DownloadTaskRecord& task) {
    // Sections left false are hidden by applyTask(). The error card belongs to failed tasks alone,
    // not to paused or cancelled ones.
    InspectorSections s;
    s.errorCard = task.status == DownloadStatus::failed;
    // A file can be checked only once it is finished and has a path. A report already stored is
    // enough to show the section; the path is examined only when there is none.
    if (task.status == DownloadStatus::completed && task.finalFilePath) {
        s.installer = task.securityReport.has_value() ||
                      InstallerSecurityInspector::isInspectableInstaller(std::filesystem::path(*task.finalFilePath));
    }
    // A task without segments gets neither the lanes nor the divider above them.
    s.segments = !task.segments.empty();
    return s;
}

// The order of the pushes is the order on screen. A completed media task with two players gets
// quickLook, play, playWith, copyURL, reveal; a paused direct download gets refreshURL, copyURL.
std::vector<InspectorHeaderButton> inspectorHeaderButtons(const DownloadTaskRecord& task, std::size_t playerCount) {
    using B = InspectorHeaderButton;
    std::vector<B> out;
    const bool completed = task.status == DownloadStatus::completed;
    // A recording that is no longer running has nothing left to stop, so the flag alone is not
    // enough.
    if (task.isLiveRecording && isActive(task.status)) out.push_back(B::stopAndSave);
    if (completed) out.push_back(B::quickLook);
    if (completed && MediaThumbnailService::isMediaTask(task)) {
        out.push_back(B::play);
        // With a single player the choice would offer no more than the play button does.
        if (playerCount >= 2) out.push_back(B::playWith);
    }
    if ((task.status == DownloadStatus::failed || task.status == DownloadStatus::paused) &&
        task.sourceKind == DownloadSourceKind::directHTTP) {
        out.push_back(B::refreshURL);
    }
    // The one button that depends on nothing, so the header row is not empty for any task.
    out.push_back(B::copyURL);
    if (completed) out.push_back(B::reveal);
    return out;
}

// Builds the rows as plain label and value pairs. applyTask() puts both into the key of the
// transfer box, so a row whose value changes causes the box to be built again.
std::vector<InspectorInfoRow> transferInfoRows(const DownloadTaskRecord& task, ZanthLanguage language) {
    std::vector<InspectorInfoRow> rows;
    const std::string count = zanth::number::formatInteger(task.segmentCount);
    std::string engine;
    // There is no default case: a new source kind needs its own line here, or its engine value
    // stays empty.
    switch (task.sourceKind) {
        case DownloadSourceKind::mediaAdapter: engine = "yt-dlp / ffmpeg"; break;
        case DownloadSourceKind::hlsStream: engine = "Native HLS (" + count + "\u00d7)"; break;
        case DownloadSourceKind::directHTTP: engine = "HTTP Range (" + count + "\u00d7)"; break;
    }
    rows.push_back({zanthText("Engine", "Motor", language), engine});
    rows.push_back({zanthText("Resume Support", "Devam Desteği", language),
                    task.supportsRangeRequests ? zanthText("Yes (206 Range)", "Evet (206 Range)", language)
                                               : zanthText("Single Stream", "Tek Akış", language)});
    // A total below 1 means there is no size to show, so a dash stands in for it instead of "0".
    rows.push_back({zanthText("Size", "Boyut", language),
                    task.totalBytes >= 1 ? zanth::ZanthByteFormatter::format(task.totalBytes) : "\u2014"});
    if (const auto seconds = task.completionDurationSeconds()) {
        rows.push_back({zanthText("Completed In", "Tamamlanma Süresi", language),
                        DownloadDurationFormatter::format(*seconds, language)});
    }
    // An average that is missing or zero drops the row.
    if (const auto speed = task.averageSpeedBytesPerSec(); speed && *speed > 0) {
        rows.push_back(
            {zanthText("Average Speed", "Ortalama Hız", language), zanth::ZanthByteFormatter::formatRate(*speed)});
    }
    rows.push_back({zanthText("Smart Folder", "Akıllı Klasör", language),
                    task.resolvedSubfolder.value_or(zanthText("Default", "Varsayılan", language))});
    if (task.mediaOptions) {
        // The stored start and end times are validated again here, and a range that fails the
        // check gets no row instead of a misleading one.
        const auto clip =
            MediaClipRangeParser::validate(task.mediaOptions->clipStartTime, task.mediaOptions->clipEndTime, language);
        if (clip.isValid()) rows.push_back({zanthText("Clip Range", "Klip Aralığı", language), clip.displayLabel});
        if (task.mediaOptions->sponsorBlockMode != SponsorBlockMode::off) {
            rows.push_back({"SponsorBlock", label(task.mediaOptions->sponsorBlockMode, language)});
        }
    }
    if (task.eTag) rows.push_back({"ETag", *task.eTag});
    // An empty string counts as no proxy. The address passes through the masking call, since a
    // proxy address can carry a user name and password.
    if (task.proxyURLString && !task.proxyURLString->empty()) {
        rows.push_back({"Proxy", NetworkProxyConfig::maskedProxyURLString(*task.proxyURLString)});
    }
    // Only the number of headers is shown: their values can hold cookies or tokens.
    if (!task.customHeaders.empty()) {
        rows.push_back({zanthText("Custom Headers", "Özel Başlıklar", language),
                        zanth::number::formatInteger(static_cast<std::int64_t>(task.customHeaders.size()))});
    }
    return rows;
}

// With one queue there is nowhere to move the task. Failed and cancelled tasks keep the row, since
// only completed ones are excluded.
bool showsQueueRow(const DownloadTaskRecord& task, const FetchwellSettings& settings) {
    return settings.queues.size() >= 2 && task.status != DownloadStatus::completed;
}

bool showsSpeedCapRow(const DownloadTaskRecord& task) { return !isTerminal(task.status); }

// Only a missing limit reads as unlimited. The second member tells the caller whether a cap is
// set, which colours the menu button in applyTask().
SpeedCapLabel speedCapLabel(const DownloadTaskRecord& task, ZanthLanguage language) {
    if (!task.speedLimitBytesPerSec) return {zanthText("Unlimited", "Sınırsız", language), false};
    return {zanth::ZanthByteFormatter::formatRate(static_cast<double>(*task.speedLimitBytesPerSec)), true};
}

// Joins the status text with the expected algorithm's name, and picks the colour that goes with
// the status. Without an expected algorithm the text stays the bare status label.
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

// No report gives no verdict, and applyTask() then offers the button that runs the check. The two
// signed statuses are coloured as success, the others as a warning.
std::optional<InspectorStateText> installerVerdict(const DownloadTaskRecord& task, ZanthLanguage language) {
    if (!task.securityReport) return std::nullopt;
    const auto status = task.securityReport->status;
    const bool trusted =
        status == InstallerTrustStatus::signedAndNotarized || status == InstallerTrustStatus::signedDeveloperOrAdHoc;
    return InspectorStateText{label(status, language),
                              trusted ? ZanthGlassTokens::success() : ZanthGlassTokens::warning()};
}

namespace {

// A stopped or failed lane is not drawn as if it were still moving.
QColor laneColor(SegmentStatus status, const QColor& accent) {
    // Pending lanes share the accent colour with active ones; with nothing downloaded yet their
    // bar has no fill to colour anyway.
    switch (status) {
        case SegmentStatus::completed: return ZanthGlassTokens::success();
        case SegmentStatus::paused: return ZanthGlassTokens::warning();
        case SegmentStatus::failed: return ZanthGlassTokens::danger();
        case SegmentStatus::pending:
        case SegmentStatus::active: break;
    }
    return accent;
}

}  // namespace

// Turns a segment into the texts and the bar length LanesView paints. Segment indexes start at 0
// and lane numbers at 1, so index 0 reads "#1"; a fraction of 0.5 gives "50%" and half a bar.
InspectorLaneRow inspectorLaneRow(const SegmentState& segment, const QColor& accent) {
    const std::int64_t length = segment.totalBytes();
    double fraction = segment.fractionCompleted();
    // Has to come before the clamp: std::clamp passes a NaN through unchanged, and it would then
    // reach both the percentage and the bar's width.
    if (!std::isfinite(fraction)) fraction = 0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    return {
        "#" + zanth::number::formatInteger(segment.index + 1),
        zanth::ZanthByteFormatter::format(segment.downloadedBytes) + " / " + zanth::ZanthByteFormatter::format(length),
        zanth::number::formatFixed(fraction * 100, 0) + "%", fraction, laneColor(segment.status, accent)};
}

std::string diagnosticsHeading(std::size_t lineCount, ZanthLanguage language) {
    return zanthText("DIAGNOSTICS LOG (", "TEŞHİS GÜNLÜĞÜ (", language) +
           zanth::number::formatInteger(static_cast<std::int64_t>(lineCount)) + ")";
}

// Joins the lines as stored, without the cuts and replacements diagnosticsDisplayLine() makes for
// the screen. The newline goes before each line but the first, so the text does not end in one.
std::string diagnosticsCopyText(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

QString diagnosticsDisplayLine(std::string_view line) {
    // Counted in UTF-16 units. The 8000 bytes decoded below give more than 2000 units even for
    // text of three or four bytes a character, so a character split by the byte cut falls in the
    // part that is dropped, and a huge line is not decoded whole.
    constexpr qsizetype kMax = 2000;
    QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(std::min<std::size_t>(line.size(), 4 * kMax)));
    if (text.size() > kMax) text = text.left(kMax) + QChar(0x2026);
    // A newline or a direction mark inside an entry would break the one-line-per-entry layout or
    // reorder its text, so control and format characters become a visible replacement mark. The
    // tab is tested first because it is a control character too.
    for (QChar& c : text) {
        if (c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QChar(0xFFFD);
    }
    return text;
}

// Asks for one character that is not white space; empty input gives false. It does not judge
// length or hex digits. The typing handler, the click handler and applyTask() all use it, so the
// button and the action follow one rule.
bool verifyEnabled(std::string_view expected) {
    return std::any_of(expected.begin(), expected.end(), [](char c) {
        return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f';
    });
}

// --- Symbols --------------------------------------------------------------------------------------

namespace {

// Drawn in a 16 x 16 box; false for a name not drawn here.
bool drawActionGlyph(QPainter& p, std::string_view s, const QColor& tint) {
    // Expects a painter already scaled so that 16 units span the image, as actionSymbolPixmap()
    // sets it up. Outlines use this pen; filled shapes switch the pen off and use the tint as
    // brush.
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPen line(tint, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(line);
    p.setBrush(Qt::NoBrush);
    if (s == "eye") {
        QPainterPath eye;
        eye.moveTo(1.5, 8);
        eye.quadTo(8, 1, 14.5, 8);
        eye.quadTo(8, 15, 1.5, 8);
        p.drawPath(eye);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(QPointF(8, 8), 2.4, 2.4);
    } else if (s == "stop.circle.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        // Cuts the square out of the disc, so the background shows through it. This needs an image
        // with an alpha channel, and only the brush's opacity matters, not that it is black.
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(5.5, 5.5, 5, 5), 1, 1);
    } else if (s == "chevron.down") {
        p.drawPolyline(QPolygonF{QPointF(4, 6), QPointF(8, 10), QPointF(12, 6)});
    } else if (s == "terminal") {
        p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);
        p.drawPolyline(QPolygonF{QPointF(4.5, 6), QPointF(7, 8), QPointF(4.5, 10)});
        p.drawLine(QPointF(8.5, 10.5), QPointF(11.5, 10.5));
    } else if (s == "info.circle") {
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.drawLine(QPointF(8, 7.5), QPointF(8, 11.5));
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(QPointF(8, 5), 1, 1);
    } else if (s == "wand.and.stars") {
        p.drawLine(QPointF(2.5, 13.5), QPointF(10, 6));
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        // Each star is a polygon of eight points around its centre: four tips 2 units out, and
        // four inner corners at 0.6 between them.
        for (QPointF c : {QPointF(12.5, 3.5), QPointF(5, 3), QPointF(13, 10)}) {
            p.drawPolygon(QPolygonF{c + QPointF(0, -2), c + QPointF(0.6, -0.6), c + QPointF(2, 0),
                                    c + QPointF(0.6, 0.6), c + QPointF(0, 2), c + QPointF(-0.6, 0.6),
                                    c + QPointF(-2, 0), c + QPointF(-0.6, -0.6)});
        }
    } else if (s == "plus") {
        p.drawLine(QPointF(8, 2.5), QPointF(8, 13.5));
        p.drawLine(QPointF(2.5, 8), QPointF(13.5, 8));
    } else if (s == "macwindow") {
        p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);
        p.drawLine(QPointF(1.5, 5.5), QPointF(14.5, 5.5));
    } else if (s == "minus.circle") {
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.drawLine(QPointF(5, 8), QPointF(11, 8));
    } else if (s == "arrow.up.to.line") {
        p.drawLine(QPointF(3, 2.5), QPointF(13, 2.5));
        p.drawLine(QPointF(8, 5.5), QPointF(8, 14));
        p.drawPolyline(QPolygonF{QPointF(4.5, 9), QPointF(8, 5.5), QPointF(11.5, 9)});
    } else if (s == "checkmark.seal") {
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.drawPolyline(QPolygonF{QPointF(5, 8), QPointF(7.2, 10.2), QPointF(11, 6)});
    } else if (s == "captions.bubble.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(QRectF(1, 2, 14, 10), 2.5, 2.5);
        p.drawPolygon(QPolygonF{QPointF(4, 11), QPointF(4, 15), QPointF(8, 11)});
    } else {
        // Nothing has been painted at this point, and the caller looks the name up elsewhere.
        return false;
    }
    return true;
}

}  // namespace

QPixmap actionSymbolPixmap(std::string_view symbol, double size, const QColor& tint, double devicePixelRatio) {
    // The image is made in device pixels: size 12 at ratio 1.5 gives 18, and the painter is then
    // scaled by 18 / 16. At least one pixel is kept, since an image of size 0 could not be painted
    // on.
    const int side = std::max(1, static_cast<int>(std::ceil(size * devicePixelRatio)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    bool drawn = false;
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is turned into a pixmap.
        QPainter p(&image);
        p.scale(side / 16.0, side / 16.0);
        drawn = drawActionGlyph(p, symbol, tint);
    }
    // Names not drawn here come from the shared symbols; the empty image is dropped.
    if (!drawn) return viewSymbolPixmap(symbol, size, tint, devicePixelRatio);
    QPixmap pixmap = QPixmap::fromImage(image);
    // Tells Qt how dense the pixels are. Without it an image made at ratio 2 would show at twice
    // the wanted size.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon actionSymbolIcon(std::string_view symbol, int size, const QColor& tint) {
    QIcon icon;
    // Holds pixels for ordinary and for double density displays: a size of 12 is stored as 12 and
    // 24 pixels wide.
    for (double ratio : {1.0, 2.0}) icon.addPixmap(actionSymbolPixmap(symbol, size, tint, ratio));
    return icon;
}

// --- The view -------------------------------------------------------------------------------------

namespace {

QString qsInspector(std::string_view text) {
    // The length is passed along because a string_view need not end in a zero byte.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Long names and links wrap anywhere: a break chance after separators and every 16 characters
// of an unbroken run, so one word never widens the column.
QString wrappable(const QString& text) {
    QString out;
    // Leaves room for about one added break per eight characters; more than that only costs a
    // further allocation.
    out.reserve(text.size() + text.size() / 8);
    int run = 0;
    for (QChar c : text) {
        out += c;
        if (c.isSpace()) {
            // `run` counts the characters since the last place the text may break. The count goes
            // up in the last operand of the test below, so separators do not reach it. A run of 40
            // letters gets breaks after the 16th and the 32nd.
            run = 0;
        } else if (c == QLatin1Char('/') || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.') ||
                   c == QLatin1Char('?') || c == QLatin1Char('&') || c == QLatin1Char('=') || ++run >= 16) {
            // U+200B is invisible but is a real character, so text that went through here must not
            // be copied or compared as the stored value.
            out += QChar(0x200B);
            run = 0;
        }
    }
    return out;
}

QFont caption(QFont::Weight weight = QFont::Normal) { return zanth::zanthFont(10, weight); }
QFont caption2(QFont::Weight weight = QFont::Normal) { return zanth::zanthFont(9, weight); }
QFont mono(double size) { return zanth::zanthFont(size, QFont::Normal, zanth::ZanthFontDesign::monospaced); }

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr) {
    return zanth::zanthPlainLabel(text, font, color, parent);
}

// Either part may be left out: an empty text gives a button with an icon alone, and an empty
// symbol one with text alone. Several callers set the text later, when the language is known.
QPushButton* glassButton(std::string_view symbol, const QString& text, bool active, const QFont& font,
                         QWidget* parent = nullptr) {
    auto* button = new QPushButton(parent);
    if (!text.isEmpty()) button->setText(bars::qtTitle(text.toStdString()));
    if (!symbol.empty()) {
        button->setIcon(actionSymbolIcon(symbol, 12, ZanthGlassTokens::textPrimary()));
        button->setIconSize(QSize(12, 12));
    }
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    zanth::ZanthGlassButtonStyle::apply(button, active);
    return button;
}

QPushButton* primaryButton(std::string_view symbol, const QString& text, const QFont& font, QWidget* parent = nullptr) {
    auto* button = new QPushButton(parent);
    button->setText(bars::qtTitle(text.toStdString()));
    if (!symbol.empty()) {
        // Nearly black whatever the theme's text colour, unlike the icons of glassButton().
        button->setIcon(actionSymbolIcon(symbol, 12, QColor::fromRgbF(0, 0, 0, 0.9f)));
        button->setIconSize(QSize(12, 12));
    }
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    zanth::ZanthPrimaryButtonStyle::apply(button);
    return button;
}

// A thin line between sections.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ZanthGlassTokens::borderSubtle()); }
};

// A box whose content is built again only when what it shows changed; progress updates that
// change nothing in it leave it alone (and keep a user's text selection).
class RebuildBox : public QWidget {
public:
    explicit RebuildBox(int spacing, QWidget* parent = nullptr) : QWidget(parent), column_(new QVBoxLayout(this)) {
        column_->setContentsMargins(0, 0, 0, 0);
        column_->setSpacing(spacing);
    }
    // True when `key` differs from the last one: the old content is gone, add the new.
    bool renew(const std::string& key) {
        // `built_` lets the first call through even when its key is empty and so equals the
        // initial `key_`.
        if (built_ && key == key_) return false;
        built_ = true;
        key_ = key;
        // takeAt() hands over the layout item, which is deleted here. Only widgets are taken down
        // with it, so content has to be added as widgets, not as bare nested layouts.
        while (QLayoutItem* item = column_->takeAt(0)) {
            if (QWidget* w = item->widget()) {
                // The widget may be the very button whose click led to this refresh, so its
                // deletion waits for the event loop. Until then it would still be drawn over the
                // new content, hence the hide().
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        return true;
    }
    // Add content only after renew() has returned true; otherwise it would pile up beside what is
    // already there.
    QVBoxLayout* column() const { return column_; }
    // New content of a shown box shows at once, not at the next turn of the event loop.
    void showContent() {
        // Widgets already visible are passed over. The attribute marks those shown or hidden by an
        // explicit call, so one hidden on purpose stays hidden.
        for (int i = 0; i < column_->count(); ++i) {
            if (QWidget* w = column_->itemAt(i)->widget(); w && !w->isHidden()) continue;
            if (QWidget* w = column_->itemAt(i)->widget(); w && !w->testAttribute(Qt::WA_WState_ExplicitShowHide))
                w->show();
        }
    }

private:
    QVBoxLayout* column_;
    std::string key_;
    bool built_ = false;
};

// A row of widgets with a flexible space where `stretchAt` says.
QWidget* row(std::initializer_list<QWidget*> items, int stretchAt = -1, int spacing = 6) {
    // The returned widget has no parent yet and takes over the items; the caller has to add it to
    // a layout. With two items, `stretchAt` 1 pushes them to opposite edges.
    auto* w = new QWidget();
    auto* line = new QHBoxLayout(w);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(spacing);
    int i = 0;
    for (QWidget* item : items) {
        // The test uses the index before it is raised, so the space goes in front of the item with
        // that index. The default of -1 matches no item.
        if (i++ == stretchAt) line->addStretch(1);
        item->setParent(w);
        line->addWidget(item);
    }
    // A position at or past the end puts the space after the last item: row({button}, 1) keeps a
    // single button at the leading edge.
    if (stretchAt >= i) line->addStretch(1);
    return w;
}

QWidget* infoRow(const std::string& name, const std::string& value) {
    auto* key = label(qsInspector(name), caption(), ZanthGlassTokens::textMuted());
    // Long values lose their middle, so both ends stay readable. The tool tip gives up to 500
    // characters of the value.
    auto* shown = new ElidedLabel(Qt::ElideMiddle);
    shown->setFont(caption(QFont::Medium));
    zanth::zanthSetLabelColor(shown, ZanthGlassTokens::textPrimary());
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    shown->setFullText(qsInspector(value));
    shown->setToolTip(bars::plainToolTip(qsInspector(value).left(500)));
    auto* w = row({key, shown}, 1, 8);
    // Index 2 is the value: the name is at 0 and the flexible space row() put in is at 1. Without
    // this stretch the space would claim the room and the value would be cut early. The cast
    // relies on row() using a QHBoxLayout.
    static_cast<QHBoxLayout*>(w->layout())->setStretch(2, 1);
    return w;
}

// The error card's frame: danger at 0.12 with a 1 pt border at 0.38.
class ErrorCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        const QRectF r(rect());
        zanth::zanthFillShape(p, r, 10, zanth::zanthWithOpacity(ZanthGlassTokens::danger(), 0.12));
        zanth::zanthStrokeInside(p, r, 10, zanth::zanthWithOpacity(ZanthGlassTokens::danger(), 0.38));
    }
};

// A rounded surface1 well behind a text (digest, log).
class Well : public QWidget {
public:
    Well(double radius, QWidget* parent = nullptr) : QWidget(parent), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        zanth::zanthFillShape(p, QRectF(rect()), radius_, ZanthGlassTokens::surface1());
    }

private:
    double radius_;
};

// The parallel lanes, painted: a lane per row, whatever their number, with no widget per lane.
class LanesView : public QWidget {
public:
    LanesView(QColor accent, QWidget* parent = nullptr) : QWidget(parent), accent_(std::move(accent)) {
        // The height comes from the number of rows in setRows(); only the width follows the panel.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Called at each refresh, and does nothing when no lane changed. `grew` is true for fewer rows
    // as well as for more: both change the height. Each row takes 26 pixels and the last one needs
    // no gap below, so 4 rows are 4 * 26 - 7 = 97 high.
    void setRows(std::vector<InspectorLaneRow> rows) {
        if (rows == rows_) return;
        const bool grew = rows.size() != rows_.size();
        rows_ = std::move(rows);
        if (grew) {
            setFixedHeight(static_cast<int>(rows_.size()) * kRow - (rows_.empty() ? 0 : kGap));
            updateGeometry();
        }
        update();
    }
    const std::vector<InspectorLaneRow>& rows() const { return rows_; }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        const QFont number = caption2(QFont::Bold);
        const QFont bytes = caption2();
        const QFont percent = caption2(QFont::DemiBold);
        const double w = width();
        // The painter mirrors the alignment of text in its own direction; the rest is mirrored here.
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // Mirrors a rectangle about the middle of the view in a right-to-left layout: in a width
        // of 200, one from 20 to 160 becomes one from 40 to 180.
        const auto leading = [&](const QRectF& r) {
            return rtl ? QRectF(w - r.right(), r.top(), r.width(), r.height()) : r;
        };
        // Paints only the rows the exposed area touches: with rows 26 high, an area from 30 to 60
        // covers rows 1 and 2. This keeps a long list of lanes cheap while it is scrolled.
        const int first = std::max(0, event->rect().top() / kRow);
        const int last = std::min(static_cast<int>(rows_.size()) - 1, event->rect().bottom() / kRow);
        for (int i = first; i <= last; ++i) {
            const auto& r = rows_[static_cast<std::size_t>(i)];
            const double top = i * kRow;
            const QRectF text(0, top, w, kText);
            p.setFont(number);
            p.setPen(accent_);
            const QString n = qsInspector(r.number);
            p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, n);
            // The byte counts start 6 pixels after the lane number, whose width varies with its
            // digits, and stop 40 pixels short of the other edge, where the percentage stands.
            const double numberWidth = QFontMetricsF(number).horizontalAdvance(n) + 6;
            p.setFont(percent);
            p.setPen(ZanthGlassTokens::textPrimary());
            p.drawText(text, Qt::AlignRight | Qt::AlignVCenter, qsInspector(r.percent));
            p.setFont(bytes);
            p.setPen(ZanthGlassTokens::textSecondary());
            // The forced direction keeps "done / total" in that order in a right-to-left layout.
            // It also stops the painter from mirroring the alignment, so the alignment is chosen
            // by hand here.
            p.drawText(leading(text.adjusted(numberWidth, 0, -40, 0)),
                       (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextForceLeftToRight,
                       qsInspector(r.bytes));
            const QRectF bar(0, top + kText + 3, w, 4);
            p.setPen(Qt::NoPen);
            p.setBrush(ZanthGlassTokens::surface2());
            p.drawRoundedRect(bar, 2, 2);
            // An empty lane gets the track alone. In a right-to-left layout leading() makes the
            // bar grow from the right.
            if (r.fraction > 0) {
                p.setBrush(r.color);
                p.drawRoundedRect(leading(QRectF(bar.left(), bar.top(), bar.width() * r.fraction, bar.height())), 2, 2);
            }
        }
    }

private:
    static constexpr int kText = 12;
    static constexpr int kGap = 7;
    // Text, the space of 3, the bar of 4 and the gap to the next lane: 26 in all. paintEvent()
    // uses the same 3 and 4 for the bar, so they have to change together.
    static constexpr int kRow = kText + 3 + 4 + kGap;
    QColor accent_;
    std::vector<InspectorLaneRow> rows_;
};

// Clicks on a finished media task's picture play it.
class ClickFilter : public QObject {
public:
    ClickFilter(std::function<void()> onClick, QObject* parent) : QObject(parent), onClick_(std::move(onClick)) {}
    // Set by applyTask() at each refresh; while it is false, clicks pass through to the picture
    // untouched.
    bool enabled = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (enabled && event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // Returning true ends the event here, so the picture itself does not see the release
            // of the button.
            onClick_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onClick_;
};

// Closes each part with a separator, so that parts cannot run into each other: "ab", "c" and "a",
// "bc" give different keys. An empty part still leaves its separator, which keeps the later parts
// in their places.
std::string joinKey(std::initializer_list<std::string_view> parts) {
    std::string key;
    for (auto part : parts) {
        key += part;
        key += '\x1f';
    }
    return key;
}

}  // namespace

// Keeps the view's widget types and pointers out of its header. The widgets belong to their Qt
// parents; this only points at them, apart from the log lines and the task copy it holds itself.
struct DownloadInspectorView::Parts {
    QStackedWidget* stack = nullptr;
    QLabel* emptyText = nullptr;
    QScrollArea* scroll = nullptr;

    // Header.
    RebuildBox* thumbnailBox = nullptr;
    // Lives inside `thumbnailBox` and is replaced with its content; null while the task shown is
    // not a media task.
    VideoThumbnailView* thumbnail = nullptr;
    ClickFilter* thumbnailClick = nullptr;
    QLabel* name = nullptr;
    QLabel* link = nullptr;
    RebuildBox* buttons = nullptr;
    RebuildBox* chips = nullptr;

    QWidget* errorCard = nullptr;
    RebuildBox* errorContent = nullptr;
    RebuildBox* transfer = nullptr;
    QWidget* installerDivider = nullptr;
    RebuildBox* installer = nullptr;

    QLabel* hashState = nullptr;
    QWidget* digestGroup = nullptr;
    QLabel* digest = nullptr;
    QPushButton* copyDigest = nullptr;
    QWidget* verifyRow = nullptr;
    QLineEdit* expected = nullptr;
    QPushButton* verify = nullptr;
    QLabel* hashTitle = nullptr;

    QWidget* lanesDivider = nullptr;
    QWidget* lanesGroup = nullptr;
    QLabel* lanesTitle = nullptr;
    LanesView* lanes = nullptr;

    QToolButton* logHeading = nullptr;
    QWidget* logBody = nullptr;
    QLabel* logEmpty = nullptr;
    QWidget* logWell = nullptr;
    QPlainTextEdit* logText = nullptr;
    QPushButton* copyLog = nullptr;
    // The lines `logText` was last filled from, compared at each refresh. `logBuilt` tells "not
    // filled yet" from "filled with no lines".
    std::vector<std::string> shownLog;
    bool logBuilt = false;

    // A copy of the record shown last, empty when nothing is selected. The handlers read it at the
    // time of the click, so it must be kept current by refresh().
    std::optional<DownloadTaskRecord> task;
};

// Builds what does not depend on a task: the pages, the section frames, and the widgets whose text
// changes but which stay in place. Labels start empty because their text depends on the language;
// the refresh() at the end fills them. Handlers connected here serve whichever task is shown, so
// each one first checks that there is one.
DownloadInspectorView::DownloadInspectorView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(std::move(accent)), parts_(new Parts) {
    Parts& p = *parts_;
    setPalette(zanth::zanthGlassPalette());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    p.stack = new QStackedWidget();
    outer->addWidget(new zanth::ZanthGlassCard(14, 14, p.stack, this));

    // Empty state.
    auto* empty = new QWidget();
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setSpacing(10);
    emptyColumn->addStretch(1);
    auto* info = new QLabel();
    info->setPixmap(actionSymbolPixmap("info.circle", 28, ZanthGlassTokens::textMuted(), devicePixelRatioF()));
    info->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(info);
    p.emptyText = label("", zanth::zanthFont(zanth::ZanthTextStyle::callout), ZanthGlassTokens::textSecondary());
    p.emptyText->setAlignment(Qt::AlignCenter);
    p.emptyText->setWordWrap(true);
    emptyColumn->addWidget(p.emptyText);
    emptyColumn->addStretch(1);
    // Becomes page 0, and the scroll area added below page 1; refresh() switches by these numbers,
    // so the order of the two calls matters.
    p.stack->addWidget(empty);

    // Task view.
    p.scroll = new QScrollArea();
    // The content follows the width of the panel, and there is no horizontal scroll bar to reach
    // what sticks out. Texts that may be long therefore have to wrap or be elided.
    p.scroll->setWidgetResizable(true);
    p.scroll->setFrameShape(QFrame::NoFrame);
    p.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    p.scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget();
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 4, 0);
    column->setSpacing(14);
    p.scroll->setWidget(content);
    p.stack->addWidget(p.scroll);

    // Header.
    auto* header = new QWidget();
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(8);
    p.thumbnailBox = new RebuildBox(0);
    // Made once and owned by the view, since the picture it watches is replaced from time to time;
    // applyTask() installs it on each new one.
    p.thumbnailClick = new ClickFilter(
        [this] {
            if (parts_->task) viewModel_.openDownloadedFile(*parts_->task);
        },
        this);
    headerColumn->addWidget(p.thumbnailBox);
    p.name = label("", zanth::zanthFont(14, QFont::Bold), ZanthGlassTokens::textPrimary());
    // Not selectable: the break chances wrappable() adds would be copied with the text; the copy
    // buttons copy the stored values instead.
    p.name->setWordWrap(true);
    headerColumn->addWidget(p.name);
    p.link = label("", mono(10), ZanthGlassTokens::textMuted());
    p.link->setWordWrap(true);
    headerColumn->addWidget(p.link);
    p.buttons = new RebuildBox(0);
    headerColumn->addWidget(p.buttons);
    p.chips = new RebuildBox(0);
    headerColumn->addWidget(p.chips);
    column->addWidget(header);

    // Error card.
    p.errorCard = new ErrorCard();
    auto* errorPad = new QVBoxLayout(p.errorCard);
    errorPad->setContentsMargins(10, 10, 10, 10);
    // The frame is a fixed widget that is shown or hidden; only the box inside is rebuilt when the
    // advice changes.
    p.errorContent = new RebuildBox(8);
    errorPad->addWidget(p.errorContent);
    column->addWidget(p.errorCard);

    column->addWidget(new Divider());
    p.transfer = new RebuildBox(6);
    column->addWidget(p.transfer);
    p.installerDivider = new Divider();
    column->addWidget(p.installerDivider);
    p.installer = new RebuildBox(6);
    column->addWidget(p.installer);
    column->addWidget(new Divider());

    // Checksum.
    auto* hash = new QWidget();
    auto* hashColumn = new QVBoxLayout(hash);
    hashColumn->setContentsMargins(0, 0, 0, 0);
    hashColumn->setSpacing(8);
    p.hashTitle = label("", caption2(QFont::Bold), ZanthGlassTokens::textMuted());
    p.hashState = label("", caption2(QFont::Bold), ZanthGlassTokens::textMuted());
    hashColumn->addWidget(row({p.hashTitle, p.hashState}, 1));
    p.digestGroup = new QWidget();
    auto* digestColumn = new QVBoxLayout(p.digestGroup);
    digestColumn->setContentsMargins(0, 0, 0, 0);
    digestColumn->setSpacing(4);
    auto* digestWell = new Well(8);
    auto* digestPad = new QVBoxLayout(digestWell);
    digestPad->setContentsMargins(8, 8, 8, 8);
    p.digest = label("", mono(10.5), ZanthGlassTokens::textPrimary());
    p.digest->setWordWrap(true);
    digestPad->addWidget(p.digest);
    digestColumn->addWidget(digestWell);
    p.copyDigest = glassButton("doc.on.doc", "", false, caption2());
    digestColumn->addWidget(row({p.copyDigest}, 1));
    hashColumn->addWidget(p.digestGroup);
    p.expected = new QLineEdit();
    p.expected->setFont(mono(11));
    p.expected->setFrame(false);
    p.expected->setTextMargins(8, 6, 8, 6);
    // HexArgb writes the alpha as well, which a Qt style sheet reads from the eight-digit form; a
    // plain colour name would make a translucent surface opaque.
    p.expected->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border-radius: 7px; color: %2; }")
                                  .arg(ZanthGlassTokens::surface1().name(QColor::HexArgb),
                                       ZanthGlassTokens::textPrimary().name(QColor::HexArgb)));
    p.verify = glassButton("", "", true, caption(QFont::DemiBold));
    p.verifyRow = row({p.expected, p.verify}, -1);
    // The field takes the free width and the button keeps its own.
    static_cast<QHBoxLayout*>(p.verifyRow->layout())->setStretch(0, 1);
    hashColumn->addWidget(p.verifyRow);
    column->addWidget(hash);
    // Copies the digest from the record, not from the label, whose text carries the invisible
    // breaks of wrappable().
    connect(p.copyDigest, &QPushButton::clicked, this, [this] {
        if (parts_->task && parts_->task->checksum.actualSHA256)
            viewModel_.copyToClipboard(*parts_->task->checksum.actualSHA256, "SHA-256");
    });
    // textEdited comes from the user's typing only, not from setText(). Filling the field in
    // refresh() therefore does not run this, and refresh() has to store the input itself.
    connect(p.expected, &QLineEdit::textEdited, this, [this](const QString& text) {
        uiState_.expectedHashInput = text.toStdString();
        parts_->verify->setEnabled(verifyEnabled(uiState_.expectedHashInput));
    });
    // Tests the input again rather than relying on the button's state, and passes the task's ID so
    // that the result belongs to the task shown at the click.
    connect(p.verify, &QPushButton::clicked, this, [this] {
        if (parts_->task && verifyEnabled(uiState_.expectedHashInput))
            viewModel_.verifyExpectedSHA256(uiState_.expectedHashInput, parts_->task->id);
    });

    // Lanes.
    p.lanesDivider = new Divider();
    column->addWidget(p.lanesDivider);
    p.lanesGroup = new QWidget();
    auto* lanesColumn = new QVBoxLayout(p.lanesGroup);
    lanesColumn->setContentsMargins(0, 0, 0, 0);
    lanesColumn->setSpacing(7);
    p.lanesTitle = label("", caption2(QFont::Bold), ZanthGlassTokens::textMuted());
    lanesColumn->addWidget(p.lanesTitle);
    p.lanes = new LanesView(accent_);
    lanesColumn->addWidget(p.lanes);
    column->addWidget(p.lanesGroup);
    column->addWidget(new Divider());

    // Diagnostics log.
    auto* log = new QWidget();
    auto* logColumn = new QVBoxLayout(log);
    logColumn->setContentsMargins(0, 0, 0, 0);
    logColumn->setSpacing(6);
    p.logHeading = new QToolButton();
    p.logHeading->setObjectName("log-heading");
    p.logHeading->setAutoRaise(true);
    p.logHeading->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    p.logHeading->setIcon(actionSymbolIcon("terminal", 10, accent_));
    p.logHeading->setFont(caption2(QFont::Bold));
    p.logHeading->setCursor(Qt::PointingHandCursor);
    {
        QPalette palette = p.logHeading->palette();
        palette.setColor(QPalette::ButtonText, ZanthGlassTokens::textMuted());
        p.logHeading->setPalette(palette);
    }
    logColumn->addWidget(p.logHeading);
    p.logBody = new QWidget();
    auto* bodyColumn = new QVBoxLayout(p.logBody);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(6);
    p.logEmpty = label("", caption2(), ZanthGlassTokens::textMuted());
    p.logEmpty->setWordWrap(true);
    bodyColumn->addWidget(p.logEmpty);
    p.logWell = new Well(7);
    auto* wellPad = new QVBoxLayout(p.logWell);
    wellPad->setContentsMargins(7, 7, 7, 7);
    p.logText = new QPlainTextEdit();
    p.logText->setReadOnly(true);
    p.logText->setFrameShape(QFrame::NoFrame);
    p.logText->setFont(mono(10));
    p.logText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The well has a margin of 7 above and below, so the text gets 136 and the whole well stays
    // within 150.
    p.logText->setMaximumHeight(150 - 14);
    p.logText->viewport()->setAutoFillBackground(false);
    {
        QPalette palette = p.logText->palette();
        // Lets the well's rounded surface show through; the editor would otherwise paint its own
        // square background over it.
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, ZanthGlassTokens::textSecondary());
        p.logText->setPalette(palette);
    }
    wellPad->addWidget(p.logText);
    bodyColumn->addWidget(p.logWell);
    p.copyLog = glassButton("doc.on.doc", "", false, caption2());
    bodyColumn->addWidget(row({p.copyLog}, 1));
    logColumn->addWidget(p.logBody);
    column->addWidget(log);
    column->addStretch(1);
    // Flips the stored choice, not the visibility of the body, which is also false whenever the
    // panel itself is hidden.
    connect(p.logHeading, &QToolButton::clicked, this,
            [this] { setDiagnosticsLogShown(!uiState_.showDiagnosticsLog); });
    connect(p.copyLog, &QPushButton::clicked, this, [this] {
        // The log is asked for again at the click, so the copy holds the stored lines in full, not
        // the shortened ones on screen.
        if (!parts_->task) return;
        viewModel_.copyToClipboard(diagnosticsCopyText(viewModel_.logsForTask(parts_->task->id)),
                                   viewModel_.t("Diagnostics Log", "Teşhis Günlüğü"));
    });

    // The list has a single element type, so a signal with other parameters needs a connect of its
    // own. Any of these signals runs a whole refresh; the keys and comparisons in applyTask() keep
    // the ones that change nothing visible cheap.
    for (auto signal : {&FetchwellViewModel::tasksChanged, &FetchwellViewModel::selectedTaskIDChanged,
                        &FetchwellViewModel::languageChanged, &FetchwellViewModel::availableVideoPlayersChanged,
                        &FetchwellViewModel::ytDlpAvailableChanged, &FetchwellViewModel::settingsChanged,
                        &FetchwellViewModel::taskLogsChanged, &FetchwellViewModel::selectedFilterChanged,
                        &FetchwellViewModel::searchQueryChanged}) {
        connect(&viewModel_, signal, this, &DownloadInspectorView::refresh);
    }
    // No signal may come for a task that was selected before the view existed, so the first state
    // is read here.
    refresh();
}

// Frees only the struct; the widgets it points at go with their Qt parents.
DownloadInspectorView::~DownloadInspectorView() { delete parts_; }

QLineEdit* DownloadInspectorView::expectedHashField() const { return parts_->expected; }
QPushButton* DownloadInspectorView::verifyButton() const { return parts_->verify; }

// The choice is kept in `uiState_` because applyTask() sets the body's visibility from there; a
// change to the widget alone would be undone by the next refresh.
void DownloadInspectorView::setDiagnosticsLogShown(bool shown) {
    uiState_.showDiagnosticsLog = shown;
    parts_->logBody->setVisible(shown);
}

// Reads the selection anew, whichever signal called it. With no task it clears the copy and shows
// the empty page; otherwise it updates the hash field if the selection moved, stores the copy and
// fills the task page before that page is brought up.
void DownloadInspectorView::refresh() {
    Parts& p = *parts_;
    const auto task = viewModel_.selectedTask();
    p.emptyText->setText(
        qsInspector(viewModel_.t("Select a download to inspect segments and SHA-256 verification.",
                                 "Parçaları ve SHA-256 doğrulamasını incelemek için bir indirme seçin.")));
    if (!task) {
        // Leaves the handlers of the hidden page without a task to act on. `shownID_` stays, so
        // coming back to the same task keeps what was typed in the hash field.
        p.task.reset();
        p.stack->setCurrentIndex(0);
        return;
    }
    // A new selection brings its own stored digest into the field; the first one shown does
    // too, so the field never contradicts the digest the task already expects.
    if (shownID_ != task->id) {
        // This runs only when the ID changes. Doing it at each refresh would wipe out what the
        // user is typing whenever the download makes progress.
        shownID_ = task->id;
        uiState_.expectedHashInput = task->checksum.expectedSHA256.value_or("");
        p.expected->setText(qsInspector(uiState_.expectedHashInput));
    }
    // Stored before the widgets are filled, so that the handlers connected in applyTask() find the
    // same record the widgets show.
    p.task = task;
    applyTask(*task);
    p.stack->setCurrentIndex(1);
}

// Brings each section in line with `task`. Boxes with buttons or menus go through renew(), with a
// key that has to contain all that their content shows; a value left out of the key would stay
// stale on screen. The language is part of the key wherever translated text is built inside.
// Handlers made here capture the task's ID and not the record, which is out of date as soon as
// progress arrives.
void DownloadInspectorView::applyTask(const DownloadTaskRecord& task) {
    Parts& p = *parts_;
    const ZanthLanguage language = viewModel_.language();
    const auto t = [language](std::string_view en, std::string_view tr) {
        return qsInspector(zanthText(en, tr, language));
    };
    const InspectorSections sections = inspectorSections(task);
    const bool completed = task.status == DownloadStatus::completed;
    const bool media = MediaThumbnailService::isMediaTask(task);
    const std::string idText = task.id.uuidString();

    // Header: the picture (a play button once finished), name, link, buttons, hand-off chips.
    if (p.thumbnailBox->renew(joinKey({idText, media ? "m" : "", completed ? "c" : ""}))) {
        // renew() has just sent the old picture to be deleted, so the pointer is dropped before
        // the code below can use it.
        p.thumbnail = nullptr;
        if (media) {
            p.thumbnail = new VideoThumbnailView(viewModel_, std::nullopt, 132, 10, completed);
            p.thumbnail->installEventFilter(p.thumbnailClick);
            p.thumbnailBox->column()->addWidget(p.thumbnail);
        }
    }
    if (p.thumbnail) {
        // Outside the renewed part: the picture gets the current record at each refresh, while the
        // widget itself is kept.
        p.thumbnail->setTask(task, "film.fill", accent_);
        p.thumbnail->setToolTip(completed ? t("Play Video", "Videoyu Oynat") : QString());
        p.thumbnail->setCursor(completed ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    // The pointing hand, the tool tip and the click all depend on `completed`, so the picture does
    // not look clickable when it is not.
    p.thumbnailClick->enabled = completed;
    // Cut before the break chances go in, so the limit of 300 counts characters of the name
    // itself.
    p.name->setText(wrappable(cardDisplayLine(task.fileName).left(300)));
    p.name->setToolTip(bars::plainToolTip(cardDisplayLine(task.fileName).left(500)));
    // Credentials are masked before the link is cut or shown, so both the label and the tool tip
    // are built from the masked form.
    const QString link = cardDisplayLine(maskedURLCredentials(task.urlString)).left(2000);
    p.link->setText(wrappable(link));
    p.link->setToolTip(bars::plainToolTip(link.left(500)));

    const auto& players = viewModel_.availableVideoPlayers();
    const auto buttons = inspectorHeaderButtons(task, players.size());
    std::string buttonKey = joinKey({idText, zanthText("en", "tr", language)});
    // One letter per button, 'a' for the first kind, so a button that appears or goes changes the
    // key. The players follow, because the menu is built from their names.
    for (auto b : buttons) buttonKey += static_cast<char>('a' + static_cast<int>(b));
    for (const auto& player : players) buttonKey += player.id() + '\x1f' + player.displayName;
    if (p.buttons->renew(buttonKey)) {
        auto* line = new QWidget();
        auto* lineLayout = new zanth::ZanthFlowLayout(8, 6, line);
        lineLayout->setContentsMargins(0, 0, 0, 0);
        // Copied by value: `task` is a reference that ends with this call, while the handlers live
        // as long as the buttons.
        const zanth::ZanthUUID id = task.id;
        // Every action acts on the task as it is when clicked, not as it was drawn.
        auto current = [this, id]() -> std::optional<DownloadTaskRecord> {
            // Gives nothing once another task is shown, so a late click on an old button does not
            // act on the new selection.
            if (parts_->task && parts_->task->id == id) return parts_->task;
            return std::nullopt;
        };
        for (auto b : buttons) {
            QPushButton* button = nullptr;
            switch (b) {
                case InspectorHeaderButton::stopAndSave:
                    button =
                        primaryButton("stop.circle.fill", t("Stop & Save", "Kaydı Bitir"), caption(QFont::DemiBold));
                    connect(button, &QPushButton::clicked, this,
                            [this, id] { viewModel_.stopAndFinalizeLiveRecording(id); });
                    break;
                case InspectorHeaderButton::quickLook:
                    button = glassButton("eye", t("Quick Look", "Önizle"), false, caption(QFont::DemiBold));
                    connect(button, &QPushButton::clicked, this, [this, current] {
                        if (auto live = current()) viewModel_.quickLook(*live);
                    });
                    break;
                case InspectorHeaderButton::play:
                    button = glassButton("play.fill", t("Play", "Oynat"), true, caption(QFont::DemiBold));
                    connect(button, &QPushButton::clicked, this, [this, current] {
                        if (auto live = current()) viewModel_.openDownloadedFile(*live);
                    });
                    break;
                case InspectorHeaderButton::playWith: {
                    button = glassButton("chevron.down", "", false, caption());
                    button->setToolTip(t("Play With…", "Birlikte Oynat…"));
                    // Owned by the button, so it goes away with it when the box is renewed.
                    auto* menu = new QMenu(button);
                    for (const auto& player : players) {
                        // Captures the player itself, because the list it comes from can change
                        // while the menu exists.
                        menu->addAction(bars::qtTitle(player.displayName), this, [this, current, player] {
                            if (auto live = current()) viewModel_.openDownloadedFile(*live, player);
                        });
                    }
                    button->setMenu(menu);
                    break;
                }
                case InspectorHeaderButton::refreshURL:
                    button = glassButton("arrow.triangle.2.circlepath", t("Refresh URL", "Bağlantıyı Yenile"), true,
                                         caption(QFont::DemiBold));
                    connect(button, &QPushButton::clicked, this, [this, current] {
                        if (auto live = current()) viewModel_.setRefreshURLSheetTask(*live);
                    });
                    break;
                case InspectorHeaderButton::copyURL:
                    button = glassButton("doc.on.doc", "", false, caption());
                    button->setToolTip(t("Copy URL", "URL Kopyala"));
                    connect(button, &QPushButton::clicked, this, [this, current] {
                        // The stored link itself, credentials and all: the user asked for it.
                        if (auto live = current()) viewModel_.copyToClipboard(live->urlString, "URL");
                    });
                    break;
                case InspectorHeaderButton::reveal:
                    button = glassButton("folder", "", false, caption());
                    button->setToolTip(t("Reveal in File Manager", "Dosya Yöneticisinde Göster"));
                    connect(button, &QPushButton::clicked, this, [this, current] {
                        if (auto live = current()) viewModel_.revealInFinder(*live);
                    });
                    break;
            }
            // The name carries the number of the button kind, so reordering InspectorHeaderButton
            // renames the buttons. A new kind needs a case above, as `button` is still null here
            // without one.
            button->setObjectName(QStringLiteral("header-%1").arg(static_cast<int>(b)));
            lineLayout->addWidget(button);
        }
        p.buttons->column()->addWidget(line);
    }

    // Sibling applications are looked up only when the task or its state changes.
    std::string chipKey =
        joinKey({idText, completed ? "c" : "", task.finalFilePath.value_or(""), zanthText("en", "tr", language)});
    // renew() has to stand first: it also clears the chips of the former task when the new one is
    // not completed, which the other order would skip.
    if (p.chips->renew(chipKey) && completed) {
        const auto targets = ZanthSuiteBridgeService::relevantSuiteTargets(task);
        if (!targets.empty()) {
            auto* line = new QWidget();
            auto* lineLayout = new zanth::ZanthFlowLayout(6, 6, line);
            lineLayout->setContentsMargins(0, 0, 0, 0);
            const zanth::ZanthUUID id = task.id;
            for (const auto target : targets) {
                auto* chip =
                    glassButton(target.symbolName(), qsInspector(target.id()), false, caption2(QFont::DemiBold));
                chip->setToolTip(qsInspector(target.actionLabel(language)));
                connect(chip, &QPushButton::clicked, this, [this, id, target] {
                    // The target is captured by value, while the record is the current one,
                    // checked against the ID the chips were built for.
                    if (parts_->task && parts_->task->id == id) viewModel_.sendToSuiteApp(*parts_->task, target);
                });
                lineLayout->addWidget(chip);
            }
            p.chips->column()->addWidget(line);
        }
    }

    // Error card: the advice, recomputed from the task and its newest log lines.
    p.errorCard->setVisible(sections.errorCard);
    // For other statuses the hidden box keeps its old content. The task's ID in the key makes sure
    // that another failed task gets its own card.
    if (sections.errorCard) {
        const DownloadErrorAdvice advice = viewModel_.errorAdvice(task);
        // The second button needs both an action and a label; with only one of them it is left
        // out.
        const bool secondary = advice.secondaryAction && advice.secondaryActionLabel;
        if (p.errorContent->renew(joinKey({idText, advice.title, advice.explanation, advice.primaryActionLabel,
                                           secondary ? *advice.secondaryActionLabel : ""}))) {
            auto* wand = new QLabel();
            wand->setPixmap(actionSymbolPixmap("wand.and.stars", 12, ZanthGlassTokens::warning(), devicePixelRatioF()));
            auto* title =
                label(wrappable(qsInspector(advice.title)), caption(QFont::Bold), ZanthGlassTokens::textPrimary());
            title->setWordWrap(true);
            auto* heading = row({wand, title}, -1);
            // Gives the free width to the title, so a long one wraps beside the icon instead of
            // squeezing it.
            static_cast<QHBoxLayout*>(heading->layout())->setStretch(1, 1);
            p.errorContent->column()->addWidget(heading);
            auto* explanation =
                label(wrappable(qsInspector(advice.explanation)), caption2(), ZanthGlassTokens::textSecondary());
            explanation->setWordWrap(true);
            p.errorContent->column()->addWidget(explanation);
            const zanth::ZanthUUID id = task.id;
            // Shared by both buttons: it drops the click when another task is shown, and otherwise
            // passes the current record to the action.
            auto act = [this, id](const DownloadRecoveryActionKind& action) {
                if (!parts_->task || parts_->task->id != id) return;
                viewModel_.executeRecoveryAction(action, *parts_->task);
            };
            auto* primary = primaryButton("", qsInspector(advice.primaryActionLabel), caption(QFont::Bold));
            primary->setObjectName("recovery-primary");
            // The action is copied into the handler, since `advice` is gone when the click comes.
            connect(primary, &QPushButton::clicked, this, [act, action = advice.primaryAction] { act(action); });
            auto* line = new QWidget();
            auto* lineLayout = new zanth::ZanthFlowLayout(8, 6, line);
            lineLayout->setContentsMargins(0, 0, 0, 0);
            lineLayout->addWidget(primary);
            if (secondary) {
                auto* second =
                    glassButton("", qsInspector(*advice.secondaryActionLabel), false, caption(QFont::Medium));
                second->setObjectName("recovery-secondary");
                connect(second, &QPushButton::clicked, this, [act, action = *advice.secondaryAction] { act(action); });
                lineLayout->addWidget(second);
            }
            p.errorContent->column()->addWidget(line);
        }
    }

    // Transfer details.
    const auto rows = transferInfoRows(task, language);
    const FetchwellSettings& settings = viewModel_.settings();
    const bool queueRow = showsQueueRow(task, settings);
    const bool capRow = showsSpeedCapRow(task);
    const SpeedCapLabel cap = speedCapLabel(task, language);
    // The "\x01" stands for "no subtitle file", so that this differs from an empty path.
    std::string transferKey =
        joinKey({idText, zanthText("en", "tr", language), cap.text, task.bilingualSubtitlePath.value_or("\x01")});
    for (const auto& r : rows) transferKey += joinKey({r.label, r.value});
    // Names and IDs of the queues belong to the key, so a queue that is added, removed or renamed
    // rebuilds the menu although the task itself has not changed.
    if (queueRow) {
        transferKey += task.queueID.uuidString();
        for (const auto& q : settings.queues) transferKey += joinKey({q.id.uuidString(), q.displayName(language)});
    }
    transferKey += capRow ? "cap" : "";
    if (p.transfer->renew(transferKey)) {
        // The rows follow in the order they are added: the heading, the plain information, then
        // the rows with a control.
        QVBoxLayout* c = p.transfer->column();
        c->addWidget(
            label(t("TRANSFER DETAILS", "TRANSFER BİLGİSİ"), caption2(QFont::Bold), ZanthGlassTokens::textMuted()));
        for (const auto& r : rows) c->addWidget(infoRow(r.label, r.value));
        const zanth::ZanthUUID id = task.id;
        // Puts the name at the leading edge and the control at the other, like the plain rows
        // above.
        auto menuRow = [&](const QString& name, QWidget* control) {
            c->addWidget(row({label(name, caption(), ZanthGlassTokens::textMuted()), control}, 1));
        };
        if (task.bilingualSubtitlePath) {
            const std::filesystem::path file(*task.bilingualSubtitlePath);
            auto* button = new QToolButton();
            button->setAutoRaise(true);
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            button->setIcon(actionSymbolIcon("captions.bubble.fill", 10, accent_));
            button->setText(bars::qtTitle(file.filename().string()));
            button->setFont(caption2(QFont::DemiBold));
            connect(button, &QToolButton::clicked, this, [this, id] {
                if (parts_->task && parts_->task->id == id && parts_->task->bilingualSubtitlePath) {
                    // revealInFinder() takes a record, so a copy with the subtitle's path in place
                    // of the file's path points it at the subtitle. The stored record is not
                    // touched.
                    DownloadTaskRecord subtitle = *parts_->task;
                    subtitle.finalFilePath = parts_->task->bilingualSubtitlePath;
                    viewModel_.revealInFinder(subtitle);
                }
            });
            menuRow(t("Bilingual SRT", "Çift Dilli Altyazı"), button);
        }
        // Makes a flat button that opens its menu on a plain click. The menu starts empty and
        // belongs to the button; the caller fills it.
        auto menuButton = [&](const QString& text, const QColor& color) {
            auto* button = new QToolButton();
            button->setAutoRaise(true);
            button->setPopupMode(QToolButton::InstantPopup);
            // The style's own menu arrow sits over the text's end; the arrow is drawn as text instead.
            button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
            button->setText(text + QStringLiteral(" \u25BE"));
            button->setFont(caption(QFont::DemiBold));
            QPalette palette = button->palette();
            palette.setColor(QPalette::ButtonText, color);
            button->setPalette(palette);
            button->setMenu(new QMenu(button));
            return button;
        };
        if (queueRow) {
            auto* button =
                menuButton(bars::qtTitle(settings.queueProfile(task.queueID).displayName(language)), accent_);
            button->setObjectName("queue-menu");
            for (const auto& q : settings.queues) {
                // The queue's ID is copied into the handler, as the loop variable is a reference
                // into the settings.
                button->menu()->addAction(bars::qtTitle(q.displayName(language)), this,
                                          [this, id, queue = q.id] { viewModel_.moveTask(id, queue); });
            }
            menuRow(t("Queue", "Kuyruk"), button);
        }
        if (capRow) {
            auto* button = menuButton(qsInspector(cap.text), cap.limited ? ZanthGlassTokens::warning() : accent_);
            button->setObjectName("cap-menu");
            // No value lifts the cap, which speedCapLabel() then reads as unlimited.
            button->menu()->addAction(t("Unlimited", "Sınırsız"), this,
                                      [this, id] { viewModel_.setTaskSpeedLimit(id, std::nullopt); });
            button->menu()->addSeparator();
            // The caps should be whole numbers: the label cuts the fraction off, so 2.5 would read
            // "2 MB/s" while 2.5 is what gets set.
            for (double mbps : kInspectorSpeedCaps) {
                button->menu()->addAction(
                    qsInspector(zanth::number::formatInteger(static_cast<std::int64_t>(mbps)) + " MB/s"), this,
                    [this, id, mbps] { viewModel_.setTaskSpeedLimit(id, mbps); });
            }
            menuRow(t("Task Speed Cap", "Görev Hız Sınırı"), button);
        }
    }

    // Installer check.
    p.installerDivider->setVisible(sections.installer);
    p.installer->setVisible(sections.installer);
    if (sections.installer) {
        // Stays empty until a report exists. When one arrives, the verdict's text changes the key,
        // and the box is rebuilt with the detail in place of the button.
        const auto verdict = installerVerdict(task, language);
        const std::string detail = task.securityReport ? task.securityReport->detailMessage : "";
        if (p.installer->renew(
                joinKey({idText, zanthText("en", "tr", language), verdict ? verdict->text : "", detail}))) {
            auto* title = label(t("INSTALLER SIGNATURE", "KURULUM İMZA KONTROLÜ"), caption2(QFont::Bold),
                                ZanthGlassTokens::textMuted());
            QLabel* state = label(verdict ? qsInspector(verdict->text) : QString(), caption2(QFont::Bold),
                                  verdict ? verdict->color : ZanthGlassTokens::textMuted());
            p.installer->column()->addWidget(row({title, state}, 1));
            if (!task.securityReport) {
                const zanth::ZanthUUID id = task.id;
                auto* check = glassButton("checkmark.seal", t("Check Digital Signature", "Dijital İmzayı Kontrol Et"),
                                          false, caption2(QFont::DemiBold));
                // Passes only the ID; the outcome comes back as a changed record through
                // refresh().
                connect(check, &QPushButton::clicked, this, [this, id] { viewModel_.inspectInstallerSecurity(id); });
                p.installer->column()->addWidget(row({check}, 1));
            } else {
                auto* text = label(qsInspector(detail).left(600), caption2(), ZanthGlassTokens::textSecondary());
                text->setWordWrap(true);
                // At most three lines.
                text->setMaximumHeight(QFontMetrics(text->font()).lineSpacing() * 3);
                p.installer->column()->addWidget(text);
            }
        }
    }

    // Checksum.
    p.hashTitle->setText(t("HASH INTEGRITY (MD5 / SHA)", "HASH DOĞRULAMA (MD5 / SHA)"));
    const InspectorStateText heading = checksumHeading(task.checksum, language, accent_);
    p.hashState->setText(qsInspector(heading.text));
    // Text and colour are set together at each refresh, since the same label serves all the
    // checksum statuses.
    zanth::zanthSetLabelColor(p.hashState, heading.color);
    // Appears once a digest has been computed, whether or not there was one to compare it with.
    p.digestGroup->setVisible(task.checksum.actualSHA256.has_value());
    if (task.checksum.actualSHA256) p.digest->setText(wrappable(qsInspector(*task.checksum.actualSHA256).left(256)));
    p.copyDigest->setText(t("Copy SHA-256", "SHA-256 Kopyala"));
    // Only a completed file can be checked; what was typed stays in `uiState_` while the row is
    // hidden.
    p.verifyRow->setVisible(completed);
    p.expected->setPlaceholderText(
        t("Paste MD5 / SHA-1 / SHA-256 / SHA-512…", "MD5 / SHA-1 / SHA-256 / SHA-512 yapıştır…"));
    p.verify->setText(t("Verify", "Doğrula"));
    // Needed here because filling the field from code in refresh() does not run the typing handler
    // that otherwise sets this.
    p.verify->setEnabled(verifyEnabled(uiState_.expectedHashInput));

    // Lanes.
    p.lanesDivider->setVisible(sections.segments);
    p.lanesGroup->setVisible(sections.segments);
    if (sections.segments) {
        p.lanesTitle->setText(
            t("PARALLEL LANES (", "PARALEL PARÇALAR (") +
            qsInspector(zanth::number::formatInteger(static_cast<std::int64_t>(task.segments.size()))) + ")");
        // All rows are worked out anew each time, and setRows() compares them with the old ones
        // before it paints.
        std::vector<InspectorLaneRow> lanes;
        lanes.reserve(task.segments.size());
        for (const auto& s : task.segments) lanes.push_back(inspectorLaneRow(s, accent_));
        p.lanes->setRows(std::move(lanes));
    }

    // Diagnostics log.
    const std::vector<std::string> lines = viewModel_.logsForTask(task.id);
    p.logHeading->setText(qsInspector(diagnosticsHeading(lines.size(), language)));
    p.logBody->setVisible(uiState_.showDiagnosticsLog);
    p.logEmpty->setText(
        t("No diagnostic events logged for this download yet.", "Bu indirme için henüz teşhis günlüğü kaydı yok."));
    // Either the note or the well with its copy button is visible, depending on whether there are
    // lines.
    p.logEmpty->setVisible(lines.empty());
    p.logWell->setVisible(!lines.empty());
    p.copyLog->setVisible(!lines.empty());
    p.copyLog->setText(t("Copy Log", "Logu Kopyala"));
    // Comes after the last renew(), so that the new content of each box is shown in this same
    // refresh. A new RebuildBox belongs in this list too.
    for (RebuildBox* box : {p.thumbnailBox, p.buttons, p.chips, p.errorContent, p.transfer, p.installer})
        box->showContent();
    // Filling the editor resets its scroll position and selection, so it happens only when the
    // lines differ from those shown.
    if (!p.logBuilt || lines != p.shownLog) {
        p.logBuilt = true;
        QString text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i) text += QLatin1Char('\n');
            // Each entry is cut and freed of control characters first, so it takes exactly one
            // paragraph in the editor.
            text += diagnosticsDisplayLine(lines[i]);
        }
        p.logText->setPlainText(text);
        p.shownLog = lines;
    }
}

}  // namespace fetchwell
