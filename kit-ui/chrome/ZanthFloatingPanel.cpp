/*
 * Provides a frameless floating window that can be dragged by its content, a controller that
 * creates, places and dismisses it, and a region whose drag reports leaving the host window. The
 * panel watches events through an application-wide filter and turns a left press into a drag once
 * the pointer has moved far enough, leaving shorter presses to the controls. The controller keeps
 * one panel, replaces its content on each show and hides it on Escape or, if asked, on losing
 * activation. The region carries the custom-tracking mark, so the panel leaves drags that start
 * there alone.
 */
#include "kit-ui/chrome/ZanthFloatingPanel.h"

#include <algorithm>
#include <cmath>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>

#include "kit-ui/system/ZanthWindowDesktops.h"

namespace zanth {
namespace {

const char* const kCustomDragTracking = "ZanthCustomDragTrackingView";
constexpr double kDragThreshold = 4;
constexpr double kTearOffThreshold = 8;
constexpr int kTearOffSlack = 4;

// Matches by prefix, so platform names such as wayland-egl count as well.
bool isWayland() { return QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }

}  // namespace

void zanthMarkCustomDragTracking(QWidget* widget, bool tracks) { widget->setProperty(kCustomDragTracking, tracks); }

// A widget that was never marked has no such property, and the invalid variant reads as false.
bool zanthIsCustomDragTracking(const QWidget* widget) { return widget->property(kCustomDragTracking).toBool(); }

// --- Draggable panel -----------------------------------------------------------------------------

ZanthDraggableFloatingPanel::ZanthDraggableFloatingPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Every event of the window passes here first, as it would through a window's own dispatch.
    qApp->installEventFilter(this);
}

// The cursor override belongs to the whole application, so a panel destroyed in mid-drag has to
// take its own back.
ZanthDraggableFloatingPanel::~ZanthDraggableFloatingPanel() {
    qApp->removeEventFilter(this);
    popCursor();
}

QPoint ZanthDraggableFloatingPanel::pointer() const {
    return screenMouseLocationProvider ? screenMouseLocationProvider() : QCursor::pos();
}

// Override cursors form a stack. The flag pairs one push with one restore, so calling this twice
// cannot remove a cursor set by someone else.
void ZanthDraggableFloatingPanel::popCursor() {
    if (!pushedClosedHandCursor_) return;
    QApplication::restoreOverrideCursor();
    pushedClosedHandCursor_ = false;
}

// Searches from the pressed widget up to the panel, because a press often lands on an inner child:
// in a text edit it reaches the viewport, not the edit itself.
bool ZanthDraggableFloatingPanel::isInteractiveControlThatTracksDrag(const QWidget* widget) const {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
            qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QSlider*>(w) ||
            qobject_cast<const QScrollBar*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
            zanthIsCustomDragTracking(w)) {
            return true;
        }
        if (w == this) break;
    }
    return false;
}

// Clears the state before calling out, so a handler that hides the panel comes back here with no
// drag in progress and the cancellation is reported once.
void ZanthDraggableFloatingPanel::resetDragState(bool notifyCancelled) {
    const bool wasDragging = didStartDragging_;
    trackingPotentialDrag_ = false;
    didStartDragging_ = false;
    popCursor();
    if (notifyCancelled && wasDragging && onDragCancelled) onDragCancelled();
}

// Sees events for the whole application, so it first narrows them to widgets whose window is this
// panel. Returning false lets an event continue to its receiver; returning true consumes it.
bool ZanthDraggableFloatingPanel::eventFilter(QObject* watched, QEvent* event) {
    auto* receiver = qobject_cast<QWidget*>(watched);
    if (receiver == nullptr || receiver->window() != this || sendingSyntheticRelease_) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease: return handleMouse(receiver, event);
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            // Only the first delivery (to the focus widget, or the panel itself without one).
            QWidget* first = focusWidget() != nullptr ? focusWidget() : this;
            if (key->key() != Qt::Key_Escape || receiver != first) return false;
            // The drag is cancelled before the Escape handler runs. If that handler hides the
            // panel, hideEvent then finds nothing left to cancel.
            resetDragState(true);
            if (onEscapePressed) onEscapePressed();
            return true;
        }
        default: return false;
    }
}

