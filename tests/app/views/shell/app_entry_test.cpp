// The windowed application's entry: its menus, the space bar, the quit path and opened links.
#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QTreeView>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/views/sheets/BulkImportSheetView.h"
#include "app/views/shell/FetchwellApp.h"
#include "app/views/shell/FetchwellAppDelegate.h"
#include "app/views/shell/FetchwellQuitPath.h"
#include "app/views/downloads/DownloadRowCard.h"
#include "app/views/downloads/DownloadTaskListModel.h"
#include "app/views/downloads/DownloadTaskListView.h"
#include "app/views/workspace/CentreColumnView.h"
#include "app/views/workspace/MainFetchWorkspaceView.h"
#include "app/views/workspace/QuickCaptureBarView.h"
#include "app/views/workspace/SidebarView.h"
#include "app/views/workspace/TelemetryBarView.h"
#include "app/views/workspace/TopToolbarView.h"
#include "kit-ui/design/ZanthToastBanner.h"
#include "kit-ui/feedback/ZanthFeedbackButton.h"
#include "app/views/shell/SpaceBarGate.h"
#include "app/views/shell/WindowFrameMemory.h"
#include "app/views/shell/WindowedDesktopServices.h"
#include "tests/app/desktop/RecordingPreviewWindow.h"
#include "tests/app/views/ViewsTestSupport.h"
#include "tests/support/InstalledLanguagePack.h"
#include "kit/platform/ZanthDefaults.h"

namespace fetchwell::test {
namespace {

namespace fs = std::filesystem;
using Kind = FetchSidebarFilter::Kind;

// Runs the windowed application inside the test program. A typical test builds a view-model
// harness, a quit path whose hooks record instead of acting, and a FetchwellApp on both, then
// sends keys, menu triggers or opened links and waits with pumpUntil for the result to come
// through the event loop. The three are declared in that order because the later ones are built
// from the earlier ones and must be destroyed first. The current language and the defaults store
// are shared by the whole process, so the fixture resets them around the tests.
class AppEntryTest : public ViewsTest {
protected:
    void SetUp() override {
        // The current language is static and outlives a test, and several tests here switch to
        // Turkish or Arabic. One that stopped at a failed ASSERT would leave its language behind,
        // and the English titles compared below would no longer match.
        zanth::ZanthLanguage::setCurrent(zanth::ZanthLanguage::en);
        // Each test's window starts as on a first start, whatever an earlier one left.
        zanth::ZanthDefaults::standard().remove(kWindowFrameDefaultsKey);
    }
    // The test framework runs this after a failed ASSERT too, so a frame written by a window of
    // this test cannot set the size of a window that a later suite opens.
    void TearDown() override { zanth::ZanthDefaults::standard().remove(kWindowFrameDefaultsKey); }

    // Both arguments are taken by value and moved into the harness configuration. With the
    // default, customize stays an empty function and the view model's options are left as the
    // harness sets them.
    static std::unique_ptr<ViewModelHarness> make(std::vector<DownloadTaskRecord> tasks,
                                                  std::function<void(FetchwellViewModel::Options&)> customize = {}) {
        ViewModelHarness::Config config;
        config.settings = idleSettings();
        config.tasks = std::move(tasks);
        config.customize = std::move(customize);
        auto h = std::make_unique<ViewModelHarness>(std::move(config));
        // The quit question takes its language from the view model and not from the static current
        // language, so English is set here as well as in SetUp.
        h->vm->setLanguage(zanth::ZanthLanguage::en);
        return h;
    }

