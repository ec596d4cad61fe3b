#include "app/views/shell/TrayIcon.h"

#include <QRgb>
#include <QPainter>
#include <QPixmap>
#include <QString>

#include <algorithm>

#include "kit-ui/emblems/ZanthAppIdentity.h"
#include "kit-ui/emblems/ZanthEmblemRenderer.h"

namespace fetchwell {

namespace {

// What system trays ask for: 16 to 32 px panels, doubled on high-density screens.
constexpr int kTrayIconPixelSizes[] = {16, 22, 24, 32, 48, 64};
// Darker than any light panel and still apart from the white arrow on a dark one.
constexpr QRgb kTrayHaloRgb = qRgb(16, 20, 28);

// The emblem leaves a wide margin for a dock; a tray's square is small, so the arrow alone,
// cropped square once, is what each size scales.
const QImage& trayArrowSquare() {
    static const QImage square = [] {
        const QImage large = zanth::ZanthEmblemRenderer::rasterize(zanth::ZanthAppIdentity::fetchwell, 256)
                                 .convertToFormat(QImage::Format_ARGB32);
        QRect drawn;
        for (int y = 0; y < large.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(large.constScanLine(y));
            for (int x = 0; x < large.width(); ++x) {
                if (qAlpha(line[x]) > 0) drawn |= QRect(x, y, 1, 1);
            }
        }
        if (drawn.isEmpty()) return QImage();
        const int side = std::max(drawn.width(), drawn.height());
        return large.copy(QRect(drawn.center().x() - side / 2, drawn.center().y() - side / 2, side, side));
    }();
    return square;
}

}  // namespace

QImage outlinedTrayImage(int pixelSize) {
    if (pixelSize <= 0) return {};
    // One pixel of outline at the smallest sizes, two from 32 px, where one would look thin.
    const int radius = pixelSize >= 32 ? 2 : 1;
    const QImage& square = trayArrowSquare();
    if (square.isNull()) return {};
    const int inner = std::max(1, pixelSize - 2 * radius);
    QImage emblem(pixelSize, pixelSize, QImage::Format_ARGB32);
    emblem.fill(Qt::transparent);
    {
        QPainter painter(&emblem);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRect(radius, radius, inner, inner),
                          square.scaled(inner, inner, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    QImage out(emblem.size(), QImage::Format_ARGB32);
    if (out.isNull()) return {};
    // The halo is the emblem's alpha grown by `radius` in a near-round disc.
    for (int y = 0; y < pixelSize; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < pixelSize; ++x) {
            int alpha = 0;
            for (int dy = -radius; dy <= radius; ++dy) {
                const int sy = y + dy;
                if (sy < 0 || sy >= pixelSize) continue;
                const auto* source = reinterpret_cast<const QRgb*>(emblem.constScanLine(sy));
                for (int dx = -radius; dx <= radius; ++dx) {
                    const int sx = x + dx;
                    if (sx < 0 || sx >= pixelSize || dx * dx + dy * dy > radius * radius + 1) continue;
                    alpha = std::max(alpha, qAlpha(source[sx]));
                }
            }
            line[x] = qRgba(qRed(kTrayHaloRgb), qGreen(kTrayHaloRgb), qBlue(kTrayHaloRgb), alpha);
        }
    }
    QPainter(&out).drawImage(0, 0, emblem);
    return out;
}

QIcon outlinedTrayIcon() {
    QIcon icon;
    for (const int size : kTrayIconPixelSizes) {
        const QImage image = outlinedTrayImage(size);
        if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QIcon fetchwellTrayIcon() {
    const QString name = QString::fromLatin1(kTrayThemeIconName);
    if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    return outlinedTrayIcon();
}

}  // namespace fetchwell
