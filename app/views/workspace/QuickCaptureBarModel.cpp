/*
 * Supplies the wording and the button rules of the quick capture bar as free functions that hold
 * no state. Each text is built from an English and a Turkish variant, with the language passed in
 * by the caller, so a language switch means calling them again.
 */
#include "app/views/workspace/QuickCaptureBarModel.h"

#include "kit/localization/ZanthText.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell::quickbar {

using zanth::zanthText;

std::string downloadButtonTitle(int segmentCount, zanth::ZanthLanguage language) {
    const std::string count = zanth::number::formatInteger(segmentCount);
    return zanthText("Download (" + count + "×)", "İndir (" + count + "×)", language);
}

bool showsClearButton(std::string_view input) { return !input.empty(); }

// Input of two spaces is not empty, so it can still be cleared, but it trims to nothing and keeps
// the download button off.
bool downloadButtonEnabled(std::string_view input) { return !zanth::text::trimWhitespaceAndNewlines(input).empty(); }

// Designated initializers have to follow the field order of the struct, and a field left out here
// would silently become an empty string.
QuickCaptureTexts quickCaptureTexts(zanth::ZanthLanguage language) {
    return {
        .placeholder = zanthText(
            "Paste any file URL (.dmg, .zip, .iso) or media/live link (YouTube, Twitch, Kick, Vimeo)…",
            "Dosya (.dmg, .zip, .iso) veya medya/canlı yayın bağlantısı (YouTube, Twitch, Kick, Vimeo) yapıştırın…",
            language),
        .bulkLinks = zanthText("Bulk Links", "Toplu Link", language),
        .playlist = zanthText("Playlist", "Playlist", language),
        .options = zanthText("Options & Media", "Seçenek & Medya", language),
        .bulkTooltip = zanthText("Import multiple URLs from text or file (Ctrl+Shift+N)",
                                 "Metin veya dosyadan toplu link ekle (Ctrl+Shift+N)", language),
        .playlistTooltip = zanthText("Batch-download YouTube playlist (Ctrl+P)",
                                     "YouTube oynatma listesi toplu indir (Ctrl+P)", language),
    };
}

}  // namespace fetchwell::quickbar
