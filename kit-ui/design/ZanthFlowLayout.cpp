/*
 * Lays out items in rows that break at the available width. measure() and place() walk the sizes
 * from childSizes() with the same running x and row height: measure() yields only the total, for
 * heightForWidth() and sizeHint(), while place() yields one frame per item, which setGeometry()
 * rounds and hands on. The layout owns its items, and both spacings are kept finite. Changing a
 * spacing or the item list calls invalidate(), so that Qt asks for the sizes again.
 */
#include "kit-ui/design/ZanthFlowLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QStyle>
#include <QWidget>

namespace zanth {
namespace {

double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// Rounds up, but forgives a tiny excess from adding doubles: 40.0000000001 gives 40 and 40.2 gives
// 41. Infinity and NaN become Qt's largest widget size.
int ceilToInt(double v) {
    if (!std::isfinite(v)) return QWIDGETSIZE_MAX;
    return static_cast<int>(std::clamp(std::ceil(v - 1e-9), 0.0, static_cast<double>(QWIDGETSIZE_MAX)));
}

// Only widget items can count as hidden; a spacer, which has no widget, still takes its place in a
// row.
bool hidden(QLayoutItem* item) { return item->widget() != nullptr && item->isEmpty(); }

}  // namespace

ZanthFlowLayout::ZanthFlowLayout(double spacing, double lineSpacing, QWidget* parent)
    : QLayout(parent), spacing_(finiteOr(spacing, 0)), lineSpacing_(finiteOr(lineSpacing, 0)) {
    setContentsMargins(0, 0, 0, 0);
}

// takeAt(0) returns null once the list is empty, which ends the loop. Deleting a widget's item
// leaves the widget itself alive.
ZanthFlowLayout::~ZanthFlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void ZanthFlowLayout::setFlowSpacing(double spacing) {
    spacing_ = finiteOr(spacing, 0);
    invalidate();
}

int ZanthFlowLayout::spacing() const { return static_cast<int>(std::lround(spacing_)); }

void ZanthFlowLayout::setSpacing(int spacing) { setFlowSpacing(spacing); }

void ZanthFlowLayout::setLineSpacing(double lineSpacing) {
    lineSpacing_ = finiteOr(lineSpacing, 0);
    invalidate();
}

void ZanthFlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
    invalidate();
}

int ZanthFlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* ZanthFlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

// The caller owns the item returned.
QLayoutItem* ZanthFlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations ZanthFlowLayout::expandingDirections() const { return {}; }

std::vector<QSizeF> ZanthFlowLayout::childSizes() const {
    std::vector<QSizeF> sizes;
    sizes.reserve(static_cast<std::size_t>(items_.size()));
    for (QLayoutItem* item : items_) {
        // A hidden widget takes no room, as in Qt's own layouts.
        if (hidden(item)) {
            sizes.emplace_back(-1, -1);
            continue;
        }
        sizes.emplace_back(item->sizeHint());
    }
    return sizes;
}

// Three children of 50 by 20 with both spacings at 8 need 166 by 20 when open. At width 120 the
// third would end at 166, so it wraps and the height becomes 20 + 8 + 20 = 48. A given width is
// returned as it is, even if the rows are narrower.
QSizeF ZanthFlowLayout::measure(std::optional<double> width) const {
    const double available =
        width && !std::isnan(*width) ? std::max(*width, 0.0) : std::numeric_limits<double>::infinity();
    double x = 0, lineHeight = 0, finished = 0, widest = 0;
    for (const QSizeF& size : childSizes()) {
        if (size.width() < 0) continue;
        const double w = size.width(), h = size.height();
        // The test for x > 0 lets a child wider than the whole row stay first on its line instead
        // of leaving an empty line above it.
        if (x > 0 && x + w > available) {
            finished += lineSpacing_ + lineHeight;
            lineHeight = 0;
            x = 0;
        }
        widest = std::max(widest, x + w);
        x += w + spacing_;
        lineHeight = std::max(lineHeight, h);
    }
    return {std::isfinite(available) ? available : widest, finished + lineHeight};
}

std::vector<QRectF> ZanthFlowLayout::place(const QRectF& bounds) const {
    std::vector<QRectF> frames;
    double x = bounds.left(), y = bounds.top(), lineHeight = 0;
    for (const QSizeF& size : childSizes()) {
        if (size.width() < 0) {
            // An empty frame stands in for a hidden child, so that frame i still belongs to item i
            // in setGeometry().
            frames.emplace_back();
            continue;
        }
        const double w = size.width(), h = size.height();
        if (x > bounds.left() && x + w > bounds.right() + 0.5) {
            y += lineSpacing_ + lineHeight;
            x = bounds.left();
            lineHeight = 0;
        }
        frames.emplace_back(x, y, w, h);
        x += w + spacing_;
        lineHeight = std::max(lineHeight, h);
    }
    return frames;
}

bool ZanthFlowLayout::hasHeightForWidth() const { return true; }

// Margins come off the width before wrapping and go back onto the height after it.
int ZanthFlowLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    return ceilToInt(measure(std::max(0, width - m.left() - m.right())).height()) + m.top() + m.bottom();
}

// Ideally everything stands on one line.
QSize ZanthFlowLayout::sizeHint() const {
    const QMargins m = contentsMargins();
    const QSizeF open = measure(std::nullopt);
    return QSize(ceilToInt(open.width()), ceilToInt(open.height())).grownBy(m);
}

QSize ZanthFlowLayout::minimumSize() const {
    const QMargins m = contentsMargins();
    return QSize(0, 0).grownBy(m);
}

void ZanthFlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    // QRect::right() is one short of the edge; a QRectF built from the width ends on it.
    const QRectF bounds(inner.x(), inner.y(), inner.width(), inner.height());
    const auto frames = place(bounds);
    // place() works left to right only, so right-to-left parents get each frame mirrored within
    // the inner rectangle: in a width of 100, a child 30 wide at 0 moves to 70.
    const Qt::LayoutDirection direction = parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight;
    for (int i = 0; i < items_.size(); ++i) {
        const QRectF& f = frames[static_cast<std::size_t>(i)];
        if (hidden(items_.at(i))) continue;
        const QRect whole(static_cast<int>(std::lround(f.x())), static_cast<int>(std::lround(f.y())),
                          static_cast<int>(std::lround(f.width())), static_cast<int>(std::lround(f.height())));
        items_.at(i)->setGeometry(QStyle::visualRect(direction, inner, whole));
    }
}

}  // namespace zanth
