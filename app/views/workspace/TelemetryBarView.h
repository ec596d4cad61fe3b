/*
 * Declares the telemetry bar, a widget that displays the state of a view model it does not own.
 * The constructor creates the child widgets, the private refresh methods each update one group of
 * them, and retext runs them all. The accessors hand out the same child pointers that the refresh
 * methods write to.
 */
#pragma once

#include <QColor>
#include <QWidget>

class QMenu;

namespace zanth {
class ZanthElidedLabel;
}  // namespace zanth

namespace fetchwell {

class DownloadSpeedSparklineView;
class FetchwellViewModel;
namespace bars {
class GlyphTextButton;
}  // namespace bars

// The strip along the foot of the workspace: whether downloads run, the live speed chart, and the
// chips and controls of the end-of-queue action, proxy, schedule, bridge, segments and media tools.
class TelemetryBarView : public QWidget {
    Q_OBJECT
public:
    TelemetryBarView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent = nullptr);

    // The accessors return widgets that this view owns through Qt's parent chain; callers must not
    // delete them or use them after the view is gone.
    zanth::ZanthElidedLabel* summary() const { return summary_; }
    QWidget* chartWell() const { return chartWell_; }
    DownloadSpeedSparklineView* sparkline() const { return sparkline_; }
    bars::GlyphTextButton* queueActionButton() const { return queueActionButton_; }
    QMenu* queueActionMenu() const { return queueActionMenu_; }
    bars::GlyphTextButton* proxyChip() const { return proxyChip_; }
    bars::GlyphTextButton* scheduleChip() const { return scheduleChip_; }
    bars::GlyphTextButton* bridgeChip() const { return bridgeChip_; }
    bars::GlyphTextButton* segmentChip() const { return segmentChip_; }
    bars::GlyphTextButton* ytDlpButton() const { return ytDlpButton_; }
    bars::GlyphTextButton* ffmpegButton() const { return ffmpegButton_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshStatus();
    void refreshChart();
    void refreshChips();
    void refreshQueueAction();
    void retext();

    // Held by reference and read on every refresh, so the view model must outlive this view.
    FetchwellViewModel& viewModel_;
    QColor accent_;
    // Declared as a plain QWidget because the concrete class is local to the source file.
    QWidget* dot_;
    zanth::ZanthElidedLabel* summary_;
    QWidget* chartWell_;
    DownloadSpeedSparklineView* sparkline_;
    bars::GlyphTextButton* queueActionButton_;
    QMenu* queueActionMenu_;
    bars::GlyphTextButton* proxyChip_;
    bars::GlyphTextButton* scheduleChip_;
    bars::GlyphTextButton* bridgeChip_;
    bars::GlyphTextButton* segmentChip_;
    bars::GlyphTextButton* ytDlpButton_;
    bars::GlyphTextButton* ffmpegButton_;
};

}  // namespace fetchwell
