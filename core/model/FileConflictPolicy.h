#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/EnumText.h"

namespace fetchwell {

// What happens when a finished download's file name is already taken.
enum class FileConflictPolicy {
    renameWithNumber,  // keep the old file; the new one gets the first free "name (n).ext"
    overwrite,         // the new file replaces the old one
    skipIfExists,      // keep the old file and do not write the new one
};

std::string label(FileConflictPolicy policy, zanth::ZanthLanguage language);

}  // namespace fetchwell

template <>
struct zanth::EnumCases<fetchwell::FileConflictPolicy> {
    using E = fetchwell::FileConflictPolicy;
    static constexpr std::array<std::pair<E, std::string_view>, 3> values{{
        {E::renameWithNumber, "renameWithNumber"},
        {E::overwrite, "overwrite"},
        {E::skipIfExists, "skipIfExists"},
    }};
};
