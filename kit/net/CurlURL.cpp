/*
 * Wraps a libcurl URL handle so that parsing and part access report failure, a null handle
 * included, through the return value.
 */
#include "kit/net/CurlURL.h"

#include <utility>

namespace zanth {

CurlURL& CurlURL::operator=(CurlURL&& other) noexcept {
    // A self-move would otherwise free the handle and keep the dangling pointer.
    if (this != &other) {
        curl_url_cleanup(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

CurlURL CurlURL::duplicate() const { return CurlURL(handle_ == nullptr ? nullptr : curl_url_dup(handle_)); }

bool CurlURL::parse(std::string_view text, unsigned int flags) {
    if (handle_ == nullptr || text.find('\0') != std::string_view::npos) return false;
    // A view need not end in NUL, but libcurl reads up to one.
    const std::string owned(text);
    return curl_url_set(handle_, CURLUPART_URL, owned.c_str(), flags) == CURLUE_OK;
}

std::optional<std::string> CurlURL::part(CURLUPart which, unsigned int flags) const {
    if (handle_ == nullptr) return std::nullopt;
    char* value = nullptr;
    if (curl_url_get(handle_, which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    // libcurl allocated this text, so it is copied before curl_free releases it.
    std::string out(value);
    curl_free(value);
    return out;
}

bool CurlURL::setPart(CURLUPart which, const char* value, unsigned int flags) {
    return handle_ != nullptr && curl_url_set(handle_, which, value, flags) == CURLUE_OK;
}

std::optional<std::string> resolveURLReference(std::string_view base, std::string_view reference) {
    CurlURL url;
    (void)url.parse(base);
    // The handle still holds the base here: "../d" against the path "/a/b/c" gives "/a/d".
    if (!url.parse(reference)) return std::nullopt;
    return url.part(CURLUPART_URL);
}

}  // namespace zanth
