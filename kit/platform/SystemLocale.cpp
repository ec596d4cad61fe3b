/*
 * Turns the locale variables of the process environment into an ordered list of language tags. One
 * variable settles the primary locale, the LANGUAGE entries go in front of it, and each name
 * passes through tagFromLocaleName, whose empty result means no language.
 */
#include "kit/platform/SystemLocale.h"

#include <cstdlib>
#include <string_view>

namespace zanth::system_locale {
namespace {

// "de_AT.UTF-8@euro" -> "de-AT"; "C", "POSIX" and empty -> "".
std::string tagFromLocaleName(std::string_view name) {
    if (auto at = name.find('@'); at != std::string_view::npos) name = name.substr(0, at);
    if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
    if (name.empty() || name == "C" || name == "POSIX") return {};
    std::string tag(name);
    for (char& c : tag) {
        if (c == '_') c = '-';
    }
    return tag;
}

// Unset and empty look alike to the caller; building a string from getenv's null would be
// undefined.
std::string envValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

std::vector<std::string> preferredLanguageTags() {
    std::vector<std::string> tags;
    std::string primary;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string v = envValue(name);
        if (!v.empty()) {
            primary = v;
            break;
        }
    }
    // gettext ignores LANGUAGE when the locale itself is "C"; so do we.
    std::string primaryTag = tagFromLocaleName(primary);
    std::string languageList = envValue("LANGUAGE");
    // A locale that is set but yields no tag, such as "C.UTF-8", switches the list off; with no
    // locale variable set at all the list still counts.
    if (!languageList.empty() && !(primaryTag.empty() && !primary.empty())) {
        std::string_view rest(languageList);
        while (!rest.empty()) {
            auto colon = rest.find(':');
            std::string tag = tagFromLocaleName(rest.substr(0, colon));
            // Empty entries, as in "de::fr", are skipped.
            if (!tag.empty()) tags.push_back(tag);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (!primaryTag.empty()) tags.push_back(primaryTag);
    return tags;
}

}  // namespace zanth::system_locale
