/*
 * Draws a virtual-memory summary as a small header pill and as a full card with gauges and tiles.
 * Two pure functions first turn the summary, language and accent colour into look structs holding
 * the finished texts, tints and fractions, and the widgets only lay out or paint those. The pill
 * refreshes its look in place, while the card throws away its whole content and builds it again on
 * each new summary. Button clicks on the card go out as suite commands, and the outcome of the
 * first two tools comes back through the feedback callback.
 */
#include "kit-ui/chrome/ZanthVirtualMemoryBadgeView.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>

#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthElidedLabel.h"
#include "kit-ui/design/ZanthFlowLayout.h"
#include "kit-ui/design/ZanthGlassCard.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit/localization/ZanthText.h"

namespace zanth {
namespace {

QString qsBadge(const std::string& text) { return QString::fromStdString(text); }
std::string size(std::int64_t bytes) { return ZanthByteFormatter::format(bytes); }
QColor violet() { return ZanthGlassTokens::accentViolet(); }
QColor cyan() { return ZanthGlassTokens::accentCyan(); }
QColor teal() { return zanthColor(71, 230, 193); }

// Swap in use does not count here: a summary with swap but no pool, sparse disk or RAM disk is
// inactive for the pill, while the card still calls it active through its own extra test.
bool pillActive(const ZanthVirtualMemorySummary& s) {
    return s.activeDiskPoolCount > 0 || s.mountedSparseDiskCount > 0 || s.mountedRAMDiskCount > 0;
}

// An empty list gives nullopt rather than an empty string, so the tile gets no detail line.
// Otherwise {"a", "b"} becomes "a, b".
std::optional<std::string> joined(const std::vector<std::string>& names) {
    if (names.empty()) return std::nullopt;
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// used ÷ total × 100, shown as min(p, 100) when total ≥ 1 and p ≥ 0, else 0.
double shownPercent(std::int64_t used, std::int64_t total) {
    // Keeps a zero or negative total out of the division. For the rest, 6 of 8 gives 75, and 12 of
    // 8 gives 150, which is cut to 100.
    if (total < 1) return 0;
    const double p = static_cast<double>(used) / static_cast<double>(total) * 100;
    return p >= 0 ? std::min(p, 100.0) : 0;
}

}  // namespace

// The tint is picked by rank: critical pressure, then active pools or disks, then warning
// pressure, then the calm cyan. A warning is therefore hidden behind violet while something is
// mounted. The level is compared as exact text, and any other word counts as calm.
ZanthVirtualMemoryPillLook zanthVirtualMemoryPillLook(const ZanthVirtualMemorySummary& s, ZanthLanguage language) {
    ZanthVirtualMemoryPillLook look;
    const bool active = pillActive(s);
    if (s.pressureLevel == "critical") {
        look.tint = ZanthGlassTokens::danger();
    } else if (active) {
        look.tint = violet();
    } else if (s.pressureLevel == "warning") {
        look.tint = ZanthGlassTokens::warning();
    } else {
        look.tint = cyan();
    }
    // The symbol follows activity alone, not the tint, so critical pressure with nothing mounted
    // shows the memory chip in the danger colour.
    look.symbol = active ? "externaldrive.badge.timemachine" : "memorychip";
    const std::string badge = s.compactBadgeText();
    // With a compact badge of "4 GB" the English title reads "VM: 4 GB"; with an empty one it
    // reads "VM ON".
    look.title = zanthText("VM", "Sanal Bellek", language) + (badge.empty() ? " ON" : ": " + badge);
    look.tooltip = zanthText("Virtual Memory active — click to open ZanthRAM",
                             "Sanal Bellek aktif — ZanthRAM ile yönetmek için tıklayın", language);
    return look;
}

// Builds everything the card shows without touching a widget. The order of tests matters:
// statusColor is settled first because the virtual gauge reuses it as its tint, and optional texts
// left unset here make rebuild leave out the matching badge or button.
ZanthVirtualMemoryCardLook zanthVirtualMemoryCardLook(const ZanthVirtualMemorySummary& s, ZanthLanguage language,
                                                      const QColor& accentColor) {
    const auto t = [language](const std::string& en, const std::string& tr) { return zanthText(en, tr, language); };
    ZanthVirtualMemoryCardLook look;
    const bool active = pillActive(s);
    // Wider than the pill's test, since swap in use is enough. Status text and colour are chosen
    // apart, so critical pressure with no swap and nothing mounted reads STANDBY in the danger
    // colour.
    look.vmActive = active || s.swapUsedBytes > 0;
    if (s.pressureLevel == "critical") {
        look.statusColor = ZanthGlassTokens::danger();
    } else if (active) {
        look.statusColor = violet();
    } else if (s.swapUsedBytes > 0) {
        look.statusColor = cyan();
    } else {
        look.statusColor = ZanthGlassTokens::success();
    }
    look.title = t("Virtual Memory & ZanthRAM Pools", "Sanal Bellek & ZanthRAM Havuzları");
    look.statusText = look.vmActive ? t("ACTIVE", "AÇIK") : t("STANDBY", "HAZIR");
    look.showLiveBadge = s.isZanthRAMRunning;
    // The summary's totals saturate rather than overflow.
    const std::int64_t capacity = s.totalVirtualAllocatedBytes();
    const std::int64_t used = s.totalVirtualUsedBytes();
    // With nothing allocated there is no badge at all, and the virtual gauge further down shows
    // its standby text for the same reason.
    if (capacity >= 1) {
        const std::string effective = size(s.totalEffectiveMemoryCapacityBytes());
        look.capacityBadge = t("Effective: " + effective, "Efektif: " + effective);
    }
    look.smartOffloadTitle = t("Smart Offload", "Akıllı RAM Aç");
    // The title doubles as the switch for the button: with three frozen apps it is "Thaw (3)",
    // with none it stays unset and rebuild makes no thaw button.
    if (s.frozenAppCount > 0) {
        const std::string n = std::to_string(s.frozenAppCount);
        look.thawTitle = t("Thaw (" + n + ")", "Uyandır (" + n + ")");
    }
    look.diskLabTitle = t("Disk Lab", "Disk Lab");

    // shownPercent works in 0 to 100 while a gauge takes a fraction, hence the division below: 12
    // of 16 is written as 75% and fills 0.75 of the bar.
    const double physical = shownPercent(s.physicalUsedBytes, s.physicalTotalBytes);
    look.physical = {t("Physical RAM", "Fiziksel RAM"),
                     size(s.physicalUsedBytes) + " / " + size(s.physicalTotalBytes) + " (" +
                         std::to_string(zanthRoundedInteger(physical)) + "%)",
                     physical / 100, accentColor};
    // Only the bar's fraction is clamped here; the text is rounded from the percent as it comes. A
    // value of 130 would read 130% beside a full bar.
    const double virtualPercent = zanthFiniteOrZero(s.virtualUsedPercent());
    look.virtualArea = {t("Virtual RAM Area (Swap + ZanthRAM)", "Sanal RAM Alanı (Swap + ZanthRAM)"),
                        capacity < 1 ? t("0 B (Standby)", "0 B (Boşta)")
                                     : size(used) + " / " + size(capacity) + " (" +
                                           std::to_string(zanthRoundedInteger(virtualPercent)) + "%)",
                        std::clamp(virtualPercent / 100, 0.0, 1.0), look.statusColor};

    ZanthStatTileLook swap;
    // The count of swap files joins the label only when there is at least one, so two files give
    // "Linux Swap (2)".
    swap.label = s.swapFileCount < 1 ? "Linux Swap" : "Linux Swap (" + std::to_string(s.swapFileCount) + ")";
    swap.value = size(s.swapUsedBytes) + " / " + size(s.swapTotalBytes);
    if (s.swapTotalBytes >= 1) {
        // With 512 used of 2048 and encryption known to be on, the detail reads "25% • AES-XTS".
        // Without any swap space the detail stays unset, as a percentage would mean nothing.
        std::string detail = std::to_string(zanthRoundedInteger(shownPercent(s.swapUsedBytes, s.swapTotalBytes))) + "%";
        // Unknown encryption is left unsaid rather than guessed.
        if (s.swapEncrypted.has_value()) detail += std::string(" • ") + (*s.swapEncrypted ? "AES-XTS" : "Plain");
        swap.detail = detail;
    }
    swap.tint = s.swapUsedBytes > 0 ? cyan() : ZanthGlassTokens::textSecondary();

    const std::string off = t("Off", "Kapalı");
    // The fields are given by position: label, value, detail, tint. The count decides between the
    // off text and the sizes, written as real disk use over virtual size, while the names are
    // joined whatever the count says.
    ZanthStatTileLook pools{
        t("mmap Disk Pools", "Disk Bellek Havuzu"),
        s.activeDiskPoolCount < 1 ? off : size(s.diskPoolActualDiskBytes) + " / " + size(s.diskPoolVirtualBytes),
        joined(s.diskPoolNames), s.activeDiskPoolCount > 0 ? violet() : ZanthGlassTokens::textMuted()};
    ZanthStatTileLook sparse{
        t("Virtual APFS Disk", "Sanal APFS Disk"),
        s.mountedSparseDiskCount < 1 ? off : size(s.sparseDiskActualBytes) + " / " + size(s.sparseDiskVirtualBytes),
        joined(s.sparseDiskNames), s.mountedSparseDiskCount > 0 ? teal() : ZanthGlassTokens::textMuted()};
    // One tile serves two facts. A mounted RAM disk puts its size in the value; without one the
    // value is the number of frozen apps, which may be "0 frozen".
    ZanthStatTileLook ramDisk;
    ramDisk.label = t("RAM-Disk / Frozen", "RAM-Disk / Donuk");
    ramDisk.value = s.mountedRAMDiskCount < 1 ? std::to_string(s.frozenAppCount) + " " + t("frozen", "donuk")
                                              : size(s.ramDiskTotalBytes);
    // Memory won back from frozen apps takes the detail line ahead of the RAM disk names, so the
    // names show only while that figure is zero or less.
    ramDisk.detail = s.reclaimedFromFrozenBytes > 0
                         ? std::optional<std::string>("↓ " + size(s.reclaimedFromFrozenBytes))
                         : joined(s.ramDiskNames);
    ramDisk.tint = (s.mountedRAMDiskCount > 0 || s.frozenAppCount > 0) ? ZanthGlassTokens::warning()
                                                                       : ZanthGlassTokens::textMuted();
    // The card adds the tiles in this order, so it is also the order on screen.
    look.tiles = {swap, pools, sparse, ramDisk};
    return look;
}

// --- Pill --------------------------------------------------------------------------------------------

ZanthVirtualMemoryHeaderPill::ZanthVirtualMemoryHeaderPill(ZanthVirtualMemorySummary summary, ZanthLanguage language,
                                                           std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), summary_(std::move(summary)), language_(language), onTap_(std::move(onTap)) {
    setFont(zanthFont(11, QFont::DemiBold, ZanthFontDesign::monospaced));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A callback replaces the default action entirely; ZanthRAM is launched only when none was
    // given.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onTap_) {
            onTap_();
        } else {
            ZanthSuiteApp(ZanthSuiteApp::zanthRAM).launch();
        }
    });
    // Fills look, title and tooltip through the same path as later updates. The parameter is taken
    // by value, so summary_ is copied before the method moves that copy back into it.
    setSummary(summary_, language_);
}

