/*
 * Checks the application menu bar: which menus and items the options produce, how titles follow
 * the language, and when items are enabled, hidden or run. A test fills an Options value, builds a
 * controller from it and reads the resulting Qt menus by position. Titles and states come from
 * closures over test variables, so a test changes a variable and then opens a menu, retitles or
 * presses a key to see when the closure is asked again. Opening goes through a shared helper that
 * also returns the menu's actions. Tests that need focus or shortcuts put the bar into a real
 * window and wait until it is active.
 */
#include "kit-ui/chrome/ZanthMainMenu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QDialog>
#include <QKeySequence>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>

#include "kit/localization/ZanthText.h"
#include "tests/kit-ui/chrome/ChromeTestSupport.h"

namespace zanth {
namespace {

using test::open;
using test::shownText;
using test::textOf;

class MainMenuTest : public test::ChromeTest {
protected:
    // Read through the closure in options(), so assigning it mid-test acts as a language switch
    // for a controller that already exists.
    ZanthLanguage language_ = ZanthLanguage::en;

    ZanthAppMenuController::Options options() {
        ZanthAppMenuController::Options o;
        o.appName = "Fetchwell";
        // Captures the fixture, which outlives the controllers because those are locals of the
        // test bodies.
        o.language = [this] { return language_; };
        return o;
    }

