#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>
#include <string>
#include <thread>

#include "core/http/ChunkedHTTPStream.h"
#include "core/http/NetworkTransferError.h"
#include "core/model/DownloadError.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/RawTcpClient.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

using test::HttpFault;
using test::HttpRequest;
using test::HttpResponse;
using test::ServedFile;
using test::TestHttpServer;

std::string patternedBytes(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return out;
}

// Collects what the stream delivers.
struct Received {
    HTTPResponseHead head;
    bool sawHead = false;
    std::string body;

    HTTPHeadHandler headHandler(bool readBody = true) {
        return [this, readBody](const HTTPResponseHead& h) {
            head = h;
            sawHead = true;
            return readBody;
        };
    }
    HTTPChunkSink sink() {
        return [this](std::string_view chunk) {
            body.append(chunk);
            return ChunkDisposition::proceed;
        };
    }
};

class RangedStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        content = patternedBytes(200'000);
        server.addFile("/file", ServedFile{.content = content,
                                           .etag = std::string("\"v1\""),
                                           .lastModified = std::string("Sun, 06 Nov 1994 08:49:37 GMT")});
    }

    ChunkedHTTPStream::Request request(std::string_view path, std::optional<RequestedRange> range = std::nullopt) {
        ChunkedHTTPStream::Request r;
        r.url = server.url(path);
        r.range = range;
        r.expectedTotalLength = static_cast<std::int64_t>(content.size());
        return r;
    }

    std::string content;
    TestHttpServer server;
};

