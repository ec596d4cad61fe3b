#pragma once

#include <string_view>

namespace fetchwell {

// Link tests for live recordings. Each takes a link as text; a text that is not a URL with a
// host answers false.
struct LiveStreamDetector {
    // A live channel or live page of one of the known streaming sites (clip links excluded).
    static bool looksLikeLiveChannelURL(std::string_view url);
    // Sites whose pages need browser impersonation from the first media-tool run.
    static bool requiresInitialImpersonation(std::string_view url);
    static bool isKickURL(std::string_view url);
    static bool isTwitchURL(std::string_view url);
};

}  // namespace fetchwell
