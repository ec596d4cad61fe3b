/*
 * Builds the English or Turkish text for a checksum state, joining in the algorithm's display name
 * where the wording uses it; the two states before a result ignore the algorithm.
 */
#include "core/model/VerificationStatus.h"

#include "kit/localization/ZanthText.h"

namespace fetchwell {

std::string label(VerificationStatus status, zanth::ZanthLanguage language, HashAlgorithm algorithm) {
    using zanth::zanthText;
    // Held as a std::string so that + can join it with the literals below.
    const std::string name(displayName(algorithm));
    switch (status) {
        case VerificationStatus::notRun: return zanthText("Not Verified", "Doğrulanmadı", language);
        case VerificationStatus::verifying: return zanthText("Hashing\u2026", "Hesaplanıyor\u2026", language);
        case VerificationStatus::verified: return zanthText(name + " Verified", name + " Doğrulandı", language);
        case VerificationStatus::mismatch: return zanthText("Checksum Mismatch", name + " Uyuşmazlığı", language);
        case VerificationStatus::computedOnly: return zanthText(name + " Ready", name + " Hazır", language);
    }
    return {};
}

}  // namespace fetchwell
