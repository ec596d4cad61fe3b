/*
 * Gives each file conflict policy its English or Turkish text for display, apart from the case
 * names in EnumCases, so rewording a label leaves those names as they are.
 */
#include "core/model/FileConflictPolicy.h"

#include "kit/localization/ZanthText.h"

namespace fetchwell {

std::string label(FileConflictPolicy policy, zanth::ZanthLanguage language) {
    switch (policy) {
        case FileConflictPolicy::renameWithNumber:
            return zanth::zanthText("Rename with Number (Safe)", "Numara Ekle (Güvenli)", language);
        case FileConflictPolicy::overwrite:
            return zanth::zanthText("Overwrite Existing File", "Mevcut Dosyanın Üzerine Yaz", language);
        case FileConflictPolicy::skipIfExists:
            return zanth::zanthText("Skip if File Already Exists", "Dosya Varsa Atla", language);
    }
    // Reached only by a value outside the enum; a new policy needs its own case above.
    return {};
}

}  // namespace fetchwell
