/*
 * Turns a task status into its English or Turkish display text, adding the hash algorithm's name
 * while a file is being verified.
 */
#include "core/model/DownloadStatus.h"

#include "kit/localization/ZanthText.h"

namespace fetchwell {

std::string label(DownloadStatus status, zanth::ZanthLanguage language, HashAlgorithm algorithm) {
    using zanth::zanthText;
    switch (status) {
        case DownloadStatus::queued: return zanthText("Queued", "Sırada", language);
        case DownloadStatus::probing: return zanthText("Probing", "Analiz", language);
        case DownloadStatus::downloading: return zanthText("Downloading", "İndiriliyor", language);
        case DownloadStatus::paused: return zanthText("Paused", "Duraklatıldı", language);
        case DownloadStatus::verifying: {
            const std::string name(displayName(algorithm));
            // The name follows the verb in English and precedes it in Turkish, so each text is put
            // together whole.
            return zanthText("Verifying " + name, name + " Doğrulanıyor", language);
        }
        case DownloadStatus::completed: return zanthText("Completed", "Tamamlandı", language);
        case DownloadStatus::failed: return zanthText("Failed", "Hata", language);
        case DownloadStatus::cancelled: return zanthText("Cancelled", "İptal", language);
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new status has no label.
    return {};
}

}  // namespace fetchwell