// The look is derived afresh from both inputs, so a change of language alone needs the summary
// passed again.
void ZanthVirtualMemoryHeaderPill::setSummary(ZanthVirtualMemorySummary summary, ZanthLanguage language) {
    summary_ = std::move(summary);
    language_ = language;
    look_ = zanthVirtualMemoryPillLook(summary_, language_);
    setText(qsBadge(look_.title));
    setToolTip(qsBadge(look_.tooltip));
    // The size policy is fixed and the title's width is part of the size hint, so the layout must
    // ask again or a longer title would be elided in the old width.
    updateGeometry();
    update();
}

QSize ZanthVirtualMemoryHeaderPill::sizeHint() const {
    const QFontMetricsF fm(font());
    // Left inset 9, dot 6, gap 5, symbol 12, gap 5, text, right inset 9: 46 plus the text.
    // paintEvent steps through the same numbers, so change both together. A text 50.3 wide gives
    // 96.3, rounded up to 97 so it is not cut.
    const double w = 9 + 6 + 5 + 12 + 5 + fm.horizontalAdvance(text()) + 9;
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(std::max(12.0, fm.height()) + 8))};
}

void ZanthVirtualMemoryHeaderPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box = rect();
    QColor fill = look_.tint;
    fill.setAlphaF(0.2);
    QColor stroke = look_.tint;
    stroke.setAlphaF(0.45);
    // Set before the first fill, so a pressed pill dims as a whole: ground, outline, dot, symbol
    // and text.
    painter.setOpacity(isDown() ? 0.78 : 1.0);
    painter.fillPath(zanthCapsule(box), fill);
    zanthStrokeInside(painter, box, box.height() / 2, stroke);
    double x = 9;
    painter.setPen(Qt::NoPen);
    painter.setBrush(look_.tint);
    painter.drawEllipse(QRectF(x, box.height() / 2 - 3, 6, 6));
    x += 6 + 5;
    painter.drawImage(QPointF(x, (box.height() - 12) / 2),
                      zanthChromeSymbol(look_.symbol, 12, look_.tint, devicePixelRatioF()));
    x += 12 + 5;
    painter.setPen(look_.tint);
    painter.setFont(font());
    // By now x is 37 (9 + 11 + 17). The width is held at zero or more, because a pill squeezed
    // below its insets would otherwise hand a negative width to the text box and the eliding.
    const QRectF textBox(x, 0, std::max(0.0, box.width() - x - 9), box.height());
    painter.drawText(textBox, Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, textBox.width()));
}

