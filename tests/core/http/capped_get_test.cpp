/*
 * Runs cappedHTTPGet against a loopback server with a body longer than the cap, a shorter one and
 * an error answer.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/http/CappedHTTPGet.h"
#include "tests/support/TestHttpServer.h"

using fetchwell::test::HttpResponse;
using fetchwell::test::TestHttpServer;

TEST(CappedHTTPGet, KeepsAtMostTheCapAndEndsTheTransferThere) {
    TestHttpServer server;
    // At 32 MiB the body far exceeds both the cap and ordinary connection buffers, so the server
    // cannot have sent it all before the client stops reading.
    const std::string large(32 * 1024 * 1024, 'x');
    server.addFile("/feed.xml", {.content = large, .contentType = "application/rss+xml"});
    server.setHandler("/small", [](const auto&) { return HttpResponse::text(200, "<rss/>"); });

    fetchwell::HTTPRequest request;
    request.url = server.url("/feed.xml");
    const auto capped = fetchwell::cappedHTTPGet(request, 1000, {});
    EXPECT_EQ(capped.head.statusCode, 200);
    EXPECT_EQ(capped.body, std::string(1000, 'x'));
    EXPECT_LT(server.bodyBytesSent("/feed.xml"), large.size());

    request.url = server.url("/small");
    EXPECT_EQ(fetchwell::cappedHTTPGet(request, 1000, {}).body, "<rss/>");
}

TEST(CappedHTTPGet, LeavesAnErrorBodyUnreadAndReportsItsStatus) {
    TestHttpServer server;
    server.setHandler("/gone", [](const auto&) { return HttpResponse::text(410, "gone for good"); });
    fetchwell::HTTPRequest request;
    request.url = server.url("/gone");
    const auto result = fetchwell::cappedHTTPGet(request, 1000, {});
    // The error status comes back in the head, not as an exception, and the 13-byte body stays
    // empty although it would fit the cap.
    EXPECT_EQ(result.head.statusCode, 410);
    EXPECT_TRUE(result.body.empty());
}
