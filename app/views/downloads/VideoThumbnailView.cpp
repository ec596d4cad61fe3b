/*
 * Paints thumbnails, with a placeholder symbol when there is no picture, and wraps that painting
 * in a widget that loads its own still. setTask() and showEvent() start the loader, its
 * imageChanged signal schedules a repaint, and paintEvent() passes the current picture to
 * paintVideoThumbnail(). Symbols are drawn as vector shapes or taken from the kit. Rendered
 * symbols and scaled pictures sit in two process-wide caches without a lock, so all painting here
 * must stay on the main thread.
 */
#include "app/views/downloads/VideoThumbnailView.h"

#include <QCache>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/downloads/DownloadRowCard.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthColor.h"

namespace fetchwell {

// --- Symbols ------------------------------------------------------------------------------------

namespace {

// The card's own symbols in a 16 x 16 box; the filled ones knock their inner mark out. Symbols
// not drawn here come from the kit.
bool drawViewGlyph(QPainter& p, std::string_view s, const QColor& tint) {
    // Draws nothing and returns false for an unknown symbol, which tells renderSymbol() to ask the
    // kit instead.
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPen line(tint, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // Turns later drawing into erasing: DestinationOut removes what is already painted wherever
    // the new shape is opaque, so black counts only for its opacity. The mode stays on until it is
    // changed, so the solid shape must be painted first.
    auto knockOut = [&p]() {
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setPen(QPen(Qt::black, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::black);
    };
    auto fill = [&p, &tint]() {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
    };
    auto triangle = [&p](double x, double y, double w, double h) {
        p.drawPolygon(QPolygonF{QPointF(x, y), QPointF(x + w, y + h / 2), QPointF(x, y + h)});
    };
    // The shape helpers for the document, folder and shield call fill() themselves, so they must
    // run before knockOut(), which replaces both pen and brush.
    auto doc = [&]() {
        QPainterPath path;
        path.moveTo(3, 1);
        path.lineTo(9.5, 1);
        path.lineTo(13, 4.5);
        path.lineTo(13, 15);
        path.lineTo(3, 15);
        path.closeSubpath();
        fill();
        p.drawPath(path);
    };
    auto folder = [&]() {
        QPainterPath path;
        path.moveTo(1, 3.5);
        path.lineTo(6, 3.5);
        path.lineTo(7.5, 5);
        path.lineTo(15, 5);
        path.lineTo(15, 13.5);
        path.lineTo(1, 13.5);
        path.closeSubpath();
        fill();
        p.drawPath(path);
    };
    auto shield = [&]() {
        QPainterPath path;
        path.moveTo(8, 1);
        path.lineTo(14, 3.2);
        path.cubicTo(14, 9.5, 11.5, 13, 8, 15);
        path.cubicTo(4.5, 13, 2, 9.5, 2, 3.2);
        path.closeSubpath();
        fill();
        p.drawPath(path);
    };
    if (s == "play.fill") {
        fill();
        triangle(3.5, 2, 10, 12);
        return true;
    }
    if (s == "play.rectangle.fill") {
        fill();
        p.drawRoundedRect(QRectF(1, 3, 14, 10), 2.5, 2.5);
        knockOut();
        // Drops the 1.5 wide erasing pen, so the hole is just the triangle and not the triangle
        // plus a thick rounded edge.
        p.setPen(Qt::NoPen);
        triangle(6.5, 5.5, 4.5, 5);
        return true;
    }
    if (s == "play.square.stack.fill") {
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(4, 1.5), QPointF(12, 1.5));
        fill();
        p.drawRoundedRect(QRectF(2, 4, 12, 11), 2.5, 2.5);
        knockOut();
        p.setPen(Qt::NoPen);
        triangle(6.5, 7, 4.5, 5);
        return true;
    }
    if (s == "archivebox.fill") {
        fill();
        p.drawRoundedRect(QRectF(1, 2, 14, 4), 1, 1);
        p.drawRoundedRect(QRectF(2, 7, 12, 8), 1.5, 1.5);
        knockOut();
        p.drawLine(QPointF(6, 10), QPointF(10, 10));
        return true;
    }
    if (s == "arrow.down.doc.fill") {
        doc();
        knockOut();
        p.drawLine(QPointF(8, 5.5), QPointF(8, 12));
        p.drawPolyline(QPolygonF{QPointF(5.5, 9.5), QPointF(8, 12), QPointF(10.5, 9.5)});
        return true;
    }
    if (s == "dot.radiowaves.left.and.right") {
        fill();
        p.drawEllipse(QPointF(8, 8), 2, 2);
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. The
        // first arc runs from 120 to 240 degrees, the left side; the next from -60 to 60, the
        // right side. The outer pair is centred the same way but spans 110 degrees.
        p.drawArc(QRectF(3.5, 3.5, 9, 9), 120 * 16, 120 * 16);
        p.drawArc(QRectF(3.5, 3.5, 9, 9), -60 * 16, 120 * 16);
        p.drawArc(QRectF(0.8, 0.8, 14.4, 14.4), 125 * 16, 110 * 16);
        p.drawArc(QRectF(0.8, 0.8, 14.4, 14.4), -55 * 16, 110 * 16);
        return true;
    }
    if (s == "speedometer") {
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        // Starts at -30 degrees and sweeps 240 to end at 210, which leaves the gap of the dial at
        // the bottom.
        p.drawArc(QRectF(1.5, 2.5, 13, 13), -30 * 16, 240 * 16);
        p.drawLine(QPointF(8, 9), QPointF(11.5, 5));
        return true;
    }
    if (s == "network.badge.shield.half.filled" || s == "checkmark.shield.fill" || s == "exclamationmark.shield.fill") {
        shield();
        knockOut();
        if (s == "checkmark.shield.fill") {
            p.drawPolyline(QPolygonF{QPointF(5.2, 8), QPointF(7.3, 10.2), QPointF(10.8, 6)});
        } else if (s == "exclamationmark.shield.fill") {
            p.drawLine(QPointF(8, 4.5), QPointF(8, 9));
            p.drawPoint(QPointF(8, 11.5));
        } else {
            // Erases the right half of the shield, then goes back to SourceOver to draw its
            // outline; without that switch the outline would erase as well.
            p.setPen(Qt::NoPen);
            p.drawRect(QRectF(8, 1, 8, 15));
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.setPen(QPen(tint, 1.2));
            p.setBrush(Qt::NoBrush);
            QPainterPath half;
            half.moveTo(8, 1.6);
            half.lineTo(13.4, 3.6);
            half.cubicTo(13.4, 9.3, 11.2, 12.4, 8, 14.3);
            p.drawPath(half);
        }
        return true;
    }
    if (s == "folder.badge.plus") {
        folder();
        knockOut();
        p.drawLine(QPointF(8, 7), QPointF(8, 12));
        p.drawLine(QPointF(5.5, 9.5), QPointF(10.5, 9.5));
        return true;
    }
    if (s == "timer") {
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(8, 8.5), 6, 6);
        p.drawLine(QPointF(8, 8.5), QPointF(10.5, 6));
        p.drawLine(QPointF(8, 1), QPointF(8, 2.5));
        return true;
    }
    if (s == "arrow.down.circle.fill" || s == "safari.fill") {
        fill();
        p.drawEllipse(QPointF(8, 8), 7, 7);
        knockOut();
        if (s == "safari.fill") {
            p.setPen(Qt::NoPen);
            p.drawPolygon(QPolygonF{QPointF(11.5, 4.5), QPointF(9, 9), QPointF(4.5, 11.5), QPointF(7, 7)});
        } else {
            p.drawLine(QPointF(8, 4.5), QPointF(8, 11));
            p.drawPolyline(QPolygonF{QPointF(5.2, 8.5), QPointF(8, 11.2), QPointF(10.8, 8.5)});
        }
        return true;
    }
    if (s == "link.badge.plus") {
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(1, 5, 7, 4), 2, 2);
        p.drawRoundedRect(QRectF(5.5, 5, 7, 4), 2, 2);
        p.drawLine(QPointF(13, 10), QPointF(13, 15));
        p.drawLine(QPointF(10.5, 12.5), QPointF(15.5, 12.5));
        return true;
    }
    if (s == "person.badge.key.fill") {
        fill();
        p.drawEllipse(QPointF(6, 4.5), 3, 3);
        p.drawRoundedRect(QRectF(1, 9, 10, 6), 3, 3);
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(13, 7.5), 1.6, 1.6);
        p.drawLine(QPointF(13, 9.1), QPointF(13, 14.5));
        return true;
    }
    return false;
}

