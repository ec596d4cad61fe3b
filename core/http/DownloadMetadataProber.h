#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/http/CurlTransfer.h"
#include "core/http/DownloadProbeResult.h"

namespace fetchwell {

// Asks the server about a direct link before it is downloaded: HEAD, then (when that is not
// enough) GET "Range: bytes=0-0", reading heads only.
struct DownloadMetadataProber {
    // Each of the two requests has these limits from its own start: a HEAD that never answers
    // does not take time from the GET after it.
    std::chrono::milliseconds requestTimeout{20'000};  // connecting, and any stretch without a byte
    std::chrono::milliseconds headTimeout{20'000};     // for its response head to arrive
    // True: only the GET is asked. A HEAD may answer from another copy than the GETs that fetch
    // the bytes, so a question about the version those bytes have is asked of a GET.
    bool askGetOnly = false;

    // Throws only when the GET of the no-HEAD path fails: its NetworkTransferError,
    // DownloadError::invalidResponse, DownloadError::httpError(status, url), DownloadError::cancelled,
    // or DownloadError::unsupportedScheme / invalidURL for a link that is not http(s). With
    // `retryAfter`, an httpError's answer leaves its "Retry-After" there (none without one).
    DownloadProbeResult probe(const std::string& url, const std::map<std::string, std::string>& customHeaders,
                              const std::optional<std::string>& proxyURLString, std::stop_token stop = {},
                              std::optional<std::string>* retryAfter = nullptr) const;

    // The result one response's head gives; `fallbackURL` when the head carries no URL.
    static DownloadProbeResult parse(const HTTPResponseHead& head, std::string_view fallbackURL);

    // The complete length after the last "/" of a "Content-Range"; none for "*" or no number.
    static std::optional<std::int64_t> parseTotalLength(const std::optional<std::string>& contentRange);
};

}  // namespace fetchwell
