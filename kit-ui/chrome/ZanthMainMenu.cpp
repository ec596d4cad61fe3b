/*
 * Builds the application's menu bar from element descriptions and keeps its titles, enabled states
 * and visibility in step with closures. The controller's constructor adds the App, File, Edit,
 * custom and Window menus in that order, filling maps keyed by raw QAction and QMenu pointers.
 * When a menu is about to open, menuNeedsUpdate asks the closures again or rebuilds a builder's
 * submenu; when it closes, armShortcuts makes its shortcuts live again. A triggered bound item
 * goes through handleMenuAction, which validates it before running its action, while a standard
 * item runs directly. Map entries must be erased before their actions or menus are deleted, or
 * later walks would reach dangling pointers.
 */
#include "kit-ui/chrome/ZanthMainMenu.h"

#include <algorithm>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include "kit-ui/system/ZanthOtherApplications.h"
#include "kit/cloud/ZanthFeedbackService.h"
#include "kit/localization/ZanthText.h"

namespace zanth {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
// For titles on their way to Qt, which would take a lone & as a mnemonic mark.
QString shownTitle(const std::string& text) { return zanthLiteralTitle(text); }

// The mark is part of the title text, not a checked QAction, so a change of choice shows once the
// titles are built again.
const QString kCheck = QStringLiteral("\u2713 ");

// Parses the key as text, keeps the key of its first chord and puts the given modifiers on it: "z"
// with Shift and Control gives Ctrl+Shift+Z. Modifiers written inside the key text are dropped. An
// empty key gives an empty sequence, which means no shortcut.
QKeySequence shortcutFor(const std::string& key, Qt::KeyboardModifiers modifiers) {
    if (key.empty()) return {};
    const QKeySequence plain(qs(key));
    if (plain.isEmpty()) return {};
    return QKeySequence(QKeyCombination(modifiers, plain[0].key()));
}

// Asks the stored preference, because the resolved language looks the same whether the user picked
// it or the system supplied it.
bool isLanguageFollowingSystem() {
    return QString::fromStdString(ZanthLanguage::storedPreferenceCode())
               .compare(QStringLiteral("system"), Qt::CaseInsensitive) == 0;
}

}  // namespace

