/*
 * Runs a real TestHttpServer on the loopback interface and checks both what a client receives and
 * what the server records about it. An Ask describes one request; fetch turns it into curl
 * options, and the callbacks gather the answer into a Reply for the assertions. Files, redirects,
 * faults and handlers are set on the server before the request that should meet them. The server
 * works on its own threads, so its counters may trail the client, and several tests wait for them
 * before comparing. The shutdown and malformed-input tests build their own servers, because they
 * need other time and size limits than the fixture gives.
 */
#include "tests/support/TestHttpServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RawTcpClient.h"
#include "tests/support/TestSupport.h"

namespace fetchwell::test {
namespace {

using namespace std::chrono_literals;

// The curl result and the HTTP status are kept apart because they can disagree: a body cut short
// has status 200 and code CURLE_PARTIAL_FILE. The status stays 0 when no response head arrived.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    HttpHeaderList headers{};  // of the last response
    std::string body{};
    std::string effectiveUrl{};

    // A missing header reads as an empty string here, so use hasHeader where absent and empty must
    // be told apart.
    std::string header(std::string_view name) const { return findHttpHeader(headers, name).value_or(""); }
    bool hasHeader(std::string_view name) const { return findHttpHeader(headers, name).has_value(); }
};

// The defaults make a plain GET. Callers use designated initialisers, which must follow the order
// of declaration, so moving a field can stop them compiling.
struct Ask {
    std::string method = "GET";
    std::vector<std::string> headers{};
    std::optional<std::string> body{};
    bool follow = false;
    // Bounds the whole transfer, so a server that hangs shows up as CURLE_OPERATION_TIMEDOUT and
    // not as a test that never ends.
    long timeoutMs = 10'000;
    bool chunkedUpload = false;
};

// Curl calls this once per piece, so it appends. Returning anything but the full size would make
// curl abort the transfer. What arrived before a failure stays in the string, and the drop and
// stall tests count it.
std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Curl hands over one complete header line per call, including the status line and the blank line
// at the end; the blank line has no colon and is passed over.
std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* headers = static_cast<HttpHeaderList*>(user);
    std::string_view line(data, size * count);
    // A status line starts a new response, so older headers go. After a followed 301 only the
    // headers of the final 200 are left.
    if (line.rfind("HTTP/", 0) == 0) {
        headers->clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        // Only the first colon splits the line, so a value such as "Sun, 06 Nov 1994 08:49:37 GMT"
        // keeps its own colons.
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
        // The views point into curl's buffer, which is valid only during this call, hence the
        // copies.
        headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
}

// The offset never passes data.size(), which keeps the unsigned subtraction in readUpload from
// wrapping.
struct UploadSource {
    std::string data{};
    std::size_t offset = 0;
};

// Returning 0 tells curl that the body has ended, which happens once offset reaches the end. A
// body of 100 bytes goes out as 14 pieces of 7, one of 2, and then the 0.
std::size_t readUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* source = static_cast<UploadSource*>(user);
    // Small pieces, so that the body really arrives as several chunks.
    std::size_t piece = std::min({size * count, source->data.size() - source->offset, std::size_t{7}});
    std::memcpy(buffer, source->data.data() + source->offset, piece);
    source->offset += piece;
    return piece;
}

