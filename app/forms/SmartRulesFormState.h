#pragma once

// The smart-folder screen's add-rule form and its three actions on the settings, without widgets.
// Each action takes the current settings and gives the copy to save, or none when nothing is saved.

#include <optional>
#include <string>
#include <string_view>

#include "core/model/FetchwellSettings.h"
#include "core/model/SmartFolderRule.h"
#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

struct SmartRulesFormState {
    std::string newName;
    std::string newExtensions;  // comma-separated
    std::string newDomain;
    std::string newSubfolder;

    // A name and a subfolder, each not blank after trimming spaces and tabs.
    bool canAdd() const;
    // The enabled custom rule the form describes.
    SmartFolderRule customRule(zanth::ZanthUUID id = zanth::ZanthUUID::random()) const;
    // The rule put first, so it wins over the older rules of its group, and the form emptied. A
    // blank name or subfolder is taken as it is: the greyed Add button (canAdd) is the only guard.
    FetchwellSettings addCustomRule(const FetchwellSettings& current, zanth::ZanthUUID id = zanth::ZanthUUID::random());
    // The first rule with this id switched; none for an unknown id.
    static std::optional<FetchwellSettings> toggleRule(FetchwellSettings current, const zanth::ZanthUUID& id,
                                                       bool isEnabled);
    // Every rule with this id removed; saved also when none was.
    static FetchwellSettings deleteRule(FetchwellSettings current, const zanth::ZanthUUID& id);

    friend bool operator==(const SmartRulesFormState&, const SmartRulesFormState&) = default;
};

// ".dmg, .pkg"; empty without extensions.
std::string smartRuleExtensionsText(const SmartFolderRule& rule);
// "host:example.com"; empty without a domain filter.
std::string smartRuleHostText(const SmartFolderRule& rule);

}  // namespace fetchwell
