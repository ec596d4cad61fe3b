/*
 * Finds a menu text in a small fixed table and returns its wording for the current language. A
 * null QString means "not ours": Qt then asks the other installed translators and at last shows
 * the source text.
 */
#include "app/views/shell/EditMenuTranslator.h"

#include <cstring>
#include <string>
#include <utility>

#include "kit/localization/ZanthText.h"

namespace fetchwell {

EditMenuTranslator::EditMenuTranslator(std::function<zanth::ZanthLanguage()> language, QObject* parent)
    : QTranslator(parent), language_(std::move(language)) {}

QString EditMenuTranslator::translate(const char* context, const char* sourceText, const char*, int) const {
    // Calling an empty std::function throws, and strcmp needs real strings.
    if (!context || !sourceText || !language_) return {};
    // The single-line field and the multi-line text views build the same menu under their own names.
    if (std::strcmp(context, "QLineEdit") != 0 && std::strcmp(context, "QWidgetTextControl") != 0) return {};
    struct Entry {
        const char* en;
        const char* tr;
    };
    // Keys must equal Qt's source texts byte for byte, mnemonic ampersand included: "Cu&t" is
    // found, "Cut" is not.
    static constexpr Entry entries[] = {
        {"&Undo", "&Geri Al"},
        {"&Redo", "&Yinele"},
        {"Cu&t", "&Kes"},
        {"&Copy", "&Kopyala"},
        {"&Paste", "&Yapıştır"},
        {"Delete", "Sil"},
        {"Select All", "Tümünü Seç"},
        {"Copy &Link Location", "Bağ&lantı Konumunu Kopyala"},
    };
    for (const Entry& entry : entries) {
        if (std::strcmp(sourceText, entry.en) != 0) continue;
        return QString::fromStdString(zanth::zanthText(entry.en, entry.tr, language_()));
    }
    return {};
}

}  // namespace fetchwell
