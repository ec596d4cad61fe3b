#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>

#include "kit-ui/emblems/ZanthEmblemRenderer.h"
#include "kit-ui/emblems/ZanthEmblemTone.h"

namespace zanth::test {

// Art space drawn straight onto an image of 100 * unit pixels (art point (x, y) at pixel
// (x * unit, y * unit)), over `ground`.
inline QImage drawArt(ZanthAppIdentity app, const ZanthEmblemTone& tone, int unit = 4,
                      QColor ground = Qt::transparent) {
    QImage image(100 * unit, 100 * unit, QImage::Format_ARGB32_Premultiplied);
    image.fill(ground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(unit, unit);
    ZanthEmblemRenderer::drawFlatEmblem(app, painter, tone);
    return image;
}

// The pixel under art point (x, y) of a drawArt image, unpremultiplied.
inline QColor artPixel(const QImage& image, double x, double y, int unit = 4) {
    return image.pixelColor(static_cast<int>(x * unit), static_cast<int>(y * unit));
}

inline int alpha255(double alpha) { return static_cast<int>(alpha * 255 + 0.5); }

inline ZanthEmblemTone flatTone() { return ZanthEmblemTone::flatLight(QColor(30, 60, 150), QColor(250, 120, 20)); }

}  // namespace zanth::test
