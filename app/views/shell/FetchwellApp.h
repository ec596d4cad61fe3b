#pragma once

#include <QColor>
#include <QMainWindow>
#include <QTimer>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/model/SharedTaskList.h"
#include "kit-ui/chrome/ZanthMainMenu.h"

class QSystemTrayIcon;

namespace fetchwell {

class DockProgressBadgeService;
class FetchwellAppDelegate;
class FetchwellQuitPath;
class FetchwellViewModel;
class MainFetchWorkspaceView;
class TrayAppearanceWatch;
class WindowDockIconPresenter;

// "Clear Completed" has something to clear: a completed or a cancelled download (the clearing
// drops both).
bool canClearCompleted(const SharedTaskList& tasks);

// The File menu's items, top to bottom: New Download…, Bulk URL Import…, Download YouTube
// Playlist…, Install Media Dependencies…, Pause All, Resume All, Clear Completed and the
// Language submenu. Titles follow the view model's language.
std::vector<zanth::ZanthMenuElement> fetchwellFileMenu(FetchwellViewModel& viewModel);

// The Language submenu: "System Language (<native name>)", a divider, the interface languages
// sorted by English name; no check marks.
zanth::ZanthMenuElement fetchwellLanguageMenu(FetchwellViewModel& viewModel);

// The main window: named "main", always dark, never smaller than 1020 × 650 where the screen has
// room for that, and opened inside the screen's free area with its frame.
class FetchwellMainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char* title = "Fetchwell — by Morrowvane";
    static constexpr QSize minimumContentSize{1020, 650};
    static constexpr QSize defaultSize{1200, 760};

    FetchwellMainWindow(FetchwellViewModel& viewModel, QColor accent, QWidget* parent = nullptr);
    MainFetchWorkspaceView& workspace() const { return *workspace_; }

    // Without a tray icon a closed window would leave the running program out of reach:
    // closing then minimises it instead.
    void setMinimizesOnClose(bool minimizes) { minimizesOnClose_ = minimizes; }
    bool minimizesOnClose() const { return minimizesOnClose_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The frame the user leaves is written a moment after the last move or resize, so a drag
    // writes once and a later crash still finds it.
    void frameChanged();
    void rememberFrame();
    // The least window size: the least content with the menu bar.
    QSize leastSize() const;
    // Sizes and moves the window so that with `decorations` it lies inside the free area of one
    // of `screens` (see placedWindowFrame); the least size gives way to a screen smaller than it.
    void placeFrame(const QRect& wanted, const std::vector<QRect>& screens, QSize decorations);
    void fitFrameToScreen();

    MainFetchWorkspaceView* workspace_ = nullptr;
    QTimer* frameWrite_ = nullptr;
    bool minimizesOnClose_ = false;
    // The frame around the window that its place was worked out with.
    QSize placedDecorations_{0, 0};
};

// The windowed application: the main window with its menus, the tray icon and the delegate.
// It adds no behaviour of its own: every command is one view-model call.
class FetchwellApp : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Put up the tray icon (where the desktop has a tray).
        bool trayIcon = true;
        // Whether a tray is there to take the icon; asked again every `trayPollInterval` until
        // one is, so a tray that starts later still gets it. None: taken as there.
        std::function<bool()> trayAvailable{};
        std::chrono::milliseconds trayPollInterval{2000};
    };

    FetchwellApp(FetchwellViewModel& viewModel, FetchwellQuitPath& quitPath, Options options,
                 QObject* parent = nullptr);
    FetchwellApp(FetchwellViewModel& viewModel, FetchwellQuitPath& quitPath, QObject* parent = nullptr);
    ~FetchwellApp() override;

    static QColor accent();

    FetchwellMainWindow& mainWindow() const { return *window_; }
    FetchwellAppDelegate& delegate() const { return *delegate_; }
    zanth::ZanthAppMenuController& menus() const { return *menus_; }
    // None without a tray icon, and until a tray is there.
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }

private:
    void putUpTray(FetchwellViewModel& viewModel);

    std::unique_ptr<FetchwellMainWindow> window_;
    std::unique_ptr<zanth::ZanthAppMenuController> menus_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<FetchwellAppDelegate> delegate_;
    // The view model's badge before the window lent its drawn one; given back on close.
    FetchwellViewModel* viewModel_ = nullptr;
    std::shared_ptr<DockProgressBadgeService> windowlessDockBadge_;
    std::shared_ptr<WindowDockIconPresenter> presenter_;
    TrayAppearanceWatch* trayWatch_ = nullptr;
};

}  // namespace fetchwell
