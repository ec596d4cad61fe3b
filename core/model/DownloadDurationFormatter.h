#pragma once

#include <string>

#include "kit/localization/ZanthLanguage.h"

namespace fetchwell {

// Elapsed seconds as a short bilingual text: "<0.1s", "3.4s", "2m 5s", "1h 0s".
struct DownloadDurationFormatter {
    // Negative and NaN count as 0; infinity and values beyond 64-bit whole seconds are held
    // at the largest whole-second count.
    static std::string format(double seconds, zanth::ZanthLanguage language);
};

}  // namespace fetchwell
