/*
 * Paints plain text cut to the widget's width, on one line or wrapped over several. The setters
 * store their value and ask for a repaint, and for a new layout pass where the size may change.
 * Cleaning, wrapping and eliding happen only in linesAt(), which painting, shownText() and
 * heightForWidth() go through, so the lines drawn and the lines counted agree.
 */
#include "kit-ui/design/ZanthElidedLabel.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QStringList>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zanth {

ZanthElidedLabel::ZanthElidedLabel(QFont font, QColor color, QWidget* parent)
    : QWidget(parent), color_(std::move(color)) {
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ZanthElidedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

void ZanthElidedLabel::setColor(const QColor& color) {
    color_ = color;
    update();
}

void ZanthElidedLabel::setElideMode(Qt::TextElideMode mode) {
    mode_ = mode;
    update();
}

// Values below 1 count as 1. A single line keeps a fixed height, while several lines need a height
// policy that can follow heightForWidth().
void ZanthElidedLabel::setMaximumLines(int lines) {
    maxLines_ = std::max(1, lines);
    setSizePolicy(QSizePolicy::Preferred, maxLines_ > 1 ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    updateGeometry();
    update();
}

QString ZanthElidedLabel::cleanText() const {
    // Control characters in outside text would otherwise draw as boxes or move the line.
    QString shown = text_;
    // Each control character, tabs and line feeds included, becomes one space, so the length of
    // the text does not change.
    for (QChar& c : shown) {
        if (c.category() == QChar::Other_Control) c = QChar(0x20);
    }
    return shown;
}

// The elide mode decides where the cut falls only while one line is allowed; wrapped text does not
// use it.
QStringList ZanthElidedLabel::linesAt(int width) const {
    const QString shown = cleanText();
    if (maxLines_ == 1) return {fontMetrics().elidedText(shown, mode_, width)};
    QTextLayout layout(shown, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // With three lines allowed this holds once two are stored, and the third then runs to the
        // end of the text.
        if (lines.size() + 1 == maxLines_) {
            // The last line allowed takes the rest, cut at the end.
            lines.push_back(fontMetrics().elidedText(shown.mid(line.textStart()).trimmed(), Qt::ElideRight, width));
            break;
        }
        lines.push_back(shown.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

QString ZanthElidedLabel::shownText() const { return linesAt(width()).join(QLatin1Char('\n')); }

int ZanthElidedLabel::heightForWidth(int width) const {
    return std::max<int>(1, static_cast<int>(linesAt(width).size())) * fontMetrics().lineSpacing();
}

QSize ZanthElidedLabel::sizeHint() const {
    // Fractional advances can add up past the rounded width: a little slack keeps a text that
    // fits from being elided.
    const QFontMetricsF metrics(font());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))) + 2,
            static_cast<int>(std::ceil(metrics.height()))};
}

// Four ellipses wide whatever the text, so a row can squeeze the label far below its size hint.
QSize ZanthElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(QStringLiteral("…")) * 4, metrics.height()};
}

void ZanthElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(color_);
    if (maxLines_ == 1) {
        painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeading, shownText());
        return;
    }
    const int spacing = fontMetrics().lineSpacing();
    int top = 0;
    for (const QString& line : linesAt(width())) {
        painter.drawText(QRect(0, top, width(), spacing), Qt::AlignVCenter | Qt::AlignLeading, line);
        top += spacing;
    }
}

}  // namespace zanth
