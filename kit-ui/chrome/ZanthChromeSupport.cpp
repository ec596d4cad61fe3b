/*
 * Supplies the shared pieces of the chrome: plain-text labels, painted symbols, suite command
 * delivery, number rounding and a grid that adapts its columns to its width. Symbols are drawn on
 * a 16-unit canvas scaled to the wanted pixels, with ZanthSymbols as the fallback for names not
 * drawn here. Commands go either through a worker thread that posts the outcome back to the
 * application's thread, or directly as a queued command followed by a notification or a start. The
 * grid measures and places its children with the same column arithmetic, so the height it reports
 * matches the height it fills.
 */
#include "kit-ui/chrome/ZanthChromeSupport.h"

#include <cmath>
#include <limits>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QThreadPool>

#include <chrono>

#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthSymbols.h"
#include "kit/platform/NotificationCenter.h"
#include "kit/suite/ZanthSuiteCommandBus.h"

namespace zanth {

// The format is set before the text, so the label never holds the text while still guessing
// whether it is markup.
QLabel* zanthPlainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    zanthSetLabelColor(label, color);
    return label;
}

// Starts from the label's own palette, so its other colours stay as they are.
void zanthSetLabelColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

ZanthCapsuleLabel::ZanthCapsuleLabel(const QString& text, const QFont& font, const QColor& tint, const QColor& fill,
                                     QMargins insets, QWidget* parent)
    : QLabel(parent), fill_(fill) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(font);
    zanthSetLabelColor(this, tint);
    setContentsMargins(insets);
    // Fixed in both directions, so a layout cannot stretch the capsule beyond the size its text
    // and insets ask for.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ZanthCapsuleLabel::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(zanthCapsule(rect()), fill_);
    // The fill goes underneath, and this painter must finish before QLabel opens its own on the
    // same widget, because a paint device takes one painter at a time.
    painter.end();
    QLabel::paintEvent(event);
}

// --- Symbols ---------------------------------------------------------------------------------------

