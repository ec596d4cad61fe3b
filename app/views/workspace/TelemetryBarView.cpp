/*
 * Builds the telemetry bar once and afterwards only updates its widgets in place. The constructor
 * lays out the row, wires the view model's signals to the refresh methods and calls retext for the
 * first fill. Each refresh method reads the current state from the view model, has the telemetry
 * functions turn it into texts and flags, and sets these on the widgets. User actions go the other
 * way: a menu choice saves changed settings and a tool button opens the setup sheet, and the bar
 * itself follows when the view model signals a change.
 */
#include "app/views/workspace/TelemetryBarView.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/parts/BarWidgets.h"
#include "app/views/workspace/DownloadSpeedSparklineView.h"
#include "app/views/workspace/TelemetryBarModel.h"
#include "kit-ui/design/ZanthElidedLabel.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/platform/EnumText.h"

namespace fetchwell {

using bars::GlyphTextButton;
using bars::qt;
using zanth::ZanthGlassTokens;

namespace {

constexpr double kCornerRadius = 12;

// A small filled circle whose colour is set from outside. It has no signals of its own, so it can
// do without Q_OBJECT and stay local to this file.
class StatusDot : public QWidget {
public:
    explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(7, 7); }
    void setColor(const QColor& color) {
        // refreshStatus sets the colour on each task update, mostly to the same value; leaving
        // early saves those repaints.
        if (color == color_) return;
        color_ = color;
        update();
    }
    const QColor& color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor color_;
};

// The sparkline's well: surface2 behind the 96 x 18 chart.
class ChartWell : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        zanth::zanthFillShape(painter, QRectF(rect()), 6, ZanthGlassTokens::surface2());
    }
};

}  // namespace

