#include "kit/localization/ZanthLocalizationPack.h"

#include "kit/localization/Lzfse.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/UnicodeText.h"

namespace zanth {
namespace {

using json::JsonReadError;

std::map<std::string, std::string> readStringObject(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) throw JsonReadError("\"" + std::string(key) + "\" is not an object");
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : value.items()) {
        if (!v.is_string()) throw JsonReadError("\"" + std::string(key) + "\" holds a value that is not a string");
        out.emplace(k, v.get<std::string>());
    }
    return out;
}

}  // namespace

ZanthLocalizationPack ZanthLocalizationPack::fromJson(const nlohmann::json& j) {
    json::requireObject(j, "language pack");
    ZanthLocalizationPack pack;
    json::readLenient(j, "code", pack.code);
    json::readLenient(j, "nativeName", pack.nativeName);
    json::readLenient(j, "englishName", pack.englishName);
    json::readLenient(j, "isRTL", pack.isRTL);
    if (auto it = j.find("strings"); it != j.end() && !it->is_null()) pack.strings = readStringObject(*it, "strings");
    if (auto it = j.find("templates"); it != j.end() && !it->is_null()) {
        pack.templates = readStringObject(*it, "templates");
    }
    return pack;
}

nlohmann::json ZanthLocalizationPack::toJson() const {
    return nlohmann::json{{"code", code},       {"nativeName", nativeName}, {"englishName", englishName},
                          {"isRTL", isRTL},     {"strings", strings},       {"templates", templates}};
}

std::optional<std::map<std::string, std::string>> ZanthLocalizationPack::flatMap(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : j.items()) {
        if (!v.is_string()) return std::nullopt;
        out.emplace(k, v.get<std::string>());
    }
    return out;
}

bool isCompressedPackFile(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    return !ext.empty() && text::equalsIgnoringCase(std::string_view(ext).substr(1), "lzfse");
}

std::string packFileText(const std::filesystem::path& file, std::string bytes) {
    if (isCompressedPackFile(file)) return lzfse::decompress(bytes);
    return bytes;
}

}  // namespace zanth
