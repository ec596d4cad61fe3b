/*
 * Checks the credits records as plain values, with no server involved: JSON goes in through
 * fromJson, and the tests look at the members, the derived figures and what toJson gives back. Two
 * decoding styles are covered. The profile fills in what is absent, while the device sign-in and
 * gateway model records refuse input where a required field is null or missing. A value of the
 * wrong type throws and yields no partly filled record. Later tests cover balance updates, error
 * texts and the cleaning of gateway text before it is shown.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "kit/credits/ZanthCreditsAccountManager.h"
#include "kit/credits/ZanthCreditsRecords.h"
#include "kit/platform/JsonSupport.h"

namespace zanth {
namespace {

using nlohmann::json;

ZanthCreditAccountProfile profileFrom(const std::string& text) {
    return ZanthCreditAccountProfile::fromJson(json::parse(text));
}

TEST(CreditsRecords, EmptyProfileTakesEveryDefault) {
    const auto p = profileFrom("{}");
    EXPECT_FALSE(p.userId || p.email || p.name || p.lowBalanceThresholdCredits || p.appBudgets || p.currentAppBudget ||
                 p.budgetWarnings);
    EXPECT_EQ(p.balanceMicros, 0);
    EXPECT_EQ(p.heldMicros, 0);
    EXPECT_EQ(p.availableMicros, 0);
    // The unit is the one number here that does not default to zero. At 1000 micros a credit, with
    // 1,000,000 micros to the dollar as in UpdatingBalance, a dollar is 1000 credits.
    EXPECT_EQ(p.creditUnitMicros, 1000);
    EXPECT_FALSE(p.lowBalance);
    EXPECT_EQ(p.portalUrl, ZanthCreditsAccountManager::defaultPortalURL());
}

// Decoded, the record writes `written` (the keys it read, an unknown one dropped, absent optionals
// left out) and reads back as itself.
template <typename Record>
json roundTrip(const json& sent) {
    const Record record = Record::fromJson(sent);
    const json written = record.toJson();
    // A key that toJson forgot would take its default on the second read, so the comparison
    // catches it as long as the value sent was not that default.
    EXPECT_EQ(Record::fromJson(written), record) << written.dump();
    return written;
}

TEST(CreditsRecords, EncodersWriteWhatTheDecodersRead) {
    // The ratios are stored as sent and not worked out again: 2.25 / 10.5 is about 0.21, yet 0.2
    // has to come back.
    const json budget = {{"app", "Fetchwell"},
                         {"daily_limit_credits", 10.5},
                         {"monthly_limit_credits", 200.0},
                         {"spent_today_credits", 2.25},
                         {"spent_month_credits", 40.0},
                         {"daily_ratio", 0.2},
                         {"monthly_ratio", 0.2},
                         {"near_limit", true},
                         {"exceeded", false},
                         {"low_balance_threshold_credits", 500.0}};
    const json bareBudget = {{"app", "Fetchwell"},
                             {"spent_today_credits", 0.0},
                             {"spent_month_credits", 0.0},
                             {"near_limit", false},
                             {"exceeded", false}};
    const json warning = {
        {"kind", "daily"}, {"severity", "critical"}, {"app", "Fetchwell"}, {"message", "Cap reached"}};
    json warningWithoutApp = warning;
    warningWithoutApp.erase("app");
    // The balance here is not the sum: 7000 available plus 1000 held is 8000, so 9000 coming back
    // shows that a balance in the input is kept.
    const json profile = {{"user_id", "u1"},
                          {"email", "a@example.com"},
                          {"name", "Ada"},
                          {"balance_micros", 9000},
                          {"held_micros", 1000},
                          {"available_micros", 7000},
                          {"credit_unit_micros", 1000},
                          {"low_balance", true},
                          {"portal_url", "https://portal.example"},
                          {"low_balance_threshold_credits", 2000.0},
                          {"app_budgets", {budget, bareBudget}},
                          {"current_app_budget", budget},
                          {"budget_warnings", {warning, warningWithoutApp}}};
    const json bareProfile = {{"balance_micros", 0},   {"held_micros", 0},
                              {"available_micros", 0}, {"credit_unit_micros", 1000},
                              {"low_balance", false},  {"portal_url", ZanthCreditsAccountManager::defaultPortalURL()}};
    const json device = {{"device_code", "dev"},
                         {"user_code", "ABCD-EFGH"},
                         {"verification_uri", "https://portal.example/device"},
                         {"verification_uri_complete", "https://portal.example/device?code=ABCD-EFGH"},
                         {"expires_in", 600},
                         {"interval", 5}};
    // nlohmann reads a brace list as an object only when every element is a two-element list led
    // by a string, so the pair of model names stays an array.
    const json provider = {
        {"id", "openai"},           {"name", "OpenAI"}, {"description", "Chat"},       {"status", "active"},
        {"price_multiplier", 1.25}, {"hold_usd", 0.5},  {"models", {"gpt-a", "gpt-b"}}};
    const json models = {{"credit_unit_micros", 1000}, {"providers", {provider}}, {"aliases", {"fast"}}};

    const auto withExtra = [](json object) {
        object["not_a_key_of_ours"] = 1;
        return object;
    };
    struct Case {
        const char* what;
        json sent;
        json written;
        std::function<json(const json&)> trip;
    };
    const std::vector<Case> cases = {
        {"device sign-in", withExtra(device), device, roundTrip<ZanthDeviceSignInStart>},
        {"app budget", withExtra(budget), budget, roundTrip<ZanthAppBudgetStatus>},
        {"app budget with only its app",
         {{"app", "Fetchwell"}, {"daily_ratio", nullptr}},
         bareBudget,
         roundTrip<ZanthAppBudgetStatus>},
        {"warning", withExtra(warning), warning, roundTrip<ZanthBudgetWarning>},
        {"warning without app", warningWithoutApp, warningWithoutApp, roundTrip<ZanthBudgetWarning>},
        {"profile", withExtra(profile), profile, roundTrip<ZanthCreditAccountProfile>},
        {"empty profile", json::object(), bareProfile, roundTrip<ZanthCreditAccountProfile>},
        {"gateway provider", withExtra(provider), provider, roundTrip<ZanthGatewayAIProvider>},
        {"gateway models", withExtra(models), models, roundTrip<ZanthGatewayAIModelsResponse>},
    };
    for (const auto& c : cases) EXPECT_EQ(c.trip(c.sent), c.written) << c.what;

    // A profile without "balance_micros" writes the sum it took, and reads it back as sent.
    const json summed = roundTrip<ZanthCreditAccountProfile>({{"available_micros", 5000}, {"held_micros", 2000}});
    EXPECT_EQ(summed.at("balance_micros"), 7000);
}

TEST(CreditsRecords, ProfileBalancesAndUnits) {
    auto p = profileFrom(R"({"available_micros":5000,"held_micros":2000,"user_id":null})");
    EXPECT_EQ(p.balanceMicros, 7000);
    EXPECT_FALSE(p.userId);
    // A balance that is sent wins over the sum, even when the two disagree.
    EXPECT_EQ(profileFrom(R"({"available_micros":5000,"held_micros":2000,"balance_micros":1})").balanceMicros, 1);
    // Micros cannot be divided into credits by a zero unit, so the decoder raises a zero or
    // negative unit to 1; 4000 micros then read as 4000 credits.
    for (const char* unit : {"0", "-5"}) {
        auto q = profileFrom(std::string(R"({"available_micros":4000,"credit_unit_micros":)") + unit + "}");
        EXPECT_EQ(q.creditUnitMicros, 1) << unit;
        EXPECT_DOUBLE_EQ(q.creditsAvailable(), 4000.0) << unit;
    }
    // Negative balances are the gateway's to send.
    EXPECT_EQ(profileFrom(R"({"available_micros":-3})").availableMicros, -3);
    // A sum past the 64-bit range saturates instead of wrapping.
    EXPECT_EQ(profileFrom(R"({"available_micros":9223372036854775807,"held_micros":5})").balanceMicros,
              std::numeric_limits<std::int64_t>::max());
}

TEST(CreditsRecords, BadGatewayJsonFailsAsAWhole) {
    // Nothing is coerced: a quoted number, a fraction and a 1 in place of a boolean each fail.
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, so nlohmann
    // parses it as a double, and the decoder has to refuse it instead of rounding. A bad element
    // inside a list, such as a budget without its app or a warning with a null message, fails the
    // whole profile and is not skipped.
    const char* bad[] = {
        R"({"available_micros":"12"})",
        R"({"available_micros":1.5})",
        R"({"available_micros":18446744073709551616})",
        R"({"balance_micros":-92233720368547758080})",
        R"({"low_balance":1})",
        R"({"app_budgets":[{"daily_limit_credits":3}]})",
        R"({"app_budgets":{"app":"x"}})",
        R"({"current_app_budget":"x"})",
        R"({"budget_warnings":[{"kind":"k","severity":"s"}]})",
        R"({"budget_warnings":[{"kind":"k","severity":"s","message":null}]})",
        R"([])",
    };
    for (const char* text : bad) {
        EXPECT_THROW(profileFrom(text), zanth::json::JsonReadError) << text;
    }
    EXPECT_THROW(ZanthDeviceSignInStart::fromJson(json::parse(
                     R"({"device_code":"d","user_code":"u","verification_uri":"v","verification_uri_complete":null,
                         "expires_in":1,"interval":1})")),
                 std::exception);
    EXPECT_THROW(ZanthGatewayAIModelsResponse::fromJson(
                     json::parse(R"({"credit_unit_micros":1000,"providers":[],"aliases":[1]})")),
                 std::exception);
    // The provider has every key except hold_usd, so the missing field alone is what must throw,
    // one level below the response.
    EXPECT_THROW(
        ZanthGatewayAIModelsResponse::fromJson(json::parse(
            R"({"credit_unit_micros":1000,"aliases":[],"providers":[{"id":"a","name":"b","description":"c","status":"d","price_multiplier":1,"models":[]}]})")),
        std::exception);
}

TEST(CreditsRecords, StrictRecordsDecode) {
    // Strict about its own fields, the record still ignores the unknown key extra.
    auto start = ZanthDeviceSignInStart::fromJson(json::parse(
        R"({"device_code":"d","user_code":"u","verification_uri":"v","verification_uri_complete":"vc","expires_in":600,"interval":5,"extra":true})"));
    EXPECT_EQ(start, (ZanthDeviceSignInStart{"d", "u", "v", "vc", 600, 5}));
    auto models = ZanthGatewayAIModelsResponse::fromJson(json::parse(
        R"({"credit_unit_micros":1000,"aliases":["auto"],"providers":[{"id":"a","name":"b","description":"c","status":"up","price_multiplier":1.5,"hold_usd":0.1,"models":["m"]}]})"));
    ASSERT_EQ(models.providers.size(), 1u);
    EXPECT_EQ(models.providers[0].models, std::vector<std::string>{"m"});
    EXPECT_DOUBLE_EQ(models.providers[0].priceMultiplier, 1.5);
}

TEST(CreditsRecords, BudgetsAndWarnings) {
    auto only = ZanthAppBudgetStatus::fromJson(json::parse(R"({"app":"Fetchwell"})"));
    // Compares with a default-constructed record, so the decoder's defaults and the struct's own
    // defaults have to agree.
    ZanthAppBudgetStatus expected;
    expected.app = "Fetchwell";
    EXPECT_EQ(only, expected);
    EXPECT_FALSE(only.hasAnyLimit());

    // A ratio that is sent wins: 0.5 stays, though 9 / 10 would give 0.9. Without one it is spent
    // over limit and is not capped, so 15 / 10 gives 1.5. A limit of 0 means no limit, which
    // yields no ratio and avoids dividing by zero; a monthly limit of 4 alone is still enough for
    // hasAnyLimit.
    struct Case {
        const char* json;
        std::optional<double> daily;
        bool anyLimit;
    } cases[] = {
        {R"({"app":"a","daily_ratio":0.5,"daily_limit_credits":10,"spent_today_credits":9})", 0.5, true},
        {R"({"app":"a","daily_limit_credits":10,"spent_today_credits":9})", 0.9, true},
        {R"({"app":"a","daily_limit_credits":10,"spent_today_credits":15})", 1.5, true},
        {R"({"app":"a","daily_limit_credits":0,"spent_today_credits":9})", std::nullopt, false},
        {R"({"app":"a","daily_limit_credits":0,"monthly_limit_credits":4})", std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto b = ZanthAppBudgetStatus::fromJson(json::parse(c.json));
        EXPECT_EQ(b.effectiveDailyRatio().has_value(), c.daily.has_value()) << c.json;
        if (c.daily) {
            EXPECT_NEAR(*b.effectiveDailyRatio(), *c.daily, 1e-12) << c.json;
        }
        EXPECT_EQ(b.hasAnyLimit(), c.anyLimit) << c.json;
    }

    ZanthBudgetWarning w{"low", "CRITICAL", std::nullopt, "m"};
    EXPECT_TRUE(w.isCritical());
    EXPECT_EQ(w.id(), "low|CRITICAL||m");
    // isCritical ignores letter case but does not trim, so a leading blank is enough to miss.
    w.severity = " critical";
    EXPECT_FALSE(w.isCritical());
}

TEST(CreditsRecords, UpdatingBalance) {
    ZanthCreditAccountProfile unitOne;
    unitOne.creditUnitMicros = 1;
    unitOne.heldMicros = 10;
    // The first argument is dollars, the second credits. At one micro a credit, 1.5 credits round
    // to 2 micros, and the balance is rebuilt with the hold: 2 + 10 = 12.
    auto p = unitOne.updatingBalance(std::nullopt, 1.5);
    EXPECT_EQ(p.availableMicros, 2);
    EXPECT_EQ(p.balanceMicros, 12);
    p = unitOne.updatingBalance(std::nullopt, -3);
    EXPECT_EQ(p.availableMicros, 0);
    EXPECT_TRUE(p.lowBalance);

    ZanthCreditAccountProfile thousand;
    // 2000 credits at 1000 micros are 2,000,000 micros, which is not yet low; 1.999999 dollars are
    // 1,999,999 micros, one below, and are.
    EXPECT_FALSE(thousand.updatingBalance(std::nullopt, 2000).lowBalance);
    EXPECT_TRUE(thousand.updatingBalance(1.999999, std::nullopt).lowBalance);
    EXPECT_EQ(thousand.updatingBalance(1.5, 99).availableMicros, 1'500'000);  // dollars win
    // Beyond the 64-bit range: clamped, not undefined.
    EXPECT_EQ(thousand.updatingBalance(1e30, std::nullopt).availableMicros, std::numeric_limits<std::int64_t>::max());

    ZanthCreditAccountProfile odd;
    odd.creditUnitMicros = 0;
    odd.lowBalance = true;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With no usable amount the profile comes back untouched: neither the zero unit nor the
    // lowBalance flag is recomputed, and NaN counts as no amount.
    EXPECT_EQ(odd.updatingBalance(std::nullopt, std::nullopt), odd);
    EXPECT_EQ(odd.updatingBalance(nan, nan), odd);
}

TEST(CreditsRecords, ErrorTexts) {
    EXPECT_EQ(ZanthCreditsError::serverError(500, "").errorDescription(ZanthLanguage::en), "HTTP 500: ");
    EXPECT_EQ(ZanthCreditsError::signInFailed("x").errorDescription(ZanthLanguage::tr), "x");
    const auto unauthorized = ZanthCreditsError::of(ZanthCreditsError::Kind::unauthorized);
    EXPECT_NE(std::string(unauthorized.what()).find("morrowvane.com account."), std::string::npos)
        << unauthorized.what();
    EXPECT_EQ(ZanthCreditsError::of(ZanthCreditsError::Kind::signInCancelled).errorDescription(ZanthLanguage::tr),
              "Hesap bağlantısı iptal edildi.");
    EXPECT_NE(ZanthDevicePollResult::approved("a"), ZanthDevicePollResult::approved("b"));
}

TEST(CreditsRecords, ShownGatewayTextIsCutAndClean) {
    // Each line break character turns into one space, hence two after the a. The control
    // characters and the right-to-left mark are removed, so the escape sequence loses its lead and
    // [31m stays as plain text.
    EXPECT_EQ(shownGatewayText("a\r\nb\x01\x1b[31mc\u200Fd"), "a  b[31mcd");
    const std::string longText(1000, 'x');
    EXPECT_EQ(shownGatewayText(longText).size(), 300u);
    // serverError cuts its text the same way, so callers can pass a raw response body.
    EXPECT_EQ(ZanthCreditsError::serverError(502, std::string(400, 'y') + "\n").message().size(), 300u);
    // Every occurrence is replaced, not just the first.
    EXPECT_EQ(redactingSecrets("token abc and abc", {"abc", ""}), "token ••• and •••");
}

}  // namespace
}  // namespace zanth
