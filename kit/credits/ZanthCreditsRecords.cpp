/*
 * Turns credits account, budget, AI provider and device sign-in records to and from JSON, does the
 * arithmetic on their amounts, and builds credits errors with the text shown for them. Each record
 * has one table that drives both its fromJson and its toJson, so a field added there is read and
 * written alike; records inside records go through two small codecs that call the inner type's own
 * fromJson and toJson. Amounts are whole micros, and credits come from dividing them by the
 * profile's credit unit. Errors get their English text when made, while errorDescription builds
 * the text anew for a chosen language.
 */
#include "kit/credits/ZanthCreditsRecords.h"

#include <cmath>
#include <limits>

#include "kit/credits/ZanthCreditsAccountManager.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/JsonRecord.h"
#include "kit/platform/UnicodeText.h"

namespace zanth {

namespace {

// The builtin answers true on overflow. A sum can overflow only when both operands have the same
// sign, so the sign of b alone picks the end: the largest value plus 1 stays the largest, the
// smallest plus -1 stays the smallest.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return out;
}

// Nearest integer, halves away from zero, clamped to the 64-bit range.
std::int64_t roundedRecordMicros(double value) {
    // NaN would pass both range tests below and reach the cast, so callers must rule it out first,
    // as updatingBalance does with isfinite. Infinities are fine here, since they are clamped.
    const double r = std::round(value);
    // The bound is 2^63, one more than the largest 64-bit value, because a double can't hold that
    // largest value exactly. Equality has to be caught too: casting a double outside the range is
    // undefined behaviour.
    if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    // Here the test is strict, because -2^63 is itself a valid 64-bit value and converts exactly.
    if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

// A reported ratio wins, even when it is 0. Otherwise 50 spent of a limit of 200 gives 0.25, and
// 300 of 200 gives 1.5, as nothing is capped at 1. Without a limit above 0 there is no ratio,
// which also keeps the division away from zero.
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
    static json::Json write(const T& value) { return value.toJson(); }
};

// A list of nested records, kept in order. One element that isn't an object throws and ends the
// whole read, so no partial list comes back; the message names the list's key, not the element's
// position.
template <typename T>
struct RecordListCodec {
    static std::vector<T> read(const json::Json& v, std::string_view key) {
        if (!v.is_array()) throw json::JsonReadError("\"" + std::string(key) + "\" is not an array");
        std::vector<T> out;
        for (const auto& element : v) out.push_back(RecordCodec<T>::read(element, key));
        return out;
    }
    static json::Json write(const std::vector<T>& values) {
        json::Json out = json::Json::array();
        for (const auto& value : values) out.push_back(value.toJson());
        return out;
    }
};

using json::lenient;
using json::optional;
using json::required;

const auto& deviceSignInTable() {
    using D = ZanthDeviceSignInStart;
    // A function-local static is built on the first call and its initialisation is thread-safe, so
    // records may be read from several threads without setting up the tables beforehand.
    static const auto table =
        json::recordTable<D>("device sign-in", required("device_code", &D::deviceCode),
                             required("user_code", &D::userCode), required("verification_uri", &D::verificationURI),
                             required("verification_uri_complete", &D::verificationURIComplete),
                             required("expires_in", &D::expiresIn), required("interval", &D::interval));
    return table;
}

// The ratio fields are optionals, which lets effectiveDailyRatio and effectiveMonthlyRatio tell a
// missing ratio, to be worked out from limit and spending, from a reported 0.
const auto& appBudgetTable() {
    using B = ZanthAppBudgetStatus;
    static const auto table = json::recordTable<B>(
        "app budget", required("app", &B::app), optional("daily_limit_credits", &B::dailyLimitCredits),
        optional("monthly_limit_credits", &B::monthlyLimitCredits),
        lenient("spent_today_credits", &B::spentTodayCredits), lenient("spent_month_credits", &B::spentMonthCredits),
        optional("daily_ratio", &B::dailyRatio), optional("monthly_ratio", &B::monthlyRatio),
        lenient("near_limit", &B::nearLimit), lenient("exceeded", &B::exceeded),
        optional("low_balance_threshold_credits", &B::lowBalanceThresholdCredits));
    return table;
}

const auto& budgetWarningTable() {
    using W = ZanthBudgetWarning;
    static const auto table =
        json::recordTable<W>("budget warning", required("kind", &W::kind), required("severity", &W::severity),
                             optional("app", &W::app), required("message", &W::message));
    return table;
}

// A present unit below 1 is read as 1: every division by it stays defined.
using CreditUnit = json::ClampedInteger<std::int64_t, 1, std::numeric_limits<std::int64_t>::max()>;

// "balance_micros" is lenient here; fromJson puts the sum in its place when the key is absent.
const auto& profileTable() {
    using P = ZanthCreditAccountProfile;
    static const auto table = json::recordTable<P>(
        "profile", optional("user_id", &P::userId), optional("email", &P::email), optional("name", &P::name),
        lenient("balance_micros", &P::balanceMicros), lenient("held_micros", &P::heldMicros),
        lenient("available_micros", &P::availableMicros),
        lenient<CreditUnit>("credit_unit_micros", &P::creditUnitMicros), lenient("low_balance", &P::lowBalance),
        lenient("portal_url", &P::portalUrl), optional("low_balance_threshold_credits", &P::lowBalanceThresholdCredits),
        optional<RecordListCodec<ZanthAppBudgetStatus>>("app_budgets", &P::appBudgets),
        optional<RecordCodec<ZanthAppBudgetStatus>>("current_app_budget", &P::currentAppBudget),
        optional<RecordListCodec<ZanthBudgetWarning>>("budget_warnings", &P::budgetWarnings));
    return table;
}

const auto& gatewayProviderTable() {
    using G = ZanthGatewayAIProvider;
    static const auto table = json::recordTable<G>(
        "AI provider", required("id", &G::id), required("name", &G::name), required("description", &G::description),
        required("status", &G::status), required("price_multiplier", &G::priceMultiplier),
        required("hold_usd", &G::holdUSD), required("models", &G::models));
    return table;
}

const auto& gatewayModelsTable() {
    using M = ZanthGatewayAIModelsResponse;
    static const auto table =
        json::recordTable<M>("AI models", required("credit_unit_micros", &M::creditUnitMicros),
                             required<RecordListCodec<ZanthGatewayAIProvider>>("providers", &M::providers),
                             required("aliases", &M::aliases));
    return table;
}

// Cuts everything through "://", the 3 being the length of that separator, so messages show the
// address without its scheme. An address without a scheme is kept whole.
std::string portalHost() {
    std::string host = ZanthCreditsAccountManager::defaultPortalURL();
    if (auto at = host.find("://"); at != std::string::npos) host.erase(0, at + 3);
    return host;
}

}  // namespace