// --- Gauge bar -----------------------------------------------------------------------------------------

ZanthGaugeBar::ZanthGaugeBar(ZanthGaugeLook look, QWidget* parent) : QWidget(parent), look_(std::move(look)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// NaN counts as empty. On a track 200 wide, 0.25 gives 50, 0.01 gives 2 and is raised to 4 so that
// a tiny share stays visible, 1.7 gives 200, and zero or less gives 0.
double ZanthGaugeBar::fillWidth(double fraction, double width) {
    if (std::isnan(fraction)) return 0;
    return std::max(fraction > 0 ? 4.0 : 0.0, std::clamp(fraction, 0.0, 1.0) * width);
}

// The width that shows title and value whole with 8 between them; the height is the text row, a
// gap of 5 and the track of 6, the same figures paintEvent uses.
QSize ZanthGaugeBar::sizeHint() const {
    const QFontMetricsF title(zanthFont(ZanthTextStyle::caption, QFont::Bold));
    const QFontMetricsF value(zanthFont(10.5, QFont::DemiBold, ZanthFontDesign::monospaced));
    const double w =
        title.horizontalAdvance(qsBadge(look_.title)) + 8 + value.horizontalAdvance(qsBadge(look_.valueText));
    return {static_cast<int>(std::ceil(w)),
            static_cast<int>(std::ceil(std::max(title.height(), value.height()) + 5 + 6))};
}

// The width may fall well below the size hint, because paintEvent elides the title to make room;
// the height may not.
QSize ZanthGaugeBar::minimumSizeHint() const { return {120, sizeHint().height()}; }

// The value has the first claim on the row and is drawn uncut. The title gets what is left and is
// elided there.
void ZanthGaugeBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QFont titleFont = zanthFont(ZanthTextStyle::caption, QFont::Bold);
    const QFont valueFont = zanthFont(10.5, QFont::DemiBold, ZanthFontDesign::monospaced);
    const double rowHeight = std::max(QFontMetricsF(titleFont).height(), QFontMetricsF(valueFont).height());
    const QRectF row(0, 0, width(), rowHeight);
    painter.setFont(valueFont);
    painter.setPen(ZanthGlassTokens::textPrimary());
    const QString value = qsBadge(look_.valueText);
    const double valueWidth = QFontMetricsF(valueFont).horizontalAdvance(value);
    painter.drawText(row, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, value);
    painter.setFont(titleFont);
    painter.setPen(ZanthGlassTokens::textSecondary());
    // In a gauge 200 wide with a value 90 wide, the title keeps 102. The floor of zero covers a
    // value wider than the gauge.
    const QRectF titleBox(0, 0, std::max(0.0, width() - valueWidth - 8), rowHeight);
    painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(titleFont).elidedText(qsBadge(look_.title), Qt::ElideRight, titleBox.width()));
    const QRectF track(0, rowHeight + 5, width(), 6);
    painter.fillPath(zanthCapsule(track), zanthWhite(0.08));
    const double w = fillWidth(look_.fraction, track.width());
    if (w > 0) {
        // The gradient ends where the fill ends, not where the track does, so the fade to 0.55 is
        // complete at any fraction.
        QLinearGradient gradient(track.topLeft(), QPointF(track.left() + w, track.top()));
        QColor end = look_.tint;
        end.setAlphaF(0.55);
        gradient.setColorAt(0, look_.tint);
        gradient.setColorAt(1, end);
        painter.fillPath(zanthCapsule(QRectF(track.left(), track.top(), w, track.height())), gradient);
    }
}

