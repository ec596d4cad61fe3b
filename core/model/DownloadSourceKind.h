/*
 * Lists the engines a task can run on and pairs each with its text name; a new enumerator needs
 * its own row and a larger array size.
 */
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "kit/platform/EnumText.h"

namespace fetchwell {

// Which engine runs a task.
enum class DownloadSourceKind { directHTTP, mediaAdapter, hlsStream };

}  // namespace fetchwell

template <>
struct zanth::EnumCases<fetchwell::DownloadSourceKind> {
    using E = fetchwell::DownloadSourceKind;
    static constexpr std::array<std::pair<E, std::string_view>, 3> values{{
        {E::directHTTP, "directHTTP"},
        {E::mediaAdapter, "mediaAdapter"},
        {E::hlsStream, "hlsStream"},
    }};
};