// Passes the view's length along, so the text needs no terminating zero; the bytes are read as
// UTF-8.
QString zanthLiteralTitle(std::string_view text) {
    return zanthLiteralTitle(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// Doubles ampersands: "Cut & Paste" becomes "Cut && Paste", which Qt draws with a single one.
// Apply it once per title, since a second pass would double them again.
QString zanthLiteralTitle(const QString& text) {
    QString out = text;
    return out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// --- Elements ----------------------------------------------------------------------------------

ZanthMenuElement ZanthMenuElement::item(Text title, std::string keyEquivalent, Qt::KeyboardModifiers modifiers,
                                        Flag isEnabled, Flag isHidden, bool skipWhenEditingText, Action action) {
    ZanthMenuElement e;
    e.kind = Kind::item;
    e.title = std::move(title);
    e.keyEquivalent = std::move(keyEquivalent);
    e.modifiers = modifiers;
    e.isEnabled = std::move(isEnabled);
    e.isHidden = std::move(isHidden);
    e.skipWhenEditingText = skipWhenEditingText;
    e.action = std::move(action);
    return e;
}

// The short form passes null for both flags, which the controller reads as enabled and visible,
// and leaves the item active while text is being edited.
ZanthMenuElement ZanthMenuElement::item(Text title, Action action, std::string keyEquivalent,
                                        Qt::KeyboardModifiers modifiers) {
    return item(std::move(title), std::move(keyEquivalent), modifiers, nullptr, nullptr, false, std::move(action));
}

ZanthMenuElement ZanthMenuElement::divider(Flag isHidden) {
    ZanthMenuElement e;
    e.kind = Kind::divider;
    e.isHidden = std::move(isHidden);
    return e;
}

// The builder is kept, not run, here. appendElements runs it when the submenu is created and
// menuNeedsUpdate runs it again when the submenu opens, so it must be repeatable.
ZanthMenuElement ZanthMenuElement::submenu(Text title, Builder items) {
    ZanthMenuElement e;
    e.kind = Kind::submenu;
    e.title = std::move(title);
    e.items = std::move(items);
    return e;
}

// The list has a row for following the system, a divider, then the sorted languages. The title and
// rows read `current` when they are asked for, so the submenu itself follows a language switch.
ZanthMenuElement ZanthMenuElement::languageSubmenu(std::function<ZanthLanguage()> current,
                                                   std::function<void(ZanthLanguage)> onSelect) {
    auto title = [current] { return zanthText("Language", "Dil", current()); };
    auto items = [current, onSelect] {
        const ZanthLanguage shown = current();
        const ZanthLanguage system = ZanthLanguage::systemResolved();
        const bool following = isLanguageFollowingSystem();
        std::vector<ZanthMenuElement> out;
        // The two extra places are for the system row and the divider.
        out.reserve(ZanthLanguage::allCases().size() + 2);

        std::string systemTitle =
            zanthText("System Language", "Sistem Dili", shown) + " (" + std::string(system.nativeName()) + ")";
        if (following) systemTitle = kCheck.toStdString() + systemTitle;
        // The title closure returns finished text, so the check mark stays as it was until the
        // builder runs again; retitle() alone does not move it.
        out.push_back(item([systemTitle] { return systemTitle; },
                           [onSelect] {
                               // The host's setCurrent inside the call must not replace the stored "system".
                               ZanthLanguage::applyFollowSystem([&] {
                                   if (onSelect) onSelect(ZanthLanguage::systemResolved());
                               });
                           }));
        out.push_back(divider());
        for (ZanthLanguage language : ZanthLanguage::sortedCases()) {
            std::string name = language.displayName();
            // While the system is followed, the check mark goes to the system row alone, even
            // though one of these languages equals the one shown.
            if (!following && language == shown) name = kCheck.toStdString() + name;
            out.push_back(item([name] { return name; },
                               [onSelect, language] {
                                   // The language is set before the host hears of it, so onSelect
                                   // runs after the change.
                                   ZanthLanguage::setCurrent(language);
                                   if (onSelect) onSelect(language);
                               }));
        }
        return out;
    };
    return submenu(std::move(title), std::move(items));
}

ZanthCustomMenu::ZanthCustomMenu(ZanthMenuElement::Text menuTitle, std::vector<ZanthMenuElement> menuElements)
    : title(std::move(menuTitle)), elements(std::move(menuElements)) {}

// Wraps the fixed text in a closure, so the controller can treat both kinds of title alike; asking
// it again gives the same text.
ZanthCustomMenu::ZanthCustomMenu(const std::string& fixedTitle, std::vector<ZanthMenuElement> menuElements)
    : title([fixedTitle] { return fixedTitle; }), elements(std::move(menuElements)) {}

// --- Edit commands through the focus chain ------------------------------------------------------

bool zanthSendEditAction(const char* slot) {
    // Turns a bare name into a method signature, "copy" into "copy()", so only slots without
    // arguments match. The walk starts at the focus widget and goes up through its parents until
    // one has the slot; with no focus or no match the result is false.
    const QByteArray signature = QByteArray(slot) + "()";
    for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget()) {
        const QMetaObject* meta = w->metaObject();
        const int index = meta->indexOfMethod(signature.constData());
        if (index < 0) continue;
        const QMetaMethod method = meta->method(index);
        // A signal or plain invokable method of the same name does not count, and the search goes
        // on with the parent.
        if (method.methodType() != QMetaMethod::Slot) continue;
        // The direct call has finished when this returns. True means that the slot was invoked,
        // not that it changed something.
        return method.invoke(w, Qt::DirectConnection);
    }
    return false;
}

// Subclasses of the three editors count too, and so do read-only ones. With no focus widget the
// casts give null and the result is false.
bool ZanthAppMenuController::isTextInputFocused() {
    QWidget* focus = QApplication::focusWidget();
    return qobject_cast<QLineEdit*>(focus) != nullptr || qobject_cast<QTextEdit*>(focus) != nullptr ||
           qobject_cast<QPlainTextEdit*>(focus) != nullptr;
}

// --- Controller ----------------------------------------------------------------------------------

ZanthAppMenuController::ZanthAppMenuController(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    // Must come before the first menu is made: text() calls this function without a test, and
    // calling an empty std::function throws.
    if (!options_.language) options_.language = [] { return ZanthLanguage::current(); };
    if (!options_.openFeedback) {
        options_.openFeedback = [](const std::string& appName, const ZanthAppVersion& version, ZanthLanguage language) {
            ZanthFeedbackService::openInBrowser(appName, version, ZanthFeedbackKind::feature, language, std::nullopt);
        };
    }
    // Made without a parent because the host installs it; the destructor uses the missing parent
    // to tell whether that happened.
    mainMenu_ = new QMenuBar();

    // The App menu keeps the application's name in every language.
    QMenu* app = addTopMenu(shownTitle(options_.appName));
    populateAppMenu(app);

    if (!options_.fileMenuItems.empty()) {
        QMenu* file = addTopMenu(shownTitle(text("File", "Dosya")));
        menuTitleUpdaters_[file] = [this] { return text("File", "Dosya"); };
        appendElements(options_.fileMenuItems, file);
    }

    QMenu* edit = addTopMenu(shownTitle(text("Edit", "Düzen")));
    menuTitleUpdaters_[edit] = [this] { return text("Edit", "Düzen"); };
    populateEditMenu(edit);

    // A custom menu without a title function gets an empty title and no updater, so later
    // refreshes leave its title alone.
    for (const ZanthCustomMenu& custom : options_.customMenus) {
        QMenu* menu = addTopMenu(shownTitle(custom.title ? custom.title() : std::string()));
        if (custom.title) menuTitleUpdaters_[menu] = custom.title;
        appendElements(custom.elements, menu);
    }

    // The pointer is kept because menuNeedsUpdate compares against it to decide which menu gets
    // the list of open windows.
    windowsMenu_ = addTopMenu(shownTitle(text("Window", "Pencere")));
    menuTitleUpdaters_[windowsMenu_] = [this] { return text("Window", "Pencere"); };
    populateWindowMenu(windowsMenu_);
}

// A bar that has gained a parent is left to that parent to delete, and one already deleted leaves
// the pointer null.
ZanthAppMenuController::~ZanthAppMenuController() {
    // A menu bar the host never installed is still ours.
    if (mainMenu_ && mainMenu_->parent() == nullptr) delete mainMenu_.data();
}

// Asks for the language on each call, so closures that hold `this` and call it later return the
// title in the language of that moment.
std::string ZanthAppMenuController::text(const char* en, const char* tr) const {
    return zanthText(en, tr, options_.language());
}

// Ties the menu to its refresh on opening and its re-arming on closing. New actions start enabled
// and visible, so shortcuts work before the menu has been opened for the first time.
QMenu* ZanthAppMenuController::addTopMenu(const QString& title) {
    auto* menu = new QMenu(title, mainMenu_);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { menuNeedsUpdate(menu); });
    connect(menu, &QMenu::aboutToHide, this, [this, menu] { armShortcuts(menu); });
    mainMenu_->addMenu(menu);
    return menu;
}

// Adds an item whose state is decided by closures. The trigger carries only the action pointer,
// and handleMenuAction looks the binding up, so whoever deletes the action must first erase its
// entry with unregisterBindings.
QAction* ZanthAppMenuController::addBoundItem(QMenu* menu, ItemBinding binding, const std::string& key,
                                              Qt::KeyboardModifiers modifiers) {
    auto* action = new QAction(shownTitle(binding.title ? binding.title() : std::string()), menu);
    action->setShortcut(shortcutFor(key, modifiers));
    // Lets the shortcut fire whichever of the application's windows is active.
    action->setShortcutContext(Qt::ApplicationShortcut);
    connect(action, &QAction::triggered, this, [this, action] { handleMenuAction(action); });
    itemBindings_[action] = std::move(binding);
    menu->addAction(action);
    return action;
}

// Adds an item with a changing title but no enabled or hidden closure; its trigger skips
// handleMenuAction. Both `title` and `perform` must be set: the title is called at once and
// `perform` without a test.
QAction* ZanthAppMenuController::addStandardItem(QMenu* menu, std::function<std::string()> title,
                                                 const std::string& key, Qt::KeyboardModifiers modifiers,
                                                 std::function<void()> perform) {
    auto* action = new QAction(zanthLiteralTitle(title()), menu);
    action->setShortcut(shortcutFor(key, modifiers));
    action->setShortcutContext(Qt::ApplicationShortcut);
    connect(action, &QAction::triggered, this, [perform = std::move(perform)] { perform(); });
    titleUpdaters_[action] = std::move(title);
    menu->addAction(action);
    return action;
}

void ZanthAppMenuController::populateAppMenu(QMenu* menu) {
    // Without a handler the Settings item and its separator are left out, which also leaves Ctrl+,
    // free.
    if (options_.onOpenSettings) {
        ItemBinding settings;
        settings.title = options_.settingsTitle
                             ? options_.settingsTitle
                             : std::function<std::string()>([this] { return text("Settings…", "Ayarlar…"); });
        settings.action = options_.onOpenSettings;
        addBoundItem(menu, std::move(settings), ",", Qt::ControlModifier);
        menu->addSeparator();
    }
    {
        ItemBinding feedback;
        feedback.title = [this] { return text("Send Feedback & Ideas…", "Geri Bildirim & Fikir Gönder…"); };
        // Version and language are read when the item is chosen, not when the menu is built.
        feedback.action = [this] {
            options_.openFeedback(options_.appName, ZanthAppVersion::current(), options_.language());
        };
        addBoundItem(menu, std::move(feedback), {}, {});
        menu->addSeparator();
    }
    // Hide minimises our own windows. On X11 the others' windows are iconified and brought back
    // through the window manager; where the desktop gives a client no such way (Wayland), Hide
    // Others and Show All are left out.
    const std::string appName = options_.appName;
    addStandardItem(
        menu,
        [this, appName] {
            const ZanthLanguage l = options_.language();
            return zanthText("Hide " + appName, appName + " Uygulamasını Gizle", l);
        },
        "h", Qt::ControlModifier,
        [] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                // Open menus are top-level widgets too, so they are passed over here to keep them
                // from being minimised as windows.
                if (w->isVisible() && w->isWindow() && qobject_cast<QMenu*>(w) == nullptr) w->showMinimized();
            }
        });
    if (ZanthOtherApplications::available()) {
        addStandardItem(
            menu, [this] { return text("Hide Others", "Diğerlerini Gizle"); }, "h",
            Qt::AltModifier | Qt::ControlModifier, [] { ZanthOtherApplications::hideOthers(); });
        addStandardItem(
            menu, [this] { return text("Show All", "Tümünü Göster"); }, {}, {},
            [this] {
                // Show All is chosen in the menu bar: its window keeps the focus.
                QWidget* window = mainMenu_ ? mainMenu_->window() : nullptr;
                // A bar that sits in no window returns itself from window(); null is passed then,
                // as there is no host window to name.
                ZanthOtherApplications::showAll(window && window != mainMenu_ ? window->windowHandle() : nullptr);
            });
    }
    menu->addSeparator();
    addStandardItem(
        menu,
        [this, appName] {
            const ZanthLanguage l = options_.language();
            return zanthText("Quit " + appName, appName + " Uygulamasından Çık", l);
        },
        "q", Qt::ControlModifier, [] { QCoreApplication::quit(); });
}

