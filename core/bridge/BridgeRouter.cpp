/*
 * Picks the handler for a bridge request by method and path. Exact pairs sit in a map and prefixes
 * in a list; lookup tries the map first, then the list, and a miss is answered with a 404.
 */
#include "core/bridge/BridgeRouter.h"

#include <utility>

namespace fetchwell {

namespace json = zanth::json;

void BridgeRouter::add(std::string method, std::string path, BridgeRouteHandler handler) {
    exact_[{std::move(method), std::move(path)}] = std::move(handler);
}

void BridgeRouter::addPrefix(std::string method, std::string prefix, BridgeRouteHandler handler) {
    // Appended without a duplicate check: a repeated prefix stays in the list behind the first,
    // which keeps winning.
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
    // The first registered match wins, not the longest: with "/a/" added before "/a/b/", a request
    // for "/a/b/c" goes to "/a/".
    for (const auto& [key, handler] : prefixes_) {
        if (key.first == request.method && request.path.starts_with(key.second)) {
            handler(request, std::move(responder));
            return;
        }
    }
    sendBridgeError(responder, "404 Not Found", "Not found");
}

BridgeRouteHandler BridgeRouter::handler() const {
    // Holds only the router's address, so routes added after this call are found too.
    return [this](const BridgeRequest& request, BridgeResponder responder) { handle(request, std::move(responder)); };
}

void sendBridgeError(const BridgeResponder& responder, std::string_view status, std::string_view message) {
    json::Json body = json::Json::object();
    body["error"] = std::string(message);
    responder.sendJSON(status, body);
}

}  // namespace fetchwell
