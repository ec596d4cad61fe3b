/*
 * Decides whether a replacement link can be applied and what the user is told about the bytes
 * already saved. Typed and pasted links are trimmed by the same helper, so a text of blanks counts
 * as no link in both cases.
 */
#include "app/forms/RefreshURLSheetForm.h"

#include <algorithm>
#include <string_view>

#include "kit/format/ZanthByteFormatter.h"
#include "kit/localization/ZanthText.h"

namespace fetchwell {

namespace {

std::string trimmedURL(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

bool RefreshURLFormState::applyEnabled() const { return !trimmedURL(newURL).empty(); }

// The link is stored trimmed; a blank clipboard leaves the typed link as it was.
bool RefreshURLFormState::paste(const std::string& clipboard) {
    std::string link = trimmedURL(clipboard);
    if (link.empty()) return false;
    newURL = std::move(link);
    return true;
}

std::string RefreshURLFormState::progressNote(const DownloadTaskRecord& task, const FetchwellSettings& settings,
                                              zanth::ZanthLanguage language) const {
    // The start-over warning needs saved bytes to lose, so a task at 0 bytes skips the
    // keepsPartWith test and gets the ordinary note.
    if (task.downloadedBytes > 0 &&
        !task.keepsPartWith(trimmedURL(newURL), settings.smartRules, settings.enableSmartFolders)) {
        return zanth::zanthText("The download will start over from the beginning.", "İndirme baştan başlayacak.",
                                language);
    }
    return refreshProgressNote(task.downloadedBytes, language);
}

std::string refreshProgressNote(std::int64_t downloadedBytes, zanth::ZanthLanguage language) {
    // A negative count is shown as 0.
    const std::string size = zanth::ZanthByteFormatter::format(std::max<std::int64_t>(downloadedBytes, 0));
    return zanth::zanthText("Saved progress (" + size + ") will be preserved and resumed from the exact byte offset.",
                            "İndirilen kısım (" + size + ") korunacak ve tam kaldığı byte'tan devam edilecek.",
                            language);
}

}  // namespace fetchwell