void ZanthAppMenuController::populateEditMenu(QMenu* menu) {
    const std::optional<ZanthEditMenuOverrides>& o = options_.editOverrides;

    // One command: the standard one through the focus chain, or the host's replacement, which
    // still leaves a focused text field its own command.
    auto command = [&](const char* en, const char* tr, const char* key, Qt::KeyboardModifiers mods, const char* slot,
                       const std::function<void()>& override, const std::function<bool()>& can) {
        // The closures outlive this function, so they copy what they need. `en`, `tr` and `slot`
        // are copied as bare pointers, which is why callers must pass string literals.
        auto title = [this, en, tr] { return text(en, tr); };
        // Without a replacement, `can` is not consulted and the item stays enabled; with no taker
        // in the focus chain the command does nothing.
        if (!override) {
            addStandardItem(menu, title, key, mods, [slot] { zanthSendEditAction(slot); });
            return;
        }
        ItemBinding binding;
        binding.title = title;
        // A focused text field keeps the item enabled even when the host's can() is false. With an
        // empty host undo history and the cursor in a line edit, Undo stays available and goes to
        // the field.
        if (can) binding.isEnabled = [can] { return isTextInputFocused() || can(); };
        binding.action = [override, slot] {
            if (isTextInputFocused()) {
                zanthSendEditAction(slot);
            } else {
                override();
            }
        };
        addBoundItem(menu, std::move(binding), key, mods);
    };

    // Stands in when the host gave no overrides, so the lines below need no test. It is a named
    // object because `ov` refers to it until the function ends.
    const ZanthEditMenuOverrides none;
    const ZanthEditMenuOverrides& ov = o ? *o : none;
    command("Undo", "Geri Al", "z", Qt::ControlModifier, "undo", ov.undo, ov.canUndo);
    command("Redo", "Yinele", "z", Qt::ShiftModifier | Qt::ControlModifier, "redo", ov.redo, ov.canRedo);
    menu->addSeparator();
    command("Cut", "Kes", "x", Qt::ControlModifier, "cut", ov.cut, nullptr);
    command("Copy", "Kopyala", "c", Qt::ControlModifier, "copy", ov.copy, nullptr);
    command("Paste", "Yapıştır", "v", Qt::ControlModifier, "paste", ov.paste, nullptr);
    // Duplicate has no standard slot to fall back on, so it appears only when the host supplies
    // it. Unlike the overridden commands, it goes to the host even while a text field has the
    // focus.
    if (ov.duplicate) {
        ItemBinding duplicate;
        duplicate.title = [this] { return text("Duplicate", "Çoğalt"); };
        duplicate.action = ov.duplicate;
        addBoundItem(menu, std::move(duplicate), "d", Qt::ControlModifier);
    }
    command("Select All", "Tümünü Seç", "a", Qt::ControlModifier, "selectAll", ov.selectAll, nullptr);
}

