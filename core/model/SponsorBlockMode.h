#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/EnumText.h"

namespace fetchwell {

// What happens to the sponsor segments of a video. Pickers list the cases in declaration order:
// zanth::allEnumCases<SponsorBlockMode>().
enum class SponsorBlockMode { off, removeSponsors, markAsChapters };

std::string label(SponsorBlockMode mode, zanth::ZanthLanguage language);

}  // namespace fetchwell

template <>
struct zanth::EnumCases<fetchwell::SponsorBlockMode> {
    using E = fetchwell::SponsorBlockMode;
    static constexpr std::array<std::pair<E, std::string_view>, 3> values{{
        {E::off, "off"},
        {E::removeSponsors, "removeSponsors"},
        {E::markAsChapters, "markAsChapters"},
    }};
};