// --- Shrinking label -----------------------------------------------------------------------------------

ZanthShrinkingLabel::ZanthShrinkingLabel(QFont font, QColor color, double minimumScale, QWidget* parent)
    : QWidget(parent), color_(std::move(color)), minimumScale_(std::clamp(minimumScale, 0.1, 1.0)) {
    // The least scale was clamped to 0.1 to 1 above. That keeps shownScale above zero, and both
    // shownText and paintEvent divide by it.
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ZanthShrinkingLabel::setText(const QString& text) {
    // An unchanged text costs no new layout pass and no repaint.
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

// Shrinks just enough to fit, down to the least scale. A text 100 wide in a label of 90 gives 0.9;
// in a label of 60 with a least scale of 0.8 it gives 0.8, and shownText has to cut the rest.
double ZanthShrinkingLabel::shownScale() const {
    const double whole = QFontMetricsF(font()).horizontalAdvance(text_);
    if (whole <= width() || whole <= 0) return 1.0;
    return std::max(minimumScale_, width() / whole);
}

// Measures in unscaled font units, because the painter scales afterwards. A label of 60 at scale
// 0.8 has room for 75 units, so a text of 100 is elided to 75.
QString ZanthShrinkingLabel::shownText() const {
    const QFontMetricsF metrics(font());
    const double room = width() / shownScale();
    if (metrics.horizontalAdvance(text_) <= room + 0.01) return text_;  // a rounding hair is no reason to cut
    // Already at the least size: the rest is cut, measured in the font as it is drawn.
    return metrics.elidedText(text_, Qt::ElideRight, room);
}

// At this width shownScale returns 1. The height comes from the unscaled font, so the line keeps
// its height when the text shrinks.
QSize ZanthShrinkingLabel::sizeHint() const {
    const QFontMetricsF metrics(font());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))) + 2,
            static_cast<int>(std::ceil(metrics.height()))};
}

