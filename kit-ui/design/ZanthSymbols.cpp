#include "kit-ui/design/ZanthSymbols.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <utility>

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

namespace zanth {
namespace {

std::atomic<bool> gThemeIcons{true};

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSymbols{{
    {"checkmark", "object-select-symbolic"},
    {"globe", "globe-symbolic"},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
    {"checkmark.circle.fill", "emblem-ok-symbolic"},
}};

// Built-in glyphs in a 16 x 16 box. The filled ones knock their inner mark out of the shape, as
// the symbols they stand for do.
bool drawGlyph(QPainter& p, std::string_view symbol, const QColor& tint) {
    p.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(tint, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (symbol == "checkmark") {
        p.setPen(QPen(tint, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF{QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4.5)});
        return true;
    }
    if (symbol == "globe") {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(8, 8), 6.6, 6.6);
        p.drawEllipse(QPointF(8, 8), 2.8, 6.6);
        p.drawLine(QPointF(1.4, 8), QPointF(14.6, 8));
        p.drawLine(QPointF(8, 1.4), QPointF(8, 14.6));
        return true;
    }
    if (symbol == "exclamationmark.triangle.fill") {
        QPainterPath triangle;
        triangle.moveTo(8, 1.2);
        triangle.lineTo(15.4, 14.4);
        triangle.lineTo(0.6, 14.4);
        triangle.closeSubpath();
        QPainterPathStroker rounder;
        rounder.setWidth(1.2);
        rounder.setJoinStyle(Qt::RoundJoin);
        p.fillPath(triangle.united(rounder.createStroke(triangle)), tint);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setPen(QPen(Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 5.6), QPointF(8, 9.6));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(QPointF(8, 12.2), 1.05, 1.05);
        return true;
    }
    if (symbol == "checkmark.circle.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(QPointF(8, 8), 7.2, 7.2);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setPen(QPen(Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF{QPointF(4.6, 8.3), QPointF(7, 10.7), QPointF(11.4, 5.6)});
        return true;
    }
    return false;
}

}  // namespace

std::string_view ZanthSymbols::themeIconName(std::string_view symbol) {
    for (const auto& [name, icon] : kSymbols) {
        if (name == symbol) return icon;
    }
    return {};
}

void ZanthSymbols::setThemeIconsEnabled(bool enabled) { gThemeIcons = enabled; }
bool ZanthSymbols::themeIconsEnabled() { return gThemeIcons; }

QImage ZanthSymbols::image(std::string_view symbol, int pixelSize, const QColor& tint, double devicePixelRatio) {
    const double ratio = std::isfinite(devicePixelRatio) ? std::clamp(devicePixelRatio, 1.0, 4.0) : 1.0;
    const int size = std::clamp(pixelSize, 1, 512);
    const int device = static_cast<int>(std::ceil(size * ratio));
    QImage out(device, device, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    out.setDevicePixelRatio(ratio);

    const std::string_view iconName = themeIconName(symbol);
    if (!iconName.empty() && themeIconsEnabled()) {
        const QIcon icon =
            QIcon::fromTheme(QString::fromUtf8(iconName.data(), static_cast<qsizetype>(iconName.size())));
        if (!icon.isNull()) {
            QImage themed = icon.pixmap(QSize(size, size), ratio).toImage();
            if (!themed.isNull()) {
                QPainter p(&out);
                p.drawImage(QRectF(0, 0, size, size), themed);
                // Symbolic icons are single-colour shapes: keep their alpha, take the tint.
                p.setCompositionMode(QPainter::CompositionMode_SourceIn);
                p.fillRect(QRectF(0, 0, size, size), tint);
                return out;
            }
        }
    }
    QPainter p(&out);
    p.scale(size / 16.0, size / 16.0);
    drawGlyph(p, symbol, tint);
    return out;
}

}  // namespace zanth
