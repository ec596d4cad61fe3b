/*
 * Paints an application's emblem centred in a rectangle, taking the image from the renderer and,
 * for a template, recolouring a copy first. A size that gives no frame, or a null image, draws
 * nothing.
 */
#include "kit-ui/emblems/ZanthAppEmblem.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "kit-ui/emblems/ZanthEmblemRenderer.h"

namespace zanth {

QImage ZanthAppEmblem::image() const { return ZanthEmblemRenderer::image(app_, size_, 2.0, asTemplate_); }

// Sizes are capped before rounding, so lround gets a value that fits; 17.6 gives 18, and a size
// below 0.5 gives 0.
int ZanthAppEmblem::frameSide() const {
    if (!std::isfinite(size_) || size_ <= 0) return 0;
    return static_cast<int>(std::lround(std::min(size_, static_cast<double>(ZanthEmblemRenderer::maximumPixelSize))));
}

void ZanthAppEmblem::paint(QPainter& painter, const QRectF& rect, const QColor& foreground) const {
    const int side = frameSide();
    if (side == 0) return;
    QImage shown = image();
    if (shown.isNull()) return;
    if (asTemplate_) {
        // A template keeps only its alpha, in the surroundings' colour.
        QImage tinted(shown.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels until it is filled.
        tinted.fill(Qt::transparent);
        QPainter tint(&tinted);
        tint.drawImage(QRectF(tinted.rect()), shown, QRectF(shown.rect()));
        // SourceIn keeps the colour only where the emblem is already opaque, scaled by its alpha.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(tinted.rect(), foreground);
        tint.end();
        shown = tinted;
    }
    const QRectF frame(rect.center().x() - side / 2.0, rect.center().y() - side / 2.0, side, side);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(frame, shown, QRectF(0, 0, shown.width(), shown.height()));
    painter.restore();
}

}  // namespace zanth
