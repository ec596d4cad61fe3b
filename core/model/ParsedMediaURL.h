#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/net/CurlURL.h"

namespace fetchwell {

// A link split into its parts by libcurl's URL parser, without resolving it against a base.
// Used by the media link tests (catalogue, HLS, thumbnails); any scheme is accepted, the path is
// kept as written.
class ParsedMediaURL {
public:
    struct QueryItem {
        std::string name;                  // percent-decoded
        std::optional<std::string> value;  // percent-decoded; absent when the item has no "="
    };

    // Nothing when the text is not an absolute URL.
    static std::optional<ParsedMediaURL> parse(std::string_view text);

    // The host as written (no case change); nothing when the URL has none or it is empty.
    std::optional<std::string> host() const;
    // Percent-decoded path (as written when it cannot be decoded); "/" for an empty path.
    std::string path() const;
    // The raw query without "?"; nothing when there is none.
    std::optional<std::string> query() const;
    // The raw fragment without "#"; nothing when there is none.
    std::optional<std::string> fragment() const;
    std::vector<QueryItem> queryItems() const;

    // The whole URL text with the scheme and host replaced and every other part kept; nothing
    // when the parts form no URL.
    std::optional<std::string> withSchemeAndHost(const std::string& scheme, const std::string& host) const;

    // The pieces of a path split at "/", empty pieces left out.
    static std::vector<std::string> pathSegments(std::string_view path);
    // Decoded once; as written when an escape is malformed.
    static std::string percentDecoded(std::string_view text);

private:
    explicit ParsedMediaURL(zanth::CurlURL url) : url_(std::move(url)) {}

    zanth::CurlURL url_;
};

}  // namespace fetchwell
