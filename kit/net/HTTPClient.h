#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "kit/net/CurlProxyOptions.h"
#include "kit/net/HTTPHeaderFields.h"

namespace zanth {

// HTTP over libcurl: one request at a time on the calling thread, http and https only.

// curl_global_init, once per process, from whichever thread gets here first.
void ensureCurlGlobalInit();

// Frees the TLS library's state of the calling thread. A pooled thread that ran a transfer calls it
// when its task ends: the pool keeps the thread alive, and with it that state, well past the task.
void releaseTransferThreadState();

enum class HTTPMethod { get, head, post, put, delete_ };

// "GET", "HEAD", "POST", "PUT", "DELETE".
std::string_view methodName(HTTPMethod method);

struct HTTPBody {
    std::string bytes;
    std::string contentType;  // sent as "Content-Type"; empty sends none

    friend bool operator==(const HTTPBody&, const HTTPBody&) = default;
};

struct HTTPRequest {
    std::string url;  // http or https only
    HTTPMethod method = HTTPMethod::get;
    // POST, PUT and DELETE only. POST and PUT without one send an empty body.
    std::optional<HTTPBody> body;
    HTTPHeaderFields headers;  // a field whose name or value holds CR or LF is never sent
    // Limit for connecting and for any stretch without a byte sent or received.
    std::chrono::milliseconds requestTimeout{30'000};
    // Limit for the final response head to arrive, redirects (and the body sent) included, from
    // the start: a server trickling header lines would otherwise hold the request for as long as
    // it likes.
    std::chrono::milliseconds headTimeout{30'000};
    // Limit for the whole transfer.
    std::chrono::milliseconds resourceTimeout{21'600'000};
    std::optional<CurlProxySettings> proxy;  // none: libcurl's default (the environment's variables)
    int maxRedirects = 16;
    long receiveBufferSize = 128 * 1024;  // libcurl's buffer: the most a chunk can hold
    // After a stop, body bytes still arriving go on to the sink for at most this long, until the
    // connection has been quiet for a moment: the server sent them already, and a resume would
    // fetch them again. Zero: the transfer ends at the stop.
    std::chrono::milliseconds drainOnStop{0};
    // Ports of this machine that no hop may reach (this process's own servers): a link, or a
    // redirect, that names one on a loopback address, or connects to one there, ends the
    // transfer with TransferError `refusedPeer` before anything is sent.
    std::vector<std::uint16_t> refusedLocalPorts;
    // Asks for every content coding libcurl can decode (gzip, deflate and the like) and hands
    // the sink the decoded bytes, so a cap on them caps what the answer unpacks to.
    bool decodeContent = false;

    friend bool operator==(const HTTPRequest&, const HTTPRequest&) = default;
};

struct HTTPResponseHead {
    int statusCode = 0;
    std::string url;           // the URL that answered, after redirects
    HTTPHeaderFields headers;  // of that final answer only

    std::optional<std::string> header(std::string_view name) const { return headers.value(name); }
    // "Content-Type" without parameters, lower case; none when absent or blank.
    std::optional<std::string> mimeType() const;
    // "Content-Length" read strictly (digits only, no overflow); none otherwise.
    std::optional<std::int64_t> expectedContentLength() const;
};

// Called once with the final head (never for a redirect). False drops the body unread and
// ends the transfer at once; throwing ends it too and the exception leaves perform().
using HTTPHeadHandler = std::function<bool(const HTTPResponseHead&)>;

enum class ChunkDisposition { proceed, stop };
// Called for each piece of the body as libcurl delivers it, on the transfer's thread; the
// transfer waits while it runs (a slow sink slows the socket). `stop` ends the transfer
// normally; throwing ends it and the exception leaves perform().
using HTTPChunkSink = std::function<ChunkDisposition(std::string_view chunk)>;

struct HTTPTransferResult {
    HTTPResponseHead head;
    std::uint64_t bodyBytes = 0;  // bytes handed to the sink
    bool bodyComplete = false;    // the body ended as the server framed it, not stopped early
};

// A whole answer, whatever its status.
struct HTTPReply {
    HTTPResponseHead head;
    std::string body;
};

// One easy handle and the multi handle that drives it. Not shared between threads; reusing it
// for the next request of the same thread keeps connections alive.
class HTTPClient {
public:
    HTTPClient();
    ~HTTPClient();
    HTTPClient(const HTTPClient&) = delete;
    HTTPClient& operator=(const HTTPClient&) = delete;

    // Runs the request to its end on the calling thread. Redirects (301, 302, 303, 307, 308)
    // are followed here, to http and https only, as browsers do: 303, and 301 or 302 after a
    // POST, go on as GET without the body; 307 and 308 keep the method and the body.
    // "Authorization" and "Cookie" are dropped once a redirect leaves the request's origin
    // (scheme, host and port). No compression is asked unless the request's decodeContent is set.
    //
    // Throws TransferError: `cancelled` when `stop` is requested (it aborts promptly, also while
    // connecting); `invalidURL` / `unsupportedScheme` for a bad request or redirect target;
    // `invalidResponse` when the server sent no usable HTTP head; `headTooLarge` for a head
    // larger than libcurl takes; `refusedPeer` (see refusedLocalPorts); `tooManyRedirects`; `transport`
    // for failures before or during the body, time-outs included (CURLE_OPERATION_TIMEDOUT).
    // Also whatever the handler or the sink threw, and std::invalid_argument for a body on a GET
    // or a HEAD.
    HTTPTransferResult perform(const HTTPRequest& request, std::stop_token stop, const HTTPHeadHandler& onHead,
                               const HTTPChunkSink& onChunk);

    // The whole reply, its body read up to `replyCap` bytes; a longer one ends the transfer with
    // TransferError `replyTooLarge`. Otherwise throws as perform().
    HTTPReply send(const HTTPRequest& request, std::stop_token stop, std::size_t replyCap);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether two absolute URLs share scheme, host and port (default ports filled in).
bool isSameOrigin(std::string_view a, std::string_view b);

}  // namespace zanth
