#pragma once

#include <string_view>

namespace fetchwell {

// The built-in HLS engine. For now only its link test.
class HLSDownloadEngine {
public:
    // The link names an HLS playlist: ".m3u8"/".m3u" path, or an HLS marker in path or query.
    // A text that does not parse as a URL is not one.
    static bool isHLSURL(std::string_view url);
};

}  // namespace fetchwell
