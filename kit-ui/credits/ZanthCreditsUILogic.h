#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/credits/ZanthCreditsAccountStore.h"
#include "kit/credits/ZanthCreditsRecords.h"
#include "kit/localization/ZanthLanguage.h"

// What the credits views show and enable, as plain functions of the store's state and the views'
// own input: tested without widgets; the widgets only paint the answers.
namespace zanth {

// The design token a text, dot or bar takes; the widgets map it to ZanthGlassTokens.
enum class ZanthUITone { muted, secondary, primary, success, warning, danger, accent, cyan };

// The unit word: "cr" / "kr".
std::string zanthCreditUnit(ZanthLanguage language);
// Credits from micro-dollars: a unit of 0 or 1 divides by 1.
double zanthCreditsFromMicros(std::int64_t micros, std::int64_t unitMicros);
// Whether an address from the gateway may be offered and opened: https, or http to loopback.
bool zanthIsOfferableURL(const std::string& url);

ZanthUITone zanthHealthTone(ZanthCreditsHealthStatus status);

// --- Budget summary block ---
struct ZanthBudgetBadge {
    std::string text;
    ZanthUITone tone = ZanthUITone::warning;
};
struct ZanthSpendRow {
    std::string label;
    std::string value;    // "12.5 / 100 cr (13%)" or "40 kr · Limitsiz"
    bool capped = false;  // a limit above 0: medium font, and a bar
    double ratio = 0;     // the bar's fraction (the bar clamps it)
    ZanthUITone barTone = ZanthUITone::success;
};
struct ZanthBudgetWarningRow {
    std::string message;  // as the gateway sent it (shown as plain text)
    bool critical = false;
    ZanthUITone tone = ZanthUITone::warning;
};
struct ZanthBudgetSummary {
    std::string title;
    std::optional<ZanthBudgetBadge> badge;
    std::vector<ZanthSpendRow> rows;  // two with a budget, none without
    std::optional<std::string> noBudgetText;
    std::vector<ZanthBudgetWarningRow> warnings;
};
// min(round(ratio x 100), 999), never below 0; NaN and infinities give 0.
std::int64_t zanthSpendPercent(double ratio);
ZanthBudgetSummary zanthBudgetSummary(const std::string& appName, const std::optional<ZanthAppBudgetStatus>& budget,
                                      const std::vector<ZanthBudgetWarning>& warnings, ZanthLanguage language);

// --- Budget editor block ---
struct ZanthBudgetEditorUIState {
    bool isExpanded = false;
    std::string dailyLimitText;
    std::string monthlyLimitText;
    std::optional<std::string> validationError;
    std::optional<std::string> savedNotice;

    struct Caps {
        std::optional<double> daily;
        std::optional<double> monthly;
        friend bool operator==(const Caps&, const Caps&) = default;
    };

    void hydrate(const std::optional<ZanthAppBudgetStatus>& budget);
    // The header button: expanding reloads the fields from the stored caps.
    void toggleExpanded(const std::optional<ZanthAppBudgetStatus>& budget);
    // The caps to send, or none with the validation message set.
    std::optional<Caps> beginSave(ZanthLanguage language);
    void saveFinished(bool ok, ZanthLanguage language);
    void clearFinished(bool ok, ZanthLanguage language);
    // The message line: the error wins over the notice.
    std::optional<std::pair<std::string, ZanthUITone>> message() const;
    static bool showsClear(const std::optional<ZanthAppBudgetStatus>& budget);
};

// --- Sign-in block ---
struct ZanthCreditsAuthUIState {
    bool showOtherOptions = false;
    bool showManualToken = false;
    std::string manualTokenInput;
    bool showReconnectOptions = false;
    bool copiedCode = false;

    bool canSaveManualToken() const;
    // The code to hand to the store, trimmed; none while blank.
    std::optional<std::string> manualTokenToSave() const;
    // Success folds every row and forgets the code; failure keeps the text for a correction.
    void manualTokenSaved(bool signedIn);
};

struct ZanthCreditsAuthLayout {
    bool showsSwitchRow = false;  // signed in: "Switch Account"
    bool showsControls = false;
    bool browserEnabled = true;
    bool browserSpinner = false;
    bool showsWaitingRow = false;
    std::string waitingText;
    std::optional<std::string> openBrowserURL;  // "Open Browser ↗"
    bool showsDeviceRow = false;
    std::string userCode;
    std::optional<std::string> deviceOpenURL;  // "Open ↗"
    bool deviceCodeEnabled = true;
    bool showsOtherOptions = false;
    bool showsManualRow = false;
    bool saveEnabled = false;
};
ZanthCreditsAuthLayout zanthCreditsAuthLayout(const ZanthCreditsAccountStore::State& store,
                                              const ZanthCreditsAuthUIState& ui, ZanthLanguage language);
std::string zanthConnectionCodePlaceholder(ZanthLanguage language);

// --- Header pill ---
struct ZanthCreditsPillLook {
    ZanthUITone dot = ZanthUITone::muted;
    std::string label;
    std::optional<ZanthUITone> alert;          // the triangle, when shown
    ZanthUITone outline = ZanthUITone::muted;  // muted stands for borderSubtle
    double outlineOpacity = 1;
    std::string tooltip;
};
ZanthCreditsPillLook zanthCreditsPillLook(const ZanthCreditsAccountStore& store, ZanthLanguage language);
ZanthCreditsPillLook zanthCreditsPillLook(const ZanthCreditsAccountStore::State& state, ZanthCreditsHealthStatus health,
                                          const std::vector<ZanthBudgetWarning>& warnings, ZanthLanguage language);

// --- Wallet popover and the card's account section ---
struct ZanthWalletBalance {
    std::string credits;  // "2,500 cr"
    std::string dollars;  // "≈ $2.50"
    std::optional<std::string> email;
    std::optional<std::string> held;  // "· Held: 1.5"
};
ZanthWalletBalance zanthWalletBalance(const ZanthCreditAccountProfile& profile, ZanthLanguage language);
// Signed in with a profile loaded: the signed-in layout; every other case shows the sign-in.
bool zanthShowsSignedInLayout(const ZanthCreditsAccountStore::State& state);
// The store's lastError when present and not empty.
std::optional<std::string> zanthShownError(const ZanthCreditsAccountStore::State& state);
std::string zanthWalletIntroText(ZanthLanguage language);

}  // namespace zanth
