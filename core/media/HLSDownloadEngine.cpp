#include "core/media/HLSDownloadEngine.h"

#include "core/media/ParsedMediaURL.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

bool HLSDownloadEngine::isHLSURL(std::string_view url) {
    const auto parsed = ParsedMediaURL::parse(url);
    if (!parsed) return false;
    const auto path = zanth::text::lowercased(parsed->path());
    if (path.ends_with(".m3u8") || path.ends_with(".m3u") || path.find(".m3u8") != std::string::npos ||
        path.find("format=m3u8") != std::string::npos)
        return true;
    const auto query = zanth::text::lowercased(parsed->query().value_or(""));
    return query.find(".m3u8") != std::string::npos || query.find("format=m3u8") != std::string::npos ||
           query.find("type=hls") != std::string::npos;
}

}  // namespace fetchwell