void ZanthAppMenuController::populateWindowMenu(QMenu* menu) {
    addStandardItem(
        menu, [this] { return text("Minimize", "Küçült"); }, "m", Qt::ControlModifier,
        [] {
            // There is no active window while another application is in front, and the command
            // then does nothing.
            if (QWidget* w = QApplication::activeWindow()) w->showMinimized();
        });
    addStandardItem(
        menu, [this] { return text("Close Window", "Pencereyi Kapat"); }, options_.closeWindowKeyEquivalent,
        options_.closeWindowModifiers,
        [] {
            if (QWidget* w = QApplication::activeWindow()) w->close();
        });
    menu->addSeparator();
    addStandardItem(
        menu, [this] { return text("Bring All to Front", "Tümünü Öne Getir"); }, {}, {},
        [] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->isVisible() && qobject_cast<QMenu*>(w) == nullptr) w->raise();
            }
        });
}

// Replaces the window entries at the end of the menu. The old ones, including their separator, are
// deleted here; they have no entries in the binding maps, so nothing needs unregistering.
void ZanthAppMenuController::refreshWindowList(QMenu* menu) {
    for (QAction* old : windowListItems_) {
        menu->removeAction(old);
        delete old;
    }
    windowListItems_.clear();
    QList<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // windowType() strips the other window flags, so the comparison below is exact: tool
        // windows, popups and menus are not listed.
        const Qt::WindowType type = w->windowType();
        // A window without a title (a sheet) has no name to list.
        if (w->isVisible() && (type == Qt::Window || type == Qt::Dialog) && !w->windowTitle().isEmpty()) {
            windows.push_back(w);
        }
    }
    // Returning before the separator is added keeps the menu from ending in a bare line.
    if (windows.isEmpty()) return;
    windowListItems_.push_back(menu->addSeparator());
    for (QWidget* w : windows) {
        // A window can be destroyed between the building of the list and the click; the guarded
        // pointer is then null and the entry does nothing.
        QPointer<QWidget> target = w;
        QAction* entry = menu->addAction(zanthLiteralTitle(w->windowTitle()));
        entry->setCheckable(true);
        entry->setChecked(w == QApplication::activeWindow());
        connect(entry, &QAction::triggered, this, [target] {
            if (!target) return;
            // Raising does not bring back a minimised window, so it is restored first. Others skip
            // this, because showNormal() would also undo a maximised state.
            if (target->isMinimized()) target->showNormal();
            target->raise();
            target->activateWindow();
        });
        windowListItems_.push_back(entry);
    }
}

