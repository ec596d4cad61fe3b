#include "core/model/CookieBrowserSource.h"

#include "kit/platform/XdgDirectories.h"

namespace fetchwell {

std::string_view displayName(CookieBrowserSource browser) {
    switch (browser) {
        case CookieBrowserSource::chrome: return "Google Chrome";
        case CookieBrowserSource::safari: return "Safari";
        case CookieBrowserSource::arc: return "Arc";
        case CookieBrowserSource::brave: return "Brave";
        case CookieBrowserSource::firefox: return "Firefox";
        case CookieBrowserSource::edge: return "Microsoft Edge";
        case CookieBrowserSource::opera: return "Opera";
        case CookieBrowserSource::vivaldi: return "Vivaldi";
    }
    return {};
}

std::string ytDlpArgumentValue(CookieBrowserSource browser) {
    if (browser == CookieBrowserSource::arc) {
        // The media tool has no name for Arc; it reads it as a Chromium profile at Arc's folder.
        return "chromium:" + zanth::xdg::homeDirectory().string() + "/Library/Application Support/Arc/User Data";
    }
    return std::string(zanth::enumName(browser));
}

}  // namespace fetchwell
