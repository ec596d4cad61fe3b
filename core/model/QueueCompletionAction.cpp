/*
 * Picks the text shown for a completion action from an English and Turkish pair, in the language
 * the caller passes.
 */
#include "core/model/QueueCompletionAction.h"

#include "kit/localization/ZanthText.h"

namespace fetchwell {

std::string label(QueueCompletionAction action, zanth::ZanthLanguage language) {
    // Without a default case, compilers can warn when a new enumerator has no text here.
    switch (action) {
        case QueueCompletionAction::none: return zanth::zanthText("Do Nothing", "İşlem Yapma", language);
        case QueueCompletionAction::autoExtractArchives:
            return zanth::zanthText("Auto-Extract Archives (.zip/.tar)", "Arşivleri Otomatik Aç (.zip/.tar)", language);
        case QueueCompletionAction::openInZanthPlay:
            return zanth::zanthText("Open Finished Media in ZanthPlay", "Biten Medyayı ZanthPlay'de Aç", language);
        case QueueCompletionAction::sleepMac:
            return zanth::zanthText("Sleep Computer When Queue Finishes", "Kuyruk Bitince Bilgisayarı Uyut", language);
        case QueueCompletionAction::quitApp:
            return zanth::zanthText("Quit App When Queue Finishes", "Kuyruk Bitince Uygulamayı Kapat", language);
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return {};
}

}  // namespace fetchwell
