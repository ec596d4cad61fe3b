#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

namespace zanth {

// Owns one libcurl URL handle (CURLU). A handle that could not be made (out of memory) parses
// nothing and has no parts.
class CurlURL {
public:
    CurlURL() : handle_(curl_url()) {}
    ~CurlURL() { curl_url_cleanup(handle_); }
    CurlURL(CurlURL&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    CurlURL& operator=(CurlURL&& other) noexcept;
    CurlURL(const CurlURL&) = delete;
    CurlURL& operator=(const CurlURL&) = delete;

    // A copy of every part (curl_url_dup).
    CurlURL duplicate() const;

    // Sets the whole URL, or resolves a relative one against the URL already held. Any scheme
    // unless `flags` say otherwise. Text holding a NUL byte is refused: libcurl would read only
    // what comes before it.
    bool parse(std::string_view text, unsigned int flags = CURLU_NON_SUPPORT_SCHEME);

    std::optional<std::string> part(CURLUPart which, unsigned int flags = 0) const;
    // Sets one part; nullptr clears it.
    bool setPart(CURLUPart which, const char* value, unsigned int flags = 0);

    CURLU* get() const { return handle_; }

private:
    explicit CurlURL(CURLU* handle) : handle_(handle) {}
    CURLU* handle_;
};

// `reference` resolved against `base` as an absolute URL text. A reference with a scheme stands
// on its own, so a base that does not parse still lets it through. Absent when it does not parse.
std::optional<std::string> resolveURLReference(std::string_view base, std::string_view reference);

}  // namespace zanth
