#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include "kit/credits/ZanthCreditsAccountStore.h"
#include "kit/platform/MainQueue.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

// The real credits store against a loopback stand-in of the gateway, its main queue pumped
// together with Qt's events.
namespace zanth::test {

using namespace std::chrono_literals;

// Qt's events, and the widgets a redraw let go.
inline void flushEvents() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct CreditsHarness {
    fetchwell::test::TestHttpServer gateway;
    ManualMainQueue queue;
    std::shared_ptr<ZanthCreditsAccountManager> manager;
    std::shared_ptr<ZanthCreditsAccountStore> store;
    std::vector<std::string> opened;
    std::mutex mutex;
    std::string profileJson = R"({"email":"ada@example.com","available_micros":1234400,"credit_unit_micros":1000})";

    CreditsHarness() {
        using fetchwell::test::HttpRequest;
        using fetchwell::test::HttpResponse;
        ZanthCreditsAccountManager::Options o;
        o.accountDirectory = fetchwell::test::makeTempDir("credits-ui");
        o.gatewayURLOverride = gateway.url("/");
        o.requestTimeout = 5s;
        manager = std::make_shared<ZanthCreditsAccountManager>(o);
        ZanthCreditsAccountStore::Options so;
        so.mainQueue = &queue;
        so.urlOpener = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        so.sleep = [](std::chrono::seconds, std::stop_token stop) {
            std::this_thread::sleep_for(10ms);
            return !stop.stop_requested();
        };
        store = ZanthCreditsAccountStore::create(manager, so);
        gateway.setHandler("/v1/me", [this](const HttpRequest&) {
            std::lock_guard lock(mutex);
            return HttpResponse::text(200, profileJson, "application/json");
        });
        gateway.setHandler("/v1/ai/models", [](const HttpRequest&) {
            return HttpResponse::text(200, R"({"credit_unit_micros":1000,"aliases":[],"providers":[]})");
        });
        gateway.setHandler("/v1/logout", [](const HttpRequest&) { return HttpResponse::text(200, "{}"); });
        gateway.setHandler("/v1/app-budgets", [](const HttpRequest&) { return HttpResponse::text(200, "{}"); });
        gateway.setPrefixHandler("/v1/app-budgets/", [](const HttpRequest&) { return HttpResponse::text(200, "{}"); });
    }
    ~CreditsHarness() { store.reset(); }

    void setProfile(std::string json) {
        std::lock_guard lock(mutex);
        profileJson = std::move(json);
    }
    bool pumpUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = fetchwell::test::kStatePatience) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            queue.pump();
            flushEvents();
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    bool settle() {
        return pumpUntil([&] { return store->runningWorkers() == 0 && queue.pending() == 0; });
    }
    void signInWith(const std::string& token) {
        bool finished = false;
        store->saveManualToken(token, [&](bool) { finished = true; });
        pumpUntil([&] { return finished; });
        settle();
    }
};

template <typename T = QWidget>
T* child(const QWidget& parent, const char* name) {
    return parent.findChild<T*>(QString::fromLatin1(name));
}

// Counts the times a widget loses the keyboard, however briefly (each loss also ends an edit:
// QLineEdit announces editingFinished).
class FocusLossCounter : public QObject {
public:
    explicit FocusLossCounter(QWidget* widget) { widget->installEventFilter(this); }
    int losses = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusOut) ++losses;
        return false;
    }
};

// Types `text` key by key into whatever has the keyboard, as a person does, with `change` run
// before each key. Fails when the keyboard has left `field` (or `field` is gone) by then, or left
// it even for a moment.
inline void typeWhileChanging(QLineEdit* field, const std::string& text, const std::function<void()>& change) {
    ASSERT_NE(field, nullptr);
    const QPointer<QLineEdit> kept(field);
    field->setFocus(Qt::MouseFocusReason);
    flushEvents();
    FocusLossCounter focus(field);
    for (char c : text) {
        change();
        flushEvents();
        ASSERT_TRUE(kept) << "the field went before '" << c << "'";
        ASSERT_EQ(QApplication::focusWidget(), kept.data()) << "the keyboard left the field before '" << c << "'";
        QTest::keyClick(QApplication::focusWidget(), c);
    }
    EXPECT_EQ(focus.losses, 0) << "the keyboard left the field for a moment while changes arrived";
}

// A change arriving while the user selects or moves in `field` leaves the focus, the selection
// and the cursor as they were.
inline void expectCursorAndSelectionSurvive(QLineEdit* field, const std::function<void()>& change) {
    ASSERT_NE(field, nullptr);
    const QPointer<QLineEdit> kept(field);
    FocusLossCounter focus(field);
    field->setSelection(4, -3);  // cursor at 1, three characters selected
    change();
    flushEvents();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->hasFocus());
    EXPECT_EQ(kept->selectionStart(), 1);
    EXPECT_EQ(kept->selectedText().size(), 3);
    EXPECT_EQ(kept->cursorPosition(), 1);
    kept->setCursorPosition(2);
    change();
    flushEvents();
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->hasSelectedText());
    EXPECT_EQ(kept->cursorPosition(), 2);
    EXPECT_EQ(focus.losses, 0);
}

inline void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    button->click();
    flushEvents();
}

}  // namespace zanth::test
