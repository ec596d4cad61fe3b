#include <gtest/gtest.h>

#include <curl/curl.h>
#include <sys/random.h>

#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "kit/credits/ZanthCreditsAccountStore.h"
#include "kit/credits/ZanthPKCECrypto.h"
#include "kit/net/CurlURL.h"
#include "kit/platform/UnicodeText.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

using namespace std::chrono_literals;
using fetchwell::test::HttpFault;
using fetchwell::test::HttpRequest;
using fetchwell::test::HttpResponse;
using fetchwell::test::makeTempDir;
using fetchwell::test::sandboxRoot;
using fetchwell::test::TestHttpServer;
using fetchwell::test::waitUntil;
using H = ZanthCreditsHealthStatus;

// Splits before decoding, so an encoded "&" or "=" stays inside its value. Items without "=" are
// dropped, a value that cannot be decoded becomes empty, and the last of several equal names wins.
std::map<std::string, std::string> queryOf(const std::string& url) {
    CurlURL parsed;
    EXPECT_TRUE(parsed.parse(url));
    std::map<std::string, std::string> out;
    const std::string q = parsed.part(CURLUPART_QUERY).value_or("");
    // For "a=1&b=2" the items start at 0 and 4, and the next start, 8, is past the size of 7 and
    // ends the loop. An empty query makes one pass that finds no "=".
    for (std::size_t at = 0; at <= q.size();) {
        // find() gives npos for the last item, which is cut back to the end of the string.
        const auto end = std::min(q.find('&', at), q.size());
        const auto item = q.substr(at, end - at);
        if (auto eq = item.find('='); eq != std::string::npos)
            out[item.substr(0, eq)] = text::percentDecodedBytes(item.substr(eq + 1)).value_or("");
        at = end + 1;
    }
    return out;
}

// A browser: follows redirects and reads the final page.
std::string browse(const std::string& url) {
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // Bounds the whole transfer, so a callback that never answers cannot hang the thread running
    // this.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    // The plus turns the lambda into a plain function pointer, which a variadic C function needs.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
            static_cast<std::string*>(out)->append(p, s * n);
            // Any other number would make curl abort the transfer.
            return s * n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // The result is not looked at; after a failure the body holds whatever arrived, and the
    // callers check its text.
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return body;
}

// The portal's connect page as a browser meets it: straight back to the redirect address with
// `code` and the state it was given.
void servePortalThatConnects(TestHttpServer& portal, const std::string& code) {
    // The code is captured by value because the handler outlives this call.
    portal.setHandler("/baglan", [code](const HttpRequest& r) {
        // The request carries the bare query, so a made-up host turns it into a URL that queryOf()
        // can parse.
        const auto q = queryOf("http://x/?" + r.query);
        return HttpResponse::text(302, "").withHeader(
            "Location", q.at("redirect_uri") + "/?code=" + code + "&state=" + q.at("state"));
    });
}

// The test's thread plays the main thread: posted work runs where pump() is called. The gateway
// and the store's workers run on other threads, hence the mutexes and atomics.
struct Harness {
    TestHttpServer gateway;
    ManualMainQueue queue;
    std::shared_ptr<ZanthCreditsAccountManager> manager;
    std::shared_ptr<ZanthCreditsAccountStore> store;
    std::vector<std::string> opened;  // main queue only
    std::mutex sleepMutex;
    std::vector<std::int64_t> sleeps;
    // The fake clock, in seconds: sleeps move it forward and a test may set it back.
    std::atomic<std::int64_t> fakeSeconds{0};
    std::string profileJson = R"({"available_micros":5000000})";
    std::mutex profileMutex;

    // With fakeClock a sleep returns at once and moves the clock by the seconds asked for. Without
    // it the clock is the real one, but a sleep of any length takes 10 ms.
    explicit Harness(bool fakeClock = false) {
        ZanthCreditsAccountManager::Options o;
        o.accountDirectory = makeTempDir("store");
        o.gatewayURLOverride = gateway.url("/");
        // Short limits, so a request or callback that gets stuck ends well within pumpUntil()'s
        // ten seconds.
        o.requestTimeout = 3s;
        o.callbackRequestTimeout = 500ms;
        manager = std::make_shared<ZanthCreditsAccountManager>(o);
        ZanthCreditsAccountStore::Options so;
        so.mainQueue = &queue;
        // Records the address instead of opening it, and reports success as a real opener would.
        so.urlOpener = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        if (fakeClock) {
            so.now = [this] {
                return ZanthCreditsAccountStore::Clock::time_point(std::chrono::seconds(fakeSeconds.load()));
            };
            so.sleep = [this](std::chrono::seconds s, std::stop_token stop) {
                // Called from a worker, while the list belongs to the test.
                std::lock_guard lock(sleepMutex);
                sleeps.push_back(s.count());
                fakeSeconds += s.count();
                // False tells the caller that the sleep was cut short by a cancellation.
                return !stop.stop_requested();
            };
        } else {
            so.sleep = [](std::chrono::seconds, std::stop_token stop) {
                std::this_thread::sleep_for(10ms);
                return !stop.stop_requested();
            };
        }
        store = ZanthCreditsAccountStore::create(manager, so);
        gateway.setHandler("/v1/me", [this](const HttpRequest& r) {
            // Any token containing "refused" gets a 401, so a test chooses the answer by the token
            // it uses.
            if (r.header("Authorization").value_or("").find("refused") != std::string::npos)
                return HttpResponse::text(401, "");
            // Handlers run beside the test, which may be changing the profile in setProfile().
            std::lock_guard lock(profileMutex);
            return HttpResponse::text(200, profileJson, "application/json");
        });
        // One provider without models, enough to see that the list reached the state.
        gateway.setHandler("/v1/ai/models", [](const HttpRequest&) {
            return HttpResponse::text(
                200,
                R"({"credit_unit_micros":1000,"aliases":[],"providers":[{"id":"p","name":"n","description":"d","status":"s","price_multiplier":1,"hold_usd":0,"models":[]}]})");
        });
        gateway.setHandler("/v1/logout", [](const HttpRequest&) { return HttpResponse::text(200, "{}"); });
    }
    // The store goes first. Left to member order, the sleep list, its mutex and the opened
    // addresses, all declared after it, would be destroyed while its workers could still use them.
    ~Harness() { store.reset(); }

