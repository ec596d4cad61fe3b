/*
 * Produces shown texts and language-menu titles by sending every lookup to the process-wide store.
 * The titles combine a language's own name with a note that depends on hasInstalledTexts, so they
 * can change once packs are added or catalogs reloaded.
 */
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

namespace {

std::string markedUnlessInstalled(std::string title, ZanthLanguage language, ZanthLanguage shown) {
    if (ZanthLocalizationStore::shared().hasInstalledTexts(language)) return title;
    // The note is written in the menu's language, not in the entry's.
    return title + " (" + zanthText("English texts", "İngilizce metinler", shown) + ")";
}

}  // namespace

std::string zanthLanguageEntryTitle(ZanthLanguage entry, ZanthLanguage shown) {
    return markedUnlessInstalled(entry.displayName(), entry, shown);
}

std::string zanthSystemLanguageEntryTitle(ZanthLanguage shown) {
    // The system's language decides the note: an English menu without German texts shows "System
    // Language (Deutsch) (English texts)".
    const ZanthLanguage system = ZanthLanguage::systemResolved();
    return markedUnlessInstalled(
        zanthText("System Language", "Sistem Dili", shown) + " (" + std::string(system.nativeName()) + ")", system,
        shown);
}

}  // namespace zanth
