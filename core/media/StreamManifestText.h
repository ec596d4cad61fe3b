#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Link and size helpers shared by the manifest inspector's sources; not for other rooms.
namespace fetchwell::manifest_text {

// `reference` resolved against `baseURL` as an absolute URL text; absent when it does not parse.
std::optional<std::string> resolveReference(std::string_view baseURL, std::string_view reference);
// The URL's normalised absolute text, or the text unchanged when it does not parse.
std::string absoluteText(std::string_view url);
std::optional<std::string> lowercasedHost(std::string_view url);
// The smaller side when both are at least 1 (a portrait 1080x1920 counts as 1080), else the height.
std::optional<std::int64_t> effectiveHeight(std::optional<std::int64_t> width, std::optional<std::int64_t> height);

}  // namespace fetchwell::manifest_text
