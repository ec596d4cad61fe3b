/*
 * Drives the bridge's HTTP request parser with raw bytes, without a socket, and checks the exact
 * text of the responses. Bytes go in through feed in arbitrary pieces, and finish says that the
 * peer has closed. Each call returns a step: more input is needed, a request is ready, a reply
 * must be sent, or the connection is to be dropped. The step tells which of request() and reply()
 * to read, and once decided it no longer changes, so each case needs a fresh parser. The host,
 * origin and length rules are settled in the parser, ahead of any route.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge/BridgeHttp.h"

namespace fetchwell {
namespace {

using Step = BridgeRequestParser::Step;

// One row of the table. Rows are filled by position, so a new field belongs at the end, or every
// row must change. The defaults after step let rows that expect drop or needMore stop there.
struct ParseCase {
    std::string name;
    std::vector<std::string> chunks;
    // When true, finish is called after the last chunk, and its step is the one compared.
    bool peerCloses = false;
    Step step;
    // For Step::request.
    std::string method = "";
    std::string path = "";
    std::string body = "";
    // A missing Origin header is nullopt, while a header with no value is an empty string; the
    // rows tell the two apart.
    std::optional<std::string> origin = std::nullopt;
    // For Step::reply.
    std::string status = "";
    std::string error = "";
    // No row sets this, so each refusal in the table is expected to carry no origin to echo.
    std::optional<std::string> replyOrigin = std::nullopt;
};

// Every parser here is built with this port, and the Host line below must name the same number or
// all requests would be refused.
constexpr std::uint16_t kPort = 49271;
const std::string kHostLine = "Host: 127.0.0.1:49271\r\n";

// The chunks with the Host line of a well-behaved client after the request line, unless they name a
// Host themselves.
std::vector<std::string> withHost(std::vector<std::string> chunks) {
    // The chunks are joined for the search because a Host line may be split between two of them.
    std::string all;
    for (const auto& chunk : chunks) {
        all += chunk;
    }
    std::string lower = all;
    for (char& ch : lower) {
        // tolower is undefined for negative values other than EOF, and a plain char above 0x7F may
        // be negative, hence the cast to unsigned char.
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    // The leading CRLF ties the match to the start of a header line. The rows with bare LF do not
    // match it, but they hold no CRLF for the loop below to find either, so they are sent
    // unchanged.
    if (lower.find("\r\nhost:") != std::string::npos) {
        return chunks;
    }
    for (auto& chunk : chunks) {
        if (const auto end = chunk.find("\r\n"); end != std::string::npos) {
            // Two past the CRLF is the start of the first header line. With "GET   /x\r\n\r\n" the
            // Host line lands between the two line ends, and the blank line still closes the
            // header.
            chunk.insert(end + 2, kHostLine);
            break;
        }
    }
    return chunks;
}

// Feeds every chunk even after the parser has decided, and returns only the last step. With a
// length of 6 and the pieces "ab", "cd" and "efgh", the third piece completes "abcdef" and "gh" is
// ignored.
Step run(BridgeRequestParser& parser, const ParseCase& c) {
    Step step = Step::needMore;
    for (const auto& chunk : withHost(c.chunks)) {
        step = parser.feed(chunk);
    }
    if (c.peerCloses) {
        step = parser.finish();
    }
    return step;
}

std::string repeat(char ch, std::size_t n) { return std::string(n, ch); }

TEST(BridgeRequestParser, Table) {
    // The request line takes 16 bytes and "X-Pad: " takes 7, which makes the 23 subtracted here.
    // The Host line is already included, because withHost would otherwise insert one and push the
    // header over the limit.
    const std::string bigHeader = "GET / HTTP/1.1\r\n" + kHostLine +
                                  "X-Pad: " + repeat('a', 65'536 - 23 - kHostLine.size());  // exactly 65,536 bytes
    // The rows at the header limit mean nothing if the padding is a byte off, so the size is
    // checked before they run.
    ASSERT_EQ(bigHeader.size(), 65'536u);
    // Rows that look alike differ in one rule. Transfer-Encoding alone is answered 501, but 400
    // together with a Content-Length. Equal repeated lengths pass, while differing ones are
    // refused even when the body has already come. A length too large for any integer counts as
    // the body limit, so 262,145 bytes sent give a body of 262,144. A refused origin gets 403 for
    // OPTIONS too, so the origin rule comes before the preflight answer.
    const std::vector<ParseCase> cases = {
        {"plain GET without origin",
         {"GET /api/v1/health HTTP/1.1\r\n\r\n"},
         false,
         Step::request,
         "GET",
         "/api/v1/health",
         "",
         std::nullopt},
        {"header in pieces, body begins in the last piece",
         {"PO", "ST /api/v1/enqueue HT", "TP/1.1\r\nContent-Length: 7\r", "\n\r\n{\"a\"", ":1}"},
         false,
         Step::request,
         "POST",
         "/api/v1/enqueue",
         "{\"a\":1}",
         std::nullopt},
        {"lower-case method is upper-cased, query dropped, escapes decoded",
         {"get /api/v1/my%20tasks?limit=3#frag HTTP/1.1\r\n\r\n"},
         false,
         Step::request,
         "GET",
         "/api/v1/my tasks",
         "",
         std::nullopt},
        {"dot segments are left as sent",
         {"GET /api/v1/../v1/health HTTP/1.1\r\n\r\n"},
         false,
         Step::request,
         "GET",
         "/api/v1/../v1/health",
         "",
         std::nullopt},
        {"protocol version may be missing; extra spaces ignored",
         {"GET   /x\r\n\r\n"},
         false,
         Step::request,
         "GET",
         "/x",
         "",
         std::nullopt},
        {"header names in any case; the last origin wins",
         {"GET / HTTP/1.1\r\nORIGIN: https://evil.example\r\norigin:  chrome-extension://abc \t\r\n\r\n"},
         false,
         Step::request,
         "GET",
         "/",
         "",
         std::string("chrome-extension://abc")},
        {"empty origin is allowed and kept",
         {"GET / HTTP/1.1\r\nOrigin:\r\n\r\n"},
         false,
         Step::request,
         "GET",
         "/",
         "",
         std::string("")},
        {"content-length cuts off pipelined bytes",
         {"POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET /second HTTP/1.1\r\n\r\n"},
         false,
         Step::request,
         "POST",
         "/p",
         "hello",
         std::nullopt},
        {"no content-length: bytes after the header are not a body",
         {"GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n"},
         false,
         Step::request,
         "GET",
         "/a",
         "",
         std::nullopt},
        {"two different lengths are refused at once, without waiting for a body",
         {"POST /p HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 500\r\n\r\n"},
         false,
         Step::reply,
         "",
         "",
         "",
         std::nullopt,
         "400 Bad Request",
         "Content-Length headers differ"},
        {"two different lengths in any case, the body already sent",
         {"POST /p HTTP/1.1\r\ncontent-length: 3\r\nCONTENT-LENGTH: 0\r\n\r\nabc"},
         false,
         Step::reply,
         "",
         "",
         "",
         std::nullopt,
         "400 Bad Request",
         "Content-Length headers differ"},
        {"the same length twice is one length",
         {"POST /p HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc"},
         false,
         Step::request,
         "POST",
         "/p",
         "abc",
         std::nullopt},
        // A length is digits only: any other leaves the body's end to whoever reads it.
        {"letters as content-length are refused",
         {"POST /p HTTP/1.1\r\nContent-Length: ten\r\n\r\nabc"},
         false,
         Step::reply,
         "",
         "",
         "",
         std::nullopt,
         "400 Bad Request",
         "Content-Length is not a number"},
        {"negative content-length is refused",
         {"POST /p HTTP/1.1\r\nContent-Length: -5\r\n\r\nabc"},
         false,
         Step::reply,
         "",
         "",
         "",
         std::nullopt,
         "400 Bad Request",
         "Content-Length is not a number"},
        {"a signed content-length is refused",
         {"POST /p HTTP/1.1\r\nContent-Length: +3\r\n\r\nabc"},
         false,
         Step::reply,
         "",
         "",
         "",
         std::nullopt,
         "400 Bad Request",
         "Content-Length is not a number"},
        {"an empty content-length is refused",
         {"POST /p HTTP/1.1\r\nContent-Length: \r\n\r\nabc"},
         false,
         Step::reply,
         "",
         "",
         "",
         std::nullopt,
         "400 Bad Request",
         "Content-Length is not a number"},
        {"leading zeros and blanks around the digits are one length",
         {"POST /p HTTP/1.1\r\nContent-Length:  003 \r\n\r\nabc"},
         false,
         Step::request,
         "POST",
         "/p",
         "abc",
         std::nullopt},
        {"body cut short by the peer is handed on",
         {"POST /p HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc", "def"},
         true,
         Step::request,
         "POST",
         "/p",
         "abcdef",
         std::nullopt},
        {"body arrives in later segments",
         {"POST /p HTTP/1.1\r\nContent-Length: 6\r\n\r\n", "ab", "cd", "efgh"},
         false,
         Step::request,
         "POST",
         "/p",
         "abcdef",
         std::nullopt},

        {"garbage request line: one piece", {"GARBAGE\r\n\r\n"}, false, Step::drop},
        {"garbage request line: empty", {"\r\n\r\n"}, false, Step::drop},
        {"garbage request line: only spaces", {"    \r\nHost: x\r\n\r\n"}, false, Step::drop},
        {"peer closes inside the header", {"GET / HTTP/1.1\r\nHost"}, true, Step::drop},
        {"bare LF lines never end the header", {"GET / HTTP/1.1\nHost: x\n\n"}, false, Step::needMore},
        {"bare LF lines, then the peer closes", {"GET / HTTP/1.1\nHost: x\n\n"}, true, Step::drop},

        {"web origin refused",
         {"GET / HTTP/1.1\r\nOrigin: https://example.com\r\n\r\n"},
         false,
         Step::reply,
         "",
         "",
         "",
         std::nullopt,
         "403 Forbidden",
         "Origin not permitted"},
        {"a page on 127.0.0.1 is refused",
         {"GET / HTTP/1.1\r\nOrigin: http://127.0.0.1:8080\r\n\r\n"},
         false,
         Step::reply,
         "",
         "",
         "",
         std::nullopt,
         "403 Forbidden",
         "Origin not permitted"},
        {"the null origin is refused",
         {"GET / HTTP/1.1\r\nOrigin: null\r\n\r\n"},
         false,
         Step::reply,
         "",
         "",
         "",
         std::nullopt,
         "403 Forbidden",
         "Origin not permitted"},
        {"refused preflight",
         {"OPTIONS /api/v1/enqueue HTTP/1.1\r\nOrigin: https://example.com\r\n\r\n"},
         false,
         Step::reply,
         "",
         "",
         "",
         std::nullopt,
         "403 Forbidden",
         "Origin not permitted"},
        {"CR inside the referer",
         {"GET / HTTP/1.1\r\nReferer: https://a\rX-Evil: 1\r\n\r\n"},
         false,
         Step::reply,
         "",
         "",
         "",
         std::nullopt,
         "400 Bad Request",
         "Header values may not contain line breaks"},
        {"bare LF inside the user agent",
         {"GET / HTTP/1.1\r\nUser-Agent: x\nInjected: y\r\n\r\n"},
         false,
         Step::reply,
         "",
         "",
         "",
         std::nullopt,
         "400 Bad Request",
         "Header values may not contain line breaks"},
        {"bare LF inside an allowed origin",
         {"GET / HTTP/1.1\r\nOrigin: chrome-extension://a\nInjected: y\r\n\r\n"},
         false,
         Step::reply,
         "",
         "",
         "",
         std::nullopt,
         "400 Bad Request",
         "Header values may not contain line breaks"},
        // A longer body is cut at the limit; a route reading the cut JSON finds no whole object.
        {"body announced above the limit",
         {"POST /p HTTP/1.1\r\nOrigin: moz-extension://m\r\nContent-Length: 300000\r\n\r\n", std::string(300'000, 'x')},
         false,
         Step::request,
         "POST",
         "/p",
         std::string(262'144, 'x'),
         std::string("moz-extension://m")},
        {"content-length beyond every integer type",
         {"POST /p HTTP/1.1\r\nContent-Length: 999999999999999999999999999999\r\n\r\n" + std::string(262'145, 'y')},
         false,
         Step::request,
         "POST",
         "/p",
         std::string(262'144, 'y')},
        {"space between field name and colon",
         {"POST /p HTTP/1.1\r\nContent-Length : 10\r\n\r\n0123456789"},
         false,
         Step::reply,
         "",
         "",
         "",
         std::nullopt,
         "400 Bad Request",
         "Whitespace before a header colon"},
        {"tab between field name and colon",
         {"GET / HTTP/1.1\r\nX-Note\t: a\r\n\r\n"},
         false,
         Step::reply,
         "",
         "",
         "",
         std::nullopt,
         "400 Bad Request",
         "Whitespace before a header colon"},
        {"spaces after the colon are fine",
         {"POST /p HTTP/1.1\r\nContent-Length:   2 \r\n\r\nab"},
         false,
         Step::request,
         "POST",
         "/p",
         "ab",
         std::nullopt},
        {"chunked without content-length is not taken, nor read as an empty body",
         {"POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "5\r\nhello\r\n0\r\n\r\n"},
         false,
         Step::reply,
         "",
         "",
         "",
         std::nullopt,
         "501 Not Implemented",
         "Transfer-Encoding is not supported"},
        {"transfer coding in any case, no body yet",
         {"POST /p HTTP/1.1\r\ntransfer-encoding: gzip, chunked\r\n\r\n"},
         false,
         Step::reply,
         "",
         "",
         "",
         std::nullopt,
         "501 Not Implemented",
         "Transfer-Encoding is not supported"},
        {"chunked body with a content length",
         {"POST /p HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
         false,
         Step::reply,
         "",
         "",
         "",
         std::nullopt,
         "400 Bad Request",
         "Transfer-Encoding with Content-Length"},
        {"65,536 header bytes without terminator keep reading", {bigHeader}, false, Step::needMore},
        {"one byte more is answered 431",
         {bigHeader, "a"},
         false,
         Step::reply,
         "",
         "",
         "",
         std::nullopt,
         "431 Request Header Fields Too Large",
         "Headers too large"},
        {"terminator in the chunk that crosses the limit is accepted",
         {bigHeader + "\r\n\r\n"},
         false,
         Step::request,
         "GET",
         "/",
         "",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A decided parser keeps its decision, so one cannot be reused for the next row.
        BridgeRequestParser parser(kPort);
        const Step step = run(parser, c);
        // Stops the test on a mismatch, because the step selects which result is read below. The
        // rows after a failing one are then not run.
        ASSERT_EQ(step, c.step);
        if (step == Step::request) {
            EXPECT_EQ(parser.request().method, c.method);
            EXPECT_EQ(parser.request().path, c.path);
            EXPECT_EQ(parser.request().body, c.body);
            EXPECT_EQ(parser.request().origin, c.origin);
        } else if (step == Step::reply) {
            EXPECT_EQ(parser.reply().kind, BridgeReply::Kind::json);
            EXPECT_EQ(parser.reply().status, c.status);
            EXPECT_EQ(parser.reply().body, (zanth::json::Json{{"error", c.error}}));
            // Refusals must not echo the origin, or the browser would let the refused page read
            // the answer.
            EXPECT_EQ(parser.reply().origin, c.replyOrigin);
        }
        // A decided request stays decided whatever else arrives.
        if (step != Step::needMore) {
            // Rows that end in needMore are left out, since for them further bytes or a close may
            // still change the step: the bare LF request stays at needMore but becomes drop once
            // the peer closes.
            EXPECT_EQ(parser.feed("more bytes\r\n\r\n"), step);
            EXPECT_EQ(parser.finish(), step);
        }
    }
}

TEST(BridgeRequestParser, BodyAtTheLimitIsWhole) {
    BridgeRequestParser parser(kPort);
    const std::string body(BridgeRequestParser::maxBodyBytes, 'x');
    // The length is written out as 262144 and must equal maxBodyBytes. If the constant changes,
    // this text has to change with it, or the missing byte counts below no longer match.
    EXPECT_EQ(parser.feed("POST /p HTTP/1.1\r\n" + kHostLine + "Content-Length: 262144\r\n\r\n"), Step::needMore);
    // The count is known as soon as the header is complete, and it falls with each piece: 262,144
    // at first, then 261,144 after 1,000 bytes.
    EXPECT_EQ(parser.missingBodyBytes(), body.size());
    EXPECT_EQ(parser.feed(body.substr(0, 1000)), Step::needMore);
    EXPECT_EQ(parser.missingBodyBytes(), body.size() - 1000);
    // The last piece holds the remaining 261,144 bytes and 8 more; the surplus must not end up in
    // the body.
    EXPECT_EQ(parser.feed(body.substr(1000) + "trailing"), Step::request);
    EXPECT_EQ(parser.request().body, body);
}

TEST(BridgeRequestParser, PreflightFromAllowedOriginsEchoesThemAsSent) {
    // The list holds C strings, so each pass builds its own std::string, which can then be joined
    // to the request text.
    for (const std::string origin :
         {"chrome-extension://ABCDEF", "CHROME-EXTENSION://abc", "moz-extension://x", "extension://y"}) {
        SCOPED_TRACE(origin);
        BridgeRequestParser parser(kPort);
        // The parser answers a preflight itself, so the step is reply and not request. The
        // lower-case method shows that it is recognised in any case.
        ASSERT_EQ(parser.feed("options /api/v1/enqueue HTTP/1.1\r\n" + kHostLine + "Origin: " + origin + "\r\n\r\n"),
                  Step::reply);
        EXPECT_EQ(parser.reply().kind, BridgeReply::Kind::preflight);
        // The scheme is matched without regard to case, yet the echo keeps the client's spelling,
        // because browsers compare Access-Control-Allow-Origin with their own origin as text.
        EXPECT_EQ(parser.reply().origin, origin);
        // A 204 has no body, so neither Content-Type nor Content-Length is expected, and the
        // origin line comes last.
        EXPECT_EQ(formatReply(parser.reply()),
                  "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
                  "Access-Control-Allow-Headers: Content-Type\r\nAccess-Control-Max-Age: 600\r\n"
                  "Connection: close\r\nAccess-Control-Allow-Origin: " +
                      origin + "\r\n\r\n");
    }
}

// A page whose own host name resolves to 127.0.0.1 sends that name as Host; only the loopback
// names with the bridge's own port pass, before any origin rule, preflight or route.
TEST(BridgeRequestParser, HostMustNameTheLoopbackAndPort) {
    struct Case {
        std::vector<std::string> hostLines;  // as sent, each without its CRLF
        std::string status;                  // empty: the request passes
    };
    // The port must match as written: 049271 is the same number but is refused. An IPv6 address
    // needs its brackets, so ::1:49271 fails. Repetition is judged before the name, since two
    // identical good lines give 400, and so does a foreign name followed by a good one.
    const std::vector<Case> cases = {
        {{"Host: 127.0.0.1:49271"}, ""},
        {{"Host: localhost:49271"}, ""},
        {{"Host: [::1]:49271"}, ""},
        {{"HOST:   LocalHost:49271 \t"}, ""},
        {{}, "403 Forbidden"},
        {{"Host:"}, "403 Forbidden"},
        {{"Host: rebind.example:49271"}, "403 Forbidden"},
        {{"Host: 127.0.0.1.nip.example:49271"}, "403 Forbidden"},
        {{"Host: 127.0.0.1:8080"}, "403 Forbidden"},
        {{"Host: 127.0.0.1"}, "403 Forbidden"},
        {{"Host: 127.0.0.1:049271"}, "403 Forbidden"},
        {{"Host: localhost.:49271"}, "403 Forbidden"},
        {{"Host: ::1:49271"}, "403 Forbidden"},
        {{"Host: [::ffff:127.0.0.1]:49271"}, "403 Forbidden"},
        {{"Host: 127.0.0.1 :49271"}, "403 Forbidden"},
        {{"Host: evil.example 127.0.0.1:49271"}, "403 Forbidden"},
        {{"Host: 127.0.0.1:49271", "Host: 127.0.0.1:49271"}, "400 Bad Request"},
        {{"Host: rebind.example:49271", "host: 127.0.0.1:49271"}, "400 Bad Request"},
    };
    for (const auto& c : cases) {
        // Both methods carry an allowed origin, so only the Host line can cause a refusal. OPTIONS
        // shows that a preflight gets no answer under a foreign host.
        for (const std::string method : {"GET", "OPTIONS"}) {
            std::string request = method + " /api/v1/tasks HTTP/1.1\r\nOrigin: chrome-extension://abc\r\n";
            for (const auto& line : c.hostLines) {
                request += line + "\r\n";
            }
            request += "\r\n";
            SCOPED_TRACE(request);
            BridgeRequestParser parser(kPort);
            const Step step = parser.feed(request);
            if (c.status.empty()) {
                // A passing OPTIONS still ends in reply, because the preflight answer comes from
                // the parser; the kind check below tells it from a refusal.
                EXPECT_EQ(step, method == "GET" ? Step::request : Step::reply);
                if (step == Step::reply) {
                    EXPECT_EQ(parser.reply().kind, BridgeReply::Kind::preflight);
                }
                // The checks after this are for refusals only.
                continue;
            }
            ASSERT_EQ(step, Step::reply);
            EXPECT_EQ(parser.reply().kind, BridgeReply::Kind::json);
            EXPECT_EQ(parser.reply().status, c.status);
            EXPECT_EQ(parser.reply().body,
                      (zanth::json::Json{
                          {"error", c.status == "400 Bad Request" ? "Host header repeated" : "Host not permitted"}}));
        }
    }
    EXPECT_TRUE(isAllowedBridgeHost("127.0.0.1:8080", 8080));
    // 80 is the beginning of 8080, so comparing only a prefix of the port would wrongly pass here.
    EXPECT_FALSE(isAllowedBridgeHost("127.0.0.1:8080", 80));
}

TEST(BridgeRequestParser, ContentLengthValues) {
    const std::size_t limit = BridgeRequestParser::maxBodyBytes;
    // nullopt means the value is refused, while a number above the limit is accepted and lowered
    // to it. 18446744073709551616 is 2 to the power of 64, which would wrap to 0 in a 64-bit size,
    // so the digits cannot simply be summed up unchecked. Signs are refused even where the value
    // would be harmless, as in "-0".
    const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
        {"0", 0},
        {"+12", std::nullopt},
        {"-0", std::nullopt},
        {"00042", 42},
        {"262144", 262'144},
        {"262145", limit},
        {"9999999", limit},
        {"18446744073709551616", limit},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {"+", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseBridgeContentLength(text), expected);
    }
}

TEST(BridgeResponseFormat, ExactHeads) {
    // Without an origin the Access-Control-Allow-Origin line is left out entirely. The 21 counts
    // the bytes of {"error":"Not found"}.
    EXPECT_EQ(formatJSONResponse("404 Not Found", std::nullopt, {{"error", "Not found"}}),
              "HTTP/1.1 404 Not Found\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 21\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\n{\"error\":\"Not found\"}");
    // An origin that is present but empty still gets its header line, with nothing after the colon
    // and space: presence decides, not content.
    EXPECT_EQ(formatJSONResponse("200 OK", std::string(""), zanth::json::Json::object()),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 2\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\nAccess-Control-Allow-Origin: \r\n\r\n{}");
    // The explicit length of 4 is needed because the data holds a zero byte; built from the bare
    // literal, the string would end after two bytes. Binary answers may be cached for 86,400
    // seconds, one day, whereas JSON answers are marked no-store.
    EXPECT_EQ(formatBinaryResponse("200 OK", "image/jpeg", std::string("\xFF\xD8\0\x01", 4),
                                   std::string("chrome-extension://a")),
              std::string("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 4\r\n"
                          "Cache-Control: public, max-age=86400\r\nConnection: close\r\n"
                          "Access-Control-Allow-Origin: chrome-extension://a\r\n\r\n") +
                  std::string("\xFF\xD8\0\x01", 4));
    EXPECT_EQ(formatPreflightResponse(std::nullopt),
              "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
              "Access-Control-Allow-Headers: Content-Type\r\nAccess-Control-Max-Age: 600\r\nConnection: close\r\n\r\n");
}

TEST(BridgeResponseFormat, InvalidUtf8InABodyStillGivesJson) {
    // The byte 0xFF cannot occur in valid UTF-8, so copying it through unchanged would leave the
    // client a body that is not valid JSON text.
    const std::string response = formatJSONResponse("200 OK", std::nullopt, {{"name", std::string("a\xFF")}});
    // Skips the four bytes of the blank line that ends the head, leaving the body alone.
    const auto body = response.substr(response.find("\r\n\r\n") + 4);
    // Only that the body parses is required; what becomes of the bad byte is left open, so a
    // different replacement would not break this test.
    EXPECT_NO_THROW((void)zanth::json::parse(body));
}

}  // namespace
}  // namespace fetchwell