// Identifies one rendered symbol. Size and pixel ratio are stored as rounded integers, so equality
// and hashing do not depend on tiny floating-point differences.
struct SymbolKey {
    std::string symbol;
    int quarterPoints;
    QRgb tint;
    int ratioPercent;
    friend bool operator==(const SymbolKey&, const SymbolKey&) = default;
};

// Must cover the same fields as the equality above: keys that compare equal have to hash equal.
// Both live in the same namespace so that QHash finds them by argument lookup.
size_t qHash(const SymbolKey& k, size_t seed = 0) {
    return qHashMulti(seed, QByteArrayView(k.symbol.data(), static_cast<qsizetype>(k.symbol.size())), k.quarterPoints,
                      k.tint, k.ratioPercent);
}

QPixmap renderSymbol(std::string_view symbol, double size, const QColor& tint, double ratio) {
    // Works in device pixels: size 18 at ratio 2 gives a 36 pixel square, and the 16 unit glyph
    // box is then scaled by 2.25. The lower bound of 1 keeps the image from being empty.
    const int side = std::max(1, static_cast<int>(std::ceil(size * ratio)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    bool drawn = false;
    {
        // The inner scope ends the painter before the image is replaced or converted to a pixmap.
        QPainter p(&image);
        p.scale(side / 16.0, side / 16.0);
        drawn = drawViewGlyph(p, symbol, tint);
    }
    if (!drawn) image = zanth::zanthChromeSymbol(symbol, static_cast<int>(std::ceil(size)), tint, ratio);
    QPixmap pixmap = QPixmap::fromImage(image);
    // Makes the pixmap measure `size` points rather than its raw pixel count when drawn.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

}  // namespace

// The returned reference points into the hash, so use it before the next call, which may insert,
// rehash or clear the table. The callers here draw it immediately.
const QPixmap& viewSymbolPixmap(std::string_view symbol, double size, const QColor& tint, double devicePixelRatio) {
    static QHash<SymbolKey, QPixmap>* cache = new QHash<SymbolKey, QPixmap>();  // main thread; small and bounded
    // Rounds the size to quarter points and the ratio to hundredths: size 15.64 becomes 63 and
    // ratio 1.5 becomes 150. Sizes that round to the same quarter share the pixmap that was
    // rendered first.
    SymbolKey key{std::string(symbol), static_cast<int>(std::lround(size * 4)), tint.rgba(),
                  static_cast<int>(std::lround(devicePixelRatio * 100))};
    auto found = cache->find(key);
    if (found != cache->end()) return *found;
    if (cache->size() > 512) cache->clear();  // tints are few; this only guards odd callers
    return *cache->insert(key, renderSymbol(symbol, size, tint, devicePixelRatio));
}

// --- Drawing ------------------------------------------------------------------------------------

double thumbnailPlaceholderSymbolSize(double height) { return std::min(height * 0.46, 18.0); }

// At height 34 this gives 8.16; height 20 would give 4.8 and is raised to 7, height 50 would give
// 12 and is lowered to 10.
double thumbnailBadgeSymbolSize(double height) { return std::clamp(height * 0.24, 7.0, 10.0); }

namespace {

// Identifies one scaled picture. The image itself is not compared, so `key` must change whenever
// the picture for it does.
struct ScaledKey {
    QString key;
    QSize size;
    int radiusQuarter;
    int ratioPercent;
    friend bool operator==(const ScaledKey&, const ScaledKey&) = default;
};

size_t qHash(const ScaledKey& k, size_t seed = 0) {
    return qHashMulti(seed, k.key, k.size.width(), k.size.height(), k.radiusQuarter, k.ratioPercent);
}

// The picture scaled to fill `size` (centred) and cut to the rounded frame.
QPixmap scaledPicture(const QImage& image, const QSizeF& size, double radius, double ratio) {
    const QSize pixels(std::max(1, static_cast<int>(std::ceil(size.width() * ratio))),
                       std::max(1, static_cast<int>(std::ceil(size.height() * ratio))));
    QImage out(pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    {
        QPainter p(&out);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        QPainterPath clip;
        // The painter works in raw pixels here, since the ratio is set on the pixmap only
        // afterwards; the radius therefore has to be multiplied by it.
        clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(pixels)), radius * ratio, radius * ratio);
        p.setClipPath(clip);
        // Expanding makes the picture cover the target and overflow on one axis. A 320 x 180 still
        // for a 34 x 34 frame at ratio 2 becomes 120 x 68 over 68 x 68 pixels, drawn from x = -26
        // so that both sides are cropped equally.
        const QSize filled = image.size().scaled(pixels, Qt::KeepAspectRatioByExpanding);
        p.drawImage(
            QRect(QPoint((pixels.width() - filled.width()) / 2, (pixels.height() - filled.height()) / 2), filled),
            image);
    }
    QPixmap pixmap = QPixmap::fromImage(out);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

}  // namespace

void paintVideoThumbnail(QPainter& p, const QRectF& frame, const ThumbnailLook& look, const QImage* image,
                         const QString& key, bool completed) {
    if (frame.width() <= 0 || frame.height() <= 0) return;
    const double ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const double radius = std::max(0.0, look.cornerRadius);
    if (image && !image->isNull()) {
        static QCache<ScaledKey, QPixmap>* scaled = new QCache<ScaledKey, QPixmap>(200);  // main thread
        // The key holds the frame's size but not its position, so moving a row while scrolling
        // reuses the scaled picture.
        const ScaledKey k{key, frame.size().toSize(), static_cast<int>(std::lround(radius * 4)),
                          static_cast<int>(std::lround(ratio * 100))};
        QPixmap* picture = scaled->object(k);
        if (!picture) {
            picture = new QPixmap(scaledPicture(*image, frame.size(), radius, ratio));
            scaled->insert(k, picture);
            // The cache owns the pixmap after insert() and may delete it, so the pointer is
            // fetched again and checked rather than reused.
            picture = scaled->object(k);
        }
        if (picture) p.drawPixmap(frame.topLeft(), *picture);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(zanth::zanthWithOpacity(look.fallbackTint, 0.14));
        p.drawRoundedRect(frame, radius, radius);
        const double size = thumbnailPlaceholderSymbolSize(frame.height());
        const QPixmap& symbol = viewSymbolPixmap(look.fallbackSymbol, size, look.fallbackTint, ratio);
        p.drawPixmap(QPointF(frame.center().x() - size / 2, frame.center().y() - size / 2), symbol);
    }
    // A null image counts as no picture, for the badge and the outline alike.
    const bool pictured = image && !image->isNull();
    if (look.showPlayBadge && pictured && completed) {
        const double size = thumbnailBadgeSymbolSize(frame.height());
        const QSizeF badge(size + 8, size + 5);
        // Sits 3 points in from the bottom right corner. At frame height 34 the symbol is 8.16, so
        // the box is 16.16 x 13.16, with the symbol inset by 4 horizontally and 2.5 vertically.
        const QRectF box(frame.right() - 3 - badge.width(), frame.bottom() - 3 - badge.height(), badge.width(),
                         badge.height());
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(0, 0, 0, 0.68f));
        p.drawRoundedRect(box, 4, 4);
        p.drawPixmap(QPointF(box.left() + 4, box.top() + 2.5), viewSymbolPixmap("play.fill", size, Qt::white, ratio));
    }
    p.setPen(QPen(zanth::zanthWhite(pictured ? 0.14 : 0.08), 1));
    p.setBrush(Qt::NoBrush);
    // A 1 wide pen is centred on its path, so insetting by half a point keeps the whole line
    // inside the frame. The radius shrinks by the same half to stay concentric, but not below
    // zero.
    p.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), std::max(0.0, radius - 0.5), std::max(0.0, radius - 0.5));
    p.restore();
}