// Blocks until the transfer is over. Curl holds plain pointers to reply, upload, the header list
// and the body text, so all of them must stay alive until curl_easy_perform returns. The caller
// owns the handle and may pass it again to reuse its connection.
Reply fetch(CURL* curl, const std::string& url, const Ask& ask = {}) {
    Reply reply;
    curl_slist* headerList = nullptr;
    // Each append copies the text and returns the head of the list. With no headers the list stays
    // null, which curl takes as no custom headers.
    for (const auto& header : ask.headers) headerList = curl_slist_append(headerList, header.c_str());
    UploadSource upload;
    // Options from an earlier transfer must not point at gone data; connections stay cached.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    // These options are read as long through a variadic call, so a plain int or bool would be the
    // wrong type; hence 1L and 0L.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, ask.follow ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, ask.timeoutMs);
    // Keeps curl from using signals for its timeouts, which matters because the shutdown test
    // calls this from several threads at once.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // HEAD needs NOBODY and not just another method name: otherwise curl would wait for the bytes
    // that Content-Length announces.
    if (ask.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (ask.chunkedUpload) {
        // No size is given to curl, so over HTTP/1.1 it sends the body with chunked transfer
        // encoding as readUpload supplies it.
        upload.data = ask.body.value_or("");
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readUpload);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    } else if (ask.body) {
        // Curl does not copy this text; it reads from ask.body during the transfer. Setting it
        // also turns the request into a POST.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, ask.body->c_str());
        // Without an explicit size curl would measure the body with strlen and stop at the first
        // zero byte.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(ask.body->size()));
    }
    // This replaces only the method word in the request line. GET is curl's default, and HEAD and
    // POST come from the options set above, so they must not be overridden here.
    if (ask.method != "GET" && ask.method != "HEAD" && ask.method != "POST") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, ask.method.c_str());
    }
    reply.code = curl_easy_perform(curl);
    // Read even after a failed transfer, since the head may have arrived before the body broke
    // off.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    // The pointer belongs to the handle, so the text is copied before the handle is reused or
    // cleaned up.
    if (effective) reply.effectiveUrl = effective;
    // The handle can outlive this call, so it must let go of the list before the list is freed.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headerList);
    return reply;
}

// A new handle has no cached connection, so each call opens its own and closes it at cleanup.
// Tests about connection reuse must call fetch with one shared handle.
Reply fetchOnce(const std::string& url, const Ask& ask = {}) {
    CURL* curl = curl_easy_init();
    Reply reply = fetch(curl, url, ask);
    curl_easy_cleanup(curl);
    return reply;
}

// Each character equals its own offset, so a body shows at once which range was served. The size,
// 10, is the total in the expected Content-Range values.
const std::string kDigits = "0123456789";

class TestHttpServerTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test and each table row, so routes, faults and
    // counters start out empty.
    TestHttpServer server;
};

// ---- Files, ranges and validators ----

struct RangeCase {
    const char* range;
    long status{};
    const char* body;          // expected body
    const char* contentRange;  // "" when none is expected
};

// GoogleTest finds this by argument-dependent lookup and prints the range text for a failing row
// in place of raw bytes.
void PrintTo(const RangeCase& c, std::ostream* out) { *out << c.range; }

class RangeRequests : public TestHttpServerTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeRequests, AnswerSingleRangesAndIgnoreTheRest) {
    const RangeCase& c = GetParam();
    server.addFile("/f", ServedFile{.content = kDigits});
    Reply reply = fetchOnce(server.url("/f"), Ask{.headers = {std::string("Range: ") + c.range}});
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    // Rows answered with 200 expect an empty string here, which is what header returns when
    // Content-Range is absent.
    EXPECT_EQ(reply.header("Content-Range"), c.contentRange);
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(std::strlen(c.body)));
}

// With 10 bytes the last offset is 9. A suffix of 3 starts at 10 - 3 = 7, a suffix of 30 is cut to
// the whole file, and an end of 100 is cut to 9. A start of 10 or more gets 416, even when the
// number is too big for 64 bits. Several ranges, a reversed range, another unit or a malformed
// number make the server ignore the header and send everything with 200.
INSTANTIATE_TEST_SUITE_P(
    Table, RangeRequests,
    ::testing::Values(RangeCase{"bytes=0-3", 206, "0123", "bytes 0-3/10"},
                      RangeCase{"bytes=5-", 206, "56789", "bytes 5-9/10"},
                      RangeCase{"bytes=-3", 206, "789", "bytes 7-9/10"},
                      RangeCase{"bytes=-30", 206, "0123456789", "bytes 0-9/10"},
                      RangeCase{"bytes=8-100", 206, "89", "bytes 8-9/10"},
                      RangeCase{"bytes=9-9", 206, "9", "bytes 9-9/10"}, RangeCase{"bytes=10-", 416, "", "bytes */10"},
                      RangeCase{"bytes=99999999999999999999999-", 416, "", "bytes */10"},
                      RangeCase{"bytes=0-1,4-5", 200, "0123456789", ""}, RangeCase{"bytes=5-2", 200, "0123456789", ""},
                      RangeCase{"items=0-1", 200, "0123456789", ""}, RangeCase{"bytes=x-1", 200, "0123456789", ""}));

