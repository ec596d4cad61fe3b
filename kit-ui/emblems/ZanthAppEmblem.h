#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>

#include "kit-ui/emblems/ZanthAppIdentity.h"

class QPainter;

namespace zanth {

// One application's emblem as something a widget paints: the renderer's image for `app` at
// `size` points and scale 2, shown in a size-by-size frame centred in the widget's rectangle. A
// template emblem is a mask of its alpha, tinted with the widget's foreground colour.
class ZanthAppEmblem {
public:
    ZanthAppEmblem(ZanthAppIdentity app, double size, bool asTemplate)
        : app_(app), size_(size), asTemplate_(asTemplate) {}

    ZanthAppIdentity app() const { return app_; }
    double size() const { return size_; }
    bool asTemplate() const { return asTemplate_; }

    // The renderer's (cached) image, untinted.
    QImage image() const;
    // The frame's side in whole logical pixels (at least 0).
    int frameSide() const;
    // Draws the emblem stretched over the size-by-size frame centred in `rect`, smoothly scaled;
    // `foreground` tints a template emblem and is ignored otherwise.
    void paint(QPainter& painter, const QRectF& rect, const QColor& foreground) const;

private:
    ZanthAppIdentity app_;
    double size_;
    bool asTemplate_;
};

}  // namespace zanth
