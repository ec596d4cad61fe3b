/*
 * Turns one memory-offload record into a painted progress banner. zanthOffloadBannerLook reduces
 * the record to plain display values, rebuild() makes the child widgets from them, and paintEvent
 * draws the ground, the bar and the border from the same look_. The constructor and setProgress
 * both end in rebuild(), so look_ and the widgets change together. The buttons do nothing but call
 * the closures the host passed in.
 */
#include "kit-ui/chrome/ZanthOffloadProgressBanner.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthBusyIndicator.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthElidedLabel.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit/localization/ZanthText.h"

namespace zanth {
namespace {

QString qsOffload(const std::string& text) { return QString::fromStdString(text); }

// Lengths and font sizes for one form of the banner. The layout lengths are cut to whole pixels
// where they are used; the font sizes are passed on as doubles, so 9.5 and 12.5 keep their halves.
struct Sizes {
    double spacing, hInset, vInset, radius, seal, badge, title, bytes, percent, button, detail, bar;
};
// The values are positional and follow the field order of Sizes: the regular form reads as spacing
// 8, insets 14 and 10, radius 11, and so on to a bar 7 high.
Sizes sizesFor(bool compact) {
    return compact ? Sizes{6, 10, 8, 10, 12, 9, 11, 9.5, 10.5, 9.5, 9.5, 5}
                   : Sizes{8, 14, 10, 11, 14, 9.5, 12.5, 10.5, 11.5, 10.5, 10.5, 7};
}

// A capsule behind its children: one step of the run.
class StepPill : public QWidget {
public:
    StepPill(QColor fill, QWidget* parent) : QWidget(parent), fill_(std::move(fill)) {}

protected:
    // A parent paints before its children, so the symbol and the label come out on top of the
    // capsule.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.fillPath(zanthCapsule(rect()), fill_);
    }

private:
    QColor fill_;
};

// The bar's place in the column. The banner paints track and fill itself: a fill above 1 runs
// past the track's end, over the banner's inset, which a child's own painting could not reach.
class ProgressTrack : public QWidget {
public:
    // Clicks on the track pass through to the banner. Only the height is fixed; the width is
    // whatever the column gives it.
    ProgressTrack(int height, QWidget* parent) : QWidget(parent) {
        setFixedHeight(height);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
};

}  // namespace

// Depends on its arguments alone. The two flags say whether the host gave a closure, so no button
// is offered that would do nothing.
ZanthOffloadBannerLook zanthOffloadBannerLook(const ZanthRAMOffloadLiveProgress& p, ZanthLanguage language,
                                              bool hasCancel, bool hasDismiss) {
    const auto t = [language](const std::string& en, const std::string& tr) { return zanthText(en, tr, language); };
    ZanthOffloadBannerLook look;
    // Completion is tested before pressure, so a finished record takes the success colour even
    // when its livePressure is still "critical".
    if (p.isCompletedSummary) {
        look.accent = ZanthGlassTokens::success();
    } else if (p.livePressure == "critical") {
        look.accent = ZanthGlassTokens::danger();
    } else if (p.livePressure == "warning") {
        look.accent = ZanthGlassTokens::warning();
    } else {
        look.accent = ZanthGlassTokens::accentViolet();
    }
    look.running = p.isRunning;
    const std::string step = std::to_string(p.stepIndex) + "/" + std::to_string(p.totalSteps);
    look.stepBadge = p.isCompletedSummary ? t("DONE", "TAMAMLANDI") : t("STEP " + step, "ADIM " + step);
    look.phaseTitle = t(p.phaseTitleEN, p.phaseTitleTR);
    // Without a positive target there is nothing to compare against, and after the run the figures
    // no longer move; in both cases byteLine stays empty and rebuild() makes no label for it.
    if (p.targetBytes > 0 && p.isRunning) {
        look.byteLine =
            ZanthByteFormatter::format(p.allocatedBytes) + " / " + ZanthByteFormatter::format(p.targetBytes);
    }
    // Not clamped, but never undefined: NaN reads 0 and figures past 64 bits saturate.
    look.percentText = std::to_string(zanthRoundedPercent(p.fractionCompleted)) + "%";
    look.fraction = zanthFiniteOrZero(p.fractionCompleted);
    const std::string detail = t(p.detailEN, p.detailTR);
    if (!detail.empty()) look.detail = detail;
    look.stepTitles = {t("1. Measure RAM", "1. Bellek Ölçümü"), t("2. Freeze Idle Apps", "2. Pasifleri Dondur"),
                       t("3. Swap Wave", "3. Swap Dalgası"), t("4. Release & Verify", "4. İade & Sonuç")};
    // The record counts steps from 1, the arrays from 0. With stepIndex 3 in a running record,
    // steps 1 and 2 are done, 3 is current and 4 is neither; a completed summary marks all four
    // done whatever its stepIndex.
    for (int i = 1; i <= 4; ++i) {
        look.steps[i - 1] = {p.isCompletedSummary || i < p.stepIndex, p.isRunning && i == p.stepIndex};
    }
    // At most one button: a running record never offers dismiss, even when the host gave no cancel
    // closure.
    if (p.isRunning && hasCancel) {
        look.button = ZanthOffloadBannerLook::Button::cancel;
    } else if (!p.isRunning && hasDismiss) {
        look.button = ZanthOffloadBannerLook::Button::dismiss;
    }
    look.cancelTitle = t("Cancel", "İptal");
    return look;
}

// NaN needs its own test because NaN <= 0 is false, and std::max would then return 6 and show a
// sliver. On a track 200 wide, 0.01 gives 6 instead of 2, 0.5 gives 100 and 1.5 gives 300, wider
// than the track.
double ZanthOffloadProgressBanner::fillWidth(double fraction, double width) {
    if (std::isnan(fraction) || fraction <= 0) return 0;
    return std::max(6.0, fraction * width);
}

// rebuild() comes last because it reads the record, the language, the form and both closures.
ZanthOffloadProgressBanner::ZanthOffloadProgressBanner(ZanthRAMOffloadLiveProgress progress, ZanthLanguage language,
                                                       bool compact, std::function<void()> onCancel,
                                                       std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent),
      progress_(std::move(progress)),
      language_(language),
      compact_(compact),
      onCancel_(std::move(onCancel)),
      onDismiss_(std::move(onDismiss)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    rebuild();
}

// The form and the closures stay as constructed. The old child widgets are destroyed here, so a
// pointer taken earlier from actionButton() must be fetched again.
void ZanthOffloadProgressBanner::setProgress(ZanthRAMOffloadLiveProgress progress, ZanthLanguage language) {
    progress_ = std::move(progress);
    language_ = language;
    rebuild();
}

void ZanthOffloadProgressBanner::rebuild() {
    look_ = zanthOffloadBannerLook(progress_, language_, static_cast<bool>(onCancel_), static_cast<bool>(onDismiss_));
    const Sizes s = sizesFor(compact_);
    // Direct children only: each of them deletes its own descendants, and a recursive list would
    // name those a second time.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    // A widget keeps its installed layout and refuses another, so the old one has to go before the
    // new column is made. On the first call layout() is null and the delete does nothing.
    delete layout();
    // The button it pointed to has just been deleted, and not every look makes a new one. track_
    // needs no reset, since a new track is made below in every case.
    action_ = nullptr;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(static_cast<int>(s.hInset), static_cast<int>(s.vInset), static_cast<int>(s.hInset),
                               static_cast<int>(s.vInset));
    column->setSpacing(static_cast<int>(s.spacing));

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    if (look_.running) {
        header->addWidget(new ZanthBusyIndicator(14, ZanthGlassTokens::textSecondary(), this));
    } else {
        header->addWidget(
            new ZanthSymbolView("checkmark.seal.fill", static_cast<int>(s.seal), ZanthGlassTokens::success(), this));
    }
    auto* badge =
        new ZanthCapsuleLabel(qsOffload(look_.stepBadge), zanthFont(s.badge, QFont::Bold, ZanthFontDesign::monospaced),
                              look_.accent, zanthFadedBy(look_.accent, 0.24), QMargins(6, 2, 6, 2), this);
    badge->setObjectName("stepBadge");
    header->addWidget(badge, 0, Qt::AlignVCenter);
    // The title and the byte line give up width first, each cut at its end with "…"; at the
    // banner's least width both still show their first characters.
    auto* title = new ZanthElidedLabel(zanthFont(s.title, QFont::DemiBold), ZanthGlassTokens::textPrimary(), this);
    title->setText(qsOffload(look_.phaseTitle));
    title->setObjectName("phaseTitle");
    // The stretch factor hands the row's spare width to the title, which keeps the figures and the
    // button at the far end.
    header->addWidget(title, 1);
    header->addSpacing(4);
    if (look_.byteLine) {
        auto* bytes = new ZanthElidedLabel(zanthFont(s.bytes, QFont::DemiBold, ZanthFontDesign::monospaced),
                                           ZanthGlassTokens::textSecondary(), this);
        bytes->setText(qsOffload(*look_.byteLine));
        bytes->setObjectName("byteLine");
        header->addWidget(bytes);
    }
    auto* percent = zanthPlainLabel(qsOffload(look_.percentText),
                                    zanthFont(s.percent, QFont::Bold, ZanthFontDesign::monospaced), look_.accent, this);
    percent->setObjectName("percent");
    header->addWidget(percent);
    if (look_.button == ZanthOffloadBannerLook::Button::cancel) {
        auto* cancel = new QPushButton(qsOffload(look_.cancelTitle), this);
        ZanthGlassButtonStyle::apply(cancel, false);
        cancel->setFont(zanthFont(s.button, QFont::DemiBold));
        connect(cancel, &QPushButton::clicked, this, [this] {
            if (onCancel_) onCancel_();
        });
        action_ = cancel;
        header->addWidget(cancel);
    } else if (look_.button == ZanthOffloadBannerLook::Button::dismiss) {
        auto* dismiss = new QToolButton(this);
        dismiss->setAutoRaise(true);
        // Drawn for a pixel ratio of 2 and shown at 10 by 10.
        dismiss->setIcon(QIcon(QPixmap::fromImage(zanthChromeSymbol("xmark", 10, ZanthGlassTokens::textMuted(), 2.0))));
        dismiss->setIconSize(QSize(10, 10));
        dismiss->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        dismiss->setCursor(Qt::PointingHandCursor);
        connect(dismiss, &QToolButton::clicked, this, [this] {
            if (onDismiss_) onDismiss_();
        });
        action_ = dismiss;
        header->addWidget(dismiss);
    }
    column->addLayout(header);
    // An empty widget that only reserves the place: as a direct child its geometry is in the
    // banner's coordinates, which paintBar needs.
    track_ = new ProgressTrack(static_cast<int>(s.bar), this);
    track_->setObjectName("progressTrack");
    column->addWidget(track_);
    if (look_.detail) {
        // Cut at the end with "…", on its one line (two in the compact form).
        auto* detail = new ZanthElidedLabel(zanthFont(s.detail, QFont::Normal, ZanthFontDesign::monospaced),
                                            ZanthGlassTokens::textSecondary(), this);
        detail->setText(qsOffload(*look_.detail));
        detail->setMaximumLines(compact_ ? 2 : 1);
        detail->setObjectName("detail");
        // Lets the label shrink below its text, so a long detail does not force the banner wider.
        detail->setMinimumWidth(1);
        column->addWidget(detail);
    }
    if (!compact_) {
        auto* grid = new ZanthAdaptiveGrid(135, 6, 6, this);
        for (int i = 0; i < 4; ++i) {
            const auto state = look_.steps[i];
            // Done wins over current for the tint and the symbol, while current wins for the
            // opacity. This matters only when a step is both, as in a completed summary still
            // flagged as running: green, at 0.22.
            const QColor tint = state.done ? ZanthGlassTokens::success()
                                           : (state.current ? look_.accent : ZanthGlassTokens::textMuted());
            const double opacity = state.current ? 0.22 : (state.done ? 0.14 : 0.06);
            const char* symbol = state.done ? "checkmark.circle.fill" : (state.current ? "bolt.circle.fill" : "circle");
            auto* pill = new StepPill(zanthFadedBy(tint, opacity), nullptr);
            auto* row = new QHBoxLayout(pill);
            row->setContentsMargins(7, 3, 7, 3);
            row->setSpacing(4);
            row->addStretch(1);
            row->addWidget(new ZanthSymbolView(symbol, 11, tint, pill));
            auto* label = zanthPlainLabel(qsOffload(look_.stepTitles[i]),
                                          zanthFont(9.5, state.done || state.current ? QFont::DemiBold : QFont::Normal),
                                          tint, pill);
            row->addWidget(label);
            row->addStretch(1);
            pill->setObjectName(QStringLiteral("step%1").arg(i + 1));
            grid->addWidget(pill);
        }
        column->addWidget(grid);
    }
    // The new contents may need another height, and the painted ground, bar and border take their
    // colour from look_, so both the layout and the painting are renewed.
    updateGeometry();
    update();
}

void ZanthOffloadProgressBanner::paintBar(QPainter& painter, const QRectF& track) const {
    painter.fillPath(zanthCapsule(track), zanthWhite(0.1));
    const double w = fillWidth(look_.fraction, track.width());
    if (w <= 0) return;
    // Not clamped: above 1 the fill runs on past the track's end, as far as the banner reaches;
    // a larger fraction shows as a fill whose gradient has further to go.
    const double drawn = std::min(w, track.width() + width() + track.height());
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // In a right-to-left layout the fill is anchored at the right and grows leftwards: on a track
    // from 14 to 314, a fill of 100 starts at 214.
    const QRectF fill(rtl ? track.right() - drawn : track.left(), track.top(), drawn, track.height());
    const double lead = rtl ? fill.right() : fill.left();
    // The gradient is measured by the full width w, not the drawn one: for 3000 against 635 the
    // visible part covers only about the first fifth of the colour change.
    const double span = std::min(w, 1e9);  // an endless fraction still gives a gradient to draw
    QLinearGradient gradient(QPointF(lead, 0), QPointF(rtl ? lead - span : lead + span, 0));
    gradient.setColorAt(0, zanthFadedBy(look_.accent, 0.75));
    gradient.setColorAt(1, look_.accent);
    painter.fillPath(zanthCapsule(fill), gradient);
}

void ZanthOffloadProgressBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double radius = sizesFor(compact_).radius;
    zanthFillShape(painter, rect(), radius, zanthFadedBy(look_.accent, 0.12));
    // The border is stroked after the bar, so a fill that runs past the track lies beneath it.
    if (track_ != nullptr) paintBar(painter, QRectF(track_->geometry()));
    zanthStrokeInside(painter, rect(), radius, zanthFadedBy(look_.accent, 0.4));
}

}  // namespace zanth
