/*
 * Paints a palette's gradient ground and hands matching widget colours to whatever sits on it. The
 * constructor and setProductPalette both store the palette and set the Qt palette from it, and
 * paintEvent passes the stored value to the static paintGround, which needs no widget and works
 * with any painter.
 */
#include "kit-ui/design/ZanthGroundBackground.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthLook.h"

namespace zanth {

ZanthGroundBackground::ZanthGroundBackground(ZanthProductPalette palette, QWidget* parent)
    : QWidget(parent), palette_(palette) {
    // Tells Qt not to erase the widget first, so paintGround has to cover the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setPalette(zanthGlassPalette(palette));
}

void ZanthGroundBackground::setProductPalette(ZanthProductPalette palette) {
    if (palette == palette_) return;
    palette_ = palette;
    setPalette(zanthGlassPalette(palette));
    update();
}

void ZanthGroundBackground::paintGround(QPainter& painter, const QRectF& rect, ZanthProductPalette palette,
                                        Qt::LayoutDirection direction) {
    const bool rtl = direction == Qt::RightToLeft;
    // Right to left, the gradient runs from top right to bottom left.
    const QPointF leading = rtl ? rect.topRight() : rect.topLeft();
    const QPointF trailing = rtl ? rect.bottomLeft() : rect.bottomRight();
    const auto stops = groundStops(palette);

    QLinearGradient ground(leading, trailing);
    ground.setColorAt(0.0, stops.topLeft);
    ground.setColorAt(0.5, stops.middle);
    ground.setColorAt(1.0, stops.bottomRight);
    painter.fillRect(rect, ground);

    // The focal radius holds the first stop out to 20 points, as the highlight's start radius.
    QRadialGradient highlight(leading, 520.0, leading, 20.0);
    highlight.setColorAt(0.0, zanthWhite(0.09));
    // Past 520 points the default pad spread repeats this clear stop, so the highlight adds
    // nothing there.
    highlight.setColorAt(1.0, zanthWhite(0.0));
    painter.fillRect(rect, highlight);
}

void ZanthGroundBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintGround(painter, rect(), palette_, layoutDirection());
}

}  // namespace zanth