    // Takes effect with the next profile request; the store's state stays as it is until then.
    void setProfile(std::string json) {
        std::lock_guard lock(profileMutex);
        profileJson = std::move(json);
    }
    // Pumps before each check, since the condition usually depends on work still waiting in the
    // queue. False means the time ran out; the limit is real time even with the fake clock.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            queue.pump();
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    // Until every worker has ended and its outcome has been applied.
    bool settle() {
        // Both conditions are needed: a worker may have ended while its outcome still waits in the
        // queue.
        return pumpUntil([&] { return store->runningWorkers() == 0 && queue.pending() == 0; });
    }
    const ZanthCreditsAccountStore::State& state() const { return store->state(); }
    void signInWith(const std::string& token) {
        bool finished = false;
        // The callback's result is ignored, so this also returns after a refused token. Callers
        // that need the sign-in check the state.
        store->saveManualToken(token, [&](bool) { finished = true; });
        ASSERT_TRUE(pumpUntil([&] { return finished; }));
    }
};

// Every file of the sandbox, for secrets that must not be there.
void expectNowhereOnDisk(const std::vector<std::string>& secrets) {
    // Searches the raw bytes of the files, so a secret inside JSON or a log would be found as
    // well.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sandboxRoot())) {
        if (!entry.is_regular_file()) continue;
        const auto text = fetchwell::test::readFile(entry.path());
        for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << s << " in " << entry.path();
    }
}

// Follows one account from a pasted token through a browser sign-in that replaces it to the
// sign-out, checking what the gateway, the state and the disk hold on the way.
TEST(CreditsStore, BrowserSignInAndSignOutEndToEnd) {
    Harness h;
    TestHttpServer portal;
    servePortalThatConnects(portal, "code-123");
    std::string verifierSeen;
    // Plays the gateway's half of PKCE: the token is given out only if the SHA-256 of the verifier
    // posted here equals the challenge the portal was sent earlier.
    h.gateway.setHandler("/v1/connect/token", [&](const HttpRequest& r) {
        const auto body = nlohmann::json::parse(r.body);
        verifierSeen = body.at("code_verifier").get<std::string>();
        const auto connect = queryOf("http://x/?" + portal.requestsFor("/baglan").at(0).request.query);
        if (body.at("code") != "code-123" ||
            ZanthPKCECrypto::sha256Base64URL(verifierSeen) != connect.at("code_challenge"))
            return HttpResponse::text(400, R"({"error":"bad verifier"})");
        return HttpResponse::text(200, R"({"access_token":"tok-browser"})");
    });
    // A profile naming the stand-in portal, as a re-connect finds it.
    h.setProfile(R"({"available_micros":5000000,"portal_url":")" + portal.url("/") + R"("})");
    // Signing in loads the profile, and with it the portal address the browser sign-in will use.
    h.signInWith("tok-pasted");
    ASSERT_TRUE(h.state().isSignedIn);

    h.store->startOneClickSignIn();
    // Set by the call itself, before the queue is pumped.
    EXPECT_TRUE(h.state().isSigningIn);
    ASSERT_TRUE(h.pumpUntil([&] { return !h.opened.empty(); }));
    const auto url = h.opened.at(0);
    EXPECT_EQ(h.state().pendingConnectURL, url);
    // rfind() with position 0 can match only at the start, so this checks a prefix.
    EXPECT_EQ(url.rfind(portal.url("/baglan?redirect_uri="), 0), 0u) << url;
    const auto q = queryOf(url);
    EXPECT_EQ(q.at("code_challenge_method"), "S256");
    // The browser is sent back to a loopback address of this machine.
    EXPECT_EQ(q.at("redirect_uri").rfind("http://127.0.0.1:", 0), 0u);
    // 22 characters are 16 bytes in base64url without padding: 128 bits at 6 per character,
    // rounded up.
    EXPECT_EQ(q.at("state").size(), 22u);
    // A SHA-256 has 32 bytes, and 256 bits at 6 per character round up to 43.
    EXPECT_EQ(q.at("code_challenge").size(), 43u);
    EXPECT_EQ(q.at("client").substr(q.at("client").size() - 6), " Linux");

    std::string page;
    // On a thread of its own, because this one has to keep pumping while the sign-in finishes.
    std::thread browser([&] { page = browse(url); });
    EXPECT_TRUE(h.pumpUntil([&] { return !h.state().isSigningIn; }));
    browser.join();
    EXPECT_NE(page.find("Morrowvane Account Connected"), std::string::npos) << page;
    EXPECT_TRUE(h.state().isSignedIn);
    EXPECT_FALSE(h.state().lastError);
    EXPECT_EQ(h.manager->savedToken(), "tok-browser");
    // The profile was fetched again with the new token, not with the pasted one it replaced.
    EXPECT_EQ(h.gateway.requestsFor("/v1/me").back().request.header("Authorization"), "Bearer tok-browser");
    EXPECT_EQ(h.state().activeAIProviders.size(), 1u);

    bool out = false;
    h.store->signOut([&] { out = true; });
    ASSERT_TRUE(h.pumpUntil([&] { return out; }));
    // Lets the sign-out's remaining work end before the requests and files are checked.
    ASSERT_TRUE(h.settle());
    EXPECT_FALSE(h.state().isSignedIn);
    EXPECT_FALSE(h.state().lastError);
    // The token being given up is the one that authorizes the logout.
    EXPECT_EQ(h.gateway.requestsFor("/v1/logout").at(0).request.header("Authorization"), "Bearer tok-browser");
    EXPECT_FALSE(h.manager->savedToken());
    // Covers the replaced token, the one-time code and the verifier along with the token just
    // signed out.
    expectNowhereOnDisk({"tok-browser", "tok-pasted", "code-123", verifierSeen});
}

