/*
 * Turns a user's naming template into a file name and picks the path a file goes to. A direct
 * download gets its name at once from known values, while for yt-dlp the tokens become output
 * fields that the tool fills in later. Both use expandTokens(), each with its own list of the same
 * ten tokens, so a new token belongs in both lists. resolveDestinationFileURL() is a separate step
 * that takes a finished name and applies the conflict policy.
 */
#include "core/model/FileNamingTemplate.h"

#include <array>
#include <ctime>
#include <system_error>
#include <utility>

#include "core/model/SmartFolderRouter.h"
#include "core/model/SmartFolderRouterDetail.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

namespace fs = std::filesystem;

namespace fetchwell {
namespace {

using Replacement = std::pair<std::string_view, std::string>;

// Expands the tokens in one pass: text that a replacement brings in (a file name holding
// "{date}", say) is never expanded again. Other text is handed to `literal`.
template <typename Literal>
std::string expandTokens(std::string_view text, const std::vector<Replacement>& replacements, Literal literal) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        if (text[i] == '{') {
            for (const auto& [token, value] : replacements) {
                // Each token ends in "}", so none is the start of another and the order of the
                // list does not matter. A token cut off by the end of the text does not match.
                if (text.compare(i, token.size(), token) == 0) {
                    out += value;
                    i += token.size();
                    replaced = true;
                    break;
                }
            }
        }
        // An unknown token is kept as text: "{foo}" fails at its "{" and then goes through
        // character by character.
        if (!replaced) literal(out, text[i++]);
    }
    return out;
}

std::string replacingAll(std::string text, std::string_view what, std::string_view with) {
    std::size_t at = 0;
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text can't loop. What a removal joins together is not searched again: "[[]]" without "[]"
    // gives "[]". The searched text must not be empty, or the loop would not end.
    while ((at = text.find(what, at)) != std::string::npos) {
        text.replace(at, what.size(), with);
        at += with.size();
    }
    return text;
}

std::string strippingEnds(const std::string& s, std::string_view characters) {
    auto first = s.find_first_not_of(characters);
    // Text made up only of these characters gives an empty string.
    if (first == std::string::npos) return {};
    auto last = s.find_last_not_of(characters);
    return s.substr(first, last - first + 1);
}

// "yyyy-MM-dd" and "HHmm" in the local time zone, Gregorian, Western digits, no locale.
std::pair<std::string, std::string> dateAndTimeTexts(std::chrono::system_clock::time_point date) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm parts{};
    // When local time can't be worked out, UTC is used; if that fails too, both texts are empty.
    if (localtime_r(&seconds, &parts) == nullptr && gmtime_r(&seconds, &parts) == nullptr) return {};
    using zanth::number::formatZeroPadded;
    // tm_year counts from 1900 and tm_mon from 0, so 100 and 0 give "2000-01".
    std::string day = formatZeroPadded(static_cast<std::int64_t>(parts.tm_year) + 1900, 4) + "-" +
                      formatZeroPadded(parts.tm_mon + 1, 2) + "-" + formatZeroPadded(parts.tm_mday, 2);
    std::string time = formatZeroPadded(parts.tm_hour, 2) + formatZeroPadded(parts.tm_min, 2);
    return {day, time};
}

}  // namespace

std::string FileNamingTemplate::Preset::label(zanth::ZanthLanguage language) const {
    return zanth::zanthText(labelEN, labelTR, language);
}

const std::vector<FileNamingTemplate::Preset>& FileNamingTemplate::presets() {
    // Built once, so the returned reference stays valid. The empty template of the first entry
    // makes renderDirectFileName() return the original name and ytDlpOutputTemplate() return
    // nothing.
    static const std::vector<Preset> list{
        {"default", "", "Default (Original Name)", "Varsayılan (Orijinal Ad)"},
        {"date_file", "{date}_{filename}", "Date + Filename ({date}_{filename})", "Tarih + Dosya ({date}_{filename})"},
        {"host_file", "{host}_{filename}", "Site + Filename ({host}_{filename})", "Site + Dosya ({host}_{filename})"},
        {"uploader_title_res", "{uploader} - {title} [{resolution}]", "Uploader - Title [Resolution]",
         "Kanal - Başlık [Çözünürlük]"},
    };
    return list;
}

