#pragma once

// Shared by the tests of the toolbar, the quick capture bar and the telemetry bar.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QString>

#include <clocale>
#include <locale>
#include <memory>
#include <string>

#include "kit-ui/design/ZanthSymbols.h"
#include "tests/app/views/ViewsTestSupport.h"

namespace fetchwell::test {

// The process under a Turkish locale for one scope, as a Turkish desktop would set it. Skips
// the test where the locale is not installed.
class TurkishProcessLocale {
public:
    TurkishProcessLocale() {
        const char* previous = std::setlocale(LC_ALL, nullptr);
        saved_ = previous ? previous : "C";
        active_ = std::setlocale(LC_ALL, "tr_TR.UTF-8") != nullptr;
        if (active_) std::locale::global(std::locale("tr_TR.UTF-8"));
    }
    ~TurkishProcessLocale() {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, saved_.c_str());
    }
    bool active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};

// A bar over a fresh harness, in English, with the kit's own glyphs (repeatable pixels).
class BarsTest : public ViewsTest {
protected:
    void SetUp() override {
        zanth::ZanthLanguage::setCurrent(zanth::ZanthLanguage::en);
        zanth::ZanthSymbols::setThemeIconsEnabled(false);
    }

    static std::unique_ptr<ViewModelHarness> harness(ViewModelHarness::Config config = {}) {
        if (!config.settings) config.settings = idleSettings();
        auto h = std::make_unique<ViewModelHarness>(std::move(config));
        h->vm->setLanguage(zanth::ZanthLanguage::en);
        return h;
    }
};

inline QAction* actionTitled(QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions()) {
        if (action->text() == title) return action;
    }
    ADD_FAILURE() << "no menu entry " << title.toStdString();
    return nullptr;
}

// The titles of the entries that carry the current-choice mark.
inline QStringList currentEntries(QMenu* menu) {
    QStringList titles;
    for (QAction* action : menu->actions()) {
        if (action->property("current").toBool()) titles << action->text();
    }
    return titles;
}

}  // namespace fetchwell::test