namespace {

// Draws `symbol` in a 16 x 16 box; false for a name it does not know.
bool drawChromeGlyph(QPainter& p, std::string_view s, const QColor& tint) {
    // Each branch matches a name, draws in 16-unit coordinates and returns true. An unknown name
    // falls to the end with nothing drawn, which lets the caller turn to another source.
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPen pen(tint, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // Switches the painter from adding ink to erasing it: DestinationOut removes what is already
    // there in proportion to the new shape's opacity, so the black is never seen. The mode stays
    // on afterwards, so a glyph must paint its solid parts before calling this. It needs a surface
    // with an alpha channel.
    auto knockOut = [&p] {
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setPen(QPen(Qt::black, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::black);
    };
    // Scales the bolt about the centre of the box, (8, 8), and moves it to (cx, cy). With k = 0.62
    // at (8, 8) the point (9, 1) becomes (8.62, 3.66).
    auto bolt = [](double cx, double cy, double k) {
        QPolygonF shape{QPointF(9, 1),    QPointF(3.5, 9),  QPointF(7.5, 9),
                        QPointF(6.5, 15), QPointF(12.5, 7), QPointF(8.5, 7)};
        for (QPointF& point : shape) point = QPointF(cx + (point.x() - 8) * k, cy + (point.y() - 8) * k);
        return shape;
    };
    if (s == "bolt.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawPolygon(bolt(8, 8, 1));
        return true;
    }
    if (s == "bolt.circle.fill" || s == "checkmark.seal.fill" || s == "xmark.circle.fill" ||
        s == "xmark.octagon.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        if (s == "xmark.octagon.fill") {
            QPolygonF octagon;
            for (int i = 0; i < 8; ++i) {
                // Starting at 22.5 degrees puts the corners either side of the axes, which gives
                // the octagon flat top, bottom and sides.
                const double a = (22.5 + 45 * i) * M_PI / 180;
                octagon << QPointF(8 + 7.4 * std::cos(a), 8 + 7.4 * std::sin(a));
            }
            p.drawPolygon(octagon);
        } else if (s == "checkmark.seal.fill") {
            QPolygonF seal;
            for (int i = 0; i < 24; ++i) {
                const double a = i * M_PI / 12;
                // 24 points 15 degrees apart alternate between the two radii, which makes a rim of
                // 12 teeth.
                const double r = (i % 2 == 0) ? 7.6 : 6.4;
                seal << QPointF(8 + r * std::cos(a), 8 + r * std::sin(a));
            }
            p.drawPolygon(seal);
        } else {
            p.drawEllipse(QPointF(8, 8), 7.2, 7.2);
        }
        knockOut();
        if (s == "bolt.circle.fill") {
            // knockOut leaves a 1.6 wide pen set, which would widen the cut-out bolt by 0.8 on
            // each side.
            p.setPen(Qt::NoPen);
            p.drawPolygon(bolt(8, 8, 0.62));
        } else if (s == "checkmark.seal.fill") {
            p.setBrush(Qt::NoBrush);
            p.drawPolyline(QPolygonF{QPointF(4.8, 8.2), QPointF(7, 10.4), QPointF(11.2, 5.8)});
        } else {
            p.drawLine(QPointF(5.4, 5.4), QPointF(10.6, 10.6));
            p.drawLine(QPointF(10.6, 5.4), QPointF(5.4, 10.6));
        }
        return true;
    }
    if (s == "xmark") {
        p.setPen(QPen(tint, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
        p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
        return true;
    }
    if (s == "circle") {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
        return true;
    }
    if (s == "sun.max.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(QPointF(8, 8), 3.4, 3.4);
        p.setPen(QPen(tint, 1.5, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            p.drawLine(QPointF(8 + 5.2 * std::cos(a), 8 + 5.2 * std::sin(a)),
                       QPointF(8 + 7.2 * std::cos(a), 8 + 7.2 * std::sin(a)));
        }
        return true;
    }
    if (s == "externaldrive.badge.timemachine") {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(1, 5.5, 11, 7), 2, 2);
        p.drawPoint(QPointF(9.5, 9));
        // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock. This one
        // starts at 30 degrees and sweeps 280, leaving an 80 degree gap on the right.
        p.drawArc(QRectF(9.5, 1, 6, 6), 30 * 16, 280 * 16);
        return true;
    }
    if (s == "memorychip") {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(3.5, 3.5, 9, 9), 1.5, 1.5);
        // The box is symmetric about its diagonal, so each value serves as x for the top and
        // bottom pins and as y for the left and right ones.
        for (double x : {6.0, 10.0}) {
            p.drawLine(QPointF(x, 1), QPointF(x, 3.5));
            p.drawLine(QPointF(x, 12.5), QPointF(x, 15));
            p.drawLine(QPointF(1, x), QPointF(3.5, x));
            p.drawLine(QPointF(12.5, x), QPointF(15, x));
        }
        return true;
    }
    if (s == "square.grid.2x2.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        for (double x : {1.5, 8.8}) {
            for (double y : {1.5, 8.8}) p.drawRoundedRect(QRectF(x, y, 5.7, 5.7), 1.4, 1.4);
        }
        return true;
    }
    if (s == "scope") {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(8, 8), 5.2, 5.2);
        p.drawLine(QPointF(8, 0.8), QPointF(8, 4.4));
        p.drawLine(QPointF(8, 11.6), QPointF(8, 15.2));
        p.drawLine(QPointF(0.8, 8), QPointF(4.4, 8));
        p.drawLine(QPointF(11.6, 8), QPointF(15.2, 8));
        return true;
    }
    if (s == "chart.bar.xaxis") {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(QRectF(2.5, 8, 2.6, 5), 0.8, 0.8);
        p.drawRoundedRect(QRectF(6.7, 3, 2.6, 10), 0.8, 0.8);
        p.drawRoundedRect(QRectF(10.9, 6, 2.6, 7), 0.8, 0.8);
        p.setPen(pen);
        p.drawLine(QPointF(1, 14.8), QPointF(15, 14.8));
        return true;
    }
    if (s == "rectangle.inset.topright.filled") {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(1.2, 2.8, 13.6, 10.4), 2, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(QRectF(8.4, 5, 4.2, 3.4), 0.8, 0.8);
        return true;
    }
    if (s == "thermometer.medium") {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(6.3, 1, 3.4, 9.6), 1.7, 1.7);
        p.setBrush(tint);
        p.drawEllipse(QPointF(8, 12.2), 2.8, 2.8);
        p.drawLine(QPointF(8, 6), QPointF(8, 11));
        return true;
    }
    if (s == "tag.fill") {
        QPainterPath tag;
        tag.moveTo(1.5, 2.5);
        tag.lineTo(8, 2.5);
        tag.lineTo(14.5, 9);
        tag.lineTo(9, 14.5);
        tag.lineTo(1.5, 8);
        tag.closeSubpath();
        p.fillPath(tag, tint);
        knockOut();
        // The brush cuts radius 1.2 and half the 1.6 pen adds 0.8, so the hole has a radius of 2.
        p.drawEllipse(QPointF(5, 6), 1.2, 1.2);
        return true;
    }
    if (s == "clock.arrow.circlepath") {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The negative sweep runs clockwise from 100 degrees, just left of the top, for 300
        // degrees. The open 60 degrees lie at the upper left, and the arrowhead below sits near
        // the arc's start, pointing clockwise.
        p.drawArc(QRectF(2, 2, 12, 12), 100 * 16, -300 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawPolygon(QPolygonF{QPointF(7.2, 0.4), QPointF(10.4, 2.2), QPointF(7.2, 4.4)});
        p.setPen(pen);
        p.drawPolyline(QPolygonF{QPointF(8, 5), QPointF(8, 8.4), QPointF(10.4, 9.8)});
        return true;
    }
    if (s == "doc.text.magnifyingglass" || s == "doc.on.doc") {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        if (s == "doc.on.doc") {
            p.drawRoundedRect(QRectF(1.5, 1.5, 8.5, 10), 1.5, 1.5);
            p.drawRoundedRect(QRectF(6, 4.5, 8.5, 10), 1.5, 1.5);
        } else {
            p.drawRoundedRect(QRectF(2, 1.2, 9.5, 13), 1.5, 1.5);
            p.drawLine(QPointF(4.4, 4.4), QPointF(9, 4.4));
            p.drawLine(QPointF(4.4, 7), QPointF(7, 7));
            p.drawEllipse(QPointF(10.4, 10.2), 2.6, 2.6);
            p.drawLine(QPointF(12.3, 12.1), QPointF(14.8, 14.6));
        }
        return true;
    }
    if (s == "folder") {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        QPainterPath folder;
        folder.moveTo(1.2, 4);
        folder.lineTo(6, 4);
        folder.lineTo(7.4, 5.6);
        folder.lineTo(14.8, 5.6);
        folder.lineTo(14.8, 13.4);
        folder.lineTo(1.2, 13.4);
        folder.closeSubpath();
        p.drawPath(folder);
        return true;
    }
    if (s == "trash") {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(2, 4), QPointF(14, 4));
        p.drawLine(QPointF(6, 4), QPointF(6.6, 2));
        p.drawLine(QPointF(6.6, 2), QPointF(9.4, 2));
        p.drawLine(QPointF(9.4, 2), QPointF(10, 4));
        p.drawPolyline(QPolygonF{QPointF(3.5, 4), QPointF(4.5, 14.5), QPointF(11.5, 14.5), QPointF(12.5, 4)});
        return true;
    }
    return false;
}

}  // namespace

