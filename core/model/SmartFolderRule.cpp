/*
 * Builds smart-folder rules in one normal form, supplies the built-in set, and turns rules into
 * JSON and back. Rules made in code, the built-in ones included, pass through the constructor,
 * which cleans extensions and host filter; records read from JSON take the field table instead.
 * Both JSON directions share that one table, so a key or a required field is changed in a single
 * place. Display text and icon names for a category come from plain switches that keep no state.
 */
#include "core/model/SmartFolderRule.h"

#include "kit/localization/ZanthText.h"
#include "kit/platform/JsonRecord.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

std::string label(SmartFileCategory category, zanth::ZanthLanguage language) {
    switch (category) {
        case SmartFileCategory::installers: return zanth::zanthText("Installers", "Kurulum Dosyaları", language);
        case SmartFileCategory::archives: return zanth::zanthText("Archives", "Arşivler", language);
        case SmartFileCategory::video: return zanth::zanthText("Videos", "Videolar", language);
        case SmartFileCategory::audio: return zanth::zanthText("Audio", "Ses Dosyaları", language);
        case SmartFileCategory::images: return zanth::zanthText("Images", "Görseller", language);
        case SmartFileCategory::documents: return zanth::zanthText("Documents", "Belgeler", language);
        case SmartFileCategory::code: return zanth::zanthText("Code & Data", "Kod ve Veri", language);
        case SmartFileCategory::custom: return zanth::zanthText("Custom Rule", "Özel Kural", language);
    }
    // Reached only by a value outside the enumerators. With no default case above, a compiler's
    // switch warning can point out a new category that has no label yet.
    return {};
}

std::string_view symbolName(SmartFileCategory category) {
    switch (category) {
        case SmartFileCategory::installers: return "shippingbox.fill";
        case SmartFileCategory::archives: return "archivebox.fill";
        case SmartFileCategory::video: return "film.fill";
        case SmartFileCategory::audio: return "waveform";
        case SmartFileCategory::images: return "photo.fill";
        case SmartFileCategory::documents: return "doc.text.fill";
        case SmartFileCategory::code: return "chevron.left.forwardslash.chevron.right";
        case SmartFileCategory::custom: return "folder.badge.gearshape";
    }
    return {};
}

namespace {

// Lower-cases first, then cuts dots and blanks at both ends only, so " .Tar.GZ" becomes "tar.gz"
// with its inner dot kept.
std::string normalizedExtension(std::string_view extension) {
    std::string lower = zanth::text::lowercased(extension);
    auto first = lower.find_first_not_of(". ");
    // Nothing but dots and blanks, or an empty entry: substr would throw if it were given npos as
    // its start.
    if (first == std::string::npos) return {};
    auto last = lower.find_last_not_of(". ");
    // Both ends are inclusive, hence the + 1: ".zip" has first 1 and last 3, which gives 3
    // characters.
    return lower.substr(first, last - first + 1);
}

}  // namespace

SmartFolderRule::SmartFolderRule(zanth::ZanthUUID id_, std::string name_, SmartFileCategory category_,
                                 std::vector<std::string> extensions_, std::optional<std::string> domainContains_,
                                 std::string destinationSubfolder_, bool isEnabled_)
    : id(id_),
      name(std::move(name_)),
      category(category_),
      destinationSubfolder(std::move(destinationSubfolder_)),
      isEnabled(isEnabled_) {
    extensions.reserve(extensions_.size());
    // One entry out for each entry in, in the same order; duplicates are not merged.
    for (const auto& extension : extensions_) extensions.push_back(normalizedExtension(extension));
    // An absent filter leaves the member absent, since dereferencing an empty optional is
    // undefined.
    if (domainContains_)
        domainContains = zanth::text::lowercased(zanth::text::trimWhitespaceAndNewlines(*domainContains_));
}

// No extension stands in two of these lists, so their order does not decide between them. The code
// and custom categories have no built-in rule. Because ids are random, the results of two calls do
// not compare equal, so compare names or categories instead.
std::vector<SmartFolderRule> SmartFolderRule::defaultRules() {
    auto rule = [](std::string ruleName, SmartFileCategory ruleCategory, std::string subfolder,
                   std::vector<std::string> ruleExtensions) {
        // Goes through the normalising constructor, with no host filter and the rule switched on.
        return SmartFolderRule(zanth::ZanthUUID::random(), std::move(ruleName), ruleCategory, std::move(ruleExtensions),
                               std::nullopt, std::move(subfolder), true);
    };
    return {
        rule("Apps & Installers", SmartFileCategory::installers, "Installers",
             {"dmg", "pkg", "iso", "appimage", "exe", "msi"}),
        rule("Archives", SmartFileCategory::archives, "Archives",
             {"zip", "rar", "7z", "tar", "gz", "tgz", "xz", "bz2", "zst"}),
        rule("Videos", SmartFileCategory::video, "Videos", {"mp4", "mkv", "mov", "webm", "m4v", "avi", "ts"}),
        rule("Audio & Podcasts", SmartFileCategory::audio, "Audio",
             {"mp3", "m4a", "flac", "wav", "aac", "ogg", "opus"}),
        rule("Documents & Books", SmartFileCategory::documents, "Documents",
             {"pdf", "epub", "docx", "xlsx", "pptx", "csv", "txt", "md"}),
        rule("Images & Design", SmartFileCategory::images, "Images",
             {"jpg", "jpeg", "png", "webp", "heic", "svg", "gif", "psd", "fig"}),
    };
}

namespace {

namespace zj = zanth::json;

const auto& smartFolderRuleTable() {
    using R = SmartFolderRule;
    // Built once, on the first call, and shared afterwards. The key strings are the stored format:
    // after renaming a required one, records written with the old key no longer read.
    static const auto table = zj::recordTable<R>(
        "SmartFolderRule", zj::required("id", &R::id), zj::required("name", &R::name),
        zj::required("category", &R::category), zj::required("extensions", &R::extensions),
        zj::optional("domainContains", &R::domainContains),
        zj::required("destinationSubfolder", &R::destinationSubfolder), zj::required("isEnabled", &R::isEnabled));
    return table;
}

}  // namespace

nlohmann::json SmartFolderRule::toJson() const { return smartFolderRuleTable().write(*this); }

SmartFolderRule SmartFolderRule::fromJson(const nlohmann::json& json) { return smartFolderRuleTable().read(json); }

}  // namespace fetchwell
