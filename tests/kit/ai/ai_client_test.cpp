/*
 * Exercises ZanthAIClient at two levels: table tests call its request builder and reply parsers
 * directly, and wire tests run one-shot and streaming calls against a local HTTP server. Rig ties
 * the server, the credits manager, a billing recorder and the client together. A wire test
 * installs a handler for a path, makes the call through a config aimed at that path, then compares
 * the answer, the error or the recorded balances. Handlers have to be in place before the call,
 * and installing one again for the same path changes the next reply. Client errors are caught
 * through clientError, while transport errors are caught by hand because they are another type.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "kit/ai/ZanthAIClient.h"
#include "kit/ai/ZanthAILineSplitter.h"
#include "kit/credits/ZanthCreditsAccountManager.h"
#include "kit/credits/ZanthCreditsAccountStore.h"
#include "kit/net/TransferError.h"
#include "kit/platform/MainQueue.h"
#include "kit/platform/UnicodeText.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

using namespace std::chrono_literals;
using fetchwell::test::HttpBodyPiece;
using fetchwell::test::HttpRequest;
using fetchwell::test::HttpResponse;
using fetchwell::test::makeTempDir;
using fetchwell::test::TestHttpServer;
using nlohmann::json;
using Kind = ZanthAIClientError::Kind;

// Keeps each reported balance in arrival order. The vector is guarded because a callback may
// arrive on a different thread from the one running the test body.
struct Billing {
    std::mutex mutex;
    std::vector<ZanthAIBillingBalance> updates;
    // The returned function holds a bare pointer to this object, so a Billing must outlive each
    // client and stream that was given its callback.
    ZanthAIBillingCallback callback() {
        return [this](std::optional<double> usd, std::optional<double> credits) {
            std::lock_guard lock(mutex);
            updates.push_back({usd, credits});
        };
    }
};

// A stand-in server, a credits manager whose gateway is that server and a saved token.
struct Rig {
    // Declaration order matters here: the manager is built from the server's URL, and the client
    // takes the manager and the billing callback. Destruction runs in reverse, so the client goes
    // before the recorder it points into.
    TestHttpServer server;
    std::shared_ptr<ZanthCreditsAccountManager> manager;
    Billing billing;
    ZanthAIClient client;

    // Passing false hands the client an empty callback, which sends balances to the shared credits
    // store instead. The token is saved only after the client is built, so the client has to read
    // it from the manager when it builds a request.
    explicit Rig(bool withCallback = true)
        : manager(makeManager(server.url("/"))),
          client(session(), manager, withCallback ? billing.callback() : ZanthAIBillingCallback{}) {
        manager->saveToken("saved-token");
    }
    // Static because it runs in Rig's initialiser list, before the object is complete. The
    // override makes the test server's origin the gateway, which is what lets the saved token
    // travel to it.
    static std::shared_ptr<ZanthCreditsAccountManager> makeManager(const std::string& gateway) {
        ZanthCreditsAccountManager::Options o;
        o.accountDirectory = makeTempDir("acct");
        o.gatewayURLOverride = gateway;
        return std::make_shared<ZanthCreditsAccountManager>(o);
    }
    // Short limits make a hung exchange fail in seconds instead of waiting for the defaults of 90
    // and 180 seconds. It is static so that a test can take a copy and change one limit.
    static ZanthAIClient::Session session() {
        ZanthAIClient::Session s;
        s.oneShotIdleTimeout = 5s;
        s.streamIdleTimeout = 5s;
        return s;
    }
    ZanthAIConfig config(ZanthAIProvider provider, const std::string& path) const {
        return ZanthAIConfig::make(provider, server.url(path), "m1");
    }
};

// Returns the caught error so that callers can compare its kind or its whole value. Any other
// exception type passes through and fails the test. When nothing is thrown, the failure is
// recorded first, so the emptyResponse returned afterwards cannot make a test pass that expects
// that very kind.
template <typename F>
ZanthAIClientError clientError(F&& f) {
    try {
        f();
    } catch (const ZanthAIClientError& e) {
        return e;
    }
    ADD_FAILURE() << "no ZanthAIClientError";
    return ZanthAIClientError::of(Kind::emptyResponse);
}

// Blocks until the stream reports its end with nullopt. An error thrown by next() leaves this
// function and the pieces read so far are lost, so tests that need both run their own loop.
std::vector<std::string> drain(ZanthAICompletionStream& stream) {
    std::vector<std::string> pieces;
    while (auto piece = stream.next()) pieces.push_back(*piece);
    return pieces;
}

// --- Requests ----------------------------------------------------------------------------------

TEST(AIClientRequest, PerProviderTable) {
    Rig rig;
    // Shares its origin with the manager's gateway override, so the credits rows with a blank key
    // are expected to fall back to the saved token.
    const std::string gateway = rig.server.url("/v1/ai/chat/completions");
    // When error is set, only the kind is compared and the expected header is ignored.
    struct Case {
        ZanthAIProvider provider;
        std::string endpoint;
        std::optional<std::string> key;
        bool stream;
        std::optional<std::string> authorization;  // none: no header
        std::optional<Kind> error;
    };
    // Several rows fix the order of the checks. An empty endpoint with no key gives
    // invalidEndpoint, so the endpoint is judged before the key. A blank key on plain http gives
    // missingAPIKey, because there is no credential to expose. Keys are trimmed, so "  sk-1 \n" is
    // sent as "Bearer sk-1". Ollama accepts plain http to another machine even when given a key,
    // since it sends no Authorization header at all.
    const Case cases[] = {
        {ZanthAIProvider::openAI, "https://api.example/v1/chat/completions", "  sk-1 \n", false, "Bearer sk-1", {}},
        {ZanthAIProvider::openAI, "https://api.example/v1/chat/completions", "   ", false, {}, Kind::missingAPIKey},
        {ZanthAIProvider::openAI, "", std::nullopt, false, {}, Kind::invalidEndpoint},
        {ZanthAIProvider::openAI, "not a url", "k", false, {}, Kind::invalidEndpoint},
        // Plain http off this machine: refused only when a credential would travel in it.
        {ZanthAIProvider::openAI, "http://api.example/v1/chat", "k", false, {}, Kind::credentialInClear},
        {ZanthAIProvider::openAI, "http://api.example/v1/chat", "  ", false, {}, Kind::missingAPIKey},
        {ZanthAIProvider::morrowvaneCredits,
         "http://other.example/v1/ai/chat/completions",
         "own",
         false,
         {},
         Kind::credentialInClear},
        {ZanthAIProvider::morrowvaneCredits,
         "http://other.example/v1/ai/chat/completions",
         {},
         false,
         {},
         Kind::missingAPIKey},
        {ZanthAIProvider::openAI, "http://127.0.0.1:9/v1/chat", "k", true, "Bearer k", {}},
        {ZanthAIProvider::ollamaLocal, "http://10.0.0.5:11434/api/chat", "k", false, {}, {}},
        {ZanthAIProvider::ollamaLocal, "ftp://127.0.0.1/api/chat", {}, false, {}, Kind::invalidEndpoint},
        {ZanthAIProvider::morrowvaneCredits, gateway, "", true, "Bearer saved-token", {}},
        {ZanthAIProvider::morrowvaneCredits, gateway, "own", false, "Bearer own", {}},
        // The saved token never goes to another origin.
        {ZanthAIProvider::morrowvaneCredits,
         "https://other.example/v1/ai/chat/completions",
         std::nullopt,
         false,
         {},
         Kind::missingAPIKey},
        {ZanthAIProvider::morrowvaneCredits,
         rig.server.urlWithHost("127.0.0.2", "/v1/ai/chat/completions"),
         "",
         false,
         {},
         Kind::missingAPIKey},
    };
    EXPECT_NE(
        ZanthAIClientError::of(Kind::credentialInClear).localizedDescription(ZanthLanguage::en).find("unencrypted"),
        std::string::npos);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint + " " + std::string(rawValue(c.provider)));
        const ZanthAIConfig config = ZanthAIConfig::make(c.provider, c.endpoint, "m1");
        // A refused case yields no request, so the checks further down are skipped for it.
        if (c.error) {
            EXPECT_EQ(clientError([&] { rig.client.buildRequest("s", "u", config, c.key, c.stream); }).kind(),
                      *c.error);
            continue;
        }
        // The empty user text is deliberate input: the message list must still hold a user entry
        // with empty content, not drop it.
        const HTTPRequest r = rig.client.buildRequest("sys", "", config, c.key, c.stream);
        EXPECT_EQ(r.method, HTTPMethod::post);
        EXPECT_EQ(r.headers.value("Authorization"), c.authorization);
        EXPECT_EQ(r.headers.value("Content-Type"), "application/json");
        // Ollama streams newline-separated JSON, so even a streaming request to it carries no
        // event-stream Accept header.
        const bool sse = c.stream && c.provider != ZanthAIProvider::ollamaLocal;
        EXPECT_EQ(r.headers.value("Accept"), sse ? std::optional<std::string>("text/event-stream") : std::nullopt);
        EXPECT_EQ(r.headers.contains("X-Morrowvane-App"), c.provider == ZanthAIProvider::morrowvaneCredits);
        EXPECT_EQ(r.requestTimeout, c.stream ? 5s : 5s);
        const json body = json::parse(r.body->bytes);
        EXPECT_EQ(body["model"], "m1");
        EXPECT_EQ(body["messages"], json::parse(R"([{"role":"system","content":"sys"},{"role":"user","content":""}])"));
        // Ollama streams unless told otherwise, so its one-shot request must say false outright.
        // The other providers answer in one piece by default, and there the key is left out.
        if (c.stream) {
            EXPECT_EQ(body["stream"], true);
        } else if (c.provider == ZanthAIProvider::ollamaLocal) {
            EXPECT_EQ(body["stream"], false);
        } else {
            EXPECT_FALSE(body.contains("stream"));
        }
    }
}

TEST(AIClientRequest, TimeoutsAreIdleLimits) {
    // A null credits manager is enough here because an Ollama request needs no token. The empty
    // session leaves the default limits in force.
    const ZanthAIClient client({}, nullptr);
    const auto config = ZanthAIConfig::make(ZanthAIProvider::ollamaLocal, std::nullopt, std::nullopt);
    EXPECT_EQ(client.buildRequest("", "", config, {}, false).requestTimeout, 90s);
    const HTTPRequest stream = client.buildRequest("", "", config, {}, true);
    EXPECT_EQ(stream.requestTimeout, 180s);
    // The request timeout limits the silence between bytes, not the whole reply. The overall limit
    // must therefore exceed 720 hours, or a long answer that keeps arriving would be cut off.
    EXPECT_GT(stream.resourceTimeout, std::chrono::hours(24 * 30));
}

// --- Replies -----------------------------------------------------------------------------------

TEST(AIClientReply, ErrorParsingTable) {
    // Builds 1000 graphemes of unequal size: an even index adds one emoji of two code points and
    // eight bytes, an odd index adds a single letter. Cutting by bytes or code points would give a
    // different length, or part a thumb from its tone.
    std::string emoji;
    for (int i = 0; i < 1000; ++i) emoji += (i % 2) ? "a" : "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // thumbs up, tone
    const std::string longMessage = json{{"message", emoji}}.dump();
    struct Case {
        int status;
        std::string body;
        ZanthAIClientError expected;
    };
    // Status 402 splits in two: the budget code, found in the JSON or in any letter case in plain
    // text, gives appBudgetExceeded, and the rest gives insufficientCredits. A nested error type
    // wins over an outer code. Bytes that are not UTF-8 give an empty message. The NUL row passes
    // its length of 10, because a plain literal would stop after "nul".
    const Case cases[] = {
        {402, R"({"error":{"code":"APP_BUDGET_EXCEEDED","message":"cap hit","app":"Notes"}})",
         ZanthAIClientError::appBudgetExceeded("Notes", "cap hit")},
        {402, "plain app_budget_exceeded text", ZanthAIClientError::appBudgetExceeded(std::nullopt, std::nullopt)},
        {402, R"({"message":"top up"})", ZanthAIClientError::insufficientCredits("top up")},
        {500, "", ZanthAIClientError::httpError(500, "")},
        {500, R"({"error":"overloaded"})", ZanthAIClientError::httpError(500, "overloaded")},
        {500, R"({"error":{"type":"server_error"},"code":"c"})", ZanthAIClientError::httpError(500, "server_error")},
        {503, "  <html>busy</html>\n", ZanthAIClientError::httpError(503, "<html>busy</html>")},
        {500, std::string("\xFF\xFE bad"), ZanthAIClientError::httpError(500, "")},
        {500, std::string("nul\0inside", 10), ZanthAIClientError::httpError(500, std::string("nul\0inside", 10))},
    };
    for (const auto& c : cases) EXPECT_EQ(ZanthAIClient::parseHTTPError(c.status, c.body), c.expected) << c.body;
    const auto cut = ZanthAIClient::parseHTTPError(500, longMessage);
    // Counting alone would accept the wrong 300 graphemes, so the text is also compared with the
    // exact prefix. That is 150 emoji and 150 letters, 1350 bytes in all.
    EXPECT_EQ(text::graphemeCount(cut.message()), 300u);
    EXPECT_EQ(cut.message(), std::string(text::graphemePrefix(emoji, 300)));
}

TEST(AIClientReply, AnswerExtractionTable) {
    // An answer is trimmed as a whole, and text parts are joined by newlines with parts lacking
    // text skipped. Empty content still counts as an answer and differs from nullopt. If choices
    // yield no text, the parser goes on to the top-level message or response.
    const std::pair<const char*, std::optional<std::string>> oneShot[] = {
        {R"({"choices":[{"message":{"content":"  hi \n"}}]})", "hi"},
        {R"({"choices":[{"message":{"content":""}}]})", ""},
        {R"({"choices":[{"message":{"content":[{"text":"a"},{"x":1},{"text":"b "}]}}]})", "a\nb"},
        {R"({"choices":[{"message":{"content":[{"x":1}]}}],"response":"r"})", "r"},
        {R"({"choices":[],"message":{"content":" m "}})", "m"},
        {R"({"choices":[]})", std::nullopt},
    };
    for (const auto& [body, answer] : oneShot) {
        EXPECT_EQ(ZanthAIClient::extractNonStreamingContent(json::parse(body)), answer) << body;
    }
    // Deltas keep their spaces and their parts are joined with nothing between, since each is a
    // fragment of running text. A delta whose content array holds no text gives nothing, even when
    // the same choice has a text field to fall back on.
    const std::pair<const char*, std::optional<std::string>> deltas[] = {
        {R"({"choices":[{"delta":{"content":" x "}}]})", " x "},
        {R"({"choices":[{"delta":{"content":[{"text":"a"},{"text":"b"}]}}]})", "ab"},
        {R"({"choices":[{"delta":{"content":[{"y":"a"}]},"text":"t"}]})", std::nullopt},
        {R"({"choices":[{"message":{"content":"m"}}]})", "m"},
        {R"({"choices":[{"text":"t"}]})", "t"},
        {R"({"choices":[1]})", std::nullopt},
    };
    for (const auto& [chunk, piece] : deltas) {
        EXPECT_EQ(ZanthAIClient::extractOpenAIStreamDelta(json::parse(chunk)), piece) << chunk;
    }
}

TEST(AIClientReply, BillingTable) {
    // The dollar header disagrees with the body in the first two rows, so those rows show which
    // source wins. The padded 1500 checks that header numbers are trimmed.
    HTTPResponseHead head;
    head.headers.add("X-Morrowvane-Available-Usd", "9");
    head.headers.add("X-Morrowvane-Credits-Available", " 1500 ");
    HTTPResponseHead nanHead;
    nanHead.headers.add("X-Morrowvane-Available-Usd", "nan");
    struct Case {
        const char* body;
        const HTTPResponseHead* head;
        ZanthAIBillingBalance expected;
    };
    // Body and headers are merged field by field, the body first. In the first row 2500000 micros
    // become 2.5 dollars, while the credits still come from the header. Numbers may come as
    // strings, but "nan" and "inf" count as absent, and so does a billing block that is not an
    // object. A null head means there are no headers to consult.
    const Case cases[] = {
        {R"({"morrowvane_billing":{"available_micros":2500000}})", &head, {2.5, 1500}},
        {R"({"morrowvane_billing":{"available_usd":"1.25","credits_available":7}})", &head, {1.25, 7}},
        {R"({})", &head, {9, 1500}},
        {R"({})", &nanHead, {std::nullopt, std::nullopt}},
        {R"({"morrowvane_billing":{"credits_available":"inf"}})", nullptr, {std::nullopt, std::nullopt}},
        {R"({"morrowvane_billing":[1]})", nullptr, {std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        const json object = json::parse(c.body);
        EXPECT_EQ(ZanthAIClient::extractBillingBalance(c.head, &object), c.expected) << c.body;
    }
}

// --- One-shot against stand-ins ------------------------------------------------------------------

TEST(AIClientOneShot, ProvidersOverTheWire) {
    Rig rig;
    rig.server.setHandler("/v1/chat/completions", [](const HttpRequest&) {
        return HttpResponse::text(200, R"({"choices":[{"message":{"content":" Hello "}}]})", "application/json");
    });
    rig.server.setHandler("/api/chat", [](const HttpRequest&) {
        return HttpResponse::text(200, R"({"message":{"role":"assistant","content":"Merhaba"},"done":true})");
    });
    // Splits the balance over both sources: credits 12 in the body, dollars 3.5 in a header. The
    // single update expected below must hold both.
    rig.server.setHandler("/v1/ai/chat/completions", [](const HttpRequest&) {
        return HttpResponse::text(
                   200, R"({"choices":[{"message":{"content":"ok"}}],"morrowvane_billing":{"credits_available":12}})")
            .withHeader("X-Morrowvane-Available-Usd", "3.5");
    });
    EXPECT_EQ(rig.client.complete("s", "u", rig.config(ZanthAIProvider::openAI, "/v1/chat/completions"), "key"),
              "Hello");
    EXPECT_EQ(rig.client.complete("s", "u", rig.config(ZanthAIProvider::ollamaLocal, "/api/chat"), std::nullopt),
              "Merhaba");
    EXPECT_EQ(rig.client.complete("s", "u", rig.config(ZanthAIProvider::morrowvaneCredits, "/v1/ai/chat/completions"),
                                  std::nullopt),
              "ok");
    // Three calls have finished by now and only one update exists, so replies from OpenAI and
    // Ollama report no balance.
    EXPECT_EQ(rig.billing.updates, (std::vector<ZanthAIBillingBalance>{{3.5, 12}}));
    EXPECT_EQ(rig.server.requestsFor("/v1/ai/chat/completions").at(0).request.header("Authorization"),
              "Bearer saved-token");
    EXPECT_FALSE(rig.server.requestsFor("/api/chat").at(0).request.header("Authorization"));

    // A success without an answer still reports the balance; an error reports none.
    rig.server.setHandler("/v1/ai/chat/completions", [](const HttpRequest&) {
        return HttpResponse::text(200, R"({"choices":[],"morrowvane_billing":{"available_usd":1}})");
    });
    EXPECT_EQ(clientError([&] {
                  rig.client.complete("s", "u",
                                      rig.config(ZanthAIProvider::morrowvaneCredits, "/v1/ai/chat/completions"), "k");
              }).kind(),
              Kind::emptyResponse);
    rig.server.setHandler("/v1/ai/chat/completions", [](const HttpRequest&) {
        return HttpResponse::text(402, R"({"message":"empty"})").withHeader("X-Morrowvane-Available-Usd", "0");
    });
    EXPECT_EQ(clientError([&] {
                  rig.client.complete("s", "u",
                                      rig.config(ZanthAIProvider::morrowvaneCredits, "/v1/ai/chat/completions"), "k");
              }),
              ZanthAIClientError::insufficientCredits("empty"));
    // One update comes from the first credits call and one from the success without an answer. The
    // 402 carried a balance header too, yet added nothing.
    EXPECT_EQ(rig.billing.updates.size(), 2u);

    // An HTML page with 200 is no answer.
    rig.server.setHandler("/v1/chat/completions", [](const HttpRequest&) {
        return HttpResponse::text(200, "<html>login</html>", "text/html");
    });
    EXPECT_EQ(clientError([&] {
                  rig.client.complete("s", "u", rig.config(ZanthAIProvider::openAI, "/v1/chat/completions"), "k");
              }).kind(),
              Kind::emptyResponse);
}

TEST(AIClientOneShot, BoundedBodiesAndNoAuthorizationAcrossOrigins) {
    Rig rig;
    rig.server.setHandler("/big", [](const HttpRequest&) {
        // One byte over the limit, so a reply of exactly the limit is not what is being refused.
        return HttpResponse::text(200, std::string(ZanthAIClient::kMaxReplyBytes + 1, ' '));
    });
    // Written out by hand because the size limit raises TransferError, which clientError does not
    // catch.
    try {
        rig.client.complete("s", "u", rig.config(ZanthAIProvider::openAI, "/big"), "k");
        ADD_FAILURE() << "no error";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.kind(), TransferError::Kind::replyTooLarge);
    }
    const std::string hidden = R"({"message":")" + std::string(20'000, 'x') + R"("})";
    rig.server.setHandler("/401", [hidden](const HttpRequest&) { return HttpResponse::text(401, hidden); });
    const auto error =
        clientError([&] { rig.client.complete("s", "u", rig.config(ZanthAIProvider::openAI, "/401"), "k"); });
    EXPECT_EQ(error.kind(), Kind::httpError);
    // The message is the raw start of the body, not the parsed field, so a body this long is not
    // read as complete JSON. The opening {"message":" takes 12 characters, which leaves 288 of the
    // 300 for the x run.
    EXPECT_EQ(error.message(), std::string(R"({"message":")") + std::string(300 - 12, 'x'));

    // The same server under another host name is another origin. Status 307 keeps the method and
    // the body, so the call still gets its answer, but the key must not follow it.
    rig.server.addRedirect("/moved", rig.server.urlWithHost("localhost", "/v1/chat/completions"), 307);
    rig.server.setHandler("/v1/chat/completions",
                          [](const HttpRequest&) { return HttpResponse::text(200, R"({"response":"r"})"); });
    EXPECT_EQ(rig.client.complete("s", "u", rig.config(ZanthAIProvider::openAI, "/moved"), "secret"), "r");
    EXPECT_FALSE(rig.server.requestsFor("/v1/chat/completions").at(0).request.header("Authorization"));
}

TEST(AIClientOneShot, WithoutCallbackTheCreditsStoreHearsOnTheMainQueue) {
    // Installed before the client runs, so that work posted to the main queue waits for pump().
    // That makes the moment before delivery visible to the test.
    auto queue = std::make_shared<ManualMainQueue>();
    MainQueue::install(queue);
    Rig rig(false);
    rig.server.setHandler("/v1/ai/chat/completions", [](const HttpRequest&) {
        return HttpResponse::text(200, R"({"response":"r","morrowvane_billing":{"available_usd":4}})");
    });
    rig.client.complete("s", "u", rig.config(ZanthAIProvider::morrowvaneCredits, "/v1/ai/chat/completions"), "k");
    // The store is shared by the whole process, so this also requires that nothing run earlier in
    // it has filled the profile.
    EXPECT_FALSE(ZanthCreditsAccountStore::shared()->state().profile);
    // A result of one shows that the reply posted a single task. Only running that task may change
    // the store.
    EXPECT_EQ(queue->pump(), 1u);
    ASSERT_TRUE(ZanthCreditsAccountStore::shared()->state().profile);
    EXPECT_TRUE(ZanthCreditsAccountStore::shared()->state().isSignedIn);
}

// --- Streaming ------------------------------------------------------------------------------------

TEST(AIStreamLines, SplitterAtEveryByteOffset) {
    // Mixes all three line endings: CRLF after a, CR after b, LF after c, LF for an empty line, CR
    // after d, CRLF for a second empty line, and no ending after e.
    const std::string fixture = "a\r\nb\rc\n\nd\r\r\ne";
    const std::vector<std::string> expected{"a", "b", "c", "", "d", "", "e"};
    // Tries each pair of cuts in the 13 bytes, 105 in total, including empty pieces. A cut at 2
    // falls between the CR and LF after a. The LF that opens the next piece must then be
    // swallowed, or an extra empty line would appear.
    for (std::size_t cut = 0; cut <= fixture.size(); ++cut) {
        for (std::size_t second = cut; second <= fixture.size(); ++second) {
            ZanthAILineSplitter splitter;
            std::vector<std::string> lines;
            auto collect = [&](std::string_view line) {
                lines.emplace_back(line);
                return true;
            };
            splitter.feed(std::string_view(fixture).substr(0, cut), collect);
            splitter.feed(std::string_view(fixture).substr(cut, second - cut), collect);
            splitter.feed(std::string_view(fixture).substr(second), collect);
            // The final "e" has no terminator, so it can only come out here.
            splitter.finish(collect);
            EXPECT_EQ(lines, expected) << cut << " " << second;
        }
    }
    // With a limit of four bytes, a fifth byte without a line end must throw during feed, not wait
    // for finish.
    ZanthAILineSplitter small(4);
    EXPECT_THROW(small.feed("12345", [](std::string_view) { return true; }), TransferError);
}

// The SSE rules over the wire, the body replayed in two pieces split at many byte offsets.
TEST(AIStream, EventStreamRulesAcrossSplits) {
    // Comments, event, id and retry lines give nothing, and neither do empty deltas, broken JSON,
    // JSON that is not an object, or bad UTF-8. A bare JSON line counts as data, but a bare [DONE]
    // does not end the stream: "llo" and " w" still follow it. Only the data line with [DONE] ends
    // it, trailing space included, so "after" is never delivered.
    const std::string sse =
        ": keep-alive\r\n"
        "event: message\nid: 1\nretry: 10\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"He\"}}]}\n\n"
        "data:{\"choices\":[{\"delta\":{\"content\":\"\"}}]}\r\n"
        "data: not json\n"
        "data: [1,2]\n"
        "[DONE]\n"
        "{\"choices\":[{\"delta\":{\"content\":[{\"text\":\"l\"},{\"text\":\"lo\"}]}}]}\r"
        "data: \xFF\xFE\n"
        "data: {\"choices\":[{\"message\":{\"content\":\" w\"}}],\"morrowvane_billing\":{\"credits_available\":5}}\n"
        "data: [DONE] \n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"after\"}}]}\n";
    Rig rig;
    // Atomic because the test thread writes it while the server's handler reads it.
    std::atomic<std::size_t> cut{0};
    rig.server.setHandler("/v1/ai/chat/completions", [&](const HttpRequest&) {
        HttpResponse r = HttpResponse::text(200, "", "text/event-stream").withHeader("X-Morrowvane-Available-Usd", "2");
        // The short delay before the second piece encourages the client to read the two parts
        // separately.
        r.pieces = {HttpBodyPiece{0ms, sse.substr(0, cut)}, HttpBodyPiece{2ms, sse.substr(cut)}};
        // The offset grows by 3, so its parity flips on each round and both body framings take
        // turns.
        r.chunkedPieces = cut % 2 == 0;
        return r;
    });
    const auto config = rig.config(ZanthAIProvider::morrowvaneCredits, "/v1/ai/chat/completions");
    for (std::size_t i = 0; i <= sse.size(); i += 3) {
        cut = i;
        auto stream = rig.client.completeStreaming("s", "u", config, "k");
        EXPECT_EQ(drain(stream), (std::vector<std::string>{"He", "llo", " w"})) << i;
    }
    // Each balance combines the dollars from the header with the credits from the last event.
    // Checking first that the list is not empty keeps the loop below from passing without a single
    // update.
    std::lock_guard lock(rig.billing.mutex);
    ASSERT_FALSE(rig.billing.updates.empty());
    for (const auto& update : rig.billing.updates) EXPECT_EQ(update, (ZanthAIBillingBalance{2, 5}));
}

TEST(AIStream, OllamaLinesAndLastLineWithoutTerminator) {
    Rig rig;
    rig.server.setHandler("/api/chat", [](const HttpRequest& request) {
        HttpResponse r = HttpResponse::text(200, "", "application/x-ndjson");
        // The model name in the request selects the body, so one handler serves both streams.
        if (json::parse(request.body)["model"] == "done") {
            // A done value of "true" as a string does not end the stream, only the boolean does.
            // The line that ends it still delivers its own text, and the line after it is dropped.
            r.body =
                "{\"message\":{\"content\":\"a\"},\"done\":\"true\"}\n"
                "junk\n"
                "{\"response\":\" b\\n\",\"done\":true}\n"
                "{\"response\":\"never\"}\n";
        } else {
            // The last object has no newline, so "y" appears only if the end of the body also ends
            // the line.
            r.body = "{\"message\":{\"content\":\"x\"}}\n{\"message\":{\"content\":\"y\"}}";
        }
        return r;
    });
    auto config = rig.config(ZanthAIProvider::ollamaLocal, "/api/chat");
    config.model = "done";
    auto stream = rig.client.completeStreaming("s", "u", config, std::nullopt);
    EXPECT_EQ(drain(stream), (std::vector<std::string>{"a", " b\n"}));
    config.model = "open";
    auto second = rig.client.completeStreaming("s", "u", config, std::nullopt);
    EXPECT_EQ(drain(second), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(json::parse(rig.server.requestsFor("/api/chat").at(0).request.body)["stream"], true);
    EXPECT_FALSE(rig.server.requestsFor("/api/chat").at(0).request.header("Accept") == "text/event-stream");
}

TEST(AIStream, FailuresArriveOnFirstNext) {
    Rig rig;
    // Even a bad endpoint does not throw here. The error is held back for the first next(), so
    // callers need a handler only around reading.
    auto invalid = rig.client.completeStreaming("s", "u", ZanthAIConfig::make(ZanthAIProvider::openAI, "", ""), "k");
    EXPECT_EQ(clientError([&] { invalid.next(); }).kind(), Kind::invalidEndpoint);
    // An error is delivered once. After it the stream is simply over.
    EXPECT_EQ(invalid.next(), std::nullopt);

    rig.server.setHandler("/401", [](const HttpRequest&) {
        return HttpResponse::text(401, R"({"message":")" + std::string(20'000, 'y') + R"("})");
    });
    auto denied = rig.client.completeStreaming("s", "u", rig.config(ZanthAIProvider::openAI, "/401"), "k");
    const auto error = clientError([&] { denied.next(); });
    EXPECT_EQ(error.statusCode(), 401);
    EXPECT_EQ(text::graphemeCount(error.message()), 300u);

    rig.server.setHandler("/long", [](const HttpRequest&) {
        // The "data: " prefix puts the line six bytes above the limit.
        return HttpResponse::text(200, "data: " + std::string(ZanthAIClient::kMaxStreamLineBytes, 'z') + "\n");
    });
    auto tooLong = rig.client.completeStreaming("s", "u", rig.config(ZanthAIProvider::openAI, "/long"), "k");
    EXPECT_THROW(tooLong.next(), TransferError);
}

TEST(AIStream, CutStreamsEndWithTheTransportErrorAndNoBilling) {
    const std::string event = "data: {\"choices\":[{\"delta\":{\"content\":\"p\"}}]}\n";
    struct Cut {
        const char* what;
        bool chunked;
        bool reset;
        bool idle;
    };
    // Three cases break the connection early in different ways, and the fourth leaves it open but
    // silent for longer than the idle limit. All of them must look like a transport failure, not
    // like a finished answer.
    for (const Cut& cut : {Cut{"short length", false, false, false}, Cut{"unterminated chunks", true, false, false},
                           Cut{"reset", false, true, false}, Cut{"idle", true, false, true}}) {
        SCOPED_TRACE(cut.what);
        // A new rig for each case starts with an empty list of updates, so a balance from one case
        // cannot be taken for another's.
        Rig rig;
        rig.server.setHandler("/v1/ai/chat/completions", [&](const HttpRequest&) {
            HttpResponse r = HttpResponse::text(200, "", "text/event-stream");
            r.headers.emplace_back("X-Morrowvane-Credits-Available", "10");
            // In the idle case the second piece comes after 3000 ms, well past the 500 ms limit
            // set below. Otherwise the server stops after two of the three pieces, so the body
            // stays incomplete.
            r.pieces = {HttpBodyPiece{0ms, event}, HttpBodyPiece{cut.idle ? 3000ms : 10ms, event},
                        HttpBodyPiece{0ms, event}};
            if (!cut.idle) r.cutAfterPieces = 2;
            r.chunkedPieces = cut.chunked;
            r.cutByReset = cut.reset;
            return r;
        });
        ZanthAIClient::Session session;
        session.streamIdleTimeout = 500ms;
        ZanthAIClient client(session, rig.manager, rig.billing.callback());
        auto stream = client.completeStreaming(
            "s", "u", rig.config(ZanthAIProvider::morrowvaneCredits, "/v1/ai/chat/completions"), "k");
        std::vector<std::string> pieces;
        try {
            while (auto piece = stream.next()) pieces.push_back(*piece);
            ADD_FAILURE() << "the cut stream ended normally";
        } catch (const TransferError& e) {
            EXPECT_EQ(e.kind(), TransferError::Kind::transport);
        }
        // Only an upper bound is checked, since how many pieces get through before the break
        // depends on timing.
        EXPECT_LE(pieces.size(), 2u);
        // The credits header had already arrived with the reply. A balance is reported only once
        // the stream has ended properly.
        EXPECT_TRUE(rig.billing.updates.empty());
    }
}

TEST(AIStream, CancelMidStreamEndsQuietlyAndJoinsAtOnce) {
    Rig rig;
    // Two pieces, then a minute's silence the stream would sit through if a cancel went unheard.
    rig.server.setHandler("/v1/ai/chat/completions", [](const HttpRequest&) {
        HttpResponse r = HttpResponse::text(200, "", "text/event-stream");
        r.headers.emplace_back("X-Morrowvane-Credits-Available", "10");
        for (auto delay : {50ms, 50ms, 60'000ms}) {
            r.pieces.push_back({delay, "data: {\"choices\":[{\"delta\":{\"content\":\"p\"}}]}\n"});
        }
        return r;
    });
    ZanthAIClient::Session patient = Rig::session();
    // Longer than the minute of silence, so the idle limit cannot end the stream and hide a cancel
    // that had no effect.
    patient.streamIdleTimeout = 120s;
    const ZanthAIClient client(patient, rig.manager, rig.billing.callback());
    auto stream = client.completeStreaming(
        "s", "u", rig.config(ZanthAIProvider::morrowvaneCredits, "/v1/ai/chat/completions"), "k");
    EXPECT_EQ(stream.next(), "p");
    const auto start = std::chrono::steady_clock::now();
    // The second piece may already be waiting at this point, yet next() must report the end and
    // not hand it over.
    stream.cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_EQ(stream.next(), std::nullopt);
    EXPECT_TRUE(rig.billing.updates.empty());

    // Dropping a stream blocked in another thread's next() wakes it without an error.
    auto dropped = std::make_unique<ZanthAICompletionStream>(client.completeStreaming(
        "s", "u", rig.config(ZanthAIProvider::morrowvaneCredits, "/v1/ai/chat/completions"), "k"));
    std::atomic<int> seen{0};
    std::thread consumer([&] {
        while (dropped->next()) ++seen;
    });
    // Two pieces seen means that the consumer is in its third next(), or about to enter it, with a
    // minute of silence ahead.
    ASSERT_TRUE(fetchwell::test::waitUntil([&] { return seen.load() >= 2; }));
    const auto dropStart = std::chrono::steady_clock::now();
    // The cancel is what releases the blocked thread. The join has to come before the reset,
    // because the consumer uses the stream until its loop ends.
    dropped->cancel();
    consumer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - dropStart, 15s);
    dropped.reset();
    EXPECT_TRUE(rig.billing.updates.empty());
}

}  // namespace
}  // namespace zanth