// --- The widget ---------------------------------------------------------------------------------

VideoThumbnailView::VideoThumbnailView(FetchwellViewModel& viewModel, std::optional<double> width, double height,
                                       double cornerRadius, bool showPlayBadge, QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      width_(width),
      height_(height),
      cornerRadius_(cornerRadius),
      showPlayBadge_(showPlayBadge) {
    // Rounds up because widget sizes are whole numbers and a fractional height would otherwise be
    // cut off.
    setFixedHeight(static_cast<int>(std::ceil(height_)));
    // Only a maximum, so a tight layout may make the widget narrower; paintEvent() follows the
    // real width.
    if (width_) setMaximumWidth(static_cast<int>(std::ceil(*width_)));
    setSizePolicy(width_ ? QSizePolicy::Preferred : QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&loader_, &VideoThumbnailLoader::imageChanged, this, qOverload<>(&QWidget::update));
}

QString VideoThumbnailView::cacheKey() const { return task_ ? thumbnailCacheKey(*task_) : QString(); }

void VideoThumbnailView::setTask(const DownloadTaskRecord& task, std::string fallbackSymbol, QColor fallbackTint) {
    // The key must be read before task_ is replaced, otherwise the comparison below could not
    // notice a change.
    const QString before = cacheKey();
    task_ = task;
    fallbackSymbol_ = std::move(fallbackSymbol);
    fallbackTint_ = std::move(fallbackTint);
    // A hidden widget does not load; showEvent() does it later with whatever task is set by then.
    // The repaint below is unconditional, since the symbol, tint or completed status can change
    // while the key stays the same.
    if (isVisible() && cacheKey() != before) startLoad();
    update();
}

void VideoThumbnailView::startLoad() {
    if (!task_) return;
    loader_.load(*task_, cacheKey(), viewModel_.settings().proxy.effectiveProxyURLString());
}

QSize VideoThumbnailView::sizeHint() const {
    // Without a fixed width the hint assumes 16:9: height 34 gives 60.44, rounded up to 61.
    const double w = width_.value_or(height_ * 16.0 / 9.0);
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(height_))};
}

void VideoThumbnailView::paintEvent(QPaintEvent* event) {
    (void)event;
    QPainter p(this);
    // Uses the smaller of the wanted and the real width and centres it: a wanted 60.5 in a 61 wide
    // widget starts at 0.25, while a 50 wide widget is filled completely.
    const double w = width_ ? std::min(*width_, static_cast<double>(width())) : width();
    const QRectF frame((width() - w) / 2, 0, w, height_);
    // The look only views fallbackSymbol_, which is fine as it is used up within this call.
    ThumbnailLook look{height_, cornerRadius_, showPlayBadge_, fallbackSymbol_, fallbackTint_};
    paintVideoThumbnail(p, frame, look, loader_.image(), cacheKey(),
                        task_ && task_->status == DownloadStatus::completed);
}

void VideoThumbnailView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing again is cheap when the memory cache still holds the key: the loader then sets the
    // picture without starting a worker.
    startLoad();
}

void VideoThumbnailView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Only the pending load is dropped; a picture already loaded stays and can be painted as soon
    // as the widget is shown again.
    loader_.cancel();
}

}  // namespace fetchwell
