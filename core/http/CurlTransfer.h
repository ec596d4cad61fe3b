#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/http/HTTPHeaderFields.h"

namespace fetchwell {

// The libcurl foundation every request of the engines shares.

// curl_global_init, once per process, from whichever thread gets here first.
void ensureCurlGlobalInit();

// The User-Agent of the metadata probe and of the transfers.
inline constexpr std::string_view kProbeUserAgent = "Fetchwell/1.0 (Linux; Morrowvane)";
inline constexpr std::string_view kTransferUserAgent = "Fetchwell/1.5 (Linux; Morrowvane)";

struct HTTPRequest {
    std::string url;             // http or https only
    std::string method = "GET";  // "GET" or "HEAD"
    HTTPHeaderFields headers;    // a field whose name or value holds CR or LF is never sent
    // Limit for connecting and for any stretch without a received byte.
    std::chrono::milliseconds requestTimeout{30'000};
    // Limit for the final response head to arrive, redirects included, from the start: a server
    // trickling header lines would otherwise hold the request for as long as it likes.
    std::chrono::milliseconds headTimeout{30'000};
    // Limit for the whole transfer.
    std::chrono::milliseconds resourceTimeout{21'600'000};
    std::optional<std::string> proxyURLString;  // validated here; an unusable text means direct
    int maxRedirects = 16;
    long receiveBufferSize = 128 * 1024;  // libcurl's buffer: the most a chunk can hold
    // After a stop, body bytes still arriving go on to the sink for at most this long, until the
    // connection has been quiet for a moment: the server sent them already, and a resume would
    // fetch them again. Zero: the transfer ends at the stop.
    std::chrono::milliseconds drainOnStop{0};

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

// One easy handle and the multi handle that drives it. Not shared between threads; reusing it
// for the next request of the same thread keeps connections alive.
class CurlTransferHandle {
public:
    CurlTransferHandle();
    ~CurlTransferHandle();
    CurlTransferHandle(const CurlTransferHandle&) = delete;
    CurlTransferHandle& operator=(const CurlTransferHandle&) = delete;

    // Runs the request to its end on the calling thread. Redirects (301, 302, 303, 307, 308)
    // are followed here, to http and https only; "Authorization" and "Cookie" are dropped once
    // a redirect leaves the request's origin (scheme, host and port). No compression is asked.
    //
    // Throws: DownloadError::cancelled() when `stop` is requested (it aborts promptly, also while
    // connecting); DownloadError::invalidURL / unsupportedScheme for a bad request or redirect
    // target; DownloadError::invalidResponse when the server sent no usable HTTP head;
    // NetworkTransferError for transport failures, before or during the body; and whatever
    // the handler or the sink threw.
    HTTPTransferResult perform(const HTTPRequest& request, std::stop_token stop, const HTTPHeadHandler& onHead,
                               const HTTPChunkSink& onChunk);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether two absolute URLs share scheme, host and port (default ports filled in).
bool isSameOrigin(std::string_view a, std::string_view b);

}  // namespace fetchwell