TEST_F(RangedStreamTest, RangeArrivesWholeWithTheHeadersAsked) {
    auto r = request("/file", RequestedRange{1000, 50'999});
    r.eTag = "\"v1\"";
    r.customHeaders = {{"Range", "bytes=0-"}};
    Received received;
    CurlTransferHandle handle;
    auto result = ChunkedHTTPStream::open(r, {}, received.headHandler(), received.sink(), &handle);
    EXPECT_TRUE(result.bodyComplete);
    EXPECT_EQ(result.head.statusCode, 206);
    EXPECT_EQ(result.head.url, server.url("/file"));
    EXPECT_EQ(received.body, content.substr(1000, 50'000));
    EXPECT_EQ(result.bodyBytes, 50'000u);

    auto log = server.requestsFor("/file");
    ASSERT_EQ(log.size(), 1u);
    const HttpRequest& sent = log[0].request;
    EXPECT_EQ(sent.header("Range"), "bytes=1000-50999");
    EXPECT_EQ(sent.header("If-Range"), "\"v1\"");
    EXPECT_EQ(sent.header("User-Agent"), std::string(kTransferUserAgent));
    EXPECT_EQ(sent.header("Accept-Encoding"), "identity") << "compression must never be asked for";

    // The same handle serves the next range over the same connection.
    Received second;
    ChunkedHTTPStream::open(request("/file", RequestedRange{0, 9}), {}, second.headHandler(), second.sink(), &handle);
    EXPECT_EQ(second.body, content.substr(0, 10));
    auto all = server.requestsFor("/file");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].request.connectionId, all[1].request.connectionId);
}

TEST_F(RangedStreamTest, WeakTagFallsBackToTheDateAndAChangedFileAnswersWhole) {
    server.addFile("/weak", ServedFile{.content = content,
                                       .etag = std::string("W/\"v1\""),
                                       .lastModified = std::string("Sun, 06 Nov 1994 08:49:37 GMT")});
    auto r = request("/weak", RequestedRange{10, 19});
    r.eTag = "W/\"v1\"";
    r.lastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
    Received received;
    ChunkedHTTPStream::open(r, {}, received.headHandler(), received.sink());
    EXPECT_EQ(server.requestsFor("/weak").at(0).request.header("If-Range"), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(received.head.statusCode, 206);

    // A validator the server no longer has: it answers 200 with the whole file; the caller judges.
    r.lastModified = "Mon, 07 Nov 1994 08:49:37 GMT";
    Received changed;
    ChunkedHTTPStream::open(r, {}, changed.headHandler(false), changed.sink());
    EXPECT_EQ(changed.head.statusCode, 200);
    EXPECT_TRUE(changed.body.empty());
}

TEST_F(RangedStreamTest, MismatchedContentRangeFailsBeforeAnyByteIsDelivered) {
    const char* lies[] = {"bytes 0-9999/200000", "bytes 5000-14999/300000", "bytes 5000-99999/200000"};
    for (const char* lie : lies) {
        server.addFault("/file", HttpFault{.contentRange = std::string(lie)});
        Received received;
        try {
            ChunkedHTTPStream::open(request("/file", RequestedRange{5000, 14'999}), {}, received.headHandler(),
                                    received.sink());
            ADD_FAILURE() << "accepted " << lie;
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.kind(), DownloadError::Kind::invalidResponse) << lie;
        }
        EXPECT_FALSE(received.sawHead) << lie;
        EXPECT_TRUE(received.body.empty()) << lie;
    }
}

TEST_F(RangedStreamTest, DroppedBodyIsATransportErrorAfterTheBytesThatCame) {
    server.addFault("/file", HttpFault{.shape = {.dropAfterBodyBytes = 30'000}});
    Received received;
    try {
        ChunkedHTTPStream::open(request("/file", RequestedRange{0, 99'999}), {}, received.headHandler(),
                                received.sink());
        FAIL() << "a truncated body must not end normally";
    } catch (const NetworkTransferError& error) {
        EXPECT_EQ(error.kind(), NetworkTransferError::Kind::networkConnectionLost);
    }
    EXPECT_EQ(received.body, content.substr(0, 30'000));
}

TEST_F(RangedStreamTest, RefusedHeadAndStoppingSinkEndTheTransferEarly) {
    Received refused;
    auto result = ChunkedHTTPStream::open(request("/file"), {}, refused.headHandler(false), refused.sink());
    EXPECT_FALSE(result.bodyComplete);
    EXPECT_TRUE(refused.body.empty());

    std::size_t got = 0;
    result = ChunkedHTTPStream::open(
        request("/file"), {}, [](const HTTPResponseHead&) { return true; },
        [&](std::string_view chunk) {
            got += chunk.size();
            return ChunkDisposition::stop;
        });
    EXPECT_FALSE(result.bodyComplete);
    EXPECT_GT(got, 0u);
    EXPECT_EQ(result.bodyBytes, got);
}

TEST_F(RangedStreamTest, SinkErrorsLeaveTheTransferUnchanged) {
    auto r = request("/file");
    EXPECT_THROW(ChunkedHTTPStream::open(
                     r, {}, [](const HTTPResponseHead&) { return true; },
                     [](std::string_view) -> ChunkDisposition {
                         throw DownloadError::diskWriteFailed("No space left on device");
                     }),
                 DownloadError);
}

TEST_F(RangedStreamTest, StopAbortsPromptlyWhileConnectingAndWhileReading) {
    // A slow head: the stop arrives while libcurl waits for it. A stop that went unheard would
    // end in the 30 s head timeout's error instead of a cancellation.
    server.addFault("/file", HttpFault{.shape = {.headerDelay = std::chrono::milliseconds(60'000)}, .times = 0});
    std::stop_source source;
    const std::size_t asked = server.requestCount();
    std::thread stopper([&] {
        // The server holds the request: libcurl is waiting for the head.
        server.waitForRequests(asked + 1);
        source.request_stop();
    });
    Received received;
    try {
        ChunkedHTTPStream::open(request("/file"), source.get_token(), received.headHandler(), received.sink());
        ADD_FAILURE() << "no cancellation";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::cancelled);
    }
    stopper.join();
    // Ended while the server still held its answer back.
    EXPECT_FALSE(server.requestsFor("/file").back().completed);

    // A trickling body (the whole file would take 100 s): the stop arrives between chunks.
    server.clearFaults("/file");
    // Every request to the file trickles: a late request of the held phase above cannot take
    // the fault meant for this one.
    server.addFault("/file", HttpFault{.shape = {.bytesPerSecond = 2000}, .times = 0});
    std::stop_source reading;
    Received partial;
    server.clearLog();
    std::thread stopper2([&] {
        // Part of the body is out, far from all of it.
        test::waitUntil([&] { return server.bodyBytesSent("/file") > 0; });
        reading.request_stop();
    });
    EXPECT_THROW(ChunkedHTTPStream::open(request("/file"), reading.get_token(), partial.headHandler(), partial.sink()),
                 DownloadError);
    stopper2.join();
    EXPECT_FALSE(server.requestsFor("/file").back().completed) << "the whole body was read";
    EXPECT_LT(partial.body.size(), content.size());

    std::stop_source already;
    already.request_stop();
    EXPECT_THROW(ChunkedHTTPStream::open(request("/file"), already.get_token(), partial.headHandler(), partial.sink()),
                 DownloadError);
}

TEST_F(RangedStreamTest, StatusesAreReturnedForTheCallerToJudge) {
    server.addFault("/file", HttpFault{.status = 503, .retryAfter = std::string("7")});
    Received received;
    auto result = ChunkedHTTPStream::open(request("/file", RequestedRange{0, 9}), {}, received.headHandler(false),
                                          received.sink());
    EXPECT_EQ(result.head.statusCode, 503);
    EXPECT_EQ(result.head.header("retry-after"), "7");
}

TEST_F(RangedStreamTest, ConnectionFailuresAndSilentServersAreTransportErrors) {
    const test::HeldLoopbackPort gone;
    const std::string deadURL = gone.url("/x");
    ChunkedHTTPStream::Request r;
    r.url = deadURL;
    Received received;
    try {
        ChunkedHTTPStream::open(r, {}, received.headHandler(), received.sink());
        ADD_FAILURE();
    } catch (const NetworkTransferError& error) {
        EXPECT_EQ(error.kind(), NetworkTransferError::Kind::cannotConnectToHost);
    }

    server.addFault("/file", HttpFault{.shape = {.stallAfterBodyBytes = 1000}});
    auto stalled = request("/file");
    stalled.requestTimeout = std::chrono::milliseconds(1000);
    try {
        ChunkedHTTPStream::open(stalled, {}, received.headHandler(), received.sink());
        ADD_FAILURE();
    } catch (const NetworkTransferError& error) {
        EXPECT_EQ(error.kind(), NetworkTransferError::Kind::timedOut);
    }
}

// The kit reports its own errors; the engines keep seeing theirs, texts and codes included.
TEST_F(RangedStreamTest, TransferFailuresKeepTheEnginesErrors) {
    server.addRedirect("/loop", "/loop");
    server.addFault("/file", HttpFault{.shape = {.stallAfterBodyBytes = 10}});
    const test::HeldLoopbackPort gone;
    const std::string deadURL = gone.url("/x");
    const std::string deadProxy = "127.0.0.1:" + std::to_string(gone.port());
    std::stop_source stopped;
    stopped.request_stop();
    auto plain = [](std::string url) {
        HTTPRequest r;
        r.url = std::move(url);
        return r;
    };
    auto failure = [](const HTTPRequest& r, std::stop_token stop = {}) -> std::string {
        CurlTransferHandle handle;
        try {
            handle.perform(
                r, stop, [](const HTTPResponseHead&) { return true; },
                [](std::string_view) { return ChunkDisposition::proceed; });
        } catch (const DownloadError& error) {
            return "DownloadError " + std::to_string(static_cast<int>(error.kind())) + " " + error.text();
        } catch (const NetworkTransferError& error) {
            return "NetworkTransferError " + std::to_string(static_cast<int>(error.kind())) + " " +
                   std::to_string(error.curlCode()) + " " + error.what();
        }
        return "none";
    };
    auto loop = plain(server.url("/loop"));
    loop.maxRedirects = 1;
    auto stalled = plain(server.url("/file"));
    stalled.requestTimeout = std::chrono::milliseconds(500);
    using DK = DownloadError::Kind;
    using NK = NetworkTransferError::Kind;
    auto downloadError = [](DK kind, std::string text) {
        return "DownloadError " + std::to_string(static_cast<int>(kind)) + " " + text;
    };
    auto networkError = [](NK kind, int code, std::string text) {
        return "NetworkTransferError " + std::to_string(static_cast<int>(kind)) + " " + std::to_string(code) + " " +
               text;
    };
    EXPECT_EQ(failure(plain(server.url("/file")), stopped.get_token()), downloadError(DK::cancelled, ""));
    EXPECT_EQ(failure(plain("http://")), downloadError(DK::invalidURL, "http://"));
    EXPECT_EQ(failure(plain("ftp://127.0.0.1/x")), downloadError(DK::unsupportedScheme, "ftp"));
    EXPECT_EQ(failure(loop), networkError(NK::tooManyRedirects, 0, "Too many redirects."));
    EXPECT_EQ(failure(stalled), networkError(NK::timedOut, 28, "The request timed out. (no data received)"));
    const std::string refused = failure(plain(deadURL));
    EXPECT_EQ(refused.rfind(networkError(NK::cannotConnectToHost, 7, "Could not connect to the server. ("), 0), 0u)
        << refused;

    // Through a proxy that does not answer, the proxy is named, not the server; a live server
    // behind no proxy, and a dead one behind none, stay as they were.
    struct ProxyCase {
        const char* name;
        std::optional<std::string> proxy;
        std::string url;
        std::string expectedStart;
    };
    const std::vector<ProxyCase> proxyCases{
        {"dead http proxy", "http://" + deadProxy, server.url("/file"),
         networkError(NK::proxyFailed, 7, "The proxy could not be reached. (")},
        {"dead socks proxy", "socks5h://" + deadProxy, server.url("/file"),
         networkError(NK::proxyFailed, 7, "The proxy could not be reached. (")},
        {"dead server, no proxy", std::nullopt, deadURL,
         networkError(NK::cannotConnectToHost, 7, "Could not connect to the server. (")},
    };
    for (const ProxyCase& c : proxyCases) {
        SCOPED_TRACE(c.name);
        HTTPRequest r = plain(c.url);
        r.proxyURLString = c.proxy;
        const std::string got = failure(r);
        EXPECT_EQ(got.rfind(c.expectedStart, 0), 0u) << got;
    }
}

TEST_F(RangedStreamTest, RedirectsKeepSecretsOnTheirOriginAndStayOnHttp) {
    // Same origin: credentials follow. Another origin ("localhost" instead of 127.0.0.1): they stay behind.
    server.addRedirect("/same", "/file");
    server.addRedirect("/cross", server.urlWithHost("localhost", "/file"));
    server.addRedirect("/cross-and-back", server.urlWithHost("localhost", "/same"));
    auto secretRequest = [&](std::string_view path) {
        auto r = request(path);
        r.customHeaders = {{"Authorization", "Bearer secret"}, {"Cookie", "s=1"}, {"X-Plain", "kept"}};
        return r;
    };
    struct Case {
        std::string path;
        bool secretsAtFile;
    };
    for (const Case& c : {Case{"/same", true}, Case{"/cross", false}, Case{"/cross-and-back", false}}) {
        server.clearLog();
        Received received;
        auto result = ChunkedHTTPStream::open(secretRequest(c.path), {}, received.headHandler(), received.sink());
        EXPECT_EQ(received.body, content) << c.path;
        EXPECT_NE(result.head.url.find("/file"), std::string::npos);
        auto atFile = server.requestsFor("/file");
        ASSERT_EQ(atFile.size(), 1u) << c.path;
        EXPECT_EQ(atFile[0].request.header("Authorization").has_value(), c.secretsAtFile) << c.path;
        EXPECT_EQ(atFile[0].request.header("Cookie").has_value(), c.secretsAtFile) << c.path;
        EXPECT_EQ(atFile[0].request.header("X-Plain"), "kept") << c.path;
    }

    server.addRedirect("/ftp", "ftp://127.0.0.1/file");
    Received received;
    try {
        ChunkedHTTPStream::open(request("/ftp"), {}, received.headHandler(), received.sink());
        ADD_FAILURE();
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::unsupportedScheme);
    }
    EXPECT_FALSE(received.sawHead);

    server.addRedirect("/loop", "/loop");
    EXPECT_THROW(ChunkedHTTPStream::open(request("/loop"), {}, received.headHandler(), received.sink()),
                 NetworkTransferError);

    ChunkedHTTPStream::Request notHTTP;
    notHTTP.url = "file:///etc/passwd";
    EXPECT_THROW(ChunkedHTTPStream::open(notHTTP, {}, received.headHandler(), received.sink()), DownloadError);
}

// After a stop, a drain still hands over the bytes the server had already sent (they are in our
// socket), then the transfer ends as cancelled; without one nothing more reaches the sink. A
// server that keeps trickling cannot stretch the drain past its limit.
TEST_F(RangedStreamTest, ADrainAfterAStopKeepsWhatHadArrivedAndEndsSoon) {
    // 120 KB go out at once, then the server goes quiet: the drain ends on the quiet, long before
    // a limit set high enough that a starved machine cannot reach it.
    server.addFault("/file", HttpFault{.shape = {.stallAfterBodyBytes = 120'000}, .times = 0});
    for (const auto drain : {std::chrono::milliseconds(0), std::chrono::milliseconds(10'000)}) {
        SCOPED_TRACE(drain.count());
        auto r = request("/file");
        r.drainOnStop = drain;
        std::stop_source stop;
        std::string body;
        int chunks = 0;
        server.clearLog();
        auto sink = [&](std::string_view chunk) {
            body.append(chunk);
            // On the first chunk, once the whole burst is in our socket, stop as a pause would.
            if (++chunks == 1) {
                test::waitUntil([&] { return server.bodyBytesSent("/file") >= 120'000; });
                stop.request_stop();
            }
            return ChunkDisposition::proceed;
        };
        Received received;
        EXPECT_THROW(ChunkedHTTPStream::open(r, stop.get_token(), received.headHandler(), sink), DownloadError);
        if (drain.count() == 0) {
            EXPECT_EQ(chunks, 1) << "a chunk reached the sink after the stop";
        } else {
            EXPECT_EQ(body, content.substr(0, 120'000));
        }
    }

    // A steady trickle: the drain ends at its limit, long before the 20 s the rest would take.
    server.clearFaults("/file");
    server.addFault("/file", HttpFault{.shape = {.bytesPerSecond = 10'000}, .times = 0});
    auto r = request("/file");
    r.drainOnStop = std::chrono::milliseconds(100);
    std::stop_source stop;
    server.clearLog();
    std::thread stopper([&] {
        test::waitUntil([&] { return server.bodyBytesSent("/file") > 0; });
        stop.request_stop();
    });
    Received trickled;
    EXPECT_THROW(ChunkedHTTPStream::open(r, stop.get_token(), trickled.headHandler(), trickled.sink()), DownloadError);
    stopper.join();
    EXPECT_FALSE(server.requestsFor("/file").back().completed) << "the drain read the rest";
    EXPECT_LT(trickled.body.size(), content.size());
}

}  // namespace
}  // namespace fetchwell
