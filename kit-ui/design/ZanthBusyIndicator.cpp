/*
 * Draws a turning arc, either in a widget of its own or as the icon of a busy button. One timer
 * drives both: each tick runs turn(), which repaints the widget or, when button_ is set, renders a
 * new icon. A widget's timer follows its show and hide events, while a button's is started and
 * stopped by setButtonBusy().
 */
#include "kit-ui/design/ZanthBusyIndicator.h"

#include <QAbstractButton>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <utility>

#include "kit-ui/design/ZanthColor.h"

namespace zanth {

namespace {

// Twelve steps of 30 degrees make a full turn, which takes 960 ms.
constexpr int kBusyTickMs = 80;
constexpr int kBusyStepDegrees = 30;
constexpr const char* kButtonIndicatorName = "zanthButtonBusyIndicator";

void paintBusyArc(QPainter& p, double side, const QColor& tint, int angle) {
    p.setRenderHint(QPainter::Antialiasing, true);
    const double pen = std::max(1.5, side / 8.0);
    // Inset by the full pen width, so the stroke, centred on the box's edge, stays inside the
    // square. Side 12 gives a 1.5 pen and a box 9 wide.
    const QRectF box(pen, pen, side - 2 * pen, side - 2 * pen);
    p.setPen(QPen(zanthFadedBy(tint, 0.25), pen));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(box);
    p.setPen(QPen(tint, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counterclockwise, so the minus sign makes
    // the arc turn clockwise.
    p.drawArc(box, -angle * 16, 100 * 16);
}

}  // namespace

ZanthBusyIndicator::ZanthBusyIndicator(int side, QColor tint, QWidget* parent)
    : QWidget(parent), side_(side), tint_(std::move(tint)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(side_, side_);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_.setInterval(kBusyTickMs);
    connect(&timer_, &QTimer::timeout, this, &ZanthBusyIndicator::turn);
}

QImage ZanthBusyIndicator::frame(int side, const QColor& tint, int angle, double devicePixelRatio) {
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // At least one pixel, since a QImage of no size is null and cannot be painted on.
    const int pixels = std::max(1, static_cast<int>(std::lround(side * ratio)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Set before the painter opens, so drawing stays in device-independent units: side 12 at ratio
    // 2 fills 24 pixels.
    image.setDevicePixelRatio(ratio);
    QPainter p(&image);
    paintBusyArc(p, side, tint, angle);
    return image;
}

void ZanthBusyIndicator::turn() {
    angle_ = (angle_ + kBusyStepDegrees) % 360;
    if (button_) {
        button_->setIcon(QIcon(QPixmap::fromImage(frame(side_, tint_, angle_, 2.0))));
    } else {
        update();
    }
}

ZanthBusyIndicator* ZanthBusyIndicator::onButton(const QAbstractButton* button) {
    return button ? button->findChild<ZanthBusyIndicator*>(kButtonIndicatorName, Qt::FindDirectChildrenOnly) : nullptr;
}

void ZanthBusyIndicator::setButtonBusy(QAbstractButton* button, bool busy, const QColor& tint, int side) {
    if (!button) return;
    ZanthBusyIndicator* indicator = onButton(button);
    if (!busy) {
        // The stopped indicator stays with the button, so the next busy spell resumes from its
        // last angle.
        if (indicator) indicator->timer_.stop();
        return;
    }
    if (!indicator || indicator->side_ != side || indicator->tint_ != tint) {
        delete indicator;
        indicator = new ZanthBusyIndicator(side, tint, button);
        indicator->setObjectName(kButtonIndicatorName);
        // It never shows itself: it turns the button's icon.
        indicator->setAttribute(Qt::WA_DontShowOnScreen);
        indicator->hide();
        indicator->button_ = button;
    }
    // Shows the arc at once; the first tick comes only after a full interval.
    button->setIcon(QIcon(QPixmap::fromImage(frame(side, tint, indicator->angle_, 2.0))));
    // Asked again on every refresh of its screen: a running turn is not held back by it.
    if (!indicator->timer_.isActive()) indicator->timer_.start();
}

void ZanthBusyIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintBusyArc(p, side_, tint_, angle_);
}

void ZanthBusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A button's indicator is skipped here because setButtonBusy() alone decides when it turns.
    if (!button_) timer_.start();
}

void ZanthBusyIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!button_) timer_.stop();
}

}  // namespace zanth
