#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/localization/ZanthLanguage.h"

// The records of the credits account as the gateway sends them. Money is in micro-dollars
// (signed 64-bit); caps, spend and thresholds of budgets are credits as doubles. Each record's
// toJson writes the keys its fromJson reads, in the same order, and leaves absent optionals out.
namespace zanth {

struct ZanthDeviceSignInStart {
    std::string deviceCode;  // never shown, never logged
    std::string userCode;
    std::string verificationURI;
    std::string verificationURIComplete;
    std::int64_t expiresIn = 0;
    std::int64_t interval = 0;

    // Every key required; throws json::JsonReadError.
    static ZanthDeviceSignInStart fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;
    friend bool operator==(const ZanthDeviceSignInStart&, const ZanthDeviceSignInStart&) = default;
};

struct ZanthDevicePollResult {
    enum class Kind { approved, pending, slowDown, denied, expired };
    Kind kind = Kind::pending;
    std::string token;  // approved only

    static ZanthDevicePollResult approved(std::string token) { return {Kind::approved, std::move(token)}; }
    static ZanthDevicePollResult of(Kind kind) { return {kind, {}}; }
    friend bool operator==(const ZanthDevicePollResult&, const ZanthDevicePollResult&) = default;
};

struct ZanthAppBudgetStatus {
    std::string app;
    std::optional<double> dailyLimitCredits;
    std::optional<double> monthlyLimitCredits;
    double spentTodayCredits = 0;
    double spentMonthCredits = 0;
    std::optional<double> dailyRatio;
    std::optional<double> monthlyRatio;
    bool nearLimit = false;
    bool exceeded = false;
    std::optional<double> lowBalanceThresholdCredits;

    const std::string& id() const { return app; }
    // The gateway's ratio, else spend / cap for a cap above 0, else none. Not clamped.
    std::optional<double> effectiveDailyRatio() const;
    std::optional<double> effectiveMonthlyRatio() const;
    bool hasAnyLimit() const;

    // "app" required, the rest defaulted; a wrong type fails. Throws json::JsonReadError.
    static ZanthAppBudgetStatus fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;
    friend bool operator==(const ZanthAppBudgetStatus&, const ZanthAppBudgetStatus&) = default;
};

struct ZanthBudgetWarning {
    std::string kind;
    std::string severity;
    std::optional<std::string> app;
    std::string message;

    std::string id() const;
    bool isCritical() const;

    static ZanthBudgetWarning fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;
    friend bool operator==(const ZanthBudgetWarning&, const ZanthBudgetWarning&) = default;
};

enum class ZanthCreditsHealthStatus { disconnected, healthy, warning, critical };

struct ZanthCreditAccountProfile {
    std::optional<std::string> userId;
    std::optional<std::string> email;
    std::optional<std::string> name;
    std::int64_t balanceMicros = 0;
    std::int64_t heldMicros = 0;
    std::int64_t availableMicros = 0;
    std::int64_t creditUnitMicros = 1000;
    bool lowBalance = false;
    std::string portalUrl;  // the built-in portal address unless the gateway names one
    std::optional<double> lowBalanceThresholdCredits;
    std::optional<std::vector<ZanthAppBudgetStatus>> appBudgets;
    std::optional<ZanthAppBudgetStatus> currentAppBudget;
    std::optional<std::vector<ZanthBudgetWarning>> budgetWarnings;

    double creditsAvailable() const;
    double creditsHeld() const;
    double availableUSD() const;
    // A copy with the live balance applied; unchanged when neither value is finite.
    ZanthCreditAccountProfile updatingBalance(std::optional<double> availableUSD,
                                              std::optional<double> creditsAvailable) const;

    // Lenient: every key defaulted; a wrong type (or a nested record without its required keys)
    // fails the whole profile. Throws json::JsonReadError.
    static ZanthCreditAccountProfile fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;
    friend bool operator==(const ZanthCreditAccountProfile&, const ZanthCreditAccountProfile&) = default;
};

struct ZanthGatewayAIProvider {
    std::string id;
    std::string name;
    std::string description;
    std::string status;
    double priceMultiplier = 0;
    double holdUSD = 0;
    std::vector<std::string> models;

    static ZanthGatewayAIProvider fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;
    friend bool operator==(const ZanthGatewayAIProvider&, const ZanthGatewayAIProvider&) = default;
};

struct ZanthGatewayAIModelsResponse {
    std::int64_t creditUnitMicros = 0;
    std::vector<ZanthGatewayAIProvider> providers;
    std::vector<std::string> aliases;

    static ZanthGatewayAIModelsResponse fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;
    friend bool operator==(const ZanthGatewayAIModelsResponse&, const ZanthGatewayAIModelsResponse&) = default;
};

// Every failure the credits account raises itself. what() is the English text.
class ZanthCreditsError : public std::exception {
public:
    enum class Kind {
        insufficientCredits,
        serverError,
        signInFailed,
        invalidGatewayURL,
        notSignedIn,
        unauthorized,
        signInTimedOut,
        signInCancelled,
    };

    static ZanthCreditsError insufficientCredits(std::optional<std::int64_t> availableMicros);
    // The message is shown: it is cut and stripped of controls (see shownGatewayText).
    static ZanthCreditsError serverError(int status, std::string_view message);
    static ZanthCreditsError signInFailed(std::string message);
    static ZanthCreditsError of(Kind kind);

    Kind kind() const { return kind_; }
    int status() const { return status_; }
    const std::string& message() const { return message_; }
    std::optional<std::int64_t> availableMicros() const { return availableMicros_; }

    // The user-facing text in the given language (the current one without).
    std::string errorDescription(std::optional<ZanthLanguage> language = std::nullopt) const;
    const char* what() const noexcept override { return english_.c_str(); }

    friend bool operator==(const ZanthCreditsError& a, const ZanthCreditsError& b) {
        return a.kind_ == b.kind_ && a.status_ == b.status_ && a.message_ == b.message_ &&
               a.availableMicros_ == b.availableMicros_;
    }

private:
    explicit ZanthCreditsError(Kind kind);
    Kind kind_;
    int status_ = 0;
    std::string message_;
    std::optional<std::int64_t> availableMicros_;
    std::string english_;
};

// Text from the gateway or a callback as it may be shown: invalid UTF-8 replaced, line breaks and
// tabs made blanks, other controls and format characters dropped, cut to 300 characters.
std::string shownGatewayText(std::string_view text);

// The text with every non-empty secret replaced by "•••", so an echo of a token or a code in a
// gateway's answer is never shown.
std::string redactingSecrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace zanth
