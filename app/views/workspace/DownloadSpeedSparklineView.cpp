/*
 * Draws speed samples as a line over a fading area. New samples are stored and ask for a repaint;
 * painting turns them into points for the current size, builds both paths from these and draws the
 * area first, so the line lies on top.
 */
#include "app/views/workspace/DownloadSpeedSparklineView.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPen>

#include "app/views/workspace/TelemetryBarModel.h"
#include "kit-ui/design/ZanthColor.h"

namespace fetchwell {

DownloadSpeedSparklineView::DownloadSpeedSparklineView(QColor accent, QWidget* parent)
    : QWidget(parent), accent_(std::move(accent)) {
    setAttribute(Qt::WA_TranslucentBackground, true);
}

void DownloadSpeedSparklineView::setSamples(std::span<const double> samples) {
    // Compares lengths as well as values; equal samples cost no repaint.
    if (std::equal(samples.begin(), samples.end(), samples_.begin(), samples_.end())) return;
    samples_.assign(samples.begin(), samples.end());
    update();
}

void DownloadSpeedSparklineView::paintEvent(QPaintEvent*) {
    const double width = this->width();
    const double height = this->height();
    telemetry::sparklinePoints(samples_, width, height, points_);
    if (points_.empty()) return;

    // The gradient runs from top to bottom and so depends on the height alone. The starting value
    // of -1 matches no height, which forces the first build.
    if (height != brushHeight_) {
        QLinearGradient gradient(0, 0, 0, height);
        gradient.setColorAt(0, zanth::zanthWithOpacity(accent_, 0.36));
        gradient.setColorAt(1, zanth::zanthWithOpacity(accent_, 0.02));
        areaBrush_ = QBrush(gradient);
        brushHeight_ = height;
    }

    line_.clear();
    area_.clear();
    area_.setFillRule(Qt::WindingFill);
    line_.moveTo(points_.front());
    // The area drops to the foot at both ends; the line is a separate path, so these edges are not
    // stroked.
    area_.moveTo(0, height);
    area_.lineTo(points_.front());
    for (std::size_t i = 1; i < points_.size(); ++i) {
        line_.lineTo(points_[i]);
        area_.lineTo(points_[i]);
    }
    area_.lineTo(points_.back().x(), height);
    area_.closeSubpath();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(area_, areaBrush_);
    QPen pen(accent_, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter.strokePath(line_, pen);
}

}  // namespace fetchwell