    // A quit path that records instead of ending the test program.
    struct RecordedQuit {
        // A counter and not a flag, so that a test can tell an exit that happened once from one
        // that happened twice.
        int exits = 0;
        // Filled by a confirm hook that a test adds itself, with the number of active downloads in
        // the question. Empty then means that no question was put.
        std::vector<int> asked;
        std::vector<std::string> logs;
    };
    // The hooks keep a reference to the record, so the record has to outlive the quit path; the
    // tests declare it first for that reason. Confirm, prepare and the patience times keep their
    // defaults until a test sets them.
    static FetchwellQuitPath::Hooks recordingHooks(RecordedQuit& record) {
        FetchwellQuitPath::Hooks hooks;
        hooks.exit = [&record] { ++record.exits; };
        hooks.log = [&record](const std::string& line) { record.logs.push_back(line); };
        return hooks;
    }
    // As recordingHooks, and the user's quit asks the window's question.
    static FetchwellQuitPath::Hooks askingHooks(RecordedQuit& record, const ViewModelHarness& h) {
        FetchwellQuitPath::Hooks hooks = recordingHooks(record);
        // The harness is captured by reference and its language is read when the question is put,
        // so a setLanguage made after the hooks were built still counts. The null parent means
        // that the question is asked without an owner window.
        hooks.confirm = [&h](const QuitQuestion& question) {
            return askToQuitWhileDownloading(question, h.vm->language(), nullptr);
        };
        return hooks;
    }
};

// Compares the title as the user reads it, through shownTitle, because the raw action text may
// carry marks for the menu. The first match wins, submenus are not searched, and null means no
// such entry, so callers assert on it before use.
QAction* findAction(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (shownTitle(action->text()) == text) return action;
    }
    return nullptr;
}

QMenu* topMenu(QMenuBar* bar, const QString& title) {
    for (QAction* action : bar->actions()) {
        // An action on the bar without a menu is passed over, since it has no title to compare.
        // The title is taken from the menu itself and not from the action.
        if (action->menu() && shownTitle(action->menu()->title()) == title) return action->menu();
    }
    return nullptr;
}

// --- Decisions -------------------------------------------------------------------------------

TEST(SpaceBarGate, OnlyAPlainSpaceOnAFinishedSelectedFileOutsideTextAndSheets) {
    // The starting point is a context in which every condition holds. Each closed case below
    // copies it and changes one thing, so a failure points at the one condition that was not
    // respected.
    SpaceBarContext open;
    open.selectedStatus = DownloadStatus::completed;
    open.selectedFileExists = true;
    // Fatal on purpose: if the open context were refused already, the closed cases below would
    // pass without proving anything.
    ASSERT_TRUE(spaceBarTogglesPreview(open));

    struct Case {
        const char* what;
        std::function<void(SpaceBarContext&)> change;
    };
    const Case closed[] = {
        {"typing in a text field", [](SpaceBarContext& c) { c.focusTakesText = true; }},
        {"a modal dialog", [](SpaceBarContext& c) { c.modalDialogOpen = true; }},
        {"settings", [](SpaceBarContext& c) { c.filter = FetchSidebarFilter::of(Kind::settings); }},
        {"smart rules", [](SpaceBarContext& c) { c.filter = FetchSidebarFilter::of(Kind::smartRules); }},
        {"subscriptions", [](SpaceBarContext& c) { c.filter = FetchSidebarFilter::of(Kind::subscriptions); }},
        {"a sheet", [](SpaceBarContext& c) { c.sheetShowing = true; }},
        {"nothing selected", [](SpaceBarContext& c) { c.selectedStatus.reset(); }},
        {"still downloading", [](SpaceBarContext& c) { c.selectedStatus = DownloadStatus::downloading; }},
        {"failed", [](SpaceBarContext& c) { c.selectedStatus = DownloadStatus::failed; }},
        {"the file is gone", [](SpaceBarContext& c) { c.selectedFileExists = false; }},
    };
    for (const Case& c : closed) {
        // A fresh copy per case keeps one change from leaking into the next, where two broken
        // conditions would hide which of them closed the gate.
        SpaceBarContext context = open;
        c.change(context);
        EXPECT_FALSE(spaceBarTogglesPreview(context)) << c.what;
    }
    // The list filters other than the three sections keep the list and the space bar.
    for (const Kind kind :
         {Kind::all, Kind::active, Kind::completed, Kind::media, Kind::playlists, Kind::pausedOrFailed, Kind::queue}) {
        SpaceBarContext context = open;
        context.filter = FetchSidebarFilter::of(kind);
        EXPECT_TRUE(spaceBarTogglesPreview(context)) << static_cast<int>(kind);
    }

    struct Key {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool plain;
    };
    // The keypad modifier tells only where the key sits on the keyboard, so a space with it still
    // counts as plain. Shift, Control, Alt and Meta each make it another key combination, and
    // Return shows that the key itself is checked as well.
    const Key keys[] = {
        {Qt::Key_Space, Qt::NoModifier, true},     {Qt::Key_Space, Qt::KeypadModifier, true},
        {Qt::Key_Space, Qt::ShiftModifier, false}, {Qt::Key_Space, Qt::ControlModifier, false},
        {Qt::Key_Space, Qt::AltModifier, false},   {Qt::Key_Space, Qt::MetaModifier, false},
        {Qt::Key_Return, Qt::NoModifier, false},
    };
    for (const Key& k : keys) {
        EXPECT_EQ(isPlainSpaceBar(k.key, k.modifiers), k.plain) << k.key << " " << k.modifiers.toInt();
    }
}

TEST_F(AppEntryTest, TextTakingWidgetsAreRecognisedWithTheirInsides) {
    QWidget root;
    auto* line = new QLineEdit(&root);
    auto* plain = new QPlainTextEdit(&root);
    auto* spin = new QSpinBox(&root);
    auto* editable = new QComboBox(&root);
    // A combo box takes text only while it is editable. The fixed one below has the same class, so
    // a check on the class alone would wrongly keep the space bar from the preview there.
    editable->setEditable(true);
    auto* fixed = new QComboBox(&root);
    auto* button = new QPushButton(&root);
    EXPECT_TRUE(widgetTakesText(line));
    // The viewport is a child of the editor and no text class itself, so the answer has to come
    // from looking at the widgets around it and not just at the one that is passed in.
    EXPECT_TRUE(widgetTakesText(plain->viewport())) << "the focus sits in the editor's viewport";
    EXPECT_TRUE(widgetTakesText(spin));
    EXPECT_TRUE(widgetTakesText(editable));
    EXPECT_FALSE(widgetTakesText(fixed));
    EXPECT_FALSE(widgetTakesText(button));
    // Null is what Qt reports when no widget has the focus, and it has to count as not typing.
    EXPECT_FALSE(widgetTakesText(nullptr));
}

// --- The window and its menus ----------------------------------------------------------------

// A remembered frame comes back on a screen there is now: kept where it fits, moved onto the screen
// it overlaps most, centred on the primary one when it overlaps none, never larger than its screen
// (with the frame the window manager puts around it) nor smaller than the window's least size.
TEST(WindowFramePlacement, TheRememberedFrameLandsOnAScreen) {
    // The two screens touch: the primary one covers x from 0 to 1919 and the right one starts at
    // 1920. A frame across that line overlaps both, and the placement has to choose.
    const QRect primary(0, 0, 1920, 1050);
    const QRect right(1920, 0, 1280, 1000);
    const QSize least(1020, 650);
    struct Case {
        const char* name;
        // The corner is that of the outer frame while the size is that of the content, which is
        // also how the restart test further down builds it.
        QRect remembered;
        std::vector<QRect> screens;
        QRect placed;
        // The sum of both sides, not the thickness of one: {2, 25} takes 2 from the width and 25
        // from the height. The first eight cases leave it at zero and so test the placing alone.
        QSize decorations = QSize(0, 0);  // borders and title bar
    };
    // A frame whose screen is gone is centred: (1920 - 1100) / 2 = 410 and (1050 - 700) / 2 = 175.
    // One that hangs over the right edge moves left to 1920 - 1200 = 720. The one at x 1800 has
    // 120 of its width on the primary screen and 1080 on the right one, so it goes to 1920. With
    // decorations {2, 25} the largest content is 1918 x 1025, and a height of 760 can start no
    // lower than 1050 - 760 - 25 = 265.
    const std::vector<Case> cases{
        {"fits where it was", {100, 80, 1300, 800}, {primary}, {100, 80, 1300, 800}},
        {"on the second screen", {2000, 50, 1100, 700}, {primary, right}, {2000, 50, 1100, 700}},
        {"its screen is gone", {2000, 50, 1100, 700}, {primary}, {410, 175, 1100, 700}},
        {"hangs off the right edge", {1500, 100, 1200, 760}, {primary}, {720, 100, 1200, 760}},
        {"above the top", {100, -400, 1200, 760}, {primary}, {100, 0, 1200, 760}},
        {"larger than the screen", {0, 0, 3000, 2000}, {primary}, {0, 0, 1920, 1050}},
        {"smaller than the least size", {10, 10, 300, 200}, {primary}, {10, 10, 1020, 650}},
        {"mostly on the second screen", {1800, 100, 1200, 760}, {primary, right}, {1920, 100, 1200, 760}},
        {"larger than the screen, with its frame", {0, 0, 3000, 2000}, {primary}, {0, 0, 1918, 1025}, {2, 25}},
        {"as large as a small screen, with its frame",
         {0, 0, 1024, 700},
         {{0, 0, 1024, 700}},
         {0, 0, 1022, 675},
         {2, 25}},
        {"its frame below the bottom", {100, 400, 1200, 760}, {primary}, {100, 265, 1200, 760}, {2, 25}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(placedWindowFrame(c.remembered, c.screens, least, c.decorations), c.placed) << c.name;
    }
}

// A first window opens at 1200 x 760 in the middle of the screen's free area, smaller where that
// area with the window's frame has less room, even below the least size: all of it stays on the
// screen. Screens as Qt sees them: 1600 x 1000 at scale 1.5 is 1067 x 667.
TEST(WindowFramePlacement, AFirstWindowFitsTheScreenWithItsFrame) {
    const QSize least(1020, 675);  // the least content with the menu bar
    const QSize frame(2, 25);
    struct Case {
        const char* name;
        QRect screen;
        QSize decorations;
        QRect placed;
    };
    // With room to spare the content and its frame take 1202 x 785, which centres at (1920 - 1202)
    // / 2 = 359 and, halved down from 132.5, at 132. The panel case centres in the free area and
    // not on the whole screen: 64 + (1856 - 1200) / 2 = 392. At 768 high, 768 - 25 leaves 743 for
    // the content. A free area with a negative left edge keeps that edge, as the last case shows.
    const Case cases[] = {
        {"room to spare", {0, 0, 1920, 1050}, frame, {359, 132, 1200, 760}},
        {"a panel at the left and top", {64, 27, 1856, 1053}, {0, 0}, {392, 174, 1200, 760}},
        {"1366 x 768: as tall as the screen with its frame", {0, 0, 1366, 768}, frame, {82, 0, 1200, 743}},
        {"1600 x 1000 at 1.5: the least size gives way", {0, 0, 1067, 667}, frame, {0, 0, 1065, 642}},
        {"1024 x 600 without a frame", {0, 0, 1024, 600}, {0, 0}, {0, 0, 1024, 600}},
        {"1280 x 720 at 2, beside a screen at the left", {-640, 0, 640, 360}, frame, {-640, 0, 638, 335}},
    };
    for (const Case& c : cases) {
        const QRect placed = firstWindowFrame(FetchwellMainWindow::defaultSize, c.screen, least, c.decorations);
        EXPECT_EQ(placed, c.placed) << c.name;
        // The placed size leaves the decorations out, so they are added back before asking whether
        // the window lies on the screen. Without them a title bar pushing the content past the
        // bottom would go unnoticed.
        EXPECT_TRUE(c.screen.contains(QRect(placed.topLeft(), placed.size() + c.decorations))) << c.name;
    }
}

// The first start opens at 1200 x 760; the frame the user leaves is written down, and the next
// window opens there. A damaged entry counts as none.
TEST_F(AppEntryTest, TheWindowComesBackWhereTheUserLeftIt) {
    // One view model serves the three windows in turn. What passes from one window to the next is
    // the entry in the defaults store, as it would between two runs of the program.
    auto h = make({});
    RecordedQuit record;
    FetchwellQuitPath quit(*h->vm, recordingHooks(record));
    // Left with its content at the screen's top edge, as a window larger than the screen is.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect left(screen.left() + 60, screen.top(), 1100, 700);
    // Declared outside the block because the first window is destroyed at its end, and the second
    // one is compared with where the first one stood.
    QPoint leftCorner;
    {
        FetchwellApp app(*h->vm, quit, FetchwellApp::Options{false});
        FetchwellMainWindow& window = app.mainWindow();
        EXPECT_EQ(window.size(), FetchwellMainWindow::defaultSize);
        window.show();
        window.setGeometry(left);
        // Waits for the stored size and not merely for an entry, since an entry still holding the
        // default size would end the wait too early and the second window would then open at the
        // wrong size.
        ASSERT_TRUE(pumpUntil([&] {
            const auto stored = readRememberedWindowFrame(zanth::ZanthDefaults::standard());
            return stored && stored->rect.size() == left.size();
        }));
        // Taken from frameGeometry, which includes the borders the window manager adds, because
        // the placement works with the corner of the outer frame.
        leftCorner = window.frameGeometry().topLeft();
    }
    {
        FetchwellApp app(*h->vm, quit, FetchwellApp::Options{false});
        FetchwellMainWindow& window = app.mainWindow();
        // The test's screen may be smaller than the window: the frame as placed on it, its title
        // bar on the screen.
        const QSize least = window.minimumSizeHint().expandedTo(FetchwellMainWindow::minimumContentSize);
        // The expected place comes from the same function the placement tests check with fixed
        // numbers. This test therefore covers the writing, reading and applying of the frame, on
        // whatever screen the test machine has.
        const QRect placed = placedWindowFrame(QRect(leftCorner, left.size()), {screen}, least);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(window.frameGeometry().topLeft(), placed.topLeft());
        EXPECT_EQ(window.size(), placed.size());
        EXPECT_GE(window.frameGeometry().top(), screen.top());
        // Guards the test itself: if the placed size happened to be the default one, a window that
        // forgot everything would pass the two comparisons above.
        EXPECT_NE(window.size(), FetchwellMainWindow::defaultSize);
    }
    // The entry is wrong in several ways at once: x is text, the width is negative, and y and
    // height are absent. Reading it must neither throw nor give a partly filled frame.
    zanth::ZanthDefaults::standard().set(kWindowFrameDefaultsKey, nlohmann::json{{"x", "far"}, {"width", -5}});
    FetchwellApp app(*h->vm, quit, FetchwellApp::Options{false});
    EXPECT_EQ(app.mainWindow().size(), FetchwellMainWindow::defaultSize);
}

TEST_F(AppEntryTest, TheWindowIsNamedDarkAndSizedAndTheFileMenuFollowsTheLanguage) {
    auto h = make({});
    RecordedQuit record;
    FetchwellQuitPath quit(*h->vm, recordingHooks(record));
    FetchwellApp app(*h->vm, quit, FetchwellApp::Options{false});
    FetchwellMainWindow& window = app.mainWindow();
    EXPECT_EQ(window.objectName(), QStringLiteral("main"));
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Fetchwell — by Morrowvane"));
    EXPECT_EQ(window.size(), QSize(1200, 760));
    window.show();
    // Asks for less than the window may have. The checks are on the workspace and not on the
    // window, because the menu bar takes height of its own and the least size is promised to the
    // content.
    window.resize(400, 300);
    EXPECT_GE(window.workspace().width(), 1020);
    EXPECT_GE(window.workspace().height(), 650);
    // QColor's lightness runs from 0 to 255, so a value under 80 is clearly dark without tying the
    // test to one exact colour.
    EXPECT_LT(window.palette().color(QPalette::Window).lightness(), 80) << "dark whatever the desktop";
    // Qt would otherwise end the event loop when the last window closes, past the quit path and
    // its pausing of downloads.
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    EXPECT_EQ(app.trayIcon(), nullptr);

    QMenu* file = topMenu(app.menus().mainMenu(), QStringLiteral("File"));
    ASSERT_NE(file, nullptr);
    // Stands in for the user opening the menu, which is when its entries are brought up to date.
    // Triggering an action does not open a menu, so the tests here call it themselves.
    app.menus().menuNeedsUpdate(file);
    QStringList titles;
    for (QAction* action : file->actions()) {
        titles << (action->isSeparator() ? QStringLiteral("-") : shownTitle(action->text()));
        // Qt turns a single ampersand before a letter into an Alt shortcut and hides it. A title
        // such as "yt-dlp & ffmpeg" has to show its ampersand as text, and no entry may gain a
        // shortcut by accident.
        EXPECT_TRUE(QKeySequence::mnemonic(action->text()).isEmpty()) << action->text().toStdString();
    }
    EXPECT_EQ(titles, (QStringList{QString::fromUtf8("New Download…"), QString::fromUtf8("Bulk URL Import…"),
                                   QString::fromUtf8("Download YouTube Playlist…"),
                                   QString::fromUtf8("Install Media Dependencies (yt-dlp & ffmpeg)…"), "-", "Pause All",
                                   "Resume All", "-", "Clear Completed", "Language"}));
    EXPECT_EQ(findAction(file, QStringLiteral("Clear Completed"))->shortcut(),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    EXPECT_EQ(findAction(file, QStringLiteral("Pause All"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Period));

    // Bulk import always starts empty, whatever a drop left.
    h->vm->setBulkImportInitialText("https://left.over/x");
    findAction(file, QString::fromUtf8("Bulk URL Import…"))->trigger();
    EXPECT_TRUE(h->vm->showingBulkImportSheet());
    EXPECT_EQ(h->vm->bulkImportInitialText(), "");
    findAction(file, QString::fromUtf8("Install Media Dependencies (yt-dlp & ffmpeg)…"))->trigger();
    EXPECT_TRUE(h->vm->showingDependencySetupSheet());
    EXPECT_FALSE(h->vm->isInstallingMediaEngine()) << "the menu opens the setup; only its button installs";

    // Choosing Turkish in the submenu retitles the menus.
    QMenu* language = findAction(file, QStringLiteral("Language"))->menu();
    // The submenu hangs on an entry of the File menu and is brought up to date on its own;
    // refreshing the File menu above is not relied on for its entries.
    ASSERT_NE(language, nullptr);
    app.menus().menuNeedsUpdate(language);
    EXPECT_TRUE(language->actions().front()->text().startsWith(QStringLiteral("System Language (")));
    // No title starts with a check mark. The language names can then be looked up as they are,
    // whichever language is chosen at the moment.
    for (QAction* action : language->actions()) EXPECT_FALSE(action->text().startsWith(QString::fromUtf8("✓")));
    const QString turkish = QString::fromStdString(zanth::ZanthLanguage(zanth::ZanthLanguage::tr).displayName());
    QAction* pick = findAction(language, turkish);
    ASSERT_NE(pick, nullptr);
    pick->trigger();
    EXPECT_EQ(h->vm->language(), zanth::ZanthLanguage::tr);
    // The bar reads Turkish before any menu opens again.
    QStringList bar;
    for (QAction* top : app.menus().mainMenu()->actions()) bar << shownTitle(top->menu()->title());
    EXPECT_EQ(bar, (QStringList{"Fetchwell", "Dosya", QString::fromUtf8("Düzen"), "Pencere"}));
    // Looked up once before the menu is updated and once after. The first shows that the language
    // change itself retitles the entries, the second that the update on opening does not bring
    // back the old titles.
    EXPECT_NE(findAction(file, QString::fromUtf8("Tamamlananları Temizle")), nullptr);
    app.menus().menuNeedsUpdate(file);
    EXPECT_NE(findAction(file, QString::fromUtf8("Tamamlananları Temizle")), nullptr);
    EXPECT_EQ(file->title(), QStringLiteral("Dosya"));
    // Qt's own right-click menu of the search field reads Turkish too.
    auto* centre = window.findChild<CentreColumnView*>();
    ASSERT_NE(centre, nullptr);
    // The caller owns the menu that createStandardContextMenu returns, hence the unique_ptr. Qt
    // puts the shortcut after a tab in the same text, so the text is cut there and the comparison
    // does not depend on the platform's keys.
    const auto editMenu = [centre] {
        std::unique_ptr<QMenu> menu(centre->searchField()->createStandardContextMenu());
        QStringList entries;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) entries << action->text().section(QLatin1Char('\t'), 0, 0);
        }
        return entries;
    };
    // So does Qt's own file dialog that picks a folder: its labels, buttons and column headings.
    const auto folderDialog = [] {
        QFileDialog dialog;
        // A native dialog would be drawn by the desktop and have none of the child widgets
        // searched for below. The dialog is also built anew on each call, so its texts are those
        // of the language in force at that moment.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::Directory);
        QStringList texts;
        // These are the object names Qt gives the labels in its own dialog. A label that is not
        // found adds an empty string and keeps the others in their places, so the failed
        // comparison shows which one is absent.
        for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
            const auto* label = dialog.findChild<QLabel*>(name);
            texts << (label ? label->text() : QString());
        }
        if (const auto* box = dialog.findChild<QDialogButtonBox*>()) {
            for (const QAbstractButton* button : box->buttons()) texts << button->text();
        }
        if (const auto* tree = dialog.findChild<QTreeView*>()) {
            for (int column = 0; column < tree->model()->columnCount(); ++column)
                texts << tree->model()->headerData(column, Qt::Horizontal).toString();
        }
        return texts;
    };
    // The ampersands stay in these expected texts because they are compared as Qt holds them,
    // without shownTitle. The entries that Qt gives no mnemonic, Sil and Tümünü Seç, have none
    // here either.
    EXPECT_EQ(editMenu(), (QStringList{"&Geri Al", "&Yinele", "&Kes", "&Kopyala", QString::fromUtf8("&Yapıştır"), "Sil",
                                       QString::fromUtf8("Tümünü Seç")}));
    EXPECT_EQ(folderDialog(), (QStringList{"Konum:", QString::fromUtf8("Klasör:"), QString::fromUtf8("Dosya türü:"),
                                           "&Seç", QString::fromUtf8("İptal"), "Ad", "Boyut", QString::fromUtf8("Tür"),
                                           QString::fromUtf8("Değiştirilme Tarihi")}));
    // Going back matters as much as going there: Qt's own texts must return to English and not
    // stay with the Turkish ones that were loaded for them.
    h->vm->setLanguage(zanth::ZanthLanguage::en);
    EXPECT_EQ(editMenu(), (QStringList{"&Undo", "&Redo", "Cu&t", "&Copy", "&Paste", "Delete", "Select All"}));
    EXPECT_EQ(folderDialog(), (QStringList{"Look in:", "Directory:", "Files of type:", "&Choose", "Cancel", "Name",
                                           "Size", "Type", "Date Modified"}));
    zanth::ZanthLanguage::setCurrent(zanth::ZanthLanguage::en);
}

// A file kept under the skip policy, selected, in the window at its least size: card and
// inspector in both languages.
TEST_F(AppEntryTest, GalleryOfAKeptExistingFileAtTheLeastSize) {
    const auto folder = makeTempDir("dl");
    auto kept = ViewModelHarness::task(DownloadStatus::completed, "pic.png", folder);
    kept.totalBytes = kept.downloadedBytes = 851'100'000;
    // With 851,100,000 bytes in a hundredth of a second, a speed worked out from these two numbers
    // would be about 85 GB/s. The picture shows what the card and the inspector say about a file
    // that was kept and not fetched.
    kept.elapsedDurationSeconds = 0.01;
    kept.keptExistingFile = true;
    // Failed on its folder, the part of its kept bytes gone with that folder: two lines and a button.
    auto lost = ViewModelHarness::task(DownloadStatus::failed, "conference-talks.zip", folder);
    lost.totalBytes = 200'000'000;
    lost.lostPartPath = (folder / "Conference Recordings 2026" / ".A.fetchwell.part").string();
    lost.errorMessage = "Cannot save into the folder " + (folder / "Conference Recordings 2026").string() +
                        " (a file has taken its name).";
    // The English message lies in errorMessage and the Turkish one under its language code, so the
    // two pictures show error lines of different length in the same narrow space.
    lost.localizedErrorMessages["tr"] =
        (folder / "Conference Recordings 2026").string() + " klasörüne kaydedilemiyor (adında bir dosya var).";
    auto h = make({kept, ViewModelHarness::task(DownloadStatus::completed, "holiday-video.mp4", folder), lost});
    h->vm->setSelectedTaskID(kept.id);
    RecordedQuit record;
    FetchwellQuitPath quit(*h->vm, recordingHooks(record));
    FetchwellApp app(*h->vm, quit, FetchwellApp::Options{false});
    FetchwellMainWindow& window = app.mainWindow();
    window.show();
    // Qt does not shrink a window below its minimum, so asking for 1 x 1 gives the least size
    // without repeating its numbers here.
    window.resize(1, 1);
    for (auto language : {zanth::ZanthLanguage::en, zanth::ZanthLanguage::tr}) {
        h->vm->setLanguage(language);
        // Lets the retitled widgets lay themselves out and repaint before the picture is taken;
        // straight after setLanguage it could still show the previous language.
        pumpFor(50ms);
        saveViewPNG(window, language == zanth::ZanthLanguage::en ? "window-kept-file-minimum-en"
                                                                 : "window-kept-file-minimum-tr");
    }
}

// A toast rests inside the window, 54 above its content's foot and centred, at every size from the
// least to maximised: raised on a shown window, raised while the window was hidden and it came
// back at another size, and changed in place to a longer message while it slides in.
TEST_F(AppEntryTest, AToastRestsInsideTheWindowAtEverySize) {
    enum class Way { shown, whileHidden, longerWhileSliding };
    struct Case {
        const char* name;
        QSize size;  // empty: maximised
        Way way;
    };
    // Also serves as a marker: the cases are compared with it below to choose which pictures are
    // saved, and 1 x 1 is not an empty size, so sizeAs does not take it for maximised.
    const QSize least(1, 1);  // the window takes its least size
    const std::vector<Case> cases{
        {"least", least, Way::shown},
        {"1020x700", {1020, 700}, Way::shown},
        {"1200x760", {1200, 760}, Way::shown},
        {"1600x1000", {1600, 1000}, Way::shown},
        {"maximised", {}, Way::shown},
        {"1200x760, raised while hidden at 1600x1000", {1200, 760}, Way::whileHidden},
        {"least, raised while hidden at 1600x1000", least, Way::whileHidden},
        {"1200x760, a longer message while sliding", {1200, 760}, Way::longerWhileSliding},
        {"least, a longer message while sliding", least, Way::longerWhileSliding},
    };
    // The runs of 40, 60 and 50 letters have no place to break inside them, so the message must
    // wrap between the runs and needs several lines. A banner that kept the height of the short
    // message would cut it off.
    const std::string longer = "Completed: " + std::string(40, 'x') + " " + std::string(60, 'y') + " " +
                               std::string(50, 'z') + " big60-final-release-candidate-build.bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = make({}, [](FetchwellViewModel::Options& options) {
            // Far longer than the waits below, so the toast cannot go away while its place is
            // being measured.
            options.toastDuration = 60s;
            options.firstLaunchDelay = 24h;  // no media-tool offer over the window
        });
        RecordedQuit record;
        FetchwellQuitPath quit(*h->vm, recordingHooks(record));
        FetchwellApp app(*h->vm, quit, FetchwellApp::Options{false});
        FetchwellMainWindow& window = app.mainWindow();
        // A QSize left as {} is invalid and isEmpty reports it as empty, which is how the
        // maximised case is told from the others. For the rest, showNormal comes first so that the
        // size applies to an ordinary window.
        const auto sizeAs = [&window](QSize size) {
            if (size.isEmpty()) {
                window.showMaximized();
            } else {
                window.showNormal();
                window.resize(size);
            }
        };
        // The window is first really shown at 1600 x 1000 so that a layout for that size exists.
        // The toast is raised after hide(), and the smaller size follows, so a place worked out
        // for the old size would put the toast outside the new window.
        if (c.way == Way::whileHidden) {
            sizeAs({1600, 1000});
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            window.hide();
            h->vm->showToast("Completed: big60.bin", false);
            // Its new size comes while it is hidden, and shows with it.
            window.resize(c.size);
            window.show();
        } else {
            sizeAs(c.size);
        }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        if (c.way == Way::shown) h->vm->showToast("Completed: big60.bin", false);
        if (c.way == Way::longerWhileSliding) {
            // The two calls follow each other with no event handled in between, so the second
            // message reaches a banner whose slide has barely begun. Its end point has to be
            // worked out again for the taller banner.
            h->vm->showToast("Completed: big60.bin", false);
            h->vm->showToast(longer, false);
        }
        zanth::ZanthToastBanner* toast = window.workspace().shownToast();
        ASSERT_NE(toast, nullptr);
        MainFetchWorkspaceView& content = window.workspace();
        // QRect's bottom() is the last row inside the rectangle, hence the further 1 taken off in
        // the check below. With a content 700 high and a last row of 645, 700 - 645 - 1 gives the
        // 54 free rows.
        const auto onContent = [&] { return QRect(toast->mapTo(&content, QPoint(0, 0)), toast->size()); };
        // At rest: the slide has ended where the toast belongs.
        EXPECT_TRUE(pumpUntil([&] { return content.height() - onContent().bottom() - 1 == 54; }))
            << "rests at " << onContent().y() << " of " << content.height();
        const QRect onWindow(toast->mapTo(&window, QPoint(0, 0)), toast->size());
        EXPECT_TRUE(window.rect().contains(onWindow))
            << onWindow.x() << "," << onWindow.y() << " " << onWindow.width() << "x" << onWindow.height() << " in "
            << window.width() << "x" << window.height();
        // Both sides are doubled to stay in whole numbers, and 1 is allowed for an odd remainder.
        // A toast 401 wide in a content of 1020 sits at 309: 618 + 401 - 1020 = -1, which still
        // counts as centred.
        EXPECT_LE(std::abs(2 * onContent().x() + onContent().width() - content.width()), 1) << "centred";
        // The whole message shows: the banner is as tall as its lines need at its width.
        EXPECT_GE(toast->height(), toast->heightForWidth(toast->width()));
        if (c.way == Way::shown && (c.size == QSize(1200, 760) || c.size == least)) {
            saveViewPNG(window, c.size == least ? "window-toast-least" : "window-toast-1200x760");
        }
        if (c.way == Way::longerWhileSliding && c.size == least) saveViewPNG(window, "window-toast-longer-least");
    }
}

