/*
 * Gives a main window a title strip that the kit draws and handles itself:
 * zanthConfigureUnifiedTitlebar makes the window frameless, adds its buttons and resize frame, and
 * marks the mode with a hidden toolbar. An observer filters window and button events, measures
 * where the buttons end and hands changed results to a metrics store, whose signal moves the
 * margins of header bars and sidebars. The observer looks the buttons up once, when it is built,
 * so configure the window first if button events are to be followed. Double-clicks take one route,
 * through an installed provider or a gsettings child read on a pool thread, and the action runs
 * back on the application's thread. The provider and the resize handler are process-wide slots.
 */
#include "kit-ui/chrome/ZanthUnifiedTitlebar.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <system_error>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <QToolBar>
#include <QWindow>

#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/platform/ChildProcess.h"
#include "kit/platform/UniqueFd.h"

namespace zanth {
namespace {

constexpr int kButtonDiameter = 12;
constexpr int kButtonSpacing = 8;
// The button row starts 20 pixels in and is 3 * 12 + 2 * 8 = 52 wide, so its right edge lies at x
// = 72.
constexpr int kButtonsLeading = 20;
constexpr int kResizeFrame = 5;
// Lookup key shared by the configuring, measuring and observing code; finding it also keeps a
// second row of buttons from being added.
const char* const kButtonsName = "zanthWindowButtons";

// Returns the one slot by reference, so the setter and the request function see the same provider.
// No lock guards it: set and read it on one thread.
std::function<std::optional<std::string>()>& doubleClickProvider() {
    static std::function<std::optional<std::string>()> provider;
    return provider;
}

// How long the desktop's setting may take to answer before the double-click does the default.
constexpr std::chrono::seconds kDoubleClickSettingPatience{3};
// Tested after each append of up to 512 bytes, so the text can reach 4608 bytes before the read is
// given up.
constexpr std::size_t kDoubleClickSettingLimit = 4096;

// Runs on a pool thread, never on the window's: a gsettings that hangs (no session bus, a
// desktop that never answers) costs the window nothing, and is killed after the patience.
std::optional<std::string> readGnomeDoubleClickSetting() {
    int ends[2];
    // Close-on-exec keeps both ends out of other programs this process starts; a stray copy of the
    // write end would hold back the end of file awaited below.
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    ChildStartOptions options;
    options.standardOutput = writeEnd.get();
    pid_t pid = -1;
    try {
        pid = startChildProcess(
            {"gsettings", "get", "org.gnome.desktop.wm.preferences", "action-double-click-titlebar"}, options);
    } catch (const std::system_error&) {
        // Leaving here keeps the initial pid of -1 away from the kill and waitpid below, where
        // waitpid would take it to mean any child.
        return std::nullopt;
    }
    // The parent's copy has to go before reading: while it is open, read never reports end of file
    // and the loop would run until the deadline.
    writeEnd.reset();

    std::string output;
    bool ended = false;
    // Fixed once on a clock that is not adjusted, so interrupted calls and output that trickles in
    // cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + kDoubleClickSettingPatience;
    while (!ended) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{readEnd.get(), POLLIN, 0};
        // The cast to milliseconds cuts off the fraction, so one is added: with 2.7 ms left, poll
        // waits up to 3 ms instead of waking early.
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[512];
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Only a read of 0, the end of file, counts as a complete answer. An error leaves
            // ended false, so the child is killed and its output dropped.
            ended = n == 0;
            break;
        }
        output.append(buffer, static_cast<std::size_t>(n));
        // Also leaves ended false: too long an answer is treated like a timeout.
        if (output.size() > kDoubleClickSettingLimit) break;
    }
    // The child leads a process group of its own: whatever it started goes with it.
    if (!ended) ::kill(-pid, SIGKILL);
    int status = 0;
    // The child is reaped on both paths, killed or not, so no zombie stays behind; a signal only
    // restarts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // Timeout, oversized output, a killed child and a non-zero exit all become an empty result,
    // which the caller maps to maximising.
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;

    QString value = QString::fromUtf8(output.data(), static_cast<qsizetype>(output.size())).trimmed();
    // gsettings prints strings in single quotes: 'minimize' plus a newline is trimmed to 10
    // characters, and mid(1, 8) leaves the bare word that the mapping compares with.
    if (value.size() >= 2 && value.startsWith('\'') && value.endsWith('\'')) value = value.mid(1, value.size() - 2);
    return value.toStdString();
}

