#pragma once

// Helpers shared by the file-policy sources; not part of any public interface.

#include <optional>
#include <string>
#include <string_view>

namespace fetchwell::detail {

// The platform's path-extension rule: the text after the last "." of the name; none when the
// name has no ".", starts with its only ".", or ends with ".".
std::string_view pathExtension(std::string_view name);
// The name without "." + extension (the whole name when it has none).
std::string_view deletingPathExtension(std::string_view name);

// The parts of an absolute link, parsed with libcurl's URL API. Path and query are as written
// (percent-encoded).
struct URLParts {
    std::string scheme;  // lower-case
    std::optional<std::string> host;
    std::optional<std::string> port;  // only when the link names one
    std::string path;
    std::optional<std::string> query;
};
// nullopt when the text does not parse as an absolute URL with a scheme.
std::optional<URLParts> parseURL(std::string_view text);

// The link's host, lower-cased; nullopt without a host (or when it does not parse).
std::optional<std::string> lowercasedHost(std::string_view url);

// One round of percent-decoding to UTF-8; nullopt for a malformed escape or invalid UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace fetchwell::detail