QImage zanthChromeSymbol(std::string_view symbol, int pixelSize, const QColor& tint, double devicePixelRatio) {
    // Rounding up keeps fractional ratios from losing a pixel: 15 at a ratio of 1.25 is 18.75, so
    // the image is 19 wide and the painter scales by 19 / 16. The lower bound of 1 keeps the image
    // valid for a size of zero.
    const int side = std::max(1, static_cast<int>(std::ceil(pixelSize * devicePixelRatio)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.scale(side / 16.0, side / 16.0);
        if (!drawChromeGlyph(p, symbol, tint)) {
            // The painter must let go of the image before the image is destroyed on return.
            p.end();
            return ZanthSymbols::image(symbol, pixelSize, tint, devicePixelRatio);
        }
    }
    // Set after painting, because QPainter applies an image's ratio to its coordinates and would
    // scale the glyph a second time.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

ZanthSymbolView::ZanthSymbolView(std::string symbol, int pixelSize, QColor tint, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), pixelSize_(pixelSize), tint_(std::move(tint)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ZanthSymbolView::setSymbol(std::string symbol, QColor tint) {
    symbol_ = std::move(symbol);
    tint_ = std::move(tint);
    // A repaint is enough here, since the size hint depends on pixelSize_ and not on the symbol.
    update();
}

QSize ZanthSymbolView::sizeHint() const { return {pixelSize_, pixelSize_}; }

void ZanthSymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Rendered on each paint with the widget's current ratio, so the symbol stays sharp after a
    // move to a screen with another scale. The offset below centres it when the widget is larger
    // than the symbol.
    const QImage image = zanthChromeSymbol(symbol_, pixelSize_, tint_, devicePixelRatioF());
    painter.drawImage(QPointF((width() - pixelSize_) / 2.0, (height() - pixelSize_) / 2.0), image);
}

// --- Commands ----------------------------------------------------------------------------------------

void zanthRunSuiteCommandInBackground(ZanthSuiteCommandKind kind, ZanthSuiteApp from, ZanthSuiteApp to,
                                      std::function<void(const ZanthSuiteCommandResult&)> onMain) {
    // The application object outlives every view: the outcome arrives even when the view is gone.
    QPointer<QCoreApplication> app = QCoreApplication::instance();
    // The lambda takes its own copies of the arguments, since the caller has usually returned by
    // the time a pool thread runs it. That thread stays occupied until execute returns.
    QThreadPool::globalInstance()->start([kind, from, to, onMain = std::move(onMain), app] {
        ZanthSuiteCommandResult result = ZanthSuiteCommandBus::shared().execute(
            kind, from, to, std::nullopt, std::nullopt, std::nullopt, false, false, {}, 45);
        // Without an application object there is no main thread loop left to deliver to, so the
        // result is dropped.
        if (!app) return;
        // Using the application as the receiver makes the queued call run in its thread, not in
        // the worker. An empty onMain is accepted and the command still runs.
        QMetaObject::invokeMethod(
            app.data(),
            [onMain, result = std::move(result)] {
                if (onMain) onMain(result);
            },
            Qt::QueuedConnection);
    });
}

// Works in a fixed order: check that the sibling can be reached, queue the command, then signal or
// start the sibling. Queuing comes first so that the command is already waiting when the sibling
// looks for it. A failed delivery takes the command back.
bool zanthSendDirectSuiteCommand(ZanthSuiteCommandKind kind, ZanthSuiteApp from, ZanthSuiteApp to, bool bringToFront) {
    const ZanthSuiteCommandBus& bus = ZanthSuiteCommandBus::shared();
    const ZanthSuiteCommandEnvelope envelope{ZanthUUID::random(), bus.now(),    from,        to, kind,
                                             std::nullopt,        std::nullopt, std::nullopt};
    // Asked once, so the check below and the later choice of route rest on the same answer even if
    // the sibling starts or quits in between.
    const bool running = to.isRunning();
    if (!running && !to.isInstalled()) return false;
    if (!bus.enqueue(envelope)) return false;
    bool delivered = false;
    if (running) {
        delivered = distributed::post(ZanthSuiteCommandBus::notificationName(to), "");
        // Activation is an extra: the result of launch() is not looked at, and the return value
        // reports the posted notification alone.
        if (delivered && bringToFront) to.launch();
    } else {
        delivered = to.openInstalled(bringToFront);
    }
    if (!delivered) {
        // Nobody will read it now; left in place it would run whenever the sibling next starts.
        const auto now = bus.now();
        const auto pending = bus.peekPendingCommand(to, now, std::numeric_limits<double>::max());
        // The id comparison leaves a different pending command in place; the one removed should be
        // the one queued above.
        if (pending && pending->id == envelope.id)
            bus.consumePendingCommand(to, now, std::numeric_limits<double>::max());
    }
    return delivered;
}

// --- Figures -----------------------------------------------------------------------------------------

std::int64_t zanthRoundedInteger(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    // NaN has to be handled before these comparisons, since it fails both and would reach the
    // cast, where converting it is undefined. Infinities saturate here. What remains rounds to a
    // value that fits, because doubles near the limit are whole numbers already.
    if (value >= limit) return std::numeric_limits<std::int64_t>::max();
    if (value <= -limit) return std::numeric_limits<std::int64_t>::min();
    // std::round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    return static_cast<std::int64_t>(std::round(value));
}

// For example, 0.125 becomes 12.5 and then 13.
std::int64_t zanthRoundedPercent(double fraction) { return zanthRoundedInteger(fraction * 100); }

double zanthFiniteOrZero(double value) { return std::isnan(value) ? 0 : value; }

// --- Adaptive grid -----------------------------------------------------------------------------------

ZanthAdaptiveGrid::ZanthAdaptiveGrid(int minimumColumnWidth, int columnSpacing, int rowSpacing, QWidget* parent)
    : QWidget(parent), minimumColumnWidth_(minimumColumnWidth), columnSpacing_(columnSpacing), rowSpacing_(rowSpacing) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a parent layout would not ask heightForWidth and would rely on the size
    // hint alone.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The order of calls is the order of cells, left to right and then down. The widget becomes a
// child of the grid, but items_ keeps a bare pointer that nothing here removes, so the widget must
// live as long as the grid is in use.
void ZanthAdaptiveGrid::addWidget(QWidget* widget) {
    widget->setParent(this);
    items_.push_back(widget);
    updateGeometry();
}

int ZanthAdaptiveGrid::columnsFor(int width) const {
    // n columns need n * minimum + (n - 1) * spacing, so adding one spacing to the width allows a
    // plain division. With a minimum of 200, a spacing of 12 and a width of 640 this is 652 / 212
    // = 3, and three columns do need just 624.
    const int n = (width + columnSpacing_) / std::max(1, minimumColumnWidth_ + columnSpacing_);
    // Capped at the number of widgets, so two widgets share the whole width instead of leaving an
    // empty third column. An empty grid or a very narrow one still counts as one column, which
    // keeps later divisions away from zero.
    return std::max(1, std::min<int>(n, std::max<int>(1, static_cast<int>(items_.size()))));
}

// Adds up the tallest cell of each row and puts spacing between rows but not after the last: rows
// of 40 and 60 with a spacing of 8 give 108. The measuring must stay in step with place, or the
// reported height and the real layout drift apart.
int ZanthAdaptiveGrid::heightForWidth(int width) const {
    if (items_.empty()) return 0;
    const int columns = columnsFor(width);
    // Integer division: 640 wide with three columns and a spacing of 12 gives 616 / 3 = 205, and
    // the odd pixel stays free at the right.
    const int columnWidth = (width - (columns - 1) * columnSpacing_) / columns;
    int total = 0;
    for (std::size_t row = 0; row * columns < items_.size(); ++row) {
        int rowHeight = 0;
        for (std::size_t i = row * columns; i < std::min(items_.size(), (row + 1) * columns); ++i) {
            QWidget* w = items_[i];
            rowHeight =
                std::max(rowHeight, w->hasHeightForWidth() ? w->heightForWidth(columnWidth) : w->sizeHint().height());
        }
        total += rowHeight + (row > 0 ? rowSpacing_ : 0);
    }
    return total;
}

QSize ZanthAdaptiveGrid::sizeHint() const {
    // Uses the present width once it exceeds the minimum, so the hinted height fits the number of
    // columns now in use.
    const int width = std::max(minimumColumnWidth_, this->width());
    return {minimumColumnWidth_, heightForWidth(width)};
}

QSize ZanthAdaptiveGrid::minimumSizeHint() const {
    // At the minimum column width there is one column, so this height leaves room for the widgets
    // stacked. Half that width lets the grid shrink below a full column.
    return {minimumColumnWidth_ / 2, heightForWidth(minimumColumnWidth_)};
}

void ZanthAdaptiveGrid::place(int width) {
    if (items_.empty()) return;
    const int columns = columnsFor(width);
    const int columnWidth = (width - (columns - 1) * columnSpacing_) / columns;
    int y = 0;
    for (std::size_t row = 0; row * columns < items_.size(); ++row) {
        int rowHeight = 0;
        const std::size_t end = std::min(items_.size(), (row + 1) * columns);
        for (std::size_t i = row * columns; i < end; ++i) {
            QWidget* w = items_[i];
            rowHeight =
                std::max(rowHeight, w->hasHeightForWidth() ? w->heightForWidth(columnWidth) : w->sizeHint().height());
        }
        // A second pass is needed because a cell's height is the row's tallest, which is known
        // only after the whole row has been measured.
        for (std::size_t i = row * columns; i < end; ++i) {
            const int column = static_cast<int>(i - row * columns);
            items_[i]->setGeometry(column * (columnWidth + columnSpacing_), y, columnWidth, rowHeight);
        }
        y += rowHeight + rowSpacing_;
    }
}

void ZanthAdaptiveGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place(event->size().width());
    // Containers that ask only for a size hint learn the height the new width needs.
    if (heightForWidth(event->size().width()) != event->size().height()) updateGeometry();
}

bool ZanthAdaptiveGrid::event(QEvent* event) {
    // The grid has no QLayout, so Qt sends it this event when a child's size hint changes. The
    // children are placed again, and updateGeometry passes the change on to the grid's own parent.
    if (event->type() == QEvent::LayoutRequest) {
        place(width());
        updateGeometry();
    }
    return QWidget::event(event);
}

}  // namespace zanth
