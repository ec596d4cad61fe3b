/*
 * Draws tinted symbols by name and provides labels that cut their text to the room they have.
 * workspaceSymbol() tries the glyphs painted here, on a grid of 16 by 16 units, and hands any
 * other name to the design kit; WorkspaceSymbolView calls it at each paint. ClampedLabel limits
 * text to a number of lines and ElidedLabel to one. Both keep the whole text in `fullText_` and
 * give QLabel only the cut version, which refresh() works out again when the text, the size or the
 * font changes. QLabel's text() is therefore what is shown, not what was set.
 */
#include "app/views/parts/WorkspaceParts.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QTextLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "app/views/parts/BarWidgets.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthColor.h"

namespace fetchwell {
namespace {

// Three points of an open arrowhead with its tip at (cx, bottom) and both arms rising at 45
// degrees: (8, 11.5) with 3.2 gives (4.8, 8.3), (8, 11.5) and (11.2, 8.3).
QPolygonF downArrow(double cx, double bottom, double half) {
    return QPolygonF{QPointF(cx - half, bottom - half), QPointF(cx, bottom), QPointF(cx + half, bottom - half)};
}

// Draws `s` in a 16 x 16 box; false for a name it does not know. Filled symbols knock their
// inner mark out of the shape.
bool drawWorkspaceGlyph(QPainter& p, std::string_view s, const QColor& tint) {
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPen pen(tint, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // Leaves the composition mode alone, so it has to run before knockOut(), not after.
    auto fill = [&p, &tint] {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
    };
    // DestinationOut erases what is already painted wherever the new stroke is opaque, so black
    // matters only for its full alpha. The mode stays on the painter: whatever is drawn next
    // erases too until the mode is set back.
    auto knockOut = [&p](double width = 1.7) {
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
    };
    // Points right, with (cx, cy) between its ends: (8.3, 8) with 2.6 runs from x 6.48 to 10.9 and
    // from y 5.4 to 10.6.
    auto triangle = [](double cx, double cy, double r) {
        return QPolygonF{QPointF(cx - r * 0.7, cy - r), QPointF(cx - r * 0.7, cy + r), QPointF(cx + r, cy)};
    };

    if (s == "arrow.down.circle.fill" || s == "pause.circle.fill" || s == "power.circle.fill" ||
        s == "arrow.triangle.2.circlepath.circle.fill") {
        fill();
        p.drawEllipse(QPointF(8, 8), 7.2, 7.2);
        knockOut();
        if (s == "arrow.down.circle.fill") {
            p.drawLine(QPointF(8, 4), QPointF(8, 11.5));
            p.drawPolyline(downArrow(8, 11.5, 3.2));
        } else if (s == "pause.circle.fill") {
            p.drawLine(QPointF(6.3, 5.2), QPointF(6.3, 10.8));
            p.drawLine(QPointF(9.7, 5.2), QPointF(9.7, 10.8));
        } else if (s == "power.circle.fill") {
            // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock.
            // Starting at 120 and spanning 300 degrees ends at 60, which leaves a gap of 60
            // degrees at the top for the upright line.
            p.drawArc(QRectF(4.4, 4.6, 7.2, 7.2), 120 * 16, 300 * 16);
            p.drawLine(QPointF(8, 3.8), QPointF(8, 7.8));
        } else {
            // Two arcs of 140 degrees on one circle, from 20 to 160 and from 200 to 340, leave a
            // gap on each side where the arrowheads below sit.
            p.drawArc(QRectF(4.5, 4.5, 7, 7), 20 * 16, 140 * 16);
            p.drawArc(QRectF(4.5, 4.5, 7, 7), 200 * 16, 140 * 16);
            p.drawPolyline(QPolygonF{QPointF(11.9, 4.9), QPointF(11.3, 7.1), QPointF(9.3, 6.4)});
            p.drawPolyline(QPolygonF{QPointF(4.1, 11.1), QPointF(4.7, 8.9), QPointF(6.7, 9.6)});
        }
        return true;
    }
    if (s == "tray.full.fill") {
        fill();
        QPainterPath tray;
        tray.addRoundedRect(QRectF(1.5, 8, 13, 6.5), 2, 2);
        p.drawPath(tray);
        p.drawRoundedRect(QRectF(4, 2.2, 8, 1.6), 0.8, 0.8);
        p.drawRoundedRect(QRectF(3, 5, 10, 1.6), 0.8, 0.8);
        knockOut(1.4);
        p.drawPolyline(QPolygonF{QPointF(1.5, 10), QPointF(5.5, 10), QPointF(6.5, 11.6), QPointF(9.5, 11.6),
                                 QPointF(10.5, 10), QPointF(14.5, 10)});
        return true;
    }
    if (s == "play.rectangle.fill") {
        fill();
        p.drawRoundedRect(QRectF(1, 3, 14, 10), 2.4, 2.4);
        // The mark is a filled shape, not a stroke, so knockOut() with its empty brush does not
        // fit. The pen is still off from fill().
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setBrush(Qt::black);
        p.drawPolygon(triangle(8.3, 8, 2.6));
        return true;
    }
    if (s == "dot.radiowaves.up.forward") {
        fill();
        p.drawEllipse(QPointF(4.5, 11.5), 2, 2);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Both rectangles are centred on the dot at (4.5, 11.5), with radii of 6 and 10, so the
        // waves spread from it. Each arc covers 5 to 85 degrees, the upper right quarter.
        p.drawArc(QRectF(-1.5, 5.5, 12, 12), 5 * 16, 80 * 16);
        p.drawArc(QRectF(-5.5, 1.5, 20, 20), 5 * 16, 80 * 16);
        return true;
    }
    if (s == "gearshape.fill" || s == "folder.badge.gearshape") {
        // One gear drawing serves both names: full size in the middle, or small in the lower right
        // corner, where its reach of 11.6 + 4.2 = 15.8 stays inside the box.
        const bool badge = s == "folder.badge.gearshape";
        const QPointF centre = badge ? QPointF(11.6, 11.6) : QPointF(8, 8);
        const double outer = badge ? 4.2 : 7.4;
        if (badge) {
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            // The outline is left open from (14, 6.8) round to (7.2, 13.5), the corner the gear
            // takes up.
            QPainterPath folder;
            folder.moveTo(7.2, 13.5);
            folder.lineTo(2.2, 13.5);
            folder.quadTo(1, 13.5, 1, 12.3);
            folder.lineTo(1, 3.7);
            folder.quadTo(1, 2.5, 2.2, 2.5);
            folder.lineTo(5.5, 2.5);
            folder.lineTo(7, 4.2);
            folder.lineTo(12.8, 4.2);
            folder.quadTo(14, 4.2, 14, 5.4);
            folder.lineTo(14, 6.8);
            p.drawPath(folder);
        }
        fill();
        QPainterPath gear;
        const int teeth = 8;
        // Sixteen points, 22.5 degrees apart, alternate between the tip radius and 0.78 of it,
        // which makes eight teeth. For the large gear that is 7.4 and about 5.77.
        for (int i = 0; i < teeth * 2; ++i) {
            const double angle = i * std::numbers::pi / teeth;
            const double r = (i % 2 == 0) ? outer : outer * 0.78;
            const QPointF point(centre.x() + r * std::cos(angle), centre.y() + r * std::sin(angle));
            if (i == 0) {
                gear.moveTo(point);
            } else {
                gear.lineTo(point);
            }
        }
        gear.closeSubpath();
        p.drawPath(gear);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setBrush(Qt::black);
        // Punches the hub hole; its size follows the gear's, so both versions keep the same
        // proportions.
        p.drawEllipse(centre, outer * 0.32, outer * 0.32);
        return true;
    }
    if (s == "magnifyingglass") {
        p.setPen(QPen(tint, 1.7, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(6.8, 6.8), 4.6, 4.6);
        p.drawLine(QPointF(10.2, 10.2), QPointF(14, 14));
        return true;
    }
    if (s == "checkmark.shield.fill") {
        fill();
        QPainterPath shield;
        shield.moveTo(8, 1);
        shield.lineTo(14, 3.2);
        shield.cubicTo(14, 10, 11.5, 13.4, 8, 15);
        shield.cubicTo(4.5, 13.4, 2, 10, 2, 3.2);
        shield.closeSubpath();
        p.drawPath(shield);
        knockOut();
        p.drawPolyline(QPolygonF{QPointF(5.2, 8), QPointF(7.3, 10.1), QPointF(10.9, 5.8)});
        return true;
    }
    if (s == "doc.on.clipboard.fill") {
        fill();
        p.drawRoundedRect(QRectF(2.5, 2.5, 11, 12.5), 2, 2);
        knockOut(1.3);
        p.drawLine(QPointF(5.5, 8), QPointF(10.5, 8));
        p.drawLine(QPointF(5.5, 11), QPointF(9, 11));
        // Back to normal painting, as the clip at the top would otherwise be erased from the board
        // instead of added to it.
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(QRectF(5, 1, 6, 3), 1.2, 1.2);
        return true;
    }
    if (s == "arrow.down.doc.fill") {
        fill();
        QPainterPath doc;
        doc.moveTo(3, 2);
        doc.quadTo(3, 1, 4, 1);
        doc.lineTo(9.5, 1);
        doc.lineTo(13, 4.5);
        doc.lineTo(13, 14);
        doc.quadTo(13, 15, 12, 15);
        doc.lineTo(4, 15);
        doc.quadTo(3, 15, 3, 14);
        doc.closeSubpath();
        p.drawPath(doc);
        knockOut();
        p.drawLine(QPointF(8, 5.5), QPointF(8, 12));
        p.drawPolyline(downArrow(8, 12, 2.8));
        return true;
    }
    // Nothing has been painted at this point, only a render hint set, so the caller can turn to
    // another source.
    return false;
}

}  // namespace

// Returns an image of `pixelSize` logical units with `devicePixelRatio` pixels to each. The ratio
// is held to 1 to 4, with 1 for a NaN or infinite one, and the size to 1 to 512, which bounds the
// memory used. The side is rounded up: 14 at 1.5 gives 21 pixels, 13 at 1.25 gives 17 instead of
// 16.25.
QImage workspaceSymbol(std::string_view symbol, int pixelSize, const QColor& tint, double devicePixelRatio) {
    const double ratio = std::isfinite(devicePixelRatio) ? std::clamp(devicePixelRatio, 1.0, 4.0) : 1.0;
    const int size = std::clamp(pixelSize, 1, 512);
    const int side = static_cast<int>(std::ceil(size * ratio));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        // From here one unit is a sixteenth of the side, so the glyphs keep their 16-unit
        // coordinates at any size.
        p.scale(side / 16.0, side / 16.0);
        if (!drawWorkspaceGlyph(p, symbol, tint)) {
            p.end();
            // The blank image is dropped, and the kit gets the size and ratio already brought into
            // range.
            return zanth::zanthChromeSymbol(symbol, size, tint, ratio);
        }
    }
    // Set only after drawing: a painter opened on an image with a ratio scales by it as well, and
    // the scale above already covers all its pixels.
    image.setDevicePixelRatio(ratio);
    return image;
}

WorkspaceSymbolView::WorkspaceSymbolView(std::string symbol, int pixelSize, QColor tint, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), pixelSize_(pixelSize), tint_(std::move(tint)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Clicks and hovering go to the widget underneath, so a symbol on a row or button does not
    // block it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WorkspaceSymbolView::setSymbol(std::string symbol, QColor tint) {
    if (symbol == symbol_ && tint == tint_) return;
    symbol_ = std::move(symbol);
    tint_ = std::move(tint);
    update();
}

QSize WorkspaceSymbolView::sizeHint() const { return {pixelSize_, pixelSize_}; }

// Renders afresh with the ratio of the moment, so the symbol stays sharp after a move to a screen
// of another density.
void WorkspaceSymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QImage image = workspaceSymbol(symbol_, pixelSize_, tint_, devicePixelRatioF());
    const QPointF at((width() - pixelSize_) / 2.0, (height() - pixelSize_) / 2.0);
    // The target is given in logical units, which evens out an image whose side was rounded up.
    p.drawImage(QRectF(at, QSizeF(pixelSize_, pixelSize_)), image);
}

QString clampedToLines(const QString& text, const QFont& font, int width, int maxLines,
                       const std::function<QString(const QString&)>& shownRest) {
    // Without a width, as before the first layout, or without lines there is nothing to measure
    // against.
    if (width <= 0 || maxLines <= 0) return text;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QString out;
    for (int n = 0;; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (n + 1 == maxLines) {
            const QString rest = text.mid(line.textStart());
            // True when text is left over after this line, which is the only case that needs an
            // ellipsis.
            const bool more = line.textStart() + line.textLength() < text.size();
            out +=
                more ? QFontMetrics(font).elidedText(shownRest ? shownRest(rest) : rest, Qt::ElideRight, width) : rest;
            break;
        }
        out += text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return out;
}

ClampedLabel::ClampedLabel(int maxLines, QWidget* parent) : QLabel(parent), maxLines_(maxLines) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes layouts ask heightForWidth(), since the number of lines depends on the width given.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedLabel::setFullText(const QString& text) {
    if (text == fullText_) return;
    fullText_ = text;
    // The new text may need another number of lines. refresh() cuts it for the present width, and
    // if the layout then resizes the label, resizeEvent() cuts it again.
    updateGeometry();
    refresh();
}

void ClampedLabel::setMaxLines(int maxLines) {
    if (maxLines == maxLines_) return;
    maxLines_ = maxLines;
    updateGeometry();
    refresh();
}

// Measures `fullText_`, not the shown text, so a label that was cut can grow again. With a line
// spacing of 16 and a cap of 3, text that wraps to 5 lines gives 3 * 16 + 2 = 50; empty text still
// takes one line, 18.
int ClampedLabel::heightForWidth(int width) const {
    // As many lines as the wrapped text takes, up to the cap.
    int lines = 0;
    if (!fullText_.isEmpty() && width > 2) {
        QTextLayout layout(fullText_, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid() && lines < maxLines_; line = layout.createLine()) {
            // The same 2 pixels that refresh() takes off, so that the lines counted here break
            // where the cut text does.
            line.setLineWidth(width - 2);
            ++lines;
        }
        layout.endLayout();
    }
    return std::max(1, lines) * fontMetrics().lineSpacing() + 2;
}

// A width of 0 lets a layout squeeze the label as far as it needs to.
QSize ClampedLabel::minimumSizeHint() const { return {0, fontMetrics().lineSpacing() + 2}; }

void ClampedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refresh();
}

void ClampedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // Another font moves the line breaks, so the old cut no longer holds.
    if (event->type() == QEvent::FontChange) refresh();
}