TEST_F(AppEntryTest, DirectionIsTheLanguagesEverywhereWhenItsTextsAreInstalledAndEnglishElsewhere) {
    const auto folder = makeTempDir("dl");
    auto paused = ViewModelHarness::task(DownloadStatus::paused, "ubuntu-24.04-desktop-amd64.iso", folder);
    paused.totalBytes = 8'000'000;
    paused.segmentCount = 4;
    paused.supportsRangeRequests = true;
    // Four pieces of 2,000,000 bytes with inclusive ends: the last one runs from 6,000,000 to
    // 7,999,999 and so meets the total of 8,000,000. One of them is completed, which gives the
    // picture two kinds of segment.
    for (int i = 0; i < 4; ++i)
        paused.segments.push_back({i, i * 2'000'000, i * 2'000'000 + 1'999'999, (i + 1) * 300'000,
                                   i == 1 ? SegmentStatus::completed : SegmentStatus::paused});
    auto h = make({paused, ViewModelHarness::task(DownloadStatus::completed, "holiday-video.mp4", folder)});
    h->vm->setSelectedTaskID(paused.id);
    RecordedQuit record;
    FetchwellQuitPath quit(*h->vm, recordingHooks(record));
    FetchwellApp app(*h->vm, quit, FetchwellApp::Options{false});
    FetchwellMainWindow& window = app.mainWindow();
    window.show();
    // Every band of the window, and a sheet opened over it.
    const auto directions = [&] {
        // The window comes first, then the four bands, then a fresh dialog, six values in a fixed
        // order. A band that is not found fails its own check and is left out, which makes the
        // list too short to match instead of crashing on a null pointer.
        std::vector<Qt::LayoutDirection> out{window.layoutDirection()};
        for (QWidget* band : std::initializer_list<QWidget*>{
                 window.workspace().findChild<TopToolbarView*>(), window.workspace().findChild<QuickCaptureBarView*>(),
                 window.workspace().findChild<SidebarView*>(), window.workspace().findChild<TelemetryBarView*>()}) {
            EXPECT_NE(band, nullptr);
            if (band) out.push_back(band->layoutDirection());
        }
        // Built at each call, because a sheet opened after the language change must take the new
        // direction too, not just the widgets that were there already.
        QDialog sheet(&window);
        out.push_back(sheet.layoutDirection());
        return out;
    };
    const std::vector<Qt::LayoutDirection> english(5 + 1, Qt::LeftToRight);
    const std::vector<Qt::LayoutDirection> mirrored(5 + 1, Qt::RightToLeft);

    // No Arabic texts: the window shows English and keeps its layout, and the menu said so.
    QMenu* file = topMenu(app.menus().mainMenu(), QStringLiteral("File"));
    ASSERT_NE(file, nullptr);
    app.menus().menuNeedsUpdate(file);
    QMenu* language = findAction(file, QStringLiteral("Language"))->menu();
    app.menus().menuNeedsUpdate(language);
    const QString arabic = QString::fromStdString(zanth::ZanthLanguage(zanth::ZanthLanguage::ar).displayName());
    // While its texts are absent the language carries this suffix in the menu, so looking up the
    // bare name would find nothing at this point.
    QAction* pick = findAction(language, arabic + QStringLiteral(" (English texts)"));
    ASSERT_NE(pick, nullptr);
    pick->trigger();
    EXPECT_EQ(h->vm->language(), zanth::ZanthLanguage::ar);
    EXPECT_EQ(directions(), english);

    {
        // The pack is held for this block, and what needs Arabic texts has to stay inside it.
        InstalledLanguagePack pack(zanth::ZanthLanguage::ar, R"({"All Downloads": "كل التنزيلات", "Active": "نشطة",
                                                              "Completed": "مكتملة", "New Download": "تنزيل جديد"})");
        // The view model is on Arabic already from the first pick. Leaving it for English makes
        // the second pick a real change, which is what brings in the texts installed meanwhile.
        h->vm->setLanguage(zanth::ZanthLanguage::en);
        app.menus().menuNeedsUpdate(language);
        // With the texts installed the suffix is gone, so the bare name has to be found after the
        // update. The assertion also protects the trigger on the next line from a null pointer.
        ASSERT_NE(findAction(language, arabic), nullptr);
        findAction(language, arabic)->trigger();
        EXPECT_EQ(directions(), mirrored);
        QApplication::processEvents();
        saveViewPNG(window, "window-arabic-installed");
        window.resize(1, 1);  // down to its least size
        QApplication::processEvents();
        saveViewPNG(window, "window-arabic-installed-minimum");
        window.resize(1200, 760);
        QApplication::processEvents();
        // The cards are mirrored too, and a click lands on the button drawn under it: Resume
        // of the paused card, which a mirrored card draws at the mirror image of its place.
        auto* list = window.workspace().findChild<DownloadTaskListView*>();
        ASSERT_NE(list, nullptr);
        // The view is not asked to paint, so the test fills in the part of the option that the
        // card needs: the rectangle of the row and the right-to-left direction. A direction left
        // at its default would give the place of the buttons in an unmirrored card.
        QStyleOptionViewItem option;
        option.rect = list->visualRect(list->taskModel().index(0, 0));
        option.direction = Qt::RightToLeft;
        const QRectF area = list->card().actionButtonsRect(option, list->taskModel().index(0, 0));
        // In a mirrored card the buttons lie in the left half. This checks the area before it is
        // used for the click.
        EXPECT_LT(area.center().x(), option.rect.center().x());
        const auto buttons = cardActionButtons(paused, zanth::ZanthLanguage::ar);
        // The click below is aimed at the first button, so its kind is checked first. Should the
        // order of the buttons change, the test stops here and not with a puzzling status later.
        ASSERT_EQ(buttons.front().kind, CardActionKind::resume);
        const QRectF resume = cardActionButtonRects(buttons, area).front();
        // The rectangles are laid out from left to right, and the mirror image of a point is left
        // + right - x. In an area from 10 to 110, a button centred on 95 is drawn around 25.
        const QPointF drawnAt(area.left() + area.right() - resume.center().x(), resume.center().y());
        // An item view receives its mouse events on the viewport, and the rectangles above are in
        // viewport coordinates, so the click goes there and not to the list itself.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, drawnAt.toPoint());
        EXPECT_TRUE(pumpUntil([&] { return h->vm->tasks()[0].status == DownloadStatus::queued; }));
        // The Arabic pack is still installed here. The direction must follow the language in use
        // and not the mere presence of a pack.
        h->vm->setLanguage(zanth::ZanthLanguage::tr);
        EXPECT_EQ(directions(), english);
    }
    zanth::ZanthLanguage::setCurrent(zanth::ZanthLanguage::en);
}

