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
    std::chrono::milliseconds requestTimeout{20'000};  // each of the two requests
    // Both heads, together, must arrive within this time.
    std::chrono::milliseconds headTimeout{30'000};

    // Throws only when the GET of the no-HEAD path fails: its NetworkTransferError,
    // DownloadError::invalidResponse, DownloadError::httpError(status, url), DownloadError::cancelled,
    // or DownloadError::unsupportedScheme / invalidURL for a link that is not http(s).
    DownloadProbeResult probe(const std::string& url, const std::map<std::string, std::string>& customHeaders,
                              const std::optional<std::string>& proxyURLString, std::stop_token stop = {}) const;

    // The result one response's head gives; `fallbackURL` when the head carries no URL.
    static DownloadProbeResult parse(const HTTPResponseHead& head, std::string_view fallbackURL);

    // The complete length after the last "/" of a "Content-Range"; none for "*" or no number.
    static std::optional<std::int64_t> parseTotalLength(const std::optional<std::string>& contentRange);
};

}  // namespace fetchwell
