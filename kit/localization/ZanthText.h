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

// Language menus. A language whose texts are not installed shows English, so its entry says so
// ("Deutsch (German) (English texts)") and the choice is no surprise. `shown` is the menu's own
// language.
std::string zanthLanguageEntryTitle(ZanthLanguage entry, ZanthLanguage shown);
// "System Language (<native name of the system-resolved language>)", marked the same way.
std::string zanthSystemLanguageEntryTitle(ZanthLanguage shown);

}  // namespace zanth