TEST_F(AppEntryTest, ClearCompletedIsOfferedWhileACompletedDownloadIsListed) {
    auto h = make({});
    auto items = fetchwellFileMenu(*h->vm);
    // The entry is looked up once and used for the whole test. It reads the tasks at each call of
    // isEnabled, and the vector is not changed afterwards, so the iterator stays valid.
    const auto clear = std::find_if(items.begin(), items.end(), [](const zanth::ZanthMenuElement& e) {
        return e.kind == zanth::ZanthMenuElement::Kind::item && e.title() == "Clear Completed";
    });
    ASSERT_NE(clear, items.end());
    struct Case {
        std::vector<DownloadStatus> statuses;
        bool enabled;
    };
    // Cancelled downloads alone do not enable the command, although it takes them away along with
    // completed ones. One completed download in the list is enough, whatever stands beside it.
    const Case cases[] = {
        {{}, false},
        {{DownloadStatus::failed, DownloadStatus::paused, DownloadStatus::queued}, false},
        {{DownloadStatus::cancelled}, false},
        {{DownloadStatus::cancelled, DownloadStatus::completed}, true},
        {{DownloadStatus::failed, DownloadStatus::completed}, true},
    };
    for (const Case& c : cases) {
        std::vector<DownloadTaskRecord> tasks;
        for (const DownloadStatus status : c.statuses) tasks.push_back(h->task(status, "t.bin"));
        h->showTasks(tasks);
        EXPECT_EQ(clear->isEnabled(), c.enabled) << c.statuses.size();
    }
    // A finished one listed: the command clears it and the cancelled ones with it.
    h->showTasks({h->task(DownloadStatus::cancelled, "c.bin"), h->task(DownloadStatus::completed, "d.bin")});
    clear->action();
    // The tasks are removed after the action has returned, so the list is awaited and not read at
    // once. Reaching zero shows that the cancelled one went too.
    EXPECT_TRUE(pumpUntil([&] { return h->vm->tasks().size() == 0; }));
}

// --- The space bar ---------------------------------------------------------------------------

TEST_F(AppEntryTest, SpaceTypesInTextFieldsAndElsewhereTogglesThePreviewOfTheFinishedSelection) {
    const fs::path file = makeTempDir("space") / "movie.mp4";
    // The file has to exist on disk, since the gate refuses the preview of a finished download
    // whose file is gone.
    writeFile(file, "data");
    auto done = ViewModelHarness::task(DownloadStatus::completed, "movie.mp4", file.parent_path());
    done.finalFilePath = file.string();
    // Shared with the factory below, which may make more than one preview window. The log keeps
    // their events in one list, even after a window has been destroyed.
    auto log = std::make_shared<RecordingPreviewWindow::Log>();
    auto h = make({done}, [log](FetchwellViewModel::Options& options) {
        options.desktop.quickLook = std::make_shared<QuickLookPreviewController>(
            nullptr, [] { return false; }, [log] { return std::make_unique<RecordingPreviewWindow>(log); });
    });
    h->vm->setSelectedTaskID(done.id);

    RecordedQuit record;
    FetchwellQuitPath quit(*h->vm, recordingHooks(record));
    FetchwellApp app(*h->vm, quit, FetchwellApp::Options{false});
    auto* field = new QLineEdit(&app.mainWindow().workspace());
    auto* button = new QPushButton(QStringLiteral("b"), &app.mainWindow().workspace());
    // A focused push button is clicked by a space that reaches it. The counter therefore tells
    // whether the key was taken for the preview or passed on.
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
    app.delegate().applicationDidFinishLaunching(false);
    ASSERT_TRUE(app.mainWindow().isVisible());
    // Keys are sent to widgets whose focus counts only in an active window, so the test waits for
    // that before it sets the focus. The long limit leaves room for a slow test machine.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app.mainWindow(), 60'000));
    ASSERT_TRUE(app.delegate().isWatchingSpaceBar());

    field->setFocus();
    QTest::keyClick(field, Qt::Key_Space);
    // Both halves matter: the space must arrive in the text, and the preview must not open as
    // well, though a finished download is selected throughout.
    EXPECT_EQ(field->text(), QStringLiteral(" "));
    EXPECT_TRUE(log->events.empty());

    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(log->events, (std::vector<std::string>{"show movie.mp4"}));
    EXPECT_EQ(clicks, 0) << "the press that toggled the preview goes no further";
    QTest::keyClick(button, Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_EQ(log->events.size(), 1u);
    EXPECT_EQ(clicks, 1) << "Shift-Space passes on to the button";
    QTest::keyClick(button, Qt::Key_Space);
    // The same key closes the preview that it opened, so the log holds a show and then a close,
    // with no second show.
    EXPECT_EQ(log->events, (std::vector<std::string>{"show movie.mp4", "close"}));

    // The settings screen has no list: the key passes on (here: it clicks the button).
    h->vm->setSelectedFilter(FetchSidebarFilter::of(Kind::settings));
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(log->events.size(), 2u);
    EXPECT_EQ(clicks, 2);

    // Goes back to a filter that shows the list. Otherwise the settings screen would explain the
    // silence below, and the end of the watching would not be tested.
    h->vm->setSelectedFilter(FetchSidebarFilter::all());
    app.delegate().applicationWillTerminate();
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(log->events.size(), 2u) << "no longer watched once the application ends";
}

// --- Quitting --------------------------------------------------------------------------------

// Answers the quit question with the button titled `answer` once it shows; records its texts and,
// given a file name, saves a picture of it to the gallery.
void answerQuitBox(const QString& answer, QString* shownText, QString* shownInformativeText = nullptr,
                   const std::string& galleryFile = {}) {
    // Has to be called before the quit is requested. The question blocks in an event loop of its
    // own, and this timer fires inside that loop. The strings are written through the pointers at
    // that time, so they must still exist then.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer, shownText, shownInformativeText, galleryFile] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The question may not be up at the first tick, or another modal widget may be in front.
        // Returning leaves the timer running, and it looks again 10 ms later.
        if (!box) return;
        *shownText = box->text();
        if (shownInformativeText) *shownInformativeText = box->informativeText();
        if (!galleryFile.empty()) {
            // The folder is made if it is absent, since saving a picture does not create one. The
            // picture is taken before the button is clicked, while the box is still on screen.
            const std::filesystem::path gallery = std::filesystem::path(FETCHWELL_GALLERY_DIR) / "app-views";
            std::filesystem::create_directories(gallery);
            box->grab().save(QString::fromStdString((gallery / galleryFile).string()), "PNG");
        }
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty()) << button->text().toStdString();
            if (shownTitle(button->text()) == answer) chosen = button;
        }
        if (!chosen) {
            ADD_FAILURE() << "no button reads " << answer.toStdString();
            // Some button is still clicked when none has the wanted title. The test has failed by
            // then, but without a click the question would stay open and hold up the whole
            // program. value(0) gives null for an empty list, which the check below covers.
            chosen = box->buttons().value(0);
        }
        if (chosen) chosen->click();
        // The timer is deleted later because this code runs from its own signal, and deleting it
        // on the spot would pull it away under the call.
        timer->deleteLater();
    });
    timer->start(10);
}

