#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "kit/net/HTTPClient.h"

namespace fetchwell {

// The libcurl foundation every request of the engines shares: the kit's HTTP client, with the
// engines' request (GET or HEAD, the proxy as the user wrote it) and their errors.

using zanth::ChunkDisposition;
using zanth::equalsIgnoringASCIICase;
using zanth::HTTPChunkSink;
using zanth::HTTPHeaderFields;
using zanth::HTTPHeadHandler;
using zanth::HTTPResponseHead;
using zanth::HTTPTransferResult;
using zanth::isSameOrigin;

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
    // Ask for compressed answers and hand the sink their decoded bytes.
    bool decodeContent = false;

    friend bool operator==(const HTTPRequest&, const HTTPRequest&) = default;
};

// The kit's HTTP client for the engines' requests. Not shared between threads; reusing it for
// the next request of the same thread keeps connections alive.
class CurlTransferHandle {
public:
    // Runs the request as zanth::HTTPClient::perform does: redirects followed by hand to http and
    // https only, "Authorization" and "Cookie" dropped once a redirect leaves the request's origin,
    // fields holding CR or LF never sent, no compression asked unless decodeContent is set.
    //
    // Throws: DownloadError::cancelled() when `stop` is requested (it aborts promptly, also while
    // connecting); DownloadError::invalidURL / unsupportedScheme for a bad request or redirect
    // target; DownloadError::invalidResponse when the server sent no usable HTTP head;
    // NetworkTransferError for transport failures, before or during the body; and whatever
    // the handler or the sink threw.
    HTTPTransferResult perform(const HTTPRequest& request, std::stop_token stop, const HTTPHeadHandler& onHead,
                               const HTTPChunkSink& onChunk);

private:
    zanth::HTTPClient client_;
};

}  // namespace fetchwell