// A browser sign-in asked to sync the shared store refreshes it on the main queue once the token
// is saved and the browser has its page, and returns only after that; asked not to, it leaves the
// store alone.
TEST(CreditsStore, BrowserSignInRefreshesTheSharedStoreOnlyWhenAsked) {
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync);
        TestHttpServer gateway;
        TestHttpServer portal;
        servePortalThatConnects(portal, "code-1");
        gateway.setHandler("/v1/connect/token",
                           [](const HttpRequest&) { return HttpResponse::text(200, R"({"access_token":"tok-b"})"); });
        ManualMainQueue queue;
        // Declared ahead of the options because the refresh callback refers to it; it is filled in
        // once the options are complete.
        std::shared_ptr<ZanthCreditsAccountManager> manager;
        std::atomic<bool> browsed = false;
        int refreshes = 0;
        ZanthCreditsAccountManager::Options o;
        o.accountDirectory = makeTempDir("sync");
        o.gatewayURLOverride = gateway.url("/");
        o.requestTimeout = 3s;
        o.callbackRequestTimeout = 500ms;
        o.mainQueue = &queue;
        std::atomic<bool> returned = false;
        // Runs inside queue.pump() on the test's thread, so the plain counter needs no lock.
        o.refreshSharedStore = [&](std::function<void()> done) {
            ++refreshes;
            // The token is saved, the browser has its page and the sign-in has not returned yet.
            EXPECT_EQ(manager->savedToken(), "tok-b");
            // Waits without pumping, which works because the browser has a thread of its own.
            EXPECT_TRUE(waitUntil([&] { return browsed.load(); }));
            EXPECT_FALSE(returned);
            // Reports the refresh as finished; the sign-in waits for this before it returns.
            done();
        };
        manager = std::make_shared<ZanthCreditsAccountManager>(o);

        std::mutex urlMutex;
        std::string url;
        std::string token;
        // The manager's call blocks until the sign-in is over, so it cannot run on the thread that
        // pumps.
        std::thread signIn([&] {
            token = manager->startOneClickSignIn(portal.url("/"), 20, false, sync, [&](const std::string& connect) {
                // The address is handed over while the test's thread may be reading it through
                // readURL().
                std::lock_guard lock(urlMutex);
                url = connect;
            });
            returned = true;
        });
        const auto readURL = [&] {
            std::lock_guard lock(urlMutex);
            return url;
        };
        const auto until = [&](const std::function<bool()>& done) {
            // 5000 rounds of 2 ms give roughly the ten seconds that Harness::pumpUntil() allows.
            for (int i = 0; i < 5000 && !done(); ++i) {
                queue.pump();
                std::this_thread::sleep_for(2ms);
            }
            return done();
        };
        ASSERT_TRUE(until([&] { return !readURL().empty(); }));
        std::string page;
        std::thread browser([&] {
            page = browse(readURL());
            browsed = true;
        });
        EXPECT_TRUE(until([&] { return returned.load(); }));
        browser.join();
        // Joined before token is read, since the other thread writes it without a lock.
        signIn.join();
        EXPECT_EQ(token, "tok-b");
        EXPECT_NE(page.find("Morrowvane Account Connected"), std::string::npos) << page;
        EXPECT_EQ(refreshes, sync ? 1 : 0);
    }
}

