/*
 * Runs a real ZanthCreditsAccountManager against a small local HTTP server. A test sets the canned
 * answer for a path, calls the manager, then reads back the recorded request as well as the
 * result. Failures come in three types: ZanthCreditsError for refusals by the gateway or by the
 * manager itself, JsonReadError for a successful answer whose body cannot be decoded, and
 * TransferError when no answer arrives. The saved token links the calls: an approved poll or
 * saveToken stores it, the account routes send it, and signOut removes it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kit/credits/ZanthCreditsAccountManager.h"
#include "kit/net/TransferError.h"
#include "kit/platform/JsonSupport.h"
#include "tests/support/RawTcpClient.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

using namespace std::chrono_literals;
using fetchwell::test::HttpRequest;
using fetchwell::test::HttpResponse;
using fetchwell::test::makeTempDir;
using fetchwell::test::TestHttpServer;
using Kind = ZanthCreditsError::Kind;

// server is declared first, so it exists before the constructor asks for its URL and is destroyed
// after the manager that talks to it.
struct Gateway {
    TestHttpServer server;
    std::unique_ptr<ZanthCreditsAccountManager> manager;

    Gateway() {
        ZanthCreditsAccountManager::Options o;
        o.accountDirectory = makeTempDir("gw");
        o.gatewayURLOverride = server.url("/");
        o.requestTimeout = 2s;
        manager = std::make_unique<ZanthCreditsAccountManager>(o);
    }
    // May be called again for the same path to change the answer. The lambda copies status and
    // body because it runs after this call has returned.
    void answer(const std::string& path, int status, std::string body) {
        server.setHandler(
            path, [status, body](const HttpRequest&) { return HttpResponse::text(status, body, "application/json"); });
    }
};

// Runs f and hands back the error it threw. Other exception types pass through and fail the test;
// if nothing is thrown, the failure is recorded and a dummy error is returned, since the function
// must return something.
template <typename F>
ZanthCreditsError creditsError(F&& f) {
    try {
        f();
    } catch (const ZanthCreditsError& e) {
        return e;
    }
    ADD_FAILURE() << "no ZanthCreditsError";
    return ZanthCreditsError::signInFailed("");
}

TEST(GatewayClient, DeviceCodeRequestAndPollAnswers) {
    Gateway g;
    g.answer(
        "/v1/device/code", 200,
        R"({"device_code":"dc-secret","user_code":"AB-CD","verification_uri":"https://p/d","verification_uri_complete":"https://p/d?c","expires_in":600,"interval":5})");
    const auto start = g.manager->startDeviceSignIn("Fetchwell");
    EXPECT_EQ(start.userCode, "AB-CD");
    const auto sent = g.server.requestsFor("/v1/device/code").at(0).request;
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(sent.body), (nlohmann::json{{"client", "Fetchwell Linux"}}));
    EXPECT_FALSE(sent.header("Authorization"));

    // A 401 here is a plain serverError: no token went out, so there is no sign-in to call
    // unauthorized. On /v1/me the same status means unauthorized.
    g.answer("/v1/device/code", 401, "no");
    EXPECT_EQ(creditsError([&] { g.manager->startDeviceSignIn("x"); }).kind(), Kind::serverError);

    using P = ZanthDevicePollResult::Kind;
    // The error string in the body decides, not the status: slow_down counts even with a 200.
    // Matching is exact, so Slow_Down is unknown, and a 200 whose access_token is the number 7 is
    // a failure that still reports status 200.
    struct Case {
        int status;
        std::string body;
        std::optional<P> result;  // none: serverError with the status
    } cases[] = {
        {400, R"({"error":"authorization_pending"})", P::pending},
        {200, R"({"error":"slow_down"})", P::slowDown},
        {403, R"({"error":"access_denied"})", P::denied},
        {400, R"({"error":"expired_token"})", P::expired},
        {400, R"({"error":"invalid_grant"})", P::expired},
        {400, R"({"error":"Slow_Down"})", std::nullopt},
        {200, R"({"access_token":""})", std::nullopt},
        {200, R"({"access_token":7})", std::nullopt},
        {502, "<html>Bad gateway for dc-secret</html>", std::nullopt},
        {200, "", std::nullopt},
    };
    for (const auto& c : cases) {
        g.answer("/v1/device/token", c.status, c.body);
        if (c.result) {
            EXPECT_EQ(g.manager->pollDeviceSignIn("dc-secret").kind, *c.result) << c.body;
        } else {
            const auto e = creditsError([&] { g.manager->pollDeviceSignIn("dc-secret"); });
            EXPECT_EQ(e.status(), c.status) << c.body;
            EXPECT_EQ(e.message().find("dc-secret"), std::string::npos) << e.message();
        }
    }
    EXPECT_EQ(nlohmann::json::parse(g.server.requestsFor("/v1/device/token").at(0).request.body),
              (nlohmann::json{{"device_code", "dc-secret"}}));
    g.answer("/v1/device/token", 200, R"({"access_token":"tok-1"})");
    EXPECT_EQ(g.manager->pollDeviceSignIn("d"), ZanthDevicePollResult::approved("tok-1"));
    EXPECT_EQ(g.manager->savedToken(), "tok-1");
}

TEST(GatewayClient, ProfileRoute) {
    Gateway g;
    EXPECT_EQ(creditsError([&] { g.manager->fetchProfile(); }).kind(), Kind::notSignedIn);
    EXPECT_EQ(g.server.requestCount(), 0u);

    g.answer("/v1/me", 200, R"({"available_micros":5})");
    g.manager->saveToken("saved");
    // A token passed in takes the place of the saved one, even when it is empty.
    EXPECT_EQ(g.manager->fetchProfile(std::string()).availableMicros, 5);
    auto sent = g.server.requestsFor("/v1/me").back().request;
    EXPECT_EQ(sent.method, "GET");
    // "Bearer " and nothing; the server reads header values without trailing blanks.
    EXPECT_EQ(sent.header("Authorization"), "Bearer");
    const auto app = sent.header("X-Morrowvane-App").value_or("");
    EXPECT_TRUE(app.size() > 6 && app.substr(app.size() - 6) == " Linux") << app;
    g.manager->fetchProfile();
    EXPECT_EQ(g.server.requestsFor("/v1/me").back().request.header("Authorization"), "Bearer saved");

    g.answer("/v1/me", 401, "");
    EXPECT_EQ(creditsError([&] { g.manager->fetchProfile(); }).kind(), Kind::unauthorized);
    // The body echoes the saved token, which must come out masked, and CR and LF turn into spaces.
    // rfind with position 0 is a starts-with test.
    g.answer("/v1/me", 500, "oops saved\r\n" + std::string(1000, 'x'));
    const auto e = creditsError([&] { g.manager->fetchProfile(); });
    EXPECT_EQ(e.status(), 500);
    EXPECT_EQ(e.message().rfind("oops ••• ", 0), 0u) << e.message();
    EXPECT_EQ(e.message().find('\r'), std::string::npos);
    for (const char* body : {"", "[]", R"({"available_micros":"x"})", "<html>"}) {
        g.answer("/v1/me", 200, body);
        EXPECT_THROW(g.manager->fetchProfile(), zanth::json::JsonReadError) << body;
    }
}

TEST(GatewayClient, BudgetRoutes) {
    Gateway g;
    // Sign-in is checked before the name, so a blank name gives notSignedIn here and the local 400
    // once a token is saved.
    EXPECT_EQ(creditsError([&] { g.manager->saveAppBudget("  ", 1, 1, 1); }).kind(), Kind::notSignedIn);
    g.manager->saveToken("t");
    const auto missing = creditsError([&] { g.manager->saveAppBudget(" \n", 1, 1, 1); });
    EXPECT_EQ(missing.status(), 400);
    EXPECT_EQ(missing.message(), "Missing app identifier.");
    // Names that are no path segment of their own never reach the gateway.
    for (const char* dots : {".", " .. "}) {
        for (const auto& refused : {creditsError([&] { g.manager->deleteAppBudget(dots); }),
                                    creditsError([&] { g.manager->saveAppBudget(dots, 1, 1, 1); })}) {
            EXPECT_EQ(refused.status(), 400) << dots;
            EXPECT_EQ(refused.message(), "Invalid app identifier.") << dots;
        }
    }
    EXPECT_EQ(g.server.requestCount(), 0u);

    g.answer("/v1/app-budgets", 200, R"({"ok":true})");
    // Zero and negative limits are sent as null. A threshold of nullopt leaves its key out, while
    // 0 in the next call sends null, so the two are different requests. The answer holds no
    // budget, hence the empty result.
    EXPECT_FALSE(g.manager->saveAppBudget(" Fetchwell ", 0, -1, std::nullopt));
    auto sent = g.server.requestsFor("/v1/app-budgets").back().request;
    EXPECT_EQ(sent.method, "PUT");
    EXPECT_EQ(nlohmann::json::parse(sent.body),
              nlohmann::json::parse(R"({"app":"Fetchwell","daily_limit_credits":null,"monthly_limit_credits":null})"));
    g.manager->saveAppBudget("a", 5, std::numeric_limits<double>::infinity(), 0);
    EXPECT_EQ(
        nlohmann::json::parse(g.server.requestsFor("/v1/app-budgets").back().request.body),
        nlohmann::json::parse(
            R"({"app":"a","daily_limit_credits":5.0,"monthly_limit_credits":null,"low_balance_threshold_credits":null})"));

    // The budget may be the whole answer or sit under budget or app_budget.
    for (const char* body :
         {R"({"app":"a","daily_limit_credits":5})", R"({"budget":{"app":"a"}})", R"({"app_budget":{"app":"a"}})"}) {
        g.answer("/v1/app-budgets", 200, body);
        auto status = g.manager->saveAppBudget("a", 5, std::nullopt, std::nullopt);
        ASSERT_TRUE(status) << body;
        EXPECT_EQ(status->app, "a");
    }
    g.answer("/v1/app-budgets", 401, "");
    EXPECT_EQ(creditsError([&] { g.manager->saveAppBudget("a", 1, 1, 1); }).kind(), Kind::unauthorized);

    g.server.setPrefixHandler("/v1/app-budgets/", [](const HttpRequest&) { return HttpResponse::text(204, ""); });
    // The slash, question mark and hash are escaped, so the name stays one path segment and does
    // not start a query or a fragment.
    g.manager->deleteAppBudget("My App/x?y#z");
    const auto del = g.server.requests().back().request;
    EXPECT_EQ(del.method, "DELETE");
    EXPECT_EQ(del.path, "/v1/app-budgets/My%20App%2Fx%3Fy%23z");
}

TEST(GatewayClient, ModelsRoute) {
    Gateway g;
    g.manager->saveToken("t");
    g.answer(
        "/v1/ai/models", 200,
        R"({"credit_unit_micros":1000,"aliases":["a"],"providers":[{"id":"p","name":"n","description":"d","status":"s","price_multiplier":1,"hold_usd":0.5,"models":["m"]}]})");
    EXPECT_EQ(g.manager->fetchAvailableAIProviders().providers.at(0).id, "p");
    g.answer("/v1/ai/models", 200, R"({"credit_unit_micros":1000,"aliases":[],"providers":null})");
    EXPECT_THROW(g.manager->fetchAvailableAIProviders(), zanth::json::JsonReadError);
}

TEST(GatewayClient, TokensNeverTravelInClear) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://gw.example", true},
        {"http://127.0.0.1:9", true},
        {"http://127.8.0.1", true},
        {"http://[::1]:80", true},
        {"http://gw.example", false},
        {"http://localhost.evil", false},
        {"file:///etc/passwd", false},
        {"fetchwell://x", false},
        {"ftp://127.0.0.1", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ZanthCreditsAccountManager::isAllowedWebURL(c.url), c.allowed) << c.url;

    TestHttpServer server;
    ZanthCreditsAccountManager::Options o;
    o.accountDirectory = makeTempDir("clear");
    o.gatewayURLOverride = "http://gw.example";
    ZanthCreditsAccountManager m(o);
    m.saveToken("t");
    // The address is checked when a request is made: constructing the manager and saving a token
    // both went through.
    EXPECT_EQ(creditsError([&] { m.fetchProfile(); }).kind(), Kind::invalidGatewayURL);
    EXPECT_EQ(creditsError([&] { m.redeemConnectCode("c", "v"); }).kind(), Kind::invalidGatewayURL);
    m.signOut();  // no request can be made; the token goes all the same
    EXPECT_FALSE(m.savedToken());
}

TEST(GatewayClient, SignOutSlowAndUnreachable) {
    Gateway g;
    g.answer("/v1/logout", 200, "{}");
    g.manager->signOut();
    EXPECT_EQ(g.server.requestCount(), 0u);  // no token, no request
    g.manager->saveToken("bye");
    // The logout request carries the token, so it has to be read before it is removed.
    g.manager->signOut();
    const auto out = g.server.requestsFor("/v1/logout").at(0).request;
    EXPECT_EQ(out.method, "POST");
    EXPECT_EQ(out.header("Authorization"), "Bearer bye");
    EXPECT_FALSE(g.manager->savedToken());

    g.manager->saveToken("t");
    g.server.setHandler("/v1/me", [](const HttpRequest&) {
        auto r = HttpResponse::text(200, "{}");
        // 4 s exceeds the 2 s request timeout set in Gateway, so the client gives up first.
        r.shape.headerDelay = 4s;
        return r;
    });
    EXPECT_THROW(g.manager->fetchProfile(), TransferError);
    EXPECT_EQ(g.server.requestsFor("/v1/me").size(), 1u);  // never retried

    ZanthCreditsAccountManager::Options o;
    o.accountDirectory = makeTempDir("down");
    // Nothing is meant to listen on this port, so the connection fails; signOut swallows that and
    // still drops the token.
    o.gatewayURLOverride = "http://127.0.0.1:" + std::to_string(fetchwell::test::freeLoopbackPort());
    ZanthCreditsAccountManager down(o);
    down.saveToken("t");
    EXPECT_THROW(down.fetchProfile(), TransferError);
    down.signOut();
    EXPECT_FALSE(down.savedToken());
}

TEST(GatewayClient, ResolvedAddressesAndPages) {
    fetchwell::test::ScopedEnv env("MORROWVANE_API_URL", " https://env.example/ ");
    // A blank override falls through to the environment variable, whose blanks and trailing slash
    // are trimmed.
    EXPECT_EQ(ZanthCreditsAccountManager::resolvedGatewayURL("  "), "https://env.example");
    // An override with content wins over the variable, and slashes are stripped from both ends.
    EXPECT_EQ(ZanthCreditsAccountManager::resolvedGatewayURL("//https://o.example//"), "https://o.example");
    {
        fetchwell::test::ScopedEnv none("MORROWVANE_API_URL", std::nullopt);
        EXPECT_EQ(ZanthCreditsAccountManager::resolvedGatewayURL(std::nullopt),
                  ZanthCreditsAccountManager::defaultGatewayURL());
    }
    // Turkish gets a page name of its own here, while German below falls back to the English path.
    EXPECT_EQ(ZanthCreditsAccountManager::topUpURL("https://p.example/", ZanthLanguage::tr), "https://p.example/kredi");
    EXPECT_EQ(ZanthCreditsAccountManager::budgetsURL("https://p.example", ZanthLanguage::de),
              "https://p.example/en/usage");
    const auto header = ZanthCreditsAccountManager::currentAppHeader();
    EXPECT_EQ(header.substr(header.size() - 6), " Linux");
    EXPECT_EQ(header.find("macOS"), std::string::npos);
}

}  // namespace
}  // namespace zanth