// Shared by the zoom button and the double-click, so either one undoes what the other did.
void toggleMaximized(QWidget* window) {
    if (window->isMaximized()) {
        window->showNormal();
    } else {
        window->showMaximized();
    }
}

// One traffic-light button: a filled circle, drawn by the kit.
class WindowButton : public QAbstractButton {
public:
    WindowButton(QColor fill, QWidget* parent) : QAbstractButton(parent), fill_(std::move(fill)) {
        setFixedSize(kButtonDiameter, kButtonDiameter);
        // Without a cursor of its own the button would inherit the resize cursor that ResizeFrame
        // sets on the window.
        setCursor(Qt::ArrowCursor);
        // A click on the button leaves the keyboard focus in the content.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(fill_.darker(130), 0.5));
        painter.setBrush(isDown() ? fill_.darker(120) : fill_);
        // Half a pixel is taken off each side so that the outline, centred on the circle's edge,
        // is not clipped by the 12-pixel widget.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    QColor fill_;
};

// While this slot is empty, ResizeFrame asks the window itself to start the resize; a handler set
// here takes over that step, and its result decides whether the press is consumed.
std::function<bool(QWindow*, Qt::Edges)>& systemResizeHandler() {
    static std::function<bool(QWindow*, Qt::Edges)> handler;
    return handler;
}

// Left with top, or right with bottom, gives the falling diagonal; right with top gives the rising
// one. No edges gives the arrow, so moves off the frame reset the cursor.
Qt::CursorShape resizeCursor(Qt::Edges edges) {
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
        const bool falling = edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
        return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    if (horizontal) return Qt::SizeHorCursor;
    if (vertical) return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}

// A frameless window gets no resize border from the window manager: the kit keeps a thin frame
// around the content, which belongs to the window alone, and resizes from presses on it. A
// press on the content near an edge (a scroll bar) stays the content's.
class ResizeFrame : public QObject {
public:
    // The window owns this object and sends its events here. Mouse tracking is needed for moves to
    // arrive while no button is held, otherwise the cursor would not change on hover.
    explicit ResizeFrame(QWidget* window) : QObject(window), window_(window) {
        window->setMouseTracking(true);
        window->installEventFilter(this);
        follow();
    }

protected:
    // Everything is passed on to the window except a left press on the frame for which the resize
    // was started.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) return false;
        switch (event->type()) {
            case QEvent::WindowStateChange: follow(); break;
            case QEvent::MouseMove: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                window_->setCursor(resizeCursor(zanthResizeFrameEdges(window_, mouse->position().toPoint())));
                break;
            }
            case QEvent::Leave: window_->unsetCursor(); break;
            case QEvent::MouseButtonPress: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                const Qt::Edges edges = zanthResizeFrameEdges(window_, mouse->position().toPoint());
                // The handle is null until the window has a native counterpart, and both ways of
                // resizing need it.
                if (mouse->button() != Qt::LeftButton || edges == Qt::Edges() || window_->windowHandle() == nullptr)
                    break;
                const auto& handler = systemResizeHandler();
                return handler ? handler(window_->windowHandle(), edges)
                               : window_->windowHandle()->startSystemResize(edges);
            }
            default: break;
        }
        return false;
    }

private:
    // No frame while maximised or full screen: nothing to resize then.
    void follow() {
        // These margins are more than spacing: zanthResizeFrameEdges reads them back through
        // contentsRect to tell frame from content.
        const int frame = window_->isMaximized() || window_->isFullScreen() ? 0 : kResizeFrame;
        window_->setContentsMargins(frame, frame, frame, frame);
    }

    QWidget* window_;
};

}  // namespace

// --- Metrics -------------------------------------------------------------------------------------

ZanthUnifiedTitlebarMetrics ZanthUnifiedTitlebarMetrics::calculate(double maxX, double centerY, double bottomY,
                                                                   bool isFullScreen, double fullscreenLeading,
                                                                   double gap, double sidebarVerticalGap) {
    // Full screen ignores the measured values and both gaps; only the given leading distance
    // counts.
    if (isFullScreen) return {fullscreenLeading, 26, 0, fullscreenLeading, true};
    // A measurement of 0 or less means nothing was found and selects a fixed fallback. With
    // bottomY 0 and a vertical gap of 14, b is 23 and the sidebar clearance 37. Rounding up keeps
    // content from starting a fraction under the buttons: 32.2 + 14 gives 47.
    const double b = bottomY > 0 ? bottomY : 23;
    return {maxX > 0 ? std::ceil(maxX + gap) : fallbackLeadingClearance, centerY > 0 ? centerY : 26, b,
            std::ceil(b + sidebarVerticalGap), false};
}

