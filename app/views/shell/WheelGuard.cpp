/*
 * Redirects wheel turns from unfocused value controls to the scroll area around them. The filter
 * acts at two moments: on polish it stops the wheel from giving a control focus, and on each wheel
 * event it uses that focus to choose between the control and the page.
 */
#include "app/views/shell/WheelGuard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

namespace fetchwell {
namespace {

QAbstractScrollArea* enclosingScrollArea(const QWidget* widget) {
    for (QWidget* w = widget->parentWidget(); w != nullptr; w = w->parentWidget()) {
        // The nearest area wins, so with nested areas the innermost one scrolls. The search ends
        // at the window's edge.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) return area;
        if (w->isWindow()) break;
    }
    return nullptr;
}

}  // namespace

WheelGuard::WheelGuard(QObject* parent) : QObject(parent) {}

bool WheelGuard::isGuarded(const QWidget* widget) {
    if (widget == nullptr) return false;
    // `QScrollBar` derives from `QAbstractSlider`, so it has to be ruled out before the slider
    // test below.
    if (qobject_cast<const QScrollBar*>(widget) != nullptr) return false;
    return qobject_cast<const QComboBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractSlider*>(widget) != nullptr;
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Wheel && type != QEvent::Polish) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // The cast yields null for objects that are not widgets, and `isGuarded` answers false for
    // null.
    if (!isGuarded(widget)) return false;

    if (type == QEvent::Polish) {
        // Qt gives these controls the focus on a wheel turn before anyone can look at it: the
        // wheel must not be the way they get it.
        if ((widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
        return false;
    }

    // Returning false lets the control handle the wheel itself, as it also does when no scroll
    // area encloses it.
    if (widget->hasFocus()) return false;
    QAbstractScrollArea* area = enclosingScrollArea(widget);
    if (area == nullptr) return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    QWidget* viewport = area->viewport();
    // The event's local position belongs to the control, so the copy gets one recomputed from the
    // global position for the viewport.
    const QPointF at = viewport->mapFromGlobal(wheel->globalPosition());
    QWheelEvent page(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                     wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source(), wheel->pointingDevice());
    QCoreApplication::sendEvent(viewport, &page);
    wheel->accept();
    // The original stops here; otherwise the control would change its value as well as the page
    // scrolling.
    return true;
}

}  // namespace fetchwell
