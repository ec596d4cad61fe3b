#include "kit/process/DesktopOpen.h"

#include <exception>

#include "kit/platform/UnicodeText.h"
#include "kit/process/ZanthProcessRunner.h"

namespace zanth::desktop {

namespace {

// Text fit to be one argument of xdg-open: never read as an option, no control characters.
bool isSafeURLArgument(const std::string& url) {
    if (url.empty() || url.front() == '-') return false;
    if (!text::isValidUtf8(url)) return false;
    std::size_t i = 0;
    while (i < url.size()) {
        auto c = text::nextCodePoint(url, i);
        if (!c || text::isControlOrFormat(*c)) return false;
    }
    return true;
}

}  // namespace

bool openURL(const std::string& url) {
    if (!isSafeURLArgument(url)) return false;
    try {
        return zanthSpawnDetached({"xdg-open", url});
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace zanth::desktop