// Asked while a sheet is open, the question stands over the sheet: dismissed, it gives the keys
// back to the sheet, not to the window the sheet blocks.
TEST_F(AppEntryTest, TheQuitQuestionOverAnOpenSheetReturnsToIt) {
    QWidget window;
    window.show();
    QDialog sheet(&window);
    // Window modality blocks the parent window alone, as the sheets of the application do, and it
    // still makes the sheet Qt's active modal widget, which the next check relies on.
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &sheet);
    QWidget* owner = nullptr;
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, &owner] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        // The parent is noted before the click, because the question and its parent link are gone
        // once the call returns.
        owner = box->parentWidget();
        // The escape button is the one that the Esc key stands for, so this dismisses the question
        // without naming a title.
        box->escapeButton()->click();
        timer->deleteLater();
    });
    timer->start(10);
    const auto task = ViewModelHarness::task(DownloadStatus::downloading, "a.bin", makeTempDir("q"));
    // The plain window is passed as the parent, yet the sheet over it has to end up as the owner.
    // The braces give one active download, no save problem and nothing unsaved.
    EXPECT_FALSE(askToQuitWhileDownloading(QuitQuestion{{task}, std::nullopt, {}}, zanth::ZanthLanguage::en, &window));
    EXPECT_EQ(owner, &sheet);
}

TEST_F(AppEntryTest, AUserQuitWithThreeActiveDownloadsAsksAndCancelKeepsThemRunning) {
    auto h = make({ViewModelHarness::task(DownloadStatus::queued, "a.bin", makeTempDir("q")),
                   ViewModelHarness::task(DownloadStatus::queued, "b.bin", makeTempDir("q")),
                   ViewModelHarness::task(DownloadStatus::queued, "c.bin", makeTempDir("q"))});
    // Queued downloads count as active although no byte is moving yet, so the question speaks of
    // three.
    ASSERT_EQ(h->vm->activeTasksCount(), 3);
    RecordedQuit record;
    FetchwellQuitPath quit(*h->vm, askingHooks(record, *h));

    QString shown;
    answerQuitBox(QStringLiteral("Cancel"), &shown);
    EXPECT_FALSE(quit.request(QuitOrigin::user));
    EXPECT_EQ(shown, QStringLiteral("3 active download(s) in progress"));
    EXPECT_FALSE(quit.isQuitting());
    // An exit that was wrongly started would arrive later through the queue. Everything pending is
    // worked off first, so that the zero below means something.
    ASSERT_TRUE(h->settle());
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(record.exits, 0);
    EXPECT_EQ(h->vm->activeTasksCount(), 3) << "nothing was paused";

    answerQuitBox(QStringLiteral("Pause & Quit"), &shown);
    EXPECT_TRUE(quit.request(QuitOrigin::user));
    ASSERT_TRUE(pumpUntil([&] { return record.exits == 1; }));
    EXPECT_TRUE(h->settle());
    // The statuses are read from the coordinator, which holds the tasks themselves, and not from
    // the view model's list.
    for (const DownloadTaskRecord& task : h->coordinator->currentTasks()) {
        EXPECT_EQ(task.status, DownloadStatus::paused) << task.fileName;
    }
    // The path is already quitting, so the request is accepted with no second question; no answer
    // has been prepared for one here. The count of exits stays at 1.
    EXPECT_TRUE(quit.request(QuitOrigin::user)) << "a later request changes nothing";
    ASSERT_TRUE(h->settle());
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(record.exits, 1);
}

// The question promises a resume right where each left off only while every download it counts
// keeps its bytes; one whose server cannot resume, with bytes fetched, is named as starting over.
TEST_F(AppEntryTest, TheQuitQuestionTellsWhichDownloadsWillStartOver) {
    enum class Fetched { resumes, startsOver, nothingFetched };
    // Makes downloads that differ in two fields. One that starts over has 40,000 of 100,000 bytes
    // and a server without range requests. One with nothing fetched has the same kind of server
    // but 0 bytes, so nothing is lost and it does not spoil the promise of a resume.
    const auto listed = [](std::initializer_list<std::pair<const char*, Fetched>> tasks) {
        std::vector<DownloadTaskRecord> out;
        for (const auto& [name, kind] : tasks) {
            auto task = ViewModelHarness::task(DownloadStatus::queued, name, makeTempDir("q"));
            task.supportsRangeRequests = kind == Fetched::resumes;
            task.downloadedBytes = kind == Fetched::nothingFetched ? 0 : 40'000;
            task.totalBytes = 100'000;
            out.push_back(task);
        }
        return out;
    };
    const std::string allResumeEn =
        "Fetchwell will safely pause and save all segment offsets so you can resume right where you left off on "
        "next launch.";
    const std::string allResumeTr =
        "Fetchwell tüm parça konumlarını güvenle kaydedip duraklatacak; bir sonraki açılışta kaldığınız yerden "
        "devam edebilirsiniz.";
    const std::string othersEn =
        "Fetchwell will safely pause and save the segment offsets of the others so you can resume them right where "
        "you left off on next launch.";
    const std::string othersTr =
        "Fetchwell diğerlerinin parça konumlarını güvenle kaydedip duraklatacak; bir sonraki açılışta onlara "
        "kaldığınız yerden devam edebilirsiniz.";
    const std::string someEn = "These cannot resume on their server and will start over from 0: ";
    const std::string someTr = "Şunların sunucusu devam ettirmeyi desteklemiyor, 0'dan yeniden başlayacaklar: ";
    // The expected texts follow from the mix. If no download loses bytes, the plain promise is
    // given. If some do, they are named first and the promise is narrowed to the others. If all
    // do, one sentence without names is enough. Names come in list order and stop after three: of
    // w, x, y and z, the last becomes an ellipsis.
    const struct Case {
        const char* name;
        std::vector<DownloadTaskRecord> tasks;
        std::string en;
        std::string tr;
        bool gallery = false;
    } cases[] = {
        {"one alone, counted as one", listed({{"a.bin", Fetched::resumes}}), allResumeEn, allResumeTr},
        {"all resume, one with nothing fetched yet",
         listed({{"a.bin", Fetched::resumes}, {"fresh.bin", Fetched::nothingFetched}}), allResumeEn, allResumeTr},
        {"one starts over", listed({{"a.bin", Fetched::resumes}, {"q5.bin", Fetched::startsOver}}),
         someEn + "q5.bin. " + othersEn, someTr + "q5.bin. " + othersTr},
        {"four start over, a few named",
         listed({{"w.bin", Fetched::startsOver},
                 {"a.bin", Fetched::resumes},
                 {"x.bin", Fetched::startsOver},
                 {"y.bin", Fetched::startsOver},
                 {"z.bin", Fetched::startsOver}}),
         someEn + "w.bin, x.bin, y.bin, \u2026 " + othersEn, someTr + "w.bin, x.bin, y.bin, \u2026 " + othersTr, true},
        {"only ones that start over", listed({{"q5.bin", Fetched::startsOver}, {"q6.bin", Fetched::startsOver}}),
         "Their server cannot resume: Fetchwell will pause them, and they will start over from 0.",
         "Sunucuları devam ettirmeyi desteklemiyor: Fetchwell bunları duraklatacak ve 0'dan yeniden "
         "başlayacaklar."},
    };
    for (const Case& c : cases) {
        for (const zanth::ZanthLanguage language : {zanth::ZanthLanguage::en, zanth::ZanthLanguage::tr}) {
            SCOPED_TRACE(std::string(c.name) + " / " + std::string(language.identifier()));
            const bool english = language == zanth::ZanthLanguage::en;
            // A new harness for each language, so that a request made in the first round cannot
            // influence the second.
            auto h = make(c.tasks);
            h->vm->setLanguage(language);
            RecordedQuit record;
            FetchwellQuitPath quit(*h->vm, askingHooks(record, *h));
            QString shown;
            QString informative;
            // The title of the button depends on the language, so the helper is given the one that
            // will be on screen. Only the case marked for the gallery passes a file name, with the
            // language in it so that the two pictures do not overwrite each other.
            answerQuitBox(english ? QStringLiteral("Cancel") : QStringLiteral("İptal"), &shown, &informative,
                          c.gallery ? "quit-question-" + std::string(language.identifier()) + ".png" : "");
            EXPECT_FALSE(quit.request(QuitOrigin::user));
            const char* const counted = english ? " active download(s) in progress" : " aktif indirme devam ediyor";
            // The number covers every active download of the case, those that will start over as
            // well: the case with four of them and one that resumes reads 5.
            EXPECT_EQ(shown.toStdString(), std::to_string(c.tasks.size()) + counted);
            EXPECT_EQ(informative.toStdString(), english ? c.en : c.tr);
        }
    }
}