struct IfRangeCase {
    const char* fileETag;  // "" for none
    const char* ifRange;
    long status{};
};

void PrintTo(const IfRangeCase& c, std::ostream* out) { *out << "ETag " << c.fileETag << ", If-Range " << c.ifRange; }

class IfRangeRequests : public TestHttpServerTest, public ::testing::WithParamInterface<IfRangeCase> {};

// The server may send the part only if the client's copy is surely the same file; otherwise it
// must send the whole, or the client would join pieces of two versions.
TEST_P(IfRangeRequests, HonourOnlyAStrongETagOrTheExactDate) {
    const IfRangeCase& c = GetParam();
    ServedFile file{.content = kDigits, .lastModified = "Sun, 06 Nov 1994 08:49:37 GMT"};
    // An empty string in the table leaves the ETag unset, so the row tests a file that has none.
    if (*c.fileETag != '\0') file.etag = c.fileETag;
    server.addFile("/f", file);
    Reply reply =
        fetchOnce(server.url("/f"), Ask{.headers = {"Range: bytes=4-", std::string("If-Range: ") + c.ifRange}});
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.status == 206 ? "456789" : kDigits);
}

// A weak tag on either side rules out a match, even when both texts are equal. A date has to agree
// to the second: 08:49:37 gets the part, 08:49:38 the whole file.
INSTANTIATE_TEST_SUITE_P(Table, IfRangeRequests,
                         ::testing::Values(IfRangeCase{"\"v1\"", "\"v1\"", 206}, IfRangeCase{"\"v1\"", "\"v2\"", 200},
                                           IfRangeCase{"\"v1\"", "W/\"v1\"", 200},
                                           IfRangeCase{"W/\"v1\"", "W/\"v1\"", 200},
                                           IfRangeCase{"W/\"v1\"", "\"v1\"", 200}, IfRangeCase{"", "\"v1\"", 200},
                                           IfRangeCase{"\"v1\"", "Sun, 06 Nov 1994 08:49:37 GMT", 206},
                                           IfRangeCase{"\"v1\"", "Sun, 06 Nov 1994 08:49:38 GMT", 200}));

// A HEAD answer must carry the headers of a GET, length included, but no body.
TEST_F(TestHttpServerTest, HeadAnnouncesTheFileWithoutABodyAndFilesCanRefuseRanges) {
    server.addFile("/f", ServedFile{.content = kDigits,
                                    .contentType = "video/mp4",
                                    .etag = "W/\"w\"",
                                    .lastModified = "Sun, 06 Nov 1994 08:49:37 GMT",
                                    .extraHeaders = {{"Content-Disposition", "attachment; filename=\"a.bin\""}}});
    Reply head = fetchOnce(server.url("/f"), Ask{.method = "HEAD"});
    ASSERT_EQ(head.code, CURLE_OK);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("Content-Length"), "10");
    EXPECT_EQ(head.header("Content-Type"), "video/mp4");
    EXPECT_EQ(head.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(head.header("ETag"), "W/\"w\"");
    EXPECT_EQ(head.header("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(head.header("Content-Disposition"), "attachment; filename=\"a.bin\"");

    // With ranges refused, the Range header is ignored and all ten bytes come back with 200; the
    // server also stops advertising Accept-Ranges.
    server.addFile("/plain", ServedFile{.content = kDigits, .acceptRanges = false});
    Reply whole = fetchOnce(server.url("/plain"), Ask{.headers = {"Range: bytes=2-3"}});
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, kDigits);
    EXPECT_FALSE(whole.hasHeader("Accept-Ranges"));

    EXPECT_EQ(fetchOnce(server.url("/f"), Ask{.method = "DELETE"}).status, 405);
}

