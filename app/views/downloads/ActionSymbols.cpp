// The action symbols of the inspector, the cards, the row menu and the tray panel.

#include "app/views/downloads/ActionSymbols.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>

#include "app/views/downloads/VideoThumbnailView.h"

namespace fetchwell {

namespace {

// Drawn in a 16 x 16 box; false for a name not drawn here.
bool drawActionGlyph(QPainter& p, std::string_view s, const QColor& tint) {
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPen line(tint, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(line);
    p.setBrush(Qt::NoBrush);
    if (s == "eye") {
        QPainterPath eye;
        eye.moveTo(1.5, 8);
        eye.quadTo(8, 1, 14.5, 8);
        eye.quadTo(8, 15, 1.5, 8);
        p.drawPath(eye);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(QPointF(8, 8), 2.4, 2.4);
    } else if (s == "stop.circle.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(5.5, 5.5, 5, 5), 1, 1);
    } else if (s == "chevron.down") {
        p.drawPolyline(QPolygonF{QPointF(4, 6), QPointF(8, 10), QPointF(12, 6)});
    } else if (s == "terminal") {
        p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);
        p.drawPolyline(QPolygonF{QPointF(4.5, 6), QPointF(7, 8), QPointF(4.5, 10)});
        p.drawLine(QPointF(8.5, 10.5), QPointF(11.5, 10.5));
    } else if (s == "info.circle") {
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.drawLine(QPointF(8, 7.5), QPointF(8, 11.5));
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(QPointF(8, 5), 1, 1);
    } else if (s == "wand.and.stars") {
        p.drawLine(QPointF(2.5, 13.5), QPointF(10, 6));
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        for (QPointF c : {QPointF(12.5, 3.5), QPointF(5, 3), QPointF(13, 10)}) {
            p.drawPolygon(QPolygonF{c + QPointF(0, -2), c + QPointF(0.6, -0.6), c + QPointF(2, 0),
                                    c + QPointF(0.6, 0.6), c + QPointF(0, 2), c + QPointF(-0.6, 0.6),
                                    c + QPointF(-2, 0), c + QPointF(-0.6, -0.6)});
        }
    } else if (s == "plus") {
        p.drawLine(QPointF(8, 2.5), QPointF(8, 13.5));
        p.drawLine(QPointF(2.5, 8), QPointF(13.5, 8));
    } else if (s == "macwindow") {
        p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);
        p.drawLine(QPointF(1.5, 5.5), QPointF(14.5, 5.5));
    } else if (s == "minus.circle") {
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.drawLine(QPointF(5, 8), QPointF(11, 8));
    } else if (s == "arrow.up.to.line") {
        p.drawLine(QPointF(3, 2.5), QPointF(13, 2.5));
        p.drawLine(QPointF(8, 5.5), QPointF(8, 14));
        p.drawPolyline(QPolygonF{QPointF(4.5, 9), QPointF(8, 5.5), QPointF(11.5, 9)});
    } else if (s == "checkmark.seal") {
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.drawPolyline(QPolygonF{QPointF(5, 8), QPointF(7.2, 10.2), QPointF(11, 6)});
    } else if (s == "captions.bubble.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(QRectF(1, 2, 14, 10), 2.5, 2.5);
        p.drawPolygon(QPolygonF{QPointF(4, 11), QPointF(4, 15), QPointF(8, 11)});
    } else {
        return false;
    }
    return true;
}

}  // namespace

QPixmap actionSymbolPixmap(std::string_view symbol, double size, const QColor& tint, double devicePixelRatio) {
    const int side = std::max(1, static_cast<int>(std::ceil(size * devicePixelRatio)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    bool drawn = false;
    {
        QPainter p(&image);
        p.scale(side / 16.0, side / 16.0);
        drawn = drawActionGlyph(p, symbol, tint);
    }
    if (!drawn) return viewSymbolPixmap(symbol, size, tint, devicePixelRatio);
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon actionSymbolIcon(std::string_view symbol, int size, const QColor& tint) {
    QIcon icon;
    for (double ratio : {1.0, 2.0}) icon.addPixmap(actionSymbolPixmap(symbol, size, tint, ratio));
    return icon;
}

}  // namespace fetchwell