// While the state folder takes no writes the question promises no resume: it says the folder
// cannot be written and names the downloads the state file lacks, which quitting would lose.
TEST_F(AppEntryTest, TheQuitQuestionNamesWhatAStateThatCannotBeSavedWouldLose) {
    const auto queued = [](const char* name, bool resumes = true) {
        auto task = ViewModelHarness::task(DownloadStatus::queued, name, makeTempDir("q"));
        task.supportsRangeRequests = resumes;
        task.downloadedBytes = 40'000;
        task.totalBytes = 100'000;
        return task;
    };
    const auto paused = [](const char* name) {
        auto task = ViewModelHarness::task(DownloadStatus::paused, name, makeTempDir("q"));
        return task;
    };
    // The reason in brackets is inserted as it was reported and is not translated, so the same
    // English words stand in the Turkish text too.
    const std::string folderEn = "Fetchwell cannot write its state folder (Read-only file system). ";
    const std::string folderTr = "Fetchwell durum klasörüne yazamıyor (Read-only file system). ";
    const std::string othersEn = "What changed in the others since they were last saved is lost too.";
    const std::string othersTr = "Diğerlerinde son kayıttan bu yana değişenler de kaybolur.";
    const struct Case {
        const char* name;
        // The braces fill the question in order: active downloads, the save problem, the downloads
        // not saved, and for two cases the number of handed links and the file that lists them.
        // The heading counts the active downloads alone. With none active it says instead that
        // downloads are not being saved, even when four would be lost.
        QuitQuestion question;
        std::string textEn, textTr, en, tr;
    } cases[] = {
        {"two lost, one running",
         {{queued("a.bin")}, "Read-only file system", {queued("fresh.bin"), paused("later.bin")}},
         "1 active download(s) in progress",
         "1 aktif indirme devam ediyor",
         folderEn + "2 download(s) are not saved and are lost if you quit now: fresh.bin, later.bin. " + othersEn,
         folderTr + "2 indirme kaydedilmedi ve şimdi çıkarsanız kaybolur: fresh.bin, later.bin. " + othersTr},
        {"four lost, a few named, nothing running",
         {{}, "Read-only file system", {paused("w.bin"), paused("x.bin"), paused("y.bin"), paused("z.bin")}},
         "Downloads are not being saved to disk",
         "İndirmeler diske kaydedilmiyor",
         folderEn + "4 download(s) are not saved and are lost if you quit now: w.bin, x.bin, y.bin, \u2026 " + othersEn,
         folderTr + "4 indirme kaydedilmedi ve şimdi çıkarsanız kaybolur: w.bin, x.bin, y.bin, \u2026 " + othersTr},
        {"none lost",
         {{queued("a.bin")}, "Read-only file system", {}},
         "1 active download(s) in progress",
         "1 aktif indirme devam ediyor",
         folderEn + "Every download is as it was last saved, but what changed since then is lost if you quit now.",
         folderTr + "Her indirme son kaydedildiği hâliyle duruyor, ancak o zamandan beri değişenler şimdi "
                    "çıkarsanız kaybolur."},
        {"one starts over, one lost",
         {{queued("a.bin"), queued("q5.bin", false)}, "Read-only file system", {queued("q5.bin", false)}},
         "2 active download(s) in progress",
         "2 aktif indirme devam ediyor",
         "These cannot resume on their server and will start over from 0: q5.bin. " + folderEn +
             "1 download(s) are not saved and are lost if you quit now: q5.bin. " + othersEn,
         "Şunların sunucusu devam ettirmeyi desteklemiyor, 0'dan yeniden başlayacaklar: q5.bin. " + folderTr +
             "1 indirme kaydedilmedi ve şimdi çıkarsanız kaybolur: q5.bin. " + othersTr},
        {"two lost, and handed links listed in a file of their own",
         {{queued("a.bin")},
          "Read-only file system",
          {queued("fresh.bin"), paused("later.bin")},
          201,
          fs::path("/run/user/1000/fetchwell/unsaved-links-42.txt")},
         "1 active download(s) in progress",
         "1 aktif indirme devam ediyor",
         folderEn + "2 download(s) are not saved and are lost if you quit now: fresh.bin, later.bin. " + othersEn +
             " 201 handed link(s) are not saved; they are listed in /run/user/1000/fetchwell/unsaved-links-42.txt.",
         folderTr + "2 indirme kaydedilmedi ve şimdi çıkarsanız kaybolur: fresh.bin, later.bin. " + othersTr +
             " 201 aktarılan bağlantı kaydedilmedi; /run/user/1000/fetchwell/unsaved-links-42.txt dosyasında "
             "listeleniyorlar."},
        {"handed links alone, with no file for them",
         {{}, "Read-only file system", {}, 3, std::nullopt},
         "Downloads are not being saved to disk",
         "İndirmeler diske kaydedilmiyor",
         folderEn +
             "Every download is as it was last saved, but what changed since then is lost if you quit now. 3 handed "
             "link(s) are not saved and are lost if you quit now.",
         folderTr + "Her indirme son kaydedildiği hâliyle duruyor, ancak o zamandan beri değişenler şimdi çıkarsanız "
                    "kaybolur. 3 aktarılan bağlantı kaydedilmedi ve şimdi çıkarsanız kaybolur."},
    };
    for (const Case& c : cases) {
        for (const zanth::ZanthLanguage language : {zanth::ZanthLanguage::en, zanth::ZanthLanguage::tr}) {
            SCOPED_TRACE(std::string(c.name) + " / " + std::string(language.identifier()));
            const bool english = language == zanth::ZanthLanguage::en;
            // Asks for the texts directly, without a window or a timer. What the box then shows is
            // covered by the second half of the test.
            const QuitQuestionTexts texts = quitQuestionTexts(c.question, language);
            EXPECT_EQ(texts.text, english ? c.textEn : c.textTr);
            EXPECT_EQ(texts.informativeText, english ? c.en : c.tr);
        }
    }

    // The whole way: a download added while the folder takes no writes is named in the window's
    // question, and Cancel keeps everything; with nothing running, that download still asks.
    auto h = make({ViewModelHarness::task(DownloadStatus::paused, "kept.bin", makeTempDir("q"))});
    fs::remove_all(h->stateFolder);
    // An ordinary file in the folder's place makes writing into that folder fail. Taking away
    // permissions would not do the same everywhere, since an administrator's account may write
    // regardless.
    writeFile(h->stateFolder, "a file where the state folder was");
    h->vm->setQuickURLInput("https://example.com/dist/fresh.tar.gz");
    h->vm->enqueueQuickURL();
    // The toast shows that the download was taken in and that saving it had already failed, so the
    // question asked afterwards has something to name.
    ASSERT_TRUE(h->waitForToast("Added to queue: fresh.tar.gz — not saved to disk"));
    ASSERT_TRUE(pumpUntil([&] { return h->vm->stateSaveProblem().has_value(); }));
    RecordedQuit record;
    FetchwellQuitPath quit(*h->vm, askingHooks(record, *h));
    // The reason is taken from the view model because its wording comes from the system and may
    // differ between machines. The sentence around it is still compared in full.
    const std::string lost = "Fetchwell cannot write its state folder (" + *h->vm->stateSaveProblem() +
                             "). 1 download(s) are not saved and are lost if you quit now: fresh.tar.gz. " + othersEn;
    QString shown;
    QString informative;
    answerQuitBox(QStringLiteral("Cancel"), &shown, &informative, "quit-question-not-saved-en.png");
    EXPECT_FALSE(quit.request(QuitOrigin::user));
    // The paused download is not counted as active, and it is not named as lost either, since it
    // was already there before the folder was taken away.
    EXPECT_EQ(shown.toStdString(), "1 active download(s) in progress");
    EXPECT_EQ(informative.toStdString(), lost);
    // With everything paused, the ordinary reason to ask is gone. What remains is the download
    // that is not in the state file, and that alone must bring up the question.
    h->vm->pauseAll();
    ASSERT_TRUE(pumpUntil([&] { return h->vm->activeTasksCount() == 0; }));
    answerQuitBox(QStringLiteral("Cancel"), &shown, &informative);
    EXPECT_FALSE(quit.request(QuitOrigin::user)) << "nothing runs, but a download would be lost";
    EXPECT_EQ(shown.toStdString(), "Downloads are not being saved to disk");
    EXPECT_EQ(informative.toStdString(), lost);
    EXPECT_EQ(record.exits, 0);
}

// The whole way for handed links the state folder cannot keep: the window's question counts them
// and names the file they are listed in; Cancel takes that file back, Pause & Quit leaves it, and
// stderr names it once the program ends.
TEST_F(AppEntryTest, TheQuitQuestionNamesTheFileHandedLinksTheStateFolderCannotKeepGoTo) {
    const fs::path aside = makeTempDir("aside");
    // The parent folder is created but "state" is not. The path is left free so that a plain file
    // can be put there further down.
    const fs::path heldFolder = makeTempDir("held") / "state";
    // Shared with the hook, and kept past the end of the harness, since the last check reads it
    // after the harness is gone.
    auto written = std::make_shared<std::vector<fs::path>>();
    auto h = make({}, [aside, heldFolder, written](FetchwellViewModel::Options& options) {
        options.heldLinksFile = heldFolder / "held-links.txt";
        // Far longer than the test, so no retry can fire and change what counts as unsaved between
        // the two questions.
        options.heldLinksRetry = std::chrono::hours(24);
        options.writeLinksAside = [aside, written](const std::vector<std::string>& links, std::string&) {
            // The number comes from the files written so far: the first question gives
            // unsaved-links-1.txt and the second unsaved-links-2.txt. Two lists therefore cannot
            // be mistaken for one.
            const fs::path file = aside / ("unsaved-links-" + std::to_string(written->size() + 1) + ".txt");
            std::string text;
            for (const std::string& link : links) text += link + "\n";
            writeFile(file, text);
            written->push_back(file);
            return std::optional<fs::path>(file);
        };
    });
    // The file now occupies the place of the folder that should hold held-links.txt, so keeping
    // the handed links on disk fails.
    writeFile(heldFolder, "a file where the held links' folder was");
    const std::vector<std::string> links{"https://example.com/h1.iso", "https://example.com/h2.iso",
                                         "https://example.com/h3.iso"};
    // Optional, so that an answer with an empty list, which would mean all were saved, can be told
    // from no answer yet.
    std::optional<std::vector<std::string>> settled;
    h->vm->handOverExternal(links, {}, [&settled](std::vector<std::string> unsaved) { settled = unsaved; });
    ASSERT_TRUE(pumpUntil([&] { return settled.has_value(); }));
    ASSERT_EQ(*settled, links);
    RecordedQuit record;
    FetchwellQuitPath quit(*h->vm, askingHooks(record, *h));
    QString shown;
    QString informative;
    answerQuitBox(QStringLiteral("Cancel"), &shown, &informative);
    EXPECT_FALSE(quit.request(QuitOrigin::user)) << "nothing runs, but handed links would be lost";
    ASSERT_EQ(written->size(), 1u);
    EXPECT_TRUE(informative.toStdString().ends_with(" 3 handed link(s) are not saved; they are listed in " +
                                                    written->back().string() + "."))
        << informative.toStdString();
    EXPECT_FALSE(fs::exists(written->back())) << "Cancel takes the list back";
    answerQuitBox(QStringLiteral("Pause & Quit"), &shown, &informative);
    EXPECT_TRUE(quit.request(QuitOrigin::user));
    ASSERT_TRUE(pumpUntil([&] { return record.exits == 1; }));
    // The second question writes a new list, because the first was taken back on Cancel. From here
    // on the file has to stay, since it is where the links can still be found.
    ASSERT_EQ(written->size(), 2u);
    EXPECT_EQ(readFile(written->back()), links[0] + "\n" + links[1] + "\n" + links[2] + "\n");
    testing::internal::CaptureStderr();
    // Destroying the harness plays the end of the program. Stderr is captured just around it, so
    // the line compared below comes from that moment.
    h.reset();
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(told.ends_with("3 link(s) are not in the held-links file; they are listed in " +
                               written->back().string() + "\n"))
        << told;
    EXPECT_EQ(written->size(), 2u) << "the question's list is the one left";
}

TEST_F(AppEntryTest, SignalsSessionEndAndAutomationNeverAskAndEveryQuitPausesAndSaves) {
    for (const QuitOrigin origin :
         {QuitOrigin::signal, QuitOrigin::session, QuitOrigin::automation, QuitOrigin::user}) {
        // The user's quit is given no downloads, so that it too must pass without a question. The
        // other three origins have one queued and must still not ask.
        const bool active = origin != QuitOrigin::user;
        auto h = make(active ? std::vector{ViewModelHarness::task(DownloadStatus::queued, "a.bin", makeTempDir("s"))}
                             : std::vector<DownloadTaskRecord>{});
        RecordedQuit record;
        auto hooks = recordingHooks(record);
        // Would refuse the quit if it were called, so an origin that asks by mistake fails both on
        // the return value and on the recorded question.
        hooks.confirm = [&record](const QuitQuestion& question) {
            record.asked.push_back(static_cast<int>(question.active.size()));
            return false;
        };
        int prepares = 0;
        // Calls done at once, which brings the exit inside the request itself. That is why the
        // count of exits can be read without waiting.
        hooks.prepare = [&prepares](std::function<void()> done) {
            ++prepares;
            done();
        };
        FetchwellQuitPath quit(*h->vm, hooks);
        EXPECT_TRUE(quit.request(origin));
        EXPECT_TRUE(record.asked.empty()) << static_cast<int>(origin);
        // Also with nothing active (the user's quit here): the pause and the state write run.
        EXPECT_EQ(prepares, 1) << static_cast<int>(origin);
        EXPECT_EQ(record.exits, 1) << static_cast<int>(origin);
    }
}

TEST_F(AppEntryTest, ASignalWhileTheQuestionIsOpenQuitsWithoutWaitingForAnAnswer) {
    auto h = make({ViewModelHarness::task(DownloadStatus::queued, "a.bin", makeTempDir("q"))});
    RecordedQuit record;
    auto hooks = recordingHooks(record);
    // The hooks are handed to the constructor, so they cannot name the quit path directly. The
    // pointer is filled in once the path exists and before the first request is made.
    FetchwellQuitPath* path = nullptr;
    bool secondUserRequest = true;
    hooks.confirm = [&](const QuitQuestion&) {
        // Both requests come in while the first is still waiting for its answer. The user's is
        // turned down without a second question, and the signal's takes over the quit that is
        // under way.
        secondUserRequest = path->request(QuitOrigin::user);
        EXPECT_TRUE(path->request(QuitOrigin::signal));
        return false;  // the question is answered "Cancel" after the signal came
    };
    FetchwellQuitPath quit(*h->vm, hooks);
    path = &quit;
    // The hook answers no, yet the outer request reports true, because the signal has decided the
    // matter by the time the answer arrives.
    EXPECT_TRUE(quit.request(QuitOrigin::user));
    EXPECT_FALSE(secondUserRequest) << "a second quit command while asking adds nothing";
    EXPECT_TRUE(quit.isQuitting());
    EXPECT_TRUE(pumpUntil([&] { return record.exits == 1; }));
}

