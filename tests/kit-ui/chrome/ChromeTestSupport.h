#pragma once

#include <optional>
#include <string>

#include <QAction>
#include <QMenu>

#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/ZanthDefaults.h"
#include "tests/kit-ui/design/DesignTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zanth::test {

// A fresh preference folder per test, German as the system language, and the offscreen
// QApplication of the design tests.
class ChromeTest : public DesignTest {
protected:
    fetchwell::test::ScopedEnv config_{"XDG_CONFIG_HOME", fetchwell::test::makeTempDir("chrome-config").string()};
    fetchwell::test::ScopedEnv language_{"LANGUAGE", std::nullopt};
    fetchwell::test::ScopedEnv lang_{"LANG", "de_DE.UTF-8"};
    fetchwell::test::ScopedEnv all_{"LC_ALL", std::nullopt};
    fetchwell::test::ScopedEnv messages_{"LC_MESSAGES", std::nullopt};

    static void storeLanguage(const std::string& code) {
        ZanthDefaults::standard().set(ZanthLanguage::defaultsKey, code);
    }
};

// A menu or button title as Qt draws it: "&&" is one "&", a lone "&" marks the next letter as
// the shortcut and is not drawn.
inline std::string shownText(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out.toStdString();
}

// What a user sees of an action: its text, and nothing for separators.
inline std::string textOf(const QAction* action) { return shownText(action->text()); }

// Opens a menu as far as its contents go.
inline QList<QAction*> open(QMenu* menu) {
    emit menu->aboutToShow();
    return menu->actions();
}

}  // namespace zanth::test