// Follows a gesture through three stages: a press records the starting points, movement past the
// threshold starts the drag, and a release ends it. The press itself is passed on, so controls
// react as usual, and events are consumed once a drag has begun.
bool ZanthDraggableFloatingPanel::handleMouse(QWidget* receiver, QEvent* event) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            if (mouse->button() != Qt::LeftButton) return false;
            // A press ignored by a child is offered to its parents: act on the first delivery only.
            QWidget* hit = childAt(mapFromGlobal(mouse->globalPosition().toPoint()));
            if (receiver != (hit != nullptr ? hit : this)) return false;
            // A drag whose release never arrived is dropped here without a cancel callback.
            trackingPotentialDrag_ = false;
            didStartDragging_ = false;
            popCursor();
            pressedWidget_ = receiver;
            if (isInteractiveControlThatTracksDrag(receiver)) return false;
            trackingPotentialDrag_ = true;
            // Taken in screen coordinates, because positions relative to the window would shift as
            // the window follows the pointer.
            dragStartScreenPoint_ = pointer();
            dragStartWindowOrigin_ = pos();
            return false;
        }
        case QEvent::MouseMove: {
            // Moves offered on to parent widgets are ignored by the receiver test, and a move
            // without the left button held does not continue the drag.
            if (!trackingPotentialDrag_ || receiver != pressedWidget_ || !(mouse->buttons() & Qt::LeftButton)) {
                return false;
            }
            const QPoint offset = pointer() - dragStartScreenPoint_;
            if (didStartDragging_) {
                // Computed from the start each time, so rounding or skipped moves do not add up.
                // An origin of (100, 100) and a pointer offset of (10, -5) give (110, 95).
                move(dragStartWindowOrigin_ + offset);
            } else {
                // Straight-line distance: an offset of (3, 2) is about 3.6 and still a click,
                // while (3, 3) is about 4.2 and starts the drag.
                if (std::hypot(offset.x(), offset.y()) < kDragThreshold) return false;
                didStartDragging_ = true;
                if (!pushedClosedHandCursor_) {
                    QApplication::setOverrideCursor(Qt::ClosedHandCursor);
                    pushedClosedHandCursor_ = true;
                }
                if (isWayland() && windowHandle() != nullptr) {
                    // The compositor alone may move a window there; it owns the rest of the drag.
                    if (onDragBegan) onDragBegan(frameGeometry());
                    windowHandle()->startSystemMove();
                    // The rest of the gesture is not followed here, so the state and cursor are
                    // cleared at once. Passing false keeps this handover from being reported as a
                    // cancellation.
                    resetDragState(false);
                    return true;
                }
                move(dragStartWindowOrigin_ + offset);
                // The window has already moved when the start is reported, and the first
                // onDragMoved follows within the same event.
                if (onDragBegan) onDragBegan(frameGeometry());
            }
            if (onDragMoved) onDragMoved(frameGeometry());
            return true;
        }
        case QEvent::MouseButtonRelease: {
            if (mouse->button() != Qt::LeftButton || receiver != pressedWidget_) return false;
            // No drag began, so the release goes through and the control sees an ordinary click.
            if (!didStartDragging_) {
                trackingPotentialDrag_ = false;
                return false;
            }
            const QPoint origin = pos();
            // Cleared before the release is delivered and onDragEnded is called, so either may
            // hide the panel without also raising onDragCancelled.
            trackingPotentialDrag_ = false;
            didStartDragging_ = false;
            popCursor();
            // The pressed control gets its release far outside itself, so no click follows.
            const QPointF far = receiver->mapFrom(this, QPoint(-10000, -10000));
            QMouseEvent release(QEvent::MouseButtonRelease, far, receiver->mapToGlobal(far), Qt::LeftButton,
                                Qt::NoButton, mouse->modifiers());
            release.setTimestamp(mouse->timestamp());
            // While this is set, eventFilter passes the event straight on to the control. The real
            // release is consumed below, so this is the one that ends the control's pressed state.
            sendingSyntheticRelease_ = true;
            QCoreApplication::sendEvent(receiver, &release);
            sendingSyntheticRelease_ = false;
            if (onDragEnded) onDragEnded(origin);
            return true;
        }
        default: return false;
    }
}

