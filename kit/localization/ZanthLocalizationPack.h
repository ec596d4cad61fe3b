#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zanth {

// One language-pack file. Every key may be absent; a present key of the wrong type makes the
// whole object unreadable as a pack. Only "strings" and "templates" are used by the store.
struct ZanthLocalizationPack {
    std::string code;
    std::string nativeName;
    std::string englishName;
    bool isRTL = false;
    std::map<std::string, std::string> strings;    // stable key or English text -> translation
    std::map<std::string, std::string> templates;  // English pattern -> translated pattern

    // Throws json::JsonReadError when the value is not a pack.
    static ZanthLocalizationPack fromJson(const nlohmann::json& j);
    // All six keys.
    nlohmann::json toJson() const;

    // The second accepted form: one object whose values are all strings.
    static std::optional<std::map<std::string, std::string>> flatMap(const nlohmann::json& j);

    friend bool operator==(const ZanthLocalizationPack&, const ZanthLocalizationPack&) = default;
};

// Whether a pack file holds LZFSE-compressed JSON: its extension is "lzfse" in any case.
bool isCompressedPackFile(const std::filesystem::path& file);

// The JSON text of a pack file's bytes, decompressed when the file is compressed.
// Throws lzfse::LzfseError for a damaged compressed file.
std::string packFileText(const std::filesystem::path& file, std::string bytes);

}  // namespace zanth
