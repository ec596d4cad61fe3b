#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fetchwell {

// What the metadata probe learnt about a direct link.
struct DownloadProbeResult {
    std::string finalURL;           // after redirects
    std::string suggestedFileName;  // never empty
    std::optional<std::int64_t> contentLength;
    bool acceptsRanges = false;
    std::optional<std::string> eTag;  // as received, quotes and weak prefix included
    std::optional<std::string> lastModified;
    std::optional<std::string> mimeType;  // media type without parameters

    friend bool operator==(const DownloadProbeResult&, const DownloadProbeResult&) = default;
};

}  // namespace fetchwell
