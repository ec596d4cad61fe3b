#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fetchwell {

// Thumbnails of media tasks. For now only the stateless video-id extraction.
class MediaThumbnailService {
public:
    // The YouTube video id of a link (after normalisation), exactly as written in the link;
    // nothing for other sites, invalid ids or text that is not a URL.
    static std::optional<std::string> extractYouTubeVideoID(std::string_view link);
};

}  // namespace fetchwell