ZanthDeviceSignInStart ZanthDeviceSignInStart::fromJson(const nlohmann::json& object) {
    return deviceSignInTable().read(object);
}

nlohmann::json ZanthDeviceSignInStart::toJson() const { return deviceSignInTable().write(*this); }

std::optional<double> ZanthAppBudgetStatus::effectiveDailyRatio() const {
    return ratio(dailyRatio, dailyLimitCredits, spentTodayCredits);
}

std::optional<double> ZanthAppBudgetStatus::effectiveMonthlyRatio() const {
    return ratio(monthlyRatio, monthlyLimitCredits, spentMonthCredits);
}

// A limit of 0 counts as no limit, in line with ratio, which works out a share only for limits
// above 0.
bool ZanthAppBudgetStatus::hasAnyLimit() const {
    return (dailyLimitCredits && *dailyLimitCredits > 0) || (monthlyLimitCredits && *monthlyLimitCredits > 0);
}

ZanthAppBudgetStatus ZanthAppBudgetStatus::fromJson(const nlohmann::json& object) {
    return appBudgetTable().read(object);
}

nlohmann::json ZanthAppBudgetStatus::toJson() const { return appBudgetTable().write(*this); }

// The id is made from the content, so two warnings equal in all four fields share it, and a
// reworded message gets a new one. Kind "daily", severity "high", no app and message "m" give
// "daily|high||m"; a missing app and an empty one look the same.
std::string ZanthBudgetWarning::id() const { return kind + "|" + severity + "|" + app.value_or("") + "|" + message; }