// --- Window --------------------------------------------------------------------------------------

ZanthWindowButtons::ZanthWindowButtons(QWidget* parent) : QWidget(parent) {
    setObjectName(kButtonsName);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kButtonSpacing);
    // The role is the index into this array, so the colours must stay in the order of the enum's
    // values, which must run from 0 to 2.
    const QColor fills[] = {zanthColor(255, 95, 87), zanthColor(254, 188, 46), zanthColor(40, 200, 64)};
    for (Role role : {close, minimize, zoom}) {
        auto* b = new WindowButton(fills[role], this);
        // The name is how button() finds this widget again; no pointer is kept here.
        b->setObjectName(objectNameFor(role));
        layout->addWidget(b);
        connect(b, &QAbstractButton::clicked, this, [this, role] {
            // Looked up at the click rather than at construction, so the buttons act on whichever
            // window holds them then.
            QWidget* w = window();
            switch (role) {
                case close: w->close(); break;
                case minimize: w->showMinimized(); break;
                case zoom: toggleMaximized(w); break;
            }
        });
    }
    layout->addStretch(1);  // a hidden button leaves the others where they were
    setFixedSize(3 * kButtonDiameter + 2 * kButtonSpacing, kButtonDiameter);
}

const char* ZanthWindowButtons::objectNameFor(Role role) {
    switch (role) {
        case close: return "zanthWindowButton.close";
        case minimize: return "zanthWindowButton.minimize";
        case zoom: return "zanthWindowButton.zoom";
    }
    return "";
}

QWidget* ZanthWindowButtons::button(Role role) const {
    return findChild<QWidget*>(QString::fromLatin1(objectNameFor(role)), Qt::FindDirectChildrenOnly);
}

// Looks at direct children only and returns null when the marker is absent, which is how the
// header mode is told from the other.
QToolBar* zanthUnifiedTitlebarToolbar(QMainWindow* window) {
    for (QToolBar* bar : window->findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (bar->objectName() == QLatin1String(zanthUnifiedTitlebarToolbarName)) return bar;
    }
    return nullptr;
}

// May be called again, also to change the mode: each part is added only if it is missing, and the
// marker toolbar is added or removed to match.
void zanthConfigureUnifiedTitlebar(QMainWindow* window, ZanthUnifiedTitlebarMode mode) {
    if (!(window->windowFlags() & Qt::FramelessWindowHint)) {
        // Has to be read before the flag changes, because Qt hides a window whose flags are set; a
        // visible one is shown again.
        const bool wasVisible = window->isVisible();
        window->setWindowFlag(Qt::FramelessWindowHint, true);
        if (wasVisible) window->show();
        // Made only together with the flag change, so repeated calls do not stack a second event
        // filter. The window owns it.
        new ResizeFrame(window);
    }
    if (window->findChild<ZanthWindowButtons*>(QString::fromLatin1(kButtonsName), Qt::FindDirectChildrenOnly) ==
        nullptr) {
        auto* buttons = new ZanthWindowButtons(window);
        // Half the strip's height less half a button puts the centre of the row on the middle of
        // the strip.
        buttons->move(kButtonsLeading,
                      static_cast<int>(ZanthUnifiedTitlebarMetrics::standardHeight / 2) - kButtonDiameter / 2);
        // A child added to a window that is already visible stays hidden until shown. Raising it
        // puts it above the siblings that exist at this moment.
        buttons->show();
        buttons->raise();
    }
    QToolBar* ours = zanthUnifiedTitlebarToolbar(window);
    if (mode == ZanthUnifiedTitlebarMode::unifiedHeader) {
        if (ours != nullptr) return;
        auto* bar = new QToolBar(window);
        bar->setObjectName(QString::fromLatin1(zanthUnifiedTitlebarToolbarName));
        bar->setMovable(false);
        bar->setFloatable(false);
        bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
        bar->setContextMenuPolicy(Qt::PreventContextMenu);
        window->addToolBar(Qt::TopToolBarArea, bar);
        // It marks the mode only: the content runs up under the title strip, where the window
        // buttons float over the header, so the bar takes no room and offers no menu entry.
        bar->hide();
        bar->toggleViewAction()->setVisible(false);
    } else if (ours != nullptr) {
        // removeToolBar only takes the bar out of the layout and hides it, so it has to be deleted
        // separately.
        window->removeToolBar(ours);
        delete ours;
    }
}

