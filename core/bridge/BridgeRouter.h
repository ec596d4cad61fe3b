#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge/BridgeRequestBodies.h"
#include "core/bridge/BrowserExtensionBridgeServer.h"
#include "kit/platform/JsonSupport.h"

// The bridge's route table. The JSON bodies the routes read are in BridgeRequestBodies.h.
namespace fetchwell {

// Method + path -> handler. Register everything before the server starts; dispatch is read-only
// afterwards and so safe from every worker thread at once.
class BridgeRouter {
public:
    // `method` compares exactly against the upper-cased method the transport delivers, `path`
    // exactly against the decoded path (the query is already gone). A later registration of the
    // same method and path replaces the earlier one.
    void add(std::string method, std::string path, BridgeRouteHandler handler);
    // Every path that begins with `prefix` (checked after the exact paths of that method).
    void addPrefix(std::string method, std::string prefix, BridgeRouteHandler handler);

    // Runs the matching route, or answers "404 Not Found" {"error":"Not found"}. A route that
    // throws before answering gets a 500 from the responder itself.
    void handle(const BridgeRequest& request, BridgeResponder responder) const;

    // A handler for `BrowserExtensionBridgeServer`; it refers to this router, which must outlive
    // the server.
    BridgeRouteHandler handler() const;

    bool has(const std::string& method, const std::string& path) const;

private:
    std::map<std::pair<std::string, std::string>, BridgeRouteHandler> exact_;
    std::vector<std::pair<std::pair<std::string, std::string>, BridgeRouteHandler>> prefixes_;
};

// Answers {"error": message} with the given status line ("400 Bad Request", ...).
void sendBridgeError(const BridgeResponder& responder, std::string_view status, std::string_view message);

}  // namespace fetchwell
