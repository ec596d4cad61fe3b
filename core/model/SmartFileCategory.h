#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/EnumText.h"

namespace fetchwell {

// What a smart-folder rule is about. Descriptive only: routing never looks at it. The text form
// (JSON, id) is the case name; zanth::allEnumCases<SmartFileCategory>() is the editor's order.
enum class SmartFileCategory {
    installers,
    archives,
    video,
    audio,
    images,
    documents,
    code,
    custom,
};

std::string label(SmartFileCategory category, zanth::ZanthLanguage language);
// The symbol image the rule editor shows beside the category.
std::string_view symbolName(SmartFileCategory category);

}  // namespace fetchwell

template <>
struct zanth::EnumCases<fetchwell::SmartFileCategory> {
    using E = fetchwell::SmartFileCategory;
    static constexpr std::array<std::pair<E, std::string_view>, 8> values{{
        {E::installers, "installers"},
        {E::archives, "archives"},
        {E::video, "video"},
        {E::audio, "audio"},
        {E::images, "images"},
        {E::documents, "documents"},
        {E::code, "code"},
        {E::custom, "custom"},
    }};
};