// The order matters: every widget must exist before the closing retext call, because the refresh
// methods use the pointers without null checks. Texts, symbols and the chart's visibility are left
// unset until then. The widgets are children of this view or of the chart well, so Qt deletes them
// along with it.
TelemetryBarView::TelemetryBarView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(accent) {
    setPalette(zanth::zanthGlassPalette());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 9, 14, 9);
    row->setSpacing(14);

    auto* status = new QHBoxLayout;
    status->setSpacing(6);
    dot_ = new StatusDot(this);
    summary_ = new zanth::ZanthElidedLabel(zanth::zanthFont(11.5, QFont::Medium, zanth::ZanthFontDesign::monospaced),
                                           ZanthGlassTokens::textPrimary(), this);
    status->addWidget(dot_, 0, Qt::AlignVCenter);
    status->addWidget(summary_, 1, Qt::AlignVCenter);
    row->addLayout(status);

    chartWell_ = new ChartWell(this);
    auto* well = new QHBoxLayout(chartWell_);
    well->setContentsMargins(6, 2, 6, 2);
    sparkline_ = new DownloadSpeedSparklineView(accent_, chartWell_);
    sparkline_->setFixedSize(96, 18);
    well->addWidget(sparkline_);
    // The fixed policy holds the well at its content's size: 6 + 96 + 6 = 108 wide and 2 + 18 + 2
    // = 22 high.
    chartWell_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(chartWell_, 0, Qt::AlignVCenter);
    // Takes up the spare width, which keeps the chips and buttons at the right edge, also while
    // the chart is hidden.
    row->addStretch(1);

    auto* right = new QHBoxLayout;
    right->setSpacing(10);
    const QFont caption = zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::Medium);
    const QFont captionBold = zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::DemiBold);
    // Takes the caption style's pixel size but a monospaced design, so the digits of the time
    // window line up at the size of the other chips.
    QFont scheduleFont = zanth::zanthFont(zanth::textStyleMetrics(zanth::ZanthTextStyle::caption).pixelSize,
                                          QFont::DemiBold, zanth::ZanthFontDesign::monospaced);
    queueActionButton_ = new GlyphTextButton(caption, this);
    queueActionMenu_ = new QMenu(this);
    // One entry for each enumerator, so a new action appears in the menu without a change here.
    // The entries start with empty text; refreshQueueAction fills in the titles.
    for (QueueCompletionAction action : zanth::allEnumCases<QueueCompletionAction>()) {
        QAction* entry = queueActionMenu_->addAction(QString());
        // refreshQueueAction reads this number back to learn which action the entry stands for.
        entry->setData(static_cast<int>(action));
        connect(entry, &QAction::triggered, this, [this, action] {
            // Changes a copy and saves it whole, so the other settings keep their values. The
            // button and the check mark are not touched here; they follow on settingsChanged.
            FetchwellSettings copy = viewModel_.settings();
            copy.queueCompletionAction = action;
            viewModel_.saveSettings(std::move(copy));
        });
    }
    connect(queueActionButton_, &QAbstractButton::clicked, this, [this] {
        // Opens the menu with its corner at the button's lower left. popup returns at once, unlike
        // exec, so no nested event loop runs inside the click handler.
        queueActionMenu_->popup(queueActionButton_->mapToGlobal(QPoint(0, queueActionButton_->height())));
    });
    proxyChip_ = new GlyphTextButton(captionBold, this);
    scheduleChip_ = new GlyphTextButton(scheduleFont, this);
    bridgeChip_ = new GlyphTextButton(caption, this);
    segmentChip_ = new GlyphTextButton(caption, this);
    for (GlyphTextButton* chip : {proxyChip_, scheduleChip_, bridgeChip_, segmentChip_}) chip->makeChip();
    ytDlpButton_ = new GlyphTextButton(caption, this);
    ffmpegButton_ = new GlyphTextButton(caption, this);
    // Both buttons open the same sheet, whether or not their tool is available.
    for (GlyphTextButton* tool : {ytDlpButton_, ffmpegButton_}) {
        connect(tool, &QAbstractButton::clicked, this,
                [this] { viewModel_.openDependencySetupSheet(std::nullopt, false); });
    }
    // The order of this list is the order on screen, from left to right.
    for (QWidget* item : std::initializer_list<QWidget*>{queueActionButton_, proxyChip_, scheduleChip_, bridgeChip_,
                                                         segmentChip_, ytDlpButton_, ffmpegButton_}) {
        right->addWidget(item, 0, Qt::AlignVCenter);
    }
    row->addLayout(right);

    connect(&viewModel_, &FetchwellViewModel::tasksChanged, this, [this] {
        refreshStatus();
        refreshChart();
        // The schedule's colour follows the clock; redraws ride on the task list's updates.
        refreshChips();
    });
    // The peak needs its own connection: it decides whether the chart shows and appears in its
    // tooltip, apart from the samples.
    connect(&viewModel_, &FetchwellViewModel::speedHistoryBytesPerSecChanged, this, &TelemetryBarView::refreshChart);
    connect(&viewModel_, &FetchwellViewModel::peakSpeedBytesPerSecChanged, this, &TelemetryBarView::refreshChart);
    connect(&viewModel_, &FetchwellViewModel::settingsChanged, this, [this] {
        refreshChips();
        refreshQueueAction();
    });
    // The loop deduces a single type from the list, so all signals in it must have the same
    // signature. One with other parameters needs its own connect call.
    for (auto signal : {&FetchwellViewModel::browserBridgeRunningChanged, &FetchwellViewModel::browserBridgePortChanged,
                        &FetchwellViewModel::browserBridgeErrorChanged, &FetchwellViewModel::ytDlpAvailableChanged,
                        &FetchwellViewModel::ffmpegAvailableChanged}) {
        connect(&viewModel_, signal, this, &TelemetryBarView::refreshChips);
    }
    connect(&viewModel_, &FetchwellViewModel::languageChanged, this, &TelemetryBarView::retext);
    retext();
}

// Sets the one text that no refresh method covers, then runs all of them, since each writes text
// in the current language. It also serves as the first fill at the end of the constructor.
void TelemetryBarView::retext() {
    queueActionButton_->setToolTip(qt(telemetry::queueActionTooltip(viewModel_.language())));
    refreshStatus();
    refreshChart();
    refreshChips();
    refreshQueueAction();
}

void TelemetryBarView::refreshStatus() {
    const int active = viewModel_.activeTasksCount();
    // The cast is valid because the constructor stores a StatusDot in dot_; another widget type
    // there would make it undefined behaviour.
    static_cast<StatusDot*>(dot_)->setColor(telemetry::isIdle(active) ? ZanthGlassTokens::success() : accent_);
    summary_->setText(qt(telemetry::statusSummary(active, viewModel_.completedTasksCount(),
                                                  viewModel_.totalActiveSpeedBytesPerSec(), viewModel_.language())));
}