    // Positions shift with the options. Without file items the order is application, Edit, custom
    // menus, Window, so the first custom menu is 2. With them File takes position 1 and the first
    // custom menu becomes 3.
    static QMenu* topMenu(const ZanthAppMenuController& c, int index) {
        return c.mainMenu()->actions().at(index)->menu();
    }
    // Separators become "-", so a single comparison covers the items, their order and the dividers
    // between them.
    static std::vector<std::string> titles(const QList<QAction*>& actions) {
        std::vector<std::string> out;
        for (QAction* a : actions) out.push_back(a->isSeparator() ? "-" : textOf(a));
        return out;
    }
    // Reads the title of the menu rather than the text of its action in the bar, so a bar entry
    // without a menu would not work here.
    static std::vector<std::string> barTitles(const ZanthAppMenuController& c) {
        std::vector<std::string> out;
        for (QAction* a : c.mainMenu()->actions()) out.push_back(shownText(a->menu()->title()));
        return out;
    }
    static QAction* find(QMenu* menu, const std::string& title) {
        for (QAction* a : menu->actions()) {
            if (textOf(a) == title) return a;
        }
        return nullptr;
    }
};

TEST_F(MainMenuTest, BarWithoutSettingsOrFileAndLanguageSwitchRetitlesEditAtNextOpening) {
    // No settings callback and no file items are set, which is why the expected bar has no File
    // and the first menu has no Settings.
    auto o = options();
    o.openFeedback = [](const std::string&, const ZanthAppVersion&, ZanthLanguage) {};
    o.customMenus.emplace_back("Tools", std::vector<ZanthMenuElement>{});
    ZanthAppMenuController c(o);
    EXPECT_EQ(barTitles(c), (std::vector<std::string>{"Fetchwell", "Edit", "Tools", "Window"}));
    EXPECT_EQ(titles(topMenu(c, 0)->actions()),
              (std::vector<std::string>{"Send Feedback & Ideas…", "-", "Hide Fetchwell", "-", "Quit Fetchwell"}));
    EXPECT_EQ(titles(topMenu(c, 1)->actions()),
              (std::vector<std::string>{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"}));

    language_ = ZanthLanguage::tr;
    EXPECT_EQ(topMenu(c, 1)->title().toStdString(), "Edit");  // without a retitle, only opening changes it
    // Opening is what asks the language closure again: the menu's own title and its items change
    // together.
    const auto edit = open(topMenu(c, 1));
    EXPECT_EQ(topMenu(c, 1)->title().toStdString(), "Düzen");
    EXPECT_EQ(textOf(edit.at(0)), "Geri Al");
    // The application name is the same in both languages while the items around it are translated.
    // Position 2 is the Hide item, after feedback and the divider.
    open(topMenu(c, 0));
    EXPECT_EQ(topMenu(c, 0)->title().toStdString(), "Fetchwell");
    EXPECT_EQ(textOf(topMenu(c, 0)->actions().at(2)), "Fetchwell Uygulamasını Gizle");
    open(topMenu(c, 2));
    EXPECT_EQ(topMenu(c, 2)->title().toStdString(), "Tools");  // a fixed text stays
}

TEST_F(MainMenuTest, RetitleChangesTheBarAndEveryItemBeforeAnyMenuOpens) {
    auto o = options();
    o.onOpenSettings = [] {};
    // The closure reads language_ whenever it is asked. A string computed here would stay English
    // after the switch.
    o.fileMenuItems.push_back(
        ZanthMenuElement::item([this] { return zanthText("New Download…", "Yeni İndirme…", language_); }, [] {}, "n"));
    o.fileMenuItems.push_back(ZanthMenuElement::submenu(
        [this] { return zanthText("Language", "Dil", language_); },
        [] { return std::vector<ZanthMenuElement>{ZanthMenuElement::item([] { return std::string("x"); }, [] {})}; }));
    o.customMenus.emplace_back([this] { return zanthText("Tools", "Araçlar", language_); },
                               std::vector<ZanthMenuElement>{});
    ZanthAppMenuController c(o);
    EXPECT_EQ(barTitles(c), (std::vector<std::string>{"Fetchwell", "File", "Edit", "Tools", "Window"}));

    language_ = ZanthLanguage::tr;
    // No menu has been opened up to this point, so the Turkish texts below can come only from this
    // call, including those inside menus and on the submenu's entry.
    c.retitle();
    EXPECT_EQ(barTitles(c), (std::vector<std::string>{"Fetchwell", "Dosya", "Düzen", "Araçlar", "Pencere"}));
    EXPECT_EQ(textOf(topMenu(c, 0)->actions().at(0)), "Ayarlar…");
    EXPECT_EQ(textOf(topMenu(c, 1)->actions().at(0)), "Yeni İndirme…");
    EXPECT_EQ(textOf(topMenu(c, 1)->actions().at(1)), "Dil");
    EXPECT_EQ(textOf(topMenu(c, 2)->actions().at(0)), "Geri Al");
    EXPECT_EQ(textOf(c.windowsMenu()->actions().at(0)), "Küçült");
}

TEST_F(MainMenuTest, AmpersandInAnyTitleIsShownAndMarksNoShortcut) {
    // Joins what could go wrong in a menu text: single and repeated ampersands, markup, and a
    // character that reverses the writing direction. It has to be shown exactly as given.
    const std::string hostile = "Tom & Jerry &&& <b>bold</b> \u202Eevil";
    auto o = options();
    o.appName = "A & B";
    o.fileMenuItems.push_back(ZanthMenuElement::item([hostile] { return hostile; }, [] {}));
    o.fileMenuItems.push_back(ZanthMenuElement::submenu(
        [] { return std::string("Sub & menu"); },
        [] { return std::vector<ZanthMenuElement>{ZanthMenuElement::item([] { return std::string("&x"); }, [] {})}; }));
    o.customMenus.emplace_back("Tools & More", std::vector<ZanthMenuElement>{});
    ZanthAppMenuController c(o);
    QWidget window;
    window.setWindowTitle("Downloads & Logs");
    window.show();

    // Qt takes a single & in a menu text as the mark of a shortcut letter and && as a plain
    // ampersand. The shown text has to match and no letter may be marked: an unescaped "A & B"
    // would fail the first check, and "&x" would fail both.
    auto check = [](const QString& title, const std::string& expected) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(shownText(title), expected);
        EXPECT_TRUE(QKeySequence::mnemonic(title).isEmpty());
    };
    // The second pass repeats the checks on texts that were set again, which would show an
    // ampersand escaped twice or not at all on the later path.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "as built" : "after opening and retitling");
        check(topMenu(c, 0)->title(), "A & B");
        check(topMenu(c, 0)->actions().at(0)->text(), "Send Feedback & Ideas…");
        check(topMenu(c, 0)->actions().at(2)->text(), "Hide A & B");
        check(topMenu(c, 1)->actions().at(0)->text(), hostile);
        check(topMenu(c, 1)->actions().at(1)->text(), "Sub & menu");
        check(topMenu(c, 1)->actions().at(1)->menu()->title(), "Sub & menu");
        check(topMenu(c, 1)->actions().at(1)->menu()->actions().at(0)->text(), "&x");
        check(topMenu(c, 3)->title(), "Tools & More");
        // The pointers are collected before the first menu opens, so the submenu has to keep its
        // QMenu object when File is opened.
        for (QMenu* menu : {topMenu(c, 0), topMenu(c, 1), topMenu(c, 1)->actions().at(1)->menu(), topMenu(c, 3)}) {
            open(menu);
        }
        int listed = 0;
        // Window entries are the checkable ones; the fixed items of the menu are skipped. Counting
        // them keeps the check from passing on an empty list.
        for (QAction* entry : open(c.windowsMenu())) {
            if (!entry->isCheckable()) continue;
            check(entry->text(), "Downloads & Logs");
            ++listed;
        }
        EXPECT_EQ(listed, 1);
        c.retitle();
    }
}

// Runs the same menu with and without a key for closing the window. An empty key has to leave the
// item without a shortcut, even though modifiers are given.
TEST_F(MainMenuTest, SettingsAndFileMenuAndCloseKey) {
    struct Case {
        std::string closeKey;
        Qt::KeyboardModifiers closeMods;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"w", Qt::ControlModifier, "Ctrl+W"},
        {"", Qt::ControlModifier | Qt::ShiftModifier, ""},
    };
    for (const Case& k : cases) {
        auto o = options();
        // Declared inside the loop, so the count starts at 0 for both cases.
        int opened = 0;
        o.onOpenSettings = [&] { ++opened; };
        o.fileMenuItems.push_back(ZanthMenuElement::item([] { return std::string("New"); }, [] {}, "n"));
        o.closeWindowKeyEquivalent = k.closeKey;
        o.closeWindowModifiers = k.closeMods;
        ZanthAppMenuController c(o);
        EXPECT_EQ(barTitles(c), (std::vector<std::string>{"Fetchwell", "File", "Edit", "Window"}));
        QAction* settings = topMenu(c, 0)->actions().at(0);
        EXPECT_EQ(textOf(settings), "Settings…");
        EXPECT_EQ(settings->shortcut().toString().toStdString(), "Ctrl+,");
        EXPECT_TRUE(topMenu(c, 0)->actions().at(1)->isSeparator());
        // Without a host's opener the feedback service's form is used: the item is always there.
        EXPECT_EQ(textOf(topMenu(c, 0)->actions().at(2)), "Send Feedback & Ideas…");
        settings->trigger();
        EXPECT_EQ(opened, 1);
        // Position 1 in the Window menu, after the minimise item.
        QAction* close = c.windowsMenu()->actions().at(1);
        EXPECT_EQ(close->shortcut().toString().toStdString(), k.expected) << k.closeKey;
    }
}

TEST_F(MainMenuTest, ItemWithModifiersButNoKeyHasNoShortcut) {
    auto o = options();
    // The two items differ in the key alone. Without one the modifiers are dropped, and with "k"
    // they give "Ctrl+Alt+K".
    o.customMenus.emplace_back(
        "Tools", std::vector<ZanthMenuElement>{ZanthMenuElement::item([] { return std::string("A"); }, [] {}, "",
                                                                      Qt::ControlModifier | Qt::AltModifier),
                                               ZanthMenuElement::item([] { return std::string("B"); }, [] {}, "k",
                                                                      Qt::ControlModifier | Qt::AltModifier)});
    ZanthAppMenuController c(o);
    EXPECT_TRUE(topMenu(c, 2)->actions().at(0)->shortcut().isEmpty());
    EXPECT_EQ(topMenu(c, 2)->actions().at(1)->shortcut().toString().toStdString(), "Ctrl+Alt+K");
}

// A focused text field takes precedence over the host's undo. The field's own undo runs and
// canUndo is not consulted; once the focus is on a widget without text, the override and its
// canUndo apply again.
TEST_F(MainMenuTest, UndoOverrideWithFocusedFieldIsEnabledAndUndoesTheField) {
    auto o = options();
    int overridden = 0;
    ZanthEditMenuOverrides ov;
    ov.undo = [&] { ++overridden; };
    // Refuses throughout the test, so an enabled Undo can come only from the focused field.
    ov.canUndo = [] { return false; };
    o.editOverrides = ov;
    ZanthAppMenuController c(o);
    QMenu* edit = topMenu(c, 1);
    EXPECT_EQ(titles(edit->actions()),
              (std::vector<std::string>{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"}));  // no Duplicate
    QAction* undo = edit->actions().at(0);

    QMainWindow window;
    auto* central = new QWidget(&window);
    auto* field = new QLineEdit(central);
    auto* other = new QWidget(central);
    other->setFocusPolicy(Qt::StrongFocus);
    window.setCentralWidget(central);
    // QMainWindow takes ownership of the bar. The window is declared after the controller and is
    // destroyed first, so the bar is gone by the time the controller's destructor runs.
    window.setMenuBar(c.mainMenu());
    window.show();
    window.activateWindow();
    // Keyboard focus depends on an active window, so the focus changes below would mean nothing
    // before this. The long limit is an upper bound, since the wait ends as soon as the window is
    // active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 60'000));

    other->setFocus();
    open(edit);
    EXPECT_FALSE(undo->isEnabled());  // nothing focused: canUndo decides
    field->setFocus();
    QTest::keyClicks(field, "abc");
    open(edit);
    EXPECT_TRUE(undo->isEnabled());
    undo->trigger();
    // The three typed letters form one undo step, so a single trigger empties the field.
    EXPECT_EQ(field->text().toStdString(), "");
    EXPECT_EQ(overridden, 0);

    other->setFocus();
    // The last opening left the item enabled and no menu has been opened since, so a refusal at
    // this point shows that canUndo is asked when the action runs, not just when the menu opens.
    undo->trigger();  // the override, still refused by canUndo
    EXPECT_EQ(overridden, 0);
}

TEST_F(MainMenuTest, ShortcutValidatesWhenPressed) {
    auto o = options();
    bool enabled = false;
    bool hidden = false;
    int ran = 0;
    // The arguments after the modifiers are the enabled closure, the hidden closure, the flag that
    // skips the item during text editing, and the action.
    o.customMenus.emplace_back("Tools", std::vector<ZanthMenuElement>{ZanthMenuElement::item(
                                            [] { return std::string("Go"); }, "g", Qt::ControlModifier,
                                            [&] { return enabled; }, [&] { return hidden; }, true, [&] { ++ran; })});
    ZanthAppMenuController c(o);
    QMainWindow window;
    auto* field = new QLineEdit(&window);
    auto* other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    auto* central = new QWidget(&window);
    field->setParent(central);
    other->setParent(central);
    window.setCentralWidget(central);
    window.setMenuBar(c.mainMenu());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 60'000));

    // Opened (and closed) while disabled: the press still asks the closures again.
    open(topMenu(c, 2));
    // Tells the controller that the menu has closed, so the next key press meets the state left
    // after an opening, not the one during it.
    emit topMenu(c, 2)->aboutToHide();
    other->setFocus();
    QTest::keyClick(other, Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(ran, 0);
    // Only the variable changes; no menu is opened in between. Qt does not run a disabled action
    // through its shortcut, so the disabled state from the opening must not remain on the action,
    // or this press would be lost.
    enabled = true;
    QTest::keyClick(other, Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(ran, 1);
    // The item is still enabled, so hiding alone has to block the shortcut.
    hidden = true;
    QTest::keyClick(other, Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(ran, 1);
    // Clears the other reason, so the focused field is all that can stop the last press.
    hidden = false;
    field->setFocus();  // skipWhenEditingText
    QTest::keyClick(field, Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(ran, 1);
}

TEST_F(MainMenuTest, HiddenItemsAndDividersFollowTheirClosuresAtEachOpening) {
    auto o = options();
    bool hidden = true;
    o.customMenus.emplace_back(
        "Tools",
        std::vector<ZanthMenuElement>{ZanthMenuElement::item([] { return std::string("A"); }, "", Qt::ControlModifier,
                                                             nullptr, [&] { return hidden; }, false, [] {}),
                                      ZanthMenuElement::divider([&] { return hidden; })});
    ZanthAppMenuController c(o);
    QMenu* tools = topMenu(c, 2);
    const auto items = open(tools);
    EXPECT_FALSE(items.at(0)->isVisible());
    EXPECT_FALSE(items.at(0)->isEnabled());
    EXPECT_FALSE(c.validateMenuItem(items.at(0)));
    EXPECT_FALSE(items.at(1)->isVisible());
    hidden = false;
    // The result is not needed: the actions from the first opening are checked again, so opening
    // has to update them in place rather than replace them.
    open(tools);
    EXPECT_TRUE(items.at(0)->isVisible());
    EXPECT_TRUE(items.at(0)->isEnabled());
    EXPECT_TRUE(items.at(1)->isVisible());
}

// A submenu calls its builder again at each opening, and what the previous build left must go. The
// builder returns an item, a divider and a nested submenu, so leftovers of these kinds would show
// up in the counts.
TEST_F(MainMenuTest, SubmenuOpenedAHundredTimesKeepsOneBuild) {
    auto o = options();
    int builds = 0;
    o.customMenus.emplace_back(
        "Tools", std::vector<ZanthMenuElement>{ZanthMenuElement::submenu(
                     [] { return std::string("More"); },
                     [&] {
                         ++builds;
                         return std::vector<ZanthMenuElement>{
                             ZanthMenuElement::item([] { return std::string("x"); }, [] {}),
                             ZanthMenuElement::divider([] { return false; }),
                             ZanthMenuElement::submenu([] { return std::string("Deeper"); },
                                                       [] {
                                                           return std::vector<ZanthMenuElement>{ZanthMenuElement::item(
                                                               [] { return std::string("y"); }, [] {})};
                                                       })};
                     })});
    ZanthAppMenuController c(o);
    // Building the controller already fills the submenu once, which is why 100 openings end at
    // 101.
    EXPECT_EQ(builds, 1);
    const auto before = c.mapSizes();
    QMenu* more = topMenu(c, 2)->actions().at(0)->menu();
    for (int i = 0; i < 100; ++i) open(more);
    EXPECT_EQ(builds, 101);
    // Equal sizes mean that the controller's bookkeeping for replaced items was removed. Without
    // that the maps would grow with each opening and keep entries for actions that are gone.
    EXPECT_EQ(c.mapSizes(), before);
    EXPECT_EQ(more->actions().size(), 3);
    // findChildren searches at all depths, so older copies of the nested menu still attached to
    // this one would be counted.
    EXPECT_EQ(more->findChildren<QMenu*>().size(), 1);
}

// The mark follows the stored preference, not the language in use. In the first case Turkish is in
// use but "System" is stored, so the system item has the mark and the Turkish entry does not. In
// the second German is both chosen and the system language, and just its own entry is marked.
TEST_F(MainMenuTest, LanguageSubmenuCheckMarks) {
    struct Case {
        std::optional<std::string> stored;
        ZanthLanguage current;
        std::string systemTitle;
        std::optional<std::string> checked;  // a language item with the mark
    };
    // German is the system language in every case.
    const std::vector<Case> cases{
        {"System", ZanthLanguage::tr, "\u2713 Sistem Dili (Deutsch)", std::nullopt},
        {"de", ZanthLanguage::de, "System Language (Deutsch)", "\u2713 Deutsch (German)"},
        {"tr", ZanthLanguage::tr, "Sistem Dili (Deutsch)", "\u2713 Türkçe (Turkish)"},
    };
    for (const Case& k : cases) {
        if (k.stored) storeLanguage(*k.stored);
        ZanthLanguage current = k.current;
        auto o = options();
        o.customMenus.emplace_back(
            "Tools", std::vector<ZanthMenuElement>{ZanthMenuElement::languageSubmenu([&] { return current; }, {})});
        ZanthAppMenuController c(o);
        QMenu* sub = topMenu(c, 2)->actions().at(0)->menu();
        const auto items = open(sub);
        ASSERT_EQ(items.size(), 39);
        EXPECT_EQ(textOf(items.at(0)), k.systemTitle);
        int marks = 0;
        // Starts at 2 to pass over the system item, whose mark is already covered by its title,
        // and the entry after it.
        for (int i = 2; i < items.size(); ++i) {
            if (items.at(i)->text().startsWith(QStringLiteral("\u2713"))) {
                ++marks;
                // When no mark is expected, "none" makes the comparison fail and print the entry
                // that was wrongly marked.
                EXPECT_EQ(textOf(items.at(i)), k.checked.value_or("none"));
            }
        }
        EXPECT_EQ(marks, k.checked ? 1 : 0);
    }
}

TEST_F(MainMenuTest, LanguageItemsStoreThePreferenceAndSystemItemKeepsSystem) {
    ZanthLanguage current = ZanthLanguage::en;
    std::vector<ZanthLanguage> selected;
    auto element = ZanthMenuElement::languageSubmenu([&] { return current; },
                                                     [&](ZanthLanguage l) {
                                                         selected.push_back(l);
                                                         ZanthLanguage::setCurrent(l);  // what a host does
                                                     });
    EXPECT_EQ(element.title(), "Language");
    auto items = element.items();
    // Picking the system item hands the callback the resolved language, German, while the stored
    // code has to stay "system" even though the callback sets German as current. Otherwise a later
    // change of the system language would no longer be followed.
    items.at(0).action();
    EXPECT_EQ(ZanthLanguage::storedPreferenceCode(), "system");
    ASSERT_EQ(selected.size(), 1U);
    EXPECT_EQ(selected.at(0), ZanthLanguage::de);
    for (const auto& item : items) {
        // The kind is tested first, so title() is called only on plain items and not on dividers.
        if (item.kind == ZanthMenuElement::Kind::item && item.title() == "Türkçe (Turkish)") item.action();
    }
    EXPECT_EQ(ZanthLanguage::storedPreferenceCode(), "tr");
    EXPECT_EQ(selected.back(), ZanthLanguage::tr);
}

TEST_F(MainMenuTest, NoMatchingSystemLanguageNamesEnglish) {
    // Has to be in place before items() is called, and being a named variable it lasts until the
    // end of the test.
    fetchwell::test::ScopedEnv lang{"LANG", "xx_YY.UTF-8"};
    auto items = ZanthMenuElement::languageSubmenu([] { return ZanthLanguage(ZanthLanguage::en); }, {}).items();
    // Nothing is stored in this test and the system item has the mark, so a missing preference
    // counts as the system choice.
    EXPECT_EQ(items.at(0).title(), "\u2713 System Language (English)");
}

TEST_F(MainMenuTest, WindowMenuListsTheOpenWindows) {
    ZanthAppMenuController c(options());
    QWidget a;
    a.setWindowTitle("Downloads");
    a.show();
    QWidget b;
    b.setWindowTitle("Settings");
    b.show();
    // Opening the menu is what refreshes the list, so the entries are fetched again after each
    // change of the windows.
    auto items = open(c.windowsMenu());
    std::vector<std::string> listed;
    for (QAction* item : items) {
        if (item->isCheckable()) listed.push_back(textOf(item));
    }
    EXPECT_EQ(listed.size(), 2U);
    // A hidden window still exists as an object; the list has to go by visibility.
    b.hide();
    items = open(c.windowsMenu());
    listed.clear();
    for (QAction* item : items) {
        if (item->isCheckable()) listed.push_back(textOf(item));
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"Downloads"}));

    // A window without a title (a sheet) has no name to list: no empty, checked entry.
    QDialog sheet(&a);
    sheet.show();
    sheet.activateWindow();
    items = open(c.windowsMenu());
    listed.clear();
    for (QAction* item : items) {
        if (item->isCheckable()) listed.push_back(textOf(item));
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"Downloads"}));
}

}  // namespace
}  // namespace zanth
