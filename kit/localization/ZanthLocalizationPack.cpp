/*
 * Decodes language packs: packFileText turns a file's bytes into JSON text, and once that is
 * parsed, the result is read either as a pack object or as a flat map. The two readers report a
 * wrong shape differently, fromJson by throwing and flatMap by returning nullopt, so a caller can
 * try one form and go on to the other.
 */
#include "kit/localization/ZanthLocalizationPack.h"

#include "kit/localization/Lzfse.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/UnicodeText.h"

namespace zanth {

ZanthLocalizationPack ZanthLocalizationPack::fromJson(const nlohmann::json& j) {
    json::requireObject(j, "language pack");
    ZanthLocalizationPack pack;
    json::readLenient(j, "code", pack.code);
    json::readLenient(j, "nativeName", pack.nativeName);
    json::readLenient(j, "englishName", pack.englishName);
    json::readLenient(j, "isRTL", pack.isRTL);
    json::readLenient(j, "strings", pack.strings);
    json::readLenient(j, "templates", pack.templates);
    return pack;
}

nlohmann::json ZanthLocalizationPack::toJson() const {
    return nlohmann::json{{"code", code},   {"nativeName", nativeName}, {"englishName", englishName},
                          {"isRTL", isRTL}, {"strings", strings},       {"templates", templates}};
}

std::optional<std::map<std::string, std::string>> ZanthLocalizationPack::flatMap(const nlohmann::json& j) {
    try {
        return json::FieldCodec<std::map<std::string, std::string>>::read(j, "strings");
    } catch (const json::JsonReadError&) {
        return std::nullopt;
    }
}

bool isCompressedPackFile(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    // extension() keeps its dot, so "de.json.lzfse" gives ".lzfse" and the dot is cut off. The
    // empty check must come first, since substr(1) throws on an empty view.
    return !ext.empty() && text::equalsIgnoringCase(std::string_view(ext).substr(1), "lzfse");
}

std::string packFileText(const std::filesystem::path& file, std::string bytes) {
    if (isCompressedPackFile(file)) return lzfse::decompress(bytes);
    return bytes;
}

}  // namespace zanth
