/*
 * Builds the application's version from two texts in the bundle's information dictionary, then
 * formats it for display or hands the short version to ZanthSemVer. The values are kept as text,
 * so a version that is not MAJOR.MINOR.PATCH can still be shown.
 */
#include "kit/version/ZanthAppVersion.h"

#include "kit/platform/UnicodeText.h"

namespace zanth {

namespace {

// The trimmed text under the key, or nullopt when it is absent, not text or blank.
std::optional<std::string> infoText(const ZanthBundle& bundle, const char* key) {
    const auto& info = bundle.infoDictionary;
    if (!info.is_object()) return std::nullopt;
    auto it = info.find(key);
    if (it == info.end() || !it->is_string()) return std::nullopt;
    std::string trimmed = text::trimWhitespaceAndNewlines(it->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace

ZanthAppVersion ZanthAppVersion::current(const ZanthBundle& bundle, const std::string& fallbackVersion,
                                         const std::string& fallbackBuild) {
    // Each value falls back separately, so a bundle with version "2.1.0" and a blank build gives
    // "2.1.0" with the fallback build.
    return ZanthAppVersion{infoText(bundle, "CFBundleShortVersionString").value_or(fallbackVersion),
                           infoText(bundle, "CFBundleVersion").value_or(fallbackBuild)};
}

std::string ZanthAppVersion::tag() const { return "v" + shortVersion; }

std::string ZanthAppVersion::detailedDisplay() const { return "v" + shortVersion + " (" + buildNumber + ")"; }

// A short version such as "2.1" has only two parts and gives nullopt.
std::optional<ZanthSemVer> ZanthAppVersion::semVer() const { return ZanthSemVer::parsing(shortVersion); }

}  // namespace zanth