// Turns descriptions into actions at the end of the menu, calling itself for submenus. It does not
// clear what is there, so a rebuild has to empty the menu first.
void ZanthAppMenuController::appendElements(const std::vector<ZanthMenuElement>& elements, QMenu* menu) {
    for (const ZanthMenuElement& e : elements) {
        switch (e.kind) {
            case ZanthMenuElement::Kind::item: {
                // Filled by position: the order must match the fields of ItemBinding.
                ItemBinding binding{e.title, e.isEnabled, e.isHidden, e.skipWhenEditingText, e.action};
                addBoundItem(menu, std::move(binding), e.keyEquivalent, e.modifiers);
                break;
            }
            case ZanthMenuElement::Kind::submenu: {
                // The parent matters: menuNeedsUpdate deletes only submenus whose parent is the
                // menu being rebuilt.
                auto* sub = new QMenu(shownTitle(e.title ? e.title() : std::string()), menu);
                connect(sub, &QMenu::aboutToShow, this, [this, sub] { menuNeedsUpdate(sub); });
                connect(sub, &QMenu::aboutToHide, this, [this, sub] { armShortcuts(sub); });
                QAction* entry = menu->addMenu(sub);
                if (e.title) {
                    // The title is registered twice: for the entry, refreshed when the parent menu
                    // opens, and for the submenu, refreshed when it opens itself.
                    menuTitleUpdaters_[sub] = e.title;
                    titleUpdaters_[entry] = e.title;
                }
                if (e.items) {
                    dynamicSubmenuBuilders_[sub] = e.items;
                    // Filled at once rather than on first opening, so that shortcuts inside the
                    // submenu work from the start. A builder that returned its own submenu again
                    // would recurse without end.
                    appendElements(e.items(), sub);
                }
                break;
            }
            case ZanthMenuElement::Kind::divider: {
                QAction* separator = menu->addSeparator();
                if (e.isHidden) {
                    separator->setVisible(!e.isHidden());
                    hiddenChecks_[separator] = e.isHidden;
                }
                break;
            }
        }
    }
}

