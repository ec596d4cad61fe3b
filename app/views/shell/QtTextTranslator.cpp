/*
 * Supplies the wording Qt's own widgets request, from two fixed English and Turkish tables
 * compiled into the function. A request first goes through the text-editing contexts, which share
 * one table, then through a list keyed by context and source text together. Only a hit calls the
 * language callback and passes both wordings to `zanthText`, so no language is cached here. A miss
 * returns a null string.
 */
#include "app/views/shell/QtTextTranslator.h"

#include <cstring>
#include <string>
#include <utility>

#include "kit/localization/ZanthText.h"

namespace fetchwell {

QtTextTranslator::QtTextTranslator(std::function<zanth::ZanthLanguage()> language, QObject* parent)
    : QTranslator(parent), language_(std::move(language)) {}

// The last two parameters, disambiguation and plural count, are ignored, so one source text has a
// single translation per context. The lookup is a linear scan of short tables using exact,
// case-sensitive comparison.
QString QtTextTranslator::translate(const char* context, const char* sourceText, const char*, int) const {
    // `strcmp` must not receive null, and calling an empty `std::function` would throw, so all
    // three are ruled out before the tables are touched.
    if (!context || !sourceText || !language_) return {};
    // `en` is both the lookup key and the English result, so it must match Qt's source string byte
    // for byte, including the `&` that marks the shortcut letter.
    struct Text {
        const char* en;
        const char* tr;
    };
    // The same source text may occur under several contexts, so a general entry matches only when
    // both parts do.
    struct Entry {
        const char* context;
        Text text;
    };
    // The single-line field and the multi-line text views build the same menu under their own names.
    static constexpr const char* editContexts[] = {"QLineEdit", "QWidgetTextControl"};
    // For example, "Cu&t" asked under "QWidgetTextControl" passes over "QLineEdit", matches the
    // second context, and hits the third row, giving "Cu&t" or "&Kes". "Cut" without the ampersand
    // would find nothing.
    static constexpr Text editTexts[] = {
        {"&Undo", "&Geri Al"},
        {"&Redo", "&Yinele"},
        {"Cu&t", "&Kes"},
        {"&Copy", "&Kopyala"},
        {"&Paste", "&Yapıştır"},
        {"Delete", "Sil"},
        {"Select All", "Tümünü Seç"},
        {"Copy &Link Location", "Bağ&lantı Konumunu Kopyala"},
    };
    // "Delete" and "&Delete" are separate source texts and need a row each. Placeholders such as
    // %1 and the line breaks must survive in the translation, because Qt fills in the placeholder
    // after this function returns.
    static constexpr Entry entries[] = {
        {"QFileDialog", {"Look in:", "Konum:"}},
        {"QFileDialog", {"Directory:", "Klasör:"}},
        {"QFileDialog", {"File &name:", "Dosya &adı:"}},
        {"QFileDialog", {"Files of type:", "Dosya türü:"}},
        {"QFileDialog", {"&Choose", "&Seç"}},
        {"QFileDialog", {"&Open", "&Aç"}},
        {"QFileDialog", {"Back", "Geri"}},
        {"QFileDialog", {"Forward", "İleri"}},
        {"QFileDialog", {"Parent Directory", "Üst Klasör"}},
        {"QFileDialog", {"Create New Folder", "Yeni Klasör Oluştur"}},
        {"QFileDialog", {"List View", "Liste Görünümü"}},
        {"QFileDialog", {"Detail View", "Ayrıntılı Görünüm"}},
        {"QFileDialog", {"Go back", "Geri git"}},
        {"QFileDialog", {"Go forward", "İleri git"}},
        {"QFileDialog", {"Go to the parent directory", "Üst klasöre git"}},
        {"QFileDialog", {"Create a New Folder", "Yeni bir klasör oluştur"}},
        {"QFileDialog", {"Change to list view mode", "Liste görünümüne geç"}},
        {"QFileDialog", {"Change to detail view mode", "Ayrıntılı görünüme geç"}},
        {"QFileDialog", {"Sidebar", "Kenar çubuğu"}},
        {"QFileDialog", {"List of places and bookmarks", "Yerler ve yer imleri"}},
        {"QFileDialog", {"&Rename", "&Yeniden Adlandır"}},
        {"QFileDialog", {"&Delete", "&Sil"}},
        {"QFileDialog", {"Show &hidden files", "&Gizli dosyaları göster"}},
        {"QFileDialog", {"&New Folder", "Yeni &Klasör"}},
        {"QFileDialog", {"New Folder", "Yeni Klasör"}},
        {"QFileDialog", {"Remove", "Kaldır"}},
        {"QFileDialog", {"Directories", "Klasörler"}},
        {"QFileDialog", {"Files", "Dosyalar"}},
        {"QFileDialog", {"All Files (*)", "Tüm Dosyalar (*)"}},
        {"QFileDialog", {"Delete", "Sil"}},
        {"QFileDialog", {"Are you sure you want to delete '%1'?", "'%1' silinsin mi?"}},
        {"QFileDialog",
         {"'%1' is write protected.\nDo you want to delete it anyway?",
          "'%1' yazmaya karşı korumalı.\nYine de silinsin mi?"}},
        {"QFileDialog", {"Could not delete directory.", "Klasör silinemedi."}},
        {"QFileDialog",
         {"%1\nDirectory not found.\nPlease verify the correct directory name was given.",
          "%1\nKlasör bulunamadı.\nKlasör adını doğru yazdığınızdan emin olun."}},
        {"QFileDialog",
         {"%1\nFile not found.\nPlease verify the correct file name was given.",
          "%1\nDosya bulunamadı.\nDosya adını doğru yazdığınızdan emin olun."}},
        {"QFileSystemModel", {"Name", "Ad"}},
        {"QFileSystemModel", {"Size", "Boyut"}},
        {"QFileSystemModel", {"Type", "Tür"}},
        {"QFileSystemModel", {"Date Modified", "Değiştirilme Tarihi"}},
        {"QFileSystemModel", {"Computer", "Bilgisayar"}},
        {"QAbstractFileIconProvider", {"Folder", "Klasör"}},
        {"QAbstractFileIconProvider", {"Drive", "Sürücü"}},
        {"QAbstractFileIconProvider", {"File", "Dosya"}},
        {"QPlatformTheme", {"OK", "Tamam"}},
        {"QPlatformTheme", {"Cancel", "İptal"}},
        {"QPlatformTheme", {"Open", "Aç"}},
        {"QPlatformTheme", {"&Yes", "&Evet"}},
        {"QPlatformTheme", {"&No", "&Hayır"}},
    };
    // The language is read here, at the moment of the match, and not when the translator is built.
    // `fromStdString` decodes UTF-8, which the Turkish letters in the tables rely on.
    const auto found = [&](const Text& text) {
        return QString::fromStdString(zanth::zanthText(text.en, text.tr, language_()));
    };
    // `strcmp` returns 0 for equal strings, so a non-zero result moves on to the next editing
    // context.
    for (const char* editContext : editContexts) {
        if (std::strcmp(context, editContext) != 0) continue;
        for (const Text& text : editTexts) {
            if (std::strcmp(sourceText, text.en) == 0) return found(text);
        }
        // The editing contexts have no rows in the general table, so an unknown text in one of
        // them can stop here.
        return {};
    }
    // The first matching row wins, so a duplicate pair of context and source text further down
    // would never be reached.
    for (const Entry& entry : entries) {
        if (std::strcmp(context, entry.context) == 0 && std::strcmp(sourceText, entry.text.en) == 0)
            return found(entry.text);
    }
    // A null string tells Qt that this translator has no answer. Qt then asks the other installed
    // translators and finally falls back to the source text.
    return {};
}

}  // namespace fetchwell
