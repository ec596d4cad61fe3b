#pragma once

#include <cstdint>

#include <QByteArray>
#include <QImage>
#include <QString>

#include "kit-ui/emblems/ZanthAppIdentity.h"

class QPainter;

namespace zanth {

class ZanthEmblemTone;

// Draws an identity's emblem, rasterises it into square premultiplied QImages, caches them and
// hands out PNG bytes. Usable from any thread: QImage, not QPixmap.
class ZanthEmblemRenderer {
public:
    // Larger asks are capped (images) or refused (PNG): a side of 1e12 pixels is no bitmap.
    static constexpr int maximumPixelSize = 4096;
    static constexpr int minimumPixelSize = 16;
    static constexpr int cacheLimit = 256;

    // Draws the art for `app` with `painter`, whose transform already maps art space (100 by 100
    // units, y down). Answers whether it drew (true for every identity).
    static bool drawFlatEmblem(ZanthAppIdentity app, QPainter& painter, const ZanthEmblemTone& tone);

    // The emblem at pointSize (at least 10; not finite counts as 10) times scale (1 to 3; NaN
    // counts as 3), at least 16 and at most maximumPixelSize pixels on a side. The image's device
    // pixel ratio makes its device-independent size the point size; text "template" is "true" or
    // "false". Cached by cacheKey: the first image made for a key keeps its point size.
    static QImage image(ZanthAppIdentity app, double pointSize, double scale, bool asTemplate);

    // PNG bytes of a pixelSize-square bitmap, not cached; empty when pixelSize is below 1 or
    // above maximumPixelSize, or when encoding fails.
    static QByteArray pngData(ZanthAppIdentity app, std::int64_t pixelSize);

    // The uncached bitmap at pixelSize (1 to maximumPixelSize, else a null image), drawn with the
    // white-glass tone.
    static QImage rasterize(ZanthAppIdentity app, int pixelSize);

    // The sizes and key image() uses for a request.
    static double effectivePointSize(double pointSize);
    static int pixelSize(double pointSize, double scale);
    // raw id + "_" + pixel size + "_" + "tpl" or "glass": "fetchwell_56_glass".
    static QString cacheKey(ZanthAppIdentity app, int pixelSize, bool asTemplate);

    // The cache, for tests and the benchmark.
    static bool isCached(const QString& key);
    static int cacheCount();
    static void clearCache();
};

}  // namespace zanth
