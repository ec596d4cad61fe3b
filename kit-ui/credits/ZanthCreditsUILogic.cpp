/*
 * Derives what the credits screens show and enable from store state, budget records and the views'
 * own input. The functions return plain structs with finished text, tones and flags, so a widget
 * needs no rules of its own. The two UIState types are the mutable part: the budget editor goes
 * through hydrate, beginSave and then saveFinished, or clearFinished after a removal, while the
 * sign-in state feeds zanthCreditsAuthLayout. Wallet amounts in micros become credits through
 * zanthCreditsFromMicros before they are formatted.
 */
#include "kit-ui/credits/ZanthCreditsUILogic.h"

#include <cmath>

#include "kit-ui/credits/ZanthCreditsUIFormatter.h"
#include "kit/ai/ZanthAIConfig.h"
#include "kit/credits/ZanthCreditsAccountManager.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

namespace zanth {

namespace {

// An absent, zero, negative or NaN limit counts as no cap, which keeps spendRow and showsClear in
// agreement.
bool limitSet(const std::optional<double>& limit) { return limit && *limit > 0; }

ZanthSpendRow spendRow(std::string label, double spent, std::optional<double> limit, std::optional<double> ratio,
                       bool exceeded, ZanthLanguage language) {
    ZanthSpendRow row;
    row.label = std::move(label);
    const std::string spentText = ZanthCreditsUIFormatter::formatCredits(spent, language);
    const std::string unit = zanthCreditUnit(language);
    if (limitSet(limit)) {
        // The ratio is taken as given, not computed from spent and limit; a missing one counts as
        // 0, so the row reads 0% with an empty bar.
        const double r = ratio.value_or(0);
        row.capped = true;
        row.ratio = r;  // the bar clamps it: NaN draws nothing, +inf a full bar
        row.value = spentText + " / " + ZanthCreditsUIFormatter::formatCredits(*limit, language) + " " + unit + " (" +
                    number::formatInteger(zanthSpendPercent(r)) + "%)";
        // The checks run from highest to lowest: 1.0 is danger, 0.85 is warning, 0.5 is success. A
        // NaN ratio fails both comparisons and ends at success unless exceeded is set.
        if (r >= 1 || exceeded) {
            row.barTone = ZanthUITone::danger;
        } else if (r >= 0.8) {
            row.barTone = ZanthUITone::warning;
        } else {
            row.barTone = ZanthUITone::success;
        }
    } else {
        row.value = spentText + " " + unit + " \u00B7 " + zanthText("No cap", "Limitsiz", language);
    }
    return row;
}

}  // namespace

std::string zanthCreditUnit(ZanthLanguage language) { return zanthText("cr", "kr", language); }

double zanthCreditsFromMicros(std::int64_t micros, std::int64_t unitMicros) {
    // With a unit of 1000, 2500000 micros are 2500 credits. A negative unit also divides by 1, so
    // there is no division by zero and no flipped sign.
    return static_cast<double>(micros) / static_cast<double>(unitMicros > 1 ? unitMicros : 1);
}

// Offering a link in the sign-in layout and opening it through zanthOpenOutside both ask here, so
// they follow one rule.
bool zanthIsOfferableURL(const std::string& url) { return ZanthCreditsAccountManager::isAllowedWebURL(url); }

ZanthUITone zanthHealthTone(ZanthCreditsHealthStatus status) {
    switch (status) {
        case ZanthCreditsHealthStatus::healthy: return ZanthUITone::success;
        case ZanthCreditsHealthStatus::warning: return ZanthUITone::warning;
        case ZanthCreditsHealthStatus::critical: return ZanthUITone::danger;
        case ZanthCreditsHealthStatus::disconnected: break;
    }
    return ZanthUITone::muted;
}

std::int64_t zanthSpendPercent(double ratio) {
    if (!std::isfinite(ratio)) return 0;
    const double percent = ratio * 100;
    if (!(percent > 0)) return 0;
    // The ceiling comes before the rounding, so a huge product never reaches the integer
    // conversion: a ratio of 12 gives 1200 and shows 999, a ratio of 0.125 gives 12.5 and shows
    // 13.
    if (percent >= 999) return 999;
    return number::roundToInt64(percent).value_or(0);
}

ZanthBudgetSummary zanthBudgetSummary(const std::string& appName, const std::optional<ZanthAppBudgetStatus>& budget,
                                      const std::vector<ZanthBudgetWarning>& warnings, ZanthLanguage language) {
    ZanthBudgetSummary summary;
    summary.title = zanthText(appName + " Spending", appName + " Harcaması", language);
    if (budget) {
        // There is room for one badge: exceeded wins when both flags are set, and with neither the
        // badge stays absent.
        if (budget->exceeded) {
            summary.badge = ZanthBudgetBadge{zanthText("Cap Reached", "Limit Doldu", language), ZanthUITone::danger};
        } else if (budget->nearLimit) {
            summary.badge = ZanthBudgetBadge{zanthText("Near Cap", "Limite Yakın", language), ZanthUITone::warning};
        }
        const std::optional<double> daily = budget->effectiveDailyRatio();
        const std::optional<double> monthly = budget->effectiveMonthlyRatio();
        // exceeded covers the whole budget, so each row adds its own ratio test: with daily at 0.3
        // and monthly at 1.1, only the monthly bar turns to danger.
        summary.rows.push_back(spendRow(zanthText("Today", "Bugün", language), budget->spentTodayCredits,
                                        budget->dailyLimitCredits, daily, budget->exceeded && daily.value_or(0) >= 1,
                                        language));
        summary.rows.push_back(spendRow(zanthText("This Month", "Bu Ay", language), budget->spentMonthCredits,
                                        budget->monthlyLimitCredits, monthly,
                                        budget->exceeded && monthly.value_or(0) >= 1, language));
    } else {
        summary.noBudgetText = zanthText("No spending cap configured for " + appName + " yet.",
                                         appName + " için henüz harcama limiti tanımlanmadı.", language);
    }
    summary.warnings.reserve(warnings.size());
    // Warnings are listed with or without a budget, in the order received.
    for (const ZanthBudgetWarning& warning : warnings) {
        const bool critical = warning.isCritical();
        summary.warnings.push_back({warning.message, critical, critical ? ZanthUITone::danger : ZanthUITone::warning});
    }
    return summary;
}

// --- Budget editor ---

void ZanthBudgetEditorUIState::hydrate(const std::optional<ZanthAppBudgetStatus>& budget) {
    dailyLimitText = budget ? ZanthCreditsUIFormatter::editableNumberText(budget->dailyLimitCredits) : std::string();
    monthlyLimitText =
        budget ? ZanthCreditsUIFormatter::editableNumberText(budget->monthlyLimitCredits) : std::string();
    // savedNotice is left alone here; toggleExpanded clears it when the block opens.
    validationError.reset();
}

void ZanthBudgetEditorUIState::toggleExpanded(const std::optional<ZanthAppBudgetStatus>& budget) {
    // Only opening reloads, so text typed but not saved outlives a collapse just until the next
    // expansion overwrites it with the stored caps.
    if (!isExpanded) {
        hydrate(budget);
        savedNotice.reset();
    }
    isExpanded = !isExpanded;
}

std::optional<ZanthBudgetEditorUIState::Caps> ZanthBudgetEditorUIState::beginSave(ZanthLanguage language) {
    validationError.reset();
    savedNotice.reset();
    const ZanthLimitInput daily = ZanthCreditsUIFormatter::parseLimitInput(dailyLimitText);
    const ZanthLimitInput monthly = ZanthCreditsUIFormatter::parseLimitInput(monthlyLimitText);
    // Both fields must parse before anything is returned, so one bad field blocks both caps; the
    // typed text stays for a correction.
    if (!daily.valid || !monthly.valid) {
        validationError = zanthText("Enter valid non-negative numbers (or leave blank for unlimited).",
                                    "Geçerli, negatif olmayan sayılar girin (limitsiz için boş bırakın).", language);
        return std::nullopt;
    }
    // Two empty members are a valid answer meaning no caps, unlike nullopt, which tells the caller
    // there is nothing to send.
    return Caps{daily.value, monthly.value};
}

void ZanthBudgetEditorUIState::saveFinished(bool ok, ZanthLanguage language) {
    // A failure writes nothing here: beginSave has already cleared both messages.
    if (ok) savedNotice = zanthText("App limits updated.", "Uygulama limitleri güncellendi.", language);
}

void ZanthBudgetEditorUIState::clearFinished(bool ok, ZanthLanguage language) {
    if (!ok) return;
    // Emptied fields read as no cap in parseLimitInput, which matches the state after a successful
    // removal; on failure the early return keeps the typed text.
    dailyLimitText.clear();
    monthlyLimitText.clear();
    validationError.reset();
    savedNotice = zanthText("Caps removed.", "Limitler kaldırıldı.", language);
}

std::optional<std::pair<std::string, ZanthUITone>> ZanthBudgetEditorUIState::message() const {
    if (validationError) return std::make_pair(*validationError, ZanthUITone::danger);
    if (savedNotice) return std::make_pair(*savedNotice, ZanthUITone::success);
    return std::nullopt;
}

bool ZanthBudgetEditorUIState::showsClear(const std::optional<ZanthAppBudgetStatus>& budget) {
    return budget && (limitSet(budget->dailyLimitCredits) || limitSet(budget->monthlyLimitCredits));
}

// --- Sign-in block ---

bool ZanthCreditsAuthUIState::canSaveManualToken() const {
    return !text::trimWhitespaceAndNewlines(manualTokenInput).empty();
}

std::optional<std::string> ZanthCreditsAuthUIState::manualTokenToSave() const {
    std::string code = text::trimWhitespaceAndNewlines(manualTokenInput);
    if (code.empty()) return std::nullopt;
    return code;
}

void ZanthCreditsAuthUIState::manualTokenSaved(bool signedIn) {
    if (!signedIn) return;
    manualTokenInput.clear();
    showManualToken = false;
    showOtherOptions = false;
    showReconnectOptions = false;
}

ZanthCreditsAuthLayout zanthCreditsAuthLayout(const ZanthCreditsAccountStore::State& store,
                                              const ZanthCreditsAuthUIState& ui, ZanthLanguage language) {
    ZanthCreditsAuthLayout layout;
    layout.showsSwitchRow = store.isSignedIn;
    layout.showsControls = !store.isSignedIn || ui.showReconnectOptions;
    const bool device = store.pendingDeviceSignIn.has_value();
    layout.browserEnabled = !store.isSigningIn;
    // isSigningIn covers both flows and a pending device sign-in tells them apart: the browser
    // button spins only for the browser flow, while both buttons are disabled in either.
    layout.browserSpinner = store.isSigningIn && !device;
    layout.showsWaitingRow = store.isSigningIn;
    if (store.isSigningIn) {
        layout.waitingText =
            device
                ? zanthText("Waiting for device approval in browser…", "Tarayıcıda cihaz onayı bekleniyor…", language)
                : zanthText("Complete sign-in in your browser…", "Tarayıcıda oturum açmayı tamamlayın…", language);
        if (!device && store.pendingConnectURL && zanthIsOfferableURL(*store.pendingConnectURL)) {
            layout.openBrowserURL = store.pendingConnectURL;
        }
    }
    if (device) {
        layout.showsDeviceRow = true;
        layout.userCode = store.pendingDeviceSignIn->userCode;
        // Tries verificationURIComplete first and takes the first link that passes; if neither
        // does, deviceOpenURL stays empty and the code is still shown. The pointers refer into
        // store and are used only within the loop.
        for (const std::string* link :
             {&store.pendingDeviceSignIn->verificationURIComplete, &store.pendingDeviceSignIn->verificationURI}) {
            if (zanthIsOfferableURL(*link)) {
                layout.deviceOpenURL = *link;
                break;
            }
        }
    }
    layout.deviceCodeEnabled = !store.isSigningIn;
    layout.showsOtherOptions = ui.showOtherOptions;
    // showManualToken is kept while the other options are folded, so the manual row returns when
    // they open again.
    layout.showsManualRow = ui.showOtherOptions && ui.showManualToken;
    layout.saveEnabled = ui.canSaveManualToken();
    return layout;
}

std::string zanthConnectionCodePlaceholder(ZanthLanguage language) {
    const std::string host = ai::portalHost();
    return zanthText("Paste " + host + " connection code (mvk_…)…", host + " bağlantı kodunu yapıştırın (mvk_…)…",
                     language);
}

// --- Header pill ---

ZanthCreditsPillLook zanthCreditsPillLook(const ZanthCreditsAccountStore& store, ZanthLanguage language) {
    // Reads the three inputs from the store and hands them to the overload below, which holds the
    // rules and needs no store object.
    return zanthCreditsPillLook(store.state(), store.healthStatus(), store.budgetWarnings(), language);
}

ZanthCreditsPillLook zanthCreditsPillLook(const ZanthCreditsAccountStore::State& state, ZanthCreditsHealthStatus health,
                                          const std::vector<ZanthBudgetWarning>& warnings, ZanthLanguage language) {
    ZanthCreditsPillLook look;
    look.dot = zanthHealthTone(health);
    // Signed in without a profile counts as not connected: the pill then shows the generic label
    // and the connect tooltip.
    const bool connected = state.isSignedIn && state.profile;
    std::string amount;
    if (connected) {
        amount =
            ZanthCreditsUIFormatter::formatCredits(
                zanthCreditsFromMicros(state.profile->availableMicros, state.profile->creditUnitMicros), language) +
            " " + zanthCreditUnit(language);
        look.label = amount;
    } else {
        look.label = zanthText("Credits", "Kredi", language);
    }
    // A low balance or a budget warning raises the triangle even while health is healthy, in the
    // warning tone; only critical health makes it danger. Signed out, no triangle shows.
    const bool attention = (state.profile && state.profile->lowBalance) || !warnings.empty() ||
                           health == ZanthCreditsHealthStatus::warning || health == ZanthCreditsHealthStatus::critical;
    if (state.isSignedIn && attention) {
        look.alert = health == ZanthCreditsHealthStatus::critical ? ZanthUITone::danger : ZanthUITone::warning;
    }
    // The outline follows health alone, signed in or not; the other states keep the muted default
    // at full opacity.
    if (health == ZanthCreditsHealthStatus::warning) {
        look.outline = ZanthUITone::warning;
        look.outlineOpacity = 0.55;
    } else if (health == ZanthCreditsHealthStatus::critical) {
        look.outline = ZanthUITone::danger;
        look.outlineOpacity = 0.65;
    }
    const std::string host = ai::portalHost();
    if (connected) {
        const std::optional<std::string>& email = state.profile->email;
        look.tooltip = amount + " \u00B7 " + (email ? *email : host);
        if (!warnings.empty()) look.tooltip += " \u2014 " + warnings.front().message;
    } else {
        look.tooltip = zanthText("Connect your " + host + " shared credits wallet",
                                 host + " ortak kredi cüzdanınızı bağlayın", language);
    }
    return look;
}

// --- Wallet ---

ZanthWalletBalance zanthWalletBalance(const ZanthCreditAccountProfile& profile, ZanthLanguage language) {
    ZanthWalletBalance balance;
    balance.credits = ZanthCreditsUIFormatter::formatCredits(
                          zanthCreditsFromMicros(profile.availableMicros, profile.creditUnitMicros), language) +
                      " " + zanthCreditUnit(language);
    // Dollars come straight from the micros, without the credit unit: 2500000 micros are $2.50
    // whatever the unit, and 2500 credits at a unit of 1000.
    balance.dollars = "\u2248 " + ZanthCreditsUIFormatter::formatUSD(profile.availableMicros);
    if (profile.email && !profile.email->empty()) balance.email = profile.email;
    if (profile.heldMicros >= 1) {
        balance.held = "\u00B7 " + zanthText("Held", "Bloke", language) + ": " +
                       ZanthCreditsUIFormatter::formatCredits(
                           zanthCreditsFromMicros(profile.heldMicros, profile.creditUnitMicros), language);
    }
    return balance;
}

bool zanthShowsSignedInLayout(const ZanthCreditsAccountStore::State& state) {
    return state.isSignedIn && state.profile.has_value();
}

std::optional<std::string> zanthShownError(const ZanthCreditsAccountStore::State& state) {
    // An empty message counts as no error, so the view has only one case to test.
    if (state.lastError && !state.lastError->empty()) return state.lastError;
    return std::nullopt;
}

std::string zanthWalletIntroText(ZanthLanguage language) {
    const std::string host = ai::portalHost();
    return zanthText(
        "Connect your " + host +
            " account once to share Morrowvane AI credits and per-app spending limits across all Morrowvane apps.",
        "Tek seferde " + host +
            " hesabınızı bağlayarak tüm Morrowvane uygulamalarında ortak AI kredisi ve uygulama bazlı harcama limiti "
            "kullanın.",
        language);
}

}  // namespace zanth
