/*
 * Builds custom smart-folder rules from a form and adds, switches or deletes them in a settings
 * value taken by copy, so the caller's own settings change only when it stores the result. The
 * form is read and not altered, which leaves clearing it to the caller. The add check is separate
 * from the add itself: a caller asks canAddSmartRule first, since addCustomSmartRule does not.
 */
#include "app/forms/SmartRulesModel.h"

#include <vector>

#include "core/model/SmartFolderRouter.h"

namespace fetchwell {

namespace {

// The characters form a set, not a sequence. Text made up wholly of them gives an empty view;
// otherwise the view points into the caller's text and is valid only as long as that is.
std::string_view trimmed(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

// Other white space, such as a line break, is not in this set and counts as text.
constexpr std::string_view kSpacesAndTabs = " \t";

}  // namespace

bool canAddSmartRule(const SmartRulesForm& form) {
    return !trimmed(form.newName, kSpacesAndTabs).empty() && !trimmed(form.newSubfolder, kSpacesAndTabs).empty();
}

SmartFolderRule customSmartRule(const SmartRulesForm& form, zanth::ZanthUUID id) {
    // Only commas separate: "mp4 mkv" stays one piece.
    std::vector<std::string> extensions;
    std::string_view rest = form.newExtensions;
    // Each pass takes the text up to the next comma. For ".zip,, rar" the pieces are "zip", an
    // empty one that is skipped, and "rar"; with no comma left, the rest is the last piece. An
    // empty field passes once and adds nothing.
    while (true) {
        const auto comma = rest.find(',');
        const std::string_view piece = trimmed(rest.substr(0, comma), ". ");
        if (!piece.empty()) extensions.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    std::optional<std::string> domain;
    if (!trimmed(form.newDomain, kSpacesAndTabs).empty()) domain = form.newDomain;  // the rule trims and lowers it
    return SmartFolderRule(std::move(id), std::string(trimmed(form.newName, kSpacesAndTabs)), SmartFileCategory::custom,
                           std::move(extensions), std::move(domain),
                           SmartFolderRouter::sanitizeSubfolder(form.newSubfolder), true);
}

FetchwellSettings addCustomSmartRule(FetchwellSettings settings, const SmartRulesForm& form) {
    // The rule gets a fresh random id from the default argument.
    settings.smartRules.insert(settings.smartRules.begin(), customSmartRule(form));
    return settings;
}

std::optional<FetchwellSettings> toggleSmartRule(FetchwellSettings settings, const zanth::ZanthUUID& id,
                                                 bool isEnabled) {
    for (SmartFolderRule& rule : settings.smartRules) {
        if (rule.id == id) {
            rule.isEnabled = isEnabled;
            // Returning here leaves later rules with the same id as they were.
            return settings;
        }
    }
    return std::nullopt;
}

FetchwellSettings deleteSmartRule(FetchwellSettings settings, const zanth::ZanthUUID& id) {
    // The remaining rules keep their order, which matters because earlier rules win within a
    // group.
    std::erase_if(settings.smartRules, [&](const SmartFolderRule& rule) { return rule.id == id; });
    return settings;
}

std::string smartRuleExtensionsText(const SmartFolderRule& rule) {
    std::string text;
    for (const std::string& extension : rule.extensions) {
        if (!text.empty()) text += ", ";
        text += "." + extension;
    }
    return text;
}

std::string smartRuleHostText(const SmartFolderRule& rule) {
    // An empty filter text is treated like an absent one, so a bare "host:" is not shown.
    if (!rule.domainContains || rule.domainContains->empty()) return {};
    return "host:" + *rule.domainContains;
}

}  // namespace fetchwell
