/*
 * Turns an identity into an emblem image at a requested size. image() works out the pixel size and
 * key, looks in a process-wide cache, and on a miss rasterises, tags and stores the result;
 * pngData() rasterises afresh and encodes. Both go through rasterize(), which sets up the
 * art-space transform and lets drawFlatEmblem() find the artwork. The cache is the state shared
 * between threads and its mutex guards each operation, but drawing happens outside the lock, so
 * two threads may make the same image and insert() settles which one is kept.
 */
#include "kit-ui/emblems/ZanthEmblemRenderer.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <QBuffer>
#include <QHash>
#include <QImageWriter>
#include <QPainter>

#include "kit-ui/emblems/EmblemShapes.h"
#include "kit-ui/emblems/ZanthEmblemArtwork.h"
#include "kit-ui/emblems/ZanthEmblemTone.h"
#include "kit-ui/emblems/ZanthFlatDraw.h"

namespace zanth {
namespace {

// Least recently used images go first once the cache holds more than the limit.
class ImageCache {
public:
    std::optional<QImage> find(const QString& key) {
        std::lock_guard lock(mutex_);
        auto it = index_.find(key);
        if (it == index_.end()) return std::nullopt;
        // Splicing relinks the node without moving it, so the iterator held in the index stays
        // valid and can still be read on the next line.
        entries_.splice(entries_.begin(), entries_, it->second);
        return it->second->second;
    }

    // Keeps an image already stored under the key (made meanwhile by another thread) and answers it.
    QImage insert(const QString& key, const QImage& image) {
        std::lock_guard lock(mutex_);
        if (auto it = index_.find(key); it != index_.end()) {
            entries_.splice(entries_.begin(), entries_, it->second);
            return it->second->second;
        }
        entries_.emplace_front(key, image);
        index_.emplace(key, entries_.begin());
        // Goes by the size after the insertion: the 257th image pushes out one. The index entry
        // goes first because its key is read from the list node about to be popped.
        while (entries_.size() > static_cast<std::size_t>(ZanthEmblemRenderer::cacheLimit)) {
            index_.erase(entries_.back().first);
            entries_.pop_back();
        }
        return image;
    }

    // Leaves the recency order alone, so asking does not save an image from eviction.
    bool contains(const QString& key) {
        std::lock_guard lock(mutex_);
        return index_.count(key) != 0;
    }

    int count() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(entries_.size());
    }

    void clear() {
        std::lock_guard lock(mutex_);
        index_.clear();
        entries_.clear();
    }

private:
    struct KeyHash {
        std::size_t operator()(const QString& s) const noexcept { return qHash(s); }
    };
    std::mutex mutex_;
    // Most recently used at the front. Each node has exactly one iterator in index_, so both
    // containers change together under the mutex.
    std::list<std::pair<QString, QImage>> entries_;
    std::unordered_map<QString, std::list<std::pair<QString, QImage>>::iterator, KeyHash> index_;
};

ImageCache& cache() {
    // Built on first use; C++ makes that initialisation safe when several threads arrive at once.
    static ImageCache instance;
    return instance;
}

void drawStudio(QPainter& painter, const ZanthEmblemTone& tone) {
    using namespace emblem;
    const Art art(painter, tone);
    ZanthFlatDraw::displayFrame(painter, tone);
    art.fill(polygon({{44, 36.5}, {60, 44.5}, {44, 52.5}}), tone.primary());
    art.fill(ellipse(27.8, 30.3, 6.4, 6.4), tone.accent());
}

QImage transparentImage(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be cleared before blending. A failed
    // allocation gives a null image, which callers test for.
    if (!image.isNull()) image.fill(Qt::transparent);
    return image;
}

}  // namespace

bool ZanthEmblemRenderer::drawFlatEmblem(ZanthAppIdentity app, QPainter& painter, const ZanthEmblemTone& tone) {
    // The artwork sets are tried in turn and the first that answers true ends the search; the last
    // one's answer is returned as it is.
    if (ZanthEmblemArtworkProductivity::draw(app, painter, tone)) return true;
    using namespace ZanthEmblemArtworkMedia;
    switch (app) {
        case ZanthAppIdentity::zanthView: drawZanthView(painter, tone); return true;
        case ZanthAppIdentity::zanthShot: drawZanthShot(painter, tone); return true;
        case ZanthAppIdentity::zanthCam: drawZanthCam(painter, tone); return true;
        case ZanthAppIdentity::zanthStudio: drawStudio(painter, tone); return true;
        case ZanthAppIdentity::zanthCut: drawZanthCut(painter, tone); return true;
        case ZanthAppIdentity::zanthPlay: drawZanthPlay(painter, tone); return true;
        case ZanthAppIdentity::zanthConvert: drawZanthConvert(painter, tone); return true;
        case ZanthAppIdentity::zanthPDF: drawZanthPDF(painter, tone); return true;
        case ZanthAppIdentity::zanthRead: drawZanthRead(painter, tone); return true;
        case ZanthAppIdentity::zanthMixer: drawZanthMixer(painter, tone); return true;
        case ZanthAppIdentity::zanthMusic: drawZanthMusic(painter, tone); return true;
        case ZanthAppIdentity::zanthVoice: drawZanthVoice(painter, tone); return true;
        case ZanthAppIdentity::zanthWave: drawZanthWave(painter, tone); return true;
        case ZanthAppIdentity::zanthCanvas: drawZanthCanvas(painter, tone); return true;
        case ZanthAppIdentity::zanthDesign: drawZanthDesign(painter, tone); return true;
        case ZanthAppIdentity::zanthPhoto: drawZanthPhoto(painter, tone); return true;
        default: break;
    }
    return ZanthEmblemArtworkSystemNet::draw(app, painter, tone);
}

