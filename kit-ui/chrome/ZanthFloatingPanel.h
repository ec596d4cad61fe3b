#pragma once

#include <functional>
#include <optional>

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

namespace zanth {

// The pointer in global (screen) coordinates; tests hand in their own.
using ZanthPointerProvider = std::function<QPoint()>;

// Marks a widget (and everything inside it) as a control that tracks drags itself: a press
// there never moves a draggable panel.
void zanthMarkCustomDragTracking(QWidget* widget, bool tracks = true);
bool zanthIsCustomDragTracking(const QWidget* widget);

// A frameless, stay-on-top tool window that the user drags by any part that is not an
// interactive control (text fields, sliders, scroll bars, spin boxes and marked widgets). A drag
// starts 4 px from the press and moves the window by the whole offset; on Wayland the
// compositor moves it (startSystemMove). After a drag the pressed widget gets its release at
// (-10000, -10000), so no click follows. Escape, deactivation and hiding cancel a drag.
class ZanthDraggableFloatingPanel : public QWidget {
    Q_OBJECT
public:
    explicit ZanthDraggableFloatingPanel(QWidget* parent = nullptr);
    ~ZanthDraggableFloatingPanel() override;

    std::function<void()> onEscapePressed;
    std::function<void(const QRect&)> onDragBegan;
    std::function<void(const QRect&)> onDragMoved;
    std::function<void(const QPoint&)> onDragEnded;
    std::function<void()> onDragCancelled;
    ZanthPointerProvider screenMouseLocationProvider;

    bool isDragging() const { return didStartDragging_; }
    // Whether a press on `widget` is left to the widget.
    virtual bool isInteractiveControlThatTracksDrag(const QWidget* widget) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resetDragState(bool notifyCancelled);

private:
    QPoint pointer() const;
    bool handleMouse(QWidget* receiver, QEvent* event);
    void popCursor();

    bool trackingPotentialDrag_ = false;
    bool didStartDragging_ = false;
    bool pushedClosedHandCursor_ = false;
    bool sendingSyntheticRelease_ = false;
    QPoint dragStartScreenPoint_;
    QPoint dragStartWindowOrigin_;
    QPointer<QWidget> pressedWidget_;
};

// Shows content in a floating panel above other windows and on every desktop (X11): at an
// anchor, centred on the screen under the pointer, or where it was. Escape hides it, and so does
// deactivation when asked.
class ZanthFloatingPanelController : public QObject {
    Q_OBJECT
public:
    using Content = std::function<QWidget*()>;

    ZanthFloatingPanelController(QSize size, bool dismissOnResignKey, std::function<void()> onDismiss = nullptr,
                                 QObject* parent = nullptr);
    ~ZanthFloatingPanelController() override;

    bool isVisible() const;
    // anchorFrame in global coordinates: the panel's bottom-left corner goes to the anchor's.
    void show(bool centeredOnActiveScreen, std::optional<QRect> anchorFrame, const Content& content);
    void toggle(bool centeredOnActiveScreen, std::optional<QRect> anchorFrame, const Content& content);
    // Hides the panel (when there is one), then runs onDismiss.
    void hide();

    QSize size() const { return size_; }
    ZanthDraggableFloatingPanel* panel() const { return panel_; }
    ZanthPointerProvider pointerProvider;

    // Where a centred panel of `size` goes on a screen's available area: 40 px above the
    // centre, its bottom at least 24 px above the area's bottom and its top never above the
    // area's top.
    static QPoint centredOrigin(const QRect& available, QSize size);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ZanthDraggableFloatingPanel* ensurePanel();

    QSize size_;
    bool dismissOnResignKey_;
    std::function<void()> onDismiss_;
    QPointer<ZanthDraggableFloatingPanel> panel_;
    QPointer<QWidget> content_;
};

// A grip that reports when the pointer is dragged out of its window (a tear-off) and where it
// was let go. Open hand at rest, closed hand while dragging (a balanced override cursor).
class ZanthTearOffDragRegion : public QWidget {
    Q_OBJECT
public:
    ZanthTearOffDragRegion(std::function<void(bool)> onTearOffStateChanged,
                           std::function<void(const QPoint&)> onTearOffDropped, QWidget* parent = nullptr);
    ~ZanthTearOffDragRegion() override;

    std::function<void(bool)> onTearOffStateChanged;
    std::function<void(const QPoint&)> onTearOffDropped;
    ZanthPointerProvider pointerProvider;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPoint pointer() const;
    void cleanUp();

    bool isTracking_ = false;
    bool isOutsideHost_ = false;
    bool pushedCursor_ = false;
    QPoint startScreenPoint_;
};

}  // namespace zanth