TEST_F(AppEntryTest, APauseThatNeverFinishesEndsTheProgramAfterThePatienceWithALogLine) {
    auto h = make({});
    RecordedQuit record;
    auto hooks = recordingHooks(record);
    hooks.patience = 60ms;
    std::function<void()> held;
    // Keeps the callback without calling it, which stands for a pause that hangs. The program can
    // then end only because the patience of 60 ms runs out.
    hooks.prepare = [&held](std::function<void()> done) { held = std::move(done); };
    FetchwellQuitPath quit(*h->vm, hooks);
    ASSERT_TRUE(quit.request(QuitOrigin::signal));
    EXPECT_EQ(record.exits, 0);
    ASSERT_TRUE(pumpUntil([&] { return record.exits == 1; }));
    ASSERT_EQ(record.logs.size(), 1u);
    EXPECT_NE(record.logs.front().find("did not finish"), std::string::npos) << record.logs.front();
    // The callback now comes after the program has been told to end. The path has to remember that
    // it finished, or the exit would run a second time.
    held();  // a pause that finishes late ends nothing twice
    EXPECT_EQ(record.exits, 1);
}

// SIGTERM's sender waits only so long before killing outright: a signal's quit, teardown included,
// is bounded by the signal patience, every other origin by the longer one. The clock is the test's.
TEST_F(AppEntryTest, ASignalsQuitIsBoundedByTheSignalPatienceWholly) {
    using namespace std::chrono_literals;
    auto h = make({});
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // Both patience times are set for every round, so the deadline shows which one the origin
    // picked: 40 ms for the signal and an hour for the other three.
    const std::pair<QuitOrigin, std::chrono::milliseconds> cases[] = {
        {QuitOrigin::signal, 40ms},
        {QuitOrigin::user, 1h},
        {QuitOrigin::session, 1h},
        {QuitOrigin::automation, 1h},
    };
    for (const auto& [origin, patience] : cases) {
        SCOPED_TRACE(static_cast<int>(origin));
        RecordedQuit record;
        auto hooks = recordingHooks(record);
        hooks.patience = 1h;
        hooks.signalPatience = 40ms;
        // The clock stands still, so the deadline can be compared exactly as start plus patience.
        // With the real clock a few microseconds would always lie between the two.
        hooks.now = [start] { return start; };
        std::function<void()> held;
        hooks.prepare = [&held](std::function<void()> done) { held = std::move(done); };
        FetchwellQuitPath quit(*h->vm, hooks);
        // No quit has been requested, so no time is running and the optional is empty.
        EXPECT_FALSE(quit.deadline());
        ASSERT_TRUE(quit.request(origin));
        EXPECT_EQ(quit.deadline(), start + patience);
        // Waiting is practical for the signal alone; the other origins would need the full hour.
        // They end through held() below, as a pause that did finish.
        if (origin == QuitOrigin::signal) {
            // The pause never finishes: the program ends at the signal patience, not the longer one.
            ASSERT_TRUE(pumpUntil([&] { return record.exits == 1; }));
            ASSERT_EQ(record.logs.size(), 1u);
            EXPECT_NE(record.logs.front().find("did not finish"), std::string::npos) << record.logs.front();
        }
        // For the signal this comes late and must add nothing. For the others it is what ends the
        // program. Either way exactly one exit is counted.
        held();
        EXPECT_EQ(record.exits, 1);
    }
}

TEST_F(AppEntryTest, TheQuitCommandTakesTheQuitPathAndClosingTheWindowQuitsNothing) {
    auto h = make({});
    int prepares = 0;
    // No exit hook is set here, unlike in the other tests, so the path's own way of ending the
    // program is used and has to end the event loop started below.
    FetchwellQuitPath::Hooks hooks;
    hooks.prepare = [&prepares](std::function<void()> done) {
        ++prepares;
        done();
    };
    FetchwellQuitPath quit(*h->vm, hooks);
    FetchwellApp app(*h->vm, quit, FetchwellApp::Options{false});
    app.delegate().applicationDidFinishLaunching(false);

    app.mainWindow().close();
    ASSERT_TRUE(drainMainQueue());
    EXPECT_FALSE(quit.isQuitting()) << "closing the window never quits";
    app.delegate().applicationShouldHandleReopen();
    EXPECT_TRUE(app.mainWindow().isVisible());

    QAction* quitItem = nullptr;
    for (QAction* top : app.menus().mainMenu()->actions()) {
        if (!top->menu()) continue;
        // The item is found by its shortcut and not by its title, so the test holds whatever the
        // menu calls it.
        for (QAction* action : top->menu()->actions()) {
            if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Q)) quitItem = action;
        }
    }
    ASSERT_NE(quitItem, nullptr);
    // Put in the queue so that it fires inside exec(). Triggered before, the exit would come while
    // no event loop was running to be ended.
    QTimer::singleShot(0, quitItem, &QAction::trigger);
    // A way out if the quit does not work: after 20 seconds the loop ends with 7, which fails the
    // check for 0 instead of hanging the tests.
    QTimer::singleShot(20000, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(prepares, 1);
    EXPECT_TRUE(quit.hasFinished());
    EXPECT_TRUE(app.mainWindow().isVisible()) << "the quit request does not close the window before the pause";
}

// A sheet blocks the window's menu, not its Ctrl+Q: the key asks the quit question as it does
// without a sheet; other keys with Q stay the sheet's.
TEST_F(AppEntryTest, CtrlQWithASheetOpenAsksToQuit) {
    struct Case {
        const char* name;
        std::function<void(FetchwellViewModel&)> open;
        Qt::KeyboardModifiers modifiers;
        bool asks;
    };
    const Case cases[] = {
        {"New Download", [](FetchwellViewModel& vm) { vm.openNewDownloadSheet(std::nullopt); }, Qt::ControlModifier,
         true},
        {"Bulk Import", [](FetchwellViewModel& vm) { vm.openBulkImportSheet("https://files.example/a.zip"); },
         Qt::ControlModifier, true},
        {"media-tool setup", [](FetchwellViewModel& vm) { vm.openDependencySetupSheet(std::nullopt, false); },
         Qt::ControlModifier, true},
        {"Ctrl+Shift+Q", [](FetchwellViewModel& vm) { vm.openNewDownloadSheet(std::nullopt); },
         Qt::ControlModifier | Qt::ShiftModifier, false},
        {"Q alone", [](FetchwellViewModel& vm) { vm.openNewDownloadSheet(std::nullopt); }, Qt::NoModifier, false},
    };
    // The setup offered on a first start would be a second sheet.
    const char* offeredKey = "fetchwell.didPromptInitialDependencies.v1";
    zanth::ZanthDefaults::standard().set(offeredKey, true);
    // A shared_ptr with a deleter of its own runs it at the end of the scope, even for a null
    // pointer. The key is therefore removed when an ASSERT leaves the test early as well.
    const std::shared_ptr<void> forgetOffer(
        nullptr, [offeredKey](void*) { zanth::ZanthDefaults::standard().remove(offeredKey); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = make({ViewModelHarness::task(DownloadStatus::queued, "a.bin", makeTempDir("q"))});
        RecordedQuit record;
        auto hooks = recordingHooks(record);
        int asked = 0;
        hooks.confirm = [&asked](const QuitQuestion&) {
            ++asked;
            return false;  // Cancel: everything goes on
        };
        FetchwellQuitPath quit(*h->vm, hooks);
        FetchwellApp app(*h->vm, quit, FetchwellApp::Options{false});
        app.delegate().applicationDidFinishLaunching(false);
        c.open(*h->vm);
        ASSERT_TRUE(pumpUntil([&] { return QApplication::activeModalWidget() != nullptr; })) << "no sheet shown";
        QWidget* sheet = QApplication::activeModalWidget();
        // A real key press goes to the widget with the focus inside the sheet, and to the sheet
        // itself when none has it. The key is sent to the same place.
        QWidget* target = sheet->focusWidget() ? sheet->focusWidget() : sheet;
        QTest::keyClick(target, Qt::Key_Q, c.modifiers);
        ASSERT_TRUE(drainMainQueue());
        // The question has to be put once for plain Ctrl+Q. An event seen both by the sheet and by
        // the window must not count twice, so the number is compared and not just its presence.
        EXPECT_EQ(asked, c.asks ? 1 : 0);
        EXPECT_FALSE(quit.isQuitting());
        EXPECT_EQ(record.exits, 0);
        EXPECT_EQ(QApplication::activeModalWidget(), sheet) << "the sheet stays open";
        // The sheet is closed before the application is destroyed and the next case starts, where
        // a leftover modal widget would be taken for the new sheet.
        sheet->close();
        ASSERT_TRUE(pumpUntil([&] { return QApplication::activeModalWidget() == nullptr; }));
    }
}

TEST_F(AppEntryTest, ClosingTheWindowWithoutATrayMinimisesItSoTheProgramStaysReachable) {
    struct Case {
        bool tray;
        bool staysVisible;
    };
    for (const Case& c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.tray ? "with a tray" : "without a tray");
        auto h = make({});
        RecordedQuit record;
        FetchwellQuitPath quit(*h->vm, recordingHooks(record));
        FetchwellApp app(*h->vm, quit, FetchwellApp::Options{c.tray});
        app.delegate().applicationDidFinishLaunching(false);
        ASSERT_TRUE(app.mainWindow().isVisible());

        app.mainWindow().close();
        ASSERT_TRUE(drainMainQueue());
        // To Qt a minimised window still counts as visible, so the case without a tray expects
        // both values to be true. With a tray the window is really hidden, and the icon is the way
        // back.
        EXPECT_EQ(app.mainWindow().isVisible(), c.staysVisible);
        EXPECT_EQ(app.mainWindow().isMinimized(), c.staysVisible);
        EXPECT_FALSE(quit.isQuitting());
        // The same call brings the window back from both states: from hidden and from minimised.
        app.delegate().applicationShouldHandleReopen();
        EXPECT_TRUE(app.mainWindow().isVisible());
        EXPECT_FALSE(app.mainWindow().isMinimized());
    }
}

// The feedback form goes through the view model's opener: where nothing opens it, the user is
// told, from the menu and from the toolbar's button alike.
TEST_F(AppEntryTest, FeedbackThatNothingOpensSaysSo) {
    const std::string noOpener = "Nothing could be opened: xdg-open is missing. Install the xdg-utils package.";
    for (const bool opens : {false, true}) {
        SCOPED_TRACE(opens ? "opens" : "nothing opens");
        auto h = make({});
        // Decides what the recorded workspace answers when it is asked to open something. The
        // address is noted in both rounds, so the test can tell that the opening was tried.
        h->workspace->openResult = opens;
        RecordedQuit record;
        FetchwellQuitPath quit(*h->vm, recordingHooks(record));
        FetchwellApp app(*h->vm, quit, FetchwellApp::Options{false});
        QMenu* appMenu = topMenu(app.menus().mainMenu(), QStringLiteral("Fetchwell"));
        ASSERT_NE(appMenu, nullptr);
        app.menus().menuNeedsUpdate(appMenu);
        QAction* feedback = nullptr;
        for (QAction* action : appMenu->actions()) {
            if (shownTitle(action->text()) == QString::fromUtf8("Send Feedback & Ideas…")) feedback = action;
        }
        ASSERT_NE(feedback, nullptr);
        auto* toolbar = app.mainWindow().workspace().findChild<TopToolbarView*>();
        ASSERT_NE(toolbar, nullptr);
        const std::vector<std::function<void()>> presses{[feedback] { feedback->trigger(); },
                                                         [toolbar] { toolbar->feedbackButton()->click(); }};
        for (const auto& press : presses) {
            // A marker text: still there after a successful opening, it shows that no message was
            // raised. It also keeps the error toast of the first press from passing for that of
            // the second.
            h->vm->showToast("-", false);
            h->workspace->openedURLs.clear();
            press();
            ASSERT_EQ(h->workspace->openedURLs.size(), 1u);
            EXPECT_EQ(h->workspace->openedURLs.front().rfind("https://", 0), 0u) << h->workspace->openedURLs.front();
            if (opens) {
                EXPECT_EQ(h->toast(), "-");
            } else {
                EXPECT_EQ(h->toast(), noOpener);
                EXPECT_TRUE(h->vm->toastIsError());
            }
        }
    }
}

