#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/media/StreamManifestInfo.h"

namespace fetchwell {

// Fetches one link and summarises it as an HLS master playlist, an HLS media playlist or a DASH
// MPD. It reads manifest text only: the link itself and, for a master, its first variant's
// playlist; never a segment. Holds no mutable state, so any number of inspections may run at
// once, each on its caller's thread.
class StreamManifestInspector {
public:
    // How manifests are requested.
    struct Session {
        // Connecting, and any stretch without a received byte.
        std::chrono::milliseconds timeout{8'000};
        // Reading stops here; the rest of the body is never received.
        std::size_t maxBodyBytes = 4 * 1024 * 1024;
        // "scheme://[user:password@]host:port" of the user's proxy; absent or unusable: direct.
        std::optional<std::string> proxyURLString{};
    };

    StreamManifestInspector() = default;
    explicit StreamManifestInspector(Session sessionOptions) : session(sessionOptions) {}

    // Throws, unchanged, the transport errors of the first request (NetworkTransferError,
    // DownloadError::invalidURL / unsupportedScheme, DownloadError::cancelled when `stop` fires);
    // DownloadError::httpError for a status outside 200...299; DownloadError::mediaExtractionFailed
    // when the body is neither HLS nor DASH. A failing fetch of the first variant playlist is
    // swallowed. "Cookie" and "Authorization" go only to the link's own host.
    StreamManifestInfo inspect(std::string_view url, const std::map<std::string, std::string>& headers,
                               std::stop_token stop = {}) const;

    // Pure summaries; they never fail.
    static StreamManifestInfo parseHLSManifest(std::string_view text, std::string_view baseURL);
    static StreamManifestInfo parseDASHManifest(std::string_view text, std::string_view baseURL);

    // The one reader of HLS attribute lists ("NAME=value,NAME=\"quoted, value\""): a map from
    // the upper-cased attribute name to its value, quotes removed. A "," before the first "="
    // ends the reading.
    static std::map<std::string, std::string> parseAttributeList(std::string_view text);

    // "PT1H2M3.5S" to seconds; absent unless it begins with "PT" and totals above 0.
    static std::optional<double> parseISODuration(const std::optional<std::string>& text);

    // Helpers of the summaries, public for their tests.
    // "1920x1080" to (width, height); neither unless exactly two integers.
    static std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> parseResolution(
        const std::optional<std::string>& text);
    // "30000/1001" or "29.97"; absent when unreadable or not finite.
    static std::optional<double> parseFrameRate(const std::optional<std::string>& text);
    // "Full HD (1080p60)", "SD (480p)", "360p", "2.5 Mbps", "Auto".
    static std::string formatQualityLabel(std::optional<std::int64_t> height, std::int64_t bandwidth,
                                          std::optional<double> frameRate);
    // Tallest first, then highest bandwidth (stable); duplicates by URL and height, or by height
    // alone when `deduplicateByHeight`.
    static std::vector<StreamVariantInfo> deduplicateAndSortVariants(std::vector<StreamVariantInfo> variants,
                                                                     bool deduplicateByHeight);
    // rate × duration / 8; absent when either is missing, not above 0, not finite, or the
    // result does not fit a signed 64-bit integer.
    static std::optional<std::int64_t> estimatedBytes(std::int64_t bitsPerSecond,
                                                      std::optional<double> durationSeconds);

    Session session{};

    // The browser-like User-Agent of manifest requests; a caller's "User-Agent" replaces it.
    static constexpr std::string_view kUserAgent =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/134.0.0.0 Safari/537.36";

private:
    std::string fetchManifestText(std::string_view url, const std::map<std::string, std::string>& headers,
                                  std::stop_token stop) const;
};

}  // namespace fetchwell