// Forgets the menu's actions and, recursively, its submenus. The entries for `menu` itself stay,
// since it survives the rebuild and still needs its title and builder.
void ZanthAppMenuController::unregisterBindings(QMenu* menu) {
    for (QAction* a : menu->actions()) {
        itemBindings_.erase(a);
        hiddenChecks_.erase(a);
        titleUpdaters_.erase(a);
        if (QMenu* sub = a->menu()) {
            unregisterBindings(sub);
            menuTitleUpdaters_.erase(sub);
            dynamicSubmenuBuilders_.erase(sub);
        }
    }
}

// Runs just before a menu opens. A menu with a builder is emptied and filled anew; in others the
// existing actions are updated in place.
void ZanthAppMenuController::menuNeedsUpdate(QMenu* menu) {
    if (auto t = menuTitleUpdaters_.find(menu); t != menuTitleUpdaters_.end()) menu->setTitle(shownTitle(t->second()));
    if (auto b = dynamicSubmenuBuilders_.find(menu); b != dynamicSubmenuBuilders_.end()) {
        // Must precede clear(), which deletes the actions whose addresses are the map keys. A
        // later action could get the same address and inherit a stale entry.
        unregisterBindings(menu);
        std::vector<QMenu*> submenus;
        // Collected before clear() because that removes the entries but does not delete the
        // submenus; without this, old submenus would pile up as children with each opening. The
        // parent test spares menus owned elsewhere.
        for (QAction* a : menu->actions()) {
            if (QMenu* sub = a->menu(); sub != nullptr && sub->parent() == menu) submenus.push_back(sub);
        }
        menu->clear();
        for (QMenu* sub : submenus) delete sub;
        // A copy, because appendElements can add nested submenus to the very map that `b` points
        // into.
        const ZanthMenuElement::Builder builder = b->second;
        appendElements(builder(), menu);
        return;
    }
    for (QAction* a : menu->actions()) {
        if (auto bound = itemBindings_.find(a); bound != itemBindings_.end()) {
            const ItemBinding& binding = bound->second;
            if (binding.title) a->setText(shownTitle(binding.title()));
            // Hidden wins over the rest, then the text-editing rule, then isEnabled. With a line
            // edit focused, an item that has skipWhenEditingText is disabled even if isEnabled
            // would return true.
            const bool hidden = binding.isHidden ? binding.isHidden() : false;
            a->setVisible(!hidden);
            if (hidden) {
                a->setEnabled(false);
            } else if (binding.skipWhenEditingText && isTextInputFocused()) {
                a->setEnabled(false);
            } else {
                a->setEnabled(binding.isEnabled ? binding.isEnabled() : true);
            }
            continue;
        }
        // Reached by standard items and submenu entries for their titles, and by dividers for
        // their visibility.
        if (auto t = titleUpdaters_.find(a); t != titleUpdaters_.end()) a->setText(shownTitle(t->second()));
        if (auto h = hiddenChecks_.find(a); h != hiddenChecks_.end()) a->setVisible(!h->second());
    }
    // Done after the walk, since it removes and adds actions in this menu.
    if (menu == windowsMenu_) refreshWindowList(menu);
}