// Returns the sides a press at this point would drag, or none. In an 800 by 600 window with
// 5-pixel margins, (2, 300) gives left; (10, 3) gives left and top, as it is on the top frame and
// within 15 pixels of the left side; (10, 10) is content and gives none.
Qt::Edges zanthResizeFrameEdges(const QWidget* window, QPoint point) {
    if (window->isMaximized() || window->isFullScreen() || !window->rect().contains(point)) return {};
    const QRect content = window->contentsRect();
    if (content.contains(point)) return {};
    // Within a corner's reach of two sides, both move.
    const int reach = 3 * kResizeFrame;
    Qt::Edges edges;
    if (point.x() < reach) edges |= Qt::LeftEdge;
    if (point.x() >= window->width() - reach) edges |= Qt::RightEdge;
    if (point.y() < reach) edges |= Qt::TopEdge;
    if (point.y() >= window->height() - reach) edges |= Qt::BottomEdge;
    // Only the sides whose frame the point is on, unless it is in a corner.
    Qt::Edges on;
    if (point.x() < content.left()) on |= Qt::LeftEdge;
    // QRect::right() is the last column inside: here 794 in an 800-pixel window, so 795 to 799 are
    // frame. Using >= would claim a content column.
    if (point.x() > content.right()) on |= Qt::RightEdge;
    if (point.y() < content.top()) on |= Qt::TopEdge;
    if (point.y() > content.bottom()) on |= Qt::BottomEdge;
    const bool corner = (edges & (Qt::LeftEdge | Qt::RightEdge)) && (edges & (Qt::TopEdge | Qt::BottomEdge));
    // The wider reach counts only when it touches both a horizontal and a vertical side; along a
    // plain side, only the frame under the point does.
    return corner ? edges : on;
}

// An empty function restores the window's own startSystemResize.
void zanthSetSystemResizeHandler(std::function<bool(QWindow*, Qt::Edges)> handler) {
    systemResizeHandler() = std::move(handler);
}

// Measures in window coordinates, so the result depends on where the buttons lie at the time of
// the call.
ZanthUnifiedTitlebarMetrics zanthMeasureTitlebarMetrics(QWidget* window, double fullscreenLeading, double gap) {
    if (window->isFullScreen())
        return ZanthUnifiedTitlebarMetrics::calculate(0, 0, 0, true, fullscreenLeading, gap, 14);
    double maxX = 0;
    double centre = 0;
    double bottom = 0;
    bool first = true;
    auto* buttons = window->findChild<ZanthWindowButtons*>(QString::fromLatin1(kButtonsName));
    for (auto role : {ZanthWindowButtons::close, ZanthWindowButtons::minimize, ZanthWindowButtons::zoom}) {
        QWidget* b = buttons != nullptr ? buttons->button(role) : nullptr;
        // Both tests ask whether something was hidden below the window, not whether it is on
        // screen, so measuring also works before the window is first shown. A null row makes b
        // null, so it is never dereferenced.
        if (b == nullptr || b->isHidden() || !buttons->isVisibleTo(window)) continue;
        const QRect r(b->mapTo(window, QPoint(0, 0)), b->size());
        if (r.width() <= 0 || r.height() <= 0) continue;
        // Position plus width, not QRect::right(), which would be one less. The third button
        // starts at 60 and ends at 72; with it hidden, the second one gives 52.
        const double right = r.x() + r.width();
        const double lower = r.y() + r.height();
        maxX = first ? std::max(0.0, right) : std::max(maxX, right);
        bottom = first ? std::max(0.0, lower) : std::max(bottom, lower);
        // Keeps the centre of the last button counted; the buttons share one row, so any of them
        // would do.
        centre = (r.y() + lower) / 2.0;
        first = false;
    }
    // If no button counted, the three zeros passed here make calculate use its fallbacks.
    return ZanthUnifiedTitlebarMetrics::calculate(maxX, centre, bottom, false, fullscreenLeading, gap,
                                                  ZanthUnifiedTitlebarMetrics::sidebarTrafficLightVerticalGap);
}