void ZanthDraggableFloatingPanel::hideEvent(QHideEvent* event) {
    resetDragState(true);
    QWidget::hideEvent(event);
}

void ZanthDraggableFloatingPanel::changeEvent(QEvent* event) {
    // ActivationChange also arrives when the window gains activation, hence the second test.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) resetDragState(true);
    QWidget::changeEvent(event);
}

// --- Controller ------------------------------------------------------------------------------------

ZanthFloatingPanelController::ZanthFloatingPanelController(QSize size, bool dismissOnResignKey,
                                                           std::function<void()> onDismiss, QObject* parent)
    : QObject(parent), size_(size), dismissOnResignKey_(dismissOnResignKey), onDismiss_(std::move(onDismiss)) {}

// The panel is created without a parent, so nothing else would delete it.
ZanthFloatingPanelController::~ZanthFloatingPanelController() { delete panel_.data(); }

bool ZanthFloatingPanelController::isVisible() const { return panel_ && panel_->isVisible(); }

// Creates the panel on first use and returns the same one afterwards, so callbacks set on it stay
// in place between shows.
ZanthDraggableFloatingPanel* ZanthFloatingPanelController::ensurePanel() {
    if (panel_) return panel_;
    auto* panel = new ZanthDraggableFloatingPanel();
    panel->resize(size_);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    // The callback is stored in the panel, so it checks that the controller still exists before
    // touching it.
    QPointer<ZanthFloatingPanelController> self = this;
    panel->onEscapePressed = [self] {
        if (!self) return;
        if (self->panel_) self->panel_->hide();
        if (self->onDismiss_) self->onDismiss_();
    };
    panel->installEventFilter(this);
    panel_ = panel;
    return panel;
}

// For an area of 1920 x 1080 at (0, 0) and a panel of 600 x 400, x is 960 - 300 = 660 and y is 540
// - 200 - 40 = 300. A height of 1070 first gives -35 and is then brought back to 0. A height of
// 1200 does not fit: it ends at -144, with its bottom at 1056.
QPoint ZanthFloatingPanelController::centredOrigin(const QRect& available, QSize size) {
    const double midX = available.x() + available.width() / 2.0;
    const double midY = available.y() + available.height() / 2.0;
    const int x = static_cast<int>(std::lround(midX - size.width() * 0.5));
    // Raised 40 above the centre; the bottom stays 24 above the area's bottom...
    int y = static_cast<int>(std::lround(midY - size.height() * 0.5 - 40));
    y = std::min(y, available.y() + available.height() - 24 - size.height());
    // ...but a panel that fits keeps its top edge, where it is grabbed, on screen. One taller
    // than the area cannot show both edges: it keeps its bottom there.
    if (size.height() <= available.height()) y = std::max(y, available.y());
    return {x, y};
}

// Builds new content each time and deletes the old first, so pointers into earlier content are
// invalid after this call. An anchor takes precedence over centring; with neither, the panel is
// not moved.
void ZanthFloatingPanelController::show(bool centeredOnActiveScreen, std::optional<QRect> anchorFrame,
                                        const Content& content) {
    ZanthDraggableFloatingPanel* panel = ensurePanel();
    delete content_.data();
    content_ = content ? content() : nullptr;
    if (content_) panel->layout()->addWidget(content_);
    panel->resize(size_);
    if (anchorFrame) {
        // Lines up the left and bottom edges: an anchor at y 100 with height 300 and a panel 200
        // high give y 200, so both end at 400.
        panel->move(anchorFrame->x(), anchorFrame->y() + anchorFrame->height() - size_.height());
    } else if (centeredOnActiveScreen) {
        const QPoint at = pointerProvider ? pointerProvider() : QCursor::pos();
        QScreen* screen = QGuiApplication::screenAt(at);
        // The pointer may lie on no screen, so the primary screen and then the first one stand in.
        // With no screen at all the position is left alone.
        if (screen == nullptr) screen = QGuiApplication::primaryScreen();
        if (screen == nullptr && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().first();
        if (screen != nullptr) panel->move(centredOrigin(screen->availableGeometry(), size_));
    }
    // On every desktop, as a floating panel above other windows is expected to be.
    panel->winId();
    // winId() has just forced the native window into being; before that windowHandle() can be
    // null.
    zanthShowOnEveryDesktop(panel->windowHandle());
    panel->show();
    zanthShowOnEveryDesktop(panel->windowHandle());
    panel->raise();
    panel->activateWindow();
}

void ZanthFloatingPanelController::toggle(bool centeredOnActiveScreen, std::optional<QRect> anchorFrame,
                                          const Content& content) {
    if (isVisible()) {
        hide();
    } else {
        show(centeredOnActiveScreen, anchorFrame, content);
    }
}

// onDismiss_ runs even when the panel is hidden already or was never created, so the callback has
// to cope with repeated calls.
void ZanthFloatingPanelController::hide() {
    if (panel_) panel_->hide();
    if (onDismiss_) onDismiss_();
}

bool ZanthFloatingPanelController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::WindowDeactivate || !dismissOnResignKey_) return false;
    // qobject_cast: a panel being torn down is no panel any more.
    auto* panel = qobject_cast<ZanthDraggableFloatingPanel*>(watched);
    // The visibility test keeps a later deactivation of an already hidden panel from calling
    // onDismiss_ again.
    if (panel != nullptr && panel->isVisible()) {
        panel->hide();
        if (onDismiss_) onDismiss_();
    }
    return false;
}