// Two sign-ins on the fake clock: one with a lifetime and interval of zero, which expires, and one
// with enormous values, which succeeds.
TEST(CreditsStore, DeviceSignInPollsOnItsIntervals) {
    Harness h(true);
    h.gateway.setHandler("/v1/device/code", [&](const HttpRequest&) {
        return HttpResponse::text(
            200,
            R"({"device_code":"dev-secret","user_code":"AB","verification_uri":"file:///x","verification_uri_complete":"custom:y","expires_in":0,"interval":0})");
    });
    std::atomic<int> polls = 0;
    h.gateway.setHandler("/v1/device/token", [&](const HttpRequest&) {
        // The first eight polls are told to slow down and the ninth gets the token.
        return ++polls <= 8 ? HttpResponse::text(400, R"({"error":"slow_down"})")
                            : HttpResponse::text(200, R"({"access_token":"tok-device"})");
    });
    h.store->startDeviceSignIn();
    // expires_in 0 still gives a minute, which the slowed intervals (3 s at least) use up.
    ASSERT_TRUE(h.pumpUntil([&] { return !h.state().isSigningIn; }));
    // Each slow-down adds 3 s. The first five sleeps reach 45 s, and the sixth, of 18 s, reaches
    // 63 and passes the minute, so the ninth poll is never made.
    EXPECT_EQ(h.sleeps, (std::vector<std::int64_t>{3, 6, 9, 12, 15, 18}));
    EXPECT_EQ(h.state().lastError, "Device approval code expired.");
    EXPECT_TRUE(h.opened.empty());  // neither address may be opened

    // The list, the clock and the counter start over on the same store, so the second sign-in can
    // be compared by itself.
    h.sleeps.clear();
    h.fakeSeconds = 0;
    // Polls six to eight are slowed down and the ninth succeeds, which makes four polls and four
    // sleeps.
    polls = 5;
    h.gateway.setHandler("/v1/device/code", [&](const HttpRequest&) {
        return HttpResponse::text(
            200,
            R"({"device_code":"dev-secret","user_code":"AB","verification_uri":"https://p.example/d","verification_uri_complete":"https://p.example/d?c=AB","expires_in":99999999999999,"interval":99999999999999})");
    });
    h.store->startDeviceSignIn();
    ASSERT_TRUE(h.pumpUntil([&] { return !h.state().isSigningIn; }));
    // A century at most, so the sleep's end cannot overflow; a slow-down still brings it to 20 s.
    EXPECT_EQ(h.sleeps, (std::vector<std::int64_t>{std::int64_t{100} * 365 * 24 * 60 * 60, 20, 20, 20}));
    // The complete address, which already carries the user code, is opened rather than the plain
    // one.
    EXPECT_EQ(h.opened, std::vector<std::string>{"https://p.example/d?c=AB"});
    EXPECT_TRUE(h.state().isSignedIn);
    EXPECT_FALSE(h.state().pendingDeviceSignIn);
    EXPECT_FALSE(h.state().lastError);
}

// The gateway's poll interval is kept, 3 s at least and with no ceiling of a minute; a start
// answer without one is refused as every strictly read gateway answer is, and nothing is polled.
TEST(CreditsStore, DevicePollIntervalIsTheGatewaysThreeSecondsAtLeast) {
    // Values below 3 are raised to it, and 61 and 300 show that nothing is cut to a minute. Each
    // case expects two sleeps, one before the pending answer and one before the token.
    const struct {
        const char* interval;  // the answer's "interval" member; none when null
        std::vector<std::int64_t> sleeps;
    } cases[] = {
        {"0", {3, 3}},    {"-5", {3, 3}},   {"1", {3, 3}},       {"3", {3, 3}}, {"5", {5, 5}},
        {"60", {60, 60}}, {"61", {61, 61}}, {"300", {300, 300}}, {nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval ? c.interval : "absent");
        Harness h(true);
        // Left without its closing brace, so the interval can be added or omitted before the
        // object is closed.
        std::string start =
            R"({"device_code":"dev-secret","user_code":"AB","verification_uri":"https://p.example/d","verification_uri_complete":"https://p.example/d?c=AB","expires_in":3600)";
        if (c.interval) start += std::string(R"(,"interval":)") + c.interval;
        start += "}";
        h.gateway.setHandler("/v1/device/code", [&](const HttpRequest&) { return HttpResponse::text(200, start); });
        std::atomic<int> polls = 0;
        h.gateway.setHandler("/v1/device/token", [&](const HttpRequest&) {
            return ++polls < 2 ? HttpResponse::text(400, R"({"error":"authorization_pending"})")
                               : HttpResponse::text(200, R"({"access_token":"tok-device"})");
        });
        h.store->startDeviceSignIn();
        ASSERT_TRUE(h.pumpUntil([&] { return !h.state().isSigningIn; }));
        ASSERT_TRUE(h.settle());
        EXPECT_EQ(h.sleeps, c.sleeps);
        EXPECT_EQ(h.state().isSignedIn, c.interval != nullptr);
        EXPECT_EQ(h.state().lastError.has_value(), c.interval == nullptr);
        // Without an interval the start answer itself is refused, so the token address is never
        // asked.
        EXPECT_EQ(polls.load(), c.interval ? 2 : 0);
    }
}

// A device code lives as long as the gateway says, a minute at least: the loop polls (every 60 s
// here) until that lifetime has passed and then reports the code expired.
TEST(CreditsStore, DeviceCodeLivesAsLongAsTheGatewaySays) {
    // Expected sleeps are the lifetime, raised to 60 s if shorter, divided by 60 and rounded up.
    // For 3601 the sixtieth sleep ends at 3600, one second early, so a 61st is needed.
    const struct {
        std::int64_t expiresIn;
        std::size_t sleeps;
    } cases[] = {{0, 1}, {-5, 1}, {59, 1}, {600, 10}, {3600, 60}, {3601, 61}, {7200, 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expiresIn);
        Harness h(true);
        const std::string start =
            R"({"device_code":"dev-secret","user_code":"AB","verification_uri":"https://p.example/d","verification_uri_complete":"https://p.example/d?c=AB","expires_in":)" +
            std::to_string(c.expiresIn) + R"(,"interval":60})";
        h.gateway.setHandler("/v1/device/code", [&](const HttpRequest&) { return HttpResponse::text(200, start); });
        // Approval never comes, so expiry is the one way this sign-in can end.
        h.gateway.setHandler("/v1/device/token", [](const HttpRequest&) {
            return HttpResponse::text(400, R"({"error":"authorization_pending"})");
        });
        h.store->startDeviceSignIn();
        // The sleeps cost nothing on the fake clock, but the polls are real requests and the
        // longest case makes about 120, hence the larger limit.
        ASSERT_TRUE(h.pumpUntil([&] { return !h.state().isSigningIn; }, 60s));
        // Round brackets on purpose: this is c.sleeps entries of 60, where braces would make a
        // list of two numbers.
        EXPECT_EQ(h.sleeps, std::vector<std::int64_t>(c.sleeps, 60));
        EXPECT_EQ(h.state().lastError, "Device approval code expired.");
        ASSERT_TRUE(h.settle());
    }
}

// Uses the real clock with shortened sleeps. A first sign-in is approved at the third poll, and a
// second one, on the same store, is denied.
TEST(CreditsStore, RealDeviceSignInAndDenial) {
    Harness h;
    h.gateway.setHandler("/v1/device/code", [](const HttpRequest&) {
        return HttpResponse::text(
            200,
            R"({"device_code":"dev-secret","user_code":"AB","verification_uri":"https://p.example/d","verification_uri_complete":"https://p.example/d?c=AB","expires_in":600,"interval":5})");
    });
    std::atomic<int> polls = 0;
    std::atomic<bool> deny = false;
    h.gateway.setHandler("/v1/device/token", [&](const HttpRequest&) {
        if (deny) return HttpResponse::text(400, R"({"error":"access_denied"})");
        return ++polls < 3 ? HttpResponse::text(400, R"({"error":"authorization_pending"})")
                           : HttpResponse::text(200, R"({"access_token":"tok-device"})");
    });
    h.store->startDeviceSignIn();
    // The user code has to be in the state while the polling goes on, since that is when the user
    // needs it.
    ASSERT_TRUE(h.pumpUntil([&] { return h.state().pendingDeviceSignIn.has_value(); }));
    EXPECT_EQ(h.state().pendingDeviceSignIn->userCode, "AB");
    ASSERT_TRUE(h.pumpUntil([&] { return !h.state().isSigningIn; }));
    EXPECT_TRUE(h.state().isSignedIn);
    EXPECT_EQ(h.manager->savedToken(), "tok-device");

    // Switched on after the first sign-in has ended, so it affects the second alone.
    deny = true;
    h.store->startDeviceSignIn();
    ASSERT_TRUE(h.pumpUntil([&] { return !h.state().isSigningIn; }));
    EXPECT_EQ(h.state().lastError, "Device connection was denied.");
    ASSERT_TRUE(h.settle());
    // The device code could be exchanged for a token, so it must not be written to any file.
    expectNowhereOnDisk({"dev-secret"});
}

TEST(CreditsStore, HealthFollowsTheProfile) {
    // One signal at a time over a positive balance, apart from the first case, where the balance
    // is 0. "CRITICAL" shows that the severity's case does not matter, a daily limit of 0 counts
    // as no limit even with 5 spent, and a warning marked "info" still gives a warning.
    struct Case {
        const char* profile;
        H health;
    } cases[] = {
        {R"({"available_micros":0})", H::critical},
        {R"({"available_micros":9,"current_app_budget":{"app":"a","exceeded":true}})", H::critical},
        {R"({"available_micros":9,"budget_warnings":[{"kind":"k","severity":"CRITICAL","message":"m"}]})", H::critical},
        {R"({"available_micros":9,"current_app_budget":{"app":"a","daily_ratio":0.8}})", H::warning},
        {R"({"available_micros":9,"current_app_budget":{"app":"a","daily_limit_credits":0,"spent_today_credits":5}})",
         H::healthy},
        {R"({"available_micros":9,"low_balance":true})", H::warning},
        {R"({"available_micros":9,"budget_warnings":[{"kind":"k","severity":"info","message":"m"}]})", H::warning},
        {R"({"available_micros":9})", H::healthy},
    };
    Harness h;
    // With nobody signed in the health is its own status, not a critical one.
    EXPECT_EQ(h.store->healthStatus(), H::disconnected);
    h.signInWith("t");
    for (const auto& c : cases) {
        h.setProfile(c.profile);
        bool done = false;
        // Fetches the profile again, which is how the new answer reaches the health.
        h.store->refresh([&] { done = true; });
        ASSERT_TRUE(h.pumpUntil([&] { return done; }));
        EXPECT_EQ(h.store->healthStatus(), c.health) << c.profile;
    }
}

// Live balances arrive beside the profile requests and are applied at once, so this part needs no
// pumping until the sign-out.
TEST(CreditsStore, LiveBalances) {
    Harness h;
    // Not a number is ignored and does not count as a sync.
    h.store->applyLiveBillingBalance(std::numeric_limits<double>::quiet_NaN(), std::nullopt);
    EXPECT_FALSE(h.state().lastSyncedAt);
    // The first argument counts in millions of micros, so 1.5 becomes 1,500,000. With no profile
    // loaded yet, the balance creates one and marks the store as signed in.
    h.store->applyLiveBillingBalance(1.5, std::nullopt);
    EXPECT_TRUE(h.state().isSignedIn);
    EXPECT_EQ(h.state().profile->availableMicros, 1'500'000);
    EXPECT_TRUE(h.state().profile->lowBalance);
    // The second argument counts in thousands of micros: 2500 becomes 2,500,000, enough to clear
    // the low-balance flag that 1,500,000 had set.
    h.store->applyLiveBillingBalance(std::nullopt, 2500);
    EXPECT_EQ(h.state().profile->availableMicros, 2'500'000);
    EXPECT_FALSE(h.state().profile->lowBalance);
    h.store->applyLiveBillingBalance(-1, std::nullopt);
    EXPECT_EQ(h.store->healthStatus(), H::critical);

    // An answer of a request sent before the sign-out cannot sign the store back in.
    h.store->signOut();
    ASSERT_TRUE(h.settle());
    h.store->applyLiveBillingBalance(3, std::nullopt);
    EXPECT_FALSE(h.state().isSignedIn);
    // A new sign-in lets live balances through again.
    h.signInWith("t");
    h.store->applyLiveBillingBalance(3, std::nullopt);
    EXPECT_EQ(h.state().profile->availableMicros, 3'000'000);
}

TEST(CreditsStore, RefreshesAskedForDuringOneAreNotDropped) {
    Harness h;
    h.manager->saveToken("refused");
    // The delayed headers keep the first refresh in flight while the next request is made.
    h.gateway.addFault("/v1/me", {.shape = {.headerDelay = 300ms}});
    h.store->refresh();
    EXPECT_TRUE(h.state().isRefreshing);
    bool pasted = false;
    bool result = false;
    // The result must come from a check of "fresh", not from the running refresh, whose old token
    // is about to be refused.
    h.store->saveManualToken("fresh", [&](bool signedIn) {
        pasted = true;
        result = signedIn;
    });
    ASSERT_TRUE(h.pumpUntil([&] { return pasted; }));
    EXPECT_TRUE(result);
    EXPECT_TRUE(h.state().isSignedIn);
    EXPECT_EQ(h.gateway.requestsFor("/v1/me").back().request.header("Authorization"), "Bearer fresh");

    // A cap save during a refresh still sees its new caps.
    h.gateway.setHandler("/v1/app-budgets", [](const HttpRequest&) { return HttpResponse::text(200, "{}"); });
    // Counted beforehand, so the expectation below covers just the two requests of this step.
    const auto before = h.gateway.requestsFor("/v1/me").size();
    h.gateway.addFault("/v1/me", {.shape = {.headerDelay = 300ms}});
    h.store->refresh();
    bool saved = false;
    h.store->saveAppBudget("  ", 5, std::nullopt, std::nullopt, [&](bool ok) { saved = ok; });
    ASSERT_TRUE(h.pumpUntil([&] { return saved; }));
    EXPECT_FALSE(h.state().isSavingBudget);
    EXPECT_EQ(h.gateway.requestsFor("/v1/me").size(), before + 2);  // the running one and its follow-up
    // Connection ids are taken to rise with time, so the last profile request was opened after the
    // one that saved the caps and its answer includes them.
    EXPECT_GT(h.gateway.requestsFor("/v1/me").back().request.connectionId,
              h.gateway.requestsFor("/v1/app-budgets").back().request.connectionId);
}

TEST(CreditsStore, SignOutWinsOverAFetchInFlight) {
    Harness h;
    h.signInWith("t");
    // Holds the answer back long enough for the sign-out to overtake it.
    h.gateway.addFault("/v1/me", {.shape = {.headerDelay = 300ms}});
    h.store->refresh();
    h.store->signOut();
    // Waits for the late answer too; checking earlier would miss a store that it signs back in.
    ASSERT_TRUE(h.settle());
    EXPECT_FALSE(h.state().isSignedIn);
    EXPECT_FALSE(h.state().profile);
}

// A refresh that failed does not count as a sync, so the 300 s freshness applies only after one
// that succeeded.
TEST(CreditsStore, RefusedTokenRefreshesWhenStale) {
    Harness h;
    h.manager->saveToken("refused");  // a saved token the gateway no longer takes
    bool refreshed = false;
    h.store->refresh([&] { refreshed = true; });
    ASSERT_TRUE(h.pumpUntil([&] { return refreshed; }));
    EXPECT_FALSE(h.state().isSignedIn);
    EXPECT_NE(h.state().lastError.value_or("").find("session expired"), std::string::npos);
    // Twice, because the refused refresh made by the first round must not make the second round
    // count as fresh.
    for (int i = 0; i < 2; ++i) {
        const auto before = h.gateway.requestsFor("/v1/me").size();
        bool done = false;
        h.store->refreshIfStale(300, [&] { done = true; });
        ASSERT_TRUE(h.pumpUntil([&] { return done; }));
        EXPECT_EQ(h.gateway.requestsFor("/v1/me").size(), before + 1);
    }
    h.signInWith("good");
    const auto before = h.gateway.requestsFor("/v1/me").size();
    bool done = false;
    // Fresh data sends no request, yet the callback still has to be called.
    h.store->refreshIfStale(300, [&] { done = true; });
    ASSERT_TRUE(h.pumpUntil([&] { return done; }));
    EXPECT_EQ(h.gateway.requestsFor("/v1/me").size(), before);
}

// A pasted code goes into the shared token file only once the gateway has taken it.
TEST(CreditsStore, PastedCodeIsCheckedBeforeItReplacesTheSignIn) {
    Harness h;
    h.signInWith("working");
    ASSERT_TRUE(h.state().isSignedIn);
    struct Case {
        const char* name;
        std::optional<HttpFault> fault;  // none: the gateway refuses the code
        std::string error;
    } cases[] = {
        {"refused", std::nullopt, "The connection code was not accepted."},
        {"unreachable", HttpFault{.status = 503}, "HTTP 503"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes the next profile request fail with 503, so the code is neither accepted nor
        // refused.
        if (c.fault) h.gateway.addFault("/v1/me", *c.fault);
        // Empty until the callback runs, which keeps "not answered yet" apart from false.
        std::optional<bool> result;
        // The first code contains "refused" and gets the 401; the other is wrapped in a space and
        // a line break, as a careless paste would be.
        h.store->saveManualToken(c.fault ? " mistyped \n" : "refused-code", [&](bool ok) { result = ok; });
        ASSERT_TRUE(h.pumpUntil([&] { return result.has_value(); }));
        EXPECT_FALSE(*result);
        // Compared as a prefix, so whatever text follows the status does not matter.
        EXPECT_EQ(h.state().lastError.value_or("").rfind(c.error, 0), 0u) << h.state().lastError.value_or("");
        // The earlier account stays complete: its token on disk, the signed-in flag and the
        // profile.
        EXPECT_EQ(h.manager->savedToken(), "working");
        EXPECT_TRUE(h.state().isSignedIn);
        EXPECT_TRUE(h.state().profile);
    }
    // A code the gateway takes replaces the old sign-in.
    bool taken = false;
    h.store->saveManualToken("other-account", [&](bool ok) { taken = ok; });
    ASSERT_TRUE(h.pumpUntil([&] { return taken; }));
    EXPECT_EQ(h.manager->savedToken(), "other-account");
    EXPECT_FALSE(h.state().lastError);
}

// The profile's portal address is used as it is: one that is empty or cannot safely be opened
// ends the browser sign-in with the invalid-address error, never with another portal.
TEST(CreditsStore, TheProfilesPortalIsTakenAsItIs) {
    const std::string invalid = "Invalid Morrowvane API gateway URL.";
    // An empty address, a file address and unencrypted http to another host are refused; https is
    // accepted.
    struct Case {
        const char* portal;
        bool refused;
    } cases[] = {
        {"", true},
        {"file:///etc", true},
        {"http://portal.example", true},
        {"https://portal.example/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.portal);
        Harness h;
        h.setProfile(std::string(R"({"available_micros":5,"portal_url":")") + c.portal + R"("})");
        // The portal address comes with the profile, so the store has to load it before the
        // browser sign-in starts.
        h.signInWith("t");
        ASSERT_TRUE(h.state().profile);
        h.store->startOneClickSignIn();
        if (c.refused) {
            ASSERT_TRUE(h.pumpUntil([&] { return !h.state().isSigningIn; }));
            EXPECT_EQ(h.state().lastError, invalid);
            EXPECT_FALSE(h.state().pendingConnectURL);
            EXPECT_TRUE(h.opened.empty());
        } else {
            ASSERT_TRUE(h.pumpUntil([&] { return h.state().pendingConnectURL.has_value(); }));
            // The connect path is appended to the address with a single slash, although the
            // address already ends in one.
            EXPECT_EQ(h.state().pendingConnectURL->rfind("https://portal.example/baglan?", 0), 0u);
            EXPECT_FALSE(h.state().lastError);
            // No browser will answer this sign-in, so it is cancelled rather than left waiting for
            // its callback.
            h.store->cancelPendingSignIn();
            ASSERT_TRUE(h.settle());
        }
    }
}

// OpenSSL's generator failing leaves the browser sign-in to the system's; with both failing it is
// refused before any page opens.
TEST(CreditsStore, ABrowserSignInTakesTheSystemGeneratorAndIsRefusedOnlyWithoutOne) {
    // The generators are set for the whole process, so the destructor puts empty ones back even
    // when an ASSERT leaves the test early; the tests after it would otherwise run with the
    // failing ones.
    struct RandomSources {
        ~RandomSources() {
            ZanthPKCECrypto::setRandomSource({});
            ZanthPKCECrypto::setSystemRandomSource({});
        }
    } restore;
    for (const bool systemWorks : {true, false}) {
        SCOPED_TRACE(systemWorks ? "the system's generator answers" : "no generator answers");
        Harness h;
        TestHttpServer portal;
        servePortalThatConnects(portal, "code-7");
        h.gateway.setHandler("/v1/connect/token", [&](const HttpRequest& r) {
            const auto body = nlohmann::json::parse(r.body);
            const auto connect = queryOf("http://x/?" + portal.requestsFor("/baglan").at(0).request.query);
            if (ZanthPKCECrypto::sha256Base64URL(body.at("code_verifier").get<std::string>()) !=
                connect.at("code_challenge"))
                return HttpResponse::text(400, R"({"error":"bad verifier"})");
            return HttpResponse::text(200, R"({"access_token":"tok-system"})");
        });
        // A profile naming the stand-in portal, as a re-connect finds it.
        h.setProfile(R"({"available_micros":5000000,"portal_url":")" + portal.url("/") + R"("})");
        h.signInWith("tok-pasted");
        // Replaced after the pasted sign-in; from here the first generator fails on each draw and
        // the system one decides.
        ZanthPKCECrypto::setRandomSource([](unsigned char*, std::size_t) { return false; });
        std::atomic<int> systemDraws = 0;
        ZanthPKCECrypto::setSystemRandomSource([&](unsigned char* buffer, std::size_t count) {
            ++systemDraws;
            // getrandom() returns the number of bytes it wrote, so a short answer counts as a
            // failure as well.
            return systemWorks && ::getrandom(buffer, count, 0) == static_cast<ssize_t>(count);
        });

        h.store->startOneClickSignIn();
        if (systemWorks) {
            ASSERT_TRUE(h.pumpUntil([&] { return !h.opened.empty(); }));
            std::string page;
            std::thread browser([&] { page = browse(h.opened.at(0)); });
            EXPECT_TRUE(h.pumpUntil([&] { return !h.state().isSigningIn; }));
            browser.join();
            EXPECT_TRUE(h.state().isSignedIn);
            EXPECT_FALSE(h.state().lastError);
            EXPECT_EQ(h.manager->savedToken(), "tok-system");
            EXPECT_EQ(systemDraws, 2) << "the verifier and the state";
        } else {
            ASSERT_TRUE(h.pumpUntil([&] { return !h.state().isSigningIn; }));
            EXPECT_EQ(h.state().lastError, "Could not create a secure sign-in code.");
            EXPECT_TRUE(h.opened.empty());
            // The refusal comes before anything has been sent to the portal.
            EXPECT_TRUE(portal.requestsFor("/baglan").empty());
            EXPECT_EQ(h.manager->savedToken(), "tok-pasted") << "the account signed in before stays";
        }
    }
}

// One store goes through a browser sign-in, a device sign-in that takes its place, a cancellation
// and an empty paste.
TEST(CreditsStore, CancelledAndReplacedSignIns) {
    Harness h;
    // No profile: the built-in portal.
    h.store->startOneClickSignIn();
    ASSERT_TRUE(h.pumpUntil([&] { return h.state().pendingConnectURL.has_value(); }));
    EXPECT_EQ(h.state().pendingConnectURL->rfind(ZanthCreditsAccountManager::defaultPortalURL() + "/baglan?", 0), 0u);

    // A device sign-in replaces it; the browser one's closing steps leave the new one alone.
    h.gateway.setHandler("/v1/device/code", [](const HttpRequest&) {
        return HttpResponse::text(
            200,
            R"({"device_code":"d","user_code":"AB","verification_uri":"https://p/d","verification_uri_complete":"https://p/d","expires_in":600,"interval":5})");
    });
    h.gateway.setHandler("/v1/device/token", [](const HttpRequest&) {
        return HttpResponse::text(400, R"({"error":"authorization_pending"})");
    });
    // Started without cancelling the browser sign-in first; the call itself clears the old connect
    // address, as checked before any pumping.
    h.store->startDeviceSignIn();
    EXPECT_FALSE(h.state().pendingConnectURL);
    ASSERT_TRUE(h.pumpUntil([&] { return h.state().pendingDeviceSignIn.has_value(); }));
    // A second poll shows the first "pending" answer was taken in stride; what it posted is run.
    ASSERT_TRUE(waitUntil([&] { return h.gateway.requestsFor("/v1/device/token").size() >= 2; }));
    // waitUntil() does not pump, so the outcomes posted meanwhile are applied here before the
    // state is checked.
    h.queue.pump();
    EXPECT_TRUE(h.state().isSigningIn);
    EXPECT_TRUE(h.state().pendingDeviceSignIn);
    h.store->cancelPendingSignIn();
    ASSERT_TRUE(h.settle());
    EXPECT_FALSE(h.state().isSigningIn);
    // A cancellation is the user's own doing and leaves no error.
    EXPECT_FALSE(h.state().lastError);

    // Starts out true, so finding false shows that the callback ran, and ran within the call,
    // since nothing is pumped before the check.
    bool pasted = true;
    h.store->saveManualToken(" \n", [&](bool ok) { pasted = ok; });
    EXPECT_FALSE(pasted);
    EXPECT_EQ(h.state().lastError, "Please paste a valid Morrowvane token.");
}

}  // namespace
}  // namespace zanth
