/*
 * Shows a row of chips that send commands to the sibling apps of the suite. The constructor and
 * the setters go through refresh(), which looks up the siblings present and then has rebuild()
 * turn the inputs into chip records and the records into buttons inside a scroll area. A click
 * reaches press(), which runs the command in the background or sends it directly, depending on the
 * chip's route. The outcome goes to the host's feedback closure, if there is one.
 */
#include "kit-ui/chrome/ZanthSuiteQuickActionsStrip.h"

#include <cmath>
#include <utility>

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/localization/ZanthText.h"

namespace zanth {
namespace {

using K = ZanthSuiteCommandKind;
using Route = ZanthQuickActionChip::Route;

// The tints are functions, so the tokens are read each time the chips are built and not once at
// program start.
QColor ramTint() { return ZanthGlassTokens::accentViolet(); }
QColor killTint() { return zanthColor(255, 107, 129); }
QColor pulseTint() { return ZanthGlassTokens::accentCyan(); }

QString qsStrip(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The running app never counts as its own sibling. For the others either a command-line tool or an
// installed app is enough, and the second check runs only when the first fails.
ZanthSiblingAvailability ZanthSiblingAvailability::lookUp(ZanthSuiteApp currentApp) {
    auto available = [currentApp](ZanthSuiteApp app) {
        return app != currentApp && (app.isCLIAvailable() || app.isInstalled());
    };
    // The results are positional, so their order has to match the struct's fields.
    return {available(ZanthSuiteApp::zanthRAM), available(ZanthSuiteApp::zanthKill),
            available(ZanthSuiteApp::zanthPulse)};
}

// Depends on its arguments alone, and the order of the add calls is the order on screen: RAM,
// Kill, Pulse. In ZanthRAM with both siblings present the regular form gives 4 + 2 = 6 chips and
// the compact form 3 + 1 = 4.
std::vector<ZanthQuickActionChip> zanthQuickActionChips(ZanthSuiteApp currentApp,
                                                        const std::optional<ZanthVirtualMemorySummary>& vmSummary,
                                                        const std::optional<ZanthKillLiveStatus>& killStatus,
                                                        ZanthLanguage language, bool compact,
                                                        const ZanthSiblingAvailability& availability) {
    const auto t = [language](const std::string& en, const std::string& tr) { return zanthText(en, tr, language); };
    std::vector<ZanthQuickActionChip> chips;
    // The arguments are positional with two plain bools among them: the first is the emphasis, the
    // second, after the target, asks to bring the target app to the front.
    auto add = [&](std::string title, std::string symbol, QColor tint, bool emphasized, std::string help, Route route,
                   K kind, ZanthSuiteApp target, bool front, std::string confirmation) {
        chips.push_back({std::move(title), std::move(symbol), std::move(tint), emphasized, std::move(help), route, kind,
                         target, front, std::move(confirmation)});
    };
    // The caller supplies the availability, so the running app is ruled out here as well as in
    // lookUp(). The same test opens the other two groups.
    if (availability.ram && currentApp != ZanthSuiteApp::zanthRAM) {
        add(t("Smart RAM Offload", "Akıllı RAM Aç"), "bolt.fill", ramTint(), false,
            t("Trigger ZanthRAM smart memory offload in the background",
              "Arka planda ZanthRAM akıllı bellek rahatlatmayı çalıştır"),
            Route::tool, K::ramSmartOffload, ZanthSuiteApp::zanthRAM, false,
            t("Sent Smart RAM Offload to ZanthRAM", "ZanthRAM Akıllı RAM Açma tetiklendi"));
        // Needs both a summary and at least one frozen app: a count of 3 gives "Thaw Apps (3)",
        // while 0 or no summary gives no chip.
        if (vmSummary && vmSummary->frozenAppCount >= 1) {
            const std::string n = std::to_string(vmSummary->frozenAppCount);
            add(t("Thaw Apps (" + n + ")", "Donukları Uyandır (" + n + ")"), "sun.max.fill",
                ZanthGlassTokens::warning(), false,
                t("Resume all apps frozen by ZanthRAM", "ZanthRAM tarafından dondurulan tüm uygulamaları uyandır"),
                Route::tool, K::ramThawAll, ZanthSuiteApp::zanthRAM, false,
                t("Sent Thaw All command to ZanthRAM", "ZanthRAM tüm donukları uyandırma komutu gönderildi"));
        }
        // Chips that open a full screen of their app are left out of the compact form; they are
        // also the only ones that ask for the target to come to the front.
        if (!compact) {
            add(t("Virtual Disk Lab", "Sanal Disk Lab"), "externaldrive.badge.timemachine", ramTint(), false,
                t("Open ZanthRAM Virtual Disk & mmap Pool Lab",
                  "ZanthRAM Sanal Disk ve Bellek Havuzu Laboratuvarını aç"),
                Route::direct, K::ramOpenDiskLab, ZanthSuiteApp::zanthRAM, true,
                t("Opening ZanthRAM Virtual Disk Lab", "ZanthRAM Sanal Disk Laboratuvarı açılıyor"));
        }
    }
    if (availability.kill && currentApp != ZanthSuiteApp::zanthKill) {
        // A missing status is treated like a count of 0: the chip stays, with its plain title. A
        // count of 2 gives "Kill Frozen (2)" and sets the emphasis, which no other chip uses. The
        // && also guards the dereference on the next line.
        const bool problems = killStatus && killStatus->problematicCount >= 1;
        const std::string n = problems ? std::to_string(killStatus->problematicCount) : std::string();
        add(problems ? t("Kill Frozen (" + n + ")", "Donmuşları Öldür (" + n + ")")
                     : t("Kill Frozen", "Donmuşları Öldür"),
            "xmark.octagon.fill", ZanthGlassTokens::danger(), problems,
            t("Terminate unresponsive or frozen apps via ZanthKill",
              "Yanıt vermeyen/donmuş uygulamaları ZanthKill ile sonlandır"),
            Route::tool, K::killAllFrozen, ZanthSuiteApp::zanthKill, false,
            t("Sent Kill All Frozen command to ZanthKill",
              "ZanthKill'e donmuş uygulamaları öldürme komutu gönderildi"));
        add(t("Target Window", "Pencere Hedefle"), "scope", killTint(), false,
            t("Activate ZanthKill crosshair to click-kill any frozen window",
              "Herhangi bir donmuş pencereyi tıklayıp öldürmek için ZanthKill nişangahını aç"),
            Route::direct, K::killOpenCrosshair, ZanthSuiteApp::zanthKill, false,
            t("ZanthKill window targeter activated", "ZanthKill pencere hedefleme nişangahı açıldı"));
        // The direct commands that toggle or activate something pass false for the front flag.
        add(t("Quick Kill HUD", "Hızlı Öldür HUD"), "bolt.circle.fill", killTint(), false,
            t("Toggle ZanthKill floating Quick Kill HUD", "ZanthKill yüzen Hızlı Öldürme panelini aç/kapat"),
            Route::direct, K::killToggleQuickHUD, ZanthSuiteApp::zanthKill, false,
            t("Toggled ZanthKill Quick HUD", "ZanthKill Hızlı Öldür HUD açıldı/kapatıldı"));
        if (!compact) {
            add(t("24h Usage", "24s Analiz"), "chart.bar.xaxis", killTint(), false,
                t("Open ZanthKill 24h CPU / RAM / Disk analytics",
                  "ZanthKill 24 saatlik CPU / RAM / Disk analizini aç"),
                Route::direct, K::killOpenAnalytics24h, ZanthSuiteApp::zanthKill, true,
                t("Opening ZanthKill 24h Analytics", "ZanthKill 24 Saatlik Analiz açılıyor"));
        }
    }
    if (availability.pulse && currentApp != ZanthSuiteApp::zanthPulse) {
        add(t("Pulse HUD", "Pulse HUD"), "rectangle.inset.topright.filled", pulseTint(), false,
            t("Show or hide the ZanthPulse floating desktop telemetry HUD",
              "ZanthPulse masaüstü yüzen sensör HUD'unu aç/kapat"),
            Route::direct, K::pulseToggleHUD, ZanthSuiteApp::zanthPulse, false,
            t("Toggled ZanthPulse Floating HUD", "ZanthPulse Masaüstü HUD açıldı/kapatıldı"));
        if (!compact) {
            add(t("Thermals & Fan", "Sıcaklık & Fan"), "thermometer.medium", pulseTint(), false,
                t("Open ZanthPulse live thermal sensors, fan RPM & power view",
                  "ZanthPulse canlı sıcaklık sensörleri, fan RPM ve güç ekranını aç"),
                Route::direct, K::pulseOpenThermalsPower, ZanthSuiteApp::zanthPulse, true,
                t("Opening ZanthPulse Thermals & Power", "ZanthPulse Sıcaklık ve Fan ekranı açılıyor"));
        }
    }
    return chips;
}

// --- Chip ------------------------------------------------------------------------------------------

namespace {

// Shared by sizeHint() and paintEvent(), so the measured chip and the painted one agree.
struct ChipMetrics {
    double symbolSize, titleSize, hInset, vInset;
};
ChipMetrics chipMetrics(bool compact) { return compact ? ChipMetrics{9.5, 10, 8, 4} : ChipMetrics{10.5, 11, 10, 5}; }

}  // namespace

// The body reads chip_ because the parameter has been moved from. The title goes into the button's
// own text, which is what sizeHint() measures and paintEvent() draws.
ZanthActionChipButton::ZanthActionChipButton(ZanthQuickActionChip chip, bool compact, QWidget* parent)
    : QAbstractButton(parent), chip_(std::move(chip)), compact_(compact) {
    setText(qsStrip(chip_.title));
    setToolTip(qsStrip(chip_.helpText));
    setFont(zanthFont(chipMetrics(compact).titleSize, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    // A fixed policy keeps the chip exactly at its sizeHint(), so a narrow strip scrolls and does
    // not squeeze the titles.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Inset, symbol, a gap of 5, the text, inset. In the compact form the symbol is 9.5 * 1.2 = 11.4,
// rounded up to 12, so the width is 16 + 12 + 5 = 33 plus the text; in the regular form it is 38
// plus the text. Rounding up keeps the last letter from being cut. Change this together with the
// text box in paintEvent().
QSize ZanthActionChipButton::sizeHint() const {
    const ChipMetrics m = chipMetrics(compact_);
    const QFontMetricsF fm(font());
    const double symbol = std::ceil(m.symbolSize * 1.2);
    const double w = m.hInset * 2 + symbol + 5 + fm.horizontalAdvance(text());
    const double h = m.vInset * 2 + std::max(symbol, fm.height());
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

void ZanthActionChipButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const ChipMetrics m = chipMetrics(compact_);
    const QRectF box = rect();
    QColor fill = chip_.tint;
    fill.setAlphaF(chip_.emphasized ? 0.30 : 0.14);
    QColor stroke = chip_.tint;
    stroke.setAlphaF(chip_.emphasized ? 0.65 : 0.32);
    // Set before the first fill, so a pressed chip dims as a whole: ground, border, symbol and
    // title.
    painter.setOpacity(isDown() ? 0.78 : 1.0);
    painter.fillPath(zanthCapsule(box), fill);
    // Half the height as the radius makes the border follow the capsule's round ends.
    zanthStrokeInside(painter, box, box.height() / 2, stroke);
    const QColor content = chip_.emphasized ? QColor(Qt::white) : chip_.tint;
    const int symbol = static_cast<int>(std::ceil(m.symbolSize * 1.2));
    const double symbolY = (box.height() - symbol) / 2.0;
    // The image is made for the screen's pixel ratio, so it stays sharp on dense displays.
    painter.drawImage(QPointF(m.hInset, symbolY),
                      zanthChromeSymbol(chip_.symbol, symbol, content, devicePixelRatioF()));
    painter.setPen(content);
    painter.setFont(font());
    // Takes off the same parts sizeHint() added: a regular chip 138 wide leaves 138 - 20 - 13 - 5
    // = 100 for the title, starting at 28.
    const QRectF textBox(m.hInset + symbol + 5, 0, box.width() - m.hInset * 2 - symbol - 5, box.height());
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
}

// --- Strip -----------------------------------------------------------------------------------------

ZanthSuiteQuickActionsStrip::ZanthSuiteQuickActionsStrip(ZanthSuiteApp currentApp,
                                                         std::optional<ZanthVirtualMemorySummary> vmSummary,
                                                         std::optional<ZanthKillLiveStatus> killStatus,
                                                         ZanthLanguage language, bool compact, Feedback onFeedback,
                                                         QWidget* parent)
    : QWidget(parent),
      currentApp_(currentApp),
      vmSummary_(std::move(vmSummary)),
      killStatus_(std::move(killStatus)),
      language_(language),
      compact_(compact),
      onFeedback_(std::move(onFeedback)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    // Only the bars are hidden; a row wider than the strip can still be scrolled. A visible bar
    // would take its height from the chips.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Lets the row grow to the width of the viewport, where the stretch at its end takes up the
    // spare room.
    scroll_->setWidgetResizable(true);
    scroll_->setAttribute(Qt::WA_TranslucentBackground);
    scroll_->viewport()->setAutoFillBackground(false);
    layout->addWidget(scroll_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Comes after the scroll area is made, because rebuild() puts the row into it.
    refresh();
}

// Replaces all three inputs at once: an empty optional clears the earlier value and does not keep
// it.
void ZanthSuiteQuickActionsStrip::setInputs(std::optional<ZanthVirtualMemorySummary> vmSummary,
                                            std::optional<ZanthKillLiveStatus> killStatus, ZanthLanguage language) {
    vmSummary_ = std::move(vmSummary);
    killStatus_ = std::move(killStatus);
    language_ = language;
    refresh();
}

void ZanthSuiteQuickActionsStrip::setCompact(bool compact) {
    compact_ = compact;
    refresh();
}

// The lookup comes first because rebuild() reads availability_. It is repeated on each change of
// input, so an app installed meanwhile shows up at the next one.
void ZanthSuiteQuickActionsStrip::refresh() {
    availability_ = ZanthSiblingAvailability::lookUp(currentApp_);
    rebuild();
}

void ZanthSuiteQuickActionsStrip::rebuild() {
    chips_ = zanthQuickActionChips(currentApp_, vmSummary_, killStatus_, language_, compact_, availability_);
    // Takes the old buttons with it, so pointers returned earlier by chipButtons() end here.
    delete row_;
    row_ = new QWidget();
    row_->setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(row_);
    layout->setSpacing(compact_ ? 6 : 8);
    if (compact_) {
        layout->setContentsMargins(2, 0, 2, 0);
    } else {
        layout->setContentsMargins(14, 7, 14, 7);
    }
    // Without chips the heading is left out too, and the strip collapses to nothing below.
    if (!chips_.empty()) {
        if (!compact_) {
            auto* header = new QWidget(row_);
            auto* h = new QHBoxLayout(header);
            h->setContentsMargins(0, 0, 2, 0);
            h->setSpacing(5);
            h->addWidget(new ZanthSymbolView("square.grid.2x2.fill", 11, ZanthGlassTokens::textMuted(), header));
            h->addWidget(zanthPlainLabel(qsStrip(zanthText("Suite Actions", "Suite Hızlı İşlemler", language_)),
                                         zanthFont(10.5, QFont::Bold), ZanthGlassTokens::textMuted(), header));
            layout->addWidget(header);
        }
        for (const ZanthQuickActionChip& chip : chips_) {
            auto* button = new ZanthActionChipButton(chip, compact_, row_);
            // The button is captured, not the loop's chip: chip refers to an element of chips_,
            // which the next rebuild replaces, while the button carries its own record.
            connect(button, &QAbstractButton::clicked, this, [this, button] { press(button->chip()); });
            layout->addWidget(button);
        }
    }
    layout->addStretch(1);
    // The row is filled before this call, which takes ownership of it and sizes it from its
    // layout.
    scroll_->setWidget(row_);
    row_->setAutoFillBackground(false);  // setWidget turns it on; the strip paints its own ground
    scroll_->setVisible(!chips_.empty());
    // The height is fixed anew each time because the two forms differ in margins and chip height.
    // Zero makes an empty strip take no room in the host's layout.
    setFixedHeight(chips_.empty() ? 0 : row_->sizeHint().height());
    updateGeometry();
    update();
}

// The buttons are children of the row in the order they were created, which is the order of
// chips_. The list holds until the next rebuild.
std::vector<ZanthActionChipButton*> ZanthSuiteQuickActionsStrip::chipButtons() const {
    std::vector<ZanthActionChipButton*> out;
    if (row_ == nullptr) return out;
    for (auto* b : row_->findChildren<ZanthActionChipButton*>()) out.push_back(b);
    return out;
}

QSize ZanthSuiteQuickActionsStrip::sizeHint() const {
    if (chips_.empty() || row_ == nullptr) return {0, 0};
    return row_->sizeHint();
}

void ZanthSuiteQuickActionsStrip::paintEvent(QPaintEvent*) {
    // The compact form has no ground of its own, so what lies behind the strip shows between the
    // chips.
    if (compact_ || chips_.empty()) return;
    QPainter painter(this);
    painter.fillRect(rect(), ZanthGlassTokens::surface1());
}

void ZanthSuiteQuickActionsStrip::press(const ZanthQuickActionChip& chip) {
    // Copies, because the background reply may come after setInputs() has changed the language.
    // The callback captures no pointer to the strip and so does not depend on its members.
    const ZanthLanguage language = language_;
    const Feedback feedback = onFeedback_;
    if (chip.route == Route::tool) {
        const std::string confirmation = chip.confirmation;
        const std::string target(chip.target.rawValue());
        zanthRunSuiteCommandInBackground(
            chip.kind, currentApp_, chip.target, [feedback, confirmation, target, language](const auto& result) {
                if (!feedback) return;
                // The tool's own summary comes first, on success and on failure alike. The chip's
                // confirmation stands in for an empty summary after success, and the CLI message
                // is left for a failure that says nothing.
                if (!result.summary.empty()) {
                    feedback(result.summary);
                } else if (result.succeeded) {
                    feedback(confirmation);
                } else {
                    feedback(zanthText(target + " CLI is unavailable", target + " CLI bulunamadı", language));
                }
            });
        return;
    }
    // Sent before the feedback is tested, so a strip without a feedback closure still delivers its
    // commands. Here the outcome is known at once and no callback is needed.
    const bool delivered = zanthSendDirectSuiteCommand(chip.kind, currentApp_, chip.target, chip.bringToFront);
    if (!feedback) return;
    if (delivered) {
        feedback(chip.confirmation);
        return;
    }
    const std::string raw(chip.target.rawValue());
    feedback(zanthText(raw + " is not installed", raw + " kurulu değil", language));
}

}  // namespace zanth