// --- Tear-off region -----------------------------------------------------------------------------

ZanthTearOffDragRegion::ZanthTearOffDragRegion(std::function<void(bool)> stateChanged,
                                               std::function<void(const QPoint&)> dropped, QWidget* parent)
    : QWidget(parent), onTearOffStateChanged(std::move(stateChanged)), onTearOffDropped(std::move(dropped)) {
    setCursor(Qt::OpenHandCursor);
    zanthMarkCustomDragTracking(this);
}

ZanthTearOffDragRegion::~ZanthTearOffDragRegion() {
    if (pushedCursor_) QApplication::restoreOverrideCursor();
}

QPoint ZanthTearOffDragRegion::pointer() const { return pointerProvider ? pointerProvider() : QCursor::pos(); }

// Accepting the press keeps it from being offered to parent widgets and makes this region the
// receiver of the moves and release that follow.
void ZanthTearOffDragRegion::mousePressEvent(QMouseEvent* event) {
    isTracking_ = true;
    isOutsideHost_ = false;
    startScreenPoint_ = pointer();
    event->accept();
}

void ZanthTearOffDragRegion::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!isTracking_) return;
    const QPoint now = pointer();
    const QPoint delta = now - startScreenPoint_;
    if (std::hypot(delta.x(), delta.y()) < kTearOffThreshold) return;
    if (!pushedCursor_) {
        QApplication::setOverrideCursor(Qt::ClosedHandCursor);
        pushedCursor_ = true;
    }
    // The frame is widened by the slack, so brushing the edge does not count as leaving. With the
    // left edge at 100, a pointer at 97 is still inside and one at 95 is outside.
    const QRect host = window()->frameGeometry().adjusted(-kTearOffSlack, -kTearOffSlack, kTearOffSlack, kTearOffSlack);
    const bool outside = !host.contains(now);
    // Reports crossings rather than positions, so the listener hears once per change and not on
    // each move.
    if (outside == isOutsideHost_) return;
    isOutsideHost_ = outside;
    if (onTearOffStateChanged) onTearOffStateChanged(outside);
}

void ZanthTearOffDragRegion::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (!isTracking_) return;
    // Both values are read before cleanUp, which resets the outside flag. A listener therefore
    // hears that the torn-off state ended before it is told of the drop.
    const bool wasOutside = isOutsideHost_;
    const QPoint at = pointer();
    cleanUp();
    if (wasOutside && onTearOffDropped) onTearOffDropped(at);
}

void ZanthTearOffDragRegion::cleanUp() {
    isTracking_ = false;
    if (isOutsideHost_) {
        // Reset before the callback, so a second cleanUp from within it would not report the
        // change again.
        isOutsideHost_ = false;
        if (onTearOffStateChanged) onTearOffStateChanged(false);
    }
    if (pushedCursor_) {
        QApplication::restoreOverrideCursor();
        pushedCursor_ = false;
    }
}

}  // namespace zanth