void ClampedLabel::refresh() {
    const QString shown = clampedToLines(fullText_, font(), contentsRect().width() - 2, maxLines_);
    // setText() asks for a new layout, and a resize from that calls refresh() again; skipping
    // equal text ends the circle.
    if (shown != text()) setText(shown);
    // The whole text is offered as a tip only while part of it is hidden.
    setToolTip(shown != fullText_ ? bars::plainToolTip(fullText_) : QString());
}

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Ignored lets the label take whatever width the layout has, above or below its hint, while
    // the text is cut to suit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == fullText_) return;
    fullText_ = text;
    // Set whether or not the text is cut, so later resizes need not touch the tip.
    setToolTip(text.size() > 0 ? bars::plainToolTip(text) : QString());
    updateGeometry();
    refresh();
}

// The label's text is clipped to its contents and centred in them: some fonts draw an underscore
// below their descent, so the line takes that much more room above and below.
static int elidedLabelLineHeight(const QFont& font) {
    const QFontMetrics metrics(font);
    // bottom() is the last row inside the glyph, hence the + 1. With a bottom of 4 and a descent
    // of 4 the underscore reaches 1 pixel too far, and a height of 16 becomes 18. A glyph within
    // the descent gives 0 or less and adds nothing.
    const int below = metrics.boundingRect(QChar('_')).bottom() + 1 - metrics.descent();
    return metrics.height() + 2 * std::max(0, below);
}

// The margins count too: a label with a top margin would otherwise lose its bottom row.
QSize ElidedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    // Measured on the full text: the shown one may already be cut, and a hint taken from it would
    // keep the label narrow.
    return {QFontMetrics(font()).horizontalAdvance(fullText_) + 2 + margins.left() + margins.right(),
            elidedLabelLineHeight(font()) + margins.top() + margins.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return {0, elidedLabelLineHeight(font()) + margins.top() + margins.bottom()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refresh();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) refresh();
}

void ElidedLabel::refresh() {
    // Control characters and line breaks would break the one line.
    QString flat = fullText_;
    for (QChar& c : flat) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            c = QChar(' ');
        }
    }
    // Only the copy is flattened, so the tip keeps its line breaks. The size hints do not depend
    // on the shown text, so setting it here does not change the size the label asks for. The floor
    // of 0 covers margins wider than the label.
    setText(QFontMetrics(font()).elidedText(flat, mode_, std::max(0, contentsRect().width())));
}

}  // namespace fetchwell