// A tray that starts after the program still gets the icon; until then a closed window only
// minimises, so the program stays in reach.
TEST_F(AppEntryTest, ATrayThatStartsLaterGetsTheIcon) {
    auto h = make({});
    RecordedQuit record;
    FetchwellQuitPath quit(*h->vm, recordingHooks(record));
    bool trayRuns = false;
    int asked = 0;
    FetchwellApp::Options options{true};
    // Counts each question and answers from a variable, so the test decides when the tray appears.
    // Both are captured by reference and are declared before the application that asks.
    options.trayAvailable = [&] {
        ++asked;
        return trayRuns;
    };
    options.trayPollInterval = std::chrono::milliseconds(10);
    FetchwellApp app(*h->vm, quit, options);
    EXPECT_EQ(app.trayIcon(), nullptr);
    EXPECT_TRUE(app.mainWindow().minimizesOnClose());
    // Three questions show that the application keeps asking at its interval and not just once at
    // the start.
    ASSERT_TRUE(pumpUntil([&] { return asked >= 3; })) << "asked again while there is none";
    EXPECT_EQ(app.trayIcon(), nullptr);

    trayRuns = true;
    ASSERT_TRUE(pumpUntil([&] { return app.trayIcon() != nullptr; }));
    // The window's behaviour on closing changes together with the icon: from now on it may hide,
    // since the icon can bring it back.
    EXPECT_FALSE(app.mainWindow().minimizesOnClose());
    const int askedWhenUp = asked;
    // Time enough for the poll to have asked four more times, were it still running.
    ASSERT_TRUE(pumpTimerTicks(options.trayPollInterval, 5));
    EXPECT_EQ(asked, askedWhenUp) << "no more asking once the icon is up";
}

// --- Opened links and files ------------------------------------------------------------------

TEST_F(AppEntryTest, OpenedFilesGoTogetherAndLinksAsTheViewModelDecides) {
    auto h = make({});
    const fs::path folder = makeTempDir("opened");
    writeFile(folder / "a.txt", "https://files.example/a.bin\n");
    writeFile(folder / "b.txt", "https://files.example/b.bin\n");

    // The list mixes three kinds of link: a script, a web link and one of the application's own
    // scheme. Each takes another way, and the web link is gathered with the links read from the
    // two files.
    handOverOpened(*h->vm, {"javascript:alert(1)", "https://files.example/c.bin", "fetchwell://setup-media"},
                   {folder / "a.txt", folder / "b.txt"});
    // The web link and the two files were read as one intake: three links make a bulk import.
    ASSERT_TRUE(pumpUntil([&] { return h->vm->showingBulkImportSheet(); }));
    EXPECT_NE(h->vm->bulkImportInitialText().find("a.bin"), std::string::npos);
    EXPECT_NE(h->vm->bulkImportInitialText().find("b.bin"), std::string::npos);
    EXPECT_NE(h->vm->bulkImportInitialText().find("c.bin"), std::string::npos);
    EXPECT_FALSE(h->vm->showingNewDownloadSheet());
    EXPECT_TRUE(h->vm->showingDependencySetupSheet());
    EXPECT_FALSE(h->vm->isInstallingMediaEngine()) << "an outside link never starts an installation";
    // One handover brings the application forward once, however many links and files it carried
    // and although two sheets are asked for.
    EXPECT_EQ(h->shell->activations, 1);
    EXPECT_TRUE(h->workspace->openedURLs.empty()) << "a script link is neither opened nor handed on";
    EXPECT_TRUE(h->coordinator->currentTasks().empty());
}

// No link handed over is ever dropped, whatever sheet is open when it comes.
TEST_F(AppEntryTest, HandedLinksAreNeverDroppedNorReplaced) {
    auto h = make({});
    RecordedQuit record;
    FetchwellQuitPath quit(*h->vm, recordingHooks(record));
    FetchwellApp app(*h->vm, quit, FetchwellApp::Options{true});
    app.delegate().applicationDidFinishLaunching(false);
    // The text of the Bulk Import sheet on show; empty when none shows.
    auto sheetText = [&]() -> std::string {
        // A closed sheet may still be among the window's children, so hidden ones are passed over.
        // Reading the visible text, and not the view model's, shows that the links really reached
        // the user.
        for (auto* sheet : app.mainWindow().findChildren<BulkImportSheetView*>()) {
            if (!sheet->isVisible()) continue;
            for (auto* edit : sheet->findChildren<QPlainTextEdit*>()) return edit->toPlainText().toStdString();
        }
        return {};
    };
    auto contains = [](const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    };

    // Three links at once: all three in Bulk Import, none in New Download, nothing queued.
    app.delegate().openOpened(
        {"https://files.example/1.bin", "https://files.example/2.bin", "https://files.example/3.bin"}, {}, true);
    // The view model's flag comes first and the sheet's text follows later, so the two are awaited
    // one after the other.
    ASSERT_TRUE(pumpUntil([&] { return h->vm->showingBulkImportSheet(); }));
    EXPECT_FALSE(h->vm->showingNewDownloadSheet());
    ASSERT_TRUE(pumpUntil([&] { return contains(sheetText(), "3.bin"); }));
    EXPECT_TRUE(contains(sheetText(), "1.bin") && contains(sheetText(), "2.bin")) << sheetText();
    EXPECT_EQ(h->toast(), "Received 3 link(s) — ready for Bulk Import!");

    // Two more while Bulk Import is open: they join it.
    app.delegate().openOpened({"https://files.example/4.bin", "https://files.example/5.bin"}, {}, true);
    // The new links have to be added to the text that stands in the open sheet. Finding both 4.bin
    // and the earlier 1.bin afterwards shows that nothing was replaced.
    ASSERT_TRUE(pumpUntil([&] { return contains(sheetText(), "5.bin"); })) << sheetText();
    EXPECT_TRUE(contains(sheetText(), "4.bin") && contains(sheetText(), "1.bin")) << sheetText();
    EXPECT_FALSE(h->vm->showingNewDownloadSheet());
    h->vm->setShowingBulkImportSheet(false);
    // Waits until the sheet is gone from the screen as well, so that the next link meets a window
    // without any sheet.
    ASSERT_TRUE(pumpUntil([&] { return sheetText().empty(); }));

    // One link opens New Download; the same link again keeps it; another one turns the sheet
    // into Bulk Import holding both.
    app.delegate().openOpened({"https://files.example/held.bin"}, {}, true);
    ASSERT_TRUE(pumpUntil([&] { return h->vm->showingNewDownloadSheet(); }));
    // The link has to stand in the visible field before the next one is handed over, because the
    // sheet's content is what the following links are compared and joined with.
    ASSERT_TRUE(pumpUntil([&] {
        for (auto* field : app.mainWindow().findChildren<QLineEdit*>()) {
            if (field->isVisible() && field->text() == QStringLiteral("https://files.example/held.bin")) return true;
        }
        return false;
    }));
    app.delegate().openOpened({"https://files.example/held.bin"}, {}, true);
    // The same link again should change nothing, so there is no event to wait for. All pending
    // work is run through instead, and the sheets are checked after it.
    ASSERT_TRUE(h->settle());
    ASSERT_TRUE(drainMainQueue());
    EXPECT_TRUE(h->vm->showingNewDownloadSheet());
    EXPECT_FALSE(h->vm->showingBulkImportSheet());
    app.delegate().openOpened({"https://files.example/next.bin"}, {}, true);
    ASSERT_TRUE(pumpUntil([&] { return h->vm->showingBulkImportSheet(); }));
    EXPECT_FALSE(h->vm->showingNewDownloadSheet());
    // Both links must be in the new sheet: the one just handed over and the one that so far stood
    // only in New Download.
    ASSERT_TRUE(pumpUntil([&] { return contains(sheetText(), "next.bin"); })) << sheetText();
    EXPECT_TRUE(contains(sheetText(), "held.bin")) << sheetText();
    EXPECT_TRUE(h->coordinator->currentTasks().empty());
}

TEST_F(AppEntryTest, ALinkHandedToAHiddenWindowBringsItWithItsSheet) {
    auto h = make({});
    RecordedQuit record;
    FetchwellQuitPath quit(*h->vm, recordingHooks(record));
    FetchwellApp app(*h->vm, quit, FetchwellApp::Options{true});
    // True starts the application without showing its window, while the other tests pass false and
    // find it visible.
    app.delegate().applicationDidFinishLaunching(true);
    ASSERT_TRUE(drainMainQueue());
    ASSERT_FALSE(app.mainWindow().isVisible());

    app.delegate().openOpened({"fetchwell://setup-media"}, {}, false);  // not a link: stays hidden
    // Nothing is expected to appear, so the pending work is finished before the window is found
    // still hidden. Without that, a window shown a moment later would escape the check.
    ASSERT_TRUE(h->settle());
    ASSERT_TRUE(drainMainQueue());
    EXPECT_FALSE(app.mainWindow().isVisible());
    app.delegate().openOpened({"https://files.example/c.bin"}, {}, false);
    ASSERT_TRUE(pumpUntil([&] { return app.mainWindow().isVisible(); }));
    EXPECT_TRUE(h->vm->showingNewDownloadSheet());
}

// --- The windowed desktop --------------------------------------------------------------------

TEST_F(AppEntryTest, TheClipboardCountsChangesAndMarksAPasswordManagersCopyConcealed) {
    QtClipboardAccess clipboard;
    // The counter may stand at any value when the test begins, so changes are seen by comparing
    // with an earlier reading and not with a fixed number.
    const auto before = clipboard.changeCount();
    clipboard.setPlainText("https://files.example/x.zip");
    ASSERT_TRUE(pumpUntil([&] { return clipboard.changeCount() > before; }));
    EXPECT_EQ(clipboard.plainText(), "https://files.example/x.zip");
    auto types = clipboard.types();
    EXPECT_EQ(std::count(types.begin(), types.end(), QtClipboardAccess::concealedType), 0);

    auto* secret = new QMimeData;
    secret->setText(QStringLiteral("hunter2"));
    // The hint is an extra entry beside the plain text. The clipboard object has to turn its
    // presence into the concealed type, which the ordinary copy above did not get.
    secret->setData(QtClipboardAccess::passwordManagerHint, "secret");
    const auto counted = clipboard.changeCount();
    // The clipboard takes ownership of the data, so it is not deleted here. The counter was read
    // just before, so that the wait sees this change and not the earlier one.
    QGuiApplication::clipboard()->setMimeData(secret);
    ASSERT_TRUE(pumpUntil([&] { return clipboard.changeCount() > counted; }));
    types = clipboard.types();
    EXPECT_EQ(std::count(types.begin(), types.end(), QtClipboardAccess::concealedType), 1);
}

TEST_F(AppEntryTest, TheCompletionSoundIsTheDesktopsCompleteEvent) {
    // Takes the place of the desktop's sound service and keeps the event names, so the test makes
    // no noise and needs no sound device.
    struct RecordingSound : EventSound {
        std::vector<std::string> played;
        bool play(const std::string& eventId, const std::string&) override {
            played.push_back(eventId);
            return false;  // as where no sound service answers
        }
    };
    auto sound = std::make_shared<RecordingSound>();
    QtApplicationShell shell(std::make_shared<WindowedShellTarget>(), sound);
    shell.playCompletionSound();
    shell.playCompletionSound();
    // Both calls reach the service although the first was answered with false, so one failed sound
    // does not silence the next.
    EXPECT_EQ(sound->played, (std::vector<std::string>{"complete", "complete"}));
}

}  // namespace
}  // namespace fetchwell::test