// Letter case doesn't matter, so "Critical" counts too; any other severity word is not critical.
bool ZanthBudgetWarning::isCritical() const { return text::lowercased(severity) == "critical"; }

ZanthBudgetWarning ZanthBudgetWarning::fromJson(const nlohmann::json& object) {
    return budgetWarningTable().read(object);
}

nlohmann::json ZanthBudgetWarning::toJson() const { return budgetWarningTable().write(*this); }

// The unit is raised to at least 1 here as well, since the field can be set without going through
// fromJson's clamp. With 5,000,000 micros available and a unit of 1,000 the result is 5,000
// credits.
double ZanthCreditAccountProfile::creditsAvailable() const {
    return static_cast<double>(availableMicros) / static_cast<double>(std::max<std::int64_t>(creditUnitMicros, 1));
}

double ZanthCreditAccountProfile::creditsHeld() const {
    return static_cast<double>(heldMicros) / static_cast<double>(std::max<std::int64_t>(creditUnitMicros, 1));
}

// Dollars don't depend on the credit unit: 2,500,000 micros are 2.5 dollars whatever a credit is
// worth.
double ZanthCreditAccountProfile::availableUSD() const { return static_cast<double>(availableMicros) / 1'000'000.0; }

// Returns a changed copy and leaves this profile alone. Dollars win over credits; a missing or
// non-finite dollar amount falls back to credits, and with neither usable the copy is unchanged.
// For example 1.5 dollars, 200,000 micros held and a unit of 1,000 give 1,500,000 available, a
// balance of 1,700,000 and, at 1,500 credits against the default threshold of 2,000, a low
// balance.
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
    // A negative report counts as nothing left, which the test further down then marks as low.
    available = std::max<std::int64_t>(available, 0);
    ZanthCreditAccountProfile copy = *this;
    copy.availableMicros = available;
    // Held micros aren't part of the report, so the known amount is kept and the balance stays
    // available plus held. The sum saturates because a huge report may already sit at the 64-bit
    // maximum.
    copy.balanceMicros = saturatingAdd(available, heldMicros);
    copy.creditUnitMicros = unit;
    const double threshold = lowBalanceThresholdCredits.value_or(2000.0);
    // The threshold is in credits, hence the division. Zero is tested separately because with a
    // threshold of 0 the comparison 0 < 0 would not mark an empty account as low.
    copy.lowBalance = available == 0 || static_cast<double>(available) / static_cast<double>(unit) < threshold;
    return copy;
}

ZanthCreditAccountProfile ZanthCreditAccountProfile::fromJson(const nlohmann::json& object) {
    ZanthCreditAccountProfile out;
    // Set before the table reads into the same record; done afterwards, it would overwrite a
    // portal address the JSON supplied.
    out.portalUrl = ZanthCreditsAccountManager::defaultPortalURL();
    profileTable().read(object, out);
    // The key is checked, not the field, so a reported balance of 0 stays 0. This must follow the
    // read, as it adds the amounts just filled in: 700 available and 300 held give 1,000.
    if (!json::hasValue(object, "balance_micros"))
        out.balanceMicros = saturatingAdd(out.availableMicros, out.heldMicros);
    return out;
}

nlohmann::json ZanthCreditAccountProfile::toJson() const { return profileTable().write(*this); }

ZanthGatewayAIProvider ZanthGatewayAIProvider::fromJson(const nlohmann::json& object) {
    return gatewayProviderTable().read(object);
}

nlohmann::json ZanthGatewayAIProvider::toJson() const { return gatewayProviderTable().write(*this); }

