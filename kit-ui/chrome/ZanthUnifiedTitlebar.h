#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>

class QMainWindow;
class QToolBar;
class QWindow;

namespace zanth {

enum class ZanthUnifiedTitlebarMode { unifiedHeader, fullHeightSidebar };

// Where the kit's window buttons sit, so a header starts to their right and a sidebar below
// them. Vertical values are measured down from the window's top edge.
struct ZanthUnifiedTitlebarMetrics {
    double leadingClearance = 93;
    double trafficLightCenterY = 26;
    double trafficLightBottomY = 33;
    double sidebarTopClearance = 37;
    bool isFullScreen = false;

    static constexpr double standardHeight = 52;
    static constexpr double fallbackLeadingClearance = 93;
    static constexpr double fullscreenLeadingMargin = 16;
    static constexpr double trafficLightGap = 14;
    static constexpr double sidebarTrafficLightVerticalGap = 14;

    static ZanthUnifiedTitlebarMetrics calculate(double trafficLightMaxX, double trafficLightCenterY,
                                                 double trafficLightBottomY, bool isFullScreen,
                                                 double fullscreenLeading, double gap, double sidebarVerticalGap);
    friend bool operator==(const ZanthUnifiedTitlebarMetrics&, const ZanthUnifiedTitlebarMetrics&) = default;
};

// The toolbar that makes a header unified: empty, fixed, recognised by this name only.
inline constexpr const char* zanthUnifiedTitlebarToolbarName = "com.morrowvane.unifiedTitlebar";

// Frameless window (the kit draws the title strip) inside a thin frame of its own, from which
// the window system resizes it; presses on the content are never taken for resizing. In both
// modes the content starts at the top, under the window buttons. unifiedHeader adds the empty,
// hidden toolbar that marks it unless there; fullHeightSidebar removes only that toolbar.
void zanthConfigureUnifiedTitlebar(QMainWindow* window, ZanthUnifiedTitlebarMode mode);
// The window edges a press at `point` (window coordinates) resizes: only on the kit's frame,
// outside the content; none while maximised or full screen.
Qt::Edges zanthResizeFrameEdges(const QWidget* window, QPoint point);
// Starts a resize instead of the window system (tests); none restores it.
void zanthSetSystemResizeHandler(std::function<bool(QWindow*, Qt::Edges)> handler);
QToolBar* zanthUnifiedTitlebarToolbar(QMainWindow* window);
// Measures the kit's window buttons (close, minimise, zoom) inside `window`.
ZanthUnifiedTitlebarMetrics zanthMeasureTitlebarMetrics(QWidget* window, double fullscreenLeading = 16,
                                                        double gap = 14);

// The close, minimise and zoom buttons at the leading edge of the kit's title strip.
class ZanthWindowButtons : public QWidget {
    Q_OBJECT
public:
    enum Role { close, minimize, zoom };
    explicit ZanthWindowButtons(QWidget* parent = nullptr);
    QWidget* button(Role role) const;
    static const char* objectNameFor(Role role);
};

// What a double-click on the title strip does.
enum class ZanthTitlebarDoubleClick { maximize, minimize, none };
// GNOME's "action-double-click-titlebar" (org.gnome.desktop.wm.preferences), read by gsettings
// on a pool thread; "Maximize" when it cannot be read. `then` runs on the GUI thread once the
// answer is in, and not at all when `context` is gone by then. A provider set here answers at
// once instead (tests, other desktops).
void zanthRequestTitlebarDoubleClickAction(QObject* context, std::function<void(ZanthTitlebarDoubleClick)> then);
// A double-click on the title strip of `window`: the desktop's action, once it is known.
void zanthPerformTitlebarDoubleClick(QWidget* window);
ZanthTitlebarDoubleClick zanthTitlebarDoubleClickFromSetting(const std::optional<std::string>& value);
void zanthSetTitlebarDoubleClickProvider(std::function<std::optional<std::string>()> provider);

// A region of the title strip that moves the window (startSystemMove) and answers a
// double-click with the desktop's action.
class ZanthWindowDragArea : public QWidget {
    Q_OBJECT
public:
    explicit ZanthWindowDragArea(QWidget* parent = nullptr);
    static void performDoubleClick(QWidget* window, ZanthTitlebarDoubleClick action);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// The metrics published for a window's header and sidebar; changes only for real changes.
class ZanthTitlebarMetricsStore : public QObject {
    Q_OBJECT
public:
    explicit ZanthTitlebarMetricsStore(QObject* parent = nullptr);
    const ZanthUnifiedTitlebarMetrics& metrics() const { return metrics_; }
    void setMetrics(const ZanthUnifiedTitlebarMetrics& metrics);

signals:
    void metricsChanged(const zanth::ZanthUnifiedTitlebarMetrics& metrics);

private:
    ZanthUnifiedTitlebarMetrics metrics_;
};

// Watches a window (resize, state and full-screen changes, the buttons moving or hiding) and
// reports its measured metrics to a store, only when they differ from the last report.
class ZanthTitlebarObserver : public QObject {
    Q_OBJECT
public:
    ZanthTitlebarObserver(QWidget* window, ZanthTitlebarMetricsStore* store, double fullscreenLeading = 16,
                          double gap = 14);
    void reportCurrentMetrics();
    int reportCount() const { return reports_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    QPointer<ZanthTitlebarMetricsStore> store_;
    double fullscreenLeading_;
    double gap_;
    std::optional<ZanthUnifiedTitlebarMetrics> lastReported_;
    int reports_ = 0;
};

// A header row that starts right of the window buttons, paints `background` and moves the
// window when dragged where its own controls take no press.
class ZanthUnifiedHeaderBar : public QWidget {
    Q_OBJECT
public:
    ZanthUnifiedHeaderBar(ZanthTitlebarMetricsStore* store, double minHeight = 52, double trailingPadding = 12,
                          double verticalPadding = 0, QColor background = Qt::transparent, QWidget* parent = nullptr);
    void applyMetrics(const ZanthUnifiedTitlebarMetrics& metrics);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    double trailingPadding_;
    double verticalPadding_;
    QColor background_;
};

// Keeps a sidebar's top margin at the metrics' sidebarTopClearance + extraTop.
void zanthSidebarTitlebarClearance(QWidget* sidebar, ZanthTitlebarMetricsStore* store, double extraTop = 0);

}  // namespace zanth
