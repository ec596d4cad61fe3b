#include "kit/credits/ZanthCreditsRecords.h"

#include <cmath>
#include <limits>

#include "kit/credits/ZanthCreditsAccountManager.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/UnicodeText.h"

namespace zanth {

namespace {

using json::readLenient;
using json::readOptional;
using json::readRequired;

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return out;
}

// Nearest integer, halves away from zero, clamped to the 64-bit range.
std::int64_t roundedRecordMicros(double value) {
    const double r = std::round(value);
    if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

std::optional<double> ratio(std::optional<double> reported, std::optional<double> limit, double spent) {
    if (reported) return reported;
    if (limit && *limit > 0) return spent / *limit;
    return std::nullopt;
}

// A record nested in another: the same rules, and a present value must be an object.
template <typename T>
struct RecordCodec {
    static T read(const json::Json& v, std::string_view key) {
        if (!v.is_object()) throw json::JsonReadError("\"" + std::string(key) + "\" is not an object");
        return T::fromJson(v);
    }
};

template <typename T>
struct RecordListCodec {
    static std::vector<T> read(const json::Json& v, std::string_view key) {
        if (!v.is_array()) throw json::JsonReadError("\"" + std::string(key) + "\" is not an array");
        std::vector<T> out;
        for (const auto& element : v) out.push_back(RecordCodec<T>::read(element, key));
        return out;
    }
};

std::string portalHost() {
    std::string host = ZanthCreditsAccountManager::defaultPortalURL();
    if (auto at = host.find("://"); at != std::string::npos) host.erase(0, at + 3);
    return host;
}

}  // namespace

ZanthDeviceSignInStart ZanthDeviceSignInStart::fromJson(const nlohmann::json& object) {
    json::requireObject(object, "device sign-in");
    ZanthDeviceSignInStart out;
    out.deviceCode = readRequired<std::string>(object, "device_code");
    out.userCode = readRequired<std::string>(object, "user_code");
    out.verificationURI = readRequired<std::string>(object, "verification_uri");
    out.verificationURIComplete = readRequired<std::string>(object, "verification_uri_complete");
    out.expiresIn = readRequired<std::int64_t>(object, "expires_in");
    out.interval = readRequired<std::int64_t>(object, "interval");
    return out;
}

std::optional<double> ZanthAppBudgetStatus::effectiveDailyRatio() const {
    return ratio(dailyRatio, dailyLimitCredits, spentTodayCredits);
}

std::optional<double> ZanthAppBudgetStatus::effectiveMonthlyRatio() const {
    return ratio(monthlyRatio, monthlyLimitCredits, spentMonthCredits);
}

bool ZanthAppBudgetStatus::hasAnyLimit() const {
    return (dailyLimitCredits && *dailyLimitCredits > 0) || (monthlyLimitCredits && *monthlyLimitCredits > 0);
}

ZanthAppBudgetStatus ZanthAppBudgetStatus::fromJson(const nlohmann::json& object) {
    json::requireObject(object, "app budget");
    ZanthAppBudgetStatus out;
    out.app = readRequired<std::string>(object, "app");
    readOptional(object, "daily_limit_credits", out.dailyLimitCredits);
    readOptional(object, "monthly_limit_credits", out.monthlyLimitCredits);
    readLenient(object, "spent_today_credits", out.spentTodayCredits);
    readLenient(object, "spent_month_credits", out.spentMonthCredits);
    readOptional(object, "daily_ratio", out.dailyRatio);
    readOptional(object, "monthly_ratio", out.monthlyRatio);
    readLenient(object, "near_limit", out.nearLimit);
    readLenient(object, "exceeded", out.exceeded);
    readOptional(object, "low_balance_threshold_credits", out.lowBalanceThresholdCredits);
    return out;
}

std::string ZanthBudgetWarning::id() const { return kind + "|" + severity + "|" + app.value_or("") + "|" + message; }

bool ZanthBudgetWarning::isCritical() const { return text::lowercased(severity) == "critical"; }

ZanthBudgetWarning ZanthBudgetWarning::fromJson(const nlohmann::json& object) {
    json::requireObject(object, "budget warning");
    ZanthBudgetWarning out;
    out.kind = readRequired<std::string>(object, "kind");
    out.severity = readRequired<std::string>(object, "severity");
    readOptional(object, "app", out.app);
    out.message = readRequired<std::string>(object, "message");
    return out;
}

double ZanthCreditAccountProfile::creditsAvailable() const {
    return static_cast<double>(availableMicros) / static_cast<double>(std::max<std::int64_t>(creditUnitMicros, 1));
}

double ZanthCreditAccountProfile::creditsHeld() const {
    return static_cast<double>(heldMicros) / static_cast<double>(std::max<std::int64_t>(creditUnitMicros, 1));
}

double ZanthCreditAccountProfile::availableUSD() const { return static_cast<double>(availableMicros) / 1'000'000.0; }

ZanthCreditAccountProfile ZanthCreditAccountProfile::updatingBalance(std::optional<double> usd,
                                                                     std::optional<double> credits) const {
    const std::int64_t unit = std::max<std::int64_t>(creditUnitMicros, 1);
    std::int64_t available = 0;
    if (usd && std::isfinite(*usd)) {
        available = roundedRecordMicros(*usd * 1'000'000.0);
    } else if (credits && std::isfinite(*credits)) {
        available = roundedRecordMicros(*credits * static_cast<double>(unit));
    } else {
        return *this;
    }
    available = std::max<std::int64_t>(available, 0);
    ZanthCreditAccountProfile copy = *this;
    copy.availableMicros = available;
    copy.balanceMicros = saturatingAdd(available, heldMicros);
    copy.creditUnitMicros = unit;
    const double threshold = lowBalanceThresholdCredits.value_or(2000.0);
    copy.lowBalance = available == 0 || static_cast<double>(available) / static_cast<double>(unit) < threshold;
    return copy;
}

ZanthCreditAccountProfile ZanthCreditAccountProfile::fromJson(const nlohmann::json& object) {
    json::requireObject(object, "profile");
    ZanthCreditAccountProfile out;
    out.portalUrl = ZanthCreditsAccountManager::defaultPortalURL();
    readOptional(object, "user_id", out.userId);
    readOptional(object, "email", out.email);
    readOptional(object, "name", out.name);
    readLenient(object, "held_micros", out.heldMicros);
    readLenient(object, "available_micros", out.availableMicros);
    std::optional<std::int64_t> balance;
    readOptional(object, "balance_micros", balance);
    out.balanceMicros = balance ? *balance : saturatingAdd(out.availableMicros, out.heldMicros);
    readLenient(object, "credit_unit_micros", out.creditUnitMicros);
    out.creditUnitMicros = std::max<std::int64_t>(out.creditUnitMicros, 1);
    readLenient(object, "low_balance", out.lowBalance);
    readLenient(object, "portal_url", out.portalUrl);
    readOptional(object, "low_balance_threshold_credits", out.lowBalanceThresholdCredits);
    readOptional<std::vector<ZanthAppBudgetStatus>, RecordListCodec<ZanthAppBudgetStatus>>(object, "app_budgets",
                                                                                           out.appBudgets);
    readOptional<ZanthAppBudgetStatus, RecordCodec<ZanthAppBudgetStatus>>(object, "current_app_budget",
                                                                          out.currentAppBudget);
    readOptional<std::vector<ZanthBudgetWarning>, RecordListCodec<ZanthBudgetWarning>>(object, "budget_warnings",
                                                                                       out.budgetWarnings);
    return out;
}

ZanthGatewayAIProvider ZanthGatewayAIProvider::fromJson(const nlohmann::json& object) {
    json::requireObject(object, "AI provider");
    ZanthGatewayAIProvider out;
    out.id = readRequired<std::string>(object, "id");
    out.name = readRequired<std::string>(object, "name");
    out.description = readRequired<std::string>(object, "description");
    out.status = readRequired<std::string>(object, "status");
    out.priceMultiplier = readRequired<double>(object, "price_multiplier");
    out.holdUSD = readRequired<double>(object, "hold_usd");
    out.models = readRequired<std::vector<std::string>>(object, "models");
    return out;
}

ZanthGatewayAIModelsResponse ZanthGatewayAIModelsResponse::fromJson(const nlohmann::json& object) {
    json::requireObject(object, "AI models");
    ZanthGatewayAIModelsResponse out;
    out.creditUnitMicros = readRequired<std::int64_t>(object, "credit_unit_micros");
    out.providers =
        readRequired<std::vector<ZanthGatewayAIProvider>, RecordListCodec<ZanthGatewayAIProvider>>(object, "providers");
    out.aliases = readRequired<std::vector<std::string>>(object, "aliases");
    return out;
}

// --- Errors ------------------------------------------------------------------------------------

ZanthCreditsError::ZanthCreditsError(Kind kind) : kind_(kind) {}

ZanthCreditsError ZanthCreditsError::of(Kind kind) {
    ZanthCreditsError e(kind);
    e.english_ = e.errorDescription(ZanthLanguage::en);
    return e;
}

ZanthCreditsError ZanthCreditsError::insufficientCredits(std::optional<std::int64_t> availableMicros) {
    ZanthCreditsError e(Kind::insufficientCredits);
    e.availableMicros_ = availableMicros;
    e.english_ = e.errorDescription(ZanthLanguage::en);
    return e;
}

ZanthCreditsError ZanthCreditsError::serverError(int status, std::string_view message) {
    ZanthCreditsError e(Kind::serverError);
    e.status_ = status;
    e.message_ = shownGatewayText(message);
    e.english_ = e.errorDescription(ZanthLanguage::en);
    return e;
}

ZanthCreditsError ZanthCreditsError::signInFailed(std::string message) {
    ZanthCreditsError e(Kind::signInFailed);
    e.message_ = std::move(message);
    e.english_ = e.message_;
    return e;
}

std::string ZanthCreditsError::errorDescription(std::optional<ZanthLanguage> language) const {
    const ZanthLanguage lang = language.value_or(ZanthLanguage::current());
    const std::string host = portalHost();
    switch (kind_) {
        case Kind::serverError: return "HTTP " + std::to_string(status_) + ": " + message_;
        case Kind::signInFailed: return message_;
        case Kind::insufficientCredits:
            return zanthText(
                "Insufficient Morrowvane Credits. Top up at " + host + " or switch to your own API key / local Ollama.",
                "Morrowvane Krediniz yetersiz. " + host +
                    " üzerinden kredi yükleyebilir veya kendi API anahtarınıza / yerel Ollama'ya "
                    "geçebilirsiniz.",
                lang);
        case Kind::invalidGatewayURL:
            return zanthText("Invalid Morrowvane API gateway URL.", "Geçersiz Morrowvane API geçit adresi.", lang);
        case Kind::notSignedIn:
            return zanthText("Connect your " + host + " account first to use Morrowvane Credits.",
                             "Morrowvane Kredisi kullanmak için önce " + host + " hesabınızı bağlayın.", lang);
        case Kind::unauthorized:
            return zanthText("Your Morrowvane session expired. Please reconnect your " + host + " account.",
                             "Morrowvane oturumunuzun süresi doldu. Lütfen " + host + " hesabınızı yeniden bağlayın.",
                             lang);
        case Kind::signInTimedOut:
            return zanthText("Browser sign-in timed out. Please try connecting again.",
                             "Tarayıcı bağlantısı zaman aşımına uğradı. Lütfen yeniden bağlanmayı deneyin.", lang);
        case Kind::signInCancelled: return zanthText("Sign-in was cancelled.", "Hesap bağlantısı iptal edildi.", lang);
    }
    return {};
}

std::string shownGatewayText(std::string_view input) {
    constexpr std::size_t limit = 300;
    const std::string text = text::decodeUtf8Lossy(input);
    std::string out;
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size() && count < limit) {
        const std::size_t start = i;
        auto c = text::nextCodePoint(text, i);
        if (!c) continue;
        if (*c == '\n' || *c == '\r' || *c == '\t') {
            out += ' ';
        } else if (text::isControlOrFormat(*c)) {
            continue;
        } else {
            out.append(text, start, i - start);
        }
        ++count;
    }
    return out;
}

std::string redactingSecrets(std::string text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        for (auto at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + std::string_view("•••").size())) {
            text.replace(at, secret.size(), "•••");
        }
    }
    return text;
}

}  // namespace zanth
