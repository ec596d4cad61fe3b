#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "kit/platform/EnumText.h"

namespace fetchwell {

// The browser whose cookies the media tool reads ("--cookies-from-browser"). Pickers list the
// cases in declaration order: zanth::allEnumCases<CookieBrowserSource>().
enum class CookieBrowserSource { chrome, safari, arc, brave, firefox, edge, opera, vivaldi };

// The browser's name, the same in every language.
std::string_view displayName(CookieBrowserSource browser);

// The value handed to "--cookies-from-browser". Arc's profile lives in the user's home folder,
// which is read afresh on every call.
std::string ytDlpArgumentValue(CookieBrowserSource browser);

}  // namespace fetchwell

template <>
struct zanth::EnumCases<fetchwell::CookieBrowserSource> {
    using E = fetchwell::CookieBrowserSource;
    static constexpr std::array<std::pair<E, std::string_view>, 8> values{{
        {E::chrome, "chrome"},
        {E::safari, "safari"},
        {E::arc, "arc"},
        {E::brave, "brave"},
        {E::firefox, "firefox"},
        {E::edge, "edge"},
        {E::opera, "opera"},
        {E::vivaldi, "vivaldi"},
    }};
};
