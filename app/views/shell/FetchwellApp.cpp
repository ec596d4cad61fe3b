#include "app/views/shell/FetchwellApp.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QImage>
#include <QLayout>
#include <QPixmap>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cmath>

#include "app/desktop/DockIconRenderer.h"
#include "app/desktop/DrawnDockProgressBadgeService.h"
#include "app/desktop/LauncherEntrySignal.h"
#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/shell/FetchwellAppDelegate.h"
#include "app/views/shell/FetchwellQuitPath.h"
#include "app/views/workspace/MainFetchWorkspaceView.h"
#include "app/views/shell/MenuBarFetchView.h"
#include "app/views/downloads/QuickLookPreviewWindow.h"
#include "app/views/shell/QtTextTranslator.h"
#include "app/views/shell/TrayAppearanceWatch.h"
#include "app/views/shell/TrayIcon.h"
#include "app/views/shell/WindowDockIconPresenter.h"
#include "app/views/shell/WheelGuard.h"
#include "app/views/shell/WindowFrameMemory.h"
#include "kit-ui/chrome/ZanthFloatingPanel.h"
#include "kit-ui/design/ZanthLanguageControls.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "kit-ui/emblems/ZanthAppIdentity.h"
#include "kit-ui/emblems/ZanthEmblemRenderer.h"
#include "kit/cloud/ZanthFeedbackService.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/ZanthDefaults.h"