QImage ZanthEmblemRenderer::rasterize(ZanthAppIdentity app, int pixelSize) {
    if (pixelSize < 1 || pixelSize > maximumPixelSize) return {};
    QImage bitmap = transparentImage(pixelSize);
    // The emblem is drawn on a layer of its own that starts empty, so its cut-outs erase only
    // its own pixels, then laid over the bitmap.
    QImage layer = transparentImage(pixelSize);
    if (bitmap.isNull() || layer.isNull()) return {};
    {
        // The block ends this painter before the layer is read below.
        QPainter painter(&layer);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        const double side = pixelSize;
        // Makes the middle 60 art units fill 88 percent of the side. At 100 pixels the scale is
        // about 1.467, so art x 20 lands on pixel 6 and 80 on 94.
        const double s = side * 0.88 / 60.0;
        painter.translate(side / 2, side / 2);
        painter.scale(s, s);
        // Painter transforms act on points in reverse order of the calls: art centre (50, 50)
        // moves to the origin, is scaled, then goes to the bitmap's centre.
        painter.translate(-50, -50);
        drawFlatEmblem(app, painter, ZanthEmblemTone::whiteGlass());
    }
    {
        QPainter painter(&bitmap);
        painter.drawImage(0, 0, layer);
    }
    return bitmap;
}

double ZanthEmblemRenderer::effectivePointSize(double pointSize) {
    if (!std::isfinite(pointSize)) return 10.0;
    return std::max(pointSize, 10.0);
}

int ZanthEmblemRenderer::pixelSize(double pointSize, double scale) {
    const double pt = effectivePointSize(pointSize);
    // NaN is tested first because std::clamp would pass it through. Infinity clamps to 3.
    const double k = std::isnan(scale) ? 3.0 : std::clamp(scale, 1.0, 3.0);
    const double raw = pt * k;
    // Capping before the cast matters, since converting a double too large for int is undefined.
    // 28 points at scale 2 give 56 pixels, 2000 at 3 give 4096, and 10 at 1 are raised to 16.
    if (raw >= maximumPixelSize) return maximumPixelSize;
    // std::round takes halves away from zero.
    return std::max(static_cast<int>(std::round(raw)), minimumPixelSize);
}

QString ZanthEmblemRenderer::cacheKey(ZanthAppIdentity app, int pixelSize, bool asTemplate) {
    const std::string_view raw = app.rawValue();
    // The length is passed along because a string_view need not end in a zero.
    return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size())) + QLatin1Char('_') +
           QString::number(pixelSize) + (asTemplate ? QStringLiteral("_tpl") : QStringLiteral("_glass"));
}

QImage ZanthEmblemRenderer::image(ZanthAppIdentity app, double pointSize, double scale, bool asTemplate) {
    const double pt = effectivePointSize(pointSize);
    const int px = pixelSize(pointSize, scale);
    const QString key = cacheKey(app, px, asTemplate);
    if (auto hit = cache().find(key)) return *hit;

    QImage bitmap = rasterize(app, px);
    if (bitmap.isNull()) {
        // No memory for the bitmap: an empty image of the asked point size, not kept.
        QImage blank = transparentImage(1);
        // One pixel at ratio 1/pt measures pt points: at 28 points, 1 / (1/28) = 28.
        if (!blank.isNull()) blank.setDevicePixelRatio(1.0 / pt);
        return blank;
    }
    // Uses the final pixel count and not the scale, so raised sizes still measure right: 16 pixels
    // for 10 points give 1.6.
    bitmap.setDevicePixelRatio(px / pt);
    // The flag changes this text and the key, not the pixels. It is set before insert() so cached
    // copies carry it.
    bitmap.setText(QStringLiteral("template"), asTemplate ? QStringLiteral("true") : QStringLiteral("false"));
    return cache().insert(key, bitmap);
}

QByteArray ZanthEmblemRenderer::pngData(ZanthAppIdentity app, std::int64_t pixelSize) {
    // Checked in 64 bits before narrowing; 4294967352 could otherwise turn into 56.
    if (pixelSize < 1 || pixelSize > maximumPixelSize) return {};
    const QImage bitmap = rasterize(app, static_cast<int>(pixelSize));
    if (bitmap.isNull()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return {};
    QImageWriter writer(&buffer, "png");
    if (!writer.write(bitmap)) return {};
    return bytes;
}

bool ZanthEmblemRenderer::isCached(const QString& key) { return cache().contains(key); }
int ZanthEmblemRenderer::cacheCount() { return cache().count(); }
void ZanthEmblemRenderer::clearCache() { cache().clear(); }

}  // namespace zanth
