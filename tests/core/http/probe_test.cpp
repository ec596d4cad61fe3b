#include <gtest/gtest.h>

#include "core/http/DownloadMetadataProber.h"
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

class ProbeTest : public ::testing::Test {
protected:
    // A HEAD answered by `onHead`; a GET answered by `onGet`; both logged by the server.
    void script(int headStatus, std::function<HttpResponse(const HttpRequest&)> onGet,
                test::HttpHeaderList headHeaders = {}) {
        server.setHandler("/f", [=](const HttpRequest& request) {
            if (request.method == "HEAD") {
                HttpResponse response;
                response.status = headStatus;
                response.headers = headHeaders;
                return response;
            }
            return onGet(request);
        });
    }
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& entry : server.requestsFor("/f")) out.push_back(entry.request.method);
        return out;
    }

    TestHttpServer server;
    DownloadMetadataProber prober;
};

TEST_F(ProbeTest, HeadWithLengthAndRangesIsTheWholeAnswer) {
    server.addFile("/f", ServedFile{.content = std::string(5000, 'x'),
                                    .contentType = "application/zip",
                                    .etag = std::string("\"e1\""),
                                    .lastModified = std::string("Sun, 06 Nov 1994 08:49:37 GMT"),
                                    .extraHeaders = {{"Content-Disposition", "attachment; filename=\"report.zip\""}}});
    auto result = prober.probe(server.url("/f"), {}, std::nullopt);
    EXPECT_EQ(result, (DownloadProbeResult{server.url("/f"), "report.zip", 5000, true, "\"e1\"",
                                           "Sun, 06 Nov 1994 08:49:37 GMT", "application/zip"}));
    EXPECT_EQ(methods(), std::vector<std::string>{"HEAD"});
    EXPECT_EQ(server.requestsFor("/f")[0].request.header("User-Agent"), std::string(kProbeUserAgent));
}

TEST_F(ProbeTest, GetForTheFirstByteCompletesAHeadWithoutRanges) {
    script(200,
           [](const HttpRequest&) {
               return HttpResponse{.status = 206, .headers = {{"Content-Range", "bytes 0-0/5000"}}, .body = "x"};
           },
           {{"Content-Length", "5000"}, {"Accept-Ranges", "none"}, {"ETag", "\"h\""}});
    auto result = prober.probe(server.url("/f"), {{"Referer", "https://site.example/page"}}, std::nullopt);
    EXPECT_EQ(result.contentLength, 5000);
    EXPECT_TRUE(result.acceptsRanges);
    EXPECT_EQ(result.eTag, "\"h\"");
    EXPECT_EQ(methods(), (std::vector<std::string>{"HEAD", "GET"}));
    auto get = server.requestsFor("/f")[1].request;
    EXPECT_EQ(get.header("Range"), "bytes=0-0");
    EXPECT_EQ(get.header("Origin"), "https://site.example");
}

TEST_F(ProbeTest, RefusedHeadLeavesTheGetToDecide) {
    script(405, [](const HttpRequest&) { return HttpResponse::text(403, "no"); });
    try {
        prober.probe(server.url("/f"), {}, std::nullopt);
        FAIL() << "a 403 must fail the probe";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::httpError);
        EXPECT_EQ(error.statusCode(), 403);
        EXPECT_EQ(error.url(), server.url("/f"));
    }

    // A 206 without Content-Range: range support from Accept-Ranges, no length.
    script(405, [](const HttpRequest&) {
        return HttpResponse{.status = 206, .headers = {{"Accept-Ranges", "bytes"}}, .body = "x"};
    });
    auto result = prober.probe(server.url("/f"), {}, std::nullopt);
    EXPECT_TRUE(result.acceptsRanges);
    EXPECT_EQ(result.contentLength, std::nullopt);
}

TEST_F(ProbeTest, HeadTimeOutThenAServerThatIgnoresRanges) {
    const std::string body(8'000'000, 'b');
    server.setHandler("/f", [&](const HttpRequest& request) {
        if (request.method == "HEAD") {
            HttpResponse slow;
            slow.shape.headerDelay = std::chrono::seconds(60);
            return slow;
        }
        return HttpResponse{.status = 200, .body = body};
    });
    // Long enough for the GET's answer on a starved machine, far short of the HEAD's delay.
    prober.requestTimeout = std::chrono::seconds(4);
    auto result = prober.probe(server.url("/f"), {}, std::nullopt);
    EXPECT_EQ(result.contentLength, 8'000'000);
    EXPECT_FALSE(result.acceptsRanges);
    // Heads only: the body of the GET is not read.
    EXPECT_LT(server.bodyBytesSent("/f"), body.size());
}

// Each request has its own time for its head: a HEAD that never answers uses up its own, and
// a slow GET after it still has all of its own.
TEST_F(ProbeTest, EachRequestHasItsOwnTimeForItsHead) {
    server.setHandler("/f", [](const HttpRequest& request) {
        HttpResponse response{.status = 206, .headers = {{"Content-Range", "bytes 0-0/5000"}}, .body = "x"};
        // The HEAD's head never comes in time; the GET's comes after a quarter of its time.
        response.shape.headerDelay =
            request.method == "HEAD" ? std::chrono::seconds(60) : std::chrono::milliseconds(500);
        return response;
    });
    // Heads time out well before the stretch without a byte does, scaled down from the program's.
    prober.requestTimeout = std::chrono::seconds(30);
    prober.headTimeout = std::chrono::seconds(2);
    const auto result = prober.probe(server.url("/f"), {}, std::nullopt);
    EXPECT_EQ(result.contentLength, 5000);
    EXPECT_TRUE(result.acceptsRanges);
    EXPECT_EQ(methods(), (std::vector<std::string>{"HEAD", "GET"}));
}

TEST_F(ProbeTest, CustomRangeReplacesTheFirstByteAndABadProxyMeansDirect) {
    script(404, [](const HttpRequest&) {
        return HttpResponse{.status = 206, .headers = {{"Content-Range", "bytes 10-19/700"}}, .body = "0123456789"};
    });
    auto result = prober.probe(server.url("/f"), {{"range", "bytes=10-19"}}, std::string("ftp://127.0.0.1:1"));
    EXPECT_EQ(result.contentLength, 700);
    EXPECT_EQ(server.requestsFor("/f").at(1).request.header("Range"), "bytes=10-19");
}

TEST_F(ProbeTest, RedirectsGiveTheFinalURLAndTransportFailuresSurfaceWithoutAHead) {
    server.addFile("/real/name.bin", ServedFile{.content = std::string(10, 'z')});
    server.addRedirect("/f", "/real/name.bin", 301);
    auto result = prober.probe(server.url("/f"), {}, std::nullopt);
    EXPECT_EQ(result.finalURL, server.url("/real/name.bin"));
    EXPECT_EQ(result.suggestedFileName, "name.bin");

    const test::HeldLoopbackPort gone;
    const std::string dead = gone.url("/f");
    EXPECT_THROW(prober.probe(dead, {}, std::nullopt), NetworkTransferError);
    EXPECT_THROW(prober.probe("ftp://127.0.0.1/f", {}, std::nullopt), DownloadError);
}

}  // namespace
}  // namespace fetchwell
