#pragma once

// A small HTTP/1.1 server on loopback for tests: in-memory files with ranges and validators,
// redirects, scripted handlers and scripted faults (statuses, slow, stalled, dropped or lying
// answers), with a log of what it received and counters of what it sent.
//
// One thread accepts; each connection has its own thread. Reads are bounded in size and time;
// the destructor (or stop()) wakes every wait, closes every socket and joins every thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/TestSupport.h"

namespace fetchwell::test {

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, the name compared without regard to ASCII case.
std::optional<std::string> findHttpHeader(const HttpHeaderList& headers, std::string_view name);

struct HttpRequest {
    std::string method{};            // as received, e.g. "GET"
    std::string target{};            // the request-target as received, e.g. "/a/b?x=1"
    std::string path{};              // target before '?', still percent-encoded
    std::string query{};             // target after '?', without it; empty when none
    std::string version{};           // e.g. "HTTP/1.1"
    HttpHeaderList headers{};        // in the order received
    std::string body{};              // Content-Length or chunked bodies, decoded
    std::uint64_t connectionId = 0;  // 1, 2, ... in accept order; equal ids share a connection

    std::optional<std::string> header(std::string_view name) const { return findHttpHeader(headers, name); }
};

// Ways an answer is sent badly. Applies to handler, file and redirect answers alike.
struct HttpTransportShape {
    std::chrono::milliseconds headerDelay{0};  // wait before the status line
    // Send the head one byte at a time with this pause between bytes (a trickled head).
    std::chrono::milliseconds headByteInterval{0};
    std::uint64_t bytesPerSecond = 0;                   // pace the body; 0 sends it at once
    std::optional<std::uint64_t> dropAfterBodyBytes{};  // close the connection after this many body bytes
    // Stop sending after this many body bytes and keep the socket open until the client leaves,
    // the server stops or Options::stallLimit passes.
    std::optional<std::uint64_t> stallAfterBodyBytes{};
    // A Content-Length to claim instead of the body's size; the connection closes after the body.
    std::optional<std::uint64_t> declaredLength{};
    // Send nothing: reset the connection once the whole request was read (a reply lost on the way).
    bool resetInsteadOfAnswer = false;
};

// One timed piece of a streamed body: after `delay`, `bytes` go out at once.
struct HttpBodyPiece {
    std::chrono::milliseconds delay{0};
    std::string bytes{};
};

struct HttpResponse {
    int status = 200;
    std::string reason{};            // empty: the usual text for the status
    HttpHeaderList headers{};        // sent as given; Content-Length is added unless present or omitted
    std::string body{};              // for HEAD, only its size is announced
    bool omitContentLength = false;  // no length: the body ends when the connection closes
    bool closeConnection = false;    // send "Connection: close" and close after the answer
    HttpTransportShape shape{};
    // Sent after `body`, each after its delay (an event stream). Content-Length, when sent,
    // counts body and pieces, so a cut leaves it short.
    std::vector<HttpBodyPiece> pieces{};
    bool chunkedPieces = false;  // frame body and pieces as chunks ("Transfer-Encoding: chunked")
    // After this many pieces the answer stops unfinished (no last chunk, a short length) and the
    // connection closes, or is reset with cutByReset.
    std::optional<std::size_t> cutAfterPieces{};
    bool cutByReset = false;

