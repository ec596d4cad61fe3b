#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/model/SmartFileCategory.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/ZanthUUID.h"

namespace fetchwell {

// One smart-folder rule: files with one of `extensions` (and, with a host filter, only from
// hosts containing `domainContains`) go into `destinationSubfolder` below the base folder.
struct SmartFolderRule {
    zanth::ZanthUUID id;
    std::string name;
    SmartFileCategory category = SmartFileCategory::custom;
    // Without dots; lower-case when built by the normalising constructor.
    std::vector<std::string> extensions;
    // Present and empty behaves like absent.
    std::optional<std::string> domainContains;
    std::string destinationSubfolder;
    bool isEnabled = true;

    SmartFolderRule() = default;
    // Normalises: each extension lower-cased and stripped of "." and " " at both ends (an entry
    // that becomes empty stays, and never matches); a present host filter trimmed and
    // lower-cased (a blank one stays present and empty). Nothing else is checked.
    SmartFolderRule(zanth::ZanthUUID id, std::string name, SmartFileCategory category,
                    std::vector<std::string> extensions, std::optional<std::string> domainContains,
                    std::string destinationSubfolder, bool isEnabled);

    // The six built-in rules, each with a fresh random id on every call.
    static std::vector<SmartFolderRule> defaultRules();

    // Strict: every key but "domainContains" is required. Values are stored as read, without the
    // constructor's normalisation.
    nlohmann::json toJson() const;
    static SmartFolderRule fromJson(const nlohmann::json& json);

    friend bool operator==(const SmartFolderRule&, const SmartFolderRule&) = default;
};

}  // namespace fetchwell

template <>
struct zanth::json::FieldCodec<fetchwell::SmartFolderRule> {
    static fetchwell::SmartFolderRule read(const Json& v, std::string_view) {
        return fetchwell::SmartFolderRule::fromJson(v);
    }
    static Json write(const fetchwell::SmartFolderRule& rule) { return rule.toJson(); }
};
