#pragma once

#include <string>
#include <string_view>

#include "kit/localization/ZanthLanguage.h"

namespace fetchwell::quickbar {

// "Download (16×)".
std::string downloadButtonTitle(int segmentCount, zanth::ZanthLanguage language);
// The raw text decides the clear button; the trimmed one the download button (Return always
// reaches the view model, which ignores a blank field itself).
bool showsClearButton(std::string_view input);
bool downloadButtonEnabled(std::string_view input);

struct QuickCaptureTexts {
    std::string placeholder;
    std::string bulkLinks;
    std::string playlist;
    std::string options;
    std::string bulkTooltip;
    std::string playlistTooltip;
};
QuickCaptureTexts quickCaptureTexts(zanth::ZanthLanguage language);

}  // namespace fetchwell::quickbar
