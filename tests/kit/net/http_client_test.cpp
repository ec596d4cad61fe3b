/*
 * Exercises HTTPClient over real HTTP against a TestHttpServer running on the same machine, with a
 * few checks of header fields, origins and proxy settings that need no server. The typical path is
 * that a test registers handlers, builds a request with requestFor, sends it, and then compares
 * both the reply and the server's own log of what arrived. Failures come back as a TransferError,
 * which failureKind reduces to its kind. Tests that loop over cases clear the server's log before
 * the send, because they then expect exactly one logged request.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

#include "kit/net/CurlProxyOptions.h"
#include "kit/net/HTTPClient.h"
#include "kit/net/HTTPHeaderFields.h"
#include "kit/net/TransferError.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/RawTcpClient.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

using fetchwell::test::HttpRequest;
using fetchwell::test::HttpResponse;
using fetchwell::test::TestHttpServer;

// Answers every request with its method and body, so a reply shows what the server saw.
void addEcho(TestHttpServer& server, const std::string& path) {
    // The space is written even when the body is empty, so a bodyless GET is answered with "GET "
    // and its trailing space. The redirect cases compare against exactly that text.
    server.setHandler(
        path, [](const HttpRequest& request) { return HttpResponse::text(200, request.method + " " + request.body); });
}

// Fields not named here, such as headers and maxRedirects, keep their defaults; tests change them
// on the returned request before sending it.
HTTPRequest requestFor(std::string url, HTTPMethod method = HTTPMethod::get, std::optional<HTTPBody> body = {}) {
    HTTPRequest request;
    request.url = std::move(url);
    request.method = method;
    request.body = std::move(body);
    return request;
}

// Sends with a reply cap of 1024 bytes and returns the kind of the TransferError thrown. An
// exception of another type is not caught and fails the calling test.
TransferError::Kind failureKind(HTTPClient& client, const HTTPRequest& request, std::stop_token stop = {}) {
    try {
        client.send(request, stop, 1024);
    } catch (const TransferError& error) {
        return error.kind();
    }
    // Reached only when send returned normally. The failure is recorded without leaving the
    // function, so the value returned below is a mere filler: a caller expecting transport still
    // fails.
    ADD_FAILURE() << "no TransferError for " << request.url;
    return TransferError::Kind::transport;
}

// Names match without regard to case. Of the three fields added, set overwrites the first Accept
// and drops the later one, leaving two: ACCEPT at index 0, then X-One. The spelling kept is the
// one given to set.
TEST(HTTPHeaderFieldsTest, SetReplacesEveryFieldOfTheNameInPlace) {
    HTTPHeaderFields fields;
    fields.add("Accept", "a");
    fields.add("X-One", "1");
    fields.add("accept", "b");
    fields.set("ACCEPT", "c");
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields.fields()[0], (HTTPHeaderFields::Field{"ACCEPT", "c"}));
    EXPECT_EQ(fields.value("accept"), "c");
    EXPECT_TRUE(fields.remove("x-one"));
    EXPECT_FALSE(fields.contains("X-One"));
}

TEST(HTTPClientTest, SameOriginComparesSchemeHostAndPort) {
    // Host case, path and query do not count, and a port left out equals the scheme's default,
    // here 80.
    EXPECT_TRUE(isSameOrigin("http://A.example/x", "http://a.example:80/y?z"));
    EXPECT_TRUE(isSameOrigin("https://a.example/", "https://a.example:443/"));
    EXPECT_FALSE(isSameOrigin("http://a.example/", "https://a.example/"));
    EXPECT_FALSE(isSameOrigin("http://a.example/", "http://a.example:8080/"));
    EXPECT_FALSE(isSameOrigin("http://a.example/", "http://b.a.example/"));
    // Equal text is not enough: a string that does not parse as a URL has no origin, so the answer
    // is false even against itself.
    EXPECT_FALSE(isSameOrigin("not a url", "not a url"));
}

// The proxy string holds only scheme, host and port. The socks5h row shows why the user and
// password travel separately: the space in "us er" and the '@' in "p@ss" would need escaping
// inside a URL, but here they come through unchanged.
TEST(CurlProxyOptionsTest, EachSchemeMapsToItsProxyTypeWithCredentialsApart) {
    struct Case {
        ProxyEndpoint endpoint;
        std::string proxy;
        long type;
    };
    const Case cases[] = {
        {{"http", "127.0.0.1", 8080, {}, {}}, "http://127.0.0.1:8080", CURLPROXY_HTTP},
        {{"https", "proxy.example", 443, {}, {}}, "https://proxy.example:443", CURLPROXY_HTTPS},
        {{"socks5", "[::1]", 1080, {}, {}}, "socks5://[::1]:1080", CURLPROXY_SOCKS5},
        {{"socks5h", "127.0.0.1", 9050, "us er", "p@ss"}, "socks5h://127.0.0.1:9050", CURLPROXY_SOCKS5_HOSTNAME},
        {{"socks4", "10.0.0.1", 1081, {}, {}}, "socks4://10.0.0.1:1081", CURLPROXY_SOCKS4},
    };
    for (const auto& c : cases) {
        const CurlProxySettings settings = curlProxySettings(c.endpoint);
        EXPECT_EQ(settings.proxy, c.proxy);
        EXPECT_EQ(settings.proxyType, c.type) << c.proxy;
        // Of the five schemes only socks5h leaves name lookup to the proxy; plain socks5 must
        // report false although it differs by a single letter.
        EXPECT_EQ(settings.resolvesNamesThroughProxy(), c.endpoint.scheme == "socks5h") << c.proxy;
        EXPECT_EQ(settings.user, c.endpoint.user);
        EXPECT_EQ(settings.password, c.endpoint.password);
    }
}

TEST(HTTPClientTest, EachMethodSendsItsBodyAndContentType) {
    TestHttpServer server;
    addEcho(server, "/echo");
    struct Case {
        HTTPMethod method;
        std::optional<HTTPBody> body;
        std::string seenBody;
        // No value means the field must be absent from the request, which is not the same as
        // present and empty.
        std::optional<std::string> seenType;
    };
    const Case cases[] = {
        {HTTPMethod::get, std::nullopt, "", std::nullopt},
        {HTTPMethod::post, HTTPBody{R"({"a":1})", "application/json"}, R"({"a":1})", "application/json"},
        {HTTPMethod::post, HTTPBody{"raw", ""}, "raw", std::nullopt},  // no form type made up by libcurl
        {HTTPMethod::post, std::nullopt, "", std::nullopt},
        {HTTPMethod::put, HTTPBody{std::string(2 << 20, 'p'), "application/octet-stream"}, std::string(2 << 20, 'p'),
         "application/octet-stream"},
        {HTTPMethod::delete_, HTTPBody{"why=1", "text/plain"}, "why=1", "text/plain"},
        {HTTPMethod::delete_, std::nullopt, "", std::nullopt},
    };
    HTTPClient client;
    for (const auto& c : cases) {
        const std::string name(methodName(c.method));
        server.clearLog();
        auto request = requestFor(server.url("/echo"), c.method, c.body);
        // The echo returns the whole body, so the cap must exceed the largest one: the PUT case
        // gets back 2097152 bytes plus the 4 of "PUT ", which fits within 4 MiB but not within 2.
        const HTTPReply reply = client.send(request, {}, 4 << 20);
        EXPECT_EQ(reply.head.statusCode, 200) << name;
        EXPECT_EQ(reply.body, name + " " + c.seenBody) << name;
        const auto log = server.requests();
        ASSERT_EQ(log.size(), 1u) << name;
        EXPECT_EQ(log[0].request.method, name);
        EXPECT_EQ(log[0].request.header("Content-Type"), c.seenType) << name;
        // libcurl adds "Expect: 100-continue" to large uploads by itself and then waits for the
        // server's go-ahead; the 2 MiB PUT would show it.
        EXPECT_FALSE(log[0].request.header("Expect")) << name;
    }

    auto typed = requestFor(server.url("/echo"), HTTPMethod::post, HTTPBody{"x", "application/json"});
    typed.headers.set("content-type", "text/plain");  // the body's own type wins
    client.send(typed, {}, 1024);
    // The log was not cleared after the loop's last case, so the newest entry is the one to look
    // at.
    EXPECT_EQ(server.requests().back().request.header("Content-Type"), "application/json");

    // A GET with a body is the caller's mistake rather than a failed transfer, hence a different
    // exception type that failureKind would not catch.
    EXPECT_THROW(client.send(requestFor(server.url("/echo"), HTTPMethod::get, HTTPBody{"x", ""}), {}, 1024),
                 std::invalid_argument);
}

// A POST becomes a GET on 301, 302 and 303, while a PUT does so only on 303 and survives 302. With
// 307 and 308 both method and body are kept.
TEST(HTTPClientTest, RedirectsTurnIntoGetOrKeepTheBodyAsBrowsersDo) {
    TestHttpServer server;
    addEcho(server, "/target");
    struct Case {
        int status;
        HTTPMethod method;
        std::string seenAtTarget;  // method and body
    };
    const Case cases[] = {
        {301, HTTPMethod::post, "GET "},       {302, HTTPMethod::post, "GET "},
        {303, HTTPMethod::post, "GET "},       {303, HTTPMethod::put, "GET "},
        {302, HTTPMethod::put, "PUT payload"}, {307, HTTPMethod::post, "POST payload"},
        {308, HTTPMethod::put, "PUT payload"},
    };
    HTTPClient client;
    for (const auto& c : cases) {
        const std::string path = "/moved-" + std::to_string(c.status);
        server.addRedirect(path, "/target", c.status);
        server.clearLog();
        const auto reply =
            client.send(requestFor(server.url(path), c.method, HTTPBody{"payload", "text/plain"}), {}, 1024);
        EXPECT_EQ(reply.body, c.seenAtTarget) << c.status << " " << methodName(c.method);
        // The reply's head carries the address finally reached, not the one asked for.
        EXPECT_EQ(reply.head.url, server.url("/target"));
        const auto log = server.requestsFor("/target");
        ASSERT_EQ(log.size(), 1u);
        // A body that is dropped must take its Content-Type with it, since the field would
        // describe content no longer sent.
        const bool keptBody = c.seenAtTarget != "GET ";
        EXPECT_EQ(log[0].request.header("Content-Type").has_value(), keptBody) << c.status;
    }
}

TEST(HTTPClientTest, CrossOriginRedirectDropsCredentialsButNotOtherFields) {
    TestHttpServer server;
    addEcho(server, "/end");
    server.addRedirect("/same", "/end", 307);
    // Both paths end at the same server and handler; only the host name differs, which is enough
    // to make another origin. Status 307 keeps the POST and its body, so the two runs differ in
    // nothing but the credentials.
    server.addRedirect("/cross", server.urlWithHost("localhost", "/end"), 307);
    HTTPClient client;
    for (const std::string path : {"/same", "/cross"}) {
        server.clearLog();
        auto request = requestFor(server.url(path), HTTPMethod::post, HTTPBody{"b", "text/plain"});
        request.headers.set("Authorization", "Bearer secret");
        request.headers.set("Cookie", "session=1");
        request.headers.set("X-Kept", "yes");
        // Written out as it stands, this value would end its line and start a second field, Evil.
        // The client leaves out the whole field, so neither name reaches the server.
        request.headers.set("X-Injected", "a\r\nEvil: 1");
        EXPECT_EQ(client.send(request, {}, 1024).body, "POST b");
        const auto log = server.requestsFor("/end");
        ASSERT_EQ(log.size(), 1u);
        const bool same = path == "/same";
        EXPECT_EQ(log[0].request.header("Authorization").has_value(), same) << path;
        EXPECT_EQ(log[0].request.header("Cookie").has_value(), same) << path;
        EXPECT_EQ(log[0].request.header("X-Kept"), "yes");
        EXPECT_FALSE(log[0].request.header("X-Injected"));
        EXPECT_FALSE(log[0].request.header("Evil"));
    }
}

TEST(HTTPClientTest, ReplyCapAllowsExactlyTheCapAndRefusesMore) {
    TestHttpServer server;
    server.addFile("/thousand", {.content = std::string(1000, 'x')});
    server.addFile("/large", {.content = std::string(4 * 1024 * 1024, 'y')});
    server.setHandler("/missing", [](const HttpRequest&) { return HttpResponse::text(404, "no such thing"); });
    HTTPClient client;

    EXPECT_EQ(client.send(requestFor(server.url("/thousand")), {}, 1000).body, std::string(1000, 'x'));
    try {
        client.send(requestFor(server.url("/thousand")), {}, 999);
        ADD_FAILURE() << "a reply past the cap was taken";
    } catch (const TransferError& error) {
        EXPECT_EQ(error.kind(), TransferError::Kind::replyTooLarge);
        // The message names the cap that was exceeded.
        EXPECT_NE(std::string(error.what()).find("999"), std::string::npos);
    }
    EXPECT_EQ(failureKind(client, requestFor(server.url("/large"))), TransferError::Kind::replyTooLarge);
    // The server did not get to send all 4 MiB, so the transfer is broken off once the cap of 1024
    // is passed, instead of being read to the end and then rejected.
    EXPECT_LT(server.bodyBytesSent("/large"), 4u * 1024 * 1024);

    // An error status is an answer like any other, its body included; the handle is still usable.
    const auto missing = client.send(requestFor(server.url("/missing")), {}, 1000);
    EXPECT_EQ(missing.head.statusCode, 404);
    EXPECT_EQ(missing.body, "no such thing");
}

TEST(HTTPClientTest, StopTokenCancelsAWaitingRequestPromptly) {
    TestHttpServer server;
    server.setHandler("/slow", [](const HttpRequest&) {
        HttpResponse response = HttpResponse::text(200, "late");
        // Without cancellation the reply would take 20 seconds, twice the limit checked at the end
        // of the test.
        response.shape.headerDelay = std::chrono::seconds(20);
        return response;
    });
    HTTPClient client;
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_EQ(failureKind(client, requestFor(server.url("/slow")), stopped.get_token()),
              TransferError::Kind::cancelled);
    // A stop requested before send means that nothing is sent at all.
    EXPECT_EQ(server.requestCount(), 0u);

    std::stop_source source;
    // The stop is requested only after the server has the request, so it interrupts the wait for a
    // reply and not the start of the transfer. Being declared after the server and the source it
    // refers to, the thread is joined before either is destroyed.
    std::jthread stopper([&] {
        server.waitForRequests(1);
        source.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        failureKind(client, requestFor(server.url("/slow"), HTTPMethod::post, HTTPBody{"b", ""}), source.get_token()),
        TransferError::Kind::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(HTTPClientTest, FailuresAreSortedIntoKinds) {
    TestHttpServer server;
    // The path redirects to itself, so only the request's own limit can end the chain.
    server.addRedirect("/loop", "/loop");
    const fetchwell::test::HeldLoopbackPort closed;
    const std::string closedURL = closed.url("/gone");

    HTTPClient client;
    auto loop = requestFor(server.url("/loop"));
    loop.maxRedirects = 2;
    EXPECT_EQ(failureKind(client, loop), TransferError::Kind::tooManyRedirects);
    EXPECT_EQ(failureKind(client, requestFor("ftp://127.0.0.1/x")), TransferError::Kind::unsupportedScheme);
    // The scheme is supported but there is no host, so this is a malformed URL and not an
    // unsupported scheme.
    EXPECT_EQ(failureKind(client, requestFor("http://")), TransferError::Kind::invalidURL);
    try {
        // Caught here rather than through failureKind, which would discard the libcurl code and
        // the detail text checked below.
        client.send(requestFor(closedURL), {}, 1024);
        ADD_FAILURE() << "a closed port answered";
    } catch (const TransferError& error) {
        EXPECT_EQ(error.kind(), TransferError::Kind::transport);
        EXPECT_EQ(error.curlCode(), CURLE_COULDNT_CONNECT);
        EXPECT_FALSE(error.detail().empty());
    }
}

}  // namespace
}  // namespace zanth