std::string FileNamingTemplate::renderDirectFileName(std::string_view templateText, std::string_view originalFileName,
                                                     const std::optional<std::string>& sourceURL,
                                                     std::chrono::system_clock::time_point date) {
    const std::string trimmed = zanth::text::trimWhitespaceAndNewlines(templateText);
    // The original name comes back as it is, without the clean-up below.
    if (trimmed.empty()) return std::string(originalFileName);

    const std::string ext(detail::pathExtension(originalFileName));
    const std::string stem(detail::deletingPathExtension(originalFileName));
    std::optional<std::string> host;
    if (sourceURL) host = detail::lowercasedHost(*sourceURL);
    // Stands in when there is no source address or no host in it, and serves {uploader} as well,
    // since a direct download has no uploader to name.
    const std::string hostText = host.value_or("download");
    auto [dayText, timeText] = dateAndTimeTexts(date);

    const std::vector<Replacement> replacements{
        {"{filename}", std::string(originalFileName)},
        {"{name}", stem},
        {"{title}", stem},
        {"{uploader}", hostText},
        {"{host}", hostText},
        {"{date}", dayText},
        {"{time}", timeText},
        {"{ext}", ext},
        {"{resolution}", ""},
        {"{playlist_index}", ""},
    };
    // For "clip.mp4", the template "{title} [{resolution}]" becomes "clip []", then "clip " once
    // the brackets go, then "clip", and last "clip.mp4". Trimming the ends has to follow the
    // bracket step, which leaves that blank behind. Empty brackets from the original name go too.
    std::string rendered = expandTokens(trimmed, replacements, [](std::string& out, char c) { out.push_back(c); });
    // Media-only tokens leave empty brackets behind.
    rendered = replacingAll(std::move(rendered), "[]", "");
    rendered = replacingAll(std::move(rendered), "()", "");
    rendered = strippingEnds(rendered, " -_");

    std::string result = SmartFolderRouter::sanitizeFileName(rendered);
    // Adds the original extension unless the name already ends in it, in upper or lower case, so
    // "{filename}" does not give "clip.mp4.mp4". An original without an extension gets none.
    if (!ext.empty() && zanth::text::lowercased(detail::pathExtension(result)) != zanth::text::lowercased(ext)) {
        // The extension comes from outside as well: the whole name is made safe again.
        result = SmartFolderRouter::sanitizeFileName(result + "." + ext);
    }
    return result;
}

std::optional<std::string> FileNamingTemplate::ytDlpOutputTemplate(std::string_view templateText,
                                                                   std::chrono::system_clock::time_point namedAt) {
    std::string text = zanth::text::trimWhitespaceAndNewlines(templateText);
    if (text.empty()) return std::nullopt;
    // Done on the user's text before the fields go in, so that a template can't name folders:
    // "a/../b" becomes "a_.._b" and then "a___b".
    text = replacingAll(std::move(text), "/", "_");
    text = replacingAll(std::move(text), "\\", "_");
    text = replacingAll(std::move(text), "..", "_");
    // Digits and a dash only: nothing the tool reads as a field.
    const auto [dayText, timeText] = dateAndTimeTexts(namedAt);

    // In yt-dlp's syntax a comma lists fields to try in order, "|" gives the text used when none
    // has a value, and ".120B" cuts a title to 120 bytes. {date} is the upload date, or the day of
    // namedAt when there is none; {time} is taken from namedAt.
    const std::vector<Replacement> replacements{
        {"{uploader}", "%(uploader,channel|Unknown)s"},
        {"{title}", "%(title).120B"},
        {"{filename}", "%(title).120B"},
        {"{name}", "%(title).120B"},
        {"{resolution}", "%(height,resolution|best)s"},
        {"{playlist_index}", "%(playlist_index|00)s"},
        {"{date}", "%(upload_date>%Y-%m-%d|" + dayText + ")s"},
        {"{time}", timeText},
        {"{host}", "%(extractor_key)s"},
        {"{ext}", "%(ext)s"},
    };
    // Only the tokens above become template fields; a "%" of the user's text stays literal.
    std::string translated = expandTokens(text, replacements, [](std::string& out, char c) {
        // yt-dlp reads "%%" as one percent sign, so "100% {title}" becomes "100%% %(title).120B".
        if (c == '%') out.push_back('%');
        out.push_back(c);
    });
    // Looks in the user's text, as the translated one no longer holds the token. Without {ext} the
    // extension field is added at the end.
    if (text.find("{ext}") != std::string::npos) return translated;
    return translated + ".%(ext)s";
}

FileNamingTemplate::ResolvedFile FileNamingTemplate::resolveDestinationFileURL(const fs::path& directory,
                                                                               std::string_view fileName,
                                                                               FileConflictPolicy policy) {
    // The same sanitised name is used for the search and for the path, so both mean the same file.
    const std::string name = SmartFolderRouter::sanitizeFileName(fileName);
    // A name spelt in another composition is the same name: the file there is the one kept,
    // replaced or numbered after.
    const std::optional<std::string> existing = SmartFolderRouter::existingNameLike(directory, name);
    if (!existing) return {directory / fs::path(name), false};
    const fs::path there = directory / fs::path(*existing);
    // Overwriting and skipping use the name as spelt on disk, as the requested spelling could
    // create a second file beside it; numbering starts from the requested name. The flag is true
    // only for skipIfExists, where nothing is to be written.
    switch (policy) {
        case FileConflictPolicy::renameWithNumber:
            return {SmartFolderRouter::uniqueDestinationURL(directory, name), false};
        case FileConflictPolicy::overwrite: return {there, false};
        case FileConflictPolicy::skipIfExists: return {there, true};
    }
    return {there, false};
}

}  // namespace fetchwell