// --- Double-click and drag -------------------------------------------------------------------------

void zanthSetTitlebarDoubleClickProvider(std::function<std::optional<std::string>()> provider) {
    doubleClickProvider() = std::move(provider);
}

// No answer and unknown words, such as "lower", fall through to maximising; only two exact
// spellings do something else.
ZanthTitlebarDoubleClick zanthTitlebarDoubleClickFromSetting(const std::optional<std::string>& value) {
    if (!value) return ZanthTitlebarDoubleClick::maximize;
    if (*value == "minimize") return ZanthTitlebarDoubleClick::minimize;
    if (*value == "none") return ZanthTitlebarDoubleClick::none;
    return ZanthTitlebarDoubleClick::maximize;
}

// With a provider set, the callback runs before this returns; otherwise it runs later from the
// event loop. Callers must cope with both, and with no call at all if the context is destroyed in
// the meantime.
void zanthRequestTitlebarDoubleClickAction(QObject* context, std::function<void(ZanthTitlebarDoubleClick)> then) {
    if (const auto& provider = doubleClickProvider()) {
        then(zanthTitlebarDoubleClickFromSetting(provider()));
        return;
    }
    // The application outlives the pool's work (it waits for it as it goes), so the answer is
    // posted to it; the context is looked at only there, on the window's thread.
    QPointer<QObject> guard(context);
    // The lambda is mutable so that the guard and the callback can be moved on into the posted
    // call.
    QThreadPool::globalInstance()->start([guard = std::move(guard), then = std::move(then)]() mutable {
        const ZanthTitlebarDoubleClick action = zanthTitlebarDoubleClickFromSetting(readGnomeDoubleClickSetting());
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr) return;
        QMetaObject::invokeMethod(
            application,
            [guard = std::move(guard), then = std::move(then), action] {
                if (guard) then(action);
            },
            Qt::QueuedConnection);
    });
}

// The window is also the context, so a late answer is dropped once it is destroyed and the
// captured raw pointer is not used.
void zanthPerformTitlebarDoubleClick(QWidget* window) {
    zanthRequestTitlebarDoubleClickAction(
        window, [window](ZanthTitlebarDoubleClick action) { ZanthWindowDragArea::performDoubleClick(window, action); });
}

ZanthWindowDragArea::ZanthWindowDragArea(QWidget* parent) : QWidget(parent) {}

void ZanthWindowDragArea::performDoubleClick(QWidget* window, ZanthTitlebarDoubleClick action) {
    switch (action) {
        case ZanthTitlebarDoubleClick::minimize: window->showMinimized(); break;
        case ZanthTitlebarDoubleClick::none: break;
        case ZanthTitlebarDoubleClick::maximize: toggleMaximized(window); break;
    }
}

// Hands the drag to the window system, which moves the window from here on. Other buttons, and
// presses before a native window exists, get the default handling.
void ZanthWindowDragArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && window()->windowHandle() != nullptr) {
        window()->windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

// Qt delivers the first click's press before this event, so mousePressEvent has already run by
// now.
void ZanthWindowDragArea::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    zanthPerformTitlebarDoubleClick(window());
    event->accept();
}

// --- Store and observer ------------------------------------------------------------------------------

ZanthTitlebarMetricsStore::ZanthTitlebarMetricsStore(QObject* parent) : QObject(parent) {}

void ZanthTitlebarMetricsStore::setMetrics(const ZanthUnifiedTitlebarMetrics& metrics) {
    // Listeners change margins, which can cause new layout events and another measurement;
    // stopping on an equal value ends that circle.
    if (metrics == metrics_) return;
    // Stored before the signal, so a slot that reads metrics() sees the new values.
    metrics_ = metrics;
    emit metricsChanged(metrics_);
}

