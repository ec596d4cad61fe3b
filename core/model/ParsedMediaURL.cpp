#include "core/model/ParsedMediaURL.h"

#include <curl/curl.h>

namespace fetchwell {

namespace {

CURLU* asCurl(void* handle) { return static_cast<CURLU*>(handle); }

}  // namespace

void ParsedMediaURL::Deleter::operator()(void* handle) const { curl_url_cleanup(asCurl(handle)); }

std::optional<ParsedMediaURL> ParsedMediaURL::parse(std::string_view text) {
    CURLU* handle = curl_url();
    if (handle == nullptr) return std::nullopt;
    ParsedMediaURL parsed(handle);
    const std::string owned(text);
    if (owned.find('\0') != std::string::npos) return std::nullopt;
    // Any scheme, and the path exactly as written (no dot-segment folding).
    if (curl_url_set(handle, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK)
        return std::nullopt;
    return parsed;
}

std::optional<std::string> ParsedMediaURL::part(int which, unsigned int flags) const {
    char* value = nullptr;
    if (curl_url_get(asCurl(handle_.get()), static_cast<CURLUPart>(which), &value, flags) != CURLUE_OK ||
        value == nullptr)
        return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

std::optional<std::string> ParsedMediaURL::host() const {
    auto h = part(CURLUPART_HOST, 0);
    if (!h || h->empty()) return std::nullopt;
    return h;
}

std::string ParsedMediaURL::path() const {
    if (auto decoded = part(CURLUPART_PATH, CURLU_URLDECODE)) return *decoded;
    return part(CURLUPART_PATH, 0).value_or("/");
}

std::optional<std::string> ParsedMediaURL::query() const { return part(CURLUPART_QUERY, 0); }

std::optional<std::string> ParsedMediaURL::fragment() const { return part(CURLUPART_FRAGMENT, 0); }

std::string ParsedMediaURL::percentDecoded(std::string_view text) {
    if (text.find('%') == std::string_view::npos) return std::string(text);
    int length = 0;
    // The handle argument is unused by libcurl for unescaping.
    char* decoded = curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length);
    if (decoded == nullptr) return std::string(text);
    std::string out(decoded, static_cast<std::size_t>(length));
    curl_free(decoded);
    return out;
}

std::vector<ParsedMediaURL::QueryItem> ParsedMediaURL::queryItems() const {
    std::vector<QueryItem> items;
    const auto raw = query();
    if (!raw || raw->empty()) return items;
    std::string_view rest(*raw);
    while (true) {
        const auto amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        QueryItem item;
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
    CURLU* copy = curl_url_dup(asCurl(handle_.get()));
    if (copy == nullptr) return std::nullopt;
    ParsedMediaURL rebuilt(copy);
    if (curl_url_set(copy, CURLUPART_SCHEME, scheme.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(copy, CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return rebuilt.part(CURLUPART_URL, 0);
}

std::vector<std::string> ParsedMediaURL::pathSegments(std::string_view path) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) segments.emplace_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return segments;
}

}  // namespace fetchwell
