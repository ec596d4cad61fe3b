/*
 * Turns a mode into its English or Turkish display text; a value outside the three enumerators
 * falls past the switch and gives an empty string.
 */
#include "core/model/SponsorBlockMode.h"

#include "kit/localization/ZanthText.h"

namespace fetchwell {

std::string label(SponsorBlockMode mode, zanth::ZanthLanguage language) {
    switch (mode) {
        case SponsorBlockMode::off: return zanth::zanthText("Off", "Kapalı", language);
        case SponsorBlockMode::removeSponsors:
            return zanth::zanthText("Skip & Cut Sponsors", "Sponsorları Kes", language);
        case SponsorBlockMode::markAsChapters:
            return zanth::zanthText("Mark as Chapters", "Bölüm Olarak İşaretle", language);
    }
    return {};
}

}  // namespace fetchwell
