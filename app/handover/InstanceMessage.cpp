/*
 * Turns a hand-over message into one JSON line and back. Encoding writes both lists even when they
 * are empty, and a flag only when it is true. Decoding strips the line end, parses, then checks
 * the members it knows and gives up at the first mismatch, so a caller gets a whole message or
 * none. Members it does not know are ignored.
 */
#include "app/handover/InstanceMessage.h"

#include <exception>
#include <utility>

#include "kit/platform/JsonSupport.h"

namespace fs = std::filesystem;

namespace fetchwell {

std::string encodeInstanceMessage(const InstanceMessage& message) {
    zanth::json::Json object = zanth::json::Json::object();
    object["urls"] = zanth::json::Json::array();
    for (const auto& url : message.urls) object["urls"].push_back(url);
    object["files"] = zanth::json::Json::array();
    for (const auto& file : message.files) object["files"].push_back(file.string());
    if (message.activate) object["activate"] = true;
    if (message.confirms) object["confirms"] = true;
    return zanth::json::dump(object) + "\n";
}

std::optional<InstanceMessage> decodeInstanceMessage(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    zanth::json::Json object;
    try {
        object = zanth::json::parse(line);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!object.is_object()) return std::nullopt;
    // None means a wrong type, an empty list a missing key: {"urls":["a"]} yields one url and no
    // files, while {"urls":"a"} rejects the message.
    auto strings = [&object](const char* key) -> std::optional<std::vector<std::string>> {
        std::vector<std::string> out;
        const auto found = object.find(key);
        if (found == object.end()) return out;
        if (!found->is_array()) return std::nullopt;
        for (const auto& item : *found) {
            if (!item.is_string()) return std::nullopt;
            const auto& text = item.get_ref<const std::string&>();
            // JSON can carry a NUL as an escape, but a path with one would be cut short there when
            // passed to a system call.
            if (text.find('\0') != std::string::npos) return std::nullopt;
            out.push_back(text);
        }
        return out;
    };
    auto urls = strings("urls");
    auto files = strings("files");
    if (!urls || !files) return std::nullopt;
    InstanceMessage message;
    // Each pair points at the field to fill, so a missing key keeps its default of false. A number
    // is no flag: "activate":1 rejects the message.
    for (auto [key, flag] : {std::pair{"activate", &message.activate}, std::pair{"confirms", &message.confirms}}) {
        const auto found = object.find(key);
        if (found == object.end()) continue;
        if (!found->is_boolean()) return std::nullopt;
        *flag = found->get<bool>();
    }
    message.urls = std::move(*urls);
    for (auto& file : *files) {
        fs::path path(std::move(file));
        // The sender resolved relative paths against its own folder; ours would differ.
        if (!path.is_absolute()) return std::nullopt;
        message.files.push_back(std::move(path));
    }
    return message;
}

}  // namespace fetchwell
