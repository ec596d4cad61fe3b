#pragma once

#include <QWidget>

#include "kit-ui/design/ZanthProductPalette.h"

namespace zanth {

// A palette's opaque ground: the three stops from the top-leading to the bottom-trailing corner
// and a soft white highlight on the top-leading corner. Glass is painted over it; there is no
// backdrop blur, so the look is the same with or without a compositor.
class ZanthGroundBackground : public QWidget {
    Q_OBJECT
public:
    explicit ZanthGroundBackground(ZanthProductPalette palette, QWidget* parent = nullptr);

    ZanthProductPalette productPalette() const { return palette_; }
    void setProductPalette(ZanthProductPalette palette);

    // Paints the ground into `rect`; `direction` decides which top corner leads.
    static void paintGround(QPainter& painter, const QRectF& rect, ZanthProductPalette palette,
                            Qt::LayoutDirection direction = Qt::LeftToRight);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ZanthProductPalette palette_;
};

}  // namespace zanth
