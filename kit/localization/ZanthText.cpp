#include "kit/localization/ZanthText.h"

#include "kit/localization/ZanthLocalizationStore.h"

namespace zanth {

std::string zanthText(std::string_view en, std::string_view tr, const std::optional<std::string>& key,
                      ZanthLanguage language) {
    return ZanthLocalizationStore::shared().resolve(key, en, tr, language);
}

std::string zanthText(std::string_view en, std::string_view tr, ZanthLanguage language) {
    return ZanthLocalizationStore::shared().resolve(std::nullopt, en, tr, language);
}

std::string zanthText(std::string_view en, std::string_view tr) { return zanthText(en, tr, ZanthLanguage::current()); }

}  // namespace zanth
