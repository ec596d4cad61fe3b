/*
 * Checks the part of the credits panel that works without widgets: number and byte text, cap
 * input, budget summary, editor and sign-in state, header pill and wallet balance. Plain structs
 * go in and display-ready structs or strings come out, so the tests compare exact text in English,
 * Turkish and partly German. Small builders make the input states, and a test then sets just the
 * flags it is about. The editor and sign-in tests are sequences on one state object, where each
 * step starts from what the step before left behind.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit-ui/credits/ZanthCreditsUIFormatter.h"
#include "kit-ui/credits/ZanthCreditsUILogic.h"
#include "kit/ai/ZanthAIConfig.h"

using namespace zanth;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// The number of decimals depends on the size of the value: 12.25 keeps both of its decimals, while
// 150.7 becomes 151 and 1234.4 becomes 1,234. Trailing zeros go, so 12.5 is not padded to 12.50.
// Negative, NaN and infinite values all read as 0, so no caller has to filter them before display.
TEST(CreditsFormatter, FormatCreditsInTheLanguagesLocale) {
    struct Case {
        double value;
        const char* en;
        const char* tr;
        const char* de;
    };
    const std::vector<Case> cases{
        {1234.4, "1,234", "1.234", "1.234"},
        {12.5, "12.5", "12,5", "12,5"},
        {12.25, "12.25", "12,25", "12,25"},
        {12, "12", "12", "12"},
        {99.996, "100", "100", "100"},
        {-5, "0", "0", "0"},
        {nan, "0", "0", "0"},
        {inf, "0", "0", "0"},
        {0.004, "0", "0", "0"},
        {150.7, "151", "151", "151"},
        {1234567.5, "1,234,568", "1.234.568", "1.234.568"},
        {2.5e15, "2,500,000,000,000,000", "2.500.000.000.000.000", "2.500.000.000.000.000"},
    };
    // The value is streamed into the failure text because one table row feeds three checks that
    // would otherwise look alike.
    for (const Case& c : cases) {
        EXPECT_EQ(ZanthCreditsUIFormatter::formatCredits(c.value, ZanthLanguage::en), c.en) << c.value;
        EXPECT_EQ(ZanthCreditsUIFormatter::formatCredits(c.value, ZanthLanguage::tr), c.tr) << c.value;
        EXPECT_EQ(ZanthCreditsUIFormatter::formatCredits(c.value, ZanthLanguage::de), c.de) << c.value;
    }
    // Half to even at the last kept digit, not printf's binary rounding: 0.125 has two digits already,
    // 1000.5 drops its fraction to the even neighbour.
    EXPECT_EQ(ZanthCreditsUIFormatter::formatCredits(1000.5, ZanthLanguage::en), "1,000");
    // 1001.5 goes up to the even 1002, where 1000.5 went down to the even 1000. Both are needed:
    // rounding halves up would pass this one, and cutting the fraction off would pass the other.
    EXPECT_EQ(ZanthCreditsUIFormatter::formatCredits(1001.5, ZanthLanguage::en), "1,002");
}

// The unit is chosen from the raw byte count before rounding. 1073741823 is one byte short of
// 2^30, so it stays in MB and rounds up to "1024 MB"; one byte more gives "1.0 GB". 500000000 /
// 1048576 is about 476.8, hence 477 MB. GB is the largest unit, even for 2^63 - 1 bytes, and a
// count of zero or less gives no text.
TEST(CreditsFormatter, FormatBytesInBinaryUnitsWithAPoint) {
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {0, ""},
        {-1, ""},
        {1073741823, "1024 MB"},
        {1073741824, "1.0 GB"},
        {500000000, "477 MB"},
        {5000000000, "4.7 GB"},
        {std::numeric_limits<std::int64_t>::max(), "8589934592.0 GB"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(ZanthCreditsUIFormatter::formatBytes(bytes), text) << bytes;
}

// Spaces inside drop out and every comma reads as a point, whatever the language: "1,000" is 1.0.
TEST(CreditsFormatter, ParseLimitInputReadsEveryCommaAsAPoint) {
    // A missing value has two meanings, which the valid flag tells apart: valid without a value is
    // "no cap", and invalid without a value is a refusal.
    struct Case {
        const char* text;
        bool valid;
        std::optional<double> value;
    };
    // Zero in any spelling, including "-0" and "0,0", means no cap rather than a cap of nothing.
    // Exponents are accepted, but 1e400 is beyond the range of a double and is refused, as are hex
    // digits, the words inf and nan, and digits outside ASCII.
    const std::vector<Case> cases{
        {"", true, std::nullopt},
        {"  \n ", true, std::nullopt},
        {"0", true, std::nullopt},
        {"-0", true, std::nullopt},
        {"0,0", true, std::nullopt},
        {"12", true, 12},
        {" 12 ", true, 12},
        {"500", true, 500},
        {"12.5", true, 12.5},
        {"12,5", true, 12.5},
        {"1,5", true, 1.5},
        {"0,125", true, 0.125},
        {"1,000", true, 1.0},
        {"25,000", true, 25.0},
        {"1.000", true, 1.0},
        {"1 000", true, 1000},
        {"1 000,5", true, 1000.5},
        {"1e3", true, 1000},
        // Two points once the commas are read are no number.
        {"1,000,000", false, std::nullopt},
        {"1.000,5", false, std::nullopt},
        {"1,000.5", false, std::nullopt},
        {"1,00,000", false, std::nullopt},
        {"1.2.3", false, std::nullopt},
        // Only the plain space groups digits.
        {"1\u00A0000", false, std::nullopt},
        {"-1", false, std::nullopt},
        {"abc", false, std::nullopt},
        {"inf", false, std::nullopt},
        {"nan", false, std::nullopt},
        {"1e400", false, std::nullopt},
        {"0x10", false, std::nullopt},
        {"\u0661\u0662", false, std::nullopt},
    };
    for (const Case& c : cases) {
        const ZanthLimitInput parsed = ZanthCreditsUIFormatter::parseLimitInput(c.text);
        // Both members are compared, since the value alone cannot tell a blank field from a
        // refused one.
        EXPECT_EQ(parsed.valid, c.valid) << c.text;
        EXPECT_EQ(parsed.value, c.value) << c.text;
    }
}

TEST(CreditsFormatter, EditableNumberText) {
    // This is the text put into an input field, so it has no group signs: a grouped "1,000" would
    // come back from parseLimitInput as 1.0. A value that rounds to a whole number loses its
    // decimals (500.004 gives "500"), and others get exactly two (12.499 gives "12.50"). Values
    // that cannot be a cap give a blank field.
    const std::vector<std::pair<std::optional<double>, std::string>> cases{
        {std::nullopt, ""},
        {0, ""},
        {-3, ""},
        {nan, ""},
        {inf, ""},
        {500, "500"},
        {500.004, "500"},
        {12.5, "12.50"},
        {12.499, "12.50"},
        {9.0e18, "9000000000000000000"},
        // Past the 64-bit range there is no integer text: the two-decimal form stands in.
        {1e19, "10000000000000000000.00"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(ZanthCreditsUIFormatter::editableNumberText(value), text);
    const std::string huge = ZanthCreditsUIFormatter::editableNumberText(1e300);
    EXPECT_EQ(huge.size(), 304u);  // the exact binary value's 301 digits and ".00"
    EXPECT_TRUE(huge.ends_with(".00"));
}

TEST(CreditsFormatter, DollarsNeverNegative) {
    // Amounts are in millionths of a dollar, so 2500000 is $2.50. The largest 64-bit amount is
    // 9223372036854.775807 dollars, which rounds to .78 and is written without group signs.
    EXPECT_EQ(ZanthCreditsUIFormatter::formatUSD(2500000), "$2.50");
    EXPECT_EQ(ZanthCreditsUIFormatter::formatUSD(-1), "$0.00");
    EXPECT_EQ(ZanthCreditsUIFormatter::formatUSD(std::numeric_limits<std::int64_t>::max()), "$9223372036854.78");
}

// Builds a status from caps and spending alone. The ratios and the exceeded and nearLimit flags
// keep their defaults, so a test about bar tones or badges has to set them on the result itself.
ZanthAppBudgetStatus budget(std::optional<double> daily, std::optional<double> monthly, double spentToday,
                            double spentMonth) {
    ZanthAppBudgetStatus b;
    b.app = "Fetchwell";
    b.dailyLimitCredits = daily;
    b.monthlyLimitCredits = monthly;
    b.spentTodayCredits = spentToday;
    b.spentMonthCredits = spentMonth;
    return b;
}

TEST(BudgetSummary, SpendPercentIsClampedAndSafe) {
    // The percentage rounds halves up, so 0.125 is 12.5 and becomes 13, unlike formatCredits,
    // which goes to the even digit. The upper limit is 999: a ratio of 12 would be 1200. Infinity
    // does not count as a large ratio but as an unusable one and gives 0, while the finite 1e300
    // gives 999.
    const std::vector<std::pair<double, std::int64_t>> cases{{0.125, 13}, {2.5, 250}, {12, 999}, {-0.5, 0},
                                                             {nan, 0},    {inf, 0},   {-inf, 0}, {1e300, 999}};
    for (const auto& [ratio, percent] : cases) EXPECT_EQ(zanthSpendPercent(ratio), percent) << ratio;
}

TEST(BudgetSummary, RowsBadgesAndWarnings) {
    // No budget: the no-cap line only.
    ZanthBudgetSummary none = zanthBudgetSummary("Fetchwell", std::nullopt, {}, ZanthLanguage::en);
    EXPECT_EQ(none.title, "Fetchwell Spending");
    EXPECT_FALSE(none.badge);
    EXPECT_TRUE(none.rows.empty());
    EXPECT_EQ(none.noBudgetText, "No spending cap configured for Fetchwell yet.");

    // Capped daily row; an uncapped (0) monthly row in Turkish.
    ZanthAppBudgetStatus b = budget(100, 0, 12.5, 40);
    // A cap of 0 is treated as no cap, so the monthly row has no percentage, yet it is still
    // listed with its spending.
    ZanthBudgetSummary en = zanthBudgetSummary("Fetchwell", b, {}, ZanthLanguage::en);
    ASSERT_EQ(en.rows.size(), 2u);
    // No ratio was set on this status; 12.5 of 100 is 0.125, which zanthSpendPercent turns into
    // 13.
    EXPECT_EQ(en.rows[0].value, "12.5 / 100 cr (13%)");
    EXPECT_TRUE(en.rows[0].capped);
    EXPECT_EQ(en.rows[0].barTone, ZanthUITone::success);
    EXPECT_EQ(en.rows[1].value, "40 cr \u00B7 No cap");
    ZanthBudgetSummary tr = zanthBudgetSummary("Fetchwell", b, {}, ZanthLanguage::tr);
    EXPECT_EQ(tr.title, "Fetchwell Harcaması");
    EXPECT_EQ(tr.rows[0].label, "Bugün");
    EXPECT_EQ(tr.rows[1].value, "40 kr \u00B7 Limitsiz");

    // Bar tones at the borders; the exceeded flag wins over the near flag.
    const std::vector<std::pair<double, ZanthUITone>> tones{{0.7999, ZanthUITone::success},
                                                            {0.8, ZanthUITone::warning},
                                                            {1.0, ZanthUITone::danger},
                                                            {2.5, ZanthUITone::danger}};
    for (const auto& [ratio, tone] : tones) {
        // The spending is derived from the ratio so that the two agree: 0.8 goes with 80 of 100
        // credits.
        ZanthAppBudgetStatus r = budget(100, std::nullopt, ratio * 100, 0);
        // The borders belong to the higher tone: exactly 0.8 is already a warning and exactly 1.0
        // is already danger.
        r.dailyRatio = ratio;
        EXPECT_EQ(zanthBudgetSummary("A", r, {}, ZanthLanguage::en).rows[0].barTone, tone) << ratio;
    }
    ZanthAppBudgetStatus over = budget(100, std::nullopt, 250, 0);
    // A gateway status can carry both flags at once, and there is room for one badge, so the order
    // in which they are tested decides its text.
    over.exceeded = true;
    over.nearLimit = true;
    ZanthBudgetSummary overSummary = zanthBudgetSummary("A", over, {}, ZanthLanguage::en);
    ASSERT_TRUE(overSummary.badge);
    EXPECT_EQ(overSummary.badge->text, "Cap Reached");
    // The percentage is not cut off at 100, so 250 spent of 100 shows how far the spending went
    // past the cap.
    EXPECT_EQ(overSummary.rows[0].value, "250 / 100 cr (250%)");

    // Severity "CriTical" in any case is critical; an empty one is a warning. The message stays as sent.
    std::vector<ZanthBudgetWarning> warnings{{"k", "CriTical", std::nullopt, "<b>stop</b>"},
                                             {"k", "", std::nullopt, "low"}};
    // Warnings are passed on even without a budget, so they must not depend on the rows being
    // there.
    ZanthBudgetSummary withWarnings = zanthBudgetSummary("A", std::nullopt, warnings, ZanthLanguage::en);
    ASSERT_EQ(withWarnings.warnings.size(), 2u);
    EXPECT_TRUE(withWarnings.warnings[0].critical);
    EXPECT_EQ(withWarnings.warnings[0].tone, ZanthUITone::danger);
    // The markup is kept character for character, so whatever widget shows this message has to
    // treat it as plain text.
    EXPECT_EQ(withWarnings.warnings[0].message, "<b>stop</b>");
    EXPECT_EQ(withWarnings.warnings[1].tone, ZanthUITone::warning);
}

// A save has two halves: beginSave reads the fields and returns the caps, or nothing when it
// refuses them, and saveFinished reports later how the request went. The same ui object is used to
// the end, so the order of the blocks below matters.
TEST(BudgetEditor, ExpandSaveAndClear) {
    ZanthBudgetEditorUIState ui;
    // Expanding fills the fields from the stored caps in their editable form, which is why 12.5
    // appears as "12.50".
    ui.toggleExpanded(budget(500, 12.5, 0, 0));
    EXPECT_TRUE(ui.isExpanded);
    EXPECT_EQ(ui.dailyLimitText, "500");
    EXPECT_EQ(ui.monthlyLimitText, "12.50");
    EXPECT_TRUE(ZanthBudgetEditorUIState::showsClear(budget(500, std::nullopt, 0, 0)));
    // A stored cap of 0 already means no cap, so there is nothing to clear.
    EXPECT_FALSE(ZanthBudgetEditorUIState::showsClear(budget(0, std::nullopt, 0, 0)));
    EXPECT_FALSE(ZanthBudgetEditorUIState::showsClear(std::nullopt));

    ui.dailyLimitText = "1 000";
    ui.monthlyLimitText = "12,5";
    auto caps = ui.beginSave(ZanthLanguage::en);
    ASSERT_TRUE(caps);
    EXPECT_EQ(*caps, (ZanthBudgetEditorUIState::Caps{1000, 12.5}));
    ui.saveFinished(true, ZanthLanguage::en);
    EXPECT_EQ(ui.message()->first, "App limits updated.");
    EXPECT_EQ(ui.message()->second, ZanthUITone::success);

    // A comma is a point in either language: "1,000" is a cap of 1.0.
    for (ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        ui.monthlyLimitText = "1,000";
        // The daily field still holds "1 000" from above, so the daily cap stays 1000 while the
        // monthly text changes.
        EXPECT_EQ(ui.beginSave(language), (ZanthBudgetEditorUIState::Caps{1000, 1.0})) << language.rawValue();
        ui.monthlyLimitText = "1,5";
        EXPECT_EQ(ui.beginSave(language), (ZanthBudgetEditorUIState::Caps{1000, 1.5})) << language.rawValue();
    }

    // Anything but a number of zero or more is refused with the one message, in either language; the
    // earlier notice goes and the typed text stays. 0 and blank are accepted as no cap.
    const struct {
        const char* text;
        bool valid;
    } inputs[] = {{"-5", false}, {"abc", false}, {"inf", false}, {"1,00,000", false},
                  {"0", true},   {"", true},     {"12", true}};
    for (const auto& input : inputs) {
        for (ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
            SCOPED_TRACE(std::string(input.text) + " " + std::string(language.rawValue()));
            // Puts a success notice in place first; otherwise the check that beginSave removes the
            // earlier notice would pass without proving anything.
            ui.saveFinished(true, language);
            // The daily text is valid in each round, so the monthly text alone decides whether the
            // save is refused.
            ui.dailyLimitText = "5";
            ui.monthlyLimitText = input.text;
            const auto read = ui.beginSave(language);
            EXPECT_EQ(read.has_value(), input.valid);
            EXPECT_EQ(ui.monthlyLimitText, input.text);
            if (input.valid) {
                EXPECT_FALSE(ui.message());
                EXPECT_EQ(read->daily, 5);
                // Of the accepted inputs, 12 is the one that yields a cap; 0 and blank are
                // accepted but carry no value.
                EXPECT_EQ(read->monthly.has_value(), std::string(input.text) == "12");
                continue;
            }
            // Stops here when there is no message, because the lines below dereference it.
            ASSERT_TRUE(ui.message());
            EXPECT_EQ(ui.message()->second, ZanthUITone::danger);
            EXPECT_EQ(ui.message()->first, language == ZanthLanguage::en
                                               ? "Enter valid non-negative numbers (or leave blank for unlimited)."
                                               : "Geçerli, negatif olmayan sayılar girin (limitsiz için boş bırakın).");
        }
    }

    // A failed save changes nothing; a clear empties the fields.
    ui.monthlyLimitText = "0";
    ASSERT_TRUE(ui.beginSave(ZanthLanguage::tr));
    ui.saveFinished(false, ZanthLanguage::tr);
    // beginSave had already removed the previous notice, and a failed save puts none in its place.
    EXPECT_FALSE(ui.message());
    ui.clearFinished(true, ZanthLanguage::tr);
    EXPECT_EQ(ui.dailyLimitText, "");
    EXPECT_EQ(ui.message()->first, "Limitler kaldırıldı.");

    // Collapse and expand again: typed text is replaced by the stored caps and the line is empty.
    ui.dailyLimitText = "77";
    // The editor has been open since the start of the test, so this first call closes it and the
    // second one opens it again. With no stored budget the reopened fields are blank.
    ui.toggleExpanded(std::nullopt);
    ui.toggleExpanded(std::nullopt);
    EXPECT_EQ(ui.dailyLimitText, "");
    EXPECT_FALSE(ui.message());
}

// Builds a store state in the middle of a sign-in. The complete verification address cannot be
// used as a link, which forces the layout to fall back to the shorter verificationURI.
ZanthCreditsAccountStore::State signingIn(bool device, std::optional<std::string> connectURL) {
    ZanthCreditsAccountStore::State s;
    s.isSigningIn = true;
    s.pendingConnectURL = std::move(connectURL);
    if (device) {
        ZanthDeviceSignInStart start;
        start.userCode = "ABCD-EFGH";
        start.verificationURIComplete = "not a url";
        start.verificationURI = "https://portal.example/device";
        s.pendingDeviceSignIn = start;
    }
    return s;
}

// Covers idle, browser sign-in and device sign-in. Either pending kind disables both ways to start
// another sign-in, and the waiting text tells which one is running.
TEST(CreditsAuthBlock, TheThreeStoreStates) {
    ZanthCreditsAuthUIState ui;
    ui.showOtherOptions = true;
    const ZanthCreditsAuthLayout idle = zanthCreditsAuthLayout({}, ui, ZanthLanguage::en);
    EXPECT_TRUE(idle.showsControls);
    EXPECT_FALSE(idle.showsSwitchRow);
    EXPECT_TRUE(idle.browserEnabled);
    EXPECT_FALSE(idle.browserSpinner);
    EXPECT_FALSE(idle.showsWaitingRow);
    EXPECT_TRUE(idle.deviceCodeEnabled);

    // A pending sign-in without a device code counts as a browser sign-in, which gives the browser
    // button its spinner.
    const ZanthCreditsAuthLayout browser =
        zanthCreditsAuthLayout(signingIn(false, "https://portal.example/baglan?x=1"), ui, ZanthLanguage::en);
    EXPECT_FALSE(browser.browserEnabled);
    EXPECT_TRUE(browser.browserSpinner);
    EXPECT_EQ(browser.waitingText, "Complete sign-in in your browser…");
    EXPECT_EQ(browser.openBrowserURL, "https://portal.example/baglan?x=1");
    EXPECT_FALSE(browser.deviceCodeEnabled);

    // Here a connect address is present as well, but the pending device sign-in wins: no browser
    // spinner, and the connect address is not offered.
    const ZanthCreditsAuthLayout device =
        zanthCreditsAuthLayout(signingIn(true, "https://portal.example/baglan"), ui, ZanthLanguage::tr);
    EXPECT_FALSE(device.browserSpinner);
    EXPECT_EQ(device.waitingText, "Tarayıcıda cihaz onayı bekleniyor…");
    EXPECT_FALSE(device.openBrowserURL);
    EXPECT_TRUE(device.showsDeviceRow);
    EXPECT_EQ(device.userCode, "ABCD-EFGH");
    EXPECT_EQ(device.deviceOpenURL, "https://portal.example/device");

    // Addresses the gateway sent are offered only when https or loopback http.
    for (const char* url : {"http://evil.example/baglan", "javascript:alert(1)", "file:///etc/passwd", ""}) {
        EXPECT_FALSE(zanthCreditsAuthLayout(signingIn(false, url), ui, ZanthLanguage::en).openBrowserURL) << url;
    }
    EXPECT_TRUE(
        zanthCreditsAuthLayout(signingIn(false, "http://127.0.0.1:4242/x"), ui, ZanthLanguage::en).openBrowserURL);

    ZanthCreditsAccountStore::State signedIn;
    signedIn.isSignedIn = true;
    // Once signed in, the sign-in controls stay folded until showReconnectOptions is set, even
    // though showOtherOptions is still on.
    EXPECT_FALSE(zanthCreditsAuthLayout(signedIn, ui, ZanthLanguage::en).showsControls);
    ui.showReconnectOptions = true;
    EXPECT_TRUE(zanthCreditsAuthLayout(signedIn, ui, ZanthLanguage::en).showsControls);
}

// The field keeps its raw text, and trimming happens when the token is read. That is why a failed
// save can leave the input exactly as it was pasted, ready for another try.
TEST(CreditsAuthBlock, PastedCodeIsTrimmedAndForgottenAfterUse) {
    ZanthCreditsAuthUIState ui;
    ui.showOtherOptions = ui.showManualToken = ui.showReconnectOptions = true;
    ui.manualTokenInput = " \n\t ";
    EXPECT_FALSE(ui.canSaveManualToken());
    EXPECT_FALSE(ui.manualTokenToSave());
    ui.manualTokenInput = "  mvk_abc\r\n";
    EXPECT_EQ(ui.manualTokenToSave(), "mvk_abc");
    ui.manualTokenSaved(false);
    EXPECT_EQ(ui.manualTokenInput, "  mvk_abc\r\n");
    EXPECT_TRUE(ui.showManualToken);
    // Success drops the code from memory and folds all three rows, so the token does not linger in
    // the interface.
    ui.manualTokenSaved(true);
    EXPECT_EQ(ui.manualTokenInput, "");
    EXPECT_FALSE(ui.showManualToken || ui.showOtherOptions || ui.showReconnectOptions);
}

// Amounts are in micros, and the unit says how many micros make one credit: 1234400 at a unit of
// 1000 is 1234.4 credits, shown as "1,234". E-mail and held amount are left at their defaults.
ZanthCreditAccountProfile profile(std::int64_t available, std::int64_t unit) {
    ZanthCreditAccountProfile p;
    p.availableMicros = available;
    p.creditUnitMicros = unit;
    return p;
}

TEST(CreditsPill, LabelDotAndTooltip) {
    // The host is read from the configuration, so the expected tooltips follow it when it changes.
    const std::string host = ai::portalHost();
    ZanthCreditsPillLook off = zanthCreditsPillLook({}, ZanthCreditsHealthStatus::disconnected, {}, ZanthLanguage::en);
    EXPECT_EQ(off.label, "Credits");
    EXPECT_EQ(off.dot, ZanthUITone::muted);
    EXPECT_FALSE(off.alert);
    EXPECT_EQ(off.tooltip, "Connect your " + host + " shared credits wallet");
    EXPECT_EQ(zanthCreditsPillLook({}, ZanthCreditsHealthStatus::disconnected, {}, ZanthLanguage::tr).label, "Kredi");

    ZanthCreditsAccountStore::State on;
    on.isSignedIn = true;
    on.profile = profile(1234400, 1000);
    on.profile->email = "ada@example.com";
    ZanthCreditsPillLook healthy = zanthCreditsPillLook(on, ZanthCreditsHealthStatus::healthy, {}, ZanthLanguage::en);
    EXPECT_EQ(healthy.label, "1,234 cr");
    EXPECT_EQ(healthy.dot, ZanthUITone::success);
    EXPECT_FALSE(healthy.alert);
    EXPECT_EQ(healthy.tooltip, "1,234 cr \u00B7 ada@example.com");
    EXPECT_EQ(zanthCreditsPillLook(on, ZanthCreditsHealthStatus::healthy, {}, ZanthLanguage::tr).label, "1.234 kr");

    // The new profile has no e-mail, so the tooltip names the host in its place. 12250 / 1000 is
    // 12.25 credits.
    on.profile = profile(12250, 1000);
    std::vector<ZanthBudgetWarning> warnings{{"k", "info", std::nullopt, "first"},
                                             {"k", "info", std::nullopt, "second"}};
    // The alert colour comes from the health status, not from the warnings, whose severity here is
    // just "info". The tooltip has room for one message and takes the first.
    ZanthCreditsPillLook warned =
        zanthCreditsPillLook(on, ZanthCreditsHealthStatus::warning, warnings, ZanthLanguage::en);
    EXPECT_EQ(warned.label, "12.25 cr");
    EXPECT_EQ(warned.alert, ZanthUITone::warning);
    EXPECT_EQ(warned.outline, ZanthUITone::warning);
    EXPECT_DOUBLE_EQ(warned.outlineOpacity, 0.55);
    EXPECT_EQ(warned.tooltip, "12.25 cr \u00B7 " + host + " \u2014 first");
    // With no warnings at all the critical status still colours both the dot and the alert.
    ZanthCreditsPillLook critical = zanthCreditsPillLook(on, ZanthCreditsHealthStatus::critical, {}, ZanthLanguage::en);
    EXPECT_EQ(critical.alert, ZanthUITone::danger);
    EXPECT_EQ(critical.dot, ZanthUITone::danger);

    // Signed in but no profile yet: the connect look.
    on.profile.reset();
    EXPECT_EQ(zanthCreditsPillLook(on, ZanthCreditsHealthStatus::disconnected, {}, ZanthLanguage::en).label, "Credits");
}

TEST(CreditsWallet, BalanceRows) {
    ZanthCreditAccountProfile p = profile(2500000, 1000);
    ZanthWalletBalance b = zanthWalletBalance(p, ZanthLanguage::en);
    EXPECT_EQ(b.credits, "2,500 cr");
    // Dollars come straight from the micros, a million to the dollar, and do not depend on the
    // credit unit.
    EXPECT_EQ(b.dollars, "\u2248 $2.50");
    EXPECT_FALSE(b.email);
    EXPECT_FALSE(b.held);
    // A unit of 0 or 1 divides by 1; negative amounts show as zero.
    EXPECT_EQ(zanthWalletBalance(profile(7, 0), ZanthLanguage::en).credits, "7 cr");
    EXPECT_EQ(zanthWalletBalance(profile(7, 1), ZanthLanguage::en).credits, "7 cr");
    ZanthWalletBalance negative = zanthWalletBalance(profile(-5000000, 1000), ZanthLanguage::tr);
    EXPECT_EQ(negative.credits, "0 kr");
    EXPECT_EQ(negative.dollars, "\u2248 $0.00");
    p.heldMicros = 1500;
    p.email = "";
    ZanthWalletBalance held = zanthWalletBalance(p, ZanthLanguage::tr);
    // 1500 held micros at a unit of 1000 are 1.5 credits, written with a Turkish decimal comma.
    EXPECT_EQ(held.held, "\u00B7 Bloke: 1,5");
    EXPECT_FALSE(held.email);

    ZanthCreditsAccountStore::State s;
    s.lastError = "";
    EXPECT_FALSE(zanthShownError(s));
    s.lastError = "boom";
    EXPECT_EQ(zanthShownError(s), "boom");
    s.isSignedIn = true;
    // Being signed in is not enough: until a profile has arrived there is no balance to show, so
    // the signed-out layout stays.
    EXPECT_FALSE(zanthShowsSignedInLayout(s));
    s.profile = p;
    EXPECT_TRUE(zanthShowsSignedInLayout(s));
}

TEST(CreditsWallet, BadProfilesShowNoWrongNumber) {
    // Huge and negative amounts, a unit of 0, and a thousand long warnings. A double holds 17
    // significant digits: the formatter shows those and zeros, never a wrapped or negative figure.
    ZanthCreditsAccountStore::State s;
    s.isSignedIn = true;
    // A unit of 0 divides by 1, so the full 64-bit amount reaches the formatter as a double, where
    // the nearest value is 2^63.
    s.profile = profile(std::numeric_limits<std::int64_t>::max(), 0);
    s.profile->heldMicros = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(zanthCreditsPillLook(s, ZanthCreditsHealthStatus::healthy, {}, ZanthLanguage::en).label,
              "9,223,372,036,854,776,000 cr");
    ZanthWalletBalance b = zanthWalletBalance(*s.profile, ZanthLanguage::en);
    EXPECT_EQ(b.dollars, "\u2248 $9223372036854.78");
    // A held amount below zero is left out instead of being shown as a figure.
    EXPECT_FALSE(b.held);
    std::vector<ZanthBudgetWarning> many(1000,
                                         ZanthBudgetWarning{"k", "critical", std::nullopt, std::string(10240, 'x')});
    // This variable hides the budget() helper for the rest of the test, so the helper cannot be
    // called from here on.
    ZanthAppBudgetStatus budget;
    budget.dailyLimitCredits = 1e308;
    budget.spentTodayCredits = 1e308;
    budget.dailyRatio = std::numeric_limits<double>::infinity();
    const ZanthBudgetSummary summary =
        zanthBudgetSummary("\u05e9\u05dc\u05d5\u05dd 🤖", budget, many, ZanthLanguage::tr);
    EXPECT_EQ(summary.warnings.size(), 1000u);
    // The infinite ratio gives 0 percent through zanthSpendPercent, while the bar compares the
    // ratio itself, finds it above 1.0 and turns to danger. Checking just the end of the text
    // leaves the huge figures out of it.
    EXPECT_TRUE(summary.rows[0].value.ends_with(" kr (0%)"));
    EXPECT_EQ(summary.rows[0].barTone, ZanthUITone::danger);
}

}  // namespace