TEST_F(TestHttpServerTest, AFileChangesAfterTheGivenNumberOfRequests) {
    server.addFile("/f", ServedFile{.content = "old-old", .etag = "\"1\""});
    // A count of 1 means the first request still gets the old file and the second already gets the
    // new one.
    server.changeFileAfter("/f", 1, ServedFile{.content = "new-new-new", .etag = "\"2\""});
    Reply first = fetchOnce(server.url("/f"));
    EXPECT_EQ(first.body, "old-old");
    EXPECT_EQ(first.header("ETag"), "\"1\"");
    // A resume that names the old validator gets the whole new file.
    Reply resumed = fetchOnce(server.url("/f"), Ask{.headers = {"Range: bytes=4-", "If-Range: \"1\""}});
    EXPECT_EQ(resumed.status, 200);
    EXPECT_EQ(resumed.body, "new-new-new");
    EXPECT_EQ(resumed.header("ETag"), "\"2\"");
}

// A fixed instant keeps the expected text independent of the clock and the local time zone. The
// 6th also shows that the day is padded to two digits.
TEST(TestHttpServerDate, IsAnImfFixdate) {
    EXPECT_EQ(TestHttpServer::httpDate(std::chrono::system_clock::from_time_t(784111777)),
              "Sun, 06 Nov 1994 08:49:37 GMT");
}

// ---- Redirects ----

TEST_F(TestHttpServerTest, RedirectsWithinTheServerAndToAnotherHost) {
    // Another loopback address makes this a different host to the client, so the redirect leaves
    // the first server entirely.
    TestHttpServer other(TestHttpServer::Options{.bindAddress = "127.0.0.2"});
    other.addFile("/there", ServedFile{.content = "far"});
    server.addFile("/here", ServedFile{.content = "near"});
    server.addRedirect("/same", "/here", 301);
    server.addRedirect("/cross", other.url("/there"), 307);

    Reply same = fetchOnce(server.url("/same"), Ask{.follow = true});
    EXPECT_EQ(same.body, "near");
    // The effective URL is the one that finally answered, not the one asked for.
    EXPECT_EQ(same.effectiveUrl, server.url("/here"));

    Reply cross = fetchOnce(server.url("/cross"), Ask{.follow = true});
    EXPECT_EQ(cross.body, "far");
    EXPECT_EQ(cross.effectiveUrl, "http://127.0.0.2:" + std::to_string(other.port()) + "/there");

    Reply unfollowed = fetchOnce(server.url("/cross"));
    EXPECT_EQ(unfollowed.status, 307);
    EXPECT_EQ(unfollowed.header("Location"), other.url("/there"));
    // Only the followed request reached the other server, while /cross was asked twice: once
    // followed, once not.
    ASSERT_EQ(other.requestsFor("/there").size(), 1u);
    EXPECT_EQ(server.requestsFor("/cross").size(), 2u);
    EXPECT_NE(server.urlWithHost("localhost", "/x").find("localhost:" + std::to_string(server.port()) + "/x"),
              std::string::npos);
}

// ---- Scripted faults ----

TEST_F(TestHttpServerTest, StatusFaultsQueueAndRunOut) {
    server.addFile("/f", ServedFile{.content = kDigits});
    server.addFault("/f", HttpFault{.status = 503, .retryAfter = "3", .times = 2});
    server.addFault("/f", HttpFault{.status = 429, .retryAfter = "Wed, 21 Oct 2015 07:28:00 GMT"});

    std::vector<std::pair<long, std::string>> seen;
    for (int i = 0; i < 4; ++i) {
        Reply reply = fetchOnce(server.url("/f"));
        seen.emplace_back(reply.status, reply.header("Retry-After"));
    }
    EXPECT_EQ(seen, (std::vector<std::pair<long, std::string>>{
                        {503, "3"}, {503, "3"}, {429, "Wed, 21 Oct 2015 07:28:00 GMT"}, {200, ""}}));

    // Zero times means the fault does not run out: it goes on answering until clearFaults removes
    // it.
    server.addFault("/f", HttpFault{.status = 500, .times = 0});
    EXPECT_EQ(fetchOnce(server.url("/f")).status, 500);
    EXPECT_EQ(fetchOnce(server.url("/f")).status, 500);
    server.clearFaults("/f");
    EXPECT_EQ(fetchOnce(server.url("/f")).status, 200);
}

