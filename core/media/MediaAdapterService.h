#pragma once

#include <string_view>

namespace fetchwell {

// The media-tool adapter. For now only the sign-in test on the tool's error texts.
class MediaAdapterService {
public:
    // The error or log text says that the site wants the user signed in (or cookies).
    static bool isAuthenticationRequiredError(std::string_view text);
};

}  // namespace fetchwell