namespace fetchwell {

namespace {

using zanth::ZanthMenuElement;

ZanthMenuElement::Text titled(FetchwellViewModel& viewModel, const char* en, const char* tr) {
    return [&viewModel, en, tr] { return zanth::zanthText(en, tr, viewModel.language()); };
}

QIcon applicationIcon() {
    QIcon icon;
    for (const int size : {16, 32, 64, 128}) {
        const QImage image = zanth::ZanthEmblemRenderer::rasterize(zanth::ZanthAppIdentity::fetchwell, size);
        if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// A screen's free area in Qt's pixels. At a scale of 1.5 its size is rounded to whole pixels
// and may stand half a pixel beyond the screen's own: such an area keeps one pixel back at its
// right and bottom edges, so a window that fills it does not end past the screen.
QRect usableArea(const QScreen& screen) {
    const QRect available = screen.availableGeometry();
    const double ratio = screen.devicePixelRatio();
    if (ratio == std::floor(ratio)) return available;
    return available.adjusted(0, 0, -1, -1);
}

}  // namespace

bool canClearCompleted(const SharedTaskList& tasks) {
    return std::any_of(tasks.begin(), tasks.end(),
                       [](const DownloadTaskRecord& task) { return task.status == DownloadStatus::completed; });
}

ZanthMenuElement fetchwellLanguageMenu(FetchwellViewModel& viewModel) {
    auto items = [&viewModel] {
        std::vector<ZanthMenuElement> out;
        const std::string systemTitle = zanth::zanthSystemLanguageEntryTitle(viewModel.language());
        out.push_back(ZanthMenuElement::item([systemTitle] { return systemTitle; },
                                             [&viewModel] {
                                                 // The stored preference stays "system" while the view model takes the resolved one.
                                                 zanth::ZanthLanguage::applyFollowSystem([&viewModel] {
                                                     viewModel.setLanguage(zanth::ZanthLanguage::systemResolved());
                                                 });
                                             }));
        out.push_back(ZanthMenuElement::divider());
        for (const zanth::ZanthLanguage language : zanth::ZanthLanguage::sortedCases()) {
            const std::string name = zanth::zanthLanguageEntryTitle(language, viewModel.language());
            out.push_back(ZanthMenuElement::item([name] { return name; },
                                                 [&viewModel, language] { viewModel.setLanguage(language); }));
        }
        return out;
    };
    return ZanthMenuElement::submenu(titled(viewModel, "Language", "Dil"), std::move(items));
}

std::vector<ZanthMenuElement> fetchwellFileMenu(FetchwellViewModel& viewModel) {
    FetchwellViewModel* vm = &viewModel;
    std::vector<ZanthMenuElement> items;
    items.push_back(ZanthMenuElement::item(
        titled(viewModel, "New Download…", "Yeni İndirme…"), [vm] { vm->openNewDownloadSheet(std::nullopt); }, "n"));
    items.push_back(ZanthMenuElement::item(
        titled(viewModel, "Bulk URL Import…", "Toplu Bağlantı İçe Aktar…"),
        [vm] {
            vm->setBulkImportInitialText({});
            vm->setShowingBulkImportSheet(true);
        },
        "n", Qt::ControlModifier | Qt::ShiftModifier));
    items.push_back(ZanthMenuElement::item(
        titled(viewModel, "Download YouTube Playlist…", "YouTube Oynatma Listesi İndir…"),
        [vm] { vm->openPlaylistSheet(std::nullopt); }, "p"));
    items.push_back(ZanthMenuElement::item(titled(viewModel, "Install Media Dependencies (yt-dlp & ffmpeg)…",
                                                  "Medya Bağımlılıklarını Kur (yt-dlp & ffmpeg)…"),
                                           [vm] { vm->openDependencySetupSheet(std::nullopt, false); }));
    items.push_back(ZanthMenuElement::divider());
    items.push_back(ZanthMenuElement::item(
        titled(viewModel, "Pause All", "Tümünü Duraklat"), [vm] { vm->pauseAll(); }, "."));
    items.push_back(ZanthMenuElement::item(
        titled(viewModel, "Resume All", "Tümünü Devam Ettir"), [vm] { vm->resumeAll(); }, "r"));
    items.push_back(ZanthMenuElement::divider());
    items.push_back(ZanthMenuElement::item(
        titled(viewModel, "Clear Completed", "Tamamlananları Temizle"), "k", Qt::ControlModifier | Qt::ShiftModifier,
        [vm] { return canClearCompleted(vm->tasks()); }, nullptr, false, [vm] { vm->clearCompleted(); }));
    items.push_back(fetchwellLanguageMenu(viewModel));
    return items;
}

FetchwellMainWindow::FetchwellMainWindow(FetchwellViewModel& viewModel, QColor accent, QWidget* parent)
    : QMainWindow(parent) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QString::fromUtf8(title));
    setPalette(zanth::zanthGlassPalette(zanth::ZanthProductPalette::deepCyan));
    setAutoFillBackground(true);
    workspace_ = new MainFetchWorkspaceView(viewModel, accent, this);
    workspace_->setMinimumSize(minimumContentSize);
    setCentralWidget(workspace_);
    resize(defaultSize);
    // Back where the user left it, on a screen there is now; the first start opens at the default
    // size in the middle of the primary screen. Either way the whole window, frame included, is
    // inside the screen's free area.
    std::vector<QRect> screens;
    if (QScreen* primary = QGuiApplication::primaryScreen()) screens.push_back(usableArea(*primary));
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen()) screens.push_back(usableArea(*screen));
    }
    const auto remembered = readRememberedWindowFrame(zanth::ZanthDefaults::standard());
    if (remembered) {
        placeFrame(remembered->rect, screens, remembered->decorations);
        if (remembered->maximized) setWindowState(windowState() | Qt::WindowMaximized);
    } else if (!screens.empty()) {
        // The frame is not known before the window shows: placed again once it is.
        placeFrame(firstWindowFrame(defaultSize, screens.front(), leastSize()), screens, QSize(0, 0));
    }
    frameWrite_ = new QTimer(this);
    frameWrite_->setSingleShot(true);
    frameWrite_->setInterval(400);
    connect(frameWrite_, &QTimer::timeout, this, &FetchwellMainWindow::rememberFrame);
}

QSize FetchwellMainWindow::leastSize() const {
    // The menu bar and whatever else stands around the content.
    const QSize chrome = (minimumSizeHint() - workspace_->minimumSize()).expandedTo(QSize(0, 0));
    return minimumContentSize + chrome;
}

void FetchwellMainWindow::placeFrame(const QRect& wanted, const std::vector<QRect>& screens, QSize decorations) {
    const QSize chrome = leastSize() - minimumContentSize;
    const QRect placed = placedWindowFrame(wanted, screens, leastSize(), decorations);
    // A screen too small for the least size with the frame: the least size gives way, so the
    // whole window, its title bar and its bottom edge, stays where it can be reached.
    workspace_->setMinimumSize(minimumContentSize.boundedTo((placed.size() - chrome).expandedTo(QSize(1, 1))));
    if (layout() != nullptr) layout()->activate();
    placedDecorations_ = decorations;
    if (isVisible()) {
        // The frame is there: the content goes where the frame's corner leaves it (a move of a
        // shown window would count its frame twice on X11).
        setGeometry(QRect(placed.topLeft() + (geometry().topLeft() - frameGeometry().topLeft()), placed.size()));
        return;
    }
    // The place is the frame's: its title bar stays on the screen, where it can be taken.
    resize(placed.size());
    move(placed.topLeft());
}

