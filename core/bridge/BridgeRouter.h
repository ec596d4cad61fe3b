#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge/BrowserExtensionBridgeServer.h"
#include "kit/platform/JsonSupport.h"

// The bridge's route table and the body rules every route with a JSON body shares.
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

// --- Shared body rules ---------------------------------------------------------------------
// The body as a JSON object; nullopt when it is not JSON (an empty body included) or its top
// level is not an object. The caller answers with its own "missing ..." text.
std::optional<zanth::json::Json> parseBridgeJSONObject(std::string_view body);

// Lenient key reads: a key of another JSON type counts as absent. Strings are never coerced
// from numbers or the reverse.
std::optional<std::string> bridgeString(const zanth::json::Json& object, std::string_view key);
// The string trimmed of white space and newlines at both ends; nullopt when absent or empty after
// trimming.
std::optional<std::string> bridgeTrimmedString(const zanth::json::Json& object, std::string_view key);
std::optional<bool> bridgeBool(const zanth::json::Json& object, std::string_view key);
// A JSON number whose value is an exact integer that fits in 64 bits; anything else is absent.
std::optional<std::int64_t> bridgeInteger(const zanth::json::Json& object, std::string_view key);

// Forwarded page headers from "referer", "origin" and "userAgent" (each only as a non-empty
// string, not trimmed) under "Referer", "Origin" and "User-Agent". `withOrigin` false skips
// "origin". nullopt when a value holds CR or LF: the caller answers 400 with
// `bridgeHeaderValueError`.
std::optional<std::map<std::string, std::string>> forwardedBridgeHeaders(const zanth::json::Json& object,
                                                                         bool withOrigin = true);
inline constexpr std::string_view bridgeHeaderValueError = "Invalid header value";

}  // namespace fetchwell
