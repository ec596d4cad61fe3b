/*
 * Hands link text to libcurl's URL parser once, then answers each question by asking that parsed
 * handle for a part. Query items come from the raw query and are decoded only after it is split,
 * so an escaped "&" or "=" stays inside its item. A new scheme or host is set on a duplicate,
 * which leaves the parsed link as it was.
 */
#include "core/model/ParsedMediaURL.h"

#include <curl/curl.h>

#include "kit/platform/UnicodeText.h"

namespace fetchwell {

std::optional<ParsedMediaURL> ParsedMediaURL::parse(std::string_view text) {
    zanth::CurlURL url;
    // Any scheme, and the path exactly as written (no dot-segment folding).
    if (!url.parse(text, CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS)) return std::nullopt;
    return ParsedMediaURL(std::move(url));
}

std::optional<std::string> ParsedMediaURL::host() const {
    auto h = url_.part(CURLUPART_HOST);
    if (!h || h->empty()) return std::nullopt;
    return h;
}

std::string ParsedMediaURL::path() const {
    if (auto decoded = url_.part(CURLUPART_PATH, CURLU_URLDECODE)) return *decoded;
    return url_.part(CURLUPART_PATH).value_or("/");
}

std::optional<std::string> ParsedMediaURL::query() const { return url_.part(CURLUPART_QUERY); }

std::optional<std::string> ParsedMediaURL::fragment() const { return url_.part(CURLUPART_FRAGMENT); }

std::string ParsedMediaURL::percentDecoded(std::string_view text) {
    return zanth::text::percentDecodedBytes(text).value_or(std::string(text));
}

std::vector<ParsedMediaURL::QueryItem> ParsedMediaURL::queryItems() const {
    std::vector<QueryItem> items;
    const auto raw = query();
    if (!raw || raw->empty()) return items;
    std::string_view rest(*raw);
    while (true) {
        const auto amp = rest.find('&');
        // An empty piece still makes an item: "a=1&&b" gives a with the value "1", an item with no
        // name or value, then b. Without a further "&", amp is npos and substr takes all that is
        // left.
        const std::string_view piece = rest.substr(0, amp);
        QueryItem item;
        // The first "=" alone splits, so "a=b=c" is a with the value "b=c". "a=" has an empty
        // value, while "a" has none.
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos) {
            item.name = percentDecoded(piece);
        } else {
            item.name = percentDecoded(piece.substr(0, eq));
            item.value = percentDecoded(piece.substr(eq + 1));
        }
        items.push_back(std::move(item));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return items;
}

std::optional<std::string> ParsedMediaURL::withSchemeAndHost(const std::string& scheme, const std::string& host) const {
    zanth::CurlURL copy = url_.duplicate();
    if (!copy.setPart(CURLUPART_SCHEME, scheme.c_str())) return std::nullopt;
    if (!copy.setPart(CURLUPART_HOST, host.c_str())) return std::nullopt;
    return copy.part(CURLUPART_URL);
}

std::vector<std::string> ParsedMediaURL::pathSegments(std::string_view path) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        // For "/a//b/" the pieces before the first slash, between the double slash and after the
        // last one are empty, which leaves "a" and "b".
        if (end > start) segments.emplace_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return segments;
}

}  // namespace fetchwell