    static HttpResponse text(int status, std::string body, std::string contentType = "text/plain; charset=utf-8");
    HttpResponse& withHeader(std::string name, std::string value);
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// An in-memory file answering GET and HEAD, with single byte ranges and If-Range.
struct ServedFile {
    std::string content{};
    std::string contentType = "application/octet-stream";
    // The header's value as sent, quotes included: "\"v1\"" (strong) or "W/\"v1\"" (weak).
    std::optional<std::string> etag{};
    std::optional<std::string> lastModified{};  // an HTTP date, see TestHttpServer::httpDate
    // Set: a HEAD answers with these validators instead, as a server whose HEAD answers from
    // another copy than its GET does.
    std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> headValidators{};
    bool acceptRanges = true;  // false: Range is ignored and no "Accept-Ranges" is sent
    // True: If-Range is not looked at, so a range of whatever version is served now is sent.
    bool ignoreIfRange = false;
    HttpHeaderList extraHeaders{};  // e.g. Content-Disposition
    // An "Authorization" value every request must carry exactly, e.g. "Basic Zm9vOmJhcg==";
    // else the answer is 401 with a Basic challenge.
    std::optional<std::string> requiredAuthorization{};
};

// A scripted fault for one path. Faults queue per path: the first one applies to the next
// requests until its count runs out, then the next one; a fault with times 0 stays for good.
struct HttpFault {
    std::optional<int> status{};                // answer with this status and a short body instead
    std::optional<std::string> retryAfter{};    // "Retry-After" on that answer
    HttpTransportShape shape{};                 // send the normal answer badly
    std::optional<std::string> contentRange{};  // on a 206, this "Content-Range" instead of the true one
    bool ignoreRange = false;                   // answer a ranged GET with 200 and the whole file
    // On a 206, the body sent instead of the range's true bytes (e.g. a compressed form), given
    // those bytes; Content-Length follows the new body unless omitted.
    std::function<std::string(const std::string&)> partialBody{};
    HttpHeaderList extraHeaders{};   // added to the answer, e.g. "Content-Encoding: gzip"
    bool omitContentLength = false;  // no length: the body ends when the connection closes
    int times = 1;
};

// One received request, with what was answered.
struct HttpLogEntry {
    HttpRequest request{};
    int status = 0;                   // 0 until the status line went out
    std::uint64_t bodyBytesSent = 0;  // body bytes actually written to the socket
    bool completed = false;           // the whole answer went out
};

class TestHttpServer {
public:
    struct Options {
        std::string bindAddress = "127.0.0.1";          // any 127.x.y.z address works on Linux
        std::chrono::milliseconds readTimeout{10'000};  // a client idle this long is disconnected
        std::chrono::milliseconds sendTimeout{30'000};  // a client that reads nothing this long is dropped
        std::chrono::milliseconds stallLimit{30'000};
        std::size_t maxHeaderBytes = 64 * 1024;
        std::size_t maxBodyBytes = 16 * 1024 * 1024;
        bool keepAlive = true;
    };

    // Listens on an ephemeral port at once; throws std::runtime_error when it cannot.
    TestHttpServer();
    explicit TestHttpServer(Options options);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    std::uint16_t port() const;
    const std::string& host() const;  // the bound address
    // "http://<bound address>:<port>" + path; path starts with '/'.
    std::string url(std::string_view path = "/") const;
    // The same server under another host name (e.g. "localhost"), another origin for the client.
    std::string urlWithHost(std::string_view hostName, std::string_view path = "/") const;

    // Routes: an exact path (no query) chooses a handler, else a file, else a redirect, else the
    // longest matching prefix handler, else the fallback, else 404. Each call replaces the route.
    void setHandler(const std::string& path, HttpHandler handler);
    void setPrefixHandler(const std::string& prefix, HttpHandler handler);
    void setFallbackHandler(HttpHandler handler);
    void addFile(const std::string& path, ServedFile file);
    // After `afterRequests` more requests answered from the file, it serves `next` instead. Changes
    // queue: each one's count starts once the change before it was made.
    void changeFileAfter(const std::string& path, int afterRequests, ServedFile next);
    // `location` is sent as given: a path for the same host, a full URL for another one.
    void addRedirect(const std::string& path, std::string location, int status = 302);
    void removeRoute(const std::string& path);

    void addFault(const std::string& path, HttpFault fault);
    void clearFaults(const std::string& path);
    void clearAllFaults();

    // The log and counters.
    std::vector<HttpLogEntry> requests() const;
    std::vector<HttpLogEntry> requestsFor(std::string_view path) const;
    std::size_t requestCount() const;
    std::uint64_t bodyBytesSent() const;  // all paths
    std::uint64_t bodyBytesSent(std::string_view path) const;
    std::uint64_t connectionCount() const;  // accepted so far
    // Whether the connection with this id (HttpRequest::connectionId) has ended, by either side.
    bool connectionClosed(std::uint64_t connectionId) const;
    void clearLog();  // requests and byte counters
    // Waits until at least `count` requests were received; false on time-out.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = kStatePatience) const;

    // Stops accepting, closes every connection and joins every thread. Idempotent.
    void stop();

    // An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), independent of the locale.
    static std::string httpDate(std::chrono::system_clock::time_point when);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace fetchwell::test