void FetchwellMainWindow::fitFrameToScreen() {
    if (!isVisible() || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))) return;
    // The window manager's frame differs from the one the window was placed with (unknown before
    // the first show): placed again where the window with that frame leaves the screen.
    const QSize decorations = (frameGeometry().size() - geometry().size()).expandedTo(QSize(0, 0));
    if (decorations == placedDecorations_) return;
    placedDecorations_ = decorations;
    QScreen* on = screen();
    if (on == nullptr || usableArea(*on).contains(frameGeometry())) return;
    placeFrame(QRect(frameGeometry().topLeft(), size()), {usableArea(*on)}, decorations);
}

void FetchwellMainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    fitFrameToScreen();
}

void FetchwellMainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    fitFrameToScreen();
    frameChanged();
}

void FetchwellMainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    fitFrameToScreen();
    frameChanged();
}

void FetchwellMainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) frameChanged();
}

void FetchwellMainWindow::frameChanged() {
    // Only a frame the user sees and set: not the one built before the window first shows.
    if (frameWrite_ != nullptr && isVisible()) frameWrite_->start();
}

void FetchwellMainWindow::rememberFrame() {
    // A minimised window keeps the frame it had before.
    if (!isVisible() || isMinimized()) return;
    RememberedWindowFrame frame;
    frame.rect = normalGeometry().isValid() ? normalGeometry() : geometry();
    // Where the frame's corner stands (the title bar above the content), as a restart places it.
    frame.rect.moveTopLeft(frame.rect.topLeft() - (geometry().topLeft() - frameGeometry().topLeft()));
    frame.decorations = (frameGeometry().size() - geometry().size()).expandedTo(QSize(0, 0));
    frame.maximized = isMaximized();
    try {
        rememberWindowFrame(zanth::ZanthDefaults::standard(), frame);
    } catch (const std::exception&) {
        // An unwritable preferences file costs only the remembered frame.
    }
}

void FetchwellMainWindow::closeEvent(QCloseEvent* event) {
    if (!minimizesOnClose_) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    showMinimized();
}

FetchwellApp::FetchwellApp(FetchwellViewModel& viewModel, FetchwellQuitPath& quitPath, QObject* parent)
    : FetchwellApp(viewModel, quitPath, Options{}, parent) {}