// Three ellipses wide, far less than the whole text, so a layout can squeeze the label and the
// shrinking can take effect.
QSize ZanthShrinkingLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, sizeHint().height()};
}

void ZanthShrinkingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(color_);
    const double scale = shownScale();
    // Scaled about the line's middle, so a smaller figure stays centred on the line.
    painter.translate(0, height() * (1 - scale) / 2);
    painter.scale(scale, scale);
    // The box is given in scaled units: width divided by scale covers the label's real width
    // again. At height 20 and scale 0.8 the line is 16 tall with 2 free above and below.
    painter.drawText(QRectF(0, 0, width() / scale, height()), Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
                     shownText());
}

// --- Tile ----------------------------------------------------------------------------------------------

namespace {

// Takes its look once and has no way to change it; new figures arrive as new tiles when the card
// rebuilds.
class StatTile : public QWidget {
public:
    StatTile(const ZanthStatTileLook& look, QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(9, 7, 9, 7);
        column->setSpacing(2);
        // Each line keeps to the tile: the label is cut at its end, the figure shrinks to 0.8 of
        // its size before it is cut, and the names are cut in the middle so both ends show.
        auto* label = new ZanthElidedLabel(zanthFont(9.5), ZanthGlassTokens::textMuted(), this);
        label->setText(qsBadge(look.label));
        label->setObjectName("label");
        column->addWidget(label);
        auto* value =
            new ZanthShrinkingLabel(zanthFont(10.5, QFont::Bold, ZanthFontDesign::monospaced), look.tint, 0.8, this);
        value->setText(qsBadge(look.value));
        value->setObjectName("value");
        column->addWidget(value);
        // An empty detail is treated like a missing one, so no blank line takes up height.
        if (look.detail && !look.detail->empty()) {
            auto* detail = new ZanthElidedLabel(zanthFont(9, QFont::Normal, ZanthFontDesign::monospaced),
                                                ZanthGlassTokens::textSecondary(), this);
            detail->setElideMode(Qt::ElideMiddle);
            detail->setText(qsBadge(*look.detail));
            detail->setObjectName("detail");
            column->addWidget(detail);
        }
        column->addStretch(1);  // tiles of one row share a height; their lines stay at the top
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        zanthFillShape(painter, rect(), 8, ZanthGlassTokens::surface1());
    }
};

// A capsule badge of `text` in `foreground` on `fill`.
ZanthCapsuleLabel* badge(const std::string& text, const QFont& font, const QColor& foreground, const QColor& fill,
                         int hInset, QWidget* parent) {
    return new ZanthCapsuleLabel(qsBadge(text), font, foreground, fill, QMargins(hInset, 2, hInset, 2), parent);
}

QPushButton* badgeGlassButton(const std::string& title, const std::string& symbol, bool active, QWidget* parent) {
    auto* b = new QPushButton(qsBadge(title), parent);
    // The icon is drawn once into a pixmap at ratio 2, unlike the pill's symbol, which is drawn at
    // the widget's own ratio on each paint.
    b->setIcon(QIcon(QPixmap::fromImage(zanthChromeSymbol(symbol, 12, ZanthGlassTokens::textPrimary(), 2.0))));
    b->setIconSize(QSize(12, 12));
    ZanthGlassButtonStyle::apply(b, active);
    // Comes after the style is applied, so this font holds over one the style might set.
    b->setFont(zanthFont(ZanthTextStyle::caption, QFont::Bold));
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

}  // namespace

// --- Card ----------------------------------------------------------------------------------------------

ZanthVirtualMemoryGaugeCard::ZanthVirtualMemoryGaugeCard(ZanthVirtualMemorySummary summary, ZanthLanguage language,
                                                         QColor accentColor, ZanthSuiteApp sourceApp,
                                                         Feedback onFeedback, QWidget* parent)
    : QWidget(parent),
      summary_(std::move(summary)),
      language_(language),
      accentColor_(std::move(accentColor)),
      sourceApp_(sourceApp),
      onFeedback_(std::move(onFeedback)) {
    // This outer layout holds a single item, the glass card, which rebuild takes out and replaces.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void ZanthVirtualMemoryGaugeCard::setSummary(ZanthVirtualMemorySummary summary, ZanthLanguage language) {
    summary_ = std::move(summary);
    language_ = language;
    rebuild();
}

// Makes the whole content anew from the stored summary, language and accent. Each button, badge
// and layout from the last round is destroyed, so a pointer fetched from the card earlier must not
// be kept across a call.
void ZanthVirtualMemoryGaugeCard::rebuild() {
    look_ = zanthVirtualMemoryCardLook(summary_, language_, accentColor_);
    const ZanthSuiteApp ram = ZanthSuiteApp::zanthRAM;
    // Asked again on every rebuild, so an installation shows up with the next summary. With only
    // the command-line tool present the action row appears without the Disk Lab button.
    diskLabShown_ = ram.isInstalled();
    actionsShown_ = diskLabShown_ || ram.isCLIAvailable();

    // takeAt only detaches the item, and neither it nor its widget is freed by that, so both are
    // deleted here. On the first call the layout is empty and nothing happens.
    if (QLayoutItem* old = layout()->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    content_ = new QWidget();
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    header_ = new QWidget(content_);
    headerLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, header_);
    headerLayout_->setContentsMargins(0, 0, 0, 0);
    headerLayout_->setSpacing(8);
    badges_ = new QWidget(header_);
    auto* flow = new ZanthFlowLayout(7, 5, badges_);
    auto* titleRow = new QWidget(badges_);
    auto* titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(6);
    titleLayout->addWidget(new ZanthSymbolView("externaldrive.badge.timemachine", 14, look_.statusColor, titleRow));
    titleLayout->addWidget(zanthPlainLabel(qsBadge(look_.title), zanthFont(ZanthTextStyle::subheadline, QFont::Bold),
                                           ZanthGlassTokens::textPrimary(), titleRow));
    flow->addWidget(titleRow);
    flow->addWidget(badge(look_.statusText, zanthFont(9.5, QFont::Bold, ZanthFontDesign::monospaced), look_.statusColor,
                          zanthWithOpacity(look_.statusColor, 0.22), 7, badges_));
    if (look_.showLiveBadge) {
        flow->addWidget(badge("ZanthRAM Live", zanthFont(9.5, QFont::DemiBold), ZanthGlassTokens::success(),
                              zanthWithOpacity(ZanthGlassTokens::success(), 0.18), 6, badges_));
    }
    if (look_.capacityBadge) {
        flow->addWidget(badge(*look_.capacityBadge, zanthFont(9.5, QFont::DemiBold, ZanthFontDesign::monospaced),
                              ZanthGlassTokens::textSecondary(), ZanthGlassTokens::surface2(), 6, badges_));
    }
    headerLayout_->addWidget(badges_, 1);
    // The old buttons are gone by now. Thaw and Disk Lab are made only under a condition, and
    // without this reset their pointers would still refer to deleted widgets.
    smartOffload_ = thaw_ = diskLab_ = nullptr;
    buttons_ = new QWidget(header_);
    // Buttons keep their width; on a narrow card they wrap to a second line.
    auto* buttonRow = new ZanthFlowLayout(6, 6, buttons_);
    smartOffload_ = badgeGlassButton(look_.smartOffloadTitle, "bolt.fill", true, buttons_);
    connect(smartOffload_, &QPushButton::clicked, this, &ZanthVirtualMemoryGaugeCard::runSmartOffload);
    buttonRow->addWidget(smartOffload_);
    if (look_.thawTitle) {
        thaw_ = badgeGlassButton(*look_.thawTitle, "sun.max.fill", false, buttons_);
        connect(thaw_, &QPushButton::clicked, this, &ZanthVirtualMemoryGaugeCard::runThaw);
        buttonRow->addWidget(thaw_);
    }
    if (diskLabShown_) {
        diskLab_ = badgeGlassButton(look_.diskLabTitle, "externaldrive.badge.timemachine", false, buttons_);
        connect(diskLab_, &QPushButton::clicked, this, &ZanthVirtualMemoryGaugeCard::openDiskLab);
        buttonRow->addWidget(diskLab_);
    }
    // Must stay the second item, after the badges: arrangeHeader addresses the two by index 0 and
    // 1.
    headerLayout_->addWidget(buttons_, 0, Qt::AlignTop);
    // The smart offload button is made in any case; hiding its container is what removes the
    // actions when neither the app nor its command-line tool is there.
    buttons_->setVisible(actionsShown_);
    column->addWidget(header_);

    auto* gauges = new ZanthAdaptiveGrid(260, 14, 10, content_);
    gauges->addWidget(new ZanthGaugeBar(look_.physical));
    gauges->addWidget(new ZanthGaugeBar(look_.virtualArea));
    column->addWidget(gauges);
    auto* tiles = new ZanthAdaptiveGrid(155, 8, 8, content_);
    for (const ZanthStatTileLook& tile : look_.tiles) tiles->addWidget(new StatTile(tile, nullptr));
    column->addWidget(tiles);

    // Becomes item 0 of the outer layout, the one the next rebuild removes.
    layout()->addWidget(new ZanthGlassCard(14, 13, content_, this));
    // A rebuild need not change the card's width, so no resize event can be relied on to arrange
    // the new header.
    arrangeHeader();
}

void ZanthVirtualMemoryGaugeCard::arrangeHeader() {
    // Covers a call that arrives before rebuild has made a header.
    if (headerLayout_ == nullptr) return;
    // The row when title, badges and buttons fit side by side, else buttons under the badges.
    const int available = width() - 28;
    // The 28 above matches twice the 14 given to the glass card, and the 8 is the header's
    // spacing. Badges of 300 and buttons of 220 need 528: a card 560 wide has 532 and keeps the
    // row, one of 550 has 522 and stacks them.
    const int needed = badges_->sizeHint().width() + 8 + (actionsShown_ ? buttons_->sizeHint().width() : 0);
    // Without actions nothing would go underneath, so the row is kept however narrow the card is.
    const bool row = available >= needed || !actionsShown_;
    headerLayout_->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // In the column the badges take only their own height.
    headerLayout_->setStretch(0, row ? 1 : 0);
    if (auto* item = headerLayout_->itemAt(1)) item->setAlignment(row ? Qt::AlignTop | Qt::AlignRight : Qt::AlignLeft);
    // Setting an alignment directly on an item does not tell the layout, so its cached geometry
    // has to be dropped here.
    headerLayout_->invalidate();
}

void ZanthVirtualMemoryGaugeCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrangeHeader();
}

