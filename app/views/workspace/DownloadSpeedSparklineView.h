#pragma once

#include <span>
#include <vector>

#include <QBrush>
#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QWidget>

namespace fetchwell {

// The total download speed of the last samples as a filled line, sized by its container.
class DownloadSpeedSparklineView : public QWidget {
    Q_OBJECT
public:
    explicit DownloadSpeedSparklineView(QColor accent, QWidget* parent = nullptr);

    // Bytes per second, oldest first. Copied into a buffer that keeps its capacity.
    void setSamples(std::span<const double> samples);
    const std::vector<double>& samples() const { return samples_; }
    QColor accent() const { return accent_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor accent_;
    std::vector<double> samples_;
    // Reused from frame to frame: a redraw allocates nothing once these have grown.
    std::vector<QPointF> points_;
    QPainterPath line_;
    QPainterPath area_;
    QBrush areaBrush_;
    double brushHeight_ = -1;
};

}  // namespace fetchwell
