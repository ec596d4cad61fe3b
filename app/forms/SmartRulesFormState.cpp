/*
 * Turns the add-rule form's raw texts into a stored rule and edits the rule list on a copy of the
 * settings, which the caller then saves. Canadd and the rule builder trim the name the same way,
 * so a name that enables Add is not blank in the rule. Switching and deleting go through the list
 * helpers shared with other settings lists, while adding builds the new list here and then resets
 * the form.
 */
#include "app/forms/SmartRulesFormState.h"

#include <vector>

#include "app/forms/SettingsListEdits.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

// Strips any of the given characters from both ends and leaves those inside alone. The result is a
// view into the text passed in, so it must not outlive that text.
std::string_view trimmedRule(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

}  // namespace

bool SmartRulesFormState::canAdd() const {
    return !zanth::text::trimWhitespace(newName).empty() && !zanth::text::trimWhitespace(newSubfolder).empty();
}

SmartFolderRule SmartRulesFormState::customRule(zanth::ZanthUUID id) const {
    // Only commas separate: "mp4 mkv" stays one piece.
    std::vector<std::string> extensions;
    std::string_view rest = newExtensions;
    // Walks the text comma by comma; the piece after the last comma is handled before the loop
    // ends. " .mp4, mkv ,tar.gz," gives "mp4", "mkv" and "tar.gz": the inner dot stays and the
    // empty last piece is dropped.
    while (true) {
        const auto comma = rest.find(',');
        const std::string_view piece = trimmedRule(rest.substr(0, comma), ". ");
        if (!piece.empty()) extensions.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    std::optional<std::string> domain;
    // A blank field leaves the domain unset, which means no host filter rather than an empty one.
    if (!zanth::text::trimWhitespace(newDomain).empty()) domain = newDomain;  // the rule trims and lowers it
    return SmartFolderRule(std::move(id), std::string(zanth::text::trimWhitespace(newName)), SmartFileCategory::custom,
                           std::move(extensions), std::move(domain), SmartFolderRouter::sanitizeSubfolder(newSubfolder),
                           true);
}

FetchwellSettings SmartRulesFormState::addCustomRule(const FetchwellSettings& current, zanth::ZanthUUID id) {
    FetchwellSettings settings = current;
    // A new list with the rule first; an insert at the front sets off a false -Wnull-dereference of
    // GCC 12 at -O3.
    std::vector<SmartFolderRule> rules{customRule(std::move(id))};
    rules.insert(rules.end(), current.smartRules.begin(), current.smartRules.end());
    settings.smartRules = std::move(rules);
    *this = {};
    return settings;
}

std::optional<FetchwellSettings> SmartRulesFormState::toggleRule(FetchwellSettings current, const zanth::ZanthUUID& id,
                                                                 bool isEnabled) {
    // A rule already in the requested state still yields a copy to save; only an unknown id yields
    // none.
    return withEntrySwitched(std::move(current), &FetchwellSettings::smartRules, id, isEnabled);
}

FetchwellSettings SmartRulesFormState::deleteRule(FetchwellSettings current, const zanth::ZanthUUID& id) {
    return withEntriesRemoved(std::move(current), &FetchwellSettings::smartRules, id);
}

std::string smartRuleExtensionsText(const SmartFolderRule& rule) {
    std::string text;
    for (const std::string& extension : rule.extensions) {
        if (!text.empty()) text += ", ";
        // The form strips the outer dots before storing an extension, so one is put back for
        // display.
        text += "." + extension;
    }
    return text;
}

std::string smartRuleHostText(const SmartFolderRule& rule) {
    if (!rule.domainContains || rule.domainContains->empty()) return {};
    return "host:" + *rule.domainContains;
}

}  // namespace fetchwell