// Asks the registered title closures again without opening a menu, as after a language switch; the
// bar's own titles would otherwise stay old until each menu was opened. Builders are not run, and
// the updaters must not change the maps being walked.
void ZanthAppMenuController::retitle() {
    for (const auto& [menu, updater] : menuTitleUpdaters_) menu->setTitle(shownTitle(updater()));
    for (const auto& [action, updater] : titleUpdaters_) action->setText(shownTitle(updater()));
    for (const auto& [action, binding] : itemBindings_) {
        if (binding.title) action->setText(shownTitle(binding.title()));
    }
}

void ZanthAppMenuController::armShortcuts(QMenu* menu) {
    // Qt fires no shortcut of a hidden or disabled action and asks nothing when one fires: once
    // the menu is closed every bound item is armed again and its closures decide at the press.
    for (QAction* a : menu->actions()) {
        // Items without a shortcut keep their state, as a closed menu gives no way to trigger
        // them. Submenus are not entered; closing one re-arms its own items.
        if (itemBindings_.count(a) != 0 && !a->shortcut().isEmpty()) {
            a->setVisible(true);
            a->setEnabled(true);
        }
    }
}

// Applies the same order of rules as menuNeedsUpdate but returns the answer instead of setting the
// action's state; the title is refreshed on the way. An action without a binding counts as valid.
bool ZanthAppMenuController::validateMenuItem(QAction* item) {
    auto bound = itemBindings_.find(item);
    if (bound == itemBindings_.end()) return true;
    const ItemBinding& binding = bound->second;
    if (binding.title) item->setText(shownTitle(binding.title()));
    if (binding.isHidden) {
        if (binding.isHidden()) return false;
    }
    if (binding.skipWhenEditingText && isTextInputFocused()) return false;
    return binding.isEnabled ? binding.isEnabled() : true;
}

// The check is needed because armShortcuts leaves items enabled: if isEnabled returns false when
// the shortcut is pressed, the trigger arrives but nothing runs. The closures asked during
// validation must not rebuild the menu, because `bound` is used again afterwards.
void ZanthAppMenuController::handleMenuAction(QAction* item) {
    auto bound = itemBindings_.find(item);
    if (bound == itemBindings_.end()) return;
    if (!validateMenuItem(item)) return;
    // A copy: the action may rebuild the menu that holds the binding.
    const ZanthMenuElement::Action action = bound->second.action;
    if (action) action();
}

// Lets a caller see whether entries pile up: reopening a built submenu with unchanged contents
// should leave these counts the same.
ZanthAppMenuController::MapSizes ZanthAppMenuController::mapSizes() const {
    return {itemBindings_.size(), hiddenChecks_.size(), titleUpdaters_.size(), menuTitleUpdaters_.size(),
            dynamicSubmenuBuilders_.size()};
}

}  // namespace zanth