// The window owns the observer. Buttons added after this point are not watched themselves, though
// window events still trigger a measurement that finds them. The report at the end fills the store
// without waiting for an event.
ZanthTitlebarObserver::ZanthTitlebarObserver(QWidget* window, ZanthTitlebarMetricsStore* store,
                                             double fullscreenLeading, double gap)
    : QObject(window), window_(window), store_(store), fullscreenLeading_(fullscreenLeading), gap_(gap) {
    window->installEventFilter(this);
    if (auto* buttons = window->findChild<ZanthWindowButtons*>(QString::fromLatin1(kButtonsName))) {
        buttons->installEventFilter(this);
        for (QWidget* b : buttons->findChildren<QWidget*>()) b->installEventFilter(this);
    }
    reportCurrentMetrics();
}

void ZanthTitlebarObserver::reportCurrentMetrics() {
    if (!window_) return;
    const ZanthUnifiedTitlebarMetrics now = zanthMeasureTitlebarMetrics(window_, fullscreenLeading_, gap_);
    // Events come far more often than the geometry changes; only a differing result is passed on
    // and counted in reports_, even when there is no store.
    if (lastReported_ && *lastReported_ == now) return;
    lastReported_ = now;
    ++reports_;
    if (store_) store_->setMetrics(now);
}

// Covers what can move, hide or resize the buttons or change full screen. It returns false so that
// the watched widgets still handle their events.
bool ZanthTitlebarObserver::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
        case QEvent::LayoutRequest: reportCurrentMetrics(); break;
        default: break;
    }
    return false;
}

// --- Header and sidebar ------------------------------------------------------------------------------

ZanthUnifiedHeaderBar::ZanthUnifiedHeaderBar(ZanthTitlebarMetricsStore* store, double minHeight, double trailingPadding,
                                             double verticalPadding, QColor background, QWidget* parent)
    : QWidget(parent),
      trailingPadding_(trailingPadding),
      verticalPadding_(verticalPadding),
      background_(std::move(background)) {
    setMinimumHeight(static_cast<int>(std::ceil(minHeight)));
    // Applied once directly, since the signal only reports later changes; without a store the
    // default metrics stay in force.
    applyMetrics(store != nullptr ? store->metrics() : ZanthUnifiedTitlebarMetrics{});
    if (store != nullptr) {
        // The bar is the connection's context, so the connection ends with it and the captured
        // pointer is not used afterwards.
        connect(store, &ZanthTitlebarMetricsStore::metricsChanged, this,
                [this](const ZanthUnifiedTitlebarMetrics& m) { applyMetrics(m); });
    }
}

void ZanthUnifiedHeaderBar::applyMetrics(const ZanthUnifiedTitlebarMetrics& metrics) {
    const int v = static_cast<int>(std::lround(verticalPadding_));
    // The leading margin starts the row's content to the right of the window buttons; a change of
    // metrics replaces it, and the other three keep their values.
    setContentsMargins(static_cast<int>(std::lround(metrics.leadingClearance)), v,
                       static_cast<int>(std::lround(trailingPadding_)), v);
}

void ZanthUnifiedHeaderBar::paintEvent(QPaintEvent*) {
    // A fully transparent background paints nothing, leaving what lies behind the bar visible.
    if (background_.alpha() == 0) return;
    QPainter painter(this);
    painter.fillRect(rect(), background_);
}

void ZanthUnifiedHeaderBar::mousePressEvent(QMouseEvent* event) {
    // Presses the row's own controls did not take move the window.
    if (event->button() == Qt::LeftButton && window()->windowHandle() != nullptr) {
        window()->windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ZanthUnifiedHeaderBar::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    zanthPerformTitlebarDoubleClick(window());
    event->accept();
}

// Keeps the sidebar's top margin below the buttons. The store must not be null, as it is read at
// once.
void zanthSidebarTitlebarClearance(QWidget* sidebar, ZanthTitlebarMetricsStore* store, double extraTop) {
    auto apply = [sidebar, extraTop](const ZanthUnifiedTitlebarMetrics& m) {
        QMargins margins = sidebar->contentsMargins();
        // The top is replaced, not added to, so repeated signals do not pile up: a clearance of 37
        // with extraTop 8 gives 45 each time. The other three margins are kept as they are.
        margins.setTop(static_cast<int>(std::lround(m.sidebarTopClearance + extraTop)));
        sidebar->setContentsMargins(margins);
    };
    apply(store->metrics());
    // With the sidebar as context, the connection ends when the sidebar is destroyed.
    QObject::connect(store, &ZanthTitlebarMetricsStore::metricsChanged, sidebar, apply);
}

}  // namespace zanth
