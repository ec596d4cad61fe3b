#pragma once

#include <cstdint>
#include <string_view>

#include "core/model/DownloadTaskRecord.h"

namespace fetchwell {

// An opaque colour with components in [0, 1].
struct DockColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    friend bool operator==(const DockColor&, const DockColor&) = default;
};

// What kind of file a download bar on the dock icon stands for, and so its colours.
enum class DockFileColorCategory : std::uint8_t { live, video, audio, archive, installer, document, image, other };

struct DockGradientColors {
    DockColor start;
    DockColor end;
};

std::string_view toString(DockFileColorCategory category);
// The start and end colour of the category's left-to-right gradient.
DockGradientColors gradientColors(DockFileColorCategory category);
// Live recordings first, then the file name's extension, then how the task is fetched.
DockFileColorCategory classifyDockFileColor(const DownloadTaskRecord& task);

}  // namespace fetchwell