FetchwellApp::FetchwellApp(FetchwellViewModel& viewModel, FetchwellQuitPath& quitPath, Options options, QObject* parent)
    : QObject(parent) {
    // Menus, dialogs and tooltips share the window's dark glass, whatever the desktop's theme.
    QApplication::setPalette(zanth::zanthGlassPalette(zanth::ZanthProductPalette::deepCyan));
    const QIcon icon = applicationIcon();
    QApplication::setWindowIcon(icon);
    // Closing the window never ends the program: the tray icon and the downloads stay.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    // Where the desktop has no previewer, Quick Look shows in our own window.
    QuickLookPreviewController::installWindowFactory([] { return std::make_unique<QuickLookWindowSurface>(); });

    // Before the window: its controls are polished with the guard in place.
    QApplication::instance()->installEventFilter(new WheelGuard(this));

    window_ = std::make_unique<FetchwellMainWindow>(viewModel, accent());
    // Until a tray holds the icon, a closed window would leave the program out of reach.
    window_->setMinimizesOnClose(true);

    zanth::ZanthAppMenuController::Options menuOptions;
    menuOptions.appName = "Fetchwell";
    menuOptions.language = [&viewModel] { return viewModel.language(); };
    menuOptions.fileMenuItems = fetchwellFileMenu(viewModel);
    // Through the view model, so a form that no browser shows is reported like any other link.
    menuOptions.openFeedback = [&viewModel](const std::string& appName, const zanth::ZanthAppVersion& version,
                                            zanth::ZanthLanguage language) {
        if (auto url = zanth::ZanthFeedbackService::webFeedbackURL(appName, version, zanth::ZanthFeedbackKind::feature,
                                                                   language, std::nullopt)) {
            viewModel.openWebLink(*url);
        }
    };
    menus_ = std::make_unique<zanth::ZanthAppMenuController>(std::move(menuOptions));
    // The window takes the menu bar; the controller keeps driving it.
    window_->setMenuBar(menus_->mainMenu());
    // The bar shows its titles before any menu opens: a new language reaches them at once.
    connect(&viewModel, &FetchwellViewModel::languageChanged, menus_.get(), &zanth::ZanthAppMenuController::retitle);
    // One direction for every window, sheets and menus included, so nothing is half mirrored.
    auto followDirection = [&viewModel] {
        QGuiApplication::setLayoutDirection(zanth::zanthInterfaceLayoutDirection(viewModel.language()));
    };
    followDirection();
    connect(&viewModel, &FetchwellViewModel::languageChanged, this, followDirection);
    QCoreApplication::installTranslator(new QtTextTranslator([&viewModel] { return viewModel.language(); }, this));

    delegate_ = std::make_unique<FetchwellAppDelegate>(viewModel, quitPath, *window_);

    // Progress on the window icon, in the tray's tooltip, and on the launcher over the session bus.
    presenter_ = std::make_shared<WindowDockIconPresenter>(
        icon, zanth::ZanthEmblemRenderer::rasterize(zanth::ZanthAppIdentity::fetchwell, dock_badge::imageSize),
        nullptr);
    viewModel_ = &viewModel;
    windowlessDockBadge_ = viewModel.replaceDockBadge(
        std::make_shared<DrawnDockProgressBadgeService>(presenter_, std::make_shared<SessionBusLauncherEntry>()));

    if (options.trayIcon) {
        std::function<bool()> available = options.trayAvailable;
        if (!available) available = [] { return true; };
        trayWatch_ = new TrayAppearanceWatch(std::move(available), options.trayPollInterval, this);
        trayWatch_->whenAvailable([this, &viewModel] { putUpTray(viewModel); });
    }
}

void FetchwellApp::putUpTray(FetchwellViewModel& viewModel) {
    tray_ = std::make_unique<QSystemTrayIcon>(fetchwellTrayIcon());
    tray_->setToolTip(QStringLiteral("Fetchwell"));
    // A click opens the tray panel (a second one closes it); a double click brings the window.
    auto* panel = new zanth::ZanthFloatingPanelController(QSize(kTrayPanelWidth, 1), true, nullptr, this);
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this, panel, &viewModel](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick) {
                    panel->hide();
                    delegate_->applicationShouldHandleReopen();
                    return;
                }
                if (reason != QSystemTrayIcon::Trigger) return;
                if (panel->isVisible()) {
                    panel->hide();
                    return;
                }
                auto* view = new MenuBarFetchView(viewModel, accent(), [this, panel] {
                    panel->hide();
                    delegate_->applicationShouldHandleReopen();
                });
                const QSize size(kTrayPanelWidth, view->height());
                const QPoint pointer = QCursor::pos();
                QScreen* screen = QGuiApplication::screenAt(pointer);
                if (!screen) screen = QGuiApplication::primaryScreen();
                const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
                // X11 trays tell where the icon is; elsewhere the panel opens at the pointer.
                const QRect iconFrame = tray_->geometry();
                const QPoint origin = trayPanelOrigin(
                    iconFrame.isEmpty() ? std::nullopt : std::optional<QRect>(iconFrame), pointer, size, available);
                // The controller puts the panel's bottom-left corner at the anchor's; its own
                // height is 1 until the content's size is set.
                panel->show(false, QRect(origin.x(), origin.y(), 0, 1), [view] { return view; });
                panel->panel()->setFixedSize(size);
            });
    tray_->show();
    presenter_->setTray(tray_.get());
    window_->setMinimizesOnClose(false);
}

FetchwellApp::~FetchwellApp() {
    QuickLookPreviewController::installWindowFactory({});
    // The plain icon is back before the tray and the window go.
    if (viewModel_) viewModel_->replaceDockBadge(std::move(windowlessDockBadge_));
    // The delegate watches the window; it goes first.
    delegate_.reset();
    tray_.reset();
    // The window owns the menu bar; the controller must not outlive the menus it binds.
    window_.reset();
    menus_.reset();
}

QColor FetchwellApp::accent() { return zanth::accentColor(zanth::ZanthProductPalette::deepCyan); }

}  // namespace fetchwell
