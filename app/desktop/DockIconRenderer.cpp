/*
 * Paints two pictures over the application icon: the running downloads as bars, and the completion
 * flash. Both begin with startImage, work through one antialiased painter and end with the badge
 * at the top right. The layout functions give positions counted from the bottom left, so
 * rectangles pass through toImage, which flips y, before Qt draws them. No state is kept between
 * calls; the animation depends on the pulsePhase passed in.
 */
#include "app/desktop/DockIconRenderer.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>

namespace fetchwell::dock_badge {

namespace {

QColor toQColor(const DockColor& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

// Canvas points (origin bottom-left) to image coordinates (origin top-left).
QRectF toImage(const Rect& r) { return {r.x, canvasSize - r.y - r.height, r.width, r.height}; }

// The inner painter ends with its block, before the caller opens its own: Qt allows one active
// painter per image. The icon is stretched to the full square whatever its own size.
QImage startImage(const QImage& baseIcon) {
    QImage image(imageSize, imageSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (!baseIcon.isNull()) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, imageSize, imageSize), baseIcon);
    }
    return image;
}

void fillRounded(QPainter& painter, const Rect& rect, double radius, const QBrush& brush) {
    QPainterPath path;
    path.addRoundedRect(toImage(rect), radius, radius);
    painter.fillPath(path, brush);
}

// The gradient spans the given rectangle, so a bar filled to a tenth still runs from the start
// colour to the end colour.
QBrush gradientBrush(const Rect& rect, DockFileColorCategory category) {
    const DockGradientColors colors = gradientColors(category);
    const QRectF r = toImage(rect);
    QLinearGradient gradient(r.left(), r.center().y(), r.right(), r.center().y());
    gradient.setColorAt(0, toQColor(colors.start));
    gradient.setColorAt(1, toQColor(colors.end));
    return QBrush(gradient);
}

// The cast gives null, and the text is skipped, both without an application object and with a
// plain QCoreApplication.
bool canDrawText() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

void drawTopRightBadge(QPainter& painter, const BadgeSpec& badge) {
    if (badge.text.empty()) return;
    const QString text = QString::fromStdString(badge.text);
    const bool withText = canDrawText();
    QFont font;
    font.setPixelSize(28);
    font.setWeight(QFont::ExtraBold);
    double textWidth = 0;
    double textHeight = 0;
    if (withText) {
        const QFontMetricsF metrics(font);
        textWidth = metrics.horizontalAdvance(text);
        textHeight = metrics.height();
    }
    // Without text the width passed is 0; the badge's shape is still drawn.
    const Rect rect = badgeRect(textWidth);
    QPainterPath path;
    path.addRoundedRect(toImage(rect), 23, 23);
    painter.fillPath(path, toQColor(badge.fill));
    painter.strokePath(path, QPen(toQColor(badgeStroke), 2.5));
    if (!withText) return;
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The text's box, centred on the badge (one point up in canvas terms).
    const double x = rect.x + rect.width / 2 - textWidth / 2;
    // This is the box's lower edge: with midY 200 and a text height of 34 it is 200 - 17 + 1 =
    // 184, and toImage then subtracts the height to find the upper edge.
    const double y = rect.midY() - textHeight / 2 + 1;
    painter.drawText(toImage({x, y, textWidth, textHeight}), Qt::AlignCenter, text);
}

}  // namespace

QImage renderDockIcon(const QImage& baseIcon, const std::vector<const DownloadTaskRecord*>& tasks, int totalActiveCount,
                      double pulsePhase) {
    QImage image = startImage(baseIcon);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Limits the bars to three whatever the caller passes. The badge still gets totalActiveCount,
    // so five downloads give three bars and a badge computed for five.
    const int n = static_cast<int>(std::min<std::size_t>(tasks.size(), 3));
    if (n > 0) {
        const RowMetrics m = rowMetrics(n);
        QPainterPath panel;
        panel.addRoundedRect(toImage(panelRect(n)), 16, 16);
        painter.fillPath(panel, toQColor(panelFill));
        painter.strokePath(panel, QPen(toQColor(panelStroke), 2));
        for (int i = 0; i < n; ++i) {
            const DownloadTaskRecord& task = *tasks[static_cast<std::size_t>(i)];
            const DockFileColorCategory category = classifyDockFileColor(task);
            const Rect track = trackRect(i, n);
            fillRounded(painter, track, m.barHeight / 2, toQColor(trackFill));
            const Rect fill = fillRect(track, fillLevel(task, pulsePhase));
            fillRounded(painter, fill, m.barHeight / 2, gradientBrush(fill, category));
            const double cx = knobCenterX(track, fill, m.knobDiameter);
            // A point has no height to subtract, so the flip is canvasSize - y alone, unlike in
            // toImage.
            const QPointF centre(cx, canvasSize - track.midY());
            painter.setBrush(Qt::white);
            painter.setPen(QPen(toQColor(gradientColors(category).start), m.knobRingWidth));
            painter.drawEllipse(centre, m.knobDiameter / 2, m.knobDiameter / 2);
        }
    }
    std::vector<const DownloadTaskRecord*> shown(tasks.begin(), tasks.begin() + n);
    if (auto badge = progressBadge(shown, totalActiveCount)) drawTopRightBadge(painter, *badge);
    // The painter has to let go of the image before it is handed back.
    painter.end();
    return image;
}

QImage renderCompletionFlash(const QImage& baseIcon, DockFileColorCategory category) {
    QImage image = startImage(baseIcon);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRounded(painter, completionPanelRect(), 15, toQColor(completionPanelFill));
    const Rect bar = completionBarRect();
    fillRounded(painter, bar, 12, gradientBrush(bar, category));
    drawTopRightBadge(painter, completionBadge());
    painter.end();
    return image;
}

}  // namespace fetchwell::dock_badge
