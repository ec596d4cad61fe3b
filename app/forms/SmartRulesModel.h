#pragma once

// The smart-folder screen's form and its three actions on the settings, without widgets. Each
// action takes the current settings and gives the copy to save, or none when nothing is saved.

#include <optional>
#include <string>
#include <string_view>

#include "core/model/FetchwellSettings.h"
#include "core/model/SmartFolderRule.h"
#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

struct SmartRulesForm {
    std::string newName;
    std::string newExtensions;  // comma-separated
    std::string newDomain;
    std::string newSubfolder;
};

// A name and a subfolder, each not blank after trimming spaces and tabs.
bool canAddSmartRule(const SmartRulesForm& form);

// The enabled custom rule the form describes.
SmartFolderRule customSmartRule(const SmartRulesForm& form, zanth::ZanthUUID id = zanth::ZanthUUID::random());
// The rule put first, so it wins over the older rules of its group.
FetchwellSettings addCustomSmartRule(FetchwellSettings settings, const SmartRulesForm& form);
// The first rule with this id switched; none for an unknown id.
std::optional<FetchwellSettings> toggleSmartRule(FetchwellSettings settings, const zanth::ZanthUUID& id,
                                                 bool isEnabled);
// Every rule with this id removed; saved also when none was.
FetchwellSettings deleteSmartRule(FetchwellSettings settings, const zanth::ZanthUUID& id);

// ".dmg, .pkg"; empty without extensions.
std::string smartRuleExtensionsText(const SmartFolderRule& rule);
// "host:example.com"; empty without a domain filter.
std::string smartRuleHostText(const SmartFolderRule& rule);

}  // namespace fetchwell