ZanthGatewayAIModelsResponse ZanthGatewayAIModelsResponse::fromJson(const nlohmann::json& object) {
    return gatewayModelsTable().read(object);
}

nlohmann::json ZanthGatewayAIModelsResponse::toJson() const { return gatewayModelsTable().write(*this); }

// --- Errors ------------------------------------------------------------------------------------

ZanthCreditsError::ZanthCreditsError(Kind kind) : kind_(kind) {}

ZanthCreditsError ZanthCreditsError::of(Kind kind) {
    ZanthCreditsError e(kind);
    // The English text is set here and not in the constructor, because the factories below must
    // first store the details that some texts are built from.
    e.english_ = e.errorDescription(ZanthLanguage::en);
    return e;
}

ZanthCreditsError ZanthCreditsError::insufficientCredits(std::optional<std::int64_t> availableMicros) {
    ZanthCreditsError e(Kind::insufficientCredits);
    // Kept for callers only; the text from errorDescription doesn't mention the amount.
    e.availableMicros_ = availableMicros;
    e.english_ = e.errorDescription(ZanthLanguage::en);
    return e;
}

ZanthCreditsError ZanthCreditsError::serverError(int status, std::string_view message) {
    ZanthCreditsError e(Kind::serverError);
    e.status_ = status;
    // Cleaned and shortened before the English text is built from it, so both that text and later
    // descriptions carry the cleaned message.
    e.message_ = shownGatewayText(message);
    e.english_ = e.errorDescription(ZanthLanguage::en);
    return e;
}

ZanthCreditsError ZanthCreditsError::signInFailed(std::string message) {
    ZanthCreditsError e(Kind::signInFailed);
    e.message_ = std::move(message);
    // Copied from the member, because the parameter has already been moved from. The message is
    // kept word for word and is the same in every language.
    e.english_ = e.message_;
    return e;
}

std::string ZanthCreditsError::errorDescription(std::optional<ZanthLanguage> language) const {
    const ZanthLanguage lang = language.value_or(ZanthLanguage::current());
    const std::string host = portalHost();
    // There is no default case, so compilers that check enum switches can warn when a new kind
    // lacks a text. The empty string at the end is reached only by a value outside the listed
    // kinds.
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

// Makes a gateway's text fit for one line: at most 300 code points, not bytes, so the result can
// be longer than 300 bytes. Decoding comes first so that the loop walks over valid UTF-8.
std::string shownGatewayText(std::string_view input) {
    constexpr std::size_t limit = 300;
    const std::string text = text::decodeUtf8Lossy(input);
    std::string out;
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size() && count < limit) {
        const std::size_t start = i;
        auto c = text::nextCodePoint(text, i);
        // The loop relies on nextCodePoint moving i forward even when it yields nothing; otherwise
        // it would not end.
        if (!c) continue;
        // Tested before the control check, which would drop these characters and run words
        // together: "a", a newline and "b" become "a b".
        if (*c == '\n' || *c == '\r' || *c == '\t') {
            out += ' ';
        } else if (text::isControlOrFormat(*c)) {
            // Skips the counter below, so dropped characters don't use up the limit.
            continue;
        } else {
            // Copies the bytes from start up to i, which is one whole character, so the cut at the
            // limit never splits one.
            out.append(text, start, i - start);
        }
        ++count;
    }
    return out;
}

// Works on its own copy of the text and masks every occurrence of each secret: "key=abc" with the
// secret "abc" becomes "key=•••". The mask has a fixed length, so it doesn't show how long the
// secret was.
std::string redactingSecrets(std::string text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        // An empty string is found at every position, so without this skip the loop would keep
        // inserting masks without end.
        if (secret.empty()) continue;
        // The search resumes after the inserted mask, counted in bytes (9, as each dot takes 3).
        // Searching from the same place again would never end for a secret that occurs in the mask
        // itself.
        for (auto at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + std::string_view("•••").size())) {
            text.replace(at, secret.size(), "•••");
        }
    }
    return text;
}

}  // namespace zanth