void TelemetryBarView::refreshChart() {
    const double peak = viewModel_.peakSpeedBytesPerSec();
    const bool shows = telemetry::showsSpeedChart(peak, viewModel_.activeTasksCount());
    chartWell_->setVisible(shows);
    // A hidden chart keeps its old samples and tooltip. They are never seen, because each later
    // call that shows the well goes on to replace both.
    if (!shows) return;
    sparkline_->setSamples(viewModel_.speedHistoryBytesPerSec());
    chartWell_->setToolTip(qt(telemetry::chartTooltip(peak, viewModel_.language())));
}

void TelemetryBarView::refreshChips() {
    const auto& settings = viewModel_.settings();
    const auto language = viewModel_.language();

    // The label decides about visibility as well, so the optional is read only when it holds a
    // value. A hidden chip keeps its last content until it is shown again.
    const auto proxy = telemetry::proxyChipLabel(settings.proxy);
    proxyChip_->setVisible(proxy.has_value());
    if (proxy) proxyChip_->setContent("network.badge.shield.half.filled", qt(*proxy), ZanthGlassTokens::success());

    // Judged against the view model's clock at the moment of the call. No timer runs here, so the
    // colour changes only with the next refresh.
    const auto schedule = telemetry::scheduleChip(settings.schedule, viewModel_.now(), viewModel_.calendar());
    scheduleChip_->setVisible(schedule.has_value());
    if (schedule) {
        scheduleChip_->setContent("moon.stars.fill", qt(schedule->window),
                                  schedule->withinWindow ? ZanthGlassTokens::success() : ZanthGlassTokens::warning());
    }

    const bool bridge = viewModel_.browserBridgeRunning();
    // This chip is never hidden; symbol, text and colour tell running from stopped.
    bridgeChip_->setContent(
        bridge ? "puzzlepiece.extension.fill" : "puzzlepiece.extension",
        qt(telemetry::bridgeChipLabel(bridge, viewModel_.browserBridgePort(), viewModel_.language())),
        bridge ? ZanthGlassTokens::success() : ZanthGlassTokens::textMuted());
    // While the bridge waits for its port to free, why it is off.
    bridgeChip_->setToolTip(bridge ? QString() : qt(viewModel_.browserBridgeError().value_or(std::string())));
    segmentChip_->setContent("bolt.fill", qt(telemetry::segmentChipLabel(settings.defaultSegmentCount)), accent_);

    // Shared by both tools so that symbol, text and colour always follow the same flag. It
    // captures by reference, which is fine as it is only called within this method.
    const auto tool = [&](GlyphTextButton* button, telemetry::MediaTool which, bool available) {
        button->setContent(available ? "checkmark.circle.fill" : "arrow.down.circle",
                           qt(telemetry::toolButtonLabel(which, available, language)),
                           available ? ZanthGlassTokens::success() : ZanthGlassTokens::warning());
    };
    tool(ytDlpButton_, telemetry::MediaTool::ytDlp, viewModel_.ytDlpAvailable());
    tool(ffmpegButton_, telemetry::MediaTool::ffmpeg, viewModel_.ffmpegAvailable());
}

// Updates the button and all menu entries together, so the shown action and the checked entry come
// from the same read of the settings.
void TelemetryBarView::refreshQueueAction() {
    const auto language = viewModel_.language();
    const QueueCompletionAction current = viewModel_.settings().queueCompletionAction;
    queueActionButton_->setContent(telemetry::queueActionSymbol(current),
                                   qt(telemetry::queueActionShortLabel(current, language)),
                                   current == QueueCompletionAction::none ? ZanthGlassTokens::textMuted() : accent_);
    // Tinted with the menu's own text colour, so the check matches the titles beside it.
    const QIcon check = bars::symbolIcon("checkmark", 14, queueActionMenu_->palette().color(QPalette::Text));
    for (QAction* entry : queueActionMenu_->actions()) {
        const auto action = static_cast<QueueCompletionAction>(entry->data().toInt());
        entry->setText(bars::qtTitle(label(action, language)));
        entry->setIcon(action == current ? check : QIcon());
        // Repeats the check icon's state as a dynamic property, which can be read without
        // comparing icons.
        entry->setProperty("current", action == current);
    }
}

// Draws only the bar's background and border. Qt paints a parent before its children, so the
// widgets appear on top.
void TelemetryBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    bars::paintGlassShape(painter, QRectF(rect()), kCornerRadius, ZanthGlassTokens::surface1(),
                          ZanthGlassTokens::borderSubtle());
}

}  // namespace fetchwell
