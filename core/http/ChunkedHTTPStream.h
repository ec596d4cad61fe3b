#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/http/CurlTransfer.h"

namespace fetchwell {

// Bytes a transfer asks for, both ends inclusive; no last byte: to the end of the file.
struct RequestedRange {
    std::int64_t firstByte = 0;
    std::optional<std::int64_t> lastByte;

    // "bytes=first-last" or "bytes=first-".
    std::string headerValue() const;
    friend bool operator==(const RequestedRange&, const RequestedRange&) = default;
};

// A parsed "Content-Range: bytes first-last/complete" ("*" for an unknown complete length).
struct ContentRange {
    std::int64_t firstByte = 0;
    std::int64_t lastByte = 0;
    std::optional<std::int64_t> completeLength;

    friend bool operator==(const ContentRange&, const ContentRange&) = default;
};

// The ranged response stream: one GET whose body goes chunk by chunk to a sink.
struct ChunkedHTTPStream {
    ChunkedHTTPStream() = delete;

    struct Request {
        std::string url;
        std::optional<RequestedRange> range;  // none: the whole body, no "Range" header
        // Validators of the file being resumed; they become "If-Range" (see ifRangeValue).
        std::optional<std::string> eTag;
        std::optional<std::string> lastModified;
        // The size the file is known to have; a 206 naming another size is refused.
        std::optional<std::int64_t> expectedTotalLength;
        std::map<std::string, std::string> customHeaders;  // the task's own headers
        std::string userAgent = std::string(kTransferUserAgent);
        std::chrono::milliseconds requestTimeout{60'000};
        std::chrono::milliseconds headTimeout{30'000};  // see HTTPRequest
        std::optional<std::string> proxyURLString;
        std::chrono::milliseconds drainOnStop{0};  // see HTTPRequest
    };

    // The request as sent: "User-Agent", "Range", "If-Range" (only with a range), then the
    // custom headers (with "Origin" added from a "Referer"), which replace fields of the same
    // name, except "Range" and "If-Range": the transfer's own range is never replaced, because
    // the bytes are written where that range says. Empty names and fields holding CR or LF
    // are dropped.
    static HTTPRequest makeRequest(const Request& request);

    // A strong entity tag, else the Last-Modified date, else none. A weak tag is never used:
    // a weak match does not promise the same bytes.
    static std::optional<std::string> ifRangeValue(const std::optional<std::string>& eTag,
                                                   const std::optional<std::string>& lastModified);

    // Whether two sets of validators name different versions of a file: entity tags compared
    // weakly (two different tags, weak or strong, are two files; a strong match decides), else
    // the Last-Modified dates. None when the two share no validator to compare.
    static std::optional<bool> validatorsDiffer(const std::optional<std::string>& eTag,
                                                const std::optional<std::string>& lastModified,
                                                const std::optional<std::string>& otherETag,
                                                const std::optional<std::string>& otherLastModified);

    // Whether two sets of validators prove one version, as a resumed range does: an equal strong
    // tag, or an equal date where no tag tells them apart. Equal weak tags alone prove nothing.
    static bool validatorsProveSame(const std::optional<std::string>& eTag,
                                    const std::optional<std::string>& lastModified,
                                    const std::optional<std::string>& otherETag,
                                    const std::optional<std::string>& otherLastModified);

    static std::optional<ContentRange> parseContentRange(std::string_view value);

    // Whether a 206 answer holds the bytes asked for: its "Content-Range" starts at the first
    // byte asked for, ends within the range (a server may send less, which is then fetched
    // again), and names the expected total when one is known.
    static bool partialContentMatches(const HTTPResponseHead& head, const RequestedRange& range,
                                      std::optional<std::int64_t> expectedTotalLength);

    // An answer whose body is coded (a Content-Encoding other than identity): its bytes are not
    // the file's, though nothing asked for a coding.
    static bool isContentCoded(const HTTPResponseHead& head);

    // The body length a 206 must have: its Content-Range's span. None when the answer is coded
    // (isContentCoded) or its Content-Length names another length.
    static std::optional<std::int64_t> partialContentSpan(const HTTPResponseHead& head);

    // Runs the request, asking for the identity coding. A 206 that does not match the range fails
    // with DownloadError::invalidResponse() before the handler sees it, so none of its bytes is
    // written; one that is coded, or whose body is not exactly its span, fails with
    // invalidResponse(rangeBodyMismatch), before any byte past the span reaches the sink.
    // Otherwise as CurlTransferHandle::perform; pass `handle` to reuse a lane's connection.
    static HTTPTransferResult open(const Request& request, std::stop_token stop, const HTTPHeadHandler& onHead,
                                   const HTTPChunkSink& onChunk, CurlTransferHandle* handle = nullptr);
};

}  // namespace fetchwell
