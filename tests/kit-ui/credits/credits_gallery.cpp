// The credits screens rendered to PNG files under the build tree (gallery/credits/), in English
// and Turkish, against the real store and a stand-in gateway, for a person to look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <QAbstractButton>
#include <QLineEdit>
#include <QPainter>
#include <QTest>

#include "kit-ui/credits/ZanthCreditsBlocks.h"
#include "kit-ui/credits/ZanthCreditsWallet.h"
#include "tests/kit-ui/credits/CreditsTestSupport.h"
#include "tests/kit-ui/design/DesignTestSupport.h"

namespace zanth {
namespace {

namespace fs = std::filesystem;
using CreditsGallery = test::DesignTest;

const QColor accent(56, 232, 255);

// The popover works out its height with a method of its own; the other widgets take the size their
// layout suggests.
void fit(QWidget& widget) {
    if (auto* popover = dynamic_cast<ZanthCreditsWalletPopover*>(&widget)) {
        popover->fitHeight();
    } else {
        widget.adjustSize();
    }
}

// Fits twice on purpose: flushing the events applies pending redraws and deletes dropped widgets,
// which can change the size the content needs. The image has twice the pixels in each direction,
// so a widget of 300 by 200 gives 600 by 400, and the pixel ratio keeps the drawing in widget
// coordinates. DrawChildren alone leaves out the widget's own background, hence the fill.
void save(QWidget& widget, const std::string& name) {
    fit(widget);
    test::flushEvents();
    fit(widget);
    QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(QColor(14, 16, 32));
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    test::saveGalleryPNG(image, fs::path(FETCHWELL_GALLERY_DIR) / "credits", name);
}

// With 1000 micros to a credit, 1234400 micros are 1234.4 credits available and 1500 are 1.5 held.
// The budget has 85.5 of 100 daily credits spent and is marked near its limit, and the two
// warnings differ in severity. The tags in the first message let the picture show how markup is
// drawn.
const char* profileJson =
    R"({"email":"ada@example.com","available_micros":1234400,"held_micros":1500,"credit_unit_micros":1000,)"
    R"("current_app_budget":{"app":"x","daily_limit_credits":100,"monthly_limit_credits":0,"spent_today_credits":85.5,)"
    R"("spent_month_credits":40,"near_limit":true},)"
    R"("budget_warnings":[{"kind":"k","severity":"critical","message":"Monthly cap for <b>Notes</b> reached — requests are paused."},)"
    R"({"kind":"k","severity":"warning","message":"Low balance: top up soon."}]})";

// Each language gets a fresh harness, so the second round starts signed out again. Within a round
// the order counts, since the signed-out pictures must be taken before signInWith("tok"). The
// inner blocks destroy their widgets before the next stage changes the store.
TEST_F(CreditsGallery, PillAndPopover) {
    for (ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        const std::string code(language.rawValue());
        test::CreditsHarness h;
        {
            ZanthCreditsHeaderPill pill(h.store, accent, language);
            pill.show();
            save(pill, "pill-signed-out-" + code);
            ZanthCreditsWalletPopover popover(h.store, accent, language);
            popover.show();
            h.settle();
            // The connection code option is reached by unfolding the other options first.
            test::click(test::child<QAbstractButton>(*popover.authBlock(), "otherOptions"));
            test::click(test::child<QAbstractButton>(*popover.authBlock(), "connectionCode"));
            save(popover, "popover-signed-out-" + code);
            // A browser sign-in waiting for the browser: the status, reopen and cancel in one row.
            h.store->startOneClickSignIn();
            // The harness only records the address it is asked to open, so nobody completes this
            // sign-in and it stays pending until it is cancelled.
            ASSERT_TRUE(h.pumpUntil([&] { return h.store->state().pendingConnectURL.has_value(); }));
            save(popover, "popover-browser-waiting-" + code);
            h.store->cancelPendingSignIn();
            // Cancelling takes effect through the store's workers and queue, so the pumping goes
            // on until the store is idle and the next sign-in starts from a settled state.
            ASSERT_TRUE(h.pumpUntil([&] { return !h.store->state().isSigningIn; }));
            h.settle();
            // A pasted code the gateway turns away: the store's error under the sign-in.
            h.gateway.setHandler("/v1/me", [](const fetchwell::test::HttpRequest&) {
                return fetchwell::test::HttpResponse::text(503, "Gateway is down for maintenance until 14:00 UTC.");
            });
            h.signInWith("refused");
            save(popover, "popover-error-" + code);
            // Puts the normal profile answer back, without which the later sign-in would meet the
            // 503 as well. The lock is the one setProfile() takes, as the handler can run while
            // the test thread changes the text.
            h.gateway.setHandler("/v1/me", [&h](const fetchwell::test::HttpRequest&) {
                std::lock_guard lock(h.mutex);
                return fetchwell::test::HttpResponse::text(200, h.profileJson, "application/json");
            });
        }
        {
            // A device sign-in waiting for approval: the spinner, the code and both options.
            h.gateway.setHandler("/v1/device/code", [](const fetchwell::test::HttpRequest&) {
                return fetchwell::test::HttpResponse::text(
                    200,
                    R"({"device_code":"d","user_code":"WXYZ-1234","verification_uri":"https://portal.example/d",)"
                    R"("verification_uri_complete":"https://portal.example/d?c=1","expires_in":600,"interval":5})");
            });
            h.gateway.setHandler("/v1/device/token", [](const fetchwell::test::HttpRequest&) {
                // Polling gets the same pending answer each time, so the flow stays in its waiting
                // state. The harness sleeps 10 ms instead of the interval of 5 seconds.
                return fetchwell::test::HttpResponse::text(400, R"({"error":"authorization_pending"})");
            });
            ZanthCreditsAuthBlock block(
                h.store, accent, [language] { return language; }, false);
            block.setMinimumWidth(420);
            block.show();
            test::click(test::child<QAbstractButton>(block, "otherOptions"));
            test::click(test::child<QAbstractButton>(block, "deviceCode"));
            ASSERT_TRUE(h.pumpUntil([&] { return test::child<QWidget>(block, "userCode") != nullptr; }));
            save(block, "auth-device-waiting-" + code);
            {
                // A second widget on the same store, opened while the block's sign-in is still
                // pending, has to show that state without having started it.
                ZanthCreditsWalletPopover popover(h.store, accent, language);
                popover.show();
                test::click(test::child<QAbstractButton>(*popover.authBlock(), "otherOptions"));
                save(popover, "popover-device-waiting-" + code);
            }
            h.store->cancelPendingSignIn();
            ASSERT_TRUE(h.pumpUntil([&] { return !h.store->state().isSigningIn; }));
            h.settle();
        }
        // The profile has to be in place before the sign-in, which fetches it.
        h.setProfile(profileJson);
        h.signInWith("tok");
        ZanthCreditsHeaderPill pill(h.store, accent, language);
        pill.show();
        save(pill, "pill-signed-in-" + code);
        ZanthCreditsWalletPopover popover(h.store, accent, language);
        popover.show();
        h.settle();
        // The list of headers is taken once, and each click flushes deferred deletions, so
        // unfolding one section must not replace the headers of the others.
        for (QAbstractButton* header : popover.findChildren<QAbstractButton*>("capsHeader")) test::click(header);
        save(popover, "popover-signed-in-" + code);

        // Mid-typing: a cap typed while balances arrive, part of it selected.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&popover, 60'000));
        double credits = 1200;
        auto* daily = test::child<QLineEdit>(popover, "dailyCap");
        daily->selectAll();  // typed over, as a user replaces a cap
        // Turkish writes the decimal sign as a comma. A new balance arrives before each of the
        // five keys, 1193, 1186, 1179, 1172 and 1165, and the field has to keep its focus and text
        // throughout.
        test::typeWhileChanging(daily, language == ZanthLanguage::tr ? "250,5" : "250.5",
                                [&] { h.store->applyLiveBillingBalance(std::nullopt, credits -= 7); });
        // Starts at the end of the five characters and goes back two, which selects the decimal
        // sign and the last 5 and leaves the cursor after "250".
        daily->setSelection(5, -2);
        save(popover, "popover-mid-typing-" + code);

        // A cap that does not read as a number, and the account switch unfolded.
        daily->selectAll();
        QTest::keyClicks(daily, "-5");
        test::click(test::child<QAbstractButton>(popover, "saveCaps"));
        test::click(test::child<QAbstractButton>(popover, "switchAccount"));
        test::click(test::child<QAbstractButton>(*popover.authBlock(), "otherOptions"));
        save(popover, "popover-invalid-cap-switch-" + code);

        // An e-mail longer than the balance card: its middle is left out.
        h.setProfile(R"({"email":"ada.lovelace.analytical.engine@a-very-long-example-domain-for-mail.com",)"
                     R"("available_micros":1234400,"held_micros":1500,"credit_unit_micros":1000})");
        bool refreshed = false;
        // setProfile() changes only what the gateway will answer, so the store has to fetch again
        // before the popover can show the new address.
        h.store->refresh([&] { refreshed = true; });
        ASSERT_TRUE(h.pumpUntil([&] { return refreshed; }));
        h.settle();
        save(popover, "popover-long-email-" + code);
    }
}

}  // namespace
}  // namespace zanth
