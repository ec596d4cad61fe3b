#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

namespace fetchwell::curl_url_detail {

// One parsed URL through libcurl's URL API. Owns the handle.
class ParsedURL {
public:
    ParsedURL() : handle_(curl_url()) {}
    ~ParsedURL() { curl_url_cleanup(handle_); }
    ParsedURL(const ParsedURL&) = delete;
    ParsedURL& operator=(const ParsedURL&) = delete;

    // Any scheme is accepted here; callers check the one they need.
    bool parse(const std::string& text) {
        return handle_ != nullptr &&
               curl_url_set(handle_, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    }

    std::optional<std::string> part(CURLUPart which, unsigned int flags = 0) const {
        char* value = nullptr;
        if (curl_url_get(handle_, which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
        std::string out(value);
        curl_free(value);
        return out;
    }

private:
    CURLU* handle_;
};

}  // namespace fetchwell::curl_url_detail
