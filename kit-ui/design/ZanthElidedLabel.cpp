#include "kit-ui/design/ZanthElidedLabel.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>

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

QString ZanthElidedLabel::shownText() const {
    // Control characters in outside text would otherwise draw as boxes or move the line.
    QString shown = text_;
    for (QChar& c : shown) {
        if (c.category() == QChar::Other_Control) c = QChar(0x20);
    }
    return fontMetrics().elidedText(shown, mode_, width());
}

QSize ZanthElidedLabel::sizeHint() const {
    // Fractional advances can add up past the rounded width: a little slack keeps a text that
    // fits from being elided.
    const QFontMetricsF metrics(font());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))) + 2,
            static_cast<int>(std::ceil(metrics.height()))};
}

QSize ZanthElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(QStringLiteral("…")) * 4, metrics.height()};
}

void ZanthElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(color_);
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeading, shownText());
}

}  // namespace zanth
