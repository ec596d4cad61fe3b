#pragma once

#include <string>

namespace zanth::desktop {

// Hands the URL to xdg-open (detached, an argument vector, never a shell). False, and nothing
// started, for text that could be taken for an option or holds control characters, or when
// xdg-open could not be run. Never throws.
bool openURL(const std::string& url);

}  // namespace zanth::desktop
