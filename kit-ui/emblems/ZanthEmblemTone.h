#pragma once

#include <QColor>

class QPainter;
class QPainterPath;

namespace zanth {

// How one element of an emblem is painted: plain colour, or an eraser that removes a fraction
// (`strength`, 0 to 1) of what was drawn below it. Every element paints inside its own saved
// painter state, so a cut-out's composition mode never outlives it.
struct ZanthFlatPaint {
    enum class Kind : unsigned char { color, cutout };

    Kind kind = Kind::color;
    QColor color;           // for Kind::color
    double strength = 1.0;  // for Kind::cutout

    static ZanthFlatPaint ofColor(const QColor& c) { return {Kind::color, c, 1.0}; }
    static ZanthFlatPaint cutout(double strength) { return {Kind::cutout, QColor(), strength}; }

    bool isCutout() const { return kind == Kind::cutout; }

    // Fills with the non-zero winding rule.
    void fill(QPainter& painter, const QPainterPath& path) const;
    // Round caps and round joins.
    void stroke(QPainter& painter, const QPainterPath& path, double width) const;

    friend bool operator==(const ZanthFlatPaint& a, const ZanthFlatPaint& b) {
        if (a.kind != b.kind) return false;
        return a.kind == Kind::color ? a.color == b.color : a.strength == b.strength;
    }
};

// The colours an emblem is drawn with. On white glass, details are cut out of the shapes; on a
// flat tone they are painted.
class ZanthEmblemTone {
public:
    QColor primaryColor;
    QColor accentColor;
    bool isWhiteGlass = false;

    // Primary white at alpha 0.98, accent white at 0.72: the tone every rasterised emblem uses.
    static const ZanthEmblemTone& whiteGlass();
    static ZanthEmblemTone flatLight(const QColor& primary, const QColor& accent);

    ZanthFlatPaint primary() const;
    ZanthFlatPaint accent() const;
    ZanthFlatPaint mid() const;     // primary at 0.46
    ZanthFlatPaint soft() const;    // primary at 0.16 on glass, 0.11 flat
    ZanthFlatPaint stroke() const;  // primary at 0.42 on glass, 0.28 flat
    ZanthFlatPaint primaryAlpha(double alpha) const;
    ZanthFlatPaint accentAlpha(double alpha) const;
    // A highlighted detail on a primary shape: a strong cut-out on glass, the accent when flat.
    ZanthFlatPaint onPrimaryAccent() const;
    // A detail on a primary shape: a cut-out of strength clamp(alpha * 1.15, 0.55, 1) on glass,
    // near-white at `alpha` when flat.
    ZanthFlatPaint cutout(double alpha) const;

    // Red, green and blue 238, 241 and 247.
    static QColor nearWhite();
};

}  // namespace zanth
