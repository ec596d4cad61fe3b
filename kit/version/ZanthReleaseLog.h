#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/ZanthBundle.h"

namespace zanth {

// One line of an application's release history. Reading is lenient: an absent or null key
// takes the default below; a present value of the wrong type fails the whole line.
struct ZanthReleaseLogRecord {
    std::string timestamp;
    std::string app;
    std::string fromVersion = "0.0.0";
    std::string toVersion = "1.0.0";
    std::int64_t fromBuild = 0;
    std::int64_t toBuild = 100;
    std::string bumpKind = "patch";  // a ZanthVersionBumpKind text, kept as free text
    std::string section = "Changed";
    std::string summary;
    std::vector<std::string> details;
    std::map<std::string, std::string> summaryI18n;               // JSON key "summary_i18n"
    std::map<std::string, std::vector<std::string>> detailsI18n;  // JSON key "details_i18n"
    std::string gitCommit;

    // timestamp + "-" + app + "-" + toVersion + "-" + toBuild.
    std::string id() const;
    // The first 10 characters of the timestamp (the date of an ISO 8601 time).
    std::string shortDate() const;

    // The language's own entry, then (pt-PT and zh-Hant only) the parent language's, then
    // "en", then the plain summary / details; empty entries are passed over.
    std::string localizedSummary(ZanthLanguage language) const;
    std::vector<std::string> localizedDetails(ZanthLanguage language) const;

    // All thirteen keys, always, in field order.
    nlohmann::ordered_json toJson() const;
    // Throws zanth::json::JsonReadError.
    static ZanthReleaseLogRecord fromJson(const nlohmann::json& object);

    friend bool operator==(const ZanthReleaseLogRecord&, const ZanthReleaseLogRecord&) = default;
};

// Reads release-history files (JSON lines). Nothing fails towards the caller: an unreadable or
// non-UTF-8 file gives an empty list and bad lines are skipped one by one.
struct ZanthReleaseLogReader {
    // Records of the file, newest (last line) first; with `forApp`, only those whose app
    // matches it ignoring case.
    static std::vector<ZanthReleaseLogRecord> load(const std::filesystem::path& file,
                                                   const std::optional<std::string>& forApp = std::nullopt);
    // The same for the bundle's resource "release-log.jsonl"; empty when it has none.
    static std::vector<ZanthReleaseLogRecord> loadBundled(const std::optional<std::string>& forApp = std::nullopt,
                                                          const ZanthBundle& bundle = ZanthBundle::main());
};

}  // namespace zanth
