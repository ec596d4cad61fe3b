#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "kit/platform/EnumText.h"

namespace fetchwell {

// The state of one byte range; the segment pool decides the transitions.
enum class SegmentStatus { pending, active, paused, completed, failed };

}  // namespace fetchwell

template <>
struct zanth::EnumCases<fetchwell::SegmentStatus> {
    using E = fetchwell::SegmentStatus;
    static constexpr std::array<std::pair<E, std::string_view>, 5> values{{
        {E::pending, "pending"},
        {E::active, "active"},
        {E::paused, "paused"},
        {E::completed, "completed"},
        {E::failed, "failed"},
    }};
};
