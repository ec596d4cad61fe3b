/*
 * Drives the real credits widgets against a test gateway: the header pill with its wallet popover,
 * the sign-in block, the caps editor and the small parts they are built from. A harness owns the
 * store and the gateway; a test sets the replies, clicks widgets found by object name, pumps the
 * event loop until the store or a widget shows the awaited state, and then reads text, geometry,
 * requests or focus. Store changes can rebuild parts of a widget, so children are looked up again
 * after a step instead of being kept. Layout is measured after the queued events have been
 * processed.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "kit-ui/design/ZanthBusyIndicator.h"
#include "kit-ui/design/ZanthElidedLabel.h"
#include "kit-ui/credits/ZanthCreditsBlocks.h"
#include "kit-ui/credits/ZanthCreditsViewParts.h"
#include "kit-ui/credits/ZanthCreditsWallet.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthSymbols.h"
#include "kit/platform/NotificationCenter.h"
#include "tests/kit-ui/credits/CreditsTestSupport.h"
#include "tests/kit-ui/design/DesignTestSupport.h"

namespace zanth {
namespace {

using fetchwell::test::HttpRequest;
using fetchwell::test::HttpResponse;
using test::child;
using test::click;
using test::flushEvents;

using CreditsViews = test::DesignTest;

const QColor accent(56, 232, 255);

// A missing label gives a marker text instead of a crash. This lets a comparison fail with a
// readable message, and lets a pump condition ask for a label that is not there yet.
std::string labelText(const QWidget& parent, const char* name) {
    auto* label = child<QLabel>(parent, name);
    return label ? label->text().toStdString() : std::string("<none>");
}

// Looks for an exact text among the labels that are not hidden inside the parent. A label that
// exists but sits in a folded row does not count.
bool showsText(const QWidget& parent, const std::string& text) {
    for (QLabel* label : parent.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&parent) && label->text().toStdString() == text) return true;
    }
    return false;
}

TEST_F(CreditsViews, PillOpensThePopoverAndAPastedCodeSignsIn) {
    test::CreditsHarness h;
    ZanthCreditsHeaderPill pill(h.store, accent, ZanthLanguage::en);
    pill.show();
    EXPECT_EQ(pill.look().label, "Credits");
    click(&pill);
    // Stops the test when no popover is up, since the next line dereferences the pointer.
    ASSERT_TRUE(pill.isPopoverPresented());
    ZanthCreditsWalletPopover& popover = *pill.popover();
    EXPECT_TRUE(child<QLabel>(popover, "intro"));

    // Other options, Connection Code, a pasted code with blanks around it, Save.
    click(child<QAbstractButton>(popover, "otherOptions"));
    click(child<QAbstractButton>(popover, "connectionCode"));
    auto* field = child<QLineEdit>(popover, "connectionCodeField");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(child<QPushButton>(popover, "saveConnectionCode")->isEnabled());
    // The blanks are typed on purpose: the Authorization header checked below carries the code
    // without them.
    QTest::keyClicks(field, "  tok-pasted  ");
    EXPECT_TRUE(child<QPushButton>(popover, "saveConnectionCode")->isEnabled());
    click(child<QPushButton>(popover, "saveConnectionCode"));
    // The balance label exists once the profile has been fetched with the new code, so its
    // appearance marks the end of the whole sign-in, not just of the click.
    ASSERT_TRUE(h.pumpUntil([&] { return child<QLabel>(popover, "balanceCredits") != nullptr; }));
    h.settle();
    EXPECT_EQ(labelText(popover, "balanceCredits"), "1,234 cr");
    // The last request is the one that counts, as it shows which token the store is using now.
    EXPECT_EQ(h.gateway.requestsFor("/v1/me").back().request.header("Authorization"), "Bearer tok-pasted");
    // Signed in: the rows folded, the code forgotten, only "Switch Account" left of the sign-in.
    const ZanthCreditsAuthUIState& ui = popover.authBlock()->uiState();
    EXPECT_EQ(ui.manualTokenInput, "");
    EXPECT_FALSE(ui.showOtherOptions || ui.showManualToken || ui.showReconnectOptions);
    EXPECT_TRUE(child<QAbstractButton>(popover, "switchAccount"));
    // The field is hidden, not destroyed, when its row folds, so the check is on visibility and
    // not on a null pointer.
    EXPECT_FALSE(child<QLineEdit>(popover, "connectionCodeField")->isVisibleTo(&popover));
    EXPECT_EQ(pill.look().label, "1,234 cr");

    // Signing out brings the signed-out layout back.
    click(child<QPushButton>(popover, "signOut"));
    // The intro label belongs to the signed-out layout, so its return shows that the store has
    // signed out and the popover has been redrawn.
    ASSERT_TRUE(h.pumpUntil([&] { return child<QLabel>(popover, "intro") != nullptr; }));
    EXPECT_EQ(pill.look().label, "Credits");
    // A second click on the pill closes it.
    click(&pill);
    EXPECT_FALSE(pill.isPopoverPresented());
}

TEST_F(CreditsViews, EditorSavesTheParsedCapsAndClears) {
    test::CreditsHarness h;
    // The profile has to be in place before the sign-in, because the sign-in is what loads it into
    // the store.
    h.setProfile(
        R"({"available_micros":5000000,"current_app_budget":{"app":"x","daily_limit_credits":500,"monthly_limit_credits":12.5}})");
    h.signInWith("tok");
    ZanthAppBudgetEditorBlock editor(h.store, [] { return ZanthLanguage::en; });
    editor.show();
    click(child<QAbstractButton>(editor, "capsHeader"));
    EXPECT_EQ(child<QLineEdit>(editor, "dailyCap")->text(), "500");
    EXPECT_EQ(child<QLineEdit>(editor, "monthlyCap")->text(), "12.50");

    // Text that reads as no number is refused with the form to use: nothing is sent.
    child<QLineEdit>(editor, "dailyCap")->clear();
    // Once the commas are read as points, this text has two of them and is no number, so the save
    // stops before any request.
    QTest::keyClicks(child<QLineEdit>(editor, "dailyCap"), "1,00,000");
    click(child<QPushButton>(editor, "saveCaps"));
    EXPECT_EQ(labelText(editor, "capsMessage"), "Enter valid non-negative numbers (or leave blank for unlimited).");
    EXPECT_TRUE(h.gateway.requestsFor("/v1/app-budgets").empty());

    // Typed keys are added to what the field holds, so the refused text has to go first.
    child<QLineEdit>(editor, "dailyCap")->clear();
    QTest::keyClicks(child<QLineEdit>(editor, "dailyCap"), "1 000");
    child<QLineEdit>(editor, "monthlyCap")->clear();
    QTest::keyClicks(child<QLineEdit>(editor, "monthlyCap"), "1,000");
    click(child<QPushButton>(editor, "saveCaps"));
    // The notice is set when the gateway has answered, which makes it the sign that the PUT is
    // complete.
    ASSERT_TRUE(h.pumpUntil([&] { return editor.uiState().savedNotice.has_value(); }));
    h.settle();
    EXPECT_EQ(labelText(editor, "capsMessage"), "App limits updated.");
    const auto puts = h.gateway.requestsFor("/v1/app-budgets");
    // Exactly one request also confirms that the refused attempt above did not send anything late.
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].request.method, "PUT");
    const nlohmann::json body = nlohmann::json::parse(puts[0].request.body);
    EXPECT_EQ(body["daily_limit_credits"], 1000.0);
    EXPECT_EQ(body["monthly_limit_credits"], 1.0);  // every comma reads as a point

    click(child<QPushButton>(editor, "clearCaps"));
    // Waits for the exact text, because the notice of the save before it would already satisfy a
    // plain has_value().
    ASSERT_TRUE(
        h.pumpUntil([&] { return editor.uiState().savedNotice == std::optional<std::string>("Caps removed."); }));
    // Clearing goes to an address of its own that ends in the app's name, so it is not counted
    // among the PUT requests above.
    EXPECT_EQ(h.gateway.requestsFor("/v1/app-budgets/" + h.store->currentAppName()).size(), 1u);
    EXPECT_EQ(child<QLineEdit>(editor, "dailyCap")->text(), "");
}

// The caps header's chevron is 10 px, open or closed, beside an 11.5 semibold title; the switch-account
// row beside it keeps a chevron as tall as its own title.
TEST_F(CreditsViews, TheCapsHeaderChevronIsTenPixels) {
    test::CreditsHarness h;
    h.signInWith("tok");
    ZanthAppBudgetEditorBlock editor(h.store, [] { return ZanthLanguage::en; });
    editor.show();
    // The first round sees the header closed; the click at its end opens it for the second.
    for (bool open : {false, true}) {
        SCOPED_TRACE(open);
        // Fetched anew in each round, as opening the block may replace the header.
        auto* header = child<QAbstractButton>(editor, "capsHeader");
        EXPECT_EQ(child<QLabel>(*header, "chevron")->size(), QSize(10, 10));
        // Counting the titles keeps the test from passing when no label has the expected text and
        // the font checks never run.
        int titles = 0;
        for (QLabel* label : header->findChildren<QLabel*>()) {
            if (label->text() != "App Spending Caps") continue;
            ++titles;
            // Pixel sizes are whole numbers in a font, so the 11.5 title ends up at 12.
            EXPECT_EQ(label->font().pixelSize(), 12);
            EXPECT_EQ(label->font().weight(), QFont::DemiBold);
        }
        EXPECT_EQ(titles, 1);
        if (!open) click(header);
    }
    ZanthCreditsAuthBlock block(
        h.store, QColor(56, 232, 255), [] { return ZanthLanguage::en; }, false);
    block.show();
    // This chevron follows the height of its own title, which makes it 11 px and not the fixed 10
    // of the caps header.
    EXPECT_EQ(child<QLabel>(*child<QAbstractButton>(block, "switchAccount"), "chevron")->size(), QSize(11, 11));
}

// The button carries the symbol before its title, drawn (not a blank stand-in for an unknown name).
::testing::AssertionResult carriesSymbol(QPushButton* button, const char* symbol) {
    if (button == nullptr) return ::testing::AssertionFailure() << "no button";
    // The reference is drawn with the size, colour and scale the button should use. At scale 2.0 a
    // 12 px symbol is 24 device pixels wide, so the icon has to be fetched at the same scale
    // below.
    const QImage expected = ZanthSymbols::image(symbol, 12, ZanthGlassTokens::textPrimary(), 2.0);
    // A blank reference would equal a blank icon, so at least one pixel that is not fully
    // transparent must be found before the comparison means anything.
    bool drawn = false;
    for (int y = 0; y < expected.height() && !drawn; ++y) {
        for (int x = 0; x < expected.width() && !drawn; ++x) drawn = qAlpha(expected.pixel(x, y)) > 0;
    }
    if (!drawn) return ::testing::AssertionFailure() << symbol << " draws nothing";
    // Images in different pixel formats do not compare equal even when they look the same, hence
    // the conversion to the reference's format.
    const QImage shown = button->icon().pixmap(QSize(12, 12), 2.0).toImage().convertToFormat(expected.format());
    if (shown != expected) return ::testing::AssertionFailure() << "the icon is not " << symbol;
    return ::testing::AssertionSuccess();
}

TEST_F(CreditsViews, DeviceCodeIsCopiedAndTheWaitingRowFollowsTheStore) {
    test::CreditsHarness h;
    // Both replies are set before the click that needs them. The complete link is plain http to a
    // remote host, which the layout does not offer, so opening has to fall back to
    // verification_uri.
    h.gateway.setHandler("/v1/device/code", [](const HttpRequest&) {
        return HttpResponse::text(
            200,
            R"({"device_code":"dev-secret","user_code":"WXYZ-1234","verification_uri":"https://portal.example/d","verification_uri_complete":"http://evil.example/d","expires_in":600,"interval":5})");
    });
    // The gateway keeps answering that the approval is pending, so the waiting row stays up until
    // the test cancels.
    h.gateway.setHandler("/v1/device/token", [](const HttpRequest&) {
        return HttpResponse::text(400, R"({"error":"authorization_pending"})");
    });
    std::vector<std::string> opened;
    ZanthCreditsAuthBlock block(
        h.store, accent, [] { return ZanthLanguage::tr; }, false);
    // Addresses are recorded instead of opening a real browser. The list is declared before the
    // block, so it outlives the callback that refers to it.
    block.setURLOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    block.show();
    EXPECT_TRUE(child<QPushButton>(block, "browserSignIn")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(block, "browserSignIn")->icon().isNull()) << "the browser symbol before the title";
    // The title itself must not start with this character, as the symbol is an icon and not part
    // of the text.
    EXPECT_FALSE(child<QPushButton>(block, "browserSignIn")->text().startsWith(QChar(0x25CC)));
    EXPECT_FALSE(child<QWidget>(block, "waitingText"));
    EXPECT_FALSE(child<QWidget>(block, "waitingSpinner"));
    click(child<QAbstractButton>(block, "otherOptions"));
    EXPECT_TRUE(carriesSymbol(child<QPushButton>(block, "deviceCode"), "qrcode"));
    EXPECT_TRUE(carriesSymbol(child<QPushButton>(block, "connectionCode"), "key.fill"));
    click(child<QPushButton>(block, "deviceCode"));
    // The code widget is built after the gateway's answer, so the checks that follow have to wait
    // for it.
    ASSERT_TRUE(h.pumpUntil([&] { return child<QWidget>(block, "userCode") != nullptr; }));
    auto* spinner = child<ZanthBusyIndicator>(block, "waitingSpinner");
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(spinner->isVisibleTo(&block));
    EXPECT_TRUE(spinner->isTurning()) << "it moves while the sign-in waits";
    EXPECT_TRUE(carriesSymbol(child<QPushButton>(block, "deviceCode"), "qrcode")) << "disabled, it keeps its symbol";
    // Both ways to sign in are disabled while one is pending; cancelling is the way back.
    EXPECT_FALSE(child<QPushButton>(block, "browserSignIn")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(block, "deviceCode")->isEnabled());
    EXPECT_EQ(labelText(block, "waitingText"), "Tarayıcıda cihaz onayı bekleniyor…");
    // This button belongs to the browser sign-in and has no place in a device sign-in.
    EXPECT_FALSE(child<QPushButton>(block, "openBrowser"));
    click(child<QPushButton>(block, "copyCode"));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "WXYZ-1234");
    EXPECT_EQ(child<QPushButton>(block, "copyCode")->text().toStdString(), "Kopyalandı");
    // The complete link is plain http to another host: "Open" takes the https one.
    click(child<QPushButton>(block, "openVerification"));
    EXPECT_EQ(opened, std::vector<std::string>{"https://portal.example/d"});
    click(child<QPushButton>(block, "cancelSignIn"));
    // Cancelling takes effect through the event loop, so the row is checked after the store has
    // left the signing-in state.
    ASSERT_TRUE(h.pumpUntil([&] { return !h.store->state().isSigningIn; }));
    h.settle();
    EXPECT_FALSE(child<QWidget>(block, "waitingText"));
    EXPECT_FALSE(child<QWidget>(block, "waitingSpinner"));
    EXPECT_TRUE(child<QPushButton>(block, "browserSignIn")->isEnabled());
}

// In the wallet's fixed width, and in Turkish, a browser sign-in's status wraps: its buttons keep
// their titles and the rows below keep the room they need.
TEST_F(CreditsViews, TheWaitingRowFitsTheWallet) {
    test::CreditsHarness h;
    ZanthCreditsWalletPopover popover(h.store, accent, ZanthLanguage::tr);
    popover.show();
    h.settle();
    // Both groups are unfolded first, so that the waiting row has rows below it which it could
    // squeeze.
    click(child<QAbstractButton>(*popover.authBlock(), "otherOptions"));
    click(child<QAbstractButton>(*popover.authBlock(), "connectionCode"));
    h.store->startOneClickSignIn();
    ASSERT_TRUE(h.pumpUntil([&] { return child<QPushButton>(popover, "openBrowser") != nullptr; }));
    flushEvents();
    // The smallest width the layout accepts must not exceed the fixed panel width; otherwise a
    // long Turkish text would push the contents past the edge.
    EXPECT_LE(popover.layout()->totalMinimumSize().width(), ZanthCreditsWalletPopover::panelWidth);
    for (const char* name : {"openBrowser", "cancelSignIn", "deviceCode", "connectionCode"}) {
        SCOPED_TRACE(name);
        auto* button = child<QPushButton>(popover, name);
        ASSERT_TRUE(button);
        // A button narrower than its size hint cuts its title off, and one that leaves its
        // parent's rectangle is clipped or overlaps its neighbours.
        EXPECT_GE(button->width(), button->sizeHint().width());
        EXPECT_GE(button->height(), button->sizeHint().height());
        EXPECT_TRUE(button->parentWidget()->rect().contains(button->geometry()));
    }
    // Ends the pending sign-in before the popover and the harness are destroyed.
    h.store->cancelPendingSignIn();
    ASSERT_TRUE(h.pumpUntil([&] { return !h.store->state().isSigningIn; }));
    h.settle();
}

// The panel is as tall as its content needs at its width, and every part in it gets the height it
// needs (wrapped warnings, the spend rows): neither squeezed nor left with room to spare.
void expectFitsItsContent(const ZanthCreditsWalletPopover& popover) {
    const QLayout& column = *popover.layout();
    // The height for this width covers wrapped text, and the minimum size covers parts whose
    // height does not depend on width. The panel needs the larger of the two.
    const int needed =
        std::max(column.totalHeightForWidth(ZanthCreditsWalletPopover::panelWidth), column.totalMinimumSize().height());
    EXPECT_EQ(popover.width(), ZanthCreditsWalletPopover::panelWidth);
    // Equality catches both mistakes: a lower panel squeezes its parts and a higher one leaves a
    // gap.
    EXPECT_EQ(popover.height(), needed);
    for (QWidget* part : popover.findChildren<QWidget*>()) {
        // Hidden parts get no room from the layout, and a child that is a window of its own is not
        // placed by it at all.
        if (!part->isVisibleTo(&popover) || part->isWindow()) continue;
        const int least =
            part->hasHeightForWidth() ? part->heightForWidth(part->width()) : part->minimumSizeHint().height();
        EXPECT_GE(part->height(), least) << part->metaObject()->className() << " " << part->objectName().toStdString();
    }
}

// Content that changes while the panel is closed (a sign-in bringing caps and warnings) or while
// it is open (signing out, a block unfolding) is fitted at the next opening and at once.
TEST_F(CreditsViews, ThePopoverFitsItsContentAtEveryOpeningAndWhileOpen) {
    test::CreditsHarness h;
    h.setProfile(
        R"({"email":"ada@example.com","available_micros":1234400,"credit_unit_micros":1000,)"
        R"("current_app_budget":{"app":"x","daily_limit_credits":100,"monthly_limit_credits":900,)"
        R"("spent_today_credits":85.5,"spent_month_credits":40,"near_limit":true},"budget_warnings":[)"
        R"({"kind":"k","severity":"critical","message":"Monthly cap for Notes reached — requests are paused."},)"
        R"({"kind":"k","severity":"warning","message":"Low balance: top up soon, or requests will stop."}]})");
    ZanthCreditsHeaderPill pill(h.store, accent, ZanthLanguage::tr);
    pill.show();
    click(&pill);
    ASSERT_TRUE(pill.isPopoverPresented());
    ZanthCreditsWalletPopover& popover = *pill.popover();
    h.settle();
    flushEvents();
    {
        SCOPED_TRACE("signed out, first opening");
        expectFitsItsContent(popover);
    }
    // Kept for the end of the test, where signing out must bring back this very height and not
    // merely a smaller one.
    const int signedOutHeight = popover.height();
    click(&pill);
    ASSERT_FALSE(pill.isPopoverPresented());

    // The popover object exists but is hidden while caps and warnings arrive, so it cannot rely on
    // having been fitted when it was last shown.
    h.signInWith("tok");  // while closed
    flushEvents();
    click(&pill);
    ASSERT_TRUE(pill.isPopoverPresented());
    ASSERT_TRUE(child<QLabel>(popover, "warningText"));
    {
        SCOPED_TRACE("signed in while closed, then opened");
        expectFitsItsContent(popover);
    }
    EXPECT_GT(popover.height(), signedOutHeight);
    // The profile has both a daily and a monthly cap, so both spend rows must be there; without
    // them the height check could pass on a panel that lacks them.
    for (const char* row : {"Bugün", "Bu Ay"}) EXPECT_TRUE(showsText(popover, row)) << row;

    // Open: a block unfolding grows the panel, folding shrinks it back.
    const int signedInHeight = popover.height();
    click(child<QAbstractButton>(popover, "switchAccount"));
    flushEvents();
    {
        SCOPED_TRACE("switch account unfolded while open");
        expectFitsItsContent(popover);
    }
    EXPECT_GT(popover.height(), signedInHeight);
    click(child<QAbstractButton>(popover, "switchAccount"));
    flushEvents();
    // Folding must undo the growth completely. A panel that grows but does not shrink would pass
    // the fit check after unfolding and fail here.
    EXPECT_EQ(popover.height(), signedInHeight);

    // Open: signing out takes the caps and warnings away; the panel shrinks to the signed-out one.
    click(child<QPushButton>(popover, "signOut"));
    ASSERT_TRUE(h.pumpUntil([&] { return child<QLabel>(popover, "intro") != nullptr; }));
    // The intro label can appear before the panel has been resized, so the remaining work is let
    // through before measuring.
    h.settle();
    flushEvents();
    {
        SCOPED_TRACE("signed out while open");
        expectFitsItsContent(popover);
    }
    EXPECT_EQ(popover.height(), signedOutHeight);
    click(&pill);
}

// Amounts are set in the system font with digits of one width (a fixed-pitch font only where the
// system font's digits differ); the device code alone is fixed-pitch throughout.
TEST_F(CreditsViews, FiguresKeepTheSystemFontWithDigitsOfOneWidth) {
    // Compares 1 to 9 with 0, using fractional widths, because whole-pixel widths could hide a
    // small difference that makes figures jump as they change.
    auto oneWidth = [](const QFont& font) {
        const QFontMetricsF metrics(font);
        for (char digit = '1'; digit <= '9'; ++digit) {
            if (metrics.horizontalAdvance(QChar(digit)) != metrics.horizontalAdvance(QChar('0'))) return false;
        }
        return true;
    };
    test::CreditsHarness h;
    h.signInWith("tok");
    ZanthCreditsWalletPopover popover(h.store, accent, ZanthLanguage::en);
    popover.show();
    h.settle();
    for (const char* name : {"balanceCredits", "balanceDollars"}) {
        SCOPED_TRACE(name);
        const QFont font = child<QLabel>(popover, name)->font();
        EXPECT_TRUE(oneWidth(font));
        QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        // The system font is brought to the label's size and weight first, since digit widths can
        // differ between weights.
        system.setPixelSize(font.pixelSize());
        system.setWeight(font.weight());
        // If the system font's digits differ in width, another family is allowed, so the family is
        // compared just when they match.
        if (oneWidth(system)) {
            EXPECT_EQ(QFontInfo(font).family().toStdString(), QFontInfo(system).family().toStdString());
        }
    }
    h.gateway.setHandler("/v1/device/code", [](const HttpRequest&) {
        return HttpResponse::text(
            200,
            R"({"device_code":"d","user_code":"WXYZ-1234","verification_uri":"https://portal.example/d","verification_uri_complete":"https://portal.example/d","expires_in":600,"interval":5})");
    });
    h.gateway.setHandler("/v1/device/token", [](const HttpRequest&) {
        return HttpResponse::text(400, R"({"error":"authorization_pending"})");
    });
    h.store->startDeviceSignIn();
    ASSERT_TRUE(h.pumpUntil([&] { return h.store->state().pendingDeviceSignIn.has_value(); }));
    ZanthCreditsAuthBlock block(
        h.store, accent, [] { return ZanthLanguage::en; }, false);
    block.show();
    // The store is already signed in, so the sign-in controls are folded and the code widget is
    // out of reach until this row is opened.
    click(child<QAbstractButton>(block, "switchAccount"));
    auto* code = dynamic_cast<ZanthTintLabel*>(child<QWidget>(block, "userCode"));
    ASSERT_TRUE(code);
    // QFontInfo describes the font that was really found, whereas QFont would just repeat what was
    // asked for.
    EXPECT_TRUE(QFontInfo(code->textFont()).fixedPitch());
    h.store->cancelPendingSignIn();
    ASSERT_TRUE(h.pumpUntil([&] { return !h.store->state().isSigningIn; }));
    h.settle();
}

// A long e-mail gives up its middle so the held amount beside it stays in the wallet's width.
TEST_F(CreditsViews, ALongEmailLeavesOutItsMiddle) {
    test::CreditsHarness h;
    // Chosen to be far wider than the panel, so that the label has to shorten it whatever font is
    // in use.
    const std::string email = "ada.lovelace.analytical.engine@a-very-long-example-domain-for-mail.com";
    h.setProfile(R"({"email":")" + email +
                 R"(","available_micros":1234400,"held_micros":1500,"credit_unit_micros":1000})");
    h.signInWith("tok");
    ZanthCreditsWalletPopover popover(h.store, accent, ZanthLanguage::tr);
    popover.show();
    h.settle();
    auto* shown = dynamic_cast<ZanthElidedLabel*>(child<QWidget>(popover, "email"));
    ASSERT_TRUE(shown);
    // The label keeps the whole address as its text and accessible name, and shortens just what it
    // draws, so screen readers still get all of it.
    EXPECT_EQ(shown->text().toStdString(), email);
    EXPECT_EQ(shown->accessibleName().toStdString(), email);
    const std::string drawn = shown->shownText().toStdString();
    // The ellipsis proves that the text was shortened; the two checks after it prove that the
    // beginning and the end survived and the gap is in between.
    EXPECT_NE(drawn.find("\u2026"), std::string::npos) << drawn;
    EXPECT_EQ(drawn.substr(0, 3), "ada");
    EXPECT_EQ(drawn.substr(drawn.size() - 4), ".com");
    EXPECT_LE(popover.layout()->totalMinimumSize().width(), ZanthCreditsWalletPopover::panelWidth);
    // Also makes sure that the loop below finds its label, since it would pass silently if nothing
    // matched.
    EXPECT_TRUE(showsText(popover, "\u00B7 Bloke: 1,5"));
    for (QLabel* label : popover.findChildren<QLabel*>()) {
        if (label->text() != QStringLiteral("\u00B7 Bloke: 1,5")) continue;
        // The right edge of the label is translated into the popover's coordinates, because its
        // own position is relative to the row that holds it.
        EXPECT_LE(label->mapTo(&popover, QPoint(label->width(), 0)).x(), ZanthCreditsWalletPopover::panelWidth);
        EXPECT_GE(label->width(), label->sizeHint().width());
    }
}

// Where the desktop draws no translucency (X11 without a compositing manager) the popup is cut
// to its outline, so its corners and the room beside the arrow do not show black.
TEST_F(CreditsViews, AShapedPanelIsCutToItsOutline) {
    // The test relies on a platform with translucency, where the popover starts without a mask;
    // the shaped form is then switched on by hand.
    EXPECT_TRUE(zanthDesktopShowsTranslucency()) << "every platform but X11 composes";
    test::CreditsHarness h;
    ZanthCreditsWalletPopover popover(h.store, accent, ZanthLanguage::en);
    popover.show();
    h.settle();
    // The mask depends on the panel's size, so the height is settled before the shape is taken.
    popover.fitHeight();
    popover.setArrowX(100);
    EXPECT_TRUE(popover.mask().isEmpty());
    popover.setShapedByMask(true);
    const QRegion shape = popover.mask();
    // Pixel coordinates start at 0, so the last row is height - 1; a point at height itself would
    // lie outside any shape and prove nothing.
    const int bottom = popover.height() - 1;
    const int right = popover.width() - 1;
    const int top = ZanthCreditsWalletPopover::arrowHeight;
    EXPECT_TRUE(shape.contains(QPoint(popover.width() / 2, popover.height() / 2)));
    EXPECT_TRUE(shape.contains(QPoint(100, 3))) << "the arrow";
    // The first four points are the corners of the body, which starts below the arrow and has
    // rounded corners. The last two lie above the body, to the left and right of the arrow at x
    // 100.
    for (QPoint outside : {QPoint(0, top), QPoint(right, top), QPoint(0, bottom), QPoint(right, bottom), QPoint(10, 2),
                           QPoint(300, 2)}) {
        EXPECT_FALSE(shape.contains(outside)) << outside.x() << "," << outside.y();
    }
    // The shape follows the panel's height as its content grows.
    click(child<QAbstractButton>(*popover.authBlock(), "otherOptions"));
    // Unfolding makes the content higher. The mask has to be built again with the new height, or
    // the added rows at the bottom would be cut off.
    popover.fitHeight();
    EXPECT_EQ(popover.mask().boundingRect().bottom(), popover.height() - 1);
    popover.setShapedByMask(false);
    EXPECT_TRUE(popover.mask().isEmpty());
}

// The popover's error row: the symbol 1 px below the top of the text, 8 in from the edge.
TEST_F(CreditsViews, TheErrorSymbolSitsOnePixelDown) {
    test::CreditsHarness h;
    ZanthCreditsWalletPopover popover(h.store, accent, ZanthLanguage::en);
    popover.show();
    h.settle();
    bool done = false;
    // A blank code is turned down by the store, which brings up the error row without needing a
    // failing gateway.
    h.store->saveManualToken(" ", [&](bool) { done = true; });
    ASSERT_TRUE(h.pumpUntil([&] { return done; }));
    flushEvents();
    QWidget* banner = child<QWidget>(popover, "errorBanner");
    ASSERT_NE(banner, nullptr);
    auto* symbol = child<QLabel>(*banner, "errorSymbol");
    auto* text = child<QLabel>(*banner, "errorText");
    // The contents rectangle is measured, not the label's own, so any margin that moves the symbol
    // down inside its label is taken into account.
    EXPECT_EQ(symbol->contentsRect().translated(symbol->mapTo(banner, QPoint())), QRect(8, 9, 11, 11));
    // The text starts at x 25: 8 from the edge, 11 for the symbol and 6 between them. Its top is
    // at 8, one above the symbol's 9.
    EXPECT_EQ(text->mapTo(banner, QPoint()), QPoint(8 + 11 + 6, 8));
}

TEST_F(CreditsViews, GatewayTextStaysPlainAndALanguageChangeRedraws) {
    test::CreditsHarness h;
    h.setProfile(
        R"({"available_micros":2500000,"budget_warnings":[{"kind":"k","severity":"critical","message":"<b>bold</b> &amp;"}]})");
    h.signInWith("tok");
    // The current language is shared by the whole process, so it is set here instead of trusting
    // what an earlier test left behind.
    ZanthLanguage::setCurrent(ZanthLanguage::en);
    // Without a language of its own the popover follows the kit's current one, which is what the
    // later switch depends on.
    ZanthCreditsWalletPopover popover(h.store, accent, std::nullopt);
    popover.show();
    h.settle();
    auto* warning = child<QLabel>(popover, "warningText");
    ASSERT_TRUE(warning);
    // By default a QLabel guesses the format and would draw the tags as bold text and turn the
    // entity into a plain ampersand.
    EXPECT_EQ(warning->textFormat(), Qt::PlainText);
    EXPECT_EQ(warning->text().toStdString(), "<b>bold</b> &amp;");
    // The profile names no credit unit, and 2500000 micros still show as 2,500 credits, so the
    // default unit is 1000.
    EXPECT_EQ(labelText(popover, "balanceCredits"), "2,500 cr");
    EXPECT_EQ(labelText(popover, "balanceDollars"), "\u2248 $2.50");
    // The kit's language changes while the popover is open: it redraws in Turkish.
    ZanthLanguage::setCurrent(ZanthLanguage::tr);
    // The redraw follows the change through the event loop, so the new text is waited for and not
    // read at once.
    ASSERT_TRUE(h.pumpUntil([&] { return labelText(popover, "balanceCredits") == "2.500 kr"; }));
    flushEvents();
    EXPECT_TRUE(showsText(popover, "Morrowvane Kredisi"));
    // Puts the shared language back to English for the tests that follow; the wait after it lets
    // the popover catch up before it is destroyed.
    ZanthLanguage::setCurrent(ZanthLanguage::en);
    h.pumpUntil([&] { return labelText(popover, "balanceCredits") == "2,500 cr"; });
}

// Balances an AI answer reports and whole refreshes arrive while the user types in the popover's
// fields: every key lands, and the focus, selection and cursor stay.
TEST_F(CreditsViews, TypingInThePopoverSurvivesChangesArriving) {
    test::CreditsHarness h;
    h.signInWith("tok");
    ZanthCreditsWalletPopover popover(h.store, accent, ZanthLanguage::en);
    popover.show();
    // Focus, cursor and selection work as for a user just in an active window, so the test cannot
    // start typing before that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&popover, 60'000));
    // The header's refresh and the rows' chevrons are drawn symbols, not text.
    EXPECT_TRUE(child<QPushButton>(popover, "headerRefresh")->text().isEmpty());
    EXPECT_FALSE(child<QPushButton>(popover, "headerRefresh")->icon().isNull());
    for (QLabel* label : popover.findChildren<QLabel*>()) {
        // Neither triangle may appear in a label's text, which would mean that a chevron is set as
        // a character again.
        EXPECT_FALSE(label->text().contains(QChar(0x25B8)) || label->text().contains(QChar(0x25BE)))
            << label->text().toStdString();
    }
    click(child<QAbstractButton>(popover, "capsHeader"));
    click(child<QAbstractButton>(popover, "switchAccount"));
    click(child<QAbstractButton>(popover, "otherOptions"));
    click(child<QAbstractButton>(popover, "connectionCode"));
    double credits = 100;
    // The figure goes up by one with each call, so each arrival is a real change that forces the
    // balance to be drawn again.
    const auto balance = [&] { h.store->applyLiveBillingBalance(std::nullopt, ++credits); };
    const auto refresh = [&] {
        bool done = false;
        h.store->refresh([&] { done = true; });
        ASSERT_TRUE(h.pumpUntil([&] { return done; }));
    };

    test::typeWhileChanging(child<QLineEdit>(popover, "dailyCap"), "1,5", balance);
    // A whole refresh replaces the profile and not just the balance, so it is the harder case for
    // a field in use.
    test::typeWhileChanging(child<QLineEdit>(popover, "connectionCodeField"), "code-9", refresh);
    EXPECT_EQ(child<QLineEdit>(popover, "connectionCodeField")->text().toStdString(), "code-9");
    EXPECT_TRUE(child<QPushButton>(popover, "saveConnectionCode")->isEnabled());
    test::typeWhileChanging(child<QLineEdit>(popover, "monthlyCap"), "1000", balance);
    // Typing in the other fields and all the changes since must not have reset this one to a
    // stored cap.
    EXPECT_EQ(child<QLineEdit>(popover, "dailyCap")->text().toStdString(), "1,5");
    EXPECT_EQ(child<QLineEdit>(popover, "monthlyCap")->text().toStdString(), "1000");
    EXPECT_EQ(popover.editorBlock()->uiState().monthlyLimitText, "1000");
    test::expectCursorAndSelectionSurvive(child<QLineEdit>(popover, "monthlyCap"), balance);
    // The changes did arrive.
    EXPECT_EQ(labelText(popover, "balanceCredits"), std::to_string(static_cast<int>(credits)) + " cr");

    click(child<QPushButton>(popover, "saveCaps"));
    ASSERT_TRUE(h.pumpUntil([&] { return !h.gateway.requestsFor("/v1/app-budgets").empty(); }));
    h.settle();
    // The request is built from the text as typed, "1,5", which shows that the arriving changes
    // did not disturb the editor's state either.
    EXPECT_EQ(
        nlohmann::json::parse(h.gateway.requestsFor("/v1/app-budgets").back().request.body)["daily_limit_credits"],
        1.5);
}

// A redraw of a part whose button has the keyboard gives it to the new button of that name, and
// the field beside the part neither takes the keyboard meanwhile nor has its text selected.
TEST_F(CreditsViews, ARedrawnPartHandsTheKeyboardToTheNewWidgetOfItsName) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* part = new ZanthRedrawnPart(0);
    auto* field = new QLineEdit(QStringLiteral("typed text"));
    column->addWidget(part);
    column->addWidget(field);
    // Makes a new button on each call. The object name is the one thing that the old and the new
    // button share, and so the way the part can find the successor.
    const auto build = [](QVBoxLayout* inner) {
        auto* button = new QPushButton(QStringLiteral("Go"));
        button->setObjectName("go");
        button->setFocusPolicy(Qt::StrongFocus);
        inner->addWidget(button);
    };
    part->redraw(build);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 60'000));
    // A cursor in the middle serves as a marker: a line edit that gets the keyboard by Tab selects
    // its whole text, which would show up in the checks at the end.
    field->setCursorPosition(3);
    // A QPointer turns null when its object is deleted, which later proves that the old button is
    // gone and was not simply reused.
    QPointer<QPushButton> old = child<QPushButton>(*part, "go");
    old->setFocus(Qt::TabFocusReason);
    flushEvents();
    test::FocusLossCounter fieldFocus(field);
    int fieldFocusIns = 0;
    // Ends before the locals the watch reads: the window's close at the end moves the keyboard too.
    QObject watch;
    // Watches the whole application, because the keyboard could pass through the field for a
    // moment and be gone again before the test looks.
    QObject::connect(qApp, &QApplication::focusChanged, &watch, [&](QWidget*, QWidget* now) {
        if (now == field) ++fieldFocusIns;
    });

    part->redraw(build);
    flushEvents();
    EXPECT_FALSE(old);
    auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
    // The name alone is enough here: the old button was shown to be deleted, so a focused "go" has
    // to be the new one.
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName(), "go");
    // When a focused widget is deleted, Qt may move the focus to the next one in the tab order,
    // which here is the field; the part has to prevent that.
    EXPECT_EQ(fieldFocusIns, 0);
    EXPECT_FALSE(field->hasSelectedText());
    EXPECT_EQ(field->cursorPosition(), 3);

    // A part left empty hides; drawn again, it shows.
    part->redraw([](QVBoxLayout*) {});
    // An empty part would still cost the column its spacing if it stayed visible.
    EXPECT_FALSE(part->isVisibleTo(&window));
    part->redraw(build);
    EXPECT_TRUE(part->isVisibleTo(&window));
}

TEST_F(CreditsViews, ProgressBarFill) {
    // 0.001 of 200 would be 0.2 px and could not be seen, so any such sliver is drawn 4 px wide. A
    // ratio above 1 stops at the full width, while a negative ratio or NaN draws nothing.
    EXPECT_DOUBLE_EQ(ZanthCompactProgressBar::fillWidth(0.001, 200), 4);
    EXPECT_DOUBLE_EQ(ZanthCompactProgressBar::fillWidth(1.7, 200), 200);
    EXPECT_DOUBLE_EQ(ZanthCompactProgressBar::fillWidth(-1, 200), 0);
    EXPECT_DOUBLE_EQ(ZanthCompactProgressBar::fillWidth(std::nan(""), 200), 0);
}

}  // namespace
}  // namespace zanth
