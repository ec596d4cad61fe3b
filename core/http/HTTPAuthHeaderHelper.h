#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace fetchwell {

// Request headers the user types: basic authorisation, custom header lines, masking for display.
namespace HTTPAuthHeaderHelper {

// "Basic " + Base64(trimmed user + ":" + password as given); none when the trimmed user is empty.
std::optional<std::string> basicAuthorizationHeader(std::string_view username, std::string_view password);

// One "Name: value" a line; blank lines, "#" comments, lines without ":" and pairs with an empty
// side are skipped; a later line replaces an earlier one of the same name in any letter case.
std::map<std::string, std::string> parseCustomHeaderLines(std::string_view text);

// "••••••••" for Authorization, Cookie, Proxy-Authorization and names holding "token" or
// "api-key" (any case); otherwise the value unchanged.
std::string maskedHeaderValue(std::string_view name, std::string_view value);

// The same map with every secret value masked, for logs and exports.
std::map<std::string, std::string> maskedHeaders(const std::map<std::string, std::string>& headers);

// False when the name or the value holds a carriage return or a line feed (header injection),
// or the name is empty. Every header from outside passes this before it is sent.
bool isSafeHeaderField(std::string_view name, std::string_view value);

}  // namespace HTTPAuthHeaderHelper
}  // namespace fetchwell
