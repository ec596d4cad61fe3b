#pragma once

#include <optional>
#include <string>

#include "kit/platform/ZanthBundle.h"
#include "kit/version/ZanthSemVer.h"

namespace zanth {

// What the running application reports about itself: marketing version and build number.
struct ZanthAppVersion {
    std::string shortVersion;
    std::string buildNumber;

    // Reads CFBundleShortVersionString and CFBundleVersion from the bundle's information
    // dictionary, trimmed; a missing, blank or non-text value takes the fallback (as given).
    static ZanthAppVersion current(const ZanthBundle& bundle = ZanthBundle::main(),
                                   const std::string& fallbackVersion = "1.0.0",
                                   const std::string& fallbackBuild = "100");

    // "v" + shortVersion.
    std::string tag() const;
    // "v" + shortVersion + " (" + buildNumber + ")".
    std::string detailedDisplay() const;
    // The short version as a semantic version, when it is one.
    std::optional<ZanthSemVer> semVer() const;

    friend bool operator==(const ZanthAppVersion&, const ZanthAppVersion&) = default;
};

}  // namespace zanth
