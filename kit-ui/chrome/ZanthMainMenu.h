#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QMenuBar>

#include "kit/localization/ZanthLanguage.h"
#include "kit/version/ZanthAppVersion.h"

class QAction;
class QMenu;

namespace zanth {

// A text as a menu, button or dialog button shows it: Qt reads a lone "&" as the mark of a
// shortcut letter, so each one is doubled to stay a character. Every title passes through here.
QString zanthLiteralTitle(std::string_view text);
QString zanthLiteralTitle(const QString& text);

// One entry of a menu a suite application describes. Titles, enabled state and visibility are
// closures, run again whenever the menu opens or the item's shortcut is pressed, so a language
// change reaches the menus without a rebuild. Command maps to Ctrl, Option to Alt.
struct ZanthMenuElement {
    enum class Kind { item, divider, submenu };
    using Text = std::function<std::string()>;
    using Flag = std::function<bool()>;
    using Action = std::function<void()>;
    using Builder = std::function<std::vector<ZanthMenuElement>()>;

    Kind kind = Kind::divider;
    Text title;                                             // item, submenu
    std::string keyEquivalent;                              // item; empty for none
    Qt::KeyboardModifiers modifiers = Qt::ControlModifier;  // item; only with a key
    Flag isEnabled;                                         // item; absent: always enabled
    Flag isHidden;                                          // item, divider; absent: always visible
    bool skipWhenEditingText = false;                       // item: disabled while a text field has the focus
    Action action;                                          // item
    Builder items;                                          // submenu: run every time the submenu is built

    static ZanthMenuElement item(Text title, std::string keyEquivalent, Qt::KeyboardModifiers modifiers, Flag isEnabled,
                                 Flag isHidden, bool skipWhenEditingText, Action action);
    static ZanthMenuElement item(Text title, Action action, std::string keyEquivalent = {},
                                 Qt::KeyboardModifiers modifiers = Qt::ControlModifier);
    static ZanthMenuElement divider(Flag isHidden = nullptr);
    static ZanthMenuElement submenu(Text title, Builder items);

    // "Language" with "System Language (<native name>)", a divider and the 37 languages sorted
    // by English name; the check mark goes to the system item while the preference follows the
    // system, else to `current`'s language.
    static ZanthMenuElement languageSubmenu(std::function<ZanthLanguage()> current,
                                            std::function<void(ZanthLanguage)> onSelect);
};

// An extra top-level menu; its elements are fixed when the menu bar is built.
struct ZanthCustomMenu {
    ZanthMenuElement::Text title;
    std::vector<ZanthMenuElement> elements;

    ZanthCustomMenu(ZanthMenuElement::Text menuTitle, std::vector<ZanthMenuElement> menuElements);
    ZanthCustomMenu(const std::string& fixedTitle, std::vector<ZanthMenuElement> menuElements);
};

// Replacements for the standard Edit commands; an absent field keeps the standard command.
struct ZanthEditMenuOverrides {
    std::function<void()> undo;
    std::function<bool()> canUndo;
    std::function<void()> redo;
    std::function<bool()> canRedo;
    std::function<void()> cut;
    std::function<void()> copy;
    std::function<void()> paste;
    std::function<void()> duplicate;  // adds a Duplicate command
    std::function<void()> selectAll;
};

// Builds a suite application's menu bar: App, File (when given items), Edit, the custom menus
// and Window. Lives on the main thread; the host installs mainMenu() on its window
// (QMainWindow::setMenuBar takes ownership). Shortcuts are application-wide.
class ZanthAppMenuController : public QObject {
    Q_OBJECT
public:
    // Opens the web feedback form; by default the feedback service's form (kind feature, the
    // configured address).
    using FeedbackOpener =
        std::function<void(const std::string& appName, const ZanthAppVersion& version, ZanthLanguage language)>;

    struct Options {
        std::string appName;
        std::function<ZanthLanguage()> language;
        std::function<std::string()> settingsTitle;   // replaces the Settings title in every language
        std::function<void()> onOpenSettings;         // absent: no Settings item
        std::vector<ZanthMenuElement> fileMenuItems;  // empty: no File menu
        std::optional<ZanthEditMenuOverrides> editOverrides;
        std::vector<ZanthCustomMenu> customMenus;
        std::string closeWindowKeyEquivalent = "w";
        Qt::KeyboardModifiers closeWindowModifiers = Qt::ControlModifier;
        FeedbackOpener openFeedback;
    };

    explicit ZanthAppMenuController(Options options, QObject* parent = nullptr);
    ~ZanthAppMenuController() override;

    QMenuBar* mainMenu() const { return mainMenu_; }
    QMenu* windowsMenu() const { return windowsMenu_; }

    // Retitles the menu bar and every item at once, opened or not: for a language change, which
    // the bar shows before any menu opens.
    void retitle();
    // What opening a menu does: retitle it, rebuild a dynamic submenu, refresh the Window list,
    // re-run every item's closures.
    void menuNeedsUpdate(QMenu* menu);
    // The state of one item right now; false for a hidden or disabled bound item.
    bool validateMenuItem(QAction* item);
    // A focused QLineEdit, QTextEdit or QPlainTextEdit.
    static bool isTextInputFocused();

    struct MapSizes {
        std::size_t itemBindings, hiddenChecks, titleUpdaters, menuTitleUpdaters, dynamicSubmenuBuilders;
        friend bool operator==(const MapSizes&, const MapSizes&) = default;
    };
    MapSizes mapSizes() const;

private:
    struct ItemBinding {
        ZanthMenuElement::Text title;
        ZanthMenuElement::Flag isEnabled;
        ZanthMenuElement::Flag isHidden;
        bool skipWhenEditingText = false;
        ZanthMenuElement::Action action;
    };

    QMenu* addTopMenu(const QString& title);
    QAction* addBoundItem(QMenu* menu, ItemBinding binding, const std::string& key, Qt::KeyboardModifiers modifiers);
    QAction* addStandardItem(QMenu* menu, std::function<std::string()> title, const std::string& key,
                             Qt::KeyboardModifiers modifiers, std::function<void()> perform);
    void appendElements(const std::vector<ZanthMenuElement>& elements, QMenu* menu);
    void populateAppMenu(QMenu* menu);
    void populateEditMenu(QMenu* menu);
    void populateWindowMenu(QMenu* menu);
    void refreshWindowList(QMenu* menu);
    void unregisterBindings(QMenu* menu);
    void handleMenuAction(QAction* item);
    void armShortcuts(QMenu* menu);
    std::string text(const char* en, const char* tr) const;

    Options options_;
    QPointer<QMenuBar> mainMenu_;
    QMenu* windowsMenu_ = nullptr;
    std::vector<QAction*> windowListItems_;
    std::unordered_map<QAction*, ItemBinding> itemBindings_;
    std::unordered_map<QAction*, ZanthMenuElement::Flag> hiddenChecks_;
    std::unordered_map<QAction*, ZanthMenuElement::Text> titleUpdaters_;
    std::unordered_map<QMenu*, ZanthMenuElement::Text> menuTitleUpdaters_;
    std::unordered_map<QMenu*, ZanthMenuElement::Builder> dynamicSubmenuBuilders_;
};

// Sends an edit command ("undo", "redo", "cut", "copy", "paste", "selectAll") to the focus widget
// or the nearest of its parents that has it as a slot; false when none does.
bool zanthSendEditAction(const char* slot);

}  // namespace zanth