// The head promises 100,000 bytes and the connection closes after 40,000, so the status is 200
// while curl reports a partial file.
TEST_F(TestHttpServerTest, ADroppedConnectionDeliversExactlyTheGivenBytes) {
    std::string content(100'000, 'x');
    server.addFile("/f", ServedFile{.content = content});
    server.addFault("/f", HttpFault{.shape = {.dropAfterBodyBytes = 40'000}});
    Reply reply = fetchOnce(server.url("/f"));
    EXPECT_EQ(reply.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(reply.body.size(), 40'000u);
    auto log = server.requestsFor("/f");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status, 200);
    EXPECT_EQ(log[0].bodyBytesSent, 40'000u);
    EXPECT_FALSE(log[0].completed);

    // The fault ran out: the next answer is whole.
    Reply again = fetchOnce(server.url("/f"));
    EXPECT_EQ(again.code, CURLE_OK);
    EXPECT_EQ(again.body, content);
    // A piece is counted once its send returns, which may be just after the client has read it.
    waitUntil([&] { return server.bodyBytesSent("/f") >= 140'000u; });
    // The counter adds up all requests for the path: 40,000 from the dropped answer and 100,000
    // from the whole one.
    EXPECT_EQ(server.bodyBytesSent("/f"), 140'000u);
}

TEST_F(TestHttpServerTest, LyingAnswers) {
    server.addFile("/f", ServedFile{.content = kDigits});

    // Only the header lies: the body still holds the requested bytes 4 to 7. A client that trusts
    // the position without checking would put them in the wrong place.
    server.addFault("/f", HttpFault{.contentRange = "bytes 0-3/10"});
    Reply wrongRange = fetchOnce(server.url("/f"), Ask{.headers = {"Range: bytes=4-7"}});
    EXPECT_EQ(wrongRange.status, 206);
    EXPECT_EQ(wrongRange.header("Content-Range"), "bytes 0-3/10");
    EXPECT_EQ(wrongRange.body, "4567");

    // Looks like a server without range support: status 200 and the full body, although a part was
    // asked for.
    server.addFault("/f", HttpFault{.ignoreRange = true});
    Reply ignored = fetchOnce(server.url("/f"), Ask{.headers = {"Range: bytes=4-7"}});
    EXPECT_EQ(ignored.status, 200);
    EXPECT_EQ(ignored.body, kDigits);

    // The head claims 50 bytes but just 10 follow, so curl gets the whole file and still reports
    // it as incomplete.
    server.addFault("/f", HttpFault{.shape = {.declaredLength = 50}});
    Reply truncated = fetchOnce(server.url("/f"));
    EXPECT_EQ(truncated.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(truncated.header("Content-Length"), "50");
    EXPECT_EQ(truncated.body, kDigits);
}

TEST_F(TestHttpServerTest, TricklingBodiesArePacedAndDelayedHeadersWait) {
    server.addFile("/f", ServedFile{.content = std::string(1'000, 'a')});
    // At 2,000 bytes a second, 1,000 bytes take about 500 ms. With the 200 ms delay that makes
    // some 700 ms, and the lower bound of 600 ms leaves slack for pacing.
    server.addFault("/f", HttpFault{.shape = {.headerDelay = 200ms, .bytesPerSecond = 2'000}});
    auto start = std::chrono::steady_clock::now();
    Reply reply = fetchOnce(server.url("/f"));
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.body.size(), 1'000u);
    // 200 ms before the head, then about 500 ms for the body; well under the unpaced time either way.
    EXPECT_GE(elapsed, 600ms);
    EXPECT_LT(elapsed, 5s);
}

// A stall differs from a drop in that the connection stays open. The client's own limit of 500 ms
// ends it, so the code is a timeout and not CURLE_PARTIAL_FILE.
TEST_F(TestHttpServerTest, AStalledAnswerHoldsTheConnectionUntilTheClientGivesUp) {
    server.addFile("/f", ServedFile{.content = std::string(10'000, 's')});
    server.addFault("/f", HttpFault{.shape = {.stallAfterBodyBytes = 3'000}});
    Reply reply = fetchOnce(server.url("/f"), Ask{.timeoutMs = 500});
    EXPECT_EQ(reply.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(reply.body.size(), 3'000u);
}

TEST(TestHttpServerShutdown, StopsPromptlyWithStalledTricklingAndIdleClients) {
    // Global set-up before the client threads start, since it is not thread-safe.
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    // Every wait outlasts the bound below by far: a server that left one to run out would fail.
    TestHttpServer::Options patient;
    patient.readTimeout = 60s;
    patient.stallLimit = 60s;
    // Held by pointer so that the test can destroy the server at a chosen moment and time it.
    auto server = std::make_unique<TestHttpServer>(patient);
    server->addFile("/stall", ServedFile{.content = std::string(10'000, 's')});
    server->addFault("/stall", HttpFault{.shape = {.stallAfterBodyBytes = 10}, .times = 0});
    server->addFile("/slow", ServedFile{.content = std::string(10'000, 't')});
    // 10,000 bytes at 10 a second would take 1,000 seconds, so this answer cannot finish by itself
    // during the test.
    server->addFault("/slow", HttpFault{.shape = {.bytesPerSecond = 10}, .times = 0});
    // Copied up front so that the client threads never touch the server pointer, which is reset
    // while they run.
    std::string base = server->url("");

    std::vector<std::thread> clients;
    // Sized before the threads start, so each writes to its own element and the vector never
    // reallocates under them.
    std::vector<Reply> replies(3);
    const char* paths[] = {"/stall", "/slow", "/stall"};
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back(
            [&, i] { replies[static_cast<std::size_t>(i)] = fetchOnce(base + paths[i], Ask{.timeoutMs = 60'000}); });
    }
    // Two of the three requests go to /stall and send 10 bytes each, which gives the 20 waited for
    // next.
    ASSERT_TRUE(server->waitForRequests(3));
    // Each answer is under way: both stalls have sent their bytes and the trickle has begun.
    ASSERT_TRUE(waitUntil([&] { return server->bodyBytesSent("/stall") >= 20 && server->bodyBytesSent("/slow") > 0; }));
    // An idle raw connection too, which never sends a request, taken up by the server.
    RawTcpClient idle(server->port());
    // Three clients and the idle connection make four. Waiting for the count ensures that shutdown
    // has to deal with the idle one too.
    ASSERT_TRUE(waitUntil([&] { return server->connectionCount() >= 4; }));

    auto start = std::chrono::steady_clock::now();
    // The destructor has to interrupt a stall, a paced send and a read that is waiting for a
    // request, all at once.
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    // Joined after the reset, because the clients return once their connections are cut. The
    // replies may be read only after this.
    for (auto& client : clients) client.join();
    for (const auto& reply : replies) EXPECT_NE(reply.code, CURLE_OK);
    // Pairs with the global set-up and must come after the joins, when no thread is using curl any
    // more.
    curl_global_cleanup();
}

// ---- Handlers ----

TEST_F(TestHttpServerTest, HandlersSeeTheWholeRequestAndScriptTheAnswer) {
    // The handler runs on a server thread, so it takes this lock before it adds to the list.
    std::mutex seenMutex;
    std::vector<HttpRequest> seen;
    server.setHandler("/api/add", [&](const HttpRequest& request) {
        std::lock_guard lock(seenMutex);
        seen.push_back(request);
        HttpResponse response = HttpResponse::text(201, "{\"ok\":true}", "application/json");
        // The lower-case name finds the X-Token header the client sent, since header names are
        // compared without regard to case.
        response.withHeader("X-Echo", request.header("x-token").value_or("none"));
        return response;
    });
    CURL* curl = curl_easy_init();
    // The escaped space must reach the handler as %20: query and target are passed on undecoded,
    // and path leaves the query out.
    Reply posted = fetch(curl, server.url("/api/add?url=a%20b&x=1"),
                         Ask{.method = "POST",
                             .headers = {"X-Token: secret", "Content-Type: application/json"},
                             .body = "{\"url\":\"u\"}"});
    // Goes through the same handle as the first request so that the connection is kept and can be
    // compared below.
    Reply chunked = fetch(curl, server.url("/api/add"),
                          Ask{.method = "POST", .body = std::string(100, 'c'), .chunkedUpload = true});
    curl_easy_cleanup(curl);

    EXPECT_EQ(posted.status, 201);
    EXPECT_EQ(posted.body, "{\"ok\":true}");
    EXPECT_EQ(posted.header("X-Echo"), "secret");
    EXPECT_EQ(posted.header("Content-Type"), "application/json");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/add");
    EXPECT_EQ(seen[0].query, "url=a%20b&x=1");
    EXPECT_EQ(seen[0].target, "/api/add?url=a%20b&x=1");
    EXPECT_EQ(seen[0].body, "{\"url\":\"u\"}");
    EXPECT_EQ(seen[0].header("X-TOKEN"), "secret");
    EXPECT_EQ(seen[1].header("Transfer-Encoding"), "chunked");
    // The handler gets the joined body, without the chunk sizes that framed it on the wire.
    EXPECT_EQ(seen[1].body, std::string(100, 'c'));
    // One easy handle reuses its connection.
    EXPECT_EQ(seen[0].connectionId, seen[1].connectionId);
    EXPECT_EQ(server.connectionCount(), 1u);
}

TEST_F(TestHttpServerTest, RoutingPrefersExactPathsThenLongestPrefixThenFallback) {
    // The inner lambda holds its own copy of the text, because the server keeps the handler and
    // calls it long after answer has returned.
    auto answer = [](std::string text) { return [text](const HttpRequest&) { return HttpResponse::text(200, text); }; };
    server.setPrefixHandler("/hls/", answer("hls"));
    server.setPrefixHandler("/hls/live/", answer("live"));
    server.addFile("/hls/master.m3u8", ServedFile{.content = "#EXTM3U\n"});
    EXPECT_EQ(fetchOnce(server.url("/hls/master.m3u8")).body, "#EXTM3U\n");
    EXPECT_EQ(fetchOnce(server.url("/hls/seg1.ts")).body, "hls");
    // Both prefixes fit this path and the longer one wins. The query takes no part in the match.
    EXPECT_EQ(fetchOnce(server.url("/hls/live/seg1.ts?token=1")).body, "live");
    EXPECT_EQ(fetchOnce(server.url("/other")).status, 404);
    server.setFallbackHandler(answer("fallback"));
    EXPECT_EQ(fetchOnce(server.url("/other")).body, "fallback");
    // With the longer prefix gone, the path goes to the shorter one, which still comes before the
    // fallback.
    server.removeRoute("/hls/live/");
    EXPECT_EQ(fetchOnce(server.url("/hls/live/seg1.ts")).body, "hls");

    // An exception in a handler becomes a 500 and the server goes on serving. The return type is
    // spelled out because a body that only throws would be deduced as void.
    server.setHandler("/throws", [](const HttpRequest&) -> HttpResponse { throw std::runtime_error("boom"); });
    EXPECT_EQ(fetchOnce(server.url("/throws")).status, 500);

    // HEAD through a handler announces the body's length and sends none of it.
    Reply head = fetchOnce(server.url("/hls/x"), Ask{.method = "HEAD"});
    // The handler's text is "hls", three bytes long.
    EXPECT_EQ(head.header("Content-Length"), "3");
    EXPECT_EQ(head.body, "");
}

TEST_F(TestHttpServerTest, TheLogAndCountersCanBeCleared) {
    server.addFile("/f", ServedFile{.content = kDigits});
    // Range 0-4 includes both ends and so sends 5 bytes. The HEAD request adds none, which makes
    // the total below 5.
    fetchOnce(server.url("/f"), Ask{.headers = {"Range: bytes=0-4"}});
    fetchOnce(server.url("/f"), Ask{.method = "HEAD"});
    // The server notes what it sent after the client may have read it all.
    EXPECT_TRUE(waitUntil([&] {
        const auto entries = server.requests();
        return entries.size() == 2 && entries[0].completed && entries[1].completed;
    }));
    auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].request.header("Range"), "bytes=0-4");
    EXPECT_EQ(log[0].status, 206);
    EXPECT_TRUE(log[0].completed);
    EXPECT_EQ(log[1].request.method, "HEAD");
    EXPECT_EQ(log[1].bodyBytesSent, 0u);
    EXPECT_EQ(server.bodyBytesSent(), 5u);
    // Clears the totals along with the entries, both overall and for a single path.
    server.clearLog();
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(server.bodyBytesSent(), 0u);
    EXPECT_EQ(server.bodyBytesSent("/f"), 0u);
}

// ---- Malformed and hostile input ----

struct RawCase {
    const char* name;
    std::string bytes{};
    const char* statusLine;  // expected start of the answer
};

TEST(TestHttpServerRaw, MalformedRequestsAreRefusedAndTheServerCarriesOn) {
    // The limits are small so that the cases can cross them cheaply: a header of 4,096 bytes
    // against 1,024, a body of 101 against 100, and 300 ms of waiting for clients that stop
    // halfway.
    TestHttpServer server(TestHttpServer::Options{.readTimeout = 300ms, .maxHeaderBytes = 1024, .maxBodyBytes = 100});
    server.addFile("/f", ServedFile{.content = kDigits});
    // An oversized body is refused from its declared length or chunk size alone, before any of it
    // is sent. A length together with chunked encoding is refused because the two disagree on
    // where the body ends.
    const std::vector<RawCase> cases = {
        {"garbage line", "HELLO\r\n\r\n", "HTTP/1.1 400"},
        {"bad version", "GET /f HTTP/9.9\r\n\r\n", "HTTP/1.1 400"},
        {"header without colon", "GET /f HTTP/1.1\r\nHost x\r\n\r\n", "HTTP/1.1 400"},
        {"folded header", "GET /f HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n", "HTTP/1.1 400"},
        {"bare CR in header", "GET /f HTTP/1.1\r\nX-A: a\rb\r\n\r\n", "HTTP/1.1 400"},
        {"huge header", "GET /f HTTP/1.1\r\nX-A: " + std::string(4096, 'a') + "\r\n\r\n", "HTTP/1.1 431"},
        {"huge body", "POST /f HTTP/1.1\r\nContent-Length: 101\r\n\r\n", "HTTP/1.1 413"},
        {"bad length", "POST /f HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400"},
        {"length and chunked", "POST /f HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.1 400"},
        {"bad chunk size", "POST /f HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "HTTP/1.1 400"},
        {"huge chunk", "POST /f HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffff\r\n", "HTTP/1.1 413"},
        {"half a request", "GET /f HTTP/1.1\r\nHost: x\r\n", "HTTP/1.1 408"},
        {"silent client", "", ""},
        {"short body", "POST /f HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", ""},
    };
    // All cases share one server, so a request that upset it would also show in the cases after
    // it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string answer = rawExchange(server.port(), c.bytes);
        // Only as much of the answer as statusLine is long gets compared, so for the two cases
        // with an empty one the check that matters is the next.
        EXPECT_EQ(answer.substr(0, std::strlen(c.statusLine)), c.statusLine) << answer;
        EXPECT_EQ(answer.find("<still open>"), std::string::npos);
    }
    // Pipelined requests on one connection, the last asking to close.
    std::string pipelined = rawExchange(server.port(),
                                        "GET /f HTTP/1.1\r\nRange: bytes=0-1\r\n\r\n"
                                        "HEAD /f HTTP/1.1\r\n\r\n"
                                        "GET /f HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_NE(pipelined.find("HTTP/1.1 206"), std::string::npos);
    // The last answer must be whole and end the exchange. The text also fixes Connection as the
    // final header, so a change in header order would fail here.
    EXPECT_TRUE(pipelined.ends_with("Connection: close\r\n\r\n0123456789")) << pipelined;
    // Just the three pipelined requests are in the log; the refused ones before them left no
    // entry.
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(fetchOnce(server.url("/f")).body, kDigits);
}

}  // namespace
}  // namespace fetchwell::test
