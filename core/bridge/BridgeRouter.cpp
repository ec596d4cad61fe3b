#include "core/bridge/BridgeRouter.h"

#include <utility>

#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace json = zanth::json;

void BridgeRouter::add(std::string method, std::string path, BridgeRouteHandler handler) {
    exact_[{std::move(method), std::move(path)}] = std::move(handler);
}

void BridgeRouter::addPrefix(std::string method, std::string prefix, BridgeRouteHandler handler) {
    prefixes_.push_back({{std::move(method), std::move(prefix)}, std::move(handler)});
}

bool BridgeRouter::has(const std::string& method, const std::string& path) const {
    if (exact_.count({method, path}) != 0) return true;
    for (const auto& [key, handler] : prefixes_) {
        if (key.first == method && path.starts_with(key.second)) return true;
    }
    return false;
}

void BridgeRouter::handle(const BridgeRequest& request, BridgeResponder responder) const {
    if (auto it = exact_.find({request.method, request.path}); it != exact_.end()) {
        it->second(request, std::move(responder));
        return;
    }
    for (const auto& [key, handler] : prefixes_) {
        if (key.first == request.method && request.path.starts_with(key.second)) {
            handler(request, std::move(responder));
            return;
        }
    }
    sendBridgeError(responder, "404 Not Found", "Not found");
}

BridgeRouteHandler BridgeRouter::handler() const {
    return [this](const BridgeRequest& request, BridgeResponder responder) { handle(request, std::move(responder)); };
}

void sendBridgeError(const BridgeResponder& responder, std::string_view status, std::string_view message) {
    json::Json body = json::Json::object();
    body["error"] = std::string(message);
    responder.sendJSON(status, body);
}

std::optional<json::Json> parseBridgeJSONObject(std::string_view body) {
    json::Json parsed = json::Json::parse(body.begin(), body.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

namespace {
const json::Json* member(const json::Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}
}  // namespace

std::optional<std::string> bridgeString(const json::Json& object, std::string_view key) {
    const json::Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::string> bridgeTrimmedString(const json::Json& object, std::string_view key) {
    auto text = bridgeString(object, key);
    if (!text) return std::nullopt;
    std::string trimmed = zanth::text::trimWhitespaceAndNewlines(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::optional<bool> bridgeBool(const json::Json& object, std::string_view key) {
    const json::Json* value = member(object, key);
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<std::int64_t> bridgeInteger(const json::Json& object, std::string_view key) {
    const json::Json* value = member(object, key);
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return json::integerValue<std::int64_t>(*value);
}

std::optional<std::map<std::string, std::string>> forwardedBridgeHeaders(const json::Json& object, bool withOrigin) {
    struct Forwarded {
        std::string_view key;
        const char* header;
    };
    static constexpr Forwarded table[] = {{"referer", "Referer"}, {"origin", "Origin"}, {"userAgent", "User-Agent"}};
    std::map<std::string, std::string> headers;
    for (const auto& entry : table) {
        if (!withOrigin && entry.key == "origin") continue;
        auto value = bridgeString(object, entry.key);
        if (!value || value->empty()) continue;
        if (value->find_first_of("\r\n") != std::string::npos) return std::nullopt;
        headers[entry.header] = *value;
    }
    return headers;
}

}  // namespace fetchwell
