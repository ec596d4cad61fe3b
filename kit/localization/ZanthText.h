#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kit/localization/ZanthLanguage.h"

namespace zanth {

// The one way a user-visible text is produced: the call site carries the English and Turkish
// wording; other languages come from the language packs; English is the last resort.
std::string zanthText(std::string_view en, std::string_view tr, const std::optional<std::string>& key,
                      ZanthLanguage language);
std::string zanthText(std::string_view en, std::string_view tr, ZanthLanguage language);
// In ZanthLanguage::current().
std::string zanthText(std::string_view en, std::string_view tr);

}  // namespace zanth
