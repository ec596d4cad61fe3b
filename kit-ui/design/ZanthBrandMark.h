#pragma once

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include <QPointF>
#include <QWidget>

#include "kit-ui/emblems/ZanthAppIdentity.h"

namespace zanth {

// What a brand mark shows: one application's emblem, the running application's (the suite mark
// when the process is no suite application), or the suite mark.
struct ZanthBrandMarkStyle {
    enum class Kind { app, currentApp, morrowvaneSuite };
    Kind kind = Kind::currentApp;
    std::optional<ZanthAppIdentity> identity;  // set for app

    static ZanthBrandMarkStyle app(ZanthAppIdentity identity) { return {Kind::app, identity}; }
    static ZanthBrandMarkStyle currentApp() { return {Kind::currentApp, std::nullopt}; }
    static ZanthBrandMarkStyle morrowvaneSuite() { return {Kind::morrowvaneSuite, std::nullopt}; }
    friend bool operator==(const ZanthBrandMarkStyle&, const ZanthBrandMarkStyle&) = default;
};

// The suite mark: three facets of a cube seen from a corner, in a 64 x 64 box, y down.
namespace ZanthBrandMarkGeometry {
inline constexpr double viewBoxSize = 64;
using Piece = std::array<QPointF, 8>;
const Piece& topRightPiece();
const Piece& leftPiece();
const Piece& bottomRightPiece();
// topRightPiece, leftPiece, bottomRightPiece.
const std::array<Piece, 3>& allPieces();
}  // namespace ZanthBrandMarkGeometry

// A size x size square mark; currentApp asks ZanthAppIdentity::current() on every paint.
class ZanthBrandMark : public QWidget {
    Q_OBJECT
public:
    ZanthBrandMark(double size, ZanthBrandMarkStyle style, QWidget* parent = nullptr);

    double markSize() const { return size_; }
    const ZanthBrandMarkStyle& markStyle() const { return style_; }
    void setMarkStyle(ZanthBrandMarkStyle style);

    // What `style` draws: an identity, or nothing for the suite mark. `current` stands for
    // ZanthAppIdentity::current().
    static std::optional<ZanthAppIdentity> resolvedIdentity(
        const ZanthBrandMarkStyle& style, const std::function<std::optional<ZanthAppIdentity>()>& current);
    // Paints the mark into the size x size square centred in `rect`.
    static void paintMark(QPainter& painter, const QRectF& rect, double size, const ZanthBrandMarkStyle& style,
                          const std::function<std::optional<ZanthAppIdentity>()>& current);
    // The suite mark filling `square`.
    static void paintSuiteMark(QPainter& painter, const QRectF& square);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double size_;
    ZanthBrandMarkStyle style_;
};

}  // namespace zanth