void ZanthVirtualMemoryGaugeCard::runSmartOffload() { runTool(0); }
void ZanthVirtualMemoryGaugeCard::runThaw() { runTool(1); }

// Zero runs the smart offload and any other number the thaw. The command runs in the background
// and this method returns before the result is known.
void ZanthVirtualMemoryGaugeCard::runTool(int which) {
    const ZanthLanguage language = language_;
    // The callback and the fallback text are copied into the result handler, which does not
    // capture the card, so it can still run after the card is gone. The fallback keeps the
    // language of the moment of the click.
    const Feedback feedback = onFeedback_;
    const auto kind = which == 0 ? ZanthSuiteCommandKind::ramSmartOffload : ZanthSuiteCommandKind::ramThawAll;
    const std::string fallback =
        which == 0 ? zanthText("Completed ZanthRAM Smart RAM Offload", "ZanthRAM Akıllı RAM Açma tamamlandı", language)
                   : zanthText("Thawed all frozen apps via ZanthRAM CLI",
                               "ZanthRAM CLI ile donuk uygulamalar uyandırıldı", language);
    zanthRunSuiteCommandInBackground(kind, sourceApp_, ZanthSuiteApp::zanthRAM,
                                     [feedback, fallback](const ZanthSuiteCommandResult& result) {
                                         if (!feedback) return;
                                         if (result.succeeded) {
                                             // A success without a summary of its own still gets a
                                             // message, the fallback chosen above.
                                             feedback(result.summary.empty() ? fallback : result.summary);
                                         } else {
                                             // A failure passes its summary on unchanged, even
                                             // when empty, so the fallback's success wording is
                                             // never shown for it.
                                             feedback(result.summary);
                                         }
                                     });
}

// Unlike runTool it makes no use of onFeedback_. rebuild connects it only when the app was found
// installed.
void ZanthVirtualMemoryGaugeCard::openDiskLab() {
    // Silent by design: the disk lab reports nothing, delivered or not.
    zanthSendDirectSuiteCommand(ZanthSuiteCommandKind::ramOpenDiskLab, sourceApp_, ZanthSuiteApp::zanthRAM, true);
}

}  // namespace zanth
